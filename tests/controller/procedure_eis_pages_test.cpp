// The portal pages of a procedure over the real auth and storage services, the back end's
// stand-in and the bridge's stand-in served in-process, with the real sender and polls: the
// purchase page and its form, what the sender then sends, the bridge's check, the protocol page
// of a container on the procedure or a lot with its protocol types, and the refreshes.
#include "controller/registry/procedure/integration/eis/eis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "components/procedure/documents/documents.h"
#include "controller/common/header.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/specification_suite.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "platform/record/json_decode.h"
#include "services/integration/bridge/client.h"
#include "services/integration/bridge/component_bridge.h"
#include "services/procedure/client.h"
#include "services/specification/server.h"
#include "services/storage/server.h"
#include "services/subdivisions/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/upload.h"
#include "tools/standins/backend/standin.h"
#include "tools/standins/bridge/standin.h"

namespace procedure_eis_pages_test {
namespace {

namespace ci = components::integration;
namespace ep = controller::registry::procedure::integration::eis;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;

// Fixed ids let the tests look for exact numbers in pages and messages. kType is the procedure's
// template and also the object id that container types are configured for.
constexpr std::uint64_t kProcedure = 9801, kLotA = 9811, kLotB = 9812, kType = 78;
// Given to eis_full alone and named in the container rights, so this role is what ties that user
// to a container's files.
constexpr std::uint64_t kDocRole = 56101;
const std::string kToken = "eis-pages-token";

// The encrypted form of an id as it appears in page addresses. Messages and SQL use the plain
// number instead, which is what Id() gives for users.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

base::Result<ci::formatter::Schema> FixtureSchema(std::string_view file) {
  // Three parents up from tests/controller/ and this file's name is the root that holds tools/.
  // Moving this file to another depth breaks the path.
  const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  std::ifstream in(root / "tools" / "standins" / "bridge" / "fixtures" / "schemas" / std::string(file));
  ci::formatter::Schema s;
  if (auto read = record::Unmarshal(std::string(std::istreambuf_iterator<char>(in), {}), s); !read)
    return std::unexpected(read.error());
  return s;
}

class EisProcedurePages : public controllertest::SpecificationPageSuite {
 protected:
  struct Shared {
    std::unique_ptr<testsupport::ScratchDir> dir;
    std::unique_ptr<testsupport::BackendPeer> files;
    std::shared_ptr<const services::storage::Client> storage;
    std::shared_ptr<const services::subdivisions::Client> subdivisions;
    std::shared_ptr<const services::specification::Client> specification;
    std::map<std::string, std::uint64_t> logins;
  };
  static Shared& S_() {
    static Shared s;
    return s;
  }

  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // Only the layout templates and those under procedure/integration/ are loaded, so a page that
    // starts to include a template from elsewhere needs this filter widened.
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("procedure/integration/");
        },
        {controllertest::RegisterEncryptURL});
    // Without a database configured nothing more is started and S_() stays empty.
    if (!testsupport::PgEnv::Read()) return;
    auto& sh = S_();
    sh.dir = std::make_unique<testsupport::ScratchDir>();
    // Plain text is the one type allowed, which is why Files() uploads its parts as text/plain.
    const lib::files::Settings files{.storage_dir = sh.dir->Path(), .allowed_types = {"text/plain"}};
    auto links = lib::files::Links::New("eisProcPagesLink0eisProcPagesLink1");
    if (!links) return;
    sh.files = std::make_unique<testsupport::BackendPeer>();
    // Serves the scratch directory over HTTP so that stored files can be fetched by address. The
    // query string is cut off before the path is looked up, and a path with no file behind it gets
    // 404.
    sh.files->Answer([dir = sh.dir->Path()](http::Response& w, const http::Request& r) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      std::ifstream in(dir + path, std::ios::binary);
      if (path.find("..") != std::string::npos || !in) return w.WriteHeader(404);
      w.Write(std::string(std::istreambuf_iterator<char>(in), {}));
    });
    // Keeps just the host and port. With "host:4000" after the seven characters of the scheme, the
    // next slash is at 16, so 16 - 7 = 9 characters are taken.
    const std::string files_addr = sh.files->Url().substr(7, sh.files->Url().find('/', 7) - 7);
    auto storage = AddService("storage", [files, links = *links, files_addr](lib::rpc::Listener& l) {
      services::storage::InitServer({.pool = Pool(), .links = links, .settings = files, .server_addr = files_addr}, l,
                                    {});
    });
    // The customer codes and the lots' lines come through these, as in the server.
    auto subdivisions =
        AddService("subdivisions", [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    auto specification = AddService(
        "specification", [](lib::rpc::Listener& l) { services::specification::InitServer({.pool = Pool()}, l, {}); });
    // The three services are checked together before a client is stored, so an empty S_().storage
    // in SetUp means that at least one of them did not start, or that set-up ended earlier.
    if (!storage || !subdivisions || !specification) return;
    sh.subdivisions = std::make_shared<const services::subdivisions::Client>(subdivisions);
    sh.specification = std::make_shared<const services::specification::Client>(specification);
    sh.storage =
        std::make_shared<const services::storage::Client>(storage, std::make_shared<const lib::files::Writer>(files));
    const auto route = AddRouteRole("{5000}");
    // Both users share a route and differ in the role. Their rights on the procedure and the lots
    // are written later by SetUp, under the user ids kept here.
    sh.logins["eis_full"] = AddRoleUser("eis_full", route, kDocRole);
    sh.logins["eis_none"] = AddRoleUser("eis_none", route, 0);
    // The subdivision with the organisation's own id is the head unit. The sender's token lookup
    // and the purchase check both read the token from this table at the time of the call.
    One("UPDATE subdivisions.subdivisions SET bridge_token = $2 WHERE subdivision_id = $1 RETURNING 1",
        db::Args(Organisation().org, kToken));
  }

  static void TearDownTestSuite() {
    // Lets go of the clients, the file peer and the scratch directory before the base suite ends.
    S_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // Goes on only if the base SetUp neither skipped nor failed, since its return does not end
    // this function.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(S_().storage) << "services";
    // Proposals and lots are deleted before the procedures they refer to. The results and log
    // tables are cleared as well, because the tests compare exact row counts in them.
    for (std::string_view t : {"document_containers.documents", "configurator.document_containers",
                               "procedure_1.proposals", "procedure_1.lots", "procedure_1.procedures",
                               "integration.results", "files.files", "event_log.log_entries", "specification.items"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    const std::uint64_t org = Organisation().org;
    // Blank codes are the starting point, so a procedure is incomplete until Complete() fills
    // them. Without this reset, codes written by one test would carry over into the next.
    One("UPDATE passport.codes SET code_inn = '', code_kpp = '', code_ogrn = '', code_iko = ''"
        " WHERE organization_id = $1 RETURNING 1",
        db::Args(org));
    // Each schema path names the form field that supplies it by alias. The same aliases are keys
    // under form_values in the procedure below, so the purchase method resolves to "4" and the
    // delivery address to the text under "place".
    const json mapping = {
        {"PurchaseRequest.PurchaseMethodCode", {{"Alias", "VO6fyzrfF4zCu4gEhFTR"}, {"Label", "Способ"}}},
        {"DeliveryPlace.Address", {{"Alias", "place"}, {"Label", "Адрес"}}}};
    // The template is not among the rows deleted above, so from the second test on this insert
    // meets the existing row and refreshes it.
    One("INSERT INTO configurator.procedure_templates (id, template_name, organization_id, meta_info)"
        " VALUES ($1, 'Тип', $2, $3::jsonb) ON CONFLICT (id) DO UPDATE SET meta_info = EXCLUDED.meta_info,"
        " organization_id = EXCLUDED.organization_id RETURNING 1",
        db::Args(kType, org, json({{"integration", {{"procedure", mapping}}}}).dump()));
    // Both users may see the procedure's documents and differ in the integration right alone. A
    // 403 for eis_none on the purchase page therefore comes from that one missing right.
    const json rights = {{Id("eis_full"), {"procedure_eis_integration_view", "procedure_documents_view"}},
                         {Id("eis_none"), {"procedure_documents_view"}}};
    One("INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, meta_info, current_rights)"
        " VALUES ($1, $2, $3, 'П-8', $4::jsonb, $5::jsonb) RETURNING 1",
        db::Args(kProcedure, org, kType,
                 json({{"form_values",
                        {{"tender_object", {{"v", "Бумага"}}},
                         {"place", {{"v", "г. Москва"}}},
                         {"VO6fyzrfF4zCu4gEhFTR", {{"v", "4"}}}}}})
                     .dump(),
                 rights.dump()));
    // Lots carry their own rights, and eis_none has none on them.
    const json lot_rights = {{Id("eis_full"), {"lot_documents_view"}}};
    One("INSERT INTO procedure_1.lots (id, procedure_id, meta_info, current_rights) VALUES"
        " ($1, $3, '{\"lot_number\": {\"v\": \"1\"}}', $4::jsonb), ($2, $3, '{\"lot_number\": {\"v\": \"2\"}}',"
        " $4::jsonb) RETURNING 1",
        db::Args(kLotA, kLotB, kProcedure, lot_rights.dump()));
    // For the fixture's purchase method 4 this gives type 21 once and type 22 twice, as its list
    // repeats the 4. Type 23 belongs to method 7 and must not be offered.
    catalog_ = {{.Code = 21, .Name = "Протокол рассмотрения", .PurchaseMethods = {4, 5}},
                {.Code = 22, .Name = "Протокол итогов", .PurchaseMethods = {4, 9, 4}},
                {.Code = 23, .Name = "Чужой протокол", .PurchaseMethods = {7}}};
    BuildApp();
  }

  // The app; without the lots' document client when lots is false.
  void BuildApp(bool lots = true) {
    standins::bridge::Options options;
    options.tokens = {kToken};
    // The stand-in checks purchases and protocols against the same schemas as the pages map by.
    for (const char* name : {"purchase", "protocol"}) {
      const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
      std::ifstream in(root / "tools" / "standins" / "bridge" / "fixtures" / "schemas" / (std::string(name) + ".json"));
      // With exceptions off, a file that is not valid JSON becomes a discarded value instead of
      // throwing here.
      options.schemas[name] = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    }
    bridge_ = std::make_unique<standins::bridge::Standin>(std::move(options));
    bridge_peer_.Answer([this](http::Response& w, const http::Request& r) { bridge_->Serve(w, r); });
    const std::string url = bridge_peer_.Url();
    bridge_peer_.Locator().Set("bridge", url.substr(0, url.size() - 4));
    services::integration::bridge::Options bo;
    // The file peer started for the suite answers plain HTTP, so files have to be fetched with
    // that scheme.
    bo.storage_scheme = "http";
    bridge_client_ = std::make_unique<services::integration::bridge::Client>(bridge_peer_.Locator(), nullptr, bo);
    auto bridge = services::integration::bridge::ForComponents(*bridge_client_);
    // The sender gets a function for the token instead of the token itself, so it uses what the
    // database holds when it sends. Nothing runs it in the background here; Sent() drives it.
    sender_ = std::make_shared<ci::Sender>(
        Pool(), bridge,
        [](std::uint64_t o, std::uint64_t s) -> base::Result<std::string> {
          auto rows = Pool().Exec(
              "SELECT coalesce(bridge_token, '') AS t FROM subdivisions.subdivisions WHERE organization_id = $1"
              " AND subdivision_id = $2",
              db::Args(o, s));
          // A database error is passed on, while a missing row or a null token both come out as an
          // empty string.
          if (!rows) return std::unexpected(rows.error());
          return rows->Empty() ? std::string() : (*rows)[0].Text("t");
        },
        ci::SenderOptions{});
    polls_ = std::make_shared<const ci::Polls>(
        ci::Polls::Handles{.pool = Pool(),
                           .bridge = bridge,
                           .log = std::make_shared<components::event_log::Store>(Pool()),
                           .events_committed = {}},
        ci::PollOptions{});

    // Works on the tests' own pool, so procedures and lots inserted or changed by SQL are what the
    // pages get through the back-end clients.
    backend_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    backend_peer_.Answer([s = backend_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    auto backend = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(backend_peer_.Locator(), lib::backend::Family::kProcedure,
                                                        "procedure"),
        Ids());
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.storage = S_().storage;
    deps.clients.subdivisions = S_().subdivisions;
    deps.clients.specification = S_().specification;
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(backend);
    // The keys are the kinds a container may belong to, the same words Container() stores with it.
    // The protocol page needs the entry for a container's kind to find its owner.
    deps.clients.document_entity_clients = {
        {"procedure",
         std::make_shared<middleware::deps::BackendObjects<services::procedure::Client>>(deps.clients.procedure)},
        {"procedure_lot", std::make_shared<middleware::deps::BackendObjects<services::procedure::LotClient>>(
                              std::make_shared<const services::procedure::LotClient>(backend))},
    };
    // Leaves lot containers in the database while taking away the client for their kind.
    if (!lots) deps.clients.document_entity_clients.erase("procedure_lot");
    deps.pool = Pool();
    deps.integration_sender = sender_;
    deps.integration_polls = polls_;
    controller::common::DocumentGUIData header(
        {.demands = nullptr, .contracts = nullptr, .ids = Ids(), .demand_menu = nullptr, .contract_menu = nullptr});
    ep::Handles handles{
        .GetSchema = [this](std::uint64_t org, std::string_view name) -> base::Result<ci::formatter::Schema> {
          // Noted before the outage switch is looked at, so a failed request is recorded too.
          schema_orgs_.push_back(org);
          if (schema_down_) return base::Fail(base::Code::kUnavailable, "schemas down");
          return FixtureSchema(name == "PurchaseRequest" ? "purchase.json" : "protocol.json");
        },
        .ProtocolTypes = [this](std::uint64_t org) -> base::Result<std::vector<ep::ProtocolType>> {
          // Answers for the fixture's organisation alone, so a page that asked with a wrong
          // organisation id would fail instead of quietly getting the right list.
          if (org != Organisation().org) return base::Fail(base::Code::kNotFound, "another organisation's catalog");
          return catalog_;
        },
        .PurchaseMethods = [](std::uint64_t) -> base::Result<std::vector<ci::validator::PurchaseMethod>> {
          // Lists the one method the fixture's procedure uses.
          return std::vector<ci::validator::PurchaseMethod>{{.Code = 4, .IsElectronic = false}};
        },
        .ValidatePurchase = [this](std::uint64_t org,
                                   const json& message) -> base::Result<bridge_messages::response::ValidationResponse> {
          // The organisation's token, read as start-up reads it.
          auto token = One("SELECT coalesce(bridge_token, '') FROM subdivisions.subdivisions WHERE subdivision_id = $1",
                           db::Args(org));
          // The check goes straight to the bridge's client and past the sender, so it has no
          // results row to write.
          return bridge_client_->ValidatePurchase(services::integration::bridge::Token(token), message);
        }};
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, ep::Route(deps, std::move(header), std::move(handles))));
  }

  // Throws for a login that was not set up, so a misspelt name ends the test at once.
  std::string Id(const std::string& login) { return std::to_string(S_().logins.at(login)); }
  // Carries just the ids and is meant for direct calls to storage and the document store. Page
  // requests identify the user by cookie instead.
  lib::auth::User User(const std::string& login = "eis_full") {
    lib::auth::User u;
    u.UserID = S_().logins.at(login);
    u.OrganizationID = Organisation().org;
    return u;
  }
  std::string Cookies(const std::string& login) {
    // Signs in at most once per login while sign-in succeeds. The form field names depend on the
    // session, so Name() and the request that follows have to see the same cookies.
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  std::string Name(const std::string& key, const std::string& login = "eis_full") {
    // A form field's name is made from its key and the session together. A post must therefore use
    // names built for the login that sends it; names made for eis_full do not fit a post by
    // another user.
    return controllertest::InputName(key + SessionOf(Cookies(login)));
  }
  http::Response Get(const std::string& target, const std::string& login = "eis_full") {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  http::Response Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& values,
                      const std::string& login = "eis_full") {
    // Encodes the pairs in the order given. They are a vector and not a map because one name may
    // occur several times, as "files[]" does when several files are chosen.
    std::string body;
    for (const auto& [k, v] : values)
      body += (body.empty() ? "" : "&") + controllertest::Escape(k) + "=" + controllertest::Escape(v);
    return Serve(*app_, Req("POST", target, body, Cookies(login)));
  }

  // Uploads n small files to the object as eis_full and returns their ids. File i is named "f" + i
  // + ".txt", so two files are f0.txt and f1.txt. If the upload fails, the test is marked failed
  // and the list is empty, so callers that index it check the size or expect one file.
  std::vector<std::uint64_t> Files(const std::string& kind, std::uint64_t object, std::size_t n) {
    std::vector<testsupport::UploadPart> parts;
    for (std::size_t i = 0; i < n; ++i)
      parts.push_back({.name = "file[" + std::to_string(i) + "]",
                       .filename = "f" + std::to_string(i) + ".txt",
                       .content_type = "text/plain",
                       .data = "data " + std::to_string(i)});
    const auto r = testsupport::UploadRequest(parts);
    auto user = User();
    auto ids = S_().storage->AddFilesToObject(kind, object, r, true, user.UserID, user);
    EXPECT_THAT(ids, IsOk());
    return ids ? *ids : std::vector<std::uint64_t>{};
  }

  components::procedure::documents::Store Store() { return components::procedure::documents::Store(Pool()); }

  std::uint64_t Container(const std::string& kind, std::uint64_t owner, const std::vector<std::uint64_t>& files = {}) {
    // A right is written as the role id, a dot and the right's name, here starting with 56101. It
    // applies to eis_full through the role given at suite set-up.
    const json meta = {{"rights", {std::to_string(kDocRole) + ".right_doc_container_files"}}};
    // A fresh container type is made on every call. It is attached to the template kType, whatever
    // procedure or lot the container itself will belong to.
    const auto type = std::stoull(
        One("INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)"
            " VALUES ('Протокол', $1, $2, $3, $4::jsonb) RETURNING id",
            db::Args(Organisation().org, kind, kType, meta.dump())));
    // The container is created first and filled in a second step, because Update needs the id that
    // Extend returns. A failed Extend gives 0.
    auto id = Store().Extend(User(), kind, owner, type);
    EXPECT_THAT(id, IsOk());
    if (!id) return 0;
    // Runs on the loaded container: the files are linked in the order given, then the date is set.
    // A file that cannot be read makes the callback return its error, which the check below
    // reports.
    auto saved = Store().Update(User(), *id, [&](components::procedure::documents::DocContainer& d) -> base::Result<> {
      for (std::uint64_t f : files) {
        auto file = S_().storage->GetFile(f, User());
        if (!file) return std::unexpected(file.error());
        d.LinkedFiles.push_back(file->FileData);
      }
      // The lot's protocol test expects this date again as the SignDate "2024-03-05".
      d.DocumentDate = lib::sql::Date::Civil(2024, 3, 5);
      return {};
    });
    EXPECT_THAT(saved, IsOk());
    return *id;
  }

  // What the portal's purchase schema asks beyond the page fixture's mapping: the head unit's
  // customer codes and lines on every lot.
  void Complete() {
    // Organisation and subdivision ids are equal on the head unit's row, so other units' codes
    // stay as they are.
    One("UPDATE passport.codes SET code_inn = '7701234567', code_kpp = '770101001', code_ogrn = '1027700132195',"
        " code_iko = '37701234567770101001' WHERE organization_id = $1 AND subdivision_id = $1 RETURNING 1",
        db::Args(Organisation().org));
    // Two lines on each of two lots, which is why a complete message is expected to have two
    // LotItems per lot. Calling this twice without clearing the lines would double them.
    for (std::uint64_t lot : {kLotA, kLotB}) {
      Line("procedure_lot", lot, "Бумага А4", "10");
      Line("procedure_lot", lot, "Скрепки", "2");
    }
  }

  // The query has to yield a number, since stoull throws on text it cannot read.
  std::uint64_t Count(const std::string& sql, const db::Params& p = {}) { return std::stoull(One(sql, p)); }
  std::uint64_t Rows(const std::string& entity) {
    return Count("SELECT count(*) FROM integration.results WHERE entity = $1", db::Args(entity));
  }
  // The newest row's state and message once the sender has sent what is due.
  std::pair<std::string, json> Sent(const std::string& entity) {
    // Runs the sender until it reports that nothing is left. A failed call is recorded and also
    // ends the loop, so an error cannot keep it spinning.
    for (;;) {
      auto next = sender_->SendNext();
      EXPECT_THAT(next, IsOk());
      if (!next || !*next) break;
    }
    // Both values come from the row with the highest id of this entity. They are read after the
    // sending, so they show what the sender left in the row.
    return {
        One("SELECT obj_state FROM integration.results WHERE entity = $1 ORDER BY id DESC LIMIT 1", db::Args(entity)),
        json::parse(One("SELECT request_message::text FROM integration.results WHERE entity = $1"
                        " ORDER BY id DESC LIMIT 1",
                        db::Args(entity)))};
  }
  std::uint64_t LogRows(const std::string& object, std::uint64_t id, const std::string& type) {
    // Counts entries of one type for one object that carry the pages' own tag, so entries other
    // components write about the same object do not disturb the numbers.
    return Count(
        "SELECT count(*) FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = $1 AND O.object_value = $2 AND E.log_type = $3 AND $4 = ANY (E.log_tags)",
        db::Args(object, id, type, std::string(ep::kLogTag)));
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  testsupport::BackendPeer bridge_peer_, backend_peer_;
  std::unique_ptr<standins::bridge::Standin> bridge_;
  // Declared before sender_ and polls_, which work through it, so it is destroyed after them.
  std::unique_ptr<services::integration::bridge::Client> bridge_client_;
  std::shared_ptr<ci::Sender> sender_;
  std::shared_ptr<const ci::Polls> polls_;
  std::shared_ptr<standins::backend::Standin> backend_;
  std::unique_ptr<diverere::App> app_;
  std::map<std::string, std::string> cookies_;
  std::vector<ep::ProtocolType> catalog_;
  // The organisations whose schema was asked for, in order of the requests.
  std::vector<std::uint64_t> schema_orgs_;
  // While true, every schema request fails as unavailable. A new fixture object per test brings it
  // back to false.
  bool schema_down_ = false;
};

const std::string kPage = "/registry/procedure/integration/eis/";
const std::string kProtocol = "/registry/procedure/integration/eis_protocol/";

// Checks the choice of types on its own, without database or pages.
TEST(EisProtocolTypes, OfferedForThePurchaseMethod) {
  const std::vector<ep::ProtocolType> catalog = {{.Code = 1, .Name = "А", .PurchaseMethods = {4, 5}},
                                                 {.Code = 2, .Name = "Б", .PurchaseMethods = {4, 4}},
                                                 {.Code = 3, .Name = "В", .PurchaseMethods = {0, 7}}};
  auto codes = [&](std::string_view method) {
    std::vector<std::uint64_t> out;
    for (const auto& t : ep::Offered(catalog, method)) out.push_back(t.Code);
    return out;
  };
  EXPECT_THAT(codes("4"), ::testing::ElementsAre(1, 2, 2));  // listed twice, offered twice
  EXPECT_THAT(codes("7"), ::testing::ElementsAre(3));
  // Type 3 does list method 0, yet nothing is offered: 0 counts as no method chosen.
  EXPECT_THAT(codes("0"), ::testing::IsEmpty());
  // A leading zero is not read as the number 4, which would have offered types 1 and 2.
  EXPECT_THAT(codes("04"), ::testing::IsEmpty());
  EXPECT_THAT(codes(""), ::testing::IsEmpty());
}

TEST_F(EisProcedurePages, ThePageShowsTheMessageAndLogsAView) {
  // One stored file is needed for the file row the page is expected to show.
  Files("procedure", kProcedure, 1);
  auto w = Get(kPage + S(kProcedure) + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"eis-procedure-page\""));
  // The message is shown as JSON inside HTML, so its quotes arrive as entities. The id in it is
  // the plain number, unlike the encrypted one in the address.
  EXPECT_TRUE(Contains(w.Body(), "&quot;Id&quot;: 9801"));
  EXPECT_TRUE(Contains(w.Body(), "&quot;DeliveryPlaceIndication&quot;: 1"));
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"eis-file\""));
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"eis-no-message\""));
  EXPECT_EQ(LogRows("procedure", kProcedure, "view"), 1u);
  // The schema is the procedure's organisation's.
  ASSERT_FALSE(schema_orgs_.empty());
  EXPECT_EQ(schema_orgs_.back(), Organisation().org);
  // Without the right: refused, nothing logged.
  EXPECT_EQ(Get(kPage + S(kProcedure) + "/", "eis_none").Status(), 403);
  // Still the one entry from the allowed request.
  EXPECT_EQ(LogRows("procedure", kProcedure, "view"), 1u);
  EXPECT_EQ(Get(kPage + "not-an-id/").Status(), 404);
  // An unreadable schema: one answer, the error page alone.
  schema_down_ = true;
  auto down = Get(kPage + S(kProcedure) + "/");
  EXPECT_EQ(down.Status(), 503);
  EXPECT_FALSE(Contains(down.Body(), "eis-procedure-page"));
  // The check builds its message from the same schema, so it fails the same way and must not add a
  // result to the error.
  auto check = Get("/registry/procedure/integration/validate/" + S(kProcedure) + "/");
  EXPECT_EQ(check.Status(), 503);
  EXPECT_FALSE(Contains(check.Body(), "Result"));
}

