// Params records of the configurator service's methods.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/commission/commission.h"
#include "lib/contract/template.h"
#include "lib/demands/demands.h"
#include "lib/paginator/paginator.h"
#include "lib/procedure/template.h"
#include "platform/record/record.h"
#include "services/configurator/types.h"

namespace services::configurator {

// Longest id or label list a request may carry.
inline constexpr std::size_t kMaxListed = 1000;

// The acting user names himself and his organisation.
inline bool Acting(const lib::auth::User& u) { return u.UserID != 0 && u.OrganizationID != 0; }

// --- document types and their sections

struct TemplateRequestParams {
  static constexpr std::string_view kTypeName = "configurator.TemplateRequestParams";
  std::uint64_t TemplateID = 0;
  std::string Section;

  bool IsValid() const { return TemplateID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("TemplateID", &TemplateRequestParams::TemplateID).Json("template_id"),
                            record::F("Section", &TemplateRequestParams::Section).Json("s"));
  }
};

struct TemplateListRequestParams {
  static constexpr std::string_view kTypeName = "configurator.TemplateListRequestParams";
  std::uint64_t OrganizationID = 0;
  std::uint64_t UserID = 0;
  std::vector<std::string> Rights;  // right labels; callers pass one at most

  bool IsValid() const { return OrganizationID != 0 && Rights.size() <= kMaxListed; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("OrganizationID", &TemplateListRequestParams::OrganizationID).Json("organization_id"),
        record::F("UserID", &TemplateListRequestParams::UserID).Json("user_id"),
        record::F("Rights", &TemplateListRequestParams::Rights).Json("rights").OmitEmpty());
  }
};

struct SaveTemplateParams {
  static constexpr std::string_view kTypeName = "configurator.SaveTemplateParams";
  std::string ID;  // the template id scrambled for URLs; none for a new template
  std::string Name;
  nlohmann::json Meta;  // as the caller sent it: the client sends the meta's text as one string
  lib::auth::User User;

  bool IsValid() const { return Acting(User); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("ID", &SaveTemplateParams::ID).Json("id").OmitEmpty(),
                            record::F("Name", &SaveTemplateParams::Name).Json("tn"),
                            record::F("Meta", &SaveTemplateParams::Meta).Json("mi"),
                            record::F("User", &SaveTemplateParams::User).Json("u"));
  }
};

struct HasTemplateAccessParams {
  static constexpr std::string_view kTypeName = "configurator.HasTemplateAccessParams";
  std::uint64_t TemplateID = 0;
  std::uint64_t UserID = 0;

  bool IsValid() const { return TemplateID != 0 && UserID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("TemplateID", &HasTemplateAccessParams::TemplateID).Json("tid"),
                            record::F("UserID", &HasTemplateAccessParams::UserID).Json("ui"));
  }
};

struct ContractTemplateRequestParams {
  static constexpr std::string_view kTypeName = "configurator.ContractTemplateRequestParams";
  lib::auth::User User;
  lib::contract::Template Template;

  bool IsValid() const { return Acting(User); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &ContractTemplateRequestParams::User).Json("u"),
                            record::F("Template", &ContractTemplateRequestParams::Template).Json("t"));
  }
};

struct DemandsTemplateRequestParams {
  static constexpr std::string_view kTypeName = "configurator.DemandsTemplateRequestParams";
  lib::auth::User User;
  lib::demands::Template Template;

  bool IsValid() const { return Acting(User); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &DemandsTemplateRequestParams::User).Json("u"),
                            record::F("Template", &DemandsTemplateRequestParams::Template).Json("t"));
  }
};

struct UpdateProcedureWorkGroupByGpzParams {
  static constexpr std::string_view kTypeName = "configurator.UpdateProcedureWorkGroupByGpzParams";
  std::string Source;  // document kind of the sources
  std::string Target;  // document kind of the target
  std::vector<std::uint64_t> SourceIDs;
  std::uint64_t TargetID = 0;
  std::uint64_t TemplateID = 0;
  lib::auth::User User;

