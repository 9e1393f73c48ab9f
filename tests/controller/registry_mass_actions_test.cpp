// The registries' mass actions through "/xhr/" and the mass start of approvals over the real
// approval runtime, contracts and demands services and the back end's stand-in: the actions of
// every list, the route form and its round trip, and one outcome per document as each kind
// judges it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "controller/approval/approval.h"
#include "controller/approval/mass.h"
#include "controller/common/header.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/xhr/xhr.h"
#include "lib/registry/massactions/massactions.h"
#include "server/vezede/vezede.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "services/contract/server.h"
#include "services/demands/server.h"
#include "services/front_registry/browser.h"
#include "services/front_registry/client.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "tools/standins/backend/standin.h"

namespace registry_mass_actions_test {
namespace {

using controllertest::Escape;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace ao = services::approval_object;
namespace ma = lib::registry::massactions;
namespace mass = controller::approval::mass;

// Id of the plan row that SetUp inserts for every test; the positions refer to it.
constexpr std::uint64_t kPlan = 9803;
// Routes carry this id as a condition. The check bound in SetUpTestSuite refuses whatever it is
// asked about, so a route with this condition never starts.
constexpr std::string_view kSpecCondition = "CONDITION_GO_ITEM_HAS_SPECIFICATION";
// Each kind admits template 0 only, which is the default of Contract(). A contract of template 77
// is therefore outside the route.
constexpr std::string_view kSettings =
    R"({"contract_templates": [0], "demand_templates": [0], "gpz_templates": [0], "procedure_templates": [0]})";

// The same id gives the same text on each call, so expected URLs and joined id lists can be
// compared as plain strings.
std::string S(std::uint64_t id) { return controllertest::Ids().EncryptURLUint(id); }

// The view and start right of each kind. The names are not uniform: contracts and demands use
// approve_start, plans and procedures approval_start.
json StartRights() {
  return {"contract_approval_view", "contract_approve_start", "demand_approval_view",    "demand_approve_start",
          "gpz_approval_view",      "gpz_approval_start",     "procedure_approval_view", "procedure_approval_start"};
}
// The same view rights without the start ones, which is enough to turn a start into the "no right"
// outcome.
json ViewRights() {
  return {"contract_approval_view", "demand_approval_view", "gpz_approval_view", "procedure_approval_view"};
}

// The real routes, but the stages of one route cannot be read.
class FailingSteps final : public ma::RouteSource {
 public:
  // Keeps a reference to the real source, which therefore has to outlive this object.
  FailingSteps(const ma::RouteSource& real, std::uint64_t broken) : real_(real), broken_(broken) {}
  base::Result<std::map<std::string, std::uint64_t>> ListRoutes(const lib::auth::User& user,
                                                                std::string_view kind) const override {
    // The broken route is still listed. It can drop out of the form only because its stages fail
    // to load.
    return real_.ListRoutes(user, kind);
  }
  base::Result<std::vector<std::string>> StageKinds(std::uint64_t route, std::uint64_t org) const override {
    if (route == broken_) return base::Fail(base::Code::kUnavailable, "stages unreadable");
    return real_.StageKinds(route, org);
  }

 private:
  const ma::RouteSource& real_;
  std::uint64_t broken_;
};

class MassActions : public controllertest::PageSuite {
 protected:
  struct Clients {
    std::shared_ptr<const ao::Client> approval;
    std::shared_ptr<const services::contract::Client> contracts;
    std::shared_ptr<const services::demands::Client> demands;
  };
  // The suite-wide values live in function statics, so SetUpTestSuite can fill them and
  // TearDownTestSuite can empty them before the base suite goes down.
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  static std::map<std::string, std::uint64_t>& Logins() {
    static std::map<std::string, std::uint64_t> m;
    return m;
  }
  static std::shared_ptr<components::event_lib::Conditions>& Catalogue() {
    static std::shared_ptr<components::event_lib::Conditions> c;
    return c;
  }

  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // Without a database nothing is started. The clients stay empty, as they do after the other
    // early returns below, and SetUp tells a skipped test from a failed start.
    if (!testsupport::PgEnv::Read()) return;
    Catalogue() = std::make_shared<components::event_lib::Conditions>();
    // The check fails for every object and puts its id into the message, so a refusal shows which
    // document was judged: object 9841 gives "нет спецификации у 9841".
    const auto bound = Catalogue()->BindAlias("cnd_obj_tsk__has_specification", [](const auto& ctx) -> base::Result<> {
      return base::Fail(base::Code::kConflict, "нет спецификации у " + std::to_string(ctx.ObjectId));
    });
    if (!bound) return;
    auto approval =
        AddService("approval-object", [](lib::rpc::Listener& l) { ao::InitServer({.pool = Pool()}, l, {}); });
    auto contracts =
        AddService("contract", [](lib::rpc::Listener& l) { services::contract::InitServer({.pool = Pool()}, l, {}); });
    auto demands =
        AddService("demands", [](lib::rpc::Listener& l) { services::demands::InitServer({.pool = Pool()}, l, {}); });
    if (!approval || !contracts || !demands) return;
    Services_() = Clients{
        .approval = std::make_shared<const ao::Client>(approval),
        .contracts = std::make_shared<const services::contract::Client>(contracts),
        .demands = std::make_shared<const services::demands::Client>(demands),
    };
    const auto route_role = AddRouteRole("{8000,8001}");
    // Both logins get the same role, so the difference between starting and viewing comes from the
    // rights stored in each document and not from the role.
    for (const std::string login : {"ma_full", "ma_viewer"}) Logins()[login] = AddRoleUser(login, route_role, 0);
  }

