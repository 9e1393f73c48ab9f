// Work groups at the size of a large installation: 200,000 groups of ten roles with one to
// five members each, among 5,000 users; one user is listed in 20,000 of them.
//
//   BM_WorkgroupRead           DocumentWorkGroup of one document
//   BM_WorkgroupUserInRole     IsUserInRole
//   BM_WorkgroupOptionsByRoles DocumentWGUsersOptionsByRoles of three roles
//   BM_WorkgroupSave           a save whose lists differ from the stored ones in three roles
//   BM_WorkgroupsOfUser        the 20,000 groups that list one user (the member-id index)
//   BM_WorkgroupSweep          the sweep over every group, 2,000 of them with a repeated id;
//                              counter "peak_rss_mib": the process's peak resident size during it
//
// Needs TOLM_BENCH_PG, a key=value connection text of a migrated database; every run fills a
// fresh copy of it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/workgroup/workgroup.h"
#include "platform/db/db.h"

#include "support.h"

namespace bench::workgroup_bench {

using bench::Die;
using bench::Exec;
using bench::One;
using bench::Repeated;

constexpr std::uint64_t kOrganization = 950001;
constexpr int kGroups = 200'000;
constexpr int kUsers = 5'000;
constexpr int kListedIn = 20'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<components::workgroup::Store> store;
  lib::auth::User actor;
  std::uint64_t first_user = 0;  // users first_user .. first_user + 4999
  std::uint64_t first_role = 0;  // roles first_role .. first_role + 9
  std::uint64_t listed = 0;      // the user listed in 20,000 groups
};

void Fill(db::Pool& pool, Stack& s) {
  std::cerr << "writing " << kGroups << " work groups over " << kUsers << " users...\n";
  Exec(pool,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
       " VALUES ($1, $1, 'Головная', $2::ltree)",
       db::Args(kOrganization, std::to_string(kOrganization)));
  Exec(
      pool,
      "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_middlename,"
      " user_lastname) SELECT $1, $1, 'wgb' || n, 'Имя' || n, 'Отч', 'Фамилия' || n FROM generate_series(1, $2::int) n",
      db::Args(kOrganization, kUsers));
  s.first_user =
      One(pool, "SELECT min(user_id) FROM passport.users WHERE organization_id = $1", db::Args(kOrganization));
  s.listed = s.first_user + kUsers - 1;
  Exec(pool,
       "INSERT INTO configurator.roles (organization_id, role_name) SELECT $1, 'Роль ' || n"
       " FROM generate_series(1, 10) n",
       db::Args(kOrganization));
  s.first_role =
      One(pool, "SELECT min(role_id) FROM configurator.roles WHERE organization_id = $1", db::Args(kOrganization));
  Exec(pool,
       "INSERT INTO objects.object (object_name, object_value) SELECT 'demand', g FROM generate_series(1, $1::int) g",
       db::Args(kGroups));
  // One map per role; the members spread over all but the last user, who joins role one of
  // every tenth group.
  Exec(pool,
       "INSERT INTO workgroups.items (object_id, users)"
       " SELECT o.object_id, (SELECT jsonb_agg(jsonb_build_object(($1::bigint + r)::text,"
       "   (SELECT jsonb_agg($2::bigint + ((o.object_value * 7919 + r * 104729 + k * 15485863) % ($3::int - 1)))"
       "      FROM generate_series(0, (o.object_value + r) % 5) k)"
       "   || CASE WHEN r = 0 AND o.object_value % 10 = 0 THEN jsonb_build_array($4::bigint) ELSE '[]' END)"
       "   ORDER BY r) FROM generate_series(0, 9) r)"
       "  FROM objects.object o WHERE o.object_name = 'demand'",
       db::Args(s.first_role, s.first_user, kUsers, s.listed));
  // 2,000 groups repeat an id for the sweep.
  Exec(pool,
       "UPDATE workgroups.items SET users = users || jsonb_build_array(jsonb_build_object($1::text,"
       " jsonb_build_array($2::bigint, $2::bigint))) WHERE id % 100 = 1",
       db::Args(std::to_string(s.first_role + 9), s.first_user));
  Exec(pool, "ANALYZE workgroups.items");
  Exec(pool, "ANALYZE objects.object");
}

