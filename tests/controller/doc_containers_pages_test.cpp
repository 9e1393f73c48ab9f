// The file pages and the document-container pages over the real storage, contract and
// configurator services, the back end's stand-in and the container store: uploads decided on
// the document the files go to, downloads and deletes on the file's own document, the
// container list, grid and forms, attaching and removing files, and the document header.
#include "controller/doc_containers/doc_containers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "components/procedure/documents/documents.h"
#include "controller/common/header.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/storage/storage.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "platform/archive/zip.h"
#include "services/commission/server.h"
#include "services/configurator/server.h"
#include "services/contract/server.h"
#include "services/docx/server.h"
#include "services/procedure/client.h"
#include "server/vezede/vezede.h"
#include "services/storage/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/upload.h"
#include "tools/standins/backend/standin.h"

namespace doc_containers_pages_test {
namespace {

using controllertest::Body;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;

// Type writes this number in front of the right names it stores, as in
// "55001.right_doc_container_edit", and the suite setup gives the same role to dc_full, dc_nofiles
// and dc_editor. dc_reader gets 0 in its place, so the rights a container type grants never reach
// that user.
constexpr std::uint64_t kDocRole = 55001;  // the container types' role
// The first two contracts carry the same rights map, so a test can tell "another document" from
// "no right". kHidden exists but is stored with an empty map, which lets tests separate a refusal
// (403) from a missing row (404).
constexpr std::uint64_t kContract = 9501, kOtherContract = 9502, kHidden = 9503;
// Both lots belong to kProcedure and the proposal belongs to kLot. SetUp spells these ids as
// literals inside its SQL, so a number changed here must be changed there too.
constexpr std::uint64_t kProcedure = 9601, kBareProcedure = 9602, kLot = 9611, kOtherLot = 9612, kProposal = 9631;
// Both procedures are stored with this template id, and container types for procedures and lots
// are created with it as their document type. The two must agree for a type to be offered on a
// procedure or a lot.
constexpr std::uint64_t kProcedureTemplate = 71;

// Encodes an id the way page addresses and the upload description carry it. Posted newId and
// fileId values, and the template id in a create_form address, are plain decimal numbers and must
// not go through here.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

// Services, peers, the scratch directory and logins live for the suite, while table rows, the App
// and the sign-ins are made anew for each test. DocumentGeneration derives from this class and is
// a suite of its own to gtest, so the suite setup and teardown run again for it over the same
// statics.
class DocContainerPages : public controllertest::PageSuite {
 protected:
  // Filled by a single assignment once the needed services have started. A non-null storage client
  // therefore means that the other four are present as well, which is what SetUp relies on.
  struct Clients {
    std::shared_ptr<const services::contract::Client> contracts;
    std::shared_ptr<const services::configurator::Client> configurator;
    std::shared_ptr<const services::storage::Client> storage;
    std::shared_ptr<const services::docx::Client> docx;
    std::shared_ptr<const services::commission::Client> commission;
  };
  // The front server of stored files (as nginx serves them) and the back end the builder
  // reads procedures and lots from.
  struct Peers {
    // Serves the bytes under the scratch directory. The document builder really fetches its
    // templates from here, while the download tests only look at the redirect.
    std::unique_ptr<testsupport::BackendPeer> files;
    // Used by the document builder only. The pages under test talk to peer_, which belongs to the
    // single test.
    std::unique_ptr<testsupport::BackendPeer> backend;
  };
  // A function-local static is built on first use, and the teardown empties it by assigning a
  // fresh value, so the next suite starts with no peers.
  static Peers& Peers_() {
    static Peers p;
    return p;
  }
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  static std::unique_ptr<testsupport::ScratchDir>& Dir() {
    static std::unique_ptr<testsupport::ScratchDir> d;
    return d;
  }
  // Maps a login to its user id. The suite teardown leaves it alone; a later suite setup writes
  // its new ids over the same keys.
  static std::map<std::string, std::uint64_t>& Logins() {
    static std::map<std::string, std::uint64_t> m;
    return m;
  }

