/*
 * Turns rows of the field library into form elements in two steps: the field's texts go into one
 * parameter record, then a switch on the numeric kind hands that record to the matching form
 * constructor. The list version calls the single version once per field and supplies the
 * positions. A kind without a constructor yields a null element, which the single version turns
 * into nullopt and the list version skips, so a field that cannot be shown is no error here.
 */
#include "services/elements/mapping.h"

#include <nlohmann/json.hpp>

#include "lib/procedure/meta/form/form.h"

namespace services::elements {

namespace element = lib::procedure::meta::element;
namespace form = lib::procedure::meta::form;

namespace {

// The kinds whose hint is shown.
bool ShowsPlaceholder(element::Type kind) {
  // A kind absent from this list loses its stored hint without notice: a field of kind 6 with the
  // hint "abc" reaches its constructor with an empty Placeholder.
  switch (kind) {
    case 2:
    case 3:
    case 8:
    case 9:
    case 15:
    case 16:
    case 30:
    case 37:
      return true;
    default:
      return false;
  }
}

// The form constructor of a field kind; none for a kind without an element.
form::ElementRef Construct(const types::MapField& field, form::E& e) {
  switch (field.Type) {
    case 2:
      return form::Text(e);
    case 3:
      return form::Textarea(e);
    case 6:
      return form::Checkbox(e);
    case 8:
      return form::Date(e);
    case 9:
      return form::Datetime(e);
    case 10:
      return form::LegalForms(e);
    case 11:
      return form::ConfigurationProperty(e);
    case 12:
      return form::SmallMediumBusinesses(e);
    case 13:
      return form::Timezone(e);
    case 15:
      return form::Numeric(e);
    case 16:
      return form::INN(e);
    case 20:
      return form::Subdivisions(e);
    case 21:
      return form::Users(e);
    case 22:
      return form::OKEI(e);
    case 23:
      return form::Counteragents(e);
    case 25:
      return form::ProcedureLots(e);
    case 26:
      return form::CurrencyCodes(e);
    case 27:
      return form::PurchaseMethodEIS(e);
    case 28:
      return form::EisIntegrated(e);
    case 29:
      return form::ProtocolTypesEIS(e);
    case 30:
      return form::OKATO(e);
    case 32:
      return form::ContractDocTypesEIS(e);
    case 33:
      return form::SpecificationItems(e);
    case 35:
      return form::SBPurchaseGroups(e);
    case 36:
      return form::SBPurchaseTypes(e);
    // Six decimals: its own kind and the plain number format, so nothing is rounded to two.
    case 37:
      return form::Numeric6(e);
    case 1000:
      // The loader mode has to be in the record before the constructor receives it. This kind also
      // needs the reference and version, because the number 1000 is shared by the list classifiers
      // and does not tell which one is meant.
      e.DirectLoader = field.UseDirectLoader();
      return form::UserClassifierList(e, field.Reference, field.VersionID);
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<element::Element> MapFieldToElement(const types::MapField& field, std::int16_t order) {
  form::E e{.Name = field.Name,
            .Label = field.Label,
            .Placeholder = ShowsPlaceholder(field.Type) ? field.Placeholder : std::string(),
            .Description = field.Description,
            // No default, no value: an empty text would pass the required check as a value.
            .Value = field.DefaultValue.empty() ? nlohmann::json() : nlohmann::json(field.DefaultValue),
            .Order = order};
  auto made = Construct(field, e);
  if (!made) return std::nullopt;
  return std::move(*made);
}

std::vector<element::Element> MapFieldsToElements(const std::vector<types::MapField>& fields) {
  std::vector<element::Element> elements;
  elements.reserve(fields.size());
  std::int16_t order = 0;
  for (const auto& f : fields) {
    // Counted before the mapping, so a skipped field leaves a gap: kinds 2, 4, 3 give two elements
    // with the orders 1 and 3.
    ++order;
    if (auto e = MapFieldToElement(f, order)) elements.push_back(std::move(*e));
  }
  return elements;
}

}  // namespace services::elements
