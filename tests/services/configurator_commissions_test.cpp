// Commissions with their members, special roles, form groups, demand groups and the
// condition catalogue of the configurator service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "lib/commission/commission.h"
#include "lib/demands/demands.h"
#include "services/configurator/client.h"
#include "services/configurator_fixture.h"
#include "support/matchers.h"

namespace {

using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

class ConfiguratorCommissionsTest : public configuratortest::Suite {
 protected:
  // The organisation 5 and unit 999 differ from those of the acting user, so a service that stored
  // them as sent would fail the checks on a new commission. A failed save answers 0, because an
  // ASSERT cannot be used in a function that returns a value.
  std::uint64_t SaveCommission(const std::string& name, bool active) {
    lib::commission::Commission c{
        .Name = name, .OrganizationID = 5, .SubdivisionID = 999, .Active = active, .QuorumPercent = 50};
    auto id = client_->SaveCommission(user_, c);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }

  // The acting user under the short keys the service reads, for calls that bypass the typed
  // client.
  nlohmann::json UserJson() const { return {{"i", user_.UserID}, {"o", org_}, {"s", user_.SubdivisionID}}; }
};

TEST_F(ConfiguratorCommissionsTest, CommissionsOfTheOrganisationByActiveFlag) {
  const auto active = SaveCommission("Закупочная", true);
  const auto idle = SaveCommission("Архивная", false);
  struct Case {
    bool all;
    std::vector<std::uint64_t> ids;
  };
  // The vectors are compared with their order: with the flag off only the active commission is
  // listed, with it on the active one comes first and then the idle one.
  for (const Case& c : std::vector<Case>{{false, {active}}, {true, {active, idle}}}) {
    auto listed = client_->ListCommissions(user_, c.all);
    ASSERT_THAT(listed, IsOk());
    std::vector<std::uint64_t> ids;
    for (const auto& x : *listed) ids.push_back(x.ID);
    EXPECT_EQ(ids, c.ids) << c.all;
  }
  // A new commission takes the acting user's organisation and unit; an existing one keeps its unit.
  auto made = client_->GetCommission(user_, active);
  ASSERT_THAT(made, IsOk());
  EXPECT_EQ(made->OrganizationID, org_);
  EXPECT_EQ(made->SubdivisionID, user_.SubdivisionID);
  // The same 999 that was ignored at creation is now kept, because the commission already has an
  // id.
  made->SubdivisionID = 999;
  made->Name = "Переименована";
  ASSERT_THAT(client_->SaveCommission(user_, *made), IsOk());
  auto kept = client_->GetCommission(user_, active);
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->SubdivisionID, 999u);

  // Another organisation finds none of them and saves over none.
  const auto stranger = Acting(org_ + 500, 1);
  // The commission exists, but to another organisation it must look the same as one that does not.
  EXPECT_THAT(client_->GetCommission(stranger, active), IsError("NOT_FOUND"));
  kept->Name = "Чужая";
  EXPECT_THAT(client_->SaveCommission(stranger, *kept), IsError("NOT_FOUND"));
  auto none = client_->ListCommissions(stranger, true);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
  // The raw answer is needed here, since the typed client would hide the difference between [] and
  // null.
  nlohmann::json answer;
  ASSERT_THAT(Call("configurator.ListCommissions", {{"u", {{"i", 1}, {"o", org_ + 500}}}, {"a", true}}, &answer),
              IsOk());
  EXPECT_EQ(answer, nlohmann::json::array());
  // A quorum is a percentage, so 101 is refused. The call is raw and names only the fields that
  // matter.
  EXPECT_THAT(Call("configurator.SaveCommission", {{"u", UserJson()}, {"c", {{"Name", "x"}, {"QuorumPercent", 101}}}}),
              IsErrorCode(base::Code::kInvalid));
}

