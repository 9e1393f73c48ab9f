#include "services/configurator/client.h"

#include <fmt/format.h>

#include "platform/logger/log.h"

namespace services::configurator {

namespace {

TemplateListRequestParams ListParams(std::uint64_t organizationID, std::uint64_t userID,
                                     const std::vector<std::string>& rights) {
  return TemplateListRequestParams{.OrganizationID = organizationID, .UserID = userID, .Rights = rights};
}

base::Result<std::vector<Template>> Templates(base::Result<TemplateListResponse> answer) {
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->Templates);
}

template <class T>
void Complete(std::optional<T>& map) {
  if (!map) map.emplace();
}

}  // namespace

// --- document types

base::Result<std::vector<Template>> Client::ListTemplates(std::uint64_t organizationID, std::uint64_t userID,
                                                          const std::vector<std::string>& rights) const {
  return Templates(rpc_.Call<api::ListProcedureTemplates>(ListParams(organizationID, userID, rights)));
}

base::Result<std::vector<Template>> Client::ListContractTemplates(std::uint64_t organizationID) const {
  return Templates(rpc_.Call<api::ListContractTemplates>(ListParams(organizationID, 0, {})));
}

base::Result<std::vector<Template>> Client::ListDemandTemplates(std::uint64_t organizationID, std::uint64_t userID,
                                                                const std::vector<std::string>& rights) const {
  return Templates(rpc_.Call<api::ListDemandTemplates>(ListParams(organizationID, userID, rights)));
}

base::Result<std::uint64_t> Client::SaveTemplate(const lib::auth::User& user,
                                                 const lib::procedure::Ptemplate& t) const {
  if (!ids_) return base::Fail(base::Code::kUnavailable, "template ids cannot be scrambled");
  // The meta travels as one JSON string holding its text.
  SaveTemplateParams p{.ID = ids_->EncryptURLUint(t.Id), .Name = t.Name, .Meta = t.Meta_info, .User = user};
  auto saved = rpc_.Call<api::SaveProcedureTemplate>(p);
  if (!saved) return std::unexpected(saved.error());
  return saved->Result;
}

base::Result<lib::procedure::Ptemplate> Client::ProcedureTemplate(const lib::auth::User&,
                                                                  std::uint64_t templateID) const {
  auto answer = rpc_.Call<api::GetProcedureTemplate>(TemplateRequestParams{.TemplateID = templateID});
  if (!answer) return std::unexpected(answer.error());
  Template& t = answer->Template;
  return lib::procedure::Ptemplate{.Id = t.Id,
                                   .Name = std::move(t.Name),
                                   .Organization_id = t.Organization_id,
                                   .User_id = t.User_id,
                                   .Date_update = t.Date_update,
                                   .IsGPZ = t.IsGPZ,
                                   .MetaInfo = std::move(t.MetaInfo),
                                   .Meta_info = std::move(t.Meta_info)};
}

base::Result<std::string> Client::ProcedureTemplateP(std::uint64_t templateID) const {
  auto answer = rpc_.Call<api::GetProcedureTemplateP>(TemplateRequestParams{.TemplateID = templateID});
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->Template.Meta_info);
}

base::Result<bool> Client::HasTemplateAccess(std::uint64_t templateID, std::uint64_t userID) const {
  return rpc_.Call<api::HasTemplateAccess>(HasTemplateAccessParams{.TemplateID = templateID, .UserID = userID});
}

base::Result<std::uint64_t> Client::SaveContractTemplate(const lib::auth::User& user,
                                                         const lib::contract::Template& t) const {
  return rpc_.Call<api::SaveContractTemplate>(ContractTemplateRequestParams{.User = user, .Template = t});
}

base::Result<lib::contract::Template> Client::ContractTemplate(const lib::auth::User& user,
                                                               std::uint64_t templateID) const {
  lib::contract::Template asked;
  asked.TemplateID = templateID;
  auto t = rpc_.Call<api::ContractTemplate>(ContractTemplateRequestParams{.User = user, .Template = asked});
  if (!t) return t;
  if (auto read = t->Unmarshal(); !read) return std::unexpected(read.error());
  Complete(t->MetaInfo.Form);
  Complete(t->MetaInfo.PaymentsForm);
  Complete(t->MetaInfo.ShipmentsForm);
  Complete(t->MetaInfo.ClDocsForm);
  return t;
}

