// The specification editor's grids, signed in, through the application as start-up mounts
// them, with the specification, demands and references services on loopback and the back end's
// stand-in over HTTP.
//
//   SpecificationLotGrid           GET /specification/procedure_lot/grid/:procedure/:lot of a
//                                  lot of 5,000 lines (lot read, plan link, lines listed)
//   SpecificationDemandConsolidated GET /specification/demand_item/consolidated_grid/:demand of
//                                  a demand of 5,000 lines, each passed on to a plan position
//
// One call per repetition; the median and p95 are over the repetitions. Needs TOLM_BENCH_PG, a
// libpq connection text of a migrated database (copied for this benchmark on every run), and
// TOLM_BENCH_REDIS (TOLM_BENCH_REDIS_PASSWORD); the templates come from the source tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "controller/procedure/procedure.h"
#include "lib/backend/envelope.h"
#include "lib/crypto/url/url.h"
#include "lib/demands/item.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "platform/record/json.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "services/procedure/client.h"
#include "services/references/client.h"
#include "services/references/server.h"
#include "services/specification/client.h"
#include "services/specification/server.h"
#include "tools/standins/backend/standin.h"

#include "pages_support.h"
#include "standins.h"
#include "support.h"
#include "units_support.h"

namespace bench::specification_pages_bench {

using bench::Column;
using bench::Die;
using bench::GetEach;
using bench::NewOrganisation;
using bench::Query;
using bench::Repeated;
using bench::SignInCookies;
using nlohmann::json;

// Times two specification grids requested through the whole application by a signed-in user. Build
// makes one organisation with a lot, a plan position and a demand, serves the services the pages
// call, starts the application and signs in. It leaves the two page paths and the cookies in the
// shared Stack, so the benchmarks only send requests. The order in Build matters: rows are stored
// before anything that refers to them, the locator exists before a service is registered with it,
// and the clients are in place before the routes are made.
constexpr std::string_view kAppKey = "benchspec";
constexpr std::string_view kCookieKey = "benchs";
constexpr std::string_view kPassword = "bench password";
constexpr int kLines = 5000;
// Links the user to the demand: NewHolder gives the user this role, and the demand template grants
// its view right to the same number.
constexpr std::uint64_t kRole = 46001;

struct Stack : bench::PageStack {
  bench::BackendStandin backend;
  std::shared_ptr<components::event_lib::Conditions> catalogue;
  std::string cookies;
  std::string lot_grid;
  std::string consolidated;
};

// The lines of an owner, numbered from 1: a complete line each.
void AddLines(db::Pool& p, std::string_view entity, std::uint64_t owner, std::uint64_t org) {
  Query(p,
        "INSERT INTO specification.items (object, quantity, stock_list_id, stock_list_label, okei_id, okei_meta,"
        " okdp_id, okved_id, price_vat, cost_vat, comment) SELECT specification.get_working_object($1, $2, $3),"
        " 10 + n % 7, n, 'Позиция ' || n, 796, '{\"name\": \"шт\", \"code\": \"796\"}', '{1}', '{1}', 12.5,"
        " 125, 'Строка ' || n FROM generate_series(1, $4) n RETURNING item_id",
        db::Args(entity, owner, org, kLines));
}

// Does its work on the first call only; an application already present in the stack means it is
// built. Failures that it checks itself end in Die.
Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("specification_pages");

  const auto [org, user] = NewHolder(p, kAppKey,
                                     {.login_prefix = "bench-spec-",
                                      .lastname = "Спецификаций",
                                      .role_name = "Спецификации",
                                      .rights = "{5000,14000,14001}",
                                      .configurator_roles = {kRole}},
                                     kPassword);

  // A procedure linked to a plan position, its lot of 5,000 lines.
  const json lot_rights = {
      {std::to_string(user),
       {"procedure_specification_view", "procedure_specification_edit", "procedure_specification_delete"}}};
  const std::uint64_t procedure =
      Column(Query(p,
                   "INSERT INTO procedure_1.procedures (organization_id, number) VALUES ($1, 'П-' || $1::bigint)"
                   " RETURNING id",
                   db::Args(org)))[0];
  const std::uint64_t lot = Column(Query(p,
                                         "INSERT INTO procedure_1.lots (procedure_id, current_rights) VALUES ($1,"
                                         " $2::jsonb) RETURNING id",
                                         db::Args(procedure, lot_rights.dump())))[0];
  const std::uint64_t position = Column(Query(p,
                                              "INSERT INTO gpz.gpz_items (gpz_id, organization_id, meta_info) VALUES"
                                              " (1, $1, '{\"gpz_number\": \"ПЗ-1\", \"gpz_pos_number\": 1}')"
                                              " RETURNING id",
                                              db::Args(org)))[0];
  // The position is on the left and the procedure on the right; this row is what makes the
  // procedure linked to the plan.
  Query(p, "INSERT INTO refs.\"gpz_item/procedure\" (left_id, right_id) VALUES ($1, $2) RETURNING 1",
        db::Args(position, procedure));
  AddLines(p, "procedure_lot", lot, org);