  static void TearDownTestSuite() {
    // The clients and the catalogue are released before the base class takes down the services and
    // the pool they were built on.
    Services_() = {};
    Catalogue().reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or fatal failure in the base SetUp does not stop this one, so it has to be checked
    // before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Services_().approval) << "services";
    // The counter runs across the tests of the process and gives each a prefix such as "m3-",
    // which keeps the stage guids of different tests apart.
    static std::atomic<int> next{1};
    tag_ = "m" + std::to_string(next++) + "-";
    // The tests use fixed ids and compare whole option lists, so rows left by an earlier test
    // would break them. Rows that refer to others go first: stage users before stages, stages
    // before routes, positions before plans.
    for (std::string_view t :
         {"approval.approval_history", "approval.approvals", "approval.connections", "approval.route_stage_users",
          "approval.route_stages", "approval.routes", "contracts.contracts", "demand.items", "gpz.gpz_items", "gpz.gpz",
          "procedure_1.procedures"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    // The plan was deleted with the rest, so it is inserted anew each time. Its number П-12 is the
    // first half of a position's name, as in "П-12/7".
    One("INSERT INTO gpz.gpz (id, organization_id, number, year) VALUES ($1, $2, 'П-12', 2026) RETURNING 1",
        db::Args(kPlan, Organisation().org));
    BuildApp();
  }

  void BuildApp() {
    standin_ = std::make_shared<standins::backend::Standin>(
        standins::backend::Handles{.pool = Pool(), .ids = controllertest::Ids(), .conditions = Catalogue()});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    // Kept in the fixture and not in a local because tests later need the binder the app was built
    // with.
    deps_.emplace(controllertest::PageDeps(nullptr));
    auto& deps = *deps_;
    deps.clients.auth = Client();
    deps.clients.approval_object = Services_().approval;
    deps.clients.contract = Services_().contracts;
    deps.clients.demands = Services_().demands;
    deps.clients.front_registry =
        std::make_shared<const services::front_registry::Client>(Services()->Rpc("front-registry"));
    deps.clients.gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kPlan, "gpz.backend"),
        controllertest::Ids());
    deps.clients.procedure =
        std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
            std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kProcedure,
                                                            "procedure"),
            controllertest::Ids()));
    deps.pool = Pool();
    deps.binder = server::NewBinder();
    controller::common::DocumentGUIData header({.demands = Services_().demands,
                                                .contracts = Services_().contracts,
                                                .ids = controllertest::Ids(),
                                                .demand_menu = nullptr,
                                                .contract_menu = nullptr});
    // Approval and dispatcher routes go into one app, so a form answered by /xhr/ can be posted
    // back to the mass start in the same test.
    auto rows = controller::approval::Routes(deps, {.header = header, .conditions = Catalogue()});
    for (auto& row : controller::xhr::Routes(deps)) rows.push_back(std::move(row));
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, std::move(rows)));
  }

  std::uint64_t UserId(const std::string& login) { return Logins().at(login); }
  std::string Id(const std::string& login) { return std::to_string(UserId(login)); }
  json Rights(const std::string& login = "ma_full") {
    // The key is always the id of ma_full; the login argument merely chooses the set of rights.
    // Rights("ma_viewer") therefore gives ma_full a document that can be viewed but not started.
    return {{Id("ma_full"), login == "ma_full" ? StartRights() : ViewRights()}};
  }

  // A route of the organisation for every kind with stages (name, participant kind); its id.
  std::uint64_t Route(const std::string& name, const std::vector<std::pair<std::string, std::string>>& stages,
                      const json& conditions = json::array(), bool urgent = false) {
    // The route is active and lists all four kinds, so one route serves any of them. RETURNING
    // hands back the generated id for the stages and connections.
    const std::string route =
        One("INSERT INTO approval.routes (organization_id, name, active, object_list_json, route_conditions,"
            " object_settings_json, urgent) VALUES ($1, $2, 1, '[\"contract\",\"demand\",\"gpz\",\"procedure\"]',"
            " $3, $4, $5) RETURNING id",
            db::Args(Organisation().org, name, conditions.dump(), kSettings, urgent));
    // Tracks the block the next connection leaves from. Stages a and b give start to a, a to b and
    // b to accept; no stages give a single connection from start to accept.
    std::string from(ao::kStartBlock);
    for (const auto& [stage, kind] : stages) {
      // The guid joins the test prefix, route name and stage name, so two routes made in one test
      // need different names or different stage names.
      const std::string guid = tag_ + name + stage;
      One("INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info) VALUES ($1, $2, $3, $4, $5)"
          " RETURNING 1",
          db::Args(guid, route, "Этап " + stage, kind, json{{"decisions", {"approval-next"}}}.dump()));
      // A stage of kind ev_user gets ma_full as its participant; the other kinds are stored
      // without one.
      if (kind == "ev_user")
        One("INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES ($1, $2, $3)"
            " RETURNING 1",
            db::Args(guid, UserId("ma_full"), kind));
      One("INSERT INTO approval.connections (out, \"in\", route_id) VALUES ($1, $2, $3) RETURNING 1",
          db::Args(from, guid, route));
      from = guid;
    }
    One("INSERT INTO approval.connections (out, \"in\", route_id) VALUES ($1, $2, $3) RETURNING 1",
        db::Args(from, std::string(ao::kAcceptBlock), route));
    return std::stoull(route);
  }

  // The number sits in the form values, where the outcome's ObjectName is read from. An empty
  // state means no approval yet, and the defaults describe a contract that can be started.
  void Contract(std::uint64_t id, const std::string& number, const std::string& state = "",
                std::uint64_t template_id = 0, const std::string& login = "ma_full") {
    One("INSERT INTO contracts.contracts (contracts_id, organization_id, template_id, meta_info, current_rights,"
        " current_approval_state) VALUES ($1, $2, $3, $4::jsonb, $5::jsonb, $6) RETURNING 1",
        db::Args(id, Organisation().org, template_id,
                 json{{"form_values", {{"contract_number", {{"v", number}}}}}}.dump(), Rights(login).dump(), state));
  }
  // A demand has its number under "n" in meta_info, unlike a contract, which has it among the form
  // values.
  void Demand(std::uint64_t id, const std::string& number) {
    One("INSERT INTO demand.items (id, organization_id, meta_info, current_rights) VALUES ($1, $2, $3::jsonb,"
        " $4::jsonb) RETURNING 1",
        db::Args(id, Organisation().org, json{{"n", number}, {"form_values", json::object()}}.dump(), Rights().dump()));
  }
  // The name of a position is put together from gpz_number in meta_info and pos_number, so number
  // 7 reads "П-12/7".
  void Position(std::uint64_t id, int number) {
    One("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, pos_number, meta_info, current_rights)"
        " VALUES ($1, $2, $3, $4, '{\"gpz_number\": \"П-12\", \"form_values\": {}}', $5::jsonb) RETURNING 1",
        db::Args(id, kPlan, Organisation().org, number, Rights().dump()));
  }
  void Procedure(std::uint64_t id, const std::string& number, const std::string& state = "") {
    One("INSERT INTO procedure_1.procedures (id, organization_id, number, meta_info, current_rights,"
        " current_approval_state) VALUES ($1, $2, $3, '{}', $4::jsonb, $5) RETURNING 1",
        db::Args(id, Organisation().org, number, Rights().dump(), state));
  }

  std::string Cookies(const std::string& login) {
    // One sign-in per login is kept for the whole test. Input names are salted with the session,
    // so a new session between getting a form and posting it would leave its names unrecognised.
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  lib::auth::User User(const std::string& login) {
    return lib::auth::User{
        .UserID = UserId(login), .OrganizationID = Organisation().org, .SessionID = SessionOf(Cookies(login))};
  }

  json Xhr(const std::string& m, const json& p, const std::string& login = "ma_full") {
    // The dispatcher expects a single field d holding JSON with the method in m and its parameters
    // in p.
    return controllertest::Json(Serve(
        *app_, Req("POST", "/xhr/", controllertest::Body({{"d", json{{"m", m}, {"p", p}}.dump()}}), Cookies(login))));
  }
  // The mass action's own answer {"Result", "Error"} inside the dispatcher's.
  json Action(const std::string& alias, const std::vector<std::uint64_t>& ids, const std::string& login = "ma_full") {
    const json reply = Xhr("front-registry.RunMassAction", {{"Action", alias}, {"Ids", ids}}, login);
    // The outer error stays empty even when the action itself is refused; that refusal is inside
    // Result, which the caller has to look at.
    EXPECT_EQ(reply.value("Error", "?"), "") << reply.dump();
    return reply.value("Result", json());
  }

  // Posts the form of an answered action with the values by form key; the answer.
  http::Response PostForm(const json& answer, const std::map<std::string, std::string>& values,
                          const std::string& login = "ma_full") {
    std::string body;
    for (const auto& el : answer["Form"]["e"]) {
      const std::string key = Key(el);
      auto v = values.find(key);
      // A given value wins, then the element's own text. The select's value is the number 0, so
      // without a choice it is posted empty, while the hidden ids go back exactly as they were
      // sent.
      const std::string value = v != values.end() ? v->second : el["v"].is_string() ? el["v"].get<std::string>() : "";
      body += (body.empty() ? "" : "&") + Escape(el["n"].get<std::string>()) + "=" + Escape(value);
    }
    return Serve(*app_, Req("POST", answer["Url"].get<std::string>(), body, Cookies(login)));
  }
  // The form key of an element from its label.
  static std::string Key(const json& el) {
    // The element names are hashes and say nothing about the field, so the type identifies it.
    // This works because the form has one element of each type.
    const std::string type = el.value("t", "");
    if (type == "textarea") return "ao_comment";
    if (type == "select") return "ao_route_id";
    return "ao_ids";
  }
  // A mass start of the kind for the ids with the route and comment.
  json Start(const std::string& kind, const std::vector<std::uint64_t>& ids, std::uint64_t route,
             const std::string& comment = "", const std::string& login = "ma_full") {
    std::string joined;
    for (const auto id : ids) joined += (joined.empty() ? "" : "/") + S(id);
    // Route 0 becomes an empty field, which is how the browser posts a form with no route chosen.
    return StartRaw(kind, joined, route == 0 ? "" : std::to_string(route), comment, login);
  }
  json StartRaw(const std::string& kind, const std::string& ids, const std::string& route, const std::string& comment,
                const std::string& login = "ma_full") {
    // The names are rebuilt the way the form makes them, as a hash of key plus session id, so a
    // start can be posted without asking for the form first.
    const std::string salt = SessionOf(Cookies(login));
    const auto name = [&](std::string_view key) { return server::NewBinder().Hash(std::string(key) + salt); };
    const std::string body = Escape(name("ao_route_id")) + "=" + Escape(route) + "&" + Escape(name("ao_comment")) +
                             "=" + Escape(comment) + "&" + Escape(name("ao_ids")) + "=" + Escape(ids);
    auto w = Serve(*app_, Req("POST", "/mass_approval/" + kind + "/", body, Cookies(login)));
    // Refusals and form errors also come with status 200; what happened is told by the JSON body.
    EXPECT_EQ(w.Status(), 200) << w.Body().substr(0, 1000);
    return controllertest::Json(w);
  }
  // The count comes back as text, so the tests compare it with "0" and "1".
  std::string Approvals(const std::string& object, std::uint64_t id) {
    return One("SELECT count(*) FROM approval.approvals WHERE object = $1 AND object_id = $2", db::Args(object, id));
  }

  static json Outcome(const std::string& name, std::string_view message, bool complete) {
    return {{"ObjectName", name}, {"Message", message}, {"Complete", complete}};
  }

  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::optional<middleware::deps::Deps> deps_;
  std::unique_ptr<diverere::App> app_;
  std::map<std::string, std::string> cookies_;
  std::string tag_;
};

