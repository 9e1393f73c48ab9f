/*
 * Answers access questions from the user record's own fields: password expiry against the system
 * clock, rights through the caller's checker, and subdivisions by a search of the stored list.
 */
#include "lib/auth/user.h"

#include <algorithm>
#include <chrono>

#include "platform/record/json_decode.h"

namespace lib::auth {

bool User::PasswordIsExpired() const {
  auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return PasswordExpirationDate.At() < now;
}

bool User::HasAccess(AccessCheckerFunc checker, std::string_view label) const {
  if (IsAdmin) return true;
  if (checker == nullptr) return false;
  return checker(Rights, label);
}

bool User::HoldsSubdivision(std::uint64_t subdivision_id) const {
  // Zero is refused before the search, so an unset id matches nothing.
  return subdivision_id != 0 && std::find(Childs.begin(), Childs.end(), subdivision_id) != Childs.end();
}

TOLM_RECORD_JSON_DEFINE(User)

}  // namespace lib::auth
