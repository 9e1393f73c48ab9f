#include "lib/demands/card.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "lib/vezede/form.h"

namespace lib::demands {

namespace {

namespace form = lib::procedure::meta::form;
namespace element = lib::procedure::meta::element;

constexpr element::Type kMoney = 15;
constexpr element::Validator kRequiredCheck = 1;
constexpr element::Validator kNumberCheck = 3;

bool Listed(const std::vector<std::string>& states, std::string_view alias) {
  return std::ranges::find(states, alias) != states.end();
}

struct ShownField {
  form::ElementRef element;
  const FormElement* field;
};

// Copies of the fields shown (and, with editable, editable) in the current state, with their orders.
std::vector<ShownField> Shown(const DemandItem& item, bool editable, render::Orders& orders) {
  std::vector<ShownField> out;
  const std::string state = item.StateAlias();
  for (const auto& [alias, field] : item.MetaInfo.Form) {
    if (!field.Element || !Listed(field.Visibility, state)) continue;
    const bool active = Listed(field.Access, state);
    if (editable && !active) continue;
    auto e = std::make_shared<element::Element>(*field.Element);
    out.push_back({e, &field});
    orders[e->Name] = static_cast<std::int16_t>(field.Order);
  }
  return out;
}

std::string Text(const nlohmann::json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

bool HasLabel(const nlohmann::json& label) {
  if (label.is_null()) return false;
  if (label.is_string()) return !label.get_ref<const std::string&>().empty();
  if (label.is_array()) return !label.empty();
  return true;
}

// Whether a posted kind-15 text is written as a number: digits with a point or a comma, a
// leading minus and blanks between digit groups. The field's reader drops every other
// character, so without this "abc" would read as an empty value instead of a wrong one.
bool WrittenAsNumber(std::string_view posted) {
  for (std::size_t i = 0; i < posted.size(); ++i) {
    const char c = posted[i];
    if ((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-' || c == ' ' || c == '\t') continue;
    // A no-break space (U+00A0) or a narrow one (U+202F) between digit groups.
    if (posted.substr(i, 2) == "\u00a0") {
      ++i;
      continue;
    }
    if (posted.substr(i, 3) == "\u202f") {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

form::ElementList Elements(const std::vector<ShownField>& shown) {
  form::ElementList out;
  for (const auto& s : shown) out.push_back(s.element);
  return out;
}

}  // namespace

form::GroupPageContext CardForm(const DemandItem& item, std::string_view salt, const render::Env& env) {
  render::Orders orders;
  const auto shown = Shown(item, false, orders);
  const std::string state = item.StateAlias();
  for (const auto& [e, field] : shown) {
    e->Disabled = !Listed(field->Access, state);
    e->Required = field->Required;
  }
  form::ElementList elements = Elements(shown);
  return render::Render(elements, item.MetaInfo.FormValues, orders, salt, {}, env);
}

form::GroupPageContext CardView(const DemandItem& item, std::string_view salt, const render::Env& env) {
  render::Orders orders;
  form::ElementList elements = Elements(Shown(item, false, orders));
  return render::RenderView(elements, item.MetaInfo.FormValues, orders, salt, {}, env);
}

base::Result<> ParseCard(DemandItem& item, const http::Request& request, const render::User& user,
                         const render::CounteragentReader& counteragents, const render::ListItemReader& list_items,
                         form::LoaderHooks loaders) {
  render::Orders orders;
  const auto shown = Shown(item, true, orders);
  for (const auto& [e, field] : shown) {
    // The number check runs before the required one: an empty number field is "required".
    if (e->Type == kMoney)
      e->VBoxes.push_back(
          {.Type = kNumberCheck,
           .Context = element::ValidatorContext(nlohmann::json{{"message", "Значение должно быть числом"}})});
    if (field->Required)
      e->VBoxes.push_back(
          {.Type = kRequiredCheck,
           .Context = element::ValidatorContext(nlohmann::json{{"message", "Поле не должно быть пустым"}})});
  }
  form::ElementList elements = Elements(shown);
  render::Parsed parsed = render::ParseForm(elements, request, user, counteragents, list_items, std::move(loaders));
  for (auto& [alias, value] : parsed.Values) item.MetaInfo.FormValues[alias] = std::move(value);
  // The number check comes first, so a text that is no number answers as such even where the
  // reader left nothing for the required check.
  if (auto posted = lib::vezede::ParseRequest(request, {.max_values = form::kMaxRows})) {
    for (const auto& e : elements) {
      if (e->Type != kMoney) continue;
      for (const std::string& value : posted->BodyAll(form::Hash(user.SessionID, e->Name))) {
        if (WrittenAsNumber(value)) continue;
        e->Error = "Значение должно быть числом";
        parsed.Valid = false;
        break;
      }
    }
  }
  if (!parsed.Valid) {
    for (const auto& e : elements)
      if (!e->Error.empty()) return base::Fail(base::Code::kInvalid, e->Error);
    return base::Fail(base::Code::kInvalid, "form is not valid");
  }
  return {};
}

std::vector<DiffRow> MetaDiff(const DemandItem& item, const lib::procedure::EntityValues& old) {
  std::vector<DiffRow> rows;
  render::Orders orders;
  for (const auto& [e, field] : Shown(item, true, orders)) {
    const auto now_it = item.MetaInfo.FormValues.find(e->Name);
    const lib::procedure::MetaValue now =
        now_it != item.MetaInfo.FormValues.end() ? now_it->second : lib::procedure::MetaValue{};
    const auto old_it = old.find(e->Name);
    const lib::procedure::MetaValue before =
        old_it != old.end() ? old_it->second : lib::procedure::MetaValue{.Value = "", .Label = ""};
    if (e->Eq(now.Value, before.Value)) continue;
    std::string current;
    if (HasLabel(now.Label)) {
      current = Text(now.Label);
    } else {
      e->Value = {Text(now.Value)};
      current = e->Formatting();
    }
    std::string last;
    if (HasLabel(before.Label)) {
      last = Text(before.Label);
    } else if (!before.Value.is_null() && !Text(before.Value).empty()) {
      e->Value = {Text(before.Value)};
      last = e->Formatting();
    }
    rows.push_back({.Label = e->Label, .CurrentValue = std::move(current), .LastValue = std::move(last)});
  }
  return rows;
}

}  // namespace lib::demands
