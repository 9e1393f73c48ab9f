/*
 * Carries a form field from posted text to display: ParseForm fills Value, has the loader label it
 * and records history, after which the validators, In and Formatting work on what is stored. The
 * kind number steers nearly every step, through the kinds table for template and alias and through
 * switches for labels, lists and number clean-up. Eq stands apart and compares two stored JSON
 * values by the rules of the element's kind. Validator parameters live in a map that copies of a
 * context share.
 */
#include "lib/procedure/meta/element/element.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "helper/numbers.h"
#include "lib/procedure/text.h"
#include "platform/record/json_decode.h"

namespace lib::procedure::meta::element {

ValidatorContext::ValidatorContext() : data_(std::make_shared<Data>()) {}

ValidatorContext::ValidatorContext(nlohmann::json values) : data_(std::make_shared<Data>()) {
  // JSON that is not an object is dropped and the empty object stays, since lookups and writes by
  // key need an object.
  if (values.is_object()) data_->values = std::move(values);
}

const nlohmann::json& ValidatorContext::Get(std::string_view key) const {
  // Get returns a reference, so an absent key needs a null that outlives the call.
  static const nlohmann::json kNull;
  auto it = data_->values.find(key);
  return it == data_->values.end() ? kNull : *it;
}

void ValidatorContext::Set(const std::string& key, nlohmann::json value) { data_->values[key] = std::move(value); }

void JsonEncode(json::Writer& w, const ValidatorContext& c) { w.Value(c.Values()); }

base::Result<> JsonDecode(const nlohmann::json& j, ValidatorContext& c) {
  // Both checks come before the first Set, so refused JSON leaves the shared map as it was. On
  // success, keys the input does not name stay and those it names are overwritten.
  if (!j.is_object()) return base::Fail(record::detail::TypeError(j, "c", "object"));
  if (auto clean = record::RefuseNul(j, "c"); !clean) return clean;
  for (const auto& [k, v] : j.items()) c.Set(k, v);
  return {};
}

const std::map<Type, ElementInfo>& Info() {
  // Each row gives label, template, alias and whether the kind is offered. Kinds may share a
  // template, as 12 and 13 share "select", and even an alias, as 4 and 28 do, so neither
  // identifies a kind. Row 2 must stay, because TplType falls back on it.
  static const std::map<Type, ElementInfo> table = {
      {1, {"Скрытое поле", "hidden", "hidden", false}},
      {2, {"Текстовое поле", "text", "text", true}},
      {3, {"Многострочное текстовое поле", "textarea", "textarea", true}},
      {4, {"Селект (single)", "select", "select", false}},
      {5, {"Селект (multiple)", "multiple_select", "multiple_select", false}},
      {6, {"Checkbox (да/нет)", "checkbox", "checkbox", true}},
      {7, {"MultipleCheckbox (да/нет)", "multiple_checkbox", "multiple_checkbox", false}},
      {8, {"Дата", "date", "date", true}},
      {9, {"Дата + время", "datetime", "datetime", true}},
      {10, {"Организационно-правовая форма", "legal_forms", "legal_forms", true}},
      {11, {"Форма собственности", "configuration_property", "configuration_property", true}},
      {12, {"Субъект малого/среднего предпринимательства", "select", "small_medium_businesses", true}},
      {13, {"Часовой пояс", "select", "timezone", true}},
      {14, {"ОКДП 2", "okdp2", "okdp2", false}},
      {15, {"Числовое поле (2 знака после запятой)", "numeric", "numeric", true}},
      {16, {"ИНН", "text", "inn", true}},
      {17, {"Дата + время интервал", "datetime_range", "datetime_range", false}},
      {18, {"Текстовое поле (интервал)", "text_range", "text_range", false}},
      {19, {"Флажки", "flags", "flags", false}},
      {20, {"Структура организации", "subdivisions", "subdivisions", true}},
      {21, {"Пользователи", "users", "users", true}},
      {22, {"ОКЕИ", "okei", "okei", true}},
      {23, {"Контрагенты", "counteragents", "counteragents", true}},
      {24, {"Селект с поиском", "select_with_search", "select_with_search", true}},
      {25, {"Лоты процедуры", "select", "proc_lots", true}},
      {26, {"Общероссийский классификатор валют", "currency_codes", "currency_codes", true}},
      {27, {"Способ проведения закупки (ЕИС)", "purchase_method_eis", "purchase_method_eis", true}},
      {28, {"Подлежит интеграции с ЕИС", "select", "select", true}},
      {29, {"Тип протокола (ЕИС)", "purchase_method_eis", "protocol_types_eis", true}},
      {30, {"ОКАТО", "text", "okato", true}},
      {32, {"Тип закрывающего документа (ЕИС)", "purchase_method_eis", "contract_doc_types_eis", true}},
      {33, {"Позиция спецификации", "multiple_select", "specification_items", true}},
      {35, {"Группа закупки (отраслевой классификатор СБ АСТ)", "purchase_method_eis", "sb_purchase_groups", true}},
      {36, {"Способ закупки СБ АСТ", "purchase_method_eis", "sb_purchase_types", true}},
      {37, {"Числовое поле (6 знаков после запятой)", "numeric", "numeric", true}},
      {1000, {"Пользовательский классификатор (list)", "user_classifier_list", "user_classifier_list", true}},
      {1001, {"Пользовательский классификатор (tree)", "user_classifier_tree", "user_classifier_tree", false}},
  };
  return table;
}

namespace {

std::string Join(std::span<const std::string> values, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += sep;
    out += values[i];
  }
  return out;
}

std::string Price(std::span<const std::string> values) { return helper::FormatPrice(values); }
std::string Number(std::span<const std::string> values) { return helper::FormatNumber(values); }
std::string Commas(std::span<const std::string> values) { return Join(values, ", "); }

// Kinds displayed by Labels instead of Value. The set differs from that of IsListKind: 4, 13, 22
// and 23 are only here, 19 and 33 only there, so a new kind has to be considered for both.
bool IsLabelKind(Type t) {
  switch (t) {
    case 4:
    case 5:
    case 7:
    case 10:
    case 11:
    case 12:
    case 13:
    case 20:
    case 21:
    case 22:
    case 23:
    case 1000:
      return true;
    default:
      return false;
  }
}

// Kinds whose stored value is a list of choices.
bool IsListKind(Type t) {
  switch (t) {
    case 5:
    case 7:
    case 10:
    case 11:
    case 12:
    case 19:
    case 20:
    case 21:
    case 33:
    case 1000:
      return true;
    default:
      return false;
  }
}

// A stored value as the texts of a list kind; nullopt when it cannot be one (an object).
std::optional<std::set<std::string>> DistinctTexts(const nlohmann::json& v) {
  // The set drops order and repeats, so [x, y, y] and [y, x] come out equal, and a lone scalar
  // counts as a list of one. Null gives a set holding "", which differs from the empty set of an
  // empty array.
  std::set<std::string> out;
  if (v.is_null()) {
    out.insert("");
  } else if (v.is_array()) {
    for (const auto& e : v) out.insert(GeneralText(e));
  } else if (v.is_object()) {
    return std::nullopt;
  } else {
    out.insert(GeneralText(v));
  }
  return out;
}

// Kind 15: digits and a decimal point, a comma read as the point; a leading minus stays.
std::string NumericInput(std::string_view posted) {
  std::string_view s = TrimSpace(posted);
  // Only a minus at the front of the trimmed text counts, and it is put back only if something
  // else survives: " -1 234,5 " gives "-1234.5", while "-" and "abc" give "". The filter works
  // byte by byte, so a multi-byte character such as a non-breaking space between thousands
  // disappears whole.
  const bool negative = !s.empty() && s.front() == '-';
  std::string digits;
  for (char c : s) {
    if (c == ',') c = '.';
    if ((c >= '0' && c <= '9') || c == '.') digits.push_back(c);
  }
  return negative && !digits.empty() ? "-" + digits : digits;
}

lib::sql::Date LocalNow() {
  auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // Fills the caller's own struct, not a buffer shared between threads. The offset taken from it,
  // in seconds east of UTC, is the one in force at this very moment, daylight saving included.
  localtime_r(&t, &local);
  return lib::sql::Date(now, static_cast<int>(local.tm_gmtoff));
}

}  // namespace

