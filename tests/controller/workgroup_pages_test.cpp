// The team page of a document over the real configurator and passport services, the back
// end's stand-in for procedures, lots and plan positions, and the real work groups and event
// log: the rights of each kind, the selects and their options, what a save stores, and the
// refusals that leave the stored group as it was.
#include "controller/workgroup/workgroup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/workgroup/workgroup.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/form/form.h"
#include "services/configurator/client.h"
#include "services/passport/client.h"
#include "services/passport/server.h"
#include "services/procedure/client.h"
#include "services/gpz/client/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "tools/standins/backend/standin.h"

namespace workgroup_pages_test {
namespace {

using controllertest::Contains;
using controllertest::Escape;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;

// Document roles of the organisation, in their order; a role of another organisation.
constexpr std::uint64_t kCurator = 7101, kBuyer = 7102, kForeignRole = 7190;
// SetUp inserts rows under these fixed ids, so URLs and queries can name them; the lot's id comes
// from its table instead. The other procedure carries the same rights and is there to show that a
// save leaves its group alone.
constexpr std::uint64_t kProcedure = 9701, kPosition = 9751, kOtherProcedure = 9702;
// Serves as the id of the foreign organisation and of its head unit at once, which is why the
// inserts below pass one argument for both columns.
constexpr std::uint64_t kForeignOrg = 9'900'002;

// An id as it stands in page URLs. The same id must come out as the same text each time, because
// redirects are compared with a freshly built Page().
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

// Services, users and templates are made once for the suite and held in statics; rows, cookies,
// the back end peer and the application are new for each test. A test may therefore change groups
// and roles freely, but a changed user would carry over to the next test.
class WorkgroupPages : public controllertest::PageSuite {
 protected:
  // Returns early without a database or when a service does not start, which leaves the static
  // clients null. SetUp looks at them before a test body runs.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // The filter limits loading to the layout, the team page and the form elements; a template
    // outside these groups is not there for the page to use.
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("procedure/workgroup/") ||
                 name.starts_with("form/");
        },
        {controllertest::RegisterEncryptURL});
    if (!testsupport::PgEnv::Read()) return;
    auto configurator = AddConfigurator();
    // The service works on the test's own pool, so users inserted with plain SQL below are visible
    // to it.
    auto passport =
        AddService("passport", [](lib::rpc::Listener& l) { services::passport::InitServer(Pool(), l, {}); });
    if (!configurator || !passport) return;
    configurator_ = std::make_shared<const services::configurator::Client>(configurator, Ids());
    passport_ = std::make_shared<const services::passport::Client>(passport);
    // Each user gets a route role made from an empty object, so the rights tested here come from
    // the documents' current_rights. The role number is the document role that makes him an option
    // of a select; 0 stands for a user without one.
    auto user = [&](const std::string& login, std::uint64_t role, std::string_view last) {
      Users()[login] = AddRoleUser(login, AddRouteRole("{}"), role, last);
    };
    user("wg_admin", kCurator, "Админов");
    user("wg_viewer", kCurator, "Смотров");
    user("wg_none", 0, "Никто");
    user("wg_curator", kCurator, "Кураторов");
    user("wg_buyer", kBuyer, "Закупов");
    user("wg_former", 0, "Бывший");  // a member who lost his role
    // A user of another organisation, in that organisation's head unit.
    One("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " parent_id, is_head) VALUES ($1, $1, 'Чужая', $2::ltree, 0, true) ON CONFLICT DO NOTHING RETURNING 1",
        db::Args(kForeignOrg, std::to_string(kForeignOrg)));
    // The table assigns the id. The refusal test needs a user who exists but belongs elsewhere,
    // which a made-up number would not give.
    foreign_ = std::stoull(
        One("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname,"
            " is_admin, user_roles, user_groups, timezone_id) VALUES ($1, $1, 'wg_foreign', 'Имя', 'Чужой', false,"
            " '{}', '{}', 3) RETURNING user_id",
            db::Args(kForeignOrg)));
  }

  // Lets go of the clients and the templates before the base class takes down what they were built
  // on.
  static void TearDownTestSuite() {
    configurator_.reset();
    passport_.reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  // Starts from known rows: old log entries, groups, documents and roles go, new ones are
  // inserted, and the application is built last. The users stay as the suite made them.
  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure in the base SetUp does not end this function by itself, so it is
    // checked before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(configurator_ && passport_) << "services";
    const std::uint64_t org = Organisation().org;
    // Lots carry a procedure_id, so they are emptied before the procedures. Emptying the log lets
    // tests compare view counts with exact numbers.
    for (std::string_view t : {"event_log.log_entries", "workgroups.items", "procedure_1.lots",
                               "procedure_1.procedures", "gpz.gpz_items", "configurator.roles"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    for (auto [id, name, o] : {std::tuple{kCurator, "Куратор", org}, std::tuple{kBuyer, "Закупщик", org},
                               std::tuple{kForeignRole, "Чужая", kForeignOrg}})
      One("INSERT INTO configurator.roles (role_id, organization_id, role_name) VALUES ($1, $2, $3) RETURNING 1",
          db::Args(id, o, name));
    // Rights are keyed by the user id as text. One object goes onto procedures, lot and plan
    // position, with the names for procedures and plans side by side; wg_none is not in it and so
    // has no right on any of them.
    const json rights = {
        {Id("wg_admin"), {"view_procedure", "procedure_workgroup_edit", "gpz_view", "gpz_workgroup_edit"}},
        {Id("wg_viewer"), {"view_procedure", "gpz_view"}}};
    // The argument fills a number column and is also joined into a text, so the cast fixes its
    // type in both places: 9701 gives 'П-9701'.
    for (auto id : {kProcedure, kOtherProcedure})
      One("INSERT INTO procedure_1.procedures (id, organization_id, number, meta_info, current_rights)"
          " VALUES ($1::bigint, $2, 'П-' || $1::bigint, '{}', $3::jsonb) RETURNING 1",
          db::Args(id, org, rights.dump()));
    // The lot carries view_procedure for wg_admin too, and its team page is still expected to
    // answer 403, so that refusal is due to the kind and not to an empty rights column.
    lot_ =
        std::stoull(One("INSERT INTO procedure_1.lots (procedure_id, current_rights) VALUES ($1, $2::jsonb)"
                        " RETURNING id",
                        db::Args(kProcedure, rights.dump())));
    One("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, pos_number, meta_info, current_rights) VALUES"
        " ($1, 77, $2, 3, '{\"gpz_number\": \"ПЗ-1\"}', $3::jsonb) RETURNING 1",
        db::Args(kPosition, org, rights.dump()));
    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    Build(std::nullopt);
  }

  // The application, with the users-by-role source failing for one role when given.
  void Build(std::optional<std::uint64_t> failing_role) {
    using lib::backend::Family;
    using lib::backend::Transport;
    // One back end object serves both the procedure client and the lot client below.
    auto procedures = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const Transport>(peer_.Locator(), Family::kProcedure, "procedure"), Ids());
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.configurator = configurator_;
    deps.clients.passport = passport_;
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(procedures);
    deps.clients.gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const Transport>(peer_.Locator(), Family::kPlan, "gpz"), Ids());
    // The keys are the kinds as they stand in the URL. A kind without an entry, such as demand, is
    // expected to answer 404.
    deps.clients.document_entity_clients["procedure"] =
        std::make_shared<middleware::deps::BackendObjects<services::procedure::Client>>(deps.clients.procedure);
    deps.clients.document_entity_clients["procedure_lot"] =
        std::make_shared<middleware::deps::BackendObjects<services::procedure::LotClient>>(
            std::make_shared<const services::procedure::LotClient>(procedures));
    deps.clients.document_entity_clients["gpz_item"] =
        std::make_shared<middleware::deps::BackendObjects<services::gpz::client::Client>>(deps.clients.gpz);
    deps.pool = Pool();
    auto hooks = std::make_shared<lib::form::Hooks>();
    // Captures the client and the role by value, since the hook outlives this call. With 7102
    // given as the failing role, its users give kUnavailable while 7101 still goes to the
    // configurator.
    hooks->UsersWithRoleOptionsLoader = [c = configurator_, failing_role](std::uint64_t org, std::uint64_t role)
        -> base::Result<std::vector<lib::form::elements::SimpleSelectOption>> {
      if (failing_role && role == *failing_role) return base::Fail(base::Code::kUnavailable, "roles unavailable");
      return c->UsersWithRoleOptionLoader(org, role);
    };
    deps.form_hooks = hooks;
    // Works on the same pool as the SQL helpers, so Store and Stored handle the very rows that the
    // page reads and writes.
    deps.work_groups = std::make_shared<const components::workgroup::Store>(components::workgroup::Store::Handles{
        .pool = Pool(), .firer = std::nullopt, .log = components::event_log::Store(Pool())});
    controller::common::DocumentGUIData header({.demands = nullptr, .contracts = nullptr, .ids = Ids()});
    // A second call replaces the application but keeps rows, cookies and peer, so a test can store
    // a group first and then switch to a failing loader.
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::workgroup::Route(deps, std::move(header))));
  }

  // The id as text, for JSON and labels. at() throws for a login the suite did not add, so a
  // misspelt name cannot turn into id 0.
  static std::string Id(const std::string& login) { return std::to_string(Users().at(login)); }
  static std::uint64_t N(const std::string& login) { return Users().at(login); }

  // Signs a login in on first use and reuses its cookies for the rest of the test. A failed
  // sign-in is reported here and gives an empty string, so the request then goes out as an
  // anonymous one.
  std::string Cookies(const std::string& login) {
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  // An empty login sends no cookies, which is how the signed-out case is made.
  http::Response Get(const std::string& target, const std::string& login = "wg_admin") {
    return Serve(*app_, Req("GET", target, {}, login.empty() ? std::string() : Cookies(login)));
  }
  http::Response Post(const std::string& target, const std::string& body, const std::string& login = "wg_admin") {
    auto r = Req("POST", target, body, Cookies(login));
    // Marks the post as coming from the site's own page, so that a 403 speaks about rights and not
    // about a cross-site request.
    r.header.Set("Sec-Fetch-Site", "same-origin");
    return Serve(*app_, r);
  }

  // The posted input name of each select by element name, read from the page.
  static std::map<std::string, std::string> InputNames(const std::string& body) {
    std::map<std::string, std::string> out;
    // The lazy middle part crosses line breaks and stops at the first array input after the
    // element: user_role_7101 followed by an input named 3f[] gives 3f, without the brackets. It
    // needs data-element as the last attribute of its tag and a name in lower-case hex.
    const std::regex re("data-element=\"([^\"]+)\">[\\s\\S]*?name=\"([0-9a-f]+)\\[\\]\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator(); ++it)
      out[(*it)[1]] = (*it)[2];
    return out;
  }
  // The options of one select as "id:label" with a "*" for the chosen ones.
  static std::vector<std::string> Options(const std::string& body, const std::string& element) {
    std::vector<std::string> out;
    // The closing quote is part of the search, so user_role_71 does not match user_role_7101. An
    // element that is not on the page gives an empty list, just like a select without options.
    auto at = body.find("data-element=\"" + element + "\"");
    if (at == std::string::npos) return out;
    // Cuts the text at the end of this select, or the options of the next role would be counted
    // in.
    const auto end = body.find("</select>", at);
    const std::string part = body.substr(at, end - at);
    // Takes numeric values, so an option with an empty value is passed over. User 12 shown as
    // chosen comes out as "12:Имя  Админов*".
    const std::regex re("<option value=\"([0-9]+)\"( selected)?>([^<]*)</option>");
    for (auto it = std::sregex_iterator(part.begin(), part.end(), re); it != std::sregex_iterator(); ++it)
      out.push_back(std::string((*it)[1]) + ":" + std::string((*it)[3]) + ((*it)[2].matched ? "*" : ""));
    return out;
  }

  // A body choosing the ids in the selects, by element name, with the page's input names.
  std::string Choose(const std::string& target, const std::map<std::string, std::vector<std::uint64_t>>& chosen) {
    // Opens the page as wg_admin, whoever posts the body later. This adds a view to the event log,
    // so views have to be counted before a call.
    const auto page = Get(target);
    EXPECT_EQ(page.Status(), 200) << page.Body();
    const auto names = InputNames(page.Body());
    std::string body;
    for (const auto& [element, ids] : chosen) {
      auto it = names.find(element);
      EXPECT_NE(it, names.end()) << element;
      // EXPECT reports an element the page does not show but does not leave the function; without
      // this step the end iterator would be read below.
      if (it == names.end()) continue;
      // Repeats the input name for each id: 5 and 6 under 3f give two pairs joined by an
      // ampersand. An element without ids adds nothing, as a browser does for an empty select.
      for (auto id : ids) body += (body.empty() ? "" : "&") + Escape(it->second + "[]") + "=" + std::to_string(id);
    }
    return body;
  }

  // An UPDATE, so it changes nothing for a document that has no group row yet; SetUp inserts no
  // such row itself.
  static void Store(const std::string& kind, std::uint64_t id, const std::string& users) {
    One("UPDATE workgroups.items SET users = $3::jsonb WHERE object_id ="
        " (SELECT object_id FROM objects.object WHERE object_name = $1 AND object_value = $2) RETURNING 1",
        db::Args(kind, id, users));
  }
  // Reads the group as PostgreSQL prints it, so expected strings need its spacing, one space after
  // each colon and comma. The order of maps and of ids is compared too.
  static std::string Stored(const std::string& kind, std::uint64_t id) {
    return One(
        "SELECT W.users::text FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id"
        " WHERE O.object_name = $1 AND O.object_value = $2",
        db::Args(kind, id));
  }
  // Matches type, comment and tags together, so a change in any of them shows as a lower count.
  // The count comes back as text.
  static std::string Views(const std::string& object, std::uint64_t id) {
    return One(
        "SELECT count(*)::text FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = $1 AND O.object_value = $2 AND E.log_type = 'view'"
        " AND E.comment = 'Просмотр команды документа' AND E.log_tags = ARRAY['КомандаДокумента']",
        db::Args(object, id));
  }

  static std::string Curator() { return "user_role_" + std::to_string(kCurator); }
  static std::string Buyer() { return "user_role_" + std::to_string(kBuyer); }
  // Serves both as the request target and as the Location expected after a save.
  static std::string Page(std::uint64_t id = kProcedure) { return "/workgroup/procedure/" + S(id); }

  static std::map<std::string, std::uint64_t>& Users() {
    static std::map<std::string, std::uint64_t> u;
    return u;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::shared_ptr<const services::configurator::Client> configurator_;
  static inline std::shared_ptr<const services::passport::Client> passport_;
  static inline std::uint64_t foreign_ = 0;
  std::uint64_t lot_ = 0;
  std::map<std::string, std::string> cookies_;
  // Declared before app_, so it is destroyed after the application whose transports were built
  // from its locator.
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::unique_ptr<diverere::App> app_;
};

// Goes through kinds and logins, then counts the views: an opened page is logged, a refused one is
// not.
TEST_F(WorkgroupPages, RightsOfEachKindDecideWhoSeesAndWhoChanges) {
  struct Case {
    std::string name, target, login;
    int status;
  };
  const std::vector<Case> cases{
      {"editor", Page(), "wg_admin", 200},
      {"viewer", Page(), "wg_viewer", 200},
      {"no right", Page(), "wg_none", 403},
      {"a lot has no view right", "/workgroup/procedure_lot/" + S(lot_), "wg_admin", 403},
      {"a kind without a document client", "/workgroup/demand/" + S(kProcedure), "wg_admin", 404},
      {"an unknown kind", "/workgroup/nothing/" + S(kProcedure), "wg_admin", 404},
  };
  for (const auto& tc : cases) {
    const auto w = Get(tc.target, tc.login);
    EXPECT_EQ(w.Status(), tc.status) << tc.name << ": " << w.Body().substr(0, 300);
  }
  EXPECT_EQ(Get(Page(), "").Status(), 302);  // signed out: to the login page
  // The editor's and the viewer's pages make two; the 403 of wg_none and the signed-out request
  // add none.
  EXPECT_EQ(Views("procedure", kProcedure), "2");
  EXPECT_EQ(Views("procedure_lot", lot_), "0");
}

// The stored group holds a current curator, a member without the role and a key of a foreign
// organisation's role, so one page shows how the three are treated.
TEST_F(WorkgroupPages, SelectsFollowTheRolesAndShowMembersWhoLostTheRole) {
  Store("procedure", kProcedure,
        "[{\"" + std::to_string(kCurator) + "\": [" + Id("wg_curator") + ", " + Id("wg_former") + "]}, {\"" +
            std::to_string(kForeignRole) + "\": [" + Id("wg_buyer") + "]}]");
  const auto w = Get(Page());
  ASSERT_EQ(w.Status(), 200) << w.Body();
  const std::string body = w.Body();
  // one select per role of the organisation, in role order; the foreign role's key is not shown
  const auto at_curator = body.find("data-element=\"" + Curator() + "\"");
  const auto at_buyer = body.find("data-element=\"" + Buyer() + "\"");
  ASSERT_NE(at_curator, std::string::npos);
  ASSERT_NE(at_buyer, std::string::npos);
  EXPECT_LT(at_curator, at_buyer);
  EXPECT_FALSE(Contains(body, "user_role_" + std::to_string(kForeignRole)));
  // Three users hold role 7101 and are offered whether stored or not; wg_former is offered because
  // he is stored. Stars mark the stored members, and the order of the options is left open.
  EXPECT_THAT(Options(body, Curator()), ::testing::UnorderedElementsAre(
                                            Id("wg_admin") + ":Имя  Админов", Id("wg_viewer") + ":Имя  Смотров",
                                            Id("wg_curator") + ":Имя  Кураторов*", Id("wg_former") + ":Имя  Бывший*"));
  // No star here: the stored entry of wg_buyer sits under the foreign role's key, which does not
  // count for role 7102.
  EXPECT_THAT(Options(body, Buyer()), ::testing::ElementsAre(Id("wg_buyer") + ":Имя  Закупов"));
  EXPECT_TRUE(Contains(body, "data-can-edit=\"1\""));
  EXPECT_TRUE(Contains(body, "Команда документа процедур"));

  // the viewer sees the same selects inside a disabled set and no save button
  const auto viewer = Get(Page(), "wg_viewer");
  ASSERT_EQ(viewer.Status(), 200);
  EXPECT_TRUE(Contains(viewer.Body(), "<fieldset disabled>"));
  EXPECT_TRUE(Contains(viewer.Body(), "aria-disabled=\"true\""));
  EXPECT_FALSE(Contains(viewer.Body(), "data-test=\"workgroup-save\""));
}

// One document goes by two names: gpz_item in the URL, the log and the stored group, gpz in the
// page's data-entity.
TEST_F(WorkgroupPages, APlanPositionIsShownAsGpzAndSavedUnderItsOwnKind) {
  const std::string target = "/workgroup/gpz_item/" + S(kPosition);
  const auto w = Get(target);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "data-entity=\"gpz\""));
  EXPECT_TRUE(Contains(w.Body(), "Команда документа позиций плана"));
  EXPECT_EQ(Views("gpz_item", kPosition), "1");  // the log object of "gpz"

  const auto saved = Post(target, Choose(target, {{Curator(), {N("wg_curator")}}}));
  ASSERT_EQ(saved.Status(), 302) << saved.Body();
  EXPECT_EQ(saved.Header().Get("Location"), target);
  // The buyers' select was left empty and still gets a map of its own with an empty list.
  EXPECT_EQ(Stored("gpz_item", kPosition), "[{\"" + std::to_string(kCurator) + "\": [" + Id("wg_curator") + "]}, {\"" +
                                               std::to_string(kBuyer) + "\": []}]");
}

