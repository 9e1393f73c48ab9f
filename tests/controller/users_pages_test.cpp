/*
 * Drives the user administration pages with full requests and checks both sides of the result: the
 * reply, and what the database, the queue or the fakes hold afterwards. The service clients, the
 * site templates and two signed-in sessions are built once and shared by the tests, while the
 * fakes and the application are made anew for each test. A request goes from Get or Post into the
 * mounted application, on to the service clients, and One then reads the outcome straight from the
 * pool those servers use. Work-group and task steps go to FakeWorkGroups instead, which records
 * them. Users are added to one shared organisation and stay there, so logins must be unique across
 * the tests and counts must be taken from the database or from a unit of the test's own.
 */
#include "controller/configurator/users/users.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "controller/configurator/subdivisions/subdivisions.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/crypto/url/url.h"
#include "lib/redis2/queue.h"
#include "services/accesslogs/server.h"
#include "services/configurator/server.h"
#include "services/passport/server.h"
#include "services/password/server.h"
#include "services/rights/server.h"
#include "services/subdivisions/server.h"
#include "services/users/server.h"

namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;
using services::users::request::UpdateUserInDocs;

// The whole reply of a saved form. Tests compare it by equality, so an extra key or a non-empty
// "r" fails them.
const nlohmann::json kUserSaved = nlohmann::json::parse(R"({"s":true,"r":""})");
// A refusal carries a string in "e", whereas a form sent back with field errors carries an array
// there. That is why tests check is_array() before they index into "e".
const nlohmann::json kUserFormForbidden = nlohmann::json::parse(R"({"s":false,"e":"FORBIDDEN"})");

// The work-group and task operations, recorded; each step answers its count or fails.
struct FakeWorkGroups {
  // Guards calls: an addition is recorded on a background thread of the application while the test
  // thread may be reading the list.
  std::mutex mu;
  std::vector<std::string> calls;
  // What the two counting steps answer on success. The replacement page puts these numbers into
  // its message.
  std::uint64_t groups = 0, tasks = 0;
  bool groups_fail = false, tasks_fail = false;
  // A default shared_future is not valid(), so additions run straight through unless a test sets a
  // gate. Set it before the request goes out, because the background thread reads it without the
  // lock.
  std::shared_future<void> add_gate;  // an addition waits for it when set
  // Fulfilled by the addition with the record it received. A promise takes a value once, so one
  // fake serves one addition; a second would throw std::future_error.
  std::promise<UpdateUserInDocs> added;

  // Builds the handles the pages call. An argument of false leaves that handle empty, which is how
  // a missing operation is simulated. The lambdas hold a plain pointer to this fake, so it must
  // outlive each call the application makes through them.
  controller::configurator::users::WorkGroups Handles(bool add = true, bool update = true, bool replace = true) {
    controller::configurator::users::WorkGroups h;
    if (add)
      h.UserWGsAdd = [this](const UpdateUserInDocs& r) {
        if (add_gate.valid()) add_gate.wait();
        Record(fmt::format("add:{}:{}", r.UserID, r.ChangerID));
        // Set after Record, so a test that has seen the future become ready also finds the call in
        // Calls().
        added.set_value(r);
      };
    if (update)
      h.UserWGsUpdate = [this](const UpdateUserInDocs& r) -> base::Result<std::uint64_t> {
        // Recorded as "groups:7>9" for user 7 replaced by user 9. It is written before the failure
        // check, so a step that fails still shows that it was reached.
        Record(fmt::format("groups:{}>{}", r.UserID, r.NewUserID));
        if (groups_fail) return base::Fail(base::Code::kInvalid, "GROUPS_REFUSED");
        return groups;
      };
    if (replace)
      h.ReplaceAssignee = [this](const UpdateUserInDocs& r) -> base::Result<std::uint64_t> {
        Record(fmt::format("tasks:{}>{}", r.UserID, r.NewUserID));
        // The error text differs from the groups step, though the pages answer with messages of
        // their own and show neither of the two.
        if (tasks_fail) return base::Fail(base::Code::kInvalid, "TASKS_REFUSED");
        return tasks;
      };
    return h;
  }
  void Record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  // Hands out a copy made under the lock, so the caller can compare it while the background thread
  // goes on recording.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
};

// Loads just the templates these pages render: the layout, the users directory and the paginator
// borrowed from the rights pages. A page that starts to include a template from elsewhere needs
// its name added to this filter.
std::shared_ptr<const diverere::render::Site> UserPagesSite() {
  return controllertest::LoadSite(
      [](const std::string& name) {
        return controllertest::LayoutTemplate(name) || name.starts_with("configurator/users/") ||
               name == "configurator/rights/_paginator.html";
      },
      {controllertest::RegisterEncryptURL});
}

// The services the user pages call over one organisation (see authtest::AuthSuite): head
// (admin) - dept (clerk, who holds the edit right) - team (plain); other (outsider).
class UserPages : public controllertest::PageSuite {
 protected:
  // Filled in one assignment at the end of the suite setup, so the members are either set together
  // or left null together.
  struct Clients {
    std::shared_ptr<const services::subdivisions::Client> subdivisions;
    std::shared_ptr<const services::passport::Client> passport;
    std::shared_ptr<const services::users::Client> users;
    std::shared_ptr<const services::accesslogs::Client> access_logs;
    std::shared_ptr<const services::password::Client> password;
    std::shared_ptr<const services::rights::Client> rights;
    std::shared_ptr<const services::configurator::Client> configurator;
    // The password service with a mail queue of this run: resets go through.
    std::shared_ptr<const services::password::Client> mailing_password;
  };

  // Starts the servers and connects a client to each. The base setup has to come first because the
  // pool, the Redis connection and AddService belong to it. The servers work on the same pool that
  // One queries, so a test can read a saved row right after the reply.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = UserPagesSite();
    auto units =
        AddService("subdivisions", [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    auto passport =
        AddService("passport", [](lib::rpc::Listener& l) { services::passport::InitServer(Pool(), l, {}); });
    auto users = AddService("users", [](lib::rpc::Listener& l) { services::users::InitServer(Pool(), l, {}); });
    auto logs =
        AddService("access-logs", [](lib::rpc::Listener& l) { services::accesslogs::InitServer(Pool(), l, {}); });
    // No mail queue: a password reset is refused.
    auto password = AddService("password", [](lib::rpc::Listener& l) {
      // The queue is supplied as a function, and here it yields null. This is the client Deps()
      // hands out, so a reset is refused unless a test mounts with mailing set.
      services::password::InitServer(Pool(), {[] { return nullptr; }, "https://tolm.test/"}, l, {});
    });
    auto rights = AddService("rights", [](lib::rpc::Listener& l) { services::rights::InitServer(Pool(), l, {}); });
    auto configurator = AddConfigurator();
    // A unique queue name keeps this run's letters apart from those of another run on the same
    // Redis, which the count in the reset test depends on.
    MailQueue() = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("sendmail"), Redis());
    auto mailing = AddService("password-mail", [](lib::rpc::Listener& l) {
      // Calls MailQueue() when the service needs the queue instead of capturing the pointer, so it
      // follows the static slot, including its reset at the end of the suite.
      services::password::InitServer(Pool(), {[] { return MailQueue(); }, "https://tolm.test/"}, l, {});
    });
    // One missing connection leaves the whole client set empty. Nothing is reported here: SetUp
    // then skips with the base class or fails on its own assertion.
    if (!units || !passport || !users || !logs || !password || !rights || !configurator || !mailing) return;
    // The password clients take the application key besides the connection. Both are built with
    // the same key and differ in the server behind them.
    Services_() = Clients{
        .subdivisions = std::make_shared<const services::subdivisions::Client>(units),
        .passport = std::make_shared<const services::passport::Client>(passport),
        .users = std::make_shared<const services::users::Client>(users),
        .access_logs = std::make_shared<const services::accesslogs::Client>(logs),
        .password = std::make_shared<const services::password::Client>(std::string(authtest::kAppKey), password),
        .rights = std::make_shared<const services::rights::Client>(rights),
        .configurator = std::make_shared<const services::configurator::Client>(configurator),
        .mailing_password = std::make_shared<const services::password::Client>(std::string(authtest::kAppKey), mailing),
    };
  }

