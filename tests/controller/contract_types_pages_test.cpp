// The configurator's root and the contract-type designer over the real configurator, field
// library, calendar and contracts services: the mounting order, the calendar's year, the
// placeholders, the wizard's dispatcher and its seven pages, and the push of a type's forms.
#include "controller/configurator/contracts/contracts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/calendar_service.h"
#include "controller/configurator/root/root.h"
#include "controller/guarded_services.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/contract/states.h"
#include "lib/contract/template.h"
#include "lib/procedure/meta/form/form.h"
#include "server/filters/filters.h"
#include "services/configurator/server.h"
#include "services/contract/server.h"
#include "services/elements/server.h"
#include "support/matchers.h"

namespace contract_types_pages_test {
namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace ct = controller::configurator::contracts;
namespace root = controller::configurator::root;

// The calendar service is started with this text, so it knows one holiday, 9 March 2026, and no
// working days moved. CalendarYear expects the 9th to be marked and the 10th to stay plain; a
// change of this date has to be made there too.
constexpr std::string_view kCalendarFile = R"({"Holidays": ["09.03.2026"], "WorkDays": []})";

// Gives a numeric id the form it has in page addresses. Ids() is also handed to the site's filters
// and to the configurator service and client, so an address built here can be compared with the
// links and redirects the pages produce.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

// A 20-character library alias.
std::string Alias(std::string_view stem) {
  std::string out(stem);
  // resize both pads and cuts: "free" becomes "free" followed by 16 letters x, and a stem of more
  // than 20 characters would lose its end. Stems must therefore differ within their first 20
  // characters, or two fields would share one alias.
  out.resize(20, 'x');
  return out;
}

// The year by the local clock, worked out apart from the page's own reckoning. tm_year counts from
// 1900, so 126 stands for 2026.
std::int64_t ThisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// The text of the table row that carries the marker, "" when there is none.
std::string Row(const std::string& body, const std::string& marker) {
  // The text starts at the marker and not at the opening of the row, so whatever a caller looks
  // for has to stand after the marker in the markup.
  const auto at = body.find(marker);
  if (at == std::string::npos) return "";
  // The length is the distance from the marker to the closing tag. With no closing tag after the
  // marker, find gives npos and substr simply runs to the end of the body.
  return body.substr(at, body.find("</tr>", at) - at);
}

// The schemas by name that Integration() answers from. It is held through a shared_ptr, so a test
// can fill it after the app has been mounted and the next request sees the change.
struct Schemas {
  std::map<std::string, ct::Schema> stored;
};

// Runs the contract-type pages with services that are started once for the suite, while the
// tables, the session and the app are renewed for each test. Tests send requests through Get and
// Post, then check the answer and the stored meta_info. The static clients stay null when the
// services could not be started, and SetUp turns that into a failure before a test body runs.
class ContractTypes : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // The site is limited to the templates the predicate accepts: the layout, the three
    // configurator directories, the configurator's index and the procedure elements. A page that
    // draws on a template outside these names needs its name or prefix added here.
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("configurator/contracts/") ||
                 name.starts_with("configurator/calendar/") || name.starts_with("configurator/approval/") ||
                 name == "configurator/index.html" || name == "procedure/element.html" ||
                 name.starts_with("procedure/elements/");
        },
        {server::filters::Filters(Ids())});
    // Without a database configuration nothing below is started. The site is already loaded by
    // then, and TearDownTestSuite copes with clients that were not set, since reset on an empty
    // pointer does nothing.
    if (!testsupport::PgEnv::Read()) return;
    auto guards = controllertest::BoundGuards(Pool());
    if (!guards) return;
    auto contracts = AddService("contract", controllertest::ContractService(Pool(), guards));
    auto configurator = AddService("configurator", [](lib::rpc::Listener& l) {
      services::configurator::InitServer({.pool = Pool(), .ids = Ids()}, l, {});
    });
    auto elements = AddService("elements", [](lib::rpc::Listener& l) {
      services::elements::InitServer(
          {.pool = Pool(), .salt = "page_salt", .templates = controllertest::kTemplates.string() + "/"}, l, {});
    });
    calendar_ = std::make_unique<controllertest::CalendarService>();
    // The clients are made together or not at all. Should one service fail to start, all four
    // pointers stay null and the assertion in SetUp reports "services", instead of a test failing
    // later on a null client.
    if (!contracts || !configurator || !elements || !calendar_->Start(*Services(), kCalendarFile)) return;
    contracts_ = std::make_shared<const services::contract::Client>(contracts);
    configurator_ = std::make_shared<const services::configurator::Client>(configurator, Ids());
    elements_ = std::make_shared<const services::elements::Client>(elements);
    calendar_client_ = std::make_shared<const services::calendar::Client>(Services()->Rpc("calendar"));
  }

  // These members are static, so without the resets they would live until the program ends, past
  // the services they talk to. The calendar service was started on Services(), and it is released
  // after the base class has taken the suite down.
  static void TearDownTestSuite() {
    contracts_.reset();
    configurator_.reset();
    elements_.reset();
    calendar_client_.reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
    calendar_.reset();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, and this one
    // would carry on. The check stops it before it uses a database or session that may not be
    // there.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(contracts_ && configurator_ && elements_ && calendar_client_) << "services";
    // Empties the tables in an order that respects their references: contracts carry a template_id
    // and go before contract_templates, and required rows carry a field_id and go before fields.
    // The names are joined into the statement because SQL takes no bound parameter for a table.
    // Starting empty lets tests count whole tables and read "the" single row.
    for (std::string_view t :
         {"contracts.contract_rights", "contracts.contracts", "configurator.contract_templates", "configurator.roles",
          "elements.required", "elements.fields", "configurator.form_groups"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    // Must come before Integration(), which copies this pointer. Assigning a new Schemas to
    // schemas_ later would leave the app answering from the old one, so tests change the object's
    // contents instead.
    schemas_ = std::make_shared<Schemas>();
    app_ = App(Integration());
    cookies_ = SignIn("admin");
    ASSERT_FALSE(cookies_.empty());
  }

  // Builds the integration with a GetSchema that looks a schema up by name and ignores the
  // organisation id. A name not in the map gives kNotFound, which SchemaMapping expects to see as
  // a 404. The lambda owns a share of the map, so it stays valid however long the app lives.
  ct::Integration Integration() const {
    return {.GetSchema = [schemas = schemas_](std::uint64_t, std::string_view name) -> base::Result<ct::Schema> {
      auto found = schemas->stored.find(std::string(name));
      if (found == schemas->stored.end()) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
      return found->second;
    }};
  }

  // Makes a new set of dependencies on each call, with the suite's clients filled in. A test may
  // alter its own set, as UnknownTabCallsNoService does, and leave app_ as it is.
  middleware::deps::Deps Deps() const {
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.configurator = configurator_;
    deps.clients.elements = elements_;
    deps.clients.contract = contracts_;
    deps.clients.calendar = calendar_client_;
    return deps;
  }

  // Mounts the contract-type rows first, then the approval, calendar and gpz rows of the root
  // package. An empty Integration is allowed: it has no GetSchema to call, and the mapping page
  // then answers 503 while the other pages are mounted as usual.
  std::unique_ptr<diverere::App> App(ct::Integration integration) const {
    auto deps = Deps();
    auto rows = ct::Routes(deps, std::move(integration));
    for (auto& r : root::Approval(deps)) rows.push_back(std::move(r));
    for (auto& r : root::Calendar(deps)) rows.push_back(std::move(r));
    for (auto& r : root::Gpz(deps)) rows.push_back(std::move(r));
    return std::make_unique<diverere::App>(controllertest::PageApp(deps, std::move(rows)));
  }

  // An empty cookie string means the admin session made in SetUp. Get can therefore act as another
  // user but not as a signed-out visitor.
  http::Response Get(const std::string& target, const std::string& cookies = "") {
    return Serve(*app_, Req("GET", target, {}, cookies.empty() ? cookies_ : cookies));
  }
  http::Response Post(const std::string& target, const std::string& body) {
    return Serve(*app_, Req("POST", target, body, cookies_));
  }
  // Form inputs are named by a hash of the session and the field name, so a name made here fits
  // posts sent with cookies_ and no other session.
  std::string Input(std::string_view name) const { return lib::procedure::meta::form::Hash(SessionOf(cookies_), name); }

  // A stored contract type of the organisation (or another one) with the meta given.
  std::uint64_t NewType(const std::string& name, const json& meta = json::object(), std::uint64_t org = 0) {
    // An org of 0 selects the suite's organisation; other values are stored as given. The type's
    // id comes back from RETURNING as text, and stoull throws when that text does not begin with a
    // number, so a failed insert ends the test here.
    return std::stoull(
        One("INSERT INTO configurator.contract_templates (template_name, description, meta_info, organization_id,"
            " user_id) VALUES ($1, '', $2::jsonb, $3, 1) RETURNING template_id",
            db::Args(name, meta.dump(), org == 0 ? Organisation().org : org)));
  }
  json Meta(std::uint64_t id) {
    // Reads what is stored and not what a page shows. Comparing parsed JSON leaves aside the key
    // order and spacing of the jsonb text.
    return json::parse(
        One("SELECT meta_info::text FROM configurator.contract_templates WHERE template_id = $1", db::Args(id)));
  }
  std::uint64_t NewRole(const std::string& name, std::uint64_t org = 0) {
    // The returned id goes in front of a right's name to make a key such as "12.contract_view",
    // the form in which rights are posted and stored. As in NewType, an org of 0 is the suite's
    // own.
    return std::stoull(
        One("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, $2)"
            " RETURNING role_id",
            db::Args(org == 0 ? Organisation().org : org, name)));
  }
  // A library field with the tags, required in the areas.
  void NewField(const std::string& alias, const std::string& label, const std::string& tags,
                const std::vector<std::string>& required = {}) {
    // The tags are passed as a PostgreSQL array literal, for instance "{use_in_contract}", and
    // cast in the statement. The field pages choose by tag which library fields to offer.
    const std::string id =
        One("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label, field_tags)"
            " VALUES ($1, 2, $2, $3, $4::varchar[]) RETURNING field_id",
            db::Args(Organisation().org, alias, label, tags));
    // One row for each area; with an empty list the field is in the library and required nowhere.
    for (const auto& area : required)
      One("INSERT INTO elements.required (field_id, required_in) VALUES ($1, $2) RETURNING 1",
          db::Args(std::stoull(id), area));
  }
  // A section entry placing the element of the alias.
  static json Placed(const std::string& alias, const std::string& label) {
    // nlohmann::json turns a brace list into an object when each item is a pair that begins with a
    // string, so this yields an object whose "e" is itself an object. The alias also serves as the
    // key under which callers put the entry in a section.
    return {{"e", {{"n", alias}, {"l", label}, {"t", 2}, {"o", 1}}},
            {"o", 1},
            {"i", 0},
            {"fr", false},
            {"ul", false},
            {"g", 0}};
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::unique_ptr<controllertest::CalendarService> calendar_;
  static inline std::shared_ptr<const services::contract::Client> contracts_;
  static inline std::shared_ptr<const services::configurator::Client> configurator_;
  static inline std::shared_ptr<const services::elements::Client> elements_;
  static inline std::shared_ptr<const services::calendar::Client> calendar_client_;
  // The three members from here on belong to a single test; the static ones above are shared by
  // the suite.
  std::shared_ptr<Schemas> schemas_;
  std::string cookies_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(ContractTypes, MountingOrder) {
  auto deps = Deps();
  const auto rows = root::Route(deps, {.exchange = controller::configurator::counteragents::NoExchange(),
                                       .catalogs = controller::configurator::subdivisions::UnavailableCatalogs()});
  ASSERT_FALSE(rows.empty());
  // The configurator's own page leads the table. Its pattern is a prefix of the others, and the
  // search below leaves it out by starting at index 1.
  EXPECT_EQ(rows.front().pattern, "/configurator/");
  // Each package's first row comes after the previous package's first row.
  std::size_t previous = 0;
  for (const auto& p : root::Packages()) {
    SCOPED_TRACE(std::string(p.name));
    // The table's size means "not found", which the ASSERT_LT after the search turns into a
    // failure naming the prefix.
    std::size_t first = rows.size();
    for (std::size_t i = 1; i < rows.size(); ++i)
      // The container-type designer mounts add pages under the contract and demand prefixes.
      if (rows[i].pattern.starts_with(p.prefix) &&
          (p.name == "procedure" || !rows[i].pattern.contains("/doc_containers/"))) {
        first = i;
        break;
      }
    ASSERT_LT(first, rows.size()) << "no row under " << p.prefix;
    // Strictly greater, so the packages must begin in the order Packages() lists them. If one
    // package first appears at row 5, the next may first appear at row 6 or later; rows after the
    // first are not checked.
    EXPECT_GT(first, previous);
    previous = first;
  }
  // Fixes the number of packages, so adding or removing one needs a change here as well.
  EXPECT_EQ(root::Packages().size(), 18u);
}

TEST_F(ContractTypes, CalendarYear) {
  const std::int64_t now = ThisYear();
  struct Case {
    std::string query;
    std::int64_t shown;
  };
  // Text, a negative number, no value and a number too large for 64 bits all fall back to the
  // current year. 1990 is taken as given although the list of years starts at 2014: the list
  // limits what is offered, not what can be asked for.
  for (const Case& c : std::vector<Case>{{"?y=abc", now},
                                         {"?y=-1", now},
                                         {"", now},
                                         {"?y=1990", 1990},
                                         {"?y=2020", 2020},
                                         {"?y=99999999999999999999", now}}) {
    SCOPED_TRACE(c.query);
    auto w = Get("/configurator/calendar/" + c.query);
    ASSERT_EQ(w.Status(), 200) << w.Body();
    // The ">" before and the "<" after the number make the match exact, so a longer text that
    // merely contains the year does not pass.
    EXPECT_TRUE(Contains(w.Body(), "data-test=\"selected-year\">" + std::to_string(c.shown) + "<"));
    // The list runs from 2014 to next year whatever year is shown.
    EXPECT_TRUE(Contains(w.Body(), "<option value=\"2014\""));
    EXPECT_FALSE(Contains(w.Body(), "<option value=\"2013\""));
    EXPECT_TRUE(Contains(w.Body(), "<option value=\"" + std::to_string(now + 1) + "\""));
    EXPECT_FALSE(Contains(w.Body(), "<option value=\"" + std::to_string(now + 2) + "\""));
    // Checked in each case, above all for "?y=1990", where the shown year must still not be added
    // to the options.
    EXPECT_FALSE(Contains(w.Body(), "<option value=\"1990\""));
  }
  // The service's holidays are marked on the days they fall on.
  const std::string year2026 = Get("/configurator/calendar/?y=2026").Body();
  // The class is searched for together with the attribute that follows it, which ties the mark to
  // that very day and not to some other marked cell.
  EXPECT_TRUE(Contains(year2026, "table-danger\" data-day=\"09.03.2026\""));
  EXPECT_FALSE(Contains(year2026, "table-danger\" data-day=\"10.03.2026\""));
}

TEST_F(ContractTypes, Placeholders) {
  // The "plain" user reaches the approval page but gets 403 from the calendar and the contract
  // types. The gpz page is then requested with the default cookies, so its answer is the one an
  // administrator sees.
  const std::string plain = SignIn("plain");
  ASSERT_FALSE(plain.empty());
  auto approval = Get("/configurator/approval/", plain);
  EXPECT_EQ(approval.Status(), 200);
  for (const char* id : {"1", "2", "3"})
    EXPECT_TRUE(Contains(approval.Body(), std::string("data-item=\"") + id + "\">" + id + "<"));
  EXPECT_EQ(Get("/configurator/calendar/", plain).Status(), 403);
  EXPECT_EQ(Get("/configurator/contracts/", plain).Status(), 403);
  auto gpz = Get("/configurator/gpz/");
  EXPECT_NE(gpz.Status(), 200);
  EXPECT_TRUE(Contains(gpz.Body(), "Not yet implemented!"));
}

TEST_F(ContractTypes, UnknownTabCallsNoService) {
  const auto id = NewType("Поставка");
  // Without a configurator client any call would fail the request in another way.
  auto deps = Deps();
  deps.clients.configurator = nullptr;
  auto bare = controllertest::PageApp(deps, ct::Routes(deps, Integration()));
  // "8" and "0" lie just outside the pages 1 to 7. "01" and "1a" would both become 1 in a lenient
  // number reader, so they show that the key has to match as text.
  for (const std::string key : {"8", "0", "01", "1a"}) {
    SCOPED_TRACE(key);
    auto w = Serve(bare, Req("GET", "/configurator/contracts/edit/" + S(id) + "/" + key + "/", {}, cookies_));
    EXPECT_EQ(w.Status(), 404);
    // The apostrophe may arrive escaped or plain, and either spelling is accepted.
    EXPECT_TRUE(Contains(w.Body(), "Tab doesn&#39;t exist") || Contains(w.Body(), "Tab doesn't exist")) << w.Body();
  }
}

TEST_F(ContractTypes, TypeOutsideTheOrganisation) {
  // The offset of 7000 merely gives an organisation id different from the suite's.
  const auto foreign = NewType("Чужой тип", json::object(), Organisation().org + 7000);
  // A first page, a field page and the rights page stand for the seven. The name is checked as
  // well as the status, so that a 404 page cannot give away what the type is called.
  for (const std::string key : {"1", "2", "7"}) {
    auto w = Get("/configurator/contracts/edit/" + S(foreign) + "/" + key + "/");
    EXPECT_EQ(w.Status(), 404) << key;
    EXPECT_FALSE(Contains(w.Body(), "Чужой тип")) << key;
  }
  // An id that does not decode names no type.
  EXPECT_EQ(Get("/configurator/contracts/edit/zz/1/").Status(), 404);
  // Nor can its forms be pushed.
  EXPECT_EQ(Get("/configurator/contracts/update_form_by_template/" + S(foreign) + "/").Status(), 404);
}

TEST_F(ContractTypes, AddCreatesOnValidPost) {
  auto shown = Get("/configurator/contracts/add/");
  ASSERT_EQ(shown.Status(), 200);
  EXPECT_TRUE(Contains(shown.Body(), "value=\"Новый тип договора\""));
  EXPECT_TRUE(Contains(shown.Body(), "nav-link active\" data-tab=\"1\""));
  // Opening the form, with its ready-made name, must not create a type; one appears after a valid
  // post.
  EXPECT_EQ(One("SELECT count(*) FROM configurator.contract_templates"), "0");

  struct Case {
    std::string name;
    std::string message;  // "" when stored
  };
  // The valid case has to stay last. The refused ones expect an empty table, and the accepted one
  // reads the single template_id without a WHERE. Three spaces count as no name, and 501 letters
  // are one more than the limit of 500.
  for (const Case& c : std::vector<Case>{{"   ", std::string(ct::kNameRequired)},
                                         {"", std::string(ct::kNameRequired)},
                                         {std::string(501, 'n'), "Не более 500 символов"},
                                         {"Поставка товаров", ""}}) {
    SCOPED_TRACE(c.name);
    auto w = Post("/configurator/contracts/add/",
                  controllertest::Body(
                      {{Input("name"), c.name}, {Input("description"), "Описание"}, {Input("actionsType"), "ds"}}));
    if (!c.message.empty()) {
      EXPECT_EQ(w.Status(), 200);
      EXPECT_TRUE(Contains(w.Body(), c.message)) << w.Body();
      EXPECT_EQ(One("SELECT count(*) FROM configurator.contract_templates"), "0");
      continue;
    }
    ASSERT_EQ(w.Status(), 302) << w.Body();
    const auto id = std::stoull(One("SELECT template_id FROM configurator.contract_templates"));
    // The new type opens on its first page, under the id the database gave it.
    EXPECT_EQ(w.Header().Get("Location"), "/configurator/contracts/edit/" + S(id) + "/1/");
    EXPECT_EQ(One("SELECT template_name || '|' || description || '|' || (meta_info->>'at')"
                  " FROM configurator.contract_templates"),
              "Поставка товаров|Описание|ds");
  }
}

TEST_F(ContractTypes, FirstPageSaveEmptiesRights) {
  const auto role = NewRole("Юрист");
  const std::string key = std::to_string(role) + ".contract_view";
  // Both states start with the same key, so the test shows that saving page 1 empties the whole
  // map and not just one state.
  const auto id = NewType("Поставка", {{"r", {{"state_initial", {key}}, {"state_contract_signed", {key}}}}});
  // An action set that names none is kept as typed.
  auto w = Post("/configurator/contracts/edit/" + S(id) + "/1/",
                controllertest::Body({{Input("name"), "Подряд"}, {Input("actionsType"), "нет такой"}}));
  ASSERT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(w.Header().Get("Location"), "/configurator/contracts/edit/" + S(id) + "/1/");
  const json meta = Meta(id);
  // A lost "r" would read as null here, which is not equal to an empty object. The key itself
  // therefore has to survive the save.
  EXPECT_EQ(meta.value("r", json()), json::object());
  EXPECT_EQ(meta.value("at", ""), "нет такой");
}

TEST_F(ContractTypes, FieldPagesMarkRequiredPerArea) {
  struct Page {
    std::string key, section, area;
  };
  // Each row ties a page's key to the section of the meta it edits and to the area whose required
  // fields it marks.
  const std::vector<Page> pages{{"2", "f", "contract"},
                                {"3", "pf", "contract_payments"},
                                {"4", "cf", "contract_shipments"},
                                {"5", "cdf", "contract_fulfilment"}};
  // One placed field required on each page's area, one field left in the library, one alias the
  // library lacks.
  json meta = json::object();
  // Each field is required in one area but placed in all four sections, so each page lists the
  // four fields and has to mark just one. On page 3, for instance, the row of "req3" carries the
  // mark and those of "req2", "req4" and "req5" do not.
  for (const auto& p : pages) {
    NewField(Alias("req" + p.key), "Поле " + p.key, "{use_in_contract}", {p.area});
    for (const auto& q : pages) meta[q.section][Alias("req" + p.key)] = Placed(Alias("req" + p.key), "Поле " + p.key);
  }
  for (const auto& q : pages) meta[q.section]["ghost"] = Placed("ghost", "Призрак");
  NewField(Alias("free"), "Свободное", "{use_in_contract}");
  NewField(Alias("proc"), "Процедурное", "{use_in_procedure}");
  const auto id = NewType("Поставка", meta);

  for (const auto& p : pages) {
    SCOPED_TRACE(p.key);
    auto w = Get("/configurator/contracts/edit/" + S(id) + "/" + p.key + "/");
    ASSERT_EQ(w.Status(), 200) << w.Body();
    const std::string body = w.Body();
    if (p.key == "5") {
      EXPECT_TRUE(Contains(body, "Поля закрывающих документов"));
    }
    EXPECT_TRUE(Contains(body, "data-group=\"0\""));
    EXPECT_TRUE(Contains(body, "Без группы"));
    for (const auto& q : pages) {
      const std::string row = Row(body, "data-alias=\"" + Alias("req" + q.key) + "\"");
      ASSERT_FALSE(row.empty()) << q.key;
      // Compares two truths, so a mark in the wrong row fails just as a mark that is not there
      // does.
      EXPECT_EQ(Contains(row, "required-here"), q.key == p.key) << q.key;
      // A placed field must not be offered again among the library's fields.
      EXPECT_FALSE(Contains(body, "data-field=\"" + Alias("req" + q.key) + "\"")) << q.key;
    }
    // An alias the library does not know still keeps its row. The free field is offered because of
    // its contract tag, while the one tagged for procedures is not.
    EXPECT_FALSE(Row(body, "data-alias=\"ghost\"").empty());
    EXPECT_TRUE(Contains(body, "data-field=\"" + Alias("free") + "\""));
    EXPECT_FALSE(Contains(body, "data-field=\"" + Alias("proc") + "\""));
  }
  // Showing the pages stores nothing.
  EXPECT_EQ(Meta(id)["f"].size(), 5u);
}

TEST_F(ContractTypes, FieldPagesGroups) {
  // The groups go in against their order, "Сроки" with 2 before "Цена" with 1. A page that listed
  // them as inserted would fail the comparisons below.
  One("INSERT INTO configurator.form_groups (group_name, group_order) VALUES ('Сроки', 2), ('Цена', 1) RETURNING 1");
  const auto id = NewType("Поставка");
  const std::string body = Get("/configurator/contracts/edit/" + S(id) + "/2/").Body();
  const auto none = body.find("Без группы"), price = body.find("Цена"), terms = body.find("Сроки");
  ASSERT_NE(none, std::string::npos);
  ASSERT_NE(price, std::string::npos);
  ASSERT_NE(terms, std::string::npos);
  EXPECT_LT(none, price);
  EXPECT_LT(price, terms);
}

TEST_F(ContractTypes, SchemaMapping) {
  // Three schemas serve three cases: ContractRequest is the page's default and is saved in "im",
  // OnecContract is saved in "ic", and PurchaseRequest has no map in the type.
  ct::Schema request{.ID = 1, .Name = "ContractRequest", .Version = "0", .Schema = {}};
  request.Schema["ContractRequest"].Schema = {{"number", {.Label = "Номер"}},
                                              {"subject", {.Label = "Предмет"}},
                                              {"price", {.Label = "Цена"}},
                                              {"place", {.Label = "Место"}}};
  ct::Schema onec{.ID = 2, .Name = "OnecContract", .Version = "0", .Schema = {}};
  onec.Schema["OnecContract"].Schema = {{"Номер", {.Label = "Номер договора"}}};
  ct::Schema other{.ID = 3, .Name = "PurchaseRequest", .Version = "0", .Schema = {}};
  other.Schema["PurchaseRequest"].Schema = {{"number", {.Label = "Номер"}}};
  schemas_->stored = {{"ContractRequest", request}, {"OnecContract", onec}, {"PurchaseRequest", other}};
  NewField(Alias("procnum"), "Номер процедуры", "{use_in_procedure}");
  const json kept_onec = {{"Номер", {{"Alias", "contract.cnum"}, {"Label", "Номер"}}}};
  // The placed "cnum" is what makes "contract.cnum" a known alias, and "ic" starts filled so that
  // a save of the other map can be seen to leave it alone.
  const auto id = NewType("Поставка", {{"f", {{"cnum", Placed("cnum", "Номер")}}}, {"ic", kept_onec}});
  const std::string page = "/configurator/contracts/edit/" + S(id) + "/6/";

  auto shown = Get(page);
  ASSERT_EQ(shown.Status(), 200) << shown.Body();
  EXPECT_TRUE(Contains(shown.Body(), "value=\"contract.cnum\""));
  EXPECT_TRUE(Contains(shown.Body(), "value=\"procedure." + Alias("procnum") + "\""));
  EXPECT_TRUE(Contains(shown.Body(), "name=\"subject\""));

  // Empty values, unknown aliases and names outside the schema are dropped; "s" in the body is
  // not read.
  auto saved = Post(page, controllertest::Body({{"number", "contract.cnum"},
                                                {"subject", "procedure." + Alias("procnum")},
                                                {"price", ""},
                                                {"place", "contract.unknown"},
                                                {"stray", "contract.cnum"},
                                                {"s", "OnecContract"}}));
  ASSERT_EQ(saved.Status(), 302) << saved.Body();
  EXPECT_EQ(saved.Header().Get("Location"), page);
  json meta = Meta(id);
  // Of the six inputs two remain. The stored label is that of the chosen field and not of the
  // schema's: "subject" is labelled "Предмет" in the schema but saved with "Номер процедуры".
  EXPECT_EQ(meta["im"],
            (json{{"number", {{"Alias", "contract.cnum"}, {"Label", "Номер"}}},
                  {"subject", {{"Alias", "procedure." + Alias("procnum")}, {"Label", "Номер процедуры"}}}}));
  // Had the "s" of the body been read, this map would have been replaced.
  EXPECT_EQ(meta["ic"], kept_onec);

  // The other schema's page replaces its own map and keeps the first.
  ASSERT_EQ(Post(page + "?s=OnecContract", controllertest::Body({{"Номер", ""}})).Status(), 302);
  meta = Meta(id);
  // The empty value is dropped, which leaves an empty object under the key and does not remove the
  // key.
  EXPECT_EQ(meta["ic"], json::object());
  EXPECT_EQ(meta["im"].size(), 2u);

  // A schema the type keeps no map for changes neither.
  ASSERT_EQ(Post(page + "?s=PurchaseRequest", controllertest::Body({{"number", "contract.cnum"}})).Status(), 302);
  // The post is answered with the usual redirect, so the stored meta is what shows that nothing
  // was written.
  EXPECT_EQ(Meta(id), meta);

  // A schema the organisation has not stored: the service's error.
  EXPECT_EQ(Get(page + "?s=Missing").Status(), 404);

  // Until the integration service is served the page answers as unavailable.
  app_ = App({});
  auto unavailable = Get(page);
  EXPECT_EQ(unavailable.Status(), 503);
  EXPECT_TRUE(Contains(unavailable.Body(), "Сервис временно недоступен"));
}

TEST_F(ContractTypes, RightsByState) {
  // The foreign role has a valid id and differs from the other two just by its organisation, which
  // is what the page and the save have to check.
  const auto lawyer = NewRole("Юрист"), buyer = NewRole("Закупщик"),
             foreign = NewRole("Чужая", Organisation().org + 7000);
  const std::string kept = std::to_string(buyer) + ".contract_edit";
  const auto id = NewType("Поставка", {{"r", {{"state_contract_signed", {kept}}}}});
  const std::string page = "/configurator/contracts/edit/" + S(id) + "/7/";

  auto shown = Get(page);
  ASSERT_EQ(shown.Status(), 200) << shown.Body();
  EXPECT_TRUE(Contains(shown.Body(), "value=\"state_initial\" selected"));
  EXPECT_TRUE(Contains(shown.Body(), "name=\"" + std::to_string(lawyer) + ".contract_fulfilment_docs_edit\""));
  EXPECT_FALSE(Contains(shown.Body(), "name=\"" + std::to_string(foreign) + "."));
  // The initial state is shown and has no rights yet. The key kept for the signed state must not
  // tick a box here.
  EXPECT_FALSE(Contains(shown.Body(), " checked"));

  // Only keys of the organisation's roles and the contract rights are stored.
  const std::string view = std::to_string(lawyer) + ".contract_view";
  auto saved = Post(page, controllertest::Body({{"state-container", "state_initial"},
                                                {view, "on"},
                                                {view, "on"},
                                                {std::to_string(foreign) + ".contract_view", "on"},
                                                {std::to_string(lawyer) + ".contract_fly", "on"},
                                                {"0" + view, "on"},
                                                {"x.contract_view", "on"},
                                                {"contract_view", "on"}}));
  ASSERT_EQ(saved.Status(), 302) << saved.Body();
  EXPECT_EQ(saved.Header().Get("Location"), page);
  // Eight inputs leave one key. The repeated box is stored once; the foreign role, the unknown
  // right, the id with a leading zero, the "x" and the key with no role are dropped. The signed
  // state was not posted and keeps its key.
  EXPECT_EQ(Meta(id)["r"], (json{{"state_initial", {view}}, {"state_contract_signed", {kept}}}));
  const std::string ticked = Get(page).Body();
  EXPECT_TRUE(Contains(ticked, "name=\"" + view + "\" title=\"Юрист\" checked"));
  EXPECT_TRUE(Contains(Get(page + "?state-container=state_contract_signed").Body(),
                       "name=\"" + kept + "\" title=\"Закупщик\" checked"));

  // A state saved with no box ticked is emptied; the others keep theirs.
  ASSERT_EQ(Post(page, controllertest::Body({{"state-container", "state_contract_signed"}})).Status(), 302);
  EXPECT_EQ(Meta(id)["r"], (json{{"state_initial", {view}}, {"state_contract_signed", json::array()}}));
  // No state named: the initial one.
  ASSERT_EQ(Post(page, controllertest::Body({{view, "on"}, {kept, "on"}})).Status(), 302);
  // The list of the initial state is replaced by what was posted, and arrays compare in order: the
  // lawyer's key, then the buyer's.
  EXPECT_EQ(Meta(id)["r"]["state_initial"], (json{view, kept}));
  // A state contracts do not have stores nothing.
  const json before = Meta(id);
  // The right is a valid one, so the refusal comes from the state's name alone.
  auto nowhere = Post(page, controllertest::Body({{"state-container", "state_nowhere"}, {view, "on"}}));
  EXPECT_EQ(nowhere.Status(), 400);
  EXPECT_TRUE(Contains(nowhere.Body(), std::string(ct::kUnknownState)));
  EXPECT_EQ(Meta(id), before);

  // Page 1 saved afterwards empties every state.
  ASSERT_EQ(
      Post("/configurator/contracts/edit/" + S(id) + "/1/", controllertest::Body({{Input("name"), "Подряд"}})).Status(),
      302);
  EXPECT_EQ(Meta(id)["r"], json::object());
}

TEST_F(ContractTypes, HelperComparesExactly) {
  // Keys match whole and with their case: neither a capital letter nor a shortened right is found.
  // A Helper made without keys finds nothing, not even the empty string.
  const ct::Helper h({"12.contract_view", "3.contract_edit"});
  EXPECT_TRUE(h.GetActiveRight("12.contract_view"));
  EXPECT_FALSE(h.GetActiveRight("12.Contract_view"));
  EXPECT_FALSE(h.GetActiveRight("12.contract"));
  EXPECT_FALSE(ct::Helper().GetActiveRight(""));
}

TEST_F(ContractTypes, ConcurrentRequestsSeeTheirOwnType) {
  const auto first = NewType("Первый тип"), second = NewType("Второй тип");
  // Each thread asks for its own type 25 times through the one app and session, counting answers
  // that fail, lack its own name or show the other's. A page that kept the current type in shared
  // state would mix them up. The counter is passed with std::ref, since std::thread copies its
  // arguments.
  auto run = [&](std::uint64_t id, std::string own, std::string other, int& wrong) {
    for (int i = 0; i < 25; ++i) {
      auto w = Serve(*app_, Req("GET", "/configurator/contracts/edit/" + S(id) + "/7/", {}, cookies_));
      if (w.Status() != 200 || !Contains(w.Body(), own) || Contains(w.Body(), other)) ++wrong;
    }
  };
  int wrong_first = 0, wrong_second = 0;
  std::thread a(run, first, "Первый тип", "Второй тип", std::ref(wrong_first));
  std::thread b(run, second, "Второй тип", "Первый тип", std::ref(wrong_second));
  a.join();
  b.join();
  // Read after both joins, which make the threads' writes visible here.
  EXPECT_EQ(wrong_first, 0);
  EXPECT_EQ(wrong_second, 0);
}

TEST_F(ContractTypes, ListAndPush) {
  EXPECT_TRUE(Contains(Get("/configurator/contracts/").Body(), "Типов договоров нет."));
  const auto id = NewType("Поставка", {{"f", {{"cnum", Placed("cnum", "Номер")}}}, {"pf", json::object()}});
  NewType("Чужой тип", json::object(), Organisation().org + 7000);
  const auto deleted = NewType("Удалённый");
  // Deletion sets a flag and leaves the row, so the list has to filter on it, just as it filters
  // on the organisation.
  One("UPDATE configurator.contract_templates SET is_deleted = true WHERE template_id = $1 RETURNING 1",
      db::Args(deleted));
  // The contract starts with an empty form "f" and a value already entered for "cnum". A push has
  // to bring in the type's fields without touching the values.
  const auto contract =
      std::stoull(One("INSERT INTO contracts.contracts (organization_id, template_id, meta_info) VALUES ($1, $2,"
                      " '{\"f\": {}, \"form_values\": {\"cnum\": {\"v\": \"17\"}}}') RETURNING contracts_id",
                      db::Args(Organisation().org, id)));
  auto list = Get("/configurator/contracts/");
  EXPECT_TRUE(Contains(list.Body(), "/configurator/contracts/edit/" + S(id) + "/1/"));
  EXPECT_FALSE(Contains(list.Body(), "Чужой тип"));
  EXPECT_FALSE(Contains(list.Body(), "Удалённый"));

  auto pushed = Get("/configurator/contracts/update_form_by_template/" + S(id) + "/");
  ASSERT_EQ(pushed.Status(), 200) << pushed.Body();
  EXPECT_TRUE(Contains(pushed.Body(), "data-type=\"" + std::to_string(id) + "\""));
  const json meta =
      json::parse(One("SELECT meta_info::text FROM contracts.contracts WHERE contracts_id = $1", db::Args(contract)));
  // "cnum" can have come from the type alone, because the contract was stored without fields.
  EXPECT_TRUE(meta["f"].contains("cnum")) << meta.dump();
  EXPECT_EQ(meta["form_values"]["cnum"]["v"], "17");
  // A push is a one-click row: another site cannot make it.
  auto cross = Req("GET", "/configurator/contracts/update_form_by_template/" + S(id) + "/", {}, cookies_);
  // A browser sends this header with a request that another site started; the same address without
  // it was answered with 200 above.
  cross.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_NE(Serve(*app_, cross).Status(), 200);
}

}  // namespace
}  // namespace contract_types_pages_test
