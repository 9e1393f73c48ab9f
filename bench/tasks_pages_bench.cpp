// The task pages, signed in, through the application's router, over 1,000,000 stored tasks on
// 999,000 procedures and one procedure carrying 1,000 tasks the user sees; the procedures are
// read through the back end's stand-in, as the pages read them.
//
//   BM_TaskPagesDocumentList  GET /tasks/documenttasks/procedure/:id/ listing its 1,000 tasks
//   BM_TaskPagesView          GET /tasks/task/:id/ of one of them
//   BM_TaskPagesClose         GET /tasks/task/:id/close/, a new open task each repetition
//   BM_TaskPagesAdd           POST of the add dialog, a new task on the procedure each repetition
//
// One request per repetition; the median and p95 over the repetitions are the figures. Needs
// TOLM_BENCH_PG (a migrated database, copied for this benchmark on every run) and
// TOLM_BENCH_REDIS (TOLM_BENCH_REDIS_PASSWORD); the templates come from the source tree.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/event_log/event_log.h"
#include "components/personal_tasks/feed/feed.h"
#include "components/personal_tasks/tasks2/import.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/workgroup/workgroup.h"
#include "controller/common/header.h"
#include "controller/tasks/tasks.h"
#include "lib/crypto/url/url.h"
#include "middleware/deps/deps.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "server/vezede/vezede.h"
#include "services/procedure/client.h"

#include "pages_support.h"
#include "standins.h"
#include "support.h"
#include "tasks_support.h"
#include "units_support.h"