// --- the actions

TEST_F(MassActions, EveryAliasRunsFromAnyPage) {
  Route("Маршрут", {{"a", "ev_user"}});
  struct Case {
    std::string alias;
    std::string action;
    std::string url;
  };
  // The repeated 5 is deliberate: ids are neither sorted nor made unique, so both the redirect
  // address and the hidden field read 5, 6, 5.
  const std::vector<Case> cases = {
      {"mass_approval_start_procedure", "form", "/mass_approval/procedure/"},
      {"mass_approval_start_gpz", "form", "/mass_approval/gpz/"},
      {"mass_approval_start_contract", "form", "/mass_approval/contract/"},
      {"mass_approval_start_demand", "form", "/mass_approval/demand/"},
      {"mass_create_procedure", "redirect", "/gpz/procedure_from_gpz_items_mass/" + S(5) + "/" + S(6) + "/" + S(5)},
  };
  // Each page offers its own list; any alias runs whichever page sent it.
  std::set<std::string> offered;
  for (const auto list :
       {ma::MassActionsProcedure(), ma::MassActionsGpz(), ma::MassActionsContract(), ma::MassActionsDemand()})
    for (const auto& a : list) offered.insert(std::string(a.Alias));
  // Equal sizes, together with the contains check for each case, show that the pages offer exactly
  // these five aliases. A new action has to be added to the table too.
  EXPECT_EQ(offered.size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_TRUE(offered.contains(c.alias));
    const json result = Action(c.alias, {5, 6, 5});
    ASSERT_TRUE(result.is_object()) << result.dump();
    EXPECT_EQ(result["Error"], "");
    const json& r = result["Result"];
    EXPECT_EQ(r["Action"], c.action);
    EXPECT_EQ(r["Url"], c.url);
    EXPECT_TRUE(r["Result"].is_null());
    if (c.action == "form") {
      EXPECT_EQ(r["Form"]["t"], "Выбор маршрута");
      EXPECT_EQ(r["Form"]["b"], "Отправить");
      ASSERT_EQ(r["Form"]["e"].size(), 3u);
      EXPECT_EQ(r["Form"]["e"][2]["v"], S(5) + "/" + S(6) + "/" + S(5));
    } else {
      EXPECT_FALSE(r["Form"]["s"].get<bool>());
    }
  }
  // The alias must match exactly, including letter case. An unknown one gives an error in the
  // inner answer with empty Action and Url, not a dispatcher error.
  for (const std::string alias : {"", "x", "MASS_CREATE_PROCEDURE"}) {
    SCOPED_TRACE(alias);
    const json result = Action(alias, {5});
    EXPECT_EQ(result["Error"], "Action not found");
    EXPECT_EQ(result["Result"]["Action"], "");
    EXPECT_EQ(result["Result"]["Url"], "");
  }
  // Nothing after the last slash without ids.
  EXPECT_EQ(Action("mass_create_procedure", {})["Result"]["Url"], "/gpz/procedure_from_gpz_items_mass/");
}

