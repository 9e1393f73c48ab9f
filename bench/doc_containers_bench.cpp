// The document-container grid and the file upload page, signed in, through the application's
// router with the contract, configurator and storage services on loopback.
//
//   DocContainerGridUnder16    GET /doc_containers/grid/contract/:id/ of a contract with 200
//                              containers from 16 threads at once, 20 each ("p50_ms", "p95_ms")
//   Uploads20x10MiB            20 uploads of a 10 MiB file posted at once to /storage/fileupload/;
//                              "rss_growth_mib" is the resident size after them less before
//
// Needs TOLM_BENCH_PG and TOLM_BENCH_REDIS (see support.h); the templates come from the source tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controller/common/header.h"
#include "controller/doc_containers/doc_containers.h"
#include "controller/storage/storage.h"
#include "lib/crypto/url/url.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "platform/http/body.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "services/contract/client.h"
#include "services/contract/server.h"
#include "services/storage/client.h"
#include "services/storage/server.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::doc_containers_bench {

using bench::Die;
using nlohmann::json;

constexpr std::string_view kAppKey = "benchdocs";
constexpr std::string_view kCookieKey = "benchd";
constexpr std::string_view kPassword = "bench password";
// The same role is given to the user and named in the container type's rights; the two must match
// for those rights to apply to the user.
constexpr std::uint64_t kRole = 48001;
constexpr int kContainers = 200;
constexpr int kThreads = 16;
constexpr int kPerThread = 20;
constexpr int kUploads = 20;
// 10 MiB, or 10,485,760 bytes. It should stay a whole number of MiB, because UploadRequest divides
// it by a 1 MiB chunk and drops the remainder.
constexpr std::uint64_t kUploadBytes = 10u << 20;
// Must not occur inside the file's content, which is all 'x' here. The leading dashes of the
// delimiter lines are added in UploadRequest.
constexpr std::string_view kBoundary = "benchDocsBoundary0123456789";

// Adds to the page stack what the requests are built from: the session's cookies, the grid's path,
// the filemeta JSON of an upload and the folder the files land in.
struct Stack : bench::PageStack {
  std::string cookies;
  std::string grid;
  std::string meta;
  std::filesystem::path storage_dir;
};

