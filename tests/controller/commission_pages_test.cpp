// The commission pages of a procedure over the real commission and configurator services and
// the stand-in back end: what each page allows by the procedure rights the type's access map
// gives the users' roles, the session's life from the card, the settings forms, the decision
// pages and the voting pages.
#include "controller/commission/commission.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "controller/commission/pages.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/commission/session.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/form.h"
#include "server/filters/filters.h"
#include "server/vezede/vezede.h"
#include "services/commission/client.h"
#include "services/commission/server.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "tools/standins/backend/standin.h"

namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;
namespace comlib = lib::commission;
namespace comdetail = controller::commission::detail;

// ---- what the card derives from the session

TEST(CommissionCard, VotesReadyOnlyWhenNoLotIsInWork) {
  // The list {0} is the one case that counts as ready. An empty list does not, and a zero beside a
  // lot's id does not outweigh it: {0, 5} is as unready as {5}.
  struct Case {
    std::vector<std::uint64_t> lots;
    bool ready;
  };
  for (const Case& c : std::vector<Case>{{{0}, true}, {{}, false}, {{5}, false}, {{0, 5}, false}}) {
    comlib::Session s;
    s.LotsIncomplete.Items = c.lots;
    EXPECT_EQ(comdetail::VotesReady(s), c.ready) << testing::PrintToString(c.lots);
  }
}

TEST(CommissionCard, FormTitleByValue) {
  // Values outside the two known forms, here 0 for a form not chosen and 3, give an empty title
  // and not a default one.
  for (const auto& [form, title] :
       std::vector<std::pair<std::uint64_t, std::string>>{{1, "Очная"}, {2, "Заочная"}, {0, ""}, {3, ""}}) {
    comlib::Session s;
    s.SessionForm = form;
    EXPECT_EQ(comdetail::SessionFormTitle(s), title) << form;
  }
}

TEST(CommissionCard, ReadyWhenEveryRequiredItemIsComplete) {
  // A check list without items is ready, since nothing required is missing from it.
  comlib::Session none;
  EXPECT_TRUE(none.CheckList.Ready());
  comlib::Session s;
  // The incomplete item is optional and does not hold the session back. The required one pushed
  // below turns the same list unready.
  s.CheckList.Items = {{.ParamId = "info", .Complete = true, .Required = true},
                       {.ParamId = "optional", .Complete = false, .Required = false}};
  EXPECT_TRUE(s.CheckList.Ready());
  s.CheckList.Items.push_back({.ParamId = "members", .Complete = false, .Required = true});
  EXPECT_FALSE(s.CheckList.Ready());
}

// The user list of a decision form: its option labels stand for the chosen users.
class UsersLoader final : public lib::procedure::meta::element::Loader {
 public:
  // Info and Labels both return nothing, so a label found in the stored parameters can have come
  // only from matching the value against Options.
  lib::procedure::meta::element::InfoMap Info(const lib::procedure::meta::element::OptionsLoaderContext&,
                                              const std::vector<std::string>&) const override {
    return {};
  }
  std::vector<std::string> Labels(const lib::procedure::meta::element::OptionsLoaderContext&,
                                  const std::vector<std::string>&) const override {
    return {};
  }
  std::vector<lib::procedure::meta::element::Options> Options(
      const lib::procedure::meta::element::OptionsLoaderContext&) const override {
    return {{.Label = "Иванов И. И.", .Value = "7"}, {.Label = "Петров П. П.", .Value = "8"}};
  }
};

TEST(CommissionDecision, UserListValuesAreStoredWithTheirLabel) {
  // Each case gives an element type, the chosen values and the label expected beside them in the
  // decision's parameters.
  struct Case {
    lib::procedure::meta::element::Type type;
    std::vector<std::string> value;
    std::string label;
  };
  const auto loader = std::make_shared<const UsersLoader>();
  // The label is looked up for type 1000 alone: "8" gives "Петров П. П.", while an unknown "9" and
  // an empty choice give "". Type 2 with the same "8" and the same loader also gives "", so having
  // a loader is not enough.
  for (const Case& c :
       std::vector<Case>{{1000, {"8"}, "Петров П. П."}, {1000, {"9"}, ""}, {1000, {}, ""}, {2, {"8"}, ""}}) {
    auto f = lib::procedure::meta::form::New("Решение", "salt");
    auto e = std::make_shared<lib::procedure::meta::element::Element>();
    e->Name = "responsible";
    e->Label = "Ответственный";
    e->Type = c.type;
    e->Value = c.value;
    e->Loader = loader;
    f.Elements.push_back(e);
    const auto params = comdetail::DecisionParams(f);
    // Fatal, because the checks below index the first item.
    ASSERT_EQ(params.Items.size(), 1u);
    // The label is a list of exactly one string even when nothing matched, so a reader of the
    // stored item finds {""} and not an empty list.
    EXPECT_EQ(params.Items[0].Label, std::vector<std::string>{c.label}) << c.type << " " << c.value.size();
    EXPECT_EQ(params.Items[0].Value, c.value);
    EXPECT_EQ(params.Items[0].Title, "Ответственный");
    EXPECT_EQ(params.Items[0].Name, "responsible");
  }
}

