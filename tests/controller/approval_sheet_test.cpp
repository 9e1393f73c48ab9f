// The approval sheets over the real approval runtime, field library, contracts and demands
// services and the back end's stand-in: rights before routes, the decision form, the posted
// decisions with their outcomes and start conditions, the view entries and the old addresses.
#include "controller/approval/approval.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "controller/common/header.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/procedure/meta/form/form.h"
#include "server/vezede/vezede.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "services/contract/server.h"
#include "services/demands/server.h"
#include "services/elements/server.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "tools/standins/backend/standin.h"

namespace approval_sheet_test {
namespace {

using controllertest::Contains;
using controllertest::Escape;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace ao = services::approval_object;

// Explicit ids of the fixture's rows, inserted again for each case by SetUp. They differ from kind
// to kind, so a view entry or approval written for the wrong document cannot be counted for the
// right one. kPlan is only the parent row of kItem: the plan sheet, its rights and its log entries
// belong to the item.
constexpr std::uint64_t kContract = 9701, kDemand = 9702, kPlan = 9703, kItem = 9704, kProcedure = 9705;
constexpr std::uint64_t kUnheldRole = 424242;
// Routes name the condition by this id, while SetUpTestSuite binds the failing check under the
// alias "cnd_obj_tsk__has_specification". The condition tests pass only as long as the first still
// leads to the second, so the two have to change together.
constexpr std::string_view kSpecCondition = "CONDITION_GO_ITEM_HAS_SPECIFICATION";
// Routes are offered for documents of the listed types; the fixture's documents have type 0.
constexpr std::string_view kSettings =
    R"({"contract_templates": [0], "demand_templates": [0], "procedure_templates": [0]})";

std::string S(std::uint64_t id) { return controllertest::Ids().EncryptURLUint(id); }

// The rights of the four kinds, all of them, or the view right alone.
json AllRights() {
  // The names follow no single pattern: contract and demand have "approve_start" where the other
  // two have "approval_start", and only demand has "approve_edit". A name changed to fit its
  // neighbours would quietly take that right away from the full user. A braced list of plain
  // strings becomes a JSON array, which is the form the documents' rights map holds per user.
  return {
      "contract_approval_view",  "contract_approve_start",   "contract_approval_withdraw",  "contract_approval_edit",
      "demand_approval_view",    "demand_approve_start",     "demand_approval_withdraw",    "demand_approve_edit",
      "gpz_approval_view",       "gpz_approval_start",       "gpz_approval_withdraw",       "gpz_approval_edit",
      "procedure_approval_view", "procedure_approval_start", "procedure_approval_withdraw", "procedure_approval_edit"};
}
json ViewRights() {
  return {"contract_approval_view", "demand_approval_view", "gpz_approval_view", "procedure_approval_view"};
}

// Whether the page's radio of the decision is checked.
bool Chosen(const std::string& body, const std::string& event) {
  // Works on the text between the last "<input" before the marker and the marker itself, so "
  // checked" is seen only if the template writes it ahead of data-test. A radio missing from the
  // page gives false just like an unchecked one; a test that needs the difference has to look for
  // the marker as well.
  const auto at = body.find("data-test=\"event-" + event + "\"");
  if (at == std::string::npos) return false;
  const auto from = body.rfind("<input", at);
  return from != std::string::npos && body.substr(from, at - from).find(" checked") != std::string::npos;
}

// The four sheets of the fixture's documents, with the document's log object and id.
struct Kind {
  // Doubles as the object name in approval.approvals, see Approvals(). The event log has its own
  // name for the plan position, "gpz_item" against "gpz" here, hence the separate log_object.
  std::string name;
  std::string path;  // the sheet's address
  std::string page_marker;
  std::string log_object;
  std::uint64_t log_id;
};
// Tests pick kinds by position, 0 for the contract, 1 for the demand and 3 for the procedure, so
// new kinds belong at the end. The plan position's address carries the document in its second
// segment, the other three in the first.
std::vector<Kind> Kinds() {
  return {
      {"contract", "/object_approval/contract/" + S(kContract) + "/Qw/", "Договор №", "contract", kContract},
      {"demand", "/object_approval/demand_item/" + S(kDemand) + "/Qw/", "Потребность Бумага", "demand", kDemand},
      {"gpz", "/object_approval/gpz/Qw/" + S(kItem) + "/", "Заявка на закупку", "gpz_item", kItem},
      {"procedure", "/object_approval/procedure/" + S(kProcedure) + "/Qw/", "Процедура П-1", "procedure", kProcedure},
  };
}

class ApprovalSheets : public controllertest::PageSuite {
 protected:
  struct Clients {
    std::shared_ptr<const ao::Client> approval;
    std::shared_ptr<const services::elements::Client> elements;
    std::shared_ptr<const services::contract::Client> contracts;
    std::shared_ptr<const services::demands::Client> demands;
  };
  // Stays empty until SetUpTestSuite has brought up all four services. A null approval client is
  // thus the sign of a failed suite set-up, and SetUp tests for exactly that.
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  // User ids by login, filled once for the suite. The rights maps of the documents are keyed by
  // these ids, so the users must exist before SetUp writes any document.
  static std::map<std::string, std::uint64_t>& Logins() {
    static std::map<std::string, std::uint64_t> m;
    return m;
  }
  // The catalogue the demand and procedure starts are judged by: the specification
  // condition fails with the document's id.
  static std::shared_ptr<components::event_lib::Conditions>& Catalogue() {
    static std::shared_ptr<components::event_lib::Conditions> c;
    return c;
  }

