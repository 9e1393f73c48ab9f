// The plan-position state machine over the real guards and tables: what a move stores, the
// reasons it refuses, the positions it reads, and that moves of one position take turns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "components/fsm_conditions_fixture.h"
#include "services/gogpz/client.h"
#include "services/gogpz/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace gg = services::gogpz;
using nlohmann::json;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// Kept as a constant because one refusal below contains this reason twice, once for each row whose
// approval guard fails.
constexpr std::string_view kApproved = "Документ должен быть согласован";

// Holds a server called directly through Move, and on request a second one behind loopback with a
// client. Both use the same pool and guards, so a position inserted by Item is visible to either.
class GoGpzTest : public testsupport::GuardSuite {
 protected:
  void SetUp() override {
    GuardSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    server_ = std::make_unique<gg::Server>(gg::Handles{.pool = Pool(), .guards = Handles()});
  }
  // In a test that never called StartLoopback the client is null and resetting it does nothing.
  // Otherwise the client goes before the service it talks to.
  void TearDown() override {
    client_.reset();
    services_.Stop();
  }

  void StartLoopback() {
    gg::Handles h{.pool = Pool(), .guards = Handles()};
    auto started = services_.Serve("gogpz", [h](lib::rpc::Listener& l) { gg::InitServer(h, l, {}); });
    ASSERT_TRUE(started) << started.error().Text();
    client_ = std::make_unique<gg::Client>(services_.Rpc("gogpz"));
  }

  // A position of the user's organisation; a null meta or approval state is stored as NULL.
  std::uint64_t Item(std::uint64_t plan, const std::optional<json>& meta, const std::optional<std::string>& approval,
                     std::uint64_t organization = 70) {
    // A missing optional becomes SQL NULL, which differs from an empty JSON object or an empty
    // approval string: the NULL cases end in an internal error, the empty ones can be read. The
    // default organisation, 70, is the user's.
    return Id(
        "INSERT INTO gpz.gpz_items (gpz_id, organization_id, meta_info, current_approval_state)"
        " VALUES ($1, $2, $3::jsonb, $4) RETURNING id",
        db::Args(plan, organization, meta ? std::optional<std::string>(meta->dump()) : std::nullopt, approval));
  }
  // Sets only the flag and keeps the row, so its meta can still be compared afterwards. Returning
  // the id lets the call sit inside a table of cases.
  static std::uint64_t Deleted(std::uint64_t id) {
    Sql("UPDATE gpz.gpz_items SET deleted = true WHERE id = $1", db::Args(id));
    return id;
  }
  // A NULL meta reads as the text NULL, so a before and after comparison works for such rows too.
  static std::string Meta(std::uint64_t id) {
    return Value("SELECT coalesce(meta_info::text, 'NULL') FROM gpz.gpz_items WHERE id = $1", db::Args(id));
  }
  // A position without a stored state, or without any meta, gives an empty string.
  static std::string State(std::uint64_t id) {
    return Value("SELECT coalesce(meta_info ->> 'state', '') FROM gpz.gpz_items WHERE id = $1", db::Args(id));
  }
  // A lot in the state, linked to the position.
  void LinkLot(std::uint64_t item, const std::string& state) {
    Link("gpz_item", item, "procedure_lot", LotIn(Procedure(), state));
  }

  // Calls the server object in process, so the transport's parameter check is not involved.
  base::Result<gg::request::FSMResponse> Move(std::uint64_t id, const std::string& action) {
    return server_->FSM(gg::request::ItemFSMRequest{.User = user_, .Id = id, .Action = action});
  }

  std::unique_ptr<gg::Server> server_;
  testsupport::Loopback services_;
  std::unique_ptr<gg::Client> client_;
};

// Needs no database, hence a plain TEST outside the fixture.
TEST(GoGpzGuards, EveryGuardOfTheTableRuns) { EXPECT_THAT(gg::CheckGuards(), IsOk()); }

