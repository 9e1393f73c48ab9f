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

// --- document types and their sections

struct TemplateRequestParams {
  static constexpr std::string_view kTypeName = "configurator.TemplateRequestParams";
  std::uint64_t TemplateID = 0;
  std::string Section;

  // Zero stands for a missing id, here and in the other records of this file. Section may be empty
  // or unknown and still pass.
  bool IsValid() const { return TemplateID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = TemplateRequestParams;
    // The strings given to Json are the keys of the message, separate from the C++ names: a member
    // can be renamed freely, a key only together with its callers.
    return record::Describe(TOLM_FIELD(TemplateID).Json("template_id"), TOLM_FIELD(Section).Json("s"));
  }
};

struct TemplateListRequestParams {
  static constexpr std::string_view kTypeName = "configurator.TemplateListRequestParams";
  std::uint64_t OrganizationID = 0;
  std::uint64_t UserID = 0;
  std::vector<std::string> Rights;  // right labels; callers pass one at most

  // An empty Rights list is accepted, and so is a missing UserID; only the length of the list is
  // limited, with 1000 still allowed.
  bool IsValid() const { return OrganizationID != 0 && Rights.size() <= kMaxListed; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = TemplateListRequestParams;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("organization_id"), TOLM_FIELD(UserID).Json("user_id"),
                            TOLM_FIELD(Rights).Json("rights").OmitEmpty());
  }
};

struct SaveTemplateParams {
  static constexpr std::string_view kTypeName = "configurator.SaveTemplateParams";
  std::string ID;  // the template id scrambled for URLs; none for a new template
  std::string Name;
  nlohmann::json Meta;  // as the caller sent it: the client sends the meta's text as one string
  lib::auth::User User;

  // Checks the user alone. ID, Name and Meta pass in any state, so the code that handles the
  // request has to deal with a bad id or bad meta.
  bool IsValid() const { return User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveTemplateParams;
    return record::Describe(TOLM_FIELD(ID).Json("id").OmitEmpty(), TOLM_FIELD(Name).Json("tn"),
                            TOLM_FIELD(Meta).Json("mi"), TOLM_FIELD(User).Json("u"));
  }
};

struct HasTemplateAccessParams {
  static constexpr std::string_view kTypeName = "configurator.HasTemplateAccessParams";
  std::uint64_t TemplateID = 0;
  std::uint64_t UserID = 0;

  // Both ids are needed, as the question is about one user and one template.
  bool IsValid() const { return TemplateID != 0 && UserID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = HasTemplateAccessParams;
    return record::Describe(TOLM_FIELD(TemplateID).Json("tid"), TOLM_FIELD(UserID).Json("ui"));
  }
};

struct ContractTemplateRequestParams {
  static constexpr std::string_view kTypeName = "configurator.ContractTemplateRequestParams";
  lib::auth::User User;
  lib::contract::Template Template;

  // The Template inside is not examined here.
  bool IsValid() const { return User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ContractTemplateRequestParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(Template).Json("t"));
  }
};

struct DemandsTemplateRequestParams {
  static constexpr std::string_view kTypeName = "configurator.DemandsTemplateRequestParams";
  lib::auth::User User;
  lib::demands::Template Template;

  // As with the contract template, only the acting user is checked.
  bool IsValid() const { return User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DemandsTemplateRequestParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(Template).Json("t"));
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

  // Between 1 and 1000 sources are accepted, all of the one kind named in Source. User is not part
  // of the check, nor are the two kind names compared with a list.
  bool IsValid() const {
    return !Source.empty() && !Target.empty() && !SourceIDs.empty() && SourceIDs.size() <= kMaxListed &&
           TargetID != 0 && TemplateID != 0;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateProcedureWorkGroupByGpzParams;
    // The keys l and r stand for the source and target sides: l with li for the sources, r with ri
    // for the target.
    return record::Describe(TOLM_FIELD(Source).Json("l"), TOLM_FIELD(Target).Json("r"),
                            TOLM_FIELD(SourceIDs).Json("li"), TOLM_FIELD(TargetID).Json("ri"),
                            TOLM_FIELD(TemplateID).Json("tid"), TOLM_FIELD(User).Json("u"));
  }
};

// --- commissions

