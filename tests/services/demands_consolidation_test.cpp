// The consolidation of demands into plan positions through the demands service over loopback:
// the session's life, exact quantities, what is refused and leaves everything as it was, the
// pick list, and the demand's link to the position.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "helper/decimal.h"
#include "lib/demands/item.h"
#include "platform/record/json.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace {

namespace dm = services::demands;
using helper::Decimal;
using nlohmann::json;
using testing::ElementsAre;
using testsupport::IsError;
using testsupport::IsOk;

// Drives the demands service over loopback and checks how quantities of demand lines pass into the
// lines of a position. Position, Demand and Line insert their rows directly; Open then starts a
// session and appends demands, Pass moves quantities, and ConsolidationStop closes the session and
// settles the demands' states. Most outcomes are read back from the tables as short texts, by
// helpers such as Passings, PositionLines and State, and not taken from the service's replies. The
// order matters: a line passes only while the position's session is open and holds the line's
// demand.
constexpr std::uint64_t kConsOrg = 4300;
// Owner of the rows that user_ must not reach, and the organisation of the "stranger" users.
constexpr std::uint64_t kConsOtherOrg = 4400;

// The text must be a valid decimal, since the parse result is dereferenced unchecked. Starting
// from text and not from a double keeps values such as 0.1 exact.
Decimal Qty(std::string_view text) { return *Decimal::Parse(text); }

