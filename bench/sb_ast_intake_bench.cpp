// Proposals from the trading platform as a signed-in user takes them in, and their files.
//
//   BM_SbIntakePage50x40        the intake page of a platform purchase of 50 lots with 40
//                               proposals each (the bridge's and the back end's stand-ins over
//                               loopback HTTP, the counteragents, field library and auth services
//                               on loopback), every proposal mapped, none known to the register
//   BM_SbIntakeDownloads100x20  100 proposal files of 20 MiB fetched from a loopback file server
//                               and stored through the storage service; the counter
//                               "rss_growth_MiB" is the process's peak resident growth
//
// Needs TOLM_BENCH_PG (a libpq connection text of a migrated database) and TOLM_BENCH_REDIS
// (host:port; TOLM_BENCH_REDIS_PASSWORD when Redis asks for one).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/integration/polls.h"
#include "controller/common/header.h"
#include "controller/registry/procedure/integration/sb_ast/intake.h"
#include "controller/registry/procedure/integration/sb_ast/sb_ast.h"
#include "lib/backend/envelope.h"
#include "lib/files/fetch.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "services/counteragent/client.h"
#include "services/counteragent/server.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "services/integration/bridge/client.h"
#include "services/integration/bridge/component_bridge.h"
#include "services/procedure/client.h"
#include "services/storage/client.h"
#include "services/storage/server.h"

#include "file_server.h"
#include "pages_support.h"
#include "standins.h"
#include "support.h"

