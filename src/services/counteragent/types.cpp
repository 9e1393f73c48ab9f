/*
 * Decides whether a counteragent may be stored, and reads and writes the records that travel as
 * JSON. Counteragent::Check goes through texts, codes, phones, reference ids and the date in turn
 * and stops at the first failure, which names the column. Its helpers build on one another: the
 * length tests first call Text, which refuses NUL and bounds the bytes. The list types pass their
 * inner vector to the shared encoders and decoders, so that they appear as plain arrays.
 */
#include "services/counteragent/types.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <initializer_list>
#include <string>

#include "helper/text.h"
#include "lib/sql/scan.h"
#include "lib/static/static.h"
#include "lib/vezede/value.h"
#include "platform/record/json_decode.h"
#include "platform/tmpl/value.h"
#include "services/counteragent/response.h"

namespace services::counteragent {

namespace types {

base::Result<> BankingInformation::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for BankingInformation", *this);
}

// Items is filled and not the wrapper, because the column holds a bare array.
base::Result<> Phones::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Phones", Items);
}

// This and the three functions below hand on Items alone, so the wrapper type never shows in JSON,
// forms or pages.
void JsonEncode(json::Writer& w, const Phones& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Phones& v) { return record::Decode(j, v.Items, "Phones"); }
std::string FormText(const Phones& v) { return lib::vezede::TextForm(v.Items); }
tmpl::Value ToTemplateValue(const Phones& v) { return tmpl::Value::From(v.Items); }

// The cast makes the decoder see a plain Counteragent, whose fields are those of the object;
// CounteragentJ adds no data of its own.
base::Result<> CounteragentJ::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for CounteragentJ", static_cast<Counteragent&>(*this));
}