TEST_F(EisProcedurePages, AnEmptyReasonShowsThePageAgainAndWritesNoRow) {
  auto w = Post(kPage + S(kProcedure) + "/", {{Name("update_reason"), ""}});
  ASSERT_EQ(w.Status(), 200) << w.Body();
  // An empty reason is answered with status 200 and the form, not with an error status. It counts
  // as a view of the page and not as an action.
  EXPECT_TRUE(Contains(w.Body(), "Поле не должно быть пустым"));
  EXPECT_EQ(Rows("procedure"), 0u);
  EXPECT_EQ(LogRows("procedure", kProcedure, "view"), 1u);
  EXPECT_EQ(LogRows("procedure", kProcedure, "action"), 0u);
}

TEST_F(EisProcedurePages, AnAcceptedPostSendsTheChosenFilesWithTheReason) {
  const auto ids = Files("procedure", kProcedure, 2);
  ASSERT_EQ(ids.size(), 2u);
  // The form sends plain file ids, not encrypted ones.
  const std::string a = std::to_string(ids[0]), b = std::to_string(ids[1]);
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
    std::vector<std::string> sent;  // names, in the storage's order
  };
  // The last case posts b, 999999, a, b. The answer is f0.txt, f1.txt: the selection filters the
  // storage's own list, so the order posted has no effect, the repeated b appears once and the
  // unknown id falls away.
  for (const Case& c : std::vector<Case>{
           {"none chosen", {}, {}},
           {"the second", {b}, {"f1.txt"}},
           {"the storage's order, twice and unknown ids ignored", {b, "999999", a, b}, {"f0.txt", "f1.txt"}},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> post = {{Name("update_reason"), "уточнение"}};
    for (const auto& f : c.chosen) post.emplace_back(Name("files") + "[]", f);
    // Rows pile up over the three cases, so the count is compared with the one before the post.
    const auto before = Rows("procedure");
    auto w = Post(kPage + S(kProcedure) + "/", post);
    ASSERT_EQ(w.Status(), 302) << w.Body();
    // Without the closing slash.
    EXPECT_EQ(w.Header().Get("Location"), kPage + S(kProcedure));
    EXPECT_EQ(Rows("procedure"), before + 1);
    const auto [state, m] = Sent("procedure");
    EXPECT_EQ(state, "1");
    EXPECT_EQ(m["ModificationDescription"], "уточнение");
    std::vector<std::string> names;
    // Uses at(), which throws if the member is absent, so an empty choice must still produce a
    // "files" list.
    for (const auto& f : m.at("files")) names.push_back(f.at("name").get<std::string>());
    EXPECT_EQ(names, c.sent);
    // Plan errors (no lot items, no customer codes) do not hold the send back.
    EXPECT_EQ(m["Id"], kProcedure);
  }
  // One action per accepted post. The redirect itself logs no view, and this is checked before the
  // page is opened below.
  EXPECT_EQ(LogRows("procedure", kProcedure, "action"), 3u);
  EXPECT_EQ(LogRows("procedure", kProcedure, "view"), 0u);
  // The page shows the newest row.
  auto page = Get(kPage + S(kProcedure) + "/");
  EXPECT_TRUE(Contains(page.Body(), "data-test=\"eis-message\" data-state=\"1\""));
  // Each of the three sends got its own message id from the bridge.
  EXPECT_EQ(Count("SELECT count(*) FROM integration.results WHERE entity = 'procedure' AND bridge_message_id <> ''"),
            3u);
}

