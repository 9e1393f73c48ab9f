// The portal's messages of a large procedure.
//
//   BM_EisPurchaseMapAndRules  a procedure of 300 lots with 30 specification lines each mapped to
//                              its "PurchaseRequest" message (mapping read, customer block, plan
//                              links, lot items through the specification service on loopback)
//                              and checked (NotEmpty, ElectronicPlaceInfo, DocPaymentFull,
//                              PlacementProcedureFull)
//   BM_EisProtocolMapAndRules  the protocol of 100 lots with 10 proposals each and a criteria
//                              tree of 50 criteria, every proposal scored on every criterion,
//                              mapped to "ProtocolRequest" and checked (NotEmpty, ProtocolSupplier)
//
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/criteria/criteria.h"
#include "components/integration/validator/validator.h"
#include "components/procedure/eis/eis.h"
#include "helper/decimal.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/integration/formatter/directory.h"
#include "services/procedure/client.h"
#include "services/specification/client.h"
#include "services/specification/server.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"

#include "loopback.h"
#include "standins.h"
#include "support.h"

namespace bench::procedure_eis_bench {

namespace cf = components::integration::formatter;
namespace cv = components::integration::validator;
namespace pe = components::procedure::eis;

// The organisation's number also serves as the id of its one subdivision. It equals kProcedure,
// which does no harm because the two are keys of different tables.
constexpr std::uint64_t kOrganization = 988001;
constexpr std::uint64_t kProcedure = 988001;
// Lots take the ids procedure + n, so the first procedure's lots are 988002 to 988301 and this
// one's begin at 988502. With kLots above 500 the two ranges would overlap and the second insert
// of lots would fail on duplicate ids.
constexpr std::uint64_t kProtocolProcedure = 988501;
constexpr int kLots = 300;
constexpr int kLines = 30;
constexpr int kProtocolLots = 100;
constexpr int kProposalsPerLot = 10;
constexpr int kCriteria = 50;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  // Answers the procedure client's calls from the same database; Build reads both procedures
  // through it.
  bench::BackendStandin backend;
  std::shared_ptr<const services::procedure::Client> procedures;
  cf::Context ctx;
  lib::auth::User user;
  // The records, lots and proposals are read once by Build and kept here, so the benchmarks time
  // the mapping and the rules but not these reads.
  lib::procedure::ApprovalEntity procedure, protocol_procedure;
  std::vector<lib::procedure::Lot> lots, protocol_lots;
  std::vector<lib::procedure::Proposal> proposals;
  cf::Schema purchase, protocol;
};

