// The event-log pages of contracts, signed in, through the application's router, over an event
// log of 5,000,000 entries: one contract holds 100,000 of them on its own log object, another
// has a tree of 500 log objects (itself and 499 payment stages) holding 100,000 more, and the
// rest lie on 48,000 other documents' objects. Entries of every kind interleave, as written
// over time.
//
//   BusinessLogContractPage          GET /business_logs/contract/:id/ of the large log: page 1
//   BusinessLogContractPageFiltered  the same, updates of one user, page 40
//   BusinessLogGenericTree           GET /bl/contract/:id/ of the 500-object tree: page 1
//   BusinessLogGenericTreeFiltered   the same, two objects of the tree and a tag, page 3
//
// The indexes the pages rely on: log_entries_object_filters (an object's entries newest first,
// carrying what the filters read: counts and page choice never touch the table),
// log_objects_path (the tree below a document), the unique (organization_id, object_name,
// object_value) of log_objects (the document's own object), pointers_object and log_entries_pkey
// (the page's own rows).
//
// One request per repetition; the median and p95 over the repetitions are the figures. Needs
// TOLM_BENCH_PG, a libpq connection text of a migrated database (copied for this benchmark on
// every run), and TOLM_BENCH_REDIS (TOLM_BENCH_REDIS_PASSWORD); the templates come from the
// source tree.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "controller/business_logs/business_logs.h"
#include "controller/common/header.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "middleware/deps/deps.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/contract/client.h"
#include "services/contract/server.h"

#include "contracts_support.h"
#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::business_logs_bench {

constexpr std::string_view kAppKey = "benchblog";
constexpr std::string_view kCookieKey = "benchb";
constexpr std::string_view kPassword = "bench password";
constexpr std::uint64_t kRole = 48001;
constexpr int kEntries = 5'000'000;
constexpr int kOtherObjects = 48'000;
constexpr int kStages = 499;

struct Stack : bench::PageStack {
  std::string cookies;
  std::string large;     // the per-kind page of the contract with 100,000 entries
  std::string filtered;  // the same, filtered, deep in the list
  std::string tree;      // the generic page of the contract with 500 objects
  std::string objects;   // the same, two objects and a tag
};

