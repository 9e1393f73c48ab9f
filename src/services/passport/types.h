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
// Like the other limits here, this counts characters and is inclusive: 255 pass, 256 do not.
inline constexpr std::size_t kMaxEmailChars = 255;
inline constexpr std::size_t kMaxJobTitleChars = 255;
inline constexpr std::size_t kMaxPhoneChars = 100;

// At most max characters and no control character: one line of text.
bool IsLine(std::string_view text, std::size_t max);

// The stored user account; params of AddUser and UpdateUser, result of GetUser and GetUsers.
struct User {
  static constexpr std::string_view kTypeName = "types.User";

  // Stays 0 for a user about to be added, as AddUser does not pass it on. UpdateUser needs it to
  // find the row.
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  // Written by AddUser alone. GetUser and GetUsers do not select it, so it is empty in their
  // answers.
  std::string Login;
  // Filled by GetUsers but not by GetUser. After creation it is changed through UpdateUserEmail,
  // not UpdateUser.
  std::string Email;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::string UserJobTitle;
  std::string UserPhone;
  // Taken into account only by AddUser. False is left out of the JSON, so a missing key and false
  // mean the same.
  bool IsAdmin = false;
  // One byte wide, so ids above 255 do not fit; CommonInfo holds its time zone in 64 bits.
  std::uint8_t TimezoneID = 0;
  std::uint64_t ChangerID = 0;

  // The ids set and every text one line within its bound.
  bool IsValid() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = User;
    // The Db names bind fields to result columns, so the order here need not follow the SELECTs,
    // which list the last name before the first. Empty texts are left out of the JSON, while the
    // ids and the time zone are written even when 0.
    return record::Describe(
        TOLM_FIELD(UserID).Json("q").Db("user_id"), TOLM_FIELD(OrganizationID).Json("w").Db("organization_id"),
        TOLM_FIELD(SubdivisionID).Json("e").Db("subdivision_id"),
        TOLM_FIELD(Login).Json("y").OmitEmpty().Db("user_login"),
        TOLM_FIELD(Email).Json("u").OmitEmpty().Db("user_email"),
        TOLM_FIELD(UserFirstname).Json("o").OmitEmpty().Db("user_firstname"),
        TOLM_FIELD(UserLastname).Json("p").OmitEmpty().Db("user_lastname"),
        TOLM_FIELD(UserMiddlename).Json("a").OmitEmpty().Db("user_middlename"),
        TOLM_FIELD(UserJobTitle).Json("s").OmitEmpty().Db("user_job_title"),
        TOLM_FIELD(UserPhone).Json("d").OmitEmpty().Db("user_phone"),
        TOLM_FIELD(IsAdmin).Json("f").OmitEmpty().Db("is_admin"), TOLM_FIELD(TimezoneID).Json("h").Db("timezone_id"),
        TOLM_FIELD(ChangerID).Json("g").Db("changer_id"));
  }
};

// A user kept as one JSON object in a column of another table (a task's author).
struct SUser : User {
  static constexpr std::string_view kTypeName = "types.SUser";
  // From a text or bytes column holding the object; NULL fails with "Incompatible type for
  // users", malformed JSON with the decoder's message. On failure the record is unchanged.
  base::Result<> Scan(std::optional<std::string_view> source);
};

// Serves both directions: result of GetUserEmail, where ChangerID stays 0 and is left out, and
// params of UpdateUserEmail, where the changer is required.
struct UserEmail {
  static constexpr std::string_view kTypeName = "types.UserEmail";

  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string Email;
  std::uint64_t ChangerID = 0;

  // Checks length and control characters only. An empty text or one without "@" passes, so this is
  // no proof of a usable address.
  bool IsValid() const {
    return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0 && IsLine(Email, kMaxEmailChars);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserEmail;
    // "e" is the e-mail in this record, whereas in User the same letter is the subdivision and the
    // e-mail is "u".
    return record::Describe(
        TOLM_FIELD(UserID).Json("i").Db("user_id"), TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
        TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"), TOLM_FIELD(Email).Json("e").Db("user_email"),
        TOLM_FIELD(ChangerID).Json("c").OmitEmpty().Db("changer_id"));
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
  // Sent as "31.12.2015" and turned into "2015-12-31" by IssueDateForDatabase before it is stored.
  // An empty text clears the stored date.
  std::string PassportIssueDate;
  std::string PassportIssuedBy;
  std::uint64_t ChangerID = 0;

  // Only the ids are checked. The document's texts may be empty, and UpdateUserPassport then
  // overwrites the stored ones with that.
  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserPassport;
    // Empty texts are left out of the JSON, so a reader sees a missing key where a part of the
    // document is not filled in. The organisation is also left out when 0, unlike the user and the
    // subdivision.
    return record::Describe(TOLM_FIELD(UserID).Json("q").Db("user_id"),
                            TOLM_FIELD(OrganizationID).Json("w").OmitEmpty().Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("e").Db("subdivision_id"),
                            TOLM_FIELD(PassportSeries).Json("r").OmitEmpty().Db("passport_series"),
                            TOLM_FIELD(PassportNumber).Json("t").OmitEmpty().Db("passport_number"),
                            TOLM_FIELD(PassportIssueDate).Json("y").OmitEmpty().Db("passport_issue_date"),
                            TOLM_FIELD(PassportIssuedBy).Json("u").OmitEmpty().Db("passport_issued_by"),
                            TOLM_FIELD(ChangerID).Json("i").OmitEmpty().Db("changer_id"));
  }
};