  // Releases things in the reverse of the order they were made. The queue's key is deleted while
  // both the queue object and the Redis connection exist, and the base class, which owns the
  // connections, goes last.
  static void TearDownTestSuite() {
    if (RawRedis() && MailQueue()) (void)RawRedis()->Do({"DEL", MailQueue()->Key()});
    MailQueue().reset();
    Services_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  // Prepares one test. The sessions are kept in static strings and reused, so only the first test
  // to run signs in, while the fakes and the application are replaced each time.
  void SetUp() override {
    PageSuite::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function only. Without this
    // check the code below would go on with services that were not started.
    if (IsSkipped() || HasFatalFailure()) return;
    // One client stands for the set, since the suite setup assigns them together or not at all.
    ASSERT_TRUE(Services_().configurator);
    if (admin_.empty()) admin_ = SignIn("admin");
    if (clerk_.empty()) clerk_ = SignIn("clerk");
    ASSERT_FALSE(admin_.empty());
    ASSERT_FALSE(clerk_.empty());
    // The fake must exist before Mount, because the handles passed there point into it.
    fakes_ = std::make_unique<FakeWorkGroups>();
    Mount(fakes_->Handles());
  }

  void TearDown() override {
    app_.reset();  // joins the pages' background pool
    PageSuite::TearDown();
  }

  // Replaces the application with one using the given handles, option limit and password client.
  // Tests call it again whenever they change one of these, since an application keeps the
  // dependencies it was built with.
  void Mount(controller::configurator::users::WorkGroups handles, std::size_t options_limit = 10'000,
             bool mailing = false) {
    auto deps = Deps();
    deps.clients.password = mailing ? Services_().mailing_password : Services_().password;
    deps.settings.user_options_limit = options_limit;
    // Destroys the old application before the new one is built, so its background pool has
    // finished and two applications are not alive side by side.
    app_.reset();
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::configurator::users::Routes(deps, std::move(handles))));
  }

  // The plain dependencies, with the refusing password service. Mount adjusts its own copy, and
  // the test of the chief lists uses them as they are to build the subdivision pages.
  static middleware::deps::Deps Deps() {
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.subdivisions = Services_().subdivisions;
    deps.clients.passport = Services_().passport;
    deps.clients.users = Services_().users;
    deps.clients.access_logs = Services_().access_logs;
    deps.clients.password = Services_().password;
    deps.clients.rights = Services_().rights;
    deps.clients.configurator = Services_().configurator;
    deps.pool = Pool();
    return deps;
  }

  http::Response Get(const std::string& target, const std::string& cookies) const {
    return Serve(*app_, Req("GET", target, {}, cookies));
  }
  // A default argument is evaluated at each call, so admin_ is the session made in SetUp and not
  // the empty string it starts as.
  nlohmann::json GetJson(const std::string& target, const std::string& cookies = admin_) const {
    return Json(Get(target, cookies));
  }

  // Posts as the page script does: values under the input names of the session, lists under
  // the name followed by "[]".
  nlohmann::json Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& cookies = admin_) const {
    std::string body;
    // Input names depend on the session, so the salt has to come from the same cookies the request
    // is sent with. Names built for the administrator would not match the clerk's form.
    const std::string salt = SessionOf(cookies);
    for (const auto& [name, value] : fields) {
      const bool list = name.ends_with("[]");
      // The brackets are taken off before the name is scrambled and put back after it: "roles[]"
      // becomes InputName("roles" + salt) followed by "[]". A repeated name simply appears twice
      // in the body, which is how several ticked boxes are sent.
      const std::string input = controllertest::InputName(list ? name.substr(0, name.size() - 2) + salt : name + salt);
      if (!body.empty()) body += '&';
      body += controllertest::Escape(list ? input + "[]" : input) + "=" + controllertest::Escape(value);
    }
    // With nothing ticked there are no fields, yet the request still needs a form body. The
    // placeholder uses an unscrambled name, so it is not taken for one of the form's inputs.
    if (body.empty()) body = "none=1";
    return Json(Serve(*app_, Req("POST", target, body, cookies)));
  }

  // Runs a statement and returns the first column of its first row as text: "NULL" for a null, ""
  // when there is no row or the query failed. A failure is reported but does not stop the test.
  // Callers that pass the result to std::stoull get an exception for "", so a failed insert does
  // not go on with a made-up id.
  static std::string One(std::string_view sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().Text());
    if (!rows || rows->Empty()) return "";
    return std::string((*rows)[0][0].value_or("NULL"));
  }

  static std::uint64_t Org() { return Organisation().org; }

  // A user of the organisation in the unit; answers his id.
  static std::uint64_t NewUser(const std::string& login, std::uint64_t unit, std::string_view flags = "",
                               const std::string& last = "Иванов") {
    // The flags are pasted in as SQL text and must name three values in this order: "false, true,
    // false" is a blocked user. When empty, the columns are left out of the insert and the table's
    // defaults apply.
    const std::string columns = flags.empty() ? std::string() : ", is_admin, is_blocked, is_deleted";
    const std::string values = flags.empty() ? std::string() : ", " + std::string(flags);
    return std::stoull(
        One(fmt::format("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email,"
                        " user_firstname, user_lastname, user_middlename, timezone_id{}) VALUES ($1, $2, $3,"
                        " $3 || '@example.org', 'Пётр', $4, 'Ильич', 3{}) RETURNING user_id",
                        columns, values),
            db::Args(Org(), unit, login, last)));
  }

  // Both ids go into the path scrambled. The unit is the one the route claims, and tests pass one
  // that is not the user's own on purpose.
  static std::string Path(std::string_view route, std::uint64_t user, std::uint64_t unit) {
    return fmt::format("/configurator/users/{}/{}/{}/", route, Ids().EncryptURLUint(user), Ids().EncryptURLUint(unit));
  }
  static std::string Input(std::string_view field, const std::string& cookies = admin_) {
    return controllertest::InputName(std::string(field) + SessionOf(cookies));
  }

  // The state of a user as one comparable string, such as "f|t|f|t|12" for a blocked user with a
  // confirmed address in unit 12. concat_ws skips nulls, so a null column would shorten the string
  // and fail the comparison.
  static std::string Flags(std::uint64_t user) {
    return One(
        "SELECT concat_ws('|', is_admin, is_blocked, is_deleted, email_is_confirmed, subdivision_id)"
        " FROM passport.users WHERE user_id = $1",
        db::Args(user));
  }

  // The logins of the rows of a list page, in order.
  static std::vector<std::string> Logins(const std::string& body) {
    // Matches the attributes as the list template writes them, in this order and with one space
    // between them. Changing them in the template makes the result empty.
    static constexpr std::string_view kRow = "data-test=\"user\" data-login=\"";
    std::vector<std::string> out;
    for (auto at = body.find(kRow); at != std::string::npos; at = body.find(kRow, at)) {
      // Moves past the marker, so the login starts here and the next search cannot find the same
      // row again.
      at += kRow.size();
      out.push_back(body.substr(at, body.find('"', at) - at));
    }
    return out;
  }

  // The local date some days ago as dd.mm.yyyy, the form the activity page uses.
  static std::string Today(int days_back) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    // The day may drop to zero or below; mktime carries it into the previous month. On the 3rd, 15
    // days back gives day -12, which becomes a date late in the month before.
    local.tm_mday -= days_back;
    // Noon leaves room for a daylight saving shift, which could otherwise push a time near
    // midnight into the neighbouring day.
    local.tm_hour = 12;
    std::mktime(&local);
    return fmt::format("{:02}.{:02}.{:04}", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
  }

  // The entity is spelled out as text because the options come as JSON strings in which the page
  // sends the indent literally.
  static std::string Nbsp(int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += "&nbsp;";
    return out;
  }

  // The clients live in a function-local static, created on first use, so their construction does
  // not depend on the order of static initialisation.
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  static std::shared_ptr<lib::redis2::mq::Queue>& MailQueue() {
    static std::shared_ptr<lib::redis2::mq::Queue> q;
    return q;
  }

  // The values of a choice element's options.
  static std::vector<std::uint64_t> OptionIDs(const nlohmann::json& element) {
    std::vector<std::uint64_t> out;
    // An element without options gives an empty list. The ids must be JSON numbers here; a string
    // would throw. The element-options page is different and sends its ids as strings.
    for (const auto& o : element.value("o", nlohmann::json::array())) out.push_back(o["v"].get<std::uint64_t>());
    return out;
  }
  // True when no id repeats: a set drops duplicates, so {4, 7, 4} shrinks to two and no longer
  // matches the three given.
  static bool Once(const std::vector<std::uint64_t>& ids) {
    return std::set<std::uint64_t>(ids.begin(), ids.end()).size() == ids.size();
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::string admin_, clerk_;
  // Declared before app_, so it is destroyed after it. The handles inside the application point to
  // this object.
  std::unique_ptr<FakeWorkGroups> fakes_;
  std::unique_ptr<diverere::App> app_;
};

