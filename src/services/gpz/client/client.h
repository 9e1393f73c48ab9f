// The plan back end's client: plans and plan positions kept by the outside back end, read
// and changed through the envelope of lib::backend (plan family, data under "r"). It is the
// document client of "gpz", "gpz_eis" and "gpz_item".
#pragma once

#include <any>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/auth/user.h"
#include "lib/backend/envelope.h"
#include "lib/crypto/url/url.h"
#include "lib/demands/item.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/values.h"
#include "platform/base/error.h"
#include "platform/record/json.h"
#include "platform/record/record.h"
#include "services/subdivisions/response.h"

namespace services::gpz::client {

// The field alias of a demand's internal customer.
inline constexpr std::string_view kInternalCustomerAlias = "kLSJiLE2aD6D7q4OlTG6";

// One plan a user may choose.
struct GPZListItem {
  std::uint64_t ID = 0;
  std::uint16_t Year = 0;
  std::string Number;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GPZListItem;
    return record::Describe(TOLM_FIELD(ID).Json("id"), TOLM_FIELD(Year).Json("year"),
                            TOLM_FIELD(Number).Json("number"));
  }
};
TOLM_RECORD_JSON(GPZListItem);

struct GPZListResponse : std::vector<GPZListItem> {
  using vector::vector;
  // Select options: "<number> (<year>)" to the plan id; of two plans with one label the later counts.
  std::map<std::string, std::uint64_t> Context() const;
};

class Client {
 public:
  Client(std::shared_ptr<const lib::backend::Transport> transport, lib::crypto::url::Scrambler ids)
      : transport_(std::move(transport)), ids_(std::move(ids)) {}

  base::Result<> UnblockObject(std::uint64_t id, const lib::auth::User& user) const;
  // The position as the approval pages and guards read it; "n" is sent true (the back end
  // skips its rights check) only for exactly one true flag.
  base::Result<lib::procedure::ApprovalEntity> GetObject(std::uint64_t id, std::uint64_t user_id,
                                                         std::initializer_list<bool> flags = {}) const;
  // The plans of the user's organisation.
  base::Result<GPZListResponse> GetAllowedGpz(const lib::auth::User& user) const;
  // A new position of the plan from the demand; its id. A reply without one is an error.
  base::Result<std::uint64_t> CreateByDemand(const lib::auth::User& user, std::uint64_t type_id, std::uint64_t plan_id,
                                             const services::subdivisions::response::Info& organizer,
                                             const lib::demands::DemandItem& demand) const;
  base::Result<> FlushGpzFormValues(const lib::auth::User& user, std::uint64_t id,
                                    const std::vector<std::string>& aliases) const;
  base::Result<> UpdateGpzForm(const lib::auth::User& user, std::uint64_t id,
                               const lib::procedure::EntityValues& values) const;
  // Moves the position by the business event `e` holds; anything else is refused unsent.
  base::Result<> MoveObjectState(const std::any& e, std::uint64_t id) const;

 private:
  base::Result<nlohmann::json> Call(std::string_view method, const std::string& params) const;

  std::shared_ptr<const lib::backend::Transport> transport_;
  lib::crypto::url::Scrambler ids_;
};

// The acting user as the back end expects it (all members, in order).
std::string UserMap(const lib::auth::User& user);

}  // namespace services::gpz::client