  // The early returns report nothing themselves: they leave Services_() empty, and each case that
  // the base set-up has not already skipped then fails at SetUp's assertion. The clients are
  // stored in one step after all services are up, so a half-filled set is never seen.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // Only the templates accepted here are asked for: the layout, the approval sheets, and the
    // procedure element templates for the stage fields. A sheet that starts to use a template from
    // elsewhere needs its name added.
    site_ = controllertest::LoadSite([](const std::string& name) {
      return controllertest::LayoutTemplate(name) || name.starts_with("approval/") ||
             name == "procedure/element.html" || name.starts_with("procedure/elements/");
    });
    if (!testsupport::PgEnv::Read()) return;
    Catalogue() = std::make_shared<components::event_lib::Conditions>();
    // The check fails for every document and puts the id it was asked about into the message. A
    // test can then tell that the right document was judged: the demand's start must show the text
    // ending in 9702, the procedure's the one ending in 9705.
    const auto bound = Catalogue()->BindAlias("cnd_obj_tsk__has_specification", [](const auto& ctx) -> base::Result<> {
      return base::Fail(base::Code::kConflict, "нет спецификации у " + std::to_string(ctx.ObjectId));
    });
    if (!bound) return;
    auto approval =
        AddService("approval-object", [](lib::rpc::Listener& l) { ao::InitServer({.pool = Pool()}, l, {}); });
    auto elements = AddService("elements", [](lib::rpc::Listener& l) {
      services::elements::InitServer(
          {.pool = Pool(), .salt = "page_salt", .templates = controllertest::kTemplates.string() + "/"}, l, {});
    });
    auto contracts =
        AddService("contract", [](lib::rpc::Listener& l) { services::contract::InitServer({.pool = Pool()}, l, {}); });
    auto demands =
        AddService("demands", [](lib::rpc::Listener& l) { services::demands::InitServer({.pool = Pool()}, l, {}); });
    if (!approval || !elements || !contracts || !demands) return;
    Services_() = Clients{
        .approval = std::make_shared<const ao::Client>(approval),
        .elements = std::make_shared<const services::elements::Client>(elements),
        .contracts = std::make_shared<const services::contract::Client>(contracts),
        .demands = std::make_shared<const services::demands::Client>(demands),
    };
    // The first three users share one role, so they all pass the route guard and differ only in
    // what the documents' current_rights grant them. The outsider's role has another route list
    // and is stopped by the guard, before any document matters.
    const auto route_role = AddRouteRole("{8000,8001}");
    for (const std::string login : {"as_full", "as_viewer", "as_blind"})
      Logins()[login] = AddRoleUser(login, route_role, 0, "Согласующий");
    Logins()["as_outsider"] = AddRoleUser("as_outsider", AddRouteRole("{5000}"), 0);
  }

