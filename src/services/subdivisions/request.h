// Params records of the subdivisions service. Every id fits a bigint column; a larger one is
// refused with the rest of an invalid record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/auth/keys.h"
#include "lib/paginator/paginator.h"
#include "platform/record/record.h"
#include "services/subdivisions/types.h"

namespace services::subdivisions::request {

// A non-zero id that fits its column.
inline bool IsID(std::uint64_t id) { return id != 0 && types::FitsID(id); }

// One organisation.
struct Organization {
  // The default 0 is a value IsID refuses, so a record whose organisation was never set is
  // invalid.
  std::uint64_t OrganizationID = 0;

  // The records built on this one add no member, so this check is enough for them. It is not
  // virtual: a derived record that gains an id needs an IsValid and a Fields of its own, or the
  // new member goes unchecked.
  bool IsValid() const { return IsID(OrganizationID); }

  // As a template the body is compiled at its first use, when the record is a complete type.
  // Derived records inherit this list, with Self still naming Organization.
  template <class = void>
  static constexpr auto Fields() {
    using Self = Organization;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"));
  }
};

// This record and the six after it hold the same single id and differ in type and kTypeName alone.
struct GetSubdivisions : Organization {
  static constexpr std::string_view kTypeName = "request.GetSubdivisions";
};
struct GetTop : Organization {
  static constexpr std::string_view kTypeName = "request.GetTop";
};
struct GetHead : Organization {
  static constexpr std::string_view kTypeName = "request.GetHead";
};
struct GetTypes : Organization {
  static constexpr std::string_view kTypeName = "request.GetTypes";
};
struct GetElementOptions : Organization {
  static constexpr std::string_view kTypeName = "request.GetElementOptions";
};
struct AddSubdivisionFormData : Organization {
  static constexpr std::string_view kTypeName = "request.AddSubdivisionFormData";
};
struct EditHeadFormData : Organization {
  static constexpr std::string_view kTypeName = "request.EditHeadFormData";
};

// One unit of an organisation. The info, label and token reads take the organisation too and
// answer nothing of another organisation's unit.
using Unit = lib::auth::SubdivisionKey;

// The unit is the parent: the answer holds its direct children, not the unit itself.
struct GetChild : Unit {
  static constexpr std::string_view kTypeName = "request.GetChild";
};
// The unit is where the search starts. The person found may head a unit above it.
struct GetShef : Unit {
  static constexpr std::string_view kTypeName = "request.GetShef";
};
// The unit is the top of the subtree and is part of the answer.
struct GetSubdivisionsDown : Unit {
  static constexpr std::string_view kTypeName = "request.GetSubdivisionsDown";
};
// Also the params of GetSubdivisionToken.
struct GetSubdivisionInfo : Unit {
  static constexpr std::string_view kTypeName = "request.GetSubdivisionInfo";
};
// The name is read without a test for deletion, so a deleted unit still has a label.
struct GetSubdivisionLabels : Unit {
  static constexpr std::string_view kTypeName = "request.GetSubdivisionLabels";
};

struct EditSubdivisionFormData {
  static constexpr std::string_view kTypeName = "request.EditSubdivisionFormData";

  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;

  bool IsValid() const { return IsID(OrganizationID) && IsID(SubdivisionID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = EditSubdivisionFormData;
    // Here "u" is the unit. In UsersPage, DeleteSubdivision and MoveUserToSubdivision the unit is
    // "s", and in the last of these "u" is the user, so the keys cannot be carried over from one
    // record to another.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("u"));
  }
};

struct GetType {
  static constexpr std::string_view kTypeName = "request.GetType";

  std::uint64_t OrganizationID = 0;
  std::uint64_t TypeID = 0;

  // Both ids are needed because a type is looked up within its organisation.
  bool IsValid() const { return IsID(OrganizationID) && IsID(TypeID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetType;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(TypeID).Json("t"));
  }
};

// The longest search text taken, in bytes. No list applies it yet; it is bounded all the same.
inline constexpr std::size_t kMaxQuery = 256;

// One page of the users of a set of units, by user id.
struct UsersPage {
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  // Bounded in bytes, not letters: 128 letters of two bytes each in UTF-8 already make 256.
  std::string Query;
  lib::paginator::Limiter Limiter;  // 1 to 999 rows

  bool IsValid() const {
    return IsID(OrganizationID) && IsID(SubdivisionID) && types::FitsText(Query, kMaxQuery) && Limiter.IsValid();
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UsersPage;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"),
                            TOLM_FIELD(Query).Json("q").OmitEmpty(), TOLM_FIELD(Limiter).Json("l"));
  }
};

// The three page records share fields and checks and differ in the units they cover: this one
// takes the unit alone, GetUsersDown the unit and those below it, GetUsersUp the unit and those
// above it.
struct GetSubdivisionUsers : UsersPage {
  static constexpr std::string_view kTypeName = "request.GetSubdivisionUsers";
};
struct GetUsersDown : UsersPage {
  static constexpr std::string_view kTypeName = "request.GetUsersDown";
};
struct GetUsersUp : UsersPage {
  static constexpr std::string_view kTypeName = "request.GetUsersUp";
};

struct DeleteSubdivision {
  static constexpr std::string_view kTypeName = "request.DeleteSubdivision";

  std::uint64_t SubdivisionID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t ChangerID = 0;

  // The changer is required along with the target, because the deletion is passed on with the id
  // of the user who makes it.
  bool IsValid() const { return IsID(SubdivisionID) && IsID(OrganizationID) && IsID(ChangerID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteSubdivision;
    return record::Describe(TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"),
                            TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(ChangerID).Json("c").Db("changer_id"));
  }
};

struct DeleteType {
  static constexpr std::string_view kTypeName = "request.DeleteType";

  std::uint64_t OrganizationID = 0;
  std::uint64_t TypeID = 0;
  std::uint64_t ChangerID = 0;

  // All three ids must be set: two find the type and the third is written to its row as the
  // changer.
  bool IsValid() const { return IsID(OrganizationID) && IsID(TypeID) && IsID(ChangerID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteType;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(TypeID).Json("t").Db("type_id"),
                            TOLM_FIELD(ChangerID).Json("c").Db("changer_id"));
  }
};

// A user into another unit of the same organisation.
struct MoveUserToSubdivision {
  static constexpr std::string_view kTypeName = "request.MoveUserToSubdivision";

  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;  // the target unit
  std::uint64_t ChangerID = 0;

  // The unit the user leaves is not asked for; the statement takes it from the user's own row. A
  // target equal to the present unit is valid here.
  bool IsValid() const { return IsID(UserID) && IsID(OrganizationID) && IsID(SubdivisionID) && IsID(ChangerID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = MoveUserToSubdivision;
    return record::Describe(
        TOLM_FIELD(UserID).Json("u").Db("user_id"), TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
        TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"), TOLM_FIELD(ChangerID).Json("c").Db("changer_id"));
  }
};

}  // namespace services::subdivisions::request
