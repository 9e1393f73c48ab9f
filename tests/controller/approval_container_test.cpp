// The approval of document containers, the resets of approval results and the replacing of a
// running stage's approvers, over the real approval runtime, container store, task engine,
// contracts, demands and users services and the back end's stand-in.
#include "controller/approval/doc_container.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/procedure/documents/documents.h"
#include "components/workgroup/workgroup.h"
#include "controller/approval/approval.h"
#include "controller/approval/edit.h"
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
#include "services/users/client.h"
#include "services/users/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "tools/standins/backend/standin.h"

namespace approval_container_test {
namespace {

using controllertest::Contains;
using controllertest::Escape;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace ao = services::approval_object;
namespace documents = components::procedure::documents;
namespace tasks2 = components::personal_tasks::tasks2;

// Fixed ids for the one document of each kind that SetUp inserts. They differ from one another, so
// a lookup that mixes up the kinds finds nothing and not some other kind's row.
constexpr std::uint64_t kContract = 9801, kDemand = 9802, kPlan = 9803, kItem = 9804, kProcedure = 9805, kLot = 9806;
// The document role that Type puts into a container type's rights. Of the suite's users, cs_full
// and cs_other hold it; cs_user does not and gets its labels by ContainerRights.
constexpr std::uint64_t kDocRole = 7301;
constexpr std::string_view kView = documents::kRightApprovalView;

// The id as it stands in page addresses. Expected links and redirects are built with it as well,
// so they are compared in their scrambled form.
std::string S(std::uint64_t id) { return controllertest::Ids().EncryptURLUint(id); }

// Fixture for the sheet, reset and approver pages. The services and users are started once for the
// suite; each test then gets emptied tables, one document of each kind and a new app from
// BuildApp. A test usually makes a Container, sets the rights of both sides with OwnerRights and
// ContainerRights, sets the approval with State or starts one over a Route, and then sends
// requests through Get and Post, which sign the user in. Results are read from the page, the
// database and the event log.
class ApprovalContainers : public controllertest::PageSuite {
 protected:
  // Shared by the whole suite. The members stay null when the database is not configured or a
  // service did not start, which SetUp checks through approval.
  struct Clients {
    std::shared_ptr<const ao::Client> approval;
    std::shared_ptr<const services::elements::Client> elements;
    std::shared_ptr<const services::contract::Client> contracts;
    std::shared_ptr<const services::demands::Client> demands;
    std::shared_ptr<const services::users::Client> users;
  };
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  // Maps a login to the user id it got at insertion. Lookups use at(), so a misspelt login throws
  // and does not quietly become user 0.
  static std::map<std::string, std::uint64_t>& Logins() {
    static std::map<std::string, std::uint64_t> m;
    return m;
  }

  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // Loads just the templates these pages draw. A page that starts to include a template from
    // another directory needs its name added to this condition.
    site_ = controllertest::LoadSite([](const std::string& name) {
      return controllertest::LayoutTemplate(name) || name.starts_with("approval/") ||
             name == "procedure/element.html" || name.starts_with("procedure/elements/");
    });
    // Without a database there is nothing to start the services on; the clients stay null and the
    // tests do not run their bodies.
    if (!testsupport::PgEnv::Read()) return;
    auto approval = AddService("approval-object", [](lib::rpc::Listener& l) {
      ao::InitServer({.pool = Pool(),
                      .top_parent = [](std::uint64_t id) -> base::Result<components::fsm_conditions::TopParent> {
                        // Finds the document at the top of a container's chain of owners. A failed
                        // lookup is handed on as an error, so the approval service never works
                        // with an empty parent.
                        auto top = documents::Store(Pool()).GetTopParentId(id);
                        if (!top) return std::unexpected(top.error());
                        return components::fsm_conditions::TopParent{.ID = top->ID, .Object = top->Object};
                      }},
                     l, {});
    });
    auto elements = AddService("elements", [](lib::rpc::Listener& l) {
      services::elements::InitServer(
          {.pool = Pool(), .salt = "page_salt", .templates = controllertest::kTemplates.string() + "/"}, l, {});
    });
    auto contracts =
        AddService("contract", [](lib::rpc::Listener& l) { services::contract::InitServer({.pool = Pool()}, l, {}); });
    auto demands =
        AddService("demands", [](lib::rpc::Listener& l) { services::demands::InitServer({.pool = Pool()}, l, {}); });
    auto users = AddService("users", [](lib::rpc::Listener& l) { services::users::InitServer(Pool(), l, {}); });
    // The clients are set all together or not at all, so checking one of them in SetUp is enough.
    if (!approval || !elements || !contracts || !demands || !users) return;
    Services_() = Clients{
        .approval = std::make_shared<const ao::Client>(approval),
        .elements = std::make_shared<const services::elements::Client>(elements),
        .contracts = std::make_shared<const services::contract::Client>(contracts),
        .demands = std::make_shared<const services::demands::Client>(demands),
        .users = std::make_shared<const services::users::Client>(users),
    };
    // The sheets' route right and the four reset route rights.
    const auto role = AddRouteRole("{8000,8001,5000,5001,6000,6001,14000,14001}");
    // The third argument is the document role, with 0 for none. All three users here have the same
    // route rights, so a difference in what they may do comes from the document's and the
    // container's rights.
    Logins()["cs_full"] = AddRoleUser("cs_full", role, kDocRole, "Полный");
    Logins()["cs_user"] = AddRoleUser("cs_user", role, 0, "Проверяемый");
    Logins()["cs_other"] = AddRoleUser("cs_other", role, kDocRole, "Заменяющий");
    // This user passes the route check of the sheets and not that of the resets, which lets a test
    // tell a refusal by route from a refusal by document rights.
    Logins()["cs_sheets_only"] = AddRoleUser("cs_sheets_only", AddRouteRole("{8000}"), 0);
  }