struct ListCommissionRequestParams {
  static constexpr std::string_view kTypeName = "configurator.ListCommissionRequestParams";
  lib::auth::User User;
  bool All = false;  // inactive commissions too

  // All does not need a check, since both of its values are meaningful to ListCommissions.
  bool IsValid() const { return User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListCommissionRequestParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(All).Json("a"));
  }
};

struct GetCommissionRequestParams {
  static constexpr std::string_view kTypeName = "configurator.GetCommissionRequestParams";
  lib::auth::User User;
  std::uint64_t CommissionID = 0;

  // Used both for one commission and for the list of its members, and each of them needs the id.
  bool IsValid() const { return User.IsActing() && CommissionID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetCommissionRequestParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(CommissionID).Json("c"));
  }
};

struct SaveCommissionRequestParams {
  static constexpr std::string_view kTypeName = "configurator.SaveCommissionRequestParams";
  lib::auth::User User;
  lib::commission::Commission Commission;

  // A quorum of 100 percent passes and 101 is refused. Commission.ID may be 0, which
  // SaveCommission takes as a new commission.
  bool IsValid() const { return User.IsActing() && Commission.QuorumPercent <= 100; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveCommissionRequestParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(Commission).Json("c"));
  }
};

struct GetCommissionMemberRequestParams {
  static constexpr std::string_view kTypeName = "configurator.GetCommissionMemberRequestParams";
  lib::auth::User User;
  std::uint64_t MemberID = 0;

  bool IsValid() const { return User.IsActing() && MemberID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetCommissionMemberRequestParams;
    // The key c carries the member's id in this record, whereas in GetCommissionRequestParams the
    // same key carries the commission's.
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(MemberID).Json("c"));
  }
};

struct SaveCommissionMemberRequest {
  static constexpr std::string_view kTypeName = "configurator.SaveCommissionMemberRequest";
  lib::auth::User User;
  lib::commission::Member Member;

  // A weight of 0 is allowed, a negative one is not. The commission is required because
  // SaveCommissionMember locks it and checks its organisation before saving. The role and the user
  // data are checked there too, not here.
  bool IsValid() const { return User.IsActing() && Member.CommissionID != 0 && Member.Votes >= 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveCommissionMemberRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(Member).Json("m"));
  }
};

// --- roles

struct RoleRequest {
  static constexpr std::string_view kTypeName = "configurator.RoleRequest";
  std::uint64_t OrganizationID = 0;
  std::uint64_t RoleID = 0;
  lib::paginator::Limiter Limiter;  // not used: every role comes at once

  // RoleID is left unchecked because GetRoles shares this record and works without it; GetRole
  // does use it.
  bool IsValid() const { return OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = RoleRequest;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("oi"), TOLM_FIELD(RoleID).Json("ri").OmitEmpty(),
                            TOLM_FIELD(Limiter).Json("pl"));
  }
};

struct UsersWithRoleRequest {
  static constexpr std::string_view kTypeName = "configurator.UsersWithRoleRequest";
  std::uint64_t OrganizationID = 0;
  std::uint64_t RoleID = 0;

  // Unlike RoleRequest, this one insists on the role, since the search is for its holders.
  bool IsValid() const { return OrganizationID != 0 && RoleID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UsersWithRoleRequest;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("oi"), TOLM_FIELD(RoleID).Json("ri"));
  }
};

struct SaveRoleRequest {
  static constexpr std::string_view kTypeName = "configurator.SaveRoleRequest";
  configurator::Role Role;

  // The organisation is the one part of Role that is checked; SaveRole passes the other values to
  // the database function as they came.
  bool IsValid() const { return Role.OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveRoleRequest;
    // No key is given, so the field goes under the default one and the role is nested in the
    // message, not spread out at the top level.
    return record::Describe(TOLM_FIELD(Role));
  }
};

struct UserRolesRequest {
  static constexpr std::string_view kTypeName = "configurator.UserRolesRequest";
  std::uint64_t UserID = 0;

  // No organisation is asked for, in line with UserRoles, which gathers the user's roles from all
  // of them.
  bool IsValid() const { return UserID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserRolesRequest;
    return record::Describe(TOLM_FIELD(UserID));
  }
};

