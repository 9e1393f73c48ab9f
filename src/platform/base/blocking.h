// A wait on a peer, told to the thread's event loop first. The HTTP server's loop threads run
// handlers inline; a handler that waits on a service, the database or Redis holds up the loop's
// other connections unless the loop is handed to another thread before the wait. The server sets
// the hand-off on its threads (WaitHook); the clients of peers call WillWait() before they wait.
#pragma once

namespace base {

// Runs the running thread's hand-off, if it has one; nothing otherwise.
void WillWait();

// While it lives, WillWait() on this thread calls hook(arg); the one before comes back after.
class WaitHook {
 public:
  using Hook = void (*)(void* arg);
  WaitHook(Hook hook, void* arg);
  ~WaitHook();
  WaitHook(const WaitHook&) = delete;
  WaitHook& operator=(const WaitHook&) = delete;

 private:
  Hook prev_hook_;
  void* prev_arg_;
};

}  // namespace base
