// The list classifier service's searches through its loopback client, on one classifier of
// 100,000 current items of four attributes and 20,000 superseded rows. Each figure is the
// median and p95 of 300 calls.
//
//   XHROptionTwoWords     GetXHROption at the current version, two words that 50 items share
//   XHROptionTwoWordsNewest  the same over the newest rows (version 0)
//   XHROptionEmpty        GetXHROption without a query: the first 20 items
//   PageTwoWords          ListItemsPaginator page 1 with the two words, and their total
//   PageThird             ListItemsPaginator page 1 with a word a third of the items have
//   Page1000              ListItemsPaginator page 1,000 without a query
//
// Indexes: list_items_search (GIN, pg_trgm, on lower(item_ts_string)) for the words;
// list_items_classifier (classifier_id, item_id) for the pages in id order; list_items_open
// (the same, partial on v_xmax = 0) for the newest rows.
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database; the benchmark's own
//                   organisation's classifiers are replaced.
//
// Build with the release preset; run pinned like the other programs here, on a quiet machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/users_classifiers/client.h"
#include "services/users_classifiers/server.h"

#include "support.h"

namespace bench::user_classifiers_bench {

using bench::Die;
using bench::Exec;
using bench::Repeated;

constexpr std::uint64_t kOrg = 920001;
constexpr int kItems = 100'000;
constexpr int kSuperseded = 20'000;
// 50 items have склад0123, and all of them зона03.
const std::string kTwoWords = "склад0123 зона03";
const std::string kThird = "тип1";

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<lib::rpc::TcpListener> listener;
  std::thread serving;
  std::unique_ptr<services::users_classifiers::Client> client;
  std::uint64_t classifier = 0;
  std::uint64_t version = 0;
};

Stack& Build() {
  static Stack s;
  if (s.pool) return s;
  const std::string conninfo = bench::BenchDatabase("user_classifiers");
  auto pool = db::Pool::Open(conninfo);
  if (!pool) Die(pool.error().Text());
  s.pool = std::move(*pool);
  db::Pool& p = *s.pool;
  const std::string mine = "(SELECT classifier_id FROM user_classifiers.classifiers WHERE organization_id = $1)";
  Exec(p, "DELETE FROM user_classifiers.list_items WHERE classifier_id IN " + mine, db::Args(kOrg));
  Exec(p, "DELETE FROM user_classifiers.classifiers_fields WHERE classifier_id IN " + mine, db::Args(kOrg));
  Exec(p, "DELETE FROM user_classifiers.counters WHERE classifier_id IN " + mine, db::Args(kOrg));
  Exec(p, "DELETE FROM user_classifiers.classifiers WHERE organization_id = $1", db::Args(kOrg));
  auto created =
      p.Exec("SELECT classifier_id FROM user_classifiers.add_classifier_list($1, 'Склады', '', 1)", db::Args(kOrg));
  if (!created || created->Empty()) Die("cannot add the classifier");
  s.classifier = std::stoull((*created)[0].Text("classifier_id"));
  s.version = 3;
  Exec(p, "UPDATE user_classifiers.classifiers SET version_id = $2 WHERE classifier_id = $1",
       db::Args(s.classifier, s.version));
  // Item g: four text elements; its first kSuperseded items also have an older row each.
  const std::string rows = R"SQL(
INSERT INTO user_classifiers.list_items (classifier_id, guid, item_view_meta, item_ts_string, v_xmin, v_xmax)
SELECT $1, md5('item' || g)::uuid,
       json_build_object('t', '', 'e', json_build_array(
         json_build_object('n', 'name', 'l', 'Название', 't', 2, 'o', 1, 'v', json_build_array('Склад ' || g || $4)),
         json_build_object('n', 'code', 'l', 'Код', 't', 2, 'o', 2, 'v', json_build_array('склад' || lpad((g % 2000)::text, 4, '0'))),
         json_build_object('n', 'zone', 'l', 'Зона', 't', 2, 'o', 3, 'v', json_build_array('зона' || lpad((g % 40)::text, 2, '0'))),
         json_build_object('n', 'kind', 'l', 'Тип', 't', 2, 'o', 4, 'v', json_build_array('тип' || (g % 3)))))::text,
       'склад ' || g || ' склад' || lpad((g % 2000)::text, 4, '0') || ' зона' || lpad((g % 40)::text, 2, '0')
         || ' тип' || (g % 3) || $4,
       $2, $3
  FROM generate_series(1, $5::int) g
)SQL";
  Exec(p, rows, db::Args(s.classifier, 1, 2, std::string(" старый"), kSuperseded));
  Exec(p, rows, db::Args(s.classifier, 1, 0, std::string(""), kItems));
  Exec(p, "UPDATE user_classifiers.counters SET items_counter = $2 WHERE classifier_id = $1",
       db::Args(s.classifier, kItems));
  Exec(p, "ANALYZE user_classifiers.list_items");

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  auto listened = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!listened) Die(listened.error().Text());
  s.listener = std::move(*listened);
  s.locator->Set("users-classifiers", s.listener->Addr());
  s.serving = std::thread([pool = p, l = s.listener.get()] { services::users_classifiers::InitServer(pool, *l, {}); });
  s.client =
      std::make_unique<services::users_classifiers::Client>(lib::rpc::client::New("users-classifiers", *s.locator));
  return s;
}

void BM_XHROptionTwoWords(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto options = s.client->GetXHROption(s.classifier, s.version, 0, kTwoWords);
        return options ? options->size() : 0;
      },
      20);
}

void BM_XHROptionTwoWordsNewest(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto options = s.client->GetXHROption(s.classifier, 0, 0, kTwoWords);
        return options ? options->size() : 0;
      },
      20);
}

void BM_XHROptionEmpty(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto options = s.client->GetXHROption(s.classifier, s.version, 0, "");
        return options ? options->size() : 0;
      },
      20);
}

// Rows of the page when the total is the one expected, else 0.
std::size_t Page(Stack& s, const std::string& q, std::uint64_t page, std::uint64_t total) {
  auto got = s.client->ListItemsPaginator(s.classifier, kOrg, q, page);
  return got && got->Total == total ? got->Rows.Items.size() : 0;
}

void BM_PageTwoWords(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state, [&] { return Page(s, kTwoWords, 1, 50); }, 10);
}

void BM_PageThird(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state, [&] { return Page(s, kThird, 1, kItems / 3 + 1); }, 10);
}

void BM_Page1000(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state, [&] { return Page(s, "", 1000, kItems); }, 10);
}

BENCHMARK(BM_XHROptionTwoWords)->Apply(Repeated);
BENCHMARK(BM_XHROptionTwoWordsNewest)->Apply(Repeated);
BENCHMARK(BM_XHROptionEmpty)->Apply(Repeated);
BENCHMARK(BM_PageTwoWords)->Apply(Repeated);
BENCHMARK(BM_PageThird)->Apply(Repeated);
BENCHMARK(BM_Page1000)->Apply(Repeated);

}  // namespace bench::user_classifiers_bench
