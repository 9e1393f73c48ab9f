// The plan's portal pages over the real auth, storage and subdivisions services, the back end's
// stand-in (the plan list) and the bridge's stand-in served in-process, with the real sender and
// polls: the list, the send page and what an accepted post writes, sends and logs, the refresh,
// the three renderings and a plan that the back end does not list for the user.
#include "controller/registry/gpz/integration/eis/eis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "platform/record/json_decode.h"
#include "services/gpz/client/client.h"
#include "services/integration/bridge/client.h"
#include "services/integration/bridge/component_bridge.h"
#include "services/storage/server.h"
#include "services/subdivisions/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/upload.h"
#include "tools/standins/backend/standin.h"
#include "tools/standins/bridge/standin.h"

namespace gpz_eis_pages_test {
namespace {

namespace ci = components::integration;
namespace eis = controller::registry::gpz::integration::eis;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;

const std::string kToken = "gpz-eis-pages-token";
const std::string kPage = "/registry/gpz/integration/eis/";
// Used both as the alias for Okato in the template and as the key of the region value, outer and
// inner, in Position. The places must agree for the region to be found.
constexpr const char* kRegion = "D92FOsc3L25rmHjluOG4";

// Turns an id into the encrypted form that the page paths carry.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

base::Result<ci::formatter::Schema> PlanSchema() {
  // Three steps up from tests/controller lead to the root of the source tree. The test therefore
  // reads its fixture from the sources at run time, and moving this file to another depth breaks
  // the path.
  const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  std::ifstream in(root / "tools" / "standins" / "bridge" / "fixtures" / "schemas" / "purchasePlan.json");
  ci::formatter::Schema s;
  if (auto read = record::Unmarshal(std::string(std::istreambuf_iterator<char>(in), {}), s); !read)
    return std::unexpected(read.error());
  // The portal's plan positions carry their ordinal number, which the change document matches by.
  s["Item"].Schema["OrdinalNumber"] =
      bridge_messages::response::SchemaItem{.Label = "Номер", .Required = false, .Type = "uint", .Export = ""};
  return s;
}

class GpzEisPages : public controllertest::PageSuite {
 protected:
  struct Shared {
    std::unique_ptr<testsupport::ScratchDir> dir;
    std::unique_ptr<testsupport::BackendPeer> files;
    std::shared_ptr<const services::storage::Client> storage;
    std::shared_ptr<const services::subdivisions::Client> subdivisions;
    std::map<std::string, std::uint64_t> logins;
  };
  // A function-local static is built on first use, and the suite teardown empties it by assigning
  // a default value.
  static Shared& S_() {
    static Shared s;
    return s;
  }

  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("configurator/integration/eis/") ||
                 name == "reports/fz223/view.html" || name == "reports/fz223/doc.html" ||
                 name == "reports/fz223/_doc_rows.html";
        },
        {controllertest::RegisterEncryptURL});
    // Without the database settings no service can start. The early returns here and below leave
    // storage null, which SetUp asserts on when the base class has not skipped the test.
    if (!testsupport::PgEnv::Read()) return;
    auto& sh = S_();
    sh.dir = std::make_unique<testsupport::ScratchDir>();
    const lib::files::Settings files{.storage_dir = sh.dir->Path(), .allowed_types = {"text/plain"}};
    auto links = lib::files::Links::New("gpzPagesLinks0000gpzPagesLinks001");
    if (!links) return;
    sh.files = std::make_unique<testsupport::BackendPeer>();
    // Plays the file server that stored links point to. It drops the query from the target, then
    // serves the file of that path from the scratch directory. A missing file or a path with ".."
    // gets 404.
    sh.files->Answer([dir = sh.dir->Path()](http::Response& w, const http::Request& r) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      std::ifstream in(dir + path, std::ios::binary);
      if (path.find("..") != std::string::npos || !in) return w.WriteHeader(404);
      w.Write(std::string(std::istreambuf_iterator<char>(in), {}));
    });
    // The storage service wants only host and port: the seven characters of the scheme prefix are
    // dropped and the rest is cut at the next slash, so host:80 is what remains of an address on
    // port 80.
    const std::string files_addr = sh.files->Url().substr(7, sh.files->Url().find('/', 7) - 7);
    auto storage = AddService("storage", [files, links = *links, files_addr](lib::rpc::Listener& l) {
      services::storage::InitServer({.pool = Pool(), .links = links, .settings = files, .server_addr = files_addr}, l,
                                    {});
    });
    auto units =
        AddService("subdivisions", [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    if (!storage || !units) return;
    // The writer gets the same settings as the service, so uploads land in the directory that the
    // file peer above reads from.
    sh.storage =
        std::make_shared<const services::storage::Client>(storage, std::make_shared<const lib::files::Writer>(files));
    sh.subdivisions = std::make_shared<const services::subdivisions::Client>(units);
    // The two users differ in the route number of their role. Tests expect the first to open the
    // pages and the second to get 403.
    sh.logins["gpz_eis"] = AddRoleUser("gpz_eis", AddRouteRole("{6003}"), 0);
    sh.logins["gpz_none"] = AddRoleUser("gpz_none", AddRouteRole("{6001}"), 0);
    // The organisation's own row has a subdivision id equal to the organisation id, hence the
    // single parameter. RETURNING 1 gives One a row to read.
    One("UPDATE subdivisions.subdivisions SET bridge_token = $2 WHERE subdivision_id = $1 RETURNING 1",
        db::Args(Organisation().org, kToken));
  }

  static void TearDownTestSuite() {
    S_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(S_().storage) << "services";
    // gpz_items and eis point to a plan through gpz_id, so they are cleared before gpz.gpz.
    // Clearing the results and the log as well lets tests count rows from zero.
    for (std::string_view t :
         {"integration.results", "gpz.gpz_items", "gpz.eis", "gpz.gpz", "files.files", "event_log.log_entries"})
      Pool().Exec("DELETE FROM " + std::string(t));
    // The template links the portal's field names to the keys under which a position keeps its
    // values: PurchasePlannedDate, for example, is read from "planned". Position fills in the same
    // keys and names this template by type_, so an alias changed here has to change there too.
    type_ = std::stoull(
        One("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info) VALUES"
            " ('Позиция', $1, jsonb_build_object('integration', jsonb_build_object('gpz', $2::jsonb))) RETURNING id",
            db::Args(Organisation().org, json{{"PurchasePlannedDate", {{"Alias", "planned"}, {"Label", "Размещение"}}},
                                              {"ContractEndDate", {{"Alias", "end"}, {"Label", "Исполнение"}}},
                                              {"Currency", {{"Alias", "currency"}, {"Label", "Валюта"}}},
                                              {"OrdinalNumber", {{"Alias", "ord"}, {"Label", "Номер"}}},
                                              {"Okato", {{"Alias", kRegion}, {"Label", "Регион"}}}}
                                             .dump())));
    BuildApp();
  }

  void BuildApp() {
    standins::bridge::Options options;
    options.tokens = {kToken};
    bridge_ = std::make_unique<standins::bridge::Standin>(std::move(options));
    bridge_peer_.Answer([this](http::Response& w, const http::Request& r) { bridge_->Serve(w, r); });
    const std::string url = bridge_peer_.Url();
    bridge_peer_.Locator().Set("bridge", url.substr(0, url.size() - 4));
    services::integration::bridge::Options bo;
    bo.storage_scheme = "http";
    bridge_client_ = std::make_unique<services::integration::bridge::Client>(bridge_peer_.Locator(), nullptr, bo);
    bridge_api_ = services::integration::bridge::ForComponents(*bridge_client_);
    // The sender asks this function for the token of an organisation's subdivision. A failed query
    // is an error, but a missing row or a NULL token gives an empty string, so the two cases stay
    // apart.
    sender_ = std::make_shared<ci::Sender>(
        Pool(), bridge_api_,
        [](std::uint64_t o, std::uint64_t s) -> base::Result<std::string> {
          auto rows = Pool().Exec(
              "SELECT coalesce(bridge_token, '') AS t FROM subdivisions.subdivisions WHERE organization_id = $1"
              " AND subdivision_id = $2",
              db::Args(o, s));
          if (!rows) return std::unexpected(rows.error());
          return rows->Empty() ? std::string() : (*rows)[0].Text("t");
        },
        ci::SenderOptions{});
    // The polls share the pool and the bridge with the sender, so a row that the sender has marked
    // as sent can be followed up by the refresh page.
    polls_ = std::make_shared<const ci::Polls>(
        ci::Polls::Handles{.pool = Pool(),
                           .bridge = bridge_api_,
                           .log = std::make_shared<components::event_log::Store>(Pool()),
                           .events_committed = {}},
        ci::PollOptions{});
    backend_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    backend_peer_.Answer([s = backend_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.storage = S_().storage;
    deps.clients.subdivisions = S_().subdivisions;
    // The plan client goes over a real transport to the in-process peer, so encoding and decoding
    // of the plan list are part of what is tested.
    deps.clients.gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const lib::backend::Transport>(backend_peer_.Locator(), lib::backend::Family::kPlan,
                                                        "gpz.backend"),
        Ids());
    deps.pool = Pool();
    deps.integration_sender = sender_;
    deps.integration_polls = polls_;
    // Taken from the source tree, like the schema fixture, by going up three levels from this
    // file.
    deps.settings.xlsx_template =
        (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "deploy" / "plan_form.xlsx")
            .string();
    deps.settings.upload_dir = S_().dir->Path();
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(
        deps, eis::Route(deps, [this](std::uint64_t, std::string_view) {
          // schema_error_ is read on each call and not when the application is built, so a test
          // can set or replace it between two requests.
          return schema_error_ ? base::Result<ci::formatter::Schema>(std::unexpected(*schema_error_)) : PlanSchema();
        })));
  }

  // The storage client needs a user to upload as. This is the same user whose cookies Post sends,
  // in the same organisation.
  lib::auth::User User() {
    lib::auth::User u;
    u.UserID = S_().logins.at("gpz_eis");
    u.OrganizationID = Organisation().org;
    return u;
  }
  std::string Cookies(const std::string& login) {
    auto& c = cookies_[login];
    // Signs in once per login and test and then reuses the cookies. Name depends on this, since a
    // second sign-in would give another session and with it other input names.
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  // Input names are derived from the key together with the session. A form posted with another
  // user's cookies would not be recognised, which is why Post always uses gpz_eis.
  std::string Name(const std::string& key) { return controllertest::InputName(key + SessionOf(Cookies("gpz_eis"))); }
  http::Response Get(const std::string& target, const std::string& login = "gpz_eis") {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  http::Response Post(const std::string& target, const std::string& reason, const std::string& date) {
    // The names are escaped as well as the values, because a derived name may contain characters
    // that have a meaning in a form body.
    const std::string body = controllertest::Escape(Name("update_reason")) + "=" + controllertest::Escape(reason) +
                             "&" + controllertest::Escape(Name("confirmed_at")) + "=" + controllertest::Escape(date);
    return Serve(*app_, Req("POST", target, body, Cookies("gpz_eis")));
  }

  // A plan for the portal of 2026 with its settings, of the organisation unless given.
  std::uint64_t Plan(std::uint64_t org = 0, bool use_in_eis = true, bool settings = true) {
    // An org of 0 stands for the test organisation. A default argument that differs only in
    // use_in_eis or in the settings row lets a test show that one condition alone hides a plan.
    const auto id = std::stoull(One(
        "INSERT INTO gpz.gpz (organization_id, number, year, use_in_eis) VALUES ($1, 'ПЗ-7', 2026, $2) RETURNING id",
        db::Args(org == 0 ? Organisation().org : org, use_in_eis)));
    if (settings)
      One("INSERT INTO gpz.eis (gpz_id, title, begin_at, end_at) VALUES ($1, 'План 2026', '2026-01-01',"
          " '2026-12-31') RETURNING 1",
          db::Args(id));
    return id;
  }
  // An approved position that the portal takes, numbered n.
  std::uint64_t Position(std::uint64_t plan, std::uint64_t n, const char* state = "state_approved") {
    // Each value sits under the key that the template names, with its content in "v". The region
    // is nested: the outer "45" holds the full code under "i". One value is 100 * n, so sums tell
    // which positions were counted: 1 and 2 together give 300.
    const json vals = {{"7I9P4q58cSjw3LCfHU0w", {{"v", "3"}}},
                       {"eiEet0eTphjYvZ1v1cW9", {{"v", std::to_string(100 * n)}}},
                       {"planned", {{"v", "01.03.2026"}}},
                       {"end", {{"v", "01.06.2026"}}},
                       {"currency", {{"v", "643"}}},
                       {"ord", {{"v", std::to_string(n)}}},
                       {"tender_object", {{"v", "Позиция " + std::to_string(n)}}},
                       {kRegion, {{"v", "45"}, {"i", {{kRegion, {{"v", "45000000"}}}}}}}};
    // The approval state is kept twice, in the metadata and in its own column. Only the one in the
    // metadata follows the state argument; the column is always 'approved'.
    const json meta = {{"gpz_number", "ПЗ-7"}, {"state", state}, {"template_id", type_}, {"form_values", vals}};
    return std::stoull(
        One("INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, meta_info, current_approval_state)"
            " VALUES ($1, $2, $3, $4::jsonb, 'approved') RETURNING id",
            db::Args(plan, Organisation().org, n, meta.dump())));
  }

  // Attaches n small text files to the plan under the object name "gpz_eis", which the send page
  // reads and the tests count by. The content type must stay among the allowed_types given to the
  // storage service.
  std::vector<std::uint64_t> Files(std::uint64_t plan, std::size_t n) {
    std::vector<testsupport::UploadPart> parts;
    for (std::size_t i = 0; i < n; ++i)
      parts.push_back({.name = "file[" + std::to_string(i) + "]",
                       .filename = "f" + std::to_string(i) + ".txt",
                       .content_type = "text/plain",
                       .data = "data " + std::to_string(i)});
    const auto r = testsupport::UploadRequest(parts);
    auto user = User();
    auto ids = S_().storage->AddFilesToObject("gpz_eis", plan, r, true, user.UserID, user);
    EXPECT_THAT(ids, IsOk());
    // The expectation above does not stop the test, so the result is checked again before it is
    // dereferenced; on failure the caller gets an empty list.
    return ids ? *ids : std::vector<std::uint64_t>{};
  }

  std::uint64_t Count(const std::string& sql, const db::Params& p = {}) { return std::stoull(One(sql, p)); }
  // The newest row is the one with the highest id. The column name is pasted into the SQL as it
  // is, so pass only literals from the tests.
  json Last(const std::string& column = "request_message") {
    return json::parse(
        One("SELECT " + column + "::text FROM integration.results WHERE entity = 'gpz_eis' ORDER BY id DESC LIMIT 1"));
  }
  void SendAll() {
    // SendNext answers false once nothing is left to send, which ends the loop. The bound of 20
    // keeps a row that is offered again and again from hanging the test. A failed ASSERT leaves
    // only this helper, not the test that called it.
    for (int i = 0; i < 20; ++i) {
      auto sent = sender_->SendNext();
      ASSERT_THAT(sent, IsOk());
      if (!*sent) return;
    }
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  testsupport::BackendPeer bridge_peer_, backend_peer_;
  std::unique_ptr<standins::bridge::Standin> bridge_;
  std::unique_ptr<services::integration::bridge::Client> bridge_client_;
  std::shared_ptr<const ci::Bridge> bridge_api_;
  std::shared_ptr<ci::Sender> sender_;
  std::shared_ptr<const ci::Polls> polls_;
  std::shared_ptr<standins::backend::Standin> backend_;
  std::unique_ptr<diverere::App> app_;
  std::optional<base::Error> schema_error_;  // what the schema reader answers instead of the schema
  std::map<std::string, std::string> cookies_;
  std::uint64_t type_ = 0;
};

TEST_F(GpzEisPages, TheListShowsOnlyPortalPlansWithTheirNewestRow) {
  // Only the first plan meets both conditions: the second is not meant for the portal, the third
  // has no settings row.
  const auto plan = Plan();
  const auto off = Plan(0, false);
  const auto bare = Plan(0, true, false);
  // Both rows belong to the same plan and the second gets the higher id, so the list has to show
  // state 3 and not 999.
  One("INSERT INTO integration.results (entity, entity_id, obj_state, foreign_system) VALUES"
      " ('gpz_eis', $1, 999, 1), ('gpz_eis', $1, 3, 1) RETURNING 1",
      db::Args(plan));
  auto w = Get(kPage);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "data-plan-id=\"" + std::to_string(plan) + "\""));
  EXPECT_TRUE(Contains(w.Body(), "ПЗ-7 (2026)"));
  EXPECT_TRUE(Contains(w.Body(), "data-state=\"3\""));
  EXPECT_FALSE(Contains(w.Body(), "data-plan-id=\"" + std::to_string(off) + "\""));
  EXPECT_FALSE(Contains(w.Body(), "data-plan-id=\"" + std::to_string(bare) + "\""));
  EXPECT_EQ(Get(kPage, "gpz_none").Status(), 403);
}

TEST_F(GpzEisPages, AForeignOrUnknownPlanIsRefusedOnEveryPage) {
  // Drawing from the sequence gives an organisation id that no other row uses.
  const auto other_org = std::stoull(One("SELECT nextval('subdivisions.organization_id_seq')"));
  // The foreign plan has its settings and is meant for the portal, so nothing but its organisation
  // can be the cause of the 403.
  const auto foreign = Plan(other_org);
  for (const std::string kind : {"send/", "view/", "xlsx/", "doc/"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Get(kPage + kind + S(foreign) + "/").Status(), 403);
    // Zero encrypts to a well-formed id that no plan has. It gets the same 403 as a foreign plan,
    // so the answer does not tell the two apart.
    EXPECT_EQ(Get(kPage + kind + S(0) + "/").Status(), 403);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM integration.results"), 0u);
}

TEST_F(GpzEisPages, AFirstViewAsksForTheDateAndShowsTheDefaultReason) {
  const auto plan = Plan();
  Position(plan, 1);
  Files(plan, 1);
  auto w = Get(kPage + "send/" + S(plan) + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "Корректировка плана закупок товаров, работ и услуг "));
  EXPECT_TRUE(Contains(w.Body(), "Данные плана"));
  // The message is there on the first GET already, before anything was posted.
  EXPECT_TRUE(Contains(w.Body(), "не должно быть пустым"));  // the approval date
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"eis-file\""));
  // The sum for the single position, 100 * 1.
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"eis-tps\">100<"));
  // A post without the date is the page again; nothing is recorded.
  auto refused = Post(kPage + "send/" + S(plan) + "/", "причина", "");
  // A refused form is drawn again with status 200; only an accepted one redirects.
  EXPECT_EQ(refused.Status(), 200);
  EXPECT_TRUE(Contains(refused.Body(), "Поле не должно быть пустым"));
  EXPECT_EQ(Count("SELECT count(*) FROM integration.results"), 0u);
}

