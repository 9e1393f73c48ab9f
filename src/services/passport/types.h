// Records of the passport service: the user account with its e-mail, identity document and
// trusted addresses, and the registration data of subdivisions (addresses, phones, bank
// details, codes, common information).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace services::passport::types {

// The longest texts of an account, in characters: login and names, e-mail, job title, phone.
inline constexpr std::size_t kMaxNameChars = 64;
inline constexpr std::size_t kMaxEmailChars = 255;
inline constexpr std::size_t kMaxJobTitleChars = 255;
inline constexpr std::size_t kMaxPhoneChars = 100;

// At most max characters and no control character: one line of text.
bool IsLine(std::string_view text, std::size_t max);

// The stored user account; params of AddUser and UpdateUser, result of GetUser and GetUsers.
struct User {
  static constexpr std::string_view kTypeName = "types.User";

  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string Login;
  std::string Email;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::string UserJobTitle;
  std::string UserPhone;
  bool IsAdmin = false;
  std::uint8_t TimezoneID = 0;
  std::uint64_t ChangerID = 0;

  // The ids set and every text one line within its bound.
  bool IsValid() const;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("UserID", &User::UserID).Json("q").Db("user_id"),
        record::F("OrganizationID", &User::OrganizationID).Json("w").Db("organization_id"),
        record::F("SubdivisionID", &User::SubdivisionID).Json("e").Db("subdivision_id"),
        record::F("Login", &User::Login).Json("y").OmitEmpty().Db("user_login"),
        record::F("Email", &User::Email).Json("u").OmitEmpty().Db("user_email"),
        record::F("UserFirstname", &User::UserFirstname).Json("o").OmitEmpty().Db("user_firstname"),
        record::F("UserLastname", &User::UserLastname).Json("p").OmitEmpty().Db("user_lastname"),
        record::F("UserMiddlename", &User::UserMiddlename).Json("a").OmitEmpty().Db("user_middlename"),
        record::F("UserJobTitle", &User::UserJobTitle).Json("s").OmitEmpty().Db("user_job_title"),
        record::F("UserPhone", &User::UserPhone).Json("d").OmitEmpty().Db("user_phone"),
        record::F("IsAdmin", &User::IsAdmin).Json("f").OmitEmpty().Db("is_admin"),
        record::F("TimezoneID", &User::TimezoneID).Json("h").Db("timezone_id"),
        record::F("ChangerID", &User::ChangerID).Json("g").Db("changer_id"));
  }
};

// A user kept as one JSON object in a column of another table (a task's author).
struct SUser : User {
  static constexpr std::string_view kTypeName = "types.SUser";
  // From a text or bytes column holding the object; NULL fails with "Incompatible type for
  // users", malformed JSON with the decoder's message. On failure the record is unchanged.
  base::Result<> Scan(std::optional<std::string_view> source);
};

struct UserEmail {
  static constexpr std::string_view kTypeName = "types.UserEmail";

  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string Email;
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0 && IsLine(Email, kMaxEmailChars);
  }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserID", &UserEmail::UserID).Json("i").Db("user_id"),
                            record::F("OrganizationID", &UserEmail::OrganizationID).Json("o").Db("organization_id"),
                            record::F("SubdivisionID", &UserEmail::SubdivisionID).Json("s").Db("subdivision_id"),
                            record::F("Email", &UserEmail::Email).Json("e").Db("user_email"),
                            record::F("ChangerID", &UserEmail::ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

// The identity document; the issue date travels as "dd.mm.yyyy", empty when not set.
struct UserPassport {
  static constexpr std::string_view kTypeName = "types.UserPassport";

  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string PassportSeries;
  std::string PassportNumber;
  std::string PassportIssueDate;
  std::string PassportIssuedBy;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("UserID", &UserPassport::UserID).Json("q").Db("user_id"),
        record::F("OrganizationID", &UserPassport::OrganizationID).Json("w").OmitEmpty().Db("organization_id"),
        record::F("SubdivisionID", &UserPassport::SubdivisionID).Json("e").Db("subdivision_id"),
        record::F("PassportSeries", &UserPassport::PassportSeries).Json("r").OmitEmpty().Db("passport_series"),
        record::F("PassportNumber", &UserPassport::PassportNumber).Json("t").OmitEmpty().Db("passport_number"),
        record::F("PassportIssueDate", &UserPassport::PassportIssueDate)
            .Json("y")
            .OmitEmpty()
            .Db("passport_issue_date"),
        record::F("PassportIssuedBy", &UserPassport::PassportIssuedBy).Json("u").OmitEmpty().Db("passport_issued_by"),
        record::F("ChangerID", &UserPassport::ChangerID).Json("i").OmitEmpty().Db("changer_id"));
  }
};

