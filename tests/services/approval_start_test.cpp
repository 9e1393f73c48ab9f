// Starting approvals through the runtime over loopback: the route checks, the copy as it is
// stored, closing earlier approvals, the first move and resuming a declined approval.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/deps.h"
#include "services/approval_object/filters.h"
#include "services/approval_start_fixture.h"
#include "support/matchers.h"

namespace {

using approvaltest::E;
using approvaltest::kDecider;
using approvaltest::Person;
using approvaltest::S;
using approvaltest::StageSpec;
using testing::StartsWith;
using testsupport::IsError;
using testsupport::IsErrorMatching;
using testsupport::IsOk;
namespace ao = services::approval_object;

// A condition that holds when its settings say "pass", or when the document's template is
// the settings' "template".
std::shared_ptr<const components::event_lib::Conditions> PassingCatalogue(std::string* alias) {
  // The catalogue's first approval condition is taken over: its alias goes out to the caller, so
  // that stage settings can name it, and is then bound to the lambda below.
  auto catalogue = std::make_shared<components::event_lib::Conditions>();
  *alias = catalogue->ApprovalConditions().at(0).Alias;
  auto bound = catalogue->BindAlias(*alias, [](const components::event_lib::Context& c) -> base::Result<> {
    // An absent "pass" counts as false, so a context that holds just a template goes on to the
    // document check.
    if (c.ConditionContext.value("pass", false)) return {};
    // The document travels as the guards read it; its template id is in there somewhere.
    if (c.ConditionContext.contains("template") && c.Data.contains("object") &&
        c.Data["object"].dump().find("\"template_id\":" + c.ConditionContext["template"].dump()) != std::string::npos)
      return {};
    // The failure is what makes a start drop the stage that carries the condition.
    return base::Fail(base::Code::kInvalid, "не выполнено");
  });
  EXPECT_TRUE(bound);
  return catalogue;
}

class ApprovalStart : public approvaltest::ApprovalStartTest {
 protected:
  // Serves the runtime again with changed handles.
  void Restart(const std::function<void(ao::Handles&)>& change) {
    // The order matters: everything is stopped, the calendar is served before the runtime, and
    // rpc_ is fetched last so that later calls reach the newly served runtime.
    services_.Stop();
    ServeCalendar();
    Start(change);
    rpc_ = services_.Rpc("approval-object");
  }
  // Builds a stage's settings with one decision and one condition. It reads alias_ at the moment
  // of the call, so a Restart with PassingCatalogue has to come first.
  nlohmann::json Cond(bool pass) const {
    return {{"decisions", {"approval-next"}}, {"cond", {{{"alias", alias_}, {"context", {{"pass", pass}}}}}}};
  }
  // Empty until PassingCatalogue fills it in.
  std::string alias_;
};

TEST_F(ApprovalStart, NewApprovalOpensItsFirstStage) {
  const auto route = NewRoute({{.guid = "a", .targets = {"b"}}, {.guid = "b", .targets = {E}}}, {"a"});
  auto started = StartApproval("demand", 100, route);
  ASSERT_THAT(started, IsOk());
  // A new approval comes back without a Result. A value there is the sign that a declined approval
  // was resumed, as the resume tests check.
  EXPECT_FALSE(started->Result.has_value());
  const auto id = Running("demand", 100);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Current(id), G("a"));
  // The pairs are stage and decision state: a is waiting with 0, and the start block is already
  // passed with 1.
  EXPECT_EQ(History(id), G("a") + ":0 started-block:1");
  // An edge reads from>to@user, where the user is the one who decides at the stage the edge
  // leaves. The edge out of the start block has user 0, since nobody decides there.
  EXPECT_EQ(Workflow(id), "a>b@7 b>accepted-block@7 started-block>a@0");
  // The current column still holds the start block although stage a is open, so the open stages
  // have to be read through Current. The 7 is the starter's id from the stored user.
  EXPECT_EQ(Value("SELECT btrim(current) || '/' || approval_comment || '/' || (meta_info::jsonb -> 'u' ->> 'i')"
                  " FROM approval.approvals WHERE id = $1",
                  db::Args(id)),
            "started-block/на согласование/7");
  // The start row records the starter, who may withdraw.
  EXPECT_EQ(Value("SELECT meta_info::jsonb ->> 'Comment' FROM approval.approval_history WHERE approval_id = $1"
                  " AND guid = 'started-block'",
                  db::Args(id)),
            "на согласование");
  // A withdrawal concerns the whole approval, so it names no stage. It ends with state 5.
  ASSERT_THAT(Decide("demand", 100, "", "approval-withdraw"), IsOk());
  EXPECT_EQ(Finished(id), "5");
}

