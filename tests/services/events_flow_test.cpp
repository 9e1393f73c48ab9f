// Documents that follow each other's state changes through the queue stand-in: the event lands
// on a real Redis queue (fired by the approval runtime, the demands service or the back end's
// stand-in), the stand-in takes it off and delivers it through the real services.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "lib/business_events/business_events.h"
#include "lib/demands/item.h"
#include "lib/redis2/redis2.h"
#include "middleware/deps/deps.h"
#include "services/approval_object_fixture.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "services/gogpz/client.h"
#include "services/gogpz/server.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"
#include "services/references/client.h"
#include "services/references/server.h"
#include "support/backend_peer.h"
#include "support/events.h"
#include "support/matchers.h"
#include "support/redis.h"
#include "tools/standins/backend/standin.h"
#include "tools/standins/events/events.h"

namespace events_flow_test {
namespace {

using approvaltest::E;
using approvaltest::S;
using testsupport::IsOk;

constexpr std::uint64_t kOrg = 1;  // the approval fixture's organisation
constexpr std::uint64_t kActor = approvaltest::kDecider;

lib::crypto::url::Scrambler Ids() { return *lib::crypto::url::Scrambler::New("events-flow-test-key"); }

class EventsFlowTest : public approvaltest::ApprovalObjectTest {
 protected:
  void SetUp() override {
    auto options = testsupport::SharedRedis();
    // The skip returns from here with the members below still unset. GoogleTest runs TearDown even
    // then, which is why TearDown checks the pool pointer.
    if (!options) GTEST_SKIP() << testsupport::kNoRedisMessage;
    // A fatal failure inside a helper returns only from the helper, so the wrapper is what stops
    // the set-up here.
    ASSERT_NO_FATAL_FAILURE(events_.OpenQueue("flow"));
    // Has to be set before the base SetUp below, or the approval runtime would start without this
    // queue's firer.
    firer_ = events_.firer;
    // The taking side has its own pool, as Deliver blocks on it for up to a second at a time.
    taker_pool_ = std::make_shared<lib::redis2::Pool>(*options);
    ApprovalObjectTest::SetUp();  // the approval runtime fires on the queue too
    // A fatal failure or a skip in the base set-up does not leave this function by itself; without
    // the check the code below would go on with a half-built fixture.
    if (HasFatalFailure() || IsSkipped()) return;

    // The subdivision goes in before the user that names it. Both inserts tolerate rows that are
    // already there, since the set-up runs again for each test.
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES (4601, 1, 'Отдел', '4601') ON CONFLICT DO NOTHING");
    Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login) VALUES"
        " (7, 1, 4601, 'flow7') ON CONFLICT DO NOTHING");

