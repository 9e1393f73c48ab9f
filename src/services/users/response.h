// Answers of the users service.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace services::users::response {

struct User {
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string SubdivisionName;
  std::string SubdivisionFullName;
  std::string Login;
  std::string Email;
  bool EmailIsConfirmed = false;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::string UserJobTitle;
  std::string UserPhone;
  bool IsAdmin = false;
  bool IsBlocked = false;
  bool IsDeleted = false;
  bool IsShef = false;  // heads the own subdivision
  std::vector<std::string> GroupsList;
  std::vector<std::string> RolesList;

  template <class = void>
  static constexpr auto Fields() {
    using Self = User;
    return record::Describe(TOLM_FIELD(UserID).Json("q").Db("user_id"),
                            TOLM_FIELD(OrganizationID).Json("w").OmitEmpty().Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("e").OmitEmpty().Db("subdivision_id"),
                            TOLM_FIELD(SubdivisionName).Json("r").OmitEmpty().Db("subdivision_name"),
                            TOLM_FIELD(SubdivisionFullName).Json("t").OmitEmpty().Db("subdivision_full_name"),
                            TOLM_FIELD(Login).Json("y").OmitEmpty().Db("user_login"),
                            TOLM_FIELD(Email).Json("u").OmitEmpty().Db("user_email"),
                            TOLM_FIELD(EmailIsConfirmed).Json("i").OmitEmpty().Db("email_is_confirmed"),
                            TOLM_FIELD(UserFirstname).Json("o").OmitEmpty().Db("user_firstname"),
                            TOLM_FIELD(UserLastname).Json("p").OmitEmpty().Db("user_lastname"),
                            TOLM_FIELD(UserMiddlename).Json("a").OmitEmpty().Db("user_middlename"),
                            TOLM_FIELD(UserJobTitle).Json("s").OmitEmpty().Db("user_job_title"),
                            TOLM_FIELD(UserPhone).Json("d").OmitEmpty().Db("user_phone"),
                            TOLM_FIELD(IsAdmin).Json("f").OmitEmpty().Db("is_admin"),
                            TOLM_FIELD(IsBlocked).Json("g").OmitEmpty().Db("is_blocked"),
                            TOLM_FIELD(IsDeleted).Json("h").OmitEmpty().Db("is_deleted"),
                            TOLM_FIELD(IsShef).Json("j").OmitEmpty().Db("is_shef"), TOLM_FIELD(GroupsList).Json("k"),
                            TOLM_FIELD(RolesList).Json("l"));
  }
};

// Users as the database writes them into a JSON column.
struct Users {
  std::vector<User> Items;
  // A text or bytes column; anything else fails with "Incompatible type for Users".
  base::Result<> Scan(std::optional<std::string_view> source);
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};
void JsonEncode(::json::Writer& w, const Users& v);
base::Result<> JsonDecode(const nlohmann::json& j, Users& v);

struct Subdivision {
  std::uint64_t SubdivisionID = 0;
  std::string Name;
  std::uint8_t Level = 0;  // labels of the tree path

  template <class = void>
  static constexpr auto Fields() {
    using Self = Subdivision;
    return record::Describe(TOLM_FIELD(SubdivisionID).Json("i"), TOLM_FIELD(Name).Json("n"),
                            TOLM_FIELD(Level).Json("l"));
  }
};

struct Subdivisions {
  std::vector<Subdivision> Items;
  // Anything but a text or bytes column fails with "Incompatible type for Subdivisions".
  base::Result<> Scan(std::optional<std::string_view> source);
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};
void JsonEncode(::json::Writer& w, const Subdivisions& v);
base::Result<> JsonDecode(const nlohmann::json& j, Subdivisions& v);

struct PersonalUsersList {
  response::Users Users;                // one page
  std::uint64_t Total = 0;              // users that pass the search, before paging
  response::Subdivisions Subdivisions;  // the whole subtree of the root

  template <class = void>
  static constexpr auto Fields() {
    using Self = PersonalUsersList;
    return record::Describe(TOLM_FIELD(Users).Json("u").Db("users"), TOLM_FIELD(Total).Json("t").Db("total"),
                            TOLM_FIELD(Subdivisions).Json("s").Db("subdivisions"));
  }
};

// A user as a picker entry.
struct Option {
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Option;
    return record::Describe(TOLM_FIELD(UserID).Json("q").Db("user_id"),
                            TOLM_FIELD(OrganizationID).Json("w").OmitEmpty().Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("e").OmitEmpty().Db("subdivision_id"),
                            TOLM_FIELD(UserFirstname).Json("o").OmitEmpty().Db("user_firstname"),
                            TOLM_FIELD(UserLastname).Json("p").OmitEmpty().Db("user_lastname"),
                            TOLM_FIELD(UserMiddlename).Json("a").OmitEmpty().Db("user_middlename"));
  }
};

}  // namespace services::users::response