  // The clients, the catalogue and the templates are static and would otherwise outlive the suite.
  // They are let go before the base class takes down what it set up, the reverse of the order they
  // were made in.
  static void TearDownTestSuite() {
    Services_() = {};
    Catalogue().reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure inside PageSuite::SetUp() returns only from that function, so it
    // has to be asked for here before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Services_().approval) << "services";
    // Gives each case its own prefix, "s1-", "s2-" and so on. Stage guids start with it and
    // Field() takes its digits for the alias, so neither repeats within one run.
    static std::atomic<int> next{1};
    tag_ = "s" + std::to_string(next++) + "-";
    // Referring rows go before the rows they refer to: history before approvals, stage users
    // before stages, plan items before plans. The library's elements.fields is not cleared, which
    // is why Field() needs an alias of its own for each case.
    for (std::string_view t :
         {"approval.approval_history", "approval.approvals", "approval.connections", "approval.route_stage_users",
          "approval.route_stages", "approval.routes", "contracts.contracts", "demand.items", "gpz.gpz_items", "gpz.gpz",
          "procedure_1.procedures", "event_log.log_entries"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    const std::uint64_t org = Organisation().org;
    // An object from user id to the list of rights, written to all four documents alike.
    // "as_blind" is left out on purpose: it passes the route guard but holds no right on any
    // document, which is the 403 case.
    const json rights = {{Id("as_full"), AllRights()}, {Id("as_viewer"), ViewRights()}};
    One("INSERT INTO contracts.contracts (contracts_id, organization_id, meta_info, current_rights)"
        " VALUES ($1, $2, '{\"form_values\": {\"contract_number\": {\"v\": \"Д-1\"}}}', $3::jsonb) RETURNING 1",
        db::Args(kContract, org, rights.dump()));
    One("INSERT INTO demand.items (id, organization_id, meta_info, current_rights)"
        " VALUES ($1, $2, '{\"form_values\": {\"tender_object\": {\"v\": \"Бумага\"}}}', $3::jsonb) RETURNING 1",
        db::Args(kDemand, org, rights.dump()));
    // The plan comes first because the item names it in gpz_id. It gets no rights of its own; the
    // sheet is judged by those of the item below.
    One("INSERT INTO gpz.gpz (id, organization_id, number, year) VALUES ($1, $2, 'ПЗ-1', 2026) RETURNING 1",
        db::Args(kPlan, org));
    One("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, pos_number, meta_info, current_rights)"
        " VALUES ($1, $2, $3, 4, '{\"gpz_number\": \"ПЗ-1\", \"form_values\": {\"tender_object\": {\"v\": "
        "\"Стулья\"}}}',"
        " $4::jsonb) RETURNING 1",
        db::Args(kItem, kPlan, org, rights.dump()));
    One("INSERT INTO procedure_1.procedures (id, organization_id, number, meta_info, current_rights)"
        " VALUES ($1, $2, 'П-1', '{}', $3::jsonb) RETURNING 1",
        db::Args(kProcedure, org, rights.dump()));
    BuildApp();
  }

  void BuildApp() {
    standin_ = std::make_shared<standins::backend::Standin>(
        standins::backend::Handles{.pool = Pool(), .ids = controllertest::Ids(), .conditions = Catalogue()});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.approval_object = Services_().approval;
    deps.clients.elements = Services_().elements;
    deps.clients.contract = Services_().contracts;
    deps.clients.demands = Services_().demands;
    // Plan positions and procedures are reached over HTTP through peer_, unlike the four clients
    // above, which talk to the suite's services. Only these two kinds can therefore be disturbed
    // from the peer's side.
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
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(
        deps, controller::approval::Routes(deps, {.header = header, .conditions = Catalogue()})));
  }

  std::string Id(const std::string& login) { return std::to_string(Logins().at(login)); }

  // A text field of the library under an alias unique to the case (twenty letters and digits); the
  // alias and its stage-form entry.
  std::pair<std::string, json> Field(const std::string& stem, const std::string& label) {
    // The tag without its "s" and dash, then zeros up to twenty characters. In case 12,
    // "KindField" has 9 letters and "12" has 2, so 9 zeros go between them. Stem and digits
    // together must not exceed twenty: the unsigned subtraction would wrap and the string
    // constructor would throw.
    const std::string digits = tag_.substr(1, tag_.size() - 2);
    const std::string alias = stem + std::string(20 - stem.size() - digits.size(), '0') + digits;
    const std::string id =
        One("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label) VALUES ($1, 2, $2,"
            " $3) RETURNING field_id",
            db::Args(Organisation().org, alias, label));
    EXPECT_FALSE(id.empty());
    return {alias, json{{"i", id.empty() ? 0 : std::stoull(id)}, {"n", alias}, {"t", 2}}};
  }

  // A route of the organisation for the kinds with stages (name, participant kind) one after
  // the other, the conditions and, unless 0, its id; the id.
  std::uint64_t Route(const std::string& name, const std::vector<std::pair<std::string, std::string>>& stages,
                      const json& conditions = json::array(), std::uint64_t id = 0,
                      const json& meta = {{"decisions", {"approval-next", "approval-fail"}}}) {
    // With id 0 the database picks the id. With a given id the placeholders shift: the id takes $4
    // and the settings move to $5, so the two argument lists must be kept in step with the two
    // statements.
    const std::string route =
        One(id == 0 ? "INSERT INTO approval.routes (organization_id, name, active, object_list_json, route_conditions,"
                      " object_settings_json) VALUES ($1, $2, 1, '[\"contract\",\"demand\",\"gpz\",\"procedure\"]',"
                      " $3, $4) RETURNING id"
                    : "INSERT INTO approval.routes (id, organization_id, name, active, object_list_json,"
                      " route_conditions, object_settings_json) VALUES ($4, $1, $2, 1,"
                      " '[\"contract\",\"demand\",\"gpz\",\"procedure\"]', $3, $5) RETURNING id",
            id == 0 ? db::Args(Organisation().org, name, conditions.dump(), kSettings)
                    : db::Args(Organisation().org, name, conditions.dump(), id, kSettings));
    // The route is a chain of connections. For stages a and b under tag "s5-" the rows are start
    // to "s5-a", "s5-a" to "s5-b", and "s5-b" to accept, three in all. A route without stages
    // would lead from start straight to accept.
    std::string from(ao::kStartBlock);
    for (const auto& [stage, kind] : stages) {
      // Tests build this same string again to name a stage in "stages[]" or to find its history
      // row. An "ev_not_defined" stage gets no row in route_stage_users below: its people have to
      // come with the start.
      const std::string guid = tag_ + stage;
      One("INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info) VALUES ($1, $2, $3, $4, $5)"
          " RETURNING 1",
          db::Args(guid, route, "Этап " + stage, kind, meta.dump()));
      // A role stage names a role nobody holds.
      if (kind == "ev_user" || kind == "ev_role")
        One("INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES ($1, $2, $3)"
            " RETURNING 1",
            db::Args(guid, kind == "ev_user" ? Logins().at("as_full") : kUnheldRole, kind));
      One("INSERT INTO approval.connections (out, \"in\", route_id) VALUES ($1, $2, $3) RETURNING 1",
          db::Args(from, guid, route));
      from = guid;
    }
    One("INSERT INTO approval.connections (out, \"in\", route_id) VALUES ($1, $2, $3) RETURNING 1",
        db::Args(from, std::string(ao::kAcceptBlock), route));
    // An insert that gave back no id ends the case here, since stoull throws on an empty string.
    return std::stoull(route);
  }

  // Signs in once per login and case and then keeps the session. Form field names are hashed with
  // the session, so the names from Input() and the cookie of the request must come from the same
  // sign-in.
  std::string Cookies(const std::string& login) {
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  std::string Input(const std::string& login, std::string_view name) {
    return lib::procedure::meta::form::Hash(SessionOf(Cookies(login)), name);
  }
  http::Response Get(const std::string& target, const std::string& login = "as_full") {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  // A decision by field name; "stages[]" goes as it is.
  http::Response Post(const std::string& target, const std::map<std::string, std::string>& fields,
                      const std::string& login = "as_full", const std::vector<std::string>& stages = {}) {
    // The fields go out in the map's order, that is by plain name, each under its hashed name.
    // "stages[]" is repeated once per setting under its literal name, already escaped. With
    // nothing to send, a dummy pair keeps the body from being empty.
    std::string body;
    for (const auto& [name, value] : fields)
      body += (body.empty() ? "" : "&") + Escape(Input(login, name)) + "=" + Escape(value);
    for (const auto& s : stages) body += (body.empty() ? "" : "&") + std::string("stages%5B%5D=") + Escape(s);
    if (body.empty()) body = "x=1";
    return Serve(*app_, Req("POST", target, body, Cookies(login)));
  }

  // View entries of the sheet on the object.
  std::string Views(const std::string& object, std::uint64_t id) {
    // Counts by the log's own object name, so callers pass log_object and not name. Most tests
    // compare the count before and after a request, because earlier requests of the case have left
    // entries too.
    return One(
        "SELECT count(*) FROM event_log.log_entries e JOIN event_log.log_objects o ON o.object_id = e.object_id"
        " WHERE e.comment = 'Просмотр листа согласования' AND o.object_name = $1 AND o.object_value = $2",
        db::Args(object, id));
  }
  // Counts finished approvals as well as running ones, so "0" means that the document has never
  // had an approval in this case.
  std::string Approvals(const std::string& object, std::uint64_t id) {
    return One("SELECT count(*) FROM approval.approvals WHERE object = $1 AND object_id = $2", db::Args(object, id));
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::unique_ptr<diverere::App> app_;
  std::map<std::string, std::string> cookies_;
  std::string tag_;
};

// --- the sheet

TEST_F(ApprovalSheets, RightsDecideWhatEachSheetOffers) {
  Route("Маршрут", {{"a", "ev_user"}});
  struct Case {
    std::string login;
    int status;
    bool start;  // the start is offered
  };
  // The three outcomes come from the rights alone: all rights open the sheet with its form, the
  // view right opens it without one, and no right at all gives 403.
  const std::vector<Case> cases = {{"as_full", 200, true}, {"as_viewer", 200, false}, {"as_blind", 403, false}};
  for (const Kind& k : Kinds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(k.name + " " + c.login);
      const std::string before = Views(k.log_object, k.log_id);
      const auto w = Get(k.path, c.login);
      ASSERT_EQ(w.Status(), c.status) << w.Body().substr(0, 2000);
      // A refused reader must leave no trace in the log, while each sheet shown adds exactly one
      // entry.
      if (c.status != 200) {
        EXPECT_EQ(Views(k.log_object, k.log_id), before);
        continue;
      }
      EXPECT_EQ(std::stoi(Views(k.log_object, k.log_id)), std::stoi(before) + 1);
      EXPECT_TRUE(Contains(w.Body(), k.page_marker)) << k.page_marker;
      EXPECT_EQ(Contains(w.Body(), "data-test=\"event-approval-start\""), c.start);
      // The start is the only action offered: it is the one chosen.
      EXPECT_EQ(Chosen(w.Body(), "approval-start"), c.start);
      // Nothing is offered to a viewer, so there is no form at all.
      EXPECT_EQ(Contains(w.Body(), "Отправить на согласование"), c.start);
      EXPECT_EQ(Contains(w.Body(), "data-test=\"decision-form\""), c.start);
    }
  }
}

TEST_F(ApprovalSheets, RoutesAreOfferedByLabelWithTheirExactIds) {
  // Labels, ids and insertion order all disagree, so only sorting by label gives А, Б, В: by id
  // the route 11 would come first, by insertion Б would. The two large ids sit at the top of the
  // signed 32-bit range and differ by one, so rounding or an exponent form would break the exact
  // option text.
  Route("Б маршрут", {{"b", "ev_user"}}, json::array(), 2147483647);
  Route("А маршрут", {{"a", "ev_user"}}, json::array(), 2147483646);
  Route("В маршрут", {{"c", "ev_user"}}, json::array(), 11);
  const auto w = Get(Kinds()[0].path);
  ASSERT_EQ(w.Status(), 200);
  const std::string& b = w.Body();
  const auto a = b.find("<option value=\"2147483646\">А маршрут</option>");
  const auto bb = b.find("<option value=\"2147483647\">Б маршрут</option>");
  const auto c = b.find("<option value=\"11\">В маршрут</option>");
  ASSERT_NE(a, std::string::npos) << b;
  ASSERT_NE(bb, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, bb);
  EXPECT_LT(bb, c);
  // The start fields; no stage waits.
  EXPECT_TRUE(Contains(b, "Комментарий к решению"));
  EXPECT_FALSE(Contains(b, "data-test=\"edit-access\""));
}

TEST_F(ApprovalSheets, AnUnreadableDecisionRowKeepsThePage) {
  const std::uint64_t route = Route("Маршрут", {{"a", "ev_user"}});
  // A finished approval with two history rows: in the first "user" is a string where an object is
  // expected, in the second it is well formed. The page must still answer 200 and show the person
  // from the second row, last name first.
  One("INSERT INTO approval.approvals (id, object, object_id, route_id, current, current_states, finished)"
      " VALUES (77001, 'contract', $1, $2, '', '{}', 1) RETURNING 1",
      db::Args(kContract, route));
  One("INSERT INTO approval.approval_history (approval_id, guid, routes_id, user_id, meta_info, state)"
      " VALUES (77001, $1, $2, $3, '{\"user\": \"кто-то\"}', 1), (77001, $1, $2, $3, $4, 1) RETURNING 1",
      db::Args(tag_ + "a", route, Logins().at("as_full"),
               json{{"user", {{"i", Logins().at("as_full")}, {"l", "Решалов"}, {"f", "Пётр"}}}}.dump()));
  const auto w = Get(Kinds()[0].path);
  ASSERT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "Решалов Пётр")) << w.Body();
}

// --- decisions

TEST_F(ApprovalSheets, RefusedAndEmptyEventsSendNothing) {
  Route("Маршрут", {{"a", "ev_user"}});
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const std::string own = k.path.substr(0, k.path.size() - 1);
    // A withdrawal is not offered while nothing runs.
    auto refused = Post(k.path, {{"approval-event", "approval-withdraw"}});
    EXPECT_EQ(refused.Status(), 303);
    const std::string location = refused.Header().Get("Location");
    // "/object_approval/" is 17 characters long, so the search finds the slash that ends the kind.
    // For the contract the required prefix is "/object_approval/contract/"; where exactly below it
    // the redirect leads is left open.
    EXPECT_TRUE(location.starts_with(k.path.substr(0, k.path.find('/', 17) + 1))) << location;
    // A start without the start right is refused the same way.
    EXPECT_EQ(Post(k.path, {{"approval-event", "approval-start"}}, "as_viewer").Status(), 303);
    // Taken after the two refused posts, so that only the empty event is measured. It shows the
    // sheet again with the field error, and that counts as one view.
    const std::string views = Views(k.log_object, k.log_id);
    auto empty = Post(k.path, {{"approval-event", ""}});
    EXPECT_EQ(empty.Status(), 200);
    EXPECT_TRUE(Contains(empty.Body(), "Поле не должно быть пустым или 0"));
    EXPECT_EQ(std::stoi(Views(k.log_object, k.log_id)), std::stoi(views) + 1);
    EXPECT_EQ(Approvals(k.name, k.log_id), "0");
  }
}

TEST_F(ApprovalSheets, AStartWithoutARouteEndsPerKind) {
  Route("Маршрут", {{"a", "ev_user"}});
  // Contract and plan position ask the runtime with "<nil>", the demand cannot read the route,
  // the procedure asks the back end with none: every one of them fails.
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    auto w = Post(k.path, {{"approval-event", "approval-start"}, {"approval-workflow", ""}});
    // Only failure is required, not a particular status, because each kind fails at a different
    // point. What matters for all of them is that no approval comes into being.
    EXPECT_GE(w.Status(), 400) << w.Body().substr(0, 500);
    EXPECT_EQ(Approvals(k.name, k.log_id), "0");
  }
}

