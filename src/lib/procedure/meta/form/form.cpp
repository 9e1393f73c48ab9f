/*
 * Builds form elements from descriptors and carries them through a form's life. A kind constructor
 * writes its kind number, and where needed a format, loader or context, into the descriptor, and
 * MakeElement copies the result into a shared element. Fields adopts such elements: it numbers
 * them, lets Attach derive input name, loader and validators, and enters them in both Elements and
 * EMap. ParseForm then reads the posted values and IsValid applies the condition lines before the
 * validators, so parsing has to come first. Context and GroupContext hand pages the same shared
 * elements in sorted order.
 */
#include "lib/procedure/meta/form/form.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <span>
#include <utility>

#include "helper/text.h"
#include "lib/procedure/meta/form/validator/conditions.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "lib/procedure/text.h"
#include "lib/procedure/values.h"

namespace lib::procedure::meta::form {

namespace {

std::tm LocalTime() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// The first values of a new element, from the descriptor's default.
std::vector<std::string> InitialValues(element::Type kind, const nlohmann::json& preset) {
  // An absent default gives no value, so a required field stays empty.
  if (preset.is_null()) return {};
  const std::string text = GeneralText(preset);
  // A checkbox has two states, {"1"} or empty: the text "on" gives {"1"} and "off" gives nothing.
  // The date kinds take only the word NOW, resolved here to a moment; other text leaves them
  // empty.
  switch (kind) {
    case 6:
      if (text == "1" || text == "ok" || text == "on" || text == "true") return {"1"};
      return {};
    case 8:
      return text == "NOW" ? std::vector<std::string>{Today()} : std::vector<std::string>{};
    case 9:
      return text == "NOW" ? std::vector<std::string>{Now()} : std::vector<std::string>{};
    default:
      break;
  }
  if (preset.is_array()) {
    std::vector<std::string> out;
    out.reserve(preset.size());
    for (const auto& member : preset) out.push_back(GeneralText(member));
    return out;
  }
  return {text};
}

ElementRef MakeElement(const E& e, ValidatorList validators) {
  auto out = std::make_shared<element::Element>();
  out->Value = InitialValues(e.Type, e.Value);
  // Each validator is also recorded as a type and context pair, because Attach later rebuilds the
  // Validators list from these boxes alone. A null validator gets no box and so is gone after
  // adoption.
  for (const auto& v : validators) {
    if (v) out->VBoxes.push_back(element::VBox{v->Type(), v->Context()});
  }
  out->Loader =
      e.OptionsLoader == 0 ? nullptr : options_loaders::Make(e.OptionsLoader, e.OptionsLoaderContext, nullptr);
  out->Name = e.Name;
  out->Label = e.Label;
  out->Placeholder = e.Placeholder;
  out->Description = e.Description;
  out->Format = e.Format;
  out->Type = e.Type;
  out->Order = e.Order;
  out->WithInfo = e.WithInfo;
  out->GroupID = e.GroupID;
  out->OptionsLoader = e.OptionsLoader;
  out->OptionsLoaderContext = e.OptionsLoaderContext;
  out->Validators = std::move(validators);
  return out;
}

// A kind whose loader comes from the descriptor.
ElementRef Of(E& e, element::Type kind, ValidatorList validators = {}) {
  e.Type = kind;
  return MakeElement(e, std::move(validators));
}

// A kind with a fixed loader and no validators.
ElementRef Loaded(E& e, element::Type kind, element::OptionsLoader loader) {
  e.Type = kind;
  e.OptionsLoader = loader;
  return MakeElement(e, {});
}

// "NOW" in a stored or adopted date field becomes the current moment.
void FillNow(element::Element& e) {
  // The first value alone decides, and the whole list is then replaced by one moment. On kinds
  // other than 8 and 9 the word stays as ordinary text.
  if (e.Value.empty() || e.Value.front() != "NOW") return;
  if (e.Type == 8) e.Value = {Today()};
  if (e.Type == 9) e.Value = {Now()};
}

bool IsOrderedBefore(const ElementRef& a, const ElementRef& b) { return a->Order < b->Order; }

}  // namespace

ElementRef Hidden(E& e, ValidatorList v) { return Of(e, 1, std::move(v)); }
ElementRef Text(E& e, ValidatorList v) { return Of(e, 2, std::move(v)); }
ElementRef Textarea(E& e, ValidatorList v) { return Of(e, 3, std::move(v)); }
ElementRef Select(E& e, ValidatorList v) { return Of(e, 4, std::move(v)); }
// Shares kind 4 with Select, so JForm::Form treats both alike; the fixed loader 2 is what differs.
ElementRef Timezone(E& e) { return Loaded(e, 4, 2); }
ElementRef MultipleSelect(E& e, ValidatorList v) { return Of(e, 5, std::move(v)); }
ElementRef Checkbox(E& e) { return Of(e, 6); }
ElementRef MultipleCheckbox(E& e, ValidatorList v) { return Of(e, 7, std::move(v)); }

ElementRef Date(E& e, ValidatorList v) {
  // Format 0 counts as unset and becomes 3, while a format the caller chose is kept; Numeric and
  // Numeric6 overwrite theirs regardless.
  if (e.Format == 0) e.Format = 3;
  return Of(e, 8, std::move(v));
}

ElementRef Datetime(E& e, ValidatorList v) {
  if (e.Format == 0) e.Format = 2;
  return Of(e, 9, std::move(v));
}

ElementRef LegalForms(E& e) { return Loaded(e, 10, 3); }
ElementRef ConfigurationProperty(E& e) { return Loaded(e, 11, 4); }
ElementRef SmallMediumBusinesses(E& e) { return Loaded(e, 12, 5); }

ElementRef Numeric(E& e, ValidatorList v) {
  e.Format = 1;
  return Of(e, 15, std::move(v));
}

ElementRef Numeric6(E& e, ValidatorList v) {
  e.Format = 4;
  return Of(e, 37, std::move(v));
}

ElementRef INN(E& e, ValidatorList v) {
  v.push_back(validator::NewIsInn("Это не ИНН"));
  return Of(e, 16, std::move(v));
}

ElementRef DatetimeRange(E& e, ValidatorList v) {
  if (e.Format == 0) e.Format = 2;
  return Of(e, 17, std::move(v));
}

ElementRef TextRange(E& e, ValidatorList v) { return Of(e, 18, std::move(v)); }

ElementRef Flags(E& e, ValidatorList v) {
  e.Type = 19;
  e.OptionsLoader = 1;
  e.OptionsLoaderContext = {{"blue", 1}, {"violet", 2}, {"yellow", 3}, {"red", 4}, {"green", 5}};
  return MakeElement(e, std::move(v));
}

ElementRef Subdivisions(E& e) {
  e.WithInfo = true;
  return Loaded(e, 20, 7);
}

ElementRef Users(E& e) { return Loaded(e, 21, 8); }
ElementRef OKEI(E& e) { return Loaded(e, 22, 9); }
ElementRef Counteragents(E& e) { return Loaded(e, 23, 10); }
ElementRef SelectSearch(E& e) { return Loaded(e, 24, 11); }
ElementRef ProcedureLots(E& e) { return Loaded(e, 25, 12); }
ElementRef CurrencyCodes(E& e) { return Loaded(e, 26, 13); }
ElementRef PurchaseMethodEIS(E& e) { return Loaded(e, 27, 14); }
ElementRef EisIntegrated(E& e) { return Loaded(e, 28, 15); }
ElementRef ProtocolTypesEIS(E& e) { return Loaded(e, 29, 16); }

ElementRef OKATO(E& e, ValidatorList v) {
  v.push_back(validator::NewLength("ОКАТО должен быть ровно 11 символов", 11, 11));
  v.push_back(validator::NewNumber("ОКАТО должен сожержать только цифры"));
  return Of(e, 30, std::move(v));
}

ElementRef ContractDocTypesEIS(E& e) { return Loaded(e, 32, 17); }
ElementRef SpecificationItems(E& e) { return Loaded(e, 33, 18); }
ElementRef SBPurchaseGroups(E& e) { return Loaded(e, 35, 19); }
ElementRef SBPurchaseTypes(E& e) { return Loaded(e, 36, 20); }

ElementRef UserClassifierList(E& e, std::uint64_t reference, std::uint64_t version) {
  e.Type = 1000;
  e.OptionsLoader = 6;
  // The flag travels as 1 or 0 because the context maps names to numbers.
  e.OptionsLoaderContext = {
      {"reference", reference}, {"version_id", version}, {"direct_loader", e.DirectLoader ? 1u : 0u}};
  return MakeElement(e, {});
}

std::string Hash(std::string_view salt, std::string_view name) {
  // The separator keeps different pairs apart: salt "ab" with name "c" hashes "ab_|_c", salt "a"
  // with name "bc" hashes "a_|_bc".
  const std::string input = std::string(salt) + "_|_" + std::string(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr);
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string Today() {
  std::tm t = LocalTime();
  // tm_mon counts from 0 and tm_year from 1900, so day 5, month 0, year 124 prints as 05.01.2024.
  return fmt::format("{:02}.{:02}.{:04}", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
}

std::string Now() {
  std::tm t = LocalTime();
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min);
}

// Title copies the argument before OverrideTitle moves from it. Members are initialised in
// declaration order, so Title must stay declared ahead of OverrideTitle.
Form::Form(std::string title, std::string salt, LoaderHooks hooks)
    : Title(title), OverrideTitle(std::move(title)), salt_(std::move(salt)), hooks_(std::move(hooks)) {}

Form New(std::string title, std::string salt, LoaderHooks hooks) {
  return Form(std::move(title), std::move(salt), std::move(hooks));
}

// The results are derived from Name, VBoxes and the loader settings, so changing those after
// adoption leaves the input name, validators and loader as they were until the element is attached
// again.
void Form::Attach(element::Element& e) const {
  e.UseHistory = use_history_;
  e.HashName = Hash(salt_, e.Name);
  e.Loader = e.OptionsLoader == 0 ? nullptr : options_loaders::Make(e.OptionsLoader, e.OptionsLoaderContext, hooks_);
  e.Validators = validator::Make(e.VBoxes);
  // A validator of type 1 makes the element required. Its absence does not clear a Required that
  // was set before.
  if (std::any_of(e.VBoxes.begin(), e.VBoxes.end(), [](const element::VBox& b) { return b.Type == 1; }))
    e.Required = true;
}

void Form::Fields(const ElementList& elements) {
  // Counting restarts at 0 in each call. Orders 0, 0, 10, 0 become 1, 2, 10 and 12. The counter is
  // wider than Order, so it can pass 32767 without overflow, and the stored number is capped
  // there.
  std::int32_t counter = 0;
  for (const auto& e : elements) {
    if (!e) continue;
    if (e->Order == 0) {
      ++counter;
      e->Order = static_cast<std::int16_t>(std::min<std::int32_t>(counter, INT16_MAX));
    } else {
      counter = e->Order + 1;
    }
    Attach(*e);
    FillNow(*e);
    // With a repeated name both elements stay in this list and are parsed and validated, though
    // EMap finds just the later one.
    Elements.push_back(e);
    Index(e);
  }
}

base::Result<ElementRef> Form::Element(std::string_view name) const {
  auto it = EMap.find(std::string(name));
  if (it == EMap.end() || !it->second) return base::Fail(fmt::format("element: {} not found", name));
  return it->second;
}

std::string Form::GetValue(std::string_view name) const {
  auto it = EMap.find(std::string(name));
  return it == EMap.end() || !it->second ? std::string() : it->second->GetValue();
}

void Form::AddCustomValidators(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    std::size_t at = 0;
    // An empty piece is kept as a line of its own: "a\nb" gives "a" and "b", "a\n" gives "a" and
    // "", and an empty text gives one empty line.
    while (true) {
      std::size_t next = text.find('\n', at);
      lines_.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
      if (next == std::string::npos) break;
      at = next + 1;
    }
  }
}

bool Form::ParseForm(const http::Request& request) {
  auto posted = lib::vezede::ParseRequest(request);
  if (!posted) return false;
  return ParseForm(*posted);
}

bool Form::ParseForm(const lib::vezede::Form& posted) {
  for (const auto& e : Elements) {
    if (e) (void)e->ParseForm(posted);
  }
  return true;
}

bool Form::IsValid() {
  std::vector<element::Element*> all;
  all.reserve(Elements.size());
  for (const auto& e : Elements) {
    if (e) all.push_back(e.get());
  }
  if (!lines_.empty()) {
    // The values are gathered before the first line runs, from what ParseForm left in the
    // elements. Two elements of one name leave the later one's value, as in EMap.
    EntityValues values;
    for (const auto* e : all) {
      MetaValue v;
      v.Value = e->GetValue();
      v.Label = nlohmann::json::array();
      // Labels goes in as a single member, so labels A and B give [["A","B"]], not ["A","B"].
      v.Label.push_back(e->Labels);
      v.Info = e->Info.empty() ? nlohmann::json() : nlohmann::json(e->Info);
      values.insert_or_assign(e->Name, std::move(v));
    }
    // Each line is read once, as its stream would be.
    for (const auto& line : lines_) validator::ApplyLine(line, values, all);
    lines_.clear();
  }
  bool valid = true;
  for (auto* e : all) {
    if (!e->IsValid(all)) valid = false;
  }
  return valid;
}

PageContext Form::Context() {
  // Stable sorting keeps the present sequence among equal orders. Elements itself is rearranged,
  // and the context holds copies of the pointers, not of the elements.
  std::stable_sort(Elements.begin(), Elements.end(), IsOrderedBefore);
  return PageContext{Title, Elements};
}

GroupPageContext Form::GroupContext() {
  // The added group stays in Groups. Its id 0 is the descriptor's default GroupID, so elements
  // never given a group land in it.
  if (Groups.empty()) Groups.push_back(Group{0, "", 0});
  std::stable_sort(Groups.begin(), Groups.end(), [](const Group& a, const Group& b) { return a.Order < b.Order; });
  GroupPageContext out{Title, {}};
  for (const auto& g : Groups) {
    ElementsGroup shown{g.Name, {}};
    for (const auto& e : Elements) {
      if (e && e->GroupID == g.GroupID) shown.Elements.push_back(e);
    }
    std::stable_sort(shown.Elements.begin(), shown.Elements.end(), IsOrderedBefore);
    out.Groups.push_back(std::move(shown));
  }
  return out;
}

std::string Form::JoinValues() const {
  std::vector<std::string> words;
  std::set<std::string, std::less<>> seen;
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += ' ';
      out += parts[i];
    }
    return out;
  };
  for (const auto& e : Elements) {
    if (!e) continue;
    const std::string text = helper::ToLower(join(e->Value) + " " + join(e->Labels));
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t space = 0;
      while (!rest.empty() && (space = SpaceWidth(rest, 0)) > 0) rest.remove_prefix(space);
      std::size_t end = 0;
      while (end < rest.size() && SpaceWidth(rest, end) == 0) end += RuneWidth(rest, end);
      std::string_view word = rest.substr(0, end);
      rest.remove_prefix(end);
      // Length counts characters, not bytes: "да" takes four bytes but two characters and is
      // dropped. Value "Red car to" with label "car" gives "red car". The empty word left after
      // trailing space is dropped here as well.
      if (RuneCount(word) <= 2 || seen.contains(word)) continue;
      seen.emplace(word);
      words.emplace_back(word);
    }
  }
  return join(words);
}

}  // namespace lib::procedure::meta::form