// Fixture with one running service, one client and one acting user. The row builders and readers
// are static and need only the database, while Open and Pass go through client_ as user_.
class ConsolidationTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure in the base SetUp does not stop this function by itself; without the check
    // the code below would go on without a usable database.
    if (HasFatalFailure() || IsSkipped()) return;
    auto catalogue = std::make_shared<components::event_lib::Conditions>();
    auto guards =
        std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = Pool()});
    // The conditions are bound before the catalogue is handed to FromCatalogue for the service's
    // guards.
    ASSERT_THAT(components::fsm_conditions::BindAll(*catalogue, guards), IsOk());
    // The pick limit of 3 is small enough for ThePickListOffersCompleteDemandsOnly to exceed it
    // with a handful of demands.
    dm::Handles h{.pool = Pool(),
                  .firer = std::nullopt,
                  .guards = components::procedure::demand_guards::FromCatalogue(catalogue),
                  .now = nullptr,
                  .pick_limit = 3};
    // The lambda takes its own copy of h, so it does not depend on this function's local.
    ASSERT_TRUE(services_.Serve("demands", [h](lib::rpc::Listener& l) { dm::InitServer(h, l, {}); }));
    client_ = std::make_unique<dm::Client>(services_.Rpc("demands"));
    user_.UserID = 601;
    user_.OrganizationID = kConsOrg;
  }

  // For queries that yield one number. std::stoull throws on text that is not a number, so an
  // insert that returns no id ends the test instead of going on with a made-up one.
  static std::uint64_t Id(const std::string& sql, const db::Params& params = {}) {
    return std::stoull(Value(sql, params));
  }
  static std::uint64_t Position(std::uint64_t org = kConsOrg) {
    return Id(
        "INSERT INTO gpz.gpz_items (organization_id, meta_info) VALUES ($1, '{\"state\": \"state_initial\"}')"
        " RETURNING id",
        db::Args(org));
  }
  // A demand in the state, with its subject and number.
  static std::uint64_t Demand(const std::string& alias = "state_consolidation_required",
                              const std::string& subject = "Бумага", const std::string& number = "1",
                              std::uint64_t org = kConsOrg) {
    // The whole state object is stored under "cs", and State later reads its Alias from there.
    const json meta = {{"n", number},
                       {"cs", json::parse(record::MarshalString(lib::demands::States().at(alias)))},
                       {"form_values", {{"tender_object", {{"v", subject}, {"l", ""}}}}}};
    return Id("INSERT INTO demand.items (organization_id, meta_info) VALUES ($1, $2::jsonb) RETURNING id",
              db::Args(org, meta.dump()));
  }
  // A complete line of the demand: nomenclature, unit, OKVED2, OKPD2 and the quantity.
  static std::uint64_t Line(std::uint64_t demand, const std::string& quantity, std::uint64_t stock = 1,
                            std::uint64_t okei = 1, std::uint64_t org = kConsOrg) {
    // The quantity travels as text and is cast to numeric by the database, so no binary rounding
    // happens on the way. The label is the same for each line; lines are told apart by stock and
    // okei, and a stock of 0 makes the line incomplete.
    return Id(
        "INSERT INTO specification.items (object, quantity, stock_list_id, stock_list_label, okei_id, okved_id, "
        "okdp_id)"
        " VALUES (specification.get_working_object('demand', $1, $2), $3::numeric, $4, 'Бумага А4', $5, '{1}', '{1}')"
        " RETURNING item_id",
        db::Args(demand, org, quantity, stock, okei));
  }
  // The position's undeleted lines as "quantity" texts, oldest first.
  static std::string PositionLines(std::uint64_t position) {
    // trim_scale drops trailing zeros, so 22.000000 reads "22", and coalesce turns a position
    // without lines into an empty string instead of NULL.
    return Value(
        "SELECT coalesce(string_agg(trim_scale(i.quantity)::text, ',' ORDER BY i.item_id), '') FROM "
        "specification.items i"
        " JOIN specification.objects o ON o.object_id = i.object AND o.entity = 'gpz' AND o.entity_id = $1"
        " WHERE NOT i.deleted",
        db::Args(position));
  }
  // The passings of a demand line as "quantity" texts.
  static std::string Passings(std::uint64_t line) {
    // Ordered by id, so a line of 10 split into 4 and then 6 reads "4,6". A line with no passings
    // gives an empty string.
    return Value(
        "SELECT coalesce(string_agg(trim_scale(quantity)::text, ',' ORDER BY id), '')"
        " FROM specification.distribution WHERE left_id = $1",
        db::Args(line));
  }
  static std::string State(std::uint64_t demand) {
    return Value("SELECT meta_info #>> '{cs,Alias}' FROM demand.items WHERE id = $1", db::Args(demand));
  }
  static std::string Session(std::uint64_t position) {
    return Value("SELECT active || ':' || included_demands::text FROM consolidation.sessions WHERE gpz_item_id = $1",
                 db::Args(position));
  }
  // The rows of the position's consolidation log entries, oldest first.
  static std::string LogRows(std::uint64_t position) {
    // Several entries are joined by " | ", which is not JSON. A caller that parses the result must
    // make sure there is exactly one entry.
    return Value(
        "SELECT coalesce(string_agg(E.rows::text, ' | ' ORDER BY E.log_id), '') FROM event_log.log_entries E"
        " JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = 'gpz_item' AND O.object_value = $1 AND E.log_type = 'create'",
        db::Args(position));
  }
  static std::string Links(const std::string& kind, std::uint64_t id) {
    return Value(
        "SELECT coalesce(string_agg(object_type || ':' || object_id, ','), '') FROM refs.get_references($1, $2)",
        db::Args(kind, id));
  }

  // Start, append each demand; the session id.
  std::uint64_t Open(std::uint64_t position, const std::vector<std::uint64_t>& demands) {
    // The checks here are non-fatal because ASSERT macros need a function returning void. A
    // refused start is reported and gives 0 as the session id.
    auto started = client_->ConsolidationStart(user_, position);
    EXPECT_THAT(started, IsOk());
    for (auto d : demands) EXPECT_THAT(client_->AppendItemToConsolidationSession(d, position, user_), IsOk());
    return started ? *started : 0;
  }
  // The quantity applies to each line in the list, not to their sum. The last argument switches
  // off the silent mode, which passes whole rests instead.
  base::Result<> Pass(std::uint64_t position, std::vector<std::uint64_t> lines, std::string_view q,
                      bool combine = false) {
    return client_->Consolidate(user_, position, lines, Qty(q), combine, false);
  }

  // Declared before client_, so it is destroyed after it: members go in reverse order, and the
  // service outlasts its client.
  testsupport::Loopback services_;
  std::unique_ptr<dm::Client> client_;
  lib::auth::User user_;
};

