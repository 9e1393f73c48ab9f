/*
 * Fires single events at a state machine built from a small transition table, then checks the
 * outcome, the state left behind and how far the callbacks got. The before_event callback is asked
 * first, and its cancel or error ends the move before leave_state runs. A cancel from either
 * callback is a successful result holding kCanceled, with the state unchanged.
 */
#include "platform/fsm/fsm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/matchers.h"

namespace {

using fsm::Fired;
using fsm::Machine;
using fsm::Verdict;
using testsupport::IsError;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// a -go-> b, b -go-> c, and "go" from a given twice: the later row (to c) counts.
std::vector<fsm::EventDesc> FsmRows() {
  return {{"go", {"a"}, "b"}, {"go", {"b"}, "c"}, {"go", {"a"}, "c"}, {"stay", {"a"}, "a"}};
}

struct FsmCase {
  std::string name;
  std::string event;
  std::string state;
  Verdict before;
  // When true, before_event returns the "boom" error and the verdict in before is never used.
  bool before_fails;
  Verdict leave;
  // Expected outcome: error text (empty: success) and the state afterwards.
  std::string error;
  // Compared only when error is empty; in failing rows the kMoved value is a filler.
  Fired fired;
  std::string after;
  // Counts calls, not consent: "held on leaving" expects 1 although the move is cancelled, while
  // "same state" expects 0.
  int leave_calls;
};

TEST(FsmMachine, FiresByTable) {
  const std::vector<FsmCase> cases = {
      {"last row counts", "go", "a", Verdict::kGo, false, Verdict::kGo, "", Fired::kMoved, "c", 1},
      {"plain move", "go", "b", Verdict::kGo, false, Verdict::kGo, "", Fired::kMoved, "c", 1},
      {"no such event", "jump", "a", Verdict::kGo, false, Verdict::kGo, "event jump does not exist", Fired::kMoved, "a",
       0},
      {"wrong state", "go", "c", Verdict::kGo, false, Verdict::kGo, "event go inappropriate in current state c",
       Fired::kMoved, "c", 0},
      {"held before", "go", "a", Verdict::kCancel, false, Verdict::kGo, "", Fired::kCanceled, "a", 0},
      {"failed before", "go", "a", Verdict::kGo, true, Verdict::kGo, "transition canceled with error: boom",
       Fired::kMoved, "a", 0},
      {"held on leaving", "go", "b", Verdict::kGo, false, Verdict::kCancel, "", Fired::kCanceled, "b", 1},
      {"same state", "stay", "a", Verdict::kGo, false, Verdict::kGo, "no transition", Fired::kMoved, "a", 0},
  };
  for (const FsmCase& c : cases) {
    SCOPED_TRACE(c.name);
    int leave_calls = 0;
    Machine m(c.state, FsmRows(),
              {.before_event = [&](const fsm::Move&) -> base::Result<Verdict> {
                 if (c.before_fails) return base::Fail(base::Code::kUnavailable, "boom");
                 return c.before;
               },
               .leave_state = [&](const fsm::Move&) -> base::Result<Verdict> {
                 ++leave_calls;
                 return c.leave;
               }});
    auto fired = m.Fire(c.event);
    if (c.error.empty()) {
      // Must be an ASSERT, because the next line dereferences the result; a failure here also
      // skips the remaining rows.
      ASSERT_THAT(fired, IsOk());
      EXPECT_EQ(*fired, c.fired);
    } else {
      EXPECT_THAT(fired, IsError(c.error));
    }
    EXPECT_EQ(m.Current(), c.after);
    EXPECT_EQ(leave_calls, c.leave_calls);
  }
}

TEST(FsmMachine, CallbackErrorKeepsItsCodeAndSeesTheMove) {
  fsm::Move seen;
  Machine m("a", FsmRows(), {.before_event = [&](const fsm::Move& mv) -> base::Result<Verdict> {
              // Copied out so that the move can be inspected after Fire has returned.
              seen = mv;
              return base::Fail(base::Code::kUnavailable, "calendar down");
            }});
  // The machine prefixes the callback's text but passes its code through unchanged.
  EXPECT_THAT(m.Fire("go"), IsErrorWith(base::Code::kUnavailable, "transition canceled with error: calendar down"));
  EXPECT_EQ(seen.event, "go");
  EXPECT_EQ(seen.source, "a");
  EXPECT_EQ(seen.destination, "c");
}

}  // namespace