TEST_F(EisProcedurePages, AFailedUploadEndsTheRowAt999) {
  const auto ids = Files("procedure", kProcedure, 1);
  // Points the stored file at a path where nothing lies. The post does not notice and still
  // redirects; the failure appears when the sender tries to deliver the file.
  One("UPDATE files.files SET file_path = '/protected/nowhere' WHERE file_id = $1 RETURNING 1", db::Args(ids[0]));
  auto w = Post(kPage + S(kProcedure) + "/",
                {{Name("update_reason"), "файл"}, {Name("files") + "[]", std::to_string(ids[0])}});
  ASSERT_EQ(w.Status(), 302) << w.Body();
  const auto [state, m] = Sent("procedure");
  EXPECT_EQ(state, "999");
  // The reason for the failure is kept in the row, and the page below shows it as a violation.
  EXPECT_NE(One("SELECT response_message::text FROM integration.results WHERE entity = 'procedure'"), "{}");
  auto page = Get(kPage + S(kProcedure) + "/");
  EXPECT_TRUE(Contains(page.Body(), "data-test=\"eis-violation\""));
}

TEST_F(EisProcedurePages, TheCheckAnswersTheBridgesFindingsAndStoresNothing) {
  const std::string check = "/registry/procedure/integration/validate/" + S(kProcedure) + "/";
  // Findings do not change the status: the answer is 200 with a Result either way. A Result
  // without "verrors" is turned into an empty list.
  const auto findings = [&](const std::string& who) {
    auto w = Get(check, who);
    EXPECT_EQ(w.Status(), 200) << w.Body();
    const json answer = json::parse(w.Body(), nullptr, false);
    EXPECT_TRUE(answer.contains("Result")) << w.Body();
    return answer.value("Result", json::object()).value("verrors", json::array());
  };
  // The fixture's procedure has no customer codes nor lot items, which the stand-in names.
  const json before = findings("eis_full");
  ASSERT_FALSE(before.empty());
  // Without a purchase method nor a delivery place more required members are missing.
  One("UPDATE procedure_1.procedures SET meta_info = meta_info #- '{form_values,place}'"
      " #- '{form_values,VO6fyzrfF4zCu4gEhFTR}' WHERE id = $1 RETURNING 1",
      db::Args(kProcedure));
  const json after = findings("eis_full");
  // Compares the number of findings alone; the exact field names are covered by the test that
  // opens one gap at a time.
  EXPECT_GT(after.size(), before.size()) << after.dump();
  // The check ran twice by now and has left neither a results row nor a log entry.
  EXPECT_EQ(Rows("procedure"), 0u);
  EXPECT_EQ(LogRows("procedure", kProcedure, "view"), 0u);
  EXPECT_EQ(LogRows("procedure", kProcedure, "action"), 0u);
  EXPECT_EQ(Get(check, "eis_none").Status(), 403);
}

