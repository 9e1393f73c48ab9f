/*
 * Answers in which states a form field is shown or editable, orders a section's fields, and keeps
 * a contract type's integration maps and JSON meta. Marshal and Unmarshal carry MetaInfo to and
 * from RawMeta, so a map changed by SetIntegrationMap reaches RawMeta only after Marshal.
 */
#include "lib/contract/template.h"

#include <algorithm>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::contract {

bool FormElement::Visible(std::string_view state_alias) const {
  return std::ranges::find(Visibility, state_alias) != Visibility.end();
}

bool FormElement::Active(std::string_view state_alias) const {
  return std::ranges::find(Access, state_alias) != Access.end();
}

std::vector<FormElement> SortByOrd(const DFS& section) {
  std::vector<FormElement> out;
  out.reserve(section.size());
  for (const auto& [alias, field] : section) out.push_back(field);
  // The map yields fields by alias and the stable sort keeps that order among equals: a=2, b=1,
  // c=1 comes out as b, c, a.
  std::ranges::stable_sort(out, {}, &FormElement::Order);
  return out;
}

bool In(const IMEIS& map, std::string_view alias, std::string_view field) {
  const auto it = map.find(std::string(field));
  return it != map.end() && it->second.Alias == alias;
}

IMEIS* Template::NewIntegrationMap(std::string_view schema) {
  if (schema == kOnecSchema) return &MetaInfo.OnecMap;
  if (schema == kPortalSchema) return &MetaInfo.IntegrationMap;
  return nullptr;
}

void Template::SetIntegrationMap(std::string_view schema, const std::map<std::string, std::vector<std::string>>& posted,
                                 const std::map<std::string, std::string>& offered) {
  IMEIS* target = NewIntegrationMap(schema);
  if (target == nullptr) return;
  IMEIS fresh;
  for (const auto& [field, values] : posted) {
    // The size is tested first because front() on an empty vector is undefined.
    if (values.empty() || values.front().empty()) continue;
    const auto source = offered.find(values.front());
    if (source == offered.end()) continue;
    fresh[field] = MapItem{.Alias = source->first, .Label = source->second};
  }
  *target = std::move(fresh);
}

base::Result<> Template::Marshal() {
  auto text = record::Marshal(MetaInfo);
  if (!text) return std::unexpected(text.error());
  RawMeta = std::move(*text);
  return {};
}

base::Result<> Template::Unmarshal() {
  // The reset clears values from an earlier load that the new text may not mention. It happens
  // before decoding, so a failed decode does not bring the old MetaInfo back.
  MetaInfo = TemplateMeta{
      .Form = DFS{}, .PaymentsForm = DFS{}, .ShipmentsForm = DFS{}, .ClDocsForm = DFS{}, .Rights = StateRights{}};
  return record::Unmarshal(RawMeta, MetaInfo);
}

}  // namespace lib::contract