TEST_F(ConsolidationTest, ASessionFromFirstStartToRestart) {
  const auto position = Position();
  const auto used = Demand();
  const auto unused = Demand("state_excluded");
  const auto line = Line(used, "10");
  Line(unused, "3");

  // A first start moves no demand and opens the session.
  auto started = client_->ConsolidationStart(user_, position);
  ASSERT_THAT(started, IsOk());
  auto session = client_->ConsolidationSessionByGpzId(user_, position);
  ASSERT_THAT(session, IsOk());
  EXPECT_EQ(session->ID, *started);
  EXPECT_TRUE(session->Active);
  EXPECT_EQ(session->UserID, 601u);

  auto appended = client_->AppendItemToConsolidationSession(used, position, user_);
  ASSERT_THAT(appended, IsOk());
  // Joining the session moves the demand's state at once, and the reply already carries the new
  // state.
  EXPECT_EQ(appended->StateAlias(), "state_consolidating");
  ASSERT_THAT(client_->AppendItemToConsolidationSession(unused, position, user_), IsOk());
  ASSERT_THAT(Pass(position, {line}, "10"), IsOk());

  // Stop settles each demand by how much of it passed; only contributors stay.
  ASSERT_THAT(client_->ConsolidationStop(user_, position), IsOk());
  // All 10 of the used demand went into the position, so it is planned. None of the other's 3 did,
  // so it ends excluded and drops out of the session's demands.
  EXPECT_EQ(State(used), "state_planned");
  EXPECT_EQ(State(unused), "state_excluded");
  EXPECT_EQ(Session(position), "false:{" + std::to_string(used) + "}");
  // The session row still exists but is closed, so a second stop is refused. A position that never
  // had a session accepts a stop, as the next test shows.
  EXPECT_THAT(client_->ConsolidationStop(user_, position), IsError("SESSION_CLOSED"));

  // A restart brings the kept demand back, under the same session.
  auto restarted = client_->ConsolidationStart(user_, position);
  ASSERT_THAT(restarted, IsOk());
  EXPECT_EQ(*restarted, *started);
  EXPECT_EQ(State(used), "state_consolidating");
  EXPECT_EQ(State(unused), "state_excluded");
  // While it is open a second start finds the demand already moved, and changes nothing.
  EXPECT_THAT(client_->ConsolidationStart(user_, position), testing::Not(IsOk()));
  EXPECT_EQ(State(used), "state_consolidating");
}

TEST_F(ConsolidationTest, StopWithoutASessionRebuildsTheRightsOnly) {
  const auto position = Position();
  // Plants a right that nothing in this test justifies; the stop must rebuild the column and so
  // lose it.
  Sql("UPDATE gpz.gpz_items SET current_rights = '{\"601\": [\"stale\"]}' WHERE id = $1", db::Args(position));
  const auto bystander = Demand();
  ASSERT_THAT(client_->ConsolidationStop(user_, position), IsOk());
  EXPECT_EQ(Value("SELECT current_rights::text FROM gpz.gpz_items WHERE id = $1", db::Args(position)), "{}");
  EXPECT_EQ(State(bystander), "state_consolidation_required");
  // The stop succeeded without creating a session along the way.
  EXPECT_THAT(client_->ConsolidationSessionByGpzId(user_, position), IsError("NOT_FOUND"));
}

TEST_F(ConsolidationTest, ALineSplitOverTwoPositionsEndsPlanned) {
  const auto first = Position();
  const auto second = Position();
  const auto demand = Demand();
  const auto line = Line(demand, "10");
  Open(first, {demand});
  ASSERT_THAT(Pass(first, {line}, "4"), IsOk());
  ASSERT_THAT(client_->ConsolidationStop(user_, first), IsOk());
  // 4 of 10 went out and 6 remain, so the demand is neither planned nor back where it began, and a
  // second position may take it up.
  EXPECT_EQ(State(demand), "state_distributed_partially");
  Open(second, {demand});
  ASSERT_THAT(Pass(second, {line}, "6"), IsOk());
  ASSERT_THAT(client_->ConsolidationStop(user_, second), IsOk());
  // The state follows the total over both positions, 4 + 6 = 10, and not just the 6 that passed
  // here.
  EXPECT_EQ(State(demand), "state_planned");
  EXPECT_EQ(Passings(line), "4,6");
  // The rest belongs to the line, whichever position asks: 10 - 4 - 6 = 0.
  auto rest = client_->GetUndistributedAmount(user_, second, line);
  ASSERT_THAT(rest, IsOk());
  EXPECT_TRUE(rest->IsZero());
}