  bool IsValid() const {
    return !Source.empty() && !Target.empty() && !SourceIDs.empty() && SourceIDs.size() <= kMaxListed &&
           TargetID != 0 && TemplateID != 0;
  }

  template <class = void>
  static constexpr auto Fields() {
    using P = UpdateProcedureWorkGroupByGpzParams;
    return record::Describe(record::F("Source", &P::Source).Json("l"), record::F("Target", &P::Target).Json("r"),
                            record::F("SourceIDs", &P::SourceIDs).Json("li"),
                            record::F("TargetID", &P::TargetID).Json("ri"),
                            record::F("TemplateID", &P::TemplateID).Json("tid"), record::F("User", &P::User).Json("u"));
  }
};

// --- commissions

struct ListCommissionRequestParams {
  static constexpr std::string_view kTypeName = "configurator.ListCommissionRequestParams";
  lib::auth::User User;
  bool All = false;  // inactive commissions too

  bool IsValid() const { return Acting(User); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &ListCommissionRequestParams::User).Json("u"),
                            record::F("All", &ListCommissionRequestParams::All).Json("a"));
  }
};

struct GetCommissionRequestParams {
  static constexpr std::string_view kTypeName = "configurator.GetCommissionRequestParams";
  lib::auth::User User;
  std::uint64_t CommissionID = 0;

  bool IsValid() const { return Acting(User) && CommissionID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &GetCommissionRequestParams::User).Json("u"),
                            record::F("CommissionID", &GetCommissionRequestParams::CommissionID).Json("c"));
  }
};

struct SaveCommissionRequestParams {
  static constexpr std::string_view kTypeName = "configurator.SaveCommissionRequestParams";
  lib::auth::User User;
  lib::commission::Commission Commission;

  bool IsValid() const { return Acting(User) && Commission.QuorumPercent <= 100; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &SaveCommissionRequestParams::User).Json("u"),
                            record::F("Commission", &SaveCommissionRequestParams::Commission).Json("c"));
  }
};

struct GetCommissionMemberRequestParams {
  static constexpr std::string_view kTypeName = "configurator.GetCommissionMemberRequestParams";
  lib::auth::User User;
  std::uint64_t MemberID = 0;

  bool IsValid() const { return Acting(User) && MemberID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &GetCommissionMemberRequestParams::User).Json("u"),
                            record::F("MemberID", &GetCommissionMemberRequestParams::MemberID).Json("c"));
  }
};

struct SaveCommissionMemberRequest {
  static constexpr std::string_view kTypeName = "configurator.SaveCommissionMemberRequest";
  lib::auth::User User;
  lib::commission::Member Member;

  bool IsValid() const { return Acting(User) && Member.CommissionID != 0 && Member.Votes >= 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &SaveCommissionMemberRequest::User).Json("u"),
                            record::F("Member", &SaveCommissionMemberRequest::Member).Json("m"));
  }
};

// --- roles

struct RoleRequest {
  static constexpr std::string_view kTypeName = "configurator.RoleRequest";
  std::uint64_t OrganizationID = 0;
  std::uint64_t RoleID = 0;
  lib::paginator::Limiter Limiter;  // not used: every role comes at once

  bool IsValid() const { return OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OrganizationID", &RoleRequest::OrganizationID).Json("oi"),
                            record::F("RoleID", &RoleRequest::RoleID).Json("ri").OmitEmpty(),
                            record::F("Limiter", &RoleRequest::Limiter).Json("pl"));
  }
};

struct UsersWithRoleRequest {
  static constexpr std::string_view kTypeName = "configurator.UsersWithRoleRequest";
  std::uint64_t OrganizationID = 0;
  std::uint64_t RoleID = 0;

  bool IsValid() const { return OrganizationID != 0 && RoleID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OrganizationID", &UsersWithRoleRequest::OrganizationID).Json("oi"),
                            record::F("RoleID", &UsersWithRoleRequest::RoleID).Json("ri"));
  }
};

