/*
 * Drives approvals through the approval runtime and checks what each decision leaves in the
 * database, the event log and the Redis queue. Most tests seed a route and a started approval with
 * NewApproval, act through Decide or client_->Approve, then read the outcome back with Current,
 * Finished and History. Tests that need their own clock, calendar or firer stop the services, put
 * the replacement in place and call Start again, in that order. Event tests pop from a queue named
 * after the process id and a random number, so parallel runs do not read each other's events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/business_events/business_events.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "services/approval_object/server.h"
#include "services/approval_object_fixture.h"
#include "services/calendar/calendar.h"
#include "support/matchers.h"
#include "support/redis.h"

namespace {

using approvaltest::ApprovalObjectTest;
using approvaltest::E;
using approvaltest::FixtureLink;
using approvaltest::Person;
using approvaltest::S;
namespace ao = services::approval_object;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
constexpr std::uint64_t kUnit = approvaltest::kUnit;
constexpr std::uint64_t kUnitMember = approvaltest::kUnitMember;
constexpr std::uint64_t kOtherUser = approvaltest::kOtherUser;
using approvaltest::kDecider;

// The line is walked twice and only the last action differs. The code it yields shows up both as
// the approval's finished value and as the state of b's history row: 1 for a plain approval, 2 for
// one with a comment.
TEST_F(ApprovalObjectTest, StagesInLineFinishWithTheLastDecision) {
  std::uint64_t doc = 100;
  for (const auto& [action, code] :
       std::vector<std::pair<std::string, std::string>>{{"approval-next", "1"}, {"approval-next-comment", "2"}}) {
    SCOPED_TRACE(action);
    // Raised before use, so the runs work on documents 101 and 102. Decisions address an approval
    // by object and document, and a second run on the same document would meet the finished
    // approval of the first.
    ++doc;
    const auto id = NewApproval("demand", doc, {{S, "a"}, {"a", "b"}, {"b", E}}, {"a"});
    ASSERT_THAT(Decide("demand", doc, "a", "approval-next"), IsOk());
    EXPECT_EQ(Current(id), "b");
    // The text lists guid:state pairs in guid order. Deciding a closes its row with 1 and adds a
    // waiting row for b with 0.
    EXPECT_EQ(History(id), "a:1 b:0 started-block:1");
    ASSERT_THAT(Decide("demand", doc, "b", action), IsOk());
    EXPECT_EQ(Finished(id), code);
    EXPECT_EQ(Current(id), "");
    // The end block's row stays waiting, as readers of old approvals expect.
    EXPECT_EQ(History(id), "a:1 accepted-block:0 b:" + code + " started-block:1");
    // Once finished, the approval cannot be found by its document any more, so a repeated decision
    // gets NOT_FOUND and not FORBIDDEN.
    EXPECT_THAT(Decide("demand", doc, "b", "approval-next"), IsError("NOT_FOUND"));
  }
}

// Routes with branches, decided in the given order: the approval finishes only with the
// last stage, and the join opens once, after its last branch.
TEST_F(ApprovalObjectTest, BranchesFinishOnlyWhenEveryBranchIsDecided) {
  // links are the edges of the route, first holds the stages current at the start, and steps are
  // played in order on one approval.
  struct Case {
    std::string name;
    std::vector<FixtureLink> links;
    std::vector<std::string> first;
    std::vector<std::pair<std::string, std::string>> steps;  // stage, current afterwards
  };
  // In "equal branches", deciding S opens a and b. Deciding a leaves only b, because j still waits
  // for its other branch; deciding b opens j, and deciding j leaves nothing current. In "fork
  // ending apart", x reaches the end while z is still open, so that decision must not finish the
  // approval.
  const std::vector<Case> cases = {
      {"equal branches",
       {{S, "a"}, {S, "b"}, {"a", "j"}, {"b", "j"}, {"j", E}},
       {S},
       {{S, "a,b"}, {"a", "b"}, {"b", "j"}, {"j", ""}}},
      {"unequal branches",
       {{S, "a"}, {S, "b"}, {"a", E}, {"b", "c"}, {"c", E}},
       {S},
       {{S, "a,b"}, {"a", "b"}, {"b", "c"}, {"c", ""}}},
      {"unequal into a join",
       {{S, "a"}, {S, "b"}, {"a", "j"}, {"b", "c"}, {"c", "j"}, {"j", E}},
       {S},
       {{S, "a,b"}, {"a", "b"}, {"b", "c"}, {"c", "j"}, {"j", ""}}},
      {"fork ending apart",
       {{S, "a"}, {"a", "x"}, {"a", "y"}, {"x", E}, {"y", "z"}, {"z", E}},
       {S},
       {{S, "a"}, {"a", "x,y"}, {"y", "x,z"}, {"x", "z"}, {"z", ""}}},
  };
  std::uint64_t doc = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = NewApproval("contract", ++doc, c.links, c.first);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(c.steps[i].first);
      // A failed step stops the test, since each later step expects the stages this one opened.
      ASSERT_THAT(Decide("contract", doc, c.steps[i].first, "approval-next"), IsOk());
      EXPECT_EQ(Current(id), c.steps[i].second);
      // Only the last step may finish the approval: with four steps the expected values run 0, 0,
      // 0, 1.
      EXPECT_EQ(Finished(id), i + 1 == c.steps.size() ? "1" : "0");
    }
    // Each decision must leave exactly one approved row. A join approved under two rows would push
    // the count above the number of steps. The end block is left out so that its row cannot change
    // the count.
    EXPECT_EQ(Value("SELECT count(*) FROM approval.approval_history WHERE approval_id = $1 AND state = 1"
                    " AND btrim(guid) <> 'accepted-block'",
                    db::Args(id)),
              std::to_string(c.steps.size()));
  }
}

// Both endings hit an approval with two open branches, which shows how the undecided branch is
// treated. A decline marks only the declined stage with 3 and leaves the other row waiting at 0,
// while a withdrawal marks both open rows with 5. The start block keeps its 1 in either case.
TEST_F(ApprovalObjectTest, DeclineAndWithdrawalEndTheApproval) {
  const std::vector<FixtureLink> links = {{S, "a"}, {S, "b"}, {"a", E}, {"b", E}};
  const auto declined = NewApproval("demand", 301, links, {"a", "b"});
  ASSERT_THAT(Decide("demand", 301, "b", "approval-fail"), IsOk());
  EXPECT_EQ(Finished(declined), "3");
  EXPECT_EQ(Current(declined), "");
  EXPECT_EQ(History(declined), "a:0 b:3 started-block:1");

  const auto withdrawn = NewApproval("demand", 302, links, {"a", "b"});
  // A withdrawal names no stage: the guid is empty and the action applies to the approval as a
  // whole.
  ASSERT_THAT(Decide("demand", 302, "", "approval-withdraw"), IsOk());
  EXPECT_EQ(Finished(withdrawn), "5");
  EXPECT_EQ(History(withdrawn), "a:5 b:5 started-block:1");
  // The withdrawal also writes the acting user into the open rows; the user's id sits under the
  // short key 'i'.
  EXPECT_EQ(Value("SELECT meta_info::jsonb -> 'user' ->> 'i' FROM approval.approval_history"
                  " WHERE approval_id = $1 AND btrim(guid) = 'a'",
                  db::Args(withdrawn)),
            "7");
}

TEST_F(ApprovalObjectTest, ForbiddenDecisionsWriteNothing) {
  struct Case {
    std::string name;
    std::string guid;
    std::string action;
    lib::auth::User user;
  };
  // The link that leaves a stage carries the rules for deciding it. Stage a belongs to the user
  // kDecider and lists only approval-fail, so even kDecider may not send approval-next there.
  // Stage u belongs to the subdivision kUnit. Stage b is on the route but opens only after a.
  const std::vector<FixtureLink> links = {{S, "a"},
                                          {S, "u"},
                                          {"a", "b", 1, "ev_user", kDecider, R"(["approval-fail"])"},
                                          {"u", E, 1, "ev_organization", kUnit},
                                          {"b", E}};
  const std::vector<Case> cases = {
      {"stage not current", "b", "approval-next", Person(kDecider)},
      {"another user's stage", "a", "approval-next", Person(kOtherUser)},
      {"another subdivision", "u", "approval-next", Person(kUnitMember, kUnit + 1)},
      {"action not listed", "a", "approval-next", Person(kDecider)},
      {"withdrawal by another user", "", "approval-withdraw", Person(kOtherUser)},
  };
  // One approval serves all the cases, so the checks after the loop prove that none of the
  // refusals left a trace.
  const auto id = NewApproval("demand", 400, links, {"a", "u"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Decide("demand", 400, c.guid, c.action, c.user), IsError("FORBIDDEN"));
  }
  // Both stages still wait and no row for b has appeared.
  EXPECT_EQ(History(id), "a:0 started-block:1 u:0");
  EXPECT_EQ(Current(id), "a,u");
  // The subdivision's member may decide its stage.
  EXPECT_THAT(Decide("demand", 400, "u", "approval-next", Person(kUnitMember, kUnit)), IsOk());
  // The branch of u leads straight to the end, yet the approval goes on because a is still open.
  EXPECT_EQ(Current(id), "a");
}

TEST_F(ApprovalObjectTest, RefusedCallsAnswerTheirErrors) {
  NewApproval("demand", 500, {{S, "a"}, {"a", E}}, {"a"});
  // An unknown action is refused with its name repeated in the message, even though the stage
  // itself is current.
  EXPECT_THAT(Decide("demand", 500, "a", "x"), IsError("Approve next error , event x does not exist"));
  // Document 501 has no approval at all.
  EXPECT_THAT(Decide("demand", 501, "a", "approval-next"), IsError("NOT_FOUND"));
  ao::ApprovalObjectParams p;
  p.Object = "demand";
  p.Id = 500;
  p.Guid = "a";
  p.Action = "approval-next";
  p.User = Person(kDecider);
  // One entry above the limit, the smallest list that has to be refused.
  p.FormValues.resize(ao::kMaxFormValues + 1);
  EXPECT_THAT(client_->Approve(p), IsErrorCode(base::Code::kInvalid));
  // Each bad value is cleared before the next is set, so every call has a single reason to be
  // refused.
  p.FormValues.clear();
  p.Comment = std::string(ao::kMaxCommentChars + 1, 'x');
  EXPECT_THAT(client_->Approve(p), IsErrorCode(base::Code::kInvalid));
  // The explicit length of 3 keeps the zero byte in the string; without it the constructor would
  // stop there and send a plain "a". PostgreSQL text cannot hold such a byte.
  p.Comment = std::string("a\0b", 3);
  EXPECT_THAT(client_->Approve(p), IsErrorCode(base::Code::kInvalid));
  p.Comment.clear();
  // This is 9223372036854775808, one more than the largest signed 64-bit number, so it would not
  // fit a bigint column.
  p.Id = std::uint64_t{1} << 63;
  EXPECT_THAT(client_->Approve(p), IsErrorCode(base::Code::kInvalid));
}

TEST_F(ApprovalObjectTest, CommentComesFromTheFormWhenEmpty) {
  const auto id = NewApproval("demand", 550, {{S, "a"}, {"a", "b"}, {"b", E}}, {"a"});
  ao::ApprovalObjectParams p;
  p.Object = "demand";
  p.Id = 550;
  p.Guid = "a";
  p.Action = "approval-next";
  p.User = Person(kDecider);
  // The same field is sent twice to fix which one counts: the last value, "from the form", becomes
  // the comment, as p.Comment is left empty.
  p.FormValues = {{.Value = "first", .FieldName = std::string(ao::kDefaultCommentField)},
                  {.Value = "from the form", .FieldName = std::string(ao::kDefaultCommentField)}};
  ASSERT_THAT(client_->Approve(p), IsOk());
  EXPECT_EQ(Value("SELECT meta_info::jsonb ->> 'Comment' FROM approval.approval_history"
                  " WHERE approval_id = $1 AND btrim(guid) = 'a'",
                  db::Args(id)),
            "from the form");
  // What history keeps of the user: no rights.
  EXPECT_EQ(Value("SELECT meta_info::jsonb -> 'user' ? 'r' FROM approval.approval_history"
                  " WHERE approval_id = $1 AND btrim(guid) = 'a'",
                  db::Args(id)),
            "f");
}

// Checks the deadline given to a newly opened stage, with the clock held at a Friday afternoon so
// that the count has to cross a weekend.
TEST_F(ApprovalObjectTest, DeadlinesAreLocalMidnightsInWorkDays) {
  services_.Stop();
  ServeCalendar();
  using namespace std::chrono;
  // Friday 11 December 2026, 15:30.
  const auto friday = services::calendar::FromLocal(local_days{2026y / December / 11} + 15h + 30min);
  // The clock is handed over at start, which is why the services were stopped first. The lambda
  // holds its own copy of the time.
  Start([&](ao::Handles& h) { h.now = [friday] { return friday; }; });
  // The approval starts at S, so two decisions are needed before b opens and gets its deadline.
  const auto id = NewApproval("demand", 600, {{S, "a"}, {"a", "b", 3}, {"b", E, 3}}, {S});
  ASSERT_THAT(Decide("demand", 600, S, "approval-next"), IsOk());
  ASSERT_THAT(Decide("demand", 600, "a", "approval-next"), IsOk());
  // Three work days after Friday the 11th are Monday the 14th, Tuesday the 15th and Wednesday the
  // 16th. The time of day is dropped, so the deadline is midnight at the start of Wednesday; three
  // calendar days would have given Monday.
  const auto wednesday = services::calendar::FromLocal(local_days{2026y / December / 16});
  // The database compares the two instants itself, so the session's time zone and date format do
  // not affect the result.
  EXPECT_EQ(Value("SELECT deadline = $2::timestamptz FROM approval.approval_history"
                  " WHERE approval_id = $1 AND btrim(guid) = 'b'",
                  db::Args(id, wednesday.Value())),
            "t");
}

// Opening b needs a deadline from the calendar. When the calendar cannot be reached, the decision
// on a must be undone as well, or the approval would be left with no open stage.
TEST_F(ApprovalObjectTest, CalendarFailureStoresNothing) {
  services_.Stop();
  // The address has to be set before the client is built and the services start, so that the
  // runtime talks to the unreachable calendar.
  services_.Locator().Set("calendar", "127.0.0.1:1");
  calendar_ = std::make_shared<services::calendar::Client>(services_.Rpc("calendar"));
  Start({});
  const auto id = NewApproval("demand", 700, {{S, "a"}, {"a", "b"}, {"b", E}}, {"a"});
  auto decided = Decide("demand", 700, "a", "approval-next");
  // Only the start of the message is fixed; the rest is the text of the connection failure.
  EXPECT_THAT(decided, testsupport::IsErrorMatching(
                           testing::StartsWith("Approve next error , transition canceled with error: ")));
  // The row of a is back to waiting and b has no row, so the same decision can be sent again
  // later.
  EXPECT_EQ(History(id), "a:0 started-block:1");
  EXPECT_EQ(Current(id), "a");
}

// Refreshes hand each outcome's state to the kind's rights function.
TEST_F(ApprovalObjectTest, RefreshPassesTheApprovalState) {
  Sql("CREATE SCHEMA IF NOT EXISTS document_containers");
  Sql("CREATE TABLE IF NOT EXISTS document_containers.refreshed (approval_id bigint, state text, doc bigint)");
  // Stands in for the rights function and records its arguments, which lets the test read what the
  // refresh passed.
  Sql("CREATE OR REPLACE FUNCTION document_containers.append_approval_rights(a bigint, s approval.approval_state,"
      " d bigint) RETURNS int LANGUAGE sql AS $$ INSERT INTO document_containers.refreshed VALUES (a, s::text, d)"
      " RETURNING 1 $$");
  // Pairs of finished code and the state expected for it. Both kinds of approval, 1 and 2, give
  // "approved", while a decline (3) and a withdrawal (5) give an empty state.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "approving"}, {1, "approved"}, {2, "approved"}, {3, ""}, {5, ""}};
  // The server is built directly on the pool, because only UpdateObjects is called and no request
  // goes through the client.
  ao::Server server({.pool = Pool()});
  std::uint64_t doc = 800;
  for (const auto& [finished, state] : cases) {
    SCOPED_TRACE(finished);
    const auto id = NewApproval("doc_container", ++doc, {{S, E}}, {S});
    // The code is written straight into the row, so every outcome can be tried without playing the
    // decisions that lead to it.
    Sql("UPDATE approval.approvals SET finished = $2 WHERE id = $1", db::Args(id, finished));
    server.UpdateObjects(id);
    // State and document are checked together: code 1 runs on document 802 and expects
    // "approved/802", code 3 runs on 804 and expects "/804".
    EXPECT_EQ(
        Value("SELECT state || '/' || doc FROM document_containers.refreshed WHERE approval_id = $1", db::Args(id)),
        state + "/" + std::to_string(doc));
  }
}

TEST_F(ApprovalObjectTest, DocumentContainersLogWithBothTags) {
  NewApproval("doc_container", 900, {{S, "a"}, {"a", E}}, {"a"});
  ASSERT_THAT(Decide("doc_container", 900, "a", "approval-next"), IsOk());
  // The @> operator asks that an entry's tags contain both names, so an entry with further tags
  // still counts. One decision is expected to leave two such entries.
  EXPECT_EQ(Value("SELECT count(*) FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
                  " WHERE O.object_name = 'doc_container' AND O.object_value = 900"
                  " AND E.log_tags @> ARRAY['Согласование', 'КонтейнерыДокументов']"),
            "2");
}

// Every event of a plan position's finishing move names it "gpz_item" and carries the six keys.
TEST_F(ApprovalObjectTest, EventsReachTheQueue) {
  auto options = testsupport::SharedRedis();
  if (!options) GTEST_SKIP() << testsupport::kNoRedisMessage;
  auto redis = lib::redis2::RedisClient::NewClient(*options);
  ASSERT_THAT(redis, IsOk());
  auto queue = std::make_shared<lib::redis2::mq::Queue>(
      "approval-events-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()), *redis);
  // The firer and the runtime's handles must share this one executor, so it is created before
  // either of them.
  auto executor = std::make_shared<lib::business_events::DelayedExecutor>();
  services_.Stop();
  ServeCalendar();
  firer_ = lib::business_events::Firer::New([queue] { return queue; }, executor, std::chrono::milliseconds(10));
  Start([&](ao::Handles& h) { h.executor = executor; });
  NewApproval("gpz", 950, {{S, "a"}, {"a", E}}, {"a"});
  ASSERT_THAT(Decide("gpz", 950, "a", "approval-next"), IsOk());
  std::vector<std::string> names;
  // Three events are expected, and each pop waits at most 3 seconds, so a lost event fails the
  // test instead of hanging it.
  for (int i = 0; i < 3; ++i) {
    auto got = (*redis)->BLPop({queue->Key()}, 3);
    ASSERT_THAT(got, IsOk());
    // The queue entry is JSON whose Payload is itself JSON held as a string, hence the two parses.
    const auto event = nlohmann::json::parse(nlohmann::json::parse(got->second)["Payload"].get<std::string>());
    ASSERT_TRUE(event.contains("BusinessEvent")) << got->second;
    names.push_back(event["BusinessEvent"]);
    EXPECT_EQ(event["Object"], "gpz_item");
    std::vector<std::string> keys;
    for (const auto& [k, v] : event["EventData"].items()) keys.push_back(k);
    // The match is exact apart from order: a missing key fails, and so does an extra one.
    EXPECT_THAT(keys, testing::UnorderedElementsAre("decision_dt", "stage_name", "comment", "approval_id", "urgent",
                                                    "context"));
  }
  // Compared without order, so the test does not depend on which event is pushed first. The
  // finishing event has the object's event name in its own name.
  EXPECT_THAT(names, testing::UnorderedElementsAre("approval_finished_step", "approval_new_step",
                                                   "approval_finished_success_gpz_item"));
  [[maybe_unused]] auto d = (*redis)->Del({queue->Key()});
}

// The runtime served with a firer on a queue of the real Redis; each test its own queue.
// Values compared as their JSON text: gtest cannot print a JSON value.
std::string Json(const nlohmann::json& v) { return v.dump(); }

// Gives each test a runtime that fires into a queue of its own. SetUp first lets the base fixture
// start, then restarts the services with the firer; Events reads the queue, and TearDown deletes
// it before the base fixture shuts down.
class ApprovalEventsTest : public ApprovalObjectTest {
 protected:
  void SetUp() override {
    ApprovalObjectTest::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so it has to be
    // checked here before its services are used.
    if (HasFatalFailure() || IsSkipped()) return;
    auto options = testsupport::SharedRedis();
    if (!options) GTEST_SKIP() << testsupport::kNoRedisMessage;
    auto redis = lib::redis2::RedisClient::NewClient(*options);
    ASSERT_THAT(redis, IsOk());
    redis_ = *redis;
    queue_ = std::make_shared<lib::redis2::mq::Queue>(
        "business-events-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()), redis_);
    auto executor = std::make_shared<lib::business_events::DelayedExecutor>();
    services_.Stop();
    ServeCalendar();
    // The lambda copies the shared pointer and not this, so the queue lives as long as the firer
    // may ask for it.
    firer_ = lib::business_events::Firer::New([q = queue_] { return q; }, executor, std::chrono::milliseconds(10));
    Start([&](ao::Handles& h) { h.executor = executor; });
  }
  void TearDown() override {
    // Both pointers are still null when SetUp ended early, for example when there is no Redis.
    if (redis_ && queue_) [[maybe_unused]]
      auto d = redis_->Del({queue_->Key()});
    ApprovalObjectTest::TearDown();
  }

  // The next n events of the queue by name; an event that does not come fails the test.
  std::map<std::string, nlohmann::json> Events(int n) {
    // Keyed by name, and emplace keeps the first entry. Two events with one name therefore make
    // the map smaller than n, which a caller can notice by comparing sizes.
    std::map<std::string, nlohmann::json> out;
    for (int i = 0; i < n; ++i) {
      auto got = redis_->BLPop({queue_->Key()}, 3);
      EXPECT_THAT(got, IsOk());
      // Stops at the first pop that brings nothing, so missing events do not each cost another
      // wait.
      if (!got) break;
      // With exceptions turned off, bad JSON gives a discarded value that is not an object. It
      // ends in the failure below with the raw text shown, instead of an exception.
      const auto envelope = nlohmann::json::parse(got->second, nullptr, false);
      const auto* payload = envelope.is_object() && envelope.contains("Payload") ? &envelope["Payload"] : nullptr;
      auto event = payload != nullptr && payload->is_string()
                       ? nlohmann::json::parse(payload->get<std::string>(), nullptr, false)
                       : nlohmann::json();
      if (!event.is_object() || !event.contains("BusinessEvent") || !event["BusinessEvent"].is_string()) {
        ADD_FAILURE() << "not an event: " << got->second;
        continue;
      }
      // The name is copied out before the event is moved into the map.
      std::string name = event["BusinessEvent"].get<std::string>();
      out.emplace(std::move(name), std::move(event));
    }
    return out;
  }

  std::shared_ptr<lib::redis2::RedisClient> redis_;
  std::shared_ptr<lib::redis2::mq::Queue> queue_;
};

// Every event of a decision carries the approval's id, the ones its move fires included,
// whether the move opens the next stage, is held at a join, or ends the approval.
TEST_F(ApprovalEventsTest, EveryEventOfADecisionCarriesTheApproval) {
  // Stage a is decided in every case, and events names what that one decision must fire. At the
  // join b is still open, so no approval_new_step is due; the last move does fire it, along with
  // the finishing event.
  struct Case {
    const char* what;
    std::vector<FixtureLink> links;
    std::vector<std::string> current;
    std::vector<std::string> events;
  } cases[] = {
      {"a move to the next stage", {{"a", "b"}, {"b", E}}, {"a"}, {"approval_finished_step", "approval_new_step"}},
      {"a move held at a join", {{"a", "c"}, {"b", "c"}, {"c", E}}, {"a", "b"}, {"approval_finished_step"}},
      {"the last move",
       {{"a", E}},
       {"a"},
       {"approval_finished_step", "approval_new_step", "approval_finished_success_demand"}},
  };
  std::uint64_t doc = 960;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t id = NewApproval("demand", ++doc, c.links, c.current);
    ASSERT_THAT(Decide("demand", doc, "a", "approval-next"), IsOk());
    const auto events = Events(static_cast<int>(c.events.size()));
    // Fails on a missing event and on two events with the same name, since the map keeps just one
    // of them.
    ASSERT_EQ(events.size(), c.events.size());
    for (const std::string& name : c.events) {
      ASSERT_TRUE(events.contains(name)) << name;
      const nlohmann::json& e = events.at(name);
      // Comparing JSON text also checks the type: a number 961 and a string "961" differ by their
      // quotes.
      EXPECT_EQ(Json(e["EventData"]["approval_id"]), Json(id)) << name;
      EXPECT_EQ(Json(e["ObjectId"]), Json(doc)) << name;
    }
    if (events.contains("approval_new_step")) {
      EXPECT_EQ(Json(events.at("approval_new_step")["EventData"]["context"]["Approval_id"]), Json(id));
    }
  }
}

// The end of a declined approval sends the approval as the decision read it.
TEST_F(ApprovalEventsTest, ADeclineSendsTheApprovalAsItWasRead) {
  const std::uint64_t id = NewApproval("contract", 970, {{"a", "b"}, {"b", E}}, {"a"});
  const std::string meta = R"({"u":{"i":7,"n":"Петров"}})";
  // The row is changed after the approval was created, so these values can reach the event only if
  // the decision reads the row afresh.
  Sql("UPDATE approval.approvals SET meta_info = $2, urgent = true WHERE id = $1", db::Args(id, meta));
  ASSERT_THAT(Decide("contract", 970, "a", "approval-fail"), IsOk());
  const auto events = Events(1);
  ASSERT_TRUE(events.contains("approval_finished_fail"));
  const nlohmann::json& data = events.at("approval_finished_fail")["EventData"];
  EXPECT_EQ(Json(data["approval_id"]), Json(id));
  EXPECT_EQ(Json(data["urgent"]), Json(true));
  EXPECT_EQ(Json(data["stage_name"]), Json("stage a"));
  const nlohmann::json& context = data["context"];
  EXPECT_EQ(Json(context["Id"]), Json(id));
  EXPECT_EQ(Json(context["Object"]), Json("contract"));
  EXPECT_EQ(Json(context["Object_id"]), Json(970));
  // Meta_info must arrive as a JSON string holding the stored text, not as a nested object.
  EXPECT_EQ(Json(context["Meta_info"]), Json(meta));
  // The context shows the approval before the decline: a is still listed as current, although the
  // row itself is already finished with 3 at the end of the test.
  EXPECT_EQ(Json(context["Current"]), Json("started-block"));
  EXPECT_EQ(Json(context["Current_states"]), Json("a"));
  EXPECT_EQ(Json(context["Urgent"]), Json(true));
  EXPECT_EQ(Finished(id), "3");
}

}  // namespace
