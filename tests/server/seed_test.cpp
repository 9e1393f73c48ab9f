#include "server/seed/seed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/deps.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/widgets/widgets.h"
#include "lib/crypto/url/url.h"
#include "services/configurator/server.h"
#include "services/password/server.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace {

using testsupport::IsOk;

class Seed : public testsupport::PgSuite {};

base::Result<std::string> SignIn(db::Pool& pool, std::string_view key, std::string_view login,
                                 std::string_view password) {
  auto rows =
      pool.Exec("SELECT user_id, error FROM auth.login($1, '127.0.0.1', $2, $3, '')", db::Args(key, login, password));
  if (!rows) return base::Fail(rows.error().Text());
  return (*rows)[0].Text("error");
}

// A migration's text, to run it again over what an older seed made.
std::string Migration(std::string_view name) {
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  if (source == nullptr) return "SELECT 'TOLM_SOURCE_DIR is not set'::int";
  std::ifstream in(std::filesystem::path(source) / "db" / "migrations" / name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(Seed, CreatesOnceAndTheAdministratorCanSignIn) {
  server::seed::Options options;
  options.app_key = "seedkey1";
  auto first = server::seed::Run(Pool(), options);
  ASSERT_THAT(first, IsOk());
  EXPECT_TRUE(first->organization_created && first->admin_created);
  EXPECT_EQ(first->admin_login, "admin");
  EXPECT_EQ(first->generated_password.size(), 20u);
  EXPECT_EQ(*SignIn(Pool(), "seedkey1", "admin", first->generated_password), "");
  EXPECT_EQ(*SignIn(Pool(), "otherkey", "admin", first->generated_password), "INVALID_APP_KEY");

  // The head subdivision is the root of its tree, and the user loads with it.
  auto head = Pool().Exec(
      "SELECT subdivision_path::text AS p, is_head FROM subdivisions.subdivisions WHERE subdivision_id = $1",
      db::Args(first->head_subdivision_id));
  ASSERT_TRUE(head && head->Size() == 1);
  EXPECT_EQ((*head)[0].Text("p"), std::to_string(first->head_subdivision_id));
  EXPECT_EQ(first->head_subdivision_id, first->organization_id) << "the head carries its organisation's id";

  // Again, with other settings: nothing changes, and no password is reported.
  options.admin_login = "root";
  options.admin_password = "ignored now";
  auto second = server::seed::Run(Pool(), options);
  ASSERT_THAT(second, IsOk());
  EXPECT_FALSE(second->organization_created || second->admin_created);
  EXPECT_TRUE(second->generated_password.empty());
  EXPECT_EQ(second->organization_id, first->organization_id);
  EXPECT_EQ(second->admin_user_id, first->admin_user_id);
  EXPECT_EQ(second->admin_login, "admin");
  auto counts = Pool().Exec(
      "SELECT (SELECT count(*) FROM subdivisions.subdivisions) AS s, (SELECT count(*) FROM passport.users) AS u,"
      "       (SELECT count(*) FROM password.policy) AS p");
  ASSERT_TRUE(counts);
  EXPECT_EQ((*counts)[0].Text("s"), "1");
  EXPECT_EQ((*counts)[0].Text("u"), "1");
  EXPECT_EQ((*counts)[0].Text("p"), "1");
}

TEST_F(Seed, AdministratorFromTheEnvironment) {
  ASSERT_TRUE(Pool().Exec("TRUNCATE passport.users, auth.users, subdivisions.subdivisions, password.policy CASCADE"));
  ::setenv(server::seed::kAdminLoginVariable, "chief", 1);
  ::setenv(server::seed::kAdminPasswordVariable, "from the environment", 1);
  auto options = server::seed::FromEnvironment("seedkey2");
  ::unsetenv(server::seed::kAdminLoginVariable);
  ::unsetenv(server::seed::kAdminPasswordVariable);
  auto report = server::seed::Run(Pool(), options);
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->admin_login, "chief");
  EXPECT_TRUE(report->generated_password.empty());
  EXPECT_EQ(*SignIn(Pool(), "seedkey2", "chief", "from the environment"), "");
}

// The first organisation locks an account after five failed sign-ins in a row, and its
// administrators can still change that; seeding again leaves their choice alone.
TEST_F(Seed, FirstOrganisationLocksAccountsAfterFailedSignIns) {
  ASSERT_TRUE(Pool().Exec(
      "TRUNCATE passport.users, auth.users, auth.login_attempts, subdivisions.subdivisions, password.policy CASCADE"));
  server::seed::Options options;
  options.app_key = "seedkey3";
  options.admin_password = "the right one";
  auto seeded = server::seed::Run(Pool(), options);
  ASSERT_THAT(seeded, IsOk());

  for (int i = 1; i <= server::seed::kLockAfterFailures; ++i)
    EXPECT_EQ(*SignIn(Pool(), "seedkey3", "admin", "guess " + std::to_string(i)), "INVALID_LOGIN_OR_PASSWORD") << i;
  EXPECT_EQ(*SignIn(Pool(), "seedkey3", "admin", "the right one"), "USER_LOCKED");
  auto lock = Pool().Exec(
      "SELECT round(extract(epoch FROM locked_until - now()) / 60)::text AS minutes FROM auth.login_attempts"
      " WHERE login_key = 'admin'");
  ASSERT_TRUE(lock && lock->Size() == 1);
  EXPECT_EQ((*lock)[0].Text("minutes"), "30");

  // An administrator turns the lock off and allows more attempts.
  services::password::Server passwords(Pool(), {});
  auto policy = passwords.GetPolicy({.OrganizationID = seeded->organization_id});
  ASSERT_THAT(policy, IsOk());
  EXPECT_TRUE(policy->LockOnErrors);
  EXPECT_EQ(policy->MaxLoginAttempts, server::seed::kLockAfterFailures);
  policy->LockOnErrors = false;
  policy->MaxLoginAttempts = 7;
  policy->ChangerID = seeded->admin_user_id;
  ASSERT_THAT(passwords.UpdatePolicy(*policy), IsOk());

  ASSERT_THAT(server::seed::Run(Pool(), options), IsOk());
  auto kept = passwords.GetPolicy({.OrganizationID = seeded->organization_id});
  ASSERT_THAT(kept, IsOk());
  EXPECT_FALSE(kept->LockOnErrors);
  EXPECT_EQ(kept->MaxLoginAttempts, 7);
  // Without the lock the right password asks for the picture code instead.
  ASSERT_TRUE(Pool().Exec("DELETE FROM auth.login_attempts"));
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(*SignIn(Pool(), "seedkey3", "admin", "guess"), "INVALID_LOGIN_OR_PASSWORD");
  EXPECT_EQ(*SignIn(Pool(), "seedkey3", "admin", "the right one"), "INVALID_VERIFICATION_CODE");
}

// The head unit gets the bridge token the scripts share with the bridge's stand-in once; a
// token an administrator set later stays, and a token with a line break is refused.
TEST_F(Seed, HeadUnitBridgeTokenOnlyWhenItHasNone) {
  ASSERT_TRUE(Pool().Exec("TRUNCATE passport.users, auth.users, subdivisions.subdivisions, password.policy CASCADE"));
  auto token = [&](std::uint64_t unit) {
    auto rows = Pool().Exec(
        "SELECT coalesce(bridge_token, '') AS t FROM subdivisions.subdivisions"
        " WHERE subdivision_id = $1",
        db::Args(unit));
    return rows && rows->Size() == 1 ? (*rows)[0].Text("t") : std::string("?");
  };
  server::seed::Options options;
  options.bridge_token = "first-token";
  auto seeded = server::seed::Run(Pool(), options);
  ASSERT_THAT(seeded, IsOk());
  EXPECT_EQ(token(seeded->head_subdivision_id), "first-token");

  ASSERT_TRUE(Pool().Exec("UPDATE subdivisions.subdivisions SET bridge_token = 'set-by-admin'"));
  options.bridge_token = "second-token";
  ASSERT_THAT(server::seed::Run(Pool(), options), IsOk());
  EXPECT_EQ(token(seeded->head_subdivision_id), "set-by-admin");

  options.bridge_token = "bad\r\nX-Other: 1";
  EXPECT_THAT(server::seed::Run(Pool(), options), testsupport::IsErrorCode(base::Code::kInvalid));
  EXPECT_EQ(token(seeded->head_subdivision_id), "set-by-admin");
}

// A new installation's approval stages set their participants' tasks from a template of the
// document's kind whose assigned notice is the decision mail; a type made later joins its kind's
// template when it is made, one it missed on the next start, and a start after that changes nothing.
TEST_F(Seed, ApprovalTaskTemplatesNameTheDecisionMailAndTakeInNewTypes) {
  ASSERT_TRUE(Pool().Exec(
      "TRUNCATE passport.users, auth.users, subdivisions.subdivisions, password.policy, configurator.task_templates,"
      " seed.approval_task_templates CASCADE"));
  auto seeded = server::seed::Run(Pool(), {});
  ASSERT_THAT(seeded, IsOk());
  EXPECT_EQ(seeded->approval_templates_created, 4);
  auto rows = Pool().Exec(
      "SELECT meta_info ->> 'task_object' AS kind, meta_info ->> 'setter' AS setter, event::text AS event,"
      " meta_info ->> 'mail_template_assigned' AS mail, meta_info -> 'task_object_id' AS types"
      " FROM configurator.task_templates WHERE organization_id = $1 ORDER BY id",
      db::Args(seeded->organization_id));
  ASSERT_TRUE(rows);
  std::vector<std::string> kinds;
  for (const db::Row& row : *rows) {
    kinds.push_back(row.Text("kind"));
    EXPECT_EQ(row.Text("setter"), "ByApproval");
    EXPECT_EQ(row.Text("event"), "{approval_new_step}");
    EXPECT_EQ(row.Text("mail"), "mail/tasks/approval_assigned.html");
    EXPECT_EQ(row.Text("types"), "[]");
  }
  EXPECT_THAT(kinds, ::testing::ElementsAre("demand", "gpz_item", "procedure", "contract"));

  // A demand type made afterwards: its approval stages find the demand template at once.
  auto ids = lib::crypto::url::Scrambler::New("seed-test-url-key");
  ASSERT_THAT(ids, IsOk());
  auto configurator = services::configurator::Server::New({.pool = Pool(), .ids = *ids, .append_by_refs = {}});
  ASSERT_THAT(configurator, IsOk());
  lib::auth::User admin;
  admin.UserID = seeded->admin_user_id;
  admin.OrganizationID = seeded->organization_id;
  admin.SubdivisionID = seeded->head_subdivision_id;
  lib::demands::Template type;
  type.Name = "Потребность";
  auto type_id = configurator->SaveDemandTemplate({.User = admin, .Template = type});
  ASSERT_THAT(type_id, IsOk());
  auto engine = components::personal_tasks::tasks2::Engine::New({.pool = Pool()});
  ASSERT_THAT(engine, IsOk());
  auto found = (*engine)->TemplatesByEventManual("demand", "approval_new_step", admin, *type_id);
  ASSERT_THAT(found, IsOk());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().MetaInfo.MailTemplateAssigned, server::seed::kApprovalMail);
  EXPECT_EQ(found->front().MetaInfo.Setter, "ByApproval");
  // Not for a type of another kind or organisation.
  auto other = (*engine)->TemplatesByEventManual("contract", "approval_new_step", admin, *type_id);
  ASSERT_THAT(other, IsOk());
  EXPECT_TRUE(other->empty());

  // A type the template does not list (made before it, say) joins it on the next start.
  ASSERT_TRUE(
      Pool().Exec("UPDATE configurator.task_templates SET meta_info = jsonb_set(meta_info, '{task_object_id}', '[]')"));
  auto again = server::seed::Run(Pool(), {});
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->approval_templates_created, 0);
  auto joined = (*engine)->TemplatesByEventManual("demand", "approval_new_step", admin, *type_id);
  ASSERT_THAT(joined, IsOk());
  EXPECT_EQ(joined->size(), 1u);

  const std::string metas = "SELECT string_agg(meta_info::text, '|' ORDER BY id) FROM configurator.task_templates";
  auto read = [&] {
    auto r = Pool().Exec(metas);
    return r && r->Size() == 1 ? (*r)[0].Text("string_agg") : std::string("?");
  };
  const std::string kept = read();
  ASSERT_THAT(server::seed::Run(Pool(), {}), IsOk());
  EXPECT_EQ(read(), kept);
}