namespace bench::tasks_pages_bench {

namespace tasks2 = components::personal_tasks::tasks2;

constexpr std::string_view kAppKey = "benchtaskpages";
constexpr std::string_view kCookieKey = "benchtp";
constexpr std::string_view kPassword = "bench password";
// The same role is the key in the procedure's work group and the role the template names for
// assignees, visibility and access. If the two differed, the template's role would find no user in
// the group.
constexpr std::uint64_t kRole = 49001;
// Stored as the procedure's template_id and named in the task template's task_object_id, which
// ties the template to this procedure.
constexpr std::uint64_t kProcedureType = 49501;
// Task n = 2000 is on the user's procedure and open. Task n = 2001 is on the procedure's id plus
// 2001, has type 1 + 2001 % 20 = 2, is "new" because 2001 % 3 = 0, and gives its view right to
// user 1000 + 2001 % 997 = 1007.
constexpr int kTasks = 1'000'000;
constexpr int kOpenToClose = 400;  // more than the repetitions

struct Stack : bench::PageStack {
  BackendStandin backend;
  std::string cookies;
  std::string session;
  std::string list;
  std::string view;
  std::vector<std::string> closes;
  // The next unused entry of closes. It lives in the static Stack and so runs on across
  // repetitions, which keeps a task from being closed twice.
  std::size_t next_close = 0;
  std::string add;
  std::string add_body;
};

// The user's procedure, 999,000 others, their tasks, and a manual template for the procedure.
void Fill(db::Pool& p, std::uint64_t org, std::uint64_t user, std::uint64_t& procedure) {
  // Rights are an object from user id to a list of rights: user 7 would give {"7":
  // ["view_procedure"]}.
  const std::string viewer = "{\"" + std::to_string(user) + "\": [\"view_procedure\"]}";
  procedure = One(p,
                  "INSERT INTO procedure_1.procedures (organization_id, number, template_id, meta_info, current_rights)"
                  " VALUES ($1, 'П-1', $2, '{}', $3::jsonb) RETURNING id",
                  db::Args(org, kProcedureType, viewer));
  Exec(p,
       "INSERT INTO workgroups.items (object_id, users) VALUES (objects.get_object_id('procedure', $1, true, 0),"
       " jsonb_build_array(jsonb_build_object($2::text, jsonb_build_array($3::bigint))))"
       // The document's registration made its group already.
       " ON CONFLICT (object_id) DO UPDATE SET users = EXCLUDED.users",
       db::Args(procedure, std::to_string(kRole), user));

  // The indexes are dropped for the load, so that the insert does not update each of them for a
  // million rows. Their definitions must be saved first, as the catalogue forgets them with the
  // drop. Primary keys stay, because DROP INDEX refuses an index that a constraint owns.
  std::vector<std::string> indexes;
  auto defs = p.Exec(
      "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'personal_tasks'"
      " AND tablename IN ('tasks', 'task_numbers') AND indexname NOT LIKE '%_pkey'");
  if (!defs) Die(defs.error().Text());
  for (const auto& row : *defs) {
    indexes.push_back(row.Text("indexdef"));
    Exec(p, "DROP INDEX personal_tasks." + row.Text("indexname"));
  }
  std::cerr << "writing " << kTasks << " tasks...\n";
  // Every thousandth task is on the user's procedure, open, and his to view and close.
  Exec(p,
       "INSERT INTO personal_tasks.tasks (organization_id, user_id, assignees, assignees_meta, date_created,"
       " date_updated, due_date, object, object_id, parent_object, parent_object_id, task_type, current_task_state,"
       " meta_info, rights)"
       " SELECT $1, $2, ARRAY[$2::bigint], jsonb_build_array(jsonb_build_object('q', $2::bigint, 'p', 'Фамилия')),"
       "  now() - (n % 20000) * interval '1 hour', now() - (n % 20000) * interval '1 hour',"
       "  now() + interval '2 days', 'procedure', CASE WHEN n % 1000 = 0 THEN $3 ELSE $3 + n END,"
       "  'procedure', CASE WHEN n % 1000 = 0 THEN $3 ELSE $3 + n END, 1 + n % 20,"
       "  CASE WHEN n % 1000 = 0 OR n % 3 = 0 THEN 'new' WHEN n % 3 = 1 THEN 'complete' ELSE 'canceled' END,"
       "  jsonb_build_object('title', 'Проверка', 'default_title', 'Проверить документ ' || n,"
       "    'manual_close', true, 'manual_cancel', true, 'organization_id', $1::bigint),"
       "  CASE WHEN n % 1000 = 0 THEN jsonb_build_object($2::text, jsonb_build_array('right_view', 'right_close'))"
       "       ELSE jsonb_build_object((1000 + n % 997)::text, jsonb_build_array('right_view')) END"
       " FROM generate_series(1, $4::int) n",
       db::Args(org, user, procedure, kTasks));
  std::cerr << "building " << indexes.size() << " indexes...\n";
  // Each saved indexdef is a full CREATE INDEX statement and can be run as it stands.
  for (const auto& def : indexes) Exec(p, def);
  // VACUUM sets the visibility map, which index-only scans rely on, and ANALYZE refreshes the
  // planner's statistics. VACUUM cannot run inside a transaction block, so each table gets a
  // statement of its own.
  Exec(p, "VACUUM ANALYZE personal_tasks.tasks");
  for (const char* table : {"task_viewers", "open_assignments", "task_numbers", "number_piece_counts"})
    Exec(p, std::string("VACUUM ANALYZE personal_tasks.") + table);
}

// An array with one template. The uniqueness rule says CREATE for existing, closed and canceled
// tasks alike, because the add benchmark posts to the same procedure every time. Work days are
// off, which fits Build giving the engine no add_workdays function.
std::string TemplateJson() {
  return std::string(R"([{"title": "Проверка", "event": ["manual"], "is_deleted": false, "meta_info": {)"
                     R"("title": "Проверка", "components": {"use_chat": true}, "event": ["manual"],)"
                     R"("unique_in_document": {"if_exists": "CREATE", "if_closed": "CREATE", "if_canceled": "CREATE"},)"
                     R"("assignees": {"rule": "role", "Context": [)") +
         std::to_string(kRole) + R"(]}, "visibility": [)" + std::to_string(kRole) + R"(], "access": [)" +
         std::to_string(kRole) +
         R"(], "manual_close": true, "manual_cancel": true, "task_object": "procedure", "task_object_id": [)" +
         std::to_string(kProcedureType) +
         R"(], "default_title": "Проверить", "days_to_complete": 2, "workdays": false}}])";
}

Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("tasks_pages");
  const auto [org, user] =
      NewHolder(p, kAppKey, {.login_prefix = "bench-tp-", .lastname = "Задачин", .role_name = "Задачи", .rights = "{}"},
                kPassword);
  std::uint64_t procedure = 0;
  Fill(p, org, user, procedure);
  // An empty catalogue is enough for the import, as the template names no conditions.
  const components::event_lib::Conditions catalogue;
  if (auto loaded = tasks2::ImportTemplates(p, org, TemplateJson(), catalogue); !loaded) Die(loaded.error().Text());
  const std::uint64_t tmpl =
      One(p, "SELECT id FROM configurator.task_templates WHERE organization_id = $1", db::Args(org));
  // Takes 400 of the 1,000 open tasks on the procedure, in id order.
  const std::vector<std::uint64_t> open =
      Column(Query(p,
                   "SELECT id FROM personal_tasks.tasks WHERE parent_object = 'procedure' AND parent_object_id = $1"
                   " AND current_task_state = 'new' ORDER BY id LIMIT $2",
                   db::Args(procedure, kOpenToClose)));

