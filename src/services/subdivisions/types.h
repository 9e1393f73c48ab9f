// The unit and unit-type records of the subdivisions service: what its writes take and most of
// its reads answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/record/record.h"

namespace services::subdivisions::types {

// Ids are stored in bigint columns; a larger one is refused, never wrapped.
inline constexpr std::uint64_t kMaxID = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The longest texts taken, in bytes.
inline constexpr std::size_t kMaxName = 500;
inline constexpr std::size_t kMaxFullName = 1500;
inline constexpr std::size_t kMaxEmail = 250;
inline constexpr std::size_t kMaxBridgeToken = 4096;
inline constexpr std::size_t kMaxTypeName = 255;
inline constexpr std::size_t kMaxTypeDescription = 1000;

// The small/medium business statuses: 1 small, 2 medium, 3 neither; 0 none given.
inline constexpr std::int64_t kMaxSmallMediumBusinessesID = 3;

// The kinds of a unit type.
inline constexpr std::array<std::string_view, 3> kTypeKinds{"separate_division", "structural_subdivision",
                                                            "subsidiary_economic_society"};

// An id that fits its column (0 included: "none").
inline bool FitsID(std::uint64_t id) { return id <= kMaxID; }
// A text that fits its column: at most max bytes and no NUL, which the database would cut at.
bool FitsText(std::string_view text, std::size_t max);

// One unit of an organisation's tree. The head columns, the type columns, level, is_dir and
// can_delete are read only; the bridge token is the unit's credential for the integration
// bridge and never leaves the process (see api.h).
struct Subdivision {
  static constexpr std::string_view kTypeName = "types.Subdivision";

  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::uint64_t TypeID = 0;
  std::string TypeName;  // "HEAD" for a unit without a type
  std::string Type;      // the type's kind; "-" for a unit without a type
  std::string Name;
  std::string FullName;
  std::uint64_t ParentID = 0;
  std::uint64_t ChangerID = 0;  // the acting user
  std::uint8_t Level = 0;       // labels of the tree path: the head is on level 1
  bool IsHead = false;
  bool IsDir = false;  // units lie below
  std::uint64_t ShefID = 0;
  std::string ShefFirstname;
  std::string ShefLastname;
  std::string ShefMiddlename;
  std::int64_t LegalFormID = 0;
  std::int64_t SmallMediumBusinessesID = 0;
  std::int64_t ConfigurationPropertyID = 0;  // form of ownership
  bool CanDelete = false;                    // no live user works in the unit or below it
  std::string BridgeToken;
  std::string Email;

  // An organisation, a changer and a short name; a unit other than the head is never its own
  // parent, so a new one (id 0) names a parent. Ids fit their columns, texts their limits, the
  // classifier ids are not negative and the business status is one of the three.
  bool IsValid() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Subdivision;
    return record::Describe(
        TOLM_FIELD(OrganizationID).Json("q").Db("organization_id"),
        TOLM_FIELD(SubdivisionID).Json("w").Db("subdivision_id"),
        TOLM_FIELD(TypeID).Json("e").OmitEmpty().Db("subdivision_type_id"),
        TOLM_FIELD(TypeName).Json("r").OmitEmpty().Db("type_name"), TOLM_FIELD(Type).Json("t").Db("subdivision_type"),
        TOLM_FIELD(Name).Json("y").Db("subdivision_name"),
        TOLM_FIELD(FullName).Json("u").OmitEmpty().Db("subdivision_full_name"),
        TOLM_FIELD(ParentID).Json("i").OmitEmpty().Db("parent_id"),
        TOLM_FIELD(ChangerID).Json("o").OmitEmpty().Db("changer_id"),
        TOLM_FIELD(Level).Json("p").OmitEmpty().Db("level"), TOLM_FIELD(IsHead).Json("a").OmitEmpty().Db("is_head"),
        TOLM_FIELD(IsDir).Json("s").OmitEmpty().Db("is_dir"), TOLM_FIELD(ShefID).Json("d").OmitEmpty().Db("shef_id"),
        TOLM_FIELD(ShefFirstname).Json("f").OmitEmpty().Db("shef_firstname"),
        TOLM_FIELD(ShefLastname).Json("g").OmitEmpty().Db("shef_lastname"),
        TOLM_FIELD(ShefMiddlename).Json("h").OmitEmpty().Db("shef_middlename"),
        TOLM_FIELD(LegalFormID).Json("j").OmitEmpty().Db("legal_form_id"),
        TOLM_FIELD(SmallMediumBusinessesID).Json("k").OmitEmpty().Db("small_medium_businesses_id"),
        TOLM_FIELD(ConfigurationPropertyID).Json("l").OmitEmpty().Db("configuration_property_id"),
        TOLM_FIELD(CanDelete).Json("z").OmitEmpty().Db("can_delete"),
        TOLM_FIELD(BridgeToken).Json("bt").OmitEmpty().Db("bridge_token"),
        TOLM_FIELD(Email).Json("em").OmitEmpty().Db("email"));
  }
};

// A unit type of an organisation.
struct Type {
  static constexpr std::string_view kTypeName = "types.Type";

  std::uint64_t TypeID = 0;
  std::string Kind;  // one of kTypeKinds; the field "Type", which C++ keeps for the record's own name
  std::string Name;
  std::string Description;
  std::uint64_t ChangerID = 0;
  std::uint64_t OrganizationID = 0;

  // A name, an organisation and one of the three kinds (letter case counts); ids fit their
  // columns and texts their limits.
  bool IsValid() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Type;
    return record::Describe(TOLM_FIELD(TypeID).Json("q").Db("type_id"),
                            record::F("Type", &Self::Kind).Json("w").Db("subdivision_type"),
                            TOLM_FIELD(Name).Json("e").Db("type_name"),
                            TOLM_FIELD(Description).Json("r").OmitEmpty().Db("type_description"),
                            TOLM_FIELD(ChangerID).Json("t").OmitEmpty().Db("changer_id"),
                            TOLM_FIELD(OrganizationID).Json("y").OmitEmpty().Db("organization_id"));
  }
};

}  // namespace services::subdivisions::types
