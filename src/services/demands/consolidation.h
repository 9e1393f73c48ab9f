// Params and reply records of the consolidation half of the demands service: a session on a
// plan position, the demands appended to it and the passing of their lines into the position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/decimal.h"
#include "lib/auth/user.h"
#include "lib/demands/item.h"
#include "platform/record/record.h"

namespace services::demands {

// The most line ids one call names.
inline constexpr std::size_t kMaxLines = 1000;
// The most characters of a pick-list search.
inline constexpr std::size_t kMaxSearch = 200;

namespace request {

struct ConsolidationStartRequest {
  static constexpr std::string_view kTypeName = "demands.ConsolidationStartRequest";

  lib::auth::User User;
  std::uint64_t GpzItemId = 0;

  bool IsValid() const { return User.IsActing() && GpzItemId != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ConsolidationStartRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(GpzItemId).Json("gi"));
  }
};

struct ConsolidationStartResponse {
  static constexpr std::string_view kTypeName = "demands.ConsolidationStartResponse";

  std::uint64_t ID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ConsolidationStartResponse;
    return record::Describe(TOLM_FIELD(ID));
  }
};

struct ConsolidationItemRequest {
  static constexpr std::string_view kTypeName = "demands.ConsolidationItemRequest";

  lib::auth::User User;
  std::uint64_t GpzItemId = 0;
  std::uint64_t DemandItemId = 0;

  bool IsValid() const { return User.IsActing() && GpzItemId != 0 && DemandItemId != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ConsolidationItemRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(GpzItemId).Json("gi"),
                            TOLM_FIELD(DemandItemId).Json("di"));
  }
};

struct ConsolidationAmountRequest {
  static constexpr std::string_view kTypeName = "demands.ConsolidationAmountRequest";

  lib::auth::User User;
  std::uint64_t GpzItemId = 0;
  std::uint64_t SpecItemId = 0;

  bool IsValid() const { return User.IsActing() && GpzItemId != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ConsolidationAmountRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(GpzItemId).Json("gi"),
                            TOLM_FIELD(SpecItemId).Json("si"));
  }
};

struct ConsolidationCombinationsRequest {
  static constexpr std::string_view kTypeName = "demands.ConsolidationCombinationsRequest";

  lib::auth::User User;
  std::uint64_t GpzItemId = 0;
  std::vector<std::uint64_t> SpecItemId;

  bool IsValid() const { return User.IsActing() && GpzItemId != 0 && SpecItemId.size() <= kMaxLines; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ConsolidationCombinationsRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(GpzItemId).Json("gi"),
                            TOLM_FIELD(SpecItemId).Json("si"));
  }
};

struct ConsolidationSingleRequest {
  static constexpr std::string_view kTypeName = "demands.ConsolidationSingleRequest";

  lib::auth::User User;
  std::uint64_t GpzItemId = 0;
  std::vector<std::uint64_t> SpecItemId;
  helper::Decimal Quantity;
  bool Combine = false;
  bool Silent = false;

  bool IsValid() const {
    return User.IsActing() && GpzItemId != 0 && !SpecItemId.empty() && SpecItemId.size() <= kMaxLines;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ConsolidationSingleRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(GpzItemId).Json("gi"),
                            TOLM_FIELD(SpecItemId).Json("si"), TOLM_FIELD(Quantity).Json("q"),
                            TOLM_FIELD(Combine).Json("c"), TOLM_FIELD(Silent).Json("s"));
  }
};

// The search of the pick list. With Complete only demands that pass both guards of the pick
// list (lines there, every line filled in) are listed.
struct ListItemsRequest {
  static constexpr std::string_view kTypeName = "demands.ListItemsRequest";

  lib::auth::User User;
  std::string Substr;
  bool Complete = false;

  bool IsValid() const { return User.IsActing() && Substr.size() <= kMaxSearch * 4; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListItemsRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(Substr).Json("q"),
                            TOLM_FIELD(Complete).Json("c").OmitEmpty());
  }
};

}  // namespace request

// The consolidation session of a plan position.
struct ConsolidationSession {
  static constexpr std::string_view kTypeName = "demands.ConsolidationSession";

  std::uint64_t ID = 0;
  std::uint64_t GpzItemID = 0;
  std::uint64_t UserID = 0;
  bool Active = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ConsolidationSession;
    return record::Describe(TOLM_FIELD(ID).Db("id"), TOLM_FIELD(GpzItemID).Db("gpz_item_id"),
                            TOLM_FIELD(UserID).Db("creator_id"), TOLM_FIELD(Active).Db("active"));
  }
};

// A demand of a session with how much of it went where, for one plan position.
struct DemandItemWithConsolidation : lib::demands::DemandItem {
  static constexpr std::string_view kTypeName = "demands.DemandItemWithConsolidation";

  std::string LinkedTo = "{}";          // the position's lines that took from this demand
  std::string UsedCurrent = "{}";       // this demand's lines passed into the position
  std::string DemandsSpecItems = "{}";  // this demand's undeleted lines
  std::string ConsolidationState;       // {"a": rest, "q": total}
  bool HasForeignDistributions = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = DemandItemWithConsolidation;
    return record::Join(
        lib::demands::DemandItem::Fields(),
        record::Describe(TOLM_FIELD(LinkedTo).Db("linked_to"), TOLM_FIELD(UsedCurrent).Db("used_current"),
                         TOLM_FIELD(DemandsSpecItems).Db("demand_included"),
                         TOLM_FIELD(ConsolidationState).Db("consolidation_state"),
                         TOLM_FIELD(HasForeignDistributions).Db("has_foreign_distributions")));
  }
};

}  // namespace services::demands
