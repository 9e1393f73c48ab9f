// Generating a document from a lot's container, signed in, through the application's router
// with the document builder, storage, configurator and commission services on loopback, the
// back end's stand-in and a front server of stored files over HTTP:
//
//   DocGenerationLot300Under4   POST /doc_containers/create_form/:ContainerID/:TmplID/ with no
//                               session chosen, for a lot of 300 proposals, from 4 users at once,
//                               5 each ("p50_ms", "p95_ms"); every answer is the DOCX
//
// Needs TOLM_BENCH_PG and TOLM_BENCH_REDIS (see support.h); the templates come from the source tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "components/criteria/criteria.h"
#include "controller/common/header.h"
#include "controller/doc_containers/doc_containers.h"
#include "lib/backend/envelope.h"
#include "lib/crypto/url/url.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/archive/zip.h"
#include "platform/db/db.h"
#include "platform/http/server.h"
#include "services/commission/client.h"
#include "services/commission/server.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "services/docx/client.h"
#include "services/docx/readers.h"
#include "services/docx/server.h"
#include "services/procedure/client.h"
#include "services/storage/client.h"
#include "services/storage/server.h"

#include "pages_support.h"
#include "standins.h"
#include "support.h"
#include "units_support.h"

namespace bench::doc_generation_bench {

using bench::Die;
using nlohmann::json;

constexpr std::string_view kAppKey = "benchdocgen";
constexpr std::string_view kCookieKey = "benchg";
constexpr std::string_view kPassword = "bench password";
constexpr std::uint64_t kRole = 48101;
// Links the procedure to its container type: the procedure stores it as template_id and the
// container type as object_id. It equals kRole in value, but the two are used for different
// things.
constexpr std::uint64_t kTemplate = 48101;  // the procedure type
constexpr int kProposals = 300;
constexpr int kUsers = 4;
// 4 users with 5 requests each make 20 documents per iteration.
constexpr int kPerUser = 5;

struct Stack : bench::PageStack {
  std::string cookies;
  std::string target;
  std::filesystem::path storage_dir;
  std::unique_ptr<http::Server> files;
  BackendStandin backend;
};

// The stored files as the front server hands them out (signatures are not checked here).
std::unique_ptr<http::Server> ServeFiles(const std::filesystem::path& dir) {
  http::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.io_threads = 1;
  options.handler_threads = 8;
  auto server = std::make_unique<http::Server>(options, [dir](http::Response& w, const http::Request& r) {
    // Drops the query string: "/protected/t/protocol.docx?a=1" becomes
    // "/protected/t/protocol.docx". Without a question mark find returns npos and the whole target
    // is kept.
    const std::string path = r.target.substr(0, r.target.find('?'));
    std::ifstream in(dir.string() + path, std::ios::binary);
    // A path with two dots in a row, or a file that cannot be opened, is answered with 404.
    if (path.find("..") != std::string::npos || !in) return w.WriteHeader(404);
    w.Write(std::string(std::istreambuf_iterator<char>(in), {}));
  });
  // Done before the thread starts, because the caller reads the port as soon as the server is
  // returned.
  if (auto listened = server->Listen(); !listened) Die(listened.error().Text());
  // The detached thread holds only a raw pointer, so whoever receives the server must keep it
  // alive while it is serving; Build stores it in the static stack.
  std::thread([s = server.get()] { s->Serve(); }).detach();
  return server;
}

Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("doc_generation");
  const auto [org, user] = NewHolder(p, kAppKey,
                                     {.login_prefix = "bench-docgen-",
                                      .lastname = "Протоколов",
                                      .role_name = "Документы",
                                      .rights = "{4000,4001}",
                                      .configurator_roles = {kRole}},
                                     kPassword);
  const json procedure_rights = {{std::to_string(user), {"procedure_view", "procedure_documents_view"}}};
  // The lot has its own rights beside those of its procedure, again keyed by user id. The
  // generated document belongs to the lot's container.
  const json lot_rights = {{std::to_string(user), {"lot_documents_view", "lot_documents_publish"}}};
  const std::uint64_t procedure = One(p,
                                      "INSERT INTO procedure_1.procedures (organization_id, template_id, number,"
                                      " current_rights) VALUES ($1, $2, 'П-1', $3::jsonb) RETURNING id",
                                      db::Args(org, kTemplate, procedure_rights.dump()));
  const std::uint64_t lot =
      One(p, "INSERT INTO procedure_1.lots (procedure_id, current_rights) VALUES ($1, $2::jsonb) RETURNING id",
          db::Args(procedure, lot_rights.dump()));
  // All 300 proposals come from one statement, each approved and with its own participant. Prices
  // vary with the row: i = 1 gives "2 000", i = 97 gives "1 000" and i = 300 gives "10 000", as
  // 300 % 97 is 9.
  Exec(p,
       "INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info)"
       " SELECT $1, $2, jsonb_build_object('state', 'state_proposal_approved', 'form', jsonb_build_object("
       "   'price', jsonb_build_object('v', (i % 97 + 1)::text || ' 000'),"
       "   'counteragent', jsonb_build_object('v', i::text, 'i', jsonb_build_object('w', 'Участник ' || i))))"
       " FROM generate_series(1, $3) i",
       db::Args(lot, procedure, kProposals));
  // Five top criteria with three under each, 20 in all. The second argument is the parent: 0 for a
  // top criterion, otherwise the id returned by the call that made it.
  for (int top = 0; top < 5; ++top) {
    const auto parent = One(p, "SELECT procedure_1.criteria_add($1, 0, $2, 20)",
                            db::Args(procedure, "Критерий " + std::to_string(top)));
    for (int sub = 0; sub < 3; ++sub)
      Exec(p, "SELECT procedure_1.criteria_add($1, $2, $3, 30)",
           db::Args(procedure, parent, "Подкритерий " + std::to_string(sub)));
  }
  const json meta = {
      {"rights",
       {std::to_string(kRole) + ".right_doc_container_edit", std::to_string(kRole) + ".right_doc_container_files"}}};
  // Made before the template file because the two refer to each other: the file row stores this
  // id, and the file's id is written back into meta_info afterwards.
  const std::uint64_t container_type =
      One(p,
          "INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)"
          " VALUES ('Протокол', $1, 'procedure_lot', $2, $3::jsonb) RETURNING id",
          db::Args(org, kTemplate, meta.dump()));
  // Here object_id is the lot itself, while the container type above is tied to the procedure
  // type.
  const std::uint64_t container = One(p, "SELECT document_containers.extend_document('procedure_lot', $1, $2, $3)",
                                      db::Args(lot, container_type, user));

