// The signed-in user as the whole system sees it: put into every request's context
// under "CurrentUser", handed to pages, carried in service parameters and events.
// An empty record (UserID 0) is an anonymous request.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/sqltypes.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace lib::auth {

// The rights check of the catalogue: (the user's right ids, a right label) -> held.
using AccessCheckerFunc = bool (*)(std::span<const std::uint64_t> rights, std::string_view label);

struct User {
  std::uint64_t UserID = 0;
  std::string Login;
  std::string Email;
  bool EmailIsNotConfirmed = false;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  bool IsAdmin = false;
  lib::sql::Date PasswordExpirationDate;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string SubdivisionName;
  std::string SubdivisionType;
  bool IsHeadCompany = false;
  std::uint8_t TimezoneID = 0;
  std::vector<std::uint64_t> Rights;  // right ids of the catalogue, each once
  std::vector<std::uint64_t> Childs;  // the user's subdivision and every one below it
  std::string Phone;
  std::string SessionID;  // from the request's cookie; never serialised

  static constexpr std::string_view kTypeName = "auth.User";

  bool IsAuth() const { return UserID != 0; }
  // Signed in as someone of a known organisation: whom most requests made on a user's behalf need.
  bool IsActing() const { return UserID != 0 && OrganizationID != 0; }
  bool PasswordIsExpired() const;
  // Administrators hold every label; otherwise the checker decides, and without one
  // nobody passes (the check fails closed).
  bool HasAccess(AccessCheckerFunc checker, std::string_view label) const;
  // Whether the subdivision is the user's own or lies below it.
  bool HoldsSubdivision(std::uint64_t subdivision_id) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = User;
    return record::Describe(TOLM_FIELD(UserID).Json("i").Db("user_id"), TOLM_FIELD(Login).Json("g").Db("user_login"),
                            TOLM_FIELD(Email).Json("e").Db("user_email"),
                            TOLM_FIELD(EmailIsNotConfirmed).Json("E").OmitEmpty().Db("email_is_not_confirmed"),
                            TOLM_FIELD(UserFirstname).Json("f").Db("user_firstname"),
                            TOLM_FIELD(UserLastname).Json("l").OmitEmpty().Db("user_lastname"),
                            TOLM_FIELD(UserMiddlename).Json("m").OmitEmpty().Db("user_middlename"),
                            TOLM_FIELD(IsAdmin).Json("a").OmitEmpty().Db("is_admin"),
                            TOLM_FIELD(PasswordExpirationDate).Json("p").Db("password_expiration_date"),
                            TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"),
                            TOLM_FIELD(SubdivisionName).Json("n").Db("subdivision_name"),
                            TOLM_FIELD(SubdivisionType).Json("y").Db("subdivision_type"),
                            TOLM_FIELD(IsHeadCompany).Json("h").OmitEmpty().Db("is_head"),
                            TOLM_FIELD(TimezoneID).Json("t").OmitEmpty().Db("timezone_id"),
                            TOLM_FIELD(Rights).Json("r").OmitEmpty().Db("rights"),
                            TOLM_FIELD(Childs).Json("c").OmitEmpty().Db("childs"),
                            TOLM_FIELD(Phone).Json("ph").OmitEmpty().Db("user_phone"), TOLM_FIELD(SessionID).NoJson());
  }
};
TOLM_RECORD_JSON(User);

}  // namespace lib::auth