TEST_F(MassActions, TheRouteFormOffersOnlyRoutesStartableAtOnce) {
  // Б is inserted before А, yet the form is expected to list А first, so the options do not follow
  // the order of creation.
  const std::uint64_t plain = Route("Б обычный", {{"a", "ev_user"}, {"b", "ev_organization"}});
  const std::uint64_t urgent = Route("А срочный", {{"a", "ev_user"}}, json::array(), true);
  // A route without stages has nobody left to choose and is offered.
  const std::uint64_t empty = Route("В без этапов", {});
  Route("Г комиссия", {{"a", "ev_user"}, {"b", "ev_commission"}});
  Route("Д выбор при запуске", {{"a", "ev_not_defined"}});
  // Its stages are as good as those of the urgent route, so only the failed read can keep it out.
  // That failure removes one option and does not spoil the form.
  const std::uint64_t broken = Route("Е нечитаемый", {{"a", "ev_user"}});

  const services::front_registry::ApprovalRoutes real(Services_().approval);
  const FailingSteps routes(real, broken);
  const lib::auth::User user = User("ma_full");
  const ma::Env env{.user = user, .routes = &routes, .ids = controllertest::Ids(), .binder = deps_->binder};
  struct Case {
    std::string name;
    std::vector<std::uint64_t> ids;
    std::string joined;
  };
  const std::vector<Case> cases = {
      {"no ids", {}, ""},
      {"repeated ids", {7, 7, 3}, S(7) + "/" + S(7) + "/" + S(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = ma::HandleMassAction(env, "mass_approval_start_demand", c.ids);
    ASSERT_THAT(answer, testsupport::IsOk());
    // The form is compared as the JSON the browser gets, with its short keys, rather than as a C++
    // object.
    const json form = json::parse(record::MarshalString(answer->Form));
    EXPECT_TRUE(form["s"].get<bool>());
    const json& e = form["e"];
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0]["t"], "textarea");
    EXPECT_EQ(e[0]["l"], "Комментарий к согласованию");
    EXPECT_EQ(e[0]["v"], "");
    EXPECT_EQ(e[1]["t"], "select");
    EXPECT_EQ(e[1]["l"], "Маршрут согласования");
    // The preset value is the number 0 while the option values are strings, so no route is
    // preselected.
    EXPECT_EQ(e[1]["v"], 0);
    EXPECT_EQ(e[2]["t"], "hidden");
    // Without ids the hidden field is an empty string, and the form is still answered.
    EXPECT_EQ(e[2]["v"], c.joined);
    // The names are the salted input names the mass start reads back.
    EXPECT_EQ(e[2]["n"], deps_->binder.Hash("ao_ids" + user.SessionID));
    const json options = json::array({{{"n", "А срочный (СРОЧНО)"}, {"v", std::to_string(urgent)}},
                                      {{"n", "Б обычный"}, {"v", std::to_string(plain)}},
                                      {{"n", "В без этапов"}, {"v", std::to_string(empty)}}});
    EXPECT_EQ(e[1]["o"], options);
  }
  // Without the failing read the route is offered again.
  auto all =
      ma::HandleMassAction({.user = user, .routes = &real, .ids = controllertest::Ids(), .binder = deps_->binder},
                           "mass_approval_start_contract", {1});
  ASSERT_THAT(all, testsupport::IsOk());
  // The urgent, plain, stageless and formerly broken routes make four; the commission and
  // chosen-at-start ones stay out here too.
  EXPECT_EQ(json::parse(record::MarshalString(all->Form))["e"][1]["o"].size(), 4u);
}