struct SaveRoleRequest {
  static constexpr std::string_view kTypeName = "configurator.SaveRoleRequest";
  configurator::Role Role;

  bool IsValid() const { return Role.OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Role", &SaveRoleRequest::Role));
  }
};

struct UserRolesRequest {
  static constexpr std::string_view kTypeName = "configurator.UserRolesRequest";
  std::uint64_t UserID = 0;

  bool IsValid() const { return UserID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserID", &UserRolesRequest::UserID));
  }
};

struct SetUserRolesRequest {
  static constexpr std::string_view kTypeName = "configurator.SetUserRolesRequest";
  std::uint64_t OrganizationID = 0;
  std::vector<std::uint64_t> Roles;
  std::uint64_t UserID = 0;

  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && Roles.size() <= kMaxListed; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OrganizationID", &SetUserRolesRequest::OrganizationID).Json("oi"),
                            record::F("Roles", &SetUserRolesRequest::Roles).Json("r").NullEmpty(),
                            record::F("UserID", &SetUserRolesRequest::UserID).Json("ui"));
  }
};

struct DeleteRoleRequest {
  static constexpr std::string_view kTypeName = "configurator.DeleteRoleRequest";
  std::uint64_t RoleID = 0;
  std::uint64_t ChangerID = 0;
  std::uint64_t OrganizationID = 0;

  bool IsValid() const { return RoleID != 0 && OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("RoleID", &DeleteRoleRequest::RoleID).Json("ri"),
                            record::F("ChangerID", &DeleteRoleRequest::ChangerID).Json("ci"),
                            record::F("OrganizationID", &DeleteRoleRequest::OrganizationID).Json("oi"));
  }
};

// --- form groups, shared by every organisation

struct GetFormGroup {
  static constexpr std::string_view kTypeName = "params.GetFormGroup";
  std::uint64_t GroupID = 0;

  bool IsValid() const { return GroupID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("GroupID", &GetFormGroup::GroupID).Json("i"));
  }
};

// A form group's name: at most this many bytes (255 letters of any script) and no NUL, which
// the database would cut at.
inline constexpr std::size_t kMaxFormGroupName = 1020;
inline bool FitsFormGroupName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxFormGroupName && name.find('\0') == std::string_view::npos;
}

struct AddFormGroup {
  static constexpr std::string_view kTypeName = "params.AddFormGroup";
  std::string Name;
  std::int16_t Order = 0;

  bool IsValid() const { return FitsFormGroupName(Name); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Name", &AddFormGroup::Name).Json("n"),
                            record::F("Order", &AddFormGroup::Order).Json("o"));
  }
};

struct UpdateFormGroup {
  static constexpr std::string_view kTypeName = "params.UpdateFormGroup";
  std::uint64_t GroupID = 0;
  std::string Name;
  std::int16_t Order = 0;

  bool IsValid() const { return FitsFormGroupName(Name) && GroupID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("GroupID", &UpdateFormGroup::GroupID).Json("i"),
                            record::F("Name", &UpdateFormGroup::Name).Json("n"),
                            record::F("Order", &UpdateFormGroup::Order).Json("o"));
  }
};

// --- demand groups

struct GetDemandGroupsPaginatorRequest {
  static constexpr std::string_view kTypeName = "configurator.GetDemandGroupsPaginatorRequest";
  lib::auth::User User;
  std::uint64_t Current = 0;  // page number from 1
  std::uint64_t Limit = 0;

  // Page 0 has no offset; a page must lie within a signed 64-bit offset.
  bool IsValid() const {
    return Acting(User) && Current >= 1 && Limit <= kMaxListed && Current <= (std::uint64_t{1} << 40);
  }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &GetDemandGroupsPaginatorRequest::User),
                            record::F("Current", &GetDemandGroupsPaginatorRequest::Current),
                            record::F("Limit", &GetDemandGroupsPaginatorRequest::Limit));
  }
};

