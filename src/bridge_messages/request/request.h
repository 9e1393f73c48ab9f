// The enumerations of the message records: numbers the mappers put into messages and the bridge
// receives as they are. Each has its known values; the bridge's stand-in refuses others.
#pragma once

#include <cstdint>
#include <string_view>

namespace bridge_messages::request {

// Whether a participant's offer was admitted ("Accepted" of an offer).
enum class AcceptStatus : std::int64_t { kAccepted = 1, kNotAccepted = 2, kNeither = 3 };

// The place an offer took ("WinnerIndication" of an offer): 1 to 3 the first three places.
enum class WinnerIndication : std::int64_t { kFirst = 1, kSecond = 2, kThird = 3, kBelowThird = 4, kNoPlace = 5 };

// A supplier's kind ("Type" of the supplier records).
enum class SupplierType : std::int64_t { kLegalEntity = 1, kNaturalPerson = 2 };

// Whether a purchase's lots are delivered to different places or one ("DeliveryPlaceIndication").
enum class DeliveryPlaceIndication : std::int64_t { kDifferentPlace = 1, kSinglePlace = 2 };

// The kind of a lot's place of delivery ("DeliveryPlaceIndication" of a lot); the mappers send GL.
enum class LotDeliveryPlaceIndication : std::int64_t { kGL = 1, kMax = 5 };

// The plan kinds ("PlanType" of a plan message).
enum class PlanType : std::int64_t { kCommodity = 1, kInnovation = 2 };

template <class E>
constexpr std::int64_t Number(E e) {
  return static_cast<std::int64_t>(e);
}

// The known values of one enumeration: from 1 to `last`.
struct Enumeration {
  std::string_view name;
  std::int64_t last = 0;
  constexpr bool Holds(std::int64_t v) const { return v >= 1 && v <= last; }
};

inline constexpr Enumeration kAcceptStatus{"AcceptStatus", Number(AcceptStatus::kNeither)};
inline constexpr Enumeration kWinnerIndication{"WinnerIndication", Number(WinnerIndication::kNoPlace)};
inline constexpr Enumeration kSupplierType{"SupplierType", Number(SupplierType::kNaturalPerson)};
inline constexpr Enumeration kDeliveryPlaceIndication{"DeliveryPlaceIndication",
                                                      Number(DeliveryPlaceIndication::kSinglePlace)};
inline constexpr Enumeration kLotDeliveryPlaceIndication{"LotDeliveryPlaceIndication",
                                                         Number(LotDeliveryPlaceIndication::kMax)};
inline constexpr Enumeration kPlanType{"PlanType", Number(PlanType::kInnovation)};

}  // namespace bridge_messages::request
