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
    return record::Describe(
        record::F("UserID", &User::UserID).Json("q").Db("user_id"),
        record::F("OrganizationID", &User::OrganizationID).Json("w").OmitEmpty().Db("organization_id"),
        record::F("SubdivisionID", &User::SubdivisionID).Json("e").OmitEmpty().Db("subdivision_id"),
        record::F("SubdivisionName", &User::SubdivisionName).Json("r").OmitEmpty().Db("subdivision_name"),
        record::F("SubdivisionFullName", &User::SubdivisionFullName).Json("t").OmitEmpty().Db("subdivision_full_name"),
        record::F("Login", &User::Login).Json("y").OmitEmpty().Db("user_login"),
        record::F("Email", &User::Email).Json("u").OmitEmpty().Db("user_email"),
        record::F("EmailIsConfirmed", &User::EmailIsConfirmed).Json("i").OmitEmpty().Db("email_is_confirmed"),
        record::F("UserFirstname", &User::UserFirstname).Json("o").OmitEmpty().Db("user_firstname"),
        record::F("UserLastname", &User::UserLastname).Json("p").OmitEmpty().Db("user_lastname"),
        record::F("UserMiddlename", &User::UserMiddlename).Json("a").OmitEmpty().Db("user_middlename"),
        record::F("UserJobTitle", &User::UserJobTitle).Json("s").OmitEmpty().Db("user_job_title"),
        record::F("UserPhone", &User::UserPhone).Json("d").OmitEmpty().Db("user_phone"),
        record::F("IsAdmin", &User::IsAdmin).Json("f").OmitEmpty().Db("is_admin"),
        record::F("IsBlocked", &User::IsBlocked).Json("g").OmitEmpty().Db("is_blocked"),
        record::F("IsDeleted", &User::IsDeleted).Json("h").OmitEmpty().Db("is_deleted"),
        record::F("IsShef", &User::IsShef).Json("j").OmitEmpty().Db("is_shef"),
        record::F("GroupsList", &User::GroupsList).Json("k"), record::F("RolesList", &User::RolesList).Json("l"));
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
    return record::Describe(record::F("SubdivisionID", &Subdivision::SubdivisionID).Json("i"),
                            record::F("Name", &Subdivision::Name).Json("n"),
                            record::F("Level", &Subdivision::Level).Json("l"));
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
    return record::Describe(record::F("Users", &PersonalUsersList::Users).Json("u").Db("users"),
                            record::F("Total", &PersonalUsersList::Total).Json("t").Db("total"),
                            record::F("Subdivisions", &PersonalUsersList::Subdivisions).Json("s").Db("subdivisions"));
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
    return record::Describe(
        record::F("UserID", &Option::UserID).Json("q").Db("user_id"),
        record::F("OrganizationID", &Option::OrganizationID).Json("w").OmitEmpty().Db("organization_id"),
        record::F("SubdivisionID", &Option::SubdivisionID).Json("e").OmitEmpty().Db("subdivision_id"),
        record::F("UserFirstname", &Option::UserFirstname).Json("o").OmitEmpty().Db("user_firstname"),
        record::F("UserLastname", &Option::UserLastname).Json("p").OmitEmpty().Db("user_lastname"),
        record::F("UserMiddlename", &Option::UserMiddlename).Json("a").OmitEmpty().Db("user_middlename"));
  }
};

}  // namespace services::users::response
