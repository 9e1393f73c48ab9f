// The portal catalogs of a legal entity as the catalog refresh moves them: fetched from the
// integration bridge with the unit's token and codes, stored by the integration service under
// the organisation and the unit. The refresh sees them through this interface only; start-up
// hands in the real one once the integration service exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/record/record.h"

namespace controller::configurator::subdivisions {

struct PurchaseMethod {
  std::string Name;
  std::int64_t Code = 0;
  bool IsElectronic = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PurchaseMethod;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Code), TOLM_FIELD(IsElectronic));
  }
};

struct ProtocolType {
  std::string Name;
  std::int64_t Code = 0;
  std::vector<std::int64_t> PurchaseMethods;  // codes of purchase methods

  template <class = void>
  static constexpr auto Fields() {
    using Self = ProtocolType;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Code), TOLM_FIELD(PurchaseMethods));
  }
};

// A row of the contract-document-type and purchase-group catalogs.
struct CatalogRow {
  std::int64_t Code = 0;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = CatalogRow;
    return record::Describe(TOLM_FIELD(Code), TOLM_FIELD(Name));
  }
};

// Who asks the bridge: the unit's credential and its registration codes.
struct BridgeParty {
  std::string Token;
  std::string INN;
  std::string KPP;
  std::string OGRN;
};

class Catalogs {
 public:
  virtual ~Catalogs() = default;

  virtual base::Result<std::vector<PurchaseMethod>> PurchaseMethods(const BridgeParty& party) const = 0;
  virtual base::Result<std::vector<ProtocolType>> ProtocolTypes(const BridgeParty& party) const = 0;
  virtual base::Result<std::vector<CatalogRow>> ContractDocumentTypes(const BridgeParty& party) const = 0;
  virtual base::Result<std::vector<CatalogRow>> SBPurchaseGroups(const BridgeParty& party) const = 0;

  // Each store makes the rows the current version of its catalog in a transaction of its own.
  virtual base::Result<> UpdatePurchaseMethodsClassifier(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                         const std::vector<PurchaseMethod>& rows) const = 0;
  virtual base::Result<> UpdateProtocolTypesClassifier(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                       const std::vector<ProtocolType>& rows) const = 0;
  virtual base::Result<> UpdateContractDocumentTypes(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                     const std::vector<CatalogRow>& rows) const = 0;
  virtual base::Result<> UpdatesbPurchaseGroups(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                const std::vector<CatalogRow>& rows) const = 0;
};

// Catalogs that refuse every call as an unreachable integration service does (kUnavailable).
std::shared_ptr<const Catalogs> UnavailableCatalogs();

}  // namespace controller::configurator::subdivisions
