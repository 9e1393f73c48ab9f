#include "platform/base/error.h"

#include <array>
#include <utility>

namespace base {

namespace {

// The wire texts callers act on, with the code that says how. A text a peer sends back
// keeps its meaning through this table; a new text that callers must tell apart joins it.
constexpr std::array<std::pair<std::string_view, Code>, 34> kKnownTexts{{
    {"NOT_FOUND", Code::kNotFound},
    {"SESSION_NOT_FOUND", Code::kNotFound},
    {"FORBIDDEN", Code::kForbidden},
    {"NOT_AUTHORISED", Code::kForbidden},
    {"INVALID_PASSWORD", Code::kInvalid},
    {"INVALID_VERIFICATION_CODE", Code::kInvalid},
    {"SESSION_DECODE_ERROR", Code::kInvalid},
    {"INVALID_LOGIN_OR_PASSWORD", Code::kInvalid},
    {"INVALID_TOKEN", Code::kInvalid},
    {"TOKEN_EXPIRED", Code::kInvalid},
    {"USER_BLOCKED", Code::kForbidden},
    {"USER_LOCKED", Code::kForbidden},
    {"INVALID_APP_KEY", Code::kForbidden},
    {"USED_PASSWORD", Code::kConflict},
    {"ALREADY_EXISTS", Code::kConflict},
    {"LINES_LIMIT", Code::kConflict},
    {"INVALID_PARENT", Code::kInvalid},
    {"INVALID_TYPE", Code::kInvalid},
    {"NOT_VALID", Code::kInvalid},
    {"INVALID_SHEF", Code::kInvalid},
    {"HEAD_NOT_DELETABLE", Code::kForbidden},
    {"SUBDIVISION_HAS_CHILDREN", Code::kConflict},
    {"SUBDIVISION_HAS_USERS", Code::kConflict},
    {"LIMIT_REACHED", Code::kConflict},
    {"TASK_EXISTS", Code::kConflict},
    {"NO_SUBSCRIBERS", Code::kUnavailable},
    {"i/o timeout", Code::kUnavailable},
    // Commission sessions.
    {"sql: no rows in result set", Code::kNotFound},
    {"Couldn't create new session", Code::kConflict},
    {"Cannot act like that during this state!", Code::kForbidden},
    {"Unknown handler!", Code::kInvalid},
    {"Wrong params sent", Code::kInvalid},
    {"Заседание не готово к началу", Code::kConflict},
    {"duplicate key value violates unique constraint \"idx_session_proc_ent\"", Code::kConflict},
}};

}  // namespace

std::string_view CodeName(Code code) {
  switch (code) {
    case Code::kInternal:
      return "internal";
    case Code::kNotFound:
      return "not found";
    case Code::kInvalid:
      return "invalid";
    case Code::kForbidden:
      return "forbidden";
    case Code::kConflict:
      return "conflict";
    case Code::kUnavailable:
      return "unavailable";
  }
  return "internal";
}

Code CodeOfText(std::string_view text) {
  for (const auto& [known, code] : kKnownTexts)
    if (known == text) return code;
  // The protocol's own refusals name the params type or the method after a fixed prefix.
  if (text.starts_with("Invalid params: ")) return Code::kInvalid;
  if (text.starts_with("NF: ")) return Code::kNotFound;
  return Code::kInternal;
}

}  // namespace base
