// The event-log pages over the real contracts and configurator services, the back end's
// stand-in for procedures and plan positions, and the real event log: the filters as read,
// the paging, the view entry written only after a successful read, and the access checks of
// the per-kind pages and of the generic page.
#include "controller/business_logs/business_logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "controller/guarded_services.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/contract/contract.h"
#include "lib/contract/menu.h"
#include "lib/contract/states.h"
#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "services/configurator/server.h"
#include "services/contract/server.h"
#include "services/demands/client.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "tools/standins/backend/standin.h"

namespace business_logs_pages_test {
namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;
namespace lc = lib::contract;

// Configurator roles of the contract type: every right; none at all.
constexpr std::uint64_t kFull = 53001, kNone = 53002;
// The position row is stored with kPosition as its id and kPlan as its gpz_id, and the procedure
// row points back through gpz_item_id. A page over either one therefore reads the same pair.
constexpr std::uint64_t kProcedure = 9601, kPosition = 9651, kPlan = 77;
// An organisation of no user of these tests.
constexpr std::uint64_t kForeignOrg = 9'900'001;

// Page addresses carry document ids in this encrypted form. The user, pointer and log_object[]
// filters take plain decimal numbers instead, so those values must not go through here.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

// The values of one data attribute in the page, in order.
std::vector<std::string> Attr(const std::string& body, const std::string& name) {
  std::vector<std::string> out;
  // The name goes into the expression unescaped, so a caller may pass a pattern such as
  // "bl-type-[a-z]+" or a run of neighbouring attributes. It must not contain a capture group of
  // its own, because group 1 is read as the value.
  const std::regex re(name + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}
std::string First(const std::string& body, const std::string& name) {
  auto all = Attr(body, name);
  return all.empty() ? std::string("<none>") : all.front();
}
// A row is recognised by data-test="bl-entry" directly followed by data-type, so the count depends
// on the template writing the two attributes in that order with one space between them.
std::size_t Rows(const std::string& body) { return Attr(body, "data-test=\"bl-entry\" data-type").size(); }
// The hrefs of the page links, with "&amp;" read back.
std::vector<std::string> PageLinks(const std::string& body) {
  std::vector<std::string> out;
  // An href that is empty or contains "#" does not match, so a link that leads only to an anchor
  // is not listed.
  const std::regex re("class=\"page-link\" href=\"([^\"#]+)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(std::regex_replace(std::string((*it)[1]), std::regex("&amp;"), "&"));
  return out;
}

// State comes in two lifetimes. Services, users and the demand type are static and built once for
// a suite, while the tables, the contract type, the back-end peer and the app are set up again for
// each test. A test may therefore change rows freely, but must leave the static clients as they
// are.
class BusinessLogPages : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          // Only the layout, the log pages and the paginator they share with the rights pages are
          // loaded. A log template that starts to include one from elsewhere needs its name added
          // here.
          return controllertest::LayoutTemplate(name) || name.starts_with("business_logs/") ||
                 name == "configurator/rights/_paginator.html";
        },
        {controllertest::RegisterEncryptURL});
    // Each early return leaves the clients null. Nothing is reported at this point; SetUp checks
    // contracts_ and turns a failed start into a test failure.
    if (!testsupport::PgEnv::Read()) return;
    auto guards = controllertest::BoundGuards(Pool());
    if (!guards) return;
    auto contracts = AddService("contract", controllertest::ContractService(Pool(), guards));
    auto demands = AddService("demands", controllertest::DemandService(Pool(), guards));
    auto configurator = AddConfigurator();
    if (!contracts || !demands || !configurator) return;
    contracts_ = std::make_shared<const services::contract::Client>(contracts);
    demands_ = std::make_shared<const services::demands::Client>(demands);
    configurator_ = std::make_shared<const services::configurator::Client>(configurator, Ids());
    // Each user gets two separate sets of rights: a route role made from the listed numbers, and a
    // configurator role that the contract and demand types refer to. Keeping them apart lets a
    // test take away one and hold the other.
    auto user = [&](const std::string& login, std::string_view route_rights, std::uint64_t role) {
      Users()[login] = AddRoleUser(login, AddRouteRole(route_rights), role);
    };
    user("bl_full", "{5000,6000,12000,14000}", kFull);
    // Has the same rights as bl_full and serves as a second author, so that the user filter can
    // tell written entries from the visits bl_full makes.
    user("bl_other", "{5000,6000,12000,14000}", kFull);
    user("bl_blind", "{5000,6000,12000,14000}", kNone);  // every role right, no document right
    user("bl_norole", "{5000}", kFull);                  // no contract role right
    user("bl_plain", "{}", 0);                           // signed in, nothing more
    DemandFixture();
  }

  // A demand type whose every state gives kFull the card rights, and an open group.
  static void DemandFixture() {
    const std::uint64_t org = Organisation().org;
    // A grant is written as role, dot, right, for example "53001.demand_view". Calling push_back
    // on a key that is not there yet turns its null value into an array, so no state has to be
    // prepared first.
    json rights = json::object(), states = json::array();
    for (const auto& state : lib::demands::StatesSorted()) {
      states.push_back(state.Alias);
      for (const char* r : {"demand_view", "demand_edit"})
        rights[state.Alias].push_back(std::to_string(kFull) + "." + r);
    }
    // Adding is granted in the initial state alone, on top of the view and edit rights that each
    // state has. Demand() relies on this grant, as it creates its demands as bl_full.
    rights["state_initial"].push_back(std::to_string(kFull) + ".demand_add");
    const json form = {{"tender_object",
                        {{"e", {{"n", "tender_object"}, {"l", "Предмет закупки"}, {"t", 3}}},
                         {"o", 1},
                         {"v", states},
                         {"a", {"state_initial"}}}}};
    const json meta = {{"f", form}, {"r", rights}, {"n", {{"i", 1}, {"n", ""}, {"p", "ПТ-{{ seq }}"}}}};
    // The id is kept for the whole suite: SetUp clears no demand tables, so the type and the group
    // outlive the single tests.
    demand_type_ =
        std::stoull(One("INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)"
                        " VALUES ('Закупка бумаги', $1, $2::jsonb) RETURNING template_id",
                        db::Args(org, meta.dump())));
    demand_group_ = std::stoull(
        One("INSERT INTO demand.groups (name, period, organization_id, is_active) VALUES ('Канцелярия', 2026, $1, true)"
            " RETURNING demand_group_id",
            db::Args(org)));
  }

  static void TearDownTestSuite() {
    // The clients were built on services that use the suite's pool, so they are released before
    // the base suite is torn down.
    contracts_.reset();
    demands_.reset();
    configurator_.reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked again here before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(contracts_) << "services";
    // The order matters: entries and pointers refer to log objects by object_id, and contracts are
    // made from templates, so the dependent rows go first. A new table belongs before the ones it
    // refers to.
    for (std::string_view t : {"event_log.log_entries", "event_log.pointers", "event_log.log_objects",
                               "event_log.used_tags", "contracts.contract_rights", "contracts.contracts",
                               "configurator.contract_templates", "procedure_1.procedures", "gpz.gpz_items"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    // The templates were just deleted, so the contract type is saved anew and gets a fresh id for
    // each test. Contract() needs it in place.
    type_ = Type();
    const std::uint64_t org = Organisation().org;
    // Rights are stored per document as a map from user id to right names. bl_blind is listed with
    // an empty array, so this user is known to the document and still holds nothing on it.
    const json rights = {{Id("bl_full"), {"view_procedure", "gpz_view", "gpz_edit"}}, {Id("bl_blind"), json::array()}};
    // The page header joins gpz_number and pos_number, here "ПЗ-1" and 12 into "ПЗ-1/12". The
    // subject comes from the form value.
    One("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, pos_number, meta_info, current_rights) VALUES"
        " ($1, $2, $3, 12, '{\"gpz_number\": \"ПЗ-1\", \"form_values\": {\"tender_object\": {\"v\": \"Бумага\"}}}',"
        " $4::jsonb) RETURNING 1",
        db::Args(kPosition, kPlan, org, rights.dump()));
    // The title is expected to use the label of procedure_type_name, "Запрос котировок", and not
    // its value 1. The subject "Картон" differs from the position's "Бумага", so a mix-up of the
    // two documents would show.
    One("INSERT INTO procedure_1.procedures (id, organization_id, number, gpz_item_id, meta_info, current_rights)"
        " VALUES ($1, $2, 'П-7', $3, '{\"form_values\": {\"tender_object\": {\"v\": \"Картон\"},"
        " \"procedure_type_name\": {\"v\": 1, \"l\": \"Запрос котировок\"}}}', $4::jsonb) RETURNING 1",
        db::Args(kProcedure, org, kPosition, rights.dump()));
    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    // The handler holds its own shared pointer, so the object it calls lives as long as the peer
    // can still call it.
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    using lib::backend::Family;
    using lib::backend::Transport;
    // Procedures and plan positions are reached through the same peer; only the family and the
    // name given to the transport differ.
    auto procedures = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const Transport>(peer_.Locator(), Family::kProcedure, "procedure"), Ids());
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.contract = contracts_;
    deps.clients.demands = demands_;
    deps.clients.configurator = configurator_;
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(procedures);
    deps.clients.gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const Transport>(peer_.Locator(), Family::kPlan, "gpz"), Ids());
    auto contract_objects = std::make_shared<middleware::deps::ContractObjects>(contracts_);
    // This map decides which kinds the generic page can open. Stages share the contract's client,
    // and the name "contracts" is deliberately not registered, which the 404 case in the refusal
    // test depends on.
    for (const char* e : {"contract", "contract_payments"}) deps.clients.document_entity_clients[e] = contract_objects;
    deps.clients.document_entity_clients["procedure"] =
        std::make_shared<middleware::deps::BackendObjects<services::procedure::Client>>(deps.clients.procedure);
    auto gpz = std::make_shared<middleware::deps::BackendObjects<services::gpz::client::Client>>(deps.clients.gpz);
    for (const char* e : {"gpz", "gpz_item"}) deps.clients.document_entity_clients[e] = gpz;
    deps.pool = Pool();
    controller::common::DocumentGUIData header({.demands = nullptr, .contracts = contracts_, .ids = Ids()});
    // The app comes last because its routes are built from deps, so each client has to be in place
    // by then.
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::business_logs::Route(deps, {.header = header})));
  }

  // Builds a contract type with two fields visible in every state and open for change in the
  // initial one. The configurator service saves it, so the tests work with a type that passed the
  // real save path. If the save fails the test is marked failed and the id stays 0.
  lc::Template Type() {
    namespace el = lib::procedure::meta::element;
    std::vector<std::string> all;
    for (const auto& [alias, state] : lc::ContractStates()) all.push_back(alias);
    auto field = [&](const char* alias, const char* label, el::Type kind, std::uint64_t order) {
      el::Element e;
      e.Name = alias;
      e.Label = label;
      e.Type = kind;
      return lc::FormElement{.Element = e, .Order = order, .Visibility = all, .Access = {"state_initial"}};
    };
    lc::Template t;
    t.Name = "Поставка";
    t.MetaInfo.Form = lc::DFS{{"contract_number", field("contract_number", "Номер", 2, 1)},
                              {"contract_object", field("contract_object", "Предмет", 3, 2)}};
    lc::StateRights rights;
    // Role kFull gets each contract right in each state, while kNone appears nowhere. This absence
    // is what makes bl_blind fail on contract pages in spite of its route rights.
    for (const auto& state : all)
      for (const auto& row : lc::Rights())
        rights[state].push_back(std::to_string(kFull) + "." + std::string(row.Alias));
    t.MetaInfo.Rights = rights;
    auto id = configurator_->SaveContractTemplate(Actor("bl_full"), t);
    EXPECT_THAT(id, IsOk());
    t.TemplateID = id ? *id : 0;
    return t;
  }

  // Fills in identity only, with no roles. Users().at throws for a login that the suite did not
  // create, so a misspelt name ends the test at once.
  lib::auth::User Actor(const std::string& login) {
    lib::auth::User u;
    u.UserID = Users().at(login);
    u.OrganizationID = Organisation().org;
    u.SubdivisionID = Organisation().dept;
    return u;
  }
  // Makes the contract as bl_full and returns 0 on failure. An EXPECT is used since ASSERT needs a
  // void function. The log is left as it is, so a test that counts totals clears the entries after
  // this call and before its own Write.
  std::uint64_t Contract(const std::string& number) {
    auto id = contracts_->AddContract(Actor("bl_full"), "0", number, "Бумага", type_, nullptr, nullptr, nullptr);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }
  // A new demand of the fixture's type, made as the full user; whatever its making logged is gone.
  std::uint64_t Demand(const std::string& subject) {
    lib::demands::Template t;
    t.TemplateID = demand_type_;
    auto id = demands_->AddDemand(Actor("bl_full"), subject, demand_group_, t);
    EXPECT_THAT(id, IsOk());
    // This empties the whole log, not just this demand's part, so Demand has to be called before
    // Write. The outer SELECT 1 gives a row even when there was nothing to delete.
    One("WITH gone AS (DELETE FROM event_log.log_entries RETURNING 1) SELECT 1");
    return id ? *id : 0;
  }
  // Entries of a document by a user (0: the system), each with its number in the comment.
  void Write(std::string_view object, std::uint64_t id, std::string_view type, int n, std::uint64_t user = 0,
             const std::vector<std::string>& tags = {}) {
    // Entries are added one by one, so a higher number is a newer entry: after n = 45 the newest
    // comment is "update 45" and the oldest "update 1". A failed ASSERT leaves only this helper;
    // the calling test goes on.
    components::event_log::Store log(Pool());
    for (int i = 1; i <= n; ++i)
      ASSERT_THAT(
          log.LogAdd(Organisation().org, user, type, object, id, std::string(type) + " " + std::to_string(i), tags, {}),
          IsOk());
  }
  // The view entries of the log pages on a document.
  static std::string Views(std::string_view object, std::uint64_t id) {
    // Type, comment and tag must all match, so the views made by Write, whose comments read "view
    // 1", "view 2", are not counted. The tag array is compared as a whole: an entry with a second
    // tag would not count either.
    return One(
        "SELECT count(*)::text FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = $1 AND O.object_value = $2 AND E.log_type = 'view'"
        " AND E.comment = 'Просмотрен журнал событий' AND E.log_tags = ARRAY['ЖурналCобытий']",
        db::Args(object, id));
  }
  // Counts the whole log and not one document. Compared before and after a refused request, it
  // also catches an entry written on the wrong object.
  static std::string Entries() { return One("SELECT count(*)::text FROM event_log.log_entries"); }
  // A pointer at the time on the log object of a document in the organisation (made when missing).
  static std::string Pointer(std::uint64_t org, std::string_view object, std::uint64_t id, const char* at) {
    // The organisation is part of the log object's identity, so the same name and number under
    // kForeignOrg gives a separate object, and its pointer is foreign to the document under test.
    return One(
        "INSERT INTO event_log.pointers (object_id, pointer, created_at)"
        " SELECT (event_log.ensure_object($1, $2, $3)).object_id, 'Отметка', $4::timestamptz RETURNING "
        "pointer_id::text",
        db::Args(org, object, id, at));
  }

  // The plain decimal user id, as used in the user filter and as the key in a document's rights
  // map.
  std::string Id(const std::string& login) { return std::to_string(Users().at(login)); }
  std::string Cookies(const std::string& login) {
    // Each login signs in once per test and the cookies are reused. An empty result is not kept as
    // an answer, so the next call tries again.
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  // An empty login sends no cookies, which makes the request anonymous. Without a login argument
  // the request comes from bl_full.
  http::Response Get(const std::string& target, const std::string& login = "bl_full") {
    return Serve(*app_, Req("GET", target, {}, login.empty() ? std::string() : Cookies(login)));
  }

  // A function-local static, so the users can be filled while the suite starts and read from each
  // test. A second suite overwrites the ids under the same logins.
  static std::map<std::string, std::uint64_t>& Users() {
    static std::map<std::string, std::uint64_t> u;
    return u;
  }

  // GenericPage inherits these members, and googletest runs the suite set-up again for it. They
  // are therefore reset at the end of one suite and filled anew for the next.
  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::shared_ptr<const services::contract::Client> contracts_;
  static inline std::shared_ptr<const services::configurator::Client> configurator_;
  static inline std::shared_ptr<const services::demands::Client> demands_;
  static inline std::uint64_t demand_type_ = 0, demand_group_ = 0;
  lc::Template type_;
  std::map<std::string, std::string> cookies_;
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(BusinessLogPages, ContractLogPagesTypesAndWritesItsVisitAfterTheRead) {
  const std::uint64_t id = Contract("Д-1");
  const std::string base = "/business_logs/contract/" + S(id) + "/";
  // Clears what making the contract logged; otherwise the exact total of 47, 45 updates and 2
  // views, would not hold.
  One("DELETE FROM event_log.log_entries RETURNING 1");
  Write("contract", id, "update", 45);
  Write("contract", id, "view", 2);

  const auto all = Get(base);
  ASSERT_EQ(all.Status(), 200) << all.Body();
  EXPECT_EQ(First(all.Body(), "data-total"), "47");  // no type: every counter
  EXPECT_EQ(Rows(all.Body()), 20u);
  // The two views were written last, so "view 2" heads the list. Were the visit logged before the
  // read, it would appear here and the total would be 48.
  EXPECT_TRUE(Contains(all.Body(), ">view 2"));  // newest first, without this visit
  EXPECT_EQ(Views("contract", id), "1");
  EXPECT_TRUE(Contains(all.Body(), "№ Д-1"));
  EXPECT_EQ(First(all.Body(), "data-number"), "Д-1");

  // "view" alone: only views, counted before this visit (two written, one visit so far).
  const auto views = Get(base + "?view=1");
  EXPECT_EQ(First(views.Body(), "data-total"), "3");
  EXPECT_EQ(Attr(views.Body(), "data-test=\"bl-entry\" data-type"), std::vector<std::string>(3, "view"));

  // Pages 0 and 1 read from the first row; page 3 from row 40 of the updates.
  const auto p0 = Get(base + "page/0/?update=1"), p1 = Get(base + "page/1/?update=1");
  EXPECT_TRUE(Contains(p0.Body(), ">update 45"));
  EXPECT_TRUE(Contains(p1.Body(), ">update 45"));
  // With 20 rows a page, page 3 skips 40 of the 45 updates. Counting down from 45, the rows left
  // are 5 to 1.
  const auto p3 = Get(base + "page/3/?update=1");
  EXPECT_EQ(Rows(p3.Body()), 5u);
  EXPECT_TRUE(Contains(p3.Body(), ">update 5"));
  EXPECT_FALSE(Contains(p3.Body(), ">update 6"));
}

TEST_F(BusinessLogPages, ContractFiltersAreReadAsWrittenAndCarriedIntoPageLinks) {
  const std::uint64_t id = Contract("Д-2");
  const std::string base = "/business_logs/contract/" + S(id) + "/";
  One("DELETE FROM event_log.log_entries RETURNING 1");
  // The 25 entries of bl_other and the 3 of the system add up to 28, so the expected totals show
  // which bound took effect: 28 for none, 25 for the user, 0 for a bound that excludes everything.
  Write("contract", id, "update", 25, Users().at("bl_other"));
  Write("contract", id, "update", 3, 0);
  // Pointers after every entry: of this document, and of the same document number in another
  // organisation, which is one that does not exist here.
  const std::string late = Pointer(Organisation().org, "contract", id, "2999-01-01 00:00:00+00"),
                    foreign = Pointer(kForeignOrg, "contract", id, "2999-01-01 00:00:00+00");

  struct Case {
    std::string query;
    std::string total;
    std::string user_filter;
  };
  // Each successful request adds a visit to the same log. All queries ask for update=1, so these
  // views stay out of the totals and the cases can run in any order.
  for (const Case& k : std::vector<Case>{
           {"update=1&pointer=" + late, "0", "0"},
           {"update=1&pointer=" + foreign, "28", "0"},
           {"update=1&user=" + Id("bl_other"), "25", Id("bl_other")},
           {"update=1&user=abc", "28", "0"},              // letters: every user
           {"update=1&from=31.12.2099+23:59", "0", "0"},  // day.month.year hours:minutes bounds
           {"update=1&from=2099-12-31", "28", "0"},       // another form is no bound
           {"update=1&to=01.01.2000+00:00", "0", "0"},
           {"update=1&from=31.12.2099+9:05", "0", "0"},    // one hour digit
           {"update=1&from=31.02.2099+23:59", "28", "0"},  // no such day
           {"update=1&pointer=999999999", "28", "0"},      // a pointer naming none bounds nothing here
       }) {
    SCOPED_TRACE(k.query);
    const auto w = Get(base + "?" + k.query);
    ASSERT_EQ(w.Status(), 200);
    EXPECT_EQ(First(w.Body(), "data-total"), k.total);
    // The attribute shows the filter as the page understood it, so "abc" comes back as 0. On this
    // page 0 means every user, unlike the generic page, where 0 is the system and -1 is everyone.
    EXPECT_EQ(First(w.Body(), "data-user-filter"), k.user_filter);
  }

  // Every filter key rides along as received, empty ones too; the pointer never does.
  const auto w = Get(base + "?update=1&from=&pointer=p1&user=" + Id("bl_other"));
  const auto links = PageLinks(w.Body());
  // The 25 entries of bl_other need two pages, so there must be links. Without this check an empty
  // list would let the loop below pass without testing anything.
  ASSERT_FALSE(links.empty());
  for (const auto& link : links) {
    SCOPED_TRACE(link);
    // The keys stand in alphabetical order, and those that the request left out, such as create
    // and view, appear with empty values.
    EXPECT_THAT(link, testing::HasSubstr("?create=&delete=&from=&to=&update=1&user=" + Id("bl_other") + "&view="));
    EXPECT_THAT(link, testing::StartsWith(base));
    EXPECT_THAT(link, testing::Not(testing::HasSubstr("pointer")));
  }
  // The filter text is shown as received, although "p1" is no number and bounds nothing.
  EXPECT_EQ(First(w.Body(), "data-pointer-filter"), "p1");
}

TEST_F(BusinessLogPages, ContractPageNeedsTheDocumentsViewRightAndWritesNothingWhenRefused) {
  const std::uint64_t id = Contract("Д-3");
  // Taken after the contract is made, so whatever its creation logged is already included.
  const std::string before = Entries();
  struct Case {
    std::string login;
    std::string target;
    int status;
  };
  for (const Case& k : std::vector<Case>{
           {"bl_blind", "/business_logs/contract/" + S(id) + "/", 403},   // role right, no contract_view
           {"bl_norole", "/business_logs/contract/" + S(id) + "/", 403},  // no role right
           {"bl_full", "/business_logs/contract/not-an-id/", 400},        // decodes to 0: refused
       }) {
    SCOPED_TRACE(k.login + " " + k.target);
    EXPECT_EQ(Get(k.target, k.login).Status(), k.status);
  }
  EXPECT_EQ(Entries(), before);
  // A visitor who is not signed in is sent to the login page and does not get the 403 that a
  // signed-in user without rights receives.
  const auto anonymous = Get("/business_logs/contract/" + S(id) + "/", "");
  EXPECT_EQ(anonymous.Status(), 302);
  EXPECT_THAT(anonymous.Header().Get("Location"), testing::StartsWith("/login/?url="));
}

TEST_F(BusinessLogPages, ContractWithoutNumberStillShowsItsLog) {
  const std::uint64_t id = Contract("Д-4");
  // The #- operator removes the field at this path from the stored form, so the contract itself
  // stays and only its number is gone.
  One("UPDATE contracts.contracts SET meta_info = meta_info #- '{form_values,contract_number}'"
      " WHERE contracts_id = $1 RETURNING 1",
      db::Args(id));
  const auto w = Get("/business_logs/contract/" + S(id) + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_EQ(First(w.Body(), "data-number"), "");
  EXPECT_EQ(Views("contract", id), "1");
}

TEST_F(BusinessLogPages, OldPlanAddressLeadsAnySignedInUserToThePositionPage) {
  // A1 and B2 are not encrypted ids, and they reach the new address unchanged: the redirect does
  // not decode them. bl_plain has no rights at all, so signing in is the only condition here, and
  // the rights are left to the page it leads to.
  const auto w = Get("/business_logs/2/A1/B2/", "bl_plain");
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/business_logs/gpz/A1/B2/");
  EXPECT_EQ(w.Header().Get("Cache-Control"), "no-cache, no-store, must-revalidate");
}

TEST_F(BusinessLogPages, PositionAndProcedurePagesCarryTheirHeaders) {
  Write("gpz_item", kPosition, "update", 2);
  Write("procedure", kProcedure, "update", 3);
  const auto position = Get("/business_logs/gpz/" + S(kPlan) + "/" + S(kPosition) + "/");
  ASSERT_EQ(position.Status(), 200) << position.Body();
  EXPECT_TRUE(Contains(position.Body(), "Позиция плана № ПЗ-1/12 — Бумага"));
  EXPECT_EQ(First(position.Body(), "data-number"), "12");
  EXPECT_EQ(First(position.Body(), "data-total"), "2");
  EXPECT_EQ(Views("gpz_item", kPosition), "1");

  const auto procedure = Get("/business_logs/procedure/" + S(kProcedure) + "/");
  ASSERT_EQ(procedure.Status(), 200) << procedure.Body();
  EXPECT_TRUE(Contains(procedure.Body(), "Запрос котировок № П-7 — Картон"));
  EXPECT_TRUE(Contains(procedure.Body(), "Позиция плана ПЗ-1/12"));  // a two-digit position number
  EXPECT_EQ(First(procedure.Body(), "data-total"), "3");
  EXPECT_EQ(Views("procedure", kProcedure), "1");

  // Without the document's own view right neither opens, and nothing is written.
  const std::string before = Entries();
  // The same user is refused on both pages because its rights array in both rows is empty; its
  // route rights are the same as those of bl_full.
  EXPECT_EQ(Get("/business_logs/gpz/" + S(kPlan) + "/" + S(kPosition) + "/", "bl_blind").Status(), 403);
  EXPECT_EQ(Get("/business_logs/procedure/" + S(kProcedure) + "/", "bl_blind").Status(), 403);
  EXPECT_EQ(Entries(), before);
}

TEST_F(BusinessLogPages, DemandItemLogPagesUnderTheItemsHeaderAndMenu) {
  const std::uint64_t id = Demand("Бумага офисная");
  auto item = demands_->GetItem(id, Actor("bl_full"));
  ASSERT_THAT(item, IsOk());
  // An empty number would make the header checks below much weaker, so the test stops here if the
  // service gave none.
  ASSERT_FALSE(item->MetaInfo.Number.empty());
  Write("demand", id, "update", 21);
  Write("demand", id, "create", 1);
  const std::string base = "/business_logs/demand_item/" + S(id) + "/";

  const auto w = Get(base);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_EQ(First(w.Body(), "data-total"), "22");
  EXPECT_EQ(Rows(w.Body()), 20u);
  EXPECT_EQ(First(w.Body(), "data-number"), item->MetaInfo.Number);
  EXPECT_TRUE(Contains(w.Body(), "№ " + item->MetaInfo.Number + " — Бумага офисная"));
  EXPECT_TRUE(Contains(w.Body(), "href=\"/bl/demand/" + S(id) + "/\">Журнал событий"));  // the item's own menu
  EXPECT_EQ(Views("demand", id), "1");

  // Page 2 of the updates holds the oldest; its links keep the item's address.
  const auto p2 = Get(base + "page/2/?update=1");
  ASSERT_EQ(p2.Status(), 200) << p2.Body();
  // Page 2 skips 20 of the 21 updates, which leaves one row. The "create" entry is not among them
  // because of the type filter.
  EXPECT_EQ(Rows(p2.Body()), 1u);
  // The character after the 1 must not be a digit, otherwise "update 10" to "update 19" would
  // satisfy the check as well.
  EXPECT_TRUE(std::regex_search(p2.Body(), std::regex(">update 1[^0-9]")));
  for (const auto& link : PageLinks(p2.Body())) EXPECT_THAT(link, testing::StartsWith(base));

  // The view right on the item is needed beside the role right; a refusal writes nothing.
  const std::string before = Entries();
  // The two users fail for different reasons: bl_blind has the route rights but no right on the
  // demand, and bl_plain lacks the route rights.
  EXPECT_EQ(Get(base, "bl_blind").Status(), 403);
  EXPECT_EQ(Get(base, "bl_plain").Status(), 403);
  EXPECT_EQ(Entries(), before);
}

TEST_F(BusinessLogPages, PositionActionsGetTheirKeysAndShowOnlyForAHeldRight) {
  // The outside back end's answer for the position, with actions the stand-in never gives.
  const json actions = json::array({
      {{"Type", "link"},
       {"Href", "/gpz/:gpzId:/item/:itemId:/procedure/:procedureId:/:procedureId:/"},
       {"Action", "edit"},
       {"Value", "Править"},
       {"Rights", {"gpz_edit"}},
       {"Active", true}},
      {{"Type", "link"},
       {"Href", "/gpz/:gpzId:/delete/"},
       {"Action", "delete"},
       {"Value", "Удалить"},
       {"Rights", {"gpz_delete"}}},
      {{"Type", "link"}, {"Href", "/gpz/open/"}, {"Action", "open"}, {"Value", "Открыть"}, {"Rights", nullptr}},
      {{"Type", "link"},
       {"Href", "/gpz/:gpzId:/"},
       {"Action", "view"},
       {"Value", "Смотреть"},
       {"Rights", {"other", "gpz_view"}}},
  });
  const json item = {{"Rights", {"gpz_view", "gpz_edit"}},
                     {"Pos_number", 12},
                     {"LinksSlice", actions},
                     {"proc_meta", {{"Procedure_number", "П-7"}, {"Procedure_id", kProcedure}}},
                     {"Meta_info", {{"gpz_number", "ПЗ-1"}, {"form_values", {{"tender_object", {{"v", "Бумага"}}}}}}},
                     {"gpz_id", kPlan}};
  // From here on the peer gives this fixed body for the rest of the test. The item brings its own
  // rights, so the rows inserted by SetUp no longer decide what is shown.
  peer_.AnswerBody(json{{"r", {{"Item", item}}}}.dump());
  const std::string position = S(kPosition);

  // The server hands the router the decoded path: a plan key with a space goes back escaped.
  const auto w = Get("/business_logs/gpz/P Q/" + position + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  // The character class lets further class names such as "active" stand between the base class and
  // the href, so active and plain menu items are both collected.
  const auto menu = Attr(w.Body(), "list-group-item-action[a-z -]*\" href");
  // Two of the four actions remain. "delete" needs gpz_delete, which is not held, and "open" has
  // null rights and is dropped. "view" stays because one held right of its two is enough. The plan
  // key is taken from the address and not from gpz_id in the answer.
  EXPECT_EQ(menu, (std::vector<std::string>{
                      "/gpz/P%20Q/item/" + position + "/procedure/" + position + "/" + position + "/", "/gpz/P%20Q/"}));
  EXPECT_TRUE(Contains(w.Body(), "list-group-item-action active\" href=\"/gpz/P%20Q/item/"));  // kept active
  EXPECT_EQ(First(w.Body(), "data-number"), "12");
  EXPECT_TRUE(Contains(w.Body(), "Процедура № П-7"));  // the position's procedure among its cross links
  EXPECT_EQ(Views("gpz_item", kPosition), "1");
}

// Adds a contract with two payment stages as child log objects, and a second contract whose
// entries must not leak into the first one's page.
class GenericPage : public BusinessLogPages {
 protected:
  void SetUp() override {
    BusinessLogPages::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    id_ = Contract("Д-9");
    One("DELETE FROM event_log.log_entries RETURNING 1");
    components::event_log::Store log(Pool());
    // Registers stages 501 and 502 under the contract, which makes them part of its tree. Entries
    // on them then count on the contract's page, although they belong to objects of another kind.
    ASSERT_THAT(log.LogAddObject("contract_payments", "contract", "Этап оплаты", 501, id_, Organisation().org), IsOk());
    ASSERT_THAT(log.LogAddObject("contract_payments", "contract", "Этап оплаты 2", 502, id_, Organisation().org),
                IsOk());
    // The numbers behind the expected totals: 3 updates, 2 views and 2 actions on the contract, 1
    // and 22 creations on the stages, 30 in all and 28 without views. The tags are given to single
    // groups so that a tag filter has an exact count.
    Write("contract", id_, "update", 3, Users().at("bl_other"), {"Карточка"});
    Write("contract", id_, "view", 2, Users().at("bl_other"));
    Write("contract", id_, "action", 2, 0);
    Write("contract_payments", 501, "create", 1, Users().at("bl_other"), {"Этапы"});
    Write("contract_payments", 502, "create", 22, Users().at("bl_other"));
    other_ = Contract("Д-10");
    Write("contract", other_, "update", 1);
    base_ = "/bl/contract/" + S(id_) + "/";
  }
  static std::string ObjectOf(std::string_view name, std::uint64_t value) {
    // The organisation is not part of the condition. Look up the ids before Pointer creates an
    // object with the same name and number for another organisation, or two rows will match.
    return One("SELECT object_id::text FROM event_log.log_objects WHERE object_name = $1 AND object_value = $2",
               db::Args(name, value));
  }
  std::uint64_t id_ = 0, other_ = 0;
  std::string base_;
};

TEST_F(GenericPage, FiltersTypesUsersObjectsAndTags) {
  const std::string contract = ObjectOf("contract", id_), first = ObjectOf("contract_payments", 501),
                    second = ObjectOf("contract_payments", 502), foreign = ObjectOf("contract", other_);
  auto pointer = [&](const char* at) {
    return One(
        "INSERT INTO event_log.pointers (object_id, pointer, created_at) VALUES ($1, 'Отметка', $2)"
        " RETURNING pointer_id::text",
        db::Args(contract, at));
  };
  // Both pointers sit on the contract's own object, one before and one after all its entries, so
  // the first keeps all 28 and the second keeps none.
  const std::string early = pointer("2000-01-01 00:00:00+00"), late = pointer("2999-01-01 00:00:00+00");
  const std::string foreign_early = Pointer(kForeignOrg, "contract", id_, "2000-01-01 00:00:00+00");
  struct Case {
    std::string query;
    std::string total;
  };
  // The order matters for "view=1": each request logs a visit, so as the second case it sees 2 + 1
  // = 3 views, and further down it would see more. The other totals do not drift, as views are
  // left out by default. Contract and first stage together give 3 + 2 + 1 = 6.
  for (const Case& k : std::vector<Case>{
           {"", "28"},                        // action, delete, update, create: no views
           {"view=1", "3"},                   // only views: the two written and this loop's first visit
           {"user=0", "2"},                   // the system's own
           {"user=-1", "28"},                 // everyone
           {"user=x", "28"},                  // unreadable: everyone
           {"tag=Этапы", "1"},                // exactly this tag
           {"log_object[]=" + foreign, "0"},  // another document's objects are ignored
           {"log_object[]=" + contract + "&log_object[]=" + first, "6"},
           {"pointer=abc", "28"},
           {"pointer=" + early, "28"},
           {"pointer=" + late, "0"},
           {"pointer=999999999", "0"},         // no such pointer: no entry is later than it
           {"pointer=" + foreign_early, "0"},  // another organisation's pointer is one that does not exist
           {"from=01.01.2099+00:00", "0"},
       }) {
    SCOPED_TRACE(k.query);
    const auto w = Get(base_ + "?" + k.query);
    ASSERT_EQ(w.Status(), 200) << w.Body();
    EXPECT_EQ(First(w.Body(), "data-total"), k.total);
  }
  const auto defaults = Get(base_);
  // The flag tells a request without types from one that names them. No box is checked in the
  // default state, although four types are being listed; with "view=1" the flag is empty.
  EXPECT_EQ(First(defaults.Body(), "data-types-default"), "1");
  EXPECT_EQ(First(defaults.Body(), "data-user-filter"), "-1");
  EXPECT_EQ(Attr(defaults.Body(), "data-test=\"bl-type-[a-z]+\" checked").size(), 0u);
  EXPECT_TRUE(Contains(defaults.Body(), "Этап оплаты 2"));  // the tree is offered
  const auto views = Get(base_ + "?view=1");
  EXPECT_EQ(First(views.Body(), "data-types-default"), "");
}

TEST_F(GenericPage, PageLinksRepeatObjectsAndTagWithTheIdScrambledAgain) {
  // The stage is put before the contract on purpose: the links must repeat the objects in the
  // order of the request, not in order of their ids.
  const std::string second = ObjectOf("contract_payments", 502), contract = ObjectOf("contract", id_);
  const auto w =
      Get("/bl/contract/" + S(id_) + "/page/2/?tag=&pointer=abc&log_object[]=" + second + "&log_object[]=" + contract);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  // An empty tag filters nothing: the contract's five entries and the stage's twenty-two.
  EXPECT_EQ(First(w.Body(), "data-total"), "27");
  EXPECT_EQ(Rows(w.Body()), 7u);  // page 2 starts at row 20
  const auto links = PageLinks(w.Body());
  ASSERT_FALSE(links.empty());
  for (const auto& link : links) {
    SCOPED_TRACE(link);
    EXPECT_THAT(link, testing::StartsWith(base_));
    // The brackets of log_object[] come back escaped as %5B%5D. The object numbers stay plain;
    // only the document id in the path is encrypted.
    EXPECT_THAT(link, testing::HasSubstr("log_object%5B%5D=" + second + "&log_object%5B%5D=" + contract));
    EXPECT_THAT(link, testing::HasSubstr("&tag=&"));
    EXPECT_THAT(link, testing::Not(testing::HasSubstr("pointer")));
  }
  EXPECT_EQ(Views("contract", id_), "1");
}

TEST_F(GenericPage, RefusalsAndFailuresWriteNoEntry) {
  const std::string before = Entries();
  struct Case {
    std::string target;
    std::string login;
    int status;
  };
  // The cases cover different stages of a request: an unknown kind gives 404, a missing right 403,
  // and an unreadable filter or page number 400. The last three use bl_full, who may open this
  // page, so only the bad value can be the cause.
  for (const Case& k : std::vector<Case>{
           {"/bl/lots/" + S(kProcedure) + "/", "bl_full", 404},   // a kind without a role right
           {"/bl/CONTRACT/" + S(id_) + "/", "bl_full", 404},      // names match exactly
           {"/bl/contracts/" + S(id_) + "/", "bl_full", 404},     // a role right, no document client
           {"/bl/contract/" + S(id_) + "/", "bl_norole", 403},    // no role right
           {"/bl/contract/" + S(id_) + "/", "bl_blind", 403},     // no contract_view
           {"/bl/gpz/" + S(kPosition) + "/", "bl_full", 403},     // the empty label is not held
           {base_ + "?log_object[]=abc", "bl_full", 400},         // not a number
           {base_ + "page/999999999999999999/", "bl_full", 400},  // no such offset
           {base_ + "?tag=%00", "bl_full", 400},                  // U+0000
       }) {
    SCOPED_TRACE(k.target + " " + k.login);
    EXPECT_EQ(Get(k.target, k.login).Status(), k.status);
  }
  const auto anonymous = Get(base_, "");
  EXPECT_EQ(anonymous.Status(), 302);
  // The return address is escaped as one query value, so its slashes cannot be taken for part of
  // the login address.
  EXPECT_EQ(anonymous.Header().Get("Location"), "/login/?url=" + lib::vezede::QueryEscape(base_));
  EXPECT_EQ(Entries(), before);
}

TEST_F(GenericPage, AnUnknownTreeShowsAnEmptyPage) {
  const std::uint64_t bare = Contract("Д-11");
  // The contract's object goes with whatever was logged on it.
  One("WITH gone AS (DELETE FROM event_log.log_entries WHERE object_id IN (SELECT object_id FROM"
      " event_log.log_objects WHERE object_name = 'contract' AND object_value = $1)) SELECT 1",
      db::Args(bare));
  // The entries had to go first, because they refer to the object by object_id. The contract row
  // itself stays, so the access check still finds the document and only its log tree is missing.
  One("DELETE FROM event_log.log_objects WHERE object_name = 'contract' AND object_value = $1 RETURNING 1",
      db::Args(bare));
  const auto w = Get("/bl/contract/" + S(bare) + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  // A document with no log object is a normal case: the page opens with a zero total and the
  // empty-list mark, not with an error.
  EXPECT_EQ(First(w.Body(), "data-total"), "0");
  EXPECT_TRUE(Contains(w.Body(), "bl-empty"));
}

}  // namespace
}  // namespace business_logs_pages_test