// These three texts are the stored values of the type column and are spelled out again in the
// ORDER BY of GetAddresses, so a change has to be made in both places.
inline constexpr std::string_view kJuridicalAddress = "juridical_address";
inline constexpr std::string_view kPhysicalAddress = "physical_address";
inline constexpr std::string_view kPostalAddress = "postal_address";

// True for exactly the three constants above, and case-sensitive.
bool IsAddressType(std::string_view type);

// Has no id of its own: organisation, subdivision and type together pick the row that
// UpdateAddresses changes.
struct Address {
  static constexpr std::string_view kTypeName = "types.Address";

  // Left at 0 in the items of GetAddresses. A caller who sends such an item back has to set this,
  // the subdivision and the changer first, or IsValid refuses it.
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

  // The place itself may be blank: country, city and the other texts are not checked.
  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0 && IsAddressType(Type); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Address;
    // Error has no Db column, so it stays out of the table, but it does travel under "err" when it
    // is not empty.
    return record::Describe(
        TOLM_FIELD(OrganizationID).Json("q").OmitEmpty().Db("organization_id"),
        TOLM_FIELD(SubdivisionID).Json("w").OmitEmpty().Db("subdivision_id"), TOLM_FIELD(Type).Json("e").Db("type"),
        TOLM_FIELD(CountryID).Json("r").Db("country_id"), TOLM_FIELD(City).Json("t").Db("city"),
        TOLM_FIELD(Street).Json("y").Db("street"), TOLM_FIELD(House).Json("u").Db("house"),
        TOLM_FIELD(PostalCode).Json("i").Db("postal_code"), TOLM_FIELD(OKATO).Json("o").Db("okato"),
        TOLM_FIELD(ChangerID).Json("p").OmitEmpty().Db("changer_id"), TOLM_FIELD(Error).Json("err").OmitEmpty());
  }
};

// A list of addresses: params of UpdateAddresses, result of GetAddresses. Travels as a JSON
// array; an empty list is written as null.
struct Addresses {
  static constexpr std::string_view kTypeName = "types.Addresses";
  std::vector<Address> Items;

  // True for an empty list, which UpdateAddresses then accepts without changing anything. One
  // invalid address refuses them all.
  bool IsValid() const {
    for (const auto& a : Items)
      if (!a.IsValid()) return false;
    return true;
  }
  template <class = void>
  static constexpr auto Fields() {
    // Describes no field, because the record travels as a bare array through the JsonEncode and
    // JsonDecode below, not as an object with an "Items" key.
    return record::Describe();
  }
};

// Declared in the namespace of Addresses, so an unqualified call finds it by the argument's type.
void JsonEncode(::json::Writer& w, const Addresses& v);
base::Result<> JsonDecode(const nlohmann::json& j, Addresses& v);

struct Phone {
  static constexpr std::string_view kTypeName = "types.Phone";

  // Not needed for AddPhone, so IsValid does not ask for it; UpdatePhones finds the row by it.
  std::uint64_t PhoneID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string Title;
  std::string Description;
  std::string Code;
  std::string Number;
  std::string ExtensionNumber;
  // Meaningful only in what GetPhones returns: AddPhone stores false and UpdatePhones leaves the
  // column alone.
  bool IsPrimary = false;
  std::uint64_t ChangerID = 0;
  std::string Error;  // a caller's note on this row; never sent or stored

