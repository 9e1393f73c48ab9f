// What the benchmarks share: failing loudly while setting up, filling a database, and the
// repeated-run shape whose median and p95 the figures quote.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace bench {

// Leaves without running static destructors: the services a benchmark started still run on
// their threads, and destroying them under those threads would abort instead of reporting.
[[noreturn]] inline void Die(const std::string& what) {
  std::cerr << what << "\n";
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

// The environment variable, or `fallback` when it is unset or empty; without a fallback the run ends.
inline std::string Env(const char* name, const char* fallback = nullptr) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == 0) {
    if (fallback != nullptr) return fallback;
    Die(std::string(name) + " is not set");
  }
  return v;
}

// A path inside the source tree the program was built from ("web/templates/"), so that it runs
// from any folder; TOLM_SOURCE_DIR names another tree.
inline std::string SourcePath(const std::string& relative) {
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  return std::string(source != nullptr && *source != 0 ? source : TOLM_BENCH_SOURCE_DIR) + "/" + relative;
}

// A database of the benchmark's own, made anew on every run as a copy of the migrated database
// that TOLM_BENCH_PG names (a key=value connection text; its role must own that database and may
// create databases): what one benchmark fills never meets another's data or an earlier run's.
// Answers the connection text of the copy, "<database>_<name>".
inline std::string BenchDatabase(const std::string& name) {
  const std::string base = Env("TOLM_BENCH_PG");
  if (base.find("://") != std::string::npos) Die("TOLM_BENCH_PG: give a key=value connection text, not a URI");
  std::string source;
  {
    // Closed again before the copy: a database being copied has no other sessions.
    auto pool = db::Pool::Open(base, {.max_open = 1, .max_idle = 0});
    if (!pool) Die(pool.error().Text());
    auto rows = pool->Exec("SELECT current_database() AS d");
    if (!rows || rows->Empty()) Die(rows ? "no current database" : rows.error().Text());
    source = (*rows)[0].Text("d");
  }
  const std::string copy = source + "_" + name;
  auto admin = db::Pool::Open(base + " dbname=postgres", {.max_open = 1, .max_idle = 1});
  if (!admin) Die(admin.error().Text());
  for (const char* statement : {"DROP DATABASE IF EXISTS %I WITH (FORCE)", "CREATE DATABASE %I TEMPLATE %I"}) {
    auto text = admin->Exec("SELECT format($1::text, $2::text, $3::text) AS sql", db::Args(statement, copy, source));
    if (!text || text->Empty()) Die(text ? "format" : text.error().Text());
    if (auto done = admin->Exec((*text)[0].Text("sql")); !done) Die(copy + ": " + done.error().Text());
  }
  return base + " dbname=" + copy;
}

inline void Exec(db::Pool& pool, const std::string& sql, const db::Params& params = {}) {
  if (auto done = pool.Exec(sql, params); !done) Die(sql.substr(0, 80) + ": " + done.error().Text());
}

// The first column of the first row, as a number; no row ends the run.
inline std::uint64_t One(db::Pool& pool, const std::string& sql, const db::Params& params = {}) {
  auto rows = pool.Exec(sql, params);
  if (!rows || rows->Empty()) Die(rows ? "no row: " + sql : rows.error().Text());
  return std::stoull((*rows)[0].Text((*rows).Columns()[0]));
}

// Drops the tables' indexes that back no constraint, runs fill, and builds them again with a
// large sort memory: a million rows load far faster than through row-by-row index upkeep, GIN
// indexes most of all. The tables are the benchmark's own constants.
template <class Fill>
void WithoutIndexes(db::Pool& pool, const std::vector<std::string>& tables, Fill fill) {
  std::string list;
  for (const auto& t : tables) list += (list.empty() ? "" : ",") + t;
  auto rows = pool.Exec(
      "SELECT I.indexrelid::regclass::text AS name, pg_get_indexdef(I.indexrelid) AS def"
      " FROM pg_index I WHERE I.indrelid = ANY($1::regclass[])"
      " AND NOT EXISTS (SELECT 1 FROM pg_constraint C WHERE C.conindid = I.indexrelid)",
      db::Args("{" + list + "}"));
  if (!rows) Die(rows.error().Text());
  std::vector<std::string> defs;
  for (const db::Row& row : *rows) {
    Exec(pool, "DROP INDEX " + row.Text("name"));
    defs.push_back(row.Text("def"));
  }
  fill();
  std::string block = "DO $fill$ BEGIN PERFORM set_config('maintenance_work_mem', '1GB', false);";
  for (const auto& d : defs) {
    std::string quoted;
    for (char c : d) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    block += " EXECUTE '" + quoted + "';";
  }
  Exec(pool, block + " END $fill$");
}

// Runs fill with the named row triggers ("table:trigger") off, as a restore would load rows
// whose derived rows it brings along; they are on again afterwards.
template <class Fill>
void WithoutTriggers(db::Pool& pool, const std::vector<std::string>& triggers, Fill fill) {
  const auto each = [&](std::string_view state) {
    for (const auto& t : triggers) {
      const auto colon = t.find(':');
      Exec(pool, "ALTER TABLE " + t.substr(0, colon) + " " + std::string(state) + " TRIGGER " + t.substr(colon + 1));
    }
  };
  each("DISABLE");
  fill();
  each("ENABLE");
}

inline double P95(const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  const auto at = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size()))) - 1;
  return sorted[std::min(at, sorted.size() - 1)];
}

// One call per repetition, reported as their median, mean and p95.
inline void RepeatedTimes(benchmark::internal::Benchmark* b, int repetitions) {
  b->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ComputeStatistics("p95", P95)
      ->ReportAggregatesOnly(true);
}

// 300 repetitions: calls of milliseconds.
inline void Repeated(benchmark::internal::Benchmark* b) { RepeatedTimes(b, 300); }

// 20 repetitions: calls that take most of a second.
inline void RepeatedFew(benchmark::internal::Benchmark* b) { RepeatedTimes(b, 20); }

// Runs the call each iteration; a failure or a wrong number of rows ends the benchmark.
template <class Call>
void Run(benchmark::State& state, Call call, std::size_t expected) {
  for (auto _ : state) {
    std::size_t got = call();
    if (got != expected) {
      state.SkipWithError(("answered " + std::to_string(got) + " rows").c_str());
      break;
    }
  }
}

}  // namespace bench