// Builds the stack once per process, in an order that matters: rows first, then the services over
// them, then the reads through the clients. The pool marks the stack as built even before the rows
// are written, which holds because a failed step ends in Die. Most inserts use fixed ids and
// delete nothing beforehand, so the database must not hold these rows yet.
Stack& Build() {
  static Stack s;
  if (s.pool) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("procedure_eis"), {.max_open = 4, .max_idle = 4});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  std::cerr << "filling " << kLots << " lots of " << kLines << " lines, and " << kProtocolLots << " lots of "
            << kProposalsPerLot << " proposals on " << kCriteria << " criteria...\n";
  Exec(*s.pool,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
       " is_head) VALUES ($1, $1, 'Головная', $2::ltree, true)",
       db::Args(kOrganization, std::to_string(kOrganization)));
  // A row already present for this organisation and subdivision is kept with the codes it has.
  Exec(*s.pool,
       "INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp, code_ogrn, code_iko)"
       " VALUES ($1, $1, '7701234567', '770101001', '1027700132195', 'IKO') ON CONFLICT (organization_id,"
       " subdivision_id) DO NOTHING",
       db::Args(kOrganization));
  s.user.OrganizationID = kOrganization;
  // The user's id is generated by the database and then used for each read through the procedure
  // client.
  s.user.UserID = One(*s.pool,
                      "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname,"
                      " user_lastname) VALUES ($1, $1, 'eis-bench', 'Имя', 'Фамилия') RETURNING user_id",
                      db::Args(kOrganization));
  // The template ties the fields of the messages to form fields by alias.
  // "PurchaseRequest.PurchaseMethodCode" has the alias "method", and the procedures inserted below
  // hold "5" under that key in form_values; "Offer.Number" has the alias "number", which each
  // proposal's form carries. Renaming an alias here without the matching key in the form data
  // would leave the mapping without a value.
  const std::uint64_t type = One(
      *s.pool,
      "INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
      " VALUES ('Тип', $1, $2::jsonb) RETURNING id",
      db::Args(kOrganization,
               nlohmann::json({{"integration",
                                {{"procedure",
                                  {{"PurchaseRequest.PurchaseMethodCode", {{"Alias", "method"}, {"Label", "Способ"}}},
                                   {"DeliveryPlace.Address", {{"Alias", "place"}, {"Label", "Место"}}}}},
                                 {"protocol", {{"Offer.Number", {{"Alias", "number"}, {"Label", "Номер заявки"}}}}}}}})
                   .dump()));
  // Both procedures use the one template, so it carries a "procedure" and a "protocol" section.
  for (std::uint64_t id : {kProcedure, kProtocolProcedure})
    Exec(*s.pool,
         "INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, meta_info) VALUES ($1, $2, $3,"
         " 'П-1', '{\"form_values\": {\"method\": {\"v\": \"5\"}, \"place\": {\"v\": \"г. Москва\"}}}')",
         db::Args(id, kOrganization, type));
  Exec(*s.pool,
       "INSERT INTO procedure_1.lots (id, procedure_id, meta_info) SELECT $1 + n, $1,"
       " jsonb_build_object('lot_number', jsonb_build_object('v', n::text)) FROM generate_series(1, $2) n",
       db::Args(kProcedure, kLots));
  Exec(*s.pool,
       "INSERT INTO procedure_1.lots (id, procedure_id, meta_info) SELECT $1 + n, $1,"
       " jsonb_build_object('lot_number', jsonb_build_object('v', n::text)) FROM generate_series(1, $2) n",
       db::Args(kProtocolProcedure, kProtocolLots));
  // The cross join gives each of the 300 lots 30 lines, 9,000 rows in all. The lot ids are
  // computed as $1 + l, the same formula as in the insert of the lots, and the two have to stay in
  // step for the lines to be found under their lots.
  Exec(*s.pool,
       "INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, okdp_id,"
       " okdp_meta, okved_meta, quantity, price_vat)"
       " SELECT specification.get_working_object('procedure_lot', $1 + l, $2), n, 'Позиция ' || n, 796,"
       " '{\"name\": \"шт\", \"code\": \"796\"}', '{17}', '{\"i\": [{\"code\": \"17.12\", \"name\": \"Бумага\"}]}',"
       " '{\"i\": [{\"code\": \"46.49\", \"name\": \"Торговля\"}]}', 10 + n, 12.5"
       " FROM generate_series(1, $3) l, generate_series(1, $4) n",
       db::Args(kProcedure, kOrganization, kLots, kLines));
  // Deals the proposals out to the lots in turn and raises the rank by one with each full round.
  // For n = 205 the lot is 988501 + 1 + 5 = 988507 and the rank is 1 + 205 / 100 = 3, so each lot
  // ends up with ranks 1 to 10.
  Exec(*s.pool,
       "INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info, rank)"
       " SELECT $1 + 1 + (n % $2), $1, jsonb_build_object('state', 'state_proposal_approved', 'form',"
       " jsonb_build_object('number', jsonb_build_object('v', n::text))), 1 + n / $2"
       " FROM generate_series(0, $3 - 1) n",
       db::Args(kProtocolProcedure, kProtocolLots, kProtocolLots * kProposalsPerLot));
  components::criteria::Store criteria(*s.pool, std::nullopt);
  // The store assigns the criteria ids, so they are collected here for the insert of the scores.
  std::vector<std::uint64_t> criteria_ids;
  for (int i = 0; i < kCriteria; ++i) {
    auto id = criteria.Add({.Label = fmt::format("Критерий {}", i),
                            .Weight = helper::Decimal::FromInt(i < 2 ? 40 : 1).value(),
                            .ProcedureID = kProtocolProcedure});
    if (!id) Die(id.error().Text());
    criteria_ids.push_back(*id);
  }
  // Pairs every proposal of the protocol procedure with every criterion: 1,000 times 50 makes
  // 50,000 scores, the number the protocol benchmark expects. The ids travel as one PostgreSQL
  // array literal such as {1,2,3}; in the format string the doubled braces stand for literal ones.
  // Proposals and criteria have to exist before this runs.
  Exec(*s.pool,
       "INSERT INTO procedure_1.proposal_criteria (proposal_id, criteria_id, rank, resulting_rank)"
       " SELECT p.id, c, 50, 25 FROM procedure_1.proposals p, unnest($2::bigint[]) c WHERE p.procedure_id = $1",
       db::Args(kProtocolProcedure, fmt::format("{{{}}}", fmt::join(criteria_ids, ","))));
  // Refreshes the planner's statistics after the bulk inserts, so that the measured queries are
  // not planned for empty tables.
  Exec(*s.pool, "VACUUM ANALYZE specification.items");
  Exec(*s.pool, "VACUUM ANALYZE procedure_1.proposals");

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  services::specification::Handles handles{.pool = *s.pool};
  bench::ServeNamed(*s.locator, s.listeners, "specification",
                    [handles](lib::rpc::Listener& l) { services::specification::InitServer(handles, l, {}); });
  bench::ServeNamed(*s.locator, s.listeners, "subdivisions",
                    [pool = *s.pool](lib::rpc::Listener& l) { services::subdivisions::InitServer(pool, l, {}); });
  // The mapping gets this context through Sources::On. Its directory reaches subdivisions and
  // specifications over the loopback services, so part of the measured time is calls between
  // client and service.
  s.ctx.organization_id = kOrganization;
  s.ctx.directory = services::integration::formatter::NewDirectory(
      {.subdivisions =
           std::make_shared<services::subdivisions::Client>(lib::rpc::client::New("subdivisions", *s.locator)),
       .specification =
           std::make_shared<services::specification::Client>(lib::rpc::client::New("specification", *s.locator))});
  auto ids = lib::crypto::url::Scrambler::New("eis-proc-bench-key");
  if (!ids) Die(ids.error().Text());
  s.backend = bench::ServeBackendStandin(standins::backend::Handles{.pool = *s.pool, .ids = *ids}, *s.locator);
  s.procedures =
      std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
          std::make_shared<const lib::backend::Transport>(*s.locator, lib::backend::Family::kProcedure, ""), *ids));
  // Fetches one procedure and its lots into the given members. A failure ends the run here, before
  // anything is timed.
  auto read = [&](std::uint64_t id, lib::procedure::ApprovalEntity& procedure, std::vector<lib::procedure::Lot>& lots) {
    auto p = s.procedures->GetObject(id, s.user.UserID);
    if (!p) Die(p.error().Text());
    procedure = std::move(*p);
    auto l = s.procedures->GetLotList(id, s.user.UserID);
    if (!l) Die(l.error().Text());
    lots = std::move(*l);
  };
  read(kProcedure, s.procedure, s.lots);
  read(kProtocolProcedure, s.protocol_procedure, s.protocol_lots);
  auto proposals = s.procedures->GetProcedureProposals(kProtocolProcedure, s.user.UserID);
  if (!proposals) Die(proposals.error().Text());
  s.proposals = std::move(*proposals);
  s.purchase = bench::BridgeSchema("purchase.json");
  s.protocol = bench::BridgeSchema("protocol.json");
  return s;
}