// Covers the list page: the unit filter, the search, the deleted flag, paging, links and the right
// to see it.
TEST_F(UserPages, ListReadsSearchFilterAndDeletedFlag) {
  const auto& o = Organisation();
  // A unit of its own keeps the counts of this test apart from the others'.
  const auto unit = std::stoull(
      One("WITH id AS (SELECT nextval(pg_get_serial_sequence('subdivisions.subdivisions', 'subdivision_id')) AS v)"
          " INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
          " subdivision_path, parent_id) SELECT id.v, $1, 'Лаборатория', P.subdivision_path || id.v::text,"
          " P.subdivision_id FROM id, subdivisions.subdivisions P WHERE P.subdivision_id = $2"
          " RETURNING subdivision_id",
          db::Args(Org(), o.team)));
  // The numbers are padded to two digits in both login and last name, so alphabetical order is
  // also numeric order and lab01 comes first. Twelve users are enough to spill onto a second page
  // of two.
  for (int i = 1; i <= 12; ++i) NewUser(fmt::format("lab{:02}", i), unit, "", fmt::format("Лаборант{:02}", i));
  // The last name would sort after the others, and the user should not be counted in the ordinary
  // list: the total stays 12, and this one is found only with the flag.
  NewUser("labgone", unit, "false, false, true", "Лаборант99");
  const std::string lab = std::to_string(unit);

  // One request and what it should show. The flag works by being given a value, not by what the
  // value says: "d=0" lists the deleted user just as "d=1" does. The search takes several words,
  // and "lab07 example" has to match one user across login and address.
  struct Case {
    std::string query;
    const std::string& cookies;
    int status;
    std::string total;  // "Всего: N"; "" when refused
    std::string first;  // the first login listed
  } cases[] = {
      {"?s=" + lab, admin_, 200, "12", "lab01"},
      {"?s=" + lab + "&d=1", admin_, 200, "1", "labgone"},
      {"?s=" + lab + "&d=0", admin_, 200, "1", "labgone"},
      {"?q=" + controllertest::Escape("lab07 example"), admin_, 200, "1", "lab07"},
      // Not a number: no filter, the whole subtree, deleted ones apart.
      {"?s=abc&q=lab", admin_, 200, "12", "lab01"},
      // His own unit only, not the units below it.
      {"?s=" + std::to_string(o.dept), clerk_, 200, "1", "clerk"},
      {"?s=" + std::to_string(o.other), clerk_, 403, "", ""},
      {"?s=" + std::to_string(o.other), admin_, 200, "1", "outsider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto w = Get("/configurator/users/" + c.query, c.cookies);
    ASSERT_EQ(w.Status(), c.status);
    if (c.status != 200) {
      // The refusal is plain text, so there is no total or row to look for and the case ends here.
      EXPECT_EQ(w.Body(), "403 Forbidden\n");
      continue;
    }
    EXPECT_TRUE(Contains(w.Body(), "Всего: " + c.total)) << w.Body();
    // Stops before the index below, since taking element 0 of an empty list would be undefined.
    ASSERT_FALSE(Logins(w.Body()).empty());
    EXPECT_EQ(Logins(w.Body())[0], c.first);
  }

  // Ten rows a page; the links keep the search, the filter and the flag, empty ones too.
  auto w = Get("/configurator/users/page/2/?s=" + lab, admin_);
  // Twelve users at ten a page leave the last two for page 2.
  EXPECT_EQ(Logins(w.Body()), (std::vector<std::string>{"lab11", "lab12"}));
  EXPECT_TRUE(Contains(w.Body(), "href=\"/configurator/users/?d=&amp;q=&amp;s=" + lab + "\"")) << w.Body();
  // A page that is not a number falls back to the first page and is not treated as an error.
  w = Get("/configurator/users/page/x/?s=" + lab, admin_);
  EXPECT_EQ(Logins(w.Body()).size(), 10u);
  EXPECT_EQ(Logins(w.Body())[0], "lab01");

  // Rows link their forms and actions with scrambled ids.
  const std::string id =
      Ids().EncryptURLUint(std::stoull(One("SELECT user_id FROM passport.users WHERE user_login = 'lab01'")));
  w = Get("/configurator/users/?s=" + lab, admin_);
  EXPECT_TRUE(Contains(w.Body(), "/configurator/users/edit/" + id + "/" + Ids().EncryptURLUint(unit) + "/"));
  EXPECT_TRUE(Contains(w.Body(), "/configurator/users/activity/" + id + "/"));

  // Without the right the list is refused.
  EXPECT_EQ(Get("/configurator/users/", SignIn("plain")).Status(), 403);
}

// Covers a user's activity page: which dates it uses when the given ones are missing or wrong,
// what its page links carry, and whose activity the clerk may see.
TEST_F(UserPages, ActivityDatesAndScope) {
  const auto& o = Organisation();
  const auto seen = NewUser("seen", o.team);
  // One visit for each of the last twelve hours, with the number of hours in the address, so
  // "/page/11" is the oldest entry.
  for (int i = 0; i < 12; ++i)
    One("INSERT INTO accesslogs.logs (organization_id, user_id, user_ip, url, created)"
        " VALUES ($1, $2, '192.0.2.7', '/page/' || $3::int, now() - make_interval(hours => $3::int)) RETURNING 1",
        db::Args(Org(), seen, i));
  const std::string id = Ids().EncryptURLUint(seen);
  // The range used when the request gives none: from 15 days ago to today.
  const std::string from = Today(15), to = Today(0);

  // A bad date is replaced on its own and the other one is kept. 31.02.2024 has the right shape
  // but is no calendar day, so it falls back like the plain "x" does.
  struct Case {
    std::string query;
    std::string from, to;  // the dates the page carries
  } cases[] = {
      {"", from, to},
      {"?from=31.02.2024&to=" + to, from, to},
      {"?from=" + Today(1) + "&to=x", Today(1), to},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto w = Get("/configurator/users/activity/" + id + "/" + c.query, clerk_);
    ASSERT_EQ(w.Status(), 200) << w.Body();
    EXPECT_TRUE(Contains(w.Body(), "name=\"from\" value=\"" + c.from + "\""));
    EXPECT_TRUE(Contains(w.Body(), "name=\"to\" value=\"" + c.to + "\""));
    // Page links keep the request's scrambled id and the dates in use.
    EXPECT_TRUE(Contains(
        w.Body(), "href=\"/configurator/users/activity/" + id + "/page/2/?from=" + c.from + "&amp;to=" + c.to + "\""))
        << w.Body();
  }
  // The oldest of the twelve visits has to appear on the second page, which shows that the log is
  // listed newest first.
  EXPECT_TRUE(Contains(Get("/configurator/users/activity/" + id + "/page/2/", clerk_).Body(), "/page/11"));

  // A "from" after "to" is the service's refusal, on the error page.
  EXPECT_NE(Get("/configurator/users/activity/" + id + "/?from=" + to + "&to=" + from, clerk_).Status(), 200);
  // Outside his subtree, or no such user: refused as the guard refuses.
  for (const std::string& other : {Ids().EncryptURLUint(o.outsider), Ids().EncryptURLUint(o.admin), std::string("x")}) {
    // The three are a user in another branch, one above the clerk, and an id that cannot be
    // unscrambled. They get the same status, so the reply does not tell a missing user from a
    // forbidden one.
    auto w = Get("/configurator/users/activity/" + other + "/", clerk_);
    EXPECT_EQ(w.Status(), 403) << other;
  }
  EXPECT_EQ(Get("/configurator/users/activity/" + Ids().EncryptURLUint(o.outsider) + "/", admin_).Status(), 200);
}

// The options for choosing a user in other forms: open to a user without the edit right, covering
// blocked and deleted users too, and cut off at the configured limit.
TEST_F(UserPages, ElementOptionsListEveryUserUpToTheSetting) {
  const auto gone = NewUser("optgone", Organisation().team, "false, true, true", "Удалённый");
  auto options = Json(Get("/configurator/users/element-options/", SignIn("plain")));
  ASSERT_TRUE(options.is_array()) << options.dump();
  // Counted in the table instead of being fixed, because earlier tests leave their users in the
  // organisation.
  const auto count =
      std::stoull(One("SELECT count(*) FROM passport.users WHERE organization_id = $1", db::Args(Org())));
  EXPECT_EQ(options.size(), count);
  bool found = false;
  for (const auto& o : options) {
    EXPECT_EQ(o.size(), 2u);
    // The id comes as a string here, unlike the numeric option values of the form elements.
    if (o["v"] == std::to_string(gone)) {
      found = true;
      // No middle name would leave a trailing space; this one has one.
      EXPECT_EQ(o["k"], "Удалённый Пётр Ильич");
    }
  }
  EXPECT_TRUE(found);
  // The limit is read from the settings given at build time, so a new application is needed to see
  // it take effect.
  Mount(fakes_->Handles(), 3);
  EXPECT_EQ(Json(Get("/configurator/users/element-options/", admin_)).size(), 3u);
}

// Covers the form for a new user: what it offers the clerk, the error for each bad field and its
// place, and who may create an administrator.
TEST_F(UserPages, AddFormChecksAndAdministratorFlag) {
  const auto& o = Organisation();
  const std::string path = "/configurator/users/add/" + Ids().EncryptURLUint(o.dept) + "/";
  auto form = GetJson(path, clerk_);
  EXPECT_EQ(form["t"], "Добавить пользователя");
  EXPECT_EQ(form["b"], "Добавить");
  // The cases below address elements by position: 0 unit, 1 e-mail, 2 login, 4 first name, 5
  // middle name, 6 time zone. Reordering the form means changing those numbers.
  ASSERT_EQ(form["e"].size(), 9u);
  EXPECT_EQ(form["e"][0]["v"], o.dept);
  // His subtree only, indented by level as text.
  const auto& units = form["e"][0]["o"];
  ASSERT_GE(units.size(), 2u);
  // Three entities for each level of the tree: the department is on the second level and gets 6,
  // the group below it is on the third and gets 9.
  EXPECT_EQ(units[0], (nlohmann::json{{"n", Nbsp(6) + "Отдел закупок"}, {"v", o.dept}}));
  EXPECT_EQ(units[1], (nlohmann::json{{"n", Nbsp(9) + "Группа"}, {"v", o.team}}));
  for (const auto& unit : units) EXPECT_NE(unit["v"], o.other);
  EXPECT_EQ(form["e"][6]["t"], "select");
  EXPECT_FALSE(form["e"][6]["o"].empty());

  // The least a form needs to be saved. Each case swaps or adds a single field, so an error can be
  // put down to that field.
  auto valid = [&](std::string login) {
    return std::vector<std::pair<std::string, std::string>>{{"subdivision_id", std::to_string(o.team)},
                                                            {"user_email", login + "@example.org"},
                                                            {"user_login", login},
                                                            {"user_lastname", "Сидоров"},
                                                            {"user_firstname", "Олег"},
                                                            {"timezone_id", "3"}};
  };
  // Lengths are just over their limit: 117 letters plus the 12 characters of "@example.org" make
  // 129, one more than the 128 allowed. An empty job title is accepted here, although the edit
  // form refuses it.
  struct Case {
    std::string name;
    std::string field, value;
    int element;        // of the error
    std::string error;  // "" when saved
  } cases[] = {
      {"empty first name", "user_firstname", "", 4, "Поле не должно быть пустым"},
      {"long e-mail", "user_email", std::string(117, 'e') + "@example.org", 1, "Не более 128"},
      {"e-mail with a header after a line break", "user_email", "new@example.org\r\nBcc: all@example.org", 1,
       "Недопустимые управляющие символы"},
      {"login with a tab", "user_login", "tab\tbed", 2, "Недопустимые управляющие символы"},
      {"long middle name", "user_middlename", std::string(65, 'm'), 5, "Не более 64"},
      {"unit outside his subtree", "subdivision_id", std::to_string(o.other), 0, "Недопустимое значение"},
      {"unknown time zone", "timezone_id", "200", 6, "Недопустимое значение"},
      {"empty job title", "user_job_title", "", 0, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new login for each case, so that neither a saved case nor a refused one can be confused
    // with another when the table is queried by login.
    const std::string login = fmt::format("added{}", ++n);
    auto fields = valid(login);
    // Takes the valid value out first; otherwise the field would be posted twice and the form
    // could read the good one.
    std::erase_if(fields, [&](const auto& f) { return f.first == c.field; });
    fields.emplace_back(c.field, c.value);
    auto reply = Post(path, fields, clerk_);
    if (c.error.empty()) {
      EXPECT_EQ(reply, kUserSaved);
      // The user lands in the unit chosen in the form, not in the one of the route, and the clerk
      // is recorded as the one who made the change.
      EXPECT_EQ(One("SELECT concat_ws('|', subdivision_id, changer_id) FROM passport.users WHERE user_login = $1",
                    db::Args(login)),
                fmt::format("{}|{}", o.team, o.clerk));
      continue;
    }
    ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
    EXPECT_EQ(reply["e"][c.element].value("er", ""), c.error);
    EXPECT_EQ(One("SELECT count(*) FROM passport.users WHERE user_login = $1", db::Args(login)), "0");
  }

  // The administrator flag counts from an administrator only.
  for (const auto& [cookies, login, admin] :
       {std::tuple{admin_, std::string("madeadmin"), "t"}, std::tuple{clerk_, std::string("notadmin"), "f"}}) {
    auto fields = valid(login);
    // The same extra field is posted by both. For the clerk it is dropped without an error: the
    // user is saved, as an ordinary one.
    fields.emplace_back("is_admin", "true");
    EXPECT_EQ(Post(path, fields, cookies), kUserSaved) << login;
    EXPECT_EQ(One("SELECT is_admin FROM passport.users WHERE user_login = $1", db::Args(login)), admin) << login;
  }
}

// Runs the edit forms against their limits and checks that a refused value leaves no trace in the
// row.
TEST_F(UserPages, EditFormsCheckTheirLimits) {
  const auto& o = Organisation();
  const auto user = NewUser("edited", o.team);
  // The cases run in turn on one user. The limits are those of editing, not adding: an e-mail of
  // 255 characters is stored whole, one of 256 is refused. A passport series of 3 digits is
  // neither 0 nor 4 long and fails, while an empty one is saved.
  struct Case {
    std::string route, field, value;
    std::string error;       // "" when saved
    std::string stored_sql;  // read after a save
    std::string stored;
  } cases[] = {
      {"edit", "user_job_title", "", "Поле не должно быть пустым", "", ""},
      {"edit", "user_job_title", "Инженер", "", "SELECT user_job_title FROM passport.users WHERE user_id = $1",
       "Инженер"},
      {"edit-email", "user_email", std::string(256, 'm'), "Не более 255", "", ""},
      {"edit-email", "user_email", "edited@example.org\r\nBcc: all@example.org", "Недопустимые управляющие символы", "",
       ""},
      {"edit", "user_middlename", std::string(65, 'm'), "Не более 64", "", ""},
      {"edit", "user_phone", "+7 900\n000", "Недопустимые управляющие символы", "", ""},
      {"edit-ip", "ip_addresses", std::string(4001, '1'), "Не более 4000", "", ""},
      {"edit-passport", "passport_issued_by", std::string(256, 'p'), "Не более 255", "", ""},
      {"edit-email", "user_email", std::string(255, 'm'), "",
       "SELECT length(user_email) FROM passport.users WHERE user_id = $1", "255"},
      {"edit-email", "user_email", "", "", "SELECT coalesce(user_email, '') FROM passport.users WHERE user_id = $1",
       ""},
      {"edit-passport", "passport_series", "123", "серия: 0 или 4", "", ""},
      {"edit-passport", "passport_number", "12345", "номер: 0 или 6", "", ""},
      {"edit-passport", "passport_series", "", "", "SELECT count(*) FROM passport.users WHERE user_id = $1", "1"},
  };
  for (const auto& c : cases) {
    // The trace shows the length and not the value, which may be thousands of characters long.
    SCOPED_TRACE(c.route + " " + c.field + " of " + std::to_string(c.value.size()));
    std::vector<std::pair<std::string, std::string>> fields{{c.field, c.value}};
    if (c.route == "edit") {
      // The main form requires these as well. Without them its reply would hold errors that have
      // nothing to do with the field being tested.
      fields.insert(fields.end(), {{"user_lastname", "Петров"}, {"user_firstname", "Иван"}, {"timezone_id", "3"}});
    }
    auto reply = Post(Path(c.route, user, o.team), fields, clerk_);
    if (c.error.empty()) {
      EXPECT_EQ(reply, kUserSaved);
      EXPECT_EQ(One(c.stored_sql, db::Args(user)), c.stored);
      continue;
    }
    ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
    // The position of a field differs from form to form, so the message is searched for among all
    // elements.
    bool shown = false;
    for (const auto& e : reply["e"])
      if (e.value("er", "") == c.error) shown = true;
    EXPECT_TRUE(shown) << reply.dump();
    // Nothing refused was stored, cut or whole.
    EXPECT_EQ(One("SELECT count(*) FROM passport.users WHERE user_id = $1 AND (user_email ~ '[[:cntrl:]]'"
                  " OR user_phone ~ '[[:cntrl:]]' OR length(user_middlename) >= 64)",
                  db::Args(user)),
              "0");
  }

  // A deleted user, or the wrong route subdivision, is not found.
  const auto gone = NewUser("editgone", o.team, "false, false, true");
  // The clerk may work in both units, so the refusal comes from the lookup and not from his
  // rights: one user is deleted, the other belongs to the group and not to the department named in
  // the path.
  for (const std::string& path : {Path("edit", gone, o.team), Path("edit", user, o.dept)}) {
    auto reply = GetJson(path, clerk_);
    EXPECT_EQ(reply["s"], false) << path;
    EXPECT_EQ(reply["e"], "Ошибка получения данных") << path;
  }
}

// Covers how the text of trusted addresses becomes a list and goes back into the form.
TEST_F(UserPages, TrustedAddressesAreSplitOnBlanks) {
  const auto& o = Organisation();
  const auto user = NewUser("ipuser", o.team);
  const std::string path = Path("edit-ip", user, o.team);
  // Spaces, tabs and line breaks separate addresses in any mixture. Runs of them, and those at
  // either end, must not produce empty entries.
  EXPECT_EQ(Post(path, {{"ip_addresses", " 10.0.0.1 \t10.0.0.2\n\n\r\n10.0.0.3\t"}}, clerk_), kUserSaved);
  auto stored = Services_().passport->GetUserTrustedIP(Org(), o.team, user);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  auto form = GetJson(path, clerk_);
  EXPECT_EQ(form["b"], "сохранить");
  // The list comes back one address to a line, whatever separated them when they were posted.
  EXPECT_EQ(form["e"][0]["v"], "10.0.0.1\n10.0.0.2\n10.0.0.3");
  // A text of blanks only is a valid way to clear the list, not an empty field to be refused.
  EXPECT_EQ(Post(path, {{"ip_addresses", " \n "}}, clerk_), kUserSaved);
  stored = Services_().passport->GetUserTrustedIP(Org(), o.team, user);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->empty());
}

// Covers both rights forms: they accept choices of the user's own organisation, refuse foreign
// ones, and clear everything when nothing is ticked.
TEST_F(UserPages, RightsFormsOfferTheOrganisationsChoicesOnly) {
  const auto& o = Organisation();
  const auto user = NewUser("rightsuser", o.team);
  const auto foreign_role =
      One("SELECT role_id FROM rights.roles WHERE organization_id <> $1 LIMIT 1", db::Args(Org()));
  const auto group = One("SELECT group_id FROM rights.groups WHERE organization_id = $1 LIMIT 1", db::Args(Org()));
  // Gives the group directly in the table, so the form has a selection to show and the refused
  // post below has something it could wrongly erase.
  One("UPDATE passport.users SET user_groups = ARRAY[$2]::bigint[] WHERE user_id = $1 RETURNING 1",
      db::Args(user, group));
  const std::string rights = Path("edit-rights", user, o.team);
  auto form = GetJson(rights, clerk_);
  EXPECT_EQ(form["t"], "Редактирование прав");
  // The selection is sent as numbers, hence the conversion of the text id before comparing.
  EXPECT_EQ(form["e"][0]["v"], nlohmann::json::array({std::stoull(group)}));
  auto reply = Post(rights, {{"user_roles[]", foreign_role}}, clerk_);
  ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
  EXPECT_EQ(reply["e"][1]["er"], "Недопустимое значение");
  // The refused post carried no groups at all, which on a successful save would have removed this
  // one. Its presence shows that nothing was stored.
  EXPECT_EQ(One("SELECT user_groups::text FROM passport.users WHERE user_id = $1", db::Args(user)), "{" + group + "}");
  // Nothing ticked takes every group and role away.
  EXPECT_EQ(Post(rights, {}, clerk_), kUserSaved);
  EXPECT_EQ(One("SELECT coalesce(user_groups, '{}')::text FROM passport.users WHERE user_id = $1", db::Args(user)),
            "{}");

  // Document roles: every role of the organisation, more than a page of them.
  std::vector<std::uint64_t> roles;
  // Twelve, because a lookup that took a page of ten would lose two of them.
  for (int i = 0; i < 12; ++i)
    roles.push_back(
        std::stoull(One("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, $2)"
                        " RETURNING role_id",
                        db::Args(Org(), fmt::format("Документная {:02}", i)))));
  const auto foreign =
      One("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, 'чужая')"
          " RETURNING role_id",
          db::Args(Org() + 1000));
  const std::string special = Path("edit-special-rights", user, o.team);
  // Ticked with the last role first, and the form below returns them in that order, so the stored
  // order is the posted one and not the order of ids.
  EXPECT_EQ(Post(special, {{"roles[]", std::to_string(roles[11])}, {"roles[]", std::to_string(roles[0])}}, clerk_),
            kUserSaved);
  form = GetJson(special, clerk_);
  EXPECT_EQ(form["t"], "Редактирование частных прав");
  // An exact count. It holds while no other test adds rows to configurator.roles for this
  // organisation; the roles made in rights.roles do not matter here.
  EXPECT_EQ(form["e"][0]["o"].size(), 12u);
  EXPECT_EQ(form["e"][0]["v"], (nlohmann::json{roles[11], roles[0]}));
  reply = Post(special, {{"roles[]", foreign}}, clerk_);
  ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
  EXPECT_EQ(reply["e"][0]["er"], "Недопустимое значение");
  EXPECT_EQ(Post(special, {}, clerk_), kUserSaved);
  auto held = Services_().configurator->UserRoles(user);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
  // The route subdivision must be the user's.
  EXPECT_EQ(GetJson(Path("edit-special-rights", user, o.dept), clerk_)["e"], "Ошибка получения данных");
}

// Checks that the edit right does not extend to administrators or to one's own rights, even inside
// the clerk's own subtree.
TEST_F(UserPages, NonAdministratorsKeepOffAdministratorsAndTheirOwnRights) {
  const auto& o = Organisation();
  // Placed in the clerk's subtree, so the administrator flag is the only reason left for refusing
  // him.
  const auto boss = NewUser("teamadmin", o.team, "true, false, false");
  const std::string before = Flags(boss);
  // Pages that answer with a form refuse in JSON, which the page script can read. The one-click
  // links in the next loop are opened by the browser and refuse with a plain 403 page.
  for (std::string_view route : {"edit", "edit-email", "edit-ip", "edit-passport", "edit-rights", "edit-special-rights",
                                 "move-user-to-subdivision"}) {
    EXPECT_EQ(GetJson(Path(route, boss, o.team), clerk_), kUserFormForbidden) << route;
  }
  for (std::string_view route : {"block", "delete", "reset-password", "confirm-email"}) {
    auto w = Get(Path(route, boss, o.team), clerk_);
    EXPECT_EQ(w.Status(), 403) << route;
    EXPECT_EQ(w.Body(), "403 Forbidden\n");
  }
  EXPECT_EQ(Json(Get(Path("add-to-docs", boss, o.team), clerk_)), kUserFormForbidden);
  // Compared with the state before the requests, so an action that was refused but carried out
  // anyway is noticed.
  EXPECT_EQ(Flags(boss), before);
  // His own groups, roles and document roles are not his to change; his name is.
  EXPECT_EQ(GetJson(Path("edit-rights", o.clerk, o.dept), clerk_), kUserFormForbidden);
  EXPECT_EQ(GetJson(Path("edit-special-rights", o.clerk, o.dept), clerk_), kUserFormForbidden);
  EXPECT_EQ(GetJson(Path("edit", o.clerk, o.dept), clerk_)["s"], true);
  // An administrator may.
  EXPECT_EQ(Get(Path("block", boss, o.team), admin_).Status(), 302);
  EXPECT_EQ(Flags(boss), "t|t|f|f|" + std::to_string(o.team));
}

// Follows one user through the actions that are plain links and checks both where each redirects
// and what it leaves in the row.
TEST_F(UserPages, OneClickActionsRedirectOrShowTheRefusal) {
  const auto& o = Organisation();
  const auto user = NewUser("clicked", o.team);
  const std::string unit = std::to_string(o.team);
  // The order matters: each row lists the state after the actions so far. The address confirmed
  // first stays confirmed through the rest, "unblock" undoes "block", and "restore" undoes
  // "delete".
  struct Case {
    std::string route;
    std::string location;  // "" when refused
    std::string flags;     // admin|blocked|deleted|confirmed|unit after it
  } cases[] = {
      {"confirm-email", "/configurator/users/", "f|f|f|t|" + unit},
      {"block", "/configurator/users/", "f|t|f|t|" + unit},
      {"unblock", "/configurator/users/", "f|f|f|t|" + unit},
      {"delete", "/configurator/users/?d=1", "f|f|t|t|" + unit},
      {"restore", "/configurator/users/", "f|f|f|t|" + unit},
      // No mail queue: the reset is refused and shown.
      {"reset-password", "", "f|f|f|t|" + unit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto w = Get(Path(c.route, user, o.team), clerk_);
    if (c.location.empty()) {
      EXPECT_EQ(w.Status(), 500);
      EXPECT_TRUE(Contains(w.Body(), "Ошибка сервера")) << w.Body();
    } else {
      EXPECT_EQ(w.Status(), 302);
      EXPECT_EQ(w.Header().Get("Location"), c.location);
    }
    // Checked after a refusal too: the failed reset must leave the row as the action before it
    // did.
    EXPECT_EQ(Flags(user), c.flags);
  }

  // From another site nothing happens.
  auto r = Req("GET", Path("block", user, o.team), {}, clerk_);
  r.header.Set("Host", "tolm.test");
  // The browser's own mark of a request coming from another site. Since these actions change data
  // on a GET, the session cookie alone must not be enough.
  r.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Serve(*app_, r).Status(), 403);
  EXPECT_EQ(Flags(user), "f|f|f|t|" + unit);
  // A route subdivision outside his subtree is the guard's refusal.
  EXPECT_EQ(Get(Path("block", o.outsider, o.other), clerk_).Status(), 403);
}

// Covers moving a user: the form starts with his present unit, refuses one outside the clerk's
// subtree, and stores the chosen one.
TEST_F(UserPages, MoveFormOffersHisSubtree) {
  const auto& o = Organisation();
  const auto user = NewUser("moved", o.dept);
  const std::string path = Path("move-user-to-subdivision", user, o.dept);
  auto form = GetJson(path, clerk_);
  EXPECT_EQ(form["t"], "В подразделение");
  EXPECT_EQ(form["b"], "Перевести");
  EXPECT_EQ(form["e"][0]["v"], o.dept);
  auto reply = Post(path, {{"subdivision_id", std::to_string(o.other)}}, clerk_);
  ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
  EXPECT_EQ(reply["e"][0]["er"], "Недопустимое значение");
  EXPECT_EQ(Post(path, {{"subdivision_id", std::to_string(o.team)}}, clerk_), kUserSaved);
  EXPECT_EQ(Flags(user), "f|f|f|f|" + std::to_string(o.team));
}

// Covers replacing one user by another, which runs two steps in a fixed order, groups and then
// tasks, and names the step that failed.
TEST_F(UserPages, ReplacementCountsAndFailures) {
  const auto& o = Organisation();
  const auto user = NewUser("replaced", o.team);
  const auto heir = NewUser("heir", o.team);
  const auto blocked = NewUser("blockedheir", o.team, "false, true, false");
  const std::string path = Path("update-in-docs", user, o.team);
  // The part both recorded calls share, such as "7>9"; the cases put "groups:" or "tasks:" in
  // front of it.
  const std::string steps = fmt::format("{}>{}", user, heir);

  auto form = GetJson(path, clerk_);
  EXPECT_EQ(form["t"], "Заменить пользователя во всех активных документах и задачах на");
  EXPECT_EQ(form["e"][0]["t"], "select");

  // The expected calls show how far each case gets. A failed groups step stops before the tasks, a
  // failed tasks step comes after the groups were already started, and a bad choice is turned down
  // before either.
  struct Case {
    std::string name;
    std::string choice;
    bool groups_fail = false, tasks_fail = false;
    std::vector<std::string> calls;
    nlohmann::json reply;  // "e" array: the form with this field error
  } cases[] = {
      {"counted",
       std::to_string(heir),
       false,
       false,
       {"groups:" + steps, "tasks:" + steps},
       {{"s", true}, {"t", "Сообщение"}}},
      {"groups fail: tasks untouched",
       std::to_string(heir),
       true,
       false,
       {"groups:" + steps},
       {{"s", false}, {"e", "Ошибка сохранения данных при попытке заменить пользователя в командах"}}},
      {"tasks fail: groups started",
       std::to_string(heir),
       false,
       true,
       {"groups:" + steps, "tasks:" + steps},
       {{"s", false}, {"e", "Ошибка сохранения данных при попытке заменить пользователя в задачах"}}},
      {"no user chosen", "0", false, false, {}, {{"er", "Поле не должно быть пустым"}}},
      {"a blocked user", std::to_string(blocked), false, false, {}, {{"er", "Пользователь удалён или заблокирован"}}},
      {"not of the organisation", "999999999", false, false, {}, {{"er", "Недопустимое значение"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case starts with an empty list of calls. The application has to be
    // mounted again too, since the handles of the previous one point to the fake just destroyed.
    fakes_ = std::make_unique<FakeWorkGroups>();
    fakes_->groups = 3;
    fakes_->tasks = 5;
    fakes_->groups_fail = c.groups_fail;
    fakes_->tasks_fail = c.tasks_fail;
    Mount(fakes_->Handles());
    auto reply = Post(path, {{"new_user_id", c.choice}}, clerk_);
    // An expected "er" means the form comes back with an error on its only field; otherwise the
    // listed keys belong to the reply itself.
    if (c.reply.contains("er")) {
      ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
      EXPECT_EQ(reply["e"][0]["er"], c.reply["er"]);
    } else {
      // Compares only the keys listed, because the reply that reports the counts also carries an
      // "e" with the message, checked further down.
      for (const auto& [key, value] : c.reply.items()) EXPECT_EQ(reply[key], value) << reply.dump();
    }
    EXPECT_EQ(fakes_->Calls(), c.calls);
    if (c.name == "counted") {
      // The two numbers are the 3 and 5 set on the fake, in the order documents, then tasks.
      EXPECT_EQ(reply["e"][0]["v"],
                "Запрос на изменение данных обрабатывается, всего будут изменены 3 документов и 5 задач. "
                "Изменение данных может занять несколько минут.");
    }
  }
}

// Shows that adding a user to documents does not hold up the reply, by keeping the addition
// blocked until the reply has been checked.
TEST_F(UserPages, AdditionAnswersAtOnceAndRunsInTheBackground) {
  const auto& o = Organisation();
  const auto user = NewUser("addeddocs", o.team);
  const std::string path = Path("add-to-docs", user, o.team);
  auto form = GetJson(path, clerk_);
  EXPECT_EQ(form["b"], "Добавить");
  // There is nothing to fill in: the form only asks for confirmation.
  EXPECT_EQ(form["e"], nlohmann::json::array());

  std::promise<void> gate;
  // Set before the post, so the addition cannot slip through before the test has looked.
  fakes_->add_gate = gate.get_future().share();
  // Taken before the request as well: get_future may be called once, and from then on the test
  // waits on this object without touching the promise the background thread sets.
  auto added = fakes_->added.get_future();
  auto reply = Post(path, {}, clerk_);
  EXPECT_EQ(reply["t"], "Сообщение");
  EXPECT_EQ(reply["b"], "Ok");
  EXPECT_EQ(reply["e"][0]["t"], "message");
  EXPECT_EQ(reply["e"][0]["v"], "Изменение данных может занять несколько минут.");
  // Answered while the addition still waits.
  EXPECT_EQ(added.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.set_value();
  // Waits with a limit and asserts, because get() on an addition that did not start would block
  // forever.
  ASSERT_EQ(added.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto record = added.get();
  EXPECT_EQ(record.UserID, user);
  // An addition has no replacement, so the field keeps zero. The two fields after it both name the
  // clerk who posted.
  EXPECT_EQ(record.NewUserID, 0u);
  EXPECT_EQ(record.ChangerID, o.clerk);
  EXPECT_EQ(record.Changer.UserID, o.clerk);
  // A user the route subdivision does not hold is not added.
  EXPECT_EQ(GetJson(Path("add-to-docs", user, o.dept), clerk_)["e"], "Ошибка получения данных");
}

// Checks pages mounted without one of their operations: they report an error and begin no work.
TEST_F(UserPages, MissingWorkGroupHandlesStartNothing) {
  const auto& o = Organisation();
  const auto user = NewUser("nohandles", o.team);
  const auto heir = NewUser("nohandlesheir", o.team);
  struct Case {
    // The errors are those a failing step would give, so the user sees the same message for a step
    // that is absent and one that fails.
    std::string name;
    bool add, update, replace;
    std::string route, choice, error;
  } cases[] = {
      {"no addition", false, true, true, "add-to-docs", "", "Ошибка сохранения данных"},
      {"no groups step", true, false, true, "update-in-docs", std::to_string(heir),
       "Ошибка сохранения данных при попытке заменить пользователя в командах"},
      {"no tasks step", true, true, false, "update-in-docs", std::to_string(heir),
       "Ошибка сохранения данных при попытке заменить пользователя в задачах"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_ = std::make_unique<FakeWorkGroups>();
    Mount(fakes_->Handles(c.add, c.update, c.replace));
    std::vector<std::pair<std::string, std::string>> fields;
    // The addition form has no fields, so its case posts an empty form.
    if (!c.choice.empty()) fields.emplace_back("new_user_id", c.choice);
    auto reply = Post(Path(c.route, user, o.team), fields, clerk_);
    EXPECT_EQ(reply["s"], false) << reply.dump();
    EXPECT_EQ(reply["e"], c.error);
    // A missing tasks step must be noticed before the groups step runs. This differs from a tasks
    // step that fails, where the groups have been started by then.
    EXPECT_TRUE(fakes_->Calls().empty());
  }
}

// Checks that moving goes by the unit the user is really in. Naming a unit of one's own in the
// path does not bring a distant user within reach.
TEST_F(UserPages, MoveTakesOnlyUsersOfHisSubtree) {
  const auto& o = Organisation();
  const auto far = NewUser("farmoved", o.other);
  const auto near = NewUser("nearmoved", o.team);
  // Here "route" is the unit named in the path and "to" the one chosen in the form. The third case
  // names the department for a user of the group and still succeeds, so the path need not match
  // the user's unit.
  struct Case {
    std::string name;
    const std::string& cookies;
    std::uint64_t user, route, to;
    bool moved;
  } cases[] = {
      // The route unit is his, the user's own is not.
      {"a user out of reach into his unit", clerk_, far, o.dept, o.team, false},
      {"a user out of reach by the user's own unit", clerk_, far, o.other, o.team, false},
      {"a user of his subtree", clerk_, near, o.dept, o.dept, true},
      {"an administrator moves any user", admin_, far, o.head, o.team, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each case, since the cases share two users and a successful one changes the
    // unit.
    const std::string before = Flags(c.user);
    const std::string path = Path("move-user-to-subdivision", c.user, c.route);
    auto reply = Post(path, {{"subdivision_id", std::to_string(c.to)}}, c.cookies);
    if (!c.moved) {
      EXPECT_EQ(reply, kUserFormForbidden);
      // Opening the form is refused in the same way as posting it, so the user's data is not shown
      // either.
      EXPECT_EQ(GetJson(path, c.cookies), kUserFormForbidden);
      EXPECT_EQ(Flags(c.user), before);
      continue;
    }
    EXPECT_EQ(reply, kUserSaved);
    EXPECT_EQ(Flags(c.user), "f|f|f|f|" + std::to_string(c.to));
  }
}

// Checks that the clerk cannot hand out more than he holds himself, whether by a role or by a
// group that contains such a role.
TEST_F(UserPages, RolesAndGroupsBeyondHisRightsAreNotHisToGive) {
  const auto& o = Organisation();
  // The clerk holds 7000, 7006 and 7011 of the configurator, not 7001.
  auto role = [&](std::string_view rights) {
    return std::stoull(
        One("INSERT INTO rights.roles (organization_id, role_name, role_rights)"
            " VALUES ($1, 'право', $2::bigint[]) RETURNING role_id",
            db::Args(Org(), rights)));
  };
  auto group = [&](std::uint64_t first, std::uint64_t second) {
    return std::stoull(
        One("INSERT INTO rights.groups (organization_id, group_name, group_roles)"
            " VALUES ($1, 'команда', $2::bigint[]) RETURNING group_id",
            db::Args(Org(), fmt::format("{{{},{}}}", first, second))));
  };
  const auto narrow = role("{7006}");
  // One of its two rights is beyond the clerk. A role counts as beyond him when a single right is,
  // even if he holds the others.
  const auto wide = role("{7006,7001}");
  // A role without rights is within anybody's reach and must not be refused for having nothing to
  // compare.
  const auto empty = role("{}");
  const auto narrow_group = group(narrow, empty);
  // The excess is one level down, in the second role of the group, so the check has to look
  // through the group to the rights of its roles.
  const auto wide_group = group(narrow, wide);
  const auto user = NewUser("granted", o.team);
  const std::string path = Path("edit-rights", user, o.team);
  const std::string kRoleBeyond = "Нельзя назначить роль с правами, которых у вас нет";
  const std::string kGroupBeyond = "Нельзя назначить группу с правами, которых у вас нет";

  struct Case {
    std::string name;
    const std::string& cookies;
    std::string held;  // the user's roles before, as an array literal
    std::string field;
    std::vector<std::uint64_t> ticked;
    std::string error;  // of the field; "" when saved
  } cases[] = {
      {"a role within his rights", clerk_, "{}", "user_roles", {narrow, empty}, ""},
      {"a role beyond them", clerk_, "{}", "user_roles", {narrow, wide}, kRoleBeyond},
      {"a group within his rights", clerk_, "{}", "user_groups", {narrow_group}, ""},
      {"a group beyond them", clerk_, "{}", "user_groups", {wide_group}, kGroupBeyond},
      // What the user holds already may stay when the rest changes.
      {"a role the user holds already", clerk_, fmt::format("{{{}}}", wide), "user_roles", {wide, narrow}, ""},
      {"an administrator gives a role", admin_, "{}", "user_roles", {wide}, ""},
      {"an administrator gives a group", admin_, "{}", "user_groups", {wide_group}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the user back into a known state before each case, so no case depends on what the one
    // before it saved.
    One("UPDATE passport.users SET user_roles = $2::bigint[], user_groups = '{}' WHERE user_id = $1 RETURNING 1",
        db::Args(user, c.held));
    std::vector<std::pair<std::string, std::string>> fields;
    for (auto id : c.ticked) fields.emplace_back(c.field + "[]", std::to_string(id));
    auto reply = Post(path, fields, c.cookies);
    const std::string stored =
        One(fmt::format("SELECT {}::text FROM passport.users WHERE user_id = $1", c.field), db::Args(user));
    if (c.error.empty()) {
      EXPECT_EQ(reply, kUserSaved);
      // Both lists are sorted before comparing: this test is about which ids were stored, not
      // their order.
      std::vector<std::uint64_t> sorted = c.ticked;
      std::sort(sorted.begin(), sorted.end());
      std::vector<std::uint64_t> read;
      // The array text "{5,8}" loses its braces, gets square brackets and is parsed as JSON. An
      // empty "{}" becomes "[]" in the same way.
      for (const auto& v : nlohmann::json::parse("[" + stored.substr(1, stored.size() - 2) + "]"))
        read.push_back(v.get<std::uint64_t>());
      std::sort(read.begin(), read.end());
      EXPECT_EQ(read, sorted);
      continue;
    }
    ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
    // The form has groups at position 0 and roles at position 1.
    EXPECT_EQ(reply["e"][c.field == "user_groups" ? 0 : 1].value("er", ""), c.error) << reply.dump();
    // After a refusal the column still holds what was written at the start of the case; the groups
    // always started empty.
    EXPECT_EQ(stored, c.field == "user_roles" ? c.held : "{}");
  }

  // The form offers him only what he may give, and what the user holds already.
  One("UPDATE passport.users SET user_roles = '{}', user_groups = '{}' WHERE user_id = $1 RETURNING 1", db::Args(user));
  struct Offer {
    const std::string& cookies;
    bool wide;  // the wide role and group offered
  } offers[] = {{clerk_, false}, {admin_, true}};
  // The user now holds nothing, so an option can be offered only because of the viewer's own
  // rights.
  for (const auto& offer : offers) {
    auto form = GetJson(path, offer.cookies);
    const auto groups = OptionIDs(form["e"][0]);
    const auto roles = OptionIDs(form["e"][1]);
    EXPECT_NE(std::find(groups.begin(), groups.end(), narrow_group), groups.end());
    EXPECT_NE(std::find(roles.begin(), roles.end(), narrow), roles.end());
    // Compares presence with the expectation, so the test fails both when the clerk is offered too
    // much and when the administrator is offered too little.
    EXPECT_EQ(std::find(groups.begin(), groups.end(), wide_group) != groups.end(), offer.wide);
    EXPECT_EQ(std::find(roles.begin(), roles.end(), wide) != roles.end(), offer.wide);
  }
}

// Checks the lists from which a user is picked, as replacement or as head of a unit: a living user
// is offered once, a deleted one is not.
TEST_F(UserPages, DeletedUsersAreOfferedNeitherAsHeirNorAsHead) {
  const auto& o = Organisation();
  const auto live = NewUser("offeredlive", o.team);
  const auto gone = NewUser("offeredgone", o.team, "false, false, true");
  auto check = [&](const std::vector<std::uint64_t>& ids) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), live), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), gone), ids.end());
    // A user listed twice would satisfy the two checks above, so repetition is tested separately.
    EXPECT_TRUE(Once(ids));
  };

  // The form is opened for the living user himself, who is expected among its options too.
  const std::string heir = Path("update-in-docs", live, o.team);
  auto form = GetJson(heir, clerk_);
  {
    SCOPED_TRACE("replacement");
    check(OptionIDs(form["e"][0]));
  }
  auto reply = Post(heir, {{"new_user_id", std::to_string(gone)}}, clerk_);
  ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
  // A deleted user is refused as a value the form did not offer, while a blocked one gets a
  // message of its own.
  EXPECT_EQ(reply["e"][0]["er"], "Недопустимое значение");
  EXPECT_TRUE(fakes_->Calls().empty());

  // The chief lists of the unit forms.
  auto deps = Deps();
  // A second application for the subdivision pages, built on the same services. It needs no
  // work-group handles, and the catalogues are stubbed out as unavailable.
  auto units = controllertest::PageApp(deps, controller::configurator::subdivisions::Routes(
                                                 deps, controller::configurator::subdivisions::UnavailableCatalogs()));
  for (const std::string& path : {std::string("/configurator/subdivisions/add/"),
                                  "/configurator/subdivisions/edit/" + Ids().EncryptURLUint(o.team) + "/",
                                  std::string("/configurator/subdivisions/edit-head/")}) {
    SCOPED_TRACE(path);
    auto unit_form = Json(Serve(units, Req("GET", path, {}, admin_)));
    ASSERT_TRUE(unit_form["e"].is_array()) << unit_form.dump();
    bool found = false;
    for (const auto& e : unit_form["e"]) {
      // Looks for the field by its label, as its position is not the same thing these forms
      // promise.
      if (e.value("l", "") != "Начальник") continue;
      found = true;
      check(OptionIDs(e));
    }
    // Without this, a form that lost the field or changed its label would pass with no list
    // checked.
    EXPECT_TRUE(found);
  }
}

// Checks the page shown after a password reset and that exactly one letter is queued for each
// reset that goes through.
TEST_F(UserPages, ResetSaysWhereTheLetterWent) {
  const auto& o = Organisation();
  const auto user = NewUser("resetme", o.team);
  // Switches to the password service that has a queue; the one mounted by SetUp would refuse.
  Mount(fakes_->Handles(), 10'000, true);
  // The number of letters waiting, or -1 when Redis does not answer. Nothing takes letters out
  // during the test, so the difference is what the requests added.
  const auto queued = [] {
    auto r = RawRedis()->Do({"LLEN", MailQueue()->Key()});
    return r ? r->integer : -1;
  };
  // The queue belongs to the suite, so the test compares with this starting length instead of
  // expecting zero.
  const auto before = queued();
  auto w = Get(Path("reset-password", user, o.team), clerk_);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(),
                       "Письмо со ссылкой для смены пароля поставлено в очередь на отправку по адресу "
                       "<strong>resetme@example.org</strong>."))
      << w.Body();
  EXPECT_EQ(queued(), before + 1);
  // The address comes escaped as any text of a page.
  One("UPDATE passport.users SET user_email = '<b>r</b>@example.org' WHERE user_id = $1 RETURNING 1", db::Args(user));
  w = Get(Path("reset-password", user, o.team), clerk_);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "<strong>&lt;b&gt;r&lt;/b&gt;@example.org</strong>")) << w.Body();
  // Refused as every action on a user out of reach.
  EXPECT_EQ(Get(Path("reset-password", o.admin, o.head), clerk_).Status(), 403);
  // Two resets succeeded and the third was refused, so the queue has grown by two and not three.
  EXPECT_EQ(queued(), before + 2);
}

}  // namespace