struct SetUserRolesRequest {
  static constexpr std::string_view kTypeName = "configurator.SetUserRolesRequest";
  std::uint64_t OrganizationID = 0;
  std::vector<std::uint64_t> Roles;
  std::uint64_t UserID = 0;

  // An empty Roles list is valid and is how a user's roles are cleared. Whether the ids exist is
  // found out in SetUserRoles, against the database.
  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && Roles.size() <= kMaxListed; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SetUserRolesRequest;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("oi"), TOLM_FIELD(Roles).Json("r").NullEmpty(),
                            TOLM_FIELD(UserID).Json("ui"));
  }
};

struct DeleteRoleRequest {
  static constexpr std::string_view kTypeName = "configurator.DeleteRoleRequest";
  std::uint64_t RoleID = 0;
  std::uint64_t ChangerID = 0;
  std::uint64_t OrganizationID = 0;

  // The organisation is required because DeleteRole deletes by role and organisation together.
  bool IsValid() const { return RoleID != 0 && OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteRoleRequest;
    return record::Describe(TOLM_FIELD(RoleID).Json("ri"), TOLM_FIELD(ChangerID).Json("ci"),
                            TOLM_FIELD(OrganizationID).Json("oi"));
  }
};

// --- form groups, shared by every organisation

struct GetFormGroup {
  // The records for form groups use the prefix "params." in their type names, not "configurator."
  // as the rest of this file does.
  static constexpr std::string_view kTypeName = "params.GetFormGroup";
  std::uint64_t GroupID = 0;

  // No user or organisation is carried, since the groups are common to all.
  bool IsValid() const { return GroupID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetFormGroup;
    return record::Describe(TOLM_FIELD(GroupID).Json("i"));
  }
};

// A form group's name: at most this many bytes (255 letters of any script) and no NUL, which
// the database would cut at.
inline constexpr std::size_t kMaxFormGroupName = 1020;
// The size is counted in bytes of UTF-8, where a letter takes up to 4: 255 letters of 4 bytes make
// exactly 1020 and fit, and so do 510 Cyrillic letters of 2 bytes each. One byte more is refused,
// as is an empty name.
inline bool FitsFormGroupName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxFormGroupName && name.find('\0') == std::string_view::npos;
}

struct AddFormGroup {
  static constexpr std::string_view kTypeName = "params.AddFormGroup";
  std::string Name;
  std::int16_t Order = 0;

  // Order is not limited beyond its 16-bit type: a negative value is valid and sorts before 0, and
  // equal values are allowed.
  bool IsValid() const { return FitsFormGroupName(Name); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddFormGroup;
    return record::Describe(TOLM_FIELD(Name).Json("n"), TOLM_FIELD(Order).Json("o"));
  }
};

struct UpdateFormGroup {
  static constexpr std::string_view kTypeName = "params.UpdateFormGroup";
  std::uint64_t GroupID = 0;
  std::string Name;
  std::int16_t Order = 0;

  // The name must meet the same rule as on adding, so a change cannot bring in a name that
  // AddFormGroup would refuse.
  bool IsValid() const { return FitsFormGroupName(Name) && GroupID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateFormGroup;
    return record::Describe(TOLM_FIELD(GroupID).Json("i"), TOLM_FIELD(Name).Json("n"), TOLM_FIELD(Order).Json("o"));
  }
};

// --- demand groups

struct GetDemandGroupsPaginatorRequest {
  static constexpr std::string_view kTypeName = "configurator.GetDemandGroupsPaginatorRequest";
  lib::auth::User User;
  std::uint64_t Current = 0;  // page number from 1
  // Groups per page; 0 passes the check and gives an empty page along with the total.
  std::uint64_t Limit = 0;

  // Page 0 has no offset; a page must lie within a signed 64-bit offset.
  bool IsValid() const {
    // GetDemandGroupsPaginator computes Limit * (Current - 1) without a check of its own and
    // relies on these bounds. At most that is 1000 * (2^40 - 1), about 1.1e15, far below the
    // signed limit of about 9.2e18. A Current of 0 would wrap around to a huge number. Raising
    // kMaxListed or the page limit means doing this sum again.
    return User.IsActing() && Current >= 1 && Limit <= kMaxListed && Current <= (std::uint64_t{1} << 40);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetDemandGroupsPaginatorRequest;
    // These fields have no explicit keys, so renaming one of the members also changes the message.
    return record::Describe(TOLM_FIELD(User), TOLM_FIELD(Current), TOLM_FIELD(Limit));
  }
};

