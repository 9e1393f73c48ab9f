// Message field formatting.
//
//   BM_FormatterValue              1,000,000 form values of mixed types (numbers, money, dates,
//                                  flags, texts) converted by type name; one repetition is all
//                                  of them, so its milliseconds are the microseconds of 1,000 fields
//   BM_FormatterSpecContractItems  a contract of 10,000 specification lines read through the
//                                  specification service on loopback and turned into its items
//
// The lines are made once per database. Needs TOLM_BENCH_PG, a libpq connection text of a
// migrated database.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/integration/formatter/spec_items.h"
#include "components/integration/formatter/values.h"
#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/integration/formatter/directory.h"
#include "services/specification/client.h"
#include "services/specification/server.h"

#include "integration_support.h"
#include "loopback.h"
#include "support.h"

namespace bench::integration_formatter_bench {

namespace cf = components::integration::formatter;

// Times form value conversion in memory and, separately, the reading of a contract's items over
// RPC. The first benchmark runs a prepared list of mixed fields through cf::Value, with an empty
// schema and a context that has no directory. The second goes through Build, which opens the pool,
// fills the contract, serves the specification service on a thread of this process and puts a
// client for it into the context's directory. That stack is static, so later calls reuse it.
constexpr std::uint64_t kOrganization = 982001;
constexpr std::uint64_t kContract = 982001;
constexpr int kLines = 10'000;
constexpr std::size_t kFields = 1'000'000;

struct Field {
  cf::FormValue value;
  // Points at a string literal, so copying a Field into the long list copies a pointer and not the
  // type name.
  const char* type;
};

std::vector<Field> MixedFields() {
  const Field kinds[] = {
      {cf::FormValue::Of(cf::Any::Text("12345")), "uint"},
      {cf::FormValue::Of(cf::Any::Number(42)), "*uint"},
      {cf::FormValue::Of(cf::Any::Text("1234.56")), "types.MoneyType"},
      {cf::FormValue::Of(cf::Any::Text("")), "float64"},
      {cf::FormValue::Of(cf::Any::Text("25.12.2019 10:30")), "request.JsonDate"},
      {cf::FormValue::Of(cf::Any::Text("25.12.2019 9:05")), "request.JsonDateTime"},
      {cf::FormValue::Of(cf::Any::Text("25.12.2019")), "onec.DateTime"},
      {cf::FormValue::Of(cf::Any::Flag(true)), "types.BooleanInt"},
      {cf::FormValue::Of(cf::Any::Text("Поставка бумаги для офиса")), "string"},
      {cf::FormValue::Of(cf::Any::Text("-17")), "int64"},
  };
  std::vector<Field> out;
  out.reserve(kFields);
  // Cycles through the ten kinds: entries 0, 10, 20 and so on are the text 12345 as uint, and each
  // kind fills 100,000 of the 1,000,000 places.
  for (std::size_t i = 0; i < kFields; ++i) out.push_back(kinds[i % std::size(kinds)]);
  return out;
}

void BM_FormatterValue(benchmark::State& state) {
  static const std::vector<Field> fields = MixedFields();
  const cf::Schema schema;
  const cf::Context ctx;
  for (auto _ : state) {
    // Counted afresh in each pass. One failed conversion is enough to end the benchmark with an
    // error, so the empty text under float64 has to convert too.
    std::size_t failed = 0;
    for (const auto& f : fields) {
      auto v = cf::Value(f.value, f.type, schema, ctx);
      if (!v) ++failed;
      benchmark::DoNotOptimize(v);
    }
    if (failed != 0) {
      // SkipWithError does not leave the loop by itself, hence the break after it.
      state.SkipWithError("a field failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFields));
}

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  cf::Context ctx;
};

Stack& Build() {
  static Stack s;
  // The directory is assigned last, so finding it set means the pool, the lines and the service
  // are already in place.
  if (s.ctx.directory) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("integration_formatter"), {.max_open = 4, .max_idle = 4});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  integration_support::FillContractLines(*s.pool, kContract, kOrganization, kLines);
  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  services::specification::Handles handles{.pool = *s.pool};
  // The lambda keeps its own copy of handles because the service thread outlives this call. The
  // name has to be the one given to client::New below, since the locator is what joins the two.
  bench::ServeNamed(*s.locator, s.listeners, "specification",
                    [handles](lib::rpc::Listener& l) { services::specification::InitServer(handles, l, {}); });
  s.ctx.organization_id = kOrganization;
  s.ctx.directory = services::integration::formatter::NewDirectory(
      {.specification =
           std::make_shared<services::specification::Client>(lib::rpc::client::New("specification", *s.locator))});
  return s;
}

void BM_FormatterSpecContractItems(benchmark::State& state) {
  Stack& s = Build();
  cf::Schema schema;
  integration_support::AddContractItem(schema);
  lib::auth::User user;
  user.UserID = 1;
  // The same organisation that FillContractLines filed the lines under.
  user.OrganizationID = kOrganization;
  bench::Run(
      state,
      [&] {
        auto rows = cf::SpecContractItems(kContract, "contract", schema, user, s.ctx);
        if (!rows.ok()) Die(rows.error->Text());
        return rows.value.size();
      },
      kLines);
}

// Apply passes the benchmark alone, so the lambda supplies the second argument, 10.
BENCHMARK(BM_FormatterValue)->Apply([](benchmark::internal::Benchmark* b) { bench::RepeatedTimes(b, 10); });
BENCHMARK(BM_FormatterSpecContractItems)->Apply(bench::Repeated);

}  // namespace bench::integration_formatter_bench