namespace {

// Characters of a UTF-8 text: every byte that does not continue a sequence.
std::size_t CharCount(std::string_view text) {
  // A continuation byte has the top bits 10. "Ян" is D0 AF D0 BD: AF and BD are passed over, so
  // four bytes count as two characters.
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool OneOf(std::size_t n, std::initializer_list<std::size_t> allowed) {
  for (std::size_t a : allowed)
    if (n == a) return true;
  return false;
}

// True for an empty text, so the caller has to test the length as well. Only ASCII digits pass,
// whatever the locale.
bool AllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Returns an unexpected value that converts to the caller's result, giving texts such as "Invalid
// params: types.Counteragent: site is longer than 255 bytes".
std::unexpected<base::Error> Refuse(std::string_view column, std::string_view reason) {
  return base::Fail(base::Code::kInvalid, "Invalid params: " + std::string(Counteragent::kTypeName) + ": " +
                                              std::string(column) + " " + std::string(reason));
}

// A text refused when it holds NUL or is longer than max_bytes.
base::Result<> Text(std::string_view column, std::string_view text, std::size_t max_bytes) {
  // PostgreSQL text cannot hold a NUL, so it is refused here with the column's name before any
  // statement runs.
  if (text.find('\0') != std::string_view::npos) return Refuse(column, "holds a NUL character");
  if (text.size() > max_bytes) return Refuse(column, "is longer than " + std::to_string(max_bytes) + " bytes");
  return {};
}

// A text of at most max_chars characters.
base::Result<> MaxChars(std::string_view column, std::string_view text, std::size_t max_chars) {
  // A UTF-8 character takes at most four bytes, so this first bound never refuses a valid text
  // that would fit: 8 characters allow 32 bytes. It keeps the count below from running over a huge
  // text.
  if (auto ok = Text(column, text, max_chars * 4); !ok) return ok;
  if (CharCount(text) > max_chars) return Refuse(column, "is longer than " + std::to_string(max_chars) + " characters");
  return {};
}

// A code of one of the allowed lengths in characters (0 for none).
base::Result<> Lengths(std::string_view column, std::string_view text, std::initializer_list<std::size_t> lengths,
                       std::string_view expected) {
  // Bounds the text before its characters are counted; the longest code tested this way has 20.
  if (auto ok = Text(column, text, 64); !ok) return ok;
  if (!OneOf(CharCount(text), lengths)) return Refuse(column, "must have " + std::string(expected) + " characters");
  return {};
}

// A reference id: 0 for none, else one the table knows.
template <class Lookup>
base::Result<> Reference(std::string_view column, std::uint64_t id, Lookup lookup) {
  if (id == 0) return {};
  // The range test must come first: an id above the signed maximum would turn into another number
  // in the cast before the lookup.
  if (!FitsBigint(id) || !lookup(static_cast<std::int64_t>(id))) return Refuse(column, "names no known entry");
  return {};
}

}  // namespace

base::Result<> Counteragent::Check() const {
  // The rows refer to the members and copy no text. The limits are in bytes, so a name of 500
  // holds 250 Cyrillic letters.
  const struct {
    std::string_view column;
    const std::string& text;
    std::size_t max_bytes;
  } texts[] = {
      {"counteragent_name", Name, 500},
      {"counteragent_full_name", FullName, 1500},
      {"description", Description, 1500},
      {"gosreg", Gosreg, 1000},
      {"site", Site, 255},
      {"email", Email, 255},
      {"juridical_address", JuridicalAddress, 1000},
      {"physical_address", PhysicalAddress, 1000},
      {"postal_address", PostalAddress, 1000},
      {"post_code", PostCode, 10},
      {"code_okved", OKVED, 8},
      {"name_of_bank", BankingInformation.NameOfBank, 1000},
  };
  for (const auto& t : texts)
    if (auto ok = Text(t.column, t.text, t.max_bytes); !ok) return ok;
  if (helper::HasControl(Email)) return Refuse("email", "holds a control character");

  if (auto ok = Text("code_inn", INN, 12); !ok) return ok;
  // Once all are digits, bytes and characters are the same, so size() counts digits. An empty INN
  // passes: it has no wrong character, and 0 is an allowed length.
  if (!AllDigits(INN) || !OneOf(INN.size(), {0, 10, 12})) return Refuse("code_inn", "must be 10 or 12 digits");
  // The list of lengths and the wording for the message are separate arguments and have to be
  // changed together.
  if (auto ok = Lengths("code_kpp", KPP, {0, 9}, "0 or 9"); !ok) return ok;
  if (auto ok = Lengths("code_ogrn", OGRN, {0, 13, 15}, "0, 13 or 15"); !ok) return ok;
  if (auto ok = Lengths("code_okpo", OKPO, {0, 8, 9, 10}, "0, 8, 9 or 10"); !ok) return ok;
  if (auto ok = Lengths("code_oktmo", OKTMO, {0, 8, 11}, "0, 8 or 11"); !ok) return ok;
  if (auto ok = Lengths("bik", BankingInformation.BIK, {0, 9}, "0 or 9"); !ok) return ok;
  if (auto ok = Lengths("ks", BankingInformation.KS, {0, 20}, "0 or 20"); !ok) return ok;
  if (auto ok = Lengths("rs", BankingInformation.RS, {0, 20}, "0 or 20"); !ok) return ok;

  // The count is tested before the loop, so the work below is bounded.
  if (Phones.Items.size() > kMaxPhones) return Refuse("phones", "are more than " + std::to_string(kMaxPhones));
  for (const auto& p : Phones.Items) {
    // Phone limits are in characters, unlike the byte limits above: 500 Cyrillic letters, 1000
    // bytes, are accepted here.
    if (auto ok = MaxChars("contact_face", p.ContactFace, 500); !ok) return ok;
    if (auto ok = MaxChars("code", p.Code, 8); !ok) return ok;
    if (auto ok = MaxChars("number", p.Number, 255); !ok) return ok;
    if (auto ok = MaxChars("external_number", p.ExternalNumber, 25); !ok) return ok;
  }

  // The field is unsigned, so the upper bound is the only one to test.
  if (SmallMediumBusinessesID > kMaxSmallMediumBusinessesID)
    return Refuse("small_medium_businesses_id", "must be 0 to 3");
  if (auto ok = Reference("legal_form_id", LegalFormID, lib::static_::LegalFormName); !ok) return ok;
  if (auto ok =
          Reference("configuration_property_id", ConfigurationPropertyID, lib::static_::ConfigurationPropertyName);
      !ok)
    return ok;
  if (auto ok = Reference("timezone_id", TimezoneID, lib::static_::TimeZoneName); !ok) return ok;

  using namespace std::chrono;
  // The offset is added first, so the year is that of the local date: 9999-12-31 22:00 with an
  // offset of three hours falls in year 10000 and is refused. floor rounds down also before 1970;
  // one hour before it is day -1, in 1969, where truncation would give day 0.
  const int year = static_cast<int>(
      year_month_day{floor<days>(DateOfRegistration.At() + seconds(DateOfRegistration.Offset()))}.year());
  // MainRow writes the date with a four-digit year, which this range fits.
  if (year < 1 || year > 9999) return Refuse("date_of_registration", "must lie in the years 1 to 9999");
  return {};
}

}  // namespace types

namespace response {

// The paginator's statement falls back to "[]" when a page has no rows, so an empty page arrives
// here as an array and not as NULL.
base::Result<> Counteragents::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Counteragents", Items);
}

void JsonEncode(json::Writer& w, const Counteragents& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Counteragents& v) {
  return record::Decode(j, v.Items, "Counteragents");
}

}  // namespace response

}  // namespace services::counteragent
