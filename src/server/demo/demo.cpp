/*
 * Fills an organisation that already exists with linked demonstration data: users, roles, form
 * fields, document types, a commission, a plan, approval routes and mail subscriptions. Run checks
 * the mail domain, finds the organisation, claims it through a row in seed.demo and hands over to
 * Apply, which executes the steps in a fixed order. The steps share one Made value: earlier ones
 * put ids into it and later ones read them, often by index. Each step's name is written to
 * seed.demo before it starts. No transaction spans the steps, so a failed run leaves the finished
 * ones in place.
 */
#include "server/demo/demo.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/gpz/plan.h"
#include "components/procedure/documents/documents.h"
#include "components/procedure/numbering/numbering.h"
#include "lib/contract/menu.h"
#include "lib/contract/states.h"
#include "lib/contract/template.h"
#include "lib/crypto/url/url.h"
#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "lib/files/link.h"
#include "lib/files/settings.h"
#include "lib/files/writer.h"
#include "lib/gpz/gpz.h"
#include "lib/procedure/states/states.h"
#include "lib/random/random.h"
#include "lib/rights/rights.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "services/approval/approval/lib/store.h"
#include "services/approval/approval/server.h"
#include "services/configurator/server.h"
#include "services/docx/builder.h"
#include "services/elements/server.h"
#include "services/passport/server.h"
#include "services/personal_tasks/server.h"
#include "services/rights/server.h"
#include "services/storage/api.h"
#include "services/storage/server.h"
#include "services/users_classifiers/request.h"
#include "services/users_classifiers/server.h"
#include "server/seed/seed.h"