  // Starts the services, then the clients that call them, then the users. A failing step returns
  // quietly, because the assertion on the storage client in SetUp reports it for each test. The
  // order matters: the file server's address goes into the storage service and the builder, and
  // the contract client goes into the builder.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // The predicate selects templates by name. A test for a page that renders any other template
    // has to have that name added here.
    site_ = controllertest::LoadSite([](const std::string& name) {
      return controllertest::LayoutTemplate(name) || name == "redirect.html" ||
             name.starts_with("procedure/doc_containers/");
    });
    // Without database settings nothing is started and the clients stay null. SetUp then depends
    // on the base fixture having skipped the test, as its own assertion would fail otherwise.
    if (!testsupport::PgEnv::Read()) return;
    Dir() = std::make_unique<testsupport::ScratchDir>();
    // Only text/plain is accepted. That is why even the DOCX templates are uploaded under this
    // type, and why the text/html upload in UploadRefusals is turned down. The storage service and
    // the client's Writer get the same settings, so what the client writes lies where the file
    // peer reads.
    const lib::files::Settings files{.storage_dir = Dir()->Path(), .allowed_types = {"text/plain"}};
    auto links = lib::files::Links::New("docContainerPages0docContainerPages1");
    if (!links) return;
    Peers_().files = std::make_unique<testsupport::BackendPeer>();
    // Drops the query, then reads the rest of the target as a path below the scratch directory. A
    // path that does not open, or that contains two dots in a row, answers 404. The directory is
    // captured as a copy of its path, so the handler does not touch Dir() later.
    Peers_().files->Answer([dir = Dir()->Path()](http::Response& w, const http::Request& r) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      std::ifstream in(dir + path, std::ios::binary);
      if (path.find("..") != std::string::npos || !in) return w.WriteHeader(404);
      w.Write(std::string(std::istreambuf_iterator<char>(in), {}));
    });
    const std::string files_addr = Peers_().files->Url().substr(7, Peers_().files->Url().find('/', 7) - 7);
    auto storage = AddService("storage", [files, links = *links, files_addr](lib::rpc::Listener& l) {
      services::storage::InitServer({.pool = Pool(), .links = links, .settings = files, .server_addr = files_addr}, l,
                                    {});
    });
    auto contracts =
        AddService("contract", [](lib::rpc::Listener& l) { services::contract::InitServer({.pool = Pool()}, l, {}); });
    auto configurator = AddConfigurator();
    if (!storage || !contracts || !configurator) return;
    auto contract_client = std::make_shared<const services::contract::Client>(contracts);
    Peers_().backend = std::make_unique<testsupport::BackendPeer>();
    auto standin =
        std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    Peers_().backend->Answer([standin](http::Response& w, const http::Request& r) { standin->Serve(w, r); });
    auto transport = std::make_shared<const lib::backend::Transport>(Peers_().backend->Locator(),
                                                                     lib::backend::Family::kProcedure, "procedure");
    auto backend = std::make_shared<const services::procedure::Backend>(transport, Ids());
    // The builder as start-up makes it; sessions and commissions answer their ids, which is
    // what the page hands over.
    services::docx::Handles docx;
    // The builder fetches over plain http because the file peer is a plain http server. The pages
    // are given "https" as their storage scheme in BuildApp, and only the text of their redirects
    // is checked.
    docx.fetch = {.storage_server = files_addr, .scheme = "http"};
    docx.env = std::make_shared<const services::docx::GettersEnv>();
    docx.sources.knows = [](std::string_view e) { return e == "contract" || e == "procedure" || e == "procedure_lot"; };
    // The last return serves lots without a check, which holds only while knows lists exactly
    // these three kinds. A kind added there without a branch here would be read as a lot. The
    // document is read under the id of the user who asked for it.
    docx.sources.document = [contract_client, backend](
                                std::string_view entity, std::uint64_t id,
                                const lib::auth::User& user) -> base::Result<lib::procedure::ApprovalEntity> {
      if (entity == "contract") return contract_client->GetObject(id, user.UserID);
      if (entity == "procedure") return services::procedure::Client(backend).GetObject(id, user.UserID);
      return services::procedure::LotClient(backend).GetObject(id, user.UserID);
    };
    // The id comes straight back as Session.SessionID, so a built document shows which session the
    // page passed on: kBody prints it as "S" and the number, or "S0" when none was chosen.
    docx.sources.session = [](std::uint64_t id, const lib::auth::User&) -> base::Result<tmpl::Map> {
      return tmpl::Map{{"Session", tmpl::Map{{"SessionID", static_cast<std::int64_t>(id)}}}};
    };
    // As with sessions, the id is returned unchanged. kBody reads it one level deeper, through
    // Commission.Commission.ID, and prints "C0" when no commission was handed over.
    docx.sources.commission = [](std::uint64_t id, const lib::auth::User&) -> base::Result<tmpl::Map> {
      return tmpl::Map{{"Commission", tmpl::Map{{"ID", static_cast<std::int64_t>(id)}}}, {"Members", tmpl::List{}}};
    };
    // An empty map is enough, since the templates in these tests read nothing from the lot source.
    docx.sources.lot = [](const lib::procedure::ApprovalEntity&, std::uint64_t,
                          const lib::auth::User&) -> base::Result<tmpl::Map> { return tmpl::Map{}; };
    auto builder =
        AddService("docx-builder", [docx](lib::rpc::Listener& l) { services::docx::InitServer(docx, l, {}); });
    auto commission = AddService("commission", [](lib::rpc::Listener& l) {
      services::commission::InitServer({.pool = Pool(), .ids = Ids()}, l, {});
    });
    if (!builder || !commission) return;
    // Comes after the last service check, so a partly started set of services is never visible to
    // the tests.
    Services_() = Clients{
        .contracts = contract_client,
        .configurator = std::make_shared<const services::configurator::Client>(configurator, Ids()),
        .storage = std::make_shared<const services::storage::Client>(storage,
                                                                     std::make_shared<const lib::files::Writer>(files)),
        .docx = std::make_shared<const services::docx::Client>(builder, nullptr),
        .commission = std::make_shared<const services::commission::Client>(commission, Ids()),
    };
    // The logins differ in two independent ways: the role for the routes and the role named by the
    // container types. dc_reader has the routes without the container role, and dc_nofiles has the
    // container role with a different route role. Rights on single documents are separate and are
    // written by SetUp.
    const auto files_route = AddRouteRole("{4000,4001}");
    Logins()["dc_full"] = AddRoleUser("dc_full", files_route, kDocRole);
    Logins()["dc_reader"] = AddRoleUser("dc_reader", files_route, 0);
    Logins()["dc_nofiles"] = AddRoleUser("dc_nofiles", AddRouteRole("{5000}"), kDocRole);
    Logins()["dc_editor"] = AddRoleUser("dc_editor", files_route, kDocRole);
    // Someone of another organisation, who stores files only through the client here.
    const std::uint64_t foreign = Organisation().org + 1000;
    // The subdivision takes the organisation's number as its own id, which is why $1 appears
    // twice. The user inserted next uses that same number for both columns.
    One("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " parent_id, is_head) VALUES ($1, $1, 'Чужая', $2::ltree, 0, true) RETURNING subdivision_id",
        db::Args(foreign, std::to_string(foreign)));
    const std::string outsider =
        One("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
            " user_lastname, is_admin, user_roles, user_groups, timezone_id) VALUES ($1, $1, 'dc_foreign',"
            " 'dc_foreign@example.org', 'Имя', 'Чужой', false, '{}', '{}', 3) RETURNING user_id",
            db::Args(foreign));
    // An insert that gave no id leaves an empty string, on which std::stoull would throw, so this
    // check has to come first.
    if (outsider.empty()) return;
    Logins()["dc_foreign"] = std::stoull(outsider);
  }

  // Releases things in the reverse of their use: the clients first, then the peers that answer
  // requests, and only then the directory the file peer reads from.
  static void TearDownTestSuite() {
    Services_() = {};
    Peers_() = {};
    Dir().reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  // Rebuilds the rows from nothing so that counts and id comparisons in one test do not depend on
  // another. The App comes last, when the documents it will read exist.
  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure inside the base SetUp returns only from that function, so this
    // body would carry on without the check.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Services_().storage) << "services";
    // The order goes from dependent rows to the rows they name: containers before their types,
    // contracts before their template, and proposals before lots before procedures. RETURNING 1
    // gives the helper a value to read; the result is not used.
    for (std::string_view t :
         {"document_containers.documents", "configurator.document_containers", "contracts.contracts",
          "configurator.contract_templates", "procedure_1.proposals", "procedure_1.lots", "procedure_1.procedures"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    const std::uint64_t org = Organisation().org;
    // The new template id serves twice, as the contracts' template and as the document type of the
    // container type made below. That match is what makes the type fit these contracts.
    template_ = std::stoull(
        One("INSERT INTO configurator.contract_templates (template_name, organization_id) VALUES ('Поставка', $1)"
            " RETURNING template_id",
            db::Args(org)));
    const json all = {
        "contract_view",         "contract_documents_view", "contract_documents_edit", "contract_documents_publish",
        "contract_upload_files", "contract_download_files", "contract_delete_files"};
    // A JSON list whose items are all pairs starting with a string becomes an object, so this is a
    // map from user id to an array of rights. dc_editor may view and edit documents but not
    // publish, which the generation tests need, and dc_reader may view and download only.
    const json rights = {{Id("dc_full"), all},
                         {Id("dc_reader"), {"contract_documents_view", "contract_download_files"}},
                         {Id("dc_nofiles"), all},
                         {Id("dc_editor"), {"contract_documents_view", "contract_documents_edit"}}};
    // Creates a contract whose form values sit under "v", the shape the header reads. The number
    // ends up in built documents ("Д-1") and the object text on the list page, so tests match on
    // both.
    auto contract = [&](std::uint64_t id, const char* number, const json& r) {
      const json meta = {
          {"form_values", {{"contract_number", {{"v", number}}}, {"contract_object", {{"v", "Бумага офисная"}}}}}};
      One("INSERT INTO contracts.contracts (contracts_id, template_id, organization_id, meta_info, current_rights)"
          " VALUES ($1, $2, $3, $4::jsonb, $5::jsonb) RETURNING 1",
          db::Args(id, template_, org, meta.dump(), r.dump()));
    };
    contract(kContract, "Д-1", rights);
    contract(kOtherContract, "Д-2", rights);
    // json::object() is written out as {}, a map in which nobody holds a right; a default json
    // value would be written as null.
    contract(kHidden, "Д-3", json::object());
    type_ = Type("Акт", "contract", template_);
    // The proposal's rights are kept on its lot; the proposal row itself has none. dc_full may
    // upload proposal files but holds no right to upload files of the lot itself, and the upload
    // test checks both sides of that.
    const json lot_rights = {{Id("dc_full"),
                              {"lot_documents_view", "lot_documents_edit", "lot_documents_publish",
                               "upload_proposal_files", "download_proposal_files", "delete_proposal_files"}},
                             {Id("dc_reader"), {"lot_documents_view"}}};
    // Only dc_full holds the integration view right, and it is stored on the procedure rather than
    // on the lot. GridFlagsOfALotFollowItsProcedure depends on this placement.
    const json procedure_rights = {
        {Id("dc_full"), {"procedure_eis_integration_view", "procedure_documents_view", "procedure_documents_publish"}},
        {Id("dc_reader"), {"procedure_documents_view"}}};
    // The first procedure has a subject for the header to show. The second has empty meta
    // information, so its page must fall back to the placeholder text.
    One("INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, meta_info, current_rights)"
        " VALUES (9601, $1, $2, 'П-1', '{\"form_values\": {\"tender_object\": {\"v\": \"Бумага\"}}}', $3::jsonb),"
        " (9602, $1, $2, 'П-2', '{}', $3::jsonb) RETURNING 1",
        db::Args(org, kProcedureTemplate, procedure_rights.dump()));
    One("INSERT INTO procedure_1.lots (id, procedure_id, current_rights) VALUES (9611, 9601, $1::jsonb),"
        " (9612, 9601, $1::jsonb) RETURNING 1",
        db::Args(lot_rights.dump()));
    One("INSERT INTO procedure_1.proposals (id, lot_id, procedure_id) VALUES (9631, 9611, 9601) RETURNING 1");
    BuildApp();
  }

  void BuildApp() {
    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    auto backend = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kProcedure, "procedure"),
        Ids());
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.contract = Services_().contracts;
    deps.clients.configurator = Services_().configurator;
    deps.clients.storage = Services_().storage;
    deps.clients.docx = Services_().docx;
    deps.clients.commission = Services_().commission;
    auto contracts = std::make_shared<middleware::deps::ContractObjects>(Services_().contracts);
    auto procedures = std::make_shared<middleware::deps::BackendObjects<services::procedure::Client>>(
        std::make_shared<const services::procedure::Client>(backend));
    // The keys decide which kinds of document the pages can look up. Contracts and their shipments
    // use the same object, and each procedure kind has its own client. "gpz" has no entry and its
    // list page answers 404; "task" has none either, yet task files are handled without a
    // document.
    deps.clients.document_entity_clients = {
        {"contract", contracts},
        {"contract_shipments", contracts},
        {"procedure", procedures},
        {"procedure_lot", std::make_shared<middleware::deps::BackendObjects<services::procedure::LotClient>>(
                              std::make_shared<const services::procedure::LotClient>(backend))},
        {"procedure_proposal", std::make_shared<middleware::deps::BackendObjects<services::procedure::ProposalClient>>(
                                   std::make_shared<const services::procedure::ProposalClient>(backend))},
    };
    deps.pool = Pool();
    deps.binder = server::NewBinder();
    // DownloadFollowsTheFilesOwnDocument expects its redirects to start with this scheme.
    deps.settings.storage_scheme = "https";
    controller::common::DocumentGUIData header({
        .demands = nullptr,
        .contracts = Services_().contracts,
        .ids = Ids(),
    });
    auto rows = controller::storage::Routes(deps);
    for (auto& row : controller::doc_containers::Routes(deps, header)) rows.push_back(std::move(row));
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, std::move(rows)));
  }

  // A container type of the organisation (or of another one) for the kind and document type.
  std::uint64_t Type(const std::string& title, const std::string& kind, std::uint64_t document_type,
                     std::uint64_t org = 0, bool eis = false) {
    // Each right is stored as the role number, a dot and the right's name, for example
    // "55001.right_doc_container_files". Users holding that role get the right on containers of
    // the type.
    const json meta = {{"rights",
                        {std::to_string(kDocRole) + ".right_doc_container_edit",
                         std::to_string(kDocRole) + ".right_doc_container_files"}},
                       {"is_integrated_eis", eis}};
    // An org of 0 stands for the suite's own organisation. A failed insert returns an empty
    // string, and std::stoull then throws, which ends the test at once.
    return std::stoull(
        One("INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)"
            " VALUES ($1, $2, $3, $4, $5::jsonb) RETURNING id",
            db::Args(title, org == 0 ? Organisation().org : org, kind, document_type, meta.dump())));
  }

  // Builds the user the way the services take it, with only the id and the organisation filled in.
  // The organisation is the suite's for every login, and an unknown login throws from at().
  lib::auth::User User(const std::string& login) {
    lib::auth::User u;
    u.UserID = Logins().at(login);
    u.OrganizationID = Organisation().org;
    return u;
  }
  std::string Id(const std::string& login) { return std::to_string(Logins().at(login)); }

  components::procedure::documents::Store Store() { return components::procedure::documents::Store(Pool()); }

  // Adds the container through the store, without going through the add page or its checks. On
  // failure the expectation is recorded and 0 is returned, so the test runs on and reports further
  // mismatches.
  std::uint64_t Container(std::uint64_t type, const std::string& kind = "contract", std::uint64_t owner = kContract) {
    auto id = Store().Extend(User("dc_full"), kind, owner, type);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }

  // Returns the ids in the order the container holds them, which AttachKeepsThePostedOrder
  // compares exactly. An unreadable container gives an empty list, but also a recorded failure, so
  // it cannot pass for a container without files.
  std::vector<std::uint64_t> Listed(std::uint64_t container) {
    std::vector<std::uint64_t> out;
    auto d = Store().GetContainer(container, User("dc_full"));
    EXPECT_THAT(d, IsOk());
    if (d)
      for (const auto& f : d->LinkedFiles) out.push_back(f.ID);
    return out;
  }

  // False for any error of the lookup, not just for a missing file. It always asks as dc_full,
  // whoever performed the action being tested.
  bool Stored(std::uint64_t file) { return static_cast<bool>(Services_().storage->GetFile(file, User("dc_full"))); }

  // Signs in on first use and then reuses the cookies. The map is a fixture member, and gtest
  // makes a new fixture object for each test, so sign-ins are not carried from one test to the
  // next.
  std::string Cookies(const std::string& login) {
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  http::Response Get(const std::string& target, const std::string& login = "dc_full", const std::string& referer = {}) {
    auto r = Req("GET", target, {}, Cookies(login));
    // The delete page compares the Referer with this host, so the Referer values in
    // DeleteReturnsOnlyToThisSite must name the same one.
    r.header.Set("Host", "tolm.test");
    // An empty referer leaves the header out altogether; that is the "no referer" case.
    if (!referer.empty()) r.header.Set("Referer", referer);
    return Serve(*app_, r);
  }
  http::Response Post(const std::string& target, const std::string& body, const std::string& login = "dc_full") {
    return Serve(*app_, Req("POST", target, body, Cookies(login)));
  }

  // Files posted to the upload page with the description.
  http::Response Upload(const json& meta, const std::vector<std::string>& names, const std::string& login = "dc_full") {
    // The description goes first and the files follow as file[0], file[1] and so on. Each file's
    // content is made from its name, so two differently named files also differ in their bytes.
    std::vector<testsupport::UploadPart> parts = {{.name = "filemeta", .data = meta.dump()}};
    for (std::size_t i = 0; i < names.size(); ++i)
      parts.push_back({.name = "file[" + std::to_string(i) + "]",
                       .filename = names[i],
                       .content_type = "text/plain",
                       .data = "bytes of " + names[i]});
    auto r = testsupport::UploadRequest(parts);
    // The upload helper builds only the multipart request, so the address, the session cookie and
    // the peer address are set by hand before it is served.
    r.path = r.target = "/storage/fileupload/";
    r.header.Set("Cookie", Cookies(login));
    r.remote_addr = "127.0.0.1:40000";
    return Serve(*app_, r);
  }

  // Stored files of the object, straight through the client.
  std::vector<std::uint64_t> Files(const std::string& kind, std::uint64_t object, std::size_t n,
                                   const std::string& login = "dc_full") {
    // Skips the upload page and with it the decision on the document. Tests can therefore store
    // files on kHidden, or on objects such as task 5 for which no row exists, and then see what
    // the pages make of them.
    std::vector<testsupport::UploadPart> parts;
    for (std::size_t i = 0; i < n; ++i)
      parts.push_back({.name = "file[" + std::to_string(i) + "]",
                       .filename = "f" + std::to_string(i) + ".txt",
                       .content_type = "text/plain",
                       .data = "data"});
    const auto r = testsupport::UploadRequest(parts);
    auto user = User(login);
    auto ids = Services_().storage->AddFilesToObject(kind, object, r, true, user.UserID, user);
    EXPECT_THAT(ids, IsOk());
    return ids ? *ids : std::vector<std::uint64_t>{};
  }

  // Parsing is told not to throw: a reply that is not JSON becomes a discarded value, which does
  // not equal the expected object.
  json Answer(const http::Response& w) { return json::parse(w.Body(), nullptr, false); }

  std::string Attach(std::uint64_t container, const std::vector<std::string>& ids,
                     const std::string& login = "dc_full") {
    std::string body;
    // The name is "newId[]" percent-encoded and repeated for each id, so ids 7 and 9 give
    // newId%5B%5D=7&newId%5B%5D=9. Ids are passed as strings and not checked, which lets a test
    // post "x1"; an empty list posts an empty body.
    for (const auto& id : ids) body += (body.empty() ? "" : "&") + std::string("newId%5B%5D=") + id;
    return Post("/doc_containers/attach/" + S(container) + "/", body, login).Body();
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  // Declared before app_, so it is destroyed after it: members go in reverse order, and the App
  // must not outlive the back end it calls.
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::unique_ptr<diverere::App> app_;
  std::map<std::string, std::string> cookies_;
  // Both are set by SetUp: the contract template row, and the "Акт" container type that belongs to
  // it.
  std::uint64_t template_ = 0, type_ = 0;
};

// --- uploads

TEST_F(DocContainerPages, UploadIsDecidedOnTheDocumentTheFilesGoTo) {
  // object and parent are sent as the entity id and the parent id. They are equal for a document's
  // own file, and for a proposal the parent is the lot that carries the rights.
  struct Case {
    const char* name;
    std::string entity;
    std::uint64_t object, parent;
    std::string login;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"a task file needs no document", "task", 77, 77, "dc_reader", true},
      {"a contract's own file", "contract", kContract, kContract, "dc_full", true},
      {"the parent names another contract", "contract", kContract, kOtherContract, "dc_full", false},
      {"a reader of the contract", "contract", kContract, kContract, "dc_reader", false},
      {"a proposal through its lot", "procedure_proposal", kProposal, kLot, "dc_full", true},
      {"a proposal with another lot as parent", "procedure_proposal", kProposal, kOtherLot, "dc_full", false},
      {"a lot without the lot's right", "procedure_lot", kLot, kLot, "dc_full", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The keys are spelled differently here and in UploadRefusals ("EntityID" against "EntityId",
    // "parentid" against "ParentId"). Both spellings have to be understood, so neither test should
    // be brought in line with the other.
    auto w = Upload({{"entity", c.entity}, {"EntityID", S(c.object)}, {"parentid", S(c.parent)}}, {"a.txt"}, c.login);
    ASSERT_EQ(w.Status(), 200);
    const json answer = Answer(w);
    if (c.stored) {
      ASSERT_EQ(answer.value("error", "?"), "") << w.Body();
      ASSERT_EQ(answer["result"].size(), 1u);
      auto file = Services_().storage->GetFile(answer["result"][0].get<std::uint64_t>(), User(c.login));
      ASSERT_THAT(file, IsOk());
      EXPECT_EQ(file->FileData.ObjectName, c.entity);
      EXPECT_EQ(file->FileData.ObjectValue, c.object);
      EXPECT_EQ(file->FileData.ChangerID, Logins().at(c.login));  // the uploader, not a fixed id
    } else {
      // A refused upload still answers 200 with the error in the body. The whole object is
      // compared, so a "result" beside the error would fail too.
      EXPECT_EQ(answer, json({{"error", controller::storage::kNoUploadRight}})) << w.Body();
    }
  }
}

TEST_F(DocContainerPages, UploadRefusals) {
  EXPECT_EQ(Answer(Get("/storage/fileupload/")), json({{"error", "Wrong http method"}}));
  // A kind without a document client stores nothing.
  auto w = Upload({{"Entity", "no_such_kind"}, {"EntityId", S(1)}, {"ParentId", S(1)}}, {"a.txt"});
  // Unlike a missing right, an unknown kind is refused by status, not by a JSON error under 200.
  EXPECT_EQ(w.Status(), 403);
  // A type the storage does not take.
  std::vector<testsupport::UploadPart> parts = {
      {.name = "filemeta", .data = json({{"Entity", "task"}, {"EntityId", S(5)}, {"ParentId", S(5)}}).dump()},
      {.name = "file[0]", .filename = "x.html", .content_type = "text/html", .data = "<b>"}};
  // Built by hand because Upload sends each file as text/plain. The task entity needs no document,
  // so the request gets as far as the storage's own type check.
  auto r = testsupport::UploadRequest(parts);
  r.path = r.target = "/storage/fileupload/";
  r.header.Set("Cookie", Cookies("dc_full"));
  r.remote_addr = "127.0.0.1:40000";
  const json refused = Answer(Serve(*app_, r));
  EXPECT_THAT(refused.value("error", ""), testing::HasSubstr("not allowed"));
  EXPECT_FALSE(refused.contains("result"));
}

// --- downloads and deletes

TEST_F(DocContainerPages, DownloadFollowsTheFilesOwnDocument) {
  const auto own = Files("contract", kContract, 1)[0];
  // Stored through the client, since no user has a right on this contract.
  const auto hidden = Files("contract", kHidden, 1)[0];
  const auto proposal = Files("procedure_proposal", kProposal, 1)[0];
  const auto task = Files("task", 5, 1)[0];
  const auto foreign_task = Files("task", 5, 1, "dc_foreign")[0];
  const auto eis = Files("gpz_eis", 8, 1)[0];
  struct Case {
    const char* name;
    std::string target;
    std::string login;
    int status;
  };
  // The kind and id in the long address do not decide anything: the proposal case passes "x" and 1
  // and still succeeds, while the case naming kContract fails because the file belongs to kHidden.
  // dc_reader may download the contract's file but holds no download right on the lot.
  const std::vector<Case> cases = {
      {"the contract's file", "/storage/getfile/contract/" + S(kContract) + "/" + S(own) + "/", "dc_full", 302},
      {"the short link", "/storage/getfile/" + S(own) + "/", "dc_reader", 302},
      // The address names a contract the user may read; the file is of another.
      {"a long route naming another document", "/storage/getfile/contract/" + S(kContract) + "/" + S(hidden) + "/",
       "dc_full", 403},
      {"a proposal's file through its lot", "/storage/getfile/x/" + S(1) + "/" + S(proposal) + "/", "dc_full", 302},
      {"a proposal's file without the lot's right", "/storage/getfile/" + S(proposal) + "/", "dc_reader", 403},
      {"a task file of the organisation", "/storage/getfile/" + S(task) + "/", "dc_reader", 302},
      {"a task file of another organisation", "/storage/getfile/" + S(foreign_task) + "/", "dc_full", 403},
      {"a plan publication file", "/storage/getfile/" + S(eis) + "/", "dc_reader", 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Get(c.target, c.login);
    EXPECT_EQ(w.Status(), c.status) << w.Body();
    if (c.status == 302) {
      EXPECT_THAT(w.Header().Get("Location"), testing::StartsWith("https://"));
    }
  }
  // An id without a stored file is reported as a JSON error with this prefix; the text after it is
  // left open.
  EXPECT_THAT(Answer(Get("/storage/getfile/" + S(987654321) + "/")).value("error", ""),
              testing::StartsWith("get file error: "));
}

TEST_F(DocContainerPages, DeleteReturnsOnlyToThisSite) {
  struct Case {
    const char* name;
    std::string referer;
    std::string location;  // empty: the delete is refused
  };
  // The return address keeps path and query and loses the fragment, so "?tab=1#x" becomes
  // "?tab=1". A path starting with two slashes would lead a browser to another host, so it is
  // replaced by "/", although the delete itself goes through.
  const std::vector<Case> cases = {
      {"no referer", "", "/"},
      {"a page of this site", "http://tolm.test/contract/view/abc/?tab=1#x", "/contract/view/abc/?tab=1"},
      {"another site through a path", "http://tolm.test//evil.example/", "/"},
      // A link on another site deletes nothing at all.
      {"another site", "https://evil.example/contract/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a file of its own, because the cases that succeed delete it.
    const auto file = Files("contract", kContract, 1)[0];
    auto w = Get("/storage/exterminate/contract/" + S(kContract) + "/" + S(file) + "/", "dc_full", c.referer);
    EXPECT_EQ(w.Status(), c.location.empty() ? 403 : 302);
    // For the refused case the expected value is empty, so this also checks that no redirect is
    // sent along with the 403.
    EXPECT_EQ(w.Header().Get("Location"), c.location);
    EXPECT_EQ(Stored(file), c.location.empty());
  }
}

TEST_F(DocContainerPages, DeleteRefusals) {
  const auto task = Files("task", 5, 1)[0];
  const auto own = Files("contract", kContract, 1)[0];
  // Task files go with their task: a refusal, not an empty success.
  EXPECT_EQ(Get("/storage/exterminate/task/" + S(5) + "/" + S(task) + "/").Status(), 403);
  EXPECT_TRUE(Stored(task));
  // Reading a contract is not deleting its files.
  EXPECT_EQ(Get("/storage/exterminate/contract/" + S(kContract) + "/" + S(own) + "/", "dc_reader").Status(), 403);
  EXPECT_TRUE(Stored(own));
}

TEST_F(DocContainerPages, ExternalLinkLeadsToTheDownload) {
  // Sent without cookies: the page answers a visitor who is not signed in, and holds only a link
  // to the download address, where the rights are then checked.
  auto w = Serve(*app_, Req("GET", "/storage/getextfile/" + S(42) + "/"));
  EXPECT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "/storage/getfile/" + S(42))) << w.Body();
}

// --- container pages

TEST_F(DocContainerPages, ListPageAnswers) {
  auto w = Get("/doc_containers/list/contract/" + S(kContract) + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "Контейнеры документов договоров"));
  EXPECT_TRUE(Contains(w.Body(), "Бумага офисная"));                                       // the header's reference
  EXPECT_TRUE(Contains(w.Body(), "/doc_containers/list/contract/" + S(kContract) + "/"));  // the card menu
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"dc-add\""));
  // Without the view right; for a document that cannot be read; for a kind without the tables.
  EXPECT_EQ(Get("/doc_containers/list/contract/" + S(kHidden) + "/").Status(), 403);
  // This contract has no row, hence 404, while the existing kHidden above answers 403.
  EXPECT_EQ(Get("/doc_containers/list/contract/" + S(987654) + "/").Status(), 404);
  EXPECT_EQ(Get("/doc_containers/list/gpz/" + S(1) + "/").Status(), 404);
  // The right to view documents opens the page, but the button for adding a container must be
  // missing for a user who cannot add.
  const auto reader = Get("/doc_containers/list/contract/" + S(kContract) + "/", "dc_reader");
  EXPECT_EQ(reader.Status(), 200);
  EXPECT_FALSE(Contains(reader.Body(), "data-test=\"dc-add\""));
}

