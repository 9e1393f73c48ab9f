// The classifier pickers' work per request (query, nesting, JSON) on full-size data: an OKPD2
// of 19,719 positions (21 sections, six levels) and a nomenclature of 20,000 items of one
// organisation among 100,000 rows of five. Each figure is the median and p95 of 300 calls.
//
//   Okpd2WordSearch      two words that about 100 positions share, with their ancestors
//   Okpd2SearchAtCap     a word every leaf has: the first 200 matches
//   Okpd2Selected10      the sections with the paths to 10 chosen positions
//   Okpd2Children        the four children of one node
//   NomenclatureSearch   a word 100 items of the organisation share
//   NomenclatureChildren the 100 items of one group
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database; its OKPD2 and nomenclature
//                   are replaced.
//
// Build with the release preset; run pinned like the other programs here, on a quiet machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "components/nomenclature/nomenclature.h"
#include "components/okpd2/okpd2.h"
#include "lib/form/tree/tree.h"
#include "platform/db/db.h"
#include "platform/record/json.h"

#include "support.h"

namespace bench::classifiers_bench {

using bench::Die;

constexpr int kWords = 160;  // a leaf's word: about 100 leaves share each
constexpr std::uint64_t kOrg = 900001;

// Fixed width, so no word is part of another.
std::string Word(int i) {
  const std::string n = std::to_string(i);
  return "слово" + std::string(3 - n.size(), '0') + n;
}

struct Stack {
  std::optional<db::Pool> pool;
  std::optional<components::okpd2::Classifier> okpd2;
  std::optional<components::nomenclature::Nomenclature> nomenclature;
  std::vector<std::uint64_t> chosen;  // ten leaves
  std::uint16_t node = 0;             // a node of level 5
  std::uint64_t group = 0;
};

std::vector<components::okpd2::Position> Okpd2Positions() {
  std::vector<components::okpd2::Position> out;
  auto add = [&](std::string code, std::string name, std::size_t parent) {
    out.push_back({std::move(code), std::move(name), parent});
    return out.size();
  };
  int cls = 0, leaf = 0;
  for (char section = 'A'; section < 'A' + 21; ++section) {
    const auto s = add(std::string(1, section), std::string("Раздел ") + section, 0);
    for (int c = 0; c < 2; ++c) {
      ++cls;
      const std::string cc = (cls < 10 ? "0" : "") + std::to_string(cls);
      const auto l2 = add(cc, "Класс " + cc, s);
      for (int a = 1; a <= 4; ++a) {
        const std::string c3 = cc + "." + std::to_string(a);
        const auto l3 = add(c3, "Подкласс " + c3, l2);
        for (int b = 1; b <= 4; ++b) {
          const std::string c4 = c3 + std::to_string(b);
          const auto l4 = add(c4, "Группа " + c4, l3);
          for (int d = 1; d <= 4; ++d) {
            const std::string c5 = c4 + "." + std::to_string(d);
            const auto l5 = add(c5, "Подгруппа " + c5, l4);
            for (int e = 1; e <= 6; ++e, ++leaf) {
              const std::string c6 = c5 + std::to_string(e);
              add(c6, "Изделие " + Word(leaf % kWords) + " " + c6, l5);
            }
          }
        }
      }
    }
  }
  return out;
}

Stack& Build() {
  static Stack s;
  if (s.pool) return s;
  const std::string conninfo = bench::BenchDatabase("classifiers");
  auto pool = db::Pool::Open(conninfo);
  if (!pool) Die(pool.error().Text());
  s.pool = std::move(*pool);
  bench::Exec(*s.pool, "DELETE FROM okpd2.items");
  auto done = components::okpd2::Import(*s.pool, components::okpd2::Schema::kOKPD2, Okpd2Positions());
  if (!done) Die(done.error().Text());
  bench::Exec(*s.pool, "ANALYZE okpd2.items");
  s.okpd2.emplace(*s.pool, components::okpd2::Schema::kOKPD2);
  auto leaves = s.pool->Exec("SELECT item_id FROM okpd2.items WHERE level = 6 ORDER BY position LIMIT 10 OFFSET 5000");
  if (!leaves) Die(leaves.error().Text());
  for (const auto& r : *leaves) s.chosen.push_back(std::stoull(r.Text("item_id")));
  auto node = s.pool->Exec("SELECT item_id FROM okpd2.items WHERE level = 5 ORDER BY position LIMIT 1 OFFSET 900");
  if (!node) Die(node.error().Text());
  s.node = static_cast<std::uint16_t>(std::stoul((*node)[0].Text("item_id")));

  // Five organisations of 200 groups of 100 items each (the last group 99 with the groups).
  bench::Exec(*s.pool, "DELETE FROM nomenclature.items");
  for (std::uint64_t org = kOrg; org < kOrg + 5; ++org) {
    bench::Exec(*s.pool,
                "INSERT INTO nomenclature.items (organization_id, parent_id, subpath, level, name, search_name)"
                " SELECT $1, 0, '0', 1, 'Группа ' || g, lower('Группа ' || g) FROM generate_series(1, 200) AS g",
                db::Args(org));
    bench::Exec(
        *s.pool,
        "INSERT INTO nomenclature.items (organization_id, parent_id, subpath, level, name, reference,"
        " search_name)"
        " SELECT $1, g.item_id, text2ltree('0.' || g.item_id), 2, n.name, 'REF-' || g.item_id || '-' || n.k,"
        "        lower(n.name)"
        " FROM (SELECT item_id, row_number() OVER (ORDER BY item_id) AS r FROM nomenclature.items"
        "        WHERE organization_id = $1 AND parent_id = 0) AS g,"
        " LATERAL (SELECT k, 'Товар слово' || lpad(((g.r * 100 + k) % 200)::text, 3, '0') || ' номер ' || k AS name"
        "          FROM generate_series(1, 99) AS k) AS n",
        db::Args(org));
  }
  bench::Exec(*s.pool, "ANALYZE nomenclature.items");
  auto group = s.pool->Exec(
      "SELECT item_id FROM nomenclature.items WHERE organization_id = $1 AND parent_id = 0 ORDER BY item_id LIMIT 1",
      db::Args(kOrg));
  if (!group) Die(group.error().Text());
  s.group = std::stoull((*group)[0].Text("item_id"));
  s.nomenclature.emplace(*s.pool);
  return s;
}

// The rows as the picker answers them: nested and written as JSON.
template <class Rows, class Make>
std::size_t Answer(benchmark::State& state, const Rows& rows, Make make) {
  if (!rows) {
    state.SkipWithError(rows.error().Text().c_str());
    return 0;
  }
  const std::string json = record::MarshalString(make(*rows));
  benchmark::DoNotOptimize(json);
  return rows->size();
}

void BM_Okpd2WordSearch(benchmark::State& state) {
  Stack& s = Build();
  const std::string q = Word(7) + " изделие";
  std::size_t n = 0;
  for (auto _ : state)
    n = Answer(state, s.okpd2->Search(0, q),
               [&](const auto& rows) { return lib::form::tree::Search("ОКПД2", "Выбрать", q, rows); });
  state.counters["rows"] = static_cast<double>(n);
}

void BM_Okpd2SearchAtCap(benchmark::State& state) {
  Stack& s = Build();
  std::size_t n = 0;
  for (auto _ : state)
    n = Answer(state, s.okpd2->Search(0, "изделие"),
               [&](const auto& rows) { return lib::form::tree::Search("ОКПД2", "Выбрать", "изделие", rows); });
  state.counters["rows"] = static_cast<double>(n);
}

void BM_Okpd2Selected10(benchmark::State& state) {
  Stack& s = Build();
  std::size_t n = 0;
  for (auto _ : state)
    n = Answer(state, s.okpd2->GetSelected(s.chosen),
               [&](const auto& rows) { return lib::form::tree::Selected("ОКПД2", "Выбрать", rows, s.chosen); });
  state.counters["rows"] = static_cast<double>(n);
}

void BM_Okpd2Children(benchmark::State& state) {
  Stack& s = Build();
  std::size_t n = 0;
  for (auto _ : state) {
    auto rows = s.okpd2->GetItemsList(s.node);
    if (!rows) state.SkipWithError(rows.error().Text().c_str());
    const std::string json = rows ? record::MarshalString(*rows) : std::string();
    benchmark::DoNotOptimize(json);
    n = rows ? rows->size() : 0;
  }
  state.counters["rows"] = static_cast<double>(n);
}

void BM_NomenclatureSearch(benchmark::State& state) {
  Stack& s = Build();
  std::size_t n = 0;
  for (auto _ : state)
    n = Answer(state, s.nomenclature->Search(kOrg, 0, "слово017"),
               [&](const auto& rows) { return lib::form::tree::Search("Номенклатура", "Выбрать", "слово017", rows); });
  state.counters["rows"] = static_cast<double>(n);
}

void BM_NomenclatureChildren(benchmark::State& state) {
  Stack& s = Build();
  std::size_t n = 0;
  for (auto _ : state) {
    auto rows = s.nomenclature->GetItemsList(kOrg, s.group);
    if (!rows) state.SkipWithError(rows.error().Text().c_str());
    const std::string json = rows ? record::MarshalString(*rows) : std::string();
    benchmark::DoNotOptimize(json);
    n = rows ? rows->size() : 0;
  }
  state.counters["rows"] = static_cast<double>(n);
}

BENCHMARK(BM_Okpd2WordSearch)->Apply(bench::Repeated);
BENCHMARK(BM_Okpd2SearchAtCap)->Apply(bench::Repeated);
BENCHMARK(BM_Okpd2Selected10)->Apply(bench::Repeated);
BENCHMARK(BM_Okpd2Children)->Apply(bench::Repeated);
BENCHMARK(BM_NomenclatureSearch)->Apply(bench::Repeated);
BENCHMARK(BM_NomenclatureChildren)->Apply(bench::Repeated);

}  // namespace bench::classifiers_bench
