// A plan of 5,000 positions with 3 specification lines each, as the portal pages read it.
//
//   BM_GpzEisSendMessage    the send page's work: the positions read and mapped to "Item" maps
//                           (lines through the specification service on loopback), the plan
//                           message built and checked by the four plan rules; the peak resident
//                           memory of the process is the counter "peak_mb"
//   BM_GpzEisChangeDocument the comparison of the 5,000 current positions with 5,000 published
//                           ones (one in ten changed) and the three lists, beyond the reads
//   BM_GpzEisSpreadsheet    the display rows read and the plan form filled and written
//
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/gpz/plan.h"
#include "components/integration/validator/validator.h"
#include "components/xls/xls.h"
#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "platform/record/json_decode.h"
#include "services/integration/formatter/directory.h"
#include "services/specification/client.h"
#include "services/specification/server.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"

#include "loopback.h"
#include "support.h"

namespace bench::gpz_eis_bench {

namespace cf = components::integration::formatter;
namespace cg = components::gpz;
namespace cv = components::integration::validator;

// Times three operations on one purchase plan that Build writes to PostgreSQL on its first call
// and then keeps in a static Stack. Build inserts the rows in the order they refer to one another,
// serves two services on loopback, and gives clients for them to the Plans object that does the
// reading. It also reads the plan back and derives an altered published copy for the comparison.
// Each benchmark calls Build before its loop, which keeps the fill out of the timings. Inside the
// loops every repetition starts from a new Gpz, and a failed step goes to Die.
constexpr std::uint64_t kOrganization = 989001;
constexpr int kPositions = 5'000;
constexpr int kLines = 3;

// Members are destroyed in reverse order, so plans, which holds clients made with the locator,
// goes before the listeners, the locator and the pool. Keep that order when adding members.
struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  std::optional<cg::Plans> plans;
  std::shared_ptr<const cf::Schema> schema;
  lib::auth::User user;
  std::uint64_t plan = 0;
  cg::Gpz current;  // Plan and DocItems of the plan
  // Same order and ordinal numbers as current.Plan, with Currency altered in every tenth record.
  std::vector<cf::Record> published;
};

// A file that cannot be opened reaches Unmarshal as empty text, since the stream iterators then
// compare equal at once.
cf::Schema Fixture() {
  std::ifstream in(bench::SourcePath("tools/standins/bridge/fixtures/schemas/purchasePlan.json"));
  cf::Schema s;
  if (auto read = record::Unmarshal(std::string(std::istreambuf_iterator<char>(in), {}), s); !read)
    Die(read.error().Text());
  return s;
}

