#include "components/integration/onec/contract.h"

#include <utility>

namespace components::integration::onec {

namespace {

using formatter::Any;
using formatter::FormValue;

// Written when the schema has the field and the mapping does not cover it.
std::optional<Any> Fixed(std::string_view field) {
  if (field == "UID") return Any::Text("");
  if (field == "TYPE") return Any::Text("СправочникСсылка.ДоговорыКонтрагентов");
  if (field == "ВидДоговора") return Any::Text("СПоставщиком");
  if (field == "ПометкаУдаления") return Any::Flag(false);
  return std::nullopt;
}

}  // namespace

Mapped MapContract(const Schema& s, const lib::contract::Contract& contract, const lib::auth::User&, db::Pool connect,
                   const formatter::Context& base_ctx) {
  Mapped out;
  auto text = mapping::ContractTypeMapping(std::move(connect), contract.OrganizationId, contract.TemplateId, "ic");
  if (!text) {
    out.error = text.error();
    return out;
  }
  auto map = mapping::ParseMapping(*text);
  if (!map) {
    out.error = map.error();
    return out;
  }
  formatter::Context ctx = base_ctx;
  ctx.organization_id = contract.OrganizationId;
  const auto& values = contract.MetaInfo.FormValues;

  // Fields that went through to the derived members: all but a bad alias and a failed
  // conversion.
  std::size_t reached = 0;
  mapping::Walk w{.schema = s, .mapping = *map, .ctx = ctx};
  w.source = [&](const mapping::Entry& e) -> std::optional<FormValue> {
    const auto dot = e.Alias.find('.');
    if (dot == std::string::npos || e.Alias.find('.', dot + 1) != std::string::npos) return std::nullopt;
    if (std::string_view(e.Alias).substr(0, dot) != "contract") {
      ++reached;
      return std::nullopt;
    }
    auto it = values.find(std::string_view(e.Alias).substr(dot + 1));
    return it == values.end() ? FormValue{} : FormValue::From(it->second);
  };
  w.accept = [&](const mapping::Entry& e, const mapping::SchemaItem& item, const Any& v, PlanErrors& errors) {
    ++reached;
    const bool empty = formatter::DefaultText(v).empty();
    if (item.Required && empty) errors.Append(e.Label, "Поле не должно быть пустым");
    return item.Required || !empty;
  };
  w.log = [](std::string_view) {};  // 1C failures are entries only
  w.fixed = [&](std::string_view field, const mapping::SchemaItem&, PlanErrors&) {
    ++reached;
    return Fixed(field);
  };
  out.record = mapping::WalkRecord(w, kNode, out.errors);

  // The currency decides once stored, whatever the walk's order; without one the contract
  // counts as foreign, as 1C has always been sent it.
  if (reached > 0) {
    const Any* currency =
        out.record.contains("ВалютаВзаиморасчетов") ? &out.record.at("ВалютаВзаиморасчетов") : nullptr;
    out.record.insert_or_assign("Валютный",
                                Any::Flag(currency == nullptr || formatter::DefaultText(*currency) != "643"));
    if (!out.record.contains("Комментарий")) out.record.insert_or_assign("Комментарий", Any::Text(""));
  }
  return out;
}

}  // namespace components::integration::onec