TEST_F(MassActions, TheBrowserEntryReadsItsRequestAsTheDecoderAllows) {
  Route("Маршрут", {{"a", "ev_user"}});
  // Keys in any letter case.
  const json lower = Xhr("front-registry.RunMassAction", {{"action", "mass_create_procedure"}, {"IDS", {4}}});
  EXPECT_EQ(lower["Result"]["Result"]["Url"], "/gpz/procedure_from_gpz_items_mass/" + S(4)) << lower.dump();

  const services::front_registry::ApprovalRoutes real(Services_().approval);
  const lib::auth::User user = User("ma_full");
  // The limit of 3 lets the boundary be tried with a handful of ids.
  const ma::Env env{.user = user, .routes = &real, .ids = controllertest::Ids(), .binder = deps_->binder, .limit = 3};
  // In turn: ids that are no list, a negative id, a fractional id, a request that is no object,
  // and no text at all.
  for (const std::string raw :
       {R"({"Action": "mass_create_procedure", "Ids": "1"})", R"({"Action": "mass_create_procedure", "Ids": [-1]})",
        R"({"Action": "mass_create_procedure", "Ids": [1.5]})", R"([1])", ""}) {
    SCOPED_TRACE(raw);
    const auto answer = services::front_registry::RunMassAction(env, raw);
    EXPECT_FALSE(answer.Error.empty());
    EXPECT_EQ(answer.Result.Action, "");
    EXPECT_EQ(answer.Result.Url, "");
    // The browser reads a plain message; the decoder's goes to the log.
    if (raw.empty()) continue;
    const json reply = Xhr("front-registry.RunMassAction", json::parse(raw));
    EXPECT_EQ(reply["Result"]["Error"], controller::xhr::kMassActionFailed) << reply.dump();
  }
  // Four ids are over the limit of 3 and are refused with the limit in the message; exactly three
  // still pass.
  const auto too_many =
      services::front_registry::RunMassAction(env, R"({"Action": "mass_create_procedure", "Ids": [1, 2, 3, 4]})");
  EXPECT_EQ(too_many.Error, "Слишком много документов: не более 3");
  EXPECT_EQ(
      services::front_registry::RunMassAction(env, R"({"Action": "mass_create_procedure", "Ids": [1, 2, 3]})").Error,
      "");

  // Only the mass action is a browser method.
  for (const std::string method : {"Contracts", "Request", "GpzFilterSet", "runMassAction"}) {
    // Unknown methods get an empty error and an empty object. "runMassAction" shows that method
    // names depend on letter case, although the request's keys do not.
    SCOPED_TRACE(method);
    const json reply = Xhr("front-registry." + method, json::object());
    EXPECT_EQ(reply["Error"], "");
    EXPECT_EQ(reply["Result"], json::object());
  }
}

