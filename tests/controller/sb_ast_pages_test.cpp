// The trading-platform pages over the real auth, storage, references and commission services,
// the back end's stand-in and the bridge's stand-in served in-process, with the real sender
// and polls: what a send puts into the message, the row written before the send and the
// failure it keeps, versions, the protocol's kinds and refusals, and the refreshes.
#include "controller/registry/procedure/integration/sb_ast/sb_ast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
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
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "platform/record/json_decode.h"
#include "services/commission/server.h"
#include "services/integration/bridge/client.h"
#include "services/integration/bridge/component_bridge.h"
#include "services/procedure/client.h"
#include "services/references/server.h"
#include "services/storage/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/upload.h"
#include "tools/standins/backend/standin.h"
#include "tools/standins/bridge/standin.h"

namespace sb_ast_pages_test {
namespace {

namespace ci = components::integration;
namespace sbp = controller::registry::procedure::integration::sb_ast;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;

// Fixed ids let the tests assert literal values, such as the 9701 expected in the message's
// TolmId. kType is at once the procedure template's id and the object_id that container types are
// registered under.
constexpr std::uint64_t kProcedure = 9701, kLotA = 9711, kLotB = 9712, kType = 77;
// The link between a user and a container's rights: sb_full is created with this role and sb_none
// with 0, and Container() builds the right "56001.right_doc_container_files" from it.
constexpr std::uint64_t kDocRole = 56001;
const std::string kToken = "sb-pages-token";

std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

// Finds the schema by climbing from this source file: tests/controller/x.cpp to tests/controller,
// to tests, to the root. Moving the test to another depth means changing the number of
// parent_path() calls, and the source tree has to be present at run time.
base::Result<ci::formatter::Schema> FixtureSchema(std::string_view file) {
  const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  std::ifstream in(root / "tools" / "standins" / "bridge" / "fixtures" / "schemas" / std::string(file));
  ci::formatter::Schema s;
  // The stream is not checked on opening, so a file that can't be opened hands an empty text to
  // Unmarshal, whose error is what the caller gets.
  if (auto read = record::Unmarshal(std::string(std::istreambuf_iterator<char>(in), {}), s); !read)
    return std::unexpected(read.error());
  return s;
}

class SbAstPages : public controllertest::PageSuite {
 protected:
  // What outlives a single test. storage doubles as the sign that the suite's setup got through:
  // it is assigned only after the three services have started, and SetUp asserts on it.
  struct Shared {
    std::unique_ptr<testsupport::ScratchDir> dir;
    std::unique_ptr<testsupport::BackendPeer> files;
    std::shared_ptr<const services::storage::Client> storage;
    std::shared_ptr<const services::references::Client> refs;
    std::shared_ptr<const services::commission::Client> commission;
    std::map<std::string, std::uint64_t> logins;
  };
  // A function-local static is built on first use and would live until the program exits, so
  // TearDownTestSuite empties it by assignment.
  static Shared& S_() {
    static Shared s;
    return s;
  }