Stack& Build() {
  static Stack s;
  // A filled pool marks the whole Stack as built, so later benchmarks share the same plan and
  // services.
  if (s.pool) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("gpz_eis"), {.max_open = 4, .max_idle = 4});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  std::cerr << "filling a plan of " << kPositions << " positions of " << kLines << " lines...\n";
  // The organization id doubles as the id of its head subdivision, which is why $1 fills both
  // columns here and in the user row below.
  Exec(*s.pool,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
       " is_head) VALUES ($1, $1, 'Головная', $2::ltree, true)",
       db::Args(kOrganization, std::to_string(kOrganization)));
  s.user.OrganizationID = kOrganization;
  s.user.UserID = One(*s.pool,
                      "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname,"
                      " user_lastname) VALUES ($1, $1, 'gpz-eis-bench', 'Имя', 'Фамилия') RETURNING user_id",
                      db::Args(kOrganization));
  // Each Alias is also a key of form_values in the positions inserted below: "planned" there holds
  // 01.03.2026. Renaming one side alone breaks the link between a plan field and its value.
  const nlohmann::json mapping = {{"PurchasePlannedDate", {{"Alias", "planned"}, {"Label", "Размещение"}}},
                                  {"ContractEndDate", {{"Alias", "end"}, {"Label", "Исполнение"}}},
                                  {"Currency", {{"Alias", "currency"}, {"Label", "Валюта"}}},
                                  {"Okato", {{"Alias", "D92FOsc3L25rmHjluOG4"}, {"Label", "Регион"}}}};
  // The returned id goes into every position's template_id, which ties the positions to this
  // mapping.
  const std::uint64_t type =
      One(*s.pool,
          "INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
          " VALUES ('Позиция', $1, jsonb_build_object('integration', jsonb_build_object('gpz', $2::jsonb)))"
          " RETURNING id",
          db::Args(kOrganization, mapping.dump()));
  s.plan = One(*s.pool,
               "INSERT INTO gpz.gpz (organization_id, number, year, use_in_eis) VALUES ($1, 'ПЗ-1', 2026, true)"
               " RETURNING id",
               db::Args(kOrganization));
  // The same period is set by hand in BM_GpzEisSendMessage; change both together.
  Exec(*s.pool, "INSERT INTO gpz.eis (gpz_id, title, begin_at, end_at) VALUES ($1, 'План', '2026-01-01', '2026-12-31')",
       db::Args(s.plan));
  // One row per n from 1 to 5,000. Position 7 gets the values '1007' from 1000 + n and '1' from n
  // % 2, so the positions are not all alike.
  Exec(*s.pool,
       "INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, meta_info, current_approval_state)"
       " SELECT $1, $2, n, jsonb_build_object('gpz_number', 'ПЗ-1', 'state', 'state_approved', 'template_id', "
       "$3::bigint,"
       " 'form_values', jsonb_build_object('7I9P4q58cSjw3LCfHU0w', '{\"v\": \"1\"}'::jsonb,"
       " 'v86phLzQtQkgJ4rH67uI', '{\"v\": \"1\", \"l\": [\"Запрос\", \"нет\"]}'::jsonb,"
       " 'eiEet0eTphjYvZ1v1cW9', jsonb_build_object('v', (1000 + n)::text),"
       " '2eYVLV8LtlTZj56jFkE4', jsonb_build_object('v', (n % 2)::text),"
       " 'tender_object', jsonb_build_object('v', 'Позиция ' || n),"
       " 'planned', '{\"v\": \"01.03.2026\"}'::jsonb, 'end', '{\"v\": \"01.06.2026\"}'::jsonb,"
       " 'currency', '{\"v\": \"643\"}'::jsonb,"
       " 'D92FOsc3L25rmHjluOG4', '{\"v\": \"45\", \"i\": {\"D92FOsc3L25rmHjluOG4\": {\"v\": \"45000000\"}}}'::jsonb)),"
       " 'approved' FROM generate_series(1, $4) n",
       db::Args(s.plan, kOrganization, type, kPositions));
  // The join pairs every position with n = 1 to 3, giving 15,000 lines with quantities 11, 12 and
  // 13 at a price of 12.5. It reads gpz_items, so the positions must be in place first.
  Exec(*s.pool,
       "INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, quantity,"
       " price_vat) SELECT specification.get_working_object('gpz', i.id, $2), n, 'Строка ' || n, 796,"
       " '{\"name\": \"шт\", \"code\": \"796\"}', 10 + n, 12.5"
       " FROM gpz.gpz_items i, generate_series(1, $3) n WHERE i.gpz_id = $1",
       db::Args(s.plan, kOrganization, kLines));
  // Gives the planner statistics for the rows just loaded. VACUUM cannot run inside a transaction
  // block, hence a statement of its own for each table.
  Exec(*s.pool, "VACUUM ANALYZE specification.items");
  Exec(*s.pool, "VACUUM ANALYZE gpz.gpz_items");

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  services::specification::Handles handles{.pool = *s.pool};
  // The handles are captured by value because the local variable ends with Build, while the
  // listeners stay in the static Stack.
  bench::ServeNamed(*s.locator, s.listeners, "specification",
                    [handles](lib::rpc::Listener& l) { services::specification::InitServer(handles, l, {}); });
  bench::ServeNamed(*s.locator, s.listeners, "subdivisions",
                    [pool = *s.pool](lib::rpc::Listener& l) { services::subdivisions::InitServer(pool, l, {}); });
  // Held by shared pointer because the Plans callback and the validators all use this one schema.
  s.schema = std::make_shared<const cf::Schema>(Fixture());
  // The callback ignores both arguments and returns a copy of the one schema. The client names
  // must match those given to ServeNamed above, as both sides meet through the same locator.
  s.plans.emplace(
      *s.pool, [schema = s.schema](std::uint64_t, std::string_view) -> base::Result<cf::Schema> { return *schema; },
      services::integration::formatter::NewDirectory(
          {.subdivisions =
               std::make_shared<services::subdivisions::Client>(lib::rpc::client::New("subdivisions", *s.locator)),
           .specification =
               std::make_shared<services::specification::Client>(lib::rpc::client::New("specification", *s.locator))}));

  // The current plan, and its published version with one position in ten changed.
  s.current.ID = s.plan;
  // Both reads fill the same Gpz, and the loops below need the Plan that GetPlanById supplies.
  if (auto read = s.plans->GetPlanItemsById(s.plan, kOrganization, s.user, s.current); !read) Die(read.error().Text());
  if (auto read = s.plans->GetPlanById(s.plan, kOrganization, s.user, s.current); !read) Die(read.error().Text());
  std::uint64_t n = 0;
  for (const auto& position : s.current.Plan) {
    // Going through JSON text gives a record independent of the current one, so the edits below
    // leave s.current alone.
    cf::Record p = cf::Any::FromJson(nlohmann::json::parse(cf::ToJson(position))).AsRecord();
    p.insert_or_assign("OrdinalNumber", cf::Any::Number(static_cast<double>(++n)));
    // Hits n = 10, 20 and so on up to 5,000, which makes 500 altered positions.
    if (n % 10 == 0) p.insert_or_assign("Currency", cf::Any::Number(840));
    s.published.push_back(std::move(p));
  }
  n = 0;
  // Numbering restarts at 1 so that a position has the same ordinal in both lists. Here it is a
  // Uint and in the published list a double; Compare has to treat 7 and 7.0 as equal, or the count
  // of 500 would not come out.
  for (auto& position : s.current.Plan) position.AsRecord().insert_or_assign("OrdinalNumber", cf::Any::Uint(++n));
  return s;
}