  // The title is the only text required; code and number may be empty.
  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0 && !Title.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Phone;
    // Unlike in Address, the Error note is marked NoJson and so never reaches the other side.
    // Description and extension are left out when empty, but code and number are written even
    // then.
    return record::Describe(
        TOLM_FIELD(PhoneID).Json("q").Db("phone_id"), TOLM_FIELD(OrganizationID).Json("w").Db("organization_id"),
        TOLM_FIELD(SubdivisionID).Json("e").Db("subdivision_id"), TOLM_FIELD(Title).Json("r").Db("title"),
        TOLM_FIELD(Description).Json("t").OmitEmpty().Db("description"), TOLM_FIELD(Code).Json("y").Db("code"),
        TOLM_FIELD(Number).Json("u").Db("number"),
        TOLM_FIELD(ExtensionNumber).Json("i").OmitEmpty().Db("extension_number"),
        TOLM_FIELD(IsPrimary).Json("o").OmitEmpty().Db("is_primary"),
        TOLM_FIELD(ChangerID).Json("p").OmitEmpty().Db("changer_id"), TOLM_FIELD(Error).NoJson());
  }
};

// A list of phones: params of UpdatePhones, result of GetPhones; empty is written as null.
struct Phones {
  static constexpr std::string_view kTypeName = "types.Phones";
  std::vector<Phone> Items;

  // Same rule as for Addresses: an empty list is valid, and a single invalid phone refuses the
  // whole list.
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

// One record per subdivision, found by organisation and subdivision alone. UpdateBankingInfo
// writes all four texts at once, so a caller has to send the unchanged ones too.
struct BankingInfo {
  static constexpr std::string_view kTypeName = "types.BankingInfo";

  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string NameOfBank;
  std::string BIK;
  std::string KS;
  std::string RS;
  std::uint64_t ChangerID = 0;

  // The bank details are not checked for length or digits; only the ids are required.
  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = BankingInfo;
    // Each text is written even when empty, so the keys "n", "b", "k" and "r" are present for a
    // subdivision with no details yet. Only a changer of 0 is left out, as in the answer of
    // GetBankingInfo.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"),
                            TOLM_FIELD(NameOfBank).Json("n").Db("name_of_bank"), TOLM_FIELD(BIK).Json("b").Db("bik"),
                            TOLM_FIELD(KS).Json("k").Db("ks"), TOLM_FIELD(RS).Json("r").Db("rs"),
                            TOLM_FIELD(ChangerID).Json("c").OmitEmpty().Db("changer_id"));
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
  // Not selected by GetCodes, so it is 0 and left out of the answer, but required for UpdateCodes.
  std::uint64_t ChangerID = 0;

  // The INN must pass the taxpayer-number check (empty passes).
  bool IsValid() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Codes;
    // IKO has the two-letter key "ik" because "i" is already the INN and "k" the KPP.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("q").Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"),
                            TOLM_FIELD(INN).Json("i").Db("code_inn"), TOLM_FIELD(KPP).Json("k").Db("code_kpp"),
                            TOLM_FIELD(OGRN).Json("o").Db("code_ogrn"), TOLM_FIELD(IKO).Json("ik").Db("code_iko"),
                            TOLM_FIELD(ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

// Maps to the subdivision's row in the subdivisions schema, not to a table of the passport schema.
struct CommonInfo {
  static constexpr std::string_view kTypeName = "types.CommonInfo";

  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string Name;
  std::string FullName;
  // This and the three ids after it are left out of the JSON when 0. UpdateCommonInfo passes all
  // four to the database as they are, so a 0 is sent as 0 and not as "leave unchanged".
  std::int64_t TimeZoneID = 0;
  std::int64_t LegalFormID = 0;
  std::int64_t SmallMediumBusinessesID = 0;
  std::int64_t ConfigurationPropertyID = 0;
  std::uint64_t ChangerID = 0;

  // The short name is required, while the full name may be empty.
  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0 && !Name.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = CommonInfo;
    // The letters differ from those of BankingInfo and Codes: the organisation is "r", "o" is the
    // configuration property and the changer is "a". The changer has no OmitEmpty, so the answer
    // of GetCommonInfo, which does not select it, carries "a" as 0.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("r").Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"),
                            TOLM_FIELD(Name).Json("w").Db("subdivision_name"),
                            TOLM_FIELD(FullName).Json("e").Db("subdivision_full_name"),
                            TOLM_FIELD(TimeZoneID).Json("y").OmitEmpty().Db("timezone_id"),
                            TOLM_FIELD(LegalFormID).Json("u").OmitEmpty().Db("legal_form_id"),
                            TOLM_FIELD(SmallMediumBusinessesID).Json("i").OmitEmpty().Db("small_medium_businesses_id"),
                            TOLM_FIELD(ConfigurationPropertyID).Json("o").OmitEmpty().Db("configuration_property_id"),
                            TOLM_FIELD(ChangerID).Json("a").Db("changer_id"));
  }
};

}  // namespace services::passport::types
