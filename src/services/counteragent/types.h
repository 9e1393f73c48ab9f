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
    using Self = BankingInformation;
    return record::Describe(TOLM_FIELD(NameOfBank).Json("n").Db("name_of_bank"), TOLM_FIELD(KS).Json("k").Db("ks"),
                            TOLM_FIELD(RS).Json("r").Db("rs"), TOLM_FIELD(BIK).Json("b").Db("bik"),
                            TOLM_FIELD(Error).NoJson());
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
    using Self = Phone;
    return record::Describe(TOLM_FIELD(PhoneID).Json("p"), TOLM_FIELD(ContactFace).Json("f").Db("contact_face"),
                            TOLM_FIELD(Code).Json("c").Db("code"), TOLM_FIELD(Number).Json("n").Db("number"),
                            TOLM_FIELD(ExternalNumber).Json("e").Db("external_number"), TOLM_FIELD(Error).NoJson());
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
    using Self = Counteragent;
    return record::Describe(
        TOLM_FIELD(CounteragentID).Json("q").Db("counteragent_id"), TOLM_FIELD(Name).Json("w").Db("counteragent_name"),
        TOLM_FIELD(FullName).Json("e").Db("counteragent_full_name"), TOLM_FIELD(KPP).Json("r").Db("code_kpp"),
        TOLM_FIELD(INN).Json("t").Db("code_inn"), TOLM_FIELD(OGRN).Json("y").Db("code_ogrn"),
        TOLM_FIELD(OKPO).Json("u").Db("code_okpo"), TOLM_FIELD(OKVED).Json("i").Db("code_okved"),
        TOLM_FIELD(OKTMO).Json("OKTMO").Db("code_oktmo"),
        TOLM_FIELD(DateOfRegistration).Json("DateOfRegistration").Db("date_of_registration"),
        TOLM_FIELD(LegalFormID).Json("o").Db("legal_form_id"),
        TOLM_FIELD(SmallMediumBusinessesID).Json("p").Db("small_medium_businesses_id"),
        TOLM_FIELD(ConfigurationPropertyID).Json("a").Db("configuration_property_id"),
        TOLM_FIELD(TimezoneID).Json("s").Db("timezone_id"), TOLM_FIELD(Gosreg).Json("d").Db("gosreg"),
        TOLM_FIELD(Site).Json("f").Db("site"), TOLM_FIELD(Email).Json("g").Db("email"),
        TOLM_FIELD(Description).Json("h").Db("description"),
        TOLM_FIELD(BankingInformation).Json("k").Db("banking_information"), TOLM_FIELD(Phones).Json("l").Db("phones"),
        TOLM_FIELD(ChangerID).Json("z").Db("changer_id"), TOLM_FIELD(OrganizationID).Json("x").Db("organization_id"),
        TOLM_FIELD(JuridicalAddress).Json("c").Db("juridical_address"),
        TOLM_FIELD(PhysicalAddress).Json("v").Db("physical_address"),
        TOLM_FIELD(PostalAddress).Json("b").Db("postal_address"), TOLM_FIELD(Physical).Json("np").Db("physical"),
        TOLM_FIELD(Resident).Json("res").Db("resident"), TOLM_FIELD(PostCode).Json("nc").Db("post_code"));
  }
};

// A counteragent kept as one JSON object in a column of another query.
struct CounteragentJ : Counteragent {
  static constexpr std::string_view kTypeName = "types.CounteragentJ";
  // NULL fails with "Incompatible type for CounteragentJ"; on failure the record is unchanged.
  base::Result<> Scan(std::optional<std::string_view> source);
};

}  // namespace services::counteragent::types
