// The seven forms that create a user and edit one user's data.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "controller/configurator/users/pages.h"
#include "lib/static/static.h"
#include "lib/vezede/validator/validator.h"
#include "middleware/render/render.h"
#include "services/rights/response.h"

namespace controller::configurator::users::detail::forms {

namespace {

// Shown by EditRights when a non-administrator ticks a group that neither he nor the edited user
// holds; the next one does the same for roles.
constexpr std::string_view kGroupBeyond = "Нельзя назначить группу с правами, которых у вас нет";
constexpr std::string_view kRoleBeyond = "Нельзя назначить роль с правами, которых у вас нет";
// The trusted addresses as typed, one a line: room for a few hundred.
constexpr std::int64_t kMaxAddressesText = 4000;

// A one-line text: a line break in an e-mail address would add mail headers.
lib::vezede::ValidatorPtr Line() { return checks::NoControl(std::string(kControlCharacters)); }

// The record of the trusted-address form: the addresses one per line.
struct IPAddresses {
  // Filled by EditIP with the stored list before the form is built, and split again by
  // SplitAddresses on saving.
  std::string Text;

  template <class = void>
  static constexpr auto Fields() {
    using Self = IPAddresses;
    // The "form" tag here must match the last argument EditIP gives to lib::jvezede::New, and its
    // value the element's name; the forms on service records use "db" instead.
    return record::Describe(record::F("IPAddresses", &Self::Text).With("form", "ip_addresses"));
  }
};

// The record of the document-role form: the ticked role ids.
struct EditSpecialRightsReq {
  // Holds the roles ticked at opening, then the posted ones, which replace the user's set on
  // saving.
  std::vector<std::uint64_t> Roles;