TEST_F(DocContainerPages, HeaderOfEachKind) {
  // A lot's page carries its procedure's header.
  auto lot = Get("/doc_containers/list/procedure_lot/" + S(kLot) + "/");
  ASSERT_EQ(lot.Status(), 200) << lot.Body();
  // The lot row is inserted without any meta information, so this text can only have come from its
  // procedure.
  EXPECT_TRUE(Contains(lot.Body(), "Бумага"));
  auto bare = Get("/doc_containers/list/procedure/" + S(kBareProcedure) + "/");
  ASSERT_EQ(bare.Status(), 200) << bare.Body();
  EXPECT_TRUE(Contains(bare.Body(), "NO_TENDER_OBJECT"));
  // The header reads the contract for the user: one it cannot read ends the request with the
  // error page alone.
  auto header = controller::common::DocumentGUIData({.demands = nullptr,
                                                     .contracts = Services_().contracts,
                                                     .ids = Ids(),
                                                     .demand_menu = nullptr,
                                                     .contract_menu = nullptr});
  http::Response w;
  http::Request r = Req("GET", "/x/");
  // The header is called directly with a hand-made context, so the test can look at the stopped
  // flag and the returned value, which a served page would not reveal.
  diverere::Context c(w, r, router::Params{}, std::make_shared<const diverere::Chain>(), site_.get());
  auto empty = header(c, "contract", 987654, {}, User("dc_full"));
  EXPECT_TRUE(c.Stopped());
  EXPECT_EQ(w.Status(), 404);
  EXPECT_TRUE(empty.links.empty());
  EXPECT_EQ(empty.xrefs.Id, 0u);
  // A second response and context are needed because the first pair already carries the 404 and
  // the stop. A kind the header does not know yields no links and lets the request go on.
  http::Response w2;
  diverere::Context c2(w2, r, router::Params{}, std::make_shared<const diverere::Chain>(), site_.get());
  EXPECT_TRUE(header(c2, "gpz", 1, {}, User("dc_full")).links.empty());
  EXPECT_FALSE(c2.Stopped());
}