TEST_F(WorkgroupPages, ASaveStoresOneMapPerSelectAndNothingElse) {
  const std::string c = std::to_string(kCurator), b = std::to_string(kBuyer), f = std::to_string(kForeignRole);
  struct Case {
    std::string name, stored;
    std::map<std::string, std::vector<std::uint64_t>> chosen;
    std::string expected;
  };
  // In the first case curators are stored but only a buyer is posted, and 7101 ends with an empty
  // list: stored members do not survive a select that was shown and came back empty.
  const std::vector<Case> cases{
      {"an empty select stores an empty list",
       "[{\"" + c + "\": [" + Id("wg_curator") + "]}]",
       {{Buyer(), {N("wg_buyer")}}},
       "[{\"" + c + "\": []}, {\"" + b + "\": [" + Id("wg_buyer") + "]}]"},
      {"foreign role keys are dropped",
       "[{\"" + f + "\": [" + Id("wg_buyer") + "]}]",
       {{Curator(), {N("wg_admin")}}},
       "[{\"" + c + "\": [" + Id("wg_admin") + "]}, {\"" + b + "\": []}]"},
      {"a member who lost the role stays when left chosen",
       "[{\"" + c + "\": [" + Id("wg_former") + "]}]",
       {{Curator(), {N("wg_former"), N("wg_curator")}}},
       "[{\"" + c + "\": [" + Id("wg_former") + ", " + Id("wg_curator") + "]}, {\"" + b + "\": []}]"},
      {"a repeated choice is stored once",
       "[]",
       {{Curator(), {N("wg_curator"), N("wg_curator")}}},
       "[{\"" + c + "\": [" + Id("wg_curator") + "]}, {\"" + b + "\": []}]"},
  };
  for (const auto& tc : cases) {
    // Has to come before Choose and Post, because wg_former is accepted as a curator on the
    // strength of being stored there already.
    Store("procedure", kProcedure, tc.stored);
    const auto w = Post(Page(), Choose(Page(), tc.chosen));
    ASSERT_EQ(w.Status(), 302) << tc.name << ": " << w.Body().substr(0, 300);
    EXPECT_EQ(w.Header().Get("Location"), Page()) << tc.name;
    EXPECT_EQ(Stored("procedure", kProcedure), tc.expected) << tc.name;
  }
}

