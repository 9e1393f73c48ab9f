/*
 * Drives the configurator's currency pages end to end: requests go through a real app to a
 * currency service over a test database, and the checks read both the reply and the stored rows.
 * The suite starts the service once and shares its client, the site and the administrator's
 * cookies, while SetUp empties the currency tables and builds a new app for each test. Tests
 * therefore seed their own currencies and rates by SQL first, then act through Get and Post, then
 * compare with Stored or Value. Ids and dates in addresses go through the same Ids() scrambling
 * that the pages use.
 */
#include "controller/configurator/classifiers/currency/currency.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "services/currency/client.h"
#include "services/currency/server.h"

namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;

std::shared_ptr<const diverere::render::Site> CurrencyPagesSite() {
  return controllertest::LoadSite(
      [](const std::string& name) {
        // Templates are picked by name, so one that a currency page includes from another
        // directory has to be listed here; the two from the rights directory are such cases.
        return controllertest::LayoutTemplate(name) || name.starts_with("configurator/classifiers/currency/") ||
               name == "configurator/rights/_paginator.html" || name == "configurator/rights/_scripts.html";
      },
      {controllertest::RegisterEncryptURL});
}

// The auth and currency services; the pages served as start-up mounts them.
class CurrencyPages : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = CurrencyPagesSite();
    // The base set-up has to come first, as the service is built on its Pool(). If the service
    // can't be added the client stays null, and SetUp then fails each test at its first assertion
    // instead of crashing on a null client.
    auto service = AddService("currency", [](lib::rpc::Listener& l) { services::currency::InitServer(Pool(), l, {}); });
    if (service) CurrencyClient() = std::make_shared<const services::currency::Client>(service);
  }

  static void TearDownTestSuite() {
    // The client and the site are static and would outlive the suite, so they are released before
    // the base class tears down what they were built on.
    CurrencyClient().reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(CurrencyClient());
    // The administrator signs in once per suite: the cookies are kept in a static, and the
    // truncation below touches only the currency tables.
    if (admin_.empty()) admin_ = SignIn("admin");
    ASSERT_FALSE(admin_.empty());
    Sql("TRUNCATE currency.courses, currency.currencies");
    // The clients are put into deps before Routes and PageApp receive it, since both build from
    // what it holds at that moment.
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.currency = CurrencyClient();
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::configurator::classifiers::currency::Routes(deps)));
  }

  http::Response Get(const std::string& target, const std::string& cookies) const {
    return Serve(*app_, Req("GET", target, {}, cookies));
  }

  // Posts the fields under their salted input names, as the dialog script does.
  nlohmann::json Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& cookies) const {
    std::string body;
    for (const auto& [name, value] : fields) {
      if (!body.empty()) body += '&';
      // The input name depends on the session in the cookies, so a body made for one user doesn't
      // fit another. Both name and value are escaped, which lets rates with spaces or commas
      // arrive as written.
      body += controllertest::Escape(controllertest::InputName(name + SessionOf(cookies))) + "=" +
              controllertest::Escape(value);
    }
    return Json(Serve(*app_, Req("POST", target, body, cookies)));
  }

  // The text is pasted into the statement as it is, so it must be complete SQL tuples such as
  // (978, 'EUR').
  static void SwitchOn(const std::string& values) {
    Sql("INSERT INTO currency.currencies (currency_id, currency_code) VALUES " + values);
  }

  static std::string Stored() {
    // Flattens the rates into one comparable string, ordered by currency and then date, for
    // instance "978 EUR 2017-10-05 45.5; 978 EUR 2017-10-06 46". string_agg gives NULL over no
    // rows, and coalesce turns that into the empty string the tests expect for an empty table.
    return Value(
        "SELECT coalesce(string_agg(concat_ws(' ', currency_id, currency_code, course_date, course_value),"
        " '; ' ORDER BY currency_id, course_date), '') FROM currency.courses");
  }

  static std::string Euro() { return Ids().EncryptURLUint(978); }

  static std::shared_ptr<const services::currency::Client>& CurrencyClient() {
    static std::shared_ptr<const services::currency::Client> c;
    return c;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::string admin_;
  std::unique_ptr<diverere::App> app_;
};