// Posts the names and the hidden ids exactly as the action answered them, so it fails if the form
// and the mass start stop agreeing on salt, names or id format.
TEST_F(MassActions, TheAnsweredFormPostedBackStartsWhatItNamed) {
  const std::uint64_t route = Route("Маршрут", {{"a", "ev_user"}});
  Contract(9811, "Д-11");
  Contract(9812, "Д-12");
  const json answer = Action("mass_approval_start_contract", {9811, 9812})["Result"];
  ASSERT_EQ(answer["Url"], "/mass_approval/contract/");
  // The comment contains <, > and & to show that it survives form encoding and is stored
  // unescaped.
  auto w = PostForm(answer, {{"ao_route_id", std::to_string(route)}, {"ao_comment", "прошу <срочно> & быстро"}});
  ASSERT_EQ(w.Status(), 200) << w.Body();
  const json done = controllertest::Json(w);
  EXPECT_EQ(done["Result"], json::array({Outcome("Д-11", mass::kStarted, true), Outcome("Д-12", mass::kStarted, true)}))
      << done.dump();
  EXPECT_EQ(done["Form"], "");
  EXPECT_EQ(done["Url"], "");
  // The aggregate is ordered by object id, so the expected string does not depend on the order in
  // which the rows were written.
  EXPECT_EQ(One("SELECT string_agg(object_id || ':' || route_id || ':' || approval_comment, ',' ORDER BY object_id)"
                " FROM approval.approvals WHERE object = 'contract'"),
            "9811:" + std::to_string(route) + ":прошу <срочно> & быстро,9812:" + std::to_string(route) +
                ":прошу <срочно> & быстро");
}