inline constexpr std::string_view kJuridicalAddress = "juridical_address";
inline constexpr std::string_view kPhysicalAddress = "physical_address";
inline constexpr std::string_view kPostalAddress = "postal_address";

bool IsAddressType(std::string_view type);

struct Address {
  static constexpr std::string_view kTypeName = "types.Address";

  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string Type;
  std::uint16_t CountryID = 0;
  std::string City;
  std::string Street;
  std::string House;
  std::string PostalCode;
  std::string OKATO;
  std::uint64_t ChangerID = 0;
  std::string Error;  // a caller's note on this row while checking a form; never stored

  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0 && IsAddressType(Type); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("OrganizationID", &Address::OrganizationID).Json("q").OmitEmpty().Db("organization_id"),
        record::F("SubdivisionID", &Address::SubdivisionID).Json("w").OmitEmpty().Db("subdivision_id"),
        record::F("Type", &Address::Type).Json("e").Db("type"),
        record::F("CountryID", &Address::CountryID).Json("r").Db("country_id"),
        record::F("City", &Address::City).Json("t").Db("city"),
        record::F("Street", &Address::Street).Json("y").Db("street"),
        record::F("House", &Address::House).Json("u").Db("house"),
        record::F("PostalCode", &Address::PostalCode).Json("i").Db("postal_code"),
        record::F("OKATO", &Address::OKATO).Json("o").Db("okato"),
        record::F("ChangerID", &Address::ChangerID).Json("p").OmitEmpty().Db("changer_id"),
        record::F("Error", &Address::Error).Json("err").OmitEmpty());
  }
};

// A list of addresses: params of UpdateAddresses, result of GetAddresses. Travels as a JSON
// array; an empty list is written as null.
struct Addresses {
  static constexpr std::string_view kTypeName = "types.Addresses";
  std::vector<Address> Items;

  bool IsValid() const {
    for (const auto& a : Items)
      if (!a.IsValid()) return false;
    return true;
  }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};

void JsonEncode(::json::Writer& w, const Addresses& v);
base::Result<> JsonDecode(const nlohmann::json& j, Addresses& v);

struct Phone {
  static constexpr std::string_view kTypeName = "types.Phone";

  std::uint64_t PhoneID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string Title;
  std::string Description;
  std::string Code;
  std::string Number;
  std::string ExtensionNumber;
  bool IsPrimary = false;
  std::uint64_t ChangerID = 0;
  std::string Error;  // a caller's note on this row; never sent or stored

  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0 && !Title.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("PhoneID", &Phone::PhoneID).Json("q").Db("phone_id"),
        record::F("OrganizationID", &Phone::OrganizationID).Json("w").Db("organization_id"),
        record::F("SubdivisionID", &Phone::SubdivisionID).Json("e").Db("subdivision_id"),
        record::F("Title", &Phone::Title).Json("r").Db("title"),
        record::F("Description", &Phone::Description).Json("t").OmitEmpty().Db("description"),
        record::F("Code", &Phone::Code).Json("y").Db("code"),
        record::F("Number", &Phone::Number).Json("u").Db("number"),
        record::F("ExtensionNumber", &Phone::ExtensionNumber).Json("i").OmitEmpty().Db("extension_number"),
        record::F("IsPrimary", &Phone::IsPrimary).Json("o").OmitEmpty().Db("is_primary"),
        record::F("ChangerID", &Phone::ChangerID).Json("p").OmitEmpty().Db("changer_id"),
        record::F("Error", &Phone::Error).NoJson());
  }
};