  // The template: one table row per proposal with its scores.
  char folder[] = "/tmp/tolm-bench-docgen.XXXXXX";
  // The name is completed in place by mkdtemp, which is why the folder is a char array.
  if (mkdtemp(folder) == nullptr) Die("no storage folder");
  s.storage_dir = folder;
  archive::Writer w;
  // The loop yields 300 table rows, each with the proposal's id, state and number of criterion
  // ranks. The last paragraph needs the lot's number and the criteria, so rendering uses the
  // object, the proposals and the scores together.
  const std::string body =
      "<w:document><w:body><w:tbl>{% for p in Proposals %}<w:tr><w:tc><w:p><w:r><w:t>{{ p.Proposal.ID }} "
      "{{ p.Proposal.State }} {{ p.CriterialRank|length }}</w:t></w:r></w:p></w:tc></w:tr>{% endfor %}</w:tbl>"
      "<w:p><w:r><w:t>{{ Object.Entity_number }} {{ Criteria|length }}</w:t></w:r></w:p></w:body></w:document>";
  // A DOCX is a zip archive; only these two entries are written, and the text to be rendered is in
  // word/document.xml.
  if (!w.Add("[Content_Types].xml", "<Types/>") || !w.Add("word/document.xml", body)) Die("template archive");
  auto docx = w.Finish();
  if (!docx) Die(docx.error().Text());
  // The folders must agree with file_path in the row below, since the file server appends the
  // requested path to the storage folder.
  std::filesystem::create_directories(s.storage_dir / "protected" / "t");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // anything can ask for it.
  std::ofstream(s.storage_dir / "protected" / "t" / "protocol.docx", std::ios::binary) << *docx;
  // The id comes from the sequence and is returned, as both the container type's template list and
  // the request's path need it. The size is that of the archive just built.
  const std::uint64_t file =
      One(p,
          "INSERT INTO files.files (file_id, version_id, bucket, object_name, object_value, file_name, file_size,"
          " file_path, is_protected, changer_id, organization_id) SELECT nextval('files.file_id_seq'), 1,"
          " (SELECT bucket FROM files.buckets LIMIT 1), 'protocol_template', $1, 'Протокол.docx', $2,"
          " '/protected/t/protocol.docx', true, $3, $4 RETURNING file_id",
          db::Args(container_type, docx->size(), user, org));
  // jsonb_set adds the docx_templates key and leaves the rights already in meta_info in place;
  // writing a new object instead would lose them.
  Exec(p,
       "UPDATE configurator.document_containers SET meta_info = jsonb_set(meta_info, '{docx_templates}',"
       " jsonb_build_array(jsonb_build_object('FileId', $2::bigint, 'FileName', 'Протокол.docx'))) WHERE id = $1",
       db::Args(container_type, file));