const std::map<Format, Formater>& Formaters() {
  static const std::map<Format, Formater> table = {{1, &Price}, {2, &Commas}, {3, &Commas}, {4, &Number}};
  return table;
}

std::string Element::GetValue() const { return Value.empty() ? std::string() : Value.front(); }

std::string Element::GetIndexedValue(long index) const {
  // The sign is tested before the cast, which would turn a negative index into a huge unsigned
  // one.
  if (index < 0 || static_cast<std::size_t>(index) >= Value.size()) return {};
  return Value[static_cast<std::size_t>(index)];
}

std::string Element::Formatting() const {
  // There is no fallback to Value: a label kind whose Labels are empty displays as an empty
  // string.
  if (IsLabelKind(Type)) return Join(Labels, ", ");
  if (Type == 6) {
    // One "1" or "true" among the values is enough, so "0" and "1" together read as yes; no values
    // at all read as no.
    bool yes = std::any_of(Value.begin(), Value.end(), [](const std::string& v) { return v == "1" || v == "true"; });
    return yes ? "да" : "нет";
  }
  if (Type == 15 || Type == 37) {
    const auto& formaters = Formaters();
    // A Format without a formatter, such as the default 0, falls through to the plain join with
    // spaces.
    if (auto it = formaters.find(Format); it != formaters.end()) return it->second(Value);
  }
  return Join(Value, " ");
}