TEST_F(GoGpzTest, MovesOrRefusesAndLeavesARefusedRowAlone) {
  const auto internal = Plan(false);
  struct Case {
    const char* name;
    json meta;
    std::string approval;
    std::string action;
    const char* linked_lot;  // null: none
    std::string moved_to;    // empty: refused
    // The default suits refusals by state or guard. For an accepted case the code and the reason
    // are not looked at.
    base::Code code = base::Code::kConflict;
    std::string reason;
  };
  // Refusals come in three forms. If no row's guards pass, the reasons are joined with ", " in row
  // order. If guards pass but no passing row leaves the current state, the text names event and
  // state. An event absent from the table is kInvalid with an empty text. With no state stored,
  // the second form ends in a space, since the state is printed empty.
  const std::vector<Case> cases = {
      {"approved, plan not to be published",
       {{"state", "state_initial"}},
       "approved",
       "item-to-planned",
       nullptr,
       "state_planned"},
      {"rows 3 and 8 pass but none leaves the finished state",
       {{"state", "state_finished"}},
       "approved",
       "item-to-planned",
       nullptr,
       "",
       base::Code::kConflict,
       "event item-to-planned inappropriate in current state state_finished"},
      {"no row passes: the reasons in row order, the approval twice",
       {{"state", "state_finished"}},
       "approving",
       "item-to-planned",
       "state_lot_bidding",
       "",
       base::Code::kConflict,
       std::string(kApproved) + ", " + std::string(kApproved) + ", Не должно существовать связанного лота, FAILED"},
      {"an event no row bears",
       {{"state", "state_initial"}},
       "approved",
       "item-to-nowhere",
       nullptr,
       "",
       base::Code::kInvalid,
       ""},
      {"no state stored", json::object(), "", "item-to-irrelevant", nullptr, "", base::Code::kConflict,
       "event item-to-irrelevant inappropriate in current state "},
      {"a finished lot lets the position back",
       {{"state", "state_progress"}},
       "",
       "item-to-planned",
       "state_lot_finished_success",
       "state_planned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case inserts its own position, so a move made by one cannot change the start of the
    // next.
    const auto id = Item(internal, c.meta, c.approval);
    if (c.linked_lot) LinkLot(id, c.linked_lot);
    const std::string before = Meta(id);
    auto moved = Move(id, c.action);
    if (c.moved_to.empty()) {
      EXPECT_THAT(moved, IsErrorWith(c.code, c.reason));
      // The whole meta is compared, not just the state, so a refused move that rewrote the record
      // would show here.
      EXPECT_EQ(Meta(id), before);
    } else {
      ASSERT_THAT(moved, IsOk());
      EXPECT_TRUE(moved->Result);
      EXPECT_EQ(State(id), c.moved_to);
    }
  }
}

// The type's rights table decides whether a position someone holds may move: into a state where
// the type grants someone a right it moves, into one where it grants nobody it stays where it
// was, with its rights, and the reason names the state.
TEST_F(GoGpzTest, AMoveNeverLeavesThePositionToNobody) {
  // Gives the user role 41, the number that begins each entry of the rights table below. The
  // upsert replaces the roles if the user already has a row in this organisation.
  Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, '{41}')"
      " ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles",
      db::Args(user_.UserID, user_.OrganizationID));
  struct Case {
    const char* name;
    json planned_rights;
    const char* state_after;
    const char* rights_after;
  };
  const Case cases[] = {
      {"the next state grants the holder a view", {"41_gpz_view"}, "state_planned", R"(["gpz_view"])"},
      {"the next state grants nobody anything", json::array(), "state_initial", R"(["gpz_edit", "gpz_view"])"},
  };
  const auto plan = Plan(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Maps a state to the rights granted in it. The two cases differ only in the list for
    // state_planned, which either names role 41 or is empty.
    const json access = {{"state_initial", {"41_gpz_edit", "41_gpz_view"}}, {"state_planned", c.planned_rights}};
    const auto type =
        Id("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
           " VALUES ('План', $1, $2::jsonb) RETURNING id",
           db::Args(user_.OrganizationID, json{{"is_gpz", true}, {"access_gpz", access}}.dump()));
    const auto id = Item(plan, json{{"state", "state_initial"}, {"template_id", type}}, "approved");
    // as the back end rebuilds them after every move
    auto rebuild = [&] { Value("SELECT 1 FROM (SELECT gpz.rebuild_item_rights($1, NULL, '')) x", db::Args(id)); };
    // Rights are kept under the user's id as a text key. The cast makes the arrow operator look up
    // a key, as an integer operand would index an array. A user without an entry reads as null.
    auto rights = [&] {
      return Value("SELECT coalesce(current_rights -> $2::text, 'null')::text FROM gpz.gpz_items WHERE id = $1",
                   db::Args(id, std::to_string(user_.UserID)));
    };
    rebuild();
    // The user must hold rights before the move, otherwise a refusal would not show that a held
    // position is kept from becoming nobody's. A mismatch therefore ends the test.
    ASSERT_EQ(rights(), R"(["gpz_edit", "gpz_view"])");

    auto moved = Move(id, "item-to-planned");
    // A case whose final state equals the initial one is the refused case, so the expected result
    // follows from the table.
    const bool stayed = std::string(c.state_after) == "state_initial";
    if (stayed) {
      EXPECT_THAT(moved, IsErrorCode(base::Code::kConflict));
      EXPECT_THAT(moved,
                  testsupport::IsErrorMatching(testing::HasSubstr(
                      "в стадии «Ожидается реализация плана» тип позиции плана не даёт прав ни одному пользователю")));
    } else {
      EXPECT_THAT(moved, IsOk());
    }
    // Rights are rebuilt from whichever state the position now has. After a refusal this must give
    // the same two rights as before; after the move it gives only the view.
    rebuild();
    EXPECT_EQ(State(id), c.state_after);
    EXPECT_EQ(rights(), c.rights_after);
  }
}

