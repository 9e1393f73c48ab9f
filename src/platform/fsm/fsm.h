// A finite-state machine built for one call: named events move it from source states to a
// destination; two callbacks may stop a move, with or without an error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace fsm {

// One event with the states it leaves from and the state it leads to. For one event name
// and one source the description given last counts.
struct EventDesc {
  std::string name;
  std::vector<std::string> sources;
  std::string destination;
};

// The move a callback is asked about.
struct Move {
  std::string event;
  std::string source;
  std::string destination;
};

// What a callback lets happen; an error cancels the move with that error.
enum class Verdict { kGo, kCancel };
using Callback = std::function<base::Result<Verdict>(const Move&)>;

struct Callbacks {
  Callback before_event;  // every fired event, first
  Callback leave_state;   // only when the destination differs from the source
};

// How a fired event ended when it did not fail.
enum class Fired { kMoved, kCanceled };

class Machine {
 public:
  Machine(std::string initial, std::vector<EventDesc> events, Callbacks callbacks);

  const std::string& Current() const { return current_; }

  // Runs the callbacks and moves. Failures: "event E does not exist", "event E inappropriate
  // in current state S", "no transition" (destination equals source), and "transition
  // canceled with error: T" keeping the callback's code.
  base::Result<Fired> Fire(std::string_view event);

 private:
  // The destination for (event, source): the last description wins.
  const std::string* Destination(std::string_view event, std::string_view source, bool& known) const;

  std::string current_;
  std::vector<EventDesc> events_;
  Callbacks callbacks_;
};

// The text of a move cancelled without an error, as callers that report it expect it.
inline constexpr std::string_view kCanceled = "transition canceled";

}  // namespace fsm