  template <class = void>
  static constexpr auto Fields() {
    using Self = EditSpecialRightsReq;
    return record::Describe(TOLM_FIELD(Roles).With("form", "roles"));
  }
};

// What every form on a route user starts from.
struct Target {
  std::uint64_t user = 0;
  std::uint64_t unit = 0;
};

// The named fields keep the two ids apart: both are std::uint64_t, and the calls below take them
// next to each other, subdivision first.
Target RouteTarget(const diverere::Context& c, const Pages& pages) {
  return {.user = pages.ID(c, "UserID"), .unit = pages.ID(c, "SubdivisionID")};
}

// A refusal of the scoping check as the JSON guard answers, a failed lookup as a load error.
void Refuse(diverere::Context& c, const base::Error& e) {
  if (e.code() == base::Code::kForbidden) return FormForbidden(c);
  Fail(c, kLoadFailed, e);
}

std::vector<lib::jvezede::Options> TimeZoneOptions() {
  std::vector<lib::jvezede::Options> out;
  for (const auto& tz : lib::static_::TimeZones()) out.push_back({.Name = tz.Name, .Value = tz.ID});
  return out;
}

// Two lengths are offered, as the "или" in the messages says: none at all, or the given one. With
// 4 for the series, an empty text or four characters pass, so a passport can be left blank.
lib::vezede::ValidatorPtr SeriesOrNumber(std::string message, std::int64_t length) {
  return lib::vezede::validator::LenIn(std::move(message), {0, length});
}

// Adds the option check of every choice element to the field's checks.
void CheckChoices(lib::vezede::Validators& checks, const std::vector<lib::jvezede::Element>& elements) {
  // Appends to the checks a field already has and creates the entry for a field without any, so
  // "timezone_id", which no form lists among its checks, is still held to the offered zones. Other
  // element types, such as "text" and "datepicker", get nothing here.
  for (const auto& e : elements)
    if (e.Type == "select" || e.Type == "checkbox[]") checks[e.Name].push_back(AmongOptions(e));
}

lib::jvezede::Element Text(std::string label, std::string name) {
  return {.Label = std::move(label), .Type = "text", .Name = std::move(name)};
}

lib::jvezede::Element Choice(std::string label, std::string type, std::string name,
                             std::vector<lib::jvezede::Options> options) {
  return {.Label = std::move(label), .Type = std::move(type), .Name = std::move(name), .Options = std::move(options)};
}

// Sets checks and elements and runs the cycle.
void Run(diverere::Context& c, lib::jvezede::JVezede& form, lib::vezede::Validators checks,
         std::vector<lib::jvezede::Element> elements, std::string title, std::string button,
         const std::function<base::Result<>()>& save) {
  // The order matters: CheckChoices needs the elements, and Map takes them by move two lines
  // later. The checks are complete before they are handed to the form.
  CheckChoices(checks, elements);
  form.SetValidators(checks);
  form.Map(std::move(title), std::move(button), std::move(elements));
  Serve(c, form, kPostUnreadable, save);
}

}  // namespace

// Cuts the text at blanks of any kind, so line breaks, spaces and tabs all separate. Carriage
// returns count as blanks because browsers post a textarea's line breaks as "\r\n". For example, "
// a\r\nb " gives "a" and "b". An empty or blank text gives an empty list; order and duplicates are
// kept.
std::vector<std::string> SplitAddresses(std::string_view text) {
  std::vector<std::string> out;
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    // Marks the first character after the blanks, or the end of the text when only blanks were
    // left.
    const std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    // Trailing blanks leave start equal to i at the end of the text; without this test they would
    // add an empty address.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// The list of subdivisions is loaded first because it both fills the select and, through
// CheckChoices, limits what may be posted. The route subdivision only preselects an entry; the
// posted one decides where the user is created.
void Add(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto units = SubdivisionOptions(user, pages);
  if (!units) return Fail(c, kLoadFailed, units.error());
  services::passport::types::User record;
  record.OrganizationID = user.OrganizationID;
  record.SubdivisionID = pages.ID(c, "SubdivisionID");
  record.ChangerID = user.UserID;
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID, "db");
  std::vector<std::string> excluded{"changer_id", "organization_id", "user_id"};
  // The field stays out of a non-administrator's form, and the save below clears it once more.
  if (!user.IsAdmin) excluded.emplace_back("is_admin");
  form.ExcludeNames(std::move(excluded));
  Run(c, form,
      {{"subdivision_id", {NotEmpty()}},
       {"user_lastname", {NotEmpty(), AtMost(64), Line()}},
       {"user_firstname", {NotEmpty(), AtMost(64), Line()}},
       {"user_login", {NotEmpty(), AtMost(64), Line()}},
       {"user_middlename", {AtMost(64), Line()}},
       {"user_email", {NotEmpty(), AtMost(128), Line()}},
       {"user_job_title", {AtMost(255), Line()}},
       {"user_phone", {AtMost(100), Line()}}},
      {Choice("Подразделение", "select", "subdivision_id", std::move(*units)), Text("Email", "user_email"),
       Text("Login", "user_login"), Text("Фамилия", "user_lastname"), Text("Имя", "user_firstname"),
       Text("Отчество", "user_middlename"), Choice("Часовой пояс", "select", "timezone_id", TimeZoneOptions()),
       Text("Должность", "user_job_title"), Text("Телефон", "user_phone")},
      "Добавить пользователя", "Добавить", [&]() -> base::Result<> {
        // Set again after the form has been read, just before the record leaves, so the change is
        // booked on the acting user.
        record.ChangerID = user.UserID;
        // The second half of the rule above: whatever the record holds after parsing, only an
        // administrator can pass the flag on.
        if (!user.IsAdmin) record.IsAdmin = false;
        return pages.passport->AddUser(record);
      });
}

// The record is loaded on the post too, and the posted fields are laid over it. UpdateUser
// receives the whole record, so fields that have no element here go back with the values just
// read, not with empty ones.
void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const Target t = RouteTarget(c, pages);
  if (auto may = MayActOn(user, pages, t.user); !may) return Refuse(c, may.error());
  auto record = pages.passport->GetUser(user.OrganizationID, t.unit, t.user);
  if (!record) return Fail(c, kLoadFailed, record.error());
  auto form = lib::jvezede::New(*record, pages.binder, user.SessionID, "db");
  // The subdivision is excluded because changing it is the work of MoveUser, which checks the
  // destination.
  form.ExcludeNames({"changer_id", "user_id", "organization_id", "subdivision_id"});
  Run(c, form,
      {{"user_lastname", {NotEmpty(), AtMost(64), Line()}},
       {"user_firstname", {NotEmpty(), AtMost(64), Line()}},
       {"user_middlename", {AtMost(64), Line()}},
       {"user_job_title", {NotEmpty(), AtMost(255), Line()}},
       {"user_phone", {AtMost(100), Line()}}},
      {Text("Фамилия", "user_lastname"), Text("Имя", "user_firstname"), Text("Отчество", "user_middlename"),
       Choice("Часовой пояс", "select", "timezone_id", TimeZoneOptions()), Text("Должность", "user_job_title"),
       Text("Телефон", "user_phone")},
      "Редактирование пользователя", "Сохранить", [&]() -> base::Result<> {
        // The record came from the service, so the actor has to be put in before it is sent back.
        record->ChangerID = user.UserID;
        return pages.passport->UpdateUser(*record);
      });
}