TEST_F(WorkgroupPages, WithoutRolesTheSaveStoresAnEmptyArray) {
  // Deletes this organisation's roles alone. The foreign role stays in the table and must not
  // bring a select back.
  One("DELETE FROM configurator.roles WHERE organization_id = $1 RETURNING 1", db::Args(Organisation().org));
  Store("procedure", kProcedure, "[{\"" + std::to_string(kCurator) + "\": [" + Id("wg_curator") + "]}]");
  const auto page = Get(Page());
  ASSERT_EQ(page.Status(), 200);
  EXPECT_TRUE(Contains(page.Body(), "data-test=\"workgroup-empty\""));
  const auto w = Post(Page(), "");
  ASSERT_EQ(w.Status(), 302) << w.Body();
  // Without selects there is no map to write, and the curators stored before are gone as well.
  EXPECT_EQ(Stored("procedure", kProcedure), "[]");
}

// The cases share one stored group, which works because a refusal must leave it untouched.
TEST_F(WorkgroupPages, RefusedSavesLeaveTheGroupAsItWas) {
  const std::string before = "[{\"" + std::to_string(kCurator) + "\": [" + Id("wg_curator") + "]}]";
  Store("procedure", kProcedure, before);
  // Built as an editor, so the viewer and wg_none post a body that fits wg_admin, and their 403 is
  // down to rights.
  const std::string valid = Choose(Page(), {{Curator(), {N("wg_admin")}}});
  const auto names = InputNames(Get(Page()).Body());
  // The bare input name, for values that Choose cannot write, such as x1.
  const std::string curator_input = Escape(names.at(Curator()) + "[]");
  struct Case {
    std::string name, login, body;
    int status;
  };
  // Status 0 stands for any answer but the 302 of a successful save. wg_buyer is in the right
  // organisation but holds role 7102 and is not stored as a curator, so unlike wg_former in the
  // save test he is refused.
  const std::vector<Case> cases{
      {"a viewer", "wg_viewer", valid, 403},
      {"no right at all", "wg_none", valid, 403},
      {"a user of another organisation", "wg_admin", curator_input + "=" + std::to_string(foreign_), 403},
      {"a user without the role", "wg_admin", curator_input + "=" + Id("wg_buyer"), 403},
      {"an id that is not a number", "wg_admin", curator_input + "=x1", 0},
  };
  for (const auto& tc : cases) {
    const auto w = Post(Page(), tc.body, tc.login);
    if (tc.status != 0)
      EXPECT_EQ(w.Status(), tc.status) << tc.name;
    else
      EXPECT_NE(w.Status(), 302) << tc.name;
    EXPECT_EQ(Stored("procedure", kProcedure), before) << tc.name;
  }
}