  auto ids = lib::crypto::url::Scrambler::New("bench-task-pages").value();
  s.ServeAuth(kAppKey, kCookieKey);
  s.backend = bench::ServeBackendStandin(standins::backend::Handles{.pool = p, .ids = ids}, *s.locator);
  auto procedures = std::make_shared<const services::procedure::Backend>(
      std::make_shared<const lib::backend::Transport>(*s.locator, lib::backend::Family::kProcedure,
                                                      "procedure.backend"),
      ids);
  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.procedure = std::make_shared<const services::procedure::Client>(procedures);
  auto client = std::make_shared<middleware::deps::BackendObjects<services::procedure::Client>>(deps.clients.procedure);
  deps.clients.document_entity_clients["procedure"] = client;
  deps.work_groups = std::make_shared<const components::workgroup::Store>(
      components::workgroup::Store::Handles{.pool = p, .firer = std::nullopt, .log = components::event_log::Store(p)});
  tasks2::Engine::Handles h{.pool = p, .work_groups = deps.work_groups, .general = {}};
  // The engine reads procedures through the same client as the pages. The lambda holds a shared
  // pointer to it, so the client lives as long as the engine keeps the function.
  h.document_clients["procedure"].GetObject = [client](std::uint64_t id, std::uint64_t u,
                                                       std::initializer_list<bool> flags) {
    return client->GetObject(id, u, flags);
  };
  h.passport_users = tasks_support::PassportUsers(p);
  h.feed.emplace(p);
  h.log.emplace(p);
  auto engine = tasks2::Engine::New(std::move(h));
  if (!engine) Die(engine.error().Text());
  // The engine has to be in deps before Route and Start receive them.
  deps.tasks = *engine;
  controller::common::DocumentGUIData header({.demands = nullptr, .contracts = nullptr, .ids = ids});
  s.Start(deps, controller::tasks::Route(deps, std::move(header)));

  const std::string key = ids.EncryptURLUint(procedure);
  s.list = "/tasks/documenttasks/procedure/" + key + "/";
  // The last open task is kept for the view page and the loop stops one short of it: with 400 ids,
  // index 399 is viewed and 0 to 398 are closed. The viewed task therefore stays open and keeps
  // its close button.
  s.view = "/tasks/task/" + ids.EncryptURLUint(open.back()) + "/";
  for (std::size_t i = 0; i + 1 < open.size(); ++i)
    s.closes.push_back("/tasks/task/" + ids.EncryptURLUint(open[i]) + "/close/");
  s.add = s.list + "add/";
  s.cookies = SignInCookies(*s.auth, "bench-tp-" + std::to_string(org), kPassword);
  // The dialog's input names are salted with the session id, the cookie "uid".
  const std::size_t uid = s.cookies.find("uid=") + 4;
  // Cuts out the value between "uid=" and the next semicolon: "uid=abc; x=1" gives "abc". If the
  // cookie comes last, find answers npos and substr takes the rest of the text.
  s.session = s.cookies.substr(uid, s.cookies.find(';', uid) - uid);
  // The body is one pair, the salted name of the template field and the template's id. It holds
  // only for this session, so the cookies sent with it must be the same ones.
  s.add_body = server::MD5Hex("tid" + s.session) + "=" + std::to_string(tmpl);
  return s;
}

void BM_TaskPagesDocumentList(benchmark::State& state) {
  Stack& s = Build();
  GetEach(state, *s.app, s.list, s.cookies, "data-test=\"document-task\"");
}

void BM_TaskPagesView(benchmark::State& state) {
  Stack& s = Build();
  GetEach(state, *s.app, s.view, s.cookies, "data-test=\"act-close\"");
}

void BM_TaskPagesClose(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    // Running out of prepared tasks is reported as an error, since closing a task again would time
    // something else. SkipWithError does not leave the loop by itself, hence the break.
    if (s.next_close >= s.closes.size()) {
      state.SkipWithError("no open task left");
      break;
    }
    http::Response w;
    s.app->Router().ServeHTTP(w, SignedIn(s.cookies, "GET", s.closes[s.next_close++]));
    // The JSON answer ends with a line break.
    if (!w.Body().starts_with(R"({"s":true,"r":""})")) {
      state.SkipWithError(w.Body().substr(0, 200).c_str());
      break;
    }
  }
}

void BM_TaskPagesAdd(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    auto r = SignedIn(s.cookies, "POST", s.add, s.add_body);
    // A browser sends this header with a form posted from the site's own page; the request is
    // built by hand, so it is set here.
    r.header.Set("Sec-Fetch-Site", "same-origin");
    http::Response w;
    s.app->Router().ServeHTTP(w, r);
    // Only the start of the new task's address is compared, because its id differs with every add.
    if (w.Body().find(R"("s":true,"r":"/tasks/task/)") == std::string::npos) {
      state.SkipWithError(w.Body().substr(0, 200).c_str());
      break;
    }
  }
}

// Benchmarks run in this order by default, so the two pages that only read are timed before tasks
// are closed and added.
BENCHMARK(BM_TaskPagesDocumentList)->Apply(Repeated);
BENCHMARK(BM_TaskPagesView)->Apply(Repeated);
BENCHMARK(BM_TaskPagesClose)->Apply(Repeated);
BENCHMARK(BM_TaskPagesAdd)->Apply(Repeated);

}  // namespace bench::tasks_pages_bench