// A plan position's header comes from the document read for the page: its menu offers the
// actions whose rights the user holds, never one that names no right, with the keys filled in.
TEST_F(DocContainerPages, PlanPositionHeaderOffersHeldActions) {
  lib::procedure::ApprovalEntity item;
  // The user holds just this right. The first link names two rights, of which one is held, and
  // that is enough; the second names one that is not held; the third names none and must not be
  // offered either.
  item.Rights = {"gpz_item_edit"};
  item.Entity_number = "7";
  item.GpzNumber = "П-2026";
  item.Meta_info["tender_object"].Value = "Бумага";
  item.LinksSlice = {
      {.Type = {},
       .Href = "/gpz/edit_item/:itemId:/",
       .ActionText = "Изменить",
       .Value = {},
       .Rights = {"gpz_item_view", "gpz_item_edit"},
       .Sub = {},
       .Active = false},
      {.Type = {},
       .Href = "/gpz/delete_item/:itemId:/",
       .ActionText = "Удалить",
       .Value = {},
       .Rights = {"gpz_item_delete"},
       .Sub = {},
       .Active = false},
      {.Type = {},
       .Href = "/gpz/history/",
       .ActionText = "История",
       .Value = {},
       .Rights = {},
       .Sub = {},
       .Active = false},
  };
  // The clients can be null because a plan position's header is taken entirely from the item
  // passed in.
  auto header = controller::common::DocumentGUIData(
      {.demands = nullptr, .contracts = nullptr, .ids = Ids(), .demand_menu = nullptr, .contract_menu = nullptr});
  http::Response w;
  http::Request r = Req("GET", "/x/");
  diverere::Context c(w, r, router::Params{}, std::make_shared<const diverere::Chain>(), site_.get());
  const auto h = header(c, "gpz_item", 4321, item, User("dc_full"));
  EXPECT_FALSE(c.Stopped());
  ASSERT_EQ(h.links.size(), 1u);
  // The :itemId: placeholder is replaced by the encoded id, not the decimal one. The link's text
  // moves from ActionText to Value on the way.
  EXPECT_EQ(h.links[0].Href, "/gpz/edit_item/" + Ids().EncryptURLUint(4321) + "/");
  EXPECT_EQ(h.links[0].Value, "Изменить");
  EXPECT_EQ(h.xrefs.Type, "gpz_item");
  EXPECT_EQ(h.xrefs.Id, 4321u);
  EXPECT_EQ(h.xrefs.Number, "7");
  EXPECT_EQ(h.xrefs.Name, "Бумага");
  EXPECT_EQ(h.xrefs.TypeName, "Позиция плана");
  EXPECT_EQ(h.xlinks.GpzPosNumber, "7");
  EXPECT_EQ(h.xlinks.GpzNumber, "П-2026");
}