TEST_F(ConfiguratorCommissionsTest, MembersWithTheirRolesAndUserData) {
  auto roles = client_->ListMemberRoles(user_);
  ASSERT_THAT(roles, IsOk());
  std::vector<std::string> in_enum_order;
  // enum_range lists the labels in the order the type declares them, so the expected list comes
  // from the database and follows a change to the enum.
  auto rows = Pool().Exec("SELECT unnest(enum_range(NULL::commissions.member_role))::text AS r");
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) in_enum_order.push_back(row.Text("r"));
  EXPECT_EQ(*roles, in_enum_order);
  EXPECT_EQ(roles->front(), "Председатель комиссии");

  const auto commission = SaveCommission("Закупочная", true);
  lib::commission::Member m{.CommissionID = commission,
                            .UserID = 77,
                            .Role = "Председатель комиссии",
                            .CanVote = true,
                            .Votes = 1.5f,
                            .Veto = true};
  // No passport row is made for user 77. The name read back below can only come from the user data
  // sent along with the member.
  m.User.UserID = 77;
  m.User.UserFirstname = "Анна";
  ASSERT_THAT(client_->AddCommissionMember(user_, m), IsOk());
  auto members = client_->ListCommissionMembers(user_, commission);
  ASSERT_THAT(members, IsOk());
  ASSERT_EQ(members->size(), 1u);
  // A reference into members, which must stay untouched while stored.ID is still used further
  // down.
  const auto& stored = members->front();
  EXPECT_EQ(stored.Role, "Председатель комиссии");
  EXPECT_FLOAT_EQ(stored.Votes, 1.5f);
  EXPECT_TRUE(stored.Veto);
  EXPECT_EQ(stored.User.UserFirstname, "Анна");
  auto one = client_->GetCommissionMember(user_, stored.ID);
  ASSERT_THAT(one, IsOk());
  EXPECT_EQ(one->UserID, 77u);

  // Refused before anything is stored: an unknown role, another organisation's commission.
  const auto stranger = Acting(org_ + 500, 1);
  // Differs from the accepted member in the role alone, so the refusal can have no other cause.
  auto bad = m;
  bad.Role = "Наблюдатель";
  EXPECT_THAT(client_->AddCommissionMember(user_, bad), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->AddCommissionMember(stranger, m), IsError("NOT_FOUND"));
  EXPECT_THAT(client_->GetCommissionMember(stranger, stored.ID), IsError("NOT_FOUND"));
  // Deleting as a stranger answers OK but removes nothing. The count of 1 proves that, and also
  // that neither refused add left a row.
  ASSERT_THAT(client_->DeleteCommissionMember(stranger, stored.ID), IsOk());
  EXPECT_EQ(Value("SELECT count(*) FROM commissions.commission_members"), "1");

  // Broken user data reads as an empty user; a deleted member is gone.
  Sql("UPDATE commissions.commission_members SET user_meta = 'not json' WHERE id = $1", db::Args(stored.ID));
  // The member must still be readable when its user data cannot be parsed; only the nested user
  // comes back empty.
  auto broken = client_->GetCommissionMember(user_, stored.ID);
  ASSERT_THAT(broken, IsOk());
  EXPECT_EQ(broken->User.UserFirstname, "");
  ASSERT_THAT(client_->DeleteCommissionMember(user_, stored.ID), IsOk());
  EXPECT_THAT(client_->GetCommissionMember(user_, stored.ID), IsError("NOT_FOUND"));
  auto empty = client_->ListCommissionMembers(user_, commission);
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->empty());
}