// A list of phones: params of UpdatePhones, result of GetPhones; empty is written as null.
struct Phones {
  static constexpr std::string_view kTypeName = "types.Phones";
  std::vector<Phone> Items;

  bool IsValid() const {
    for (const auto& p : Items)
      if (!p.IsValid()) return false;
    return true;
  }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};

void JsonEncode(::json::Writer& w, const Phones& v);
base::Result<> JsonDecode(const nlohmann::json& j, Phones& v);

struct BankingInfo {
  static constexpr std::string_view kTypeName = "types.BankingInfo";

  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string NameOfBank;
  std::string BIK;
  std::string KS;
  std::string RS;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OrganizationID", &BankingInfo::OrganizationID).Json("o").Db("organization_id"),
                            record::F("SubdivisionID", &BankingInfo::SubdivisionID).Json("s").Db("subdivision_id"),
                            record::F("NameOfBank", &BankingInfo::NameOfBank).Json("n").Db("name_of_bank"),
                            record::F("BIK", &BankingInfo::BIK).Json("b").Db("bik"),
                            record::F("KS", &BankingInfo::KS).Json("k").Db("ks"),
                            record::F("RS", &BankingInfo::RS).Json("r").Db("rs"),
                            record::F("ChangerID", &BankingInfo::ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

// Registration codes. The organisation travels under "q": "o" is the OGRN.
struct Codes {
  static constexpr std::string_view kTypeName = "types.Codes";

  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string INN;
  std::string KPP;
  std::string OGRN;
  std::string IKO;
  std::uint64_t ChangerID = 0;

  // The INN must pass the taxpayer-number check (empty passes).
  bool IsValid() const;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OrganizationID", &Codes::OrganizationID).Json("q").Db("organization_id"),
                            record::F("SubdivisionID", &Codes::SubdivisionID).Json("s").Db("subdivision_id"),
                            record::F("INN", &Codes::INN).Json("i").Db("code_inn"),
                            record::F("KPP", &Codes::KPP).Json("k").Db("code_kpp"),
                            record::F("OGRN", &Codes::OGRN).Json("o").Db("code_ogrn"),
                            record::F("IKO", &Codes::IKO).Json("ik").Db("code_iko"),
                            record::F("ChangerID", &Codes::ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

struct CommonInfo {
  static constexpr std::string_view kTypeName = "types.CommonInfo";

  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string Name;
  std::string FullName;
  std::int64_t TimeZoneID = 0;
  std::int64_t LegalFormID = 0;
  std::int64_t SmallMediumBusinessesID = 0;
  std::int64_t ConfigurationPropertyID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0 && !Name.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("OrganizationID", &CommonInfo::OrganizationID).Json("r").Db("organization_id"),
        record::F("SubdivisionID", &CommonInfo::SubdivisionID).Json("s").Db("subdivision_id"),
        record::F("Name", &CommonInfo::Name).Json("w").Db("subdivision_name"),
        record::F("FullName", &CommonInfo::FullName).Json("e").Db("subdivision_full_name"),
        record::F("TimeZoneID", &CommonInfo::TimeZoneID).Json("y").OmitEmpty().Db("timezone_id"),
        record::F("LegalFormID", &CommonInfo::LegalFormID).Json("u").OmitEmpty().Db("legal_form_id"),
        record::F("SmallMediumBusinessesID", &CommonInfo::SmallMediumBusinessesID)
            .Json("i")
            .OmitEmpty()
            .Db("small_medium_businesses_id"),
        record::F("ConfigurationPropertyID", &CommonInfo::ConfigurationPropertyID)
            .Json("o")
            .OmitEmpty()
            .Db("configuration_property_id"),
        record::F("ChangerID", &CommonInfo::ChangerID).Json("a").Db("changer_id"));
  }
};

}  // namespace services::passport::types