// --- the mass start

TEST_F(MassActions, EachDocumentGetsOneOutcomeInOrder) {
  // A refused document does not stop the next one: contracts 9822, 9824 and 9825 are turned down
  // for three different reasons, while 9821 and 9823 start around them.
  const std::uint64_t route = Route("Маршрут", {{"a", "ev_user"}});
  Contract(9821, "Д-21");
  Contract(9822, "Д-22", "approved");
  Contract(9823, "Д-23", "declined");
  // The fifth argument gives ma_full view rights only on this contract, hence the "no right"
  // outcome.
  Contract(9824, "Д-24", "", 0, "ma_viewer");
  Contract(9825, "Д-25", "", 77);  // the route is not for its type
  const json done = Start("contract", {9821, 9822, 9823, 9824, 9825}, route);
  // The action is "form" for a finished start as well, so a caller tells the two apart by the
  // Result list.
  EXPECT_EQ(done["Action"], "form");
  EXPECT_EQ(done["Result"], json::array({Outcome("Д-21", mass::kStarted, true), Outcome("Д-22", mass::kBusy, false),
                                         Outcome("Д-23", mass::kStarted, true), Outcome("Д-24", mass::kNoRight, false),
                                         Outcome("Д-25", mass::kRouteUnfit, false)}))
      << done.dump();
  EXPECT_EQ(Approvals("contract", 9821), "1");
  EXPECT_EQ(Approvals("contract", 9822), "0");
  EXPECT_EQ(Approvals("contract", 9824), "0");
  EXPECT_EQ(Approvals("contract", 9825), "0");
}

TEST_F(MassActions, EachKindJudgesItsOwnDocuments) {
  const std::uint64_t route = Route("Маршрут", {{"a", "ev_user"}});
  // A declined procedure is not started again; a declined contract is.
  Procedure(9831, "П-31", "declined");
  Procedure(9832, "П-32");
  EXPECT_EQ(Start("procedure", {9831, 9832}, route)["Result"],
            json::array({Outcome("П-31", mass::kBusy, false), Outcome("П-32", mass::kStarted, true)}));
  EXPECT_EQ(Approvals("procedure", 9832), "1");

  // A plan position is named by its plan and its number.
  Position(9833, 7);
  EXPECT_EQ(Start("gpz", {9833}, route)["Result"], json::array({Outcome("П-12/7", mass::kStarted, true)}));
  EXPECT_EQ(Approvals("gpz", 9833), "1");

  Demand(9834, "ПТ-34");
  EXPECT_EQ(Start("demand", {9834}, route)["Result"], json::array({Outcome("ПТ-34", mass::kStarted, true)}));
  EXPECT_EQ(Approvals("demand", 9834), "1");
}