TEST_F(ConsolidationTest, CombinedLinesHoldTheSumOfTheirPassings) {
  const auto position = Position();
  const auto a = Demand(), b = Demand(), c = Demand();
  const auto la = Line(a, "10"), lb = Line(b, "5"), lc = Line(c, "7");
  Open(position, {a, b, c});
  // The position is empty, so there is nothing to join and this makes the first line. The next two
  // match it in nomenclature and unit and raise it from 10 to 15 and then 22, while each keeps a
  // passing of its own.
  ASSERT_THAT(Pass(position, {la}, "10", true), IsOk());
  ASSERT_THAT(Pass(position, {lb}, "5", true), IsOk());
  ASSERT_THAT(Pass(position, {lc}, "7", true), IsOk());
  EXPECT_EQ(PositionLines(position), "22");
  EXPECT_EQ(
      Value("SELECT count(*) FROM specification.distribution WHERE left_id IN ($1, $2, $3)", db::Args(la, lb, lc)),
      "3");

  // Taking the second out gives back its share only.
  ASSERT_THAT(client_->ExterminateItems(user_, position, {lb}), IsOk());
  // 22 - 5 = 17: the shared line stays, because two other passings still feed it.
  EXPECT_EQ(PositionLines(position), "17");
  EXPECT_EQ(Passings(lb), "");
  EXPECT_EQ(Passings(la), "10");

  // Without combining, a line of its own.
  const auto d = Demand();
  const auto ld = Line(d, "8");
  ASSERT_THAT(client_->AppendItemToConsolidationSession(d, position, user_), IsOk());
  ASSERT_THAT(Pass(position, {ld}, "3"), IsOk());
  // The new line matches the one holding 17, but with combine off it is not merged. Its 3 is the
  // quantity passed, not the 8 demanded.
  EXPECT_EQ(PositionLines(position), "17,3");
}

TEST_F(ConsolidationTest, ExactTenthsAddUp) {
  const auto position = Position();
  const auto a = Demand(), b = Demand(), c = Demand();
  const auto la = Line(a, "0.1"), lb = Line(b, "0.2"), lc = Line(c, "0.3");
  Open(position, {a, b, c});
  ASSERT_THAT(Pass(position, {la}, "0.1", true), IsOk());
  ASSERT_THAT(Pass(position, {lb}, "0.2", true), IsOk());
  // In binary doubles 0.1 + 0.2 gives 0.30000000000000004, so this text and the zero rests below
  // hold only if the sums stay decimal throughout.
  EXPECT_EQ(PositionLines(position), "0.3");
  for (auto line : {la, lb}) {
    auto rest = client_->GetUndistributedAmount(user_, position, line);
    ASSERT_THAT(rest, IsOk());
    EXPECT_TRUE(rest->IsZero());
  }
  // 0.3 is exactly the rest of the third line.
  auto rest = client_->GetUndistributedAmount(user_, position, lc);
  ASSERT_THAT(rest, IsOk());
  EXPECT_EQ(*rest, Qty("0.3"));
  ASSERT_THAT(Pass(position, {lc}, "0.3", true), IsOk());
  EXPECT_EQ(PositionLines(position), "0.6");
}

