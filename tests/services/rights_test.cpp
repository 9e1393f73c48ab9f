// The rights service on a free loopback port over a scratch database, through its typed
// client and through raw calls where the JSON keys matter.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/rpc/client.h"
#include "services/rights/client.h"
#include "services/rights/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace rights = services::rights;
namespace rights_types = services::rights::types;

// Cases don't clean up after themselves; they stay apart by working under an organisation id of
// their own. AddRole, AddGroup and User prepare data and hand back the new id, and the cases then
// go through the typed client, or through Call when the presence of a JSON key matters.
class RightsTest : public testsupport::ServiceSuite<rights::Client> {
 protected:
  RightsTest() : ServiceSuite("rights", &rights::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Static, so the count goes on from case to case although the fixture object is made anew for
    // each: the first case gets 6000, the next 7000. The gap of 1000 leaves org_ + 1 free to serve
    // as a foreign organisation or a subdivision id.
    static std::atomic<std::uint64_t> next{1};
    org_ = 5000 + 1000 * next++;
  }

  // The client's answer isn't used for the id; the newest role of the organisation is read back
  // instead. That holds as long as one thread adds roles to the organisation, since a parallel add
  // could give a higher max.
  std::uint64_t AddRole(std::uint64_t org, const std::string& name, std::vector<std::uint64_t> rights) {
    rights_types::Role role{
        .OrganizationID = org, .Name = name, .Description = "о " + name, .Rights = std::move(rights), .ChangerID = 1};
    EXPECT_TRUE(client_->AddRole(role));
    return std::stoull(Value("SELECT max(role_id) FROM rights.roles WHERE organization_id = $1", db::Args(org)));
  }

  // Finds the id the same way as AddRole. The roles must already exist in the same organisation,
  // otherwise the service refuses the group.
  std::uint64_t AddGroup(std::uint64_t org, const std::string& name, std::vector<std::uint64_t> roles) {
    rights_types::Group group{.OrganizationID = org, .Name = name, .Roles = std::move(roles), .ChangerID = 1};
    EXPECT_TRUE(client_->AddGroup(group));
    return std::stoull(Value("SELECT max(group_id) FROM rights.groups WHERE organization_id = $1", db::Args(org)));
  }

  // A subdivision and a user in it; answers the user id.
  std::uint64_t User(std::uint64_t sub) {
    // One statement makes both rows, so the user can't be left without his subdivision. The
    // subdivision always goes under org_, whatever the value of sub, and sub also forms the login,
    // so each call in a case needs a different one.
    auto made = Pool().Exec(
        "WITH S AS (INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
        " subdivision_path) VALUES ($2, $1, 'S', $3::ltree) RETURNING organization_id, subdivision_id)"
        " INSERT INTO passport.users (organization_id, subdivision_id, user_login)"
        " SELECT organization_id, subdivision_id, $4 FROM S RETURNING user_id",
        db::Args(org_, sub, std::to_string(sub), "u" + std::to_string(sub)));
    EXPECT_TRUE(made) << made.error().Text();
    return std::stoull(std::string(*(*made)[0]["user_id"]));
  }

  std::uint64_t org_ = 0;
};

TEST_F(RightsTest, GroupsAndRolesComePageByPageWithTheFullTotal) {
  // Ids in order of creation, which is also the order the pages are expected in.
  std::vector<std::uint64_t> groups, roles;
  for (int i = 1; i <= 25; ++i) {
    groups.push_back(AddGroup(org_, "g" + std::to_string(i), {}));
    roles.push_back(AddRole(org_, "r" + std::to_string(i), {}));
  }
  // A row of the neighbouring organisation, which must not raise the total of 25.
  AddGroup(org_ + 1, "other organisation", {});

  struct Case {
    std::uint64_t page;
    std::size_t first;  // index of the first row on the page
    std::size_t count;
  };
  // Page 0 answers like page 1. Otherwise the first index is (page - 1) * 10: page 3 starts at 20
  // and has the last 5 rows, and page 4 lies past the end, where the rows run out but the total
  // stays 25.
  for (const Case& c : std::vector<Case>{{0, 0, 10}, {1, 0, 10}, {2, 10, 10}, {3, 20, 5}, {4, 0, 0}}) {
    auto g = client_->GetGroups(org_, 10, c.page);
    auto r = client_->GetRoles(org_, 10, c.page);
    // The asserts on success and on size stop the case before an index below could go out of
    // range.
    ASSERT_TRUE(g && r) << c.page;
    EXPECT_EQ(g->Total, 25u);
    EXPECT_EQ(r->Total, 25u);
    ASSERT_EQ(g->Groups.Items.size(), c.count) << c.page;
    ASSERT_EQ(r->Roles.Items.size(), c.count) << c.page;
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(g->Groups.Items[i].GroupID, groups[c.first + i]);
      EXPECT_EQ(r->Roles.Items[i].RoleID, roles[c.first + i]);
    }
  }
  // Only id, name and description; an empty page is an empty array.
  nlohmann::json answer;
  ASSERT_TRUE(Call("Rights.GetRoles", {{"o", org_}, {"l", {{"l", 10}, {"c", 3}}}}, &answer));
  // Compared as a whole object, so an extra key such as the rights would fail it. Page 3 starts at
  // index 20, which is the role named r21.
  EXPECT_EQ(answer["r"][0], (nlohmann::json{{"i", roles[20]}, {"n", "r21"}, {"d", "о r21"}}));
  ASSERT_TRUE(Call("Rights.GetGroups", {{"o", org_}, {"l", {{"l", 10}, {"c", 4}}}}, &answer));
  EXPECT_EQ(answer, (nlohmann::json{{"t", 25}, {"r", nlohmann::json::array()}}));
}

