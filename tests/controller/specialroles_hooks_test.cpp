// What the rest of the process is handed of the work groups, over real documents whose groups
// the database made from their types' rules: a role stage's users, the members a plan position
// takes from its demands and a contract from its procedure, and the DOCX "Workgroup".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "components/workgroup/workgroup.h"
#include "server/workgroups.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace specialroles_hooks_test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testsupport::IsOk;

// Serves as organization id and subdivision id at once: SetUp inserts one subdivision with both
// columns set to 6300, and User() files people under the same pair. Changing one use without the
// other would detach the users from their subdivision.
constexpr std::uint64_t kOrg = 6300;

// Seeds users, roles, rules and documents by SQL, then calls the server's hooks directly, with no
// pages in between. Members() reads the group back through the same store the hooks were given, so
// a test sees what was really stored.
class WorkGroupHooks : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A base set-up that failed or skipped returns here normally, so the rest has to be held back
    // by hand.
    if (HasFatalFailure() || IsSkipped()) return;
    // Runs before each test; ON CONFLICT DO NOTHING lets a row left by an earlier test stand. The
    // path is a one-label ltree, "6300".
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES ($1, $1, 'Головная', $2::ltree) ON CONFLICT DO NOTHING",
        db::Args(kOrg, std::to_string(kOrg)));
    store_ = std::make_shared<const components::workgroup::Store>(
        components::workgroup::Store::Handles{.pool = Pool(), .firer = std::nullopt, .log = std::nullopt});
    actor_.OrganizationID = kOrg;
  }

  static std::uint64_t Id(const std::string& sql, const db::Params& params = {}) {
    const std::string v = Value(sql, params);
    EXPECT_NE(v, "<none>") << sql;
    return v == "<none>" ? 0 : std::stoull(v);
  }

  // The login is the surname plus a sequence value, so two users with the same surname still get
  // different logins. The surname itself stays as given.
  static std::uint64_t User(const std::string& last) {
    return Id(
        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname)"
        " VALUES ($1, $1, $2 || nextval('passport.users_user_id_seq'), 'Имя', $2) RETURNING user_id",
        db::Args(kOrg, last));
  }

  static std::uint64_t Role(const std::string& name) {
    return Id("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, $2) RETURNING role_id",
              db::Args(kOrg, name));
  }

  // Rules of a kind and template: the first role filled with the creator and imported, the
  // second filled with the creator and not imported.
  static void Rules(const std::string& kind, std::uint64_t type, std::uint64_t imported, std::uint64_t kept) {
    // The JSON object is keyed by role id, so the two ids must differ. With imported 5 and kept 7
    // it reads {"5": {... "Imported": true}, "7": {... "Imported": false}}; both roles go to the
    // document's creator, and just the first may travel to a document made from this one.
    const std::string rules = "{\"" + std::to_string(imported) +
                              "\": {\"RuleAlias\": \"creator\", \"Changable\": false, \"Imported\": true}, \"" +
                              std::to_string(kept) +
                              "\": {\"RuleAlias\": \"creator\", \"Changable\": false, \"Imported\": false}}";
    // Has to run before the document is inserted, since the group is made from the rules its type
    // has by then.
    Sql("SELECT configurator.save_workgroup_rules(0, $1, $2, $3)", db::Args(kind, type, rules));
  }

  // Users holding one role in a document's group. A failed read is reported and gives the empty
  // set, as does a group without users, so the caller's matcher fails too instead of a null being
  // followed.
  std::set<std::uint64_t> Members(const std::string& kind, std::uint64_t id, std::uint64_t role) {
    auto wg = store_->DocumentWorkGroup(kind, id);
    EXPECT_THAT(wg, IsOk());
    if (!wg || !wg->Users) return {};
    return wg->Users->Union(std::to_string(role));
  }

  std::shared_ptr<const components::workgroup::Store> store_;
  lib::auth::User actor_;
};

// The demand's creator fills the role through the "creator" alias, so the stage should list
// exactly the author.
TEST_F(WorkGroupHooks, ARoleStageGetsTheGroupsUsersAsSignedIds) {
  const auto author = User("Автор"), role = Role("Автор"), other = Role("Прочие");
  Rules("demand", 81, role, other);
  const auto demand =
      Id("INSERT INTO demand.items (template_id, user_id, organization_id) VALUES (81, $1, $2) RETURNING id",
         db::Args(author, kOrg));
  auto users = server::ApprovalWorkGroup(store_)("demand", demand, role);
  ASSERT_THAT(users, IsOk());
  // Fatal, because the next lines index the first element.
  ASSERT_EQ(users->size(), 1u);
  EXPECT_TRUE((*users)[0].Value.is_number_integer());
  EXPECT_EQ((*users)[0].Value.get<std::int64_t>(), static_cast<std::int64_t>(author));
  // An id that has no rule in type 81: the hook answers with an empty list, not with an error.
  auto nobody = server::ApprovalWorkGroup(store_)("demand", demand, role + 1000);
  ASSERT_THAT(nobody, IsOk());
  EXPECT_TRUE(nobody->empty());
}

