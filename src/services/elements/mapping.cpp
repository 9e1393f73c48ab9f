#include "services/elements/mapping.h"

#include <ctime>
#include <string>

namespace services::elements {

namespace element = lib::procedure::meta::element;

namespace {

// How a field kind becomes an element.
struct Kind {
  element::Type element_kind = 0;
  element::OptionsLoader loader = 0;
  element::Format format = 0;
  bool placeholder = false;  // the field's hint is shown
  bool with_info = false;
};

std::optional<Kind> KindOf(element::Type kind) {
  switch (kind) {
    case 2:
      return Kind{.element_kind = 2, .placeholder = true};
    case 3:
      return Kind{.element_kind = 3, .placeholder = true};
    case 6:
      return Kind{.element_kind = 6};
    case 8:
      return Kind{.element_kind = 8, .format = 3, .placeholder = true};
    case 9:
      return Kind{.element_kind = 9, .format = 2, .placeholder = true};
    case 10:
      return Kind{.element_kind = 10, .loader = 3};
    case 11:
      return Kind{.element_kind = 11, .loader = 4};
    case 12:
      return Kind{.element_kind = 12, .loader = 5};
    case 13:
      return Kind{.element_kind = 4, .loader = 2};  // a single select of time zones
    case 15:
      return Kind{.element_kind = 15, .format = 1, .placeholder = true};
    case 16:
      return Kind{.element_kind = 16, .placeholder = true};
    case 20:
      return Kind{.element_kind = 20, .loader = 7, .with_info = true};
    case 21:
      return Kind{.element_kind = 21, .loader = 8};
    case 22:
      return Kind{.element_kind = 22, .loader = 9};
    case 23:
      return Kind{.element_kind = 23, .loader = 10};
    case 25:
      return Kind{.element_kind = 25, .loader = 12};
    case 26:
      return Kind{.element_kind = 26, .loader = 13};
    case 27:
      return Kind{.element_kind = 27, .loader = 14};
    case 28:
      return Kind{.element_kind = 28, .loader = 15};
    case 29:
      return Kind{.element_kind = 29, .loader = 16};
    case 30:
      return Kind{.element_kind = 30, .placeholder = true};
    case 32:
      return Kind{.element_kind = 32, .loader = 17};
    case 33:
      return Kind{.element_kind = 33, .loader = 18};
    case 35:
      return Kind{.element_kind = 35, .loader = 19};
    case 36:
      return Kind{.element_kind = 36, .loader = 20};
    // Six decimals: its own kind and the plain number format, so nothing is rounded to two.
    case 37:
      return Kind{.element_kind = 37, .format = 4, .placeholder = true};
    case 1000:
      return Kind{.element_kind = 1000, .loader = 6};
    default:
      return std::nullopt;
  }
}

element::VBox Check(element::Validator kind, nlohmann::json context) {
  return {.Type = kind, .Context = element::ValidatorContext(std::move(context))};
}

std::string LocalTime(std::chrono::system_clock::time_point at, const char* layout) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  char out[32];
  return std::string(out, std::strftime(out, sizeof out, layout, &local));
}

// The first values from the field's default.
std::vector<std::string> Initial(element::Type kind, const std::string& value,
                                 std::chrono::system_clock::time_point now) {
  switch (kind) {
    case 6:
      if (value == "1" || value == "ok" || value == "on" || value == "true") return {"1"};
      return {};
    case 8:
      if (value == "NOW") return {LocalTime(now, "%d.%m.%Y")};
      return {};
    case 9:
      if (value == "NOW") return {LocalTime(now, "%d.%m.%Y %H:%M")};
      return {};
    default:
      // No default, no value: an empty text would pass the required check as a value.
      if (value.empty()) return {};
      return {value};
  }
}

}  // namespace

std::optional<element::Element> MapFieldToElement(const types::MapField& field, std::int16_t order,
                                                  std::chrono::system_clock::time_point now) {
  const auto kind = KindOf(field.Type);
  if (!kind) return std::nullopt;
  element::Element e;
  e.Name = field.Name;
  e.Label = field.Label;
  e.Description = field.Description;
  if (kind->placeholder) e.Placeholder = field.Placeholder;
  e.Order = order;
  e.Type = kind->element_kind;
  e.Format = kind->format;
  e.OptionsLoader = kind->loader;
  e.WithInfo = kind->with_info;
  e.Value = Initial(kind->element_kind, field.DefaultValue, now);
  switch (kind->element_kind) {
    case 16:
      e.VBoxes.push_back(Check(2, {{"message", "Это не ИНН"}}));
      break;
    case 30:
      e.VBoxes.push_back(Check(4, {{"message", "ОКАТО должен быть ровно 11 символов"}, {"min", 11}, {"max", 11}}));
      e.VBoxes.push_back(Check(3, {{"message", "ОКАТО должен сожержать только цифры"}}));
      break;
    case 1000:
      e.OptionsLoaderContext = {{"reference", field.Reference},
                                {"version_id", field.VersionID},
                                {"direct_loader", field.UseDirectLoader() ? 1 : 0}};
      break;
    default:
      break;
  }
  return e;
}

std::vector<element::Element> MapFieldsToElements(const std::vector<types::MapField>& fields) {
  const auto now = std::chrono::system_clock::now();
  std::vector<element::Element> elements;
  elements.reserve(fields.size());
  std::int16_t order = 0;
  for (const auto& f : fields) {
    ++order;
    if (auto e = MapFieldToElement(f, order, now)) elements.push_back(std::move(*e));
  }
  return elements;
}

}  // namespace services::elements
