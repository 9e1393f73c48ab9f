// The specification editor over the real specification, demands and references services and
// the back end's stand-in: what each owner's rights allow, lines of other owners refused, the
// posted line id, a lot linked to the plan (blocked, still saved, refilled) and a demand's
// distribution over plan positions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/nomenclature/hooks.h"
#include "controller/guarded_services.h"
#include "controller/specification_suite.h"
#include "controller/pages.h"
#include "controller/procedure/procedure.h"
#include "lib/demands/item.h"
#include "lib/form/form.h"
#include "lib/specification/form.h"
#include "services/demands/server.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"
#include "services/references/server.h"
#include "services/specification/server.h"
#include "support/backend_peer.h"
#include "tools/standins/backend/standin.h"

namespace specification_pages_test {
namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;

// These ids are repeated as literals in SetUp's SQL, so a change here has to be made there too.
constexpr std::uint64_t kFree = 9301, kLinked = 9302;                      // procedures
// kLot and kOtherLot belong to kFree, kLinkedLot to kLinked. Two lots in one procedure let a test
// name a line of the wrong lot under the right procedure.
constexpr std::uint64_t kLot = 9311, kLinkedLot = 9312, kOtherLot = 9313;  // lots
// Both are proposals for kLot, so they differ in nothing but their own id.
constexpr std::uint64_t kProposal = 9331, kOtherProposal = 9332;
// kPosition is linked to kLinked and its lot; kSecondPosition has no link and serves the
// distribution test.
constexpr std::uint64_t kPosition = 9351, kSecondPosition = 9352;  // plan positions
// Demand roles, one per test user; the rights of the fixture's demand type are written in terms of
// them.
constexpr std::uint64_t kRoleFull = 45001, kRoleEdit = 45002, kRoleView = 45003;

// Rights on lots, proposals and plan positions for spec_full. Demand rights are absent because
// they come from the demand type, see MakeFixture.
const json kEverything = {"procedure_specification_view",   "procedure_specification_edit",
                          "procedure_specification_delete", "procedure_specification_edit_linked",
                          "proposal_specification_view",    "proposal_specification_edit",
                          "proposal_specification_delete",  "gpz_specification_view",
                          "gpz_specification_edit",         "gpz_specification_delete"};
// Edit and delete without view, which lets the tests show that view is not implied by the stronger
// rights.
const json kNoView = {"procedure_specification_edit", "procedure_specification_delete", "proposal_specification_edit",
                      "proposal_specification_delete"};

// The form in which owners' ids appear in paths. Line ids are not passed through it; they travel
// as plain decimals.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

class SpecificationPages : public controllertest::SpecificationPageSuite {
 protected:
  struct Clients {
    std::shared_ptr<const services::demands::Client> demands;
    std::shared_ptr<const services::references::Client> refs;
    std::shared_ptr<const services::specification::Client> specification;
    std::shared_ptr<const services::references::Client> dead_refs;  // a service nobody serves
  };
  // What the suite inserts once and the tests refer to: the demand type and the ids of the three
  // users.
  struct Fixture {
    std::uint64_t type = 0;
    std::map<std::string, std::uint64_t> users;  // login to id
  };

  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("procedure/specification/") ||
                 name.starts_with("form/") || name == "configurator/index.html";
        },
        {controllertest::RegisterEncryptURL});
    // With no database configured the suite stops here and leaves the clients empty.
    if (!testsupport::PgEnv::Read()) return;
    auto guards = controllertest::BoundGuards(Pool());
    if (!guards) return;
    auto demands = AddService("demands", controllertest::DemandService(Pool(), guards));
    auto refs = AddService("references", [](lib::rpc::Listener& l) {
      services::references::InitServer({.pool = Pool(), .ids = Ids()}, l, {});
    });
    auto specification = AddService(
        "specification", [](lib::rpc::Listener& l) { services::specification::InitServer({.pool = Pool()}, l, {}); });
    // The clients are filled together or not at all, which is why SetUp can test one of them for
    // the whole set.
    if (!demands || !refs || !specification) return;
    Services_() = Clients{
        .demands = std::make_shared<const services::demands::Client>(demands),
        .refs = std::make_shared<const services::references::Client>(refs),
        .specification = std::make_shared<const services::specification::Client>(specification),
        .dead_refs =
            std::make_shared<const services::references::Client>(Services()->Rpc("specification-pages-nobody")),
    };
    // Comes last, so users and the type are made only when the services stand.
    Data() = MakeFixture();
  }

  static void TearDownTestSuite() {
    // Clears the static slot and the site before the base's teardown runs, so neither is held
    // until the process ends.
    Services_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  static Fixture MakeFixture() {
    Fixture f;
    const std::uint64_t org = Organisation().org;
    // The second argument is a list of route rights, the third the role the user has in demands:
    // two separate gates a request has to pass.
    auto user = [&](const std::string& login, std::string_view route_rights, std::uint64_t demand_role) {
      f.users[login] = AddRoleUser(login, AddRouteRole(route_rights), demand_role);
    };
    // The viewer lacks 14001 and the editor lacks view on demands, so a refusal can be pinned to
    // the gate that caused it.
    user("spec_full", "{5000,14000,14001}", kRoleFull);
    user("spec_editor", "{5000,14000,14001}", kRoleEdit);
    user("spec_viewer", "{5000,14000}", kRoleView);
    // Maps a state's alias to a list of "role.right" strings, such as
    // "45002.demand_specification_edit".
    json rights = json::object();
    const std::string full = std::to_string(kRoleFull), edit = std::to_string(kRoleEdit),
                      view = std::to_string(kRoleView);
    // All states get the same list, so a demand's state has no influence on what these tests may
    // do.
    for (const auto& state : lib::demands::StatesSorted())
      rights[state.Alias] = {full + ".demand_view",
                             full + ".demand_specification_view",
                             full + ".demand_specification_edit",
                             full + ".demand_specification_delete",
                             edit + ".demand_specification_edit",
                             edit + ".demand_specification_delete",
                             view + ".demand_specification_view"};
    const json meta = {{"f", json::object()}, {"r", rights}, {"n", {{"i", 1}}}};
    f.type = std::stoull(One(
        "INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info) VALUES ('Закупка', $1,"
        " $2::jsonb) RETURNING template_id",
        db::Args(org, meta.dump())));
    // The classifier entries a complete lot line names.
    One("INSERT INTO okei.units (unit_id, category_id, name, code) VALUES (796, 1, 'Штука', '796')"
        " ON CONFLICT DO NOTHING RETURNING 1");
    // The rows may be left from an earlier run. ON CONFLICT then returns no row, which is fine
    // because the result is not read.
    for (std::string_view schema : {"okpd2", "okved2"})
      One("INSERT INTO " + std::string(schema) +
          ".items (item_id, code, name, subpath, level, position, search_name) VALUES (1, 'A', 'Раздел', '0', 1, 1,"
          " 'раздел') ON CONFLICT DO NOTHING RETURNING 1");
    return f;
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Stops the test with a clear message if the suite set-up gave up early.
    ASSERT_TRUE(Services_().specification) << "services";
    const std::uint64_t org = Organisation().org;
    // Rows that refer to others go first: distribution before lines, links and proposals before
    // lots, lots before procedures. In another order a row would for a moment name one that is
    // gone.
    for (std::string_view t : {"specification.distribution", "specification.items", "specification.objects",
                               "refs.\"gpz_item/procedure\"", "refs.\"gpz_item/procedure_lot\"",
                               "procedure_1.proposals", "procedure_1.lots", "procedure_1.procedures", "gpz.gpz_items"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    // Rights are keyed by user id as text. The viewer has no entry and so holds nothing on lots or
    // plan positions.
    const json everything = {{Id("spec_full"), kEverything}, {Id("spec_editor"), kNoView}};
    // The first procedure has a subject and the second none; both belong to the test organisation.
    One("INSERT INTO procedure_1.procedures (id, organization_id, number, meta_info) VALUES"
        " (9301, $1, 'П-1', '{\"form_values\": {\"tender_object\": {\"v\": \"Бумага\"}}}'), (9302, $1, 'П-2', '{}')"
        " RETURNING 1",
        db::Args(org));
    // The lots carry the proposal rights too, since the same JSON is bound for all three.
    One("INSERT INTO procedure_1.lots (id, procedure_id, current_rights) VALUES (9311, 9301, $1::jsonb),"
        " (9312, 9302, $1::jsonb), (9313, 9301, $1::jsonb) RETURNING 1",
        db::Args(everything.dump()));
    // No rights are written here; the ones for proposals are in the JSON of the lot they name.
    One("INSERT INTO procedure_1.proposals (id, lot_id, procedure_id) VALUES (9331, 9311, 9301), (9332, 9311, 9301)"
        " RETURNING 1");
    // The number and the position number are shown together by the consolidated grid, as "ПЗ-1/4"
    // for the first row.
    One("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, meta_info, current_rights) VALUES"
        " (9351, 77, $1, '{\"gpz_number\": \"ПЗ-1\", \"gpz_pos_number\": 4}', $2::jsonb),"
        " (9352, 77, $1, '{\"gpz_number\": \"ПЗ-1\", \"gpz_pos_number\": 5}', $2::jsonb) RETURNING 1",
        db::Args(org, everything.dump()));
    // Links kPosition to the procedure, and the next statement links it to the lot. kFree gets
    // neither, which makes it the unlinked counterpart.
    One("INSERT INTO refs.\"gpz_item/procedure\" (left_id, right_id) VALUES (9351, 9302) RETURNING 1");
    One("INSERT INTO refs.\"gpz_item/procedure_lot\" (left_id, right_id) VALUES (9351, 9312) RETURNING 1");
    BuildApp();
  }

  // The routes as start-up mounts them; refs: whether "Refs" answers.
  void BuildApp(bool refs = true) {
    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    // The procedure and plan clients talk to the same peer; the family given to each transport is
    // what sets them apart.
    auto backend = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kProcedure, "procedure"),
        Ids());
    auto gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kPlan, "gpz.backend"),
        Ids());
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.demands = Services_().demands;
    // The dead client is a real one pointed at a name nobody serves, so the page meets a failing
    // call and not a null pointer.
    deps.clients.refs = refs ? Services_().refs : Services_().dead_refs;
    deps.clients.specification = Services_().specification;
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(backend);
    deps.clients.gpz = gpz;
    // One object serves both "procedure" and "proposal" below, while lots need a client type of
    // their own.
    auto procedures =
        std::make_shared<middleware::deps::BackendObjects<services::procedure::Client>>(deps.clients.procedure);
    // Gives the generic routes their owners by kind. "contract" has no entry, and a test relies on
    // that kind being refused.
    deps.clients.document_entity_clients = {
        {"gpz", std::make_shared<middleware::deps::BackendObjects<services::gpz::client::Client>>(gpz)},
        {"procedure", procedures},
        {"proposal", procedures},
        {"procedure_lot", std::make_shared<middleware::deps::BackendObjects<services::procedure::LotClient>>(
                              std::make_shared<const services::procedure::LotClient>(backend))},
        {"demand", std::make_shared<middleware::deps::DemandObjects>(Services_().demands)},
    };
    // Line forms check units and classifier codes against the database, so the entries made in
    // MakeFixture have to exist for a complete line to be saved.
    deps.form_hooks =
        std::make_shared<const lib::form::Hooks>(components::nomenclature::WithClassifiers(lib::form::Hooks{}, Pool()));
    deps.pool = Pool();
    // Replaces the previous app, which lets a test call BuildApp again with other clients.
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, controller::procedure::Routes(deps)));
  }

  // A demand of the fixture's type; its rights computed.
  std::uint64_t Demand(std::string subject = "Бумага") {
    // The counter is static, so numbers keep rising across tests and no two demands share one.
    const json meta = {{"n", "Д-" + std::to_string(++numbers_)},
                       {"tn", "Закупка"},
                       {"cs", json::parse(record::MarshalString(lib::demands::States().at("state_initial")))},
                       {"form_values", {{"tender_object", {{"v", subject}, {"l", ""}}}}}};
    const auto id = std::stoull(
        One("INSERT INTO demand.items (template_id, organization_id, subdivision_id, meta_info) VALUES ($1, $2, $3,"
            " $4::jsonb) RETURNING id",
            db::Args(Data().type, Organisation().org, Organisation().dept, meta.dump())));
    // A second step because the function takes the id of a stored row. It works out the rights
    // from the type, and without it the demand would keep whatever the insert left.
    One("UPDATE demand.items SET current_rights = demand.current_rights(id) WHERE id = $1 RETURNING 1", db::Args(id));
    return id;
  }

  // The user id as text, the form used for keys in current_rights. A login the fixture does not
  // know throws from at().
  std::string Id(const std::string& login) { return std::to_string(Data().users.at(login)); }
  std::string Cookies(const std::string& login) {
    // Signs in once per login and test and then reuses the session. This matters beyond speed:
    // input names are made for a session, so the one that named the fields must also post them.
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  http::Response Get(const std::string& target, const std::string& login = "spec_full") {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  http::Response PostRaw(const std::string& target, const std::string& body, const std::string& login = "spec_full") {
    return Serve(*app_, Req("POST", target, body, Cookies(login)));
  }
  // The input names of a line form for the user's session, by element name.
  std::map<std::string, std::string> Names(const lib::form::Form& form) {
    // Input names are hashed, so tests find them by the element's own name, for example
    // "TRUQuantity".
    std::map<std::string, std::string> out;
    for (const auto& e : form.Elements) out[e->Name] = e->HashName;
    return out;
  }
  lib::auth::User Session(const std::string& login) {
    // Carries just the organisation and the session, which is enough for building a form with the
    // names the server will expect from this login.
    lib::auth::User u;
    u.OrganizationID = Organisation().org;
    u.SessionID = SessionOf(Cookies(login));
    return u;
  }
  // A complete lot line posted with the id given.
  std::string LotLineBody(const std::string& id, const std::string& login = "spec_full") {
    // The line must refer to an existing nomenclature entry, so one is added first; its name is
    // what LiveLines() shows after a save.
    const auto item = std::stoull(
        One("SELECT nomenclature.add($1, 0, 'Бумага офисная', '', 0, '{}', '{}')::text", db::Args(Organisation().org)));
    // Looking up with [] yields an empty name for an element the form does not have, so a renamed
    // element shows up as a refused save and not as an exception.
    auto n = Names(lib::specification::Form({}, Session(login)));
    // The figures agree with each other: 12.5 at 10 makes 125. The classifier fields take several
    // values and so end in "[]", and "id" is sent under its plain name.
    return controllertest::Body({{n["Nomenclature"], std::to_string(item)},
                                 {n["TRUQuantity"], "12.5"},
                                 {n["OKEI"], "796"},
                                 {n["OKDP2"] + "[]", "1"},
                                 {n["OKVED"] + "[]", "1"},
                                 {n["PriceWithVat"], "10"},
                                 {n["SumWithVat"], "125"},
                                 {n["DateStartDelivery"], "01.02.2027"},
                                 {n["DateEndDelivery"], "01.03.2027"},
                                 {n["comment"], "к спеху"},
                                 {"id", id}});
  }
  // The sum fits the default quantity, 2 at 10 makes 20. No nomenclature is named, so a saved line
  // has an empty name and reads ":2.00".
  std::string DemandLineBody(const std::string& id, const std::string& quantity = "2") {
    auto n = Names(lib::specification::FormDemand({}, Session("spec_full")));
    return controllertest::Body({{n["comment"], "Бумага"},
                                 {n["TRUQuantity"], quantity},
                                 {n["PriceWithVat"], "10"},
                                 {n["SumWithVat"], "20"},
                                 {n["DateStartDelivery"], "01.02.2027"},
                                 {n["DateEndDelivery"], "01.03.2027"},
                                 {"id", id}});
  }

  // Parses without throwing: a body that is not JSON becomes a discarded value, which fails the
  // comparison and lets the test print what came back.
  static json AsJson(const http::Response& w) { return json::parse(w.Body(), nullptr, false); }

  // Static inside a function, so the suite hooks and each test reach the same set. The trailing
  // underscore keeps it apart from the base's Services().
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  static Fixture& Data() {
    static Fixture f;
    return f;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline int numbers_ = 0;
  // Belongs to the test object, so sessions are not carried over to the next test.
  std::map<std::string, std::string> cookies_;
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::unique_ptr<diverere::App> app_;
};

// Shared by refused demand, lot and proposal lines alike; the grids answer with a different shape.
const json kNotAllowedReply = {{"Error", "not allowed!"}, {"Result", nullptr}};

// Each operation asks its own right on its owner; the answer's form is the operation's.
TEST_F(SpecificationPages, EachOperationAsksItsOwnRight) {
  const std::uint64_t demand = Demand();
  // One seeded line per owner, each the default "Бумага А4" with quantity 3. They give the item
  // routes something to read and show at the end that no refused call changed anything.
  const std::uint64_t demand_line = Line("demand", demand);
  const std::uint64_t lot_line = Line("procedure_lot", kLot);
  const std::uint64_t proposal_line = Line("proposal", kProposal);
  // Lots and proposals are addressed as procedure and then own id, a demand by its id alone.
  const std::string lot = S(kFree) + "/" + S(kLot), proposal = S(kFree) + "/" + S(kProposal);
  const std::string d = S(demand);
  struct Case {
    const char* name;
    std::string login;
    std::string method;
    std::string target;
    int status;
    json answer;  // null: the forbidden page; {"item"}: any line; {"s"}: the JSON guard's refusal
  };
  // The statuses vary with the kind of route: pages answer 403, while grids and line calls answer
  // 200 with the refusal in the JSON. The editor may read a line without view because that call
  // asks for edit; the viewer may not.
  const std::vector<Case> cases = {
      {"lot page without view", "spec_editor", "GET", "/specification/procedure_lot/list/" + lot, 403, nullptr},
      {"lot save without view: the page", "spec_editor", "POST", "/specification/procedure_lot/list/" + lot, 403,
       nullptr},
      {"lot grid without view",
       "spec_editor",
       "GET",
       "/specification/procedure_lot/grid/" + lot,
       200,
       {{"error", "Not allowed!"}}},
      {"lot line read with edit only",
       "spec_editor",
       "GET",
       "/specification/procedure_lot/item/" + lot + "/" + std::to_string(lot_line),
       200,
       {{"item", "any"}}},
      {"proposal save without view: the page", "spec_editor", "POST", "/specification/proposal/list/" + proposal, 403,
       nullptr},
      {"proposal grid without view",
       "spec_editor",
       "GET",
       "/specification/proposal/grid/" + proposal,
       200,
       {{"error", "Not allowed!"}}},
      {"proposal line read with edit only",
       "spec_editor",
       "GET",
       "/specification/proposal/item/" + proposal + "/" + std::to_string(proposal_line),
       200,
       {{"item", "any"}}},
      {"demand grid without view",
       "spec_editor",
       "GET",
       "/specification/demand_item/grid/" + d,
       200,
       {{"error", "NOT_ALLOWED"}}},
      {"demand consolidated grid without view",
       "spec_editor",
       "GET",
       "/specification/demand_item/consolidated_grid/" + d,
       200,
       {{"error", "NOT_ALLOWED"}}},
      {"demand page without view", "spec_editor", "GET", "/specification/demand_item/list/" + d, 403, nullptr},
      {"demand line read with edit only",
       "spec_editor",
       "GET",
       "/specification/demand_item/item/" + d + "/" + std::to_string(demand_line),
       200,
       {{"item", "any"}}},
      {"demand line read with view only",
       "spec_viewer",
       "GET",
       "/specification/demand_item/item/" + d + "/" + std::to_string(demand_line),
       200,
       {{"s", false}}},
      {"generic: a kind without rights",
       "spec_full",
       "GET",
       "/specification/grid/procedure/" + S(kFree),
       200,
       {{"error", "Not allowed!"}}},
      {"generic: a kind without a client",
       "spec_full",
       "GET",
       "/specification/grid/contract/" + S(1),
       200,
       {{"error", "Not allowed!"}}},
      {"generic: a demand's line read needs demands/edit", "spec_viewer", "GET",
       "/specification/item/demand/" + d + "/" + std::to_string(demand_line), 200, kNotAllowedReply},
      {"generic: a demand's delete needs demands/edit", "spec_viewer", "GET",
       "/specification/delete_item/demand/" + d + "/" + std::to_string(demand_line), 200, kNotAllowedReply},
      {"generic: a plan position's page without view", "spec_viewer", "GET", "/specification/list/gpz/" + S(kPosition),
       403, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same body goes to all POST cases, lots and proposals included. The right is refused
    // before its fields could matter.
    const auto w = c.method == "GET" ? Get(c.target, c.login) : PostRaw(c.target, DemandLineBody("0"), c.login);
    EXPECT_EQ(w.Status(), c.status);
    // The order of the checks matters: a null answer stands for the page, then come the two marker
    // keys, and whatever is left is compared whole.
    if (c.answer.is_null()) {
      EXPECT_TRUE(Contains(w.Body(), "Доступ запрещён")) << w.Body();
    } else if (c.answer.contains("s")) {
      // The default is true, so an answer without "s" fails as surely as one that says true.
      EXPECT_EQ(AsJson(w).value("s", true), false) << w.Body();
    } else if (c.answer.contains("item")) {
      EXPECT_TRUE(AsJson(w).contains("item")) << w.Body();
    } else {
      EXPECT_EQ(AsJson(w), c.answer);
    }
  }
  // Among the refused calls were saves and a delete; all three owners still have their one line.
  EXPECT_EQ(LiveLines("procedure_lot", kLot), "Бумага А4:3.00");
  EXPECT_EQ(LiveLines("proposal", kProposal), "Бумага А4:3.00");
  EXPECT_EQ(LiveLines("demand", demand), "Бумага А4:3.00");
}

// A line named by id acts only within the owner of the path, on every route that names one.
TEST_F(SpecificationPages, LinesOfAnotherOwnerAreRefusedAndLeftAlone) {
  // Both demands are of the same type and spec_full has full rights on either, so a refusal can
  // only come from the line not belonging to the owner in the path.
  const std::uint64_t demand = Demand(), other_demand = Demand();
  // Covers an owner of the same kind, here a lot or a demand, as well as kinds the path does not
  // speak of. For the contract there is just a line, with no document behind it.
  const std::map<std::string, std::uint64_t> foreign = {
      {"another lot", Line("procedure_lot", kOtherLot)},
      {"a proposal", Line("proposal", kOtherProposal)},
      {"a contract", Line("contract", 1)},
      {"another demand", Line("demand", other_demand)},
  };
  const std::string lot = S(kFree) + "/" + S(kLot), proposal = S(kFree) + "/" + S(kProposal);
  for (const auto& [whose, line] : foreign) {
    const std::string id = std::to_string(line);
    struct Route {
      const char* name;
      std::string method;
      std::string target;
      std::string body;
    };
    // The paths name owners the user may edit, and the save bodies are complete. What is left to
    // refuse is the line id.
    const std::vector<Route> routes = {
        {"lot read", "GET", "/specification/procedure_lot/item/" + lot + "/" + id, ""},
        {"lot delete", "GET", "/specification/procedure_lot/delete_item/" + lot + "/" + id, ""},
        {"lot save", "POST", "/specification/procedure_lot/list/" + lot, LotLineBody(id)},
        {"proposal read", "GET", "/specification/proposal/item/" + proposal + "/" + id, ""},
        {"proposal delete", "GET", "/specification/proposal/delete_item/" + proposal + "/" + id, ""},
        {"demand read", "GET", "/specification/demand_item/item/" + S(demand) + "/" + id, ""},
        {"demand delete", "GET", "/specification/demand_item/delete_item/" + S(demand) + "/" + id, ""},
        {"demand save", "POST", "/specification/demand_item/list/" + S(demand), DemandLineBody(id)},
        {"generic delete", "GET", "/specification/delete_item/demand/" + S(demand) + "/" + id, ""},
    };
    for (const auto& r : routes) {
      SCOPED_TRACE(whose + std::string(" on ") + r.name);
      const auto w = r.method == "GET" ? Get(r.target) : PostRaw(r.target, r.body);
      EXPECT_EQ(AsJson(w), kNotAllowedReply) << w.Body();
    }
  }
  // First the foreign lines, neither changed nor deleted.
  EXPECT_EQ(LiveLines("procedure_lot", kOtherLot), "Бумага А4:3.00");
  EXPECT_EQ(LiveLines("proposal", kOtherProposal), "Бумага А4:3.00");
  EXPECT_EQ(LiveLines("contract", 1), "Бумага А4:3.00");
  EXPECT_EQ(LiveLines("demand", other_demand), "Бумага А4:3.00");
  // Then the owners in the paths: a save with a foreign id must not fall back to adding a new line
  // here.
  EXPECT_EQ(LiveLines("procedure_lot", kLot), "");
  EXPECT_EQ(LiveLines("demand", demand), "");
}

// "id" and ":itemId" are plain decimal line ids; only a POST saves.
TEST_F(SpecificationPages, LineIdsArePlainDecimalAndOnlyAPostSaves) {
  const std::uint64_t demand = Demand();
  const std::string page = "/specification/demand_item/list/" + S(demand);
  struct Case {
    std::string id;
    std::string error;  // empty: saved
  };
  // "0" asks for a new line. The last value is 2 to the power 64, one more than an unsigned 64-bit
  // id can hold, and is told apart from bad syntax. Signs, spaces and hexadecimal are refused,
  // though a lenient parser would take them.
  const std::vector<Case> cases = {
      {"0", ""},
      {"", "strconv.ParseUint: parsing \"\": invalid syntax"},
      {"-1", "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"+1", "strconv.ParseUint: parsing \"+1\": invalid syntax"},
      {" 1", "strconv.ParseUint: parsing \" 1\": invalid syntax"},
      {"0x1", "strconv.ParseUint: parsing \"0x1\": invalid syntax"},
      {"18446744073709551616", "strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    const json answer = AsJson(PostRaw(page, DemandLineBody(c.id)));
    EXPECT_EQ(answer["Error"], c.error);
    // A save answers with the id of the line it made, a refusal with null.
    if (c.error.empty())
      EXPECT_TRUE(answer["Result"].is_number_unsigned() && answer["Result"].get<std::uint64_t>() > 0) << answer;
    else
      EXPECT_TRUE(answer["Result"].is_null()) << answer;
  }
  // One line from seven posts, the one with id "0".
  EXPECT_EQ(LiveLines("demand", demand), ":2.00");

  // A GET carrying a whole line's values shows the page and saves nothing.
  const auto shown = Get(page + "?" + DemandLineBody("0", "7"));
  EXPECT_EQ(shown.Status(), 200);
  EXPECT_TRUE(Contains(shown.Body(), "data-spec-grid")) << shown.Body();
  EXPECT_EQ(LiveLines("demand", demand), ":2.00");

  // The line read answers under the form's input names; the scrambled form of an id is no id.
  const std::uint64_t line = Line("demand", demand, "Ручка", "4.5");
  const auto names = Names(lib::specification::FormDemand({}, Session("spec_full")));
  const json item = AsJson(Get("/specification/demand_item/item/" + S(demand) + "/" + std::to_string(line)))["item"];
  EXPECT_EQ(item["ID"], line);
  EXPECT_EQ(item[names.at("TRUQuantity")], 4.5) << item;
  // The unit and the classifier entry are the ones Line() gives by default; the classifier comes
  // back as an array even with one value.
  EXPECT_EQ(item[names.at("OKEI")], 796) << item;
  EXPECT_EQ(item[names.at("OKDP2")], json::array({1})) << item;
  // A quantity the system summed goes out as a number of all its digits.
  const std::uint64_t summed = Line("demand", demand, "Бумага", "12345678901234.123456");
  const auto whole = Get("/specification/demand_item/item/" + S(demand) + "/" + std::to_string(summed));
  EXPECT_TRUE(Contains(whole.Body(), "\"" + names.at("TRUQuantity") + "\":12345678901234.123456")) << whole.Body();
  // The line exists and the user may read it; just the encrypted spelling of its id is wrong.
  EXPECT_EQ(AsJson(Get("/specification/demand_item/item/" + S(demand) + "/" + S(line))),
            json({{"Error", "Couldn't parse ID"}, {"Result", nullptr}}));
}

// A lot whose procedure is linked to the plan: the page blocks editing, a direct save still
// lands, and the refill replaces the lines by the linked positions' lines.
TEST_F(SpecificationPages, LinkedLotIsBlockedSavedAndRefilled) {
  // spec_full has all rights on this lot, so what is blocked below is blocked by the link to the
  // plan.
  const std::string linked = S(kLinked) + "/" + S(kLinkedLot);
  const json grid = AsJson(Get("/specification/procedure_lot/grid/" + linked));
  EXPECT_EQ(grid["canEdit"], false);
  EXPECT_EQ(grid["canDelete"], false);
  const auto page = Get("/specification/procedure_lot/list/" + linked);
  EXPECT_EQ(page.Status(), 200);
  EXPECT_TRUE(Contains(page.Body(), "data-test=\"spec-blocked\"")) << page.Body();
  EXPECT_TRUE(Contains(page.Body(), "data-test=\"spec-refill\""));
  // The same user with the same rights on a lot without a link may edit.
  EXPECT_EQ(AsJson(Get("/specification/procedure_lot/grid/" + S(kFree) + "/" + S(kLot)))["canEdit"], true);

  // The block is a matter of the page and grid; the save route itself accepts a line from someone
  // with the edit right.
  const json saved = AsJson(PostRaw("/specification/procedure_lot/list/" + linked, LotLineBody("0")));
  EXPECT_EQ(saved["Error"], "") << saved;
  EXPECT_EQ(LiveLines("procedure_lot", kLinkedLot), "Бумага офисная:12.50");

  // The lot's procedure is linked to kPosition, so this line is the one the refill should bring.
  Line("gpz", kPosition, "Скрепки", "100");
  const auto refilled = Get("/specification/procedure_lot/update_by_gpz/" + linked);
  EXPECT_EQ(refilled.Status(), 302);
  EXPECT_EQ(refilled.Header().Get("Location"), "/specification/procedure_lot/list/" + linked);
  // The line saved by hand is gone: the refill replaces the lines and does not add to them.
  EXPECT_EQ(LiveLines("procedure_lot", kLinkedLot), "Скрепки:100.00");

  // Without links: the page's own message and no call that would empty the lot.
  Line("procedure_lot", kLot);
  const auto unlinked = Get("/specification/procedure_lot/update_by_gpz/" + S(kFree) + "/" + S(kLot));
  // A conflict and not a redirect, since with no linked position there is nothing to fill from.
  EXPECT_EQ(unlinked.Status(), 409);
  EXPECT_TRUE(Contains(unlinked.Body(), "GPZ references not found")) << unlinked.Body();
  EXPECT_EQ(LiveLines("procedure_lot", kLot), "Бумага А4:3.00");

  // Every other right on the lot does not stand in for the refill's own.
  One("UPDATE procedure_1.lots SET current_rights = jsonb_build_object($1::text, $2::jsonb) WHERE id = 9312"
      " RETURNING 1",
      db::Args(Id("spec_full"),
               json({"procedure_specification_view", "procedure_specification_edit", "procedure_specification_delete"})
                   .dump()));
  // The update above wrote view, edit and delete back for the user and left out
  // procedure_specification_edit_linked. The app is not rebuilt, so the new rights are read from
  // the database on this request.
  EXPECT_EQ(Get("/specification/procedure_lot/update_by_gpz/" + linked).Status(), 403);
  // The quantity from the earlier refill is untouched.
  EXPECT_EQ(LiveLines("procedure_lot", kLinkedLot), "Скрепки:100.00");
}

TEST_F(SpecificationPages, FailingReferencesAnswerJsonOnThePage) {
  // Builds the app again with the references client nobody answers.
  BuildApp(false);
  const auto w = Get("/specification/procedure_lot/list/" + S(kFree) + "/" + S(kLot));
  const json answer = controllertest::Json(w);
  // Only the start is fixed; what follows comes from the failed call. The page cannot tell whether
  // the lot is linked, so it answers with an error and does not guess.
  EXPECT_THAT(answer["Error"].get<std::string>(), testing::StartsWith("Не могу определить связь с планом: "));
  EXPECT_TRUE(answer["Result"].is_null());
}

// Where a demand's lines went: a link per receiving position, read-only whatever the rights.
TEST_F(SpecificationPages, ConsolidatedGridLinksThePositionsAndIsReadOnly) {
  const std::uint64_t demand = Demand();
  // Ten units, shared out below as 4 and 6; the second demand line is not distributed at all.
  const std::uint64_t split = Line("demand", demand, "Бумага", "10");
  const std::uint64_t kept = Line("demand", demand, "Ручка", "2");
  const std::uint64_t first = Line("gpz", kPosition), second = Line("gpz", kSecondPosition);
  // The object kinds are read from the lines themselves, so the distribution rows cannot disagree
  // with the lines they join. A missing line would insert nothing.
  for (const auto& [line, q] : std::vector<std::pair<std::uint64_t, std::string>>{{first, "4"}, {second, "6"}})
    One("INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity)"
        " SELECT l.object, l.item_id, r.object, r.item_id, $3::numeric FROM specification.items l,"
        " specification.items r WHERE l.item_id = $1 AND r.item_id = $2 RETURNING 1",
        db::Args(split, line, q));
  const json grid = AsJson(Get("/specification/demand_item/consolidated_grid/" + S(demand)));
  // False although spec_full may edit and delete this demand's lines.
  EXPECT_EQ(grid["canEdit"], false);
  EXPECT_EQ(grid["canDelete"], false);
  ASSERT_EQ(grid["items"].size(), 2u) << grid;
  const json& went = grid["items"][0];
  EXPECT_EQ(went["id"], split);
  // One entry per receiving position; the line is not repeated in the grid.
  ASSERT_EQ(went["foreign_extended"].size(), 2u) << went;
  // The link carries the encrypted id of the position, not that of the line that received the
  // quantity.
  EXPECT_EQ(went["foreign_extended"][0]["l"], "/gpz/edit_item/" + S(kPosition) + "/");
  EXPECT_EQ(went["foreign_extended"][0]["n"], "ПЗ-1/4");
  EXPECT_EQ(went["foreign_extended"][1]["l"], "/gpz/edit_item/" + S(kSecondPosition) + "/");
  const json& stayed = grid["items"][1];
  EXPECT_EQ(stayed["id"], kept);
  // A line that went nowhere has null here and not an empty array.
  EXPECT_TRUE(stayed["foreign_extended"].is_null()) << stayed;
}

// Deletes and the refill change data on a GET: a cross-site request never reaches them.
TEST_F(SpecificationPages, CrossSiteDeleteAndRefillAreRefused) {
  const std::uint64_t line = Line("procedure_lot", kLot);
  // Gives the refill something to bring: had the request got through, the linked lot would read
  // "Скрепки:100.00".
  Line("gpz", kPosition, "Скрепки", "100");
  const std::string lot = S(kFree) + "/" + S(kLot);
  for (const std::string& target : {"/specification/procedure_lot/delete_item/" + lot + "/" + std::to_string(line),
                                    "/specification/procedure_lot/update_by_gpz/" + S(kLinked) + "/" + S(kLinkedLot)}) {
    SCOPED_TRACE(target);
    auto r = Req("GET", target, {}, Cookies("spec_full"));
    // The session is valid and has the rights, so this header is the one reason to refuse.
    r.header.Set("Sec-Fetch-Site", "cross-site");
    EXPECT_EQ(Serve(*app_, r).Status(), 403);
  }
  EXPECT_EQ(LiveLines("procedure_lot", kLot), "Бумага А4:3.00");
  EXPECT_EQ(LiveLines("procedure_lot", kLinkedLot), "");
  // The same address and user without the header: the delete goes through, which shows that the
  // refusal above was not about rights or a bad path.
  EXPECT_EQ(AsJson(Get("/specification/procedure_lot/delete_item/" + lot + "/" + std::to_string(line))),
            json({{"Error", ""}, {"Result", true}}));
  EXPECT_EQ(LiveLines("procedure_lot", kLot), "");
}

}  // namespace
}  // namespace specification_pages_test