    // The handles below take the catalogue and the guards out of events_ as they are built, so the
    // binding comes first.
    ASSERT_NO_FATAL_FAILURE(events_.BindCatalogue(Pool()));
    services::demands::Handles demands{
        .pool = Pool(),
        .firer = firer_,
        .guards = components::procedure::demand_guards::FromCatalogue(events_.catalogue)};
    // The lambda holds its own copy of the handles: a reference to this local would dangle once
    // SetUp returns. The two services below are started the same way.
    ASSERT_TRUE(services_.Serve("demands",
                                [demands](lib::rpc::Listener& l) { services::demands::InitServer(demands, l, {}); }));
    services::references::Handles refs{.pool = Pool(), .ids = Ids()};
    ASSERT_TRUE(services_.Serve("references",
                                [refs](lib::rpc::Listener& l) { services::references::InitServer(refs, l, {}); }));
    services::gogpz::Handles moves{.pool = Pool(), .guards = events_.guards};
    ASSERT_TRUE(
        services_.Serve("gogpz", [moves](lib::rpc::Listener& l) { services::gogpz::InitServer(moves, l, {}); }));
    standin_ = std::make_shared<standins::backend::Standin>(
        standins::backend::Handles{.pool = Pool(),
                                   .ids = Ids(),
                                   .gogpz = std::make_shared<const services::gogpz::Client>(services_.Rpc("gogpz")),
                                   .firer = firer_,
                                   .conditions = events_.catalogue});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    using lib::backend::Family;
    gpz_ = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), Family::kPlan, "gpz.backend"), Ids());
    lots_ = std::make_shared<const services::procedure::LotClient>(std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), Family::kProcedure, "procedure.backend"),
        Ids()));
    demands_ = std::make_shared<const services::demands::Client>(services_.Rpc("demands"));

    // Deliver passes these handles on with each event. They hold clients, not the services' own
    // objects, so a delivery crosses the same RPC and HTTP boundaries as a real call. The
    // documents map is keyed by object name, the same names the events carry.
    handles_.demands = demands_;
    handles_.refs = std::make_shared<const services::references::Client>(services_.Rpc("references"));
    handles_.pool = Pool();
    handles_.documents["demand"] = std::make_shared<middleware::deps::DemandObjects>(demands_);
    handles_.documents["gpz_item"] =
        std::make_shared<middleware::deps::BackendObjects<services::gpz::client::Client>>(gpz_);
  }
  void TearDown() override {
    if (taker_pool_) taker_pool_->Close();
  }

  // Takes the queue's events until it stays empty for a second, delivering each; the events
  // the deliveries fire in turn are taken too. Answers what each delivery did, in order.
  std::vector<standins::events::Outcome> Deliver() {
    // Reads the very key the firer writes to.
    standins::events::Queue taker(taker_pool_, events_.queue->Key());
    std::vector<standins::events::Outcome> out;
    // The cap ends a chain of events that keep firing one another, which would otherwise hang the
    // test.
    for (int i = 0; i < 100; ++i) {
      // Events are put on the queue by the executor, so an empty queue proves nothing while work
      // is pending. The wait lasts at most 400 times 5 ms, or 2 seconds, after which the take is
      // tried anyway.
      for (int j = 0; j < 400 && events_.executor->Pending() > 0; ++j)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      auto taken = taker.Take(std::chrono::seconds(1));
      EXPECT_THAT(taken, IsOk());
      // Either the take failed, which the line above has already recorded, or nothing arrived
      // within the second. The order of the tests matters: the inner value may be read only when
      // the take succeeded.
      if (!taken || !*taken) break;
      auto event = standins::events::Decode(**taken);
      EXPECT_THAT(event, IsOk());
      // An unreadable event fails the test and ends the loop, leaving whatever is queued behind it
      // untaken.
      if (!event) break;
      auto outcome = standins::events::Deliver(handles_, *event);
      // The route is rewritten to start with the event and its object, as in
      // "document_changed_state demand: none" when nothing was routed. The tests match on this
      // text and on its prefix, so a change of format must be made there too.
      outcome.route =
          event->BusinessEvent + " " + event->Object + (outcome.route.empty() ? ": none" : ": " + outcome.route);
      out.push_back(std::move(outcome));
    }
    return out;
  }

  static lib::auth::User Actor() {
    auto u = approvaltest::Person(kActor);
    u.OrganizationID = kOrg;
    return u;
  }

  // The statement must yield a number: stoull throws on text that does not begin with one, which
  // fails the test at this point instead of letting a bad id through.
  static std::uint64_t Id(const std::string& sql, const db::Params& params = {}) {
    return std::stoull(Value(sql, params));
  }

  // A demand of the organisation in the state, with one line of quantity 10 of which
  // `distributed` went into each given position.
  static std::uint64_t Demand(std::string_view state, int state_id, const std::vector<std::uint64_t>& positions = {},
                              int distributed = 10) {
    // The state is stored twice, as a number and as an alias, and nothing here checks that they
    // agree; callers pass matching pairs such as 300 with "state_planned". State() reads back the
    // alias.
    const auto id =
        Id("INSERT INTO demand.items (organization_id, user_id, meta_info) VALUES ($1, $2,"
           " jsonb_build_object('n', 'Д', 'cs', jsonb_build_object('ID', $3::int, 'Alias', $4::text, 'Title', '')))"
           " RETURNING id",
           db::Args(kOrg, kActor, state_id, std::string(state)));
    const auto line =
        Id("INSERT INTO specification.items (object, stock_list_id, okei_id, quantity)"
           " VALUES (specification.get_working_object('demand', $1, $2), 1, 796, 10) RETURNING item_id",
           db::Args(id, kOrg));
    // The distributed amount applies to each position, not to the whole line. Two positions at 5
    // place 5 + 5 = 10 and use the line up, while two at the default 10 would place 20 of 10. With
    // no positions the demand gets neither a link nor a distribution.
    for (const auto position : positions) {
      Sql("INSERT INTO refs.\"demand_item/gpz_item\" (left_id, right_id) VALUES ($1, $2)", db::Args(id, position));
      // The position gets a line of its own for the same stock item and unit, holding just the
      // quantity that came from this demand.
      const auto target =
          Id("INSERT INTO specification.items (object, stock_list_id, okei_id, quantity)"
             " VALUES (specification.get_working_object('gpz', $1, $2), 1, 796, $3) RETURNING item_id",
             db::Args(position, kOrg, distributed));
      // Ties the demand's line to the position's line with the quantity moved. The link above says
      // only that the two documents are related; this row says how much of the demand is covered.
      Sql("INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity)"
          " VALUES (specification.get_working_object('demand', $1, $2), $3,"
          " specification.get_working_object('gpz', $4, $2), $5, $6)",
          db::Args(id, kOrg, line, position, target, distributed));
    }
    return id;
  }
  static std::string State(std::uint64_t demand) {
    // Reads the table directly, so it shows what was committed and not what a service answers.
    return Value("SELECT meta_info -> 'cs' ->> 'Alias' FROM demand.items WHERE id = $1", db::Args(demand));
  }
  // A position keeps its state as plain text under "state", unlike a demand, which nests it under
  // "cs".
  static std::uint64_t Position(std::string_view state = "state_initial") {
    return Id(
        "INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, meta_info) VALUES (1, $1, 0,"
        " jsonb_build_object('state', $2::text, 'gpz_number', 'ПЗ', 'form_values', '{}'::jsonb)) RETURNING id",
        db::Args(kOrg, std::string(state)));
  }
  // A lot of a procedure of the type, in the state, made from the position.
  static std::uint64_t Lot(std::uint64_t type, std::string_view state, std::uint64_t position) {
    // The template id is the procedure's type, which the lot test varies between 5 and 6.
    const auto procedure = Id(
        "INSERT INTO procedure_1.procedures (organization_id, template_id, number) VALUES ($1, $2, 'П') RETURNING id",
        db::Args(kOrg, type));
    const auto lot =
        Id("INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES ($1, jsonb_build_object('state', $2::text))"
           " RETURNING id",
           db::Args(procedure, std::string(state)));
    // Completes the chain by which a lot's change can reach a demand: lot to position here,
    // position to demand by the link made in Demand().
    Sql("INSERT INTO refs.\"gpz_item/procedure_lot\" (left_id, right_id) VALUES ($1, $2)", db::Args(position, lot));
    return lot;
  }
  // The result speaks for the lot alone. Linked demands follow when Deliver takes the event this
  // move leaves on the queue.
  base::Result<> MoveLot(std::uint64_t lot, const std::string& action) {
    lib::business_events::Event e{.Object = "procedure_lot", .ObjectId = lot, .BusinessEvent = action};
    e.SetUser(Actor());
    return lots_->MoveObjectState(std::any(e), lot);
  }
  base::Result<> MovePosition(std::uint64_t position, const std::string& event) {
    // Here the business event is fixed and the action travels in the event data, whereas a lot's
    // action is itself the business event.
    lib::business_events::Event e{.Object = "gpz_item",
                                  .ObjectId = position,
                                  .BusinessEvent = "demand_item_event_manual",
                                  .EventData = std::map<std::string, nlohmann::json>{{"action", event}}};
    e.SetUser(Actor());
    return gpz_->MoveObjectState(std::any(e), position);
  }

  testsupport::EventsPipe events_;
  std::shared_ptr<lib::redis2::Pool> taker_pool_;
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::shared_ptr<const services::gpz::client::Client> gpz_;
  std::shared_ptr<const services::procedure::LotClient> lots_;
  std::shared_ptr<const services::demands::Client> demands_;
  standins::events::Handles handles_;
};