// The meta is rewritten from the record: unknown keys go, absent raw members become null and
// absent numbers 0. The approval state is read, never written.
TEST_F(GoGpzTest, AMoveRewritesTheMetaFromItsElevenKeys) {
  const auto id = Item(Plan(false),
                       json{{"state", "state_initial"},
                            {"gpz_number", "П-7"},
                            {"form_values", {{"f1", {{"v", "12.50"}, {"l", "12,50"}}}}},
                            {"back_end_note", "dropped"}},
                       "approved");
  ASSERT_THAT(Move(id, "item-to-irrelevant"), IsOk());
  const json stored = json::parse(Meta(id));
  // Four keys went in, one of them unknown. The three known ones remain and the other eight are
  // added with null or zero values, which makes eleven.
  EXPECT_EQ(stored.size(), 11u);
  EXPECT_FALSE(stored.contains("back_end_note"));
  EXPECT_EQ(stored["state"], "state_irrelevant");
  EXPECT_EQ(stored["gpz_number"], "П-7");
  // The form values pass through as raw JSON: "12.50" stays a string and keeps its trailing zero.
  EXPECT_EQ(stored["form_values"]["f1"]["v"], "12.50");
  EXPECT_TRUE(stored["form"].is_null());
  EXPECT_EQ(stored["template_id"], 0);
  EXPECT_EQ(stored["gpz_pos_number"], 0);
  EXPECT_EQ(Value("SELECT current_approval_state FROM gpz.gpz_items WHERE id = $1", db::Args(id)), "approved");
}

