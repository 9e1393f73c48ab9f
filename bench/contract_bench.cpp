// The contract library in memory, at the size of a large contract type.
//
//   contract_bench   reading and writing a contract whose meta carries a 60-field card form
//                    and three 10-field sections (about 40 KB); a move past three guards; the
//                    list grid of 100 rows by 12 columns.
//
// Repetitions are reported as their median, mean and p95. The moves write their progress lines
// to standard output: send it elsewhere and the report to a file (--benchmark_out).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "lib/contract/contract.h"
#include "lib/contract/states.h"

#include "support.h"

namespace bench::contract_bench {

namespace contract = lib::contract;
namespace element = lib::procedure::meta::element;

const std::vector<std::string> kShown = {"state_initial", "state_contract_initial", "state_contract_progress",
                                         "state_contract_closing"};

contract::FormElement Field(const std::string& name, element::Type type, std::uint64_t order, bool listed) {
  element::Element e;
  e.Name = name;
  e.Label = "Поле договора номер " + std::to_string(order);
  e.Placeholder = "Введите значение поля";
  e.Description = "Описание поля договора";
  e.Type = type;
  e.Format = type == 15 ? 1 : 0;
  e.VBoxes = {{.Type = 1, .Context = element::ValidatorContext(nlohmann::json{{"message", "Поле обязательно"}})}};
  return contract::FormElement{.Element = e,
                               .Order = order,
                               .Visibility = kShown,
                               .Access = {"state_initial", "state_contract_progress"},
                               .FieldId = 1000 + order,
                               .Required = order % 3 == 0,
                               .UseLists = listed,
                               .Group = order % 4};
}

contract::DFS Section(const std::string& prefix, int fields, int listed) {
  contract::DFS out;
  for (int i = 0; i < fields; ++i) {
    const std::string name = prefix + std::to_string(i);
    out[name] = Field(name, i % 5 == 0 ? 15 : 2, static_cast<std::uint64_t>(i + 1), i < listed);
  }
  return out;
}

contract::Contract Large() {
  contract::Contract k;
  k.ContractId = 77;
  k.Rights = R"(["contract_view","contract_edit","contract_change_state"])";
  auto& m = k.MetaInfo;
  m.Form = Section("card_", 60, 12);
  m.ShipmentsForm = Section("ship_", 10, 10);
  m.PaymentsForm = Section("pay_", 10, 10);
  m.ClDocsForm = Section("doc_", 10, 10);
  for (const auto& [alias, f] : m.Form)
    m.FormValues[alias] = {.Value = "12345.67", .Label = alias.ends_with("0") ? nlohmann::json("подпись") : nullptr};
  m.CurrentState = contract::ContractStates().at("state_contract_progress");
  m.TypeName = "Поставка оборудования";
  m.Creator = lib::auth::User{.UserID = 7, .OrganizationID = 70, .SubdivisionID = 700};
  m.ActionsType = "default";
  if (!k.Marshal()) bench::Die("contract meta not written");
  return k;
}

void BM_ContractMetaReadAndWrite(benchmark::State& state) {
  contract::Contract k = Large();
  for (auto _ : state) {
    if (!k.Unmarshal() || !k.Marshal()) state.SkipWithError("meta not read or written");
    benchmark::DoNotOptimize(k.RawMeta.data());
  }
  state.counters["meta_bytes"] = static_cast<double>(k.RawMeta.size());
}
BENCHMARK(BM_ContractMetaReadAndWrite)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_ContractMovePastThreeGuards(benchmark::State& state) {
  const std::vector<contract::ContractAction> edges = {
      {.Title = "Вперёд",
       .Event = {.Name = "go", .Src = {"state_initial"}, .Dst = "state_contract_initial"},
       .OnEvent = "contract_event_manual",
       .Conditions = {{.Alias = "first"}, {.Alias = "second", .Context = {{"task_type", {32}}}}, {.Alias = "third"}}},
  };
  const components::event_lib::Guard pass = [](const components::event_lib::Context& c) -> base::Result<> {
    benchmark::DoNotOptimize(c.Data.size());
    return {};
  };
  const contract::GuardLookup guards = [&](std::string_view) -> std::optional<components::event_lib::Guard> {
    return pass;
  };
  const lib::auth::User user{.UserID = 7};
  lib::business_events::Event event;
  event.Object = "contract";
  event.ObjectId = 77;
  event.EventData = std::map<std::string, nlohmann::json>{{"task_template_id", 32}};
  contract::Contract k;
  k.ContractId = 77;
  for (auto _ : state) {
    k.MetaInfo.CurrentState = contract::ContractStates().at("state_initial");
    if (!contract::MoveAlong(k, edges, "go", user, event, guards)) state.SkipWithError("not moved");
  }
}
BENCHMARK(BM_ContractMovePastThreeGuards)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_ContractGrid100By12(benchmark::State& state) {
  const contract::Contract k = Large();
  std::vector<lib::procedure::EntityValues> rows(100);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const auto& [alias, f] : k.MetaInfo.Form)
      if (f.UseLists) rows[r][alias] = {.Value = std::to_string(r * 1000 + 17) + ".5", .Label = ""};
  const lib::auth::User user{.UserID = 7, .OrganizationID = 70, .SessionID = "bench-session"};
  for (auto _ : state) {
    auto grid = k.Grid(user, k.MetaInfo.Form, rows, "");
    if (!grid || grid->Header.size() != 12 || grid->Rows.size() != 100) state.SkipWithError("wrong grid");
    benchmark::DoNotOptimize(grid);
  }
}
BENCHMARK(BM_ContractGrid100By12)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace bench::contract_bench
