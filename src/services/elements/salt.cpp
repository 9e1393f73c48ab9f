/*
 * Accepts a form salt only if it has exactly nine characters, each an ASCII letter or an
 * underscore; a digit fails, and so does any other length.
 */
#include "services/elements/salt.h"

#include <algorithm>
#include <string>

namespace services::elements {

base::Result<> CheckSalt(std::string_view salt) {
  const bool letters = std::all_of(salt.begin(), salt.end(),
                                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; });
  if (salt.size() != 9 || !letters) return base::Fail(base::Code::kInvalid, "the salt must be nine letters or \"_\"");
  return {};
}

}  // namespace services::elements
