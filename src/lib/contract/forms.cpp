/*
 * Renders and reads the forms of a contract section as the contract's current state allows. The
 * methods share one path: Select copies the fields the state keeps and notes their orders, the
 * method adjusts the copies, and the shared renderer or form reader gets them together with the
 * user's session id. Adjusting copies keeps one user's disabled flags and added checks out of the
 * section itself. The contract is not changed here either; ParseForm writes its result into the
 * caller's values.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "helper/decimal.h"
#include "lib/contract/contract.h"
#include "lib/vezede/form.h"

namespace lib::contract {

namespace {

namespace form = lib::procedure::meta::form;
namespace element = lib::procedure::meta::element;
namespace render = lib::procedure::meta::render;

constexpr element::Type kMoney = 15;
constexpr element::Type kClosingDocKind = 32;
constexpr element::Type kSpecItem = 33;
constexpr element::Validator kRequiredCheck = 1;
constexpr element::Validator kNumberCheck = 3;
// Used both as the message of the number check and for the later test of the posted text, so a
// wrong money value reads the same whichever one catches it.
constexpr std::string_view kNotNumber = "Значение должно быть числом";
constexpr std::string_view kEmpty = "Поле не должно быть пустым";

// The element is a copy of its own, while the field is a bare pointer into the section given to
// Select, so that section must outlive the record.
struct Kept {
  form::ElementRef element;
  const FormElement* field;
};

// All three choices need a field visible in the current state; kEditable also wants it active
// there, and kListed wants it marked for lists.
enum class Keep { kVisible, kEditable, kListed };

// Copies of the section's fields the current state keeps, with their orders under their aliases.
std::vector<Kept> Select(const Contract& c, const DFS& section, Keep keep, render::Orders& orders) {
  std::vector<Kept> out;
  const std::string state = c.StateAlias();
  for (const auto& [alias, field] : section) {
    // The element test comes first because the copy below dereferences it.
    if (!field.Element || !field.Visible(state)) continue;
    if (keep == Keep::kEditable && !field.Active(state)) continue;
    if (keep == Keep::kListed && !field.UseLists) continue;
    out.push_back({std::make_shared<element::Element>(*field.Element), &field});
    // Orders are 16-bit for the renderer, so larger ones are capped: 40000 becomes 32767, where a
    // bare cast would wrap it to -25536.
    orders[alias] = static_cast<std::int16_t>(
        std::min<std::uint64_t>(field.Order, static_cast<std::uint64_t>(std::numeric_limits<std::int16_t>::max())));
  }
  return out;
}

form::ElementList Elements(const std::vector<Kept>& kept) {
  form::ElementList out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back(k.element);
  return out;
}

element::OptionsLoaderContext LoaderContext(const Contract& c, const lib::auth::User& user) {
  return {{"organization_id", user.OrganizationID},
          {"subdivision_id", user.SubdivisionID},
          {"id", c.ContractId},
          {"user_id", user.UserID}};
}

render::Env RenderEnv(const FormEnv& env, const lib::auth::User& user) {
  // The caller's organization wins; only a zero one is filled from the acting user. The work is
  // done on a copy, so the caller's environment stays as it was.
  render::Env out = env.Render;
  if (out.OrganizationID == 0) out.OrganizationID = user.OrganizationID;
  return out;
}

// The group records of the fields: the configured group, or an unnamed group 0 when the
// configuration lacks it (its fields then belong to no shown group).
render::Groups ConfiguredGroups(const std::vector<Kept>& kept, const std::vector<form::Group>& groups) {
  render::Groups out;
  for (const auto& k : kept) {
    // The first group with a matching id is taken. Fields of one group write the same key again
    // with the same record, so repeats are harmless.
    const auto it = std::ranges::find(groups, k.field->Group, &form::Group::GroupID);
    out[std::to_string(k.field->Group)] = it != groups.end() ? *it : form::Group{};
  }
  return out;
}

// Whether a posted money text is a number: blanks between digit groups and a decimal comma
// are allowed. The field's reader drops every other character, so "abc" would otherwise be
// taken for an empty value instead of a wrong one.
bool WrittenAsNumber(std::string_view posted) {
  // Collects the text without blanks and with a decimal point: "1 234,50" becomes "1234.50" and
  // passes, while "12abc" reaches the decimal parser unchanged.
  std::string plain;
  for (std::size_t i = 0; i < posted.size(); ++i) {
    const char c = posted[i];
    if (c == ' ' || c == '\t') continue;
    // The no-break space takes two bytes in UTF-8 and the narrow one below takes three, so the
    // index also steps over the remaining bytes; otherwise they would land in the number as stray
    // characters.
    if (posted.substr(i, 2) == "\u00a0") {
      ++i;
      continue;
    }
    if (posted.substr(i, 3) == "\u202f") {
      i += 2;
      continue;
    }
    plain.push_back(c == ',' ? '.' : c);
  }
  if (plain.empty()) return true;  // the required check judges empty fields
  // Exponents are refused before parsing, so "1e3" is no money value whatever the parser would
  // accept.
  if (plain.find_first_of("eE") != std::string::npos) return false;
  return helper::Decimal::Parse(plain).has_value();
}

}  // namespace

form::GroupPageContext Contract::FormGroups(const lib::auth::User& user, const DFS& section,
                                            const lib::procedure::EntityValues& values,
                                            const std::vector<form::Group>& groups, const FormEnv& env) const {
  render::Orders orders;
  auto kept = Select(*this, section, Keep::kVisible, orders);
  const std::string state = StateAlias();
  // Fields that are visible but not active stay on the form as disabled inputs; ParseForm leaves
  // the same fields out when the form comes back.
  for (auto& [e, field] : kept) {
    e->Disabled = !field->Active(state);
    e->Required = field->Required;
    e->GroupID = field->Group;
    if (e->Type == kClosingDocKind || e->Type == kSpecItem) e->OptionsLoaderContext = LoaderContext(*this, user);
  }
  const render::Groups shown = ConfiguredGroups(kept, groups);
  form::ElementList elements = Elements(kept);
  return render::Render(elements, values, orders, user.SessionID, shown, RenderEnv(env, user));
}

form::GroupPageContext Contract::Form(const lib::auth::User& user, const DFS& section,
                                      const lib::procedure::EntityValues& values, const FormEnv& env) const {
  render::Orders orders;
  auto kept = Select(*this, section, Keep::kVisible, orders);
  const std::string state = StateAlias();
  render::Groups shown;
  for (auto& [e, field] : kept) {
    e->Disabled = !field->Active(state);
    e->Required = field->Required;
    e->GroupID = field->Group;
    // Unlike ConfiguredGroups, this gives each field's group a record carrying its own id, so no
    // field is left outside the shown groups for want of configuration.
    shown[std::to_string(field->Group)] = form::Group{.GroupID = field->Group};
  }
  form::ElementList elements = Elements(kept);
  return render::Render(elements, values, orders, user.SessionID, shown, RenderEnv(env, user));
}

form::GroupPageContext Contract::ViewGroups(const lib::auth::User& user, const DFS& section,
                                            const lib::procedure::EntityValues& values,
                                            const std::vector<form::Group>& groups, const FormEnv& env) const {
  render::Orders orders;
  auto kept = Select(*this, section, Keep::kVisible, orders);
  // Only the group is set: a read-only page has no use for the disabled and required marks.
  for (auto& [e, field] : kept) e->GroupID = field->Group;
  const render::Groups shown = ConfiguredGroups(kept, groups);
  form::ElementList elements = Elements(kept);
  return render::RenderView(elements, values, orders, user.SessionID, shown, RenderEnv(env, user));
}

form::GroupPageContext Contract::View(const lib::auth::User& user, const FormEnv& env) const {
  render::Orders orders;
  // The temporary list from Select ends with this statement, but the elements are shared pointers
  // and live on in the new list.
  form::ElementList elements = Elements(Select(*this, MetaInfo.Form, Keep::kVisible, orders));
  return render::RenderView(elements, MetaInfo.FormValues, orders, user.SessionID, {}, RenderEnv(env, user));
}

base::Result<GridTable> Contract::Grid(const lib::auth::User& user, const DFS& section,
                                       const std::vector<lib::procedure::EntityValues>& rows,
                                       std::string_view actions_caption, const FormEnv& env) const {
  render::Orders orders;
  form::ElementList elements = Elements(Select(*this, section, Keep::kListed, orders));
  return render::RenderTable(elements, rows, orders, user.SessionID, {}, actions_caption, RenderEnv(env, user));
}

base::Result<> Contract::ParseForm(const http::Request& request, const lib::auth::User& user, const DFS& section,
                                   lib::procedure::EntityValues& values, const FormEnv& env) const {
  render::Orders orders;
  // Only editable fields are handed to the reader, so a value posted for a hidden or disabled
  // field is not taken over.
  auto kept = Select(*this, section, Keep::kEditable, orders);
  for (auto& [e, field] : kept) {
    if (e->Type == kMoney)
      e->VBoxes.push_back({.Type = kNumberCheck,
                           .Context = element::ValidatorContext(nlohmann::json{{"message", std::string(kNotNumber)}})});
    if (field->Required)
      e->VBoxes.push_back({.Type = kRequiredCheck,
                           .Context = element::ValidatorContext(nlohmann::json{{"message", std::string(kEmpty)}})});
    if (e->Type == kSpecItem) e->OptionsLoaderContext = LoaderContext(*this, user);
  }
  form::ElementList elements = Elements(kept);
  const render::User reader{.UserID = user.UserID,
                            .OrganizationID = user.OrganizationID,
                            .SubdivisionID = user.SubdivisionID,
                            .SessionID = user.SessionID};
  render::Parsed parsed =
      render::ParseForm(elements, request, reader, env.Counteragents, env.ListItems, env.Render.Loaders);
  // Merging happens before validity is judged, so the caller has the entered values even on
  // failure. Aliases the reader did not return keep their earlier values.
  for (auto& [alias, value] : parsed.Values) values.insert_or_assign(alias, std::move(value));
  // The reader keeps only the digits of a money field, so the posted text itself is checked.
  if (auto posted = lib::vezede::ParseRequest(request, {.max_values = form::kMaxRows})) {
    for (const auto& e : elements) {
      if (e->Type != kMoney) continue;
      // Inputs are looked up by a hash of the session id and the element's name. A field may be
      // posted several times, and one bad text is enough to fail the form: for "abc",
      // WrittenAsNumber is false, Valid is cleared and the method ends with kInvalid.
      for (const std::string& text : posted->BodyAll(form::Hash(user.SessionID, e->Name))) {
        if (WrittenAsNumber(text)) continue;
        e->Error = std::string(kNotNumber);
        parsed.Valid = false;
        break;
      }
    }
  }
  if (!parsed.Valid) return base::Fail(base::Code::kInvalid, "contract: form not valid");
  return {};
}

}  // namespace lib::contract