// Lists stay open to every signed-in user; every change asks for the classifiers' right.
TEST_F(CurrencyPages, ChangesAskForTheClassifiersRight) {
  SwitchOn("(978, 'EUR')");
  Sql("INSERT INTO currency.courses VALUES (978, 'EUR', '2017-10-05', 45.5, 1)");
  const std::string plain = SignIn("plain");
  ASSERT_FALSE(plain.empty());
  const std::string base = "/configurator/classifiers/currency/";
  // The third address asks for page 2 while a single rate is stored: a page past the end still
  // answers 200. Without cookies the same addresses redirect.
  for (const std::string& page : {base, base + "course/" + Euro() + "/", base + "course/" + Euro() + "/page/2/"}) {
    EXPECT_EQ(Get(page, plain).Status(), 200) << page;
    EXPECT_EQ(Get(page, "").Status(), 302) << page;
  }
  for (const std::string& form : {base + "add/", base + "add-course/" + Euro() + "/"}) {
    EXPECT_EQ(Json(Get(form, plain)), nlohmann::json::parse(R"({"s":false,"e":"FORBIDDEN"})")) << form;
    // One body carries the fields of both dialogs, so the refusal can't be put down to a missing
    // field.
    EXPECT_EQ(Post(form, {{"currency_id", "840"}, {"course_date", "06.10.2017"}, {"course_value", "1"}}, plain),
              nlohmann::json::parse(R"({"s":false,"e":"FORBIDDEN"})"))
        << form;
  }
  const std::string remove = base + "delete-course/" + Euro() + "/" + Ids().EncryptURL("2017-10-05") + "/";
  // Deleting is a plain link and not a dialog, so the refusal is a 403 status here and not the
  // JSON answer above.
  EXPECT_EQ(Get(remove, plain).Status(), 403);
  EXPECT_EQ(Get(remove, "").Status(), 302);
  // The count is still the one seeded currency, so the refused posts of 840 switched nothing on.
  EXPECT_EQ(Value("SELECT count(*) FROM currency.currencies"), "1");
  EXPECT_EQ(Stored(), "978 EUR 2017-10-05 45.5");
}

TEST_F(CurrencyPages, TheAddDialogOffersTheCurrenciesNotYetSwitchedOn) {
  SwitchOn("(643, 'RUB'), (978, 'EUR')");
  auto form = Json(Get("/configurator/classifiers/currency/add/", admin_));
  ASSERT_EQ(form["s"], true) << form.dump();
  EXPECT_EQ(form["t"], "Добавить валюту");
  ASSERT_EQ(form["e"].size(), 1u);
  const auto& options = form["e"][0]["o"];
  // The two seeded currencies are left out of the list. The first and last entries below pin its
  // order by name, and show that the value is the numeric id, not a string.
  ASSERT_EQ(options.size(), 33u);
  EXPECT_EQ(options[0], (nlohmann::json{{"n", "Австралийский доллар"}, {"v", 36}}));
  EXPECT_EQ(options[32], (nlohmann::json{{"n", "Японская иена"}, {"v", 392}}));

  EXPECT_EQ(Post("/configurator/classifiers/currency/add/", {{"currency_id", "840"}}, admin_),
            nlohmann::json::parse(R"({"s":true,"r":""})"));
  // Only the id was posted, so the code USD and the active flag were filled in on the server.
  // Joining a boolean to text in PostgreSQL spells it out as "true".
  EXPECT_EQ(Value("SELECT currency_code || ' ' || is_active FROM currency.currencies WHERE currency_id = 840"),
            "USD true");
  // 840 is refused because the post above has just switched it on, so this loop has to follow it.
  // The count of 3 afterwards is 643, 978 and 840.
  for (const char* refused : {"840", "4", "0"}) {
    auto answer = Post("/configurator/classifiers/currency/add/", {{"currency_id", refused}}, admin_);
    EXPECT_EQ(answer["s"], false) << refused;
    EXPECT_EQ(answer["e"], "Ошибка сохранения данных") << refused;
  }
  EXPECT_EQ(Value("SELECT count(*) FROM currency.currencies"), "3");
  auto index = Get("/configurator/classifiers/currency/", admin_);
  EXPECT_TRUE(Contains(index.Body(), "Доллар США"));
  EXPECT_TRUE(Contains(index.Body(), "/configurator/classifiers/currency/course/" + Ids().EncryptURLUint(840) + "/"));
}

