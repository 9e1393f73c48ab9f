// Options loaders of configurable form elements: a loader kind (1 to 20) and the
// element's loader context give the selectable options, the labels of stored
// values and, for organisation units, extra information about them. Fixed lists
// come from the compiled reference tables; the other kinds reach services only
// through the hooks start-up hands in, and an unset hook gives empty results,
// so forms work without any service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/entity.h"
#include "lib/procedure/meta/element/element.h"
#include "platform/base/error.h"

namespace lib::procedure::meta::form::options_loaders {

// One entry of a classifier the integration service keeps.
struct ClassifierItem {
  std::uint64_t Code = 0;
  std::string Name;
  bool IsElectronic = false;  // purchase methods held in electronic form
};

// One line of a contract's specification.
struct SpecificationLine {
  std::uint64_t ID = 0;
  std::string StockListLabel;  // the nomenclature name
  std::string Quantity = "0";  // the exact quantity as shown ("2.5", "1e+06")
  std::string OKEI;            // the unit-of-measure label
};

// The acting user as the specification service is asked with it.
struct SpecificationUser {
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
};

// The service operations loaders call. Start-up fills what it has clients for,
// once, before serving; an empty one answers nothing. The organisation-scoped
// hooks get the context's "organization_id" and must answer only what belongs
// to it: a posted id of another organisation labels nothing.
struct Hooks {
  using Labels = std::vector<std::string>;
  using Classifier =
      std::function<base::Result<std::vector<ClassifierItem>>(std::uint64_t organization, std::uint64_t subdivision)>;

  // Kind 6: user list classifiers.
  std::function<Labels(std::uint64_t classifier, std::uint64_t version, const std::vector<std::string>& values)>
      GetLabels;
  std::function<std::vector<element::Options>(std::uint64_t classifier, std::uint64_t version)> UCLDirectLoader;
  // Kind 7: organisation units; the choice lists the live units of the organisation in tree order.
  std::function<std::vector<element::Options>(std::uint64_t organization)> ListSubdivisions;
  std::function<Labels(std::uint64_t organization, std::uint64_t subdivision)> GetSubdivisionLabels;
  std::function<element::InfoMap(std::uint64_t organization, std::uint64_t subdivision)> GetSubdivisionInfo;
  // Kind 8: users, as last, first and middle name.
  std::function<Labels(std::uint64_t user)> GetUsersLabels;
  // Kind 10: counteragents.
  std::function<Labels(std::uint64_t organization, const std::vector<std::string>& values)> CounteragentsGetLabels;
  // Kind 11: nothing supplies it yet.
  std::function<Labels(const std::vector<std::string>& values)> SwsGetLabels;
  // Kind 12: the lots of a procedure.
  std::function<base::Result<std::vector<procedure::Lot>>(std::uint64_t procedure, std::uint64_t user)> GetLots;
  // Kinds 14, 16, 17 and 19: classifiers of the procurement portal and the trading platform.
  Classifier PurchaseMethodEIS;
  Classifier ProtocolTypesEIS;
  Classifier ContractDocTypesEIS;
  Classifier SBPurchaseGroups;
  // Kind 18: the specification lines of a document.
  std::function<base::Result<std::vector<SpecificationLine>>(const SpecificationUser& user, std::string_view entity,
                                                             std::uint64_t id)>
      SpecificationItems;
};

// The loader of the kind; none for kind 0 and kinds above 20. Loaders read the
// hooks on every call, so null hooks act as all unset.
std::shared_ptr<const element::Loader> Make(element::OptionsLoader kind, const element::OptionsLoaderContext& context,
                                            std::shared_ptr<const Hooks> hooks);

}  // namespace lib::procedure::meta::form::options_loaders
