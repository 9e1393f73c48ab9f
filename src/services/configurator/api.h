// The methods of the configurator service, shared by its server and its client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/commission/commission.h"
#include "lib/contract/template.h"
#include "lib/demands/demands.h"
#include "lib/procedure/template.h"
#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/configurator/form/form.h"
#include "services/configurator/request.h"
#include "services/configurator/types.h"
#include "services/passport/types.h"

namespace services::configurator::api {

namespace c = services::configurator;
using lib::rpc::Method;
using lib::rpc::NoResult;
using DocContainers = std::vector<lib::procedure::DocContainer>;

// Document types and their form sections.
struct GetProcedureTemplate : Method<"GetProcedureTemplate", c::TemplateRequestParams, c::TemplateResponse> {};
// Takes the same parameters as GetProcedureTemplate and differs in the result type, so a caller
// can switch between the two without rebuilding its request.
struct GetProcedureTemplateP : Method<"GetProcedureTemplateP", c::TemplateRequestParams, c::ProcedureTemplateP> {};
// The procedure, contract and demand template lists share one request type and one response type;
// a field changed in either affects all three methods.
struct ListProcedureTemplates
    : Method<"ListProcedureTemplates", c::TemplateListRequestParams, c::TemplateListResponse> {};
// Answers with a SetResult, while the contract and demand counterparts answer with a bare number,
// so the three saves cannot be handled by the same calling code.
struct SaveProcedureTemplate : Method<"SaveProcedureTemplate", c::SaveTemplateParams, c::SetResult> {};
// The answer is the bool itself: false is an ordinary result and not a failed call, so a caller
// has to look at the value as well as at the error.
struct HasTemplateAccess : Method<"HasTemplateAccess", c::HasTemplateAccessParams, bool> {};
struct ListContractTemplates : Method<"ListContractTemplates", c::TemplateListRequestParams, c::TemplateListResponse> {
};
// Shares its parameter type with the reading method ContractTemplate, so a change made to that
// type for saving also changes what a read sends. SaveDemandTemplate and DemandsTemplate are
// paired in the same way.
struct SaveContractTemplate : Method<"SaveContractTemplate", c::ContractTemplateRequestParams, std::uint64_t> {};
struct ContractTemplate : Method<"ContractTemplate", c::ContractTemplateRequestParams, lib::contract::Template> {};
struct ListDemandTemplates : Method<"ListDemandTemplates", c::TemplateListRequestParams, c::TemplateListResponse> {};
struct SaveDemandTemplate : Method<"SaveDemandTemplate", c::DemandsTemplateRequestParams, std::uint64_t> {};
struct DemandsTemplate : Method<"DemandsTemplate", c::DemandsTemplateRequestParams, lib::demands::Template> {};
// Addressed by the template request, like GetProcedureTemplate, and returns a whole form; the
// methods for single elements below use the form's own request types.
struct GetFormElements : Method<"GetFormElements", c::TemplateRequestParams, form::Form> {};
struct GetElement : Method<"GetElement", form::FormRequestParams, form::Element> {};
// SaveElement and UpdateElement have identical signatures, so only the method name tells them
// apart. Both return the element, which spares the caller a GetElement afterwards.
struct SaveElement : Method<"SaveElement", form::FormRequestParams, form::Element> {};
struct DeleteElement : Method<"DeleteElement", form::DeleteRequestParams, NoResult> {};
struct UpdateElement : Method<"UpdateElement", form::FormRequestParams, form::Element> {};
struct UpdateProcedureWorkGroupByGpz
    : Method<"UpdateProcedureWorkGroupByGpz", c::UpdateProcedureWorkGroupByGpzParams, c::SetResult> {};

// Commissions, roles, form groups, demand groups and the condition catalogue.
struct ListMemberRoles : Method<"ListMemberRoles", c::ListCommissionRequestParams, std::vector<std::string>> {};
struct ListCommissions
    : Method<"ListCommissions", c::ListCommissionRequestParams, std::vector<lib::commission::Commission>> {};
// Reading a commission and listing its members take the same request type, so one request value
// can serve both calls.
struct GetCommission : Method<"GetCommission", c::GetCommissionRequestParams, lib::commission::Commission> {};
struct SaveCommission : Method<"SaveCommission", c::SaveCommissionRequestParams, std::uint64_t> {};
struct ListCommissionMembers
    : Method<"ListCommissionMembers", c::GetCommissionRequestParams, std::vector<lib::commission::Member>> {};
struct CommissionMember : Method<"CommissionMember", c::GetCommissionMemberRequestParams, lib::commission::Member> {};
// Returns no data, so a caller that needs the stored member has to read it with CommissionMember.
// That read and DeleteCommissionMember share a request type, while saving has its own.
struct SaveCommissionMember : Method<"SaveCommissionMember", c::SaveCommissionMemberRequest, NoResult> {};
struct DeleteCommissionMember : Method<"DeleteCommissionMember", c::GetCommissionMemberRequestParams, NoResult> {};
// RoleRequest serves both the list and the single role; the two methods differ in name and result.
struct GetRoles : Method<"GetRoles", c::RoleRequest, c::RoleList> {};
struct GetRole : Method<"GetRole", c::RoleRequest, c::Role> {};
// The users come back in the passport service's own type, so a change to that type also changes
// this service's interface.
struct UsersWithRole : Method<"UsersWithRole", c::UsersWithRoleRequest, std::vector<services::passport::types::User>> {
};
struct SaveRole : Method<"SaveRole", c::SaveRoleRequest, c::SetResult> {};
struct UserRoles : Method<"UserRoles", c::UserRolesRequest, c::UserRolesResult> {};
struct SetUserRoles : Method<"SetUserRoles", c::SetUserRolesRequest, c::SetResult> {};
struct DeleteRole : Method<"DeleteRole", c::DeleteRoleRequest, NoResult> {};
struct GetFormGroups : Method<"GetFormGroups", lib::rpc::EmptyParams, c::FormGroups> {};
// The c:: prefix is required: inside this namespace the plain name means the method being
// declared, not its parameter type. The same holds for AddFormGroup and UpdateFormGroup.
struct GetFormGroup : Method<"GetFormGroup", c::GetFormGroup, lib::procedure::meta::form::Group> {};
struct AddFormGroup : Method<"AddFormGroup", c::AddFormGroup, NoResult> {};
struct UpdateFormGroup : Method<"UpdateFormGroup", c::UpdateFormGroup, NoResult> {};
struct GetDemandGroupsPaginator
    : Method<"GetDemandGroupsPaginator", c::GetDemandGroupsPaginatorRequest, lib::demands::DemandGroupList> {};
struct AddDemandGroup : Method<"AddDemandGroup", c::AddDemandGroupParams, NoResult> {};
// Takes exactly what AddDemandGroup takes, so the compiler will not notice if one is called in
// place of the other.
struct EditDemandGroup : Method<"EditDemandGroup", c::AddDemandGroupParams, NoResult> {};
// This name hides the data type of the same name, so code in this namespace has to write
// lib::demands::DemandGroup in full for the group itself.
struct DemandGroup : Method<"DemandGroup", c::DemandGroupParams, lib::demands::DemandGroup> {};
struct DemandGroupSaveRights : Method<"DemandGroupSaveRights", c::DemandGroupRightsParams, NoResult> {};
struct ListConditions : Method<"ListConditions", c::ListConditionsRequestParams, std::vector<c::Condition>> {};

// Document-container types.
struct DocumentContainerTypes : Method<"DocumentContainerTypes", c::DocumentContainerRequestParams, DocContainers> {};
// The three ByTemplate methods for procedures, demands and contracts have the same parameter and
// result types. The kind of template is expressed by the method chosen, and a mix-up still
// compiles.
struct DocumentProcContainerTypesByTemplate
    : Method<"DocumentProcContainerTypesByTemplate", c::DocumentContainerByTemplateRequestParams, DocContainers> {};
struct DocumentDemandContainerTypesByTemplate
    : Method<"DocumentDemandContainerTypesByTemplate", c::DocumentContainerByTemplateRequestParams, DocContainers> {};
struct DocumentContractContainerTypesByTemplate
    : Method<"DocumentContractContainerTypesByTemplate", c::DocumentContainerByTemplateRequestParams, DocContainers> {};
struct DocContainerNames : Method<"DocContainerNames", c::DocContainerListParams, std::vector<std::string>> {};
// The result is spelled with its full namespace because DocContainer means this method from here
// on; the DocContainers alias above does the same.
struct DocContainer : Method<"DocContainer", c::DocContainerParams, lib::procedure::DocContainer> {};
// Accepts the same parameters as the reading method DocContainer, so a request built for reading
// also compiles as one for removal.
struct ExterminateDocContainer : Method<"ExterminateDocContainer", c::DocContainerParams, NoResult> {};
// Declaring a method struct does not make it part of the service: it also has to be named in the
// Api list below, which the server's bindings take as their type.
struct SaveDocContainer : Method<"SaveDocContainer", c::SaveSaveDocContainerParams, c::SetResult> {};

using Api = lib::rpc::Service<
    "configurator", GetProcedureTemplate, GetProcedureTemplateP, ListProcedureTemplates, SaveProcedureTemplate,
    HasTemplateAccess, ListContractTemplates, SaveContractTemplate, ContractTemplate, ListDemandTemplates,
    SaveDemandTemplate, DemandsTemplate, GetFormElements, GetElement, SaveElement, DeleteElement, UpdateElement,
    UpdateProcedureWorkGroupByGpz, ListMemberRoles, ListCommissions, GetCommission, SaveCommission,
    ListCommissionMembers, CommissionMember, SaveCommissionMember, DeleteCommissionMember, GetRoles, GetRole,
    UsersWithRole, SaveRole, UserRoles, SetUserRoles, DeleteRole, GetFormGroups, GetFormGroup, AddFormGroup,
    UpdateFormGroup, GetDemandGroupsPaginator, AddDemandGroup, EditDemandGroup, DemandGroup, DemandGroupSaveRights,
    ListConditions, DocumentContainerTypes, DocumentProcContainerTypesByTemplate,
    DocumentDemandContainerTypesByTemplate, DocumentContractContainerTypesByTemplate, DocContainerNames, DocContainer,
    ExterminateDocContainer, SaveDocContainer>;

}  // namespace services::configurator::api