// Two contracts the user may read, the tree of the second one, and the entries.
void FillLog(db::Pool& p, std::uint64_t org, std::uint64_t user, std::uint64_t& large, std::uint64_t& tree) {
  Exec(p,
       "INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info)"
       " VALUES ('Поставка', $1, $2::jsonb)",
       db::Args(org, contracts_support::TypeMeta(kRole)));
  const auto contracts = Column(
      Query(p,
            "INSERT INTO contracts.contracts (template_id, organization_id, user_id, meta_info, current_rights)"
            " SELECT (SELECT min(template_id) FROM configurator.contract_templates WHERE organization_id = $1), $1, $2,"
            " jsonb_build_object('cs', jsonb_build_object('ID', 1, 'Title', 'Проект', 'Alias', 'state_initial'),"
            "   'f', (SELECT meta_info -> 'f' FROM configurator.contract_templates WHERE organization_id = $1 LIMIT 1),"
            "   'form_values', jsonb_build_object('contract_number', jsonb_build_object('v', 'К-' || n),"
            "     'contract_object', jsonb_build_object('v', 'Бумага'))),"
            " jsonb_build_object($2::bigint::text, jsonb_build_array('contract_edit', 'contract_view'))"
            " FROM generate_series(1, 2) n ORDER BY n RETURNING contracts_id",
            db::Args(org, user)));
  large = contracts.at(0);
  tree = contracts.at(1);
  Exec(p,
       "INSERT INTO contracts.contract_rights (item_id, user_id, rights) SELECT contracts_id, $2,"
       " '{contract_edit,contract_view}' FROM contracts.contracts WHERE organization_id = $1",
       db::Args(org, user));

  std::cerr << "writing the log objects...\n";
  Exec(p, "SELECT event_log.add_object($1, 'contract', $2, '', 0, 'Договор К-1')", db::Args(org, large));
  Exec(p, "SELECT event_log.add_object($1, 'contract', $2, '', 0, 'Договор К-2')", db::Args(org, tree));
  Exec(p,
       "SELECT count(event_log.add_object($1, 'contract_payments', $2 * 1000 + n, 'contract', $2,"
       " 'Этап ' || n)) FROM generate_series(1, $3::int) n",
       db::Args(org, tree, kStages));
  Exec(p,
       "INSERT INTO event_log.log_objects (object_id, organization_id, object_name, object_value, readble_name,"
       " object_path) SELECT id, $1, 'contract', 1000000 + n, 'Договор ' || n, id::text::ltree FROM"
       " (SELECT nextval(pg_get_serial_sequence('event_log.log_objects', 'object_id')) AS id, n"
       "  FROM generate_series(1, $2::int) n) s",
       db::Args(org, kOtherObjects));

  std::cerr << "writing " << kEntries << " log entries...\n";
  // Every 50th entry is the large contract's, every 50th after it one of the tree's; the
  // types, users, tags and changed rows vary as a working log's do.
  Exec(p,
       "WITH t AS (SELECT array_agg(O.object_id ORDER BY O.object_id) AS ids FROM event_log.log_objects O,"
       "   event_log.log_objects R WHERE R.organization_id = $1 AND R.object_name = 'contract' AND R.object_value = $3"
       "   AND O.object_path <@ R.object_path),"
       " a AS (SELECT object_id FROM event_log.log_objects WHERE organization_id = $1 AND object_name = 'contract'"
       "   AND object_value = $2),"
       " o AS (SELECT min(object_id) AS first FROM event_log.log_objects WHERE organization_id = $1"
       "   AND object_value > 1000000)"
       " INSERT INTO event_log.log_entries (object_id, user_id, log_type, log_tags, comment, rows, created_at)"
       " SELECT CASE WHEN n % 50 = 0 THEN a.object_id WHEN n % 50 = 1 THEN t.ids[(n / 50) % 500 + 1]"
       "             ELSE o.first + n % $5 END,"
       "        CASE WHEN n % 3 = 0 THEN 0 ELSE $4::bigint END,"
       "        (ARRAY['create', 'update', 'update', 'update', 'view', 'action', 'delete'])[n % 7 + 1]::event_log.type,"
       "        CASE WHEN n % 10 = 1 THEN '{Карточка}'::text[] ELSE '{}'::text[] END,"
       "        'Изменение ' || n,"
       "        CASE WHEN n % 5 = 0 THEN '[{\"label\": \"Сумма\", \"current_value\": \"10\", \"last_value\": "
       "\"5\"}]'::json"
       "        END,"
       "        timestamptz '2024-01-01 00:00:00+00' + n * interval '10 seconds'"
       " FROM generate_series(1, $6::int) n, t, a, o",
       db::Args(org, large, tree, user, kOtherObjects, kEntries));
  Exec(p, "INSERT INTO event_log.used_tags (tag) VALUES ('Карточка') ON CONFLICT DO NOTHING");
  for (const char* table : {"log_entries", "log_objects", "pointers", "used_tags"})
    Exec(p, std::string("VACUUM ANALYZE event_log.") + table);
  for (const char* table : {"contracts", "contract_rights"}) Exec(p, std::string("VACUUM ANALYZE contracts.") + table);
}

Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("business_logs");
  const auto [org, user] = NewHolder(p, kAppKey,
                                     {.login_prefix = "bench-blog-",
                                      .lastname = "Журналов",
                                      .role_name = "Договоры",
                                      .rights = "{5000,12000,12001}",
                                      .configurator_roles = {kRole}},
                                     kPassword);
  std::uint64_t large = 0, tree = 0;
  FillLog(p, org, user, large, tree);
  const std::uint64_t stage = One(p,
                                  "SELECT object_id FROM event_log.log_objects WHERE organization_id = $1"
                                  " AND object_name = 'contract_payments' AND object_value = $2 * 1000 + 7",
                                  db::Args(org, tree));

  auto ids = lib::crypto::url::Scrambler::New("bench-business-logs").value();
  s.ServeAuth(kAppKey, kCookieKey);  // makes the locator
  s.Serve("contract", [p](lib::rpc::Listener& l) { services::contract::InitServer({.pool = p}, l, {}); });

  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.contract =
      std::make_shared<const services::contract::Client>(lib::rpc::client::New("contract", *s.locator));
  deps.clients.document_entity_clients["contract"] =
      std::make_shared<middleware::deps::ContractObjects>(deps.clients.contract);
  controller::common::DocumentGUIData header({.demands = nullptr, .contracts = deps.clients.contract, .ids = ids});
  s.Start(deps, controller::business_logs::Route(deps, {.header = header}));

  s.large = "/business_logs/contract/" + ids.EncryptURLUint(large) + "/";
  s.filtered = s.large + "page/40/?update=1&user=" + std::to_string(user);
  s.tree = "/bl/contract/" + ids.EncryptURLUint(tree) + "/";
  s.objects = s.tree +
              "page/3/?tag=%D0%9A%D0%B0%D1%80%D1%82%D0%BE%D1%87%D0%BA%D0%B0&log_object[]=" + std::to_string(stage) +
              "&log_object[]=" + std::to_string(stage + 1);
  s.cookies = SignInCookies(*s.auth, "bench-blog-" + std::to_string(org), kPassword);
  return s;
}

void Page(benchmark::State& state, const std::string Stack::*target) {
  Stack& s = Build();
  GetEach(state, *s.app, s.*target, s.cookies, "data-test=\"bl-entry\"");
}

void BM_BusinessLogContractPage(benchmark::State& state) { Page(state, &Stack::large); }
void BM_BusinessLogContractPageFiltered(benchmark::State& state) { Page(state, &Stack::filtered); }
void BM_BusinessLogGenericTree(benchmark::State& state) { Page(state, &Stack::tree); }
void BM_BusinessLogGenericTreeFiltered(benchmark::State& state) { Page(state, &Stack::objects); }

BENCHMARK(BM_BusinessLogContractPage)->Apply(bench::Repeated);
BENCHMARK(BM_BusinessLogContractPageFiltered)->Apply(bench::Repeated);
BENCHMARK(BM_BusinessLogGenericTree)->Apply(bench::Repeated);
BENCHMARK(BM_BusinessLogGenericTreeFiltered)->Apply(bench::Repeated);

}  // namespace bench::business_logs_bench

// The loopback services serve until the process ends: it ends without unwinding them.