TEST_F(ApprovalStart, RefusedRoutesWriteNothing) {
  const auto good = NewRoute({{.guid = "a", .targets = {E}}}, {"a"});
  // The first four ids are refused as unreadable. 4294967296 is 2^32, one more than a 32-bit id
  // can hold, and must not wrap round to 0. The others are well formed, but belong to organisation
  // 2, are switched off, serve another kind or do not exist, and these share one error text.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"", "Approval start error , Unknown route id, "},
      {"12x", "Approval start error , Unknown route id, "},
      {"-1", "Approval start error , Unknown route id, "},
      {"4294967296", "Approval start error , Unknown route id, "},
      {std::to_string(NewRoute({{.guid = "f", .targets = {E}}}, {"f"}, 2)),
       "Approval start error , Db error s1, route not available"},
      {std::to_string(NewRoute({{.guid = "i", .targets = {E}}}, {"i"}, 1, R"(["demand"])", "{}", 0)),
       "Approval start error , Db error s1, route not available"},
      {std::to_string(NewRoute({{.guid = "k", .targets = {E}}}, {"k"}, 1, R"(["procedure"])")),
       "Approval start error , Db error s1, route not available"},
      {"999999", "Approval start error , Db error s1, route not available"},
  };
  // A fresh document number for each case makes the zero count below speak for that case alone.
  std::uint64_t doc = 200;
  for (const auto& [route, error] : ids) {
    SCOPED_TRACE(route);
    ++doc;
    EXPECT_THAT(client_->Approve(StartParams("demand", doc, route)), IsErrorMatching(StartsWith(error)));
    EXPECT_EQ(Count("SELECT count(*) FROM approval.approvals WHERE object_id = $1", db::Args(doc)), "0");
  }
  // With the document sent, the kind's filter must pass too.
  const auto templated =
      NewRoute({{.guid = "t", .targets = {E}}}, {"t"}, 1, R"(["demand"])", R"({"demand_templates":[5]})");
  // The route admits template 5. The same document is first sent with template 6 and refused, then
  // sent with 5 and accepted, which also shows that a refusal does not block a later start.
  auto p = StartParams("demand", 250, std::to_string(templated));
  p.ObjectData = lib::procedure::ApprovalEntity{};
  p.ObjectData->TemplateId = 6;
  EXPECT_THAT(client_->Approve(p), IsError("Approval start error , Db error s1, route not available"));
  p.ObjectData->TemplateId = 5;
  EXPECT_THAT(client_->Approve(p), IsOk());
  // A good route starts in the same setup, so the refusals above are due to the routes themselves.
  EXPECT_THAT(StartApproval("demand", 251, good), IsOk());
}

// The earlier running approval is closed fully, and its rights refreshed after the new one's.
TEST_F(ApprovalStart, EarlierApprovalIsClosedAndRefreshedAfter) {
  Sql("CREATE SCHEMA IF NOT EXISTS demand");
  // The table records the calls of the rights function, and the serial n keeps their order, which
  // is what this test is about.
  Sql("CREATE TABLE IF NOT EXISTS demand.refreshed (n bigserial, approval_id bigint, state text)");
  // This version of the rights function writes down the approval and the state it was given.
  // CREATE OR REPLACE lets the test run on a database that already has the function.
  Sql("CREATE OR REPLACE FUNCTION demand.append_approval_rights(a bigint, s approval.approval_state, d bigint)"
      " RETURNS int LANGUAGE sql AS $$ INSERT INTO demand.refreshed (approval_id, state) VALUES (a, s::text)"
      " RETURNING 1 $$");
  const auto route = NewRoute({{.guid = "a", .targets = {E}}}, {"a"});
  ASSERT_THAT(StartApproval("demand", 300, route), IsOk());
  const auto first = Running("demand", 300);
  // An approval that an even earlier start closed is left alone.
  Sql("INSERT INTO approval.approvals (object, object_id, finished, current) VALUES ('demand', 300, 1, '')");
  // The first start has already refreshed rights. Its rows are removed so that the comparison sees
  // the second start alone.
  Sql("DELETE FROM demand.refreshed");
  ASSERT_THAT(StartApproval("demand", 300, route), IsOk());
  const auto second = Running("demand", 300);
  ASSERT_NE(first, second);
  // Expected is 5//0/true: closed with state 5, the current stage emptied, no open states left and
  // the finish date set. An approval that merely changed its state would fail on the other three
  // parts.
  EXPECT_EQ(Value("SELECT finished || '/' || btrim(current) || '/' || cardinality(current_states) || '/' ||"
                  " (date_finished IS NOT NULL) FROM approval.approvals WHERE id = $1",
                  db::Args(first)),
            "5//0/true");
  // The new approval is refreshed first, then the closed one with an empty state, then the new one
  // again. The row inserted with state 1 must not appear, since it was finished before this start.
  EXPECT_EQ(
      Value("SELECT string_agg(approval_id || ':' || state, ' ' ORDER BY n) FROM demand.refreshed"),
      std::to_string(second) + ":approving " + std::to_string(first) + ": " + std::to_string(second) + ":approving");
}