Stack& Build() {
  static Stack s;
  if (s.store) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("workgroup"), {.max_open = 10, .max_idle = 10});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  Fill(*s.pool, s);
  s.actor.UserID = s.first_user;
  s.actor.OrganizationID = kOrganization;
  s.store = std::make_unique<components::workgroup::Store>(components::workgroup::Store::Handles{
      .pool = *s.pool, .firer = std::nullopt, .log = components::event_log::Store(*s.pool)});
  return s;
}

std::uint64_t Document(std::uint64_t i) { return 1 + (i * 7717) % kGroups; }

void BM_WorkgroupRead(benchmark::State& state) {
  Stack& s = Build();
  std::uint64_t i = 0;
  bench::Run(
      state,
      [&] {
        auto wg = s.store->DocumentWorkGroup("demand", Document(++i));
        return wg && wg->Users ? std::size_t{1} : std::size_t{0};
      },
      1);
}

void BM_WorkgroupUserInRole(benchmark::State& state) {
  Stack& s = Build();
  std::uint64_t i = 0;
  bench::Run(
      state,
      [&] {
        ++i;
        auto in = s.store->IsUserInRole("demand", Document(i), s.first_role + 3, s.first_user + i % kUsers);
        return in ? std::size_t{1} : std::size_t{0};
      },
      1);
}

void BM_WorkgroupOptionsByRoles(benchmark::State& state) {
  Stack& s = Build();
  std::uint64_t i = 0;
  const std::vector<std::int64_t> roles{static_cast<std::int64_t>(s.first_role + 1),
                                        static_cast<std::int64_t>(s.first_role + 4),
                                        static_cast<std::int64_t>(s.first_role + 7)};
  bench::Run(
      state,
      [&] {
        auto options = s.store->DocumentWGUsersOptionsByRoles("demand", Document(++i), roles);
        return options.empty() ? std::size_t{0} : std::size_t{1};
      },
      1);
}

void BM_WorkgroupSave(benchmark::State& state) {
  Stack& s = Build();
  std::uint64_t i = 0;
  bench::Run(
      state,
      [&] {
        auto wg = s.store->DocumentWorkGroup("demand", Document(++i));
        if (!wg || !wg->Users) return std::size_t{0};
        // three roles get another member in place of their first
        for (auto& m : wg->Users->Maps)
          for (std::uint64_t r : {s.first_role + 2, s.first_role + 5, s.first_role + 8})
            if (auto it = m.find(std::to_string(r)); it != m.end() && !it->second.empty())
              it->second.front() = s.first_user + (it->second.front() - s.first_user + 1) % (kUsers - 1);
        return s.store->SaveDocumentWorkGroup(*wg, s.actor) ? std::size_t{1} : std::size_t{0};
      },
      1);
}

void BM_WorkgroupsOfUser(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto groups = s.store->GroupsOfUser(s.listed, kListedIn);
        return groups ? groups->size() : 0;
      },
      kListedIn);
}

std::uint64_t StatusKib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::strtoull(line.c_str() + std::string_view(key).size(), nullptr, 10);
  return 0;
}

void BM_WorkgroupSweep(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // the peak resident size starts again from now
    }
    const auto before = StatusKib("VmRSS:");
    auto report = s.store->CleanDoubleUsersInWGs(false, s.actor);
    if (!report.complete || report.corrected == 0) {
      state.SkipWithError("the sweep corrected nothing");
      break;
    }
    state.counters["corrected"] = static_cast<double>(report.corrected);
    state.counters["rss_before_mib"] = static_cast<double>(before) / 1024.0;
    state.counters["peak_rss_mib"] = static_cast<double>(StatusKib("VmHWM:")) / 1024.0;
  }
}

BENCHMARK(BM_WorkgroupRead)->Apply(Repeated);
BENCHMARK(BM_WorkgroupUserInRole)->Apply(Repeated);
BENCHMARK(BM_WorkgroupOptionsByRoles)->Apply(Repeated);
BENCHMARK(BM_WorkgroupSave)->Apply(Repeated);
BENCHMARK(BM_WorkgroupsOfUser)->Apply(bench::RepeatedFew);
BENCHMARK(BM_WorkgroupSweep)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace bench::workgroup_bench