TEST_F(DocContainerPages, GridFlagsOfALotFollowItsProcedure) {
  // The type is created with the integration flag on, so a false in the grid can only come from
  // the user's rights on the procedure.
  const auto lot_type = Type("Протокол", "procedure_lot", kProcedureTemplate, 0, true);
  Container(lot_type, "procedure_lot", kLot);
  for (const auto& [login, eis] : std::vector<std::pair<std::string, bool>>{{"dc_full", true}, {"dc_reader", false}}) {
    SCOPED_TRACE(login);
    const json grid = Answer(Get("/doc_containers/grid/procedure_lot/" + S(kLot) + "/", login));
    ASSERT_TRUE(grid.is_array()) << grid.dump();
    ASSERT_EQ(grid.size(), 1u);
    // The fallback is the opposite of the expected value, so a grid without the flag fails for
    // both users instead of matching by chance.
    EXPECT_EQ(grid[0]["MetaInfo"].value("is_integrated_eis", !eis), eis);
  }
  // The grid reports a refusal in its JSON, whereas the list page of the same contract answers
  // 403.
  EXPECT_EQ(Answer(Get("/doc_containers/grid/contract/" + S(kHidden) + "/")), json({{"err", "NOT_ALLOWED"}}));
}

TEST_F(DocContainerPages, AddTakesOnlyOfferedTypes) {
  // Matches the offered type in kind and template, so the organisation is the only thing that can
  // rule it out.
  const auto foreign = Type("Чужой", "contract", template_, Organisation().org + 1000);
  const auto other_kind = Type("Лотовый", "procedure_lot", kProcedureTemplate);
  const std::string add = "/doc_containers/add/contract/" + S(kContract) + "/";
  const json form = Answer(Get(add));
  ASSERT_EQ(form.value("t", ""), "Добавить контейнер документов") << form.dump();
  // Input names are taken from the form just fetched and not written out in the test. In the
  // form's JSON "t" is the title, "e" the elements, and "n" an element's input name.
  const std::string input = form["e"][0]["n"].get<std::string>();
  struct Case {
    const char* name;
    std::uint64_t type;
    bool added;
  };
  for (const auto& c : std::vector<Case>{{"a type of another kind", other_kind, false},
                                         {"a type of another organisation", foreign, false},
                                         {"the offered type", type_, true}}) {
    SCOPED_TRACE(c.name);
    // The count is taken around each post, since the containers add up over the loop. For the two
    // refused types only the unchanged count is required; the answer is merely printed on failure.
    const auto before = Store().List("contract", kContract, User("dc_full"))->size();
    const json answer = Answer(Post(add, input + "=" + std::to_string(c.type)));
    const auto after = Store().List("contract", kContract, User("dc_full"))->size();
    EXPECT_EQ(after, before + (c.added ? 1 : 0)) << answer.dump();
    if (c.added) {
      EXPECT_EQ(answer, json({{"s", true}, {"r", ""}}));
    }
  }
  EXPECT_EQ(Answer(Get(add, "dc_reader")), json({{"err", "NOT_ALLOWED"}}));
}