  static void TearDownTestSuite() {
    // The clients are dropped before the base class takes down what they are connected to.
    Services_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it is
    // checked again before the tables are touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Services_().approval) << "services";
    static std::atomic<int> next{1};
    // The counter goes up with each test, giving prefixes such as "c1-" and "c2-", so that stage
    // guids and logins made in one test do not meet those of another.
    tag_ = "c" + std::to_string(next++) + "-";
    // The documents below are inserted again under the same fixed ids, so the previous test's rows
    // go first. Dependent tables stand before those they refer to: stage users, then stages, then
    // routes; lots before procedures; plan positions before plans.
    for (std::string_view t :
         {"approval.approval_history", "approval.approvals", "approval.connections", "approval.route_stage_users",
          "approval.route_stages", "approval.routes", "document_containers.documents",
          "configurator.document_containers", "contracts.contracts", "demand.items", "gpz.gpz_items", "gpz.gpz",
          "procedure_1.lots", "procedure_1.procedures", "event_log.log_entries", "personal_tasks.tasks"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    const std::uint64_t org = Organisation().org;
    One("INSERT INTO contracts.contracts (contracts_id, organization_id, meta_info)"
        " VALUES ($1, $2, '{\"form_values\": {\"contract_number\": {\"v\": \"Д-1\"}, \"contract_object\": {\"v\":"
        " \"Бумага\"}}}') RETURNING 1",
        db::Args(kContract, org));
    One("INSERT INTO demand.items (id, organization_id, meta_info)"
        " VALUES ($1, $2, '{\"n\": \"ПТ-5\", \"form_values\": {\"tender_object\": {\"v\": \"Стулья\"}}}') RETURNING 1",
        db::Args(kDemand, org));
    One("INSERT INTO gpz.gpz (id, organization_id, number, year) VALUES ($1, $2, 'ПЗ-1', 2026) RETURNING 1",
        db::Args(kPlan, org));
    One("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, pos_number, meta_info)"
        " VALUES ($1, $2, $3, 4, '{\"gpz_number\": \"ПЗ-1\"}') RETURNING 1",
        db::Args(kItem, kPlan, org));
    One("INSERT INTO procedure_1.procedures (id, organization_id, number, meta_info)"
        " VALUES ($1, $2, 'П-1', '{}') RETURNING 1",
        db::Args(kProcedure, org));
    // The lot has no rights column filled here or in OwnerRights: its containers are judged by the
    // procedure it belongs to.
    One("INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES ($1, $2, '{\"lot_number\": {\"v\": \"3\"}}')"
        " RETURNING 1",
        db::Args(kLot, kProcedure));
    BuildApp();
  }

  void BuildApp(std::function<void(tasks2::Engine::Handles&)> change = nullptr, bool with_tasks = true) {
    standin_ = std::make_shared<standins::backend::Standin>(
        standins::backend::Handles{.pool = Pool(), .ids = controllertest::Ids()});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.approval_object = Services_().approval;
    deps.clients.elements = Services_().elements;
    deps.clients.contract = Services_().contracts;
    deps.clients.demands = Services_().demands;
    deps.clients.users = Services_().users;
    auto backend = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kProcedure, "procedure"),
        controllertest::Ids());
    deps.clients.gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kPlan, "gpz.backend"),
        controllertest::Ids());
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(backend);
    deps.clients.procedure_lot = std::make_shared<const services::procedure::LotClient>(backend);
    auto contracts = std::make_shared<middleware::deps::ContractObjects>(Services_().contracts);
    auto demands = std::make_shared<middleware::deps::DemandObjects>(Services_().demands);
    auto gpz = std::make_shared<middleware::deps::BackendObjects<services::gpz::client::Client>>(deps.clients.gpz);
    // Picks the client by the kind of the document that owns a container. A plan and its positions
    // share one client, while a lot has its own and is not served by the procedure's.
    deps.clients.document_entity_clients = {
        {"contract", contracts},
        {"demand", demands},
        {"gpz", gpz},
        {"gpz_item", gpz},
        {"procedure",
         std::make_shared<middleware::deps::BackendObjects<services::procedure::Client>>(deps.clients.procedure)},
        {"procedure_lot", std::make_shared<middleware::deps::BackendObjects<services::procedure::LotClient>>(
                              deps.clients.procedure_lot)},
    };
    deps.pool = Pool();
    deps.binder = server::NewBinder();
    // The limit is set just when a test asks for one; otherwise the default of the settings stays
    // in force.
    if (user_limit_) deps.settings.user_options_limit = *user_limit_;
    if (with_tasks) {
      tasks2::Engine::Handles h{
          .pool = Pool(),
          .work_groups = std::make_shared<const components::workgroup::Store>(
              components::workgroup::Store::Handles{.pool = Pool(), .firer = std::nullopt, .log = std::nullopt}),
          .passport_users = [](std::uint64_t org, const std::vector<std::uint64_t>& ids)
              -> base::Result<std::vector<tasks2::PassportUser>> {
            std::vector<tasks2::PassportUser> out;
            for (auto id : ids) out.push_back({.UserID = id, .OrganizationID = org});
            return out;
          }};
      // The change has to come before New, which takes the handles by move.
      if (change) change(h);
      auto engine = tasks2::Engine::New(std::move(h));
      // ASSERT leaves BuildApp alone, not the caller: the app of an earlier call, or none, would
      // still be in app_.
      ASSERT_THAT(engine, testsupport::IsOk());
      deps.tasks = *engine;
    }
    controller::common::DocumentGUIData header({.demands = Services_().demands,
                                                .contracts = Services_().contracts,
                                                .ids = controllertest::Ids(),
                                                .demand_menu = nullptr,
                                                .contract_menu = nullptr});
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::approval::Routes(deps, {.header = header, .conditions = nullptr})));
  }

  std::string Id(const std::string& login) { return std::to_string(Logins().at(login)); }
  // Fills in the id and the organisation and nothing else; it serves calls made to the approval
  // service directly, past the pages.
  lib::auth::User U(const std::string& login) {
    lib::auth::User u;
    u.UserID = Logins().at(login);
    u.OrganizationID = Organisation().org;
    return u;
  }

  // The owner's rights: the user's labels on one of the fixture's documents.
  void OwnerRights(const std::string& kind, const std::map<std::string, json>& rights) {
    // Writes an object from user id to labels and replaces the rights of the whole document: a
    // login not named in the call loses what it had. A call for cs_user with
    // "contract_approval_view" stores that user's id with a one-label list.
    json all = json::object();
    for (const auto& [login, labels] : rights) all[Id(login)] = labels;
    // The updates have no condition, because SetUp leaves exactly one document in each of these
    // tables. A kind without an entry, such as a lot, throws at at().
    static const std::map<std::string, std::string> kUpdate = {
        {"contract", "UPDATE contracts.contracts SET current_rights = $1::jsonb RETURNING 1"},
        {"demand", "UPDATE demand.items SET current_rights = $1::jsonb RETURNING 1"},
        {"gpz_item", "UPDATE gpz.gpz_items SET current_rights = $1::jsonb RETURNING 1"},
        {"procedure", "UPDATE procedure_1.procedures SET current_rights = $1::jsonb RETURNING 1"},
    };
    One(kUpdate.at(kind), db::Args(all.dump()));
  }

  // A container type of the organisation for the kind; its approval rights go to the
  // document role, in every state.
  std::uint64_t Type(const std::string& kind) {
    // Each right is listed three times, plain and with the suffixes of the two stored states,
    // since a container in a state is judged by the label with that state's suffix. Four rights
    // make twelve entries, each starting with "7301.".
    json rights = json::array();
    const std::string role = std::to_string(kDocRole);
    for (std::string_view r : {documents::kRightApprovalView, documents::kRightApprovalStart,
                               documents::kRightApprovalWithdraw, documents::kRightApprovalUnblock}) {
      rights.push_back(role + "." + std::string(r));
      rights.push_back(role + "." + std::string(r) + ":approving");
      rights.push_back(role + "." + std::string(r) + ":approved");
    }
    return std::stoull(
        One("INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)"
            " VALUES ('Акт', $1, $2, 0, $3::jsonb) RETURNING id",
            db::Args(Organisation().org, kind, json{{"rights", rights}}.dump())));
  }

  // A container titled "Акт" of a new type on the object.
  std::pair<std::uint64_t, std::uint64_t> Container(const std::string& kind, std::uint64_t owner) {
    // The container copies its type's meta_info, and the database turns the role entries into
    // labels for the users who hold the role. That is how cs_full gets container rights without a
    // call to ContainerRights. The owner is stored as an object reference made from kind and id.
    const std::uint64_t type = Type(kind);
    const std::string meta =
        One("SELECT meta_info::text FROM configurator.document_containers WHERE id = $1", db::Args(type));
    const std::uint64_t id =
        std::stoull(One("INSERT INTO document_containers.documents (type_id, title, meta_info, rights, object_id)"
                        " SELECT $1, 'Акт', $2::jsonb, document_containers.type_rights($2::jsonb, $3),"
                        " objects.get_object_id($4, $5, true, 0) RETURNING id",
                        db::Args(type, meta, Organisation().org, kind, owner)));
    // The type is returned too, as routes for containers are chosen by it through
    // "doc_container_templates".
    return {id, type};
  }

  // Replaces all rights of the container by those of one user, including the labels that came from
  // the type's role entries.
  void ContainerRights(std::uint64_t id, const std::string& login, const json& labels) {
    One("UPDATE document_containers.documents SET rights = $2::jsonb WHERE id = $1 RETURNING 1",
        db::Args(id, json{{Id(login), labels}}.dump()));
  }

  // The container's approval state as the store reads it; with `participant` the user is named
  // in the running approval's workflow.
  void State(std::uint64_t id, const std::string& state, const std::string& participant = "") {
    // A declined approval leaves no state on the container. It is told apart from a container
    // never approved by the last approval alone, whose finished is 3, where 1 stands for approved
    // and 0 for still running.
    std::string stored = state == "declined" ? "" : state;
    const int finished = state == "declined" ? 3 : state == "approved" ? 1 : 0;
    // The approval row belongs to an object named 'probe' with the next unused id, so repeated
    // calls do not collide and the container itself gets no approval of its own kind, which tests
    // count.
    const std::string approval = One(
        "INSERT INTO approval.approvals (object, object_id, finished) SELECT 'probe', coalesce(max(object_id), 0) + 1,"
        " $1 FROM approval.approvals WHERE object = 'probe' RETURNING id",
        db::Args(finished));
    if (!participant.empty())
      One("INSERT INTO approval.approval_workflow (approval_id, guid, entity, object_id) VALUES ($1, 'g', 'ev_user', "
          "$2)"
          " RETURNING 1",
          db::Args(approval, Logins().at(participant)));
    // The state and the last approval are written together, since the pages read both. An empty
    // text is stored as NULL.
    One("UPDATE document_containers.documents SET current_approval_state = NULLIF($2, '')::approval.approval_state,"
        " last_approval_id = $3 WHERE id = $1 RETURNING 1",
        db::Args(id, stored, approval));
  }

  // A route of the kind for documents of the types, one stage per user stage.
  std::uint64_t Route(const std::string& name, const std::string& kind, const json& settings,
                      const std::vector<std::string>& stage_users) {
    // The kind and the settings decide which documents the route is offered to; the settings of a
    // container route list the type ids.
    const std::string route =
        One("INSERT INTO approval.routes (organization_id, name, active, object_list_json, object_settings_json)"
            " VALUES ($1, $2, 1, $3, $4) RETURNING id",
            db::Args(Organisation().org, name, json::array({kind}).dump(), settings.dump()));
    // Builds a straight chain by remembering the block last reached. Two users give start to stage
    // 0, stage 0 to stage 1, and stage 1 to the accept block; with no users the start is joined to
    // the accept block directly.
    std::string from(ao::kStartBlock);
    int n = 0;
    for (const auto& login : stage_users) {
      // The counter is raised after the guid is made, so the first stage has a guid ending in 0
      // and the name "Этап 1". ApproverEdit rebuilds these guids by hand and depends on this
      // numbering.
      const std::string guid = tag_ + name + std::to_string(n++);
      One("INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info) VALUES ($1, $2, $3,"
          " 'ev_user', '{\"decisions\": [\"approval-next\", \"approval-fail\"]}') RETURNING 1",
          db::Args(guid, route, "Этап " + std::to_string(n)));
      One("INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES ($1, $2, 'ev_user')"
          " RETURNING 1",
          db::Args(guid, Logins().at(login)));
      One("INSERT INTO approval.connections (out, \"in\", route_id) VALUES ($1, $2, $3) RETURNING 1",
          db::Args(from, guid, route));
      from = guid;
    }
    One("INSERT INTO approval.connections (out, \"in\", route_id) VALUES ($1, $2, $3) RETURNING 1",
        db::Args(from, std::string(ao::kAcceptBlock), route));
    return std::stoull(route);
  }

  std::string Cookies(const std::string& login) {
    // A login signs in once per test and keeps its cookies. Post and Choose derive field names
    // from the session, so the names and the request have to come from the same sign-in.
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  http::Response Get(const std::string& target, const std::string& login = "cs_user") {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  // A form post: decision fields by name (salted like the sheet's), or a body as it is.
  http::Response Post(const std::string& target, const std::map<std::string, std::string>& fields,
                      const std::string& login = "cs_user") {
    // The page expects field names hashed with the session, so plain names would not be
    // recognised. Both the hashed name and the value are escaped, as the values contain Cyrillic
    // or markup characters in some forms.
    std::string body;
    for (const auto& [name, value] : fields)
      body += (body.empty() ? "" : "&") + Escape(lib::procedure::meta::form::Hash(SessionOf(Cookies(login)), name)) +
              "=" + Escape(value);
    // A reset has no fields to send; a field that means nothing keeps the body from being empty.
    if (body.empty()) body = "x=1";
    return Serve(*app_, Req("POST", target, body, Cookies(login)));
  }
  // Sends a body built by the caller, for field names made by another rule than the sheet's.
  http::Response PostBody(const std::string& target, const std::string& body, const std::string& login) {
    return Serve(*app_, Req("POST", target, body.empty() ? "x=1" : body, Cookies(login)));
  }

  std::string Logged(const std::string& object, std::uint64_t id, const std::string& comment) {
    // Returns the count as text, "0" when there is no entry. Entries are matched by object name,
    // object id and the exact comment; tests that act several times compare with the count taken
    // before.
    return One(
        "SELECT count(*) FROM event_log.log_entries e JOIN event_log.log_objects o ON o.object_id = e.object_id"
        " WHERE e.comment = $3 AND o.object_name = $1 AND o.object_value = $2",
        db::Args(object, id, comment));
  }
  // A container without a state gives an empty text, so a reset container and one never approved
  // read the same here.
  std::string ContainerState(std::uint64_t id) {
    return One("SELECT coalesce(current_approval_state::text, '') FROM document_containers.documents WHERE id = $1",
               db::Args(id));
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::unique_ptr<diverere::App> app_;
  std::map<std::string, std::string> cookies_;
  std::string tag_;
  std::optional<std::size_t> user_limit_;  // none: start-up's
};

std::string Sheet(std::uint64_t container) { return "/object_approval/doc_container/" + S(container) + "/Qw/"; }
std::string Reset(std::uint64_t container) { return "/object_approval/unblock/doc_container/" + S(container) + "/Qw/"; }

// --- the owner tables

TEST(ContainerOwnerTables, SpellingsAndMissingEntries) {
  namespace dc = controller::approval::doc_container;
  EXPECT_EQ(dc::RightsStart("contract"), "contract_dc_approve_start");
  EXPECT_EQ(dc::RightsStart("procedure"), "procedure_dc_approval_start");
  EXPECT_EQ(dc::RightsStart("procedure_lot"), "lot_dc_approval_start");
  EXPECT_EQ(dc::RightsUnblock("gpz_item"), "gpz_dc_approval_block_override");
  EXPECT_EQ(dc::EditDCRights("demand"), "demand_dc_approve_edit");
  EXPECT_EQ(dc::EditDCRights("gpz"), "gpz_dc_approval_edit");
  EXPECT_EQ(dc::RegTitles("gpz"), "Реестр позиций плана");
  // Kinds without an entry give the label nobody holds.
  EXPECT_EQ(dc::EditDCRights("demands"), "");
  EXPECT_EQ(dc::RightsView("lot"), "");
  EXPECT_EQ(dc::EditDCRights("lot"), "lot_dc_approval_edit");
  EXPECT_EQ(controller::approval::EditRights("demand_item"), "demand_approve_edit");
  EXPECT_EQ(controller::approval::EditRights("doc_container"), "");
}

// --- the container sheet

TEST_F(ApprovalContainers, BothSidesDecideWhoSeesTheSheet) {
  const auto [id, type] = Container("contract", kContract);
  struct Case {
    std::string name;
    bool owner;         // the owner holds "contract_approval_view"
    json container;     // the container's labels for the user
    std::string state;  // the container's approval state
    bool participant;   // named in the running approval's workflow
    int status;
  };
  const std::string v(kView);
  // The sheet opens when the owner gives its view right and the container gives one of its own:
  // the view label for the present state, or a place in the workflow of an approval still running.
  // While approving, the plain label counts for nothing and ":approving" is needed; a declined
  // container has no stored state and goes back to the plain label.
  const std::vector<Case> cases = {
      {"both plain, no approval", true, {v}, "", false, 200},
      {"no container right", true, json::array(), "", false, 403},
      {"no owner right", false, {v}, "", false, 403},
      {"plain label while approving", true, {v}, "approving", false, 403},
      {"label of the state while approving", true, {v + ":approving"}, "approving", false, 200},
      {"a participant needs no stored label", true, json::array(), "approving", true, 200},
      {"a participant still needs the owner's right", false, json::array(), "approving", true, 403},
      {"plain label once approved", true, {v}, "approved", false, 403},
      {"label of the approved state", true, {v + ":approved"}, "approved", false, 200},
      {"a participant of a finished approval", true, json::array(), "approved", true, 403},
      {"declined reads the plain label", true, {v}, "declined", false, 200},
      {"no state label for declined", true, {v + ":declined"}, "declined", false, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerRights("contract", {{"cs_user", c.owner ? json{"contract_approval_view"} : json::array()}});
    ContainerRights(id, "cs_user", c.container);
    State(id, c.state, c.participant ? "cs_user" : "");
    // Earlier cases have already left entries, so the count is compared with the one before the
    // request: one more after a 200, the same after a 403.
    const std::string before = Logged("doc_container", id, "Просмотр листа согласования");
    const auto w = Get(Sheet(id));
    EXPECT_EQ(w.Status(), c.status) << w.Body().substr(0, 1500);
    const int views = std::stoi(Logged("doc_container", id, "Просмотр листа согласования"));
    EXPECT_EQ(views, std::stoi(before) + (c.status == 200 ? 1 : 0));
  }
}

TEST_F(ApprovalContainers, AStartNeedsBothStartRightsAndTheContainersRoutes) {
  const auto [id, type] = Container("contract", kContract);
  // Two routes of the same kind differ in the container type they list, so a page that ignored the
  // type would offer both.
  Route("Контейнерный", "doc_container", {{"doc_container_templates", {type}}}, {"cs_other"});
  Route("Чужого типа", "doc_container", {{"doc_container_templates", {type + 1000}}}, {"cs_other"});
  const std::string route = One("SELECT id FROM approval.routes WHERE name = 'Контейнерный'");
  const std::string v(kView), start(documents::kRightApprovalStart);
  struct Case {
    bool owner, container, offered;
  };
  // The case with both rights has to stay last: the post after the loop relies on the rights it
  // leaves behind to start the approval for real.
  for (const Case& c : {Case{true, false, false}, Case{false, true, false}, Case{true, true, true}}) {
    SCOPED_TRACE(std::to_string(c.owner) + std::to_string(c.container));
    json owner = {"contract_approval_view"};
    if (c.owner) owner.push_back("contract_dc_approve_start");
    OwnerRights("contract", {{"cs_user", owner}});
    ContainerRights(id, "cs_user", c.container ? json{v, start} : json{v});
    auto w = Get(Sheet(id));
    ASSERT_EQ(w.Status(), 200) << w.Body().substr(0, 1500);
    EXPECT_EQ(Contains(w.Body(), "data-test=\"event-approval-start\""), c.offered);
    EXPECT_EQ(Contains(w.Body(), "Отправить на согласование"), c.offered);
    EXPECT_TRUE(Contains(w.Body(), "Реестр договоров"));
    EXPECT_TRUE(Contains(w.Body(), "&quot;Акт&quot; документа №"));
    if (c.offered) {
      EXPECT_TRUE(Contains(w.Body(), ">Контейнерный</option>")) << w.Body();
      EXPECT_FALSE(Contains(w.Body(), "Чужого типа"));
      continue;
    }
    // A posted start that is not offered goes back to the sheet and starts nothing.
    auto refused = Post(Sheet(id), {{"approval-event", "approval-start"}, {"approval-workflow", route}});
    EXPECT_EQ(refused.Status(), 302);
    // The redirect goes to the sheet's address without its closing slash, which the substr cuts
    // off.
    EXPECT_EQ(refused.Header().Get("Location"), Sheet(id).substr(0, Sheet(id).size() - 1));
    // Counted in the database, as the redirect alone looks the same for a start that went through.
    EXPECT_EQ(One("SELECT count(*) FROM approval.approvals WHERE object = 'doc_container'"), "0");
  }
  auto started = Post(Sheet(id), {{"approval-event", "approval-start"}, {"approval-workflow", route}});
  ASSERT_EQ(started.Status(), 302) << started.Body().substr(0, 1500);
  EXPECT_EQ(ContainerState(id), "approving");
}

// cs_full holds the document role, so the container's view labels for all states come from its
// type. The sheet therefore stays open after the state changes, and the button's absence is due to
// the state and not to a lost right.
TEST_F(ApprovalContainers, TheEditButtonOnlyWhileApproving) {
  const auto [id, type] = Container("contract", kContract);
  const std::uint64_t route =
      Route("Контейнерный", "doc_container", {{"doc_container_templates", {type}}}, {"cs_other"});
  OwnerRights("contract",
              {{"cs_full", {"contract_approval_view", "contract_dc_approve_start", "contract_dc_approve_edit"}}});
  auto started =
      Post(Sheet(id), {{"approval-event", "approval-start"}, {"approval-workflow", std::to_string(route)}}, "cs_full");
  ASSERT_EQ(started.Status(), 302) << started.Body().substr(0, 1500);
  auto w = Get(Sheet(id), "cs_full");
  ASSERT_EQ(w.Status(), 200) << w.Body().substr(0, 1500);
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"approver-edit-open\"")) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "/approval_edit/"));
  // Sets the state directly and leaves the approval itself running, so the second half checks that
  // the button follows the container's stored state.
  One("UPDATE document_containers.documents SET current_approval_state = 'approved' WHERE id = $1 RETURNING 1",
      db::Args(id));
  w = Get(Sheet(id), "cs_full");
  ASSERT_EQ(w.Status(), 200) << w.Body().substr(0, 1500);
  EXPECT_FALSE(Contains(w.Body(), "data-test=\"approver-edit-open\""));
}