// A rate that is empty, unreadable, zero or negative is refused at "Курс" and never stored.
TEST_F(CurrencyPages, TheAddRateDialogStoresOnlyARealRate) {
  SwitchOn("(978, 'EUR')");
  const std::string add = "/configurator/classifiers/currency/add-course/" + Euro() + "/";
  auto form = Json(Get(add, admin_));
  ASSERT_EQ(form["e"].size(), 2u) << form.dump();
  EXPECT_EQ(form["e"][1]["l"], "Курс");

  // Besides plain junk the list holds numbers that parse but can't serve as a rate: 1e39 is beyond
  // the range of a 32-bit float, and 1e-50 becomes zero in one. "45,36x" shows that a valid
  // beginning isn't enough.
  for (const char* rate : {"", "  ", "abc", "0", "0,0", "-3", "-0,5", "1e39", "nan", "inf", "1e-50", "45,36x"}) {
    auto answer = Post(add, {{"course_date", "05.10.2017"}, {"course_value", rate}}, admin_);
    // Stops the test here if the reply isn't the two-element form, because the lines below index
    // its second element.
    ASSERT_EQ(answer["e"].size(), 2u) << rate << " " << answer.dump();
    EXPECT_EQ(answer["e"][1]["l"], "Курс") << rate;
    EXPECT_FALSE(answer["e"][1].value("er", "").empty()) << rate << " " << answer.dump();
    EXPECT_EQ(Stored(), "") << rate;
  }

  struct Case {
    const char* date;
    const char* rate;
    bool saved;
    const char* stored;  // every rate afterwards
  };
  // The cases build on one another, so their order matters: the fourth overwrites the rate saved
  // by the third, and the fifth adds a second day. The date has to be day.month.year and exist in
  // the calendar, while the rate may use a comma or a point and contain spaces, so " 1 045.3658 "
  // is stored as 1045.3658.
  for (const Case& c : std::vector<Case>{
           {"2017-10-05", "45,36", false, ""},
           {"31.02.2017", "45,36", false, ""},
           {"05.10.2017", "45,36", true, "978 EUR 2017-10-05 45.36"},
           {"05.10.2017", " 1 045.3658 ", true, "978 EUR 2017-10-05 1045.3658"},  // replaces the day's rate
           {"06.10.2017", "0,5", true, "978 EUR 2017-10-05 1045.3658; 978 EUR 2017-10-06 0.5"},
       }) {
    auto answer = Post(add, {{"course_date", c.date}, {"course_value", c.rate}}, admin_);
    if (c.saved)
      EXPECT_EQ(answer, nlohmann::json::parse(R"({"s":true,"r":""})")) << c.date << " " << c.rate;
    else
      EXPECT_EQ(answer["e"], "Ошибка сохранения данных") << c.date << " " << answer.dump();
    EXPECT_EQ(Stored(), c.stored) << c.date << " " << c.rate;
  }
  // A currency that is not switched on takes no rate.
  auto answer = Post("/configurator/classifiers/currency/add-course/" + Ids().EncryptURLUint(840) + "/",
                     {{"course_date", "05.10.2017"}, {"course_value", "57,5"}}, admin_);
  EXPECT_EQ(answer["e"], "Ошибка сохранения данных");
  EXPECT_EQ(Value("SELECT count(*) FROM currency.courses WHERE currency_id = 840"), "0");
}

