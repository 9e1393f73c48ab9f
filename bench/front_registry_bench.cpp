// Registry pages through the front-registry client, the service and the field library on
// loopback ports:
//
//   1,000,000 contracts of one organisation with 20 library columns; user A may view all of
//   them, user B 10,000: page 1 of 20 rows with its total for each (target p95 under 100 ms);
//   page 40,000 of A (under 300 ms); a state filter matching a quarter (under 150 ms); a number
//   search matching 50 rows (under 50 ms); a library text filter sorted by a library date
//   (under 2 s). 200,000 procedures with three lots each, a lot-state filter (under 150 ms).
//   The contract registry's page through the application, signed in as A: page 1 and page
//   40,000 (p95 under 150 ms).
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// The lot-state case reports the process's peak resident memory (peak_rss_MiB). Needs
// TOLM_BENCH_PG, a key=value connection text of a migrated database.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controller/registry/registry.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "lib/contract/states.h"
#include "lib/procedure/states/states.h"
#include "platform/db/db.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "services/front_registry/client.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/front_registry/server.h"
#include "services/personal_settings/client.h"
#include "services/personal_settings/init/init.h"
#include "services/users/client.h"
#include "services/users/server.h"

#include "file_server.h"
#include "loopback.h"
#include "pages_support.h"
#include "support.h"