// The fields the bridge's check names, in its order.
std::vector<std::string> Fields(const json& findings) {
  std::vector<std::string> out;
  // A finding without a field becomes an empty string instead of being dropped, so it still makes
  // a comparison fail.
  for (const auto& f : findings) out.push_back(f.value("field", std::string()));
  return out;
}

TEST_F(EisProcedurePages, AFullyMappedProcedureOfTwoLotsPassesTheBridgesCheck) {
  // Fills both things the plain fixture lacks, the codes and the lots' lines.
  Complete();
  const std::string check = "/registry/procedure/integration/validate/" + S(kProcedure) + "/";
  auto w = Get(check);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  const json result = json::parse(w.Body(), nullptr, false).value("Result", json::object());
  EXPECT_EQ(result.value("isvalid", false), true) << w.Body();
  // A valid answer leaves the list out altogether instead of sending it empty.
  EXPECT_FALSE(result.contains("verrors")) << w.Body();
  // The page shows no findings of its own either.
  auto page = Get(kPage + S(kProcedure) + "/");
  ASSERT_EQ(page.Status(), 200) << page.Body();
  EXPECT_TRUE(Contains(page.Body(), "data-test=\"eis-total-errors\">0<")) << page.Body();
  EXPECT_TRUE(Contains(page.Body(), "&quot;Inn&quot;: &quot;7701234567&quot;"));

  // Sent, it is taken by the stand-in and published; the refresh brings the state and the address.
  ASSERT_EQ(Post(kPage + S(kProcedure) + "/", {{Name("update_reason"), "первая"}}).Status(), 302);
  const auto [state, m] = Sent("procedure");
  EXPECT_EQ(state, "1");
  ASSERT_EQ(m.value("Lots", json::array()).size(), 2u) << m.dump();
  // Index 1 is the second lot. Checking it shows that lines are gathered for more than the first.
  EXPECT_EQ(m.at("Lots").at(1).value("LotItems", json::array()).size(), 2u) << m.dump();
  // Two steps take the message to the state the refresh is to find: 5 here, and 2 in the test
  // where the incomplete message is refused.
  bridge_->Advance();
  bridge_->Advance();
  // Moves the next poll into the past, so the row is due and the refresh does not pass it by.
  One("UPDATE integration.results SET next_poll_at = now() - interval '1 second' RETURNING 1");
  ASSERT_EQ(Get("/registry/procedure/integration/eis_update_states_proc/" + S(kProcedure) + "/").Status(), 302);
  EXPECT_EQ(One("SELECT obj_state FROM integration.results WHERE entity = 'procedure'"), "5");
  EXPECT_TRUE(Contains(Get(kPage + S(kProcedure) + "/").Body(), "Опубликовано на ЕИС"));
}