Stack& Build() {
  static Stack s;
  // The application is the mark of a finished setup, so the second case reuses the first one's
  // contract, services and session.
  if (s.app) return s;
  db::Pool& p = s.Open("doc_containers");
  const auto [org, user] = NewHolder(p, kAppKey,
                                     {.login_prefix = "bench-docs-",
                                      .lastname = "Документов",
                                      .role_name = "Документы",
                                      .rights = "{4000,4001}",
                                      .configurator_roles = {kRole}},
                                     kPassword);
  const std::uint64_t type =
      One(p,
          "INSERT INTO configurator.contract_templates (template_name, organization_id) VALUES ('Поставка', $1)"
          " RETURNING template_id",
          db::Args(org));
  // Rights stored on the contract itself, keyed by user id: for user 7 the JSON is an object with
  // the key "7" and the list of five right names.
  const json rights = {{std::to_string(user),
                        {"contract_documents_view", "contract_documents_edit", "contract_documents_publish",
                         "contract_upload_files", "contract_download_files"}}};
  const std::uint64_t contract =
      One(p,
          "INSERT INTO contracts.contracts (template_id, organization_id, meta_info, current_rights) VALUES ($1, $2,"
          " '{\"form_values\": {\"contract_number\": {\"v\": \"Д-1\"}}}', $3::jsonb) RETURNING contracts_id",
          db::Args(type, org, rights.dump()));
  // Unlike the contract's rights, these are tied to a role and not a user, in the form
  // "48001.right_doc_container_edit".
  const json meta = {
      {"rights",
       {std::to_string(kRole) + ".right_doc_container_edit", std::to_string(kRole) + ".right_doc_container_files"}}};
  // The container type is attached to the contract's template, not to the contract: object_id is
  // the template id that the contract was created with.
  const std::uint64_t container_type =
      One(p,
          "INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)"
          " VALUES ('Акт', $1, 'contract', $2, $3::jsonb) RETURNING id",
          db::Args(org, type, meta.dump()));
  // The function is called once per generated row, so a single statement makes all 200 containers.
  Exec(p, "SELECT document_containers.extend_document('contract', $1, $2, $3) FROM generate_series(1, $4)",
       db::Args(contract, container_type, user, kContainers));

  // This one scrambler goes to the services, the page dependencies and the header, and also
  // encrypts the ids in the requests below. A scrambler with another key would make those ids
  // unreadable to the pages.
  auto ids = lib::crypto::url::Scrambler::New("bench-doc-containers").value();
  s.ServeAuth(kAppKey, kCookieKey);
  s.Serve("contract", [p](lib::rpc::Listener& l) { services::contract::InitServer({.pool = p}, l, {}); });
  s.Serve("configurator",
          [p, ids](lib::rpc::Listener& l) { services::configurator::InitServer({.pool = p, .ids = ids}, l, {}); });
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char folder[] = "/tmp/tolm-bench-docs.XXXXXX";
  if (mkdtemp(folder) == nullptr) Die("no storage folder");
  s.storage_dir = folder;
  // The storage service and the client's file writer get the same settings, so both work in the
  // same folder. The allowed type is the one the upload declares for its file part.
  const lib::files::Settings files{.storage_dir = s.storage_dir.string(), .allowed_types = {"text/plain"}};
  auto links = lib::files::Links::New("benchDocContainers0benchDocContainers1");
  if (!links) Die(links.error().Text());
  s.Serve("storage", [p, files, links = *links](lib::rpc::Listener& l) {
    services::storage::InitServer({.pool = p, .links = links, .settings = files}, l, {});
  });

  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.contract =
      std::make_shared<const services::contract::Client>(lib::rpc::client::New("contract", *s.locator));
  deps.clients.configurator =
      std::make_shared<const services::configurator::Client>(lib::rpc::client::New("configurator", *s.locator), ids);
  deps.clients.storage = std::make_shared<const services::storage::Client>(
      lib::rpc::client::New("storage", *s.locator), std::make_shared<const lib::files::Writer>(files));
  // The key is the entity name that appears in the grid's path and in the Entity field of
  // filemeta.
  deps.clients.document_entity_clients["contract"] =
      std::make_shared<middleware::deps::ContractObjects>(deps.clients.contract);
  controller::common::DocumentGUIData header({.demands = nullptr,
                                              .contracts = deps.clients.contract,
                                              .ids = ids,
                                              .demand_menu = nullptr,
                                              .contract_menu = nullptr});
  // The storage and container routes are joined into one table, since the application is started
  // once with all its rows.
  auto rows = controller::storage::Routes(deps);
  for (auto& row : controller::doc_containers::Routes(deps, header)) rows.push_back(std::move(row));
  s.Start(deps, std::move(rows));

  s.grid = "/doc_containers/grid/contract/" + ids.EncryptURLUint(contract) + "/";
  s.meta = json{{"Entity", "contract"},
                {"EntityId", ids.EncryptURLUint(contract)},
                {"ParentId", ids.EncryptURLUint(contract)}}
               .dump();
  // Signing in needs the auth service and the holder made above. The login is the holder's prefix
  // followed by the organisation id, so the prefix here must stay equal to login_prefix.
  s.cookies = SignInCookies(*s.auth, "bench-docs-" + std::to_string(org), kPassword);
  return s;
}

void BM_DocContainerGridUnder16(benchmark::State& state) {
  Stack& s = Build();
  // 16 threads with 20 requests each make 320 requests per iteration.
  bench::UnderLoad(state, *s.app, SignedIn(s.cookies, "GET", s.grid), kThreads, kPerThread, Holds("\"CryptID\""));
}