TEST_F(ConsolidationTest, TheSessionListShowsWhatWentWhere) {
  const auto position = Position();
  const auto elsewhere = Position();
  const auto demand = Demand();
  const auto l1 = Line(demand, "10"), l2 = Line(demand, "2.5");
  // One demand feeds two positions: 1 of l2 goes elsewhere first, then 4 of l1 goes into the
  // position under test.
  Open(elsewhere, {demand});
  ASSERT_THAT(Pass(elsewhere, {l2}, "1"), IsOk());
  ASSERT_THAT(client_->ConsolidationStop(user_, elsewhere), IsOk());
  Open(position, {demand});
  ASSERT_THAT(Pass(position, {l1}, "4"), IsOk());

  auto listed = client_->ListItemsSelected(user_, position);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 1u);
  const auto& row = (*listed)[0];
  EXPECT_EQ(row.Id, demand);
  // "q" is the demanded total, 10 + 2.5 = 12.5. "a" is what is left over all positions, (10 - 4) +
  // (2.5 - 1) = 7.5. Parsing both sides keeps spacing and key order out of the comparison.
  EXPECT_EQ(json::parse(row.ConsolidationState), json::parse(R"({"a": 7.5, "q": 12.5})"));
  // l2 is missing here because its passing went to the other position; that same passing sets
  // HasForeignDistributions.
  EXPECT_EQ(row.UsedCurrent, "{" + std::to_string(l1) + "}");
  EXPECT_EQ(row.DemandsSpecItems, "{" + std::to_string(l1) + "," + std::to_string(l2) + "}");
  EXPECT_EQ(row.LinkedTo.front(), '{');
  EXPECT_NE(row.LinkedTo, "{}");
  EXPECT_TRUE(row.HasForeignDistributions);
  EXPECT_EQ(row.StateAlias(), "state_consolidating");

  // Another position's list, and another organisation's view of this one.
  auto other = client_->ListItemsSelected(user_, elsewhere);
  ASSERT_THAT(other, IsOk());
  ASSERT_EQ(other->size(), 1u);
  // That session is closed, yet its demand is still listed. Seen from there, the 4 that went into
  // the first position is the foreign part.
  EXPECT_TRUE((*other)[0].HasForeignDistributions);
  lib::auth::User stranger = user_;
  stranger.OrganizationID = kConsOtherOrg;
  auto hidden = client_->ListItemsSelected(stranger, position);
  ASSERT_THAT(hidden, IsOk());
  // Another organisation gets an empty list and no error, whereas starting a session on a position
  // it does not own gives NOT_FOUND.
  EXPECT_TRUE(hidden->empty());
}

TEST_F(ConsolidationTest, SilentPassesEachWholeRestAndSkipsEmptyLines) {
  const auto position = Position();
  const auto demand = Demand();
  const auto five = Line(demand, "5"), zero = Line(demand, "4"), three = Line(demand, "3");
  Open(position, {demand});
  ASSERT_THAT(Pass(position, {zero}, "4"), IsOk());  // nothing left of it
  // Clears the entry written by the pass above, so that LogRows returns one JSON array that can be
  // parsed.
  Sql("DELETE FROM event_log.log_entries");
  // In silent mode the quantity argument does not count: a default one is passed, and each line
  // gives its own rest of 5, 0 and 3.
  ASSERT_THAT(client_->Consolidate(user_, position, {five, zero, three}, Decimal(), false, true), IsOk());
  EXPECT_EQ(Passings(five), "5");
  EXPECT_EQ(Passings(zero), "4");
  EXPECT_EQ(Passings(three), "3");
  const json rows = json::parse(LogRows(position));
  // Three lines were asked for but two are logged, since the exhausted one is skipped without an
  // error. The logged quantities keep six decimals.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["current_value"], "5.000000");
  EXPECT_EQ(rows[1]["current_value"], "3.000000");
  EXPECT_EQ(rows[0]["label"], "Бумага А4");
}

TEST_F(ConsolidationTest, TheRestIsTheLimit) {
  const auto position = Position();
  const auto demand = Demand();
  const auto line = Line(demand, "2.5");
  Open(position, {demand});
  // Too much by one millionth: the limit is compared exactly, with no tolerance, while the full
  // 2.5 below is still accepted.
  EXPECT_THAT(Pass(position, {line}, "2.500001"), IsError("QUANTITY_OUT_OF_RANGE"));
  EXPECT_EQ(Passings(line), "");
  ASSERT_THAT(Pass(position, {line}, "2.5"), IsOk());
  // The rest is now 0, so even the smallest amount tried here is refused.
  EXPECT_THAT(Pass(position, {line}, "0.000001"), IsError("QUANTITY_OUT_OF_RANGE"));
  EXPECT_EQ(Passings(line), "2.5");
}

