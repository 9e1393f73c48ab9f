// Task assignment with its feed lines and mail notices, and the condition checks and sentences.
//
//   BM_TaskAssign50            a demand task handed to 50 subscribed users: 50 feed lines and
//                              50 rendered mails on the queue
//   BM_TaskAssign50Procedure   the same on a procedure with 10 lots: each mail gathers the
//                              procedure's files, the lot list and each lot's files
//   BM_TaskChainConditions10   a list of 10 conditions through the bound catalogue
//   BM_TaskCondToText20        20 sentences, container-type names and field labels read
//
// Needs TOLM_BENCH_PG (a key=value connection text of a migrated database; every run fills a
// fresh copy of it) and TOLM_BENCH_REDIS (host:port, TOLM_BENCH_REDIS_PASSWORD). The lots come
// from the program, not from the outside back end.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/personal_tasks/feed/feed.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/workgroup/workgroup.h"
#include "lib/files/link.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "platform/db/db.h"
#include "services/sendmail/sendmail.h"
#include "services/storage/server.h"

#include "redis_support.h"
#include "support.h"
#include "tasks_support.h"

namespace bench::task_assign_bench {

using bench::Die;
using bench::Exec;
using bench::One;
namespace tasks2 = components::personal_tasks::tasks2;

// The organisation's id doubles as the id and one-label path of its head unit, and the users hang
// directly under that unit.
constexpr std::uint64_t kOrganization = 961001;
// The same number is written out as text in the users' subscriptions and as a plain 21 in the
// event of BM_TaskChainConditions10; change all of them together.
constexpr std::uint64_t kTemplate = 21;
// The lots take the ids right after this one, 961101 to 961110, so that range must stay clear of
// other fixture ids; the demand uses 961200.
constexpr std::uint64_t kProcedure = 961100;
constexpr int kUsers = 50;
constexpr int kLots = 10;

// One fixture shared by all four benchmarks. Build fills it once, and the benchmarks copy the
// tasks out of it before changing them, so the order they run in does not matter.
struct Stack {
  std::optional<db::Pool> pool;
  std::shared_ptr<lib::redis2::RedisClient> redis;
  std::shared_ptr<lib::redis2::mq::Queue> queue;
  // A second connection pool to the same Redis, for looking at the mail queue's key directly and
  // not through the queue itself.
  std::shared_ptr<lib::redis2::Pool> raw;
  std::shared_ptr<const tasks2::Engine> engine;
  std::vector<std::uint64_t> users;
  tasks2::Task2 demand_task;
  tasks2::Task2 procedure_task;
  // Twenty entries, with the object_is_any condition first; BM_TaskChainConditions10 relies on
  // that position.
  std::vector<components::event_lib::Condition> sentences;
};

// Writes the task's row and returns the matching task in memory. The row's meta_info stays empty:
// title, mail template and object data exist only in the returned value, so callers must pass that
// value on instead of loading the task by its id. The object is its own parent.
tasks2::Task2 TaskOn(Stack& s, const std::string& object, std::uint64_t id) {
  tasks2::Task2 t;
  t.ID = One(*s.pool,
             "INSERT INTO personal_tasks.tasks (organization_id, user_id, object, object_id, parent_object,"
             " parent_object_id, task_type, meta_info) VALUES ($1, 0, $2, $3, $2, $3, $4, '{}') RETURNING id",
             db::Args(kOrganization, object, id, kTemplate));
  t.TmplID = kTemplate;
  t.Object = t.ParentObject = object;
  t.ObjectID = t.ParentObjectID = id;
  t.MetaInfo.OrganizationID = kOrganization;
  t.MetaInfo.DefaultTitle = "Проверить документы";
  t.MetaInfo.MailTemplateAssigned = "mail/tasks/assigned.html";
  t.MetaInfo.Components["use_chat"] = true;
  // The optional has to be filled before the next line writes through it; BM_TaskChainConditions10
  // also writes through it without checking.
  t.MetaInfo.ObjectMetaInfo.emplace();
  t.MetaInfo.ObjectMetaInfo->Entity_number = "П-" + std::to_string(id);
  return t;
}

// Returns the one fixture, filling it on the first call. The engine marks it as built although the
// tasks and sentences are added after it: a failed step on the way ends the process through Die,
// so no later call meets a half-filled fixture.
Stack& Build() {
  static Stack s;
  if (s.engine) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("task_assign"), {.max_open = 4, .max_idle = 4});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  const lib::redis2::Options redis = bench::RedisOptions();
  auto client = lib::redis2::RedisClient::NewClient(redis);
  if (!client) Die(client.error().Text());
  s.redis = *client;
  s.queue = std::make_shared<lib::redis2::mq::Queue>("task-assign-bench", s.redis);
  s.raw = std::make_shared<lib::redis2::Pool>(redis);