namespace bench::front_registry_bench {

using bench::Die;
using bench::Exec;

// Fill makes rows 1 to this number, and Build compares the stored count with it to decide whether
// to fill. RegistryPage spells the same number out in the text it expects, so the two change
// together. Page 40,000 of 20 rows ends at row 800,000, which a smaller count might not reach.
constexpr int kContracts = 1'000'000;
constexpr int kProcedures = 200'000;
// Fill writes these two ids as the literal keys "1" and "2" of the rights JSON, so a change here
// needs the same change there.
constexpr std::uint64_t kA = 1;
constexpr std::uint64_t kB = 2;

// The library: the number, nine texts, four dates, three numbers, three multiple selects.
std::string Alias(const char* kind, int i) { return fmt::format("{}{:0>{}}", kind, i, 20 - std::string(kind).size()); }

// The listeners in `keep` and the locator in `served` must live as long as `client` is used, since
// its calls go over loopback to them. Build allocates the one instance and never deletes it, so
// they last until the process ends.
struct Stack {
  std::optional<db::Pool> pool;
  bench::Loopback served;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> keep;
  std::unique_ptr<services::front_registry::Client> client;
  std::string lot_state;  // the id of the rare lot state
};

// `values` is a vector, so "v" stays a JSON array even with one value or none.
nlohmann::json El(const std::string& name, int kind, std::vector<std::string> values) {
  return {{"n", name}, {"t", kind}, {"v", values}};
}
// A braced list of one element would be taken for that element, not a list of it.
std::string Form(const std::vector<nlohmann::json>& elements) {
  // Starting from an explicit array makes an empty filter come out as "e": [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : elements) list.push_back(e);
  return nlohmann::json{{"t", "Фильтры"}, {"e", list}}.dump();
}

// Organisation 1 is the one Fill gives to its fields, contracts and procedures. The remaining
// members keep their defaults.
lib::auth::User User(std::uint64_t id) {
  lib::auth::User u;
  u.UserID = id;
  u.OrganizationID = 1;
  return u;
}

// The steps build on one another: library fields, contracts and their registry, procedures, lots
// and their registry, then the viewers drawn from both registries, and last the totals counted
// from the viewers. A step moved ahead of its source would copy or count nothing.
void Fill(db::Pool& pool) {
  // The constraint has to go before the column named "number" is inserted below. IF EXISTS lets
  // the step pass on a database that no longer has it.
  Exec(pool, "ALTER TABLE elements.fields DROP CONSTRAINT IF EXISTS fields_alias_format");
  // Clearing the organisation's fields leaves exactly the 20 added below (1 + 9 + 4 + 3 + 3), the
  // number Build waits for in the filter set.
  Exec(pool, "DELETE FROM elements.fields WHERE organization_id = 1");
  // The alias serves as both name and label, and the tags put the column into contracts,
  // procedures and both registries.
  auto field = [&](const std::string& alias, int kind) {
    Exec(pool,
         "INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label,"
         " field_tags) VALUES (1, $1, 0, $2, $2, '{use_in_contract,use_in_registry_contract,use_in_procedure,"
         "use_in_registry_procedure}'::varchar[])",
         db::Args(kind, alias));
  };
  // A library written before the alias check may name a column "number", which the number
  // search reads.
  field("number", 2);
  // Alias pads with zeros to 20 characters, so Alias("text", 0) is "text" and sixteen zeros. The
  // same call later names the JSON key in the form values and the filter element, which keeps the
  // three in step.
  for (int i = 0; i < 9; ++i) field(Alias("text", i), 2);
  for (int i = 0; i < 4; ++i) field(Alias("date", i), 8);
  for (int i = 0; i < 3; ++i) field(Alias("num", i), 15);
  for (int i = 0; i < 3; ++i) field(Alias("multi", i), 2);

  // The contracts' form values: "number" shared by 50 contracts each, texts, dates, numbers.
  std::string form = "jsonb_build_object('number', jsonb_build_object('v', 'C-' || (i % 20000)))";
  // Each pass appends a piece of SQL text in which `i` is the row number of the later
  // generate_series. For t = 0 the factor is 7: row 716 gives 5012 % 1000, so "text 12". As 7 and
  // 1000 share no factor, each of the 1000 values falls on 1,000 contracts.
  for (int t = 0; t < 9; ++t)
    form += fmt::format(" || jsonb_build_object('{}', jsonb_build_object('v', 'text ' || ((i * {}) % 1000)))",
                        Alias("text", t), 7 + t);
  // Row 1 with d = 0 gives 2020-01-01 plus 13 days, stored as "14.01.2020". Text in this form does
  // not sort by time, so a sort by date cannot simply compare the stored strings.
  for (int d = 0; d < 4; ++d)
    form += fmt::format(
        " || jsonb_build_object('{}', jsonb_build_object('v', to_char(date '2020-01-01' + ((i * {}) % 2000),"
        " 'DD.MM.YYYY')))",
        Alias("date", d), 13 + d);
  // Row 7 with n = 0 gives 7 * 3, stored as the text "21.50".
  for (int n = 0; n < 3; ++n)
    form += fmt::format(" || jsonb_build_object('{}', jsonb_build_object('v', ((i * {}) % 100000)::text || '.50'))",
                        Alias("num", n), 3 + n);
  // The values depend on `i` alone, so all three columns of a row hold the same pair: row 15 gives
  // ["1", "4"]. The two entries may be equal, as in row 1.
  for (int m = 0; m < 3; ++m)
    form += fmt::format(
        " || jsonb_build_object('{}', jsonb_build_object('v', jsonb_build_array((i % 7)::text,"
        " (i % 11)::text)))",
        Alias("multi", m));

  // Straight into the tables and then the registry, set by set, as a restore would; the lots
  // keep their indexes, which the procedures' registry rows read.
  bench::WithoutIndexes(
      pool,
      {"contracts.contracts", "contracts.registry", "procedure_1.procedures", "procedure_1.registry",
       "registry.viewers"},
      [&] {
        // A restore brings the work groups too: none is made per row here.
        bench::WithoutTriggers(
            pool, {"contracts.contracts:contracts_registry", "contracts.contracts:workgroup_of_new"}, [&] {
              // SQL arrays start at 1, hence i % 4 + 1; rows with i % 4 = 2 are signed, a quarter
              // of them all. Every hundredth row also names user B, which makes 10,000, and as 100
              // divides by 4 all of those are in the initial state. Doubled braces are fmt's
              // escape for single ones.
              Exec(pool, fmt::format(
                             "INSERT INTO contracts.contracts (contracts_id, organization_id, user_id, meta_info,"
                             " current_rights)"
                             " SELECT i, 1, 3, jsonb_build_object('cs', jsonb_build_object('Alias',"
                             "   (ARRAY['state_contract_initial', 'state_contract_progress', 'state_contract_signed',"
                             "   'state_contract_finished'])[i % 4 + 1], 'Title', 'Статус'), 'form_values', {}),"
                             " CASE WHEN i % 100 = 0 THEN '{{\"1\": [\"contract_view\"], \"2\": [\"contract_view\"]}}'"
                             " ELSE '{{\"1\": [\"contract_view\"]}}' END::jsonb"
                             " FROM generate_series(1, {}) i",
                             form, kContracts));
            });
        // The registry is copied from the contracts just stored, with the same ids and rights, so
        // this must follow their insert. There is no WHERE: whatever contracts the table holds get
        // a row.
        Exec(pool,
             "INSERT INTO contracts.registry (id, organization_id, author_id, current_rights, contract_state,"
             " eis_integration_status, form_data, approval_data, initiators)"
             " SELECT contracts_id, organization_id, user_id, current_rights, jsonb_build_object('state', meta_info -> "
             "'cs'),"
             " eis_integration_status, meta_info -> 'form_values', NULL, jsonb_build_array(user_id) FROM "
             "contracts.contracts");

        // Procedures with three lots, one lot in twenty in the rare state.
        const auto& lot_states = lib::procedure::states::LotStatesAliases();
        // The aliases come from the same list in which Build looks up the id for the lot-state
        // filter, so the stored state and the filtered one agree.
        std::string common, rare;
        for (const auto& [id, alias] : lot_states) {
          if (alias == "state_lot_published") common = alias;
          if (alias == "state_lot_finished_success") rare = alias;
        }
        // With these triggers off, the procedures' registry rows are made once, by the insert
        // after this block, when all three lots of each procedure exist.
        bench::WithoutTriggers(
            pool,
            {"procedure_1.procedures:procedures_registry", "procedure_1.procedures:workgroup_of_new",
             "procedure_1.lots:lots_registry"},
            [&] {
              // Ids are set explicitly to 1 to kProcedures, so the lots below can refer to them by
              // number. Only user A is named in the rights.
              Exec(pool,
                   fmt::format(
                       "INSERT INTO procedure_1.procedures (id, organization_id, user_id, number, meta_info,"
                       " current_rights) SELECT i, 1, 3, 'П-' || i, jsonb_build_object('state', 'state_published',"
                       " 'form_values', jsonb_build_object('{}', jsonb_build_object('v', 'text ' || (i % 1000)))),"
                       " '{{\"1\": [\"view_procedure\"]}}'::jsonb FROM generate_series(1, {}) i",
                       Alias("text", 0), kProcedures));
              // i * 3 + l takes each value from 4 to 600,003 once, so 30,000 lots are in the rare
              // state; for example, procedure 6 with lot 2 gives 20. Three consecutive numbers
              // hold at most one multiple of 20, so these lots belong to 30,000 different
              // procedures.
              Exec(pool,
                   fmt::format(
                       "INSERT INTO procedure_1.lots (procedure_id, meta_info) SELECT i, jsonb_build_object('state',"
                       " CASE WHEN (i * 3 + l) % 20 = 0 THEN '{}' ELSE '{}' END, 'lot_number', jsonb_build_object("
                       "'v', l::text)) FROM generate_series(1, {}) i, generate_series(1, 3) l",
                       rare, common, kProcedures));
            });
        // The subquery gathers each procedure's lots into one JSON array in id order. This text
        // does not pass through fmt::format, so its braces stand single, unlike those of the two
        // inserts above.
        Exec(pool,
             "INSERT INTO procedure_1.registry (id, organization_id, author_id, template_id, current_rights,"
             " procedure_data, organizer, eis_integration_status, eis_protocol_integration_status, form_data, lot_data)"
             " SELECT P.id, 1, P.user_id, 0, P.current_rights, jsonb_build_object('procedure_number', P.number,"
             " 'procedure_state', P.meta_info ->> 'state'), registry.author(P.user_id), 0, 0, P.meta_info -> "
             "'form_values',"
             " (SELECT json_agg(json_build_object('procedure_id', L.procedure_id, 'lot_id', L.id, 'lot_number',"
             "   L.meta_info #>> '{lot_number,v}', 'lot_state', L.meta_info ->> 'state', 'form_values', '{}'::json)"
             "   ORDER BY L.id) FROM procedure_1.lots L WHERE L.procedure_id = P.id)"
             " FROM procedure_1.procedures P");

        // jsonb_each turns the rights object into one row per user: a contract open to both users
        // gives two rows, 1,010,000 in all. Contracts are stored under kind 3, procedures under
        // kind 2. The ORDER BY writes each user's rows next to each other in id order.
        // `state_alias` is not listed in the registry insert, so the database itself supplies it.
        Exec(pool,
             "INSERT INTO registry.viewers (kind, user_id, id, state) SELECT 3, e.key::bigint, R.id, R.state_alias"
             " FROM contracts.registry R, jsonb_each(R.current_rights) e ORDER BY 1, 2, 3");
        // The lot states pass through distinct_states because the lot totals below count one for
        // each entry of this array; a state repeated within a procedure would count that procedure
        // more than once.
        Exec(pool,
             "INSERT INTO registry.viewers (kind, user_id, id, state, lot_states) SELECT 2, e.key::bigint, R.id,"
             " R.state_alias, registry.distinct_states(R.lot_states) FROM procedure_1.registry R,"
             " jsonb_each(R.current_rights) e ORDER BY 1, 2, 3");
      });
  // These are plain inserts without a conflict clause, so the totals tables must not already hold
  // the same keys. For contracts the counts come to 1,000,000 for A and 10,000 for B.
  Exec(pool,
       "INSERT INTO registry.view_totals (kind, user_id, total) SELECT kind, user_id, count(*)"
       " FROM registry.viewers GROUP BY kind, user_id");
  // Rows without a state are left out here but still count in the view totals, so the totals by
  // state may add up to less.
  Exec(pool,
       "INSERT INTO registry.state_totals (kind, user_id, state, total) SELECT kind, user_id, state, count(*)"
       " FROM registry.viewers WHERE state IS NOT NULL GROUP BY kind, user_id, state");
  // unnest gives one row per state of a procedure, so a procedure with both a common and a rare
  // lot counts under both states. Contracts are excluded by the kind.
  Exec(pool,
       "INSERT INTO registry.lot_state_totals (user_id, lot_state, total) SELECT V.user_id, L.s, count(*)"
       " FROM registry.viewers V CROSS JOIN LATERAL unnest(V.lot_states) L(s) WHERE V.kind = 2"
       " GROUP BY V.user_id, L.s");
  // After the bulk load this gives the planner statistics and marks pages as all-visible, which
  // index-only scans rely on. VACUUM cannot run inside a transaction block, so each table gets a
  // statement of its own.
  for (const char* table : {"contracts.contracts", "contracts.registry", "procedure_1.procedures", "procedure_1.lots",
                            "procedure_1.registry", "registry.viewers", "registry.view_totals", "registry.state_totals",
                            "registry.lot_state_totals"})
    Exec(pool, std::string("VACUUM ANALYZE ") + table);
}

// The initialiser of the function's static runs once, on the first call; later calls return the
// same stack. A failure to open the database ends in Die, so callers get no half-built stack.
Stack& Build() {
  static Stack* stack = [] {
    auto* s = new Stack();
    auto pool = db::Pool::Open(BenchDatabase("front_registry"), {.max_open = 10, .max_idle = 5});
    if (!pool) Die(pool.error().Text());
    s->pool = std::move(*pool);
    // A copy of a database an earlier run filled (TOLM_BENCH_PG naming it) is used as it is.
    if (bench::One(*s->pool, "SELECT count(*) FROM contracts.registry") != kContracts) Fill(*s->pool);
    // The locator comes first because ServeNamed registers the services with it and the clients
    // find them through it by name.
    s->served.locator = lib::discovery::locator::Locator::New();
    s->served.locator->Init();
    services::elements::Handles elements{
        .pool = *s->pool, .salt = "benchsalt", .templates = SourcePath("web/templates/")};
    ServeNamed(*s->served.locator, s->keep, "elements",
               [elements](lib::rpc::Listener& l) { services::elements::InitServer(elements, l, {}); });
    // The front-registry service gets its library columns from the "elements" service by a client
    // of its own, which is why that one is served first.
    services::front_registry::Handles registry{.pool = *s->pool,
                                               .library = std::make_shared<const services::elements::Client>(
                                                   lib::rpc::client::New("elements", *s->served.locator)),
                                               .limits = {}};
    ServeNamed(*s->served.locator, s->keep, "front-registry",
               [registry](lib::rpc::Listener& l) { services::front_registry::InitServer(registry, l, {}); });
    // The client waits up to a minute for a reply, far above the slowest target of 2 s, so a slow
    // page still yields a time and not a timeout.
    s->client = std::make_unique<services::front_registry::Client>(
        lib::rpc::client::New("front-registry", *s->served.locator, {.reply_timeout = std::chrono::seconds(60)}));
    // The rows store the alias, but the filter sends the state's id as text, so the id is looked
    // up here.
    for (const auto& [id, alias] : lib::procedure::states::LotStatesAliases())
      if (alias == "state_lot_finished_success") s->lot_state = std::to_string(id);
    // The service has built its filter sets once its first page answers.
    for (int i = 0; i < 100; ++i) {
      // Up to 100 tries with 100 ms between them, so about ten seconds besides the calls
      // themselves. A failed call counts as not ready yet, and after the last try the stack is
      // returned all the same.
      auto set = s->client->ContractsFilterSet();
      if (set && set->Filters.size() == 20) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return s;
  }();
  return *stack;
}

// Every repetition is checked as well as timed, so a fast but wrong answer does not pass for a
// result. `call` receives the client and returns the page or an error.
template <class Call>
void Page(benchmark::State& state, Call call, std::size_t rows, std::uint64_t total) {
  for (auto _ : state) {
    auto r = call(*Build().client);
    if (!r) {
      // SkipWithError only marks the run as failed; the loop must be left explicitly, here and
      // below.
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    // A `total` of 0 means the caller does not check the total, so it cannot be used to expect an
    // empty result.
    if (r->Values.size() != rows || (total != 0 && r->Total != total)) {
      state.SkipWithError(fmt::format("{} rows of {}", r->Values.size(), r->Total).c_str());
      break;
    }
  }
}

void BM_RegistryContractsFirstPageA(benchmark::State& state) {
  Page(
      state, [](auto& c) { return c.Contracts(Form({}), User(kA), 1, 20, {}, ""); }, 20, kContracts);
}
void BM_RegistryContractsFirstPageB(benchmark::State& state) {
  Page(
      state, [](auto& c) { return c.Contracts(Form({}), User(kB), 1, 20, {}, ""); }, 20, kContracts / 100);
}
// With pages counted from 1, this one holds rows 799,981 to 800,000, so it is still a full page of
// 20.
void BM_RegistryContractsPage40000(benchmark::State& state) {
  Page(
      state, [](auto& c) { return c.Contracts(Form({}), User(kA), 40'000, 20, {}, ""); }, 20, kContracts);
}
// The filter takes the state's numeric id, while Fill stores its alias, hence the lookup. Four
// states in rotation give the expected 250,000.
void BM_RegistryContractsStateQuarter(benchmark::State& state) {
  const std::string signed_id = std::to_string(lib::contract::ContractStates().at("state_contract_signed").ID);
  Page(
      state, [&](auto& c) { return c.Contracts(Form({El("state", 5, {signed_id})}), User(kA), 1, 20, {}, ""); }, 20,
      kContracts / 4);
}
// Numbers repeat every 20,000 rows, so "C-19999" belongs to contracts 19,999, 39,999 and so on up
// to 999,999: 50 in all.
void BM_RegistryContractsNumber(benchmark::State& state) {
  Page(
      state, [](auto& c) { return c.Contracts(Form({El("number", 2, {"C-19999"})}), User(kA), 1, 20, {}, ""); }, 20,
      50);
}
// The sort travels as one more element of the form, "sortby", whose value is the column and its
// direction. The total is passed as 0 and so left unchecked.
void BM_RegistryContractsTextSortedByDate(benchmark::State& state) {
  const std::string text = Alias("text", 0);
  const std::string date = Alias("date", 0);
  Page(
      state,
      [&](auto& c) {
        return c.Contracts(Form({El(text, 2, {"text 12"}), El("sortby", 1, {date + " DESC"}), El(date, 1, {})}),
                           User(kA), 1, 20, {}, "");
      },
      20, 0);
}
// Only the 20 rows are checked, not the total. VmHWM is a high-water mark of the whole process, so
// memory used by cases run earlier in the same process counts in the reported peak.
void BM_RegistryProceduresLotState(benchmark::State& state) {
  Page(
      state,
      [](auto& c) { return c.Procedure(Form({El("lot_state", 5, {Build().lot_state})}), User(kA), 1, 20, {}, "", 0); },
      20, 0);
  // The service, the field library and the client share this process: its peak bounds theirs.
  state.counters["peak_rss_MiB"] = static_cast<double>(bench::ProcessStatus("VmHWM")) / (1 << 20);
}

// The contract registry's page as user A gets it: the application with the registry routes, the
// field library, users, personal settings and demands services over the same data.
struct Pages : bench::PageStack {
  // Filled by the sign-in at the end of BuildPages and sent with every page request.
  std::string cookies;
};

// A set `app` marks the stack as built, so later calls return at once. Build must come first: it
// fills the data and serves the front-registry service that the pages call.
Pages& BuildPages() {
  static Pages s;
  if (s.app) return s;
  Stack& data = Build();
  db::Pool& p = s.Attach(*data.pool);
  constexpr std::string_view kAppKey = "benchregistry";
  constexpr std::string_view kPassword = "bench password";
  // The user below refers to subdivision 1; ON CONFLICT lets a database that already has it pass.
  Exec(p,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
       " is_head) VALUES (1, 1, 'Головная', text2ltree('1'), true) ON CONFLICT DO NOTHING");
  Exec(p, "SELECT auth.add_app_key($1)::text", db::Args(kAppKey));
  // The database assigns the role's id, and the user row below needs it in `user_roles`.
  const std::uint64_t role = bench::One(p,
                                        "INSERT INTO rights.roles (organization_id, role_name, role_rights)"
                                        " VALUES (1, 'Реестры', '{12000,14000}') RETURNING role_id");
  // User A of the data: the rows' rights name him by id.
  Exec(p,
       "INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login, user_email, user_firstname,"
       " user_lastname, user_roles, timezone_id) VALUES ($1, 1, 1, 'bench-registry', 'b@example.org', 'Иван',"
       " 'Реестров', ARRAY[$2::bigint], 3)",
       db::Args(kA, role));
  // The password can be set only after the user row exists, and SignInCookies below signs in with
  // the same one.
  Exec(p, "SELECT auth.set_password($1, $2, 0)::text", db::Args(kA, kPassword));

  // The personal settings service and the pages share this one scrambler, so ids in links and ids
  // in saved settings are handled alike.
  auto ids = lib::crypto::url::Scrambler::New("bench-registry-pages").value();
  s.ServeAuth(kAppKey, "benchr");
  // These services register with the page stack's own locator, apart from the "elements" service
  // that Build has already served for the front registry.
  services::elements::Handles library{.pool = p, .salt = "benchsalt", .templates = SourcePath("web/templates/")};
  s.Serve("elements", [library](lib::rpc::Listener& l) { services::elements::InitServer(library, l, {}); });
  s.Serve("users", [p](lib::rpc::Listener& l) { services::users::InitServer(p, l, {}); });
  // The front registry's PrepareParams is handed in as a hook, so the settings service needs no
  // knowledge of that registry's filters.
  s.Serve("personal-settings", [p, ids](lib::rpc::Listener& l) {
    services::personal_settings::init::InitServer(
        {.pool = p, .ids = ids, .prepare = services::front_registry::filters2::PrepareParams}, l, {});
  });
  s.Serve("demands", [p](lib::rpc::Listener& l) { services::demands::InitServer({.pool = p}, l, {}); });

  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.elements =
      std::make_shared<const services::elements::Client>(lib::rpc::client::New("elements", *s.locator));
  deps.clients.users = std::make_shared<const services::users::Client>(lib::rpc::client::New("users", *s.locator));
  deps.clients.personal_settings = std::make_shared<const services::personal_settings::Client>(
      lib::rpc::client::New("personal-settings", *s.locator));
  deps.clients.demands =
      std::make_shared<const services::demands::Client>(lib::rpc::client::New("demands", *s.locator));
  // This client alone goes through the locator of Build's stack, because that is where
  // "front-registry" is registered; the clients above use the page stack's own.
  deps.clients.front_registry = std::make_shared<const services::front_registry::Client>(
      lib::rpc::client::New("front-registry", *data.served.locator, {.reply_timeout = std::chrono::seconds(60)}));
  // Route and Start take `deps` as it stands, so all the clients must be set before this line.
  s.Start(deps, controller::registry::Route(deps));
  s.cookies = bench::SignInCookies(*s.auth, "bench-registry", kPassword);
  return s;
}

// The expected fragment includes the closing "<", so a longer number that begins with 1000000 does
// not match. It also shows that the page was rendered for the signed-in user A, as B's total is
// 10,000.
void RegistryPage(benchmark::State& state, const std::string& target) {
  Pages& s = BuildPages();
  bench::GetEach(state, *s.app, target, s.cookies, "data-test=\"total\">1000000<");
}
void BM_RegistryContractsPageFirst(benchmark::State& state) { RegistryPage(state, "/registry/contracts/"); }
void BM_RegistryContractsPage40000Page(benchmark::State& state) {
  RegistryPage(state, "/registry/contracts/page/40000/");
}

BENCHMARK(BM_RegistryContractsFirstPageA)->Apply(Repeated);
BENCHMARK(BM_RegistryContractsFirstPageB)->Apply(Repeated);
BENCHMARK(BM_RegistryContractsPage40000)->Apply(Repeated);
BENCHMARK(BM_RegistryContractsStateQuarter)->Apply(Repeated);
BENCHMARK(BM_RegistryContractsNumber)->Apply(Repeated);
BENCHMARK(BM_RegistryContractsTextSortedByDate)->Apply(Repeated);
// Registered before the two page cases, which in the default order keeps the application of
// BuildPages out of this case's memory peak.
BENCHMARK(BM_RegistryProceduresLotState)->Apply(Repeated);
BENCHMARK(BM_RegistryContractsPageFirst)->Apply(Repeated);
BENCHMARK(BM_RegistryContractsPage40000Page)->Apply(Repeated);

}  // namespace bench::front_registry_bench