// The hidden list the stage choosers copy: every user of the organisation who is not deleted, by
// id, labelled by the non-empty parts of the name; cut at the options limit; empty without a start.
TEST_F(ApprovalContainers, TheStageUserSourceListsTheOrganisationByIdUpToTheLimit) {
  const auto [id, type] = Container("contract", kContract);
  Route("Контейнерный", "doc_container", {{"doc_container_templates", {type}}}, {"cs_other"});
  const std::uint64_t org = Organisation().org;
  // The login gets the test's prefix, while the names are stored as given, since the labels under
  // test are made from them.
  const auto add = [&](std::uint64_t organisation, std::uint64_t dept, const std::string& login,
                       const std::string& first, const std::string& last, const std::string& middle, bool deleted) {
    return One(
        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname,"
        " user_middlename, is_deleted) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING user_id",
        db::Args(organisation, dept, tag_ + login, first, last, middle, deleted));
  };
  // The foreign organisation needs a head unit of its own before a user can be placed in it; both
  // take the same new number.
  const std::string foreign_org = One("SELECT nextval('subdivisions.organization_id_seq')");
  One("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
      " is_head) VALUES ($1::bigint, $1::bigint, 'Чужая', $1::text::ltree, true) RETURNING 1",
      db::Args(foreign_org));
  // The name parts hold angle brackets, an ampersand and both kinds of quotes, so a label that
  // skips escaping for one of them differs from the expected text.
  const std::string marked = add(org, Organisation().dept, "marked", "<b>", "Ли", "& \"Ко\" 'A'", false);
  const std::string lone = add(org, Organisation().dept, "lone", "", "Одинокий", "", false);
  const std::string gone = add(org, Organisation().dept, "gone", "Имя", "Удалённый", "", true);
  const std::string foreign =
      add(std::stoull(foreign_org), std::stoull(foreign_org), "foreign", "Имя", "Чужой", "", false);
  // The expected list is read from the table after the inserts, since the suite's own users are in
  // the organisation too and their ids are not fixed.
  const std::vector<std::string> everyone = [&] {
    std::vector<std::string> ids;
    auto rows =
        Pool().Exec("SELECT user_id FROM passport.users WHERE organization_id = $1 AND NOT is_deleted ORDER BY user_id",
                    db::Args(org));
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& row : *rows) ids.emplace_back(row[0].value_or(""));
    return ids;
  }();
  // With at least four users a limit of 2 is sure to cut the list.
  ASSERT_GE(everyone.size(), 4u);

  // The options of the hidden list, in page order: value and label as written.
  const auto source = [&](bool start, std::optional<std::size_t> limit) {
    user_limit_ = limit;
    BuildApp();
    json owner = {"contract_approval_view"};
    if (start) owner.push_back("contract_dc_approve_start");
    OwnerRights("contract", {{"cs_user", owner}});
    ContainerRights(id, "cs_user", {std::string(kView), std::string(documents::kRightApprovalStart)});
    const auto w = Get(Sheet(id));
    EXPECT_EQ(w.Status(), 200) << w.Body().substr(0, 1500);
    std::vector<std::pair<std::string, std::string>> options;
    const std::string& body = w.Body();
    const std::string open = "<select hidden data-test=\"stage-user-source\">";
    // Without a decision to send the page has no form and so no list.
    const auto from = body.find(open);
    if (from == std::string::npos) return options;
    const auto to = body.find("</select>", from);
    const std::string list = body.substr(from + open.size(), to - from - open.size());
    static const std::regex kOption("<option value=\"([0-9]+)\">([^<]*)</option>");
    // Collects the text standing before each matched option. It has to be empty: an option written
    // in another shape would not match and would show up here.
    std::string rest;
    for (std::sregex_iterator it(list.begin(), list.end(), kOption), end; it != end; ++it) {
      options.emplace_back((*it)[1], (*it)[2]);
      rest += it->prefix();
    }
    EXPECT_EQ(rest, "") << list;
    return options;
  };
  const auto ids = [](const std::vector<std::pair<std::string, std::string>>& options) {
    std::vector<std::string> out;
    for (const auto& o : options) out.push_back(o.first);
    return out;
  };

  const auto all = source(true, std::nullopt);
  EXPECT_EQ(ids(all), everyone);
  const std::map<std::string, std::string> labels(all.begin(), all.end());
  // The order is last, first and middle name with single spaces between. The user below has just a
  // last name and gets no spaces around it, as empty parts are left out before joining.
  EXPECT_EQ(labels.at(marked), "Ли &lt;b&gt; &amp; &quot;Ко&quot; &#39;A&#39;");
  EXPECT_EQ(labels.at(lone), "Одинокий");
  EXPECT_EQ(labels.at(Id("cs_other")), "Заменяющий Имя");
  EXPECT_FALSE(labels.contains(gone));
  EXPECT_FALSE(labels.contains(foreign));

  // The limit keeps the lowest ids. The next line takes a limit equal to the number of users,
  // where a comparison off by one would drop the last of them.
  EXPECT_EQ(ids(source(true, 2)), std::vector<std::string>(everyone.begin(), everyone.begin() + 2));
  EXPECT_EQ(ids(source(true, everyone.size())), everyone);
  EXPECT_THAT(source(false, std::nullopt), testing::IsEmpty());

  // The organisation's users are the suite's: the added ones leave its lists with the test (their sign-in
  // rows keep them from being deleted).
  One("UPDATE passport.users SET is_deleted = true WHERE user_id IN ($1, $2, $3, $4) RETURNING 1",
      db::Args(marked, lone, gone, foreign));
  user_limit_ = std::nullopt;
}