std::vector<std::string> Routes(const std::vector<standins::events::Outcome>& outcomes) {
  std::vector<std::string> out;
  for (const auto& o : outcomes) out.push_back(o.route);
  return out;
}

// The approval has a single step, from S through "a" to E, so one "approval-next" decision
// finishes it. The decision does not move the demand directly; that happens when Deliver takes the
// event the runtime fired.
TEST_F(EventsFlowTest, AnApprovalFinishedByTheRuntimeMovesItsDemand) {
  const auto demand = Demand("state_initial", 1);
  NewApproval("demand", demand, {{S, "a"}, {"a", E}}, {"a"});
  ASSERT_THAT(Decide("demand", demand, "a", "approval-next"), IsOk());
  const auto delivered = Deliver();
  EXPECT_EQ(State(demand), "state_consolidation_required");
  // The runtime's event moved the demand; the demand's own change that followed went nowhere.
  EXPECT_THAT(Routes(delivered),
              ::testing::Contains("approval_finished_success_demand demand: the demand's approval ended"));
  EXPECT_THAT(Routes(delivered), ::testing::Contains("document_changed_state demand: none"));
  for (const auto& o : delivered)
    if (o.route.starts_with("approval_finished_success_demand")) {
      EXPECT_THAT(o.failures, ::testing::IsEmpty());
    }
}