// The schema read fails: an organisation without it learns which one to load; a refusal of the
// service protocol shows plainly, its type only in the log.
TEST_F(GpzEisPages, ASchemaThatCannotBeReadSaysWhatToDo) {
  const auto plan = Plan();
  Position(plan, 1);
  // The error code decides here: "not found" becomes an instruction that names the schema to load,
  // in place of the SQL text.
  schema_error_ = base::Error(base::Code::kNotFound, "sql: no rows in result set");
  auto missing = Get(kPage + "send/" + S(plan) + "/");
  EXPECT_EQ(missing.Status(), 500);
  EXPECT_TRUE(Contains(missing.Body(), "не загружена схема сообщения «PurchasePlanRequest»")) << missing.Body();
  schema_error_ = base::Error("Invalid params: integration.GetSchemaRequest");
  // The capture has to begin before the request, because the internal text is expected on stderr
  // and must not appear in the page.
  testing::internal::CaptureStderr();
  auto invalid = Get(kPage + "send/" + S(plan) + "/");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Contains(invalid.Body(), "Неверные данные запроса")) << invalid.Body();
  EXPECT_FALSE(Contains(invalid.Body(), "integration.GetSchemaRequest"));
  EXPECT_TRUE(Contains(log, "Invalid params: integration.GetSchemaRequest")) << log;
}

