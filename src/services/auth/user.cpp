/*
 * Answers questions about a signed-in user's password expiry, rights and subdivisions. Rights are
 * judged by one process-wide checker function, which must be set before HasAccess can grant
 * anything to a non-administrator.
 */
#include "services/auth/user.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace services::auth {

namespace {
// Written once at start-up, read by every request afterwards.
std::atomic<AccessCheckerFunc> access_checker{nullptr};
}  // namespace

// Release pairs with the acquire in AccessChecker: a thread that sees the pointer also sees what
// was written before it.
void SetAccessChecker(AccessCheckerFunc checker) { access_checker.store(checker, std::memory_order_release); }

AccessCheckerFunc AccessChecker() { return access_checker.load(std::memory_order_acquire); }

bool User::PasswordIsExpired() const {
  auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return PasswordExpirationDate.At() < now;
}

bool User::HasAccess(std::string_view label) const {
  if (IsAdmin) return true;
  auto checker = AccessChecker();
  if (checker == nullptr) return false;
  return checker(Rights, label);
}

bool User::HoldsSubdivision(std::uint64_t subdivision_id) const {
  // Id 0 is never held, even if Childs contains it.
  return subdivision_id != 0 && std::find(Childs.begin(), Childs.end(), subdivision_id) != Childs.end();
}

}  // namespace services::auth
