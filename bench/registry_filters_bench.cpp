// The registry query's preparation and conditions, and the mapping of a page of rows:
//
//   BM_RegistryPrepareAndSqlMake   Prepare and SqlMake of a 60-element filter form (target: median
//                                  under 300 us)
//   BM_RegistryMapFields           MapFields of 1,000 rows of 40 columns (target: median under 15 ms)
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib/registry/registry.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/front_registry/filters2/sql.h"

namespace bench::registry_filters_bench {

namespace f2 = services::front_registry::filters2;

// Sixty elements of the kinds the registry forms use, each with a chosen value.
std::string FilterForm() {
  // The kinds are taken in turn by i % 8, and Set below relies on their positions: index 3 is kind
  // 6 and index 5 is kind 18. Reordering this list means changing the tests there. Sixty elements
  // give the first four kinds eight times and the others seven.
  const std::uint64_t kinds[] = {2, 4, 5, 6, 17, 18, 19, 1};
  nlohmann::json elements = nlohmann::json::array();
  for (int i = 0; i < 60; ++i) {
    const auto kind = kinds[i % 8];
    nlohmann::json values = {"value " + std::to_string(i)};
    // Kinds 17 and 18 carry two values, written in different ways on purpose of coverage: a date
    // without and with a time, a number with a blank and a comma and a plain one.
    if (kind == 17) values = {"01.02.2020", "01.03.2020 10:30"};
    if (kind == 18) values = {"1 000,5", "2000"};
    if (kind == 6) values = {"1"};
    elements.push_back({{"n", "field" + std::to_string(i)}, {"t", kind}, {"v", values}, {"b", values}, {"o", i}});
  }
  return nlohmann::json{{"t", "Фильтры"}, {"e", elements}}.dump();
}

// Declares the same 60 names as FilterForm. BaseType follows the kind at that index: field3 gets
// 6, field5 gets 15, and field6 gets 2.
f2::FilterSet Set() {
  std::vector<f2::Filter> filters;
  for (int i = 0; i < 60; ++i)
    filters.push_back({.Name = "field" + std::to_string(i), .BaseType = i % 8 == 5 ? 15u : (i % 8 == 3 ? 6u : 2u)});
  return f2::FilterSet("use_in_procedure", std::move(filters));
}

// Form, set and row object are made once. The params are built anew in each pass, so PrepareParams
// always meets unprepared ones, and SqlMake then takes the same object.
void BM_RegistryPrepareAndSqlMake(benchmark::State& state) {
  const std::string form = FilterForm();
  const auto set = Set();
  const auto rows = f2::RowObject("data");
  lib::auth::User user;
  user.UserID = 7;
  user.SessionID = "session";
  for (auto _ : state) {
    f2::FilterParams p{.Params = form, .User = user, .Object = "procedure"};
    if (!f2::PrepareParams(p)) state.SkipWithError("prepare");
    auto made = f2::SqlMake(p, set, rows);
    if (!made) state.SkipWithError("sql");
    benchmark::DoNotOptimize(made);
  }
}
BENCHMARK(BM_RegistryPrepareAndSqlMake)->Unit(benchmark::kMicrosecond);

// One row text is made from four column shapes in turn, ten columns each: a number with a null
// label, lists of values and labels, a bare null, and a text with its label.
void BM_RegistryMapFields(benchmark::State& state) {
  lib::registry::RegistryResult page;
  nlohmann::json object = nlohmann::json::object();
  for (int c = 0; c < 40; ++c) {
    const std::string name = "col" + std::to_string(c);
    page.Header.push_back({.Name = name, .BaseType = c % 4 == 0 ? 15u : 2u});
    if (c % 4 == 0)
      object[name] = {{"v", "1234567.5"}, {"l", nullptr}};
    else if (c % 4 == 1)
      object[name] = {{"v", {1, 2}}, {"l", {"Первый", "Второй"}}};
    else if (c % 4 == 2)
      object[name] = nullptr;
    else
      object[name] = {{"v", "значение"}, {"l", "Подпись"}};
  }
  // These two members come on top of the 40 columns and are not named in the header.
  object["procedure"] = {{{"17", "П-1"}}};
  object["organizer"] = {{"i", 7}, {"l", "Иванов"}};
  const std::string data = object.dump();
  for (auto _ : state) {
    state.PauseTiming();
    // MapFields works on the page in place, so the rows are reset before each pass. The clock is
    // stopped meanwhile to leave out copying the text 1,000 times.
    page.Values.assign(1000, lib::registry::Row{.Data = data});
    state.ResumeTiming();
    if (!page.MapFields()) state.SkipWithError("map");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RegistryMapFields)->Unit(benchmark::kMillisecond);

}  // namespace bench::registry_filters_bench