TEST_F(ApprovalContainers, ALotsContainerIsJudgedAndNamedByItsProcedure) {
  const auto [id, type] = Container("procedure_lot", kLot);
  Route("Лотовый", "doc_container", {{"doc_container_templates", {type}}}, {"cs_other"});
  // The labels are stored on the procedure, though the container hangs on the lot: the lot's page
  // has to climb to the procedure for its view and start rights.
  OwnerRights("procedure", {{"cs_user", {"procedure_approval_view", "procedure_dc_approval_start"}}});
  ContainerRights(id, "cs_user", {std::string(kView), std::string(documents::kRightApprovalStart)});
  auto w = Get(Sheet(id));
  ASSERT_EQ(w.Status(), 200) << w.Body().substr(0, 1500);
  const std::string& b = w.Body();
  EXPECT_TRUE(Contains(b, "&quot;Акт&quot; лота №3 процедуры №П-1")) << b;
  EXPECT_TRUE(Contains(b, "Реестр процедур"));
  EXPECT_TRUE(Contains(b, "href=\"/procedure/view/" + S(kProcedure) + "/\""));
  EXPECT_TRUE(Contains(b, ">Лотовый</option>"));
  // The lot's own right is not the owner's.
  OwnerRights("procedure", {{"cs_user", {"lot_dc_approval_start"}}});
  EXPECT_EQ(Get(Sheet(id)).Status(), 403);
}