// Starts from a full procedure, removes one thing and expects exactly the findings that follow
// from it, in the bridge's order.
TEST_F(EisProcedurePages, TheCheckNamesEachGapOfAnOtherwiseFullProcedure) {
  const std::string check = "/registry/procedure/integration/validate/" + S(kProcedure) + "/";
  struct Case {
    const char* name;
    std::string gap;  // a statement that takes one thing away
    std::vector<std::string> fields;
  };
  const std::string org = std::to_string(Organisation().org), lot_b = std::to_string(kLotB);
  // A gap is named as often as the message repeats the value. The delivery place is one form value
  // of the procedure but goes into both lots, so it is reported for Lots[0] and Lots[1]; lot
  // indexes count from 0.
  for (const Case& c : std::vector<Case>{
           {"no INN", "UPDATE passport.codes SET code_inn = '' WHERE organization_id = " + org, {"Customer.Inn"}},
           {"no codes at all",
            "UPDATE passport.codes SET code_inn = '', code_kpp = '', code_ogrn = '', code_iko = ''"
            " WHERE organization_id = " +
                org,
            {"Customer.Iko", "Customer.Inn", "Customer.Kpp", "Customer.Ogrn"}},
           {"the second lot without lines",
            "DELETE FROM specification.items WHERE object = specification.get_working_object('procedure_lot', " +
                lot_b + ", " + org + ")",
            {"Lots[1].LotItems"}},
           {"no delivery place",
            "UPDATE procedure_1.procedures SET meta_info = meta_info #- '{form_values,place}' WHERE id = " +
                std::to_string(kProcedure),
            {"Lots[0].DeliveryPlace", "Lots[1].DeliveryPlace"}},
       }) {
    SCOPED_TRACE(c.name);
    // Complete() adds lines each time, so the previous case's lines go first.
    One("DELETE FROM specification.items RETURNING 1");
    // Puts back the form values, as a case may have removed the delivery place.
    One("UPDATE procedure_1.procedures SET meta_info = $2::jsonb WHERE id = $1 RETURNING 1",
        db::Args(kProcedure, json({{"form_values",
                                    {{"tender_object", {{"v", "Бумага"}}},
                                     {"place", {{"v", "г. Москва"}}},
                                     {"VO6fyzrfF4zCu4gEhFTR", {{"v", "4"}}}}}})
                                 .dump()));
    Complete();
    // The gap has to come after Complete(), which would otherwise fill it again. RETURNING is
    // appended to the text, so a gap must be a single statement that can end with it.
    One(c.gap + " RETURNING 1");
    auto w = Get(check);
    ASSERT_EQ(w.Status(), 200) << w.Body();
    const json result = json::parse(w.Body(), nullptr, false).value("Result", json::object());
    EXPECT_FALSE(result.value("isvalid", false));
    EXPECT_EQ(Fields(result.value("verrors", json::array())), c.fields) << w.Body();
  }
  // Four checks, and still no row to be sent.
  EXPECT_EQ(Rows("procedure"), 0u);
}

