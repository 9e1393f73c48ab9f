// The personal settings of a heavy registry user, read through the typed client from the
// service on a loopback port:
//
//   personal_settings_bench   the flags of one kind for a user with 20,000 of them; the columns
//                             of a registry; the list of 200 saved filter sets; the
//                             plan-approval widget with 1,000 rows.
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database (bench/memory.sh shows
// how to start one). The data are written afresh on each run for users of their own; the
// widget's row function is replaced there by one that gives 1,000 rows of its declared
// columns, since the plan-position tables it will read do not exist yet.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/personal_settings/client.h"
#include "services/personal_settings/init/init.h"

#include "loopback.h"
#include "support.h"

namespace bench::personal_settings_bench {

using bench::Die;
using bench::Exec;
using bench::Repeated;

constexpr std::uint64_t kUser = 920001;
constexpr int kFlags = 20'000;
constexpr int kFilterSets = 200;
constexpr int kWidgetRows = 1'000;

struct Stack {
  std::optional<db::Pool> pool;
  bench::Loopback served;
  std::unique_ptr<services::personal_settings::Client> client;
  lib::auth::User user;
  std::uint64_t widget = 0;
};

void Fill(db::Pool& pool) {
  for (const char* table : {"flags", "registry_settings", "registry_filters", "widget_user_settings"})
    Exec(pool, std::string("DELETE FROM personal_settings.") + table + " WHERE user_id = $1", db::Args(kUser));
  Exec(pool,
       "INSERT INTO personal_settings.flags (user_id, object, object_id, color)"
       " SELECT $1, 'demand', g, (ARRAY['red','green','blue','yellow'])[1 + g % 4] FROM generate_series(1, $2::int) g",
       db::Args(kUser, kFlags));
  Exec(pool,
       "INSERT INTO personal_settings.flags (user_id, object, object_id, color)"
       " SELECT $1, 'contract', g, 'red' FROM generate_series(1, $2::int) g",
       db::Args(kUser, kFlags));
  Exec(pool,
       "SELECT personal_settings.save_registry_settings($1, 'gpz',"
       " ARRAY(SELECT 'field_' || g FROM generate_series(1, 40) g))",
       db::Args(kUser));
  Exec(pool,
       "INSERT INTO personal_settings.registry_filters (name, user_id, entity, filters)"
       " SELECT 'Набор фильтров № ' || g, $1, 'gpz', '{\"filterName\":{\"Values\":[\"x\"]}}'"
       " FROM generate_series(1, $2::int) g",
       db::Args(kUser, kFilterSets));
  Exec(pool, R"SQL(
CREATE OR REPLACE FUNCTION counters.gpz_approval_counters(p_user_id bigint, p_filter_id bigint)
RETURNS TABLE (gpz_id bigint, gpz_number text, gpz_title text, positions bigint)
LANGUAGE sql STABLE AS $$
  SELECT g::bigint, 'ПЗ-' || g, 'План закупок на 2025 год, редакция ' || g, (g % 17)::bigint
    FROM generate_series(1, 1000) g;
$$)SQL");
  Exec(pool, "VACUUM ANALYZE personal_settings.flags");
}

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  const std::string conninfo = bench::BenchDatabase("personal_settings");
  auto pool = db::Pool::Open(conninfo);
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  Fill(*s.pool);
  auto widget =
      s.pool->Exec("SELECT id FROM personal_settings.widgets WHERE widget_call = 'GpzPlan' ORDER BY id LIMIT 1");
  if (!widget || widget->Empty()) Die("no plan-approval widget in the catalogue");
  s.widget = std::stoull((*widget)[0].Text("id"));
  Exec(*s.pool, "INSERT INTO personal_settings.widget_user_settings (user_id, widgets) VALUES ($1, ARRAY[$2::bigint])",
       db::Args(kUser, s.widget));

  auto ids = lib::crypto::url::Scrambler::New("bench-url-key");
  if (!ids) Die(ids.error().Text());
  s.served = bench::ServeOnLoopback("personal-settings", [p = *s.pool, ids = *ids](lib::rpc::Listener& l) {
    services::personal_settings::init::InitServer({.pool = p, .ids = ids}, l, {});
  });
  s.client = std::make_unique<services::personal_settings::Client>(
      lib::rpc::client::New("personal-settings", *s.served.locator));
  s.user.UserID = kUser;
  s.user.OrganizationID = 1;
  return s;
}

// Runs the call each iteration; an answer of another size ends the benchmark.
template <class Call>
void Measure(benchmark::State& state, int expected, Call call) {
  for (auto _ : state) {
    base::Result<std::size_t> got = call();
    if (!got) {
      state.SkipWithError(got.error().Text().c_str());
      break;
    }
    if (*got != static_cast<std::size_t>(expected)) {
      state.SkipWithError(("answered " + std::to_string(*got) + " items").c_str());
      break;
    }
  }
}

void BM_PersonalSettingsGetFlags(benchmark::State& state) {
  Stack& s = Build();
  Measure(state, kFlags, [&]() -> base::Result<std::size_t> {
    auto answer = s.client->GetFlags(s.user, "demand");
    if (!answer.Error.empty()) return base::Fail(answer.Error);
    return answer.Flags.size();
  });
}

void BM_PersonalSettingsRegistrySettings(benchmark::State& state) {
  Stack& s = Build();
  Measure(state, 40, [&]() -> base::Result<std::size_t> {
    auto answer = s.client->RegistrySettings(s.user, "gpz");
    if (!answer) return std::unexpected(answer.error());
    return answer->size();
  });
}

void BM_PersonalSettingsUserFiltersList(benchmark::State& state) {
  Stack& s = Build();
  Measure(state, kFilterSets, [&]() -> base::Result<std::size_t> {
    auto answer = s.client->UserFilterList(s.user, "gpz");
    if (!answer) return std::unexpected(answer.error());
    return answer->size();
  });
}

void BM_PersonalSettingsRenderWidget(benchmark::State& state) {
  Stack& s = Build();
  Measure(state, kWidgetRows, [&]() -> base::Result<std::size_t> {
    auto answer = s.client->Widget(s.user, s.widget, 0, 1);
    if (!answer) return std::unexpected(answer.error());
    return answer->Context.size();
  });
}

BENCHMARK(BM_PersonalSettingsGetFlags)->Apply(Repeated);
BENCHMARK(BM_PersonalSettingsRegistrySettings)->Apply(Repeated);
BENCHMARK(BM_PersonalSettingsUserFiltersList)->Apply(Repeated);
BENCHMARK(BM_PersonalSettingsRenderWidget)->Apply(Repeated);

}  // namespace bench::personal_settings_bench