// The type's rights table decides the initiator's rights before and after the approval's end:
// the demand moves on when the next state grants someone a right, and otherwise stays, with its
// rights and the reason in its log, rather than become nobody's.
TEST_F(EventsFlowTest, AnApprovedDemandKeepsAHolderOfItsTypesRights) {
  struct Case {
    const char* name;
    std::vector<std::string> next_state_rights;
    const char* state_after;
    const char* rights_after;  // the initiator's rights after the approval, "all": those of the draft
  };
  const Case cases[] = {
      {"the next state grants the initiator a view",
       {"demand_view"},
       "state_consolidation_required",
       R"(["demand_view"])"},
      {"the next state grants nobody anything", {}, "state_initial", "all"},
  };
  // The conflict clause replaces the actor's roles instead of adding to them, so rights held
  // through a role from earlier rows cannot blur the result.
  const std::string role =
      Value("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, 'Инициатор') RETURNING role_id",
            db::Args(kOrg));
  Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, ARRAY[$3::bigint])"
      " ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles",
      db::Args(kActor, kOrg, std::stoull(role)));
  // An entry in the rights table is the role id, a dot and the right's alias: role 12 would give
  // "12.demand_view". The draft state grants every right the library lists.
  nlohmann::json all = nlohmann::json::array();
  for (const auto& r : lib::demands::Rights()) all.push_back(role + "." + std::string(r.Alias));
  const auto group = Id(
      "INSERT INTO demand.groups (name, period, organization_id) VALUES ('Офис', 2026, $1) RETURNING demand_group_id",
      db::Args(kOrg));
  for (const auto& c : cases) {
    nlohmann::json next = nlohmann::json::array();
    for (const auto& r : c.next_state_rights) next.push_back(role + "." + r);
    // Under "r" each state alias has its list of grants. The second case leaves the next state's
    // list empty, which is what must hold the demand back.
    const nlohmann::json meta = {{"f", nlohmann::json::object()},
                                 {"r", {{"state_initial", all}, {"state_consolidation_required", next}}},
                                 {"n", {{"i", 1}, {"n", ""}, {"p", "{{ seq }}"}}}};
    lib::demands::Template type;
    type.TemplateID =
        Id("INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)"
           " VALUES ('Канцтовары', $1, $2::jsonb) RETURNING template_id",
           db::Args(kOrg, meta.dump()));
    // Created through the service because the Demand helper's plain insert fills in no current
    // rights.
    auto added = demands_->AddDemand(Actor(), "Бумага", group, type);
    ASSERT_THAT(added, IsOk()) << c.name;
    const std::uint64_t demand = *added;
    // Rights are stored by user id, and a user without an entry reads as the text "null". The
    // table name is formatted in because SQL cannot bind one as a parameter; the callers pass
    // literals.
    auto rights = [&](const char* table) {
      return Value(
          fmt::format("SELECT coalesce(current_rights -> $2::text, 'null')::text FROM {} WHERE id = $1", table),
          db::Args(demand, std::to_string(kActor)));
    };
    const std::string drafted = rights("demand.items");
    // Without this check the "all" case could pass on nothing: rights that were missing both
    // before and after would also compare equal.
    ASSERT_THAT(drafted, ::testing::HasSubstr("\"demand_view\"")) << c.name;

    NewApproval("demand", demand, {{S, "a"}, {"a", E}}, {"a"});
    ASSERT_THAT(Decide("demand", demand, "a", "approval-next"), IsOk()) << c.name;
    const auto delivered = Deliver();
    const std::string expected = std::string(c.rights_after) == "all" ? drafted : c.rights_after;
    EXPECT_EQ(State(demand), c.state_after) << c.name;
    EXPECT_EQ(rights("demand.items"), expected) << c.name;
    EXPECT_EQ(rights("demand.registry"), expected) << c.name;  // what the registry lists
    auto read = demands_->GetItem(demand, Actor());
    ASSERT_THAT(read, IsOk()) << c.name;
    EXPECT_TRUE(read->HasAccess("demand_view")) << c.name;
    // A refused move must show as no moved documents and exactly one failure, an accepted one as
    // some moved document and no failure.
    const bool stayed = std::string(c.state_after) == "state_initial";
    for (const auto& o : delivered)
      if (o.route.starts_with("approval_finished_success_demand")) {
        EXPECT_EQ(o.moved.empty(), stayed) << c.name;
        EXPECT_EQ(o.failures.size(), stayed ? 1u : 0u) << c.name;
      }
    // Counts this demand's error entries alone. Expecting exactly one means that a refusal logged
    // twice fails as well.
    const std::string refusals = Value(
        "SELECT count(*) FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = 'demand' AND O.object_value = $1 AND E.log_type = 'errors'"
        " AND E.comment LIKE '%Требуется включить в план закупок%'",
        db::Args(demand));
    EXPECT_EQ(refusals, stayed ? "1" : "0") << c.name;
  }
}