TEST_F(CurrencyPages, RatesArePagedByTenNewestFirst) {
  SwitchOn("(978, 'EUR')");
  // Makes 25 consecutive days, 2020-01-01 to 2020-01-25, with rates from 45.3658 to 69.3658. At
  // ten a page, newest first, that gives pages of 10, 10 and 5.
  Sql("INSERT INTO currency.courses (currency_id, currency_code, course_date, course_value)"
      " SELECT 978, 'EUR', date '2020-01-01' + n, 45.3658 + n FROM generate_series(0, 24) n");
  const std::string base = "/configurator/classifiers/currency/course/" + Euro() + "/";
  struct Case {
    std::string page;
    std::string first, last;  // dates of the first and last row
    std::size_t rows;
  };
  for (const Case& c : std::vector<Case>{{"", "2020-01-25", "2020-01-16", 10},
                                         {"page/1/", "2020-01-25", "2020-01-16", 10},
                                         {"page/2/", "2020-01-15", "2020-01-06", 10},
                                         {"page/3/", "2020-01-05", "2020-01-01", 5}}) {
    auto w = Get(base + c.page, admin_);
    ASSERT_EQ(w.Status(), 200) << c.page;
    const std::string body = w.Body();
    std::vector<std::string> dates;
    // The marker is 18 characters long and is followed by the date, whose 10 characters are cut
    // out.
    for (auto at = body.find("data-test=\"course-"); at != std::string::npos;
         at = body.find("data-test=\"course-", at + 1))
      dates.push_back(body.substr(at + 18, 10));
    // Must stop on a mismatch, since front() and back() are undefined on an empty vector.
    ASSERT_EQ(dates.size(), c.rows) << c.page;
    EXPECT_EQ(dates.front(), c.first) << c.page;
    EXPECT_EQ(dates.back(), c.last) << c.page;
    // The link to the first page is the bare address without page/1/, and both links are present
    // whichever page is shown.
    EXPECT_TRUE(Contains(body, "href=\"" + base + "\">1</a>")) << c.page;
    EXPECT_TRUE(Contains(body, "href=\"" + base + "page/3/\">3</a>")) << c.page;
  }
  // The first rate's value as stored, not widened.
  EXPECT_TRUE(Contains(Get(base + "page/3/", admin_).Body(), "<td data-test=\"value\">45.3658</td>"));
  // An id that does not unscramble is refused by the service.
  EXPECT_EQ(Get("/configurator/classifiers/currency/course/%%%/", admin_).Status(), 400);
}

TEST_F(CurrencyPages, DeletingARateGoesBackToTheRatesAndRefusesOtherSites) {
  SwitchOn("(978, 'EUR')");
  Sql("INSERT INTO currency.courses VALUES (978, 'EUR', '2017-10-05', 45.5, 1), (978, 'EUR', '2017-10-06', 46, 1)");
  const std::string remove =
      "/configurator/classifiers/currency/delete-course/" + Euro() + "/" + Ids().EncryptURL("2017-10-05") + "/";
  // Each header is tried alone on a fresh request with the administrator's cookies, so the 403
  // comes from the header and not from missing rights. Host is set because Origin and Referer name
  // a host that has to differ from it.
  for (const auto& [header, value] :
       {std::pair{"Sec-Fetch-Site", "cross-site"}, std::pair{"Origin", "https://evil.example"},
        std::pair{"Referer", "https://evil.example/page"}}) {
    auto r = Req("GET", remove, {}, admin_);
    r.header.Set("Host", "tolm.test");
    r.header.Set(header, value);
    EXPECT_EQ(Serve(*app_, r).Status(), 403) << header;
  }
  EXPECT_EQ(Stored(), "978 EUR 2017-10-05 45.5; 978 EUR 2017-10-06 46");

  // The same address without those headers goes through, and takes away just the rate of the day
  // it names.
  auto w = Get(remove, admin_);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/configurator/classifiers/currency/course/" + Euro() + "/");
  EXPECT_EQ(Stored(), "978 EUR 2017-10-06 46");
  // A date that does not unscramble deletes nothing.
  EXPECT_EQ(Get("/configurator/classifiers/currency/delete-course/" + Euro() + "/%%%/", admin_).Status(), 400);
  EXPECT_EQ(Stored(), "978 EUR 2017-10-06 46");
}

}  // namespace
