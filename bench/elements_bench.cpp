// The field library at the size of a large organisation: 10,000 library fields of one
// organisation and 10,000 of another, read through the typed client from the service on a
// loopback port.
//
//   elements_bench   one search page of two words, plain pages; the editable form of 60
//                    placed fields with values, and reading that form posted back.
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

#include "lib/procedure/meta/form/form.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/elements/client.h"
#include "services/elements/server.h"

#include "loopback.h"
#include "support.h"

namespace bench::elements_bench {

using bench::Die;
using bench::Exec;
using bench::P95;
using bench::Repeated;

constexpr std::uint64_t kOrganization = 920001;
// Gives the table as many rows again that queries for the first organisation have to leave out.
constexpr std::uint64_t kOtherOrganization = 920002;
constexpr int kPerOrganization = 10'000;

// Members are destroyed in reverse order, so the client side goes before the served listener, and
// the listener before the pool. Keep that order when adding members.
struct Stack {
  std::optional<db::Pool> pool;
  bench::Loopback served;
  std::unique_ptr<services::elements::Client> client;
  std::shared_ptr<lib::rpc::client::Client> rpc;
  std::vector<services::elements::types::ProcField> placed;  // 60 fields of the organisation
};

// Captions from 40 subjects and 25 qualifiers, so that one word matches 1 in 40 or 1 in 25
// of them and a subject with a qualifier 1 in 1,000.
void Fill(db::Pool& pool, std::uint64_t organization, int seed) {
  // SQL arrays start at 1, hence the "1 +" before each remainder. As 7 and 40 share no factor, 40
  // consecutive g values take every subject once, and g / 40 then moves on to the next qualifier.
  // With seed 0, g = 1 gives "Описание поставки 1" of type 3. A thousand rows use each pair once,
  // so 10,000 rows hold ten fields per pair. The organisation is passed a second time as text
  // because it is joined into the md5 input.
  Exec(pool, R"SQL(
INSERT INTO elements.fields (organization_id, field_type, field_name, field_label, field_description, field_tags)
SELECT $1, (ARRAY[2, 3, 8, 9, 15, 16, 20, 23, 37])[1 + g % 9], substr(md5($3 || '-' || g), 1, 20),
       N.subject || ' ' || N.qualifier || ' ' || g, 'поле ' || g, ARRAY['filter_top']::varchar[]
  FROM generate_series(1, $2::int) g,
       LATERAL (SELECT (ARRAY['Дата','Срок','Сумма','Цена','Адрес','Номер','Количество','Описание','Поставщик',
                              'Заказчик','Лот','Договор','Счёт','Акт','Склад','Объект','Код','Основание','Статус',
                              'Валюта','Объём','Вес','Место','Период','Гарантия','Аванс','Этап','Условие','Способ',
                              'Причина','Регион','Телефон','Почта','Менеджер','Отдел','Проект','Заявка','Протокол',
                              'Решение','Комментарий'])[1 + (g * 7 + $4) % 40] AS subject,
                       (ARRAY['поставки','оплаты','окончания','начала','договора','закупки','лота','заявки',
                              'исполнения','приёмки','отгрузки','возврата','продления','расторжения','согласования',
                              'публикации','подписания','проверки','доставки','хранения','гарантии','аванса',
                              'монтажа','обучения','списания'])[1 + (g / 40 + $4) % 25] AS qualifier) N
)SQL",
       db::Args(organization, kPerOrganization, std::to_string(organization), seed));
  // The counter is set to the number of rows just written, and an existing one is replaced, not
  // added to.
  Exec(pool,
       "INSERT INTO elements.fields_counter (organization_id, counter) VALUES ($1, $2)"
       " ON CONFLICT (organization_id) DO UPDATE SET counter = excluded.counter",
       db::Args(organization, kPerOrganization));
}

std::string Templates() { return SourcePath("web/templates/"); }

// Built on the first call and shared by the benchmarks; a set client is the sign to return it as
// it is. Nothing here locks, so first calls must not overlap.
Stack& Build() {
  static Stack s;
  if (s.client) return s;
  const std::string conninfo = bench::BenchDatabase("elements");
  auto pool = db::Pool::Open(conninfo);
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;

  // The first organisation's count stands for both, since they are filled together. Any rows at
  // all skip the fill, so changes to Fill or kPerOrganization show only in a database without
  // them.
  auto have =
      s.pool->Exec("SELECT count(*) AS n FROM elements.fields WHERE organization_id = $1", db::Args(kOrganization));
  if (!have) Die(have.error().Text());
  if ((*have)[0].Text("n") == "0") {
    std::cerr << "filling " << 2 * kPerOrganization << " library fields...\n";
    Fill(*s.pool, kOrganization, 0);
    Fill(*s.pool, kOtherOrganization, 13);
    // VACUUM cannot run inside a transaction block, so it is a statement of its own. It also
    // refreshes the planner's statistics after the bulk insert.
    Exec(*s.pool, "VACUUM ANALYZE elements.fields");
  }

  s.served = bench::ServeOnLoopback("elements", [p = *s.pool](lib::rpc::Listener& l) {
    // BM_SaveForm hashes its field names with this same salt; change both together.
    services::elements::InitServer({.pool = p, .salt = "benchsalt", .templates = Templates()}, l, {});
  });
  s.rpc = lib::rpc::client::New("elements", *s.served.locator);
  s.client = std::make_unique<services::elements::Client>(s.rpc);
  auto fields = s.pool->Exec(
      "SELECT field_id, field_name, field_type FROM elements.fields WHERE organization_id = $1 ORDER BY field_id"
      " LIMIT 60",
      db::Args(kOrganization));
  if (!fields) Die(fields.error().Text());
  std::int16_t order = 0;
  for (const db::Row& row : *fields) {
    services::elements::types::ProcField f;
    f.ID = std::stoull(row.Text("field_id"));
    f.Name = row.Text("field_name");
    f.Type = std::stoull(row.Text("field_type"));
    // Counted up before use, so orders run from 1 to 60. Even ones go to group "1" and multiples
    // of 3 are required: field 6 is both, field 5 neither.
    f.Order = ++order;
    f.Group = order % 2 == 0 ? "1" : "";
    f.Required = order % 3 == 0;
    s.placed.push_back(std::move(f));
  }
  return s;
}

