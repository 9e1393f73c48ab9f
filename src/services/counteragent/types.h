// Records of the counteragents service: the whole counteragent with its codes, bank details,
// addresses and phones. Each record also reads a column that holds it as JSON, so queries of
// other services can return counteragents whole.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace tmpl {
class Value;
}

namespace services::counteragent::types {

// Ids are bigint columns: a larger id names nothing and is refused before it reaches SQL.
constexpr bool FitsBigint(std::uint64_t id) {
  return id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// Small-and-medium-business categories: 0 none, 1 small, 2 medium, 3 not such a business.
inline constexpr std::uint8_t kMaxSmallMediumBusinessesID = 3;
// Phones one counteragent may carry.
inline constexpr std::size_t kMaxPhones = 100;

struct BankingInformation {
  static constexpr std::string_view kTypeName = "types.BankingInformation";

  std::string NameOfBank;
  std::string KS;
  std::string RS;
  std::string BIK;
  std::string Error;  // room for a form's message; never sent or stored

  // From a column holding the JSON object; NULL fails with "Incompatible type for
  // BankingInformation". On failure the record is unchanged.
  base::Result<> Scan(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("NameOfBank", &BankingInformation::NameOfBank).Json("n").Db("name_of_bank"),
                            record::F("KS", &BankingInformation::KS).Json("k").Db("ks"),
                            record::F("RS", &BankingInformation::RS).Json("r").Db("rs"),
                            record::F("BIK", &BankingInformation::BIK).Json("b").Db("bik"),
                            record::F("Error", &BankingInformation::Error).NoJson());
  }
};

struct Phone {
  static constexpr std::string_view kTypeName = "types.Phone";

  std::uint64_t PhoneID = 0;  // never stored or read back
  std::string ContactFace;
  std::string Code;
  std::string Number;
  std::string ExternalNumber;
  std::string Error;  // the phone-list reader's message for this phone; never sent or stored

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("PhoneID", &Phone::PhoneID).Json("p"),
                            record::F("ContactFace", &Phone::ContactFace).Json("f").Db("contact_face"),
                            record::F("Code", &Phone::Code).Json("c").Db("code"),
                            record::F("Number", &Phone::Number).Json("n").Db("number"),
                            record::F("ExternalNumber", &Phone::ExternalNumber).Json("e").Db("external_number"),
                            record::F("Error", &Phone::Error).NoJson());
  }
};

// The phones of a counteragent in their order; a JSON array, [] when there are none.
struct Phones {
  static constexpr std::string_view kTypeName = "types.Phones";
  std::vector<Phone> Items;

  // From a column holding the JSON array; NULL fails with "Incompatible type for Phones".
  base::Result<> Scan(std::optional<std::string_view> source);
};

void JsonEncode(::json::Writer& w, const Phones& v);
base::Result<> JsonDecode(const nlohmann::json& j, Phones& v);
// The list as the form binder compares it and as pages read it: its phones.
std::string FormText(const Phones& v);
tmpl::Value ToTemplateValue(const Phones& v);

// The address kinds, one row of each per counteragent.
inline constexpr std::string_view kJuridicalAddress = "juridical_address";
inline constexpr std::string_view kPhysicalAddress = "physical_address";
inline constexpr std::string_view kPostalAddress = "postal_address";

// The whole counteragent: params of AddCounteragent and UpdateCounteragent, the answer of
// GetCounteragent and FindByINNKPP. Field names are the columns, and the form inputs of the
// register pages.
struct Counteragent {
  static constexpr std::string_view kTypeName = "types.Counteragent";

  std::uint64_t CounteragentID = 0;
  std::string Name;
  std::string FullName;
  std::string KPP;
  std::string INN;
  std::string OGRN;
  std::string OKPO;
  std::string OKVED;
  std::string OKTMO;
  lib::sql::Date DateOfRegistration;  // the zero date when not set, and stored as such
  std::uint64_t LegalFormID = 0;
  std::uint8_t SmallMediumBusinessesID = 0;
  std::uint64_t ConfigurationPropertyID = 0;
  std::uint64_t TimezoneID = 0;
  std::string Gosreg;
  std::string Site;
  std::string Email;
  std::string Description;
  types::BankingInformation BankingInformation;
  types::Phones Phones;
  std::uint64_t ChangerID = 0;  // never read back: 0 on a loaded counteragent
  std::uint64_t OrganizationID = 0;
  std::string JuridicalAddress;
  std::string PhysicalAddress;
  std::string PostalAddress;
  bool Physical = false;  // a natural person, not a legal entity
  bool Resident = false;
  std::string PostCode;

