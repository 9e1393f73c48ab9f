// A plan position from a demand's card over the real services and the back end's stand-in:
// the refusals in their order, the form and its choices, the position made and the demand
// consolidated into it, and what is left when a step fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/fsm_conditions/texts.h"
#include "controller/demands/demands.h"
#include "controller/guarded_services.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/procedure/meta/form/form.h"
#include "services/configurator/server.h"
#include "services/demands/server.h"
#include "services/gpz/client/client.h"
#include "services/references/server.h"
#include "services/specification/server.h"
#include "services/subdivisions/server.h"
#include "support/backend_peer.h"
#include "tools/standins/backend/standin.h"

namespace create_gpz_pages_test {
namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;

// One role number links the signed-in user, the rights written into the demand type and the
// creation grant of the position type. A user or grant built from another number would make the
// page refuse for a reason the cases don't test.
constexpr std::uint64_t kRole = 44001;
constexpr std::string_view kLinked =
    "С потребностью уже связана как минимум одна позиция плана. Создание позиции плана на основании данных "
    "потребности невозможно.";
// The quotes are written as &quot; because the text is searched for in the rendered HTML, where
// they come out escaped.
constexpr std::string_view kNoCustomer = "В потребности должно быть заполнено поле &quot;Внутренний заказчик&quot;";

// The services, clients and fixture rows are made once for the suite, while the app, the peer and
// the sign-in are new for each test. Rows made by one test stay visible to the next, so the cases
// compare counts taken before and after an action instead of fixed totals.
class CreateGpzPages : public controllertest::PageSuite {
 protected:
  struct Clients {
    std::shared_ptr<const services::demands::Client> demands;
    std::shared_ptr<const services::configurator::Client> configurator;
    std::shared_ptr<const services::subdivisions::Client> subdivisions;
    std::shared_ptr<const services::references::Client> refs;
    std::shared_ptr<const services::specification::Client> specification;
  };