base::Result<std::uint64_t> Client::SaveDemandTemplate(const lib::auth::User& user,
                                                       const lib::demands::Template& t) const {
  return rpc_.Call<api::SaveDemandTemplate>(DemandsTemplateRequestParams{.User = user, .Template = t});
}

base::Result<lib::demands::Template> Client::DemandsTemplate(const lib::auth::User& user,
                                                             std::uint64_t templateID) const {
  lib::demands::Template asked;
  asked.TemplateID = templateID;
  auto t = rpc_.Call<api::DemandsTemplate>(DemandsTemplateRequestParams{.User = user, .Template = asked});
  if (!t) return t;
  if (auto read = t->Unmarshal(); !read) return std::unexpected(read.error());
  Complete(t->MetaInfo.Form);
  Complete(t->MetaInfo.Rights);
  return t;
}

base::Result<form::Form> Client::GetFormElements(std::uint64_t templateID, std::string_view section) const {
  return rpc_.Call<api::GetFormElements>(
      TemplateRequestParams{.TemplateID = templateID, .Section = std::string(section)});
}

base::Result<form::Element> Client::GetElement(const lib::auth::User& user, std::uint64_t templateID,
                                               std::string_view section, std::string_view name) const {
  return rpc_.Call<api::GetElement>(form::FormRequestParams{
      .TemplateID = templateID, .Section = std::string(section), .Name = std::string(name), .User = user});
}

base::Result<form::Element> Client::SaveElement(const lib::auth::User& user, std::uint64_t templateID,
                                                std::string_view section, const form::Element& element) const {
  return rpc_.Call<api::SaveElement>(form::FormRequestParams{
      .TemplateID = templateID, .Element = element, .Section = std::string(section), .User = user});
}

base::Result<form::Element> Client::UpdateElement(const lib::auth::User& user, std::uint64_t templateID,
                                                  std::string_view section, std::string_view name,
                                                  const form::Element& element) const {
  return rpc_.Call<api::UpdateElement>(form::FormRequestParams{.TemplateID = templateID,
                                                               .Element = element,
                                                               .Section = std::string(section),
                                                               .Name = std::string(name),
                                                               .User = user});
}

base::Result<> Client::DeleteElement(const lib::auth::User& user, std::uint64_t templateID, std::string_view section,
                                     std::string_view name) const {
  return rpc_.Call<api::DeleteElement>(form::DeleteRequestParams{
      .TemplateID = templateID, .Section = std::string(section), .Name = std::string(name), .User = user});
}

base::Result<> Client::UpdateProcedureWorkGroupByGpz(const UpdateProcedureWorkGroupByGpzParams& p) const {
  auto done = rpc_.Call<api::UpdateProcedureWorkGroupByGpz>(p);
  if (!done) return std::unexpected(done.error());
  return {};
}

// --- document-container types

base::Result<std::vector<lib::procedure::DocContainer>> Client::DocumentContainerTypes(
    std::uint64_t organizationID) const {
  return rpc_.Call<api::DocumentContainerTypes>(DocumentContainerRequestParams{.OrganizationID = organizationID});
}

base::Result<std::vector<lib::procedure::DocContainer>> Client::DocumentContainerTypesByTemplate(
    std::string_view entity, std::uint64_t templateID) const {
  const DocumentContainerByTemplateRequestParams p{.TemplateID = templateID};
  if (entity == "gpz" || entity == "gpz_item" || entity == "procedure" || entity == "procedure_lot")
    return rpc_.Call<api::DocumentProcContainerTypesByTemplate>(p);
  if (entity == "demand") return rpc_.Call<api::DocumentDemandContainerTypesByTemplate>(p);
  if (entity == "contract") return rpc_.Call<api::DocumentContractContainerTypesByTemplate>(p);
  return std::vector<lib::procedure::DocContainer>{};
}

base::Result<std::uint64_t> Client::SaveDocContainer(const lib::auth::User& user,
                                                     const lib::procedure::DocContainer& d) const {
  auto saved = rpc_.Call<api::SaveDocContainer>(SaveSaveDocContainerParams{.User = user, .Container = d});
  if (!saved) return std::unexpected(saved.error());
  return saved->Result;
}

base::Result<lib::procedure::DocContainer> Client::DocContainer(const lib::auth::User& user, std::uint64_t id) const {
  return rpc_.Call<api::DocContainer>(DocContainerParams{.User = user, .ID = id});
}

base::Result<> Client::ExterminateDocContainer(const lib::auth::User& user, std::uint64_t id) const {
  return rpc_.Call<api::ExterminateDocContainer>(DocContainerParams{.User = user, .ID = id});
}