  auto ids = lib::crypto::url::Scrambler::New("bench-doc-generation").value();
  // Started before the storage and document services because both are given its address, which is
  // known only once it listens on a port.
  s.files = ServeFiles(s.storage_dir);
  const std::string files_addr = "127.0.0.1:" + std::to_string(s.files->Port());
  s.ServeAuth(kAppKey, kCookieKey);
  s.backend = ServeBackendStandin({.pool = p, .ids = ids}, *s.locator);
  auto transport =
      std::make_shared<const lib::backend::Transport>(*s.locator, lib::backend::Family::kProcedure, "procedure");
  // One back end object is shared by the procedure client, the lot client and the document source.
  auto backend = std::make_shared<const services::procedure::Backend>(transport, ids);
  auto procedures = std::make_shared<const services::procedure::Client>(backend);
  const lib::files::Settings files{.storage_dir = s.storage_dir.string(), .allowed_types = {"text/plain"}};
  auto links = lib::files::Links::New("benchDocGeneration0benchDocGeneration1");
  if (!links) Die(links.error().Text());
  s.Serve("storage", [p, files, links = *links, files_addr](lib::rpc::Listener& l) {
    services::storage::InitServer({.pool = p, .links = links, .settings = files, .server_addr = files_addr}, l, {});
  });
  s.Serve("configurator",
          [p, ids](lib::rpc::Listener& l) { services::configurator::InitServer({.pool = p, .ids = ids}, l, {}); });
  s.Serve("commission",
          [p, ids](lib::rpc::Listener& l) { services::commission::InitServer({.pool = p, .ids = ids}, l, {}); });
  auto storage = std::make_shared<const services::storage::Client>(lib::rpc::client::New("storage", *s.locator),
                                                                   std::make_shared<const lib::files::Writer>(files));
  // Every field of the handles is filled before the service is served below, because the lambda
  // there takes a copy; a later change would not reach it.
  services::docx::Handles h;
  // The template is fetched over plain HTTP, which is what the local file server speaks.
  h.fetch = {.storage_server = files_addr, .scheme = "http"};
  h.env = std::make_shared<const services::docx::GettersEnv>();
  // Lots are the only entity accepted, so the document source below can ignore its entity argument
  // and go straight to the lot client.
  h.sources.knows = [](std::string_view e) { return e == "procedure_lot"; };
  // Reads the lot on behalf of the user who asked, passing that user's id along. The shared
  // pointer is captured by value and keeps the back end alive inside the service.
  h.sources.document = [backend](std::string_view, std::uint64_t id, const lib::auth::User& u) {
    return services::procedure::LotClient(backend).GetObject(id, u.UserID);
  };
  // Gathers the lot's data from three places: procedures through the back end, criteria straight
  // from the database and files through the storage client.
  h.sources.lot = services::docx::LotReader(
      procedures, std::make_shared<const components::criteria::Store>(p, std::nullopt), storage, ids);
  s.Serve("docx-builder", [h](lib::rpc::Listener& l) { services::docx::InitServer(h, l, {}); });

  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.configurator =
      std::make_shared<const services::configurator::Client>(lib::rpc::client::New("configurator", *s.locator), ids);
  // The same client object that the lot reader holds.
  deps.clients.storage = storage;
  deps.clients.docx =
      std::make_shared<const services::docx::Client>(lib::rpc::client::New("docx-builder", *s.locator), nullptr);
  deps.clients.commission =
      std::make_shared<const services::commission::Client>(lib::rpc::client::New("commission", *s.locator), ids);
  deps.clients.document_entity_clients["procedure"] =
      std::make_shared<middleware::deps::BackendObjects<services::procedure::Client>>(procedures);
  // This key matches the object name stored with the container; the entry for "procedure" above
  // serves the lot's parent.
  deps.clients.document_entity_clients["procedure_lot"] =
      std::make_shared<middleware::deps::BackendObjects<services::procedure::LotClient>>(
          std::make_shared<const services::procedure::LotClient>(backend));
  // Only the scrambler is set, as this stack has no demand or contract clients.
  controller::common::DocumentGUIData header(
      {.demands = nullptr, .contracts = nullptr, .ids = ids, .demand_menu = nullptr, .contract_menu = nullptr});
  s.Start(deps, controller::doc_containers::Routes(deps, header));
  // The container's id is encrypted in the path, while the template's file id is written as a
  // plain number.
  s.target = "/doc_containers/create_form/" + ids.EncryptURLUint(container) + "/" + std::to_string(file) + "/";
  // The prefix must equal login_prefix above; the organisation id completes the login.
  s.cookies = SignInCookies(*s.auth, "bench-docgen-" + std::to_string(org), kPassword);
  return s;
}

void BM_DocGenerationLot300Under4(benchmark::State& state) {
  Stack& s = Build();
  // Built once and used for the whole load, so all four users send the same request under one
  // session.
  const http::Request r = SignedIn(s.cookies, "POST", s.target, "x=");
  // An empty string means the answer is good. "PK" is how a zip archive, and so a DOCX, begins; a
  // page of HTML sent with status 200 is therefore counted as a failure. Otherwise the status and
  // the first 200 bytes of the body are reported.
  bench::UnderLoad(state, *s.app, r, kUsers, kPerUser, [](const http::Response& w) {
    if (w.Status() == 200 && w.Body().starts_with("PK")) return std::string();
    return "status " + std::to_string(w.Status()) + ": " + w.Body().substr(0, 200);
  });
}

// Measured in wall time, since generation runs on the users' threads and in the services, not on
// the benchmark's own thread.
BENCHMARK(BM_DocGenerationLot300Under4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace bench::doc_generation_bench