// The container's owner is a "gpz_item", but its card is linked under "/gpz/view/" and its rights
// are spelled "gpz_". The way back after a reset uses the stored kind, "gpz_item", so the two
// addresses differ on purpose.
TEST_F(ApprovalContainers, APlanPositionsContainerLinksAsGpz) {
  const auto [id, type] = Container("gpz_item", kItem);
  OwnerRights("gpz_item", {{"cs_user", {"gpz_approval_view", "gpz_dc_approval_block_override"}}});
  // The container gives cs_user the view label alone; the reset at the end goes through on the
  // owner's override right.
  ContainerRights(id, "cs_user", {std::string(kView)});
  auto w = Get(Sheet(id));
  ASSERT_EQ(w.Status(), 200) << w.Body().substr(0, 1500);
  EXPECT_TRUE(Contains(w.Body(), "href=\"/gpz/view/" + S(kItem) + "/\"")) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "Реестр позиций плана"));
  auto page = Get(Reset(id));
  ASSERT_EQ(page.Status(), 200) << page.Body().substr(0, 1500);
  EXPECT_TRUE(Contains(page.Body(), "href=\"/gpz/view/" + S(kItem) + "/\""));
  State(id, "approved");
  auto reset = Post(Reset(id), {});
  ASSERT_EQ(reset.Status(), 302) << reset.Body().substr(0, 1500);
  EXPECT_EQ(reset.Header().Get("Location"), "/doc_containers/list/gpz_item/" + S(kItem) + "/");
}

