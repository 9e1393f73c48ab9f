/*
 * Works out where a named event leads from the current state and goes there if the callbacks
 * agree. Fire looks up the destination, asks before_event, refuses a move onto the same state,
 * asks leave_state and only then changes current_, so each earlier exit leaves the state as it
 * was.
 */
#include "platform/fsm/fsm.h"

#include <utility>

namespace fsm {

Machine::Machine(std::string initial, std::vector<EventDesc> events, Callbacks callbacks)
    : current_(std::move(initial)), events_(std::move(events)), callbacks_(std::move(callbacks)) {}

// The loop does not stop at a match, which lets later descriptions override earlier ones. known
// separates an event that no description names from one that cannot leave this source; both return
// null.
const std::string* Machine::Destination(std::string_view event, std::string_view source, bool& known) const {
  const std::string* found = nullptr;
  known = false;
  for (const EventDesc& e : events_) {
    if (e.name != event) continue;
    known = true;
    for (const std::string& s : e.sources)
      if (s == source) found = &e.destination;
  }
  return found;
}

namespace {

// A callback's verdict; a missing callback lets the move go on.
base::Result<Verdict> Ask(const Callback& cb, const Move& move) {
  if (!cb) return Verdict::kGo;
  auto verdict = cb(move);
  if (!verdict) return base::Fail(verdict.error().code(), "transition canceled with error: " + verdict.error().Text());
  return *verdict;
}

}  // namespace

base::Result<Fired> Machine::Fire(std::string_view event) {
  bool known = false;
  const std::string* destination = Destination(event, current_, known);
  if (!known) return base::Fail(base::Code::kInvalid, "event " + std::string(event) + " does not exist");
  if (destination == nullptr)
    return base::Fail(base::Code::kInvalid,
                      "event " + std::string(event) + " inappropriate in current state " + current_);
  const Move move{std::string(event), current_, *destination};
  auto before = Ask(callbacks_.before_event, move);
  if (!before) return std::unexpected(before.error());
  if (*before == Verdict::kCancel) return Fired::kCanceled;
  // Tested after before_event, so that callback also sees a move onto the same state and can
  // cancel it first.
  if (move.destination == move.source) return base::Fail(base::Code::kInvalid, "no transition");
  auto leave = Ask(callbacks_.leave_state, move);
  if (!leave) return std::unexpected(leave.error());
  if (*leave == Verdict::kCancel) return Fired::kCanceled;
  current_ = move.destination;
  return Fired::kMoved;
}

}  // namespace fsm
