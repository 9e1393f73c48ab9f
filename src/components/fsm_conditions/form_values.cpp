// Guards on what users typed into a document's configurable form.
#include <fmt/format.h>

#include <charconv>
#include <string>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/helper/value_check.h"
#include "components/fsm_conditions/shared.h"
#include "components/fsm_conditions/texts.h"
#include "lib/procedure/text.h"
#include "lib/procedure/values.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace components::fsm_conditions {

namespace {

using detail::Unmet;

struct Comparison {
  std::string placeholder;
  std::string substring;
  std::string equality;
};

base::Result<Comparison> ReadComparison(const Context& c) {
  Comparison out;
  auto placeholder = detail::SettingString(c, "placeholder");
  if (!placeholder) return Unmet(std::string(texts::kNoPlaceholder));
  auto substring = detail::SettingString(c, "substring");
  if (!substring) return Unmet(std::string(texts::kNoSubstring));
  auto equality = detail::SettingString(c, "equality");
  if (!equality) return Unmet(std::string(texts::kNoOperator));
  return Comparison{*placeholder, *substring, *equality};
}

base::Result<FieldRef> Field(const Deps& d, const Context& c, std::string_view alias) {
  if (!d.field_by_alias) return base::Fail(base::Code::kUnavailable, std::string(texts::kNoFieldLibrary));
  auto field = d.field_by_alias(alias, detail::OrganizationId(c));
  if (!field) logger::Print(fmt::format("GetFieldByAlias error {} {}", alias, field.error().Text()));
  return field;
}

}  // namespace

base::Result<> FormValueIs(const Deps& d, const Context& c) {
  auto cmp = ReadComparison(c);
  if (!cmp) return detail::Same(cmp.error());
  logger::Print(fmt::format("Checking form condition {} {} {}", cmp->placeholder, cmp->substring, cmp->equality));
  auto field = Field(d, c, cmp->placeholder);
  if (!field) return detail::Same(field.error());
  auto object = detail::ReadObject(c);
  const auto* entity = std::get_if<lib::procedure::ApprovalEntity>(&object);
  if (entity == nullptr) return Unmet(std::string(texts::kNoProcedureData));
  return helper::ValueCheck(*field, entity->Meta_info, cmp->equality, cmp->placeholder, cmp->substring);
}

base::Result<> EventFormValueIs(const Deps& d, const Context& c) {
  lib::procedure::ApprovalEntity entity;
  if (const auto* values = detail::DataValue(c, "values"); values != nullptr && !values->is_null()) {
    auto read = record::Decode(*values, entity.Meta_info);
    if (!read) return Unmet(fmt::format(fmt::runtime(texts::kFormUnmarshal), read.error().Text()));
  }
  // The caller's context is read-only: the event's values go under "object" of a copy.
  Context copy = c;
  if (!copy.Data.is_object()) copy.Data = nlohmann::json::object();
  copy.Data["object"] = ObjectOf(entity);
  return FormValueIs(d, copy);
}

base::Result<> ProcedureLotsSumFormValueIs(const Deps& d, const Context& c) {
  if (c.EventObject != "procedure") return Unmet(fmt::format(fmt::runtime(texts::kNotProcedure), c.EventObject));
  auto cmp = ReadComparison(c);
  if (!cmp) return detail::Same(cmp.error());
  logger::Print(fmt::format("Checking ProcedureLotsSumFormValueIs condition {} {} {}", cmp->placeholder, cmp->substring,
                            cmp->equality));
  auto pool = d.pool;
  auto rows = pool.Exec("SELECT (meta_info -> $1::text)::text AS v FROM procedure_1.lots WHERE procedure_id = $2",
                        db::Args(cmp->placeholder, c.EventObjectId));
  if (!rows) return detail::Same(rows.error());
  for (const auto& r : *rows)
    if (r.IsNull("v")) return base::Fail(base::Code::kInternal, std::string(texts::kLotValueMissing));
  double sum = 0;
  for (const auto& r : *rows) {
    const std::string text = r.Text("v");
    lib::procedure::MetaValue value;
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    base::Result<> read = parsed.is_discarded() ? base::Result<>(base::Fail(base::Code::kInvalid, "invalid JSON"))
                                                : record::Decode(parsed, value);
    if (!read) {
      logger::Print(fmt::format("Json unmarshal error {} {}", read.error().Text(), text));
      continue;
    }
    const std::string number = lib::procedure::GeneralText(value.Value);
    double x = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), x);
    if (ec != std::errc() || end != number.data() + number.size() || number.empty()) {
      logger::Print(fmt::format("Value is not a number, skippingr {} {}", "invalid syntax", text));
      continue;
    }
    sum += x;
  }
  auto field = Field(d, c, cmp->placeholder);
  if (!field) return detail::Same(field.error());
  lib::procedure::EntityValues values;
  values[cmp->placeholder].Value = lib::procedure::GeneralText(sum);
  return helper::ValueCheck(*field, values, cmp->equality, cmp->placeholder, cmp->substring);
}

}  // namespace components::fsm_conditions