// Works like Edit on a smaller record of its own, so saving the address cannot touch the name, the
// post or the phone.
void EditEmail(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const Target t = RouteTarget(c, pages);
  if (auto may = MayActOn(user, pages, t.user); !may) return Refuse(c, may.error());
  auto record = pages.passport->GetUserEmail(user.OrganizationID, t.unit, t.user);
  if (!record) return Fail(c, kLoadFailed, record.error());
  auto form = lib::jvezede::New(*record, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"user_id", "organization_id", "subdivision_id", "changer_id"});
  Run(c, form, {{"user_email", {AtMost(255), Line()}}}, {Text("Email", "user_email")}, "Email-адрес", "Сохранить",
      [&]() -> base::Result<> {
        // As in Edit, the loaded record does not name the present actor until this line.
        record->ChangerID = user.UserID;
        return pages.passport->UpdateUserEmail(*record);
      });
}

// The service keeps a list while the form has a single textarea, so the list is joined on opening
// and split on saving.
void EditIP(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const Target t = RouteTarget(c, pages);
  if (auto may = MayActOn(user, pages, t.user); !may) return Refuse(c, may.error());
  auto list = pages.passport->GetUserTrustedIP(user.OrganizationID, t.unit, t.user);
  if (!list) return Fail(c, kLoadFailed, list.error());
  IPAddresses record;
  for (const auto& ip : *list) {
    // The separator goes before each address but the first, so an empty list gives an empty field
    // and no stray line break follows the last address.
    if (!record.Text.empty()) record.Text += '\n';
    record.Text += ip;
  }
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID, "form");
  // The limit applies to the joined text as a whole, not to a single address.
  Run(c, form, {{"ip_addresses", {AtMost(kMaxAddressesText)}}},
      {{.Label = "IP-адреса", .Type = "textarea", .Name = "ip_addresses"}}, "Доверенные IP-адреса", "сохранить",
      [&]() -> base::Result<> {
        // Reads record.Text when the save runs, after the post has replaced the stored text. A
        // cleared field sends an empty list. This call takes no record, so the ids and the actor
        // are passed one by one.
        return pages.passport->UpdateUserTrustedIP(user.OrganizationID, t.unit, t.user, SplitAddresses(record.Text),
                                                   user.UserID);
      });
}

// Follows the same path as Edit: check, load, lay the post over the loaded record, save it whole.
void EditPassport(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const Target t = RouteTarget(c, pages);
  if (auto may = MayActOn(user, pages, t.user); !may) return Refuse(c, may.error());
  auto record = pages.passport->GetUserPassport(user.OrganizationID, t.unit, t.user);
  if (!record) return Fail(c, kLoadFailed, record.error());
  auto form = lib::jvezede::New(*record, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"changer_id", "user_id", "subdivision_id", "organization_id"});
  Run(c, form,
      {{"passport_series", {SeriesOrNumber("серия: %d или %d", 4)}},
       {"passport_number", {SeriesOrNumber("номер: %d или %d", 6)}},
       {"passport_issued_by", {AtMost(255), Line()}}},
      {Text("Серия", "passport_series"),
       Text("Номер", "passport_number"),
       {.Label = "Дата выдачи", .Type = "datepicker", .Name = "passport_issue_date"},
       Text("Кем выдан", "passport_issued_by")},
      "Редактирование пользователя", "Сохранить", [&]() -> base::Result<> {
        record->ChangerID = user.UserID;
        return pages.passport->UpdateUserPassport(*record);
      });
}