  bool IsValid() const {
    return OrganizationID != 0 && !Name.empty() && ChangerID != 0 && FitsBigint(OrganizationID) &&
           FitsBigint(ChangerID) && FitsBigint(CounteragentID);
  }

  // What the service stores: texts without NUL within the lengths the register pages accept,
  // the codes in their lengths, reference ids that the static tables know, a registration
  // date in years 1 to 9999. Refused as kInvalid with the column and the reason.
  base::Result<> Check() const;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("CounteragentID", &Counteragent::CounteragentID).Json("q").Db("counteragent_id"),
        record::F("Name", &Counteragent::Name).Json("w").Db("counteragent_name"),
        record::F("FullName", &Counteragent::FullName).Json("e").Db("counteragent_full_name"),
        record::F("KPP", &Counteragent::KPP).Json("r").Db("code_kpp"),
        record::F("INN", &Counteragent::INN).Json("t").Db("code_inn"),
        record::F("OGRN", &Counteragent::OGRN).Json("y").Db("code_ogrn"),
        record::F("OKPO", &Counteragent::OKPO).Json("u").Db("code_okpo"),
        record::F("OKVED", &Counteragent::OKVED).Json("i").Db("code_okved"),
        record::F("OKTMO", &Counteragent::OKTMO).Json("OKTMO").Db("code_oktmo"),
        record::F("DateOfRegistration", &Counteragent::DateOfRegistration)
            .Json("DateOfRegistration")
            .Db("date_of_registration"),
        record::F("LegalFormID", &Counteragent::LegalFormID).Json("o").Db("legal_form_id"),
        record::F("SmallMediumBusinessesID", &Counteragent::SmallMediumBusinessesID)
            .Json("p")
            .Db("small_medium_businesses_id"),
        record::F("ConfigurationPropertyID", &Counteragent::ConfigurationPropertyID)
            .Json("a")
            .Db("configuration_property_id"),
        record::F("TimezoneID", &Counteragent::TimezoneID).Json("s").Db("timezone_id"),
        record::F("Gosreg", &Counteragent::Gosreg).Json("d").Db("gosreg"),
        record::F("Site", &Counteragent::Site).Json("f").Db("site"),
        record::F("Email", &Counteragent::Email).Json("g").Db("email"),
        record::F("Description", &Counteragent::Description).Json("h").Db("description"),
        record::F("BankingInformation", &Counteragent::BankingInformation).Json("k").Db("banking_information"),
        record::F("Phones", &Counteragent::Phones).Json("l").Db("phones"),
        record::F("ChangerID", &Counteragent::ChangerID).Json("z").Db("changer_id"),
        record::F("OrganizationID", &Counteragent::OrganizationID).Json("x").Db("organization_id"),
        record::F("JuridicalAddress", &Counteragent::JuridicalAddress).Json("c").Db("juridical_address"),
        record::F("PhysicalAddress", &Counteragent::PhysicalAddress).Json("v").Db("physical_address"),
        record::F("PostalAddress", &Counteragent::PostalAddress).Json("b").Db("postal_address"),
        record::F("Physical", &Counteragent::Physical).Json("np").Db("physical"),
        record::F("Resident", &Counteragent::Resident).Json("res").Db("resident"),
        record::F("PostCode", &Counteragent::PostCode).Json("nc").Db("post_code"));
  }
};

// A counteragent kept as one JSON object in a column of another query.
struct CounteragentJ : Counteragent {
  static constexpr std::string_view kTypeName = "types.CounteragentJ";
  // NULL fails with "Incompatible type for CounteragentJ"; on failure the record is unchanged.
  base::Result<> Scan(std::optional<std::string_view> source);
};

}  // namespace services::counteragent::types
