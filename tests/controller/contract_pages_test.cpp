// The contract pages over the real contracts, configurator, specification and references
// services and the back end's stand-in: the route and contract rights of each row, the add
// page's choices (only those offered reach the service), the edit page's save, the state
// move's answers, the tree and the options, and the contract's specification pages.
#include "controller/contracts/contracts.h"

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
#include "lib/contract/contract.h"
#include "lib/contract/menu.h"
#include "lib/form/form.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/specification/form.h"
#include "platform/record/json.h"
#include "services/configurator/server.h"
#include "services/contract/server.h"
#include "services/procedure/client.h"
#include "services/references/server.h"
#include "services/specification/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "tools/standins/backend/standin.h"

namespace contract_pages_test {
namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;
namespace lc = lib::contract;

// Configurator roles of the contract types: every contract right, reading only.
constexpr std::uint64_t kFull = 52001, kReader = 52002;
// These ids stand as literals in the SQL of SetUp too (9401, 9402, 9411 to 9415), so a change here
// must be made there as well.
constexpr std::uint64_t kProcedure = 9401, kLinkedProcedure = 9402;
// Each lot carries one situation: kLot has two approved proposals and a declined one, kBareLot has
// none, kDeclinedLot only a declined one, kClosedLot grants rights to nobody, and kLinkedLot
// belongs to the second procedure.
constexpr std::uint64_t kLot = 9411, kBareLot = 9412, kDeclinedLot = 9413, kClosedLot = 9414, kLinkedLot = 9415;
// The first three share kLot, so a page that mixed up approved and declined proposals would show
// it on a single lot.
constexpr std::uint64_t kFirst = 9431, kSecond = 9432, kDeclined = 9433, kOnlyDeclined = 9434, kLinkedProposal = 9435;

// Route paths carry ids in this scrambled form, while posted values, tree nodes and options use
// the plain number.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }
// An input's name depends on the session, so a body must be built with the session of the login
// that posts it; with another session's names the form would not find its values.
std::string Input(const std::string& session, std::string_view name) {
  return lib::procedure::meta::form::Hash(session, name);
}

// The services and users are made once for the suite, while the rows, the contract type, the
// sign-ins and the app are made anew before each test. Tests may therefore change contracts freely
// but must leave the users and classifier entries as they are.
class ContractPages : public controllertest::SpecificationPageSuite {
 protected:
  // The four clients are assigned in one step, so a set contracts client means the others are set
  // too; SetUp relies on this.
  struct Clients {
    std::shared_ptr<const services::contract::Client> contracts;
    std::shared_ptr<const services::configurator::Client> configurator;
    std::shared_ptr<const services::references::Client> refs;
    std::shared_ptr<const services::specification::Client> specification;
  };

  // Each early return leaves Services_() empty and makes no users. Nothing is reported here: SetUp
  // finds the null client and fails the test, unless the base fixture has already skipped it.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::ProcedurePagesSite(/*forms=*/true);
    if (!testsupport::PgEnv::Read()) return;
    auto guards = controllertest::BoundGuards(Pool());
    if (!guards) return;
    auto contracts = AddService("contract", controllertest::ContractService(Pool(), guards));
    auto configurator = AddConfigurator();
    auto refs = AddService("references", [](lib::rpc::Listener& l) {
      services::references::InitServer({.pool = Pool(), .ids = Ids()}, l, {});
    });
    auto specification = AddService(
        "specification", [](lib::rpc::Listener& l) { services::specification::InitServer({.pool = Pool()}, l, {}); });
    // One service that did not start is enough to give up, because the pages under test need all
    // four.
    if (!contracts || !configurator || !refs || !specification) return;
    Services_() = Clients{
        .contracts = std::make_shared<const services::contract::Client>(contracts),
        .configurator = std::make_shared<const services::configurator::Client>(configurator, Ids()),
        .refs = std::make_shared<const services::references::Client>(refs),
        .specification = std::make_shared<const services::specification::Client>(specification),
    };
    // Runs last, so Users() has entries only when the services are up.
    MakeUsers();
  }