namespace server::demo {

namespace {

using nlohmann::json;

constexpr std::size_t kPasswordLength = 20;
// The file kind the container-type page stores DOCX templates under.
constexpr std::string_view kTemplateKind = "protocol_template";
// 16 << 20 is 16 * 1,048,576 = 16,777,216 bytes. A file of exactly that size still passes, because
// the check in ContainerType refuses only larger ones.
constexpr std::uintmax_t kMaxTemplate = 16 << 20;
// The two fixed ends of a route's graph: Route links the first to its stage and the stage to the
// second.
constexpr std::string_view kStartBlock = "started-block";
constexpr std::string_view kEndBlock = "accepted-block";

// Puts the step's name in front of the message and keeps the error code, so a caller can still
// tell a conflict from a missing file. A failure in the users step reads "demo: users: " followed
// by the original text.
base::Error At(std::string_view step, const base::Error& e) {
  return base::Error(e.code(), fmt::format("demo: {}: {}", step, e.Text()));
}

// Reads a decimal id digit by digit: "42" gives 4, then 4 * 10 + 2 = 42. Empty text gives 0, and
// so does text with any other character in it, a sign or a space included. There is no range
// check, so the number must fit 64 bits.
std::uint64_t ToUint(std::string_view text) {
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

// Runs a query meant to find one row and reads its first column as an id. An absent value in that
// column becomes empty text and therefore 0, not an error; a failed query is passed on as an SQL
// error.
base::Result<std::uint64_t> OneId(db::Pool& pool, const std::string& sql, const db::Params& params) {
  auto row = lib::sql::One(pool.Exec(sql, params));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return ToUint((*row)[0].value_or(""));
}

// The users the demo makes: login, first and last name, job title, duty.
struct Person {
  std::string_view login;
  std::string_view first;
  std::string_view last;
  std::string_view job;
  // Also becomes part of the rights role's name in Users, and travels with the account into the
  // report.
  std::string_view duty;
};
// The index shared by kPersons, role_rights, kNames, Made::accounts and Made::doc_roles. All of
// them must keep this order: moving an entry in one place alone would give a user somebody else's
// name or rights. kPeople is the count, 5, and has to stay last because it sizes the arrays.
enum Who : std::size_t { kInitiator, kApprover, kSpecialist, kChairman, kMember, kPeople };
constexpr Person kPersons[kPeople] = {
    {"demo.initiator", "Ирина", "Иванова", "Инженер", "инициатор потребностей"},
    {"demo.approver", "Андрей", "Алексеев", "Начальник отдела", "согласующий"},
    {"demo.specialist", "Светлана", "Смирнова", "Специалист по закупкам", "специалист по закупкам"},
    {"demo.chairman", "Павел", "Петров", "Заместитель директора", "председатель комиссии"},
    {"demo.member", "Мария", "Морозова", "Юрист", "член комиссии"},
};

// What the run has made so far, for the later steps.
struct Made {
  // The organisation and its head unit, both 0 until Organisation has filled them in.
  std::uint64_t org = 0;
  std::uint64_t head = 0;
  // Passed as the user or the changer in the service calls, so the steps act in the
  // administrator's name.
  lib::auth::User admin;
  // Filled by Users in the order of Who, so accounts[kApprover] may be read only after that step.
  // Apply moves the vector into the report at the end.
  std::vector<Account> accounts;
  // Ids of the document roles from DocumentRoles. The rights roles made in Users are a different
  // kind and are not kept here.
  std::uint64_t doc_roles[kPeople] = {};
  // Same order as kSpecs in LibraryFields; DemandType picks its fields from here by position.
  std::vector<std::uint64_t> fields;
};

// Turns right labels into ids and lets the library append the common rights. A label whose id
// comes back as 0 is skipped without an error, so after renaming a right, check the labels in
// Users: a stale one would just leave the user without that right.
std::vector<std::uint64_t> RightIds(std::initializer_list<std::string_view> labels) {
  std::vector<std::uint64_t> out;
  for (auto label : labels)
    if (auto id = lib::rights::Rights().RightID(label); id != 0) out.push_back(id);
  return lib::rights::AppendCommonRights(std::move(out));
}

// Staff users with their page rights (rights roles) and generated passwords.
base::Result<> Users(db::Pool& pool, const Options& o, Made& m) {
  services::passport::Server passport(pool);
  services::rights::Server rights(pool);
  // In the order of Who. These rights belong to the user's rights role; what a user may do with
  // documents of a demo type is set apart from them, by the grants in DemandType, ProcedureType
  // and ContractType.
  const std::vector<std::uint64_t> role_rights[kPeople] = {
      RightIds({"demands/edit", "approval/approve", "storage/edit", "reports/widgets/mydocuments"}),
      RightIds({"demands/edit", "approval/approve", "reports/widgets/approvaltasks", "storage/edit"}),
      RightIds({"demands/edit", "gpz/edit", "procedure/edit", "contracts/edit", "approval/approve", "storage/edit",
                "counteragent/view", "counteragent/edit", "reports/widgets", "reports/widgets/mydocuments",
                "reports/analysis"}),
      RightIds({"procedure/edit", "approval/approve", "storage/edit"}),
      RightIds({"procedure/edit", "approval/approve", "storage/edit"}),
  };
  // For each person the role comes first, then the user, then the link between them and the
  // password, since the link needs both ids. Nothing is undone on failure: an error at the third
  // person leaves the first two complete.
  for (std::size_t i = 0; i < kPeople; ++i) {
    const Person& p = kPersons[i];
    const std::string role_name = fmt::format("Демо: {}", p.duty);
    if (auto added = rights.AddRole({.OrganizationID = m.org,
                                     .Name = role_name,
                                     .Description = "Права пользователя демонстрационной настройки",
                                     .Rights = role_rights[i],
                                     .ChangerID = m.admin.UserID});
        !added)
      return std::unexpected(added.error());
    // Only success or failure of AddRole is used above, so the id is read back by name. The
    // descending order takes the highest role_id should several roles of the organisation bear the
    // same name.
    auto role = OneId(pool,
                      "SELECT role_id FROM rights.roles WHERE organization_id = $1 AND role_name = $2"
                      " ORDER BY role_id DESC LIMIT 1",
                      db::Args(m.org, role_name));
    if (!role) return std::unexpected(role.error());

    services::passport::types::User user;
    user.OrganizationID = m.org;
    user.SubdivisionID = m.head;
    user.Login = std::string(p.login);
    // The domain has passed PlainDomain in Run before anything was written, so it is joined to the
    // login here without another check.
    user.Email = fmt::format("{}@{}", p.login, o.mail_domain);
    user.UserFirstname = std::string(p.first);
    user.UserLastname = std::string(p.last);
    user.UserJobTitle = std::string(p.job);
    user.ChangerID = m.admin.UserID;
    if (auto added = passport.AddUser(user); !added) return std::unexpected(added.error());
    // The login is searched within the organisation, so the same login in another one does not
    // match.
    auto id = OneId(pool, "SELECT user_id FROM passport.users WHERE organization_id = $1 AND user_login = $2",
                    db::Args(m.org, std::string(p.login)));
    if (!id) return std::unexpected(id.error());
    if (auto set = rights.UpdateUserRights({.UserID = *id,
                                            .OrganizationID = m.org,
                                            .SubdivisionID = m.head,
                                            .Groups = {},
                                            .Roles = {*role},
                                            .ChangerID = m.admin.UserID});
        !set)
      return std::unexpected(set.error());
    // The plain password goes two ways: to the store's function below, and with the account into
    // the report for the command to print. It is generated here, so every user gets a separate
    // one.
    Account a{.duty = std::string(p.duty),
              .login = std::string(p.login),
              .password = ::lib::random::String(kPasswordLength),
              .user_id = *id};
    // The password store's own function, as the administrator's first password is set.
    auto password = pool.Exec("SELECT auth.set_password($1, $2, $3)", db::Args(a.user_id, a.password, m.admin.UserID));
    if (!password) return std::unexpected(lib::sql::Error(password.error()));
    // Appended after the last call that can fail. The loop returns at the first error and never
    // skips a person, so the position in accounts equals the Who value.
    m.accounts.push_back(std::move(a));
  }
  return {};
}

// Document roles: who holds which rights on the documents of the demo types.
base::Result<> DocumentRoles(const services::configurator::Server& configurator, Made& m) {
  constexpr std::string_view kNames[kPeople] = {"Инициатор", "Согласующий", "Специалист по закупкам",
                                                "Председатель комиссии", "Член комиссии"};
  // Two passes: all roles are saved first, then each user gets the role at his own index. The
  // saved ids are kept in m.doc_roles, from which the later steps build their access lists.
  for (std::size_t i = 0; i < kPeople; ++i) {
    auto saved = configurator.SaveRole({.Role = {.RoleID = 0,
                                                 .OrganizationID = m.org,
                                                 .ChangerID = m.admin.UserID,
                                                 .RoleName = std::string(kNames[i]),
                                                 .RoleDescription = "Демонстрационная настройка"}});
    if (!saved) return std::unexpected(saved.error());
    m.doc_roles[i] = saved->Result;
  }
  for (std::size_t i = 0; i < kPeople; ++i) {
    // Reads accounts by index, so the users step must have completed before; with fewer than
    // kPeople accounts this would run past the end of the vector.
    auto set = configurator.SetUserRoles(
        {.OrganizationID = m.org, .Roles = {m.doc_roles[i]}, .UserID = m.accounts[i].user_id});
    if (!set) return std::unexpected(set.error());
  }
  return {};
}

// Library fields of the demo's forms that the registries offer as filters and columns.
base::Result<> LibraryFields(const services::elements::Server& elements, Made& m) {
  struct Spec {
    std::uint64_t type;
    std::string_view label;
    std::string_view tags;
  };
  // The first three carry use_in_demands and land in m.fields[0] to m.fields[2], which DemandType
  // puts on its form. A field inserted among them, or a change of order, changes that form, so add
  // others after them or adjust the loop there.
  constexpr Spec kSpecs[] = {
      {2, "Предмет закупки", "use_in_demands use_in_registry_demand use_in_procedure use_in_registry_gpz"},
      {3, "Обоснование потребности", "use_in_demands"},
      {8, "Желаемый срок поставки", "use_in_demands use_in_registry_demand"},
      {2, "Предмет договора", "use_in_contract use_in_registry_contract"},
  };
  for (const Spec& s : kSpecs) {
    services::elements::request::AddField f;
    f.Type = s.type;
    f.Label = std::string(s.label);
    f.Tags = services::elements::types::Tags(std::string(s.tags));
    f.OrganizationID = m.org;
    f.ChangerID = m.admin.UserID;
    auto id = elements.AddField(f);
    if (!id) return std::unexpected(id.error());
    // Kept as soon as the field exists, one id for each spec, which is what makes the positions in
    // m.fields match kSpecs.
    m.fields.push_back(*id);
  }
  return {};
}

// For every state, each holder role's rights: those named, or every right of the list when none
// are named; "<role><separator><right>".
template <class States, class Rights>
std::map<std::string, std::vector<std::string>> Grant(
    const States& states, const std::vector<std::pair<std::uint64_t, std::vector<std::string>>>& holders,
    const Rights& all, char separator) {
  // With the separator '.', role 7 and the named right demand_view give "7.demand_view" under
  // every state. An empty list of rights means all of them, so role 7 with {} gets one item for
  // each entry of the list. An empty list therefore cannot express "no rights": to grant nothing,
  // leave the holder out.
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [alias, state] : states) {
    // The entry is created before any holder is looked at, so a state appears in the result with
    // an empty list even when there are no holders.
    auto& items = out[std::string(alias)];
    for (const auto& [role, rights] : holders) {
      if (rights.empty()) {
        for (const auto& r : all) items.push_back(fmt::format("{}{}{}", role, separator, r.Alias));
        continue;
      }
      for (const auto& r : rights) items.push_back(fmt::format("{}{}{}", role, separator, r));
    }
  }
  return out;
}

// Builds the template in memory and saves it in one call at the end, so a field that fails to map
// leaves no half-made type behind. It needs the document roles and at least three library fields,
// so both of those steps must come first.
base::Result<std::uint64_t> DemandType(const services::configurator::Server& configurator,
                                       const services::elements::Server& elements, Made& m) {
  lib::demands::Template t;
  t.Name = "Потребность в закупке";
  t.Description = "Демонстрационный тип потребности";
  auto& meta = t.MetaInfo;
  meta.Numbering = lib::demands::Nv{.Id = 1,
                                    .Name = std::string(components::procedure::numbering::kByGroup),
                                    .Pattern = "{{ period }}-{{ seq }}",
                                    .Label = "Автонумерация потребностей внутри группы потребностей"};
  // The approver's named list: he can see demands, their approval, specification and documents and
  // download files, in every state. The initiator and the specialist are passed with an empty list
  // below, which Grant expands to all demand rights.
  const std::vector<std::string> viewer = {"demand_view", "demand_approval_view", "demand_specification_view",
                                           "demand_download_files", "demand_documents_view"};
  meta.Rights = Grant(lib::demands::States(),
                      {{m.doc_roles[kInitiator], {}}, {m.doc_roles[kSpecialist], {}}, {m.doc_roles[kApprover], viewer}},
                      lib::demands::Rights(), '.');
  // The fields tagged for demands, in the order made: the first is required.
  std::vector<std::string> states;
  for (const auto& [alias, state] : lib::demands::States()) states.push_back(alias);
  lib::demands::DFS form;
  // The order on the form counts from 1 and the vector from 0, so order 1 reads m.fields[0] and
  // order 3 reads m.fields[2]. The field at index 3 is tagged for contracts and stays off this
  // form.
  for (std::uint64_t order = 1; order <= 3; ++order) {
    const std::uint64_t field = m.fields[order - 1];
    // Asked for one id at a time, so the first element of the answer is the form element of that
    // field. The front() calls below count on the answer not being empty.
    auto mapped = elements.MapFields({.OrganizationID = m.org, .IDs = {field}});
    if (!mapped) return std::unexpected(mapped.error());
    lib::demands::FormElement entry;
    entry.FieldId = field;
    entry.Order = order;
    // The field is listed as visible in all demand states, but its access names the initial state
    // alone.
    entry.Visibility = states;
    entry.Access = {std::string(lib::demands::kInitial)};
    entry.Required = order == 1;
    // Copied before the element is moved from on the next line. The name becomes the form's key,
    // so taking it after the move could give an empty or arbitrary key.
    const std::string alias = mapped->front().Name;
    entry.Element = std::move(mapped->front());
    form.emplace(alias, std::move(entry));
  }
  meta.Form = std::move(form);
  return configurator.SaveDemandTemplate({.User = m.admin, .Template = t});
}

// Makes the year's group in the specialist's name and under the head unit, so the users step must
// have run. Returns the id the group has in the database.
base::Result<std::uint64_t> DemandGroup(db::Pool& pool, const services::configurator::Server& configurator, Made& m,
                                        std::uint64_t year) {
  const std::string name = fmt::format("Закупки {} года", year);
  lib::demands::DemandGroup g;
  g.Name = name;
  // The year number itself serves as the period's id: a group for 2031 gets PeriodID 2031.
  g.PeriodID = year;
  g.UserID = m.accounts[kSpecialist].user_id;
  g.SubdivisionID = m.head;
  g.IsActive = true;
  if (auto added = configurator.AddDemandGroup({.User = m.admin, .Group = g}); !added)
    return std::unexpected(added.error());
  // The id is read back by organisation and name, as for the rights roles in Users, with the
  // highest id winning when the name occurs more than once.
  auto id = OneId(pool,
                  "SELECT demand_group_id FROM demand.groups WHERE organization_id = $1 AND name = $2"
                  " ORDER BY demand_group_id DESC LIMIT 1",
                  db::Args(m.org, name));
  // No rights of its own: those would extend the type's grants to more users than hold its roles.
  return id;
}

// The delivery regions a plan position names: a list classifier whose items keep the region's
// OKATO code, which the portal's plan message takes, beside the name lists show.
base::Result<std::uint64_t> Regions(db::Pool& pool, const Made& m) {
  // Makes the list first and its items after, because each item carries the list's id. That id
  // goes back to Apply, which hands it to ProcedureType for the region field.
  const services::users_classifiers::Server classifiers(pool);
  auto id = classifiers.AddClassifierList({.OrganizationID = m.org,
                                           .Name = "Регионы поставки",
                                           .Description = "Регионы поставки позиций плана закупок",
                                           .ChangerID = m.admin.UserID});
  if (!id) return std::unexpected(id.error());
  struct Region {
    std::string_view name, okato;
  };
  constexpr Region kRegions[] = {
      {"Москва", "45000000000"}, {"Московская область", "46000000000"}, {"Санкт-Петербург", "40000000000"}};
  for (const Region& r : kRegions) {
    // The value of "e" is an array holding one row, and the row holds two elements: the name with
    // order 1 and the code with order 2. For Москва the row carries the name under kNameAlias and
    // the text 45000000000 under kRegionAlias. The code is text, not a number.
    const json item = {
        {"t", ""},
        {"e", json::array({{{"n", components::gpz::kNameAlias}, {"l", "Регион"}, {"t", 2}, {"v", {r.name}}, {"o", 1}},
                           {{"n", components::gpz::kRegionAlias},
                            {"l", "Код ОКАТО"},
                            {"t", 2},
                            {"v", {r.okato}},
                            {"o", 2},
                            {"da", true}}})}};
    auto added = classifiers.AddListItem({.ViewMeta = item.dump(),
                                          .TsString = std::string(r.name),
                                          .OrganizationID = m.org,
                                          .ClassifierID = *id,
                                          .ChangerID = m.admin.UserID});
    if (!added) return std::unexpected(added.error());
  }
  return *id;
}

// What the portal's plan needs of a position, on the position's form while it is a draft: the
// placing mode, the price and currency, the delivery region and the dates.
struct PositionField {
  std::string_view alias, label;
  // ProcedureType writes kind to "t" and loader to "r" of the form element; a loader of 0 means
  // that "r" is left out.
  std::uint64_t kind, loader;
  std::string_view portal;  // the field of the plan message's position it fills
};
// The rows appear on the form in this order, numbered 1 to 6. A row with an empty last column is
// on the form but gets no entry in the portal mapping. Kind 1000 is tied to the regions classifier
// by ProcedureType, so a second row of that kind would point to the same list.
constexpr PositionField kPositionFields[] = {
    {components::gpz::kModeAlias, "Размещение в ЕИС", 28, 15, ""},
    {components::gpz::kPriceAlias, "НМЦ позиции", 15, 0, ""},
    {components::gpz::kCurrencyAlias, "Валюта", 26, 13, "Currency"},
    {"eis_region", "Регион поставки", 1000, 6, "Okato"},
    {"eis_planned_date", "Планируемая дата размещения", 8, 0, "PurchasePlannedDate"},
    {"eis_contract_end", "Срок исполнения договора", 8, 0, "ContractEndDate"},
};

// One type for plan positions and their procedures: the specialist holds every right, the
// commission members see and score.
base::Result<std::uint64_t> ProcedureType(db::Pool& pool, const services::configurator::Server& configurator,
                                          const Made& m, std::uint64_t regions) {
  // Every right is spelled out, unlike in the demand and contract types, where an empty list makes
  // Grant take the library's whole list. A right added to the library later does not reach this
  // type until it is named here.
  static constexpr std::string_view kProcedureRights[] = {"create_procedure",
                                                          "view_procedure",
                                                          "edit_procedure",
                                                          "procedure_approval_view",
                                                          "procedure_approval_start",
                                                          "procedure_approval_edit",
                                                          "procedure_approval_withdraw",
                                                          "procedure_criteria_view",
                                                          "procedure_criteria_edit",
                                                          "procedure_specification_view",
                                                          "procedure_specification_edit",
                                                          "procedure_documents_view",
                                                          "procedure_documents_edit",
                                                          "procedure_documents_publish",
                                                          "procedure_contracts_create",
                                                          "procedure_workgroup_edit",
                                                          "procedure_eis_integration_view",
                                                          "procedure_etp_integration_view",
                                                          "lot_view",
                                                          "proposal_add",
                                                          "proposal_criteria_view",
                                                          "proposal_criteria_edit",
                                                          "proposal_ranking",
                                                          "proposal_specification_view",
                                                          "proposal_specification_edit"};
  // Given to the chairman and the member alike. What sets these two apart is their entry in the
  // commission, not their access to procedures.
  static constexpr std::string_view kMemberRights[] = {"view_procedure", "procedure_criteria_view", "lot_view",
                                                       "proposal_criteria_view", "proposal_criteria_edit"};
  static constexpr std::string_view kPositionRights[] = {"gpz_view",
                                                         "gpz_edit",
                                                         "gpz_approval_view",
                                                         "gpz_approval_start",
                                                         "gpz_approval_edit",
                                                         "gpz_workgroup_edit",
                                                         "gpz_dc_approval_start",
                                                         "gpz_dc_approval_edit",
                                                         "gpz_dc_approval_withdraw",
                                                         "create_procedure"};
  // Items here join role and right with an underscore, so role 9 gives "9_view_procedure". The
  // demand and contract types use a dot instead; the two notations must not be mixed.
  json access_form = json::object();
  // This map is keyed by id and holds the state's alias as its value, so the second part of the
  // pair names the list. In the loop over lib::gpz::States() below the alias is the first part.
  for (const auto& [id, state] : lib::procedure::states::ProcedureAliases()) {
    json items = json::array();
    for (auto r : kProcedureRights) items.push_back(fmt::format("{}_{}", m.doc_roles[kSpecialist], r));
    for (std::size_t who : {kChairman, kMember})
      for (auto r : kMemberRights) items.push_back(fmt::format("{}_{}", m.doc_roles[who], r));
    access_form[state] = std::move(items);
  }
  json access_gpz = json::object();
  for (const auto& [alias, state] : lib::gpz::States()) {
    json items = json::array();
    for (auto r : kPositionRights) items.push_back(fmt::format("{}_{}", m.doc_roles[kSpecialist], r));
    // The approver may view positions and their approval in every state. He has no entry in the
    // procedure lists above.
    items.push_back(fmt::format("{}_gpz_view", m.doc_roles[kApprover]));
    items.push_back(fmt::format("{}_gpz_approval_view", m.doc_roles[kApprover]));
    access_gpz[alias] = std::move(items);
  }
  json states = json::array();
  for (const auto& [alias, state] : lib::gpz::States()) states.push_back(alias);
  json position_form = json::object();
  json portal = json::object();
  std::uint64_t order = 0;
  for (const PositionField& f : kPositionFields) {
    json e = {{"n", f.alias}, {"l", f.label}, {"t", f.kind}};
    // Left out when 0, so an element without a loader has no "r" key at all instead of one with
    // the value 0.
    if (f.loader != 0) e["r"] = f.loader;
    // Only the region field has this kind. The reference is the id returned by Regions, so that
    // step has to run before this one.
    if (f.kind == 1000) e["c"] = {{"reference", regions}, {"version_id", 0}, {"direct_loader", 1}};
    // The counter is raised before use, so the placing mode gets 1 and the contract end date 6.
    // "v" lists every position state, while "a" names the initial one alone.
    position_form[std::string(f.alias)] = {
        {"e", std::move(e)}, {"o", ++order}, {"v", states}, {"a", {"state_initial"}}};
    // Keyed by the portal's field name and pointing back to the form: "Currency" leads to the
    // alias of the currency element. Both sides take the alias from the same row, so they cannot
    // drift apart. Each mapped field is marked as required.
    if (!f.portal.empty()) portal[std::string(f.portal)] = {{"Alias", f.alias}, {"Label", f.label}, {"Required", true}};
  }
  // One document serves both uses of the type: the "gpz" keys and "access_gpz" hold the position's
  // form, portal mapping and rights, and "access" holds the procedure's. The form and the mapping
  // are moved in, so neither variable may be read afterwards.
  const json meta = {{"template_description", "Запрос предложений: оценка по критериям, ранжирование по цене"},
                     {"is_gpz", false},
                     {"forms", {{"gpz", std::move(position_form)}}},
                     {"integration", {{"gpz", std::move(portal)}}},
                     {"access", {{"form", access_form}}},
                     {"access_gpz", access_gpz}};
  auto saved =
      configurator.SaveProcedureTemplate({.ID = "", .Name = "Запрос предложений", .Meta = meta, .User = m.admin});
  if (!saved) return std::unexpected(saved.error());
  // The ranking reads the rules of the type, which nothing but their table keeps: the lowest
  // price of a proposal's form first.
  auto rule = pool.Exec(
      "INSERT INTO configurator.ranking_rules (template_id, field_sort, direction, order_type, ord)"
      " VALUES ($1, 'price', 'ASC', 'numeric', 1)",
      db::Args(saved->Result));
  if (!rule) return std::unexpected(lib::sql::Error(rule.error()));
  return saved->Result;
}

// Follows the demand type's scheme through Grant: the specialist's empty list becomes every
// contract right, while the approver and the initiator get contract_view in each state and nothing
// more. The returned id is needed by both the container type and the contract route.
base::Result<std::uint64_t> ContractType(const services::configurator::Server& configurator, const Made& m) {
  lib::contract::Template t;
  t.Name = "Договор поставки";
  t.Description = "Демонстрационный тип договора";
  t.MetaInfo.ActionsType = "default";
  const std::vector<std::string> viewer = {"contract_view"};
  t.MetaInfo.Rights =
      Grant(lib::contract::ContractStates(),
            {{m.doc_roles[kSpecialist], {}}, {m.doc_roles[kApprover], viewer}, {m.doc_roles[kInitiator], viewer}},
            lib::contract::Rights(), '.');
  return configurator.SaveContractTemplate({.User = m.admin, .Template = t});
}

// The container type of contracts and its DOCX template, stored as the type's page stores an
// uploaded one.
base::Result<std::uint64_t> ContainerType(db::Pool& pool, const Options& o,
                                          const services::configurator::Server& configurator, const Made& m,
                                          std::uint64_t contract_type) {
  // The container is saved twice. The first save yields the id under which the DOCX file is
  // written and recorded; the second adds the file to the container's template list. The order
  // cannot be turned round, since the file needs d.ID and the list needs the file's id. A failure
  // in between leaves the container without its template.
  lib::procedure::DocContainer d;
  d.Name = "Договор для подписания";
  d.ParentObject = "contract";
  // Ties the container to one contract type, so this must be the id of a type already saved.
  d.ObjectID = contract_type;
  for (const auto& [alias, state] : lib::contract::ContractStates()) d.States.push_back(alias);
  for (const auto& r : components::procedure::documents::kRights)
    d.Rights.push_back(fmt::format("{}.{}", m.doc_roles[kSpecialist], r.Alias));
  auto saved = configurator.SaveDocContainer({.User = m.admin, .Container = d});
  if (!saved) return std::unexpected(saved.error());
  // Set on the same object, so the file calls and the second save all refer to the container just
  // made.
  d.ID = saved->Result;

  // The overload with an error_code returns the failure instead of throwing, so a missing file
  // becomes an ordinary kNotFound error that names the path.
  std::error_code size_error;
  const auto size = std::filesystem::file_size(o.docx_file, size_error);
  if (size_error) return base::Fail(base::Code::kNotFound, "cannot read the DOCX template " + o.docx_file);
  // Checked before reading, so a file over the limit is refused without being loaded into memory.
  if (size > kMaxTemplate)
    return base::Fail(base::Code::kInvalid, fmt::format("the DOCX template is larger than {} bytes", kMaxTemplate));
  // Opening is checked on its own because a file's size can be known while reading it is not
  // permitted. Binary mode keeps the bytes as they are, which matters as a DOCX file is a ZIP
  // archive.
  std::ifstream in(o.docx_file, std::ios::binary);
  if (!in) return base::Fail(base::Code::kNotFound, "cannot read the DOCX template " + o.docx_file);
  // The parentheses round the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Tested as the type's page tests an upload: a template that does not compile is not stored.
  auto errors = services::docx::Engine([](tmpl::Set&) {}).Test(bytes);
  if (!errors) return std::unexpected(errors.error());
  // Two failures are told apart: above, the test itself could not be carried out; here it ran and
  // returned a list of compile errors, which are joined into one message. Errors a and b read "a,
  // b".
  if (!errors->empty()) {
    std::string joined;
    for (const auto& e : *errors) joined += (joined.empty() ? "" : ", ") + e;
    return base::Fail(base::Code::kInvalid, "the DOCX template does not compile: " + joined);
  }
  auto settings = lib::files::Settings::Load(o.storage_dir.c_str(), o.general);
  if (!settings) return std::unexpected(settings.error());
  auto links = lib::files::Links::New(o.general.contains("link-secret") ? o.general.at("link-secret") : "");
  if (!links) return std::unexpected(links.error());
  lib::files::Writer writer(*settings);
  // The stored name is fixed, whatever the file at docx_file is called. The kind and the
  // container's id given here are the same pair that the storage record names below.
  auto file = writer.WriteStream(kTemplateKind, d.ID, "Договор поставки.docx", lib::files::SourceOf(bytes), "");
  if (!file) return std::unexpected(file.error());
  services::storage::Server storage({.pool = pool, .firer = std::nullopt, .links = *links, .settings = *settings});
  services::storage::request::AddFilesToObject add{.Bucket = std::string(services::storage::kBucket),
                                                   .ObjectName = std::string(kTemplateKind),
                                                   .ObjectValue = d.ID,
                                                   .IsProtected = true,
                                                   .Files = {*file},
                                                   .ChangerID = m.admin.UserID,
                                                   .User = m.admin};
  auto ids = storage.AddFilesToObject(add);
  // The file has been written by now, so both an error and an empty list of ids remove it again;
  // otherwise a file would remain that no record points to. The two cases differ only in the error
  // returned. The container from the first save is kept.
  if (!ids || ids->empty()) {
    writer.Remove(add.Files);
    if (!ids) return std::unexpected(ids.error());
    return base::Fail(base::Code::kInternal, "the DOCX template was not stored");
  }
  // One file was added, so the first id belongs to it.
  d.DocxTemplateList.push_back({.FileId = ids->front(), .FileName = file->Name});
  if (auto again = configurator.SaveDocContainer({.User = m.admin, .Container = d}); !again)
    return std::unexpected(again.error());
  return d.ID;
}

// Saves the commission before its members, because each member carries its id. An error at a
// member ends the step and leaves the commission with those saved so far.
base::Result<std::uint64_t> Commission(const services::configurator::Server& configurator, const Made& m) {
  lib::commission::Commission c;
  c.Name = "Закупочная комиссия";
  c.Active = true;
  c.QuorumPercent = 50;
  c.QuorumChairman = true;
  auto id = configurator.SaveCommission({.User = m.admin, .Commission = c});
  if (!id) return id;
  // Pairs the index of a demo user with his role in the commission. The specialist, who runs the
  // procedures, sits in it as secretary.
  const std::pair<std::size_t, std::string_view> members[] = {
      {kChairman, "Председатель комиссии"}, {kMember, "Член комиссии"}, {kSpecialist, "Секретарь комиссии"}};
  for (const auto& [who, role] : members) {
    lib::commission::Member member;
    member.CommissionID = *id;
    member.UserID = m.accounts[who].user_id;
    // The member carries the user's details along with the id. They are taken from Made and
    // kPersons instead of being read back, so both must describe the same person at index who.
    member.User.UserID = member.UserID;
    member.User.OrganizationID = m.org;
    member.User.SubdivisionID = m.head;
    member.User.Login = m.accounts[who].login;
    member.User.UserFirstname = std::string(kPersons[who].first);
    member.User.UserLastname = std::string(kPersons[who].last);
    member.User.UserJobTitle = std::string(kPersons[who].job);
    member.Role = std::string(role);
    // The secretary has no vote: for kSpecialist CanVote is false and Votes is 0. The chairman and
    // the member get 1 each, which makes 2 votes in all.
    member.CanVote = who != kSpecialist;
    member.Votes = member.CanVote ? 1 : 0;
    member.CanBeChairman = who == kChairman;
    if (auto saved = configurator.SaveCommissionMember({.User = m.admin, .Member = member}); !saved)
      return std::unexpected(saved.error());
  }
  return id;
}

// A plan of goods, works and services for the year, kept where the outside back end keeps
// plans (its stand-in's tables), as its plan page adds one.
base::Result<std::uint64_t> Plan(db::Pool& pool, const Made& m, std::uint64_t year) {
  const std::string name = fmt::format("План закупок на {} год", year);
  // Both inserts must go through tx, not the pool, to belong to the same transaction. The second
  // needs the id that the first returns, since the gpz.eis row refers to the plan by it.
  return pool.Transaction([&](db::Conn& tx) -> base::Result<std::uint64_t> {
    // The fourth parameter is used twice, so the plan's number and its title are the same text.
    // The plan is put in the specialist's name.
    auto row = lib::sql::One(
        tx.Exec("INSERT INTO gpz.gpz (organization_id, subdivision_id, user_id, number, title, year)"
                " VALUES ($1, $2, $3, $4, $4, $5) RETURNING id",
                db::Args(m.org, m.head, m.accounts[kSpecialist].user_id, name, static_cast<std::int64_t>(year))));
    if (!row) return std::unexpected(lib::sql::Error(row.error()));
    const std::uint64_t id = ToUint(row->Text("id"));
    auto eis =
        tx.Exec("INSERT INTO gpz.eis (gpz_id, title, plan_type) VALUES ($1, $2, 'commodity')", db::Args(id, name));
    if (!eis) return std::unexpected(lib::sql::Error(eis.error()));
    return id;
  });
}

// A route of one stage decided by the approver, for the types under the settings key.
base::Result<std::uint32_t> Route(const services::approval::approval::Server& approval, const Made& m,
                                  std::string_view kind, std::string_view settings_key, std::uint64_t type,
                                  std::string_view name) {
  namespace rq = services::approval::approval::request;
  // Three saves in a fixed order: the route, its only stage, then the connections. The stage needs
  // the route's id, and the graph needs the stage's. The settings key decides which documents the
  // route serves: for demands it is "demand_templates", holding an array with the one type id.
  auto saved = approval.SaveRoute(rq::ApprovalParams{.Conditions = {{"id", 0u},
                                                                    {"organization_id", m.org},
                                                                    {"name", std::string(name)},
                                                                    {"active", 1u},
                                                                    {std::string(settings_key), json::array({type})}}});
  if (!saved) return std::unexpected(saved.error());
  const std::uint32_t route = saved->Result.Id;
  // The stage's id is composed here because the graph below has to name it as well. Organisation
  // 3, kind gpz and route 12 give "demo-3-gpz-12"; the route's id in it keeps the stages of
  // different routes apart.
  const std::string stage = fmt::format("demo-{}-{}-{}", m.org, kind, route);
  rq::ApprovalRouteStepParams step;
  step.Decisions = {"approval-next", "approval-fail"};
  step.Conditions = {{"data",
                      {{"id", stage},
                       {"routes_id", route},
                       {"name", "Согласование руководителем"},
                       {"deadline", 2u},
                       {"approval_entity_type", "ev_user"},
                       {"approval_user", json::array({m.accounts[kApprover].user_id})}}}};
  if (auto s = approval.SaveRouteStep(step); !s) return std::unexpected(s.error());
  // Two edges form the whole path: from the start block to the stage, and from the stage to the
  // end block. The middle Guid must equal the stage's id exactly, which is why both use the same
  // variable.
  const json graph = json::array({
      {{"Out", {{"Guid", kStartBlock}}},
       {"In", {{"Guid", stage}, {"Position", {{"Top", 120u}, {"Left", 240u}}}}},
       {"type", "success"}},
      {{"Out", {{"Guid", stage}}}, {"In", {{"Guid", kEndBlock}}}, {"type", "success"}},
  });
  if (auto c = approval.SaveConnections(rq::ApprovalParams{.Conditions = {{"id", route}, {"data", graph}}}); !c)
    return std::unexpected(c.error());
  return route;
}

// The approver hears of his approval tasks by mail: the approval templates' assigned notice.
base::Result<> Subscriptions(db::Pool& pool, const services::personal_tasks::Server& tasks, const Made& m) {
  // Apply runs the approval task templates step just before this one. Without any rows the list
  // would be empty, and the subscriptions saved below would name no template.
  auto rows = pool.Exec("SELECT template_id FROM seed.approval_task_templates WHERE organization_id = $1 ORDER BY 1",
                        db::Args(m.org));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<std::string> ids;
  for (const db::Row& row : *rows) ids.push_back(row.Text("template_id"));
  // Not the approver alone: the initiator and the specialist get the same subscription. For each
  // of them it covers two notices, a task assigned and a task closed, over all templates found.
  for (std::size_t who : {kApprover, kInitiator, kSpecialist}) {
    services::personal_tasks::request::SubscriptionParams p;
    p.UserID = m.accounts[who].user_id;
    p.Subscription = {{"smtp_task_user_assigned", ids}, {"smtp_task_closed", ids}};
    if (auto saved = tasks.SaveSubscription(p); !saved) return std::unexpected(saved.error());
  }
  return {};
}

// The organisation's head unit and administrator, as the seed made them.
base::Result<> Organisation(db::Pool& pool, Made& m) {
  // Where there are several organisations, the live head unit with the lowest subdivision_id
  // decides. The choice is thus the same on every run while that unit stays, which lets a repeated
  // run find the claim made by the first.
  auto head =
      lib::sql::One(pool.Exec("SELECT organization_id, subdivision_id FROM subdivisions.subdivisions"
                              " WHERE is_head AND NOT is_deleted ORDER BY subdivision_id LIMIT 1"));
  if (!head) return base::Fail(base::Code::kNotFound, "no organisation yet: run \"tolm seed\" first");
  m.org = ToUint(head->Text("organization_id"));
  m.head = ToUint(head->Text("subdivision_id"));
  // The lowest user_id wins again when the organisation has more than one administrator who is not
  // deleted.
  auto admin =
      lib::sql::One(pool.Exec("SELECT user_id, user_login FROM passport.users WHERE organization_id = $1 AND is_admin"
                              " AND NOT is_deleted ORDER BY user_id LIMIT 1",
                              db::Args(m.org)));
  if (!admin) return base::Fail(base::Code::kNotFound, "the organisation has no administrator: run \"tolm seed\"");
  // The administrator is put together by hand from the row and the head unit. Only the fields set
  // here carry values, so a service that needs more of the user must have it added.
  m.admin.UserID = ToUint(admin->Text("user_id"));
  m.admin.Login = admin->Text("user_login");
  m.admin.OrganizationID = m.org;
  m.admin.SubdivisionID = m.head;
  m.admin.IsAdmin = true;
  return {};
}

// The year in UTC, which can differ from the local one for some hours around New Year. tm_year
// counts from 1900, so 131 gives 131 + 1900 = 2031.
std::uint64_t ThisYear() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  return static_cast<std::uint64_t>(tm.tm_year + 1900);
}

// Records the step about to run. Run quotes this name when a later call finds the claim
// unfinished, so it has to be written before the step and not after it.
base::Result<> Mark(db::Pool& pool, std::uint64_t org, std::string_view step) {
  auto marked =
      pool.Exec("UPDATE seed.demo SET step = $2 WHERE organization_id = $1", db::Args(org, std::string(step)));
  if (!marked) return std::unexpected(lib::sql::Error(marked.error()));
  return {};
}

// Builds the services first, so a setting they refuse ends the run before any step is marked. The
// steps then follow their needs: document roles need the users, the demand type needs roles and
// fields, the procedure type needs the regions, the container type needs the contract type, and
// the routes need the ids of all three document types. Put a new step after whatever fills the
// values it reads.
base::Result<Report> Apply(db::Pool& pool, const Options& o, Made& m) {
  Report report;
  report.organization_id = m.org;
  auto ids = lib::crypto::url::Scrambler::FromGeneral(o.general);
  if (!ids) return std::unexpected(At("settings", ids.error()));
  auto configurator = services::configurator::Server::New({.pool = pool, .ids = *ids, .append_by_refs = {}});
  if (!configurator) return std::unexpected(At("configurator", configurator.error()));
  auto salt = o.general.find("elements-salt");
  auto elements = services::elements::Server::New(
      {.pool = pool, .salt = salt == o.general.end() ? std::string() : salt->second, .templates = o.templates});
  if (!elements) return std::unexpected(At("field library", elements.error()));
  const services::approval::approval::Server approval(services::approval::approval::lib::Approval::New(
      pool, std::make_shared<const components::event_lib::Conditions>()));
  // Only SaveSubscription is called on this server. Its tasks and lots are null here, so check
  // what another method needs before calling it.
  const services::personal_tasks::Server tasks({.pool = pool, .tasks = nullptr, .lots = nullptr, .ids = *ids});
  // Taken once, so the demand group and the plan get the same year even when the run crosses New
  // Year.
  const std::uint64_t year = ThisYear();

  // Marks the step, executes it and puts its name in front of either failure. When marking fails,
  // the step is not executed, so no step works under another's name. The function is called before
  // run returns, which is why the lambdas below may capture by reference.
  auto run = [&](std::string_view step, auto&& f) -> base::Result<> {
    if (auto marked = Mark(pool, m.org, step); !marked) return std::unexpected(At(step, marked.error()));
    auto done = f();
    if (!done) return std::unexpected(At(step, done.error()));
    return {};
  };
  // Adapts steps that return an id to run, which expects a result without a value. The returned
  // function writes the id into the target on success and leaves the target untouched on failure.
  // It holds the target by reference, so the target must outlive the call.
  auto id_into = [](std::uint64_t& out) {
    return [&out](base::Result<std::uint64_t> r) -> base::Result<> {
      if (!r) return std::unexpected(r.error());
      out = *r;
      return {};
    };
  };
  if (auto r = run("users", [&] { return Users(pool, o, m); }); !r) return std::unexpected(r.error());
  if (auto r = run("document roles", [&] { return DocumentRoles(*configurator, m); }); !r)
    return std::unexpected(r.error());
  if (auto r = run("library fields", [&] { return LibraryFields(*elements, m); }); !r)
    return std::unexpected(r.error());
  if (auto r = run("demand group",
                   [&] { return id_into(report.demand_group_id)(DemandGroup(pool, *configurator, m, year)); });
      !r)
    return std::unexpected(r.error());
  if (auto r =
          run("demand type", [&] { return id_into(report.demand_type_id)(DemandType(*configurator, *elements, m)); });
      !r)
    return std::unexpected(r.error());
  // Held in a local variable, not in the report: only the procedure type step needs it.
  std::uint64_t regions = 0;
  if (auto r = run("regions", [&] { return id_into(regions)(Regions(pool, m)); }); !r)
    return std::unexpected(r.error());
  if (auto r = run("procedure type",
                   [&] { return id_into(report.procedure_type_id)(ProcedureType(pool, *configurator, m, regions)); });
      !r)
    return std::unexpected(r.error());
  if (auto r = run("contract type", [&] { return id_into(report.contract_type_id)(ContractType(*configurator, m)); });
      !r)
    return std::unexpected(r.error());
  if (auto r = run("container type",
                   [&] {
                     return id_into(report.container_type_id)(
                         ContainerType(pool, o, *configurator, m, report.contract_type_id));
                   });
      !r)
    return std::unexpected(r.error());
  if (auto r = run("commission", [&] { return id_into(report.commission_id)(Commission(*configurator, m)); }); !r)
    return std::unexpected(r.error());
  if (auto r = run("plan", [&] { return id_into(report.plan_id)(Plan(pool, m, year)); }); !r)
    return std::unexpected(r.error());
  struct RouteSpec {
    std::string_view kind, key, name;
    std::uint64_t type;
  };
  // The ids are copied at this point, so the table must stay below the steps that fill them in.
  // The gpz and procedure rows share one type id under different keys: the single procedure type
  // gets one route for plan positions and another for procedures.
  const RouteSpec routes[] = {
      {"demand", "demand_templates", "Согласование потребности", report.demand_type_id},
      {"gpz", "gpz_templates", "Согласование позиции плана", report.procedure_type_id},
      {"procedure", "procedure_templates", "Согласование процедуры", report.procedure_type_id},
      {"contract", "contract_templates", "Согласование договора", report.contract_type_id},
  };
  for (const RouteSpec& s : routes) {
    // Each route is a step of its own, named for instance "route of demand", so seed.demo shows
    // which of them a stopped run had reached.
    auto r = run(fmt::format("route of {}", s.kind), [&]() -> base::Result<> {
      auto route = Route(approval, m, s.kind, s.key, s.type, s.name);
      if (!route) return std::unexpected(route.error());
      // The four kinds differ, so each route gets its own entry.
      report.routes.emplace(std::string(s.kind), *route);
      return {};
    });
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = run("approval task templates",
                   [&]() -> base::Result<> {
                     if (auto made = seed::ApprovalTemplates(pool, m.org); !made) return std::unexpected(made.error());
                     return {};
                   });
      !r)
    return std::unexpected(r.error());
  if (auto r = run("mail subscriptions", [&] { return Subscriptions(pool, tasks, m); }); !r)
    return std::unexpected(r.error());
  // Done after the last step, since the steps before read m.accounts by index and the move leaves
  // nothing there to rely on.
  report.accounts = std::move(m.accounts);
  report.applied = true;
  return report;
}

// A mail domain of letters, digits, dots and hyphens: it goes into every user's address.
bool PlainDomain(std::string_view domain) {
  // Refuses an empty name, one of more than 253 characters and one with a dot at either end. The
  // loop accepts ASCII only: an underscore fails, and so does a Cyrillic letter, whose UTF-8 bytes
  // lie outside the listed ranges.
  if (domain.empty() || domain.size() > 253 || domain.front() == '.' || domain.back() == '.') return false;
  for (char ch : domain)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-'))
      return false;
  return true;
}

}  // namespace