TEST_F(DocContainerPages, EditWritesOnlyTheChangedRows) {
  const auto id = Container(type_);
  const std::string edit = "/doc_containers/edit/" + S(id) + "/";
  const json form = Answer(Get(edit));
  ASSERT_EQ(form["e"].size(), 3u) << form.dump();
  // Fields are found by their visible label, so the post below does not depend on the order of the
  // three elements.
  std::map<std::string, std::string> names;
  for (const auto& e : form["e"]) names[e["l"].get<std::string>()] = e["n"].get<std::string>();
  // The dialog opens on the stored title, so saving it untouched keeps it.
  EXPECT_EQ(form["e"][0].value("v", ""),
            One("SELECT title FROM document_containers.documents WHERE id = $1", db::Args(id)));
  // The title is posted as stored and the number stays empty; only the date differs. The log entry
  // below must therefore hold one row, for the date, with an empty last value.
  const std::string body = Body({{names["Наименование контейнера"], "Акт"},
                                 {names["Номер документа"], ""},
                                 {names["Дата документа"], "02.03.2026"}});
  EXPECT_EQ(Answer(Post(edit, body)), json({{"s", true}, {"r", ""}}));
  const std::string rows =
      One("SELECT E.rows::text FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
          " WHERE O.object_name = 'doc_container' AND O.object_value = $1 AND E.log_type = 'update'",
          db::Args(id));
  // Both sides are parsed, so the spacing of the database's JSON text does not matter.
  EXPECT_EQ(json::parse(rows, nullptr, false),
            json::parse(R"([{"label":"Дата документа","current_value":"02.03.2026","last_value":""}])"))
      << rows;
  // Under approval the plain edit right no longer suffices.
  One("UPDATE document_containers.documents SET current_approval_state = 'approving' WHERE id = $1 RETURNING 1",
      db::Args(id));
  EXPECT_EQ(Answer(Get(edit)), json({{"err", "NOT_ALLOWED"}}));
}

TEST_F(DocContainerPages, CopyCarriesTheSourceTitle) {
  const auto id = Container(type_);
  // The container starts with its type's title, "Акт". Changing it first shows that the copy takes
  // its title from the source container and not from the type.
  ASSERT_THAT(Store().Update(User("dc_full"), id,
                             [](components::procedure::documents::DocContainer& d) -> base::Result<> {
                               d.Title = "Исходный";
                               return {};
                             }),
              IsOk());
  // The address names the source container and then the type for the new one. A null err is the
  // success answer.
  EXPECT_EQ(Answer(Get("/doc_containers/extend/" + S(id) + "/" + S(type_) + "/")), json({{"err", nullptr}}));
  EXPECT_EQ(Store().List("contract", kContract, User("dc_full"))->size(), 2u);
  // The highest object id is the newest container, that is the copy, so its log name must contain
  // the source's title.
  EXPECT_EQ(One("SELECT readble_name FROM event_log.log_objects WHERE object_name = 'doc_container' ORDER BY"
                " object_value DESC LIMIT 1"),
            "Контейнер документов \"Исходный\"");
  const auto foreign = Type("Лотовый", "procedure_lot", kProcedureTemplate);
  EXPECT_EQ(Answer(Get("/doc_containers/extend/" + S(id) + "/" + S(foreign) + "/")), json({{"err", "NOT_ALLOWED"}}));
}

// --- attaching and removing files

TEST_F(DocContainerPages, AttachKeepsThePostedOrder) {
  const auto id = Container(type_);
  const auto files = Files("contract", kContract, 3);
  // Posted as third, then first, so neither upload order nor id order can produce the expected
  // list by chance. The second attach has to append its file after these two.
  const json answer = json::parse(Attach(id, {std::to_string(files[2]), std::to_string(files[0])}));
  EXPECT_EQ(answer["err"], nullptr);
  ASSERT_EQ(answer["file"].size(), 2u);
  EXPECT_EQ(answer["file"][0]["f"]["i"], files[2]);
  EXPECT_FALSE(answer["file"][0]["u"].get<std::string>().empty());
  EXPECT_EQ(json::parse(Attach(id, {std::to_string(files[1])}))["err"], nullptr);
  EXPECT_EQ(Listed(id), (std::vector<std::uint64_t>{files[2], files[0], files[1]}));
}