TEST_F(EisProcedurePages, TheRefreshPollsAndRedirectsWithTheIdEscaped) {
  // The procedure is left incomplete on purpose: an accepted post does not wait for the bridge's
  // findings.
  ASSERT_EQ(Post(kPage + S(kProcedure) + "/", {{Name("update_reason"), "первая"}}).Status(), 302);
  (void)Sent("procedure");
  bridge_->Advance();
  bridge_->Advance();
  One("UPDATE integration.results SET next_poll_at = now() - interval '1 second' RETURNING 1");
  auto w = Get("/registry/procedure/integration/eis_update_states_proc/" + S(kProcedure) + "/");
  ASSERT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(w.Header().Get("Location"), kPage + S(kProcedure) + "/");
  // The stand-in refuses the fixture's message (no customer codes, no lot items); the refresh
  // brings its state.
  EXPECT_EQ(One("SELECT obj_state FROM integration.results WHERE entity = 'procedure'"), "2");
  // The id goes into the redirect as it stood in the address, with its percent signs escaped
  // again: "%0D" becomes "%250D" and ":" becomes "%3A". The header therefore never holds a real
  // line break, and even an id that names nothing gets its redirect.
  auto odd = Get("/registry/procedure/integration/eis_update_states_proc/a%0D%0ASet-Cookie:x/");
  ASSERT_EQ(odd.Status(), 302);
  EXPECT_EQ(odd.Header().Get("Location"), kPage + "a%250D%250ASet-Cookie%3Ax/");
  // The protocol's refresh leads back to the protocol page, and does so without a container having
  // been made here.
  auto protocol = Get("/registry/procedure/integration/eis_update_states_protocol/" + S(5) + "/");
  ASSERT_EQ(protocol.Status(), 302);
  EXPECT_EQ(protocol.Header().Get("Location"), kProtocol + S(5) + "/");
}