// The checks that write nothing come first: a bad domain or a missing organisation ends the call
// before the claim, so it can be repeated once that is put right. After the claim, one
// organisation gets at most one run.
base::Result<Report> Run(db::Pool& pool, const Options& options) {
  if (!PlainDomain(options.mail_domain))
    return base::Fail(base::Code::kInvalid, "demo: the mail domain takes letters, digits, dots and hyphens only");
  Made m;
  if (auto org = Organisation(pool, m); !org) return std::unexpected(At("organisation", org.error()));
  // The row is the run's claim: a second run at the same time, or after this one, finds it.
  auto claimed = pool.Exec(
      "INSERT INTO seed.demo (organization_id, state) VALUES ($1, 'started') ON CONFLICT DO NOTHING"
      " RETURNING organization_id",
      db::Args(m.org));
  if (!claimed) return std::unexpected(At("organisation", lib::sql::Error(claimed.error())));
  // RETURNING gives a row only when the insert took place, so an empty result means that the
  // organisation was claimed before. The database settles this within one statement, so two runs
  // starting together cannot both go on.
  if (claimed->Empty()) {
    auto row =
        lib::sql::One(pool.Exec("SELECT state, step FROM seed.demo WHERE organization_id = $1", db::Args(m.org)));
    if (!row) return std::unexpected(At("organisation", lib::sql::Error(row.error())));
    // A finished run is a success with applied set to false. Any other state is a conflict: a
    // stopped run and one still working both read 'started', so they cannot be told apart here,
    // and the message offers both with the last step marked.
    if (row->Text("state") == "done") return Report{.applied = false, .organization_id = m.org};
    return base::Fail(base::Code::kConflict,
                      fmt::format("demo: a run for organisation {} stopped at \"{}\" or is running now; what it made "
                                  "stays, nothing is made twice (see seed.demo)",
                                  m.org, row->Text("step")));
  }
  auto report = Apply(pool, options, m);
  // The claim is not released on failure. The row keeps 'started' and the name of the failed step,
  // so a further run ends in the conflict above instead of making the finished parts a second
  // time.
  if (!report) {
    logger::Print(report.error().Text());
    return report;
  }
  // Reached only when every step has succeeded. From here on a repeated run takes the 'done'
  // branch above; clearing the step shows that none is open.
  auto done =
      pool.Exec("UPDATE seed.demo SET state = 'done', step = '', finished_at = now() WHERE organization_id = $1",
                db::Args(m.org));
  if (!done) return std::unexpected(At("finish", lib::sql::Error(done.error())));
  return report;
}

}  // namespace server::demo