struct AddDemandGroupParams {
  static constexpr std::string_view kTypeName = "configurator.AddDemandGroupParams";
  lib::auth::User User;
  lib::demands::DemandGroup Group;

  bool IsValid() const { return Acting(User); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &AddDemandGroupParams::User).Json("u"),
                            record::F("Group", &AddDemandGroupParams::Group).Json("g"));
  }
};

struct DemandGroupParams {
  static constexpr std::string_view kTypeName = "configurator.DemandGroupParams";
  lib::auth::User User;
  std::uint64_t GroupID = 0;

  bool IsValid() const { return Acting(User) && GroupID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &DemandGroupParams::User).Json("u"),
                            record::F("GroupID", &DemandGroupParams::GroupID).Json("g"));
  }
};

struct DemandGroupRightsParams {
  static constexpr std::string_view kTypeName = "configurator.DemandGroupRightsParams";
  lib::auth::User User;
  std::uint64_t GroupID = 0;
  std::optional<lib::demands::Ra> Rights;  // none stores JSON null

  bool IsValid() const { return Acting(User) && GroupID != 0 && (!Rights || Rights->size() <= kMaxListed); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &DemandGroupRightsParams::User).Json("u"),
                            record::F("GroupID", &DemandGroupRightsParams::GroupID).Json("g"),
                            record::F("Rights", &DemandGroupRightsParams::Rights).Json("a"));
  }
};

struct ListConditionsRequestParams {
  static constexpr std::string_view kTypeName = "configurator.ListConditionsRequestParams";
  std::uint64_t OrganizationID = 0;
  std::uint64_t UserID = 0;
  bool IsApproval = false;  // approval conditions only

  bool IsValid() const { return OrganizationID != 0 && UserID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("OrganizationID", &ListConditionsRequestParams::OrganizationID).Json("organization_id"),
        record::F("UserID", &ListConditionsRequestParams::UserID).Json("user_id"),
        record::F("IsApproval", &ListConditionsRequestParams::IsApproval).Json("isa"));
  }
};

// --- document-container types

struct DocumentContainerRequestParams {
  static constexpr std::string_view kTypeName = "configurator.DocumentContainerRequestParams";
  std::uint64_t OrganizationID = 0;

  bool IsValid() const { return OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("OrganizationID", &DocumentContainerRequestParams::OrganizationID).Json("organization_id"));
  }
};

struct DocumentContainerByTemplateRequestParams {
  static constexpr std::string_view kTypeName = "configurator.DocumentContainerByTemplateRequestParams";
  std::uint64_t TemplateID = 0;

  bool IsValid() const { return TemplateID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("TemplateID", &DocumentContainerByTemplateRequestParams::TemplateID).Json("tid"));
  }
};

struct DocContainerListParams {
  static constexpr std::string_view kTypeName = "configurator.DocContainerListParams";
  lib::auth::User User;
  std::vector<std::uint64_t> IDs;

  bool IsValid() const { return Acting(User) && !IDs.empty() && IDs.size() <= kMaxListed; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &DocContainerListParams::User).Json("u"),
                            record::F("IDs", &DocContainerListParams::IDs).Json("g"));
  }
};

struct DocContainerParams {
  static constexpr std::string_view kTypeName = "configurator.DocContainerParams";
  lib::auth::User User;
  std::uint64_t ID = 0;

  bool IsValid() const { return Acting(User) && ID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &DocContainerParams::User).Json("u"),
                            record::F("ID", &DocContainerParams::ID).Json("g"));
  }
};

struct SaveSaveDocContainerParams {
  static constexpr std::string_view kTypeName = "configurator.SaveSaveDocContainerParams";
  lib::auth::User User;
  std::optional<lib::procedure::DocContainer> Container;

  // The save itself refuses a request without a container or without the acting user.
  bool IsValid() const { return true; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &SaveSaveDocContainerParams::User).Json("u"),
                            record::F("Container", &SaveSaveDocContainerParams::Container).Json("d"));
  }
};

}  // namespace services::configurator
