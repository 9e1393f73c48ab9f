/*
 * Turns an adopted form into the record that page scripts draw. JForm::Form sorts the elements,
 * asks InputType for each one's input type and skips those without one, then copies label, value,
 * name and error and adds options where the kind has them. Kinds 4, 5, 7 and 12 take their options
 * from the element itself, while 10, 11 and 22 read static catalogues. Values and errors are sent
 * as they stand, so parsing and validation belong before the call.
 */
#include "lib/procedure/meta/form/frontend.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/static/okei.h"
#include "lib/static/static.h"

namespace lib::procedure::meta::form {

namespace {

std::vector<lib::jvezede::Options> OptionsOf(const element::Element& e) {
  std::vector<lib::jvezede::Options> out;
  for (const auto& o : e.Options()) out.push_back(lib::jvezede::Options{o.Label, nlohmann::json(o.Value)});
  return out;
}

std::vector<lib::jvezede::OptionsGroup> StaticGroups(const std::vector<lib::static_::Group>& groups) {
  std::vector<lib::jvezede::OptionsGroup> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    lib::jvezede::OptionsGroup group{g.Name, {}};
    for (const auto& item : g.Items) group.Options.push_back(lib::jvezede::Options{item.Name, nlohmann::json(item.ID)});
    out.push_back(std::move(group));
  }
  return out;
}

std::vector<lib::jvezede::OptionsGroup> OkeiGroups() {
  std::vector<lib::jvezede::OptionsGroup> out;
  for (const auto& c : lib::static_::OKEIClasses()) {
    for (const auto& g : c.Groups) {
      // The catalogue nests groups in classes while the record has one level, so class "A" with
      // group "B" is flattened to one group "A (B)".
      lib::jvezede::OptionsGroup group{fmt::format("{} ({})", c.Name, g.Name), {}};
      for (const auto& u : g.Items)
        group.Options.push_back(
            lib::jvezede::Options{fmt::format("{} {} {}", u.Code, u.Name, u.RuName), nlohmann::json(u.ID)});
      out.push_back(std::move(group));
    }
  }
  return out;
}

// The input type of the kind; empty for kinds the front end does not draw.
std::string_view InputType(element::Type kind) {
  // A kind without a case here is left out of the record. One that needs options also needs a case
  // in JForm::Form.
  switch (kind) {
    case 2:
    case 15:
    case 30:
    case 37:
      return "text";
    case 3:
      return "textarea";
    case 4:
    case 12:
      return "select";
    case 5:
      return "multiple_select";
    case 6:
    case 7:
      return "checkbox";
    case 8:
      return "datepicker";
    case 9:
      return "datetimepicker";
    case 10:
    case 11:
    case 22:
      return "optgroup";
    case 20:
      return "subdivisions";
    case 21:
      return "users";
    case 23:
      return "counteragents";
    case 1000:
      return "u_c_list";
    default:
      return {};
  }
}

// Kinds 6 and 7 are both drawn as a checkbox, but just 7 sends a list.
bool IsMultiValued(element::Type kind) { return kind == 5 || kind == 7 || kind == 1000; }

}  // namespace

lib::jvezede::Form JForm::Form() {
  lib::jvezede::Form out;
  out.Success = true;
  out.Title = OverrideTitle;
  out.ButtonText = ButtonText;
  // Counts the elements skipped below too: seven, two of them hidden, still give "large".
  if (Elements.size() > 6) out.Size = "large";
  std::stable_sort(Elements.begin(), Elements.end(),
                   [](const ElementRef& a, const ElementRef& b) { return a->Order < b->Order; });
  for (const auto& ref : Elements) {
    if (!ref) continue;
    const element::Element& e = *ref;
    const std::string_view type = InputType(e.Type);
    if (type.empty()) continue;
    lib::jvezede::Element shown;
    shown.Label = e.Label;
    shown.Type = std::string(type);
    // Sending only the first value would drop the others when the page saves the form back.
    shown.Value = IsMultiValued(e.Type) ? lib::vezede::Value::Of(e.Value) : lib::vezede::Value::Of(e.GetValue());
    // Attach sets this name, so elements have to be adopted before the record is built.
    shown.Name = e.HashName;
    shown.Required = e.Required;
    shown.Error = e.Error;
    switch (e.Type) {
      case 4:
      case 5:
      case 7:
      case 12:
        shown.Options = OptionsOf(e);
        break;
      case 10:
        shown.OptionsGroup = StaticGroups(lib::static_::LegalForms());
        break;
      case 11:
        shown.OptionsGroup = StaticGroups(lib::static_::ConfigurationsProperty());
        break;
      case 22:
        shown.OptionsGroup = OkeiGroups();
        break;
      case 1000:
        // Every context number is encrypted as decimal text, the direct_loader flag of
        // UserClassifierList included.
        for (const auto& [key, id] : e.OptionsLoaderContext)
          shown.OptionsLoaderContext.emplace(key, ids_.EncryptURL(std::to_string(id)));
        break;
      default:
        break;
    }
    out.Elements.push_back(std::move(shown));
  }
  return out;
}

JForm NewJSON(std::string title, std::string salt, std::string button_text, lib::crypto::url::Scrambler ids,
              LoaderHooks hooks) {
  // The constructor of the base form is private, so New builds that part and it is then moved into
  // the JForm.
  return JForm(New(std::move(title), std::move(salt), std::move(hooks)), std::move(button_text), std::move(ids));
}

}  // namespace lib::procedure::meta::form