// Each case builds its own position, demands and lot, so the cases do not affect one another. The
// unlinked demand is in the same state as the linked one and shows that the move follows the links
// and not the state.
TEST_F(EventsFlowTest, ALotMovedByTheBackEndMovesItsLinkedPlannedDemands) {
  struct Case {
    const char* name;
    std::uint64_t type;
    const char* lot_state;
    std::vector<std::string> actions;
    const char* linked_after;
  };
  const Case cases[] = {
      {"type 5 reaches bidding", 5, "state_lot_published", {"lot_bidding"}, "state_progress"},
      {"type 6 finishes with success", 6, "state_lot_summingup", {"lot_finish_success"}, "state_progress"},
      // Bidding is not the moment of a type-6 lot, nor is success that of a type-5 one.
      {"type 6 reaches bidding", 6, "state_lot_published", {"lot_bidding"}, "state_planned"},
      {"type 5 finishes with success", 5, "state_lot_summingup", {"lot_finish_success"}, "state_planned"},
  };
  for (const auto& c : cases) {
    const auto position = Position("state_planned");
    const auto linked = Demand("state_planned", 300, {position});
    const auto unlinked = Demand("state_planned", 300);
    const auto lot = Lot(c.type, c.lot_state, position);
    for (const auto& action : c.actions) ASSERT_THAT(MoveLot(lot, action), IsOk()) << c.name;
    // The outcomes are dropped, but the checks inside Deliver still fail the test if an event
    // cannot be taken or decoded.
    Deliver();
    EXPECT_EQ(State(linked), c.linked_after) << c.name;
    EXPECT_EQ(State(unlinked), "state_planned") << c.name;
  }
}

// A demand ends only when its full quantity lies in irrelevant positions. Each of the four demands
// differs from that rule in one way: fully in the position, partly in it, split with a live
// position, or not linked.
TEST_F(EventsFlowTest, APositionGoneIrrelevantEndsTheDemandsWhollyInIrrelevantPositions) {
  const auto position = Position();
  const auto other = Position();
  const auto whole = Demand("state_planned", 300, {position});
  const auto partly = Demand("state_planned", 300, {position}, 4);  // 6 of 10 are still to be planned
  // Split 5 and 5, so nothing is left to plan and only the other position's state can hold this
  // demand back.
  const auto also_elsewhere = Demand("state_planned", 300, {position, other}, 5);
  const auto unlinked = Demand("state_planned", 300);
  ASSERT_THAT(MovePosition(position, "item-to-irrelevant"), IsOk());
  const auto delivered = Deliver();
  EXPECT_THAT(Routes(delivered),
              ::testing::Contains("document_changed_state gpz_item: a linked document changed state"));
  EXPECT_EQ(State(whole), "state_not_actual");
  EXPECT_EQ(State(partly), "state_planned");
  EXPECT_EQ(State(also_elsewhere), "state_planned");  // its other position is still a draft
  EXPECT_EQ(State(unlinked), "state_planned");
  // The refused demands stay the service's business: the stand-in reports them and moves on.
  for (const auto& o : delivered)
    if (o.route.starts_with("document_changed_state gpz_item")) {
      // Exactly one demand moves. The two failures are the partly planned demand and the split
      // one; the unlinked demand counts in neither, as it is not reached at all.
      EXPECT_THAT(o.moved, ::testing::ElementsAre(whole));
      EXPECT_EQ(o.failures.size(), 2u);
    }
}

}  // namespace
}  // namespace events_flow_test
