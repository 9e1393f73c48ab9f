// The configurable form: field descriptors become elements through the kind
// constructors, a form adopts them under salted input names, reads posted
// values back, runs the condition lines and the validators, and gives pages
// their contexts. Stored forms and the front-end record are in serialise.h and
// frontend.h.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/options_loaders/options_loaders.h"
#include "lib/vezede/form.h"
#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/record/record.h"

namespace lib::procedure::meta::form {

// Elements are shared: a form and its caller change the same ones.
using ElementRef = std::shared_ptr<element::Element>;
using ElementList = std::vector<ElementRef>;
using ValidatorList = std::vector<std::shared_ptr<element::ElementValidator>>;
using LoaderHooks = std::shared_ptr<const options_loaders::Hooks>;

// The most elements, value rows or posted values one call takes from outside.
inline constexpr std::size_t kMaxRows = 1000;

// The descriptor a kind constructor turns into an element.
struct E {
  std::string Salt;  // carried, never read by the constructors
  std::string Name;
  std::string Label;
  std::string Placeholder;
  std::string Description;
  nlohmann::json Value;  // the default; null for none
  element::Format Format = 0;
  element::Type Type = 0;  // set by the constructor
  std::int16_t Order = 0;  // 0 lets the form number the element
  bool WithInfo = false;
  std::uint64_t GroupID = 0;
  bool DirectLoader = false;  // user-classifier lists load every option at once
  element::OptionsLoader OptionsLoader = 0;
  element::OptionsLoaderContext OptionsLoaderContext;
};

// A form group as the configurator keeps it.
struct Group {
  std::uint64_t GroupID = 0;
  std::string Name;
  std::int16_t Order = 0;

  friend bool operator==(const Group&, const Group&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Group;
    return record::Describe(TOLM_FIELD(GroupID).Json("i"), TOLM_FIELD(Name).Json("n"),
                            TOLM_FIELD(Order).Json("o").OmitEmpty());
  }
};

// One group as page templates draw it.
struct ElementsGroup {
  std::string Label;
  ElementList Elements;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ElementsGroup;
    return record::Describe(TOLM_FIELD(Label).NoJson(), TOLM_FIELD(Elements).NoJson());
  }
};

// Page contexts: the elements in order, or grouped.
struct PageContext {
  std::string Title;
  ElementList Elements;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PageContext;
    return record::Describe(TOLM_FIELD(Title).NoJson(), TOLM_FIELD(Elements).NoJson());
  }
};

struct GroupPageContext {
  std::string Title;
  std::vector<ElementsGroup> Groups;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GroupPageContext;
    return record::Describe(TOLM_FIELD(Title).NoJson(), TOLM_FIELD(Groups).NoJson());
  }
};

// The kind constructors. Each sets the descriptor's kind (and the loader and
// settings its kind fixes) in place; given validators come before the ones a
// constructor adds. Loaders built here see no services: a form rebuilds them
// with its hooks when it adopts the element.
ElementRef Hidden(E& e, ValidatorList validators = {});
ElementRef Text(E& e, ValidatorList validators = {});
ElementRef Textarea(E& e, ValidatorList validators = {});
ElementRef Select(E& e, ValidatorList validators = {});
ElementRef Timezone(E& e);
ElementRef MultipleSelect(E& e, ValidatorList validators = {});
ElementRef Checkbox(E& e);
ElementRef MultipleCheckbox(E& e, ValidatorList validators = {});
ElementRef Date(E& e, ValidatorList validators = {});
ElementRef Datetime(E& e, ValidatorList validators = {});
ElementRef LegalForms(E& e);
ElementRef ConfigurationProperty(E& e);
ElementRef SmallMediumBusinesses(E& e);
ElementRef Numeric(E& e, ValidatorList validators = {});
// Kind 37: a number kept with six decimals (format 4), drawn like a price field.
ElementRef Numeric6(E& e, ValidatorList validators = {});
ElementRef INN(E& e, ValidatorList validators = {});
ElementRef DatetimeRange(E& e, ValidatorList validators = {});
ElementRef TextRange(E& e, ValidatorList validators = {});
ElementRef Flags(E& e, ValidatorList validators = {});
ElementRef Subdivisions(E& e);
ElementRef Users(E& e);
ElementRef OKEI(E& e);
ElementRef Counteragents(E& e);
ElementRef SelectSearch(E& e);
ElementRef ProcedureLots(E& e);
ElementRef CurrencyCodes(E& e);
ElementRef PurchaseMethodEIS(E& e);
ElementRef EisIntegrated(E& e);
ElementRef ProtocolTypesEIS(E& e);
ElementRef OKATO(E& e, ValidatorList validators = {});
ElementRef ContractDocTypesEIS(E& e);
ElementRef SpecificationItems(E& e);
ElementRef SBPurchaseGroups(E& e);
ElementRef SBPurchaseTypes(E& e);
ElementRef UserClassifierList(E& e, std::uint64_t reference, std::uint64_t version);