  // Each early return leaves Services_() empty without reporting anything itself. SetUp() then
  // fails on the missing client, unless the base class has already skipped the test.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::ProcedurePagesSite();
    if (!testsupport::PgEnv::Read()) return;
    auto guards = controllertest::BoundGuards(Pool());
    if (!guards) return;
    auto demands = AddService("demands", controllertest::DemandService(Pool(), guards));
    auto configurator = AddConfigurator();
    auto subdivisions =
        AddService("subdivisions", [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    auto refs = AddService("references", [](lib::rpc::Listener& l) {
      services::references::InitServer({.pool = Pool(), .ids = Ids()}, l, {});
    });
    auto specification = AddService(
        "specification", [](lib::rpc::Listener& l) { services::specification::InitServer({.pool = Pool()}, l, {}); });
    // The clients are assigned together or not at all, which is why SetUp() can test the demands
    // client alone and rely on the other four.
    if (!demands || !configurator || !subdivisions || !refs || !specification) return;
    Services_() = Clients{
        .demands = std::make_shared<const services::demands::Client>(demands),
        .configurator = std::make_shared<const services::configurator::Client>(configurator),
        .subdivisions = std::make_shared<const services::subdivisions::Client>(subdivisions),
        .refs = std::make_shared<const services::references::Client>(refs),
        .specification = std::make_shared<const services::specification::Client>(specification),
    };
    Data() = MakeFixture();
  }

  static void TearDownTestSuite() {
    // The clients sit in a function static that would otherwise live until the process exits, so
    // they are dropped by hand before the base class tears down.
    Services_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or fatal failure in the base SetUp() only returns from that function. Without this
    // check the code below would go on with a pool and services that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Services_().demands) << "services";
    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    // The stand-in answers, unless a case has the back end refuse to create positions.
    peer_.Answer([this](http::Response& w, const http::Request& r) {
      if (refuse_create_ && Contains(r.body, "createGPZItem")) {
        w.Write(R"({"v": "2.0", "id": 1, "error": {"code": 500, "message": "plan is being closed"}})");
        return;
      }
      standin_->Serve(w, r);
    });
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.demands = Services_().demands;
    deps.clients.configurator = Services_().configurator;
    deps.clients.subdivisions = Services_().subdivisions;
    deps.clients.refs = Services_().refs;
    deps.clients.specification = Services_().specification;
    // This client is the one wired to peer_, so the plan calls are what refuse_create_ can
    // disturb. The clients above talk to the services started for the suite.
    deps.clients.gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kPlan, "gpz.backend"),
        Ids());
    deps.pool = Pool();
    // The app gets the demand routes alone. The position's own page is therefore not requested
    // after a redirect; the tests read its Location header instead.
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, controller::demands::Routes(deps)));
  }

  // Ids stay 0 until MakeFixture() has run. The two plans and the two position types form pairs,
  // one the user may choose and one that must be neither offered nor accepted.
  struct Fixture {
    std::uint64_t type = 0;           // the demand type: every state grants the role the card and the page
    std::uint64_t plan = 0;           // the organisation's plan "ПЗ-44" of 2026
    std::uint64_t foreign_plan = 0;   // a plan of another organisation
    std::uint64_t position_type = 0;  // grants the role creating positions
    std::uint64_t closed_type = 0;    // grants nobody creating positions
    std::string login;
  };

  static Fixture MakeFixture() {
    Fixture s;
    const std::uint64_t org = Organisation().org;
    s.login = "gpz_creator";
    AddRoleUser(s.login, AddRouteRole("{14000,14001}"), kRole);
    // Rights are keyed by state alias, and each entry is the role, a dot and the right, such as
    // "44001.demand_view". Walking all the states keeps a case's state from being the reason the
    // page is closed to the user.
    json rights = json::object();
    for (const auto& state : lib::demands::StatesSorted())
      rights[state.Alias] = {std::to_string(kRole) + ".demand_view", std::to_string(kRole) + ".demand_create_gpz"};
    const json meta = {{"f", json::object()}, {"r", rights}, {"n", {{"i", 1}}}};
    s.type =
        std::stoull(One("INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)"
                        " VALUES ('Закупка', $1, $2::jsonb) RETURNING template_id",
                        db::Args(org, meta.dump())));
    s.plan = std::stoull(One(
        "INSERT INTO gpz.gpz (organization_id, number, year) VALUES ($1, 'ПЗ-44', 2026) RETURNING id", db::Args(org)));
    // The offset gives an organisation id different from the user's. The year is the same as in
    // the plan above, so the year can't be what keeps this plan out of the form.
    s.foreign_plan =
        std::stoull(One("INSERT INTO gpz.gpz (organization_id, number, year) VALUES ($1, 'Чужой', 2026) RETURNING id",
                        db::Args(org + 100000)));
    // This grant joins role and right with an underscore, "44001_gpz_create", unlike the dotted
    // form of the demand rights above.
    const json access = {{"access_gpz", {{"state_initial", {std::to_string(kRole) + "_gpz_create"}}}}};
    s.position_type =
        std::stoull(One("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
                        " VALUES ('Позиция', $1, $2::jsonb) RETURNING id",
                        db::Args(org, access.dump())));
    // The type belongs to the user's organisation and has empty settings, so the missing grant is
    // what sets it apart from the open type.
    s.closed_type =
        std::stoull(One("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
                        " VALUES ('Закрытый', $1, '{}'::jsonb) RETURNING id",
                        db::Args(org)));
    return s;
  }

  // The defaults describe a demand that passes every check of the page. A case names just the
  // fields it breaks, so a new field needs a default that keeps the demand acceptable.
  struct DemandSpec {
    // Must be an alias known to lib::demands::States(), since Demand() looks it up with at().
    std::string state = "state_consolidation_required";
    bool customer = true;
    // Kept as text and cast to numeric in SQL, so a quantity such as 0.000001 never passes through
    // a binary float.
    std::vector<std::string> lines = {"12.5", "3"};  // quantities of complete lines
    bool line_without_unit = false;
    bool linked = false;
  };
  // A demand of the type with its number, lines and links as asked; its rights computed.
  std::uint64_t Demand(const DemandSpec& d) {
    const std::uint64_t org = Organisation().org;
    json values = {{"tender_object", {{"v", "Бумага"}, {"l", ""}}}};
    // Without a customer the key is left out altogether, not stored with an empty value.
    if (d.customer) values[std::string(services::gpz::client::kInternalCustomerAlias)] = {{"v", "5"}, {"l", "Отдел"}};
    // The counter goes up before it is used, so the first demand is "Д-1" and numbers_ afterwards
    // names the demand made last. The tests use that to build the expected log text. The whole
    // state record is stored under "cs", where State() later reads its alias.
    const json meta = {{"n", "Д-" + std::to_string(++numbers_)},
                       {"cs", json::parse(record::MarshalString(lib::demands::States().at(d.state)))},
                       {"form_values", values}};
    const auto id =
        std::stoull(One("INSERT INTO demand.items (template_id, organization_id, subdivision_id, meta_info,"
                        " current_approval_state) VALUES ($1, $2, $3, $4::jsonb, 'approved') RETURNING id",
                        db::Args(Data().type, org, Organisation().dept, meta.dump())));
    // The rights are set by a second statement because the function takes the id of the row, which
    // exists only after the insert. RETURNING 1 gives One() a value to read.
    One("UPDATE demand.items SET current_rights = demand.current_rights(id) WHERE id = $1 RETURNING 1", db::Args(id));
    for (const auto& q : d.lines)
      One("INSERT INTO specification.items (object, quantity, stock_list_id, stock_list_label, okei_id, okved_id, "
          "okdp_id)"
          " VALUES (specification.get_working_object('demand', $1, $2), $3::numeric, 1, 'Бумага А4', 796, '{1}', '{1}')"
          " RETURNING item_id",
          db::Args(id, org, q));
    // This line has unit id 0 and no label, and it is added after the complete ones. With the
    // default quantities the demand has two complete lines and this one, so a single incomplete
    // line must be enough for a refusal.
    if (d.line_without_unit)
      One("INSERT INTO specification.items (object, quantity, stock_list_id, okei_id, okved_id, okdp_id)"
          " VALUES (specification.get_working_object('demand', $1, $2), 1, 1, 0, '{1}', '{1}') RETURNING item_id",
          db::Args(id, org));
    // The linked position is inserted without a plan, so it isn't among those Positions() counts
    // for the fixture's plan.
    if (d.linked) {
      const auto position = One("INSERT INTO gpz.gpz_items (organization_id) VALUES ($1) RETURNING id", db::Args(org));
      One("INSERT INTO refs.\"demand_item/gpz_item\" (left_id, right_id) VALUES ($1, $2) RETURNING 1",
          db::Args(id, std::stoull(position)));
    }
    return id;
  }

  std::string Cookies() {
    // The user signs in on first use and keeps the session for the whole test. Post() derives the
    // input names from that session, so the request must carry the same cookies.
    if (cookies_.empty()) cookies_ = SignIn(Data().login);
    EXPECT_FALSE(cookies_.empty());
    return cookies_;
  }
  static std::string Path(std::uint64_t id) { return "/demand_item/create_gpz/" + Ids().EncryptURLUint(id) + "/"; }
  http::Response Get(std::uint64_t id) { return Serve(*app_, Req("GET", Path(id), {}, Cookies())); }
  // The form's input names are hashes salted with the session, so the plain names "gpz_id" and
  // "template_id" would not be recognised. The values go into the body unescaped: pass only text
  // that needs no escaping, such as digits, an empty string or "1e3".
  http::Response Post(std::uint64_t id, std::string plan, std::string type) {
    const std::string salt = SessionOf(Cookies());
    std::string body = lib::procedure::meta::form::Hash(salt, "gpz_id") + "=" + plan + "&" +
                       lib::procedure::meta::form::Hash(salt, "template_id") + "=" + type;
    return Serve(*app_, Req("POST", Path(id), body, Cookies()));
  }
  // Posts a plan and a type that are both allowed, so a refusal must come from the demand or from
  // a later step.
  http::Response Create(std::uint64_t id) {
    return Post(id, std::to_string(Data().plan), std::to_string(Data().position_type));
  }

  static std::string Positions() {
    return One("SELECT count(*) FROM gpz.gpz_items WHERE gpz_id = $1", db::Args(Data().plan));
  }
  // The position of the redirect's address; 0 when there is none.
  static std::uint64_t Redirected(const http::Response& w) {
    // A missing header, another address and an id that can't be decrypted all give 0. Everything
    // after the prefix is taken as the id.
    const std::string location = w.Header().Get("Location");
    constexpr std::string_view kPrefix = "/gpz/edit_item/";
    if (!location.starts_with(kPrefix)) return 0;
    return Ids().DecryptURLUint(location.substr(kPrefix.size())).value_or(0);
  }
  // The position's log entries, oldest first, as "type:comment".
  static std::vector<std::string> Entries(std::uint64_t position) {
    std::vector<std::string> out;
    auto rows = Pool().Exec(
        "SELECT E.log_type || ':' || E.comment AS e FROM event_log.log_entries E JOIN event_log.log_objects O"
        " USING (object_id) WHERE O.object_name = 'gpz_item' AND O.object_value = $1 ORDER BY E.log_id",
        db::Args(position));
    // A failed query marks the test as failed and returns an empty list, since the rows may be
    // read only when the result holds a value.
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& r : *rows) out.push_back(r.Text("e"));
    return out;
  }
  static std::string State(std::uint64_t id) {
    return One("SELECT meta_info #>> '{cs,Alias}' FROM demand.items WHERE id = $1", db::Args(id));
  }

  // The suite's setup is static and each test runs on its own fixture object, so the shared
  // clients have to live outside the instance.
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  static Fixture& Data() {
    static Fixture s;
    return s;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  // Runs on through the suite and is never reset, which gives every demand its own number.
  static inline int numbers_ = 0;
  std::string cookies_;
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  // False at the start of each test, because gtest builds a new fixture object for every one; a
  // test that sets it can't affect the next.
  bool refuse_create_ = false;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(CreateGpzPages, RefusalsComeInTheirOrderAndShowNoForm) {
  // The order of the cases follows the order of the checks. A new check belongs at its place in
  // the list, and the cases before it should fail it too.
  struct Case {
    const char* name;
    DemandSpec demand;
    std::string shown;
  };
  // Each demand also fails every later check: the first failing one is the one shown.
  const Case cases[] = {
      {"a linked position", {.customer = false, .lines = {}, .linked = true}, std::string(kLinked)},
      {"no lines", {.customer = false, .lines = {}}, "Должна быть хотя бы одна позиция спецификации"},
      {"a line without its unit",
       {.customer = false, .line_without_unit = true},
       std::string(components::fsm_conditions::texts::kSpecificationIncomplete)},
      {"no internal customer", {.customer = false}, std::string(kNoCustomer)},
  };
  // Taken before the first demand is made. The linked position of the first case has no plan and
  // doesn't disturb the count.
  const auto before = Positions();
  for (const auto& c : cases) {
    const auto id = Demand(c.demand);
    auto w = Get(id);
    EXPECT_EQ(w.Status(), 200) << c.name;
    EXPECT_TRUE(Contains(w.Body(), c.shown)) << c.name << "\n" << w.Body().substr(0, 2000);
    EXPECT_FALSE(Contains(w.Body(), "data-test=\"create-gpz-form\"")) << c.name;
    // A post is refused the same way and creates nothing.
    auto posted = Create(id);
    // The post carries a valid plan and type, so the refusal can only come from the demand. It
    // shows that the checks run on the post as well and not just when the form is opened.
    EXPECT_EQ(posted.Status(), 200) << c.name;
    EXPECT_TRUE(Contains(posted.Body(), c.shown)) << c.name;
  }
  EXPECT_EQ(Positions(), before);
}

TEST_F(CreateGpzPages, TheFormOffersTheUsersPlansAndTypesAndRefusesOthers) {
  const auto id = Demand({});
  auto w = Get(id);
  ASSERT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"create-gpz-form\""));
  EXPECT_TRUE(Contains(w.Body(), "ПЗ-44 (2026)"));
  EXPECT_TRUE(Contains(w.Body(), "Позиция"));
  // The foreign plan and the ungranted type are searched for by name, so their names must not
  // occur elsewhere on the page.
  EXPECT_FALSE(Contains(w.Body(), "Чужой"));
  EXPECT_FALSE(Contains(w.Body(), "Закрытый"));

  struct Case {
    const char* name;
    std::string plan, type, message;
  };
  // A forbidden choice gets the same message as an empty one, so the answer doesn't tell that the
  // plan or type exists. The last case makes sure "1e3" is read neither as 1 nor as 1000.
  const Case cases[] = {
      {"no plan", "", std::to_string(Data().position_type), "Необходимо указать план закупок"},
      {"no type", std::to_string(Data().plan), "", "Необходимо указать шаблон документа"},
      {"another organisation's plan", std::to_string(Data().foreign_plan), std::to_string(Data().position_type),
       "Необходимо указать план закупок"},
      {"a type not granted", std::to_string(Data().plan), std::to_string(Data().closed_type),
       "Необходимо указать шаблон документа"},
      {"not a number", "1e3", std::to_string(Data().position_type), "Необходимо указать план закупок"},
  };
  const auto before = Positions();
  // One demand serves all the cases: a refused choice shows the form again and leaves the demand
  // as it was, which the two checks after the loop confirm.
  for (const auto& c : cases) {
    auto posted = Post(id, c.plan, c.type);
    EXPECT_EQ(posted.Status(), 200) << c.name;
    EXPECT_TRUE(Contains(posted.Body(), c.message)) << c.name;
    EXPECT_TRUE(Contains(posted.Body(), "data-test=\"create-gpz-form\"")) << c.name;
  }
  EXPECT_EQ(Positions(), before);
  EXPECT_EQ(State(id), "state_consolidation_required");
}