// Builds the choices from the organisation's groups and roles. An administrator may tick any of
// them; for others the lists are narrowed and two extra checks are added before the form is run.
void EditRights(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const Target t = RouteTarget(c, pages);
  if (auto may = MayActOn(user, pages, t.user, true); !may) return Refuse(c, may.error());
  auto data = pages.rights->GetEditUserRightsFormData(user.OrganizationID, t.unit, t.user);
  if (!data) return Fail(c, kLoadFailed, data.error());
  // The form writes into this copy, while data keeps the organisation's lists and what the user
  // held before the post.
  services::rights::types::UserRights record = *data;
  auto groups = Choice("Группы", "checkbox[]", "user_groups", {});
  auto roles = Choice("Роли", "checkbox[]", "user_roles", {});
  for (const auto& g : data->OrganizationGroups) groups.Options.push_back({.Name = g.Name, .Value = g.GroupID});
  for (const auto& r : data->OrganizationRoles) roles.Options.push_back({.Name = r.Name, .Value = r.RoleID});
  lib::vezede::Validators checks;
  if (!user.IsAdmin) {
    // A non-administrator hands out only what he holds himself; what the user holds already
    // stays his to keep or lose.
    auto within = pages.accounts.Within(user.OrganizationID, user.Rights);
    if (!within) return Fail(c, kLoadFailed, within.error());
    // Adds what the edited user holds now to what the actor may give. Say the organisation has
    // groups 1, 2 and 3, the actor may give 1 and the user holds 2: the allowed set is 1 and 2.
    // Without this, saving the form would fail or silently take group 2 away.
    within->groups.insert(data->Groups.begin(), data->Groups.end());
    within->roles.insert(data->Roles.begin(), data->Roles.end());
    // Made from the full lists, before they are narrowed below. In the example, a posted 9 fails
    // AmongOptions as no group of the organisation, while 3 passes it and fails AmongIDs with the
    // message about rights.
    checks["user_groups"] = {AmongOptions(groups),
                             std::make_shared<const AmongIDs>(within->groups, std::string(kGroupBeyond))};
    checks["user_roles"] = {AmongOptions(roles),
                            std::make_shared<const AmongIDs>(within->roles, std::string(kRoleBeyond))};
    // Drops the options outside the allowed set. The type test stands first, so get is reached
    // only for unsigned numbers.
    auto offered = [](lib::jvezede::Element& e, const std::set<std::uint64_t>& ids) {
      std::erase_if(e.Options, [&](const lib::jvezede::Options& o) {
        return !o.Value.is_number_unsigned() || !ids.contains(o.Value.get<std::uint64_t>());
      });
    };
    // Narrowing changes what is shown and what CheckChoices later adds for these fields; the
    // checks above were built from the wider lists.
    offered(groups, within->groups);
    offered(roles, within->roles);
  }
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"changer_id", "subdivision_id", "user_id", "organization_id"});
  Run(c, form, std::move(checks), {std::move(groups), std::move(roles)}, "Редактирование прав", "Сохранить",
      [&]() -> base::Result<> {
        // Put in after parsing, since the copied record does not carry the present actor.
        record.ChangerID = user.UserID;
        return pages.rights->UpdateUserRights(record);
      });
}

// Offers the organisation's document roles with the held ones ticked, and on saving passes the
// ticked set together with the organisation's id.
void EditSpecialRights(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const Target t = RouteTarget(c, pages);
  if (auto may = MayActOn(user, pages, t.user, true); !may) return Refuse(c, may.error());
  // The route subdivision is the guard's; the user must stand in it.
  if (auto found = pages.passport->GetUser(user.OrganizationID, t.unit, t.user); !found)
    return Fail(c, kLoadFailed, found.error());
  auto roles = pages.configurator->RolesAll(user.OrganizationID);
  if (!roles) return Fail(c, kLoadFailed, roles.error());
  auto held = pages.configurator->UserRoles(t.user);
  if (!held) return Fail(c, kLoadFailed, held.error());
  std::vector<lib::jvezede::Options> options;
  for (const auto& r : roles->Roles)
    if (r.OrganizationID == user.OrganizationID) options.push_back({.Name = r.RoleName, .Value = r.RoleID});
  // Only the organisation's roles are shown ticked; the others are not his to change here.
  EditSpecialRightsReq record;
  // Keeps a held role only if it is among the options. With 3 and 7 held and 3 and 5 offered, the
  // form opens with 3 ticked; 7 belongs elsewhere and is left out of the record.
  for (std::uint64_t id : *held)
    if (std::ranges::any_of(options, [&](const auto& o) { return o.Value == id; })) record.Roles.push_back(id);
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID, "form");
  Run(c, form, {}, {Choice("", "checkbox[]", "roles", std::move(options))}, "Редактирование частных прав", "Сохранить",
      [&]() -> base::Result<> { return pages.configurator->SetUserRoles(t.user, user.OrganizationID, record.Roles); });
}

}  // namespace controller::configurator::users::detail::forms
