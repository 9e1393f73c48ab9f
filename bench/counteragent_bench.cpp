// The counteragent register at the size of a large organisation: 100,000 counteragents of
// one organisation and 100,000 of another, each with codes, bank details, three addresses
// and a phone, read through the typed client from the service on a loopback port.
//
//   counteragent_bench   one register page of 50 rows (first and hundredth page), the first
//                        page of a two-word search, picker options with and without a word.
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database (bench/memory.sh shows
// how to start one: scripts/services start DIR, CREATE DATABASE, `tolm migrate`); the data
// are generated once, on the first run against that database.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/counteragent/client.h"
#include "services/counteragent/server.h"

#include "support.h"

namespace bench::counteragent_bench {

using bench::Die;
using bench::Exec;
using bench::P95;
using bench::Repeated;

constexpr std::uint64_t kOrganization = 910001;
constexpr std::uint64_t kOtherOrganization = 910002;
constexpr int kPerOrganization = 100'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<lib::rpc::TcpListener> listener;
  std::thread thread;
  std::unique_ptr<services::counteragent::Client> client;
  std::uint64_t selected = 0;
};

// Names from 40 roots and 20 trades, so that one word matches 1 in 40 or 1 in 20 of them
// and a root with a trade 1 in 800; INNs are ten digits.
void Fill(db::Pool& pool, std::uint64_t organization, int seed) {
  Exec(pool, R"SQL(
INSERT INTO counteragent.counteragents (organization_id, counteragent_name, counteragent_full_name, description,
                                        small_medium_businesses_id, legal_form_id, timezone_id, changer_id,
                                        created_at, updated_at)
SELECT $1, N.name || ' ' || g, 'Общество с ограниченной ответственностью «' || N.name || ' ' || g || '»',
       'поставщик ' || g, g % 4, 12165, 15, 1, now() - g * interval '1 minute', now() - g * interval '1 minute'
  FROM generate_series(1, $2::int) g,
       LATERAL (SELECT (ARRAY['Альфа','Бета','Вега','Гранит','Дельта','Енисей','Жемчуг','Заря','Исток','Кедр',
                              'Лидер','Меридиан','Нева','Омега','Прогресс','Радуга','Сигма','Титан','Урал','Феникс',
                              'Хронос','Циркон','Эталон','Юпитер','Янтарь','Атлант','Байкал','Восток','Гелиос',
                              'Двина','Электрон','Зенит','Иволга','Кристалл','Луч','Магистраль','Норд','Олимп',
                              'Полюс','Рубин'])[1 + (g * 7 + $3) % 40] || '-' ||
                       (ARRAY['Строй','Торг','Снаб','Сервис','Трейд','Пром','Тех','Комплект','Логистик','Энерго',
                              'Маш','Хим','Агро','Инвест','Софт','Мед','Транс','Монтаж','Проект','Ресурс'])
                       [1 + (g / 40 + $3) % 20] AS name) N
)SQL",
       db::Args(organization, kPerOrganization, seed));
  const std::string mine = " FROM counteragent.counteragents C WHERE C.organization_id = $1";
  Exec(pool,
       "INSERT INTO counteragent.codes (counteragent_id, code_inn, code_kpp, code_ogrn, changer_id)"
       " SELECT C.counteragent_id, lpad(((C.counteragent_id * 7919 + $2) % 10000000000)::text, 10, '0'),"
       " '770101001', '1027700132195', 1" +
           mine,
       db::Args(organization, seed));
  Exec(pool,
       "INSERT INTO counteragent.banking_information (counteragent_id, name_of_bank, bik, rs, ks, changer_id)"
       " SELECT C.counteragent_id, 'ПАО Банк', '044525225', '40702810900000001234', '30101810400000000225', 1" +
           mine,
       db::Args(organization));
  Exec(pool,
       "INSERT INTO counteragent.addresses (counteragent_id, type, address, changer_id)"
       " SELECT C.counteragent_id, T.type, 'г. Москва, ул. Тверская, д. ' || C.counteragent_id, 1"
       " FROM counteragent.counteragents C"
       " CROSS JOIN unnest(ARRAY['juridical_address', 'physical_address', 'postal_address']) T(type)"
       " WHERE C.organization_id = $1",
       db::Args(organization));
  Exec(pool,
       "INSERT INTO counteragent.phones (counteragent_id, contact_face, code, number, changer_id)"
       " SELECT C.counteragent_id, 'Иванов Иван', '495', '123-45-67', 1" +
           mine,
       db::Args(organization));
}

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  const std::string conninfo = bench::BenchDatabase("counteragent");
  auto pool = db::Pool::Open(conninfo);
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;

  auto have = s.pool->Exec("SELECT count(*) AS n FROM counteragent.counteragents WHERE organization_id = $1",
                           db::Args(kOrganization));
  if (!have) Die(have.error().Text());
  if ((*have)[0].Text("n") == "0") {
    std::cerr << "filling " << 2 * kPerOrganization << " counteragents...\n";
    Fill(*s.pool, kOrganization, 0);
    Fill(*s.pool, kOtherOrganization, 17);
    Exec(*s.pool, "VACUUM ANALYZE counteragent.counteragents");
    Exec(*s.pool, "VACUUM ANALYZE counteragent.codes");
    Exec(*s.pool, "VACUUM ANALYZE counteragent.addresses");
    Exec(*s.pool, "VACUUM ANALYZE counteragent.phones");
    Exec(*s.pool, "VACUUM ANALYZE counteragent.banking_information");
  }
  auto selected =
      s.pool->Exec("SELECT max(counteragent_id) AS id FROM counteragent.counteragents WHERE organization_id = $1",
                   db::Args(kOrganization));
  if (!selected) Die(selected.error().Text());
  s.selected = std::stoull((*selected)[0].Text("id"));

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  auto listener = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!listener) Die(listener.error().Text());
  s.locator->Set("counteragent", (*listener)->Addr());
  s.listener = std::move(*listener);
  s.thread = std::thread([p = *s.pool, l = s.listener.get()] { services::counteragent::InitServer(p, *l, {}); });
  s.client = std::make_unique<services::counteragent::Client>(lib::rpc::client::New("counteragent", *s.locator));
  return s;
}