TEST_F(ApprovalSheets, AChosenUserDecidesAndTheStarterWithdraws) {
  const std::uint64_t route = Route("Выбор при запуске", {{"nd", "ev_not_defined"}});
  const Kind k = Kinds()[0];
  // One setting maps the stage's guid to the user ids chosen for it, for example [{"s7-nd":
  // [15]}]. The starter names himself here, which is why the same user can both decide and
  // withdraw afterwards.
  const std::string stages = "[{\"" + tag_ + "nd\": [" + Id("as_full") + "]}]";
  const std::string views = Views(k.log_object, k.log_id);
  auto started = Post(k.path,
                      {{"approval-event", "approval-start"},
                       {"approval-workflow", std::to_string(route)},
                       {"approval-comment", "прошу согласовать"}},
                      "as_full", {stages});
  ASSERT_EQ(started.Status(), 302) << started.Body().substr(0, 2000);
  EXPECT_EQ(started.Header().Get("Location"), k.path.substr(0, k.path.size() - 1));
  // A successful start answers with a redirect and is not a view; the entry is written when the
  // sheet is next opened.
  EXPECT_EQ(Views(k.log_object, k.log_id), views);
  EXPECT_EQ(Approvals("contract", kContract), "1");
  // The runtime may rebuild the rights as the approval moves: the fixture's stay.
  const json rights = {{Id("as_full"), AllRights()}, {Id("as_viewer"), ViewRights()}};
  One("UPDATE contracts.contracts SET current_rights = $2::jsonb, current_approval_state = 'approving'"
      " WHERE contracts_id = $1 RETURNING 1",
      db::Args(kContract, rights.dump()));

  auto sheet = Get(k.path);
  ASSERT_EQ(sheet.Status(), 200);
  EXPECT_TRUE(Contains(sheet.Body(), "data-test=\"event-approval-next\"")) << sheet.Body();
  // Approve, decline and withdraw: none is chosen for the person.
  for (const std::string event : {"approval-next", "approval-fail", "approval-withdraw"}) {
    EXPECT_TRUE(Contains(sheet.Body(), "data-test=\"event-" + event + "\"")) << event;
    EXPECT_FALSE(Chosen(sheet.Body(), event)) << event;
  }
  auto unchosen = Post(k.path, {{"approval-event", ""}});
  EXPECT_EQ(unchosen.Status(), 200);
  EXPECT_TRUE(Contains(unchosen.Body(), "Поле не должно быть пустым или 0"));
  EXPECT_TRUE(Contains(sheet.Body(), "data-test=\"edit-access\""));
  EXPECT_FALSE(Contains(sheet.Body(), "Комментарий к решению"));
  EXPECT_TRUE(Contains(sheet.Body(), "Отправить решение"));

  auto decided = Post(k.path, {{"approval-event", "approval-next"}});
  ASSERT_EQ(decided.Status(), 302) << decided.Body().substr(0, 2000);
  EXPECT_EQ(One("SELECT count(*) FROM approval.approval_history WHERE btrim(guid) LIKE $1 AND state = 1",
                db::Args(tag_ + "nd%")),
            "1");
  // The decision's row shows when it was taken, in the reader's zone: the suite's users have zone 3.
  const std::string at =
      One("SELECT to_char(date_decision AT TIME ZONE 'America/Anchorage', 'DD.MM.YYYY HH24:MI')"
          " FROM approval.approval_history"
          " WHERE btrim(guid) LIKE $1 AND state = 1",
          db::Args(tag_ + "nd%"));
  // "DD.MM.YYYY HH24:MI" is 10 + 1 + 5 = 16 characters. Without this check an empty result would
  // turn the last search into one for an empty date cell, and that could match.
  ASSERT_EQ(at.size(), 16u) << at;
  // The decision may have changed the document's rights again, so they are put back before the
  // sheet is read.
  One("UPDATE contracts.contracts SET current_rights = $2::jsonb WHERE contracts_id = $1 RETURNING 1",
      db::Args(kContract, rights.dump()));
  const std::string after = Get(k.path).Body();
  EXPECT_TRUE(Contains(after, "data-test=\"row-date\">" + at + "<")) << after;
}

