// Contract messages and the mapping walk.
//
//   BM_MapContractAndValidate  a contract of 10,000 specification lines mapped to its portal
//                              message (mapping read, customer blocks, items through the
//                              specification service on loopback) and validated
//                              (NotEmpty, ContractSupplier)
//   BM_MapWalk                 a walk over a 300-field record whose 100 sub-record fields are
//                              walked and blanked too, every field mapped
//
// The lines are made once per database. Needs TOLM_BENCH_PG, a libpq connection text of a
// migrated database.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/integration/eis/contract.h"
#include "components/integration/mapping/mapping.h"
#include "components/integration/validator/validator.h"
#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/integration/formatter/directory.h"
#include "services/specification/client.h"
#include "services/specification/server.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"

#include "integration_support.h"
#include "loopback.h"
#include "support.h"

namespace bench::integration_map_bench {

namespace cf = components::integration::formatter;
namespace cm = components::integration::mapping;
namespace cv = components::integration::validator;
namespace eis = components::integration::eis;
using SchemaItem = bridge_messages::response::SchemaItem;

// Times two levels of message building: a whole contract mapped and validated against a database
// and two loopback services, and the bare mapping walk over records held in memory. Build prepares
// the first case once in a static stack: contract lines, a head subdivision with its codes, a
// contract template, then both services and the directory of clients that reaches them.
// BM_MapContractAndValidate ties its contract to that data through the shared ids and the template
// id. BM_MapWalk uses none of the stack and generates its schema, mapping and values by loop.
constexpr std::uint64_t kOrganization = 983001;
constexpr std::uint64_t kContract = 983001;
constexpr int kLines = 10'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  cf::Context ctx;
  // The template_id that the database gave the inserted contract template; the benchmark puts it
  // into the contract's TemplateId.
  std::uint64_t type = 0;
};

Stack& Build() {
  static Stack s;
  // The directory is the last member assigned, so once it is set the inserts below are not run
  // again in this process.
  if (s.ctx.directory) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("integration_map"), {.max_open = 4, .max_idle = 4});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  integration_support::FillContractLines(*s.pool, kContract, kOrganization, kLines);
  // The organisation's number doubles as the id of its head subdivision: $1 fills both columns,
  // and $2 is the same number as text, making a path of the single label 983001.
  Exec(*s.pool,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
       " is_head) VALUES ($1, $1, 'Головная', $2::ltree, true)",
       db::Args(kOrganization, std::to_string(kOrganization)));
  // Uses the same pair of ids as the subdivision above. The upsert leaves exactly these codes in
  // place whether or not the pair already has a row.
  Exec(*s.pool,
       "INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp, code_ogrn, code_iko)"
       " VALUES ($1, $1, '7701234567', '770101001', '1027700132195', 'IKO') ON CONFLICT (organization_id, "
       "subdivision_id)"
       " DO UPDATE SET code_inn = '7701234567', code_kpp = '770101001', code_ogrn = '1027700132195', code_iko = 'IKO'",
       db::Args(kOrganization));
  // The field names Subject and Price in the template are the ones the benchmark adds to
  // ContractRequest; the id comes back through RETURNING.
  auto type = s.pool->Exec(
      "INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info) VALUES ('Тип', $1,"
      " '{\"im\": {\"Subject\": {\"Alias\": \"contract.subject\", \"Label\": \"Предмет\"},"
      " \"Price\": {\"Alias\": \"contract.price\", \"Label\": \"Цена\"}}}') RETURNING template_id",
      db::Args(kOrganization));
  if (!type) Die(type.error().Text());
  // A single-row INSERT with RETURNING answers with one row, so index 0 exists once the error
  // check has passed.
  s.type = std::stoull((*type)[0].Text("template_id"));
  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  services::specification::Handles handles{.pool = *s.pool};
  bench::ServeNamed(*s.locator, s.listeners, "specification",
                    [handles](lib::rpc::Listener& l) { services::specification::InitServer(handles, l, {}); });
  // The second listener goes into the same list as the first. Growing the vector moves the owning
  // pointers but not the listeners, so the raw pointer held by the first service's thread stays
  // valid.
  bench::ServeNamed(*s.locator, s.listeners, "subdivisions",
                    [pool = *s.pool](lib::rpc::Listener& l) { services::subdivisions::InitServer(pool, l, {}); });
  s.ctx.organization_id = kOrganization;
  // Each client is created with the name its service was given in the locator above; the two
  // strings have to agree.
  s.ctx.directory = services::integration::formatter::NewDirectory(
      {.subdivisions =
           std::make_shared<services::subdivisions::Client>(lib::rpc::client::New("subdivisions", *s.locator)),
       .specification =
           std::make_shared<services::specification::Client>(lib::rpc::client::New("specification", *s.locator))});
  return s;
}

