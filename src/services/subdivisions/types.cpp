#include "services/subdivisions/types.h"

#include <algorithm>

#include "helper/text.h"

namespace services::subdivisions::types {

bool FitsText(std::string_view text, std::size_t max) {
  return text.size() <= max && text.find('\0') == std::string_view::npos;
}

bool Subdivision::IsValid() const {
  if (OrganizationID == 0 || ChangerID == 0 || Name.empty()) return false;
  if (!IsHead && ParentID == SubdivisionID) return false;
  for (std::uint64_t id : {OrganizationID, SubdivisionID, TypeID, ParentID, ChangerID, ShefID})
    if (!FitsID(id)) return false;
  if (LegalFormID < 0 || ConfigurationPropertyID < 0) return false;
  if (SmallMediumBusinessesID < 0 || SmallMediumBusinessesID > kMaxSmallMediumBusinessesID) return false;
  return FitsText(Name, kMaxName) && FitsText(FullName, kMaxFullName) && FitsText(Email, kMaxEmail) &&
         !helper::HasControl(Email) && FitsText(BridgeToken, kMaxBridgeToken);
}

bool Type::IsValid() const {
  if (Name.empty() || OrganizationID == 0) return false;
  if (std::find(kTypeKinds.begin(), kTypeKinds.end(), Kind) == kTypeKinds.end()) return false;
  return FitsID(TypeID) && FitsID(OrganizationID) && FitsID(ChangerID) && FitsText(Name, kMaxTypeName) &&
         FitsText(Description, kMaxTypeDescription);
}

}  // namespace services::subdivisions::types