// The kind's rights function runs with the start: its failure leaves no approval behind, and a
// database without the function starts as before.
TEST_F(ApprovalStart, RightsFunctionFailureFailsTheStart) {
  const std::string signature = "demand.append_approval_rights(bigint, approval.approval_state, bigint)";
  // The full definition is kept so that it can be run again as it stands. The cast to regprocedure
  // raises an error for an unknown function, so the function must exist when the test begins.
  const std::string kept = Value("SELECT pg_get_functiondef($1::regprocedure)", db::Args(signature));
  // The destructor puts the function back even when a fatal assertion leaves the test early.
  // Otherwise later tests would run with the broken or dropped function.
  struct Restore {
    ApprovalStart* test;
    std::string definition;
    ~Restore() { test->Sql(definition); }
  } restore{this, kept};
  struct Case {
    std::string name;
    std::string setup;  // what becomes of the function
    bool starts;
  };
  const std::vector<Case> cases = {
      {"raises",
       "CREATE OR REPLACE FUNCTION demand.append_approval_rights(a bigint, s approval.approval_state, d bigint)"
       " RETURNS int LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'rights broken'; END $$",
       false},
      {"not installed", "DROP FUNCTION " + signature, true},
  };
  const auto route = NewRoute({{.guid = "a", .targets = {E}}}, {"a"});
  std::uint64_t doc = 450;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++doc;
    // The kept definition is put back before the case's change, so a case does not depend on what
    // the one before it did to the function.
    Sql(restore.definition);
    Sql(c.setup);
    auto started = StartApproval("demand", doc, route);
    if (c.starts) {
      EXPECT_THAT(started, IsOk());
      EXPECT_NE(Running("demand", doc), 0u);
    } else {
      // The error names the rights update, and the count shows that the approval row is gone with
      // it. A function that raises therefore undoes the whole start.
      EXPECT_THAT(started, IsErrorMatching(StartsWith("Approval start error , Update approval rights failed, ")));
      EXPECT_EQ(Count("SELECT count(*) FROM approval.approvals WHERE object_id = $1", db::Args(doc)), "0");
    }
  }
}

TEST_F(ApprovalStart, CalendarStoppedLeavesNothing) {
  const auto route = NewRoute({{.guid = "a", .targets = {E}}}, {"a"});
  // This approval is started while the calendar still answers, so that the failed start has
  // something it could wrongly close.
  ASSERT_THAT(StartApproval("demand", 400, route), IsOk());
  const auto earlier = Running("demand", 400);
  services_.Stop();
  // The locator is pointed at a loopback port where no calendar is served, and calendar_ is
  // rebuilt from it before the runtime starts. ServeCalendar is left out here on purpose, unlike
  // in Restart.
  services_.Locator().Set("calendar", "127.0.0.1:1");
  calendar_ = std::make_shared<services::calendar::Client>(services_.Rpc("calendar"));
  Start({});
  rpc_ = services_.Rpc("approval-object");
  // The error comes from the first move, so the failure happens inside the start and not in the
  // route checks.
  EXPECT_THAT(StartApproval("demand", 400, route),
              IsErrorMatching(StartsWith("Approval start error , Approve next error , ")));
  // The earlier approval is still running, still on stage a and still the one row for the
  // document. Neither its closing nor a new approval may remain from the failed start.
  EXPECT_EQ(Running("demand", 400), earlier);
  EXPECT_EQ(Count("SELECT count(*) FROM approval.approvals WHERE object_id = 400"), "1");
  EXPECT_EQ(Current(earlier), G("a"));
}