TEST_F(EisProcedurePages, AProtocolOnALotIsTheLotsAlone) {
  const auto files = Files("procedure_lot", kLotA, 1);
  const auto container = Container("procedure_lot", kLotA, files);
  // Both lots get a proposal, but the protocol belongs to lot A. Lot B's row is there to show that
  // it stays out of the message.
  One("INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info, rank) VALUES"
      " ($1, $3, '{\"state\": \"state_proposal_approved\"}', 1), ($2, $3, '{}', 2) RETURNING 1",
      db::Args(kLotA, kLotB, kProcedure));
  auto page = Get(kProtocol + S(container) + "/");
  ASSERT_EQ(page.Status(), 200) << page.Body();
  EXPECT_TRUE(Contains(page.Body(), "&quot;Протокол&quot; лота №1 процедуры №П-8"));
  // The types the catalog lists for method 4, one of them twice.
  EXPECT_TRUE(Contains(page.Body(), "<option value=\"21\">Протокол рассмотрения</option>"));
  EXPECT_FALSE(Contains(page.Body(), "Чужой протокол"));
  // Unlike the purchase page, opening the protocol page writes no view entry.
  EXPECT_EQ(LogRows("doc_container", container, "view"), 0u);
  EXPECT_EQ(Get(kProtocol + S(container) + "/", "eis_none").Status(), 403);

  // A type the catalog does not offer is refused; an empty one too.
  for (const std::string kind : {"23", "", "x"}) {
    SCOPED_TRACE(kind);
    // Type 23 exists in the catalogue but not for method 4, so it is refused just like the empty
    // and the non-numeric value. A refusal is the page again with status 200 and no row.
    auto refused = Post(kProtocol + S(container) + "/", {{Name("protocol_type"), kind}, {Name("update_reason"), "р"}});
    EXPECT_EQ(refused.Status(), 200);
    EXPECT_EQ(Rows("protocol"), 0u);
  }
  // Type 22 is offered twice for method 4, and choosing it still gives one message.
  auto w = Post(kProtocol + S(container) + "/", {{Name("protocol_type"), "22"},
                                                 {Name("update_reason"), "итоги"},
                                                 {Name("files") + "[]", std::to_string(files[0])}});
  ASSERT_EQ(w.Status(), 302) << w.Body();
  // Ends with a slash, unlike the redirect after a purchase post.
  EXPECT_EQ(w.Header().Get("Location"), kProtocol + S(container) + "/");
  const auto [state, m] = Sent("protocol");
  EXPECT_EQ(state, "1");
  EXPECT_EQ(m["Type"], 22);
  // The message's id is the container's; the lot appears under "Lots".
  EXPECT_EQ(m["Id"], container);
  EXPECT_EQ(m["ModificationDescription"], "итоги");
  ASSERT_EQ(m["files"].size(), 1u);
  EXPECT_EQ(m["files"][0]["name"], "f0.txt");
  // Just the container's own lot with its one proposal. Approved and ranked 1, that proposal comes
  // out as both accepted and winning.
  ASSERT_EQ(m["Lots"].size(), 1u);
  EXPECT_EQ(m["Lots"][0]["Id"], kLotA);
  ASSERT_EQ(m["Lots"][0]["Offers"].size(), 1u);
  EXPECT_EQ(m["Lots"][0]["Offers"][0]["Accepted"], 1);
  EXPECT_EQ(m["Lots"][0]["Offers"][0]["WinnerIndication"], 1);
  EXPECT_EQ(m["SignDate"], "2024-03-05");
  EXPECT_EQ(LogRows("doc_container", container, "action"), 1u);
}