// The call must return a result whose value has List.Items. The first error ends the run, while an
// empty page counts as an answer.
template <class Call>
void Measure(benchmark::State& state, Call call) {
  for (auto _ : state) {
    auto answer = call();
    if (!answer) {
      state.SkipWithError(answer.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer->List.Items.size());
  }
}

// Two words as people type them: a subject and a qualifier, in capitals too.
const std::vector<std::string>& TwoWordQueries() {
  static const std::vector<std::string> queries = {"дата поставки",  "срок оплаты",  "СУММА ДОГОВОРА", "цена лота",
                                                   "адрес доставки", "номер заявки", "склад хранения", "акт приёмки"};
  return queries;
}

void BM_LibrarySearch(benchmark::State& state) {
  Stack& s = Build();
  // Static, so that the position survives from one repetition to the next; a local counter would
  // start each repetition at the first query. The ninth call comes back to "дата поставки".
  static std::size_t next = 0;
  Measure(state, [&] {
    const auto& query = TwoWordQueries()[next++ % TwoWordQueries().size()];
    return s.client->GetFieldsPaginator(kOrganization, false, query, 1);
  });
}

void BM_LibraryPage(benchmark::State& state) {
  Stack& s = Build();
  // Comes from the Arg values at the registration, 1 and 100, so a near page and a deep one are
  // timed separately.
  const auto page = static_cast<std::uint64_t>(state.range(0));
  Measure(state, [&] { return s.client->GetFieldsPaginator(kOrganization, false, "", page); });
}

// A value each kind takes.
std::string Sample(std::uint64_t kind, int i) {
  // The cases follow the types that Fill hands out; 2 and 3 take the default text. For i = 4, kind
  // 15 gives "1004,50" with a decimal comma, and kind 20 gives "5", the added 1 keeping it above
  // zero.
  switch (kind) {
    case 8:
      return "02.01.2026";
    case 9:
      return "02.01.2026 15:04";
    case 15:
    case 37:
      return std::to_string(1000 + i) + ",50";
    case 16:
      return "7701234567";
    case 20:
    case 23:
      return std::to_string(i + 1);
    default:
      return "значение " + std::to_string(i);
  }
}

lib::auth::User BenchUser() {
  lib::auth::User u;
  u.UserID = 1;
  u.OrganizationID = kOrganization;
  u.SubdivisionID = kOrganization;
  return u;
}

void BM_RenderForm(benchmark::State& state) {
  Stack& s = Build();
  services::elements::request::RenderFields p{.OrganizationID = kOrganization, .SubdivisionID = kOrganization};
  p.Fields_ = s.placed;
  int i = 0;
  // Values are keyed by the plain field name here, unlike the posted data in BM_SaveForm.
  for (const auto& f : s.placed) p.Values.emplace(f.Name, lib::procedure::MetaValue{.Value = Sample(f.Type, i++)});
  // The key has to be the "1" that Build puts in the Group of every second field.
  p.Groups.emplace("1", lib::procedure::meta::form::Group{.GroupID = 1, .Name = "Сроки", .Order = 1});
  p.User = BenchUser();
  p.CheckIfValid = true;
  // Calls the API method directly over the connection that the typed client also uses. The request
  // is complete before the loop, so only the call is timed.
  const auto stub = lib::rpc::client::Stub<services::elements::api::Api>(s.rpc);
  for (auto _ : state) {
    auto html = stub.Call<services::elements::api::RenderForm>(p);
    if (!html) {
      state.SkipWithError(html.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(html->size());
  }
}

// Posts a value for each placed field under the hash of its name, as the form's inputs would be
// named.
void BM_SaveForm(benchmark::State& state) {
  Stack& s = Build();
  services::elements::request::SaveFields p{.OrganizationID = kOrganization, .SubdivisionID = kOrganization};
  p.Fields_ = s.placed;
  int i = 0;
  for (const auto& f : s.placed)
    p.Data.emplace(lib::procedure::meta::form::Hash("benchsalt", f.Name), Sample(f.Type, i++));
  p.User = BenchUser();
  const auto stub = lib::rpc::client::Stub<services::elements::api::Api>(s.rpc);
  for (auto _ : state) {
    auto saved = stub.Call<services::elements::api::SaveForm>(p);
    // The number of fields read back is checked as well, so that a run which drops some of them
    // fails instead of looking fast.
    if (!saved || saved->size() != s.placed.size()) {
      state.SkipWithError(saved ? "a field is missing" : saved.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(saved->size());
  }
}

BENCHMARK(BM_LibrarySearch)->Apply(Repeated);
// Each Arg registers a case of its own, with its own repetitions and figures.
BENCHMARK(BM_LibraryPage)->Arg(1)->Arg(100)->Apply(Repeated);
BENCHMARK(BM_RenderForm)->Apply(Repeated);
BENCHMARK(BM_SaveForm)->Apply(Repeated);

}  // namespace bench::elements_bench