TEST_F(ApprovalStart, ConcurrentStartsOfOneDocumentAreSerialised) {
  const auto route = NewRoute({{.guid = "a", .targets = {E}}}, {"a"});
  // One round may happen to run the two starts one after the other, so the race is tried ten
  // times, with documents 500 to 509.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t doc = 500 + static_cast<std::uint64_t>(round);
    std::atomic<int> ready{0};
    // Each thread writes to its own result, and both are read after the joins, so they need no
    // lock.
    base::Result<ao::ApprovalResponse> r1, r2;
    // Both threads count themselves in and spin until the count is 2, which brings the two calls
    // as close together as possible.
    auto go = [&](base::Result<ao::ApprovalResponse>& out) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      out = StartApproval("demand", doc, route);
    };
    std::thread t1([&] { go(r1); });
    std::thread t2([&] { go(r2); });
    t1.join();
    t2.join();
    EXPECT_THAT(r1, IsOk());
    EXPECT_THAT(r2, IsOk());
    // Both calls succeed, but they take effect in turn: the later start closes the earlier
    // approval with state 5. The answer 1/1 rules out two running approvals as well as a lost one.
    EXPECT_EQ(Count("SELECT count(*) FILTER (WHERE finished = 0) || '/' || count(*) FILTER (WHERE finished = 5)"
                    " FROM approval.approvals WHERE object = 'demand' AND object_id = $1",
                    db::Args(doc)),
              "1/1");
  }
}

