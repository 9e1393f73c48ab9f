// Params and records of the specification service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/decimal.h"
#include "lib/auth/user.h"
#include "platform/record/record.h"

namespace services::specification::request {

// The lines of one owner ("demand", "gpz", ...) for the user's organisation.
struct ListRequest {
  static constexpr std::string_view kTypeName = "specification.ListRequest";

  lib::auth::User User;
  std::string Entity;
  std::uint64_t EntityID = 0;

  bool IsValid() const { return EntityID != 0 && User.OrganizationID != 0 && !Entity.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("User", &ListRequest::User), F("Entity", &ListRequest::Entity),
                            F("EntityID", &ListRequest::EntityID));
  }
};

}  // namespace services::specification::request