  db::Pool& p = *s.pool;
  Exec(p,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
       " VALUES ($1, $1, 'Головная', $2::ltree)",
       db::Args(kOrganization, std::to_string(kOrganization)));
  for (int i = 0; i < kUsers; ++i) {
    const auto id = One(p,
                        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname,"
                        " user_middlename, user_lastname, user_email) VALUES ($1, $1, $2, 'Имя', 'Отчество',"
                        " 'Фамилия', $2 || '@example.org') RETURNING user_id",
                        db::Args(kOrganization, "bench" + std::to_string(i)));
    // Subscribes the user to the mails of the one template, listed by its id as text. Assign later
    // demands exactly one queued mail per user, so a user left out here would fail the benchmark.
    Exec(p, "SELECT personal_settings.modify_subscriptions($1, '{}', '{}', $2::jsonb)",
         db::Args(id, R"({"smtp_task_user_assigned": ["21"], "smtp_task_user_unassigned": ["21"]})"));
    s.users.push_back(id);
  }
  // Kind, id and counter together make the name, for example "procedure_lot961101-0.pdf", so no
  // two rows share one.
  auto file = [&](const std::string& kind, std::uint64_t id, int n) {
    Exec(p,
         "INSERT INTO files.files (file_id, version_id, bucket, object_name, object_value, file_name, file_path,"
         " changer_id, organization_id) VALUES (nextval('files.file_id_seq'), 1, 'hisgqdrliab', $1, $2, $3,"
         " '/protected/b/' || $3, 0, $4)",
         db::Args(kind, id, kind + std::to_string(id) + "-" + std::to_string(n) + ".pdf", kOrganization));
  };
  // Three files on the procedure and three on each of its ten lots make 33 for the procedure task;
  // the demand task has three.
  for (int n = 0; n < 3; ++n) file("procedure", kProcedure, n);
  for (int l = 1; l <= kLots; ++l)
    for (int n = 0; n < 3; ++n) file("procedure_lot", kProcedure + static_cast<std::uint64_t>(l), n);
  for (int n = 0; n < 3; ++n) file("demand", 961200, n);
  const auto tmpl = One(p,
                        "INSERT INTO configurator.procedure_templates (template_name, organization_id)"
                        " VALUES ('Конкурс', $1) RETURNING id",
                        db::Args(kOrganization));
  // Its generated id goes into the container-type sentences below.
  const auto dc = One(p,
                      "INSERT INTO configurator.document_containers (title, organization_id, object, object_id)"
                      " VALUES ('Протокол', $1, 'procedure', $2) RETURNING id",
                      db::Args(kOrganization, tmpl));
  // The field name must equal the placeholder in the form-element sentences below, which is how
  // the label is found.
  Exec(p,
       "INSERT INTO elements.fields (organization_id, field_type, field_name, field_label)"
       " VALUES ($1, 1, 'BenchFieldAaaaaaaaaa', 'Сумма')",
       db::Args(kOrganization));
  // Gives the planner statistics for the rows just loaded, before anything is timed.
  Exec(p, "ANALYZE");