TEST_F(ConfiguratorCommissionsTest, RolesAndWhoHoldsThem) {
  nlohmann::json answer;
  ASSERT_THAT(Call("configurator.GetRoles", {{"oi", org_}}, &answer), IsOk());
  // With no roles the list is null rather than [], unlike ListCommissions, and a caller of the raw
  // method has to allow for that.
  EXPECT_EQ(answer, (nlohmann::json{{"r", nullptr}, {"t", 0}}));

  for (int i = 0; i < 12; ++i) ASSERT_THAT(client_->AddRole(1, org_, "r" + std::to_string(i), ""), IsOk());
  // Asking for page 2 of 12 roles still gives all 12, and Total stays 0, so a caller cannot page
  // by it.
  auto page = client_->Roles(org_, 2);
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ(page->Roles.size(), 12u) << "every role at once";
  EXPECT_EQ(page->Total, 0u);
  // The ids are taken from the answer, so nothing below depends on how the roles are sorted.
  const auto first = page->Roles[0].RoleID;
  const auto second = page->Roles[1].RoleID;
  const auto foreign = Role(org_ + 500, "чужая");

  // Roles are replaced whole, [] is stored as {}, another organisation's role refuses the change.
  ASSERT_THAT(client_->SetUserRoles(100, org_, {first, second}), IsOk());
  ASSERT_THAT(client_->SetUserRoles(101, org_, {first}), IsOk());
  ASSERT_THAT(client_->SetUserRoles(102, org_, {}), IsOk());
  EXPECT_EQ(Value("SELECT roles::text FROM configurator.user_roles WHERE user_id = 102"), "{}");
  // The list mixes a role of the organisation with a foreign one. The refusal is for the whole
  // list: user 101 still holds just the first role afterwards.
  EXPECT_THAT(client_->SetUserRoles(101, org_, {first, foreign}), IsErrorCode(base::Code::kInvalid));
  auto held = client_->UserRoles(101);
  ASSERT_THAT(held, IsOk());
  EXPECT_EQ(*held, std::vector<std::uint64_t>{first});
  ASSERT_THAT(Call("configurator.UserRoles", {{"UserID", 102}}, &answer), IsOk());
  // An empty list of roles arrives as null in the raw answer, although it is stored as an empty
  // array.
  EXPECT_TRUE(answer["Result"].is_null());

  // Deleting removes the role and its id from every user's list; another organisation's is not found.
  EXPECT_THAT(client_->DeleteRole(1, org_, foreign), IsError("NOT_FOUND"));
  // NOT_FOUND alone would not show that the foreign role survived, so the row itself is counted.
  EXPECT_EQ(Value("SELECT count(*) FROM configurator.roles WHERE role_id = $1", db::Args(foreign)), "1");
  ASSERT_THAT(client_->DeleteRole(1, org_, first), IsOk());
  EXPECT_THAT(client_->Role(org_, first), IsError("NOT_FOUND"));
  EXPECT_EQ(Value("SELECT roles::text FROM configurator.user_roles WHERE user_id = 100"),
            "{" + std::to_string(second) + "}");
  EXPECT_EQ(Value("SELECT roles::text FROM configurator.user_roles WHERE user_id = 101"), "{}");
  // A second delete of the same role is an error, while deleting a member or a container type that
  // is out of reach answers OK.
  EXPECT_THAT(client_->DeleteRole(1, org_, first), IsError("NOT_FOUND"));
  EXPECT_THAT(Call("configurator.DeleteRole", {{"ri", second}, {"ci", 1}}), IsErrorCode(base::Code::kInvalid))
      << "the organisation is required";
}

TEST_F(ConfiguratorCommissionsTest, UsersWithARoleOfTheOrganisationAsOptions) {
  const auto role = Role(org_, "Эксперт");
  const auto anna = PassportUser(org_, "anna", "Анна", "", "Кузнецова");
  const auto ivan = PassportUser(org_, "ivan", "Иван", "Ильич", "Петров");
  // The roles are passed as a Postgres array literal, for instance {12} for role 12.
  UserRoles(anna, org_, "{" + std::to_string(role) + "}");
  UserRoles(ivan, org_ + 500, "{" + std::to_string(role) + "}");  // another organisation's list
  UserRoles(424242, org_, "{" + std::to_string(role) + "}");      // no such user
  auto options = client_->UsersWithRoleOptionLoader(org_, role);
  ASSERT_THAT(options, IsOk());
  // Of the three users holding the role id, only Anna both exists and has it in this
  // organisation's list.
  ASSERT_EQ(options->size(), 1u);
  EXPECT_EQ((*options)[0].ID, anna);
  // An empty middle name keeps its separator, hence the two spaces between first and last name.
  EXPECT_EQ((*options)[0].Label, "Анна  Кузнецова");
  // The table is keyed by user and organisation, so this adds a second list for Ivan and leaves
  // the one under org_ + 500 in place.
  UserRoles(ivan, org_, "{" + std::to_string(role) + "}");
  options = client_->UsersWithRoleOptionLoader(org_, role);
  ASSERT_THAT(options, IsOk());
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ((*options)[1].Label, "Иван Ильич Петров");
  nlohmann::json answer;
  ASSERT_THAT(Call("configurator.UsersWithRole", {{"oi", org_ + 1}, {"ri", role}}, &answer), IsOk());
  // Another organisation asking for the same role gets [], not null and not an error.
  EXPECT_EQ(answer, nlohmann::json::array());
}