base::Result<std::vector<std::string>> Client::DocContainerNames(const lib::auth::User& user,
                                                                 const std::vector<std::uint64_t>& ids) const {
  return rpc_.Call<api::DocContainerNames>(DocContainerListParams{.User = user, .IDs = ids});
}

// --- commissions

base::Result<std::vector<lib::commission::Commission>> Client::ListCommissions(const lib::auth::User& user,
                                                                               bool all) const {
  return rpc_.Call<api::ListCommissions>(ListCommissionRequestParams{.User = user, .All = all});
}

base::Result<lib::commission::Commission> Client::GetCommission(const lib::auth::User& user, std::uint64_t id) const {
  return rpc_.Call<api::GetCommission>(GetCommissionRequestParams{.User = user, .CommissionID = id});
}

base::Result<std::uint64_t> Client::SaveCommission(const lib::auth::User& user,
                                                   const lib::commission::Commission& c) const {
  return rpc_.Call<api::SaveCommission>(SaveCommissionRequestParams{.User = user, .Commission = c});
}

base::Result<std::vector<lib::commission::Member>> Client::ListCommissionMembers(const lib::auth::User& user,
                                                                                 std::uint64_t commissionID) const {
  return rpc_.Call<api::ListCommissionMembers>(GetCommissionRequestParams{.User = user, .CommissionID = commissionID});
}

base::Result<lib::commission::Member> Client::GetCommissionMember(const lib::auth::User& user,
                                                                  std::uint64_t memberID) const {
  return rpc_.Call<api::CommissionMember>(GetCommissionMemberRequestParams{.User = user, .MemberID = memberID});
}

base::Result<> Client::AddCommissionMember(const lib::auth::User& user, const lib::commission::Member& m) const {
  return rpc_.Call<api::SaveCommissionMember>(SaveCommissionMemberRequest{.User = user, .Member = m});
}

base::Result<> Client::DeleteCommissionMember(const lib::auth::User& user, std::uint64_t memberID) const {
  return rpc_.Call<api::DeleteCommissionMember>(GetCommissionMemberRequestParams{.User = user, .MemberID = memberID});
}

base::Result<std::vector<std::string>> Client::ListMemberRoles(const lib::auth::User& user) const {
  return rpc_.Call<api::ListMemberRoles>(ListCommissionRequestParams{.User = user, .All = false});
}

// --- demand groups

base::Result<lib::demands::DemandGroupList> Client::GetDemandGroupsPaginator(const lib::auth::User& user,
                                                                             std::uint64_t page,
                                                                             std::uint64_t limit) const {
  return rpc_.Call<api::GetDemandGroupsPaginator>(
      GetDemandGroupsPaginatorRequest{.User = user, .Current = page, .Limit = limit});
}

base::Result<> Client::AddDemandGroup(const lib::auth::User& user, const lib::demands::DemandGroup& g) const {
  return rpc_.Call<api::AddDemandGroup>(AddDemandGroupParams{.User = user, .Group = g});
}

base::Result<> Client::EditDemandGroup(const lib::auth::User& user, const lib::demands::DemandGroup& g) const {
  return rpc_.Call<api::EditDemandGroup>(AddDemandGroupParams{.User = user, .Group = g});
}

base::Result<lib::demands::DemandGroup> Client::DemandGroup(const lib::auth::User& user, std::uint64_t id) const {
  return rpc_.Call<api::DemandGroup>(DemandGroupParams{.User = user, .GroupID = id});
}

base::Result<> Client::DemandGroupSaveRights(const lib::auth::User& user, std::uint64_t id,
                                             const lib::demands::Ra& rights) const {
  return rpc_.Call<api::DemandGroupSaveRights>(DemandGroupRightsParams{.User = user, .GroupID = id, .Rights = rights});
}

base::Result<std::vector<Condition>> Client::ListConditions(std::uint64_t organizationID, std::uint64_t userID,
                                                            bool approvalOnly) const {
  return rpc_.Call<api::ListConditions>(
      ListConditionsRequestParams{.OrganizationID = organizationID, .UserID = userID, .IsApproval = approvalOnly});
}

// --- form groups

base::Result<std::vector<lib::procedure::meta::form::Group>> Client::GetFormGroups() const {
  auto groups = rpc_.Call<api::GetFormGroups>(lib::rpc::EmptyParams{});
  if (!groups) return std::unexpected(groups.error());
  return std::move(groups->Items);
}