// The input name of a field: SHA-1 of salt + "_|_" + name, 40 lower-case hex digits.
std::string Hash(std::string_view salt, std::string_view name);

// Today as "02.01.2006" and now as "02.01.2006 15:04", local time.
std::string Today();
std::string Now();

class Form {
 public:
  std::string Title;
  std::string OverrideTitle;  // the title given to New; survives a stored form's title
  ElementList Elements;       // adoption order
  std::vector<Group> Groups;
  std::map<std::string, ElementRef> EMap;  // by Name; the last adopted wins

  // Elements adopted from now on record value versions.
  void UseHistory() { use_history_ = true; }
  // Adopts the elements: numbers those without an order (after an order n the
  // next unnumbered one gets n + 2), gives input names, rebuilds loaders and
  // validators, and fills "NOW" dates.
  void Fields(const ElementList& elements);
  // The element indexed under the name.
  base::Result<ElementRef> Element(std::string_view name) const;
  // The named element's first value; "" when there is none.
  std::string GetValue(std::string_view name) const;
  // Condition lines, one per line feed (a carriage return stays on its line).
  void AddCustomValidators(const std::vector<std::string>& texts);
  // Reads the posted body values of every element; false, reading nothing, when
  // the request's form data cannot be parsed.
  bool ParseForm(const http::Request& request);
  bool ParseForm(const lib::vezede::Form& posted);
  // Applies the condition lines once, then validates every element (all of
  // them, so each failing one carries its message). A second call validates
  // again without reapplying the lines.
  bool IsValid();
  // The elements sorted by order (in place).
  PageContext Context();
  // The groups sorted by order, each with its elements by order; elements of a
  // group the form lacks are left out. A form without groups gets group 0.
  GroupPageContext GroupContext();
  // Search text: words of the values and labels longer than two characters,
  // lower-cased, each once, in first-seen order.
  std::string JoinValues() const;

  // The stored form: {"t", "e", "g" (when there are groups), "EMap"}; "" when it
  // cannot be written.
  std::string Serialize() const;
  // Reads a stored form over this one and reattaches what is not stored; text
  // that does not decode leaves the form unchanged.
  void Unserialize(std::string_view text);
  // The same over a form already parsed.
  void UnserializeJson(const nlohmann::json& j);
  // Adopts a JSON list of elements after the present ones; nothing on an error.
  base::Result<> UnserializeElements(std::string_view text);

  const std::string& Salt() const { return salt_; }
  const LoaderHooks& Hooks() const { return hooks_; }

 private:
  friend Form New(std::string title, std::string salt, LoaderHooks hooks);
  Form(std::string title, std::string salt, LoaderHooks hooks);

  // What adoption and reading back share: input name, history, loader, validators, Required.
  void Attach(element::Element& e) const;
  void Index(const ElementRef& e) { EMap.insert_or_assign(e->Name, e); }

  std::string salt_;
  bool use_history_ = false;
  std::vector<std::string> lines_;
  LoaderHooks hooks_;
};

// A form with the title as both titles, the salt and the loaders' service hooks
// (null: loaders that reach services answer nothing).
Form New(std::string title, std::string salt, LoaderHooks hooks = nullptr);

}  // namespace lib::procedure::meta::form
