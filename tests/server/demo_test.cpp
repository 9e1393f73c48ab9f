// The demo configuration on a fresh installation, walked as a newcomer would: the initiator
// signs in and makes a demand of the demo type, starts its approval on the demo route through
// the approval runtime, and the approver's task, set from the stage's event, reaches him by
// mail with the two decision links. A second run changes nothing.
#include "server/demo/demo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/workgroup/workgroup.h"
#include "lib/business_events/business_events.h"
#include "lib/mail_links/tag.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "middleware/deps/deps.h"
#include "server/seed/seed.h"
#include "services/approval_object_fixture.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "support/matchers.h"
#include "support/redis.h"

namespace demo_test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;
namespace ao = services::approval_object;

// One key serves the demo's settings, the task engine's settings and the scrambler behind the mail
// links, so all three work with the same one.
constexpr std::string_view kUrlKey = "demo-test-url-key-0123456789abcdef";
constexpr std::string_view kPublicUrl = "https://tolm.example.org";

// A letter as the task engine handed it over, kept for inspection instead of being sent.
struct Mail {
  std::vector<std::string> to;
  std::string subject;
  std::string body;
};

// Adds to the approval fixture what a demo run needs: the checkout with its templates and sample
// contract, and a storage folder of its own.
class Demo : public approvaltest::ApprovalObjectTest {
 protected:
  void SetUp() override {
    source_ = std::getenv("TOLM_SOURCE_DIR");
    // Stands before the base set-up, so a missing variable stops the test before any service is
    // started.
    ASSERT_NE(source_, nullptr) << "TOLM_SOURCE_DIR names the checkout";
    ApprovalObjectTest::SetUp();
    // A fatal failure or a skip in the base SetUp returns only from that function, so it has to be
    // asked about before going on.
    if (HasFatalFailure() || IsSkipped()) return;
    storage_ = std::filesystem::temp_directory_path() /
               ("demo-storage-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(storage_);
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs when SetUp stopped early, and then there is no folder to remove. The
    // error code keeps a failed removal from throwing.
    if (!storage_.empty()) std::filesystem::remove_all(storage_, ec);
  }

  // Gives the same settings on each call within a test, so a second run differs from the first
  // only in what the database already holds.
  server::demo::Options DemoOptions() const {
    server::demo::Options o;
    o.general = {{"url-id-key", std::string(kUrlKey)},
                 {"elements-salt", "demo_salt"},
                 {"link-secret", "demolinksecret0123456789abcdefghijk"},
                 {"allowed-file-types",
                  "application/zip, application/vnd.openxmlformats-officedocument.wordprocessingml.document"}};
    o.templates = std::string(source_) + "/web/templates/";
    o.storage_dir = storage_.string();
    o.docx_file = std::string(source_) + "/deploy/demo/contract.docx";
    return o;
  }

  static std::string SignIn(std::string_view login, std::string_view password) {
    // Returns the error column, so an empty string means that the sign-in succeeded. The key is
    // the one the seed was run with.
    return Value("SELECT error FROM auth.login('demokey1', '127.0.0.1', $1, $2, '')", db::Args(login, password));
  }

  // What a second run must leave as it is.
  static std::string Counts() {
    // Joins the counts into one string, so a single comparison covers them all. The text of the
    // task templates is included because a rewritten template would leave its count unchanged;
    // ordering by id keeps that text stable.
    return Value(
        "SELECT concat_ws(' ', (SELECT count(*) FROM passport.users), (SELECT count(*) FROM rights.roles),"
        " (SELECT count(*) FROM configurator.roles), (SELECT count(*) FROM configurator.demand_templates),"
        " (SELECT count(*) FROM configurator.procedure_templates),"
        " (SELECT count(*) FROM configurator.contract_templates),"
        " (SELECT count(*) FROM configurator.document_containers), (SELECT count(*) FROM approval.routes),"
        " (SELECT count(*) FROM approval.route_stages), (SELECT count(*) FROM commissions.commission_members),"
        " (SELECT count(*) FROM configurator.task_templates), (SELECT count(*) FROM gpz.gpz),"
        " (SELECT count(*) FROM demand.groups), (SELECT count(*) FROM files.current),"
        " (SELECT count(*) FROM user_classifiers.list_items),"
        " (SELECT string_agg(meta_info::text, '' ORDER BY id) FROM configurator.task_templates))");
  }

  // Points into the environment and is not owned.
  const char* source_ = nullptr;
  std::filesystem::path storage_;
};

TEST_F(Demo, ANewcomersDemandReachesTheApproverWithDecisionLinksAndASecondRunChangesNothing) {
  auto options = testsupport::SharedRedis();
  if (!options) GTEST_SKIP() << testsupport::kNoRedisMessage;
  // The seed comes first: it makes the organization and the head subdivision the demo and the user
  // below belong to.
  auto seeded = server::seed::Run(Pool(), {.app_key = "demokey1"});
  ASSERT_THAT(seeded, IsOk());
  auto demo = server::demo::Run(Pool(), DemoOptions());
  ASSERT_THAT(demo, IsOk());
  ASSERT_TRUE(demo->applied);
  const std::uint64_t org = seeded->organization_id;
  EXPECT_EQ(demo->organization_id, org);

  // Every staff user signs in with the password shown once.
  ASSERT_EQ(demo->accounts.size(), 5u);
  std::map<std::string, server::demo::Account> by_login;
  for (const auto& a : demo->accounts) {
    EXPECT_EQ(a.password.size(), 20u) << a.login;
    // Signs in through the database function with the password just returned, which shows that the
    // stored one matches it.
    EXPECT_EQ(SignIn(a.login, a.password), "") << a.login;
    by_login[a.login] = a;
  }
  const auto& initiator = by_login.at("demo.initiator");
  const auto& approver = by_login.at("demo.approver");
  // The approver's password does not open the initiator's account, so the accounts do not share
  // one.
  EXPECT_EQ(SignIn(initiator.login, approver.password), "INVALID_LOGIN_OR_PASSWORD");
  // The DOCX template is stored with its container type, as the type's page stores one.
  EXPECT_EQ(Value("SELECT count(*) FROM files.current WHERE object_name = 'protocol_template' AND object_value = $1",
                  db::Args(demo->container_type_id)),
            "1");

  // The plan the positions go into, as the back end's plan pages list it.
  EXPECT_EQ(Value("SELECT G.year = extract(year FROM now())::int AND E.plan_type = 'commodity'"
                  " FROM gpz.gpz G JOIN gpz.eis E ON E.gpz_id = G.id WHERE G.id = $1 AND G.organization_id = $2",
                  db::Args(demo->plan_id, org)),
            "t");

  // A position of the demo type fills the portal's plan: the type maps the position's fields, and
  // the region it names is an item of the demo's regions that keeps its OKATO code.
  EXPECT_EQ(Value("SELECT string_agg(k, ',' ORDER BY k) FROM configurator.procedure_templates T,"
                  " jsonb_object_keys(T.meta_info -> 'integration' -> 'gpz') k WHERE T.id = $1",
                  db::Args(demo->procedure_type_id)),
            "ContractEndDate,Currency,Okato,PurchasePlannedDate");
  // Follows the classifier number in the type's form to a classifier of the same organization and
  // wants exactly one item with the code. A reference that leads nowhere gives 0, a doubled item
  // 2.
  EXPECT_EQ(Value("SELECT count(*) FROM configurator.procedure_templates T JOIN user_classifiers.classifiers C"
                  " ON C.classifier_id = (T.meta_info #>> '{forms,gpz,eis_region,e,c,reference}')::bigint"
                  " AND C.organization_id = T.organization_id JOIN user_classifiers.list_items I"
                  " ON I.classifier_id = C.classifier_id AND I.item_view_meta LIKE '%45000000000%' WHERE T.id = $1",
                  db::Args(demo->procedure_type_id)),
            "1");

  // The initiator makes a demand of the demo type in the demo group; it gets its number.
  lib::auth::User who;
  // Stands for the signed-in initiator, put together from the ids that the seed and the demo
  // returned.
  who.UserID = initiator.user_id;
  who.OrganizationID = org;
  who.SubdivisionID = seeded->head_subdivision_id;
  who.Login = initiator.login;
  services::demands::Handles demands{.pool = Pool()};
  ASSERT_TRUE(
      services_.Serve("demands", [demands](lib::rpc::Listener& l) { services::demands::InitServer(demands, l, {}); }));
  auto demands_client = std::make_shared<const services::demands::Client>(services_.Rpc("demands"));
  lib::demands::Template type;
  type.TemplateID = demo->demand_type_id;
  // The demand is added by calling the server object directly. ASSERT cannot be used in a lambda
  // that returns a value, so a failure gives 0 and is caught right after.
  const std::uint64_t demand = [&] {
    services::demands::Server direct(demands);
    auto added = direct.AddItem(
        {.User = who, .TenderObject = "Бумага офисная", .GroupID = demo->demand_group_id, .Template = type});
    EXPECT_THAT(added, IsOk());
    return added ? *added : 0;
  }();
  ASSERT_NE(demand, 0u);
  // The number ends with -1 because this is the first demand of its group.
  EXPECT_THAT(Value("SELECT meta_info ->> 'n' FROM demand.items WHERE id = $1", db::Args(demand)),
              testing::EndsWith("-1"));
  // Rights are stored under the user's id as a JSON key; without this one the initiator could not
  // start the approval.
  EXPECT_EQ(Value("SELECT current_rights -> $2 ? 'demand_approve_start' FROM demand.items WHERE id = $1",
                  db::Args(demand, std::to_string(initiator.user_id))),
            "t");

  // The approval starts on the demo route, its events on a queue of this test.
  auto redis = lib::redis2::RedisClient::NewClient(*options);
  ASSERT_THAT(redis, IsOk());
  // The process id and a random number make the queue's name unique, so runs that share a Redis do
  // not take each other's events.
  auto queue = std::make_shared<lib::redis2::mq::Queue>(
      "demo-events-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()), *redis);
  auto executor = std::make_shared<lib::business_events::DelayedExecutor>();
  // Fired events pass through the delayed executor with a 5 ms delay and end up on this test's
  // queue.
  firer_ = lib::business_events::Firer::New([queue] { return queue; }, executor, std::chrono::milliseconds(5));
  // The services are restarted so that the approval runtime gets the new executor. Stop ends the
  // demands service too, so it is served again and its client is made anew.
  services_.Stop();
  ServeCalendar();
  Start([&](ao::Handles& h) { h.executor = executor; });
  ASSERT_TRUE(
      services_.Serve("demands", [demands](lib::rpc::Listener& l) { services::demands::InitServer(demands, l, {}); }));
  demands_client = std::make_shared<const services::demands::Client>(services_.Rpc("demands"));
  ao::ApprovalObjectParams start;
  start.Object = "demand";
  start.Id = demand;
  start.Action = "approval-start";
  // The route is the one the demo made for demands, passed as text.
  start.Route_id = std::to_string(demo->routes.at("demand"));
  start.Comment = "Прошу согласовать";
  start.User = who;
  start.ObjectData = lib::procedure::ApprovalEntity{};
  start.ObjectData->TemplateId = demo->demand_type_id;
  ASSERT_THAT(client_->Approve(start), IsOk());

  std::optional<lib::business_events::Event> step;
  // Waits up to two seconds, 200 times 10 ms, for the delayed events to leave the executor before
  // the queue is read.
  for (int i = 0; i < 200 && executor->Pending() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Takes events until the stage's opening appears. Other events are passed over, and a pop that
  // brings nothing within a second ends the search.
  for (int i = 0; i < 20 && !step; ++i) {
    auto got = (*redis)->BLPop({queue->Key()}, 1);
    if (!got) break;
    lib::business_events::Event e;
    // The queue item is JSON whose Payload is a string that itself holds JSON, hence the two
    // parsing steps.
    ASSERT_THAT(record::Unmarshal(nlohmann::json::parse(got->second)["Payload"].get<std::string>(), e), IsOk());
    if (e.BusinessEvent == server::seed::kApprovalEvent) step = e;
  }
  // The queue is deleted before the assertion, so a failing test leaves no key in Redis. The
  // outcome of the deletion does not matter.
  [[maybe_unused]] auto gone = (*redis)->Del({queue->Key()});
  ASSERT_TRUE(step.has_value()) << "the stage's opening was not fired";

  // The task engine as the events stand-in drives it: the stage's template sets the task.
  auto made = lib::mail_links::Signer::New(std::string(32, 'k'));
  ASSERT_THAT(made, IsOk());
  // The result has two layers: New may fail, and it may also succeed without giving a signer.
  ASSERT_TRUE(made->has_value());
  auto signer = std::make_shared<const lib::mail_links::Signer>(**made);
  const auto ids = lib::crypto::url::Scrambler::New(std::string(kUrlKey)).value();
  // The letters and their mutex are shared with the callback, which may run on another thread
  // while the test reads them.
  auto mails = std::make_shared<std::vector<Mail>>();
  auto mails_mu = std::make_shared<std::mutex>();
  tasks2::Engine::Handles h{
      .pool = Pool(),
      .work_groups = std::make_shared<const components::workgroup::Store>(
          components::workgroup::Store::Handles{.pool = Pool(), .firer = std::nullopt, .log = std::nullopt}),
      .general = {{"url-id-key", std::string(kUrlKey)}, {"public-url", std::string(kPublicUrl)}}};
  auto objects = std::make_shared<middleware::deps::DemandObjects>(demands_client);
  // The lambda owns the adapter by shared pointer, so the adapter lives as long as the engine
  // keeps the callback.
  h.document_clients["demand"].GetObject = [objects](std::uint64_t id, std::uint64_t user,
                                                     std::initializer_list<bool> flags) {
    return objects->GetObject(id, user, flags);
  };
  // Reads the users straight from the table. One who is deleted, or not of this organization, is
  // left out of the answer without an error.
  h.passport_users = [](std::uint64_t organization, const std::vector<std::uint64_t>& users) {
    std::vector<tasks2::PassportUser> out;
    for (auto id : users) {
      auto row = Pool().Exec(
          "SELECT user_email, user_firstname, user_lastname, subdivision_id FROM passport.users"
          " WHERE organization_id = $1 AND user_id = $2 AND NOT is_deleted",
          db::Args(organization, id));
      if (!row || row->Empty()) continue;
      out.push_back({.UserID = id,
                     .OrganizationID = organization,
                     .SubdivisionID = std::stoull((*row)[0].Text("subdivision_id")),
                     .Email = (*row)[0].Text("user_email"),
                     .UserFirstname = (*row)[0].Text("user_firstname"),
                     .UserLastname = (*row)[0].Text("user_lastname")});
    }
    return base::Result<std::vector<tasks2::PassportUser>>(std::move(out));
  };
  // Counts plain days of 24 hours, weekends included; no calendar is asked.
  h.add_workdays = [](std::uint64_t days, const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
    return lib::sql::Date(at.At() + std::chrono::hours(24 * static_cast<long>(days)));
  };
  h.send_mail = [mails, mails_mu](const std::vector<std::string>& to, std::string_view subject, std::string body, bool,
                                  std::string_view) -> base::Result<> {
    std::lock_guard lock(*mails_mu);
    mails->push_back({to, std::string(subject), std::move(body)});
    return {};
  };
  h.templates = std::string(source_) + "/web/templates/";
  h.mail_tags = [signer, ids](tmpl::Set& set) {
    lib::mail_links::RegisterTag(set, {.signer = signer, .public_url = std::string(kPublicUrl), .ids = ids});
  };
  auto engine = tasks2::Engine::New(std::move(h));
  ASSERT_THAT(engine, IsOk());
  auto templates = (*engine)->TemplatesByEventManual("demand", server::seed::kApprovalEvent, who, demo->demand_type_id);
  ASSERT_THAT(templates, IsOk());
  ASSERT_EQ(templates->size(), 1u);
  auto t = templates->front();
  // Two working copies of the popped event. The setter runs first, on the same template and events
  // that AddTask takes after it.
  auto te = *step;
  auto pe = *step;
  ASSERT_THAT((*engine)->AddTaskByCustomSetter(t, te, pe), IsOk());
  auto task_id = (*engine)->AddTask(te, pe, t, who);
  ASSERT_THAT(task_id, IsOk());
  auto task = (*engine)->GetAnyTask(*task_id);
  ASSERT_THAT(task, IsOk());
  EXPECT_THAT(task->Assignees, ElementsAre(approver.user_id));

  std::vector<Mail> sent;
  // Polls for up to three seconds. The lock is held only for the copy, not during the sleep, so
  // the sender can get in.
  for (int i = 0; i < 300 && sent.empty(); ++i) {
    {
      std::lock_guard lock(*mails_mu);
      sent = *mails;
    }
    if (sent.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exactly one letter, taken as soon as any has arrived.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].to, ElementsAre("demo.approver@example.org"));
  EXPECT_THAT(sent[0].subject, HasSubstr("На вас задача"));
  const std::string link = std::string(kPublicUrl) + "/simple_approval/demand/";
  EXPECT_THAT(sent[0].body, HasSubstr(link));
  // Both links carry the step identifier stored in the task and a tag after "?t=", so each
  // decision leads back to this very approval step.
  EXPECT_THAT(sent[0].body, HasSubstr("/" + task->MetaInfo.ApprovalStep.Guid + "/approve/?t="));
  EXPECT_THAT(sent[0].body, HasSubstr("/" + task->MetaInfo.ApprovalStep.Guid + "/decline/?t="));

  // Again: nothing changes, and no password is shown.
  const std::string before = Counts();
  auto again = server::demo::Run(Pool(), DemoOptions());
  ASSERT_THAT(again, IsOk());
  EXPECT_FALSE(again->applied);
  // Passwords come back only from the run that made the accounts.
  EXPECT_TRUE(again->accounts.empty());
  EXPECT_EQ(Counts(), before);
}

// A database of its own: the demo is made once per installation.
class DemoHalfWay : public Demo {};

// A run that stopped half-way (here at a DOCX template that is no archive) is reported, never
// repeated over what it made.
TEST_F(DemoHalfWay, IsReportedAndNothingIsMadeTwice) {
  auto seeded = server::seed::Run(Pool(), {.app_key = "demokey1"});
  ASSERT_THAT(seeded, IsOk());
  // A mail domain that would change the users' addresses' meaning is refused before anything.
  for (std::string domain : {"", "example.org\r\nBcc: x@y", "a b.org", ".example.org"}) {
    // Starts from good settings and spoils only the domain, so the refusal can have no other
    // cause. The cases are an empty one, one with line breaks, one with a space and one with a
    // leading dot.
    auto refused = DemoOptions();
    refused.mail_domain = domain;
    EXPECT_THAT(server::demo::Run(Pool(), refused), testsupport::IsErrorCode(base::Code::kInvalid)) << domain;
  }
  // No run has been recorded so far, so the refused domains do not count as a half-finished demo.
  EXPECT_EQ(Value("SELECT count(*) FROM seed.demo"), "0");
  auto options = DemoOptions();
  // Not a DOCX: refused as the container type's page refuses one, and stored nowhere.
  const auto broken = storage_ / "broken.docx";
  std::ofstream(broken) << "no archive";
  options.docx_file = broken.string();
  // The prefix of the message names the step that stopped, the container type.
  EXPECT_THAT(server::demo::Run(Pool(), options), testsupport::IsErrorMatching(HasSubstr("demo: container type: ")));
  EXPECT_EQ(Value("SELECT count(*) FROM files.current"), "0");
  // Counted after the broken run, so users it had already made are part of the figure.
  const std::string users = Value("SELECT count(*) FROM passport.users");
  // The settings are good this time, yet the run ends in a conflict: what the first one left
  // behind is neither continued nor made again.
  auto second = server::demo::Run(Pool(), DemoOptions());
  EXPECT_THAT(second, testsupport::IsErrorCode(base::Code::kConflict));
  EXPECT_EQ(Value("SELECT count(*) FROM passport.users"), users);
}

}  // namespace
}  // namespace demo_test
