// Mappers of the system's own composite form types. The record types come from
// their services; each mapper is a template over the record so that it can be
// registered where the type is defined, and it reads the members by the names
// the records spell (NameOfBank, Old, CountryID, ...).
//
// Composite mappers never fail: they report problems in each element's Error.
//
// They live with the pages, the lowest area that uses them: pages register the mappers of
// their own records, and start-up's binder the shared ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/crypto/url/url.h"
#include "lib/sql/sqltypes.h"
#include "lib/vezede/form.h"
#include "lib/vezede/mappers/mappers.h"
#include "lib/vezede/validator/validator.h"
#include "lib/vezede/value.h"
#include "platform/base/error.h"
#include "services/elements/types/tags.h"

namespace controller::vezede {

using lib::vezede::Form;
using lib::vezede::Value;

// "dd.mm.yyyy hh:mm" as UTC; false for anything else, impossible dates included.
bool ParseDateTime(std::string_view text, std::chrono::sys_time<std::chrono::minutes>& out);

// A point in time from "dd.mm.yyyy hh:mm"; an empty input gives no value, so the
// record keeps its own. A bad value fails, strict or not.
template <class TimePoint>
base::Result<Value> DateTime(std::string_view h, const Form& form, bool) {
  std::string text = form.BodyFirst(h);
  if (text.empty()) return Value();
  std::chrono::sys_time<std::chrono::minutes> at;
  if (!ParseDateTime(text, at))
    return base::Fail(base::Code::kInvalid, "parsing time \"" + text + "\" as \"02.01.2006 15:04\": cannot parse");
  // A year the record's clock cannot hold (nanoseconds reach 2262) is refused, not wrapped.
  using Duration = typename TimePoint::duration;
  const std::chrono::minutes since = at.time_since_epoch();
  if (since < std::chrono::ceil<std::chrono::minutes>(Duration::min()) ||
      since > std::chrono::floor<std::chrono::minutes>(Duration::max()))
    return base::Fail(base::Code::kInvalid, "parsing time \"" + text + "\": out of range");
  return Value::Of<TimePoint>(std::chrono::time_point_cast<Duration>(at));
}

// "dd.mm.yyyy"; empty is the zero date. A bad value fails, strict or not.
base::Result<Value> Date(std::string_view h, const Form& form, bool strict);
// The list mappers, converted to the column types.
base::Result<Value> SliceUint(std::string_view h, const Form& form, bool strict);
base::Result<Value> SliceUint16(std::string_view h, const Form& form, bool strict);
// As a text input, converted to the field library's Tags.
base::Result<Value> Tags(std::string_view h, const Form& form, bool strict);

// Bank details: H[NameOfBank], H[KS], H[RS], H[BIK] from the request values.
template <class B>
base::Result<Value> BankDetails(std::string_view h, const Form& form, bool) {
  std::string p(h);
  B b{};
  b.NameOfBank = form.First(p + "[NameOfBank]");
  b.KS = form.First(p + "[KS]");
  b.RS = form.First(p + "[RS]");
  b.BIK = form.First(p + "[BIK]");
  return Value::Of(std::move(b));
}

// Contact phones of a counteragent: one row per H[contact_face][] value; the
// other columns only when they have exactly as many values.
template <class List>
base::Result<Value> ContactPhones(std::string_view h, const Form& form, bool) {
  using lib::vezede::validator::RuneCount;
  std::string p(h);
  List out;
  if (!form.Has(p + "[contact_face][]")) return Value::Of(std::move(out));
  auto faces = form.All(p + "[contact_face][]");
  auto column = [&](const char* name) {
    auto v = form.All(p + "[" + name + "][]");
    if (v.size() != faces.size()) v.assign(faces.size(), std::string());
    return v;
  };
  auto codes = column("code");
  auto numbers = column("number");
  auto extensions = column("external_number");
  for (std::size_t i = 0; i < faces.size(); ++i) {
    typename List::value_type phone{};
    phone.PhoneID = 0;
    phone.ContactFace = faces[i];
    phone.Code = codes[i];
    phone.Number = numbers[i];
    phone.ExternalNumber = extensions[i];
    if (RuneCount(phone.ContactFace) > 500)
      phone.Error = "Контактное лицо не более 500 символов";
    else if (RuneCount(phone.Code) > 8)
      phone.Error = "Код более 8 символов";
    else if (RuneCount(phone.Number) > 255)
      phone.Error = "Номер не более 255 символов";
    else if (RuneCount(phone.ExternalNumber) > 25)
      phone.Error = "Добавочный номер не более 25 символов";
    out.push_back(std::move(phone));
  }
  return Value::Of(std::move(out));
}

// The same phones into a record that keeps them in Items.
template <class Record>
base::Result<Value> ContactPhoneItems(std::string_view h, const Form& form, bool strict) {
  auto read = ContactPhones<decltype(Record::Items)>(h, form, strict);
  if (!read) return read;
  Record out;
  out.Items = *read->template As<decltype(Record::Items)>();
  return Value::Of(std::move(out));
}

// A password change: Ho (old), Hn (new), Hc (confirmation).
template <class P>
base::Result<Value> PasswordChange(std::string_view h, const Form& form, bool) {
  std::string p(h);
  P pw{};
  pw.Old = form.First(p + "o");
  pw.New = form.First(p + "n");
  std::string confirm = form.First(p + "c");
  if (pw.Old.empty())
    pw.Error = "Должен быть указан старый пароль";
  else if (pw.New.empty())
    pw.Error = "Должен быть указан новый пароль";
  else if (pw.Old == pw.New)
    pw.Error = "Старый и новый пароль совпадают";
  else if (confirm != pw.New)
    pw.Error = "Подтверждение не совпадает";
  return Value::Of(std::move(pw));
}

// A count from 0 to 255, else 0.
std::uint8_t RuleCount(std::string_view text);

// A rule's count as typed: empty is 0, a whole number from 0 to 255 is itself; anything
// else has no count, rather than 0 or a number cut to 255.
inline std::optional<std::uint8_t> TypedRuleCount(std::string_view text) {
  if (text.empty()) return std::uint8_t{0};
  auto n = lib::vezede::mappers::ParseInteger<std::int64_t>(text, true);
  if (!n || *n < 0 || *n > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*n);
}

// Password rules: H[min], H[letters], H[number], H[upper], H[special]. A count typed out of
// range is not read: it sets Error, naming the first such rule as the page labels it.
template <class C>
base::Result<Value> PasswordRules(std::string_view h, const Form& form, bool) {
  std::string p(h);
  C c{};
  auto read = [&](const char* name, const char* label, std::uint8_t& count) {
    auto typed = TypedRuleCount(form.First(p + "[" + name + "]"));
    if (typed)
      count = *typed;
    else if (c.Error.empty())
      c.Error = std::string(label) + ": от 0 до 255";
  };
  read("min", "Длина", c.Min);
  read("letters", "Букв", c.Letters);
  read("number", "Цифр", c.Number);
  read("upper", "Заглавных букв", c.Upper);
  read("special", "Спецсимволов", c.Special);
  return Value::Of(std::move(c));
}

// The addresses of a unit: juridical, physical, postal; "asJuridical" and
// "asPhysical" (plain input names) copy the address produced before.
template <class List>
base::Result<Value> Addresses(std::string_view h, const Form& form, bool) {
  using lib::vezede::validator::RuneCount;
  using Address = typename List::value_type;
  std::string p(h);
  List out;
  const Address* juridical = nullptr;
  const Address* physical = nullptr;
  out.reserve(3);  // pointers into the list stay valid
  for (std::string_view kind : {"juridical_address", "physical_address", "postal_address"}) {
    std::string key = p + "[" + std::string(kind) + "]";
    if (form.First(key + "[type]").empty()) continue;
    Address a{};
    if (kind == "physical_address" && !form.First("asJuridical").empty()) {
      if (juridical != nullptr) {
        a = *juridical;
        a.Type = "physical_address";
      }
    } else if (kind == "postal_address" && !form.First("asPhysical").empty()) {
      if (physical != nullptr) {
        a = *physical;
        a.Type = "postal_address";
      }
    } else {
      auto country = lib::vezede::mappers::ParseInteger<std::uint16_t>(form.BodyFirst(key + "[country_id]"), true);
      a.CountryID = country ? *country : 0;
      a.City = form.First(key + "[city]");
      a.Street = form.First(key + "[street]");
      a.House = form.First(key + "[house]");
      a.PostalCode = form.First(key + "[postal_code]");
      a.OKATO = form.First(key + "[okato]");
      a.Type = std::string(kind);
    }
    std::size_t postal = RuneCount(a.PostalCode);
    if (a.CountryID == 0)
      a.Error = "Укажите страну";
    else if (RuneCount(a.City) > 255)
      a.Error = "Город не более 255 символов";
    else if (RuneCount(a.Street) > 255)
      a.Error = "Улица не более 255 символов";
    else if (RuneCount(a.House) > 255)
      a.Error = "Дом не более 255 символов";
    else if (postal != 0 && postal != 6)
      a.Error = "Индекс 0 или 6 символов";
    else if (RuneCount(a.OKATO) > 11)
      a.Error = "ОКАТО не более 11 символов";
    out.push_back(std::move(a));
    if (kind == "juridical_address")
      juridical = &out.back();
    else if (kind == "physical_address")
      physical = &out.back();
  }
  return Value::Of(std::move(out));
}

// One posted phone of a unit under KEY = H[I]: its columns, and the first limit it breaks
// as its Error.
template <class Phone>
Phone UnitPhoneRow(const Form& form, const std::string& key) {
  using lib::vezede::validator::RuneCount;
  Phone phone{};
  phone.Title = form.First(key + "[title]");
  phone.Description = form.First(key + "[description]");
  phone.Code = form.First(key + "[code]");
  phone.Number = form.First(key + "[number]");
  phone.ExtensionNumber = form.First(key + "[extension_number]");
  std::size_t title = RuneCount(phone.Title);
  if (title == 0 || title > 255)
    phone.Error = "Title не более 255 символов";
  else if (RuneCount(phone.Description) > 512)
    phone.Error = "Description не более 512 символов";
  else if (RuneCount(phone.Code) > 8)
    phone.Error = "code не более 8 символов";
  else if (RuneCount(phone.Number) > 255)
    phone.Error = "Number не более 255 символов";
  else if (RuneCount(phone.ExtensionNumber) > 25)
    phone.Error = "ExtensionNumber не более 25 символов";
  return phone;
}

// The phones of a unit: one row per H[][id] value I, its columns under H[I][...];
// the scrambled id reads as 0 for a new row. Registered with the scrambler bound.
template <class List>
base::Result<Value> UnitPhones(std::string_view h, const Form& form, bool, const lib::crypto::url::Scrambler& ids) {
  std::string p(h);
  List out;
  for (const auto& id : form.All(p + "[][id]")) {
    auto phone = UnitPhoneRow<typename List::value_type>(form, p + "[" + id + "]");
    phone.PhoneID = ids.DecryptURLUint(id).value_or(0);
    out.push_back(std::move(phone));
  }
  return Value::Of(std::move(out));
}

}  // namespace controller::vezede