// Two demands by different authors feed one position created by a third person, so each member
// found can be traced to the document it came from.
TEST_F(WorkGroupHooks, APlanPositionTakesTheImportedRolesOfItsDemands) {
  const auto first = User("Первый"), second = User("Второй"), planner = User("Плановик");
  const auto imported = Role("Инициатор"), kept = Role("Исполнитель");
  Rules("demand", 82, imported, kept);
  Rules("procedure", 83, imported, kept);  // a plan position follows its procedure type's rules
  std::vector<std::uint64_t> demands;
  for (auto author : {first, second})
    demands.push_back(
        Id("INSERT INTO demand.items (template_id, user_id, organization_id) VALUES (82, $1, $2) RETURNING id",
           db::Args(author, kOrg)));
  // A plan position names its type inside meta_info, where the demands above use the template_id
  // column. The 83 here must match the rules saved for "procedure" and the type passed to the
  // append below.
  const auto item =
      Id("INSERT INTO gpz.gpz_items (organization_id, user_id, meta_info) VALUES ($1, $2, '{\"template_id\": 83}')"
         " RETURNING id",
         db::Args(kOrg, planner));
  ASSERT_THAT(server::DemandsAppendByRefs(store_)("demand", "gpz_item", demands, item, 83, actor_), IsOk());
  // The planner is there through the position's own "creator" rule; the other two arrive from the
  // demands, whose rule for this role has Imported set.
  EXPECT_THAT(Members("gpz_item", item, imported), UnorderedElementsAre(first, second, planner));
  // The demands' authors hold this role as well, but its rule is not imported, so they stay
  // behind.
  EXPECT_THAT(Members("gpz_item", item, kept), ElementsAre(planner));
}

// The procedure and the contract have different creators and the same two roles, which keeps
// imported members apart from the contract's own.
TEST_F(WorkGroupHooks, AContractTakesTheImportedRolesOfItsProcedure) {
  const auto organiser = User("Организатор"), lawyer = User("Юрист");
  const auto imported = Role("Организатор"), kept = Role("Юрист");
  Rules("procedure", 84, imported, kept);
  Rules("contract", 85, imported, kept);
  const auto procedure =
      Id("INSERT INTO procedure_1.procedures (template_id, user_id, organization_id) VALUES (84, $1, $2) RETURNING id",
         db::Args(organiser, kOrg));
  const auto contract =
      Id("INSERT INTO contracts.contracts (template_id, user_id, organization_id) VALUES (85, $1, $2)"
         " RETURNING contracts_id",
         db::Args(lawyer, kOrg));
  auto hooks = server::ContractWorkGroups(store_);
  // Fatal, since the hook is called on the next line and ContractWorkGroups can leave it unset, as
  // the last test shows for a null store.
  ASSERT_TRUE(hooks.AppendByRefs);
  ASSERT_THAT(hooks.AppendByRefs({.Source = "procedure",
                                  .Target = "contract",
                                  .SourceIDs = {procedure},
                                  .TargetID = contract,
                                  .TemplateID = 85,
                                  .User = actor_}),
              IsOk());
  EXPECT_THAT(Members("contract", contract, imported), UnorderedElementsAre(organiser, lawyer));
  EXPECT_THAT(Members("contract", contract, kept), ElementsAre(lawyer));
  // the configurator's method hands the same parameters through
  EXPECT_THAT(server::ConfiguratorAppendByRefs(store_)({.Source = "procedure",
                                                        .Target = "contract",
                                                        .SourceIDs = {procedure},
                                                        .TargetID = contract,
                                                        .TemplateID = 85,
                                                        .User = actor_}),
              IsOk());
  // The same append has now run twice and the role still holds the same two users: repeating it
  // neither drops nor adds a member.
  EXPECT_THAT(Members("contract", contract, imported), UnorderedElementsAre(organiser, lawyer));
}

TEST_F(WorkGroupHooks, TheDocxWorkgroupOfALotIsItsProceduresGroup) {
  const auto organiser = User("Организатор"), role = Role("Организатор"), other = Role("Прочие");
  Rules("procedure", 86, role, other);
  const auto procedure =
      Id("INSERT INTO procedure_1.procedures (template_id, user_id, organization_id) VALUES (86, $1, $2) RETURNING id",
         db::Args(organiser, kOrg));
  // The lot row carries nothing but its procedure's id, so the group below can only be reached
  // through that link.
  const auto lot = Id("INSERT INTO procedure_1.lots (procedure_id) VALUES ($1) RETURNING id", db::Args(procedure));
  auto value = server::DocxWorkGroup(store_)("procedure_lot", lot);
  ASSERT_THAT(value, IsOk());
  auto entity = value->Member("Entity");
  ASSERT_THAT(entity, IsOk());
  // The question was about "procedure_lot"; the answer names the document whose group was used.
  EXPECT_EQ(entity->Str(), "procedure");
  auto users = value->Member("Users");
  ASSERT_THAT(users, IsOk());
  EXPECT_EQ(users->Len(), 2u);  // one map per rule role

  // The organiser holds both roles of type 86, so the role list given here narrows the question to
  // one of them, and one option comes back.
  auto options = server::DocxWorkGroupUsers(store_)("procedure", procedure, {static_cast<std::int64_t>(role)});
  ASSERT_THAT(options, IsOk());
  ASSERT_EQ(options->size(), 1u);
  EXPECT_EQ((*options)[0].Value.get<std::int64_t>(), static_cast<std::int64_t>(organiser));
  // no store: the hooks stay unset, as the services expect when work groups are not served
  EXPECT_FALSE(server::DocxWorkGroup(nullptr));
  EXPECT_FALSE(server::ContractWorkGroups(nullptr).AppendByRefs);
}

}  // namespace
}  // namespace specialroles_hooks_test