  // Each early return leaves Shared::storage null instead of failing here. SetUp then stops the
  // test, unless the base fixture has already skipped it.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // Loads just the layout's templates and those under procedure/integration/, so a page that
    // begins to use a template from elsewhere needs this filter widened.
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("procedure/integration/");
        },
        {controllertest::RegisterEncryptURL});
    if (!testsupport::PgEnv::Read()) return;
    auto& sh = S_();
    sh.dir = std::make_unique<testsupport::ScratchDir>();
    // One settings value goes to the storage server and to the client's Writer, and its directory
    // is the one the file peer reads. The uploads made by Files() are text/plain to match the
    // single allowed type.
    const lib::files::Settings files{.storage_dir = sh.dir->Path(), .allowed_types = {"text/plain"}};
    auto links = lib::files::Links::New("sbAstPagesLinks0sbAstPagesLinks1");
    if (!links) return;
    sh.files = std::make_unique<testsupport::BackendPeer>();
    // Plays the storage front: drops the query from the target, appends the path to the scratch
    // directory and returns the bytes. A path with no file behind it gets 404, which the failed
    // upload test relies on.
    sh.files->Answer([dir = sh.dir->Path()](http::Response& w, const http::Request& r) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      std::ifstream in(dir + path, std::ios::binary);
      if (path.find("..") != std::string::npos || !in) return w.WriteHeader(404);
      w.Write(std::string(std::istreambuf_iterator<char>(in), {}));
    });
    const std::string files_addr = sh.files->Url().substr(7, sh.files->Url().find('/', 7) - 7);
    auto storage = AddService("storage", [files, links = *links, files_addr](lib::rpc::Listener& l) {
      services::storage::InitServer({.pool = Pool(), .links = links, .settings = files, .server_addr = files_addr}, l,
                                    {});
    });
    auto refs = AddService("references", [](lib::rpc::Listener& l) {
      services::references::InitServer({.pool = Pool(), .ids = Ids()}, l, {});
    });
    auto commission = AddService("commission", [](lib::rpc::Listener& l) {
      services::commission::InitServer({.pool = Pool(), .ids = Ids()}, l, {});
    });
    // Assigns no client unless all three services came up, so a test never runs against a partly
    // built set.
    if (!storage || !refs || !commission) return;
    sh.storage =
        std::make_shared<const services::storage::Client>(storage, std::make_shared<const lib::files::Writer>(files));
    sh.refs = std::make_shared<const services::references::Client>(refs);
    sh.commission = std::make_shared<const services::commission::Client>(commission, Ids());
    // Both logins share one route role and differ in the document role. The map keeps their user
    // ids, because the rights in the procedure and lot rows are keyed by user id, not by login.
    const auto route = AddRouteRole("{5000}");
    sh.logins["sb_full"] = AddRoleUser("sb_full", route, kDocRole);
    sh.logins["sb_none"] = AddRoleUser("sb_none", route, 0);
    // The row updated is the one whose subdivision_id equals the organisation's id. The sender's
    // token lookup in BuildApp reads it back by organisation and subdivision.
    One("UPDATE subdivisions.subdivisions SET bridge_token = $2 WHERE subdivision_id = $1 RETURNING 1",
        db::Args(Organisation().org, kToken));
  }

  // The shared clients go before the base class tears down, since they were made over services
  // added through that base class.
  static void TearDownTestSuite() {
    S_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(S_().storage) << "services";
    // Clears what earlier tests left, so the tests can compare row and log counts with absolute
    // numbers. Proposals go before lots and lots before procedures, as each of these tables refers
    // to the next by id.
    for (std::string_view t : {"document_containers.documents", "configurator.document_containers",
                               "procedure_1.proposals", "procedure_1.lots", "procedure_1.procedures",
                               "integration.results", "commissions.sessions", "files.files", "event_log.log_entries"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    const std::uint64_t org = Organisation().org;
    // Maps a single schema field, Purchase.TypeId, to the form value type_id, which the procedure
    // inserted below fills with "3".
    const json mapping = {{"Purchase.TypeId", {{"Alias", "type_id"}, {"Label", "Способ"}}}};
    // Templates are not in the list of emptied tables, so the row may already exist. The conflict
    // branch also restores the mapping, which one test replaces with an empty object; without it
    // the outcome would depend on the order of the tests.
    One("INSERT INTO configurator.procedure_templates (id, template_name, organization_id, meta_info)"
        " VALUES ($1, 'Тип', $2, $3::jsonb) ON CONFLICT (id) DO UPDATE SET meta_info = EXCLUDED.meta_info,"
        " organization_id = EXCLUDED.organization_id RETURNING 1",
        db::Args(kType, org, json({{"integration", {{"procedure_sb", mapping}}}}).dump()));
    // sb_none may see the procedure's documents but lacks procedure_etp_integration_view, so a 403
    // for that login shows that the integration right itself is required.
    const json rights = {{Id("sb_full"), {"procedure_etp_integration_view", "procedure_documents_view"}},
                         {Id("sb_none"), {"procedure_documents_view"}}};
    // Status 5 keeps the "not signed on the platform" warning off the protocol page; the refusals
    // test sets it to 1 to make the warning appear.
    One("INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, meta_info, current_rights,"
        " etp_integration_status) VALUES ($1, $2, $3, 'П-7', $4::jsonb, $5::jsonb, 5) RETURNING 1",
        db::Args(kProcedure, org, kType,
                 json({{"form_values", {{"tender_object", {{"v", "Бумага"}}}, {"type_id", {{"v", "3"}}}}}}).dump(),
                 rights.dump()));
    // The lots grant no integration right to anyone, so access to the protocol page of a lot's
    // container has to come from the procedure's row.
    const json lot_rights = {{Id("sb_full"), {"lot_documents_view"}}};
    // Lot 2 is left without a tender_object, so the protocol that covers both lots is also built
    // over one with sparse form values.
    One("INSERT INTO procedure_1.lots (id, procedure_id, meta_info, current_rights) VALUES"
        " ($1, $3, '{\"lot_number\": {\"v\": \"1\"}, \"tender_object\": {\"v\": \"Бумага А4\"}}', $4::jsonb),"
        " ($2, $3, '{\"lot_number\": {\"v\": \"2\"}}', $4::jsonb) RETURNING 1",
        db::Args(kLotA, kLotB, kProcedure, lot_rights.dump()));
    BuildApp();
  }

  // How the app holds the lots' document client: served, left out, or a null entry.
  enum class LotClient { kServed, kNone, kNull };

  // The app, with the lots' document client as said.
  void BuildApp(LotClient lots = LotClient::kServed) {
    standins::bridge::Options options;
    options.tokens = {kToken};
    bridge_ = std::make_unique<standins::bridge::Standin>(std::move(options));
    bridge_peer_.Answer([this](http::Response& w, const http::Request& r) { bridge_->Serve(w, r); });
    const std::string url = bridge_peer_.Url();
    bridge_peer_.Locator().Set("bridge", url.substr(0, url.size() - 4));
    services::integration::bridge::Options bo;
    // The storage service was given an address without a scheme, and the peer behind it speaks
    // plain http, so the scheme has to be stated here.
    bo.storage_scheme = "http";
    bridge_client_ = std::make_unique<services::integration::bridge::Client>(bridge_peer_.Locator(), nullptr, bo);
    auto bridge = services::integration::bridge::ForComponents(*bridge_client_);
    // The token lookup gives an empty string both when the subdivision has no row and when its
    // token is null; only a failed query becomes an error.
    sender_ = std::make_shared<ci::Sender>(
        Pool(), bridge,
        [](std::uint64_t o, std::uint64_t s) -> base::Result<std::string> {
          auto rows = Pool().Exec(
              "SELECT coalesce(bridge_token, '') AS t FROM subdivisions.subdivisions WHERE organization_id = $1"
              " AND subdivision_id = $2",
              db::Args(o, s));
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

    backend_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    backend_peer_.Answer([s = backend_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    auto backend = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(backend_peer_.Locator(), lib::backend::Family::kProcedure,
                                                        "procedure"),
        Ids());
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.storage = S_().storage;
    deps.clients.refs = S_().refs;
    deps.clients.commission = S_().commission;
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(backend);
    // Keyed by the kind of object a container belongs to, the same strings that Container() and
    // Files() take. The protocol page finds the client for a container's owner here.
    deps.clients.document_entity_clients = {
        {"procedure",
         std::make_shared<middleware::deps::BackendObjects<services::procedure::Client>>(deps.clients.procedure)},
        {"procedure_lot", std::make_shared<middleware::deps::BackendObjects<services::procedure::LotClient>>(
                              std::make_shared<const services::procedure::LotClient>(backend))},
    };
    // Both changes come after the full map is built and before deps goes to the route, so the app
    // sees either a missing key or a key holding null.
    if (lots == LotClient::kNone) deps.clients.document_entity_clients.erase("procedure_lot");
    if (lots == LotClient::kNull) deps.clients.document_entity_clients["procedure_lot"] = nullptr;
    deps.pool = Pool();
    deps.integration_sender = sender_;
    deps.integration_polls = polls_;
    controller::common::DocumentGUIData header(
        {.demands = nullptr, .contracts = nullptr, .ids = Ids(), .demand_menu = nullptr, .contract_menu = nullptr});
    // Stands in for the schema lookup: the first argument is ignored, SBPurchase gives the
    // purchase schema and any other name gives the protocol schema.
    sbp::Handles handles{.GetSchema = [](std::uint64_t, std::string_view name) {
      return FixtureSchema(name == "SBPurchase" ? "sb_purchase.json" : "SB.GenericProtocol.json");
    }};
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, sbp::Route(deps, std::move(header), std::move(handles))));
  }

  // The id as text, because JSON object keys in current_rights are strings. An unknown login
  // throws from at() instead of adding an entry.
  std::string Id(const std::string& login) { return std::to_string(S_().logins.at(login)); }
  // Fills only the user and organisation ids, for direct calls to the stores and clients; requests
  // to the app go through a real sign-in.
  lib::auth::User User(const std::string& login = "sb_full") {
    lib::auth::User u;
    u.UserID = S_().logins.at(login);
    u.OrganizationID = Organisation().org;
    return u;
  }
  // Signs in once per login and keeps the cookies for the rest of the test. The session must stay
  // the same between calls, because Name() derives the posted field names from it.
  std::string Cookies(const std::string& login) {
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  // The posted name of a form key for the user.
  std::string Name(const std::string& key, const std::string& login = "sb_full") {
    // The field name depends on the session, so a form must be posted with the login that its
    // names were made for; both helpers default to sb_full.
    return controllertest::InputName(key + SessionOf(Cookies(login)));
  }
  http::Response Get(const std::string& target, const std::string& login = "sb_full") {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  // Takes a list of pairs and not a map, so that a key can repeat in a set order, as "files[]"
  // does when several files are chosen.
  http::Response Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& values,
                      const std::string& login = "sb_full") {
    std::string body;
    for (const auto& [k, v] : values)
      body += (body.empty() ? "" : "&") + controllertest::Escape(k) + "=" + controllertest::Escape(v);
    return Serve(*app_, Req("POST", target, body, Cookies(login)));
  }

  // Stored files of the object through the client.
  std::vector<std::uint64_t> Files(const std::string& kind, std::uint64_t object, std::size_t n) {
    // Makes files f0.txt, f1.txt and so on, and the tests tell stored files apart by these names.
    // A failed upload is recorded and gives an empty list, so check the size before indexing where
    // the ids matter.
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

  // A container of the kind on the owner, with the stored files and the document date.
  std::uint64_t Container(const std::string& kind, std::uint64_t owner, const std::vector<std::uint64_t>& files = {},
                          bool dated = true) {
    // The right is spelled role, dot, right name, here "56001.right_doc_container_files", so it
    // reaches users holding kDocRole.
    const json meta = {{"rights", {std::to_string(kDocRole) + ".right_doc_container_files"}}};
    // Each call registers a new container type under the template, then extends the owner with a
    // container of that type. SetUp clears both tables.
    const auto type = std::stoull(
        One("INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)"
            " VALUES ('Протокол', $1, $2, $3, $4::jsonb) RETURNING id",
            db::Args(Organisation().org, kind, kType, meta.dump())));
    auto id = Store().Extend(User(), kind, owner, type);
    EXPECT_THAT(id, IsOk());
    if (!id) return 0;
    // The links and the date are set within one Update. If a file can't be read the callback
    // returns its error, which fails the expectation below, though the container's id is still
    // returned.
    auto saved = Store().Update(User(), *id, [&](components::procedure::documents::DocContainer& d) -> base::Result<> {
      for (std::uint64_t f : files) {
        auto file = S_().storage->GetFile(f, User());
        if (!file) return std::unexpected(file.error());
        d.LinkedFiles.push_back(file->FileData);
      }
      if (dated) d.DocumentDate = lib::sql::Date::Civil(2024, 3, 5);
      return {};
    });
    EXPECT_THAT(saved, IsOk());
    return *id;
  }

  std::uint64_t Count(const std::string& sql, const db::Params& p = {}) { return std::stoull(One(sql, p)); }
  std::uint64_t Rows(const std::string& entity) {
    return Count("SELECT count(*) FROM integration.results WHERE entity = $1", db::Args(entity));
  }
  // Takes the newest row by id, so a test that sends several times reads the message of its latest
  // send. The text is the stored request, not what the bridge answered.
  json LastMessage(const std::string& entity) {
    return json::parse(
        One("SELECT request_message::text FROM integration.results WHERE entity = $1"
            " ORDER BY id DESC LIMIT 1",
            db::Args(entity)));
  }
  // The pages' own entries (the storage logs its reads of the files apart).
  std::uint64_t LogRows(const std::string& object, std::uint64_t id, const std::string& type) {
    // Counts by object, id, entry type and this page's tag together. Dropping the tag condition
    // would let entries written by other components into the exact counts.
    return Count(
        "SELECT count(*) FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = $1 AND O.object_value = $2 AND E.log_type = $3 AND $4 = ANY (E.log_tags)",
        db::Args(object, id, type, std::string(sbp::kLogTag)));
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  // Members are destroyed in reverse order, so this order matters: the peers outlive the client
  // built on their locator, that client outlives the sender and polls that call through it, and
  // the app goes before them.
  testsupport::BackendPeer bridge_peer_, backend_peer_;
  std::unique_ptr<standins::bridge::Standin> bridge_;
  std::unique_ptr<services::integration::bridge::Client> bridge_client_;
  std::shared_ptr<ci::Sender> sender_;
  std::shared_ptr<const ci::Polls> polls_;
  std::shared_ptr<standins::backend::Standin> backend_;
  std::unique_ptr<diverere::App> app_;
  // Belongs to the fixture object, so it starts empty in each test and the first request of a
  // login signs in again.
  std::map<std::string, std::string> cookies_;
};

const std::string kPage = "/registry/procedure/integration/sb/";
const std::string kProtocol = "/registry/procedure/integration/sb_protocol/";

// Needs no fixture and no database: it calls the page's two formatting helpers directly.
TEST(SbAstDates, CreatedAtOfTheStoredFile) {
  // Today's date in UTC, the clock's days cut to a calendar date, which is the expected fallback
  // for a creation time that can't be read.
  const std::string today = [] {
    const std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
  }();
  // Only a real day with a valid time after a space keeps its date. 29 February passes in 2024, a
  // leap year, and fails in 2023; a "T" separator, hour 24, a missing time and an empty string
  // also fall back to today.
  for (const auto& [created, want] : std::vector<std::pair<std::string, std::string>>{
           {"2024-03-05 23:59:59", "2024-03-05"},
           {"2024-02-29 00:00:00", "2024-02-29"},
           {"2023-02-29 00:00:00", today},
           {"2024-03-05T10:00:00", today},
           {"2024-03-05 24:00:00", today},
           {"2024-03-05", today},
           {"", today},
       }) {
    SCOPED_TRACE(created);
    EXPECT_EQ(sbp::CreatedDate(created), want);
  }
  lib::commission::Session s;
  s.SessionID = 12;
  s.DateStart = lib::sql::Date::Civil(2019, 3, 5);
  EXPECT_EQ(sbp::SessionOption(s), "Заседаие №12 от 05.03.2019");
}

TEST_F(SbAstPages, ThePageShowsTheMessageAndLogsAView) {
  Files("procedure", kProcedure, 1);
  auto w = Get(kPage + S(kProcedure) + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"sb-procedure-page\""));
  // The message is shown as JSON text inside HTML, so its quotes appear as &quot; and the check
  // has to look for them in that form.
  EXPECT_TRUE(Contains(w.Body(), "&quot;TolmId&quot;: 9701"));
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"sb-file\""));
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"sb-no-messages\""));
  EXPECT_EQ(LogRows("procedure", kProcedure, "view"), 1u);
  // Without the right: refused once the procedure is read, nothing logged.
  EXPECT_EQ(Get(kPage + S(kProcedure) + "/", "sb_none").Status(), 403);
  EXPECT_EQ(LogRows("procedure", kProcedure, "view"), 1u);
  // An id that does not decode is procedure 0, which the back end does not have.
  EXPECT_EQ(Get(kPage + "not-an-id/").Status(), 404);
  // A procedure type without the platform's mapping still shows its page with the row.
  One("UPDATE configurator.procedure_templates SET meta_info = '{}' WHERE id = $1 RETURNING 1", db::Args(kType));
  auto unmapped = Get(kPage + S(kProcedure) + "/");
  ASSERT_EQ(unmapped.Status(), 200);
  EXPECT_TRUE(Contains(unmapped.Body(), "Получение маппинга схемы"));
  EXPECT_TRUE(Contains(unmapped.Body(), "Сборка данных процедуры"));
  EXPECT_TRUE(Contains(unmapped.Body(), "data-test=\"sb-no-documents\"") == false);
}

