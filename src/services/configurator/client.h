// The typed client of the configurator service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/crypto/url/url.h"
#include "lib/form/elements/elements.h"
#include "lib/jvezede/jvezede.h"
#include "lib/rpc/client.h"
#include "services/configurator/api.h"

namespace services::configurator {

class Client {
 public:
  // Rows a page of the role list.
  static constexpr std::uint64_t kRowsLimit = 10;

  // ids scrambles template ids on save; without it SaveTemplate is unavailable.
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc,
                  std::optional<lib::crypto::url::Scrambler> ids = std::nullopt, std::uint64_t rows_limit = kRowsLimit)
      : rpc_(std::move(rpc)), ids_(std::move(ids)), rows_limit_(rows_limit) {}

  // Document types.
  base::Result<std::vector<Template>> ListTemplates(std::uint64_t organizationID, std::uint64_t userID,
                                                    const std::vector<std::string>& rights) const;
  base::Result<std::vector<Template>> ListContractTemplates(std::uint64_t organizationID) const;
  base::Result<std::vector<Template>> ListDemandTemplates(std::uint64_t organizationID, std::uint64_t userID,
                                                          const std::vector<std::string>& rights) const;
  // The id of the saved template, new or existing.
  base::Result<std::uint64_t> SaveTemplate(const lib::auth::User& user, const lib::procedure::Ptemplate& t) const;
  base::Result<lib::procedure::Ptemplate> ProcedureTemplate(const lib::auth::User& user,
                                                            std::uint64_t templateID) const;
  // The template's meta text only.
  base::Result<std::string> ProcedureTemplateP(std::uint64_t templateID) const;
  base::Result<bool> HasTemplateAccess(std::uint64_t templateID, std::uint64_t userID) const;
  base::Result<std::uint64_t> SaveContractTemplate(const lib::auth::User& user, const lib::contract::Template& t) const;
  // With every form section present, an absent one empty.
  base::Result<lib::contract::Template> ContractTemplate(const lib::auth::User& user, std::uint64_t templateID) const;
  base::Result<std::uint64_t> SaveDemandTemplate(const lib::auth::User& user, const lib::demands::Template& t) const;
  // With the form and the rights present, an absent one empty.
  base::Result<lib::demands::Template> DemandsTemplate(const lib::auth::User& user, std::uint64_t templateID) const;
  base::Result<form::Form> GetFormElements(std::uint64_t templateID, std::string_view section) const;
  base::Result<form::Element> GetElement(const lib::auth::User& user, std::uint64_t templateID,
                                         std::string_view section, std::string_view name) const;
  base::Result<form::Element> SaveElement(const lib::auth::User& user, std::uint64_t templateID,
                                          std::string_view section, const form::Element& element) const;
  base::Result<form::Element> UpdateElement(const lib::auth::User& user, std::uint64_t templateID,
                                            std::string_view section, std::string_view name,
                                            const form::Element& element) const;
  base::Result<> DeleteElement(const lib::auth::User& user, std::uint64_t templateID, std::string_view section,
                               std::string_view name) const;
  base::Result<> UpdateProcedureWorkGroupByGpz(const UpdateProcedureWorkGroupByGpzParams& p) const;

  // Document-container types.
  base::Result<std::vector<lib::procedure::DocContainer>> DocumentContainerTypes(std::uint64_t organizationID) const;
  // By the document kind's entity name; a kind without container types gives none and sends nothing.
  base::Result<std::vector<lib::procedure::DocContainer>> DocumentContainerTypesByTemplate(
      std::string_view entity, std::uint64_t templateID) const;
  base::Result<std::uint64_t> SaveDocContainer(const lib::auth::User& user,
                                               const lib::procedure::DocContainer& d) const;
  base::Result<lib::procedure::DocContainer> DocContainer(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<> ExterminateDocContainer(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<std::vector<std::string>> DocContainerNames(const lib::auth::User& user,
                                                           const std::vector<std::uint64_t>& ids) const;

  // Commissions.
  base::Result<std::vector<lib::commission::Commission>> ListCommissions(const lib::auth::User& user, bool all) const;
  base::Result<lib::commission::Commission> GetCommission(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<std::uint64_t> SaveCommission(const lib::auth::User& user, const lib::commission::Commission& c) const;
  base::Result<std::vector<lib::commission::Member>> ListCommissionMembers(const lib::auth::User& user,
                                                                           std::uint64_t commissionID) const;
  base::Result<lib::commission::Member> GetCommissionMember(const lib::auth::User& user, std::uint64_t memberID) const;
  base::Result<> AddCommissionMember(const lib::auth::User& user, const lib::commission::Member& m) const;
  base::Result<> DeleteCommissionMember(const lib::auth::User& user, std::uint64_t memberID) const;
  base::Result<std::vector<std::string>> ListMemberRoles(const lib::auth::User& user) const;

  // Demand groups.
  base::Result<lib::demands::DemandGroupList> GetDemandGroupsPaginator(const lib::auth::User& user, std::uint64_t page,
                                                                       std::uint64_t limit) const;
  base::Result<> AddDemandGroup(const lib::auth::User& user, const lib::demands::DemandGroup& g) const;
  base::Result<> EditDemandGroup(const lib::auth::User& user, const lib::demands::DemandGroup& g) const;
  base::Result<lib::demands::DemandGroup> DemandGroup(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<> DemandGroupSaveRights(const lib::auth::User& user, std::uint64_t id,
                                       const lib::demands::Ra& rights) const;
  base::Result<std::vector<Condition>> ListConditions(std::uint64_t organizationID, std::uint64_t userID,
                                                      bool approvalOnly) const;

  // Form groups.
  base::Result<std::vector<lib::procedure::meta::form::Group>> GetFormGroups() const;
  // One option per group, its name and id; none (and a log line) when the call fails.
  std::vector<lib::jvezede::Options> FormGroupsOptions() const;
  base::Result<lib::procedure::meta::form::Group> GetFormGroup(std::uint64_t id) const;
  base::Result<> AddFormGroup(std::string_view name, std::int16_t order) const;
  base::Result<> UpdateFormGroup(std::uint64_t id, std::string_view name, std::int16_t order) const;

  // Roles.
  base::Result<RoleList> Roles(std::uint64_t organizationID, std::uint64_t page) const;
  base::Result<RoleList> RolesAll(std::uint64_t organizationID) const;
  base::Result<configurator::Role> Role(std::uint64_t organizationID, std::uint64_t roleID) const;
  base::Result<> AddRole(std::uint64_t changerID, std::uint64_t organizationID, std::string_view name,
                         std::string_view description) const;
  base::Result<> SaveRole(std::uint64_t changerID, std::uint64_t organizationID, std::uint64_t roleID,
                          std::string_view name, std::string_view description) const;
  base::Result<> DeleteRole(std::uint64_t changerID, std::uint64_t organizationID, std::uint64_t roleID) const;
  base::Result<std::vector<std::uint64_t>> UserRoles(std::uint64_t userID) const;
  base::Result<> SetUserRoles(std::uint64_t userID, std::uint64_t organizationID,
                              const std::vector<std::uint64_t>& roles) const;
  // The users holding the role as options: id and "first middle last".
  base::Result<std::vector<lib::form::elements::SimpleSelectOption>> UsersWithRoleOptionLoader(
      std::uint64_t organizationID, std::uint64_t roleID) const;

  std::uint64_t RowsLimit() const { return rows_limit_; }

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
  std::optional<lib::crypto::url::Scrambler> ids_;
  std::uint64_t rows_limit_;
};

}  // namespace services::configurator