  // A demand of 5,000 lines, each passed on to a line of the plan position.
  json rights = json::object();
  // Every state gets the view right, so the grid opens whatever state the demand is in. Each value
  // is an array with the single entry "46001.demand_specification_view".
  for (const auto& st : lib::demands::StatesSorted())
    rights[st.Alias] = {std::to_string(kRole) + ".demand_specification_view"};
  const std::uint64_t type = Column(Query(p,
                                          "INSERT INTO configurator.demand_templates (template_name, organization_id,"
                                          " meta_info) VALUES ('Закупка', $1, $2::jsonb) RETURNING template_id",
                                          db::Args(org, json({{"f", json::object()}, {"r", rights}}).dump())))[0];
  // The state is marshalled by the record library and parsed again so that it sits in "cs" as a
  // nested object, not as a quoted string. at() throws if the state is not in the table.
  const json meta = {{"n", "Д-1"},
                     {"cs", json::parse(record::MarshalString(lib::demands::States().at("state_planned")))},
                     {"form_values", {{"tender_object", {{"v", "Бумага"}}}}}};
  const std::uint64_t demand = Column(Query(p,
                                            "INSERT INTO demand.items (template_id, organization_id, subdivision_id,"
                                            " meta_info) VALUES ($1, $2, $2, $3::jsonb) RETURNING id",
                                            db::Args(type, org, meta.dump())))[0];
  // A separate step because current_rights takes the id of a stored demand, so the row and its
  // template must exist first.
  Query(p, "UPDATE demand.items SET current_rights = demand.current_rights(id) WHERE id = $1 RETURNING 1",
        db::Args(demand));
  AddLines(p, "demand", demand, org);
  AddLines(p, "gpz", position, org);
  Query(p,
        "INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity)"
        " SELECT l.object, l.item_id, r.object, r.item_id, l.quantity FROM specification.items l"
        " JOIN specification.items r ON r.stock_list_id = l.stock_list_id"
        " WHERE l.object = specification.working_object('demand', $1, $3)"
        " AND r.object = specification.working_object('gpz', $2, $3) RETURNING id",
        db::Args(demand, position, org));

  auto ids = lib::crypto::url::Scrambler::New("bench-specification-pages").value();
  s.ServeAuth(kAppKey, kCookieKey);  // makes the locator
  s.backend = bench::ServeBackendStandin(standins::backend::Handles{.pool = p, .ids = ids}, *s.locator);
  // The other clients below speak RPC to a service served here; this one goes through the back
  // end's transport.
  auto procedures =
      std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
          std::make_shared<const lib::backend::Transport>(*s.locator, lib::backend::Family::kProcedure,
                                                          "procedure.backend"),
          ids));
  // The callback captures the pool by value, so it does not depend on the local reference p.
  s.Serve("specification", [p](lib::rpc::Listener& l) { services::specification::InitServer({.pool = p}, l, {}); });
  s.Serve("references",
          [p, ids](lib::rpc::Listener& l) { services::references::InitServer({.pool = p, .ids = ids}, l, {}); });
  s.catalogue = std::make_shared<components::event_lib::Conditions>();
  auto guards = std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = p});
  // The conditions are bound before the demands service receives guards taken from this catalogue.
  if (auto bound = components::fsm_conditions::BindAll(*s.catalogue, guards); !bound) Die(bound.error().Text());
  services::demands::Handles handles{
      .pool = p, .firer = std::nullopt, .guards = components::procedure::demand_guards::FromCatalogue(s.catalogue)};
  s.Serve("demands", [handles](lib::rpc::Listener& l) { services::demands::InitServer(handles, l, {}); });

  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  // All four clients are filled in before Routes receives deps, so no handler is built around one
  // that is still unset.
  deps.clients.procedure = procedures;
  deps.clients.specification =
      std::make_shared<const services::specification::Client>(lib::rpc::client::New("specification", *s.locator));
  deps.clients.refs =
      std::make_shared<const services::references::Client>(lib::rpc::client::New("references", *s.locator));
  deps.clients.demands =
      std::make_shared<const services::demands::Client>(lib::rpc::client::New("demands", *s.locator));
  s.Start(deps, controller::procedure::Routes(deps));

  // The procedure comes before the lot, as the route expects, and both ids are scrambled. Making
  // the paths here keeps that work out of the measured requests.
  s.lot_grid = "/specification/procedure_lot/grid/" + ids.EncryptURLUint(procedure) + "/" + ids.EncryptURLUint(lot);
  s.consolidated = "/specification/demand_item/consolidated_grid/" + ids.EncryptURLUint(demand);
  // The login is the prefix given to NewHolder followed by the organisation id; change both
  // together.
  s.cookies = SignInCookies(*s.auth, "bench-spec-" + std::to_string(org), kPassword);
  return s;
}

// The text looked for is the label of the last line, with its quotes, so a list cut short would
// lack it.
void BM_SpecificationLotGrid(benchmark::State& state) {
  Stack& s = Build();
  GetEach(state, *s.app, s.lot_grid, s.cookies, "\"Позиция 5000\"");
}

// Looks for a link to a plan position instead of a line's label, because the link depends on the
// distribution rows and not just on the demand's own lines.
void BM_SpecificationDemandConsolidated(benchmark::State& state) {
  Stack& s = Build();
  GetEach(state, *s.app, s.consolidated, s.cookies, "/gpz/edit_item/");
}

// Both benchmarks only read and share one stack, so either can be run alone with a filter.
BENCHMARK(BM_SpecificationLotGrid)->Apply(Repeated);
BENCHMARK(BM_SpecificationDemandConsolidated)->Apply(Repeated);

}  // namespace bench::specification_pages_bench

// The loopback services serve until the process ends: it ends without unwinding them.