// --- resets

TEST_F(ApprovalContainers, AContainerIsResetWithEitherSidesRight) {
  const auto [id, type] = Container("contract", kContract);
  const std::string u(documents::kRightApprovalUnblock);
  struct Case {
    std::string name;
    json owner, container;
    int status;
  };
  const std::vector<Case> cases = {
      {"neither", {"contract_approval_view"}, {std::string(kView) + ":approved"}, 403},
      {"the container's label without the state", json::array(), {u}, 403},
      {"the owner's right alone", {"contract_dc_approval_unblock"}, json::array(), 302},
      {"the container's right alone", json::array(), {u + ":approved"}, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerRights("contract", {{"cs_user", c.owner}});
    ContainerRights(id, "cs_user", c.container);
    // Put back for each case, because a reset that succeeds clears the state and would leave the
    // next case with nothing to reset.
    State(id, "approved");
    const std::string before = Logged("doc_container", id, "Сброс результатов согласования");
    auto w = Post(Reset(id), {});
    ASSERT_EQ(w.Status(), c.status) << w.Body().substr(0, 1500);
    if (c.status != 302) {
      EXPECT_EQ(ContainerState(id), "approved");
      EXPECT_EQ(Logged("doc_container", id, "Сброс результатов согласования"), before);
      continue;
    }
    EXPECT_EQ(w.Header().Get("Location"), "/doc_containers/list/contract/" + S(kContract) + "/");
    EXPECT_EQ(ContainerState(id), "");
    EXPECT_EQ(std::stoi(Logged("doc_container", id, "Сброс результатов согласования")), std::stoi(before) + 1);
  }
  // The confirmation page needs both view rights.
  OwnerRights("contract", {{"cs_user", {"contract_dc_approval_unblock"}}});
  // The last case left the container without a state, so the plain unblock label is the fitting
  // one; what is missing is the view right on either side.
  ContainerRights(id, "cs_user", {u});
  EXPECT_EQ(Get(Reset(id)).Status(), 403);
}

// The reset pages of the four document kinds.
struct DocumentKind {
  std::string kind;  // of OwnerRights
  std::string path;
  std::string view, unblock;
  // The state is read from this table by the key column in where, which is "contracts_id" for
  // contracts and "id" for the others.
  std::string table, where;  // the state's row
  // The event log's name for the object. It matches neither the address nor the table in all
  // cases: a demand is "demand_item" in the address and "demand" in the log.
  std::string log_object;
  std::uint64_t log_id;
  std::string location;
};
std::vector<DocumentKind> DocumentKinds() {
  // The order matters to the route check at the end of the test below, which takes the contract by
  // its index 1. The plan position's address carries two ids, the plan's and its own, and its
  // state and log entry belong to the position.
  return {
      {"demand", "/object_approval/unblock/demand_item/" + S(kDemand) + "/Qw/", "demand_view",
       "demand_approval_unblock", "demand.items", "id", "demand", kDemand, "/demand_item/view/" + S(kDemand) + "/"},
      {"contract", "/object_approval/unblock/contract/" + S(kContract) + "/Qw/", "contract_view",
       "contract_approval_unblock", "contracts.contracts", "contracts_id", "contract", kContract,
       "/contract/view/" + S(kContract) + "/"},
      {"gpz_item", "/object_approval/unblock/gpz/" + S(kPlan) + "/" + S(kItem) + "/", "gpz_view",
       "gpz_approval_block_override", "gpz.gpz_items", "id", "gpz_item", kItem, "/gpz/edit_item/" + S(kItem) + "/"},
      {"procedure", "/object_approval/unblock/procedure/" + S(kProcedure) + "/Qw/", "view_procedure",
       "procedure_approval_block_override", "procedure_1.procedures", "id", "procedure", kProcedure,
       "/procedure/view/" + S(kProcedure) + "/"},
  };
}

// Walks each kind through the same steps: unblock right alone, view right alone, then both. The
// refused requests come first, so the unchanged state and the count of 0 prove that none of them
// had an effect, and the two resets after them bring the count to 1 and 2.
TEST_F(ApprovalContainers, EachKindIsResetByHoldersOfBothRightsOnly) {
  for (const DocumentKind& k : DocumentKinds()) {
    SCOPED_TRACE(k.kind);
    auto state = [&] {
      // Table and column names cannot be bound as parameters and are formatted in; they come from
      // the fixed table above, and the id is still bound.
      return One(fmt::format("SELECT coalesce(current_approval_state, '') FROM {} WHERE {} = $1", k.table, k.where),
                 db::Args(k.log_id));
    };
    One(fmt::format("UPDATE {} SET current_approval_state = 'approved' WHERE {} = $1 RETURNING 1", k.table, k.where),
        db::Args(k.log_id));
    // The confirmation is shown to a viewer of the document only.
    OwnerRights(k.kind, {{"cs_user", {k.unblock}}});
    EXPECT_EQ(Get(k.path).Status(), 403);
    EXPECT_EQ(Post(k.path, {}).Status(), 403);
    OwnerRights(k.kind, {{"cs_user", {k.view}}});
    auto page = Get(k.path);
    ASSERT_EQ(page.Status(), 200) << page.Body().substr(0, 1500);
    EXPECT_TRUE(Contains(page.Body(), "data-test=\"reset-submit\""));
    EXPECT_TRUE(Contains(page.Body(), "согласовано"));
    EXPECT_EQ(Post(k.path, {}).Status(), 403);
    EXPECT_EQ(state(), "approved");
    EXPECT_EQ(Logged(k.log_object, k.log_id, "Сброс результатов согласования"), "0");

    OwnerRights(k.kind, {{"cs_user", {k.view, k.unblock}}});
    auto done = Post(k.path, {});
    ASSERT_EQ(done.Status(), 302) << done.Body().substr(0, 1500);
    EXPECT_EQ(done.Header().Get("Location"), k.location);
    EXPECT_EQ(state(), "");
    EXPECT_EQ(Logged(k.log_object, k.log_id, "Сброс результатов согласования"), "1");
    // An empty state may be reset again, with an entry of its own.
    EXPECT_EQ(Post(k.path, {}).Status(), 302);
    EXPECT_EQ(Logged(k.log_object, k.log_id, "Сброс результатов согласования"), "2");
  }
  // An id that does not unscramble reads as 0, which no document has.
  EXPECT_GE(Get("/object_approval/unblock/contract/%21%21/Qw/").Status(), 400);
  // The contract's reset is guarded by the demands' right, its sheet by "approval".
  OwnerRights("contract", {{"cs_sheets_only", {"contract_view", "contract_approval_unblock"}}});
  // The user holds both document rights here, so the refusal comes from the route rights, of which
  // the role has just 8000.
  EXPECT_EQ(Get(DocumentKinds()[1].path, "cs_sheets_only").Status(), 403);
}

TEST_F(ApprovalContainers, ThePlanPositionsResetLinksTheCardsOfThePosition) {
  // The link under test leads to the card for editing the position, the same address the reset
  // redirects to, and not to the container sheet's "/gpz/view/".
  OwnerRights("gpz_item", {{"cs_user", {"gpz_view", "gpz_approval_block_override"}}});
  auto w = Get("/object_approval/unblock/gpz/" + S(kPlan) + "/" + S(kItem) + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body().substr(0, 1500);
  EXPECT_TRUE(Contains(w.Body(), "href=\"/gpz/edit_item/" + S(kItem) + "/\" data-test=\"bclink\"")) << w.Body();
}

// --- replacing approvers

class ApproverEdit : public ApprovalContainers {
 protected:
  void SetUp() override {
    ApprovalContainers::SetUp();
    // Returning from the base SetUp after a failed ASSERT does not stop this function, so the
    // outcome is looked at again before an approval is started.
    if (IsSkipped() || HasFatalFailure()) return;
    OwnerRights("contract",
                {{"cs_full", {"contract_approval_view", "contract_approve_start", "contract_approval_edit"}},
                 {"cs_user", {"contract_approval_view"}}});
    const std::uint64_t route = Route("Договорный", "contract", {{"contract_templates", {0}}}, {"cs_full", "cs_full"});
    // The approval is started through the service and not through the page, so the workflow rows
    // and the open stage are those the real runtime makes.
    ASSERT_THAT(Services_().approval->Approve(U("cs_full"), "contract", kContract, std::to_string(route),
                                              "approval-start", "", "<nil>", {}, {}),
                testsupport::IsOk());
    approval_ = std::stoull(One("SELECT id FROM approval.approvals WHERE object = 'contract' AND finished = 0"));
    // These repeat the guids Route made for the two users: the test's prefix, the route's name and
    // the stage's index from 0.
    open_ = tag_ + "Договорный0";
    later_ = tag_ + "Договорный1";
    // The runtime rebuilds the contract's rights from its type, which has none: the fixture's stay.
    OwnerRights("contract",
                {{"cs_full", {"contract_approval_view", "contract_approve_start", "contract_approval_edit"}},
                 {"cs_user", {"contract_approval_view"}}});
  }

  std::uint64_t Task(std::uint64_t approval, const std::string& guid, const std::string& state = "new") {
    // A task is tied to a stage through its meta_info alone: the approval's id and the guid of the
    // step. The guid is stored as given, so a test can put spaces around it, and the assignee is
    // cs_full at first.
    const json meta = {{"approval_id", approval}, {"approval_step", {{"Guid", guid}}}};
    return std::stoull(
        One("INSERT INTO personal_tasks.tasks (organization_id, parent_object, parent_object_id, object, object_id,"
            " current_task_state, meta_info, assignees) VALUES ($1, 'contract', $2, 'contract', $2, $3, $4::jsonb,"
            " ARRAY[$5::bigint]) RETURNING id",
            db::Args(Organisation().org, kContract, state, meta.dump(), Logins().at("cs_full"))));
  }
  std::string Assignees(std::uint64_t task) {
    return One("SELECT assignees::text FROM personal_tasks.tasks WHERE id = $1", db::Args(task));
  }
  // The path as the server hands it on, decoded.
  std::string Address(const std::string& guid) { return "/approval_edit/" + S(approval_) + "/" + guid + "/"; }
  http::Response Choose(const std::string& guid, const std::vector<std::uint64_t>& users,
                        const std::string& login = "cs_full") {
    // The list's field name is a hash over "a" and the session. A separate binder gives the same
    // hash as the app's own, so the name need not be read from the form. Each user adds one
    // "name[]" pair, with the brackets percent-encoded.
    const std::string input = server::NewBinder().Hash("a" + SessionOf(Cookies(login)));
    std::string body;
    for (auto u : users) body += (body.empty() ? "" : "&") + Escape(input) + "%5B%5D=" + std::to_string(u);
    return PostBody(Address(guid), body, login);
  }
  std::string Workflow(const std::string& guid) {
    // Lists the stage's approvers as ids joined by commas in rising order, so the text does not
    // depend on the order of the rows. The stored guid is trimmed for the comparison, as it may be
    // kept with spaces.
    return One(
        "SELECT string_agg(object_id::text, ',' ORDER BY object_id) FROM approval.approval_workflow"
        " WHERE approval_id = $1 AND btrim(guid) = $2",
        db::Args(approval_, guid));
  }

  std::uint64_t approval_ = 0;
  std::string open_, later_;
};

TEST_F(ApproverEdit, TheFormListsTheOrganisationToEditorsOnly) {
  auto refused = controllertest::Json(Get(Address(open_), "cs_user"));
  EXPECT_EQ(refused["s"], false);
  EXPECT_EQ(refused["e"], "Недостаточно прав для редактирования текущего согласования");
  auto form = controllertest::Json(Get(Address(open_), "cs_full"));
  EXPECT_EQ(form["t"], "Согласующие");
  EXPECT_EQ(form["b"], "Изменить");
  ASSERT_EQ(form["e"].size(), 1u);
  const json& el = form["e"][0];
  EXPECT_EQ(el["t"], "select[]");
  EXPECT_EQ(el["l"], "Пользователи");
  bool listed = false;
  for (const auto& o : el["o"])
    if (o["v"] == Id("cs_other")) listed = o["n"] == "Заменяющий Имя ";
  EXPECT_TRUE(listed) << el.dump();
  // Nobody chosen: the form again, nothing changed.
  auto empty = controllertest::Json(PostBody(Address(open_), "", "cs_full"));
  EXPECT_EQ(empty["e"][0]["er"], "Поле не должно быть пустым") << empty.dump();
  EXPECT_EQ(Workflow(open_), Id("cs_full"));
}

TEST_F(ApproverEdit, TheOpenStagesFirstTaskFollowsTheNewApprovers) {
  // Four tasks that differ in one respect each: an older and a newer one of the open stage, a
  // completed one, and one of another approval with the same guid. Of the two that fit, the newer
  // is the one reassigned, and the others must keep cs_full.
  const std::uint64_t older = Task(approval_, open_);
  const std::uint64_t newer = Task(approval_, " " + open_ + " ");
  const std::uint64_t closed = Task(approval_, open_, "complete");
  const std::uint64_t earlier = Task(approval_ + 1000, open_);
  // The guid as posted, spaces and all, reaches the runtime; the task is found trimmed.
  auto w = controllertest::Json(Choose(" " + open_ + " ", {Logins().at("cs_other")}));
  EXPECT_EQ(w["s"], true) << w.dump();
  EXPECT_EQ(w["r"], "");
  EXPECT_EQ(Workflow(open_), Id("cs_other"));
  const std::string before = "{" + Id("cs_full") + "}";
  EXPECT_EQ(Assignees(newer), "{" + Id("cs_other") + "}");
  EXPECT_EQ(Assignees(older), before);
  EXPECT_EQ(Assignees(closed), before);
  EXPECT_EQ(Assignees(earlier), before);

  // A stage that is not open changes, and no task is looked at.
  const std::uint64_t waiting = Task(approval_, later_);
  w = controllertest::Json(Choose(later_, {Logins().at("cs_other")}));
  EXPECT_EQ(w["s"], true) << w.dump();
  EXPECT_EQ(Workflow(later_), Id("cs_other"));
  EXPECT_EQ(Assignees(waiting), before);
}

TEST_F(ApproverEdit, FailuresAnswerTheirTextAndLogTheChange) {
  const std::uint64_t task = Task(approval_, open_);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::uint64_t> users;
    std::string message;
    // The approvers are replaced before the tasks are dealt with, and a failure with the tasks
    // does not undo it. The messages therefore say that the approvers were changed, and just the
    // first case leaves them as they were.
    bool changed;  // the stage's approvers were replaced all the same
  };
  // The order counts, as the cases share one approval. The stage goes from cs_full to cs_other,
  // then cs_user, then back to cs_full, so each successful change differs from the approvers
  // before it. The last case deletes the task and could not stand earlier.
  const std::vector<Case> cases = {
      {"a user of another organisation", [] {}, {0}, "Ошибка изменения согласующих", false},
      {"no task engine",
       [&] { BuildApp(nullptr, false); },
       {Logins().at("cs_other")},
       "Согласующие изменены, но не получилось изменить задачи, ошибка получения задач",
       true},
      {"no passport to assign from",
       [&] { BuildApp([](tasks2::Engine::Handles& h) { h.passport_users = nullptr; }); },
       {Logins().at("cs_user")},
       "Согласующие изменены, но не получилось назначить ответственных в задаче",
       true},
      {"the task is gone before it is saved",
       [&] {
         BuildApp([task](tasks2::Engine::Handles& h) {
           h.passport_users =
               [task](std::uint64_t org,
                      const std::vector<std::uint64_t>& ids) -> base::Result<std::vector<tasks2::PassportUser>> {
             // The engine asks for the users after it has read the task and before it saves it, so
             // deleting the row at this point makes the save itself fail.
             One("DELETE FROM personal_tasks.tasks WHERE id = $1 RETURNING 1", db::Args(task));
             std::vector<tasks2::PassportUser> out;
             for (auto id : ids) out.push_back({.UserID = id, .OrganizationID = org});
             return out;
           };
         });
       },
       {Logins().at("cs_full")},
       "Согласующие изменены, но не получилось сохранить задачу",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    std::vector<std::uint64_t> users = c.users;
    // The id 0 in the table only marks the first case. The real user is made here, because its
    // organisation needs a unit first and its id is known after the insert.
    if (users == std::vector<std::uint64_t>{0}) {
      // A user of another organisation, whose head unit comes first.
      One("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
          " parent_id, is_head) VALUES ($1, $1, 'Чужая', $2::ltree, 0, true) ON CONFLICT DO NOTHING RETURNING 1",
          db::Args(Organisation().org + 1000, std::to_string(Organisation().org + 1000)));
      users = {std::stoull(
          One("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
              " user_lastname, is_admin, user_roles, user_groups, timezone_id) VALUES ($1, $1, $2, $2 || '@x.org',"
              " 'Чужой', 'Пользователь', false, '{}', '{}', 3) RETURNING user_id",
              db::Args(Organisation().org + 1000, "stranger" + tag_)))};
    }
    const std::string before = Workflow(open_);
    // Capturing covers the one request, so a line found in the output belongs to this case and not
    // to an earlier one.
    testing::internal::CaptureStdout();
    auto w = controllertest::Json(Choose(open_, users));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w["s"], false) << w.dump();
    EXPECT_EQ(w["e"], c.message);
    EXPECT_NE(w["d"], "");
    // The log line names the approval, the kind and id of the document, the stage's guid and the
    // same message the answer carries; the space at the end shows that the detail follows it.
    const std::string line = "Изменение согласования " + std::to_string(approval_) + " contract " +
                             std::to_string(kContract) + " " + open_ + " " + c.message + " ";
    EXPECT_TRUE(Contains(out, line)) << out;
    // Compares the outcome in the database with the case's flag, so an answer with "s" false is
    // not taken to mean that nothing happened.
    EXPECT_EQ(Workflow(open_) != before, c.changed);
  }
}

// An approval id that names none is refused by the runtime's params check: the answer says so
// plainly and the type it names stays in the log.
TEST_F(ApproverEdit, AnIdThatNamesNoApprovalIsAPlainRefusal) {
  // The detail goes to the standard error stream here, while the failed changes in the test above
  // are logged to standard output.
  testing::internal::CaptureStderr();
  auto w = controllertest::Json(Get("/approval_edit/not-an-id/" + open_ + "/", "cs_full"));
  const std::string log = testing::internal::GetCapturedStderr();
  // The whole answer is compared, so "d" has to be present and empty: the detail is kept from the
  // user and checked in the log.
  EXPECT_EQ(w, json({{"s", false}, {"e", "Ошибка получения данных"}, {"d", ""}}));
  EXPECT_TRUE(Contains(log, "Invalid params: ")) << log;
}

TEST_F(ApproverEdit, AContainersApprovalIsJudgedOnItsOwner) {
  const auto [id, type] = Container("contract", kContract);
  // Copies the route and the current states of the running contract approval to one of a
  // container, so the same stage guid is open in both and the address differs by the approval's id
  // alone.
  const std::string container_approval =
      One("INSERT INTO approval.approvals (object, object_id, route_id, current_states) SELECT 'doc_container', $1,"
          " route_id, current_states FROM approval.approvals WHERE id = $2 RETURNING id",
          db::Args(id, approval_));
  const std::string address = "/approval_edit/" + S(std::stoull(container_approval)) + "/" + open_ + "/";
  // The document's own edit right is not the container's.
  EXPECT_EQ(controllertest::Json(Get(address, "cs_full"))["e"],
            "Недостаточно прав для редактирования текущего согласования");
  // The owner's label for its containers, "contract_dc_approve_edit", now replaces
  // "contract_approval_edit" from SetUp, and the same address gives the form.
  OwnerRights("contract", {{"cs_full", {"contract_approval_view", "contract_dc_approve_edit"}}});
  EXPECT_EQ(controllertest::Json(Get(address, "cs_full"))["t"], "Согласующие");
}

}  // namespace
}  // namespace approval_container_test