TEST_F(SbAstPages, TheSendListsTheChosenFiles) {
  const auto ids = Files("procedure", kProcedure, 2);
  ASSERT_EQ(ids.size(), 2u);
  const std::string a = std::to_string(ids[0]), b = std::to_string(ids[1]);
  struct Case {
    const char* name;
    std::vector<std::string> files, changes;
    std::vector<std::string> listed, changed;  // the stored files the entries name, in order
  };
  // Here a is f0.txt and b is f1.txt. Posting b, 999999, a lists a then b, so the order comes from
  // storage and the unknown id drops out, yet posting b twice lists it twice.
  for (const Case& c : std::vector<Case>{
           {"nothing chosen", {}, {}, {}, {}},
           {"one in both lists", {a}, {a}, {a}, {a}},
           {"one chosen twice", {b, b}, {}, {b, b}, {}},
           {"storage order, an unknown id ignored", {b, "999999", a}, {b}, {a, b}, {b}},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> post = {{Name("update_reason"), "уточнение"}};
    for (const auto& f : c.files) post.emplace_back(Name("files") + "[]", f);
    for (const auto& f : c.changes) post.emplace_back(Name("filesChanges") + "[]", f);
    // Rows pile up across the cases of this one test, so each case compares with the count taken
    // just before its own post.
    const auto before = Rows("procedure");
    auto w = Post(kPage + S(kProcedure) + "/", post);
    ASSERT_EQ(w.Status(), 302) << w.Body();
    // The redirect after a send has no trailing slash, unlike the one after a refresh.
    EXPECT_EQ(w.Header().Get("Location"), kPage + S(kProcedure));
    EXPECT_EQ(Rows("procedure"), before + 1);
    const json m = LastMessage("procedure");
    auto names = [&](const json& entries) {
      std::vector<std::string> out;
      for (const auto& e : entries) out.push_back(e.at("Name").get<std::string>());
      return out;
    };
    auto want = [&](const std::vector<std::string>& files) {
      std::vector<std::string> out;
      for (const auto& f : files) out.push_back(f == a ? "f0.txt" : "f1.txt");
      return out;
    };
    EXPECT_EQ(names(m.at("Files")), want(c.listed));
    EXPECT_EQ(m.at("ChangeInfo").at("Reason"), "уточнение");
    EXPECT_EQ(names(m.at("ChangeInfo").at("Files")), want(c.changed));
    // JSON keys are case-sensitive: the message carries "Files", and the form's own key "files"
    // must not slip in beside it.
    EXPECT_FALSE(m.contains("files"));
    for (const auto& e : m.at("Files")) EXPECT_EQ(e.at("CreatedAt").get<std::string>().size(), 10u);
    // One stored file keeps one LocalId however often it is named. The two checks cover a repeat
    // within Files and the same file in both Files and ChangeInfo; the last case skips the second,
    // as its lists start with a and b.
    if (c.listed.size() == 2 && c.listed[0] == c.listed[1]) {
      EXPECT_EQ(m["Files"][0]["LocalId"], m["Files"][1]["LocalId"]);
    }
    if (!c.listed.empty() && !c.changed.empty() && c.listed[0] == c.changed[0]) {
      EXPECT_EQ(m["Files"][0]["LocalId"], m["ChangeInfo"]["Files"][0]["LocalId"]);
    }
    EXPECT_EQ(One("SELECT obj_state FROM integration.results WHERE entity = 'procedure' ORDER BY id DESC LIMIT 1"),
              "1");
  }
  // One action entry for each of the four cases, and no view entry, since a successful post
  // redirects without showing the page.
  EXPECT_EQ(LogRows("procedure", kProcedure, "action"), 4u);
  EXPECT_EQ(LogRows("procedure", kProcedure, "view"), 0u);
  // Not yet published: all four rows are one version, and the page lists the last alone.
  EXPECT_EQ(Count("SELECT count(DISTINCT message_version) FROM integration.results WHERE entity = 'procedure'"), 1u);
  // Counts the message marks in the HTML by searching on from one past each hit. Four rows are
  // stored, so a single mark shows that the page folds a version's rows into its latest.
  auto page = Get(kPage + S(kProcedure) + "/");
  std::size_t rows = 0;
  for (auto at = page.Body().find("data-test=\"sb-message\""); at != std::string::npos;
       at = page.Body().find("data-test=\"sb-message\"", at + 1))
    ++rows;
  EXPECT_EQ(rows, 1u);
}

TEST_F(SbAstPages, AFormThatDoesNotParseSendsNothing) {
  const auto ids = Files("procedure", kProcedure, 1);
  // "1x" is not a whole number, so the form is refused before any row is written. The answer is
  // the page itself, which is why 200 comes with a view entry.
  auto w = Post(kPage + S(kProcedure) + "/", {{Name("files") + "[]", "1x"}});
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(Rows("procedure"), 0u);
  EXPECT_EQ(LogRows("procedure", kProcedure, "view"), 1u);
  (void)ids;
}

TEST_F(SbAstPages, AFailedSendKeepsItsRowAt999AndShowsTheText) {
  ASSERT_THAT(bridge_client_->send(services::integration::bridge::Token(kToken), "control/fail",
                                   json{{"path", "/request"}, {"times", 1}}),
              IsOk());
  auto w = Post(kPage + S(kProcedure) + "/", {});
  EXPECT_EQ(w.Status(), 502);
  EXPECT_TRUE(Contains(w.Body(), "failing on request: /request")) << w.Body();
  // The row exists although the send failed, because it is written first and then marked 999. The
  // action entry is logged only on success, so its count stays at zero.
  EXPECT_EQ(Rows("procedure"), 1u);
  EXPECT_EQ(One("SELECT obj_state FROM integration.results WHERE entity = 'procedure'"), "999");
  EXPECT_EQ(LogRows("procedure", kProcedure, "action"), 0u);
  // A file the storage front does not serve fails the upload the same way.
  const auto ids = Files("procedure", kProcedure, 1);
  // Points the stored file at a path the peer has nothing for, so the upload gets 404. The total
  // of two rows at 999 is this send plus the one before.
  One("UPDATE files.files SET file_path = '/protected/nowhere' WHERE file_id = $1 RETURNING 1", db::Args(ids[0]));
  auto upload = Post(kPage + S(kProcedure) + "/", {{Name("files") + "[]", std::to_string(ids[0])}});
  EXPECT_EQ(upload.Status(), 502);
  EXPECT_EQ(Count("SELECT count(*) FROM integration.results WHERE obj_state = 999"), 2u);
}

TEST_F(SbAstPages, TheRefreshPollsAndRedirectsWithTheIdEscaped) {
  ASSERT_EQ(Post(kPage + S(kProcedure) + "/", {}).Status(), 302);
  bridge_->Advance();
  bridge_->Advance();
  One("UPDATE integration.results SET next_poll_at = now() - interval '1 second' RETURNING 1");
  auto w = Get("/registry/procedure/integration/sb_update_states_proc/" + S(kProcedure) + "/");
  ASSERT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(w.Header().Get("Location"), kPage + S(kProcedure) + "/");
  EXPECT_EQ(One("SELECT obj_state FROM integration.results WHERE entity = 'procedure'"), "5");
  // The id holds an encoded line break. The redirect keeps it undecoded and turns "%" into "%25"
  // and ":" into "%3A", so no line break reaches the Location header; that the id names no
  // procedure does not stop the redirect.
  auto odd = Get("/registry/procedure/integration/sb_update_states_proc/a%0D%0ASet-Cookie:x/");
  ASSERT_EQ(odd.Status(), 302);
  // The id as it came, every byte outside the plain ones escaped once more.
  EXPECT_EQ(odd.Header().Get("Location"), kPage + "a%250D%250ASet-Cookie%3Ax/");
  // SetUp emptied the containers and this test adds none, so the redirect is given without a
  // container behind the id.
  auto protocol = Get("/registry/procedure/integration/sb_update_states_protocol/" + S(5) + "/");
  ASSERT_EQ(protocol.Status(), 302);
  EXPECT_EQ(protocol.Header().Get("Location"), kProtocol + S(5) + "/");
}

TEST_F(SbAstPages, AProtocolOnALotIsTheLotsAlone) {
  const auto files = Files("procedure_lot", kLotA, 1);
  const auto container = Container("procedure_lot", kLotA, files);
  auto page = Get(kProtocol + S(container) + "/");
  ASSERT_EQ(page.Status(), 200) << page.Body();
  // A container on a lot gives "false" here, while one on the procedure gives "many" in the next
  // test.
  EXPECT_TRUE(Contains(page.Body(), "&quot;PurchaseResult&quot;: &quot;false&quot;"));
  EXPECT_TRUE(Contains(page.Body(), "Протокол вскрытия конвертов"));
  EXPECT_FALSE(Contains(page.Body(), "Процедура не подписана на ЭТП"));
  // Unlike the procedure page, showing the protocol page writes no view entry; only a send is
  // logged for a container.
  EXPECT_EQ(LogRows("doc_container", container, "view"), 0u);
  // The right is the lot's procedure's.
  EXPECT_EQ(Get(kProtocol + S(container) + "/", "sb_none").Status(), 403);
  // Marks the only file as changed without choosing it for sending, and leaves the reason empty.
  // The message should then have an empty Files list and no FilesChangeReason at all.
  auto w = Post(kProtocol + S(container) + "/", {{Name("protocol_type"), "TenderProtocol"},
                                                 {Name("final_protocol"), "1"},
                                                 {Name("update_reason"), ""},
                                                 {Name("filesChanges") + "[]", std::to_string(files[0])}});
  ASSERT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(w.Header().Get("Location"), kProtocol + S(container));
  const json m = LastMessage("protocol");
  EXPECT_EQ(m["Type"], "TenderProtocol");
  // final_protocol set to 1 means no further stages, hence false; the next test leaves the field
  // out and gets true.
  EXPECT_EQ(m["Options"], json({{"AdditionalStagesRequired", false}}));
  EXPECT_EQ(m["Files"], json::array());  // the changed file is neither uploaded nor sent
  EXPECT_FALSE(m.contains("FilesChangeReason"));
  EXPECT_FALSE(m.contains("Lots"));
  EXPECT_EQ(m["TolmOid"], container);
  EXPECT_EQ(LogRows("doc_container", container, "action"), 1u);
}

TEST_F(SbAstPages, AProtocolOnTheProcedureCoversItsLots) {
  const auto files = Files("procedure", kProcedure, 1);
  const auto container = Container("procedure", kProcedure, files);
  // Only lot 1 gets a proposal, so the message must show both a lot with a winner and a lot whose
  // Proposals is an empty array, not a missing key.
  One("INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info, sbast_id, rank) VALUES"
      " ($1, $2, '{\"form\": {\"q52TCw6yP1E5k5sZyVX7\": {\"v\": \"1\"}, \"CZSrvFDewX7RM1wXjI7Z\": {\"v\":"
      " \"05.03.2024 10:15\"}, \"L4Le35zZWEWMyP3FqT5Y\": {\"v\": \"990.5\"}}}', '501', 1) RETURNING 1",
      db::Args(kLotA, kProcedure));
  auto page = Get(kProtocol + S(container) + "/");
  ASSERT_EQ(page.Status(), 200) << page.Body();
  EXPECT_TRUE(Contains(page.Body(), "&quot;PurchaseResult&quot;: &quot;many&quot;"));
  auto w = Post(kProtocol + S(container) + "/", {{Name("protocol_type"), "ResultProtocol"},
                                                 {Name("update_reason"), "замена"},
                                                 {Name("files") + "[]", std::to_string(files[0])}});
  ASSERT_EQ(w.Status(), 302) << w.Body();
  const json m = LastMessage("protocol");
  EXPECT_EQ(m["Options"], json({{"AdditionalStagesRequired", true}}));
  EXPECT_EQ(m["FilesChangeReason"], "замена");
  ASSERT_EQ(m["Files"].size(), 1u);
  EXPECT_EQ(m["Files"][0]["Name"], "f0.txt");
  ASSERT_EQ(m["Lots"].size(), 2u);
  EXPECT_EQ(m["Lots"][0]["Proposals"][0]["Result"]["Winner"], true);
  EXPECT_EQ(m["Lots"][1]["Proposals"], json::array());
}

TEST_F(SbAstPages, ProtocolRefusalsShowThePageAgain) {
  const auto container = Container("procedure", kProcedure);
  One("UPDATE procedure_1.procedures SET etp_integration_status = 1 WHERE id = $1 RETURNING 1", db::Args(kProcedure));
  // The session is created inactive, since the page offers the procedure's closed sessions. Its id
  // is kept because the option's text is built from it.
  const auto session =
      One("INSERT INTO commissions.sessions (organization_id, procedure_id, active, session_date_start)"
          " VALUES ($1, $2, false, '2024-03-04 10:00:00+00') RETURNING session_id",
          db::Args(Organisation().org, kProcedure));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> post;
    const char* shown;
  };
  // The first four cases are refused with a message of their own; in the last the session id does
  // not parse, and only the page's mark is checked. In each the page returns with 200, the warning
  // and the session list, and no row is written.
  for (const Case& c : std::vector<Case>{
           {"no kind", {{Name("protocol_type"), ""}}, "Поле не должно быть пустым"},
           {"an unknown kind", {{Name("protocol_type"), "FinalProtocol"}}, "Неизвестный тип протокола"},
           {"a review without a session", {{Name("protocol_type"), "ReviewRequestProtocol"}}, "Заседание комиссии"},
           {"a session that is not the procedure's",
            {{Name("protocol_type"), "ReviewRequestProtocol"}, {Name("commissions"), "999999"}},
            "Заседание не найдено среди закрытых заседаний процедуры"},
           {"a session that is no number",
            {{Name("protocol_type"), "TenderProtocol"}, {Name("commissions"), "x"}},
            "data-test=\"sb-protocol-page\""},
       }) {
    SCOPED_TRACE(c.name);
    auto w = Post(kProtocol + S(container) + "/", c.post);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_TRUE(Contains(w.Body(), c.shown)) << w.Body();
    EXPECT_TRUE(Contains(w.Body(), "Процедура не подписана на ЭТП"));
    EXPECT_TRUE(Contains(w.Body(), "Заседаие №" + session + " от 04.03.2024"));
    EXPECT_EQ(Rows("protocol"), 0u);
  }
  // Not signed on the platform, a valid form is still sent.
  auto sent = Post(kProtocol + S(container) + "/", {{Name("protocol_type"), "OpenEnvelopeProtocol"}});
  EXPECT_EQ(sent.Status(), 302) << sent.Body();
  EXPECT_EQ(Rows("protocol"), 1u);
}

TEST_F(SbAstPages, AContainerOfAKindWithoutADocumentClientIsNotFound) {
  const auto container = Container("procedure_lot", kLotA);
  // Shows that the container opens while its client is present, so the 404s below can only come
  // from the changed client map.
  ASSERT_EQ(Get(kProtocol + S(container) + "/").Status(), 200);
  // A null entry is no client either: the page answers, as the portal's protocol page does.
  for (LotClient lots : {LotClient::kNone, LotClient::kNull}) {
    SCOPED_TRACE(static_cast<int>(lots));
    // The rebuilt app works on the same rows, so the container made above is the one asked for
    // again.
    BuildApp(lots);
    EXPECT_EQ(Get(kProtocol + S(container) + "/").Status(), 404);
    EXPECT_EQ(Get(kProtocol + "zz/").Status(), 404);
  }
}

}  // namespace
}  // namespace sb_ast_pages_test