TEST_F(CreateGpzPages, ThePositionTakesTheWholeDemand) {
  // The second quantity has its only digit in the sixth decimal place, so rounding anywhere on the
  // way to the position would lose it.
  const auto id = Demand({.lines = {"12.5", "0.000001"}});
  auto w = Create(id);
  ASSERT_EQ(w.Status(), 302) << w.Body().substr(0, 2000);
  const auto position = Redirected(w);
  ASSERT_NE(position, 0u) << w.Header().Get("Location");
  // ElementsAre needs exactly these five entries in this order. A missing, extra or swapped step
  // fails, so the list also fixes the sequence of the consolidation.
  EXPECT_THAT(Entries(position),
              ::testing::ElementsAre("create:Создана на основании потребности №Д-" + std::to_string(numbers_),
                                     "action:Начата сессия консолидации (автоматически)",
                                     "create:Следующие позиции спецификации включены в позицию плана по консолидации",
                                     "action:Завершена сессия консолидации (автоматически)",
                                     "action:Консолидация проведена автоматически"));
  EXPECT_EQ(State(id), "state_planned");
  lib::auth::User me;
  me.UserID = std::stoull(One("SELECT user_id FROM passport.users WHERE user_login = $1", db::Args(Data().login)));
  me.OrganizationID = Organisation().org;
  // The link is read back through the references service and not from its table, which shows that
  // other users of the service will see the position too.
  auto refs = Services_().refs->GetDemandRefs(me, id);
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->GpzItems.size(), 1u);
  EXPECT_EQ(refs->GpzItems[0].ID, position);
  // Each demand line went whole into a line of its own, through one passing.
  EXPECT_EQ(One("SELECT string_agg(trim_scale(i.quantity)::text, ',' ORDER BY i.item_id) FROM specification.items i"
                " JOIN specification.objects o ON o.object_id = i.object WHERE o.entity = 'gpz' AND o.entity_id = $1"
                " AND NOT i.deleted",
                db::Args(position)),
            "12.5,0.000001");
  // There is one count for each demand line that was passed on, so "1,1" means two lines with one
  // passing each. A line split in two would show as a 2, and a line left behind would shorten the
  // list.
  EXPECT_EQ(One("SELECT string_agg(n::text, ',') FROM (SELECT count(*) AS n FROM specification.distribution d"
                " JOIN specification.objects o ON o.object_id = d.left_object_id"
                " WHERE o.entity = 'demand' AND o.entity_id = $1 GROUP BY d.left_id) t",
                db::Args(id)),
            "1,1");
  EXPECT_EQ(One("SELECT active::text FROM consolidation.sessions WHERE gpz_item_id = $1", db::Args(position)), "false");
}

