// The new-demand page: a type and a group of those offered to the user, and the subject.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/demands/pages.h"
#include "diverere/tools/tools.h"
#include "lib/demands/item.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "middleware/render/render.h"

namespace controller::demands::detail {

namespace {

namespace form = lib::procedure::meta::form;
namespace render = middleware::render;

// NewDemandForm names its fields with these constants and Add reads the posted values by the same
// ones, so the two cannot drift apart.
constexpr std::string_view kTypeField = "demand_type";
constexpr std::string_view kGroupField = "demand_group";
constexpr std::string_view kSubjectField = "tender_object";
constexpr std::string_view kPage = "procedure/demands/index.html";
// Compared with the whole error text, prefix included, so any change in the wording the back end
// sends would turn the friendly message into a plain error page.
constexpr std::string_view kTeamEmpty = "pq: WORKGROUP_EMPTY";
constexpr std::string_view kTeamEmptyText =
    "Ни один пользователь не попал в команду документа. Проверьте настройки рабочих групп для шаблона и настройки "
    "группы потребностей.";

// Builds a drop-down whose options show the map's keys and post its values. A template "A" with id
// 8 is displayed as "A" and arrives as the text "8".
form::ElementRef Choice(std::string_view name, std::string_view label, std::int16_t order,
                        const std::map<std::string, std::uint64_t>& options, std::string message) {
  form::E e{.Name = std::string(name), .Label = std::string(label), .Value = "0", .Order = order};
  e.OptionsLoader = 1;  // the static list: option label to id
  e.OptionsLoaderContext = {options.begin(), options.end()};
  return form::Select(e, {form::validator::NewEmpty(std::move(message))});
}

// A decimal unsigned id, as posted.
base::Result<std::uint64_t> PostedID(std::string_view text) {
  std::uint64_t id = 0;
  // from_chars takes no sign or leading blank for an unsigned type and reports overflow in ec. It
  // stops quietly at the first foreign character, hence the comparison of end: "12a" parses as 12
  // with end at the "a" and is refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return base::Fail(base::Code::kInvalid, "not a decimal id: " + std::string(text.substr(0, 32)));
  return id;
}

// Whether the type grants creating demands to one of the roles.
bool GrantsAdd(const lib::demands::Template& type, const std::vector<std::uint64_t>& roles) {
  // A template without rights, or without an entry for the initial state, grants nothing.
  if (!type.MetaInfo.Rights) return false;
  const auto initial = type.MetaInfo.Rights->find(std::string(lib::demands::kInitial));
  if (initial == type.MetaInfo.Rights->end()) return false;
  // An entry joins a role id and an action, so role 12 needs exactly "12.demand_add". Comparing
  // the full text keeps role 1 from matching an entry of role 12.
  for (const std::string& entry : initial->second)
    for (const std::uint64_t role : roles)
      if (entry == std::to_string(role) + ".demand_add") return true;
  return false;
}

// Callers may pass extra template values, as Add does with "wgerr". The "form" key is set last and
// replaces one of the same name.
void Show(diverere::Context& c, form::Form& f, tmpl::Context more = {}) {
  more.insert_or_assign("form", tmpl::Value::From(f.GroupContext()));
  render::HTML(c, kPage, std::move(more));
}

}  // namespace

form::Form NewDemandForm(std::string_view salt, const std::map<std::string, std::uint64_t>& types,
                         const std::map<std::string, std::uint64_t>& groups, form::LoaderHooks hooks) {
  auto f = form::New("Создание потребности", std::string(salt), std::move(hooks));
  // The subject gets no emptiness validator, unlike the two choices, so a blank subject does not
  // by that means stop the form.
  form::E subject{.Name = std::string(kSubjectField), .Label = "Предмет закупки", .Value = "", .Order = 3};
  f.Fields({
      Choice(kTypeField, "Шаблон потребности", 0, types, "Необходимо указать шаблон потребности"),
      Choice(kGroupField, "Группа потребностей", 2, groups, "Необходимо указать группу потребностей"),
      form::Textarea(subject),
  });
  return f;
}

// The option lists are read anew on every request, including the POST, so a posted choice is
// judged by what the user may pick at that moment and not when the form was opened.
void Add(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto types = p.configurator->ListDemandTemplates(user.OrganizationID, user.UserID, {"demand_add"});
  if (!types) return render::Error(c, types.error());
  auto groups = p.demands->AvailableGroups(user, true);
  if (!groups) return render::Error(c, groups.error());
  // Keyed by name: two of one name give one option, the one listed later.
  std::map<std::string, std::uint64_t> type_options;
  for (const auto& t : *types) type_options.insert_or_assign(t.Name, t.Id);
  std::map<std::string, std::uint64_t> group_options;
  for (const auto& g : *groups) group_options.insert_or_assign(g.Name, g.DemandGroupID);
  auto f = NewDemandForm(user.SessionID, type_options, group_options, p.loader_hooks);
  if (!c.Request.IsPost()) return Show(c, f);

  (void)f.ParseForm(c.Request.HTTP);  // an unreadable post leaves the fields empty and fails below
  if (!f.IsValid()) return Show(c, f);
  auto type_id = PostedID(f.GetValue(kTypeField));
  if (!type_id) return render::Error(c, type_id.error());
  auto group_id = PostedID(f.GetValue(kGroupField));
  if (!group_id) return render::Error(c, group_id.error());
  // Only a type and a group the form offered: a crafted post reaches no other.
  const auto offered = [](const auto& options, std::uint64_t id) {
    return std::ranges::any_of(options, [id](const auto& o) { return o.second == id; });
  };
  if (!offered(type_options, *type_id) || !offered(group_options, *group_id))
    return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));

  // The listing supplied names and ids; the full template is loaded here because GrantsAdd needs
  // its rights and AddDemand takes it whole.
  auto type = p.configurator->DemandsTemplate(user, *type_id);
  if (!type) return render::Error(c, type.error());
  auto roles = p.configurator->UserRoles(user.UserID);
  if (!roles) return render::Error(c, roles.error());
  if (!GrantsAdd(*type, *roles)) return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));

  auto added = p.demands->AddDemand(user, f.GetValue(kSubjectField), *group_id, *type);
  if (added) return diverere::tools::Redirect(c, "/demand_item/edit/" + p.ids.EncryptURLUint(*added) + "/", 302);
  // An empty team is something the user can act on, so the filled form is shown again with the
  // explanation. Other failures go to the error page.
  if (added.error().Text() == kTeamEmpty) return Show(c, f, {{"wgerr", tmpl::Value(std::string(kTeamEmptyText))}});
  render::Error(c, added.error());
}

}  // namespace controller::demands::detail