TEST_F(ConfiguratorCommissionsTest, FormGroupsByOrderAndAsOptions) {
  nlohmann::json answer;
  ASSERT_THAT(Call("configurator.GetFormGroups", nullptr, &answer), IsOk());
  // Without groups the raw answer is null, and the client turns it into an empty list of options.
  EXPECT_TRUE(answer.is_null());
  EXPECT_TRUE(client_->FormGroupsOptions().empty());

  // Added in the order 3, 1, 3. The two groups with order 3 are a tie, and the one added earlier
  // is listed first.
  ASSERT_THAT(client_->AddFormGroup("Третья", 3), IsOk());
  ASSERT_THAT(client_->AddFormGroup("Первая", 1), IsOk());
  ASSERT_THAT(client_->AddFormGroup("Вторая", 3), IsOk());
  EXPECT_THAT(client_->AddFormGroup("", 1), IsErrorCode(base::Code::kInvalid));
  // A name past its bound or holding NUL is refused from any caller.
  for (const std::string& name : {std::string(100 * 1024, 'n'), std::string(1021, 'n'), std::string("a\0b", 3)}) {
    EXPECT_THAT(client_->AddFormGroup(name, 1), IsErrorCode(base::Code::kInvalid)) << name.size();
    EXPECT_THAT(client_->UpdateFormGroup(1, name, 1), IsErrorCode(base::Code::kInvalid)) << name.size();
  }
  auto groups = client_->GetFormGroups();
  ASSERT_THAT(groups, IsOk());
  // Three groups, so none of the refused names was stored.
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0].Name, "Первая");
  EXPECT_EQ((*groups)[1].Name, "Третья");
  // Order 9 moves the group from the middle to the end, where the options must show it under its
  // unchanged id.
  ASSERT_THAT(client_->UpdateFormGroup((*groups)[1].GroupID, "Последняя", 9), IsOk());
  // Updating an id that does not exist answers OK and creates nothing, so success does not prove
  // that a row changed. GetFormGroup does report such an id.
  ASSERT_THAT(client_->UpdateFormGroup(999999, "Нет", 1), IsOk());
  auto options = client_->FormGroupsOptions();
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[2].Name, "Последняя");
  EXPECT_EQ(options[2].Value, (*groups)[1].GroupID);
  auto one = client_->GetFormGroup((*groups)[0].GroupID);
  ASSERT_THAT(one, IsOk());
  EXPECT_EQ(one->Order, 1);
  EXPECT_THAT(client_->GetFormGroup(999999), IsError("NOT_FOUND"));
}