namespace bench::sb_ast_intake_bench {

namespace ci = components::integration;
namespace sbp = controller::registry::procedure::integration::sb_ast;
using nlohmann::json;

constexpr std::string_view kAppKey = "benchsb1";
constexpr std::string_view kCookieKey = "benchk";
constexpr std::string_view kPassword = "bench password";
constexpr std::string_view kToken = "sb-intake-bench-token";
constexpr std::string_view kSupplier = "sbBenchSupplier00001";  // a counteragents field
constexpr std::uint64_t kProcedure = 991001;
constexpr int kLots = 50;
constexpr int kProposalsPerLot = 40;
constexpr int kFiles = 100;
constexpr std::uint64_t kFileMiB = 20;

struct Stack : PageStack {
  std::filesystem::path storage_dir;
  BackendStandin backend;
  BridgeStandin bridge;
  std::unique_ptr<services::integration::bridge::Client> bridge_client;
  std::shared_ptr<const services::storage::Client> storage;
  Holder holder;
  std::string cookies;
  std::unique_ptr<FileServer> files;
  std::string file_path;
};

void Control(Stack& s, const std::string& path, const json& body) {
  auto sent = s.bridge_client->send(services::integration::bridge::Token(std::string(kToken)), "control/" + path, body);
  if (!sent) Die(path + ": " + sent.error().Text());
}

// The platform's purchase: lot k numbered k with proposals of participants no register knows.
void FillPlatform(Stack& s) {
  for (int lot = 1; lot <= kLots; ++lot) {
    const std::uint64_t lot_id = 5000 + lot;
    Control(s, "lot", {{"object", kProcedure}, {"lot", {{"Id", lot_id}, {"OrdNum", lot}, {"StateText", "Подача"}}}});
    for (int n = 1; n <= kProposalsPerLot; ++n) {
      // Two digits are left for n: lot 5001 has proposals 500101 to 500140, and the last lot ends
      // at 505040. Ids stay distinct up to 100 proposals per lot; a 101st would take the first id
      // of the next lot.
      const std::uint64_t id = lot_id * 100 + n;
      // The remainder leaves ids of this size unchanged, so 500101 gives 7700500101: ten digits,
      // different for each proposal.
      const std::string inn = std::to_string(7700000000ULL + id % 10000000);
      // The file lists are spelled json::array() so that they are sent as []; a bare {} would
      // become null.
      Control(s, "proposal",
              {{"object", kProcedure},
               {"lot", lot_id},
               {"proposal",
                {{"Id", id},
                 {"OrdNum", n},
                 {"SubmittedAt", "2024-03-05T10:07:00+03:00"},
                 {"StatusName", "Подана"},
                 {"ProposedPrice", 1500000 + n},
                 {"LastBidPrice", 0.5},
                 {"Participant",
                  {{"Id", id},
                   {"Name", "Участник " + std::to_string(id)},
                   {"LETypeId", 1},
                   {"INN", inn},
                   {"KPP", "770101001"},
                   {"RealAddress", "Москва"},
                   {"Email", "a@b.ru"},
                   {"Phone", 79990001122ULL}}},
                 {"ProposalFiles", json::array()},
                 {"BankGuaranteeFiles", json::array()}}}});
    }
  }
}

// Runs after NewHolder, because the rows carry the holder's organization and user ids.
void FillLocal(Stack& s) {
  db::Pool& p = *s.pool;
  const std::uint64_t org = s.holder.org;
  // Kept as text because it becomes an object key in current_rights, where the user id leads to a
  // list of rights.
  const std::string user = std::to_string(s.holder.user);
  Exec(p, "UPDATE subdivisions.subdivisions SET bridge_token = $2 WHERE subdivision_id = $1", db::Args(org, kToken));
  Exec(p,
       "INSERT INTO elements.fields (organization_id, field_type, field_name, field_label)"
       " VALUES ($1, 23, $2, 'Поставщик')",
       db::Args(org, kSupplier));
  // The alias for Participant must equal the name of the field inserted above. The mapping is
  // stored under integration.proposal_sb of the template that the procedure below points to.
  const json mapping = {{"Participant", {{"Alias", kSupplier}, {"Label", "Участник"}}},
                        {"OrdNum", {{"Alias", "ordnum"}, {"Label", "Номер"}}},
                        {"LastBidAt", {{"Alias", "bidat"}, {"Label", "Ставка"}}},
                        {"ProposedPrice", {{"Alias", "price"}, {"Label", "Цена"}}}};
  const std::uint64_t type = One(p,
                                 "INSERT INTO configurator.procedure_templates (template_name, organization_id,"
                                 " meta_info) VALUES ('Тип', $1, $2::jsonb) RETURNING id",
                                 db::Args(org, json({{"integration", {{"proposal_sb", mapping}}}}).dump()));
  Exec(p,
       "INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, meta_info, current_rights,"
       " etp_integration_status) VALUES ($1, $2, $3, 'П-1', '{\"form_values\": {}}'::jsonb, $4::jsonb, 5)",
       db::Args(kProcedure, org, type, json({{user, {"procedure_etp_integration_view"}}}).dump()));
  // Lots get ids 991002 to 991051 and the numbers "1" to "50", the same numbers FillPlatform sends
  // as OrdNum. They carry their own rights, apart from the procedure's.
  Exec(p,
       "INSERT INTO procedure_1.lots (id, procedure_id, meta_info, current_rights) SELECT $1 + n, $1,"
       " jsonb_build_object('lot_number', jsonb_build_object('v', n::text)), $3::jsonb"
       " FROM generate_series(1, $2) n",
       db::Args(kProcedure, kLots, json({{user, {"lot_view"}}}).dump()));
  // The state 5 repeats the etp_integration_status written on the procedure; change the two
  // together.
  Exec(p,
       "INSERT INTO integration.results (entity, entity_id, obj_state, foreign_system) VALUES ('procedure', $1, 5, 2)",
       db::Args(kProcedure));
}

// A set app marks the stack as built, so both benchmarks and the exit handler below get the same
// one.
Stack& Build() {
  static Stack s;
  if (s.app) return s;
  s.Open("sb_ast_intake");
  s.holder = NewHolder(*s.pool, kAppKey,
                       {.login_prefix = "sb-intake-",
                        .lastname = "Закупщик",
                        .role_name = "Приём заявок",
                        .rights = "{5000}",
                        .configurator_roles = {}},
                       kPassword);
  std::cerr << "filling " << kLots << " platform lots of " << kProposalsPerLot << " proposals...\n";
  FillLocal(s);
  s.ServeAuth(kAppKey, kCookieKey);
  auto ids = lib::crypto::url::Scrambler::New("sb-intake-bench-key");
  if (!ids) Die(ids.error().Text());

  // The process id keeps the directories of two simultaneous runs apart.
  s.storage_dir = std::filesystem::temp_directory_path() / ("sb_intake_bench_" + std::to_string(::getpid()));
  // The source file lies beside the storage directory, as in sb_intake_bench_42.src next to
  // sb_intake_bench_42, because the download benchmark empties that directory after each iteration
  // and still needs the source.
  s.file_path = s.storage_dir.string() + ".src";
  std::filesystem::create_directories(s.storage_dir);
  // The storage server and the client's Writer get these same settings, so both work on one
  // directory.
  const lib::files::Settings files{.storage_dir = s.storage_dir.string(),
                                   .allowed_types = {"text/plain", "application/octet-stream"}};
  auto links = lib::files::Links::New("sbIntakeBench0sbIntakeBench1xyzw");
  if (!links) Die(links.error().Text());
  // The service lambdas capture this copy by value and so do not depend on a local of Build.
  db::Pool p = *s.pool;
  s.Serve("storage", [p, files, links = *links](lib::rpc::Listener& l) {
    services::storage::InitServer({.pool = p, .links = links, .settings = files, .server_addr = "files.bench"}, l, {});
  });
  s.Serve("counteragent", [p](lib::rpc::Listener& l) { services::counteragent::InitServer(p, l, {}); });
  const std::string templates = SourcePath("web/templates/");
  s.Serve("elements", [p, templates](lib::rpc::Listener& l) {
    services::elements::InitServer({.pool = p, .salt = "bench_slt", .templates = templates}, l, {});
  });
  s.storage = std::make_shared<const services::storage::Client>(lib::rpc::client::New("storage", *s.locator),
                                                                std::make_shared<const lib::files::Writer>(files));

  s.backend = ServeBackendStandin(standins::backend::Handles{.pool = *s.pool, .ids = *ids}, *s.locator);
  standins::bridge::Options bridge_options;
  bridge_options.tokens = {std::string(kToken)};
  s.bridge = ServeBridgeStandin(std::move(bridge_options), *s.locator);
  // Must exist before FillPlatform, whose control calls go through it; the polls further down use
  // it too.
  s.bridge_client = std::make_unique<services::integration::bridge::Client>(*s.locator, nullptr,
                                                                            services::integration::bridge::Options{});
  FillPlatform(s);

  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(*ids, templates, assets->PageValues());
  // The procedure and proposal clients share this one backend, and with it the transport and the
  // scrambler.
  auto backend = std::make_shared<const services::procedure::Backend>(
      std::make_shared<const lib::backend::Transport>(*s.locator, lib::backend::Family::kProcedure, ""), *ids);
  deps.clients.storage = s.storage;
  deps.clients.counteragent =
      std::make_shared<const services::counteragent::Client>(lib::rpc::client::New("counteragent", *s.locator));
  deps.clients.elements =
      std::make_shared<const services::elements::Client>(lib::rpc::client::New("elements", *s.locator));
  deps.clients.procedure = std::make_shared<const services::procedure::Client>(backend);
  deps.clients.procedure_proposal = std::make_shared<const services::procedure::ProposalClient>(backend);
  deps.integration_polls = std::make_shared<const ci::Polls>(
      ci::Polls::Handles{.pool = *s.pool,
                         .bridge = services::integration::bridge::ForComponents(*s.bridge_client),
                         .log = nullptr,
                         .events_committed = {}},
      ci::PollOptions{});
  controller::common::DocumentGUIData header(
      {.demands = nullptr, .contracts = nullptr, .ids = *ids, .demand_menu = nullptr, .contract_menu = nullptr});
  const auto schema = BridgeSchema("SB.PurchaseSO.json");
  // Answers with the one schema read above, whatever organization or name is asked for.
  sbp::Handles handles{.GetSchema = [schema](std::uint64_t, std::string_view) { return schema; }};
  s.Start(deps, {sbp::ProposalsRoute(deps, std::move(header), std::move(handles))});
  // The login is the prefix given to NewHolder followed by the organization id, so the two
  // spellings must agree.
  s.cookies = SignInCookies(*s.auth, "sb-intake-" + std::to_string(s.holder.org), kPassword);

  WriteFile(s.file_path, kFileMiB);
  s.files = std::make_unique<FileServer>(s.file_path);
  // Handlers registered this way run on quick_exit, which skips static destructors. The function
  // takes a plain function pointer, so the lambda captures nothing and reaches the paths through
  // Build, which by then returns the finished stack.
  std::at_quick_exit([] {
    std::filesystem::remove_all(Build().storage_dir);
    std::filesystem::remove(Build().file_path);
  });
  return s;
}

void BM_SbIntakePage50x40(benchmark::State& state) {
  Stack& s = Build();
  // Must use the same key as the scrambler in Build, or the id in the address would not decode to
  // kProcedure.
  auto ids = lib::crypto::url::Scrambler::New("sb-intake-bench-key");
  // The expected text names the last proposal of the last lot, (5000 + 50) * 100 + 40 = 505040. It
  // repeats the id formula of FillPlatform and has to follow any change there.
  GetEach(state, *s.app, "/registry/procedure/integration/sb_get_proposals/" + ids->EncryptURLUint(kProcedure) + "/",
          s.cookies, "Будет создан контрагент Участник " + std::to_string((5000 + kLots) * 100 + kProposalsPerLot));
}

void BM_SbIntakeDownloads100x20(benchmark::State& state) {
  Stack& s = Build();
  lib::files::FetchOptions options;
  options.origins = {s.files->Origin()};
  options.allowed_types = {"text/plain", "application/octet-stream"};
  // 32 MiB leaves room above the 20 MiB source; raising kFileMiB past it needs a higher limit
  // here.
  options.max_bytes = std::size_t{32} << 20;
  const sbp::Downloads downloads(
      {.storage = s.storage, .events = std::make_shared<components::event_log::Store>(*s.pool), .executor = nullptr},
      options);
  sbp::ProposalFiles files;
  // Names and addresses differ per file, though the server was given a single source file.
  for (int i = 0; i < kFiles; ++i) {
    bridge_messages::sb_ast::tender::SbFileMRO f;
    f.Name = "Заявка " + std::to_string(i) + ".txt";
    f.Url = s.files->Origin() + "/files/" + std::to_string(i);
    files.Add(f);
  }
  lib::auth::User user;
  user.UserID = s.holder.user;
  user.OrganizationID = s.holder.org;
  // Static, so the number goes on rising when the function is entered again. The check below
  // counts rows by this number, and the rows stay in the table: a reused one would show 200 files
  // instead of 100.
  static std::uint64_t proposal = 880000;  // a new one each repetition
  for (auto _ : state) {
    ++proposal;
    // The peak is reset before the starting size is read, so that memory used by earlier work does
    // not count as growth.
    ResetPeak();
    const std::uint64_t before = ProcessStatus("VmRSS");
    downloads.DownloadFilesToObject(proposal, kProcedure, files, user);
    // Read before the row count and the removal, which would otherwise be able to raise the peak.
    const std::uint64_t peak = ProcessStatus("VmHWM");
    state.PauseTiming();
    const std::uint64_t stored = One(*s.pool,
                                     "SELECT count(*) FROM files.files WHERE object_name = 'procedure_proposal'"
                                     " AND object_value = $1",
                                     db::Args(proposal));
    if (stored != kFiles) Die("stored " + std::to_string(stored) + " of " + std::to_string(kFiles) + " files");
    // The values are unsigned, so a peak below the starting size is reported as 0 instead of
    // wrapping. A start of 300 MiB and a peak of 340 MiB give 40. The counter is assigned, so the
    // last iteration's value remains.
    state.counters["rss_growth_MiB"] = static_cast<double>(peak > before ? peak - before : 0) / (1 << 20);
    // What the run stored goes again, or 2 GB stay behind per repetition.
    for (const auto& entry : std::filesystem::directory_iterator(s.storage_dir)) std::filesystem::remove_all(entry);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_SbIntakePage50x40)->Apply(RepeatedFew);
// One iteration moves 100 files of 20 MiB, about 2,000 MiB, so the repetition count weighs heavily
// on the run time.
BENCHMARK(BM_SbIntakeDownloads100x20)->Apply([](benchmark::internal::Benchmark* b) { RepeatedTimes(b, 5); });

}  // namespace bench::sb_ast_intake_bench