// The copy as the start stores it, case by case.
TEST_F(ApprovalStart, CopyTable) {
  // This has to come before the table, because Cond reads alias_ while the cases are being built.
  Restart([&](ao::Handles& h) { h.conditions = PassingCatalogue(&alias_); });
  struct Case {
    std::string label;
    std::vector<StageSpec> stages;
    std::vector<std::string> first;
    // Users chosen at the start, per stage. A stage name in angle brackets is replaced by its guid
    // before the call.
    std::string ss;
    std::string want;  // the workflow, or the error's text
  };
  // A dropped stage passes its incoming edges on to its targets: without B, A>B>C becomes A>C, and
  // a dropped fork F sends A to both X and Y. The users 7, 9, 4 turn an ev_not_defined stage into
  // a chain S, S-1, S-2 with one user each. The users 7 and 9 turn a commission into parallel K-0
  // and K-1, both reached from A, and replace the participant 3 of the route. The remaining cases
  // must fail with their exact text.
  const std::vector<Case> cases = {
      {"A->B->C with B dropped",
       {{.guid = "A", .targets = {"B"}},
        {.guid = "B", .targets = {"C"}, .meta = Cond(false)},
        {.guid = "C", .targets = {E}, .meta = Cond(true)}},
       {"A"},
       "",
       "A>C@7 C>accepted-block@7 started-block>A@0"},
      {"a dropped fork",
       {{.guid = "A", .targets = {"F"}},
        {.guid = "F", .targets = {"X", "Y"}, .meta = Cond(false)},
        {.guid = "X", .targets = {E}},
        {.guid = "Y", .targets = {E}}},
       {"A"},
       "",
       "A>X@7 A>Y@7 X>accepted-block@7 Y>accepted-block@7 started-block>A@0"},
      {"ev_not_defined 7, 9, 4",
       {{.guid = "S", .entity = "ev_not_defined", .participants = {}, .targets = {E}}},
       {"S"},
       R"([{"<S>":[7,9,4]}])",
       "S>S-1@7 S-1>S-2@9 S-2>accepted-block@4 started-block>S@0"},
      {"ev_commission 7, 9 after A",
       {{.guid = "A", .targets = {"K"}}, {.guid = "K", .entity = "ev_commission", .participants = {3}, .targets = {E}}},
       {"A"},
       R"([{"<K>":[7,9]}])",
       "A>K-0@7 A>K-1@7 K-0>accepted-block@7 K-1>accepted-block@9 started-block>A@0"},
      {"an empty user list",
       {{.guid = "K", .entity = "ev_commission", .targets = {E}}},
       {"K"},
       R"([{"<K>":[]}])",
       "Approval start error , setupWF error, WF_SETTINGS_INVALID"},
      {"missing settings",
       {{.guid = "K", .entity = "ev_commission", .targets = {E}}},
       {"K"},
       "",
       "Approval start error , setupWF error, Нет настроек для динамического этапа stage K"},
      {"a user of another organisation",
       {{.guid = "S", .entity = "ev_not_defined", .participants = {}, .targets = {E}}},
       {"S"},
       R"([{"<S>":[600]}])",
       "Approval start error , setupWF error, user 600 not found"},
      {"all stages dropped",
       {{.guid = "A", .targets = {"B"}, .meta = Cond(false)}, {.guid = "B", .targets = {E}, .meta = Cond(false)}},
       {"A"},
       "",
       "Approval start error , setupWF error, WF_SETTINGS_EMPTY_BY_CONDITIONS"},
      {"a stage without connection",
       {{.guid = "A", .targets = {"B"}}, {.guid = "B", .targets = {}}},
       {"A"},
       "",
       "Approval start error , setupWF error, WF_SETTINGS_GRAPH_INVALID"},
      {"a cycle",
       {{.guid = "A", .targets = {"B"}}, {.guid = "B", .targets = {"A", E}}},
       {"A"},
       "",
       "Approval start error , setupWF error, WF_SETTINGS_GRAPH_INVALID"},
      {"ev_role unset",
       {{.guid = "R", .entity = "ev_role", .participants = {5}, .targets = {E}}},
       {"R"},
       "",
       "Approval start error , setupWF error, Нет пользователей для этапа"},
      {"an unknown alias",
       {{.guid = "A", .targets = {E}, .meta = {{"cond", {{{"alias", "zzz"}, {"context", nlohmann::json::object()}}}}}}},
       {"A"},
       "",
       "Approval start error , setupWF error, Unknown condition zzz"},
      {"settings that do not decode",
       {{.guid = "A", .targets = {E}, .meta = {{"cond", 5}}}},
       {"A"},
       "",
       "Approval start error , setupWF error, WF_SETTINGS_CONTEXT_INVALID"},
  };
  std::uint64_t doc = 600;
  const std::string base_tag = tag_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ++doc;
    // The cases reuse stage names such as A, so the tag is extended with the document number. It
    // must be set before G and NewRoute are called, as both need the same guids.
    tag_ = base_tag + std::to_string(doc) + "-";
    std::string ss = c.ss;
    // For [{"<S>":[7,9,4]}] the bracket is found at 3 and its end at 5, so three characters are
    // replaced by G("S"). The search starts from the front again each time and ends because a guid
    // holds no angle bracket.
    for (auto at = ss.find("<"); at != std::string::npos; at = ss.find("<")) {
      const auto end = ss.find(">", at);
      ss.replace(at, end - at + 1, G(ss.substr(at + 1, end - at - 1)));
    }
    const auto route = NewRoute(c.stages, c.first);
    auto started = StartApproval("demand", doc, route, ss);
    // The expected text decides the kind of check: with the error prefix the start must fail and
    // store nothing, otherwise it is the stored graph.
    if (c.want.starts_with("Approval start error")) {
      EXPECT_THAT(started, IsError(c.want));
      EXPECT_EQ(Count("SELECT count(*) FROM approval.approvals WHERE object_id = $1", db::Args(doc)), "0");
      continue;
    }
    ASSERT_THAT(started, IsOk());
    EXPECT_EQ(Workflow(Running("demand", doc)), c.want);
  }
  // The plain tag is restored for the role stages that follow the table.
  tag_ = base_tag;
  // A role stage asks the work group; user 0 alone is nobody.
  Restart([&](ao::Handles& h) {
    h.work_group = [](std::string_view kind, std::uint64_t id,
                      std::uint64_t role) -> base::Result<std::vector<ao::WorkGroupOption>> {
      // Another kind or role gives an error, so a start that asks the work group wrongly fails
      // visibly.
      if (kind != "demand" || role != 5) return base::Fail("unexpected");
      // Document 700 gets user 0 alone, which must fail the start. Document 701 gets 0 and 9,
      // where 0 is passed over and the stage goes to 9.
      if (id == 700) return std::vector<ao::WorkGroupOption>{{0, "никто"}};
      return std::vector<ao::WorkGroupOption>{{0, "никто"}, {9, "Анна"}};
    };
  });
  // For ev_role the participant 5 is a role and not a user. It is the role number that the work
  // group above is asked for.
  const auto roles = NewRoute({{.guid = "R", .entity = "ev_role", .participants = {5}, .targets = {E}}}, {"R"});
  EXPECT_THAT(StartApproval("demand", 700, roles),
              IsError("Approval start error , setupWF error, Не найден пользователь для этапа"));
  ASSERT_THAT(StartApproval("demand", 701, roles), IsOk());
  EXPECT_EQ(Workflow(Running("demand", 701)), "R>accepted-block@9 started-block>R@0");
}