// Takes the kernel's high-water mark, given in kB: 204800 becomes 200. It covers the process since
// its start, the fill included, and comes out as 0 where the line is absent.
double PeakMegabytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_GpzEisSendMessage(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    cg::Gpz g{.ID = s.plan};
    // On success the result also carries a value that Validate takes along with the message below.
    auto errors = s.plans->GetPlanById(s.plan, kOrganization, s.user, g);
    if (!errors) Die(errors.error().Text());
    // Set after the read so that these values stand whatever GetPlanById put there, and before the
    // validators, because PlanDates takes its bounds from Conf.
    g.Conf.OrganizationID = kOrganization;
    g.Conf.BeginAt = lib::sql::Date::Civil(2026, 1, 1);
    g.Conf.EndAt = lib::sql::Date::Civil(2026, 12, 31);
    g.ConfirmedAt = lib::sql::Date::Civil(2026, 2, 15);
    g.Validators = {cv::PlanNotEmpty(s.schema), cv::NotEmpty(s.schema),
                    cv::PlanDates(s.schema, std::chrono::floor<std::chrono::seconds>(g.Conf.BeginAt.At()),
                                  std::chrono::floor<std::chrono::seconds>(g.Conf.EndAt.At())),
                    cv::CCS(s.schema)};
    const cf::Record message = g.MapToPurchasePlanEis(*s.schema, s.plans->ContextOf(kOrganization));
    // A plan that breaks a rule stops the run, since the benchmark is meant to time a plan that
    // passes.
    auto [valid, plan] = g.Validate(cg::kPlanNode, message, *errors);
    if (!valid) Die("the bench plan does not pass its rules: " + (plan.Errs.empty() ? "" : plan.Errs.front()));
    // Nothing uses the text, so DoNotOptimize keeps the work from being dropped. The copy of the
    // const message is timed along with the serialization.
    benchmark::DoNotOptimize(cf::ToJson(cf::Any::Of(cf::Record(message))));
    if (g.Plan.size() != kPositions) Die("wrong number of positions");
  }
  // Read once after the loop, so the peak includes every repetition of this call.
  state.counters["peak_mb"] = PeakMegabytes();
}
BENCHMARK(BM_GpzEisSendMessage)->Apply(bench::RepeatedFew);

void BM_GpzEisChangeDocument(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    cg::Gpz g;
    // Copied anew each time, within the timing, so that FillChanges never works on the shared
    // Stack.
    g.DocItems = s.current.DocItems;
    cg::FillChanges(g, cg::Compare(s.current.Plan, s.published));
    // Expects the 500 positions Build altered; any other count means that Compare matched the
    // lists differently.
    if (g.ChangedItems.size() != kPositions / 10) Die("wrong number of changed positions");
  }
}
BENCHMARK(BM_GpzEisChangeDocument)->Apply(bench::RepeatedFew);

void BM_GpzEisSpreadsheet(benchmark::State& state) {
  Stack& s = Build();
  const std::string dir = std::filesystem::temp_directory_path().string();
  for (auto _ : state) {
    cg::Gpz g{.ID = s.plan};
    if (auto read = s.plans->GetPlanItemsById(s.plan, kOrganization, s.user, g); !read) Die(read.error().Text());
    // The form is opened again for each repetition, otherwise rows from earlier ones would pile up
    // in it.
    auto book = components::xls::OpenTmpl({.path = bench::SourcePath("deploy/plan_form.xlsx")}, dir);
    if (!book) Die(book.error().Text());
    // Only the ID was set above, so both the year and the rows come from the read.
    if (auto added = book->AddRows(g.Year, g.XlsxRows); !added) Die(added.error().Text());
    const std::string out = dir + "/gpz_eis_bench.xlsx";
    if (auto saved = book->Save(out); !saved) Die(saved.error().Text());
    // Lets the next repetition save under the same name without meeting an existing file; the
    // removal is part of the timing.
    std::filesystem::remove(out);
  }
}
BENCHMARK(BM_GpzEisSpreadsheet)->Apply(bench::RepeatedFew);

}  // namespace bench::gpz_eis_bench
