// Records about a party or a place, built from a form value that keeps only a reference (the
// picked item's id, and for units and user classifiers a copy of the item's data in Info):
// the customer, the supplier, the contact person and the organiser, the trading place and the
// region. Each formatter gives the record as far as it got beside a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "components/integration/formatter/any.h"
#include "components/integration/formatter/context.h"
#include "components/integration/formatter/values.h"
#include "platform/base/error.h"

namespace components::integration::formatter {

// Field aliases of the user classifiers' items.
inline constexpr std::string_view kContactPersonAlias = "irXets35H6l017rYVssp";
inline constexpr std::string_view kContactEmailAlias = "LS5O9VjkXGJWYuXRGUPK";
inline constexpr std::string_view kContactPhoneAlias = "Gy8UMMosvGQ5Nl7cJEIv";
inline constexpr std::string_view kOrganizationAlias = "kLSJiLE2aD6D7q4OlTG6";
inline constexpr std::string_view kPlaceIdAlias = "dQVV1oR8yD2R8auqzXs7";
inline constexpr std::string_view kPlaceNameAlias = "bA7d42TKZEmtD9AbSK2n";
inline constexpr std::string_view kPlaceUrlAlias = "UJNEAKtcKFnB44E2Fywr";
inline constexpr std::string_view kRegionAlias = "D92FOsc3L25rmHjluOG4";

// {"Inn", "Kpp", "Ogrn", "Iko"}, from Info or, without Info, from the unit whose id Value holds.
struct InfoToCustomer {
  std::string_view Label;
  Partial<Any> Format(const FormValue& v, const Context& ctx) const;
};
// A list of one {"Name", "Inn", "Kpp", "StateRegNum", "Iko"}; an empty list without a value.
struct InfoToSBCustomer {
  std::string_view Label;
  Partial<Any> Format(const FormValue& v, const Context& ctx) const;
};
// The supplier record of a resident counteragent; absent for a non-resident.
struct CounteragentToSupplier {
  std::string_view Label;
  Partial<Any> Format(const FormValue& v, const Context& ctx) const;
};
// The contract supplier record, resident or not.
struct CounteragentToSupplierInfo {
  std::string_view Label;
  Partial<Any> Format(const FormValue& v, const Context& ctx) const;
};
// The non-resident supplier record; absent for a resident.
struct CounteragentToNonResident {
  std::string_view Label;
  Partial<Any> Format(const FormValue& v, const Context& ctx) const;
};
// The counteragent's id in 1C.
struct CounteragentToOnecUid {
  std::string_view Label;
  base::Result<std::string> Format(const FormValue& v, const Context& ctx) const;
};
// The fields of the schema record "Contact" this formatter knows.
struct UserClassifierContact {
  std::string_view Label;
  Partial<Any> Format(const FormValue& v, const Schema& s, const Context& ctx) const;
};
// The fields of the schema record "Organizer" this formatter knows.
struct UserClassifierSBOrganizer {
  std::string_view Label;
  Partial<Any> Format(const FormValue& v, const Schema& s, const Context& ctx) const;
};
// {"ElectronicPlaceId", "Name", "Url"}; absent for an empty field.
struct UserClassifierElPlaceInfo {
  std::string_view Label;
  base::Result<Any> Format(const FormValue& v) const;
};
// The region code of the delivery region's OKATO code.
struct UserClassifierSBRegionCode {
  std::string_view Label;
  base::Result<std::int64_t> Format(const FormValue& v) const;
};
// The delivery region's stored OKATO value.
struct UserClassifierOkato {
  std::string_view Label;
  base::Result<Any> Format(const FormValue& v) const;
};

inline constexpr InfoToCustomer fmtInfoToCustomer{"Info в Customer"};
inline constexpr InfoToSBCustomer fmtInfoToSBCustomer{"Info в Customer для СБ АСТ"};
inline constexpr CounteragentToSupplier fmtCounteragentToSupplier{"Counteragent в SupplierInfo"};
inline constexpr CounteragentToSupplierInfo fmtCounteragentToSupplierInfo{
    "Counteragent в SupplierInfo (для отправки договора)"};
inline constexpr CounteragentToNonResident fmtCounteragentToNonResident{"Counteragent в NonResidentInfo"};
inline constexpr CounteragentToOnecUid fmtCounteragentToOnecUID{"Counteragent в onec.uid (для отправки договора)"};
inline constexpr UserClassifierContact fmtUserClassifierContact{"User classifier to request.contact"};
inline constexpr UserClassifierSBOrganizer fmtUserClassifierSBOrganizer{"User classifier to tender.Organizer"};
inline constexpr UserClassifierElPlaceInfo fmtUserClassifierElPlaceInfo{
    "User classifier to request.ElectronicPlaceInfoType"};
inline constexpr UserClassifierSBRegionCode fmtOKATOSBRegCode{"User classifier to types.RegionCode"};

}  // namespace components::integration::formatter