// A condition sees the document the page sent.
TEST_F(ApprovalStart, ConditionsSeeTheDocument) {
  Restart([&](ao::Handles& h) { h.conditions = PassingCatalogue(&alias_); });
  nlohmann::json meta = {{"decisions", {"approval-next"}},
                         {"cond", {{{"alias", alias_}, {"context", {{"template", 5}}}}}}};
  // The route admits both templates, 5 and 6, so the filter lets both documents in and the
  // condition on A alone makes the difference.
  const auto route = NewRoute({{.guid = "A", .targets = {"B"}, .meta = meta}, {.guid = "B", .targets = {E}}}, {"A"}, 1,
                              R"(["demand"])", R"({"demand_templates":[5,6]})");
  // Template 5 satisfies A's condition and keeps the stage. Template 6 does not, so A is dropped
  // and the start leads straight to B.
  for (const auto& [tmpl, want] : std::vector<std::pair<std::uint64_t, std::string>>{
           {5, "A>B@7 B>accepted-block@7 started-block>A@0"}, {6, "B>accepted-block@7 started-block>B@0"}}) {
    auto p = StartParams("demand", 800 + tmpl, std::to_string(route));
    p.ObjectData = lib::procedure::ApprovalEntity{};
    p.ObjectData->TemplateId = tmpl;
    ASSERT_THAT(client_->Approve(p), IsOk());
    EXPECT_EQ(Workflow(Running("demand", 800 + tmpl)), want);
  }
  // Without the document the condition has nothing to hold on.
  ASSERT_THAT(StartApproval("demand", 810, route), IsOk());
  EXPECT_EQ(Workflow(Running("demand", 810)), "B>accepted-block@7 started-block>B@0");
}

// The plan position's filter asks whether the position's plan must be published.
TEST_F(ApprovalStart, PlanPositionFilterAsksThePlan) {
  // Just the columns this test needs are created, and IF NOT EXISTS keeps tables that are already
  // there.
  Sql("CREATE SCHEMA IF NOT EXISTS gpz");
  Sql("CREATE TABLE IF NOT EXISTS gpz.gpz (id bigserial PRIMARY KEY, use_in_eis boolean)");
  Sql("CREATE TABLE IF NOT EXISTS gpz.gpz_items (id bigserial PRIMARY KEY, gpz_id bigint,"
      " eis_integration_status integer NOT NULL DEFAULT 0, current_approval_state text,"
      " meta_info jsonb NOT NULL DEFAULT '{}')");
  const std::string plan = Value("INSERT INTO gpz.gpz (use_in_eis) VALUES (true) RETURNING id");
  const std::string item = Value("INSERT INTO gpz.gpz_items (gpz_id) VALUES ($1) RETURNING id", db::Args(plan));
  // The filter is called directly with its dependencies, without a start, so just the pool is
  // filled in.
  const components::fsm_conditions::Deps guards{.pool = Pool()};
  lib::procedure::ApprovalEntity doc;
  doc.Gpz_item_id = std::stoull(item);
  doc.TemplateId = 3;
  struct Case {
    std::string flag;
    std::string templates;
    bool usable;
  };
  // The plan is published, so "true" holds and "false" fails.
  const std::vector<Case> cases = {
      {"true", "[4]", true},      {"false", "[3]", true},  {"false", "[4]", false},
      {R"("true")", "[4]", true}, {R"("1")", "[4]", true}, {R"("false")", "[3]", false},
      {R"("yes")", "[3]", false}, {"null", "[3]", false},  {"7", "[3]", false},
  };
  for (const Case& c : cases) {
    // The document has template 3. The flag true with [4] is admitted by the plan, and false with
    // [3] by the template, so with a real boolean either one is enough. With "false" as text, [3]
    // does not help: a text flag has to hold by itself. The flags "yes", null and 7 refuse the
    // route even when the template matches.
    const std::string settings = R"({"gpz_templates":)" + c.templates + R"(,"publishable_plan":)" + c.flag + "}";
    SCOPED_TRACE(settings);
    auto usable = ao::RouteUsable(&guards, settings, doc, "gpz");
    // A route that cannot be used is a false value, not an error, so the call itself must succeed
    // in all the cases.
    ASSERT_THAT(usable, IsOk());
    EXPECT_EQ(*usable, c.usable);
  }
  // A position that is not stored fails the check: only the templates can admit the route.
  doc.Gpz_item_id = 999'999'999;
  auto unknown = ao::RouteUsable(&guards, R"({"gpz_templates":[3],"publishable_plan":true})", doc, "gpz");
  ASSERT_THAT(unknown, IsOk());
  EXPECT_TRUE(*unknown);
  // The template matches here too, but the flag is text, so it must hold by itself. It cannot for
  // an unknown position, and the route is refused.
  auto text = ao::RouteUsable(&guards, R"({"gpz_templates":[3],"publishable_plan":"true"})", doc, "gpz");
  ASSERT_THAT(text, IsOk());
  EXPECT_FALSE(*text);
}

