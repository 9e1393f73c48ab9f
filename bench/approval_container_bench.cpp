// The approver edit and the container sheet, signed in, through the application's router with
// the approval runtime, field library, contracts and users services on loopback.
//
//   ApproverEditFormOf10000  GET of the approver-edit form of a running contract approval in an
//                            organisation of 10,000 users, 50 times ("p50_ms", "p95_ms")
//   ContainerSheetOf30       GET of the sheet of a contract's container with 30 earlier
//                            approvals of ten stages each, 100 times ("p50_ms", "p95_ms")
//
// Needs TOLM_BENCH_PG and TOLM_BENCH_REDIS (see support.h); the templates come from the source tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "components/procedure/documents/documents.h"
#include "controller/approval/approval.h"
#include "controller/common/header.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "services/contract/client.h"
#include "services/contract/server.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "services/users/client.h"
#include "services/users/server.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::approval_container_bench {

using bench::Die;
using nlohmann::json;

// Prepares a contract with a running approval and a container with 30 closed ones, then times the
// two pages that show them. Build writes the rows, serves the services on loopback, starts the
// application's router over their clients, and only then starts the contract's approval and signs
// the user in, since both need running services. What the benchmarks need afterwards is the
// cookies and two ready paths in the shared static Stack. Each one repeats a single signed-in GET
// and looks for a text that only a properly filled page should hold.
constexpr std::string_view kAppKey = "benchcontainer";
constexpr std::string_view kCookieKey = "benchc";
constexpr std::string_view kPassword = "bench password";
constexpr int kUsers = 10'000;
constexpr int kEarlier = 30;
constexpr int kGets = 100;
constexpr int kForms = 50;
// Ties the signed-in user to the container type: the holder gets this role, and the type's rights
// are written with it as prefix, as in 7401.right_doc_container_approval_view. Both sides must use
// the same number.
constexpr std::uint64_t kDocRole = 7401;

// Adds the sign-in cookies and the two page paths to the common page stack, so that neither
// sign-in nor id encoding falls into the measured requests.
struct Stack : bench::PageStack {
  std::string cookies;
  std::string sheet;
  std::string edit;
};

