// The outside back end's clients against its stand-in over HTTP on loopback: a plan of 10,000
// positions and a lot of 300 proposals in one organisation.
//
//   backend_bench   reading one position as a document (client, envelope, stand-in, rights),
//                   and the 300 proposals of a lot.
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database (bench/memory.sh shows
// how to start one); the rows are added once, on the first run against that database.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "lib/backend/envelope.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/locator/local.h"
#include "platform/db/db.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"
#include "tools/standins/backend/standin.h"

#include "standins.h"
#include "support.h"

namespace bench::backend_bench {

using bench::Die;
using bench::Exec;
using bench::Repeated;

// The ids are fixed so that a later run finds the rows of an earlier one. They can share one
// number because each belongs to a different table.
constexpr std::uint64_t kOrganization = 930001;
constexpr std::uint64_t kUser = 930001;
constexpr std::uint64_t kPlan = 930001;
constexpr std::uint64_t kProcedure = 930001;
constexpr std::uint64_t kLot = 930001;
constexpr int kPositions = 10'000;
constexpr int kProposals = 300;

struct Stack {
  std::optional<db::Pool> pool;
  std::optional<lib::crypto::url::Scrambler> ids;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  bench::BackendStandin backend;
  std::unique_ptr<services::gpz::client::Client> gpz;
  std::unique_ptr<services::procedure::Client> procedures;
  std::uint64_t position = 0;
};

// Both cases, and each repetition of them, share one static stack. The first call does the filling
// and connecting before the timed loop starts; later calls see gpz set and return at once.
Stack& Build() {
  static Stack s;
  if (s.gpz) return s;
  const std::string conninfo = bench::BenchDatabase("backend");
  // As many idle connections as open ones, so a returned connection is kept instead of being
  // closed and reopened during the measured calls.
  auto pool = db::Pool::Open(conninfo, {.max_open = 10, .max_idle = 10});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  // The plan's positions stand for the whole data set: if there is even one, none of the inserts
  // below run. After a change to kPositions, kProposals or the row contents, a database that is
  // already filled keeps its old rows.
  auto rows = s.pool->Exec("SELECT count(*) AS n FROM gpz.gpz_items WHERE gpz_id = $1", db::Args(kPlan));
  if (!rows) Die(rows.error().Text());
  if ((*rows)[0].Text("n") == "0") {
    Exec(*s.pool,
         "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
         " VALUES ($1, $2, 'Bench', $3) ON CONFLICT DO NOTHING",
         db::Args(kOrganization, kOrganization, std::to_string(kOrganization)));
    Exec(*s.pool,
         "INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login) VALUES ($1, $2, $2,"
         " 'backend-bench') ON CONFLICT DO NOTHING",
         db::Args(kUser, kOrganization));
    Exec(*s.pool, "INSERT INTO gpz.gpz (id, organization_id, number, year) VALUES ($1, $2, 'ПЗ', 2026)",
         db::Args(kPlan, kOrganization));
    // Position n gets pos_number n and grants gpz_view under the user's id as a JSON key, here
    // "930001", the same user the cases ask as. The cast on $3 is needed because
    // jsonb_build_object accepts values of any type, which leaves the parameter's type
    // undetermined.
    Exec(*s.pool,
         "INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, meta_info, current_rights)"
         " SELECT $1, $2, n, jsonb_build_object('gpz_number', 'ПЗ', 'state', 'state_initial', 'template_id', 0,"
         " 'form_values', jsonb_build_object('tender_object', jsonb_build_object('v', 'Позиция ' || n, 'l', ''))),"
         " jsonb_build_object($3::text, '[\"gpz_view\"]'::jsonb) FROM generate_series(1, $4) n",
         db::Args(kPlan, kOrganization, std::to_string(kUser), kPositions));
    Exec(*s.pool, "INSERT INTO procedure_1.procedures (id, organization_id, number) VALUES ($1, $2, 'П')",
         db::Args(kProcedure, kOrganization));
    Exec(*s.pool,
         "INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES ($1, $2, '{\"state\": "
         "\"state_lot_review\"}')",
         db::Args(kLot, kProcedure));
    // Proposal n has rank n and a price of n * 10 stored as a JSON string, so the last one has
    // rank 300 and price "3000".
    Exec(*s.pool,
         "INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info, rank)"
         " SELECT $1, $2, jsonb_build_object('state', 'state_proposal_sent', 'form',"
         " jsonb_build_object('price', jsonb_build_object('v', (n * 10)::text, 'l', ''))), n"
         " FROM generate_series(1, $3) n",
         db::Args(kLot, kProcedure, kProposals));
  }
  // The database assigns position ids, so the id is looked up by number: 10,000 / 2 picks position
  // 5000, in the middle of the plan.
  auto position = s.pool->Exec("SELECT id FROM gpz.gpz_items WHERE gpz_id = $1 AND pos_number = $2",
                               db::Args(kPlan, kPositions / 2));
  if (!position || position->Empty()) Die("no position");
  s.position = std::stoull((*position)[0].Text("id"));

  s.ids = *lib::crypto::url::Scrambler::New("backend-bench-key");
  s.locator = lib::discovery::locator::Locator::New();
  s.backend = bench::ServeBackendStandin(standins::backend::Handles{.pool = *s.pool, .ids = *s.ids}, *s.locator);
  using lib::backend::Family;
  s.gpz = std::make_unique<services::gpz::client::Client>(
      std::make_shared<const lib::backend::Transport>(*s.locator, Family::kPlan, "gpz.backend"), *s.ids);
  s.procedures = std::make_unique<services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
      std::make_shared<const lib::backend::Transport>(*s.locator, Family::kProcedure, "procedure.backend"), *s.ids));
  return s;
}

void BM_BackendGetPosition(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    auto e = s.gpz->GetObject(s.position, kUser);
    if (!e) {
      state.SkipWithError(e.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(e->Entity_number);
  }
}

void BM_BackendLotProposals(benchmark::State& state) {
  Stack& s = Build();
  // This client takes encrypted ids, unlike GetObject above, which takes the plain number.
  // Encrypting before the loop keeps that cost out of the measured time.
  const std::string lot = s.ids->EncryptURLUint(kLot);
  const std::string procedure = s.ids->EncryptURLUint(kProcedure);
  for (auto _ : state) {
    auto list = s.procedures->GetLotProposals(lot, procedure, kUser);
    // The count is checked too, since a short or empty list would otherwise pass as a fast result.
    if (!list || list->size() != kProposals) {
      state.SkipWithError(list ? "wrong number of proposals" : list.error().Text().c_str());
      break;
    }
  }
}

BENCHMARK(BM_BackendGetPosition)->Apply(Repeated);
BENCHMARK(BM_BackendLotProposals)->Apply(Repeated);

}  // namespace bench::backend_bench