// A stage's task closes when its own stage is decided or the approval succeeds; another stage's
// decision, as in parallel stages, leaves it open. The templates of an installation seeded
// before are mended by a migration, and the test takes them through it as well.
TEST_F(Seed, AStagesTaskClosesOnlyOnItsOwnStage) {
  namespace tasks2 = components::personal_tasks::tasks2;
  ASSERT_TRUE(Pool().Exec(
      "TRUNCATE passport.users, auth.users, subdivisions.subdivisions, password.policy, configurator.task_templates,"
      " seed.approval_task_templates, personal_tasks.tasks CASCADE"));
  auto seeded = server::seed::Run(Pool(), {});
  ASSERT_THAT(seeded, IsOk());
  lib::auth::User admin;
  admin.UserID = seeded->admin_user_id;
  admin.OrganizationID = seeded->organization_id;
  admin.SubdivisionID = seeded->head_subdivision_id;
  auto catalogue = std::make_shared<components::event_lib::Conditions>();
  ASSERT_THAT(components::fsm_conditions::BindAll(*catalogue, std::make_shared<const components::fsm_conditions::Deps>(
                                                                  components::fsm_conditions::Deps{.pool = Pool()})),
              IsOk());
  auto engine = tasks2::Engine::New({.pool = Pool(), .conditions = catalogue});
  ASSERT_THAT(engine, IsOk());
  auto templates = Pool().Exec(
      "SELECT S.object, S.template_id FROM seed.approval_task_templates S WHERE S.organization_id = $1"
      " ORDER BY S.object",
      db::Args(seeded->organization_id));
  ASSERT_TRUE(templates && templates->Size() == 4);

  // The open task of the template for the stage, as the approval's setter makes it.
  auto open = [&](std::uint64_t tmpl, const std::string& object, const std::string& stage) -> tasks2::Task2 {
    auto t = (*engine)->TemplateById(tmpl, admin, server::seed::kApprovalEvent);
    EXPECT_THAT(t, IsOk());
    tasks2::Task2 task;
    if (!t) return task;
    task.MetaInfo = t->MetaInfo;
    task.MetaInfo.ApprovalStep.Guid = stage;
    task.TmplID = tmpl;
    task.Object = task.ParentObject = object;
    task.ObjectID = task.ParentObjectID = 7;
    task.Assignees = {admin.UserID};
    auto id = (*engine)->Set(task, admin);
    EXPECT_THAT(id, IsOk());
    auto read = (*engine)->GetAnyTask(id ? *id : 0);
    EXPECT_THAT(read, IsOk());
    return read ? *read : task;
  };
  auto event = [&](const std::string& object, const std::string& alias, const std::string& stage) {
    lib::business_events::Event e{.Object = object, .ObjectId = 7, .BusinessEvent = alias};
    e.EventData = std::map<std::string, nlohmann::json>{{"context", stage}};
    e.SetUser(admin);
    return e;
  };
  auto check = [&] {
    for (const db::Row& row : *templates) {
      const std::string object = row.Text("object");
      SCOPED_TRACE(object);
      const std::uint64_t tmpl = std::stoull(row.Text("template_id"));
      auto a = open(tmpl, object, "stage-a");
      const auto other = event(object, "approval_finished_step", "stage-b");
      EXPECT_THAT((*engine)->Close(a, other, other, admin, "complete", ""),
                  testsupport::IsError(std::string(tasks2::kRestrictedByConditions)));
      EXPECT_EQ((*engine)->GetAnyTask(a.ID)->State, tasks2::kStateNew);
      const auto own = event(object, "approval_finished_step", "stage-a");
      EXPECT_THAT((*engine)->Close(a, own, own, admin, "complete", ""), IsOk());
      EXPECT_EQ((*engine)->GetAnyTask(a.ID)->State, tasks2::kStateComplete);

      auto b = open(tmpl, object, "stage-b");
      const auto end = event(object, "approval_finished_success_" + object, "stage-a");
      EXPECT_THAT((*engine)->Close(b, end, end, admin, "complete", ""), IsOk());
      EXPECT_EQ((*engine)->GetAnyTask(b.ID)->State, tasks2::kStateComplete);
    }
  };
  check();

  // Templates seeded before the mend close on any stage: the migration gives them the condition.
  ASSERT_TRUE(Pool().Exec("UPDATE configurator.task_templates SET meta_info = meta_info - 'conditions_close'"));
  auto before = open(std::stoull((*templates)[0].Text("template_id")), (*templates)[0].Text("object"), "stage-a");
  const auto other = event(before.Object, "approval_finished_step", "stage-b");
  ASSERT_THAT((*engine)->Close(before, other, other, admin, "complete", ""), IsOk());
  ASSERT_TRUE(Pool().Exec(Migration("0410_seed_stage_tasks_close_on_their_own_stage.sql")));
  check();
}