// The first call does all the work and later calls return the same stack, so the second benchmark
// runs on the rows and services of the first.
Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("approval_container");
  const auto [org, user] = NewHolder(p, kAppKey,
                                     {.login_prefix = "bench-container-",
                                      .lastname = "Согласующий",
                                      .role_name = "Согласование",
                                      .rights = "{8000,8001}",
                                      .configurator_roles = {kDocRole}},
                                     kPassword);
  // The series starts at 2 because the holder made above is already one user of the organisation:
  // 9,999 rows here bring it to 10,000. Logins contain the organisation id and g, which keeps them
  // distinct between runs.
  Exec(p,
       "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
       " user_lastname, user_middlename, user_roles, timezone_id) SELECT $1::bigint, $1::bigint, 'bench-c-' || "
       "$1::bigint || '-' || g,"
       " 'u@example.org', 'Имя ' || g, 'Фамилия ' || g, 'Отчество', '{}', 3 FROM generate_series(2, $2) g",
       db::Args(org, kUsers));
  // A list of one key and value pair becomes a JSON object, so this is the user's id as key with
  // an array of right names under it. It is kept in a variable because it is written a second time
  // after the approval has started.
  const json rights = {{std::to_string(user),
                        {"contract_approval_view", "contract_approve_start", "contract_approval_edit",
                         "contract_dc_approve_start", "contract_dc_approve_edit"}}};
  const std::uint64_t contract = One(p,
                                     "INSERT INTO contracts.contracts (organization_id, meta_info, current_rights)"
                                     " VALUES ($1, '{\"form_values\": {\"contract_number\": {\"v\": \"Д-1\"}}}',"
                                     " $2::jsonb) RETURNING contracts_id",
                                     db::Args(org, rights.dump()));
  const std::string role = std::to_string(kDocRole);
  const json meta = {
      {"rights", {role + ".right_doc_container_approval_view", role + ".right_doc_container_approval_start"}}};
  const std::uint64_t type = One(p,
                                 "INSERT INTO configurator.document_containers (title, organization_id, object,"
                                 " object_id, meta_info) VALUES ('Акт', $1, 'contract', 0, $2::jsonb) RETURNING id",
                                 db::Args(org, meta.dump()));
  // The container is attached to the contract through the id that objects.get_object_id returns,
  // not through the contract's own id. The type has to exist first, as its id and the same meta
  // text go into this row.
  const std::uint64_t container =
      One(p,
          "INSERT INTO document_containers.documents (type_id, title, meta_info, rights, object_id)"
          " SELECT $1, 'Акт', $2::jsonb, document_containers.type_rights($2::jsonb, $3),"
          " objects.get_object_id('contract', $4, true, 0) RETURNING id",
          db::Args(type, meta.dump(), org, contract));
  // One route serves both kinds of object: the running approval of the contract and the closed
  // approvals of the container refer to it.
  const std::uint64_t route =
      One(p,
          "INSERT INTO approval.routes (organization_id, name, active, object_list_json, object_settings_json)"
          " VALUES ($1, 'Маршрут', 1, '[\"contract\", \"doc_container\"]', $2) RETURNING id",
          db::Args(org, json{{"contract_templates", {0}}, {"doc_container_templates", {type}}}.dump()));
  // Holding the route id, the guid is new in each run. It names the only stage of the route,
  // prefixes the guids of the history rows and ends up in the path of the edit form.
  const std::string guid = "bcontainer-" + std::to_string(route);
  Exec(p,
       "INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info) VALUES ($1, $2, 'Проверка',"
       " 'ev_user', '{\"decisions\": [\"approval-next\", \"approval-fail\"]}')",
       db::Args(guid, route));
  Exec(p, "INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES ($1, $2, 'ev_user')",
       db::Args(guid, user));
  // Draws the shortest line, started-block to the stage to accepted-block, so a start has exactly
  // one stage to open.
  Exec(p,
       "INSERT INTO approval.connections (out, \"in\", route_id) VALUES ('started-block', $1, $2),"
       " ($1, 'accepted-block', $2)",
       db::Args(guid, route));
  // 30 closed approvals of ten decided stages each on the container.
  Exec(p,
       "INSERT INTO approval.approvals (object, object_id, route_id, current, current_states, finished, date_create,"
       " date_finished) SELECT 'doc_container', $1, $2, '', '{}', 1, now() - g * interval '1 day',"
       " now() - g * interval '1 day' + interval '1 hour' FROM generate_series(1, $3) g",
       db::Args(container, route, kEarlier));
  // Joining 30 approvals with k = 1 to 10 gives 300 decided rows. The approvals are found by
  // object, so this must follow their insert. The cast on $4 inside json_build_object is needed
  // because that function takes any type and would leave the parameter's type open.
  Exec(p,
       "INSERT INTO approval.approval_history (approval_id, guid, routes_id, user_id, meta_info, state, date_decision)"
       " SELECT A.id, $3 || '-' || k, $2, $4, json_build_object('user', json_build_object('i', $4::bigint, 'l',"
       " 'Согласующий', 'f', 'Иван'), 'StageName', 'Этап ' || k, 'Comment', 'Замечаний нет')::text, 1, now()"
       " FROM approval.approvals A, generate_series(1, 10) k WHERE A.object = 'doc_container' AND A.object_id = $1",
       db::Args(container, route, guid, user));

  // The same scrambler goes to the page dependencies and the header and encodes the ids in the
  // paths below; with another key the router could not turn those ids back.
  auto ids = lib::crypto::url::Scrambler::New("bench-approval-container").value();
  s.ServeAuth(kAppKey, kCookieKey);
  s.Serve("approval-object", [p](lib::rpc::Listener& l) {
    services::approval_object::InitServer(
        {.pool = p,
         .top_parent = [p](std::uint64_t id) -> base::Result<components::fsm_conditions::TopParent> {
           // Looks up the topmost object above the given id and hands on just its id and kind; an
           // error from the store is passed through unchanged.
           auto top = components::procedure::documents::Store(p).GetTopParentId(id);
           if (!top) return std::unexpected(top.error());
           return components::fsm_conditions::TopParent{.ID = top->ID, .Object = top->Object};
         }},
        l, {});
  });
  s.Serve("elements", [p, dir = SourcePath("web/templates/")](lib::rpc::Listener& l) {
    services::elements::InitServer({.pool = p, .salt = "benchsalt", .templates = dir}, l, {});
  });
  s.Serve("contract", [p](lib::rpc::Listener& l) { services::contract::InitServer({.pool = p}, l, {}); });
  s.Serve("users", [p](lib::rpc::Listener& l) { services::users::InitServer(p, l, {}); });

  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  // The name given to each client has to match the one used in Serve above, since the locator
  // finds the address by it.
  deps.clients.approval_object =
      std::make_shared<const services::approval_object::Client>(lib::rpc::client::New("approval-object", *s.locator));
  deps.clients.elements =
      std::make_shared<const services::elements::Client>(lib::rpc::client::New("elements", *s.locator));
  deps.clients.contract =
      std::make_shared<const services::contract::Client>(lib::rpc::client::New("contract", *s.locator));
  deps.clients.users = std::make_shared<const services::users::Client>(lib::rpc::client::New("users", *s.locator));
  // Wraps the contract client, so it must come after that client is set; otherwise the wrapper
  // would be built around a null pointer.
  deps.clients.document_entity_clients["contract"] =
      std::make_shared<middleware::deps::ContractObjects>(deps.clients.contract);
  // This stack runs no demands service, hence the null pointer for it.
  controller::common::DocumentGUIData header({.demands = nullptr,
                                              .contracts = deps.clients.contract,
                                              .ids = ids,
                                              .demand_menu = nullptr,
                                              .contract_menu = nullptr});
  // Routes receives deps here, so all clients have to be filled in before this call.
  s.Start(deps, controller::approval::Routes(deps, {.header = header, .conditions = nullptr}));

  // The contract's running approval, whose stage the form edits.
  lib::auth::User acting;
  acting.UserID = user;
  acting.OrganizationID = org;
  // Goes through the runtime's client instead of an INSERT, so the approval has the state the
  // runtime itself writes for an open stage.
  if (auto started = deps.clients.approval_object->Approve(acting, "contract", contract, std::to_string(route),
                                                           "approval-start", "", "<nil>", {}, {});
      !started)
    Die(started.error().Text());
  // The closed approvals above are stored under doc_container, so only the approval just started
  // can match.
  const std::uint64_t approval =
      One(p, "SELECT id FROM approval.approvals WHERE object = 'contract' AND object_id = $1 AND finished = 0",
          db::Args(contract));
  // The start rebuilds the contract's rights from the organisation's matrix, which this set-up leaves empty.
  Exec(p, "UPDATE contracts.contracts SET current_rights = $2::jsonb WHERE contracts_id = $1",
       db::Args(contract, rights.dump()));
  // The container and approval ids are encoded in the paths, while the stage guid stands in plain
  // text.
  s.sheet = "/object_approval/doc_container/" + ids.EncryptURLUint(container) + "/Qw/";
  s.edit = "/approval_edit/" + ids.EncryptURLUint(approval) + "/" + guid + "/";
  // The login is the holder's prefix followed by the organisation id, so the prefix must stay
  // equal to login_prefix above.
  s.cookies = SignInCookies(*s.auth, "bench-container-" + std::to_string(org), kPassword);
  return s;
}

void BM_ApproverEditFormOf10000(benchmark::State& state) {
  Stack& s = Build();
  // The user sought is the one with g = 9999, near the end of the series, so a form that lists
  // only the first users does not pass.
  bench::UnderLoad(state, *s.app, SignedIn(s.cookies, "GET", s.edit), 1, kForms, Holds("Фамилия 9999 Имя 9999"));
}

void BM_ContainerSheetOf30(benchmark::State& state) {
  Stack& s = Build();
  bench::UnderLoad(state, *s.app, SignedIn(s.cookies, "GET", s.sheet), 1, kGets, Holds("Предыдущие согласования"));
}

// One fixed iteration keeps the library from scaling the loop, as UnderLoad gets its own count;
// three repetitions thus make 150 forms and 300 sheets. Real time is used because much of the work
// happens on the services' threads.
BENCHMARK(BM_ApproverEditFormOf10000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ContainerSheetOf30)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace bench::approval_container_bench