TEST_F(CreateGpzPages, ARefusedAppendStillCreatesThePositionAndLeavesTheSessionOpen) {
  // "item-to-planned" does not leave the draft state: the append is refused.
  const auto id = Demand({.state = "state_initial"});
  auto w = Create(id);
  ASSERT_EQ(w.Status(), 302) << w.Body().substr(0, 2000);
  const auto position = Redirected(w);
  ASSERT_NE(position, 0u);
  const auto entries = Entries(position);
  // Fatal, because the entries are read by index below. Three entries instead of five mean that
  // neither the inclusion nor the closing of the session was logged.
  ASSERT_EQ(entries.size(), 3u) << ::testing::PrintToString(entries);
  EXPECT_EQ(entries[0], "create:Создана на основании потребности №Д-" + std::to_string(numbers_));
  EXPECT_EQ(entries[1], "action:Начата сессия консолидации (автоматически)");
  // The reason of the refusal stands in the middle of the text, so only the fixed beginning and
  // end are compared.
  EXPECT_THAT(entries[2],
              ::testing::StartsWith("action:Не удалось добавить исходную потребность в сессию консолидации "));
  EXPECT_THAT(entries[2],
              ::testing::EndsWith(". Сессия консолдиации останется открытой для проведения консолидации вручную"));
  // The position and its open session are kept and not rolled back, so the consolidation can be
  // finished by hand; the demand keeps its state.
  EXPECT_EQ(One("SELECT active::text FROM consolidation.sessions WHERE gpz_item_id = $1", db::Args(position)), "true");
  EXPECT_EQ(State(id), "state_initial");
}

TEST_F(CreateGpzPages, ABackEndErrorOnCreateShowsTheErrorPageAndWritesNothing) {
  const auto id = Demand({});
  const auto before = Positions();
  // The whole log is counted, because without a position there is no object whose entries could be
  // asked for.
  const auto entries_before = One("SELECT count(*) FROM event_log.log_entries");
  refuse_create_ = true;
  auto w = Create(id);
  // The exact status is left open. What matters is that there is no redirect, no address of a
  // position and no form inviting another try.
  EXPECT_NE(w.Status(), 302);
  EXPECT_TRUE(w.Header().Get("Location").empty());
  EXPECT_FALSE(Contains(w.Body(), "data-test=\"create-gpz-form\""));
  EXPECT_EQ(Positions(), before);
  EXPECT_EQ(One("SELECT count(*) FROM event_log.log_entries"), entries_before);
  EXPECT_EQ(State(id), "state_consolidation_required");
}

}  // namespace
}  // namespace create_gpz_pages_test
