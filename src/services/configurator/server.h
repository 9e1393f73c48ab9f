// The service "configurator": document types with their form sections, document-container
// types, commissions with their members, special roles, form groups and demand groups.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/configurator/api.h"

namespace services::configurator {

// Copies work-group users of source documents into a target document's work group.
using AppendByRefs = std::function<base::Result<>(const UpdateProcedureWorkGroupByGpzParams&)>;

// New takes this by value and the constructor moves each field out, so a caller that passes it
// with std::move must not use its own copy afterwards.
struct Handles {
  db::Pool pool;
  lib::crypto::url::Scrambler ids;
  AppendByRefs append_by_refs;  // none until work groups are served: the copy then fails
};

// Built through New, since the constructor is private: a failed read of the member roles comes
// back as an error and no half-filled server exists. New returns the object by value inside a
// Result, so each member must stay movable; a plain mutex held as a member would break that. The
// service methods are const and work on state set at construction.
class Server {
 public:
  // Reads the commission member roles once; they do not change while the process runs.
  static base::Result<Server> New(Handles handles);

  // Document types.
  base::Result<TemplateResponse> GetProcedureTemplate(const TemplateRequestParams& p) const;
  // Takes the same request as GetProcedureTemplate and differs in the answer: the record here
  // travels as its meta text, not as a row wrapped in "template".
  base::Result<ProcedureTemplateP> GetProcedureTemplateP(const TemplateRequestParams& p) const;
  // Rows carry id, name, date and is_gpz. Organization_id and User_id stay 0 in a list, so read
  // the single template when they matter.
  base::Result<TemplateListResponse> ListProcedureTemplates(const TemplateListRequestParams& p) const;
  // SetResult has an Error string of its own beside the error that base::Result carries, so a
  // caller has two places to look.
  base::Result<SetResult> SaveProcedureTemplate(const SaveTemplateParams& p) const;
  base::Result<bool> HasTemplateAccess(const HasTemplateAccessParams& p) const;
  base::Result<TemplateListResponse> ListContractTemplates(const TemplateListRequestParams& p) const;
  // Saving and reading a contract template share one request type, so a field added for one also
  // reaches the other.
  base::Result<std::uint64_t> SaveContractTemplate(const ContractTemplateRequestParams& p) const;
  base::Result<lib::contract::Template> ContractTemplate(const ContractTemplateRequestParams& p) const;
  base::Result<TemplateListResponse> ListDemandTemplates(const TemplateListRequestParams& p) const;
  base::Result<std::uint64_t> SaveDemandTemplate(const DemandsTemplateRequestParams& p) const;
  base::Result<lib::demands::Template> DemandsTemplate(const DemandsTemplateRequestParams& p) const;
  base::Result<form::Form> GetFormElements(const TemplateRequestParams& p) const;
  base::Result<form::Element> GetElement(const form::FormRequestParams& p) const;
  // GetElement, SaveElement and UpdateElement have the same signature. The compiler won't notice
  // if one is bound or called in place of another.
  base::Result<form::Element> SaveElement(const form::FormRequestParams& p) const;
  base::Result<lib::rpc::NoResult> DeleteElement(const form::DeleteRequestParams& p) const;
  base::Result<form::Element> UpdateElement(const form::FormRequestParams& p) const;
  // The request has the type AppendByRefs accepts, so it can be handed to that function without
  // conversion.
  base::Result<SetResult> UpdateProcedureWorkGroupByGpz(const UpdateProcedureWorkGroupByGpzParams& p) const;