// The process's resident size in KiB.
std::uint64_t ResidentKiB() {
  // The line looks like "VmRSS:   123456 kB". Adding 6 skips the label, strtoull passes over the
  // blanks and stops at the unit, giving 123456. If there is no such line the result is 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// One upload as the server leaves it: the multipart body in a temporary body file.
http::Request UploadRequest(const Stack& s) {
  http::Request r = SignedIn(s.cookies, "POST", "/storage/fileupload/");
  r.header.Set("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
  auto file = http::BodyFile::Create("", http::BudgetShare());
  if (!file) Die(file.error().Text());
  const std::string dash = "--" + std::string(kBoundary);
  // Two parts: filemeta with the entity's JSON, then the header of the file part. The empty line
  // after each part's headers is what separates them from the content, so the file's bytes must
  // follow this text directly.
  std::string head = dash + "\r\nContent-Disposition: form-data; name=\"filemeta\"\r\n\r\n" + s.meta + "\r\n" + dash +
                     "\r\nContent-Disposition: form-data; name=\"file[0]\"; filename=\"big.txt\"\r\n"
                     "Content-Type: text/plain\r\n\r\n";
  if (!(*file)->Append(head)) Die("body file");
  // One 1 MiB block is appended ten times, so building a request never needs the whole 10 MiB in
  // memory.
  const std::string chunk(1u << 20, 'x');
  for (std::uint64_t i = 0; i < kUploadBytes / chunk.size(); ++i)
    if (!(*file)->Append(chunk)) Die("body file");
  // The closing delimiter needs the line break before it, which is not part of the file, and the
  // two dashes after it.
  if (!(*file)->Append("\r\n" + dash + "--\r\n")) Die("body file");
  r.body_file = std::move(*file);
  return r;
}

void BM_Uploads20x10MiB(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    // Writing about 200 MiB of body files is preparation and stays outside the measured time.
    state.PauseTiming();
    std::vector<http::Request> requests;
    for (int i = 0; i < kUploads; ++i) requests.push_back(UploadRequest(s));
    // Read after the requests exist, so memory taken to build them is not counted as growth from
    // the uploads.
    const std::uint64_t before = ResidentKiB();
    state.ResumeTiming();
    // One slot per upload, sized beforehand: each thread writes only its own string, so no lock is
    // needed. An empty string means success.
    std::vector<std::string> failed(kUploads);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads are starting;
    // the vectors are captured by reference and outlive the join.
    for (int i = 0; i < kUploads; ++i)
      threads.emplace_back([&, i] {
        http::Response w;
        s.app->Router().ServeHTTP(w, requests[i]);
        // The status alone does not decide it: the answer must also carry an empty error field, so
        // a 200 that reports an error counts as failed.
        if (w.Status() != 200 || w.Body().find("\"error\":\"\"") == std::string::npos)
          failed[i] = "status " + std::to_string(w.Status()) + ": " + w.Body().substr(0, 200);
      });
    for (auto& t : threads) t.join();
    state.PauseTiming();
    const std::uint64_t after = ResidentKiB();
    for (const auto& f : failed)
      if (!f.empty()) return state.SkipWithError(f.c_str());
    // KiB to MiB: a rise of 102,400 KiB gives 100.0. A fall gives 0, where the unsigned difference
    // would wrap.
    state.counters["rss_growth_mib"] = after > before ? static_cast<double>(after - before) / 1024.0 : 0.0;
    // Releases the requests and deletes the stored uploads with the clock stopped, so the next
    // repetition starts from an empty folder. remove_all does not mind a folder that is absent.
    requests.clear();
    std::filesystem::remove_all(s.storage_dir / "protected");
    state.ResumeTiming();
  }
}

// Wall time is used because the work runs on other threads, which the main thread's CPU time would
// not show. One iteration per repetition gives three separate results.
BENCHMARK(BM_DocContainerGridUnder16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Uploads20x10MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace bench::doc_containers_bench