class ApprovalStartResume : public ApprovalStart {
 protected:
  // A stage can be declined and later reopened only with both parts: approval-fail among the
  // decisions and can_be_paused set.
  nlohmann::json Pausable() const {
    return {{"decisions", {"approval-next", "approval-fail"}}, {"can_be_paused", true}};
  }
  // Starts the document on the route and declines it at the stage after deciding `before`.
  std::uint64_t Declined(std::uint64_t doc, std::uint32_t route, const std::vector<std::string>& before,
                         const std::string& at) {
    // Expectations are used here because the helper returns the id. A failure is recorded and the
    // caller goes on with whatever id was read.
    EXPECT_THAT(StartApproval("demand", doc, route), IsOk());
    // The id is read before the decline, while the approval still counts as running.
    const auto id = Running("demand", doc);
    for (const auto& s : before) EXPECT_THAT(Decide("demand", doc, G(s), "approval-next"), IsOk());
    EXPECT_THAT(Decide("demand", doc, G(at), "approval-fail"), IsOk());
    // State 3 marks a declined approval, as opposed to 1 for approved and 5 for withdrawn or
    // closed by a newer start.
    EXPECT_EQ(Finished(id), "3");
    return id;
  }
};

TEST_F(ApprovalStartResume, DeclinedPausableStageIsReopened) {
  const auto route =
      NewRoute({{.guid = "a", .targets = {"b"}}, {.guid = "b", .targets = {E}, .meta = Pausable(), .days = 3}}, {"a"});
  const auto id = Declined(900, route, {"a"}, "b");
  // The deadlines are moved far into the past, so a later one can only come from the resumption
  // and not from the first start.
  Sql("UPDATE approval.approval_history SET deadline = '2000-01-01' WHERE approval_id = $1", db::Args(id));
  auto resumed = StartApproval("demand", 900, route);
  ASSERT_THAT(resumed, IsOk());
  ASSERT_TRUE(resumed->Result.has_value());
  EXPECT_EQ(resumed->Result->at("result"), "success");
  // The same approval runs again under its old id, and the count below confirms that no second row
  // was added.
  EXPECT_EQ(Running("demand", 900), id);
  EXPECT_EQ(Count("SELECT count(*) FROM approval.approvals WHERE object_id = 900"), "1");
  EXPECT_EQ(Current(id), G("b"));
  // Stage a keeps its decision, b is back to waiting, and there is no second entry for the start
  // block.
  EXPECT_EQ(History(id), G("a") + ":1 " + G("b") + ":0 started-block:1");
  // The deadline counts from the resumption.
  EXPECT_EQ(Value("SELECT (deadline > now())::text || '/' || user_id || '/' || (date_decision < '0002-01-01')"
                  " FROM approval.approval_history WHERE approval_id = $1 AND btrim(guid) = $2",
                  db::Args(id, G("b"))),
            "true/0/true");
  // One decision on b finishes the approval, so a is not asked a second time.
  ASSERT_THAT(Decide("demand", 900, G("b"), "approval-next"), IsOk());
  EXPECT_EQ(Finished(id), "1");
}