TEST_F(DocContainerPages, FailedAttachTakesBackOnlyItsNewFiles) {
  const auto id = Container(type_);
  const auto other = Container(type_);
  // Three files for three outcomes: one already held by another container, one fresh and
  // unattached, and one that belongs to a different contract.
  const auto held = Files("contract", kContract, 1)[0];
  EXPECT_EQ(json::parse(Attach(other, {std::to_string(held)}))["err"], nullptr);
  const auto fresh = Files("contract", kContract, 1)[0];
  const auto elsewhere = Files("contract", kOtherContract, 1)[0];
  struct Case {
    const char* name;
    std::vector<std::string> posted;
    std::string err;
  };
  // In the last case the two good ids come before "x1", so the failure arrives after valid work.
  // Neither id may remain in the container, and the fresh file must be deleted while the held one
  // survives.
  const std::vector<Case> cases = {
      {"no ids", {}, "Cannot get Ids"},
      {"another document's file", {std::to_string(elsewhere)}, "NOT_ALLOWED"},
      {"a bad second id", {std::to_string(held), std::to_string(fresh), "x1"}, "strconv.ParseUint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json answer = json::parse(Attach(id, c.posted));
    EXPECT_EQ(answer["result"], nullptr);
    // Only the beginning is compared, because the text after it may vary with the input.
    EXPECT_THAT(answer["err"].get<std::string>(), testing::StartsWith(c.err));
    EXPECT_TRUE(Listed(id).empty());
  }
  // The file another container holds stays; the one uploaded for the attach is gone.
  EXPECT_TRUE(Stored(held));
  EXPECT_EQ(Listed(other), std::vector<std::uint64_t>{held});
  EXPECT_FALSE(Stored(fresh));
  EXPECT_TRUE(Stored(elsewhere));
}

TEST_F(DocContainerPages, AttachesAtOnceAreBothKept) {
  const auto id = Container(type_);
  const auto files = Files("contract", kContract, 2);
  // Fetched before the threads start, because Cookies writes to a plain map and may sign in. The
  // lambda then calls Serve directly instead of the Post helper, which would go through that map.
  const std::string cookies = Cookies("dc_full");
  auto attach = [&](std::uint64_t file) {
    Serve(*app_, Req("POST", "/doc_containers/attach/" + S(id) + "/", "newId%5B%5D=" + std::to_string(file), cookies));
  };
  std::thread a(attach, files[0]), b(attach, files[1]);
  a.join();
  b.join();
  auto listed = Listed(id);
  // Either thread may finish first, so only the set of files is checked. The ids from storage are
  // expected to be ascending already.
  std::ranges::sort(listed);
  EXPECT_EQ(listed, files);
}

TEST_F(DocContainerPages, RightsOfTheFileHandlers) {
  const auto id = Container(type_);
  const auto file = Files("contract", kContract, 1)[0];
  // A reader holds neither the document's publish right nor the edit right.
  EXPECT_EQ(json::parse(Attach(id, {std::to_string(file)}, "dc_reader")), json({{"err", "NOT_ALLOWED"}}));
  EXPECT_EQ(Answer(Get("/doc_containers/exterminate/" + S(id) + "/", "dc_reader")), json({{"err", "NOT_ALLOWED"}}));
  // Under approval the plain files right of the container no longer suffices.
  One("UPDATE document_containers.documents SET current_approval_state = 'approving' WHERE id = $1 RETURNING 1",
      db::Args(id));
  EXPECT_EQ(json::parse(Attach(id, {std::to_string(file)})), json({{"err", "NOT_ALLOWED"}}));
  // The approval state blocks changes only: the same container can still be read by the same user.
  EXPECT_EQ(Answer(Get("/doc_containers/single/" + S(id) + "/")).value("Title", ""), "Акт");
  EXPECT_THAT(Answer(Get("/doc_containers/single/" + S(123456) + "/")).value("err", ""),
              testing::StartsWith("documents.GetContainer: "));
}

TEST_F(DocContainerPages, RemovingFilesAndContainers) {
  const auto id = Container(type_);
  const auto files = Files("contract", kContract, 3);
  EXPECT_EQ(
      json::parse(Attach(id, {std::to_string(files[0]), std::to_string(files[1]), std::to_string(files[2])}))["err"],
      nullptr);
  const std::string remove = "/doc_containers/exterminate_file/" + S(id) + "/";
  // The file id is posted as a decimal number, while the container in the address is encoded.
  EXPECT_EQ(Answer(Post(remove, "fileId=" + std::to_string(files[0]))), json({{"err", nullptr}}));
  EXPECT_FALSE(Stored(files[0]));
  // A file gone from storage still leaves the container.
  ASSERT_THAT(Services_().storage->DeleteFileById(files[1], User("dc_full")), IsOk());
  EXPECT_EQ(Answer(Post(remove, "fileId=" + std::to_string(files[1]))), json({{"err", nullptr}}));
  EXPECT_EQ(Listed(id), std::vector<std::uint64_t>{files[2]});
  // This file left the container in the first step, so a repeated removal is refused instead of
  // being reported as done again.
  EXPECT_EQ(Answer(Post(remove, "fileId=" + std::to_string(files[0]))), json({{"err", "NOT_ALLOWED"}}));
  // Deleting the container deletes its files; a deleted container takes nothing more.
  EXPECT_EQ(Answer(Get("/doc_containers/exterminate/" + S(id) + "/")), json({{"err", nullptr}}));
  EXPECT_FALSE(Stored(files[2]));
  EXPECT_TRUE(Store().List("contract", kContract, User("dc_full"))->empty());
  const auto late = Files("contract", kContract, 1)[0];
  // The answer is an error about the container, not about rights, although the file itself is
  // valid and the user holds every contract right used here.
  EXPECT_EQ(json::parse(Attach(id, {std::to_string(late)})), json({{"err", "GetContainer: NOT_FOUND"}}));
  EXPECT_EQ(Answer(Get("/doc_containers/exterminate/" + S(id) + "/")), json({{"err", "GetContainer: NOT_FOUND"}}));
  // In this answer "e" is a message, whereas in the form of the same page it is the list of
  // elements.
  EXPECT_EQ(Answer(Get("/doc_containers/edit/" + S(id) + "/")).value("e", ""), "Ошибка получения данных контейнера");
}

// --- generating documents

// A DOCX template stored for the container type; listed in the type unless told otherwise.
class DocumentGeneration : public DocContainerPages {
 protected:
  void SetUp() override {
    DocContainerPages::SetUp();
    // As in the base class, a skip or an assertion there does not stop this function, so it has to
    // be checked again before touching the database.
    if (IsSkipped() || HasFatalFailure()) return;
    // The base fixture does not clear these two tables. A session left over from another test
    // would appear as an extra option in the session form, which is compared as a whole.
    One("DELETE FROM commissions.sessions RETURNING 1");
    One("DELETE FROM commissions.commissions RETURNING 1");
  }

  std::uint64_t StoredTemplate(std::uint64_t type, const std::string& body, bool listed = true,
                               const std::string& name = "Шаблон.docx") {
    // Makes the smallest archive these tests need: a content types part and the main part that
    // holds the template text.
    archive::Writer w;
    EXPECT_TRUE(w.Add("[Content_Types].xml", "<Types/>").has_value());
    EXPECT_TRUE(w.Add("word/document.xml", body).has_value());
    const std::string docx = w.Finish().value_or("");
    // The type sent is text/plain because the storage settings allow no other. The file is stored
    // as "protocol_template" under the container type's id, and that is its link to the type.
    auto r =
        testsupport::UploadRequest({{.name = "file[0]", .filename = name, .content_type = "text/plain", .data = docx}});
    auto user = User("dc_full");
    auto ids = Services_().storage->AddFilesToObject("protocol_template", type, r, true, user.UserID, user);
    EXPECT_THAT(ids, IsOk());
    if (!ids || ids->empty()) return 0;
    // Adds the file to the type's docx_templates. coalesce supplies an empty array for the first
    // template, and later ones are appended, so several templates can be listed for one type. With
    // listed false the file is stored but the type does not mention it.
    if (listed)
      One("UPDATE configurator.document_containers SET meta_info = jsonb_set(meta_info, '{docx_templates}',"
          " coalesce(meta_info -> 'docx_templates', '[]'::jsonb) || jsonb_build_array(jsonb_build_object("
          "'FileId', $2::bigint, 'FileName', $3::text))) WHERE id = $1 RETURNING 1",
          db::Args(type, ids->front(), name));
    return ids->front();
  }

  // The two ids travel differently: the container is encoded and the template is decimal. The
  // refusal test sends an encoded template id on purpose.
  std::string Route(std::uint64_t container, std::uint64_t tmpl) {
    return "/doc_containers/create_form/" + S(container) + "/" + std::to_string(tmpl) + "/";
  }

  // The main part of a downloaded document.
  static std::string MainPart(const http::Response& w) {
    // Problems are returned as text instead of failing here, so the caller's comparison prints
    // what arrived, including the first 200 bytes of a body that is no archive.
    auto r = archive::Reader::Open(w.Body());
    if (!r) return "not an archive: " + w.Body().substr(0, 200);
    auto i = r->FindLast("word/document.xml");
    if (!i) return "no main part";
    return r->Read(*i).value_or("unreadable");
  }

  // Counts the container's log entries for viewing a generated document. The comment is part of
  // the condition, so other entries on the container do not count. count(*) gives 0 when there are
  // none, so the conversion has a number to read.
  std::size_t ViewRows(std::uint64_t container) {
    return std::stoull(
        One("SELECT count(*) FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
            " WHERE O.object_name = 'doc_container' AND O.object_value = $1 AND E.log_type = 'view'"
            " AND E.comment = 'Просмотрен автоматически сформированный документ'",
            db::Args(container)));
  }

  std::uint64_t Session(std::uint64_t procedure, bool active, const std::string& name) {
    // The commission's name is stored inside the session row, and the session form shows it as
    // part of the option's text.
    const json commission = {{"ID", 1}, {"Commission", {{"Name", name}}}};
    return std::stoull(
        One("INSERT INTO commissions.sessions (organization_id, procedure_id, active, session_date_start, commission)"
            " VALUES ($1, $2, $3, '2019-03-05 07:00:00+00', $4::jsonb) RETURNING session_id",
            db::Args(Organisation().org, procedure, active, commission.dump())));
  }

  // One line that shows where each value came from: document number, container title, session and
  // commission. A contract "Д-1" with a container "Акт" and nothing chosen gives "Д-1|Акт|S0|C0".
  static constexpr std::string_view kBody =
      "<w:document><w:body><w:p>{{ Object.Entity_number }}|{{ Getters.SrcCont.Title }}|"
      "S{{ Session.SessionID|default:\"0\" }}|C{{ Commission.Commission.ID|default:\"0\" }}</w:p></w:body>"
      "</w:document>";
};

TEST_F(DocumentGeneration, AContractsDocumentDownloadsAtOnce) {
  const auto id = Container(type_);
  ASSERT_THAT(Store().Update(User("dc_full"), id,
                             [](components::procedure::documents::DocContainer& d) -> base::Result<> {
                               // Contains the two things that could break a quoted header value: a
                               // double quote and a line break.
                               d.Title = "Акт \"приёмки\"\r\nвторой";
                               return {};
                             }),
              IsOk());
  const auto tmpl = StoredTemplate(type_, std::string(kBody));
  // For a contract there is no choice to make, so the first GET already returns the document;
  // procedures and lots answer with a form.
  auto w = Get(Route(id, tmpl));
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(w.Header().Get("Content-Length"), std::to_string(w.Body().size()));
  EXPECT_EQ(w.Header().Get("Cache-Control"), "no-cache, no-store, must-revalidate");
  // The quote and the line break stay out of the header; the whole name travels encoded.
  const std::string disposition = w.Header().Get("Content-Disposition");
  // The expectation uses the page's own function, so it proves only that the right name was passed
  // in. The two checks after it, and TheDownloadNameHeader, settle the format.
  EXPECT_EQ(disposition, controller::doc_containers::ContentDisposition("Акт \"приёмки\"\r\nвторой - Шаблон.docx"));
  EXPECT_EQ(disposition.find_first_of("\r\n"), std::string::npos);
  EXPECT_THAT(disposition, testing::HasSubstr("filename*=UTF-8''%D0%90%D0%BA%D1%82%20%22"));
  const std::string main = MainPart(w);
  // Only the start and the end of the main part are compared, which leaves open how the quote and
  // the line break inside the title are written in the XML.
  EXPECT_THAT(main, testing::StartsWith("<w:document><w:body><w:p>Д-1|Акт "));
  EXPECT_THAT(main, testing::EndsWith("второй|S0|C0</w:p></w:body></w:document>"));
  EXPECT_EQ(ViewRows(id), 1u);
}

TEST_F(DocumentGeneration, TheDownloadNameHeader) {
  using controller::doc_containers::ContentDisposition;
  struct Case {
    std::string name, want;
  };
  // The plain name replaces characters, not bytes: the three Cyrillic letters become three
  // underscores though they take six bytes. In the second case the quote, the backslash, CR and LF
  // each become one underscore, giving a_b_c__d.docx, while the encoded form keeps them as %22,
  // %5C, %0D and %0A.
  const std::vector<Case> cases = {
      {"Акт - a.docx", "attachment; filename=\"___ - a.docx\"; filename*=UTF-8''%D0%90%D0%BA%D1%82%20-%20a.docx"},
      {"a\"b\\c\r\nd.docx", "attachment; filename=\"a_b_c__d.docx\"; filename*=UTF-8''a%22b%5Cc%0D%0Ad.docx"},
      {"", "attachment; filename=\"\"; filename*=UTF-8''"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentDisposition(c.name), c.want) << c.name;
}

TEST_F(DocumentGeneration, RefusalsBeforeAnythingIsBuilt) {
  const auto id = Container(type_);
  // Four files, of which only this one is both stored for the container's type and listed in it.
  // Each of the others misses a condition: not listed, of another type, or no template at all.
  const auto listed = StoredTemplate(type_, std::string(kBody));
  const auto unlisted = StoredTemplate(type_, std::string(kBody), false);
  const auto other_type = Type("Счёт", "contract", template_);
  const auto others = StoredTemplate(other_type, std::string(kBody));
  const auto plain = Files("contract", kContract, 1)[0];
  struct Case {
    std::string name;
    std::string target;
    std::string login;
    std::string e;  // empty: any text
  };
  const std::vector<Case> cases = {
      {"no such container", Route(123456, listed), "dc_full", ""},
      {"the edit right without the publish right", Route(id, listed), "dc_editor", "NOT_ALLOWED"},
      {"a reader", Route(id, listed), "dc_reader", "NOT_ALLOWED"},
      {"a scrambled template id", "/doc_containers/create_form/" + S(id) + "/" + S(listed) + "/", "dc_full", ""},
      {"a template of another type", Route(id, others), "dc_full", "NOT_ALLOWED"},
      {"an upload the type does not list", Route(id, unlisted), "dc_full", "NOT_ALLOWED"},
      {"a stored file that is no template", Route(id, plain), "dc_full", "NOT_ALLOWED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Get(c.target, c.login);
    const json answer = Answer(w);
    ASSERT_TRUE(answer.is_object()) << w.Body().substr(0, 200);
    // The fallback is true, so an answer without "s" fails as well.
    EXPECT_EQ(answer.value("s", true), false);
    if (!c.e.empty()) {
      EXPECT_EQ(answer.value("e", ""), c.e);
    }
    if (c.name == "no such container") {
      EXPECT_THAT(answer.value("e", ""), testing::StartsWith("GetContainer: "));
    }
    // Where a case does not fix the text, the answer must still give a reason.
    EXPECT_FALSE(answer.value("e", "").empty());
  }
  // Checked once after the loop: no refusal may leave a view entry on the container.
  EXPECT_EQ(ViewRows(id), 0u);
}

TEST_F(DocumentGeneration, AFailedBuildOfAContractStillLeavesItsRow) {
  const auto id = Container(type_);
  // The archive is valid and the template is listed, so the request passes the checks and fails
  // only while rendering, on a filter that does not exist.
  const auto broken = StoredTemplate(type_, "<w:document>{{ 1|no_such_filter }}</w:document>");
  const json answer = Answer(Get(Route(id, broken)));
  EXPECT_EQ(answer.value("s", true), false);
  EXPECT_THAT(answer.value("e", ""), testing::StartsWith("createAndSendFile - RenderDocx: ")) << answer.dump();
  // For a contract the view is logged even though the build failed.
  // AFailedBuildAfterTheFormWritesNoRow expects the opposite for procedures, so the two paths must
  // not be merged without regard to this.
  EXPECT_EQ(ViewRows(id), 1u);
}

TEST_F(DocumentGeneration, AProceduresDocumentAsksForTheSession) {
  const auto type = Type("Протоколы", "procedure", kProcedureTemplate);
  const auto id = Container(type, "procedure", kProcedure);
  const auto tmpl = StoredTemplate(type, std::string(kBody));
  // Of the three sessions only this one may be offered: the next is still active, and the last
  // belongs to another procedure.
  const auto closed = Session(kProcedure, false, "Единая комиссия");
  (void)Session(kProcedure, true, "Идущая");
  (void)Session(kBareProcedure, false, "Чужой процедуры");
  const auto commission = std::stoull(One(
      "INSERT INTO commissions.commissions (commission_name, organization_id) VALUES ('Закупочная', $1) RETURNING id",
      db::Args(Organisation().org)));
  const json form = Answer(Get(Route(id, tmpl)));
  ASSERT_EQ(form.value("Action", ""), "form") << form.dump();
  EXPECT_EQ(form["Form"].value("t", ""), "Выбор заседания комиссии");
  EXPECT_EQ(form["Form"].value("b", ""), "Сохранить");
  ASSERT_EQ(form["Form"]["e"].size(), 2u);
  const json sessions = form["Form"]["e"][0];
  const json commissions = form["Form"]["e"][1];
  EXPECT_EQ(sessions.value("l", ""), "Результаты какого заседания комиссии использовать в документе");
  // The option list is compared as a whole, so a second session would fail. The stored start of
  // 07:00 UTC appears in Moscow time, 07:00 + 3 h = 10:00.
  EXPECT_EQ(sessions["o"], json::array({{{"n", "Заседание #" + std::to_string(closed) +
                                                   " от 2019-03-05 10:00:00 +0300 MSK. Единая комиссия"},
                                         {"v", std::to_string(closed)}}}));
  EXPECT_EQ(commissions.value("l", ""), "Или какую комиссию использовать в документе (без данных заседания)");
  // Looks for the one entry instead of comparing the whole list, so other options beside it are
  // allowed.
  EXPECT_THAT(commissions["o"], testing::Contains(json({{"n", "Закупочная"}, {"v", std::to_string(commission)}})));
  EXPECT_EQ(ViewRows(id), 0u);

  const std::string session_input = sessions["n"].get<std::string>();
  const std::string commission_input = commissions["n"].get<std::string>();
  struct Case {
    std::string name;
    std::string session, commission;
    std::string built;  // empty: the form again
  };
  // Choosing nothing is allowed and builds with both ids 0. An id that was not among the options
  // is never used; the page shows the form again.
  const std::vector<Case> cases = {
      {"the closed session", std::to_string(closed), "", "S" + std::to_string(closed) + "|C0"},
      {"nothing chosen", "", "", "S0|C0"},
      {"a commission alone", "", std::to_string(commission), "S0|C" + std::to_string(commission)},
      {"a session not offered", "999999", "", ""},
      {"a commission not offered", "", "999999", ""},
  };
  // Counts the builds so far and is compared after each case: the first three raise it to 3, and
  // the two rejected choices must leave the log at 3.
  std::size_t rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Post(Route(id, tmpl), Body({{session_input, c.session}, {commission_input, c.commission}}));
    if (c.built.empty()) {
      EXPECT_EQ(Answer(w).value("Action", ""), "form") << w.Body().substr(0, 200);
    } else {
      ++rows;
      EXPECT_EQ(MainPart(w), "<w:document><w:body><w:p>П-1|Протоколы|" + c.built + "</w:p></w:body></w:document>");
    }
    EXPECT_EQ(ViewRows(id), rows);
  }
}

TEST_F(DocumentGeneration, ALotsSessionsAreItsProcedures) {
  const auto type = Type("Протокол лота", "procedure_lot", kProcedureTemplate);
  const auto id = Container(type, "procedure_lot", kLot);
  const auto tmpl = StoredTemplate(type, "<w:document>{{ Session.SessionID|default:\"0\" }}</w:document>");
  // The session is stored for the procedure, never for the lot, so its appearance in the lot's
  // form shows that the page looked up the lot's procedure.
  const auto closed = Session(kProcedure, false, "Единая комиссия");
  const json form = Answer(Get(Route(id, tmpl)));
  ASSERT_EQ(form.value("Action", ""), "form") << form.dump();
  ASSERT_EQ(form["Form"]["e"][0]["o"].size(), 1u);
  EXPECT_EQ(form["Form"]["e"][0]["o"][0].value("v", ""), std::to_string(closed));
}

TEST_F(DocumentGeneration, AFailedBuildAfterTheFormWritesNoRow) {
  const auto type = Type("Протоколы", "procedure", kProcedureTemplate);
  const auto id = Container(type, "procedure", kProcedure);
  const auto broken = StoredTemplate(type, "<w:document>{{ 1|no_such_filter }}</w:document>");
  const json form = Answer(Get(Route(id, broken)));
  ASSERT_EQ(form.value("Action", ""), "form") << form.dump();
  // Posts only the first input, with an empty value. The absent commission counts as not chosen,
  // so the request gets through the form and reaches the failing build.
  const json answer = Answer(Post(Route(id, broken), Body({{form["Form"]["e"][0]["n"].get<std::string>(), ""}})));
  EXPECT_THAT(answer.value("e", ""), testing::StartsWith("createAndSendFile - RenderDocx: ")) << answer.dump();
  // After the form a view is logged only for a document that was really built.
  EXPECT_EQ(ViewRows(id), 0u);
}
}  // namespace
}  // namespace doc_containers_pages_test
