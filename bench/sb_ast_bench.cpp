// The trading platform's messages of a large procedure.
//
//   BM_SbPurchaseMapAndRules  a procedure of 300 lots with 30 specification lines each mapped to
//                             its "SBPurchase" message (mapping read, groups, lots, positions
//                             through the specification service on loopback) and checked
//                             (NotEmpty on "Purchase")
//   BM_SbResultProtocol       the result protocol of a procedure of 300 lots and 3,000 proposals,
//                             read from the back end's stand-in over loopback HTTP
//
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/integration/validator/validator.h"
#include "components/procedure/sb_ast/sb_ast.h"
#include "lib/backend/envelope.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/integration/formatter/directory.h"
#include "services/procedure/client.h"
#include "services/specification/client.h"
#include "services/specification/server.h"

#include "loopback.h"
#include "standins.h"
#include "support.h"

namespace bench::sb_ast_bench {

namespace cf = components::integration::formatter;
namespace cv = components::integration::validator;
namespace sb = components::procedure::sb_ast;

constexpr std::uint64_t kOrganization = 987001;
constexpr std::uint64_t kProcedure = 987001;
constexpr int kLots = 300;
constexpr int kLines = 30;
constexpr int kProposals = 3'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  bench::BackendStandin backend;
  std::shared_ptr<const services::procedure::Client> procedures;
  cf::Context ctx;
  lib::auth::User user;
  lib::procedure::ApprovalEntity procedure;
  std::vector<lib::procedure::Lot> lots;
  cf::Schema purchase, protocol;
};

// The first call fills the static stack, and a set pool makes later calls return it unchanged. The
// steps depend on each other: rows first, then the servers over them, then the clients, then the
// reads through those clients.
Stack& Build() {
  static Stack s;
  if (s.pool) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("sb_ast"), {.max_open = 4, .max_idle = 4});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  std::cerr << "filling " << kLots << " lots of " << kLines << " lines and " << kProposals << " proposals...\n";
  Exec(*s.pool,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
       " is_head) VALUES ($1, $1, 'Головная', $2::ltree, true)",
       db::Args(kOrganization, std::to_string(kOrganization)));
  s.user.OrganizationID = kOrganization;
  s.user.UserID = One(*s.pool,
                      "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname,"
                      " user_lastname) VALUES ($1, $1, 'sb-bench', 'Имя', 'Фамилия') RETURNING user_id",
                      db::Args(kOrganization));
  // The mapping refers to form fields by alias, and the aliases must match keys in the form_values
  // inserted below: Purchase.TypeId leads to type_id, holding "3", and Lot.RegionCode to region,
  // holding "77".
  const std::uint64_t type = One(
      *s.pool,
      "INSERT INTO configurator.procedure_templates (template_name, organization_id,"
      " meta_info) VALUES ('Тип', $1, $2::jsonb) RETURNING id",
      db::Args(kOrganization, nlohmann::json({{"integration",
                                               {{"procedure_sb",
                                                 {{"Purchase.TypeId", {{"Alias", "type_id"}, {"Label", "Способ"}}},
                                                  {"Lot.RegionCode", {{"Alias", "region"}, {"Label", "Регион"}}}}}}}})
                                  .dump()));
  Exec(*s.pool,
       "INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, meta_info)"
       " VALUES ($1, $2, $3, 'П-1', '{\"form_values\": {\"type_id\": {\"v\": \"3\"}, \"region\": {\"v\": \"77\"}}}')",
       db::Args(kProcedure, kOrganization, type));
  // Lot ids are the procedure id plus n, here 987002 to 987301. The specification and proposal
  // inserts rebuild them by the same formula, so all three must change together.
  Exec(*s.pool,
       "INSERT INTO procedure_1.lots (id, procedure_id, meta_info) SELECT $1 + n, $1,"
       " jsonb_build_object('lot_number', jsonb_build_object('v', n::text), 'tender_object',"
       " jsonb_build_object('v', 'Лот ' || n)) FROM generate_series(1, $2) n",
       db::Args(kProcedure, kLots));
  // The two series are cross joined: 300 lots times 30 lines gives 9,000 rows, with quantities 11
  // to 40 in each lot.
  Exec(*s.pool,
       "INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, okdp_id,"
       " okdp_meta, okved_meta, quantity, price_vat)"
       " SELECT specification.get_working_object('procedure_lot', $1 + l, $2), n, 'Позиция ' || n, 796,"
       " '{\"name\": \"шт\", \"code\": \"796\"}', '{17}', '{\"i\": [{\"code\": \"17.12\", \"name\": \"Бумага\"}]}',"
       " '{\"i\": [{\"code\": \"46.49\", \"name\": \"Торговля\"}]}', 10 + n, 12.5"
       " FROM generate_series(1, $3) l, generate_series(1, $4) n",
       db::Args(kProcedure, kOrganization, kLots, kLines));
  // The remainder of n picks the lot and the integer quotient the rank: n = 0 lands in lot 987002
  // at rank 1, n = 300 in the same lot at rank 2, and n = 2,999 in lot 987301 at rank 10. Each lot
  // gets 10 proposals with distinct ranks.
  Exec(*s.pool,
       "INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info, sbast_id, rank)"
       " SELECT $1 + 1 + (n % $2), $1, jsonb_build_object('form', jsonb_build_object("
       " 'q52TCw6yP1E5k5sZyVX7', jsonb_build_object('v', n::text),"
       " 'CZSrvFDewX7RM1wXjI7Z', jsonb_build_object('v', '05.03.2024 10:15'),"
       " 'L4Le35zZWEWMyP3FqT5Y', jsonb_build_object('v', (1000 + n)::text || '.50'))),"
       " (100000 + n)::text, 1 + n / $2 FROM generate_series(0, $3 - 1) n",
       db::Args(kProcedure, kLots, kProposals));
  // Gives the planner fresh statistics after the bulk load, before anything is timed. VACUUM
  // cannot run inside a transaction block, so these are separate statements.
  Exec(*s.pool, "VACUUM ANALYZE specification.items");
  Exec(*s.pool, "VACUUM ANALYZE procedure_1.proposals");

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  services::specification::Handles handles{.pool = *s.pool};
  bench::ServeNamed(*s.locator, s.listeners, "specification",
                    [handles](lib::rpc::Listener& l) { services::specification::InitServer(handles, l, {}); });
  s.ctx.organization_id = kOrganization;
  s.ctx.directory = services::integration::formatter::NewDirectory(
      {.specification =
           std::make_shared<services::specification::Client>(lib::rpc::client::New("specification", *s.locator))});
  auto ids = lib::crypto::url::Scrambler::New("sb-ast-bench-key");
  if (!ids) Die(ids.error().Text());
  s.backend = bench::ServeBackendStandin(standins::backend::Handles{.pool = *s.pool, .ids = *ids}, *s.locator);
  s.procedures =
      std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
          std::make_shared<const lib::backend::Transport>(*s.locator, lib::backend::Family::kProcedure, ""), *ids));
  // Procedure and lots are fetched once here, so the benchmark bodies start from ready objects;
  // proposals are left to the source that SourcesOf builds.
  auto procedure = s.procedures->GetObject(kProcedure, s.user.UserID);
  if (!procedure) Die(procedure.error().Text());
  s.procedure = std::move(*procedure);
  auto lots = s.procedures->GetLotList(kProcedure, s.user.UserID);
  if (!lots) Die(lots.error().Text());
  s.lots = std::move(*lots);
  s.purchase = bench::BridgeSchema("sb_purchase.json");
  s.protocol = bench::BridgeSchema("SB.GenericProtocol.json");
  return s;
}