TEST_F(ApprovalStartResume, OtherwiseANewApprovalStarts) {
  const auto route =
      NewRoute({{.guid = "a", .targets = {"b"}}, {.guid = "b", .targets = {E}, .meta = Pausable()}}, {"a"});
  // The stage here is pausable as well, so in the test of another route the route itself is the
  // difference and not the settings.
  const auto other = NewRoute({{.guid = "x", .targets = {E}, .meta = Pausable()}}, {"x"});
  const auto plain = NewRoute({{.guid = "p", .targets = {E}}}, {"p"});
  {
    SCOPED_TRACE("not pausable");
    // The stage p is declined without can_be_paused, so the next start has nothing to reopen and
    // makes a new approval.
    const auto id = Declined(950, plain, {}, "p");
    ASSERT_THAT(StartApproval("demand", 950, plain), IsOk());
    EXPECT_NE(Running("demand", 950), id);
  }
  {
    SCOPED_TRACE("another route");
    const auto id = Declined(951, route, {"a"}, "b");
    ASSERT_THAT(StartApproval("demand", 951, other), IsOk());
    EXPECT_NE(Running("demand", 951), id);
    // The declined approval keeps state 3. A new start closes running approvals with 5 but does
    // not touch one that is already finished.
    EXPECT_EQ(Finished(id), "3");
    SCOPED_TRACE("superseded");
    // The approval on the other route is withdrawn, so none is running any more. The declined one
    // is still not resumed on its own route, because a newer approval has come after it.
    ASSERT_THAT(Decide("demand", 951, "", "approval-withdraw"), IsOk());
    ASSERT_THAT(StartApproval("demand", 951, route), IsOk());
    EXPECT_NE(Running("demand", 951), id);
    EXPECT_EQ(Finished(id), "3");
  }
  {
    SCOPED_TRACE("withdrawn");
    ASSERT_THAT(StartApproval("demand", 952, route), IsOk());
    const auto id = Running("demand", 952);
    // Stage a is passed first, so the approval stands on the pausable stage b when it is
    // withdrawn. It still is not resumed, since that takes a decline and not a withdrawal.
    ASSERT_THAT(Decide("demand", 952, G("a"), "approval-next"), IsOk());
    ASSERT_THAT(Decide("demand", 952, "", "approval-withdraw"), IsOk());
    auto again = StartApproval("demand", 952, route);
    ASSERT_THAT(again, IsOk());
    EXPECT_FALSE(again->Result.has_value());
    EXPECT_NE(Running("demand", 952), id);
  }
}

// A branch still waiting at the decline waits again, and holds the join until it is decided.
TEST_F(ApprovalStartResume, WaitingSiblingHoldsTheJoin) {
  // Two branches, a and b, meet in j. Just a is pausable, so b is reopened because it was still
  // waiting and not because of its settings.
  const auto route = NewRoute({{.guid = "a", .targets = {"j"}, .meta = Pausable()},
                               {.guid = "b", .targets = {"j"}},
                               {.guid = "j", .targets = {E}}},
                              {"a", "b"});
  const auto id = Declined(960, route, {}, "a");
  ASSERT_THAT(StartApproval("demand", 960, route), IsOk());
  // Both branches are open again after the resumption, although a alone was declined.
  EXPECT_EQ(Current(id), G("a") + "," + G("b"));
  ASSERT_THAT(Decide("demand", 960, G("a"), "approval-next"), IsOk());
  // Deciding a must not open j while b is waiting. If b were not restored, the join would let the
  // approval through without b's decision.
  EXPECT_EQ(Current(id), G("b"));
  ASSERT_THAT(Decide("demand", 960, G("b"), "approval-next"), IsOk());
  // The last waiting branch is decided, and now the join opens.
  EXPECT_EQ(Current(id), G("j"));
  ASSERT_THAT(Decide("demand", 960, G("j"), "approval-next"), IsOk());
  EXPECT_EQ(Finished(id), "1");
}

}  // namespace