TEST_F(ApprovalSheets, ADemandStartFailingItsConditionsShowsThemAll) {
  // The same condition twice, so the page must show the failure twice. A start that stopped at its
  // first failed condition, or merged equal messages, would show it once and fail the second
  // search below.
  const json twice = json::array({{{"ID", kSpecCondition}, {"Name", "Спецификация"}, {"Context", json::object()}},
                                  {{"ID", kSpecCondition}, {"Name", "Спецификация"}, {"Context", json::object()}}});
  const std::uint64_t route = Route("С условиями", {{"a", "ev_user"}}, twice);
  const Kind k = Kinds()[1];
  const std::string views = Views(k.log_object, k.log_id);
  auto w = Post(k.path, {{"approval-event", "approval-start"}, {"approval-workflow", std::to_string(route)}});
  ASSERT_EQ(w.Status(), 200) << w.Body().substr(0, 2000);
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"condition-errors\""));
  const std::string failure = "нет спецификации у " + std::to_string(kDemand);
  const auto first = w.Body().find(failure);
  ASSERT_NE(first, std::string::npos) << w.Body();
  EXPECT_NE(w.Body().find(failure, first + 1), std::string::npos);
  EXPECT_FALSE(Contains(w.Body(), "data-test=\"edit-access\""));
  // The sheet is shown again with status 200, yet no view is logged, unlike after an empty event.
  EXPECT_EQ(Views(k.log_object, k.log_id), views);
  EXPECT_EQ(Approvals("demand", kDemand), "0");
}