// Tells a select the user left empty from one the page could not show: the first stores an empty
// list, the second must keep its stored members.
TEST_F(WorkgroupPages, ARoleWhoseSelectCannotBeBuiltKeepsItsMembers) {
  const std::string c = std::to_string(kCurator), b = std::to_string(kBuyer);
  // Both roles sit in one map here, while the save is expected to write one map per role.
  Store("procedure", kProcedure,
        "[{\"" + c + "\": [" + Id("wg_curator") + "], \"" + b + "\": [" + Id("wg_buyer") + "]}]");
  // From here on the users of role 7102 cannot be loaded, neither for the form shown nor for the
  // save.
  Build(kBuyer);
  const auto page = Get(Page());
  ASSERT_EQ(page.Status(), 200);
  EXPECT_FALSE(Contains(page.Body(), "data-element=\"" + Buyer() + "\""));
  const auto w = Post(Page(), Choose(Page(), {{Curator(), {N("wg_admin")}}}));
  ASSERT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(Stored("procedure", kProcedure),
            "[{\"" + c + "\": [" + Id("wg_admin") + "]}, {\"" + b + "\": [" + Id("wg_buyer") + "]}]");
}

TEST_F(WorkgroupPages, ASaveChangesNoOtherGroup) {
  const std::string c = std::to_string(kCurator);
  // a repeat in another document's group is that group's own business
  const std::string other = "[{\"" + c + "\": [" + Id("wg_curator") + ", " + Id("wg_curator") + "]}]";
  // The repeated id makes any tidying beyond the saved document visible, since a save of this
  // group would store it once.
  Store("procedure", kOtherProcedure, other);
  const auto w = Post(Page(), Choose(Page(), {{Curator(), {N("wg_admin")}}}));
  ASSERT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(Stored("procedure", kOtherProcedure), other);
  // A write that left the text as it was would still be given away by an update entry in the log.
  EXPECT_EQ(One("SELECT count(*)::text FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
                " WHERE E.log_type = 'update' AND O.object_value = $1",
                db::Args(kOtherProcedure)),
            "0");
}

}  // namespace
}  // namespace workgroup_pages_test