void BM_MapContractAndValidate(benchmark::State& state) {
  Stack& s = Build();
  // One schema object serves both steps: MapContract reads it directly, and the validators share
  // ownership of it through the const pointer made below.
  auto schema = std::make_shared<cf::Schema>();
  integration_support::AddContractItem(*schema);
  // Adds the message record beside ContractItem, which AddContractItem has just described and
  // which the type of Items refers to. Every field here is marked required.
  for (const auto& [name, type] : {std::pair{"Id", "uint"},
                                   {"TolmNumber", "string"},
                                   {"Customer", "request.Customer"},
                                   {"Placer", "request.Customer"},
                                   {"Items", "[]request.ContractItem"},
                                   {"Subject", "string"},
                                   {"Price", "float64"}})
    (*schema)["ContractRequest"].Schema[name] = SchemaItem{.Label = name, .Required = true, .Type = type};
  lib::contract::Contract contract;
  contract.ContractId = kContract;
  contract.OrganizationId = kOrganization;
  contract.TemplateId = s.type;
  contract.MetaInfo.FormValues["contract_number"] = {.Value = "Д-1", .Label = {}, .Info = {}};
  contract.MetaInfo.FormValues["subject"] = {.Value = "Бумага", .Label = {}, .Info = {}};
  contract.MetaInfo.FormValues["price"] = {.Value = "125000.50", .Label = {}, .Info = {}};
  lib::procedure::Lot lot;
  lot.ID = 1;
  lib::auth::User user;
  user.UserID = 1;
  user.OrganizationID = kOrganization;
  // The procedure source answers with an empty set of values, so the mapping gets nothing from a
  // procedure and no error either.
  eis::Sources src{.pool = *s.pool,
                   .procedure = [](std::uint64_t, std::uint64_t) -> base::Result<lib::procedure::EntityValues> {
                     return lib::procedure::EntityValues{};
                   },
                   .ctx = s.ctx};
  std::shared_ptr<const cf::Schema> shared = schema;
  eis::Contract record{.Validators = {cv::NotEmpty(shared), cv::ContractSupplier(shared)}};
  bench::Run(
      state,
      [&] {
        // Mapping is repeated in each call, so validation always receives a fresh message. A
        // failure of the whole mapping is in m.error and single field errors are in m.errors;
        // either one stops the run before validation.
        auto m = eis::MapContract(*schema, contract, lot, user, src);
        if (m.error) Die(m.error->Text());
        if (!m.errors.empty()) Die(m.errors.front().Err);
        auto [ok, added] = record.Validate(eis::kContractNode, m.message, m.errors);
        // Keeps the verdict from being optimised away. The figure returned is the number of mapped
        // items, not the outcome of validation.
        benchmark::DoNotOptimize(ok);
        return m.message.at("Items").AsList().size();
      },
      kLines);
}

void BM_MapWalk(benchmark::State& state) {
  // 200 plain fields and 100 sub-record fields of 5 fields each.
  cf::Schema schema;
  cm::Mapping mapping;
  lib::procedure::EntityValues values;
  const char* types[] = {"string", "uint", "float64", "request.JsonDate", "bool"};
  // JSON texts that pair by index with types: the inner quotes make the first four parse as
  // strings, while the bare true parses as a boolean.
  const char* samples[] = {"\"Текст поля\"", "\"12345\"", "\"1234.56\"", "\"25.12.2026\"", "true"};
  for (int i = 0; i < 5; ++i) {
    const std::string f = fmt::format("S{}", i);
    schema["Sub"].Schema[f] = SchemaItem{.Label = f, .Type = types[i]};
    // These five entries serve all 100 sub-record fields, so each sub-record is filled from the
    // same aliases, s0 to s4.
    mapping[fmt::format("Sub.{}", f)] = {.Alias = fmt::format("s{}", i), .Label = f};
    values[fmt::format("s{}", i)] = {.Value = nlohmann::json::parse(samples[i]), .Label = {}, .Info = {}};
  }
  for (int i = 0; i < 300; ++i) {
    const std::string f = fmt::format("F{:03}", i);
    // Picks 2, 5, 8 and so on up to 299, which is 100 fields. They get a schema entry but no
    // mapping entry or value of their own, as their content comes through the Sub keys. Field 4
    // stays plain: 4 % 5 makes it a bool, with Top.F004 mapped to alias a4.
    if (i % 3 == 2) {
      schema["Top"].Schema[f] = SchemaItem{.Label = f, .Type = "*request.Sub"};
      continue;
    }
    schema["Top"].Schema[f] = SchemaItem{.Label = f, .Type = types[i % 5]};
    mapping[fmt::format("Top.{}", f)] = {.Alias = fmt::format("a{}", i), .Label = f};
    values[fmt::format("a{}", i)] = {.Value = nlohmann::json::parse(samples[i % 5]), .Label = {}, .Info = {}};
  }
  const cf::Context ctx;
  // Qualified keys match the way the mapping was filled above, with the record name before the
  // field: Top.F000, Sub.S0.
  cm::Walk w{.schema = schema, .mapping = mapping, .ctx = ctx, .keys = cm::Keys::kQualified};
  // Captures values by reference, so the map has to outlive the walk. An alias without a value
  // yields an empty FormValue instead of failing.
  w.values = [&](std::string_view alias) {
    auto it = values.find(alias);
    return it == values.end() ? cf::FormValue{} : cf::FormValue::From(it->second);
  };
  w.descend = cm::Unset::kKeeps;
  bench::Run(
      state,
      [&] {
        // Declared inside the call so that each walk starts with an empty list and is judged by
        // its own errors.
        cm::PlanErrors errors;
        auto r = cm::WalkRecord(w, "Top", errors);
        if (!errors.empty()) Die(errors.front().Err);
        return r.size();
      },
      300);
}

BENCHMARK(BM_MapContractAndValidate)->Apply(bench::RepeatedFew);
BENCHMARK(BM_MapWalk)->Apply(bench::Repeated);

}  // namespace bench::integration_map_bench