// ---- the pages

// Route rights: reading procedures, and working with them.
constexpr const char* kReadRoute = "{5000}";
// Both constants are PostgreSQL array literals. The working set contains the reading one, so a
// user who may work with procedures may also read them.
constexpr const char* kWorkRoute = "{5000,5001}";
// Configurator roles of the procedure type.
constexpr std::uint64_t kClerkRole = 46001, kMemberRole = 46002, kViewerRole = 46003;

// Loads the layout and the procedure templates; the filter leaves out those of other sections, the
// configurator's among them.
std::shared_ptr<const diverere::render::Site> CommissionSite() {
  return controllertest::LoadSite(
      [](const std::string& name) { return controllertest::LayoutTemplate(name) || name.starts_with("procedure/"); },
      {server::filters::Filters(Ids())});
}

// Access in these tests has two layers: the route right of the user's role, and the procedure
// right that the type's access map gives the user's configurator role. Shared holds the services
// and Fixture the users and the procedure type, both made once for the suite. The App and the
// cookies belong to a single test, and the tests create their own procedures.
class CommissionPages : public controllertest::PageSuite {
 protected:
  // Kept in one struct so that TearDownTestSuite can drop all the services with a single
  // assignment.
  struct Shared {
    std::unique_ptr<testsupport::BackendPeer> peer;
    std::shared_ptr<standins::backend::Standin> standin;
    std::shared_ptr<const services::procedure::Client> procedures;
    std::shared_ptr<const services::configurator::Client> configurator;
    std::shared_ptr<const services::commission::Client> commission;
  };
  // The ids of the viewer and the stranger are not kept, since they sit in no commission and cast
  // no vote; their logins are enough.
  struct Fixture {
    std::string clerk, member, second, viewer, stranger;  // sign-in logins
    std::uint64_t clerk_id = 0, member_id = 0, second_id = 0;
    std::uint64_t type = 0;
  };

  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = CommissionSite();
    if (!testsupport::PgEnv::Read()) return;
    auto& s = Shared_();
    s.peer = std::make_unique<testsupport::BackendPeer>();
    s.standin = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    s.peer->Answer([st = s.standin](http::Response& w, const http::Request& r) { st->Serve(w, r); });
    s.procedures =
        std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
            std::make_shared<const lib::backend::Transport>(s.peer->Locator(), lib::backend::Family::kProcedure, ""),
            Ids()));
    auto configurator = AddConfigurator();
    if (!configurator) return;
    s.configurator = std::make_shared<const services::configurator::Client>(configurator, Ids());
    services::commission::Handles h{
        .pool = Pool(), .ids = Ids(), .procedures = s.procedures, .configurator = s.configurator};
    // The handles are captured by value: the service starter keeps its own copies of the pointers
    // and does not refer to this function's locals.
    auto commission =
        AddService("commission", [h](lib::rpc::Listener& l) { services::commission::InitServer(h, l, {}); });
    if (!commission) return;
    s.commission = std::make_shared<const services::commission::Client>(commission, Ids(), s.configurator);
    Data() = MakeFixture();
  }

  // The clients and the peer are released before the base tears down its part. Data() is left as
  // it is, since it holds plain strings and numbers.
  static void TearDownTestSuite() {
    Shared_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The commission client is the last of the services to be made, so checking it covers the
    // others as well.
    ASSERT_TRUE(Shared_().commission) << "services";
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.commission = Shared_().commission;
    deps.clients.procedure = Shared_().procedures;
    deps.clients.configurator = Shared_().configurator;
    deps.pool = Pool();
    deps.binder = server::NewBinder();
    // No one is signed in here. Cookies does that on the first request of a login, so a test pays
    // only for the users it needs.
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, controller::commission::Routes(deps)));
  }

  // Builds the users so that a refusal can be traced to one layer: some lack the route right,
  // others the right in the access map.
  static Fixture MakeFixture() {
    Fixture f;
    const std::uint64_t org = Organisation().org;
    const auto work = AddRouteRole(kWorkRoute), read = AddRouteRole(kReadRoute);
    auto user = [&](const std::string& login, std::uint64_t route, std::uint64_t role, const char* last) {
      return AddRoleUser(login, route, role, last);
    };
    f.clerk = "com_clerk";
    f.clerk_id = user(f.clerk, work, kClerkRole, "Секретарь");
    f.member = "com_member";
    f.member_id = user(f.member, work, kMemberRole, "Членов");
    f.second = "com_second";
    f.second_id = user(f.second, work, kMemberRole, "Второй");
    f.viewer = "com_viewer";
    // The viewer may open a session by the map but has the reading route alone, so working pages
    // refuse him whatever the map says.
    user(f.viewer, read, kViewerRole, "Зритель");
    f.stranger = "com_stranger";
    // The stranger is the reverse: he has the working route, but his role 0 appears nowhere in the
    // access map, so a 403 for him comes from the procedure's rights.
    user(f.stranger, work, 0, "Чужой");
    json items = json::array();
    // An entry joins the configurator role and the right with an underscore, as in
    // "46001_commission_session_view". The clerk alone gets the archive, the start of a session
    // and voting for all.
    for (const char* right :
         {"commission_session_view", "commission_session_archive", "commission_session_start", "commission_vote_all"})
      items.push_back(std::to_string(kClerkRole) + "_" + right);
    for (const char* right : {"commission_session_view", "commission_vote"})
      items.push_back(std::to_string(kMemberRole) + "_" + right);
    items.push_back(std::to_string(kViewerRole) + "_commission_session_view");
    // The rights are filed under the procedure's state. The key must equal the "state" that
    // NewProcedure writes, or no user would have any right on it.
    const json meta = {{"access", {{"form", {{"state_commission", items}}}}}};
    f.type =
        std::stoull(One("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
                        " VALUES ('Конкурс', $1, $2::jsonb) RETURNING id",
                        db::Args(org, meta.dump())));
    return f;
  }

  // A procedure of the type in the state the access map names, with one lot and two proposals.
  struct Procedure {
    std::uint64_t id = 0, lot = 0, first = 0, second = 0;
    std::string text;  // the scrambled id of its addresses
  };
  // Writes the rows directly in the database, so a test starts from a procedure already in the
  // commission's state without passing through the earlier ones.
  Procedure NewProcedure() {
    Procedure p;
    // A form value holds the stored value under "v" and, for a choice, its label under "l". The
    // procedure type is stored as "1" and shown on the card by its label.
    const json meta = {{"state", "state_commission"},
                       {"form_values",
                        {{"tender_object", {{"v", "Поставка бумаги"}}},
                         {"procedure_type_name", {{"v", "1"}, {"l", "Открытый конкурс"}}}}}};
    p.id = std::stoull(
        One("INSERT INTO procedure_1.procedures (organization_id, template_id, number, meta_info) VALUES ($1, $2,"
            " 'П-46', $3::jsonb) RETURNING id",
            db::Args(Organisation().org, Data().type, meta.dump())));
    // The row was inserted by hand, so its rights are refreshed by hand too. The call needs the
    // new id and has to run before the first page asks for a right.
    One("SELECT procedure_1.refresh_rights($1)::text", db::Args(p.id));
    p.lot =
        std::stoull(One("INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES ($1, $2::jsonb) RETURNING id",
                        db::Args(p.id, json{{"lot_number", {{"v", "1"}}}}.dump())));
    // The two proposals differ in their number alone; the participant is the same. Tests tell them
    // apart by id.
    auto proposal = [&](const std::string& number) {
      const json m = {
          {"form", {{"q52TCw6yP1E5k5sZyVX7", {{"v", number}}}, {"counteragent", {{"v", "1"}, {"l", "ООО Ромашка"}}}}}};
      return std::stoull(
          One("INSERT INTO procedure_1.proposals (procedure_id, lot_id, meta_info) VALUES ($1, $2, $3::jsonb)"
              " RETURNING id",
              db::Args(p.id, p.lot, m.dump())));
    };
    p.first = proposal("1");
    p.second = proposal("2");
    p.text = Ids().EncryptURLUint(p.id);
    return p;
  }

  // A commission of the clerk (chairman, weight 2) and the two members (weight 1 each).
  std::uint64_t NewCommission(std::uint64_t percent = 75) {
    // The weights add up to 2 + 1 + 1 = 4. With everyone present that is 100 percent; the chairman
    // alone has 2 of 4, or 50 percent, which is under the default of 75.
    const auto id = std::stoull(
        One("INSERT INTO commissions.commissions (commission_name, organization_id, active, quorum_votes_percent)"
            " VALUES ('Закупочная комиссия', $1, true, $2) RETURNING id",
            db::Args(Organisation().org, percent)));
    // The last argument fills both the veto and the resolving_vote columns, so a member here has
    // either both or neither.
    auto member = [&](std::uint64_t user, const char* role, double weight, bool veto) {
      One("INSERT INTO commissions.commission_members (commission_id, user_id, user_meta, role, can_vote, vote_count,"
          " veto, resolving_vote) VALUES ($1, $2, $3, $4::commissions.member_role, true, $5::real, $6, $6)"
          " RETURNING id::text",
          db::Args(id, user, json{{"q", user}, {"p", "Фамилия"}}.dump(), role, weight, veto));
    };
    member(Data().clerk_id, "Председатель комиссии", 2, true);
    member(Data().member_id, "Член комиссии", 1, true);
    member(Data().second_id, "Член комиссии", 1, false);
    return id;
  }

  // The identity for calls made straight to the commission client, without the App or cookies. It
  // carries the ids alone and no roles.
  static lib::auth::User Me(std::uint64_t id) {
    lib::auth::User u;
    u.UserID = id;
    u.OrganizationID = Organisation().org;
    u.SubdivisionID = Organisation().dept;
    return u;
  }

  // Signs a login in once per test and reuses the cookies. A failed sign-in leaves the entry
  // empty, so the next request tries again; the failure is recorded but does not stop the test.
  std::string Cookies(const std::string& login) {
    auto& cached = cookies_[login];
    if (cached.empty()) cached = SignIn(login);
    EXPECT_FALSE(cached.empty()) << login;
    return cached;
  }
  http::Response Get(const std::string& target, const std::string& login) {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  http::Response Post(const std::string& target, const std::string& login, const std::string& body) {
    return Serve(*app_, Req("POST", target, body, Cookies(login)));
  }
  json GetJson(const std::string& target, const std::string& login) { return controllertest::Json(Get(target, login)); }
  json PostJson(const std::string& target, const std::string& login, const std::string& body) {
    return controllertest::Json(Post(target, login, body));
  }

  // The input names of a JSON form's elements by their labels.
  static std::map<std::string, std::string> Names(const json& form) {
    // Tests find an input by its visible label and read its name from the form just fetched,
    // instead of computing it. If two elements shared a label, the later one would win.
    std::map<std::string, std::string> out;
    for (const auto& e : form.value("e", json::array())) out[e.value("l", "")] = e.value("n", "");
    return out;
  }

  // Reads the session afresh through the service as the clerk. On an error it records the failure
  // and returns a default session, so that callers need not handle a missing one.
  comlib::Session Current(const Procedure& p) {
    auto s = Shared_().commission->GetCurrentSession(Me(Data().clerk_id), p.id);
    EXPECT_THAT(s, IsOk());
    return s ? *s : comlib::Session{};
  }

  // A session of the procedure with the commission chosen and every member present.
  comlib::Session Prepared(const Procedure& p, std::uint64_t commission, bool add = true) {
    const std::string& clerk = Data().clerk;
    // A test that has already created the session passes false, because a second creation is
    // answered with 409 and not with a redirect.
    if (add) {
      EXPECT_EQ(Get("/sessions/" + p.text + "/add/", clerk).Status(), 302);
    }
    // The form has to be fetched before the post, since the input names are taken from it.
    const json form = GetJson("/sessions/" + p.text + "/general_settings/", clerk);
    auto n = Names(form);
    const json saved = PostJson("/sessions/" + p.text + "/general_settings/", clerk,
                                controllertest::Body({{n["Место заседания комиссии"], "Зал 1"},
                                                      {n["Дата и время проведения заседания"], "20.12.2026 10:00"},
                                                      {n["Форма проведения заседания"], "1"},
                                                      {n["Выберите комиссию"], std::to_string(commission)}}));
    EXPECT_EQ(saved, (json{{"s", true}, {"r", ""}})) << saved.dump();
    // The members are known only after the commission has been saved, so this step cannot come
    // first. The posted values are the members' own ids, not the users'; %5B%5D is the encoded
    // "[]".
    std::string body;
    for (const auto& m : Current(p).CommissionInstance.Members)
      body += "session_members%5B%5D=" + std::to_string(m.ID) + "&";
    EXPECT_EQ(PostJson("/sessions/" + p.text + "/members_settings/", clerk, body), (json{{"s", true}, {"r", ""}}));
    // The session is read again because the saves above changed it; a copy taken earlier would
    // lack the presence marks and the quorum.
    return Current(p);
  }

  // Puts a decision kind on the agenda of an entity through the browser entry, as the card does.
  json Decide(const comlib::Session& s, const Procedure& p, std::uint64_t kind, const std::string& entity,
              std::uint64_t id) {
    // The session and the procedure go in scrambled, the entity's id as plain decimal text.
    const json params = {{"action", kind},
                         {"params",
                          {{"session_id", Ids().EncryptURLUint(s.SessionID)},
                           {"procedure_id", p.text},
                           {"entity", entity},
                           {"entity_id", std::to_string(id)}}}};
    return Shared_().commission->Request(Me(Data().clerk_id), "SaveLotDecisions", params.dump());
  }

  // The static is created on first use, which spares the suite any dependence on the order in
  // which globals are initialised.
  static Shared& Shared_() {
    static Shared s;
    return s;
  }
  static Fixture& Data() {
    static Fixture f;
    return f;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  // Not static: a session signed in for one test is not carried over to the next.
  std::map<std::string, std::string> cookies_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(CommissionPages, EachPageAsksForItsRight) {
  const Procedure p = NewProcedure();
  const auto& d = Data();
  const std::string base = "/sessions/" + p.text + "/";
  struct Case {
    std::string login, target;
    int status;
  };
  // The stranger has the route but no right in the map. The viewer may see the session but not the
  // archive. The member may see and vote but not start, so both creating and cancelling are
  // refused.
  for (const Case& c : std::vector<Case>{
           {d.viewer, base, 200},
           {d.stranger, base, 403},
           {d.viewer, base + "archive/", 403},
           {d.clerk, base + "archive/", 200},
           {d.member, base + "add/", 403},
           {d.viewer, base + "add/", 403},  // the route right
           {d.member, base + "session_action/cancel_session/", 403},
       }) {
    SCOPED_TRACE(c.login + " " + c.target);
    EXPECT_EQ(Get(c.target, c.login).Status(), c.status);
  }
  // The refused requests to add a session were answered with 403 and also stored nothing.
  EXPECT_EQ(One("SELECT count(*) FROM commissions.sessions WHERE procedure_id = $1", db::Args(p.id)), "0");

  // The decision form names the missing right; the voting pages answer JSON even on GET.
  EXPECT_TRUE(
      Contains(Get(base + "decision_settings/1010/x/", d.member).Body(), "Нет прав для редактирования повестки"));
  EXPECT_EQ(GetJson(base + "vote/", d.stranger), (json{{"error", "403, forbidden"}}));
  // The clerk has the right, so this is a different refusal: the address names no session and no
  // decision. It still arrives as JSON with a text that is not empty.
  const json missing = GetJson(base + "vote/", d.clerk);
  EXPECT_TRUE(missing.contains("error")) << missing.dump();
  EXPECT_NE(missing["error"], "");
  // The settings need the preparing right too, not only the route right.
  const json settings = GetJson(base + "general_settings/", d.member);
  // The settings forms report a missing right inside the JSON as "s": false, so the body is
  // checked here and not the status.
  EXPECT_EQ(settings["s"], false) << settings.dump();
  EXPECT_EQ(GetJson(base + "members_settings/", d.member)["s"], false);
}

TEST_F(CommissionPages, CardWithoutSessionOffersCreation) {
  const Procedure p = NewProcedure();
  auto w = Get("/sessions/" + p.text + "/", Data().clerk);
  ASSERT_EQ(w.Status(), 200);
  const std::string body = w.Body();
  EXPECT_TRUE(Contains(body, "data-test=\"no-session\"")) << body;
  EXPECT_TRUE(Contains(body, "href=\"/sessions/" + p.text + "/add/\""));
  // The subject has no label and is shown by its value; the type below is stored as "1" and shown
  // by its label.
  EXPECT_TRUE(Contains(body, "Поставка бумаги"));
  EXPECT_TRUE(Contains(body, "Открытый конкурс"));
  // A reader without the preparing right is not offered it.
  EXPECT_FALSE(Contains(Get("/sessions/" + p.text + "/", Data().viewer).Body(), "/add/\""));
  // Two entries because the card was opened twice, once by the clerk and once by the viewer. The
  // procedure was made in this test, so no other views can be among them.
  EXPECT_EQ(One("SELECT string_agg(E.comment, '|') FROM event_log.log_entries E JOIN event_log.log_objects O"
                " USING (object_id) WHERE O.object_name = 'procedure' AND O.object_value = $1",
                db::Args(p.id)),
            "Просмотр текущего заседания комиссии|Просмотр текущего заседания комиссии");
}

TEST_F(CommissionPages, SessionLifeFromTheCard) {
  const Procedure p = NewProcedure();
  const std::uint64_t commission = NewCommission();
  const std::string& clerk = Data().clerk;
  const std::string base = "/sessions/" + p.text + "/";

  // The first request creates the session and returns to the card. The second finds it there and
  // is refused with 409, leaving one row.
  auto added = Get(base + "add/", clerk);
  ASSERT_EQ(added.Status(), 302);
  EXPECT_EQ(added.Header().Get("Location"), base);
  auto again = Get(base + "add/", clerk);
  EXPECT_EQ(again.Status(), 409);
  // Either spelling of the apostrophe is accepted, so the check does not depend on how the page
  // escapes it.
  EXPECT_TRUE(Contains(again.Body(), "Couldn&#39;t create new session") ||
              Contains(again.Body(), "Couldn't create new session"))
      << again.Body();
  EXPECT_EQ(One("SELECT count(*) FROM commissions.sessions WHERE procedure_id = $1", db::Args(p.id)), "1");
  // Not ready: stopping is refused by the state, an edit alias has no handler.
  EXPECT_EQ(Get(base + "session_action/stop_session/", clerk).Status(), 403);
  // The unknown action is told from the forbidden one by its status: 400 here, 403 for stopping a
  // session that is not running.
  EXPECT_EQ(Get(base + "session_action/edit_session/", clerk).Status(), 400);

  // The general settings: five elements in order, the commission among the options.
  const json form = GetJson(base + "general_settings/", clerk);
  // Fatal, because the checks below index the elements up to the fifth.
  ASSERT_EQ(form.value("e", json::array()).size(), 5u) << form.dump();
  std::vector<std::string> kinds;
  for (const auto& e : form["e"]) kinds.push_back(e["t"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"text", "datetimepicker", "datetimepicker", "radio[]", "select"}));
  // The two options are the two forms of a sitting. The commission select that follows is still
  // enabled, as "d" is false until there is a quorum.
  EXPECT_EQ(form["e"][3]["o"].size(), 2u);
  EXPECT_FALSE(form["e"][4]["d"].get<bool>());
  bool offered = false;
  // The option's value is compared as a JSON number; the same digits in a string would not be
  // equal.
  for (const auto& o : form["e"][4]["o"]) offered = offered || o["v"] == commission;
  EXPECT_TRUE(offered) << form["e"][4].dump();
  auto n = Names(form);
  // A refusal names the one field at fault, with the place and the commission posted beside it.
  struct Refusal {
    std::string place, commission, field;
  };
  for (const Refusal& r : std::vector<Refusal>{{"", std::to_string(commission), "Место заседания комиссии"},
                                               {"Зал", "0", "Выберите комиссию"},
                                               {"Зал", "", "Выберите комиссию"}}) {
    const json answer = PostJson(
        base + "general_settings/", clerk,
        controllertest::Body({{n["Место заседания комиссии"], r.place}, {n["Выберите комиссию"], r.commission}}));
    ASSERT_TRUE(answer.contains("e") && answer["e"].is_array()) << answer.dump();
    // The dates and the form of the sitting are left out of these posts and must raise no error.
    // Both "0" and an empty value count as no commission chosen.
    for (const auto& e : answer["e"])
      EXPECT_EQ(e.value("er", ""), e["l"] == r.field ? "Поле не должно быть пустым" : "") << e.dump();
  }
  // Two of the refused posts had a valid place and one a valid commission, yet the session still
  // has no commission.
  EXPECT_EQ(Current(p).CommissionID, 0u);

  // The session exists already, so false skips its creation and only the settings and the members
  // are saved.
  const comlib::Session prepared = Prepared(p, commission, false);
  EXPECT_EQ(prepared.SessionPlace, "Зал 1");
  EXPECT_EQ(prepared.SessionForm, 1u);
  EXPECT_TRUE(prepared.CommissionInstance.Quorum);
  // Once the present members make a quorum the commission is fixed.
  EXPECT_TRUE(GetJson(base + "general_settings/", clerk)["e"][4]["d"].get<bool>());
  const std::string card = Get(base, clerk).Body();
  EXPECT_TRUE(Contains(card, "data-test=\"session-quorum\">есть")) << card;
  EXPECT_TRUE(Contains(card, "Очная"));
  EXPECT_TRUE(Contains(card, "20.12.2026 10:00"));

  // Member marks: one veto value marks its member, two mark nobody, a user id marks nobody.
  const auto& members = prepared.CommissionInstance.Members;
  // Fatal, since the marks below use the members by index.
  ASSERT_EQ(members.size(), 3u);
  // Posts all members as present together with the extra fields, then reads back who holds the
  // veto. Each call states the whole set anew, so the mark from the previous call does not linger.
  auto marks = [&](const std::string& extra) {
    std::string body;
    for (const auto& m : members) body += "session_members%5B%5D=" + std::to_string(m.ID) + "&";
    EXPECT_EQ(PostJson(base + "members_settings/", clerk, body + extra), (json{{"s", true}, {"r", ""}}));
    std::vector<bool> veto;
    for (const auto& m : Current(p).CommissionInstance.Members) veto.push_back(m.CanUseVeto);
    return veto;
  };
  EXPECT_EQ(marks("veto=" + std::to_string(members[1].ID)), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(marks("veto=" + std::to_string(members[0].ID) + "&veto=" + std::to_string(members[1].ID)),
            (std::vector<bool>{false, false, false}));
  // A user id must not be taken for a member id. Should the two happen to be the same number, the
  // post would be a valid mark, so 0 is sent in that case.
  EXPECT_EQ(marks("veto=" + std::to_string(members[1].UserID == members[1].ID ? 0 : members[1].UserID)),
            (std::vector<bool>{false, false, false}));
  // Absent members lose their mark.
  EXPECT_EQ(PostJson(base + "members_settings/", clerk, "session_members%5B%5D=" + std::to_string(members[0].ID)),
            (json{{"s", true}, {"r", ""}}));
  // Only the first member was posted, so the other two become absent. No single member reaches 75
  // percent: the weights are 2 or 1 out of 4, which is 50 or 25, and the quorum is lost.
  std::vector<bool> present;
  for (const auto& m : Current(p).CommissionInstance.Members) present.push_back(m.ActiveInSession);
  EXPECT_EQ(present, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(Current(p).CommissionInstance.Quorum);
}

TEST_F(CommissionPages, DecisionPagesActOnlyOnTheirProcedure) {
  const Procedure p = NewProcedure(), other = NewProcedure();
  const std::uint64_t commission = NewCommission();
  const std::string& clerk = Data().clerk;
  const comlib::Session s = Prepared(p, commission);
  // The other procedure gets a prepared session too, so that the refusals under its address cannot
  // be put down to its having no session.
  const comlib::Session t = Prepared(other, commission);
  // For this kind the answer carries "f", the address of the decision's form; the kind used in the
  // voting test answers with "r".
  const json answer = Decide(s, p, 1011, "proposal", p.second);
  ASSERT_TRUE(answer.contains("f")) << answer.dump();
  const std::string form_path = answer["f"];
  // The id is read from the table and not cut out of the returned address, so the comparison below
  // checks that address independently.
  const std::string id = One("SELECT id FROM commissions.session_decisions WHERE session_id = $1 AND entity_id = $2",
                             db::Args(s.SessionID, p.second));
  const std::string scrambled = Ids().EncryptURLUint(std::stoull(id));
  const std::string own = "/sessions/" + p.text + "/decision_settings/1011/" + scrambled + "/";
  EXPECT_EQ(form_path, own);

  const std::string page = Get(own, clerk).Body();
  EXPECT_TRUE(Contains(page, "action=\"" + own + "\"")) << page;
  EXPECT_TRUE(Contains(page, "data-delete=\"/sessions/" + p.text + "/decision_exterminate/1011/" + scrambled + "/\""));
  EXPECT_TRUE(Contains(page, "Данные решения"));
  // The same decision under another procedure's address is neither shown nor removed.
  const std::string foreign = "/sessions/" + other.text + "/decision_settings/1011/" + scrambled + "/";
  // The page for the foreign address is judged by the absence of the form itself, while removal is
  // judged by its 404 and by the row that remains.
  EXPECT_FALSE(Contains(Get(foreign, clerk).Body(), "data-test=\"plain-form\""));
  EXPECT_EQ(Get("/sessions/" + other.text + "/decision_exterminate/1011/" + scrambled + "/", clerk).Status(), 404);
  EXPECT_EQ(One("SELECT count(*) FROM commissions.session_decisions WHERE id = $1", db::Args(id)), "1");
  (void)t;

  // The same decision id under its own procedure is removed, which shows that the 404 above was
  // due to the address.
  auto removed = Get("/sessions/" + p.text + "/decision_exterminate/1011/" + scrambled + "/", clerk);
  EXPECT_EQ(removed.Status(), 302);
  EXPECT_EQ(removed.Header().Get("Location"), "/sessions/" + p.text + "/");
  EXPECT_EQ(One("SELECT count(*) FROM commissions.session_decisions WHERE id = $1", db::Args(id)), "0");
}

TEST_F(CommissionPages, VotingShowsAndSavesByRight) {
  const Procedure p = NewProcedure();
  const std::uint64_t commission = NewCommission();
  const auto& d = Data();
  const comlib::Session s = Prepared(p, commission);
  // The order matters: the commission and its members are set first, the decision goes on the
  // agenda, and then the session starts. The steps are fatal because the voting below rests on
  // them.
  ASSERT_TRUE(Decide(s, p, 1010, "proposal", p.first).contains("r"));
  const std::string base = "/sessions/" + p.text + "/";
  ASSERT_EQ(Get(base + "session_action/start_session/", d.clerk).Status(), 302);
  const std::string decision =
      One("SELECT id FROM commissions.session_decisions WHERE session_id = $1 AND entity_id = $2",
          db::Args(s.SessionID, p.first));
  const std::string bucket = One("SELECT bucket FROM commissions.session_decisions WHERE id = $1", db::Args(decision));
  // The address identifies the ballot by the scrambled session, the decision's bucket and the
  // entity. The bucket is read from the stored decision.
  const std::string vote = base + "vote/?session_id=" + Ids().EncryptURLUint(s.SessionID) + "&bucket=" + bucket +
                           "&entity=proposal&entity_id=" + std::to_string(p.first);
  // A vote's field name joins the decision and the user, so decision 12 and user 7 give
  // "vote_12_7". It takes the user's id, not the commission member's.
  auto entry = [&](std::uint64_t user) { return "vote_" + decision + "_" + std::to_string(user); };

  // A member sees and saves only himself.
  const std::string own = Get(vote, d.member).Body();
  EXPECT_TRUE(Contains(own, "name=\"" + entry(d.member_id) + "\"")) << own;
  EXPECT_FALSE(Contains(own, "name=\"" + entry(d.clerk_id) + "\""));
  std::string escaped = vote;
  // The address stands in an HTML attribute, where "&" is written "&amp;". The search goes on five
  // characters later, past the inserted text, or it would find the same ampersand again without
  // end.
  for (auto at = escaped.find('&'); at != std::string::npos; at = escaped.find('&', at + 5))
    escaped.replace(at, 1, "&amp;");
  EXPECT_TRUE(Contains(own, "action=\"" + escaped + "\"")) << own;
  // The member may vote for himself alone. Naming the clerk's field in a hand-made body is
  // refused, and the count below shows that no vote was stored.
  const json refused = controllertest::Json(Post(vote, d.member, entry(d.clerk_id) + "=pro"));
  EXPECT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(One("SELECT count(*) FROM commissions.decision_votes WHERE decision_id = $1", db::Args(decision)), "0");
  auto saved = Post(vote, d.member, entry(d.member_id) + "=contra");
  EXPECT_EQ(saved.Status(), 200);
  EXPECT_TRUE(Contains(saved.Body(), "data-test=\"voting-form\"")) << saved.Body();

  // The clerk sees every present member and saves for each.
  const std::string all = Get(vote, d.clerk).Body();
  for (auto user : {d.clerk_id, d.member_id, d.second_id}) EXPECT_TRUE(Contains(all, entry(user))) << user;
  // The clerk posts two votes and leaves out the member's. The one saved earlier as "contra" has
  // to stay as it was.
  EXPECT_EQ(Post(vote, d.clerk, entry(d.clerk_id) + "=pro&" + entry(d.second_id) + "=pro").Status(), 200);
  // The votes are joined in order of user id. The expected text relies on MakeFixture creating the
  // clerk, the member and the second member in that order.
  EXPECT_EQ(One("SELECT string_agg(user_id::text || ':' || vote, ',' ORDER BY user_id) FROM commissions.decision_votes"
                " WHERE decision_id = $1",
                db::Args(decision)),
            std::to_string(d.clerk_id) + ":pro," + std::to_string(d.member_id) + ":contra," +
                std::to_string(d.second_id) + ":pro");
  // The view needs no vote right beyond the route's and shows the totals.
  const std::string view = Get(base + "vote_view/?" + vote.substr(vote.find('?') + 1), d.clerk).Body();
  // The first number counts the voters and the one in brackets their weight. In favour are the
  // clerk with 2 and the second member with 1, so 2 (3); against is one member of weight 1.
  EXPECT_TRUE(Contains(view, "За: 2 (3)")) << view;
  EXPECT_TRUE(Contains(view, "против: 1 (1)"));

  // Stopping is accepted now that the session has been started, and it is this step that puts the
  // session into the archive.
  ASSERT_EQ(Get(base + "session_action/stop_session/", d.clerk).Status(), 302);
  // The archive lists the closed session; its card is shown only under its procedure.
  const std::string archive = Get(base + "archive/", d.clerk).Body();
  const std::string view_path = base + "archive_view/" + Ids().EncryptURLUint(s.SessionID) + "/";
  EXPECT_TRUE(Contains(archive, "href=\"" + view_path + "\"")) << archive;
  const std::string closed = Get(view_path, d.clerk).Body();
  EXPECT_TRUE(Contains(closed, "Заседание завершено")) << closed;
  const Procedure other = NewProcedure();
  // The session id is valid and the clerk has the archive right, so the 404 comes from the
  // mismatch between the session and the procedure in the path.
  EXPECT_EQ(
      Get("/sessions/" + other.text + "/archive_view/" + Ids().EncryptURLUint(s.SessionID) + "/", d.clerk).Status(),
      404);
}

}  // namespace