TEST_F(GpzEisPages, AnAcceptedPostSendsThePostedValuesDeletesTheFilesAndLogsEachPosition) {
  const auto plan = Plan();
  const auto a = Position(plan, 1);
  const auto b = Position(plan, 2);
  Files(plan, 2);
  // Two posts of the same plan must give two independent rows. The first round takes both files
  // along and the second has none, which the checks on the newest and the oldest row below tell
  // apart.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto w = Post(kPage + "send/" + S(plan) + "/", "Изменение " + std::to_string(round), "15.02.2026");
    ASSERT_EQ(w.Status(), 302) << w.Body();
    // The post only records the message and returns to the list. The bridge hears of it when
    // SendAll runs.
    EXPECT_EQ(w.Header().Get("Location"), kPage);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM integration.results WHERE entity = 'gpz_eis'"), 2u);
  // The plan keeps no files; the first send took them, the second had none.
  EXPECT_EQ(Count("SELECT count(*) FROM files.files WHERE object_name = 'gpz_eis' AND is_current AND NOT is_deleted"),
            0u);
  SendAll();
  const json sent = Last();
  EXPECT_EQ(sent.at("ModificationDescription"), "Изменение 2");
  // The date is posted as day.month.year and sent in ISO form, 15.02.2026 becoming 2026-02-15.
  EXPECT_EQ(sent.at("ApproveDate"), "2026-02-15");
  EXPECT_EQ(sent.at("files"), json::array());
  ASSERT_EQ(sent.at("Items").size(), 2u);
  EXPECT_EQ(sent.at("Items")[0].at("Id"), a);
  // The volumes of both positions, 100 and 200, added up.
  EXPECT_EQ(sent.at("AnnualVolume"), 300);
  EXPECT_EQ(One("SELECT obj_state::text FROM integration.results ORDER BY id DESC LIMIT 1"), "1");
  // Ordered by id without DESC, this is the row of the first round, which must still list both
  // files although the plan no longer has them.
  const json first = json::parse(One("SELECT request_message::text FROM integration.results ORDER BY id LIMIT 1"));
  EXPECT_EQ(first.at("files").size(), 2u);
  // One entry per position and post.
  for (const auto id : {a, b})
    EXPECT_EQ(Count("SELECT count(*) FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
                    " WHERE O.object_name = 'gpz_item' AND O.object_value = $1"
                    " AND E.comment = 'Позиция плана отправлена в ЕИС'",
                    db::Args(id)),
              2u);
}