TEST_F(RightsTest, RowsLimitMustLieBetweenOneAnd999) {
  // Both sides of each bound. The organisation has no rows here, so an accepted limit answers with
  // an empty page and the outcome depends on the limit alone.
  for (const auto& [limit, ok] :
       std::vector<std::pair<std::uint64_t, bool>>{{0, false}, {1, true}, {999, true}, {1000, false}}) {
    auto g = client_->GetGroups(org_, limit, 1);
    auto r = client_->GetRoles(org_, limit, 1);
    EXPECT_EQ(g.has_value(), ok) << limit;
    EXPECT_EQ(r.has_value(), ok) << limit;
    if (!ok) {
      EXPECT_EQ(g.error().Text(), "Invalid params: request.GetGroups");
      EXPECT_EQ(r.error().Text(), "Invalid params: request.GetRoles");
    }
  }
  // A zero organisation is refused even with a limit and page that are fine.
  EXPECT_FALSE(client_->GetGroups(0, 10, 1));
}

TEST_F(RightsTest, GroupFormData) {
  nlohmann::json answer;
  const auto bare = AddGroup(org_, "без ролей", {});
  ASSERT_TRUE(Call("Rights.GetEditGroupFormData", {{"o", org_}, {"g", bare}}, &answer));
  // The edit form leaves empty lists out, both the group's own roles under "r" and the
  // organisation's under "R". The add form below differs: it sends "r" as an empty array.
  EXPECT_FALSE(answer.contains("r")) << answer.dump();
  EXPECT_FALSE(answer.contains("R")) << "no roles in the organisation";
  EXPECT_EQ(answer["n"], "без ролей");
  ASSERT_TRUE(Call("Rights.GetAddGroupFormData", {{"o", org_}}, &answer));
  EXPECT_EQ(answer["r"], nlohmann::json::array());

  const auto r1 = AddRole(org_, "Закупщик", {4001, 4002});
  const auto r2 = AddRole(org_, "Аудитор", {5001});
  AddRole(org_ + 1, "чужая", {});
  // The roles are given newest first, so that the checks below can tell the stored order from the
  // order of ids.
  const auto g = AddGroup(org_, "Отдел", {r2, r1});
  auto form = client_->GetEditGroupFormData(org_, g);
  ASSERT_TRUE(form) << form.error().Text();
  EXPECT_EQ(form->GroupID, g);
  // The group's own roles come back in the order they were given.
  EXPECT_EQ(form->Roles, (std::vector<std::uint64_t>{r2, r1}));
  ASSERT_EQ(form->OrganizationRoles.size(), 2u);
  // The organisation's roles come in order of creation, not by name: "Аудитор" would otherwise
  // stand before "Закупщик". The foreign role is missing, hence a size of 2.
  EXPECT_EQ(form->OrganizationRoles[0].RoleID, r1);
  EXPECT_EQ(form->OrganizationRoles[1].Name, "Аудитор");
  auto add = client_->GetAddGroupFormData(org_);
  ASSERT_TRUE(add);
  ASSERT_EQ(add->Roles.size(), 2u);
  EXPECT_EQ(add->Roles[0].Name, "Закупщик");

  // A group asked for under another organisation looks the same as one that doesn't exist.
  EXPECT_THAT(client_->GetEditGroupFormData(org_ + 1, g), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

  // An update replaces the whole role list and doesn't add to it: {r2, r1} becomes {r1}.
  rights_types::Group change{.GroupID = g,
                             .OrganizationID = org_,
                             .Name = "Отдел 2",
                             .Description = "описание",
                             .Roles = {r1},
                             .ChangerID = 8};
  ASSERT_TRUE(client_->UpdateGroup(change));
  form = client_->GetEditGroupFormData(org_, g);
  EXPECT_EQ(form->Name, "Отдел 2");
  EXPECT_EQ(form->Roles, (std::vector<std::uint64_t>{r1}));
  // Read from the table, to see that the update's ChangerID took the place of the 1 written by
  // AddGroup.
  EXPECT_EQ(Value("SELECT changer_id FROM rights.groups WHERE group_id = $1", db::Args(g)), "8");

  // Another organisation's group is neither changed nor deleted: both are not found.
  change.OrganizationID = org_ + 1;
  EXPECT_THAT(client_->UpdateGroup(change), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(client_->DeleteGroup(org_ + 1, g, 8), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  // The refused delete left the group in place; the same call with the owner's id then removes it.
  EXPECT_TRUE(client_->GetEditGroupFormData(org_, g));
  ASSERT_TRUE(client_->DeleteGroup(org_, g, 8));
  EXPECT_THAT(client_->GetEditGroupFormData(org_, g), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

  change.Name = "";
  EXPECT_THAT(client_->AddGroup(change), testsupport::IsError("Invalid params: types.Group"));
  // A zero id is refused as a bad request, not looked up and reported as NOT_FOUND.
  EXPECT_THAT(client_->DeleteGroup(org_, 0, 8), testsupport::IsError("Invalid params: request.DeleteGroup"));
}

// Names and descriptions hold no NUL and stay within their bounds, whoever calls.
TEST_F(RightsTest, TextsAreBounded) {
  // The texts are std::string and the NUL cases pass the length 3 explicitly: built from a plain
  // literal, "a\0b" would end after the "a" and be a valid name.
  struct Case {
    const char* what;
    std::string name, description;
    bool valid;
  } cases[] = {
      {"a name with NUL", std::string("a\0b", 3), "", false},
      {"a description with NUL", "a", std::string("a\0b", 3), false},
      {"a 100 KB name", std::string(100 * 1024, 'n'), "", false},
      {"a name at its bound", std::string(rights_types::kMaxName, 'n'), std::string(rights_types::kMaxDescription, 'd'),
       true},
      {"a description past its bound", "a", std::string(rights_types::kMaxDescription + 1, 'd'), false},
  };
  for (const auto& c : cases) {
    // The same texts go through both a group and a role, and the remaining fields are valid, so a
    // refusal can come from the text alone. The bound itself is accepted and one character more is
    // not.
    rights_types::Group g{.OrganizationID = org_, .Name = c.name, .Description = c.description, .ChangerID = 1};
    rights_types::Role r{.OrganizationID = org_, .Name = c.name, .Description = c.description, .ChangerID = 1};
    if (c.valid) {
      EXPECT_THAT(client_->AddGroup(g), testsupport::IsOk()) << c.what;
      EXPECT_THAT(client_->AddRole(r), testsupport::IsOk()) << c.what;
    } else {
      EXPECT_THAT(client_->AddGroup(g), testsupport::IsErrorCode(base::Code::kInvalid)) << c.what;
      EXPECT_THAT(client_->AddRole(r), testsupport::IsErrorCode(base::Code::kInvalid)) << c.what;
    }
  }
}

// A group holds roles of its own organisation that exist; any other id refuses the whole
// change and stores nothing.
TEST_F(RightsTest, GroupRolesMustBeTheOrganisations) {
  const auto mine = AddRole(org_, "своя", {4001});
  const auto second = AddRole(org_, "вторая", {4002});
  const auto foreign = AddRole(org_ + 1, "чужая", {9001});
  // Far above the newest role id, so no role has it. It's also larger than foreign, which the
  // order in the refusal text below relies on.
  const auto missing = foreign + 100000;
  const auto group = AddGroup(org_, "Отдел", {mine});
  // The number of the organisation's groups and their role arrays in order of group id, as one
  // string: a single group with role 7 reads "1 {7}". One comparison then shows both an added
  // group and a changed list.
  auto stored = [&] {
    return Value(
        "SELECT count(*)::text || ' ' || string_agg(group_roles::text, ';' ORDER BY group_id)"
        " FROM rights.groups WHERE organization_id = $1",
        db::Args(org_));
  };
  const std::string before = stored();
  ASSERT_EQ(before, "1 {" + std::to_string(mine) + "}");

  // The accepted case has to stay last: it changes the stored groups, and the refused ones compare
  // against the state from before the loop.
  struct Case {
    std::string name;
    std::vector<std::uint64_t> roles;
    bool accepted;
  } cases[] = {
      {"another organisation's role", {foreign}, false},
      {"a role that does not exist", {missing}, false},
      {"valid and foreign mixed", {mine, foreign, second}, false},
      {"valid and missing mixed", {second, missing}, false},
      {"all valid", {second, mine}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rights_types::Group add{.OrganizationID = org_, .Name = "новая", .Roles = c.roles, .ChangerID = 1};
    rights_types::Group update{
        .GroupID = group, .OrganizationID = org_, .Name = "Отдел", .Roles = c.roles, .ChangerID = 1};
    // Both ways of writing are tried with the same roles. In the mixed cases the valid ids must
    // not be kept either, which the comparison with before shows.
    if (!c.accepted) {
      EXPECT_THAT(client_->AddGroup(add), testsupport::IsErrorCode(base::Code::kInvalid));
      auto refused = client_->UpdateGroup(update);
      ASSERT_THAT(refused, testsupport::IsErrorCode(base::Code::kInvalid));
      // Just the beginning is compared, because the ids that follow differ from case to case.
      EXPECT_TRUE(refused.error().Text().starts_with("Invalid params: types.Group: no such roles "))
          << refused.error().Text();
      EXPECT_EQ(stored(), before);
      continue;
    }
    ASSERT_THAT(client_->UpdateGroup(update), testsupport::IsOk());
    ASSERT_THAT(client_->AddGroup(add), testsupport::IsOk());
    // Two groups now, the updated one first because its id is lower. Both keep the roles as given,
    // second before mine, not sorted.
    EXPECT_EQ(stored(), "2 {" + std::to_string(second) + "," + std::to_string(mine) + "};{" + std::to_string(second) +
                            "," + std::to_string(mine) + "}");
  }

  // The refusal names the ids it did not find, whatever their order or repeats.
  rights_types::Group named{
      .OrganizationID = org_, .Name = "n", .Roles = {missing, mine, foreign, missing}, .ChangerID = 1};
  // The given list is missing, mine, foreign, missing. The valid id is dropped, the repeat is
  // named once, and the rest come in ascending order.
  EXPECT_THAT(
      client_->AddGroup(named),
      testsupport::IsErrorWith(base::Code::kInvalid, "Invalid params: types.Group: no such roles " +
                                                         std::to_string(foreign) + ", " + std::to_string(missing)));
  // A group of another organisation is not found, whatever roles it is given.
  rights_types::Group elsewhere{
      .GroupID = group, .OrganizationID = org_ + 1, .Name = "x", .Roles = {foreign}, .ChangerID = 1};
  // The foreign role does belong to org_ + 1, so the role check has nothing to object to; the
  // group's organisation is what makes this not found.
  EXPECT_THAT(client_->UpdateGroup(elsewhere), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

TEST_F(RightsTest, Roles) {
  const auto id = AddRole(org_, "Закупщик", {4000, 4001});
  auto role = client_->GetRole(org_, id);
  ASSERT_TRUE(role);
  EXPECT_EQ(role->Rights, (std::vector<std::uint64_t>{4000, 4001}));
  EXPECT_EQ(role->ChangerID, 1u);
  EXPECT_THAT(client_->GetRole(org_ + 1, id), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

  // Starts from the role as read, because an update sends the name and description too; a role
  // built from scratch would have to repeat them.
  rights_types::Role change = *role;
  change.Rights.clear();
  change.ChangerID = 3;
  ASSERT_TRUE(client_->UpdateRole(change));
  nlohmann::json answer;
  // Read through the raw call, since in the typed answer an absent list and an empty one look
  // alike.
  ASSERT_TRUE(Call("Rights.GetRole", {{"o", org_}, {"r", id}}, &answer));
  EXPECT_FALSE(answer.contains("r")) << "an empty list of rights is left out";
  EXPECT_EQ(answer["c"], 3);

  // An update of an id that doesn't exist is not found; it doesn't create a role.
  change.RoleID = id + 1000;
  EXPECT_THAT(client_->UpdateRole(change), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  // Another organisation's delete reaches no row: not found, and the role stays.
  EXPECT_THAT(client_->DeleteRole(org_ + 1, id, 3), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  ASSERT_TRUE(client_->GetRole(org_, id));
  ASSERT_TRUE(client_->DeleteRole(org_, id, 3));
  EXPECT_THAT(client_->GetRole(org_, id), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

TEST_F(RightsTest, UserRightsReachTheSignedInUser) {
  // Here org_ + 1 is a subdivision inside org_, not a second organisation as in the cases above.
  const auto user = User(org_ + 1);
  const auto sub = org_ + 1;
  const auto buyer = AddRole(org_, "buyer", {4001, 4002});
  const auto viewer = AddRole(org_, "viewer", {4002, 5001});
  const auto own = AddRole(org_, "own", {6001});
  const auto g1 = AddGroup(org_, "g1", {buyer});
  // The roles overlap on purpose of the data: buyer comes through both groups, and right 4002 is
  // in both buyer and viewer.
  const auto g2 = AddGroup(org_, "g2", {buyer, viewer});

  nlohmann::json answer;
  ASSERT_TRUE(Call("Rights.GetEditUserRightsFormData", {{"u", user}, {"o", org_}, {"s", sub}}, &answer));
  // A user without groups has no "g" key, while "og" and "or" still offer all of the
  // organisation's groups and roles to choose from.
  EXPECT_FALSE(answer.contains("g"));
  EXPECT_EQ(answer["og"].size(), 2u);
  EXPECT_EQ(answer["or"].size(), 3u);
  EXPECT_EQ(answer["og"][0]["i"], g1);
  EXPECT_EQ(answer["og"][0]["n"], "g1");

  ASSERT_TRUE(client_->UpdateUserRights({.UserID = user,
                                         .OrganizationID = org_,
                                         .SubdivisionID = sub,
                                         .Groups = {g1, g2},
                                         .Roles = {own},
                                         .ChangerID = 2}));
  auto form = client_->GetEditUserRightsFormData(org_, sub, user);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Groups, (std::vector<std::uint64_t>{g1, g2}));
  EXPECT_EQ(form->Roles, (std::vector<std::uint64_t>{own}));
  // The session joins the rights of both groups' roles with those of the direct role. 4001 and
  // 4002 come from buyer, 4002 and 5001 from viewer, 6001 from own; the repeated ones appear once,
  // in ascending order.
  EXPECT_EQ(Value("SELECT rights::text FROM auth.session_user($1)", db::Args(user)), "{4001,4002,5001,6001}");

  ASSERT_TRUE(client_->DeleteGroup(org_, g1, 2));
  ASSERT_TRUE(client_->DeleteGroup(org_, g2, 2));
  // With both groups deleted their rights are gone from the session without any update of the
  // user; what remains is the role given to him directly.
  EXPECT_EQ(Value("SELECT rights::text FROM auth.session_user($1)", db::Args(user)), "{6001}");

  // Another subdivision is no key to the user; a deleted user keeps his assignment editable
  // through the update but has no form.
  EXPECT_EQ(client_
                ->UpdateUserRights(
                    {.UserID = user, .OrganizationID = org_, .SubdivisionID = sub + 1, .Roles = {}, .ChangerID = 2})
                .error()
                .Text(),
            "NOT_FOUND");
  // The row is marked and not removed, which is why the update after it can still find the user.
  ASSERT_TRUE(Pool().Exec("UPDATE passport.users SET is_deleted = true WHERE user_id = $1", db::Args(user)));
  EXPECT_THAT(client_->GetEditUserRightsFormData(org_, sub, user),
              testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  // Groups and Roles are left out and so are empty lists, which clears the assignment and doesn't
  // leave it as it was.
  ASSERT_TRUE(
      client_->UpdateUserRights({.UserID = user, .OrganizationID = org_, .SubdivisionID = sub, .ChangerID = 2}));
  // The two empty arrays are joined into one text, hence "{}{}".
  EXPECT_EQ(
      Value("SELECT user_roles::text || user_groups::text FROM passport.users WHERE user_id = $1", db::Args(user)),
      "{}{}");
}

TEST(RightsColumns, ListsReadFromJsonColumns) {
  services::rights::response::Groups groups;
  // The column arrives as JSON text with the same short keys the service uses in its answers.
  ASSERT_TRUE(groups.Scan(R"([{"i": 1, "n": "a", "d": "b"}])"));
  ASSERT_EQ(groups.Items.size(), 1u);
  EXPECT_EQ(groups.Items[0].Description, "b");
  // A database NULL comes as nullopt and is refused, not read as an empty list.
  EXPECT_THAT(groups.Scan(std::nullopt), testsupport::IsError("Incompatible type for Group"));
  services::rights::response::Roles roles;
  EXPECT_THAT(roles.Scan(std::nullopt), testsupport::IsError("Incompatible type for Roles"));
  // Cut-off JSON comes back as an error value and must not escape as a parser exception.
  EXPECT_FALSE(roles.Scan("[{"));
}

}  // namespace