TEST_F(ApprovalSheets, AProcedureStartAsksTheBackEndsConditions) {
  // Here the route lists the condition as a bare string, while the demand test uses objects with
  // ID, Name and Context. The expected message carries the procedure's id, which proves that the
  // check ran for this document.
  const std::uint64_t route = Route("С условиями", {{"a", "ev_user"}}, json::array({std::string(kSpecCondition)}));
  const Kind k = Kinds()[3];
  auto w = Post(k.path, {{"approval-event", "approval-start"}, {"approval-workflow", std::to_string(route)}});
  ASSERT_EQ(w.Status(), 200) << w.Body().substr(0, 2000);
  EXPECT_TRUE(Contains(w.Body(), "нет спецификации у " + std::to_string(kProcedure))) << w.Body();
  EXPECT_EQ(Approvals("procedure", kProcedure), "0");
}

TEST_F(ApprovalSheets, TooManyStageSettingsAreRefused) {
  const std::uint64_t route = Route("Маршрут", {{"a", "ev_user"}});
  auto w = Post(Kinds()[0].path, {{"approval-event", "approval-start"}, {"approval-workflow", std::to_string(route)}},
                "as_full", std::vector<std::string>(controller::approval::kMaxStageSettings + 1, "[]"));
  EXPECT_EQ(w.Status(), 400);
  EXPECT_EQ(Approvals("contract", kContract), "0");
}