void BM_EisPurchaseMapAndRules(benchmark::State& state) {
  Stack& s = Build();
  const auto src = pe::Sources::On(*s.pool, s.ctx);
  // One copy of the schema is shared by the mapping and the validators, so the message is checked
  // against the schema it was mapped with.
  auto schema = std::make_shared<const cf::Schema>(s.purchase);
  // Supplies the list of purchase methods from memory. Its single code, 5, is the value that the
  // procedures' "method" form field holds.
  const cv::PurchaseMethods methods = [] {
    return base::Result<std::vector<cv::PurchaseMethod>>(std::vector<cv::PurchaseMethod>{{.Code = 5}});
  };
  pe::Procedure record{.Validators = {cv::NotEmpty(schema), cv::ElectronicPlaceInfo(schema, methods),
                                      cv::DocPaymentFull(schema), cv::PlacementProcedureFull(schema)}};
  bench::Run(
      state,
      [&] {
        // The message is mapped anew in each call, so the rules always start from a fresh message
        // and a fresh list of errors.
        auto m = pe::MapProcedure(*schema, s.procedure, s.lots, s.user, src);
        // A set error means that the mapping itself failed, and it ends the run. What the rules
        // find goes to m.errors and is ignored, because the benchmark measures the cost of
        // checking and not the verdict.
        if (m.error) Die(m.error->Text());
        (void)record.Validate(pe::kPurchaseNode, m.message, m.errors);
        // Counting the lines of the finished message shows that none was lost on the way: 300 lots
        // of 30 lines have to give 9,000. Each lot is expected to carry "LotItems", since the
        // result of Find is used unchecked.
        std::size_t lines = 0;
        for (const auto& lot : m.message.at("Lots").AsList()) lines += lot.Find("LotItems")->AsList().size();
        return lines;
      },
      static_cast<std::size_t>(kLots * kLines));
}

void BM_EisProtocolMapAndRules(benchmark::State& state) {
  Stack& s = Build();
  const auto src = pe::Sources::On(*s.pool, s.ctx);
  // The protocol document is made up here with an id and a date, and it stays the same for all
  // iterations.
  components::procedure::documents::DocContainer container;
  container.ID = 1;
  container.DocumentDate = lib::sql::Date::Civil(2024, 3, 5);
  auto schema = std::make_shared<const cf::Schema>(s.protocol);
  pe::Protocol record{.Validators = {cv::NotEmpty(schema), cv::ProtocolSupplier(schema)}};
  bench::Run(
      state,
      [&] {
        auto m = pe::MapProtocol(*schema, s.protocol_procedure, s.protocol_lots, s.proposals, s.user, container, src);
        if (m.error) Die(m.error->Text());
        (void)record.Validate(pe::kProtocolNode, m.message, m.errors);
        // Adds up the criteria of every offer in every lot; 100 lots of 10 offers with 50 criteria
        // each have to give 50,000. An offer mapped without some of its scores would therefore
        // show up as a wrong total.
        std::size_t scores = 0;
        for (const auto& lot : m.message.at("Lots").AsList())
          for (const auto& offer : lot.Find("Offers")->AsList()) scores += offer.Find("Criteria")->AsList().size();
        return scores;
      },
      static_cast<std::size_t>(kProtocolLots * kProposalsPerLot * kCriteria));
}

BENCHMARK(BM_EisPurchaseMapAndRules)->Apply(bench::RepeatedFew);
BENCHMARK(BM_EisProtocolMapAndRules)->Apply(bench::RepeatedFew);

}  // namespace bench::procedure_eis_bench
