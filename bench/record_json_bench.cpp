// Encoding and decoding of a typical service record, and of the meta of a large contract
// (a 60-field card form and three 10-field sections, about 40 KB, as in contract_bench):
//
//   BM_DecodeContractMeta/straight   read from the text on a tape, as record::Unmarshal does
//   BM_DecodeContractMeta/tree       read through a tree of nlohmann::json values (the fall-back)
//   BM_EncodeContractMeta            written by json::Writer
//
// Run with --benchmark_enable_random_interleaving=true so that a loaded machine weighs on the
// two decodings alike.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/contract/contract.h"
#include "lib/contract/states.h"
#include "platform/record/json_decode.h"

namespace bench::record_json_bench {

// The record of the two User cases. MarshalString and Unmarshal both work from the table Fields
// returns, so a member added here takes part only once it is listed there too.
struct User {
  std::uint64_t Id = 0;
  std::string Login, Email, FirstName, LastName, MiddleName;
  bool IsAdmin = false;
  std::uint64_t Organisation = 0, Subdivision = 0;
  std::vector<std::uint64_t> Rights;
  std::vector<std::uint64_t> Childs;
  std::string Phone;
  // Being a template, the body is instantiated only where it is called, outside the class, when
  // User is a complete type.
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    // Each member is paired with its short JSON key, and the keys must stay distinct. Phone alone
    // is marked OmitEmpty, and Sample leaves it empty.
    return record::Describe(F("Id", &User::Id).Json("i"), F("Login", &User::Login).Json("g"),
                            F("Email", &User::Email).Json("e"), F("FirstName", &User::FirstName).Json("f"),
                            F("LastName", &User::LastName).Json("l"), F("MiddleName", &User::MiddleName).Json("m"),
                            F("IsAdmin", &User::IsAdmin).Json("a"), F("Organisation", &User::Organisation).Json("o"),
                            F("Subdivision", &User::Subdivision).Json("s"), F("Rights", &User::Rights).Json("r"),
                            F("Childs", &User::Childs).Json("c"), F("Phone", &User::Phone).Json("ph").OmitEmpty());
  }
};

// Fills a user whose size comes mainly from the two lists: 60 rights (3, 6, ... 180) and 24 childs
// (17 to 40). IsAdmin and Phone keep their defaults.
User Sample() {
  User u;
  u.Id = 1042;
  u.Login = "ivanov";
  u.Email = "ivanov@example.org";
  u.FirstName = "Иван";
  u.LastName = "Иванов";
  u.MiddleName = "Иванович";
  u.Organisation = 1;
  u.Subdivision = 17;
  for (std::uint64_t i = 1; i <= 60; ++i) u.Rights.push_back(i * 3);
  for (std::uint64_t i = 17; i <= 40; ++i) u.Childs.push_back(i);
  return u;
}

// The user is made once before the loop, so a pass measures the encoding and the allocation of its
// result string, not the filling of the record.
void BM_EncodeUser(benchmark::State& state) {
  User u = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(record::MarshalString(u));
}
BENCHMARK(BM_EncodeUser);

// The text is encoded once beforehand. Each pass decodes into a new User, so the lists start empty
// and their growth and release are part of the time.
void BM_DecodeUser(benchmark::State& state) {
  std::string text = record::MarshalString(Sample());
  for (auto _ : state) {
    User u;
    benchmark::DoNotOptimize(record::Unmarshal(text, u));
  }
}
BENCHMARK(BM_DecodeUser);

namespace contract = lib::contract;
namespace element = lib::procedure::meta::element;

// Makes one form section of the given number of fields, keyed prefix plus index; the first
// `listed` of them have UseLists set. Section("card_", 60, 12) gives card_0 to card_59, with
// UseLists on card_0 to card_11.
contract::DFS Section(const std::string& prefix, int fields, int listed) {
  const std::vector<std::string> shown = {"state_initial", "state_contract_initial", "state_contract_progress",
                                          "state_contract_closing"};
  contract::DFS out;
  for (int i = 0; i < fields; ++i) {
    const std::string name = prefix + std::to_string(i);
    const auto order = static_cast<std::uint64_t>(i + 1);
    element::Element e;
    e.Name = name;
    e.Label = "Поле договора номер " + std::to_string(order);
    e.Placeholder = "Введите значение поля";
    e.Description = "Описание поля договора";
    // Every fifth field, from index 0, gets type 15 with format 1, and the rest type 2 with format
    // 0. A section of 60 thus has 12 of type 15.
    e.Type = i % 5 == 0 ? 15 : 2;
    e.Format = e.Type == 15 ? 1 : 0;
    e.VBoxes = {{.Type = 1, .Context = element::ValidatorContext(nlohmann::json{{"message", "Поле обязательно"}})}};
    // Index 5 traced through: Order 6, FieldId 1006, Required true since 6 divides by 3, Group 2.
    // FieldId restarts at 1001 in each section, so it is unique only within one.
    out[name] = contract::FormElement{.Element = e,
                                      .Order = order,
                                      .Visibility = shown,
                                      .Access = {"state_initial", "state_contract_progress"},
                                      .FieldId = 1000 + order,
                                      .Required = order % 3 == 0,
                                      .UseLists = i < listed,
                                      .Group = order % 4};
  }
  return out;
}

// Puts together the meta both contract cases use: 90 fields over four sections, with values for
// the card form only.
contract::ContractMeta LargeMeta() {
  contract::ContractMeta m;
  m.Form = Section("card_", 60, 12);
  m.ShipmentsForm = Section("ship_", 10, 10);
  m.PaymentsForm = Section("pay_", 10, 10);
  m.ClDocsForm = Section("doc_", 10, 10);
  // Walking the form itself keeps the value keys equal to its aliases. Only card_0, card_10 and so
  // on to card_50 get a label; the other 54 carry a JSON null.
  for (const auto& [alias, f] : m.Form)
    m.FormValues[alias] = {.Value = "12345.67", .Label = alias.ends_with("0") ? nlohmann::json("подпись") : nullptr};
  m.CurrentState = contract::ContractStates().at("state_contract_progress");
  m.TypeName = "Поставка оборудования";
  m.Creator = lib::auth::User{.UserID = 7, .OrganizationID = 70, .SubdivisionID = 700};
  m.ActionsType = "default";
  return m;
}

// Both variants read the same text and differ only in the function called, so their times can be
// set against each other directly.
void BM_DecodeContractMeta(benchmark::State& state) {
  const bool straight = state.range(0) == 1;
  const std::string text = record::MarshalString(LargeMeta());
  for (auto _ : state) {
    // A new meta each pass keeps fields of the pass before from satisfying the size check below.
    contract::ContractMeta m;
    const auto read = straight ? record::Unmarshal(text, m) : record::detail::UnmarshalTree(text, m);
    if (!read || m.Form.size() != 60) state.SkipWithError("meta not read");
    benchmark::DoNotOptimize(m);
  }
  state.counters["meta_bytes"] = static_cast<double>(text.size());
}
// The argument appears in the reported name as straight:1 or straight:0, which is what a filter
// has to match. Of the ten repetitions only the aggregates are printed.
BENCHMARK(BM_DecodeContractMeta)
    ->ArgName("straight")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_EncodeContractMeta(benchmark::State& state) {
  const contract::ContractMeta m = LargeMeta();
  for (auto _ : state) benchmark::DoNotOptimize(record::MarshalString(m));
}
BENCHMARK(BM_EncodeContractMeta)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace bench::record_json_bench