// A stage field that the stage requires for declining only.
TEST_F(ApprovalSheets, AStageFieldIsRequiredForItsDecisionsOnly) {
  const auto [clean, entry] = Field("ReasonField", "Причина отказа");
  // "form" lists the stage's fields, and "fa" maps a field's alias to the decisions that require
  // it, here {"<alias>": ["approval-fail"]}. The same empty value must therefore stop a decline
  // and let an approval pass.
  const json meta = {{"decisions", {"approval-next", "approval-fail"}},
                     {"form", json::array({entry})},
                     {"fa", {{clean, {"approval-fail"}}}}};
  Route("Маршрут", {{"a", "ev_user"}, {"b", "ev_user"}}, json::array(), 0, meta);
  const Kind k = Kinds()[0];
  // SetUp has emptied the table, so the highest id is that of the route just made.
  const std::uint64_t route = std::stoull(One("SELECT max(id) FROM approval.routes"));
  ASSERT_EQ(Post(k.path, {{"approval-event", "approval-start"}, {"approval-workflow", std::to_string(route)}}).Status(),
            302);
  const json rights = {{Id("as_full"), AllRights()}};
  One("UPDATE contracts.contracts SET current_rights = $2::jsonb WHERE contracts_id = $1 RETURNING 1",
      db::Args(kContract, rights.dump()));
  auto sheet = Get(k.path);
  ASSERT_EQ(sheet.Status(), 200);
  EXPECT_TRUE(Contains(sheet.Body(), "Причина отказа")) << sheet.Body();
  EXPECT_FALSE(Contains(sheet.Body(), "Маршрут согласования"));

  auto declined = Post(k.path, {{"approval-event", "approval-fail"}, {clean, ""}});
  EXPECT_EQ(declined.Status(), 200);
  EXPECT_TRUE(Contains(declined.Body(), "Поле не должно быть пустым при выбранном решении")) << declined.Body();
  // State 3 is looked for after the decline and state 1 after approvals elsewhere in these tests;
  // no such row means that the refused decision never reached the history.
  EXPECT_EQ(One("SELECT count(*) FROM approval.approval_history WHERE state = 3"), "0");

  auto approved = Post(k.path, {{"approval-event", "approval-next"}, {clean, ""}});
  EXPECT_EQ(approved.Status(), 302) << approved.Body().substr(0, 2000);
}

// A stage's condition lines apply to a decision: the second field is required while the
// first holds "1".
TEST_F(ApprovalSheets, AStageConditionLineRefusesTheDecision) {
  const auto [kind_alias, kind_entry] = Field("KindField", "Вид замечания");
  const auto [note_alias, note_entry] = Field("NoteField", "Пояснение");
  // The line in "l" is put together from the two aliases, which therefore have to be usable as
  // plain identifiers. Field() ensures this by making them of letters followed by digits only.
  const json meta = {{"decisions", {"approval-next", "approval-fail"}},
                     {"form", json::array({kind_entry, note_entry})},
                     {"l", "if " + kind_alias + " == \"1\" then " + note_alias + ":ValidateNotEmpty() end"}};
  const std::uint64_t route = Route("Маршрут", {{"a", "ev_user"}, {"b", "ev_user"}}, json::array(), 0, meta);
  const Kind k = Kinds()[0];
  ASSERT_EQ(Post(k.path, {{"approval-event", "approval-start"}, {"approval-workflow", std::to_string(route)}}).Status(),
            302);
  One("UPDATE contracts.contracts SET current_rights = $2::jsonb WHERE contracts_id = $1 RETURNING 1",
      db::Args(kContract, json{{Id("as_full"), AllRights()}}.dump()));
  const std::string decided = "SELECT count(*) FROM approval.approval_history WHERE state = 1";
  // Counted once the approval is running, so that rows written by the start itself do not enter
  // the comparison.
  const std::string before = One(decided);

  auto refused = Post(k.path, {{"approval-event", "approval-next"}, {kind_alias, "1"}, {note_alias, ""}});
  EXPECT_EQ(refused.Status(), 200);
  EXPECT_TRUE(Contains(refused.Body(), "has-error")) << refused.Body();
  EXPECT_EQ(One(decided), before);

  // The note is just as empty as before, but with "2" in the first field the line's condition is
  // false. Exactly one more approved row shows that this decision, and not the refused one, was
  // stored.
  auto passed = Post(k.path, {{"approval-event", "approval-next"}, {kind_alias, "2"}, {note_alias, ""}});
  EXPECT_EQ(passed.Status(), 302) << passed.Body().substr(0, 2000);
  EXPECT_EQ(std::stoi(One(decided)), std::stoi(before) + 1);
}