  // Commissions, roles, form groups, demand groups, conditions.
  base::Result<std::vector<std::string>> ListMemberRoles(const ListCommissionRequestParams& p) const;
  base::Result<std::vector<lib::commission::Commission>> ListCommissions(const ListCommissionRequestParams& p) const;
  base::Result<lib::commission::Commission> GetCommission(const GetCommissionRequestParams& p) const;
  base::Result<std::uint64_t> SaveCommission(const SaveCommissionRequestParams& p) const;
  // Keyed like GetCommission, by the commission; the methods for one member take the member
  // request instead.
  base::Result<std::vector<lib::commission::Member>> ListCommissionMembers(const GetCommissionRequestParams& p) const;
  base::Result<lib::commission::Member> CommissionMember(const GetCommissionMemberRequestParams& p) const;
  base::Result<lib::rpc::NoResult> SaveCommissionMember(const SaveCommissionMemberRequest& p) const;
  base::Result<lib::rpc::NoResult> DeleteCommissionMember(const GetCommissionMemberRequestParams& p) const;
  // Count the returned roles rather than read Total, which stays 0 even when roles are listed.
  base::Result<RoleList> GetRoles(const RoleRequest& p) const;
  base::Result<Role> GetRole(const RoleRequest& p) const;
  base::Result<std::vector<services::passport::types::User>> UsersWithRole(const UsersWithRoleRequest& p) const;
  base::Result<SetResult> SaveRole(const SaveRoleRequest& p) const;
  base::Result<UserRolesResult> UserRoles(const UserRolesRequest& p) const;
  base::Result<SetResult> SetUserRoles(const SetUserRolesRequest& p) const;
  base::Result<lib::rpc::NoResult> DeleteRole(const DeleteRoleRequest& p) const;
  base::Result<FormGroups> GetFormGroups(const lib::rpc::EmptyParams& p) const;
  // The parameter type needs the configurator:: prefix because inside the class the plain name
  // GetFormGroup means this method. AddFormGroup and UpdateFormGroup need it for the same reason.
  base::Result<lib::procedure::meta::form::Group> GetFormGroup(const configurator::GetFormGroup& p) const;
  base::Result<lib::rpc::NoResult> AddFormGroup(const configurator::AddFormGroup& p) const;
  base::Result<lib::rpc::NoResult> UpdateFormGroup(const configurator::UpdateFormGroup& p) const;
  base::Result<lib::demands::DemandGroupList> GetDemandGroupsPaginator(const GetDemandGroupsPaginatorRequest& p) const;
  base::Result<lib::rpc::NoResult> AddDemandGroup(const AddDemandGroupParams& p) const;
  // Shares its parameter type with AddDemandGroup, so a change to that record affects both adding
  // and editing.
  base::Result<lib::rpc::NoResult> EditDemandGroup(const AddDemandGroupParams& p) const;
  base::Result<lib::demands::DemandGroup> DemandGroup(const DemandGroupParams& p) const;
  base::Result<lib::rpc::NoResult> DemandGroupSaveRights(const DemandGroupRightsParams& p) const;
  base::Result<std::vector<Condition>> ListConditions(const ListConditionsRequestParams& p) const;

  // Document-container types.
  base::Result<std::vector<lib::procedure::DocContainer>> DocumentContainerTypes(
      const DocumentContainerRequestParams& p) const;
  // This and the next two methods differ by name alone, one each for procedure, demand and
  // contract templates. A mix-up compiles and shows up only in the answers.
  base::Result<std::vector<lib::procedure::DocContainer>> DocumentProcContainerTypesByTemplate(
      const DocumentContainerByTemplateRequestParams& p) const;
  base::Result<std::vector<lib::procedure::DocContainer>> DocumentDemandContainerTypesByTemplate(
      const DocumentContainerByTemplateRequestParams& p) const;
  base::Result<std::vector<lib::procedure::DocContainer>> DocumentContractContainerTypesByTemplate(
      const DocumentContainerByTemplateRequestParams& p) const;
  base::Result<std::vector<std::string>> DocContainerNames(const DocContainerListParams& p) const;
  base::Result<lib::procedure::DocContainer> DocContainer(const DocContainerParams& p) const;
  // Takes the same parameters as the DocContainer read, so a request built for reading also fits
  // this removal.
  base::Result<lib::rpc::NoResult> ExterminateDocContainer(const DocContainerParams& p) const;
  base::Result<SetResult> SaveDocContainer(const SaveSaveDocContainerParams& p) const;

  // The return type ties the table to api::Api, so the handlers have to agree with the request and
  // result types declared there.
  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // Members are initialised in the order they are declared below, not in the order of this list.
  // Each one moves from a different source, so none reads a value already moved away. The
  // conditions are default-constructed.
  Server(Handles handles, std::vector<std::string> member_roles)
      : pool_(std::move(handles.pool)),
        ids_(std::move(handles.ids)),
        append_by_refs_(std::move(handles.append_by_refs)),
        member_roles_(std::move(member_roles)) {}

  // A handle of the shared pool for one call.
  db::Pool Db() const { return pool_; }

  // Db() returns a copy, which lets const methods work with a handle of their own and leave this
  // one unchanged.
  db::Pool pool_;
  lib::crypto::url::Scrambler ids_;
  // May be empty. Calling an empty std::function throws std::bad_function_call, so test it first
  // if the failure is to travel as a base::Result.
  AppendByRefs append_by_refs_;
  // Filled by the constructor from what New read. A role changed in the database shows up after a
  // restart.
  std::vector<std::string> member_roles_;
  components::event_lib::Conditions conditions_;
};

// Builds the Server (a failing read of the member roles ends the process) and serves the
// listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::configurator