TEST_F(GoGpzTest, PositionsThatCannotBeRead) {
  const auto plan = Plan(false);
  const json initial = {{"state", "state_initial"}};
  struct Case {
    const char* name;
    std::uint64_t id;
    base::Code code;
    std::string text;  // empty: any text
  };
  // The rows are inserted while the table is built. A foreign or deleted position answers exactly
  // like one that does not exist. A row that is found but cannot be decoded, such as one with a
  // string as template_id, is an internal error instead.
  const std::vector<Case> cases = {
      {"no such position", 999999, base::Code::kNotFound, "NOT_FOUND"},
      {"another organisation's", Item(plan, initial, "", 71), base::Code::kNotFound, "NOT_FOUND"},
      {"deleted", Deleted(Item(plan, initial, "")), base::Code::kNotFound, "NOT_FOUND"},
      {"null approval state", Item(plan, initial, std::nullopt), base::Code::kInternal, ""},
      {"null meta", Item(plan, std::nullopt, ""), base::Code::kInternal, ""},
      {"meta of another shape", Item(plan, json{{"state", "state_initial"}, {"template_id", "5"}}, ""),
       base::Code::kInternal, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Id 999999 has no row, so there is no meta to read before or after the move.
    const std::string before = c.id == 999999 ? "" : Meta(c.id);
    auto moved = Move(c.id, "item-to-irrelevant");
    if (c.text.empty()) {
      EXPECT_THAT(moved, IsErrorCode(c.code));
    } else {
      EXPECT_THAT(moved, IsErrorWith(c.code, c.text));
    }
    if (c.id != 999999) {
      EXPECT_EQ(Meta(c.id), before);
    }
  }
}

TEST_F(GoGpzTest, OverLoopback) {
  StartLoopback();
  const auto id = Item(Plan(false), json{{"state", "state_initial"}}, "approved");
  // The transport refuses a call without a position or a user before anything is read.
  auto no_user = user_;
  no_user.UserID = 0;
  json answer;
  // The request is written as JSON by hand, which also fixes the member names on the wire, such as
  // the short "i" and "o" of the user.
  EXPECT_THAT(testsupport::CallJson(*services_.Rpc("gogpz"), "GoGpz.FSM",
                                    {{"User", {{"i", 7}, {"o", 70}}}, {"Id", 0}, {"Action", "item-to-irrelevant"}}),
              IsError("Invalid params: gogpz.ItemFSMRequest"));
  EXPECT_THAT(client_->FSM(no_user, id, "item-to-irrelevant"), IsError("Invalid params: gogpz.ItemFSMRequest"));
  EXPECT_EQ(State(id), "state_initial");

  // The extra member "E" carries a business event alongside the action, and the call is still
  // accepted.
  ASSERT_THAT(testsupport::CallJson(*services_.Rpc("gogpz"), "GoGpz.FSM",
                                    {{"User", {{"i", 7}, {"o", 70}}},
                                     {"Id", id},
                                     {"Action", "item-to-planned"},
                                     {"E", {{"BusinessEvent", "demand_item_event_manual"}}}},
                                    &answer),
              IsOk());
  // On success Errors is present and null, not left out.
  EXPECT_EQ(answer, json::parse(R"({"Result": true, "Errors": null})"));
  EXPECT_EQ(State(id), "state_planned");
  // The reason travels as the error's text, an empty one included.
  EXPECT_THAT(client_->FSM(user_, id, "item-to-nowhere"), IsError(""));
  // Relies on the state set by the move above; the unknown action in between must have left it at
  // state_planned.
  EXPECT_THAT(client_->FSM(user_, id, "item-to-progress"),
              IsError("event item-to-progress inappropriate in current state state_planned"));
}

// A move waits for the row: while another transaction holds it and changes the state, the
// move reads the state that transaction commits, not the one before.
TEST_F(GoGpzTest, AMoveWaitsForTheRowAndReadsItAfresh) {
  StartLoopback();
  const auto id = Item(Plan(false), json{{"state", "state_initial"}}, "");
  auto holder = Pool().Acquire();
  ASSERT_THAT(holder, IsOk());
  // Declared outside the transaction on purpose. The destructor of a future from std::async waits
  // for its task, and inside the lambda that would mean waiting for a move that itself waits for
  // the lock this transaction holds.
  std::future<base::Result<>> move;
  auto held = holder->Transaction([&](db::Conn& tx) -> base::Result<> {
    // The update locks the row until the transaction ends and also changes the outcome:
    // item-to-draft is refused from state_initial but allowed from state_irrelevant.
    auto changed = tx.Exec(
        "UPDATE gpz.gpz_items SET meta_info = jsonb_set(meta_info, '{state}', '\"state_irrelevant\"')"
        " WHERE id = $1",
        db::Args(id));
    if (!changed) return std::unexpected(changed.error());
    // "item-to-draft" leaves only from the irrelevant and the planned state.
    move = std::async(std::launch::async, [&] { return client_->FSM(user_, id, "item-to-draft"); });
    // Polls until the move is either finished, meaning it did not wait, or seen waiting in
    // PostgreSQL. This avoids guessing with a fixed sleep whether the move has reached the lock.
    for (;;) {
      if (move.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
      // The polling query contains the searched text itself, but it is running and not waiting for
      // a lock, so it does not count itself.
      const std::string waiting = Value(
          "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = "
          "'Lock' AND query LIKE '%FROM gpz.gpz_items%FOR UPDATE%'");
      if (waiting != "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Checked while the row is still locked; after the commit a finished move would prove nothing.
    EXPECT_NE(move.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << "the move did not wait";
    return {};
  });
  ASSERT_THAT(held, IsOk());
  EXPECT_THAT(move.get(), IsOk());
  // Item-to-draft has taken the position from the committed state_irrelevant back to
  // state_initial. A move working from the earlier state would have failed on the line above.
  EXPECT_EQ(State(id), "state_initial");
}

}  // namespace
