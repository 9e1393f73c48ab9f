// Parameters of the counteragents service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/paginator/paginator.h"
#include "platform/record/record.h"
#include "services/counteragent/types.h"

namespace services::counteragent::request {

// The longest search text taken, in bytes.
inline constexpr std::size_t kMaxQuery = 256;
// The most ids one label request names.
inline constexpr std::size_t kMaxLabelIDs = 1000;
// The longest INN or KPP looked up, in bytes.
inline constexpr std::size_t kMaxCode = 64;

// A text from outside that is searched or compared: bounded and without NUL, which
// would cut it short on its way to the database.
constexpr bool IsBoundedText(std::string_view text, std::size_t max_bytes) {
  return text.size() <= max_bytes && text.find('\0') == std::string_view::npos;
}

struct GetCounteragent {
  static constexpr std::string_view kTypeName = "request.GetCounteragent";
  std::uint64_t OrganizationID = 0;
  std::uint64_t CounteragentID = 0;

  bool IsValid() const {
    return OrganizationID != 0 && CounteragentID != 0 && types::FitsBigint(OrganizationID) &&
           types::FitsBigint(CounteragentID);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetCounteragent;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(CounteragentID).Json("c"));
  }
};

struct FindByINNKPP {
  static constexpr std::string_view kTypeName = "request.FindByINNKPP";
  std::uint64_t OrganizationID = 0;
  std::string INN;
  std::string KPP;

  bool IsValid() const {
    return OrganizationID != 0 && types::FitsBigint(OrganizationID) && !INN.empty() && !KPP.empty() &&
           IsBoundedText(INN, kMaxCode) && IsBoundedText(KPP, kMaxCode);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = FindByINNKPP;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(INN).Json("i"), TOLM_FIELD(KPP).Json("k"));
  }
};

struct DeleteCounteragent {
  static constexpr std::string_view kTypeName = "request.DeleteCounteragent";
  std::uint64_t OrganizationID = 0;
  std::uint64_t CounteragentID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    return OrganizationID != 0 && CounteragentID != 0 && ChangerID != 0 && types::FitsBigint(OrganizationID) &&
           types::FitsBigint(CounteragentID) && types::FitsBigint(ChangerID);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteCounteragent;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(CounteragentID).Json("c"),
                            TOLM_FIELD(ChangerID).Json("u"));
  }
};

// One page of the register: live counteragents matching the search words, of one
// small-and-medium-business category when SmbID is not 0.
struct GetCounteragentsPaginator {
  static constexpr std::string_view kTypeName = "request.GetCounteragentsPaginator";
  std::uint64_t OrganizationID = 0;
  std::string Query;
  std::uint64_t SmbID = 0;
  lib::paginator::Limiter Limiter;

  bool IsValid() const {
    return OrganizationID != 0 && types::FitsBigint(OrganizationID) && Limiter.IsValid() &&
           IsBoundedText(Query, kMaxQuery) && SmbID <= types::kMaxSmallMediumBusinessesID;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetCounteragentsPaginator;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(Query).Json("q"),
                            TOLM_FIELD(SmbID).Json("s"), TOLM_FIELD(Limiter).Json("l"));
  }
};

// Choices of a counteragent picker: the selected one (ItemID, 0 for none) and matches of the query.
struct GetElementOptions {
  static constexpr std::string_view kTypeName = "request.GetElementOptions";
  std::uint64_t OrganizationID = 0;
  std::uint64_t ItemID = 0;
  std::string Query;

  bool IsValid() const {
    return OrganizationID != 0 && types::FitsBigint(OrganizationID) && types::FitsBigint(ItemID) &&
           IsBoundedText(Query, kMaxQuery);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetElementOptions;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ItemID).Json("i"),
                            TOLM_FIELD(Query).Json("q"));
  }
};

// Names of counteragents of one organisation, deleted ones included.
struct CounteragentsGetLabels {
  static constexpr std::string_view kTypeName = "request.CounteragentsGetLabels";
  std::uint64_t OrganizationID = 0;
  std::vector<std::uint64_t> IDS;

  bool IsValid() const {
    if (OrganizationID == 0 || !types::FitsBigint(OrganizationID) || IDS.size() > kMaxLabelIDs) return false;
    for (std::uint64_t id : IDS)
      if (!types::FitsBigint(id)) return false;
    return true;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = CounteragentsGetLabels;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(IDS).Json("i"));
  }
};

}  // namespace services::counteragent::request