TEST_F(GpzEisPages, AMessageThatFailsItsRulesIsNotSent) {
  const auto plan = Plan();  // no positions: the plan-level rule refuses
  // The file is there to show that a refused post does not use it up. An accepted post would
  // delete it, so the checks have to come before the deletion takes effect.
  Files(plan, 1);
  auto w = Post(kPage + "send/" + S(plan) + "/", "причина", "15.02.2026");
  EXPECT_EQ(w.Status(), 500);
  EXPECT_TRUE(Contains(w.Body(), std::string(eis::kNotValid)));
  EXPECT_EQ(Count("SELECT count(*) FROM integration.results"), 0u);
  EXPECT_EQ(Count("SELECT count(*) FROM files.files WHERE object_name = 'gpz_eis' AND is_current AND NOT is_deleted"),
            1u);
}

TEST_F(GpzEisPages, TheRefreshPublishesAndTheRenderingsOpen) {
  const auto plan = Plan();
  const auto a = Position(plan, 1);
  Position(plan, 2);
  // Never published: the change document has nothing to compare with.
  auto never = Get(kPage + "doc/" + S(plan) + "/");
  // With no published version the document page fails with the error text from the lookup, and not
  // with an empty document.
  EXPECT_EQ(never.Status(), 500);
  EXPECT_TRUE(Contains(never.Body(), "get plan error sql: no rows in result set"));

  ASSERT_EQ(Post(kPage + "send/" + S(plan) + "/", "причина", "15.02.2026").Status(), 302);
  SendAll();
  bridge_->Advance();
  bridge_->Advance();
  // Puts the next poll into the past so that the refresh finds the row due at once and the test
  // need not wait.
  One("UPDATE integration.results SET next_poll_at = now() - interval '1 second' RETURNING 1");
  auto r = Get(kPage + "update_states/");
  ASSERT_EQ(r.Status(), 302) << r.Body();
  EXPECT_EQ(One("SELECT obj_state::text FROM integration.results ORDER BY id DESC LIMIT 1"), "5");
  // The refresh writes the state to the positions as well as to the result row, so both are
  // checked.
  EXPECT_EQ(One("SELECT eis_integration_status::text FROM gpz.gpz_items WHERE id = $1", db::Args(a)), "5");

  auto view = Get(kPage + "view/" + S(plan) + "/");
  ASSERT_EQ(view.Status(), 200) << view.Body();
  EXPECT_TRUE(Contains(view.Body(), "data-position=\"2\""));
  auto sheet = Get(kPage + "xlsx/" + S(plan) + "/");
  EXPECT_EQ(sheet.Status(), 200);
  auto doc = Get(kPage + "doc/" + S(plan) + "/");
  ASSERT_EQ(doc.Status(), 200) << doc.Body();
  EXPECT_EQ(doc.Header().Get("Content-Type"), "application/msword; charset=utf-8");
  EXPECT_TRUE(Contains(doc.Header().Get("Content-Disposition"), "attachment"));
  // Unchanged since publication: no position in any list; a new one is added.
  EXPECT_FALSE(Contains(doc.Body(), "data-position="));
  // Added after publication, so it is the only difference from the published version. The document
  // must list position 3 and still leave out position 1.
  Position(plan, 3);
  auto added = Get(kPage + "doc/" + S(plan) + "/");
  EXPECT_TRUE(Contains(added.Body(), "data-position=\"3\""));
  EXPECT_FALSE(Contains(added.Body(), "data-position=\"1\""));
}

}  // namespace
}  // namespace gpz_eis_pages_test