  auto catalogue = std::make_shared<components::event_lib::Conditions>();
  auto deps = std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = p});
  // The conditions are bound before the engine receives the catalogue. The dependencies carry the
  // pool alone, which limits the conditions that can be evaluated here.
  if (auto bound = components::fsm_conditions::BindAll(*catalogue, deps); !bound) Die(bound.error().Text());
  // The mail client gets the very queue whose key Assign empties and counts.
  auto mail = std::make_shared<const services::sendmail::Client>([q = s.queue] { return q; });
  auto links = lib::files::Links::New("linksecretlinksecretlinksecret0123");
  if (!links) Die(links.error().Text());
  auto storage = std::make_shared<const services::storage::Server>(
      services::storage::Handles{.pool = p, .firer = std::nullopt, .links = *links});
  tasks2::Engine::Handles h{
      .pool = p,
      .work_groups = std::make_shared<const components::workgroup::Store>(
          components::workgroup::Store::Handles{.pool = p, .firer = std::nullopt, .log = std::nullopt}),
      .general = {{"public-url", "https://tolm.example.org"}}};
  h.passport_users = bench::tasks_support::PassportUsers(p);
  // This callback and the next hold their service by shared pointer, since the engine keeps being
  // used after Build's locals are gone.
  h.send_mail = [mail](const std::vector<std::string>& to, std::string_view subject, std::string body, bool html,
                       std::string_view type) { return mail->Send(to, subject, std::move(body), html, type); };
  h.object_files = [storage](std::string_view kind, std::uint64_t id, std::uint64_t rows, std::uint64_t page) {
    services::storage::request::GetObjectFiles r;
    r.ObjectName = std::string(kind);
    r.ObjectValue = id;
    r.Limiter.RowsLimit = rows;
    r.Limiter.Current = page;
    return storage->GetAllObjectFiles(r);
  };
  // Lot ids must match the file rows written above: for procedure 961100, index 0 gives lot 961101
  // with number 1 and index 9 gives 961110 with number 10. Otherwise the mails would find no lot
  // files.
  h.procedure_lots = [](std::uint64_t procedure, std::uint64_t) -> base::Result<std::vector<lib::procedure::Lot>> {
    std::vector<lib::procedure::Lot> lots(kLots);
    for (int l = 0; l < kLots; ++l) {
      lots[static_cast<std::size_t>(l)].ID = procedure + 1 + static_cast<std::uint64_t>(l);
      lots[static_cast<std::size_t>(l)].Values["lot_number"].Value = l + 1;
    }
    return lots;
  };
  h.feed.emplace(p);
  h.conditions = catalogue;
  h.templates = bench::SourcePath("web/templates");
  auto engine = tasks2::Engine::New(std::move(h));
  if (!engine) Die(engine.error().Text());
  s.engine = *engine;
  s.demand_task = TaskOn(s, "demand", 961200);
  s.procedure_task = TaskOn(s, "procedure", kProcedure);

  using components::event_lib::Condition;
  auto entry = [](const std::string& alias, const std::string& context) {
    Condition c;
    c.Alias = alias;
    c.Context = nlohmann::json::parse(context);
    return c;
  };
  // Four rounds of five kinds give the 20 sentences that BM_TaskCondToText20 is named after.
  for (int i = 0; i < 4; ++i) {
    s.sentences.push_back(entry("cnd_obj_evnt__object_is_any", R"({"objects": ["contract", "procedure_lot"]})"));
    s.sentences.push_back(
        entry("cnd_obj_evnt__doc_container_type_is_any", "{\"container_type\": [" + std::to_string(dc) + "]}"));
    s.sentences.push_back(entry("cnd_obj_tsk__current_state_is_any",
                                R"({"states": ["state_contract_progress", "state_contract_signed"]})"));
    s.sentences.push_back(entry("cnd_obj_tsk__form_element_value_equ_substring",
                                R"({"placeholder": "BenchFieldAaaaaaaaaa", "equality": "равен", "substring": "1"})"));
    s.sentences.push_back(
        entry("cnd_obj_tsk__object_type_is_any", R"({"object": "gpz_item", "template_ids": [3, 7]})"));
  }
  return s;
}

