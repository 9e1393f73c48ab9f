/*
 * Keeps one hook and argument per thread; nested WaitHook objects restore the previous pair, so
 * they must end in reverse order.
 */
#include "platform/base/blocking.h"

namespace base {
namespace {

thread_local WaitHook::Hook tl_hook = nullptr;
thread_local void* tl_arg = nullptr;

}  // namespace

void WillWait() {
  if (tl_hook != nullptr) tl_hook(tl_arg);
}

WaitHook::WaitHook(Hook hook, void* arg) : prev_hook_(tl_hook), prev_arg_(tl_arg) {
  tl_hook = hook;
  tl_arg = arg;
}

WaitHook::~WaitHook() {
  tl_hook = prev_hook_;
  tl_arg = prev_arg_;
}

}  // namespace base