// The dashboard's tasks to approve, set to "approval" as scripts/run sets it, count the tasks of
// every approval template the seed made and of no other template.
TEST_F(Seed, TheDashboardCountsTheTasksOfEverySeededApprovalTemplate) {
  ASSERT_TRUE(Pool().Exec(
      "TRUNCATE passport.users, auth.users, subdivisions.subdivisions, password.policy, configurator.task_templates,"
      " seed.approval_task_templates, personal_tasks.tasks CASCADE"));
  auto seeded = server::seed::Run(Pool(), {});
  ASSERT_THAT(seeded, IsOk());
  ASSERT_TRUE(
      Pool().Exec("INSERT INTO configurator.task_templates (organization_id, title, meta_info)"
                  " VALUES ($1, 'Напоминание', '{\"task_object\": \"demand\"}')",
                  db::Args(seeded->organization_id)));
  ASSERT_TRUE(Pool().Exec(
      "INSERT INTO personal_tasks.tasks (organization_id, assignees, task_type, date_created, current_task_state)"
      " SELECT $1, ARRAY[$2::bigint], id, now(), 'new' FROM configurator.task_templates WHERE organization_id = $1",
      db::Args(seeded->organization_id, seeded->admin_user_id)));

  namespace w = components::widgets;
  auto settings = w::ReadSettings({{"widget-task-type", "approval"}});
  ASSERT_THAT(settings, IsOk());
  // Every day a work day: only the totals matter here.
  auto same_day = [](const lib::sql::Date& at) -> base::Result<lib::sql::Date> { return at; };
  const w::Widgets widgets({.pool = Pool(), .prev_workday = same_day, .next_workday = same_day, .settings = *settings});
  lib::auth::User admin;
  admin.UserID = seeded->admin_user_id;
  admin.OrganizationID = seeded->organization_id;
  admin.SubdivisionID = seeded->head_subdivision_id;
  auto counts = widgets.UsersTasksGet(admin);
  ASSERT_THAT(counts, IsOk());
  EXPECT_EQ(counts->Total, 4u);
}

}  // namespace