TEST_F(ConsolidationTest, RefusalsChangeNothing) {
  const auto position = Position();
  const auto closed = Position();
  const auto demand = Demand();
  const auto line = Line(demand, "10");
  const auto outsider = Demand();  // never appended
  const auto outside_line = Line(outsider, "10");
  const auto foreign = Demand("state_consolidation_required", "Бумага", "1", kConsOtherOrg);
  const auto foreign_line = Line(foreign, "10", 1, 1, kConsOtherOrg);
  Open(position, {demand});
  // Added after its demand joined the session and still accepted, because a session holds demands,
  // not single lines. Its passing gives the position a line of 1, so the "unchanged" checks do not
  // compare against nothing.
  const auto other_line = Line(demand, "1");
  ASSERT_THAT(Pass(position, {other_line}, "1"), IsOk());
  const std::string lines_before = PositionLines(position);

  struct Case {
    const char* name;
    std::uint64_t position;
    std::vector<std::uint64_t> lines;
    std::string quantity;
    std::string error;
  };
  // A line of another organisation gets the same NOT_FOUND as an id that does not exist, while a
  // line of the user's own organisation whose demand was not appended gets NOT_IN_SESSION.
  const std::vector<Case> cases = {
      {"over the rest", position, {line}, "10.5", "QUANTITY_OUT_OF_RANGE"},
      {"negative", position, {line}, "-1", "QUANTITY_OUT_OF_RANGE"},
      {"zero", position, {line}, "0", "QUANTITY_OUT_OF_RANGE"},
      {"a line of a demand outside the session", position, {outside_line}, "1", "NOT_IN_SESSION"},
      {"a line of another organisation", position, {foreign_line}, "1", "NOT_FOUND"},
      {"a line that is not there", position, {999999999}, "1", "NOT_FOUND"},
      // The first line passes, the second is refused: the whole call is rolled back.
      {"a good line then a bad one", position, {line, outside_line}, "1", "NOT_IN_SESSION"},
      {"no open session", closed, {line}, "1", "SESSION_CLOSED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(client_->Consolidate(user_, c.position, c.lines, Qty(c.quantity), false, false), IsError(c.error));
    EXPECT_EQ(Passings(line), "");
    EXPECT_EQ(Passings(outside_line), "");
    EXPECT_EQ(PositionLines(position), lines_before);
  }
  // Removal refusals leave the line's passing in place.
  EXPECT_THAT(client_->ExterminateItems(user_, position, {other_line, line}), IsError("NOT_FOUND"));
  EXPECT_EQ(Passings(other_line), "1");
  // This position never had a session, and the answer is the same as for a closed one.
  EXPECT_THAT(client_->ExterminateItems(user_, closed, {other_line}), IsError("SESSION_CLOSED"));
  // Appending needs an open session and a demand of the organisation.
  EXPECT_THAT(client_->AppendItemToConsolidationSession(outsider, closed, user_), IsError("SESSION_CLOSED"));
  EXPECT_EQ(State(outsider), "state_consolidation_required");
  EXPECT_THAT(client_->AppendItemToConsolidationSession(foreign, position, user_), IsError("NOT_FOUND"));
  EXPECT_EQ(Session(position), "true:{" + std::to_string(demand) + "}");
  lib::auth::User stranger = user_;
  stranger.OrganizationID = kConsOtherOrg;
  EXPECT_THAT(client_->ConsolidationStart(stranger, closed), IsError("NOT_FOUND"));
  // The refused start left no session row behind.
  EXPECT_EQ(Session(closed), "<none>");
}

TEST_F(ConsolidationTest, TwoPositionsTakingOneLineAtOnce) {
  const auto first = Position(), second = Position();
  const auto a = Demand();
  const auto line = Line(a, "10");
  Open(first, {a});
  // One demand cannot be in two open sessions; the second session holds it by a stop and restart.
  ASSERT_THAT(client_->ConsolidationStop(user_, first), IsOk());
  Open(second, {a});
  ASSERT_THAT(client_->ConsolidationStop(user_, second), IsOk());
  // Puts the demand into both sessions by SQL and opens them, a state in which both positions may
  // draw on the same line at once.
  Sql("UPDATE consolidation.sessions SET active = true, included_demands = $1::bigint[] WHERE gpz_item_id IN ($2, $3)",
      db::Args("{" + std::to_string(a) + "}", first, second));
  for (int round = 0; round < 5; ++round) {
    // Gives the line its full 10 back, so each round starts with the same race.
    Sql("DELETE FROM specification.distribution WHERE left_id = $1", db::Args(line));
    // Together the two want 12 of 10. Whichever comes second must see a rest of 4 and be refused;
    // if both could read the rest before either wrote, both would pass.
    auto one = std::async(std::launch::async, [&] { return Pass(first, {line}, "6"); });
    auto two = std::async(std::launch::async, [&] { return Pass(second, {line}, "6"); });
    const auto r1 = one.get(), r2 = two.get();
    // Exactly one may succeed, but which one is left open, so the next line picks the loser by its
    // result.
    EXPECT_NE(r1.has_value(), r2.has_value());
    EXPECT_THAT(r1.has_value() ? r2 : r1, IsError("QUANTITY_OUT_OF_RANGE"));
    EXPECT_EQ(Passings(line), "6");
  }
}

TEST_F(ConsolidationTest, CombinationsOfferOnlyASingleMatch) {
  const auto position = Position();
  const auto source = Demand();
  // The third argument is the nomenclature that decides a match; the unit is 1 throughout.
  const auto a = Line(source, "5", 1, 1), b = Line(source, "5", 2, 1), c = Line(source, "5", 3, 1);
  const auto b2 = Line(source, "5", 2, 1);
  const auto c2 = Line(source, "5", 3, 1);
  const auto c3 = Line(source, "5", 3, 1);
  const auto none = Line(source, "5", 9, 1);
  Open(position, {source});
  // The position: one line of nomenclature 1, one of 2, two of 3.
  ASSERT_THAT(Pass(position, {a}, "1"), IsOk());
  ASSERT_THAT(Pass(position, {b}, "1"), IsOk());
  ASSERT_THAT(Pass(position, {c}, "1"), IsOk());
  ASSERT_THAT(Pass(position, {c2}, "1"), IsOk());

  // Turns the offered lines into texts of quantity and label, so that an empty result means
  // nothing was offered.
  const auto offered = [&](std::vector<std::uint64_t> lines) {
    auto listed = client_->CheckCombinations(user_, position, lines);
    EXPECT_THAT(listed, IsOk());
    std::vector<std::string> out;
    if (listed)
      for (const auto& l : *listed) out.push_back(l.Quantity.Text() + " " + l.StockListLabel);
    return out;
  };
  EXPECT_THAT(offered({none}), ElementsAre());             // no matching line
  // The 1 is what the position's line already holds, not the 5 of the line asking to join it.
  EXPECT_THAT(offered({b2}), ElementsAre("1 Бумага А4"));  // one
  EXPECT_THAT(offered({c3}), ElementsAre());               // two
  EXPECT_THAT(offered({b2, b2}), ElementsAre());           // two requests compete for one
  // Lines are judged one by one: those with no match or with two drop out silently and do not
  // spoil the single match beside them.
  EXPECT_THAT(offered({none, b2, c3}), ElementsAre("1 Бумага А4"));
  // Combining where two lines match is refused rather than guessed.
  EXPECT_THAT(Pass(position, {c3}, "1", true), IsError("COMBINE_AMBIGUOUS"));
  ASSERT_THAT(Pass(position, {b2}, "2", true), IsOk());
  // The 2 went into the existing line of nomenclature 2, so 1 became 3 and no fifth line appeared.
  EXPECT_EQ(PositionLines(position), "1,3,1,1");
}

TEST_F(ConsolidationTest, ThePickListOffersCompleteDemandsOnly) {
  const auto complete = Demand("state_consolidation_required", "Трубы стальные", "20-01");
  Line(complete, "1");
  const auto other_number = Demand("state_distributed_partially", "Трубы стальные", "21-01");
  Line(other_number, "1");
  const auto no_lines = Demand("state_excluded", "Трубы стальные", "20-02");
  const auto incomplete = Demand("state_consolidation_required", "Трубы стальные", "20-03");
  Line(incomplete, "1");
  Line(incomplete, "1", 0);  // no nomenclature
  const auto wildcard = Demand("state_consolidation_required", "Скидка 100%_\\", "7");
  Line(wildcard, "1");
  const auto planned = Demand("state_planned", "Трубы стальные", "20-04");
  Line(planned, "1");
  const auto foreign = Demand("state_consolidation_required", "Трубы стальные", "20-05", kConsOtherOrg);
  Line(foreign, "1", 1, 1, kConsOtherOrg);

  // Sorted by id because the order of the list is not checked here. Ids rise with insertion, so
  // the expected ids below stand in the order the demands were created.
  const auto ids = [&](std::string_view search, bool complete_only = true) {
    auto listed = client_->ListItemsSelection(user_, search, complete_only);
    EXPECT_THAT(listed, IsOk());
    std::vector<std::uint64_t> out;
    if (listed)
      for (const auto& d : *listed) out.push_back(d.Id);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Each word may be a part of the text, and the search runs on from the subject into the number:
  // "труб" is in "Трубы стальные" and "20" in "20-01".
  EXPECT_THAT(ids("труб 20"), ElementsAre(complete));
  // Letter case is ignored for Cyrillic too.
  EXPECT_THAT(ids("ТРУБ 21"), ElementsAre(other_number));
  EXPECT_THAT(ids("20 труб"), ElementsAre());  // the words in their order
  // Without the completeness filter the demand with no lines and the one lacking nomenclature
  // appear, but the planned one and the other organisation's still do not. These three are also as
  // many as the pick limit allows.
  EXPECT_THAT(ids("труб 20", false), ElementsAre(complete, no_lines, incomplete));
  // "%" and "_" match themselves only.
  EXPECT_THAT(ids("100%_\\"), ElementsAre(wildcard));
  // Read as a pattern, "0%" would match any text with a 0 in it, such as "20-01".
  EXPECT_THAT(ids("0%"), ElementsAre(wildcard));
  EXPECT_THAT(ids("%"), ElementsAre(wildcard));
  EXPECT_THAT(ids("_"), ElementsAre(wildcard));
  // Bounded: the setting allows three.
  EXPECT_EQ(ids("", false).size(), 3u);
  auto listed = client_->ListItemsSelection(user_, "труб 20", true);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].MetaInfo.Number, "20-01");  // decoded by the client
}