// The runtime's start refusals the page explains under the route choice.
TEST_F(ApprovalSheets, StartRefusalsOfTheRuntimeShowUnderTheRoute) {
  const std::uint64_t chosen = Route("Выбор при запуске", {{"nd", "ev_not_defined"}});
  const std::uint64_t by_role = Route("По роли", {{"r", "ev_role"}});
  struct Case {
    std::string name;
    std::uint64_t route;
    std::vector<std::string> stages;
    std::string message;
  };
  // Both routes have a stage that ends up without people, for different reasons, and the page must
  // tell them apart: an empty choice points to the settings of this approval, an unheld role to
  // the document's team.
  const std::vector<Case> cases = {
      {"a chosen stage given nobody",
       chosen,
       {"[{\"" + tag_ + "nd\": []}]"},
       "Невозможно построить маршрут согласования, проверьте настройки текущего согласования"},
      {"a role nobody holds",
       by_role,
       {},
       "Невозможно построить маршрут согласования, проверьте настройки команды документа"},
  };
  const Kind k = Kinds()[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Post(k.path, {{"approval-event", "approval-start"}, {"approval-workflow", std::to_string(c.route)}},
                  "as_full", c.stages);
    ASSERT_EQ(w.Status(), 200) << w.Body().substr(0, 2000);
    EXPECT_TRUE(Contains(w.Body(), c.message)) << w.Body();
    EXPECT_EQ(Approvals("contract", kContract), "0");
  }
}

// An approval that ends while the page is deciding answers "NOT_FOUND": the page goes back to
// the sheet as after a decision.
TEST_F(ApprovalSheets, AnApprovalEndedMeanwhileRedirectsLikeADecision) {
  const std::uint64_t route = Route("Маршрут", {{"a", "ev_user"}});
  // The procedure is the kind to use here, because the page reads it through peer_ and the test
  // can step in between that read and the decision.
  const Kind k = Kinds()[3];
  ASSERT_EQ(Post(k.path, {{"approval-event", "approval-start"}, {"approval-workflow", std::to_string(route)}}).Status(),
            302);
  One("UPDATE procedure_1.procedures SET current_rights = $2::jsonb WHERE id = $1 RETURNING 1",
      db::Args(kProcedure, json{{Id("as_full"), AllRights()}}.dump()));
  const std::string decided = "SELECT count(*) FROM approval.approval_history WHERE state = 1";
  const std::string before = One(decided);
  // The procedure is read from the back end after the offered decisions: the approval ends then.
  auto ended = std::make_shared<std::atomic<int>>(0);
  // Ends the running approval first and then answers as usual. Only rows with finished = 0 are
  // touched, so further requests change nothing and the counter stays at 1. The counter is shared
  // by pointer because the lambda is kept in the fixture and outlives this function's locals.
  peer_.Answer([s = standin_, ended](http::Response& w, const http::Request& r) {
    auto rows =
        Pool().Exec("UPDATE approval.approvals SET finished = 5 WHERE btrim(object) = 'procedure' AND finished = 0");
    if (rows) ended->fetch_add(static_cast<int>(rows->Affected()));
    s->Serve(w, r);
  });
  auto w = Post(k.path, {{"approval-event", "approval-next"}});
  EXPECT_EQ(w.Status(), 302) << w.Body().substr(0, 2000);
  EXPECT_EQ(w.Header().Get("Location"), k.path.substr(0, k.path.size() - 1));
  // Shows that an approval really was running and was ended during the post. Without it, the
  // redirect could come from an ordinary decision.
  EXPECT_EQ(ended->load(), 1);
  EXPECT_EQ(One(decided), before);
}

// --- old addresses

TEST_F(ApprovalSheets, OldAddressesRedirectWithTheirQuery) {
  const std::string a = S(kDemand), b = S(kProcedure);
  struct Case {
    std::string from, to;
  };
  // The numbers 1 and 2 stand for procedure and gpz, "demand" has become "demand_item", and a
  // procedure address with a single id gets "Qw" as its second segment. Whatever follows the
  // question mark is carried over unchanged.
  const std::vector<Case> cases = {
      {"/object_approval/demand/" + a + "/" + b + "/?d=approval-next",
       "/object_approval/demand_item/" + a + "/" + b + "/?d=approval-next"},
      {"/object_approval/procedure/" + a + "/", "/object_approval/procedure/" + a + "/Qw/"},
      {"/object_approval/2/" + a + "/" + b + "/", "/object_approval/gpz/" + a + "/" + b + "/"},
      {"/object_approval/1/" + a + "/" + b + "/?x=1&y=2", "/object_approval/procedure/" + a + "/" + b + "/?x=1&y=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    auto w = Get(c.from);
    EXPECT_EQ(w.Status(), 302);
    EXPECT_EQ(w.Header().Get("Location"), c.to);
    EXPECT_EQ(w.Header().Get("Cache-Control"), "no-cache, no-store, must-revalidate");
    // Without the route right the guard answers first.
    EXPECT_EQ(Get(c.from, "as_outsider").Status(), 403);
  }
  // Path values arrive decoded: one that would split or redirect the answer stays inside the path.
  auto r = Req("GET", "/object_approval/1/x/y/", {}, Cookies("as_full"));
  // The path is set on the finished request to give the handler the decoded form directly. The
  // line break, colon, space, question mark and hash must come back percent-encoded, so Location
  // stays one header line and the "?" and "#" do not begin a query or fragment.
  r.path = "/object_approval/1/a\r\nX: 1/b?c#d/";
  auto w = Serve(*app_, r);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/object_approval/procedure/a%0D%0AX%3A%201/b%3Fc%23d/");
}

}  // namespace
}  // namespace approval_sheet_test