// The returned view points at a string literal of the table, so it stays valid for the whole run.
std::string_view KindLabel(Type type) {
  const auto& table = element::Info();
  auto it = table.find(type);
  return it != table.end() ? it->second.Label : std::string_view();
}

std::string Element::TplType() const {
  const auto& table = element::Info();
  auto it = table.find(Type);
  // The at(2) lookup throws if the table has no row 2.
  return std::string(it != table.end() ? it->second.TPL : table.at(2).TPL);
}

std::string Element::Alias() const {
  const auto& table = element::Info();
  auto it = table.find(Type);
  return it != table.end() ? std::string(it->second.Alias) : "undefined";
}

std::vector<element::Options> Element::Options() const {
  if (!Loader) return {};
  return Loader->Options(OptionsLoaderContext);
}

bool Element::IsValid(std::span<Element* const> all) {
  for (const auto& v : Validators) {
    if (!v) continue;
    if (!v->IsValid(*this, all)) {
      // The message is read after the check has run, because a check may replace it. Later
      // validators are not run.
      Error = v->Error();
      return false;
    }
  }
  return true;
}

bool Element::ParseForm(const lib::vezede::Form& form) {
  // Clearing first makes a repeated parse replace the values; a field missing from the body ends
  // up with none.
  Value.clear();
  for (const std::string& posted : form.BodyAll(HashName)) {
    Value.push_back(Type == 15 ? NumericInput(posted) : std::string(TrimSpace(posted)));
  }
  if (Loader) {
    // Needs the new Value, and must precede the history step, which stores these labels.
    Labels = Loader->Labels(OptionsLoaderContext, Value);
    if (WithInfo) Info = Loader->Info(OptionsLoaderContext, Value);
  }
  if (UseHistory) {
    const std::string joined = Join(Value, "_|_");
    // Only the latest version is compared, and only by Value: posting A, A, B, A records A, B, A.
    // The first parse with history on records a version even when Value is empty. The separator
    // keeps the values "a", "b" distinct from a single "ab".
    if (History.empty() || Join(History.back().Value, "_|_") != joined)
      History.push_back(HistoryVersion{Labels, Value, LocalNow()});
  }
  return true;
}

// The view refers to a temporary string, which lives until the inner call has returned.
bool Element::In(const nlohmann::json& v) const { return In(std::string_view(GeneralText(v))); }

bool Element::In(std::string_view t) const {
  switch (Type) {
    case 5:
    case 7:
    case 10:
    case 11:
    case 12:
    case 19:
      return std::find(Value.begin(), Value.end(), t) != Value.end();
    case 33:
    case 1000: {
      // These kinds keep their whole list as text in the first value. For kind 33, "[3 17]" loses
      // its brackets and is cut at spaces into "3" and "17"; kind 1000 is cut at commas. Whole
      // pieces are compared, so "7" is not found in it.
      std::string_view first = Value.empty() ? std::string_view() : std::string_view(Value.front());
      while (!first.empty() && first.front() == '[') first.remove_prefix(1);
      while (!first.empty() && first.back() == '[') first.remove_suffix(1);
      while (!first.empty() && first.front() == ']') first.remove_prefix(1);
      while (!first.empty() && first.back() == ']') first.remove_suffix(1);
      const char sep = Type == 33 ? ' ' : ',';
      std::size_t at = 0;
      while (true) {
        std::size_t next = first.find(sep, at);
        // After a trailing separator, at equals the length, which substr accepts, so the last
        // piece is empty and matches only an empty t. Empty text behaves the same way.
        if (first.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at) == t) return true;
        if (next == std::string_view::npos) return false;
        at = next + 1;
      }
    }
    default:
      // With a single value this is plain equality; with no values it matches only the empty text.
      return Join(Value, "") == t;
  }
}

bool Element::Eq(const nlohmann::json& a, const nlohmann::json& b) const {
  if (a.is_null() && b.is_null()) return true;
  if (IsListKind(Type)) {
    auto left = DistinctTexts(a);
    auto right = DistinctTexts(b);
    // An object on either side has no set of texts, so the two are compared as JSON.
    if (!left || !right) return a == b;
    return *left == *right;
  }
  // Numbers compare by value whatever their JSON form (1 and 1.0); other values by type and value.
  return a == b;
}

TOLM_RECORD_JSON_DEFINE(Element)
TOLM_RECORD_JSON_DEFINE(VBox)
TOLM_RECORD_JSON_DEFINE(HistoryVersion)

}  // namespace lib::procedure::meta::element