std::vector<lib::jvezede::Options> Client::FormGroupsOptions() const {
  auto groups = GetFormGroups();
  if (!groups) {
    logger::Print("FormGroupsOptions RPC error " + groups.error().Text());
    return {};
  }
  std::vector<lib::jvezede::Options> out;
  out.reserve(groups->size());
  for (const auto& g : *groups) out.push_back(lib::jvezede::Options{.Name = g.Name, .Value = g.GroupID});
  return out;
}

base::Result<lib::procedure::meta::form::Group> Client::GetFormGroup(std::uint64_t id) const {
  return rpc_.Call<api::GetFormGroup>(configurator::GetFormGroup{.GroupID = id});
}

base::Result<> Client::AddFormGroup(std::string_view name, std::int16_t order) const {
  return rpc_.Call<api::AddFormGroup>(configurator::AddFormGroup{.Name = std::string(name), .Order = order});
}

base::Result<> Client::UpdateFormGroup(std::uint64_t id, std::string_view name, std::int16_t order) const {
  return rpc_.Call<api::UpdateFormGroup>(
      configurator::UpdateFormGroup{.GroupID = id, .Name = std::string(name), .Order = order});
}

// --- roles

base::Result<RoleList> Client::Roles(std::uint64_t organizationID, std::uint64_t page) const {
  return rpc_.Call<api::GetRoles>(
      RoleRequest{.OrganizationID = organizationID, .Limiter = {.RowsLimit = rows_limit_, .Current = page}});
}

base::Result<RoleList> Client::RolesAll(std::uint64_t organizationID) const {
  return rpc_.Call<api::GetRoles>(RoleRequest{.OrganizationID = organizationID});
}

base::Result<configurator::Role> Client::Role(std::uint64_t organizationID, std::uint64_t roleID) const {
  return rpc_.Call<api::GetRole>(RoleRequest{.OrganizationID = organizationID, .RoleID = roleID});
}

base::Result<> Client::AddRole(std::uint64_t changerID, std::uint64_t organizationID, std::string_view name,
                               std::string_view description) const {
  return SaveRole(changerID, organizationID, 0, name, description);
}

base::Result<> Client::SaveRole(std::uint64_t changerID, std::uint64_t organizationID, std::uint64_t roleID,
                                std::string_view name, std::string_view description) const {
  auto saved = rpc_.Call<api::SaveRole>(SaveRoleRequest{.Role = {.RoleID = roleID,
                                                                 .OrganizationID = organizationID,
                                                                 .ChangerID = changerID,
                                                                 .RoleName = std::string(name),
                                                                 .RoleDescription = std::string(description)}});
  if (!saved) return std::unexpected(saved.error());
  return {};
}

base::Result<> Client::DeleteRole(std::uint64_t changerID, std::uint64_t organizationID, std::uint64_t roleID) const {
  return rpc_.Call<api::DeleteRole>(
      DeleteRoleRequest{.RoleID = roleID, .ChangerID = changerID, .OrganizationID = organizationID});
}

base::Result<std::vector<std::uint64_t>> Client::UserRoles(std::uint64_t userID) const {
  auto roles = rpc_.Call<api::UserRoles>(UserRolesRequest{.UserID = userID});
  if (!roles) return std::unexpected(roles.error());
  return std::move(roles->Result);
}

base::Result<> Client::SetUserRoles(std::uint64_t userID, std::uint64_t organizationID,
                                    const std::vector<std::uint64_t>& roles) const {
  auto set = rpc_.Call<api::SetUserRoles>(
      SetUserRolesRequest{.OrganizationID = organizationID, .Roles = roles, .UserID = userID});
  if (!set) return std::unexpected(set.error());
  return {};
}

base::Result<std::vector<lib::form::elements::SimpleSelectOption>> Client::UsersWithRoleOptionLoader(
    std::uint64_t organizationID, std::uint64_t roleID) const {
  auto users = rpc_.Call<api::UsersWithRole>(UsersWithRoleRequest{.OrganizationID = organizationID, .RoleID = roleID});
  if (!users) return std::unexpected(users.error());
  std::vector<lib::form::elements::SimpleSelectOption> out;
  out.reserve(users->size());
  for (const auto& u : *users)
    out.push_back(
        {.ID = u.UserID, .Label = fmt::format("{} {} {}", u.UserFirstname, u.UserMiddlename, u.UserLastname)});
  return out;
}

}  // namespace services::configurator