// Times the engine's Assign alone; emptying the queue, copying the task and counting the mails
// happen while the clock is paused. The member pointer picks the task. Only the queue is reset
// between repetitions: rows written to the database by earlier ones stay.
void Assign(benchmark::State& state, tasks2::Task2 Stack::*which) {
  Stack& s = Build();
  auto raw = s.raw;
  for (auto _ : state) {
    // Without this the second repetition would count 100 mails instead of 50.
    state.PauseTiming();
    (void)raw->Do({"DEL", s.queue->Key()});
    // A fresh copy each time, so that nothing a call changes in the task reaches the next one.
    tasks2::Task2 task = s.*which;
    state.ResumeTiming();
    if (auto done = s.engine->Assign(task, s.users, tasks2::AutomaticUser()); !done) {
      state.SkipWithError(done.error().Text().c_str());
      break;
    }
    state.PauseTiming();
    // The mails must all be on the list when Assign returns, and nothing else may take them off,
    // or the count falls short of 50.
    auto queued = raw->Do({"LLEN", s.queue->Key()});
    if (!queued || queued->integer != kUsers) {
      state.SkipWithError("not every mail was queued");
      break;
    }
    state.ResumeTiming();
  }
}

void BM_TaskAssign50(benchmark::State& state) { Assign(state, &Stack::demand_task); }
void BM_TaskAssign50Procedure(benchmark::State& state) { Assign(state, &Stack::procedure_task); }

void BM_TaskChainConditions10(benchmark::State& state) {
  Stack& s = Build();
  tasks2::Task2 task = s.demand_task;
  // One of the two objects the first sentence lists, so the condition holds.
  task.EventObject = "contract";
  task.MetaInfo.ObjectMetaInfo->StateAlias = "state_contract_progress";
  using components::event_lib::Condition;
  std::vector<Condition> list;
  // Guards that read the task and the event only: the documents' clients are not wired here.
  for (int i = 0; i < 10; ++i) list.push_back(s.sentences[0]);
  // Filed under the same name the event carries below.
  task.MetaInfo.Conditions["manual"] = list;
  lib::business_events::Event e;
  e.BusinessEvent = "manual";
  e.EventData = std::map<std::string, nlohmann::json>{{"task_template_id", 21}};
  lib::auth::User user;
  user.UserID = s.users.front();
  user.OrganizationID = kOrganization;
  for (auto _ : state) {
    // This copy is inside the timed part, so its cost belongs to the figure.
    tasks2::Task2 t = task;
    auto passed = s.engine->ChainConditions(t, e, user, "");
    // An error and a plain "no" both end the run: a list that stopped at a failed condition would
    // be timed too short.
    if (!passed || !*passed) {
      state.SkipWithError("the conditions did not hold");
      break;
    }
  }
}

void BM_TaskCondToText20(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    // The summed length gives the texts a use, so the compiler cannot drop the work; the texts
    // themselves are not checked.
    std::size_t bytes = 0;
    for (const auto& c : s.sentences) bytes += s.engine->CondToText(c).size();
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_TaskAssign50)->Apply(bench::Repeated);
// With 20 repetitions the p95 is the 19th of the sorted times, the second slowest, so it is
// coarser than the others' 285th of 300.
BENCHMARK(BM_TaskAssign50Procedure)->Apply(bench::RepeatedFew);
BENCHMARK(BM_TaskChainConditions10)->Apply(bench::Repeated);
BENCHMARK(BM_TaskCondToText20)->Apply(bench::Repeated);

}  // namespace bench::task_assign_bench
