// Parameters of the counters service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/record/record.h"

namespace services::counters::request {

// The caller as the signed-in user record carries it; only the id is read here.
struct User {
  std::uint64_t UserID = 0;
  template <class = void>
  static constexpr auto Fields() {
    using Self = User;
    return record::Describe(TOLM_FIELD(UserID).Json("i"));
  }
};

struct RequestParams {
  static constexpr std::string_view kTypeName = "request.RequestParams";
  std::optional<request::User> User;
  std::string Counter;
  bool IsValid() const { return User.has_value() && User->UserID != 0 && !Counter.empty(); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = RequestParams;
    return record::Describe(TOLM_FIELD(User).Json("user"), TOLM_FIELD(Counter).Json("Counter"));
  }
};

}  // namespace services::counters::request