template <class Call>
void Measure(benchmark::State& state, Call call) {
  for (auto _ : state) {
    auto answer = call();
    if (!answer) {
      state.SkipWithError(answer.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer->size());
  }
}

void BM_RegisterPage(benchmark::State& state) {
  Stack& s = Build();
  const auto page = static_cast<std::uint64_t>(state.range(0));
  Measure(state, [&]() -> base::Result<std::vector<services::counteragent::response::Counteragent>> {
    auto answer = s.client->GetCounteragentsPaginator(kOrganization, page, 50, 0, "");
    if (!answer) return std::unexpected(answer.error());
    if (answer->Counteragents.Items.size() != 50) return base::Fail("a short page");
    return std::move(answer->Counteragents.Items);
  });
}

// Two words as people type them: a name and a trade, a name and some digits of the INN.
const std::vector<std::string>& TwoWordQueries() {
  static const std::vector<std::string> queries = {"гранит строй", "кедр 770", "Вега торг",  "омега 123",
                                                   "рубин софт",   "заря 501", "НЕВА ТРАНС", "титан 999"};
  return queries;
}

// A second word of two characters gives the index nothing to match: every counteragent with
// the first word (1 in 40) is read.
const std::vector<std::string>& ShortWordQueries() {
  static const std::vector<std::string> queries = {"кедр 77", "заря 50", "титан 99", "омега 12"};
  return queries;
}

// Each repetition calls the benchmark afresh: next carries the turn of the queries across them.
void Search(benchmark::State& state, const std::vector<std::string>& queries, std::size_t& next) {
  Stack& s = Build();
  Measure(state, [&]() -> base::Result<std::vector<services::counteragent::response::Counteragent>> {
    const auto& query = queries[next++ % queries.size()];
    auto answer = s.client->GetCounteragentsPaginator(kOrganization, 1, 50, 0, query);
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->Counteragents.Items);
  });
}

void BM_RegisterSearch(benchmark::State& state) {
  static std::size_t next = 0;
  Search(state, TwoWordQueries(), next);
}

void BM_RegisterSearchShortWord(benchmark::State& state) {
  static std::size_t next = 0;
  Search(state, ShortWordQueries(), next);
}

void BM_PickerOptions(benchmark::State& state) {
  Stack& s = Build();
  const std::string query = state.range(0) == 0 ? "" : "кедр";
  Measure(state, [&] { return s.client->GetElementOptions(kOrganization, s.selected, query); });
}

BENCHMARK(BM_RegisterPage)->Arg(1)->Arg(100)->Apply(Repeated);
BENCHMARK(BM_RegisterSearch)->Apply(Repeated);
BENCHMARK(BM_RegisterSearchShortWord)->Apply(Repeated);
// 0: no search word, 1: one word.
BENCHMARK(BM_PickerOptions)->Arg(0)->Arg(1)->Apply(Repeated);

}  // namespace bench::counteragent_bench