// The proposals source holds its own share of the client and takes the user from its caller. The
// proposal and decisions sources stay empty.
sb::Sources SourcesOf(Stack& s) {
  sb::Sources src{.pool = *s.pool, .ctx = s.ctx, .proposals = {}, .proposal = {}, .decisions = {}};
  src.proposals = [p = s.procedures](std::uint64_t id, const lib::auth::User& u) {
    return p->GetProcedureProposals(id, u.UserID);
  };
  return src;
}

void BM_SbPurchaseMapAndRules(benchmark::State& state) {
  Stack& s = Build();
  const auto src = SourcesOf(s);
  auto schema = std::make_shared<const cf::Schema>(s.purchase);
  sb::Procedure record{.Validators = {cv::NotEmpty(schema)}};
  bench::Run(
      state,
      [&] {
        auto m = sb::MapProcedure(*schema, s.procedure, s.lots, s.user, src);
        if (m.error) Die(m.error->Text());
        record.Validate(sb::kPurchaseNode, m.message, m.errors);
        // Walks the finished message: 300 lots of 30 positions give 9,000, the figure also passed
        // to Run below. Find's result is dereferenced, so each lot must carry Positions.
        std::size_t positions = 0;
        for (const auto& lot : m.message.at("Lots").AsList()) positions += lot.Find("Positions")->AsList().size();
        return positions;
      },
      static_cast<std::size_t>(kLots * kLines));
}

void BM_SbResultProtocol(benchmark::State& state) {
  Stack& s = Build();
  const auto src = SourcesOf(s);
  components::procedure::documents::DocContainer container;
  container.ID = 1;
  container.DocumentDate = lib::sql::Date::Civil(2024, 3, 5);
  auto schema = std::make_shared<const cf::Schema>(s.protocol);
  bench::Run(
      state,
      [&] {
        auto m = sb::MapProtocol(*schema, s.procedure, s.lots, container);
        // Just the message is moved out of m; m.errors stays usable and is handed to both calls
        // below.
        sb::Protocol p{
            .ProtocolType = "ResultProtocol", .Plan = std::move(m.message), .Validators = {cv::NotEmpty(schema)}};
        // The body first uses src here, so this step is where the proposals are fetched over HTTP
        // and join the plan's lots.
        if (auto done = p.RemapProtocol(s.procedure, s.lots, s.user, m.errors, src); !done) Die(done.error().Text());
        p.Validate(sb::kProtocolNode, p.Plan, m.errors);
        std::size_t proposals = 0;
        for (const auto& lot : p.Plan.at("Lots").AsList()) proposals += lot.Find("Proposals")->AsList().size();
        return proposals;
      },
      static_cast<std::size_t>(kProposals));
}

BENCHMARK(BM_SbPurchaseMapAndRules)->Apply(bench::RepeatedFew);
BENCHMARK(BM_SbResultProtocol)->Apply(bench::RepeatedFew);

}  // namespace bench::sb_ast_bench