TEST_F(EisProcedurePages, AProtocolOnTheProcedureCoversItsLots) {
  const auto container = Container("procedure", kProcedure);
  auto page = Get(kProtocol + S(container) + "/");
  ASSERT_EQ(page.Status(), 200) << page.Body();
  // The heading for a container on the procedure names no lot.
  EXPECT_TRUE(Contains(page.Body(), "&quot;Протокол&quot; документа №"));
  EXPECT_TRUE(Contains(page.Body(), "data-test=\"eis-no-documents\""));
  auto w = Post(kProtocol + S(container) + "/", {{Name("protocol_type"), "21"}, {Name("update_reason"), "р"}});
  ASSERT_EQ(w.Status(), 302) << w.Body();
  const auto [state, m] = Sent("protocol");
  EXPECT_EQ(state, "1");
  // With no files the member is an empty list, not left out.
  EXPECT_EQ(m["files"], json::array());
  // Both lots are covered although the container is attached to neither.
  EXPECT_EQ(m["Lots"].size(), 2u);
  // Purchase method 0: nothing is offered and nothing can be sent.
  One("UPDATE procedure_1.procedures SET meta_info = jsonb_set(meta_info, '{form_values,VO6fyzrfF4zCu4gEhFTR}',"
      " '{\"v\": \"0\"}') WHERE id = $1 RETURNING 1",
      db::Args(kProcedure));
  auto none = Get(kProtocol + S(container) + "/");
  EXPECT_FALSE(Contains(none.Body(), "<option value=\"21\""));
  // The very same form was accepted a moment ago. The offer is worked out again from the
  // procedure's present method, so a type that was valid earlier is now refused.
  EXPECT_EQ(
      Post(kProtocol + S(container) + "/", {{Name("protocol_type"), "21"}, {Name("update_reason"), "р"}}).Status(),
      200);
  // The one row is from the accepted post above.
  EXPECT_EQ(Rows("protocol"), 1u);
}

TEST_F(EisProcedurePages, AContainerOfAKindWithoutADocumentClientIsNotFound) {
  const auto container = Container("procedure_lot", kLotA);
  // Shows first that the container opens normally, so the 404 below is due to the removed client.
  ASSERT_EQ(Get(kProtocol + S(container) + "/").Status(), 200);
  BuildApp(false);
  EXPECT_EQ(Get(kProtocol + S(container) + "/").Status(), 404);
  // An id that cannot be decoded gives the same answer as a missing container.
  EXPECT_EQ(Get(kProtocol + "zz/").Status(), 404);
}

}  // namespace
}  // namespace procedure_eis_pages_test
