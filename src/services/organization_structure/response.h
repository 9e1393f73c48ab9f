// Answers of the organisation-structure service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/record/record.h"

namespace services::organization_structure::response {

// One row of the server's GetChildren query; the database names below match the columns selected
// there, in the same order.
struct ChildOrganization {
  std::uint64_t OrganizationID = 0;
  // Filled from the parent_id column. Since the answer is a flat list, this link is what lets a
  // caller rebuild the tree: a row with id 3 and head 2 belongs under the row with id 2.
  std::uint64_t HeadOrganizationID = 0;
  std::string OrganizationName;
  std::string OrganizationFullName;
  std::string OrganizationType;
  std::string OrganizationStatus;
  // Comes straight from the stored function's level column and is signed, unlike the ids.
  std::int64_t Level = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ChildOrganization;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("i").Db("organization_id"),
                            TOLM_FIELD(HeadOrganizationID).Json("h").Db("parent_id"),
                            TOLM_FIELD(OrganizationName).Json("n").Db("organization_name"),
                            TOLM_FIELD(OrganizationFullName).Json("f").Db("organization_full_name"),
                            TOLM_FIELD(OrganizationType).Json("t").Db("organization_type"),
                            TOLM_FIELD(OrganizationStatus).Json("s").Db("organization_status"),
                            TOLM_FIELD(Level).Json("l").Db("level"));
  }
};

// A user joined with the organisation they belong to. Two users of one organisation come as two
// entries that each repeat the organisation's fields.
struct ChildUser {
  std::uint64_t UserID = 0;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::uint64_t OrganizationID = 0;
  std::uint64_t HeadOrganizationID = 0;
  std::string OrganizationName;
  std::string OrganizationFullName;
  std::string OrganizationType;
  std::string OrganizationStatus;
  std::int64_t Level = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ChildUser;
    // The first letter of a key tells user fields from organisation fields, which would clash with
    // the one-letter keys used elsewhere: "ul" is the last name and "ol" the level, where both
    // would be "l".
    return record::Describe(
        TOLM_FIELD(UserID).Json("ui").Db("user_id"), TOLM_FIELD(UserFirstname).Json("uf").Db("user_firstname"),
        TOLM_FIELD(UserLastname).Json("ul").Db("user_lastname"),
        TOLM_FIELD(UserMiddlename).Json("um").Db("user_middlename"),
        TOLM_FIELD(OrganizationID).Json("oi").Db("organization_id"),
        TOLM_FIELD(HeadOrganizationID).Json("oh").Db("parent_id"),
        TOLM_FIELD(OrganizationName).Json("on").Db("organization_name"),
        TOLM_FIELD(OrganizationFullName).Json("of").Db("organization_full_name"),
        TOLM_FIELD(OrganizationType).Json("ot").Db("organization_type"),
        TOLM_FIELD(OrganizationStatus).Json("os").Db("organization_status"), TOLM_FIELD(Level).Json("ol").Db("level"));
  }
};

}  // namespace services::organization_structure::response
