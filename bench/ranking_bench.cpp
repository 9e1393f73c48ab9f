// The evaluation of proposals on the database:
//
//   ranking_bench/rank     one lot of 1,000 approved proposals ranked by three rules (a number
//                          written with blanks, a date, a plain text): rules, query, flush,
//                          places and outcome in one transaction, and the log entry.
//   ranking_bench/tree     a tree of 300 criteria (30 top-level, each with 9 sub-criteria) read
//                          with one proposal's scores.
//   ranking_bench/score    one score changed: stored, ranks derived along its path, the lot's
//                          ranking withdrawn, logged and announced (no firer: nothing queued).
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database; the data are made once,
// on the first run against that database.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "components/criteria/criteria.h"
#include "components/procedure/ranking/ranking.h"
#include "helper/decimal.h"
#include "lib/auth/user.h"
#include "platform/db/db.h"

#include "support.h"

namespace bench::ranking_bench {

using bench::Die;
using bench::Exec;
using bench::One;

constexpr std::uint64_t kOrganization = 940001;
constexpr std::uint64_t kTemplate = 940001;
constexpr int kProposals = 1'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::optional<components::procedure::ranking::Ranking> ranking;
  std::optional<components::criteria::Store> criteria;
  lib::auth::User user;
  std::uint64_t procedure = 0;
  std::uint64_t lot = 0;
  std::uint64_t proposal = 0;
  std::uint64_t leaf = 0;  // a sub-criterion the score case changes
};

Stack& Build() {
  static Stack s;
  if (s.ranking) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("ranking"), {.max_open = 4, .max_idle = 4});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  s.user.UserID = 1;
  s.user.OrganizationID = kOrganization;
  if (One(*s.pool, "SELECT count(*) FROM procedure_1.procedures WHERE organization_id = $1", db::Args(kOrganization)) ==
      0) {
    std::cerr << "making a lot of " << kProposals << " proposals and a tree of 300 criteria...\n";
    const auto procedure = One(*s.pool,
                               "INSERT INTO procedure_1.procedures (organization_id, template_id, number)"
                               " VALUES ($1, $2, 'Р-1') RETURNING id",
                               db::Args(kOrganization, kTemplate));
    const auto lot =
        One(*s.pool, "INSERT INTO procedure_1.lots (procedure_id) VALUES ($1) RETURNING id", db::Args(procedure));
    Exec(*s.pool,
         "INSERT INTO configurator.ranking_rules (template_id, field_sort, direction, order_type, ord) VALUES"
         " ($1, 'price', 'ASC', 'numeric', 1), ($1, 'filed', 'ASC', 'date', 2), ($1, 'kind', 'DESC', 'default', 3)",
         db::Args(kTemplate));
    Exec(*s.pool,
         "INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info)"
         " SELECT $1, $2, jsonb_build_object('state', 'state_proposal_approved', 'form', jsonb_build_object("
         "   'q52TCw6yP1E5k5sZyVX7', jsonb_build_object('v', i::text),"
         "   'price', jsonb_build_object('v', (i % 97 + 1)::text || ' 000'),"
         "   'filed', jsonb_build_object('v', to_char(timestamp '2024-01-01' + i * interval '1 hour',"
         "                                            'DD.MM.YYYY HH24:MI:SS')),"
         "   'kind', jsonb_build_object('v', 'k' || (i % 7)::text),"
         "   'counteragent', jsonb_build_object('v', i::text, 'i', jsonb_build_object('w', 'Участник ' || i))))"
         " FROM generate_series(1, $3) i",
         db::Args(lot, procedure, kProposals));
    for (int top = 0; top < 30; ++top) {
      const auto parent = One(*s.pool, "SELECT procedure_1.criteria_add($1, 0, $2, 3)",
                              db::Args(procedure, "Критерий " + std::to_string(top)));
      for (int sub = 0; sub < 9; ++sub)
        Exec(*s.pool, "SELECT procedure_1.criteria_add($1, $2, $3, 11)",
             db::Args(procedure, parent, "Подкритерий " + std::to_string(sub)));
    }
  }
  s.procedure =
      One(*s.pool, "SELECT id FROM procedure_1.procedures WHERE organization_id = $1", db::Args(kOrganization));
  s.lot = One(*s.pool, "SELECT id FROM procedure_1.lots WHERE procedure_id = $1", db::Args(s.procedure));
  s.proposal = One(*s.pool, "SELECT min(id) FROM procedure_1.proposals WHERE lot_id = $1", db::Args(s.lot));
  s.leaf = One(*s.pool, "SELECT max(criteria_id) FROM procedure_1.criteria WHERE procedure_id = $1 AND NOT is_node",
               db::Args(s.procedure));
  s.ranking.emplace(*s.pool);
  s.criteria.emplace(*s.pool, std::nullopt);
  return s;
}

// The cases rewrite the same rows many times; each starts on vacuumed tables, as autovacuum
// keeps them in use, instead of on the dead rows the case before left.
void Vacuumed(Stack& s, bool& done) {
  if (done) return;
  Exec(*s.pool, "VACUUM ANALYZE procedure_1.proposals, procedure_1.lots, procedure_1.proposal_criteria");
  done = true;
}

void Rank(benchmark::State& state) {
  Stack& s = Build();
  static bool vacuumed = false;
  Vacuumed(s, vacuumed);
  for (auto _ : state)
    if (auto done = s.ranking->RangeProposals(s.lot, s.procedure, s.user); !done) Die(done.error().Text());
}

void Tree(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    auto tree = s.criteria->GetTreeWithRanks(s.procedure, s.proposal);
    if (!tree || tree->size() != 300) Die(tree ? "tree of " + std::to_string(tree->size()) : tree.error().Text());
    benchmark::DoNotOptimize(tree);
  }
}

void Score(benchmark::State& state) {
  Stack& s = Build();
  static bool vacuumed = false;
  Vacuumed(s, vacuumed);
  std::int64_t value = 0;
  for (auto _ : state) {
    auto rank = s.criteria->GetRank(s.leaf, s.proposal);
    if (!rank) Die(rank.error().Text());
    rank->Rank = helper::Decimal::FromInt(++value % 100).value();
    if (auto done = s.criteria->UpdateRanks(*rank, s.user); !done) Die(done.error().Text());
  }
}

BENCHMARK(Rank)->Name("ranking_bench/rank")->Apply(bench::Repeated);
BENCHMARK(Tree)->Name("ranking_bench/tree")->Apply(bench::Repeated);
BENCHMARK(Score)->Name("ranking_bench/score")->Apply(bench::Repeated);

}  // namespace bench::ranking_bench
