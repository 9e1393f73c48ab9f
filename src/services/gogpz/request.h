// Params and reply of the plan-position state machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/business_events/event.h"
#include "platform/record/record.h"

namespace services::gogpz::request {

// A move of position Id by the event Action for User. E is accepted and not read.
struct ItemFSMRequest {
  static constexpr std::string_view kTypeName = "gogpz.ItemFSMRequest";

  lib::auth::User User;
  std::uint64_t Id = 0;
  std::string Action;
  std::optional<lib::business_events::Event> E;

  bool IsValid() const { return Id != 0 && User.UserID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ItemFSMRequest;
    return record::Describe(TOLM_FIELD(User), TOLM_FIELD(Id), TOLM_FIELD(Action), TOLM_FIELD(E));
  }
};

struct FSMResponse {
  static constexpr std::string_view kTypeName = "gogpz.FSMResponse";

  bool Result = false;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FSMResponse;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Errors).NullEmpty());
  }
};

}  // namespace services::gogpz::request