TEST_F(ConsolidationTest, ADemandIsLinkedToThePositionWhileItPassesIntoIt) {
  const auto position = Position();
  const auto demand = Demand();
  const auto l1 = Line(demand, "3"), l2 = Line(demand, "4");
  Open(position, {demand});
  // Being in the session is not enough for a link; a quantity has to pass first.
  EXPECT_EQ(Links("demand_item", demand), "");
  ASSERT_THAT(Pass(position, {l1, l2}, "1"), IsOk());
  ASSERT_THAT(client_->ConsolidationStop(user_, position), IsOk());
  EXPECT_EQ(Links("demand_item", demand), "gpz_item:" + std::to_string(position));
  // The link can be read from either end.
  EXPECT_EQ(Links("gpz_item", position), "demand_item:" + std::to_string(demand));
  // The session has to be open again, since removal is refused on a closed one.
  ASSERT_THAT(client_->ConsolidationStart(user_, position), IsOk());
  ASSERT_THAT(client_->ExterminateItems(user_, position, {l1}), IsOk());
  // One of the two passings is gone, but the other still holds the link.
  EXPECT_EQ(Links("demand_item", demand), "gpz_item:" + std::to_string(position));
  ASSERT_THAT(client_->ExterminateItems(user_, position, {l2}), IsOk());
  // The link goes with the last passing, without waiting for a stop. The position's lines go too,
  // and do not stay behind with a quantity of 0.
  EXPECT_EQ(Links("demand_item", demand), "");
  EXPECT_EQ(PositionLines(position), "");
}

}  // namespace