TEST_F(ConfiguratorCommissionsTest, DemandGroupPagesAndRights) {
  // PassportUser also makes the subdivision org_ + 1 named "Отдел", which the groups below refer
  // to and which their pages show by name.
  const auto responsible = PassportUser(org_, "boss", "Олег", "", "Смирнов");
  for (int i = 1; i <= 12; ++i) {
    lib::demands::DemandGroup g{
        .Name = "Группа " + std::to_string(i), .PeriodID = 2027, .UserID = responsible, .SubdivisionID = org_ + 1};
    ASSERT_THAT(client_->AddDemandGroup(user_, g), IsOk());
  }
  lib::demands::DemandGroup foreign{.Name = "Чужая"};
  // This thirteenth group belongs to another organisation, so Total must stay at 12.
  ASSERT_THAT(client_->AddDemandGroup(Acting(org_ + 500, 1), foreign), IsOk());

  struct Case {
    std::uint64_t page, limit;
    std::size_t count;
    std::string first;
  };
  // Newest first: the last one added opens page 1.
  for (const Case& c : std::vector<Case>{{1, 10, 10, "Группа 12"}, {2, 10, 2, "Группа 2"}, {3, 10, 0, ""}}) {
    // With 12 groups and a limit of 10, page 1 holds 12 down to 3 and page 2 holds 2 and 1. Page 3
    // is past the end: still OK, empty, and with the same Total.
    auto page = client_->GetDemandGroupsPaginator(user_, c.page, c.limit);
    ASSERT_THAT(page, IsOk());
    EXPECT_EQ(page->Total, 12u);
    ASSERT_EQ(page->Groups.Items.size(), c.count) << c.page;
    // A page past the end has no Items[0] to look at.
    if (c.count == 0) continue;
    const auto& g = page->Groups.Items[0];
    EXPECT_EQ(g.Name, c.first);
    EXPECT_TRUE(g.IsActive) << "new groups are active";
    EXPECT_EQ(g.User.UserFirstname, "Олег");
    EXPECT_EQ(g.SubdivisionName, "Отдел");
  }
  // Pages count from 1, so page 0 is refused instead of being read as the first.
  EXPECT_THAT(client_->GetDemandGroupsPaginator(user_, 0, 10), IsErrorCode(base::Code::kInvalid));

  auto first = client_->GetDemandGroupsPaginator(user_, 1, 1);
  ASSERT_THAT(first, IsOk());
  auto group = first->Groups.Items.at(0);
  group.Name = "Переименована";
  group.IsActive = false;
  ASSERT_THAT(client_->EditDemandGroup(user_, group), IsOk());
  // The stranger's edit answers OK but must change nothing; the name read back below is still the
  // owner's.
  ASSERT_THAT(
      client_->EditDemandGroup(Acting(org_ + 500, 1),
                               lib::demands::DemandGroup{.DemandGroupID = group.DemandGroupID, .Name = "Чужая правка"}),
      IsOk());
  lib::demands::Ra rights{{5, {.Users = {responsible}, .Subdivisions = {org_ + 1}}}};
  // Rights are saved by a call of their own, after the edit, and the group read next must show
  // both changes.
  ASSERT_THAT(client_->DemandGroupSaveRights(user_, group.DemandGroupID, rights), IsOk());
  auto read = client_->DemandGroup(user_, group.DemandGroupID);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->Name, "Переименована");
  EXPECT_FALSE(read->IsActive);
  EXPECT_EQ(read->Rights, rights);
  EXPECT_THAT(client_->DemandGroup(Acting(org_ + 500, 1), group.DemandGroupID), IsError("NOT_FOUND"));

  // Without rights in the call, a JSON null replaces those saved above. jsonb_typeof gives "null"
  // for that, whereas an SQL NULL would give no type at all.
  ASSERT_THAT(Call("configurator.DemandGroupSaveRights", {{"u", UserJson()}, {"g", group.DemandGroupID}}), IsOk());
  EXPECT_EQ(
      Value("SELECT jsonb_typeof(rights) FROM demand.groups WHERE demand_group_id = $1", db::Args(group.DemandGroupID)),
      "null");
}

TEST_F(ConfiguratorCommissionsTest, ConditionCatalogueWhollyOrApprovalOnly) {
  // The expected conditions come from the library's own catalogue, so the test follows it when
  // conditions are added.
  const components::event_lib::Conditions catalogue;
  auto all = client_->ListConditions(org_, 1, false);
  auto approval = client_->ListConditions(org_, 1, true);
  ASSERT_THAT(all, IsOk());
  ASSERT_THAT(approval, IsOk());
  EXPECT_EQ(all->size(), catalogue.All().size());
  const auto expected = catalogue.ApprovalConditions();
  ASSERT_EQ(approval->size(), expected.size());
  // If every condition were an approval one, both lists would match and the flag would go
  // untested.
  ASSERT_LT(approval->size(), all->size());
  // Aliases are compared position by position, so the service must also keep the catalogue's
  // order.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*approval)[i].Alias, expected[i].Alias);
}

}  // namespace