  // The clients and the site are statics and would otherwise live until the process ends; they are
  // released before the base suite closes down.
  static void TearDownTestSuite() {
    Services_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  // A user gets two independent things: route rights, which admit to a page, and a configurator
  // role, which Type() names in the rights of a contract's states. The tests vary one while
  // holding the other.
  static void MakeUsers() {
    auto user = [&](const std::string& login, std::string_view route_rights, std::uint64_t role) {
      Users()[login] = AddRoleUser(login, AddRouteRole(route_rights), role);
    };
    // ct_full and ct_reader have equal route rights, so where their answers differ on a contract
    // the contract right made the difference.
    user("ct_full", "{5000,12000,12001}", kFull);
    user("ct_reader", "{5000,12000,12001}", kReader);
    user("ct_viewer", "{12000}", kFull);  // reads contracts, works with none
    // The classifier entries a complete line names.
    One("INSERT INTO okei.units (unit_id, category_id, name, code) VALUES (796, 1, 'Штука', '796')"
        " ON CONFLICT DO NOTHING RETURNING 1");
    // Both classifiers get an item with id 1, the value that the specification test posts for
    // OKDP2 and OKVED; the unit 796 above is its OKEI value.
    for (std::string_view schema : {"okpd2", "okved2"})
      One("INSERT INTO " + std::string(schema) +
          ".items (item_id, code, name, subpath, level, position, search_name) VALUES (1, 'A', 'Раздел', '0', 1, 1,"
          " 'раздел') ON CONFLICT DO NOTHING RETURNING 1");
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Services_().contracts) << "services";
    // Rows that refer to others go first, for example proposals before lots before procedures, the
    // order that foreign keys between such tables call for. The event log is not emptied; LogOf
    // picks entries by contract id instead.
    for (std::string_view t : {"specification.distribution", "specification.items", "specification.objects",
                               "refs.\"procedure/contract\"", "refs.\"gpz_item/procedure\"",
                               "contracts.contract_rights", "contracts.contracts", "configurator.contract_templates",
                               "procedure_1.proposals", "procedure_1.lots", "procedure_1.procedures", "gpz.gpz_items"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    // Made after the templates are emptied, so this is the organisation's single type until a test
    // adds another.
    type_ = Type("Поставка");
    const std::uint64_t org = Organisation().org;
    // Rights are a map from user id to a list of aliases. ct_full may create contracts, ct_reader
    // is listed with nothing, and ct_viewer is not listed at all.
    const json create = {{Id("ct_full"), {"procedure_contracts_create"}}, {Id("ct_reader"), json::array()}};
    // Only the first procedure has a subject; the add page must offer it as the default subject of
    // the contract. Both procedures get the same rights.
    One("INSERT INTO procedure_1.procedures (id, organization_id, number, meta_info, current_rights) VALUES"
        " (9401, $1, 'П-1', '{\"form_values\": {\"tender_object\": {\"v\": \"Бумага офисная\"}}}', $2::jsonb),"
        " (9402, $1, 'П-2', '{}', $2::jsonb) RETURNING 1",
        db::Args(org, create.dump()));
    // Lot 9414 gets an empty rights object, so even ct_full, who may create contracts on the other
    // lots, is refused there.
    One("INSERT INTO procedure_1.lots (id, procedure_id, current_rights) VALUES (9411, 9401, $1::jsonb),"
        " (9412, 9401, $1::jsonb), (9413, 9401, $1::jsonb), (9414, 9401, '{}'), (9415, 9402, $1::jsonb) RETURNING 1",
        db::Args(create.dump()));
    // The number is JSON, so that both a numeric 12 and a text "А-7" are stored as they would come
    // from a form. A null participant leaves the counteragent out, which is how the second
    // proposal gets its nameless option.
    auto proposal = [](std::uint64_t id, std::uint64_t lot, std::uint64_t procedure, const json& number,
                       const char* participant, int rank, const char* state) {
      json form = json::object();
      if (participant != nullptr) form["counteragent"] = {{"v", 7}, {"l", participant}};
      if (!number.is_null()) form["q52TCw6yP1E5k5sZyVX7"] = {{"v", number}};
      One("INSERT INTO procedure_1.proposals (id, lot_id, procedure_id, rank, meta_info) VALUES ($1, $2, $3, $4,"
          " $5::jsonb) RETURNING 1",
          db::Args(id, lot, procedure, rank, json{{"form", form}, {"state", state}}.dump()));
    };
    // The rank given here comes back in the option text: rank 1 is shown as "Место: 1".
    proposal(kFirst, kLot, kProcedure, 12, "ООО Ромашка", 1, "state_proposal_approved");
    proposal(kSecond, kLot, kProcedure, "А-7", nullptr, 2, "state_proposal_approved");
    proposal(kDeclined, kLot, kProcedure, 14, "ООО Лютик", 3, "state_proposal_declined");
    proposal(kOnlyDeclined, kDeclinedLot, kProcedure, 15, "ООО Лютик", 0, "state_proposal_declined");
    proposal(kLinkedProposal, kLinkedLot, kLinkedProcedure, 16, "ООО Ромашка", 1, "state_proposal_approved");
    // The plan item belongs to the same organisation and is tied to the second procedure by the
    // next statement.
    One("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, meta_info) VALUES"
        " (9451, 77, $1, '{\"gpz_number\": \"ПЗ-1\", \"gpz_pos_number\": 4}') RETURNING 1",
        db::Args(org));
    // This row is the difference between the two procedures on the specification page: a contract
    // from 9402 shows the plan-linked mark, one from 9401 does not.
    One("INSERT INTO refs.\"gpz_item/procedure\" (left_id, right_id) VALUES (9451, 9402) RETURNING 1");
    BuildApp();
  }

  void BuildApp() {
    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    auto backend = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kProcedure, "procedure"),
        Ids());
    // The site is shared by the suite; the clients, hooks and pool are filled in below, and all of
    // it must be set before Routes receives deps.
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.contract = Services_().contracts;
    deps.clients.configurator = Services_().configurator;
    deps.clients.refs = Services_().refs;
    deps.clients.specification = Services_().specification;
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(backend);
    deps.form_hooks =
        std::make_shared<const lib::form::Hooks>(components::nomenclature::WithClassifiers(lib::form::Hooks{}, Pool()));
    deps.pool = Pool();
    auto rows = controller::contracts::Routes(deps, {}, {});
    // The procedure rows join the contract rows in one table, so a single app serves both.
    for (auto& row : controller::procedure::Routes(deps)) rows.push_back(std::move(row));
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, std::move(rows)));
  }

  // A contract type of the organisation: number and subject open in the first state, a note
  // shown and never open, a required sum.
  lc::Template Type(const std::string& name, std::uint64_t org = 0) {
    namespace el = lib::procedure::meta::element;
    // Every state alias, used twice: fields are visible in all of them, and the rights map needs
    // an entry for each.
    std::vector<std::string> all;
    for (const auto& [alias, state] : lc::ContractStates()) all.push_back(alias);
    // Fields open for editing are open in this state alone, which is the state a new contract
    // starts in.
    const std::vector<std::string> first = {"state_initial"};
    // The open list names the states in which the field may be changed; visibility does not depend
    // on it. An empty list therefore gives a field that is shown and never accepted, as note is.
    auto field = [&](const char* alias, const char* label, el::Type kind, std::uint64_t order,
                     std::vector<std::string> open, bool required = false) {
      el::Element e;
      e.Name = alias;
      e.Label = label;
      e.Type = kind;
      return lc::FormElement{
          .Element = e, .Order = order, .Visibility = all, .Access = std::move(open), .Required = required};
    };
    lc::Template t;
    t.Name = name;
    // Each map key repeats the element's own name, and the same alias is the key under form_values
    // that FormValue reads. The amount is the one required field.
    t.MetaInfo.Form = lc::DFS{{"contract_number", field("contract_number", "Номер", 2, 1, first)},
                              {"contract_object", field("contract_object", "Предмет", 3, 2, first)},
                              {"note", field("note", "Примечание", 2, 3, {})},
                              {"amount", field("amount", "Сумма", 15, 4, first, true)}};
    // An entry is the role, a dot and the right, for example "52001.contract_view". The full role
    // gets each right of lc::Rights() in every state, the reader role only contract_view.
    lc::StateRights rights;
    for (const auto& state : all) {
      auto& entries = rights[state];
      for (const auto& row : lc::Rights()) entries.push_back(std::to_string(kFull) + "." + std::string(row.Alias));
      entries.push_back(std::to_string(kReader) + ".contract_view");
    }
    t.MetaInfo.Rights = rights;
    lib::auth::User owner = Actor("ct_full");
    // The template is saved under the organisation of the user who saves it, so replacing that
    // organisation here yields a type that the test users must not be offered. Zero means their
    // own organisation.
    if (org != 0) owner.OrganizationID = org;
    auto id = Services_().configurator->SaveContractTemplate(owner, t);
    // An ASSERT cannot be used in a function that returns a value, so a failed save is recorded
    // and the template goes on with id 0.
    EXPECT_THAT(id, IsOk());
    t.TemplateID = id ? *id : 0;
    return t;
  }

  // For calling a service directly, without signing in. An unknown login throws from at().
  lib::auth::User Actor(const std::string& login) {
    lib::auth::User u;
    u.UserID = Users().at(login);
    u.OrganizationID = Organisation().org;
    u.SubdivisionID = Organisation().dept;
    return u;
  }
  // A standalone contract of the fixture's type; its id.
  std::uint64_t Contract(const std::string& number, const std::string& parents = "0") {
    // Goes to the service past the add page, so tests of other pages do not depend on that form.
    // The parents argument is a dotted path: "0" for a main contract, "0.15" for one under
    // contract 15.
    auto id = Services_().contracts->AddContract(Actor("ct_full"), parents, number, "Бумага", type_, nullptr, nullptr,
                                                 nullptr);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }
  // The condition is pasted into the SQL as it stands and the count spans all organisations, so a
  // test with foreign contracts must name the organisation itself.
  static std::string Count(std::string_view where = "true") {
    return One("SELECT count(*)::text FROM contracts.contracts WHERE " + std::string(where));
  }
  // A field that is missing and a field without a value both read as an empty string.
  static std::string FormValue(std::uint64_t id, std::string_view alias) {
    return One(
        "SELECT coalesce(meta_info -> 'form_values' -> $2 ->> 'v', '') FROM contracts.contracts"
        " WHERE contracts_id = $1",
        db::Args(id, alias));
  }
  // The contract stores its state as an object under cs, and the alias inside it is what the tests
  // compare.
  static std::string State(std::uint64_t id) {
    return One("SELECT meta_info -> 'cs' ->> 'Alias' FROM contracts.contracts WHERE contracts_id = $1", db::Args(id));
  }
  // Gives the contract's log as "type/rows" words in the order written, for example "view/0
  // update/2 view/2", where the number counts the changed rows and is 0 when rows is not an array.
  // Creation entries are left out by their comment, so a new contract starts with an empty string.
  static std::string LogOf(std::uint64_t id) {
    return One(
        "SELECT coalesce(string_agg(E.log_type || '/' || CASE WHEN json_typeof(E.rows) = 'array' THEN"
        " json_array_length(E.rows) ELSE 0 END, ' '"
        " ORDER BY E.log_id), '') FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = 'contract' AND O.object_value = $1 AND E.comment NOT LIKE 'Создан%'",
        db::Args(id));
  }

  // The id as text, because it serves as a key in the rights JSON.
  std::string Id(const std::string& login) { return std::to_string(Users().at(login)); }
  std::string Cookies(const std::string& login) {
    auto& c = cookies_[login];
    // Signs in once per login in each test. Input names are hashed with the session, so a second
    // sign-in between building a body and posting it would make the names wrong.
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  std::string Session(const std::string& login) { return SessionOf(Cookies(login)); }
  http::Response Get(const std::string& target, const std::string& login = "ct_full") {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  http::Response Post(const std::string& target, const std::string& body, const std::string& login = "ct_full") {
    return Serve(*app_, Req("POST", target, body, Cookies(login)));
  }
  // The add form's post by element name.
  std::string AddBody(const std::map<std::string, std::string>& values, const std::string& login = "ct_full") {
    std::string body;
    // The values come from a map, so inputs are sent in name order and each name once; repeated
    // inputs such as "name[]" need another way of building the body.
    for (const auto& [name, value] : values) {
      if (!body.empty()) body += "&";
      // The login must be the one that is later given to Post, since its session goes into the
      // name. Both parts are escaped because the values hold spaces and Cyrillic.
      body += controllertest::Escape(Input(Session(login), name)) + "=" + controllertest::Escape(value);
    }
    return body;
  }
  // The contract the last creation made, by its number.
  static std::uint64_t Made(const std::string& number) {
    // With several contracts of one number the highest id is taken; with none the answer is 0,
    // which tests use to show that nothing was created.
    const std::string id =
        One("SELECT coalesce(max(contracts_id), 0)::text FROM contracts.contracts"
            " WHERE meta_info -> 'form_values' -> 'contract_number' ->> 'v' = $1",
            db::Args(number));
    // stoull throws on an empty string, so an empty answer is turned into 0 first.
    return id.empty() ? 0 : std::stoull(id);
  }

  // Parsing does not throw: a body that is not JSON, such as an error page, becomes a discarded
  // value and fails the comparison in the test.
  static json AsJson(const http::Response& w) { return json::parse(w.Body(), nullptr, false); }

  // A static inside a function is built at its first use, so the suite does not depend on the
  // order in which globals are initialised.
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  // Login to user id, filled by MakeUsers and read by Actor and Id.
  static std::map<std::string, std::uint64_t>& Users() {
    static std::map<std::string, std::uint64_t> u;
    return u;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  lc::Template type_;
  std::map<std::string, std::string> cookies_;
  // Members are destroyed in reverse order, so app_ goes before the peer that its procedure client
  // calls. Keep app_ below peer_.
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::unique_ptr<diverere::App> app_;
};

// Found on the page shown when the contract right is lacking. The route guard answers plain text
// without it, which lets the tests tell which of the two refused.
constexpr std::string_view kForbiddenPage = "Доступ запрещён";

// The route right admits a user; the contract right the service returns decides what the
// page does. A JSON move answers its own refusal.
TEST_F(ContractPages, EachRowAsksItsRouteRightAndItsContractRight) {
  // All cases share this contract, so none of them may change it; the checks after the loop
  // confirm that none did.
  const std::uint64_t id = Contract("Д-1");
  const std::string c = S(id);
  struct Case {
    const char* name;
    std::string login;
    std::string method;
    std::string target;
    int status;
    json answer;  // null: the forbidden page; "guard": the route guard's refusal; an object: the JSON answer
  };
  // A refusal looks different by its source and route: a missing route right gives the guard's
  // text, a missing contract right gives the forbidden page with 403, and the JSON routes answer
  // 200 with the refusal in the body.
  const std::vector<Case> cases = {
      {"card: reader", "ct_reader", "GET", "/contract/view/" + c + "/", 200, "page"},
      {"edit: reader lacks contract_edit", "ct_reader", "GET", "/contract/edit/" + c + "/", 403, nullptr},
      {"edit: viewer lacks contracts/edit", "ct_viewer", "GET", "/contract/edit/" + c + "/", 403, "guard"},
      {"add: viewer lacks contracts/edit", "ct_viewer", "GET", "/contract/add/", 403, "guard"},
      {"delete: reader", "ct_reader", "GET", "/contract/delete/" + c + "/", 403, nullptr},
      {"move: reader", "ct_reader", "POST", "/contract/moveState/" + c, 200, {{"err", "FORBIDDEN"}}},
      {"spec page: reader lacks contract_specification_view", "ct_reader", "GET", "/specification/contract/list/" + c,
       403, nullptr},
      {"spec grid: reader", "ct_reader", "GET", "/specification/contract/grid/" + c, 200, {{"error", "Not allowed!"}}},
      {"spec page: viewer may read", "ct_viewer", "GET", "/specification/contract/list/" + c, 200, "page"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The posted move is one that ct_full could make from the first state, so an unchanged state
    // afterwards shows that the reader's missing right stopped it.
    const auto w = k.method == "GET" ? Get(k.target, k.login) : Post(k.target, "a=contract-not-actual", k.login);
    EXPECT_EQ(w.Status(), k.status) << w.Body();
    // The value "page" matches none of these branches, so for such a case only the status is
    // checked.
    if (k.answer.is_null()) {
      EXPECT_TRUE(Contains(w.Body(), kForbiddenPage)) << w.Body();
    } else if (k.answer.is_object()) {
      EXPECT_EQ(AsJson(w), k.answer);
    } else if (k.answer == "guard") {
      EXPECT_EQ(w.Body(), "403 Forbidden\n");
    }
  }
  // The reader's refused move and refused delete have left the contract in its first state and not
  // deleted.
  EXPECT_EQ(State(id), "state_initial");
  EXPECT_EQ(Count("NOT is_deleted"), "1");

  // An id that does not unscramble names no contract: the error page, on the JSON move too.
  for (const std::string target :
       {"/contract/view/nonsense/", "/contract/edit/nonsense/", "/specification/contract/item/nonsense/1"}) {
    SCOPED_TRACE(target);
    const auto w = Get(target);
    EXPECT_GE(w.Status(), 400);
    EXPECT_TRUE(Contains(w.Body(), "<!DOCTYPE html>")) << w.Body();
  }
  // Unlike a refused move, which answers JSON, an unreadable id fails before there is a contract
  // to answer for.
  const auto moved = Post("/contract/moveState/nonsense", "a=contract-not-actual");
  EXPECT_GE(moved.Status(), 400);
  EXPECT_TRUE(Contains(moved.Body(), "<!DOCTYPE html>")) << moved.Body();
}

TEST_F(ContractPages, CardShowsStatesMovesTreeAndTheMenuItsRightsAllow) {
  const std::uint64_t id = Contract("Д-2");
  const auto w = Get("/contract/view/" + S(id) + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  const std::string body = w.Body();
  EXPECT_TRUE(Contains(body, "data-test=\"contract-state-current\">Проект")) << body;
  EXPECT_TRUE(Contains(body, "data-action=\"contract-not-actual\"")) << body;
  // The way back is offered only where there is something to return from; the state test takes it
  // from state_contract_not_actual.
  EXPECT_FALSE(Contains(body, "data-action=\"contract-back\""));
  EXPECT_TRUE(Contains(body, "/contract/treejson/" + S(id)));
  EXPECT_TRUE(Contains(body, ">Спецификация</a>"));
  EXPECT_TRUE(Contains(body, "/specification/contract/list/" + S(id) + "/"));
  // Every entry the contract's rights allow is in the menu, the 1C page's too.
  EXPECT_TRUE(Contains(body, "/contract/payments/" + S(id) + "/"));
  EXPECT_TRUE(Contains(body, "/workgroup/contract/" + S(id) + "/")) << body;
  EXPECT_TRUE(Contains(body, "/contract/integration/onec/" + S(id) + "/"));
  // One view without changed rows. It is read before the reader opens the same card below, so that
  // visit cannot add to it.
  EXPECT_EQ(LogOf(id), "view/0");
  // A reader sees no moves.
  EXPECT_FALSE(Contains(Get("/contract/view/" + S(id) + "/", "ct_reader").Body(), "data-action="));
}

TEST_F(ContractPages, StateMoveAnswersTheMachinesReasonAndOnlyOfferedMoves) {
  const std::uint64_t id = Contract("Д-3");
  const std::string target = "/contract/moveState/" + S(id);
  // Every refusal by the state machine starts with this text, followed by its reason.
  const std::string refused = "Невозможно изменить статус договора: ";
  struct Case {
    std::string body;
    std::string err;
  };
  // A guard's refusal crosses the service as the user's message, never as a fault.
  const std::vector<Case> cases = {
      {"a=contract_fulfilment_step_complete", refused + "NOTHING_TO_DO"},
      {"a=approval_finished_success_contract", refused + "NOTHING_TO_DO"},
      {"", refused + "NOTHING_TO_DO"},
      {"a=contract-close", refused + "NOTHING_TO_DO"},
      {"a=contract-to-sign", refused + "Документ должен быть согласован"},
  };
  // The cases run one after another on the same contract, so the state is checked after each: a
  // move that slipped through would spoil the starting point of the next.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    const json answer = AsJson(Post(target, k.body));
    EXPECT_EQ(answer, json({{"err", k.err}}));
    EXPECT_EQ(State(id), "state_initial");
  }
  // Success still carries err, with null as its value; an answer without the key would not be
  // equal.
  EXPECT_EQ(AsJson(Post(target, "a=contract-not-actual")), json({{"err", nullptr}}));
  EXPECT_EQ(State(id), "state_contract_not_actual");
  EXPECT_EQ(AsJson(Post(target, "a=contract-back")), json({{"err", nullptr}}));
  EXPECT_EQ(State(id), "state_initial");

  // In execution without a final closing document the closing move says which is missing.
  std::string progress;
  // The whole state object is taken from the list and serialised, because cs holds the object and
  // not just its alias.
  for (const auto& st : lc::ContractStatesSorted())
    if (st.Alias == "state_contract_progress") progress = record::MarshalString(st);
  // If no state has the alias the string stays empty, and the test stops here instead of writing a
  // broken state.
  ASSERT_FALSE(progress.empty());
  One("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, '{cs}', $2::jsonb) WHERE contracts_id = $1"
      " RETURNING 1",
      db::Args(id, progress));
  // The state was written by SQL, past the machine, so it is confirmed before the closing move is
  // judged against it.
  ASSERT_EQ(State(id), "state_contract_progress");
  EXPECT_EQ(AsJson(Post(target, "a=contract-closing")),
            json({{"err", refused + "Хотя бы один из закрывающих документов должен быть отмечен как итоговый"}}));
  EXPECT_EQ(State(id), "state_contract_progress");
}

TEST_F(ContractPages, TreeSortsByNumberTextAndOptionsCarryThePath) {
  const std::uint64_t main = Contract("Д-4");
  // Both contracts hang directly under the main one. They are made in the order 10, 2, and their
  // numbers are chosen so that text order and numeric order differ.
  const std::uint64_t ten = Contract("10", "0." + std::to_string(main));
  const std::uint64_t two = Contract("2", "0." + std::to_string(main));
  // The path names the contract by its scrambled id, while node is the plain number of the tree
  // node to open.
  const json tree = AsJson(Get("/contract/treejson/" + S(main) + "?node=" + std::to_string(main)));
  ASSERT_TRUE(tree.is_array()) << tree;
  std::vector<std::string> texts;
  for (const auto& n : tree) texts.push_back(n["Text"]);
  EXPECT_THAT(texts, testing::IsSupersetOf({"10", "2"}));
  const auto pos = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
  // As text "10" comes before "2", because '1' sorts before '2'; by number it would be the other
  // way round.
  EXPECT_LT(pos("10"), pos("2")) << tree;
  for (const auto& n : tree)
    if (n["Id"] == ten) {
      // A node carries the id twice: plain in Id, for the next node request, and scrambled in
      // CryptId, for links.
      EXPECT_EQ(n["CryptId"], S(ten));
      EXPECT_EQ(n["A"]["href"], "/contract/view/" + S(ten));
    }
  // Without "node" the number does not parse: no call, the error.
  EXPECT_EQ(AsJson(Get("/contract/treejson/" + S(main))),
            json({{"error", "strconv.ParseUint: parsing \"\": invalid syntax"}}));
  // 4294967296 is 2 to the power 32, one more than 32 unsigned bits can hold, so the node is read
  // as a 32-bit number and not wrapped to 0.
  EXPECT_EQ(AsJson(Get("/contract/treejson/" + S(main) + "?node=4294967296")),
            json({{"error", "strconv.ParseUint: parsing \"4294967296\": value out of range"}}));

  const json options = AsJson(Get("/contract/listjson/?q=2"));
  ASSERT_TRUE(options.is_array()) << options;
  // The value is the full path, parents and own id: with main 15 and this contract 17 it is
  // "0.15.17". It is the form in which the add page's parent field is posted back.
  EXPECT_THAT(options, testing::Contains(
                           json({{"value", "0." + std::to_string(main) + "." + std::to_string(two)}, {"label", "2"}})));
  // The main contract's number holds no 2, so the search must leave it out.
  EXPECT_THAT(options,
              testing::Not(testing::Contains(json({{"value", "0." + std::to_string(main)}, {"label", "Д-4"}}))));
}

TEST_F(ContractPages, DeleteNeedsItsRightAndAOneClickFromThisSite) {
  const std::uint64_t id = Contract("Д-5");
  auto r = Req("GET", "/contract/delete/" + S(id) + "/", {}, Cookies("ct_full"));
  // The user has every right here and the path is valid; this header alone turns the delete away.
  // That matters because deleting is a plain GET, which a link on another site could trigger.
  r.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Serve(*app_, r).Status(), 403);
  EXPECT_EQ(Count("NOT is_deleted"), "1");
  const auto w = Get("/contract/delete/" + S(id) + "/");
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/registry/contracts/");
  // The row remains in the table with is_deleted set, so the count needs the condition.
  EXPECT_EQ(Count("NOT is_deleted"), "0");
  // A single entry, so the refused cross-site request left no trace in the log.
  EXPECT_EQ(LogOf(id), "delete/0");
}

// The add page offers the organisation's types (one name twice: both, told apart by id), and
// on a lot its approved proposals.
TEST_F(ContractPages, AddFormOffersTypesAndApprovedProposals) {
  // Same name and organisation as type_, so only the id in the option's text can tell the two
  // apart.
  const lc::Template twin = Type("Поставка");
  const auto standalone = Get("/contract/add/");
  ASSERT_EQ(standalone.Status(), 200) << standalone.Body();
  EXPECT_TRUE(Contains(standalone.Body(), ">Поставка (" + std::to_string(type_.TemplateID) + ")</option>"))
      << standalone.Body();
  EXPECT_TRUE(Contains(standalone.Body(), ">Поставка (" + std::to_string(twin.TemplateID) + ")</option>"));
  // Without a lot there is nothing to choose from, so the proposal field is absent and not merely
  // empty.
  EXPECT_FALSE(Contains(standalone.Body(), "Заявка участника"));
  EXPECT_TRUE(Contains(standalone.Body(), "data-select-search=\"/contract/listjson/\""));

  const auto lot = Get("/contract/add/" + S(kProcedure) + "/" + S(kLot));
  ASSERT_EQ(lot.Status(), 200) << lot.Body();
  // The option is put together from the number, the participant and the rank of the proposal.
  EXPECT_TRUE(Contains(lot.Body(), "value=\"" + std::to_string(kFirst) + "\">№ 12 ООО Ромашка, Место: 1</option>"))
      << lot.Body();
  // With no participant the space before the comma stays, so the text reads "№ А-7 , Место: 2".
  EXPECT_TRUE(Contains(lot.Body(), "value=\"" + std::to_string(kSecond) + "\">№ А-7 , Место: 2</option>"));
  // This participant's proposal on the lot is declined and must not be offered.
  EXPECT_FALSE(Contains(lot.Body(), "ООО Лютик"));
  EXPECT_TRUE(Contains(lot.Body(), "Бумага офисная")) << "the procedure's subject as the default";

  // None approved: an empty choice that cannot pass.
  const std::string declined = "/contract/add/" + S(kProcedure) + "/" + S(kDeclinedLot);
  EXPECT_TRUE(Contains(Get(declined).Body(), "Заявка участника"));
  // The id belongs to a real proposal of this very lot, but it is declined and so was not among
  // the choices; posting it is refused outright, not shown as a field error.
  const auto refused = Post(declined, AddBody({{"contract_type", std::to_string(type_.TemplateID)},
                                               {"contract_number", "Л-1"},
                                               {"proposal", std::to_string(kOnlyDeclined)}}));
  EXPECT_EQ(refused.Status(), 403);
  // Leaving the field out is an ordinary user mistake, so the form comes back with a message and
  // status 200.
  const auto empty =
      Post(declined, AddBody({{"contract_type", std::to_string(type_.TemplateID)}, {"contract_number", "Л-1"}}));
  EXPECT_EQ(empty.Status(), 200);
  EXPECT_TRUE(Contains(empty.Body(), "Необходимо выбрать заявку участника")) << empty.Body();
  // Both posts used the number Л-1, so one check covers them.
  EXPECT_EQ(Made("Л-1"), 0u);

  // A lot the user may not make contracts of.
  EXPECT_EQ(Get("/contract/add/" + S(kProcedure) + "/" + S(kClosedLot)).Status(), 403);
}

TEST_F(ContractPages, AddRefusesWhatTheFormDidNotOffer) {
  // The one contract of the test's organisation, and the target for the wrong path below. The
  // count of 1 at the end refers to it.
  const std::uint64_t main = Contract("Д-6");
  // The offset gives an organisation different from the users' own, and the contract inserted next
  // uses the same one.
  const lc::Template foreign_type = Type("Чужой", Organisation().org + 100000);
  One("INSERT INTO contracts.contracts (organization_id, meta_info) VALUES ($1, '{}') RETURNING 1",
      db::Args(Organisation().org + 100000));
  // SetUp emptied the table, so this organisation has exactly the row just inserted.
  const std::string foreign_contract =
      One("SELECT contracts_id::text FROM contracts.contracts WHERE organization_id = $1",
          db::Args(Organisation().org + 100000));
  const std::string type = std::to_string(type_.TemplateID);
  const std::string lot = "/contract/add/" + S(kProcedure) + "/" + S(kLot);
  struct Case {
    const char* name;
    std::string target;
    std::map<std::string, std::string> values;
    int status;
    std::string message;  // shown at a field, when the page shows the form again
  };
  // A value outside a fixed choice, the type or the proposal, is refused with 403. The parent and
  // the number are searched or typed by the user, so bad ones bring the form back with a message.
  // The path "0.999." plus the main id ends in a real contract, but that contract's parents are
  // "0", so the path as a whole must match and not only its last id.
  const std::vector<Case> cases = {
      {"a type of another organisation",
       "/contract/add/",
       {{"contract_type", std::to_string(foreign_type.TemplateID)}, {"contract_number", "X-1"}},
       403,
       ""},
      {"a declined proposal",
       lot,
       {{"contract_type", type}, {"contract_number", "X-1"}, {"proposal", std::to_string(kDeclined)}},
       403,
       ""},
      {"a main contract of another organisation",
       "/contract/add/",
       {{"contract_type", type}, {"contract_number", "X-1"}, {"parent", "0." + foreign_contract}},
       200,
       "Основной договор не найден"},
      {"a path that is not the contract's",
       "/contract/add/",
       {{"contract_type", type}, {"contract_number", "X-1"}, {"parent", "0.999." + std::to_string(main)}},
       200,
       "Основной договор не найден"},
      {"a malformed path",
       "/contract/add/",
       {{"contract_type", type}, {"contract_number", "X-1"}, {"parent", "0.x"}},
       200,
       "Основной договор не найден"},
      {"an empty number",
       "/contract/add/",
       {{"contract_type", type}, {"contract_number", "  "}},
       200,
       "Необходимо указать номер договора"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Every body is built and posted as ct_full, so the refusals come from the values and not from
    // missing rights.
    const auto w = Post(k.target, AddBody(k.values));
    EXPECT_EQ(w.Status(), k.status) << w.Body();
    if (!k.message.empty()) {
      EXPECT_TRUE(Contains(w.Body(), k.message)) << w.Body();
    }
  }
  // All the cases share the number X-1, so a single lookup shows that none of them created a
  // contract.
  EXPECT_EQ(Made("X-1"), 0u);
  // Limited to the own organisation, because the foreign contract inserted above would otherwise
  // be counted.
  EXPECT_EQ(Count("organization_id = " + std::to_string(Organisation().org)), "1");

  // A cross-site post creates nothing.
  auto r =
      Req("POST", "/contract/add/", AddBody({{"contract_type", type}, {"contract_number", "X-2"}}), Cookies("ct_full"));
  // The fields are the valid ones and the session is the user's own, so the header is the only
  // ground for refusal.
  r.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Serve(*app_, r).Status(), 403);
  EXPECT_EQ(Made("X-2"), 0u);
}

TEST_F(ContractPages, AddCreatesAndOpensTheEditPage) {
  const std::uint64_t main = Contract("Д-7");
  // Each source has different lines, so the lines found on a new contract tell which source they
  // were copied from.
  Line("proposal", kFirst, "Бумага А4", "30");
  Line("proposal", kSecond, "Бумага А3", "5");
  Line("procedure_lot", kBareLot, "Картон", "8");
  const std::string type = std::to_string(type_.TemplateID);
  struct Case {
    const char* name;
    std::string target;
    std::map<std::string, std::string> values;
    std::string parents;
    std::string lines;  // the contract's lines after creation
  };
  // The last case shows that an unreadable lot does not fail the request: the contract is made as
  // if no lot had been named, without lines.
  const std::vector<Case> cases = {
      {"from the first proposal",
       "/contract/add/" + S(kProcedure) + "/" + S(kLot),
       {{"contract_type", type}, {"contract_number", "Н-1"}, {"proposal", std::to_string(kFirst)}},
       "0",
       "Бумага А4:30.00"},
      {"a lot without proposals: the lot's lines",
       "/contract/add/" + S(kProcedure) + "/" + S(kBareLot),
       {{"contract_type", type}, {"contract_number", "Н-2"}},
       "0",
       "Картон:8.00"},
      {"an agreement to a main contract",
       "/contract/add/",
       {{"contract_type", type}, {"contract_number", "Н-3"}, {"parent", "0." + std::to_string(main)}},
       "0." + std::to_string(main),
       ""},
      {"a main contract posted as \"0\"",
       "/contract/add/",
       {{"contract_type", type}, {"contract_number", "Н-4"}, {"parent", "0"}},
       "0",
       ""},
      {"a lot segment that does not unscramble: standalone",
       "/contract/add/" + S(kProcedure) + "/nonsense",
       {{"contract_type", type}, {"contract_number", "Н-5"}},
       "0",
       ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto w = Post(k.target, AddBody(k.values));
    ASSERT_EQ(w.Status(), 302) << w.Body();
    // Each case has its own number, which is how its contract is found again.
    const std::uint64_t made = Made(k.values.at("contract_number"));
    ASSERT_NE(made, 0u);
    EXPECT_EQ(w.Header().Get("Location"), "/contract/edit/" + S(made) + "/");
    // A posted "0" and a missing parent both end as "0"; a chosen main contract is stored as the
    // path posted.
    EXPECT_EQ(One("SELECT parents FROM contracts.contracts WHERE contracts_id = $1", db::Args(made)), k.parents);
    // Lines read as name and quantity with two decimals, so the 30 put in above comes back as
    // "30.00".
    EXPECT_EQ(LiveLines("contract", made), k.lines);
  }
  // The contract keeps the proposal it came from.
  EXPECT_EQ(One("SELECT (meta_info ->> 'proposal_id') FROM contracts.contracts WHERE contracts_id = $1",
                db::Args(Made("Н-1"))),
            std::to_string(kFirst));
  EXPECT_EQ(One("SELECT coalesce(meta_info ->> 'pi', '0') FROM contracts.contracts WHERE contracts_id = $1",
                db::Args(Made("Н-5"))),
            "0");
}

TEST_F(ContractPages, EditSavesOpenFieldsOnlyAndNothingWhenInvalid) {
  const std::uint64_t id = Contract("Д-8");
  // The form never accepts note, so its old value is put in by SQL. Without it the test could not
  // tell a kept value from one that was never there.
  One("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, '{form_values,note}', '{\"v\": \"старое\"}')"
      " WHERE contracts_id = $1 RETURNING 1",
      db::Args(id));
  const std::string target = "/contract/edit/" + S(id) + "/";
  const std::string session = Session("ct_full");
  // Posts all four fields, the closed note included, as a hand-made request could; only the amount
  // differs between the two posts.
  auto body = [&](const std::string& amount) {
    return controllertest::Body({{Input(session, "contract_number"), "Д-8"},
                                 {Input(session, "contract_object"), "Новый предмет"},
                                 {Input(session, "note"), "новое"},
                                 {Input(session, "amount"), amount}});
  };
  // The amount is not a number, while the new subject beside it is valid.
  const auto invalid = Post(target, body("много"));
  ASSERT_EQ(invalid.Status(), 200) << invalid.Body();
  EXPECT_TRUE(Contains(invalid.Body(), "data-test=\"contract-not-saved\"")) << invalid.Body();
  EXPECT_TRUE(Contains(invalid.Body(), "Новый предмет")) << "the posted values are shown again";
  // One bad field holds back the whole save: the valid new subject is not stored either.
  EXPECT_EQ(FormValue(id, "contract_object"), "Бумага");
  // A single view entry that carries the rejected changes, and no update entry.
  EXPECT_THAT(LogOf(id), testing::MatchesRegex("view/[1-9]"));

  const auto saved = Post(target, body("1500.50"));
  ASSERT_EQ(saved.Status(), 200) << saved.Body();
  EXPECT_TRUE(Contains(saved.Body(), "data-test=\"contract-saved\""));
  EXPECT_EQ(FormValue(id, "contract_object"), "Новый предмет");
  // The post held "новое" for a field that is not open, and the save went through without it.
  EXPECT_EQ(FormValue(id, "note"), "старое");
  // The update and the view after it carry the same changed rows; a GET's view none.
  const std::string log = LogOf(id);
  // The leading space means that an entry must stand before the update, here the view of the
  // invalid post.
  const auto update = log.find(" update/");
  ASSERT_NE(update, std::string::npos) << log;
  // The offset 8 is the length of " update/". From "view/3 update/3 view/3" this leaves "3
  // view/3"; the part before the space must not be "0", and the part after it must be "view/" with
  // the same number.
  const std::string rows = log.substr(update + 8);  // "N view/N"
  const auto space = rows.find(' ');
  ASSERT_NE(space, std::string::npos) << log;
  EXPECT_NE(rows.substr(0, space), "0") << log;
  EXPECT_EQ(rows.substr(space + 1), "view/" + rows.substr(0, space)) << log;
  EXPECT_EQ(Get(target).Status(), 200);
  EXPECT_THAT(LogOf(id), testing::EndsWith(" view/0"));
}

TEST_F(ContractPages, ContractSpecificationEditsLinesFromTheProposal) {
  // The id is kept, because the contract's own line must point back to it.
  const std::uint64_t source = Line("proposal", kFirst, "Бумага А4", "30");
  // A line the edit dialog posts back names a nomenclature entry of the organisation.
  One("UPDATE specification.items SET stock_list_id = nomenclature.add($1, 0, 'Бумага А4', '', 0, '{}', '{}')"
      " WHERE item_id = $2 RETURNING 1",
      db::Args(Organisation().org, source));
  // This line gets no nomenclature entry; the later post for the linked contract supplies one
  // itself.
  const std::uint64_t linked_source = Line("proposal", kLinkedProposal, "Бумага А3", "9");
  // Both contracts are made through the add page, since it is that creation which copies the
  // proposal's lines and ties each to its source.
  ASSERT_EQ(Post("/contract/add/" + S(kProcedure) + "/" + S(kLot),
                 AddBody({{"contract_type", std::to_string(type_.TemplateID)},
                          {"contract_number", "С-1"},
                          {"proposal", std::to_string(kFirst)}}))
                .Status(),
            302);
  ASSERT_EQ(Post("/contract/add/" + S(kLinkedProcedure) + "/" + S(kLinkedLot),
                 AddBody({{"contract_type", std::to_string(type_.TemplateID)},
                          {"contract_number", "С-2"},
                          {"proposal", std::to_string(kLinkedProposal)}}))
                .Status(),
            302);
  const std::uint64_t free = Made("С-1"), linked = Made("С-2");
  const std::string f = S(free), l = S(linked);

  const auto page = Get("/specification/contract/list/" + f);
  ASSERT_EQ(page.Status(), 200) << page.Body();
  // Contracts from the first procedure have no plan item behind them, so the mark must be absent
  // here and present on the other contract.
  EXPECT_FALSE(Contains(page.Body(), "data-test=\"spec-plan-linked\""));
  EXPECT_TRUE(Contains(page.Body(), "data-spec-source-element=\"SpecProposalItem\""));
  EXPECT_TRUE(Contains(Get("/specification/contract/list/" + l).Body(), "data-test=\"spec-plan-linked\""));

  const json grid = AsJson(Get("/specification/contract/grid/" + f));
  ASSERT_EQ(grid["items"].size(), 1u) << grid;
  // The copied line has its own id and remembers the proposal line it came from.
  EXPECT_EQ(grid["items"][0]["spec_proposal_item"], source);
  EXPECT_EQ(grid["canEdit"], true);
  const std::uint64_t line = grid["items"][0]["id"];

  // The line read answers the source line under the source element's input name.
  lib::auth::User reader;
  // The form takes the organisation and the session from this user; the session must be that of
  // ct_full, because it decides the hashed input names.
  reader.OrganizationID = Organisation().org;
  reader.SessionID = Session("ct_full");
  // Built here only to learn which hashed name belongs to which element, since the JSON and the
  // posts use the hashed ones.
  const auto form = lib::specification::FormContract({}, reader, kFirst, kProcedure, free);
  std::map<std::string, std::string> names;
  for (const auto& e : form.Elements) names[e->Name] = e->HashName;
  const json item = AsJson(Get("/specification/contract/item/" + f + "/" + std::to_string(line)))["item"];
  EXPECT_EQ(item["ID"], line);
  EXPECT_EQ(item[names.at("SpecProposalItem")], source) << item;

  // What the line read answers, posted back as the edit dialog does, saves the line.
  std::vector<std::pair<std::string, std::string>> back;
  // Turns the JSON answer into form inputs: "ID" becomes "id", an array becomes one "name[]" input
  // for each member, null becomes an empty value, and the rest is sent as text.
  for (const auto& [name, value] : item.items()) {
    if (name == "ID") {
      back.emplace_back("id", std::to_string(line));
    } else if (value.is_array()) {
      // dump() would put quotes around a string, so strings are taken by value and only other
      // types are dumped.
      for (const auto& v : value) back.emplace_back(name + "[]", v.is_string() ? v.get<std::string>() : v.dump());
    } else if (name == names.at("TRUQuantity")) {
      // The one value that is changed, from 30 to 35, so the stored quantity proves that the post
      // was saved.
      back.emplace_back(name, "35");
    } else {
      back.emplace_back(name, value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump());
    }
  }
  std::string posted;
  for (const auto& [name, value] : back)
    posted += (posted.empty() ? "" : "&") + controllertest::Escape(name) + "=" + controllertest::Escape(value);
  // Result holds the id of the line just posted, which shows an update in place; the check below
  // finds a single line.
  EXPECT_EQ(AsJson(Post("/specification/contract/list/" + f, posted)), json({{"Error", ""}, {"Result", line}}))
      << posted;
  EXPECT_EQ(LiveLines("contract", free), "Бумага А4:35.00");

  // A blocked contract still saves: the block only informs the page.
  const std::uint64_t linked_line = AsJson(Get("/specification/contract/grid/" + l))["items"][0]["id"];
  // The function's result is the new entry's id, taken as text so that it can be posted directly.
  const std::string nomenclature =
      One("SELECT nomenclature.add($1, 0, 'Бумага офисная', '', 0, '{}', '{}')::text", db::Args(Organisation().org));
  // The names come from the other contract's form and still fit, because they depend on the
  // session and the element name. The values 796 and 1 are the classifier entries made in
  // MakeUsers.
  const json saved = AsJson(Post("/specification/contract/list/" + l,
                                 controllertest::Body({{names.at("Nomenclature"), nomenclature},
                                                       {names.at("stock_list_fname"), "Бумага"},
                                                       {names.at("SpecProposalItem"), std::to_string(linked_source)},
                                                       {names.at("TRUQuantity"), "4"},
                                                       {names.at("OKEI"), "796"},
                                                       {names.at("OKDP2") + "[]", "1"},
                                                       {names.at("OKVED") + "[]", "1"},
                                                       {"id", std::to_string(linked_line)}})));
  EXPECT_EQ(saved, json({{"Error", ""}, {"Result", linked_line}}));
  // The stored name is that of the nomenclature entry, not the posted "Бумага", and the single
  // line replaced the copied one.
  EXPECT_EQ(LiveLines("contract", linked), "Бумага офисная:4.00");

  // A failed load answers the error page on the JSON line routes, the grid its JSON.
  for (const std::string& target : {"/specification/contract/item/" + S(999999) + "/" + std::to_string(line),
                                    "/specification/contract/delete_item/" + S(999999) + "/" + std::to_string(line)}) {
    SCOPED_TRACE(target);
    // The id 999999 unscrambles well but no contract of the test has it, so here the load fails
    // and not the reading of the path.
    const auto w = Get(target);
    EXPECT_GE(w.Status(), 400);
    EXPECT_TRUE(Contains(w.Body(), "<!DOCTYPE html>")) << w.Body();
  }
  EXPECT_TRUE(AsJson(Get("/specification/contract/grid/" + S(999999))).contains("error"));
  // The delete above named a real line under the wrong contract, and the line is still there.
  EXPECT_EQ(LiveLines("contract", free), "Бумага А4:35.00");

  // A delete answers true in Result, where a save answers the line's id.
  EXPECT_EQ(AsJson(Get("/specification/contract/delete_item/" + f + "/" + std::to_string(line))),
            json({{"Error", ""}, {"Result", true}}));
  EXPECT_EQ(LiveLines("contract", free), "");
}

}  // namespace
}  // namespace contract_pages_test