struct AddDemandGroupParams {
  static constexpr std::string_view kTypeName = "configurator.AddDemandGroupParams";
  lib::auth::User User;
  lib::demands::DemandGroup Group;

  // Shared by AddDemandGroup and EditDemandGroup, so DemandGroupID cannot be demanded here: it has
  // no meaning when adding.
  bool IsValid() const { return User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddDemandGroupParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(Group).Json("g"));
  }
};

struct DemandGroupParams {
  static constexpr std::string_view kTypeName = "configurator.DemandGroupParams";
  lib::auth::User User;
  std::uint64_t GroupID = 0;

  // The user is needed for more than the check: DemandGroup looks for the id within that user's
  // organisation.
  bool IsValid() const { return User.IsActing() && GroupID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DemandGroupParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(GroupID).Json("g"));
  }
};

struct DemandGroupRightsParams {
  static constexpr std::string_view kTypeName = "configurator.DemandGroupRightsParams";
  lib::auth::User User;
  std::uint64_t GroupID = 0;
  std::optional<lib::demands::Ra> Rights;  // none stores JSON null

  // The size is read only when Rights is present, so a request without rights is valid.
  bool IsValid() const { return User.IsActing() && GroupID != 0 && (!Rights || Rights->size() <= kMaxListed); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DemandGroupRightsParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(GroupID).Json("g"), TOLM_FIELD(Rights).Json("a"));
  }
};

struct ListConditionsRequestParams {
  static constexpr std::string_view kTypeName = "configurator.ListConditionsRequestParams";
  std::uint64_t OrganizationID = 0;
  std::uint64_t UserID = 0;
  bool IsApproval = false;  // approval conditions only

  // Both ids are required although ListConditions filters by IsApproval alone.
  bool IsValid() const { return OrganizationID != 0 && UserID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListConditionsRequestParams;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("organization_id"), TOLM_FIELD(UserID).Json("user_id"),
                            TOLM_FIELD(IsApproval).Json("isa"));
  }
};

// --- document-container types

struct DocumentContainerRequestParams {
  static constexpr std::string_view kTypeName = "configurator.DocumentContainerRequestParams";
  std::uint64_t OrganizationID = 0;

  // The organisation is given as a plain id, as this record has no user to take it from.
  bool IsValid() const { return OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DocumentContainerRequestParams;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("organization_id"));
  }
};

struct DocumentContainerByTemplateRequestParams {
  static constexpr std::string_view kTypeName = "configurator.DocumentContainerByTemplateRequestParams";
  std::uint64_t TemplateID = 0;

  // The id alone does not say which kind of template is meant; the method called decides that, one
  // each for procedures, demands and contracts.
  bool IsValid() const { return TemplateID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DocumentContainerByTemplateRequestParams;
    return record::Describe(TOLM_FIELD(TemplateID).Json("tid"));
  }
};

struct DocContainerListParams {
  static constexpr std::string_view kTypeName = "configurator.DocContainerListParams";
  lib::auth::User User;
  std::vector<std::uint64_t> IDs;

  // Between 1 and 1000 ids; repeated ones are not refused here.
  bool IsValid() const { return User.IsActing() && !IDs.empty() && IDs.size() <= kMaxListed; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DocContainerListParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(IDs).Json("g"));
  }
};

struct DocContainerParams {
  static constexpr std::string_view kTypeName = "configurator.DocContainerParams";
  lib::auth::User User;
  std::uint64_t ID = 0;

  // Serves both reading a container type and marking it as deleted.
  bool IsValid() const { return User.IsActing() && ID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DocContainerParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(ID).Json("g"));
  }
};

struct SaveSaveDocContainerParams {
  static constexpr std::string_view kTypeName = "configurator.SaveSaveDocContainerParams";
  lib::auth::User User;
  // Its ID selects the action in SaveDocContainer: 0 inserts a new type, anything else changes the
  // type with that id.
  std::optional<lib::procedure::DocContainer> Container;

  // The save itself refuses a request without a container or without the acting user.
  bool IsValid() const { return true; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveSaveDocContainerParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(Container).Json("d"));
  }
};

}  // namespace services::configurator