TEST_F(MassActions, RouteConditionsRefuseTheirDocuments) {
  // The condition is listed twice on purpose: each failing entry adds its message, and they are
  // joined by a comma without a space.
  const json twice = json::array({{{"ID", kSpecCondition}, {"Name", "Спецификация"}, {"Context", json::object()}},
                                  {{"ID", kSpecCondition}, {"Name", "Спецификация"}, {"Context", json::object()}}});
  const std::uint64_t demands = Route("Условия потребностей", {{"a", "ev_user"}}, twice);
  Demand(9841, "ПТ-41");
  EXPECT_EQ(
      Start("demand", {9841}, demands)["Result"],
      json::array({Outcome(
          "ПТ-41", std::string(mass::kConditionsFailed) + "нет спецификации у 9841,нет спецификации у 9841", false)}));
  EXPECT_EQ(Approvals("demand", 9841), "0");

  // Here the condition is a bare id string instead of an object with ID, Name and Context; both
  // shapes are read.
  const std::uint64_t procedures =
      Route("Условия процедур", {{"a", "ev_user"}}, json::array({std::string(kSpecCondition)}));
  Procedure(9842, "П-42");
  const json done = Start("procedure", {9842}, procedures);
  ASSERT_EQ(done["Result"].size(), 1u) << done.dump();
  EXPECT_EQ(done["Result"][0]["Message"], "Документ не соответствует следующим условиям: нет спецификации у 9842");
  EXPECT_EQ(Approvals("procedure", 9842), "0");
}

TEST_F(MassActions, AnUnloadableDocumentEndsTheRequestWithItsError) {
  const std::uint64_t route = Route("Маршрут", {{"a", "ev_user"}});
  // 9854 is left out, so the fourth document of the request cannot be loaded.
  for (std::uint64_t id : {9851, 9852, 9853, 9855}) Contract(id, "Д-" + std::to_string(id));
  const json done = Start("contract", {9851, 9852, 9853, 9854, 9855}, route);
  ASSERT_TRUE(done.contains("error")) << done.dump();
  // The error is the whole answer. The outcomes of the documents already started are not reported,
  // so the database is asked about them below.
  EXPECT_EQ(done.size(), 1u);
  // Those before it stay started; the one after it was never reached.
  for (std::uint64_t id : {9851, 9852, 9853}) EXPECT_EQ(Approvals("contract", id), "1") << id;
  // Documents are handled one after another and earlier starts are not rolled back.
  EXPECT_EQ(Approvals("contract", 9855), "0");
}

TEST_F(MassActions, AnInvalidPostStartsNothing) {
  const std::uint64_t route = Route("Маршрут", {{"a", "ev_user"}});
  Contract(9861, "Д-61");
  // No route: the form again, with its error at the route.
  const json form = Start("contract", {9861}, 0);
  EXPECT_EQ(form["Action"], "form");
  EXPECT_EQ(form["Url"], "/mass_approval/contract/");
  // The returned form has a different button from the first one, which says "Отправить".
  EXPECT_EQ(form["Form"]["b"], "Сохранить");
  ASSERT_EQ(form["Form"]["e"].size(), 3u) << form.dump();
  EXPECT_EQ(form["Form"]["e"][1]["er"], "Поле не должно быть пустым");
  // The routes are offered again along with the error, so the user can choose one without
  // reopening the form.
  EXPECT_EQ(form["Form"]["e"][1]["o"], json::array({{{"n", "Маршрут"}, {"v", std::to_string(route)}}}));

  // 10'001 characters are refused at the comment field and 10'000 are accepted in the line after.
  // The letters are ASCII, so bytes and characters give the same count here.
  const json long_comment = Start("contract", {9861}, route, std::string(10'001, 'a'));
  EXPECT_EQ(long_comment["Form"]["e"][0]["er"], mass::kTooLongComment) << long_comment.dump().substr(0, 500);
  EXPECT_EQ(Start("contract", {9861}, route, std::string(10'000, 'a'))["Result"][0]["Complete"], true);
  // The accepted start has left an approval and a state on the contract. Both are cleared so that
  // the zero counts below speak for the later requests alone.
  One("DELETE FROM approval.approvals RETURNING 1");
  One("UPDATE contracts.contracts SET current_approval_state = '' RETURNING 1");

  // One more id than the limit: refused whole.
  std::vector<std::uint64_t> ids(ma::kDefaultLimit, 9861);
  // Repeated ids count towards the limit: 500 copies of one id plus this one make 501, and the
  // request is refused before any document is handled.
  ids.push_back(9861);
  EXPECT_EQ(Start("contract", ids, route), json({{"error", "Слишком много документов: не более 500"}}));
  EXPECT_EQ(Approvals("contract", 9861), "0");

  // The mass start is a POST only; a cross-site one is refused.
  EXPECT_EQ(Serve(*app_, Req("GET", "/mass_approval/contract/", {}, Cookies("ma_full"))).Status(), 405);
  auto cross = Req("POST", "/mass_approval/contract/", "x=1", Cookies("ma_full"));
  // This header is how a browser marks a request sent from another site; the answer is 403 despite
  // a valid session cookie.
  cross.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Serve(*app_, cross).Status(), 403);
  EXPECT_EQ(Approvals("contract", 9861), "0");
}

}  // namespace
}  // namespace registry_mass_actions_test
