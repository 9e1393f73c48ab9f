// The intake of the platform's proposals over the real auth, storage, counteragent and field
// library services, the bridge's stand-in (the platform's purchase, proposals and files) and
// the back end's stand-in: the mapping's cases, the page's view and acceptance, and the file
// downloads with their refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/integration/mapping/mapping.h"
#include "components/integration/polls.h"
#include "controller/common/header.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/registry/procedure/integration/sb_ast/intake.h"
#include "controller/registry/procedure/integration/sb_ast/sb_ast.h"
#include "lib/business_events/delayed.h"
#include "lib/files/fetch.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "lib/sql/pq.h"
#include "platform/record/json_decode.h"
#include "services/counteragent/server.h"
#include "services/elements/server.h"
#include "services/integration/bridge/client.h"
#include "services/integration/bridge/component_bridge.h"
#include "services/procedure/client.h"
#include "services/storage/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/upload.h"
#include "tools/standins/backend/standin.h"
#include "tools/standins/bridge/standin.h"

namespace sb_ast_intake_test {
namespace {

namespace ci = components::integration;
namespace sbp = controller::registry::procedure::integration::sb_ast;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// The digits of the lot names are lot numbers: SetUp stores number 1 in kLot1 and number 3 in
// kLot3, and platform lots are matched with them by that number. kType is the template id under
// which SetMapping stores the mapping.
constexpr std::uint64_t kProcedure = 9801, kLot1 = 9811, kLot3 = 9813, kType = 78;
constexpr std::uint64_t kDocRole = 56101;
const std::string kToken = "sb-intake-token";
// Field aliases of the proposal form: a counteragents field, a text field.
const std::string kSupplier = "sbIntakeSupplier0001", kPlain = "sbIntakePlainText001";

// An id in the scrambled form that page addresses use.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

// The path is found from this source file, three levels up to the root, so the sources have to be
// in place where the test runs. A file that cannot be opened reads as empty text, and it is left
// to Unmarshal to report that.
base::Result<ci::formatter::Schema> FixtureSchema() {
  const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  std::ifstream in(root / "tools" / "standins" / "bridge" / "fixtures" / "schemas" / "SB.PurchaseSO.json");
  ci::formatter::Schema s;
  if (auto read = record::Unmarshal(std::string(std::istreambuf_iterator<char>(in), {}), s); !read)
    return std::unexpected(read.error());
  return s;
}

// Parameterised by what the register is searched by, INN and KPP. The address, mail and phone are
// fixed because the expected texts spell them out. The phone is a number too large for 32 bits,
// hence the ULL suffix.
json Participant(const std::string& name, const std::string& inn, const std::string& kpp) {
  return {{"Id", 1},           {"Name", name},
          {"LETypeId", 1},     {"INN", inn},
          {"KPP", kpp},        {"RealAddress", "Москва"},
          {"Email", "a@b.ru"}, {"Phone", 79990001122ULL}};
}

class SbAstIntake : public controllertest::PageSuite {
 protected:
  // What outlives a single test. The storage files go into dir, and logins maps a login to its
  // user id, which Id and User look up.
  struct Shared {
    std::unique_ptr<testsupport::ScratchDir> dir;
    std::shared_ptr<const services::storage::Client> storage;
    std::shared_ptr<const services::counteragent::Client> counteragents;
    std::shared_ptr<const services::elements::Client> elements;
    std::map<std::string, std::uint64_t> logins;
  };
  static Shared& S_() {
    static Shared s;
    return s;
  }

  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("procedure/integration/");
        },
        {controllertest::RegisterEncryptURL});
    // Without database settings nothing below can start, so the shared clients stay empty.
    if (!testsupport::PgEnv::Read()) return;
    auto& sh = S_();
    sh.dir = std::make_unique<testsupport::ScratchDir>();
    // The same settings go to the storage service and to the client's file writer, so both work on
    // one directory. The two allowed types are what the download test runs into with its .exe
    // file.
    const lib::files::Settings files{.storage_dir = sh.dir->Path(), .allowed_types = {"text/plain", "application/pdf"}};
    auto links = lib::files::Links::New("sbIntakeLinks0sbIntakeLinks1xyzw");
    if (!links) return;
    // The settings and links are captured by value, so the start-up function does not depend on
    // local variables of this method.
    auto storage = AddService("storage", [files, links = *links](lib::rpc::Listener& l) {
      services::storage::InitServer({.pool = Pool(), .links = links, .settings = files, .server_addr = "files.test"}, l,
                                    {});
    });
    auto counteragents =
        AddService("counteragent", [](lib::rpc::Listener& l) { services::counteragent::InitServer(Pool(), l, {}); });
    const std::string templates =
        (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "web" / "templates").string() +
        "/";
    auto elements = AddService("elements", [templates](lib::rpc::Listener& l) {
      services::elements::InitServer({.pool = Pool(), .salt = "test_salt", .templates = templates}, l, {});
    });
    // The clients are stored only when all three services came up. That is why SetUp can test the
    // storage client alone and then use the others.
    if (!storage || !counteragents || !elements) return;
    sh.storage =
        std::make_shared<const services::storage::Client>(storage, std::make_shared<const lib::files::Writer>(files));
    sh.counteragents = std::make_shared<const services::counteragent::Client>(counteragents);
    sh.elements = std::make_shared<const services::elements::Client>(elements);
    // The three users share one route role, so the access tests differ by organisation and by the
    // procedure's rights list, not by access to the page's route.
    const auto route = AddRouteRole("{5000}");
    sh.logins["in_full"] = AddRoleUser("in_full", route, kDocRole);
    sh.logins["in_none"] = AddRoleUser("in_none", route, 0);
    // Someone of another organisation, holding the right by id in the procedure's list.
    const std::uint64_t foreign = Organisation().org + 1000;
    // The foreign organisation gets a head subdivision whose id equals the organisation's, so the
    // user moved below has a subdivision to belong to.
    One("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " parent_id, is_head) VALUES ($1, $1, 'Чужая', $2::ltree, 0, true) RETURNING subdivision_id",
        db::Args(foreign, std::to_string(foreign)));
    sh.logins["in_foreign"] = AddRoleUser("in_foreign", route, kDocRole);
    // The user is first created like the others and then moved. Tests sign in later, so their
    // sessions start after the move.
    One("UPDATE passport.users SET organization_id = $2, subdivision_id = $2 WHERE user_id = $1 RETURNING 1",
        db::Args(sh.logins["in_foreign"], foreign));
    One("UPDATE subdivisions.subdivisions SET bridge_token = $2 WHERE subdivision_id = $1 RETURNING 1",
        db::Args(Organisation().org, kToken));
  }

  static void TearDownTestSuite() {
    // Assigning an empty value drops the clients and the scratch directory together, before the
    // base class ends its part.
    S_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // As skips and fatal failures in the base SetUp do not end this function, the state is asked
    // for explicitly before any shared client is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(S_().storage) << "services";
    const std::uint64_t org = Organisation().org;
    // Dependent rows go first: proposals, then lots, then procedures. Files and log entries are
    // cleared too, so tests can compare plain totals with fixed numbers.
    for (std::string_view t : {"procedure_1.proposals", "procedure_1.lots", "procedure_1.procedures",
                               "integration.results", "files.files", "event_log.log_entries"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    // The register is not emptied. The highest id so far is remembered instead, and
    // Counteragents() counts what lies above it; coalesce covers an empty table with 0.
    counteragents_before_ = Count("SELECT coalesce(max(counteragent_id), 0) FROM counteragent.counteragents");
    // Both fields are deleted and inserted again, so a repeated run does not meet its own earlier
    // rows.
    One("DELETE FROM elements.fields WHERE field_name IN ($1, $2) RETURNING 1", db::Args(kSupplier, kPlain));
    One("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label) VALUES"
        " ($1, 23, $2, 'Поставщик'), ($1, 2, $3, 'Текст') RETURNING 1",
        db::Args(org, kSupplier, kPlain));
    // Keys are field names of the platform's proposal, aliases name the form fields that receive
    // them. The participant goes to the counteragents field, which is what makes the page offer to
    // create or link a register entry.
    SetMapping({{"Participant", {{"Alias", kSupplier}, {"Label", "Участник"}}},
                {"OrdNum", {{"Alias", "ordnum"}, {"Label", "Номер"}}},
                {"LastBidAt", {{"Alias", "bidat"}, {"Label", "Ставка"}}},
                {"ProposedPrice", {{"Alias", "price"}, {"Label", "Цена"}}}});
    // Rights are listed per user id on the procedure. in_none has an unrelated right and is
    // expected to get 403; in_foreign has the needed right but another organisation and is
    // expected to get 404.
    const json rights = {{Id("in_full"), {"procedure_etp_integration_view"}},
                         {Id("in_none"), {"procedure_view"}},
                         {Id("in_foreign"), {"procedure_etp_integration_view"}}};
    One("INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, meta_info, current_rights,"
        " etp_integration_status) VALUES ($1, $2, $3, 'П-8', '{\"form_values\": {}}'::jsonb, $4::jsonb, 5)"
        " RETURNING 1",
        db::Args(kProcedure, org, kType, rights.dump()));
    // Lot 1 holds "1" as text; lot 3 holds 3 as a number.
    One("INSERT INTO procedure_1.lots (id, procedure_id, meta_info, current_rights) VALUES"
        " ($1, $3, '{\"lot_number\": {\"v\": \"1\"}}', $4::jsonb),"
        " ($2, $3, '{\"lot_number\": {\"v\": 3}}', $4::jsonb) RETURNING 1",
        db::Args(kLot1, kLot3, kProcedure, json({{Id("in_full"), {"lot_view"}}}).dump()));
    // This row marks the procedure as published on the platform. Tests of the unpublished case
    // delete it again.
    One("INSERT INTO integration.results (entity, entity_id, obj_state, foreign_system) VALUES ('procedure', $1, 5, 2)"
        " RETURNING 1",
        db::Args(kProcedure));
    BuildApp();
  }

  // Replaces the template's proposal mapping; the upsert lets a test call it repeatedly. Null
  // stores an "integration" object without the "proposal_sb" key, meaning no mapping, while other
  // JSON is stored as it is, even when it is not a valid mapping.
  void SetMapping(const json& mapping) {
    One("INSERT INTO configurator.procedure_templates (id, template_name, organization_id, meta_info)"
        " VALUES ($1, 'Тип', $2, $3::jsonb) ON CONFLICT (id) DO UPDATE SET meta_info = EXCLUDED.meta_info,"
        " organization_id = EXCLUDED.organization_id RETURNING 1",
        db::Args(kType, Organisation().org,
                 json({{"integration", mapping.is_null() ? json::object() : json{{"proposal_sb", mapping}}}}).dump()));
  }

  void BuildApp(std::shared_ptr<lib::business_events::DelayedExecutor> executor = nullptr) {
    standins::bridge::Options options;
    options.tokens = {kToken};
    bridge_ = std::make_unique<standins::bridge::Standin>(std::move(options));
    bridge_peer_.Answer([this](http::Response& w, const http::Request& r) {
      // Counts every request the bridge peer receives, including the tests' own Control calls. A
      // test that compares the number must read it after its preparations.
      ++bridge_calls_;
      bridge_->Serve(w, r);
    });
    const std::string url = bridge_peer_.Url();
    // The last four characters of Url() are cut off for the locator; the download test cuts them
    // the same way before appending its own paths.
    bridge_peer_.Locator().Set("bridge", url.substr(0, url.size() - 4));
    bridge_client_ = std::make_unique<services::integration::bridge::Client>(bridge_peer_.Locator(), nullptr,
                                                                             services::integration::bridge::Options{});
    // The client is passed by reference. bridge_client_ is declared before polls_ and app_, and
    // members are destroyed in reverse order, so it is still there while those two are released.
    auto bridge = services::integration::bridge::ForComponents(*bridge_client_);
    polls_ = std::make_shared<const ci::Polls>(
        ci::Polls::Handles{.pool = Pool(), .bridge = bridge, .log = nullptr, .events_committed = {}},
        ci::PollOptions{});
    // Works on the tests' own pool, so an upsert made through the page can be read back with One,
    // Count and Stored.
    backend_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    backend_peer_.Answer([s = backend_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    // One back end connection serves both the procedure client and the proposal client below.
    auto backend = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(backend_peer_.Locator(), lib::backend::Family::kProcedure,
                                                        "procedure"),
        Ids());
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.storage = S_().storage;
    deps.clients.counteragent = S_().counteragents;
    deps.clients.elements = S_().elements;
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(backend);
    deps.clients.procedure_proposal = std::make_shared<const services::procedure::ProposalClient>(backend);
    deps.pool = Pool();
    deps.integration_polls = polls_;
    // Null in most tests; a real executor is passed where files are to be fetched after the answer
    // has gone out.
    deps.background = std::move(executor);
    deps.platform_files = Fetching();
    controller::common::DocumentGUIData header(
        {.demands = nullptr, .contracts = nullptr, .ids = Ids(), .demand_menu = nullptr, .contract_menu = nullptr});
    // The schema comes from the fixture file whatever arguments are given, so the page tests and
    // the mapping tests work with the same field list.
    sbp::Handles handles{.GetSchema = [](std::uint64_t, std::string_view) { return FixtureSchema(); }};
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, {sbp::ProposalsRoute(deps, std::move(header), std::move(handles))}));
  }

  // The platform files come from the bridge's stand-in alone.
  lib::files::FetchOptions Fetching() {
    const std::string url = bridge_peer_.Url();
    lib::files::FetchOptions o;
    // Exactly one origin is listed. The result is dereferenced unchecked, since the peer's own
    // address is expected to parse.
    o.origins = {*lib::files::OriginOf(url)};
    o.allowed_types = {"text/plain", "application/pdf"};
    // Half a second, against the 1.5 seconds for which the slow address in the download test
    // sleeps.
    o.timeout = std::chrono::milliseconds(500);
    // Small on purpose, so a 65-byte file is already one byte too large.
    o.max_bytes = 64;
    return o;
  }

  std::string Control(const std::string& path, const json& body) {
    auto sent = bridge_client_->send(services::integration::bridge::Token(kToken), "control/" + path, body);
    EXPECT_THAT(sent, IsOk()) << path;
    return sent ? *sent : "";
  }
  // A platform lot of the procedure with the given number.
  void PlatformLot(std::uint64_t id, std::uint64_t ord_num) {
    // "Id" is the platform's id of the lot, by which proposals are attached; "OrdNum" is the
    // number that is matched with the local lot's lot_number.
    Control("lot", {{"object", kProcedure}, {"lot", {{"Id", id}, {"OrdNum", ord_num}, {"StateText", "Подача"}}}});
  }
  // The answer describes the stored file, with the "Name" and "Url" by which it can be listed in a
  // proposal or fetched directly.
  json PlatformFile(const std::string& name, const std::string& content) {
    return json::parse(Control("file", {{"name", name}, {"content", content}}));
  }
  void PlatformProposal(std::uint64_t lot, const json& proposal) {
    Control("proposal", {{"object", kProcedure}, {"lot", lot}, {"proposal", proposal}});
  }
  // OrdNum comes from the last two digits, so proposal 2001 has number 1, which shows up again in
  // the stored form. LastBidAt is left out, so its mapped field has no value to show.
  json Proposal(std::uint64_t id, const json& participant, const json& files = json::array()) {
    return {{"Id", id},
            {"OrdNum", id % 100},
            {"SubmittedAt", "2024-03-05T10:07:00+03:00"},
            {"StatusName", "Подана"},
            {"ProposedPrice", 1500000},
            {"LastBidPrice", 0.5},
            {"Participant", participant},
            {"ProposalFiles", files},
            {"BankGuaranteeFiles", json::array()}};
  }

  // The user id as text, the form in which the rights lists use it as a key. An unknown login
  // throws from at().
  std::string Id(const std::string& login) { return std::to_string(S_().logins.at(login)); }
  // For calls made directly to the intake's functions, without a request. The organisation is set
  // to the test's own whatever login is passed.
  lib::auth::User User(const std::string& login = "in_full") {
    lib::auth::User u;
    u.UserID = S_().logins.at(login);
    u.OrganizationID = Organisation().org;
    return u;
  }
  // Signs in at the first use of a login and keeps the cookies. The map belongs to the test
  // object, so each test starts new sessions; a failed sign-in leaves "" and is tried again at the
  // next call.
  std::string Cookies(const std::string& login) {
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    return c;
  }
  http::Response Get(const std::string& login = "in_full") {
    return Serve(*app_, Req("GET", kPage + S(kProcedure) + "/", {}, Cookies(login)));
  }
  // Posts the choice as repeated "sb_idx[]" values holding the platform's proposal ids, not local
  // ones. The name is escaped because of its brackets; an empty list gives an empty body, the case
  // of nothing chosen.
  http::Response Take(const std::vector<std::string>& ids, const std::string& login = "in_full") {
    std::string body;
    for (const auto& id : ids) body += (body.empty() ? "" : "&") + controllertest::Escape("sb_idx[]") + "=" + id;
    return Serve(*app_, Req("POST", kPage + S(kProcedure) + "/", body, Cookies(login)));
  }

  // Reads one number from any query. A query without rows makes std::stoull throw, so an absent
  // row ends the test at once; "Count" queries are not the only use, as it also reads an id.
  std::uint64_t Count(const std::string& sql, const db::Params& p = {}) { return std::stoull(One(sql, p)); }
  // Finds a local proposal by its platform id, which the column holds as text, hence to_string.
  // The answer has the local id, the lot id and the stored form; with no such row the parse
  // throws.
  json Stored(std::uint64_t sbast_id) {
    return json::parse(
        One("SELECT json_build_object('id', id, 'lot', lot_id, 'meta', meta_info)::text"
            " FROM procedure_1.proposals WHERE sbast_id = $1",
            db::Args(std::to_string(sbast_id))));
  }
  // Counts the register entries made since SetUp noted the highest id, within the test's
  // organisation.
  std::uint64_t Counteragents() {
    return Count("SELECT count(*) FROM counteragent.counteragents WHERE organization_id = $1 AND counteragent_id > $2",
                 db::Args(Organisation().org, counteragents_before_));
  }
  std::uint64_t FileCount(std::uint64_t proposal) {
    return Count("SELECT count(*) FROM files.files WHERE object_name = 'procedure_proposal' AND object_value = $1",
                 db::Args(proposal));
  }
  // The intake's own entries (storage logs its writes apart).
  std::vector<std::string> Comments(std::uint64_t proposal) {
    // Each entry is rendered as its comment followed by the tags in brackets, so a test can check
    // both in one text. The filter on the intake's tag is what leaves storage's entries out, and
    // log_id puts them in writing order.
    auto rows = Pool().Exec(
        "SELECT E.comment || ' [' || array_to_string(E.log_tags, ',') || ']' AS c FROM event_log.log_entries E"
        " JOIN event_log.log_objects O USING (object_id) WHERE O.object_name = 'procedure_proposal'"
        " AND O.object_value = $1 AND $2 = ANY (E.log_tags) ORDER BY E.log_id",
        db::Args(proposal, std::string(sbp::kIntakeTag)));
    std::vector<std::string> out;
    if (rows)
      for (const auto& r : *rows) out.push_back(r.Text("c"));
    return out;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline const std::string kPage = "/registry/procedure/integration/sb_get_proposals/";
  testsupport::BackendPeer bridge_peer_, backend_peer_;
  std::unique_ptr<standins::bridge::Standin> bridge_;
  std::unique_ptr<services::integration::bridge::Client> bridge_client_;
  std::shared_ptr<const ci::Polls> polls_;
  std::shared_ptr<standins::backend::Standin> backend_;
  std::unique_ptr<diverere::App> app_;
  std::map<std::string, std::string> cookies_;
  std::uint64_t counteragents_before_ = 0;
  std::atomic<int> bridge_calls_{0};
};

// Mapping ---------------------------------------------------------------------------------

TEST(SbAstIntakeNames, ExtensionsAndSafeNames) {
  // The cases fit one rule: the last dot counts unless it is the final character. So "doc." has no
  // extension, "a.b." gives "b.", and ".hidden" gives "hidden"; letter case is kept.
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {"a.tar.gz", "gz"}, {"doc", ""}, {"doc.", ""}, {"a.b.", "b."}, {".hidden", "hidden"}, {"x.PDF", "PDF"}};
  for (const auto& [name, ext] : extensions) EXPECT_EQ(sbp::FileExtension(name), ext) << name;
  // Directories are cut at both kinds of slash and control characters are dropped, while Cyrillic
  // letters stay. A name of which nothing usable is left, such as ".." or "/", becomes "file".
  const std::vector<std::pair<std::string, std::string>> names = {
      {"../x.exe", "x.exe"}, {"a\\b\\c.pdf", "c.pdf"},    {"ok\x01\n.txt", "ok.txt"}, {"..", "file"},
      {"/", "file"},         {"Заявка.pdf", "Заявка.pdf"}};
  for (const auto& [name, safe] : names) EXPECT_EQ(sbp::SafeFileName(name), safe) << name;
}

TEST(SbAstIntakeNames, ProposalTimeIsInItsOwnZone) {
  auto t = bridge_messages::response::DateTime::Parse("2024-03-05T23:07:59+03:00");
  ASSERT_THAT(t, IsOk());
  // The clock time is kept as written with its offset and the seconds are cut. Converted to UTC it
  // would read 20:07, so the text must not depend on the machine's zone.
  EXPECT_EQ(sbp::ProposalTime(*t), "05.03.2024 23:07");
}

TEST(SbAstIntakeNames, FilesComeInTheStatedOrderOncePerAddress) {
  bridge_messages::sb_ast::tender::SbProposalMRO p;
  auto f = [](std::string name, std::string url) {
    bridge_messages::sb_ast::tender::SbFileMRO out;
    out.Name = std::move(name);
    out.Url = std::move(url);
    return out;
  };
  // The addresses are numbered by expected position, not by the order of assignment here.
  // Guarantee files come first, then the proposal's own, then founding, authority and registration
  // documents. Address u1 occurs twice: it keeps its place among the proposal files but ends up
  // with the later name, "again".
  p.ProposalFiles = {f("p", "u1"), f("p2", "u2")};
  p.BankGuaranteeFiles = {f("g", "u0")};
  p.Participant.ParticipantDocs.StateRegDoc = {f("s", "u5")};
  p.Participant.ParticipantDocs.FoundingDoc = {f("f", "u3"), f("again", "u1")};
  p.Participant.ParticipantDocs.PrincipalAuthorityDoc = {f("pa", "u4")};
  std::vector<std::string> order;
  const sbp::ProposalFiles files = sbp::FilesOf(p);
  for (const auto& [url, file] : files.Items()) order.push_back(url + "=" + file.Name);
  EXPECT_THAT(order, testing::ElementsAre("u0=g", "u1=again", "u2=p2", "u3=f", "u4=pa", "u5=s"));
}

// The page's sources ask the library once per alias and the register once per participant, up
// front only for a counteragents field, and answer what the live sources answered.
TEST(SbAstIntakeSources, PrefetchAsksEachFieldAndParticipantOnce) {
  auto schema = FixtureSchema();
  ASSERT_THAT(schema, IsOk());
  auto entries = ci::mapping::ParseMapping(
      json({{"Participant", {{"Alias", "supplier"}, {"Label", "Участник"}}}, {"OrdNum", {{"Alias", "n"}}}}).dump());
  ASSERT_THAT(entries, IsOk());
  const sbp::ProposalMapping mapping{.entries = *entries, .organization_id = 1};
  lib::auth::User user;
  user.OrganizationID = 1;
  std::vector<bridge_messages::sb_ast::tender::SbParticipantMRO> people(3);
  // Two of the three participants share an INN and all have an empty KPP, so there are two
  // distinct questions for the register.
  people[0].INN = people[1].INN = "7700000001";  // the same participant twice
  people[2].INN = "7700000002";
  const std::vector<const bridge_messages::sb_ast::tender::SbParticipantMRO*> participants = {&people[0], &people[1],
                                                                                              &people[2]};

  for (const std::uint64_t kind : {sbp::kCounteragentsKind, std::uint64_t{2}}) {
    // Atomic, so that the counts stay right should the sources be called from several threads.
    std::atomic<int> field_reads{0}, register_reads{0};
    sbp::ProposalSources live;
    live.field = [&](std::string_view alias, std::uint64_t) -> base::Result<services::elements::types::Field> {
      ++field_reads;
      services::elements::types::Field f;
      f.Name = std::string(alias);
      f.Type = static_cast<lib::procedure::meta::element::Type>(kind);
      return f;
    };
    live.counteragent = [&](std::string_view inn, std::string_view,
                            std::uint64_t) -> base::Result<services::counteragent::types::Counteragent> {
      ++register_reads;
      // The unknown participant matters as much as the known one: a "no rows" answer has to be
      // remembered and repeated, or it would be asked again in every round.
      if (inn == "7700000002") return std::unexpected(lib::sql::NoRows());
      services::counteragent::types::Counteragent c;
      c.Name = "Известный";
      return c;
    };
    const auto sources = sbp::PrefetchedSources(live, *schema, mapping, participants, user);
    // Read before any question is put, so it shows what the prefetch itself cost.
    const int prefetched = register_reads.load();
    // Two rounds with two register questions each make four questions in all.
    for (int round = 0; round < 2; ++round) {
      ASSERT_THAT(sources.field("supplier", 1), IsOk());
      auto first = sources.counteragent("7700000001", "", 1);
      ASSERT_THAT(first, IsOk());
      EXPECT_EQ(first->Name, "Известный");
      EXPECT_THAT(sources.counteragent("7700000002", "", 1), IsErrorCode(lib::sql::NoRows().code()));
    }
    EXPECT_EQ(field_reads.load(), 1) << "kind " << kind;
    // For a counteragents field the two distinct participants are read in advance and the four
    // later questions cost nothing, so the total stays 2. For another kind nothing is read in
    // advance and the four questions go through, giving 0 and then 4.
    if (kind == sbp::kCounteragentsKind) {
      EXPECT_EQ(prefetched, 2);
      EXPECT_EQ(register_reads.load(), 2);
    } else {
      EXPECT_EQ(prefetched, 0);
      EXPECT_EQ(register_reads.load(), 4);  // nothing read up front: every question is live
    }
  }
}

TEST_F(SbAstIntake, MappingFollowsTheSchemaTheFieldKindAndTheRegister) {
  auto schema = FixtureSchema();
  ASSERT_THAT(schema, IsOk());
  const std::uint64_t org = Organisation().org;
  // Registered under the test's organisation with the same INN and KPP as the first case's
  // participant. The second case has no entry, which leads to the offer to create one.
  services::counteragent::types::Counteragent known;
  known.Name = "Известный";
  known.INN = "7700000001";
  known.KPP = "770001001";
  known.OrganizationID = org;
  known.ChangerID = User().UserID;
  auto known_id = S_().counteragents->AddCounteragent(known);
  ASSERT_THAT(known_id, IsOk());
  // These sources ask the running services directly, so the mapping is tested without the prefetch
  // in between.
  sbp::ProposalSources src{
      .field = [](std::string_view alias, std::uint64_t o) { return S_().elements->GetFieldByAlias(alias, o); },
      .counteragent = [](std::string_view inn, std::string_view kpp,
                         std::uint64_t o) { return S_().counteragents->FindByINNKPP(inn, kpp, o); }};
  // The proposal is built as JSON and decoded, so numbers, times and the nested participant pass
  // through the same record decoding as platform data. The flag decides whether a last bid time is
  // present.
  auto proposal = [](const json& participant, bool bid) {
    json j = {{"Id", 5},
              {"OrdNum", 2},
              {"ProposedPrice", 1500000},
              {"LastBidPrice", 0.00005},
              {"StatusName", "Подана"},
              {"Participant", participant}};
    if (bid) j["LastBidAt"] = "2024-03-05T10:07:00+03:00";
    bridge_messages::sb_ast::tender::SbProposalMRO p;
    EXPECT_THAT(record::Unmarshal(j.dump(), p), IsOk());
    return p;
  };
  // "Unlisted" is not a field of the schema. It must be passed over without an error, which the
  // first check after each mapping confirms.
  const sbp::ProposalMapping mapping{.entries = {{"Participant", {.Alias = kSupplier, .Label = "Участник"}},
                                                 {"OrdNum", {.Alias = "ord", .Label = "Номер"}},
                                                 {"ProposedPrice", {.Alias = "price", .Label = "Цена"}},
                                                 {"LastBidPrice", {.Alias = "bid", .Label = "Ставка"}},
                                                 {"LastBidAt", {.Alias = "bidat", .Label = "Время"}},
                                                 {"Unlisted", {.Alias = "unlisted", .Label = "Нет в схеме"}}},
                                     .organization_id = org};

  struct Case {
    std::string name;
    json participant;
    bool bid;
    std::string supplier;  // the participant's text
    bool create;
    bool use;
  };
  const std::vector<Case> cases = {
      {"a registered participant", Participant("Известный", "7700000001", "770001001"), true,
       "Будет использован существующий контрагент Известный", false, true},
      {"a new participant, no bid", Participant("Новый", "7700000002", "770002001"), false,
       "Будет создан контрагент Новый, ИНН: 7700000002, КПП: 770002001, Адрес: Москва; Email a@b.ru, Телефон: "
       "79990001122",
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mapped = sbp::MapProposal(*schema, mapping, proposal(c.participant, c.bid), User(), src);
    ASSERT_FALSE(mapped.error) << mapped.error->Text();
    EXPECT_FALSE(mapped.values.contains("unlisted"));
    EXPECT_EQ(mapped.values.at("ord").Value, "2");
    // Numbers may come out in exponent form: 1500000 becomes "1.5e+06" and 0.00005 becomes
    // "5e-05". Whoever reads the mapped value has to expect that.
    EXPECT_EQ(mapped.values.at("price").Value, "1.5e+06");
    EXPECT_EQ(mapped.values.at("bid").Value, "5e-05");
    // Without a bid time the alias is left out of the result, not filled with an empty text.
    EXPECT_EQ(mapped.values.contains("bidat"), c.bid);
    if (c.bid) {
      EXPECT_EQ(mapped.values.at("bidat").Value, "05.03.2024 10:07");
    }
    const auto& supplier = mapped.values.at(kSupplier);
    EXPECT_EQ(supplier.Label, "Участник");
    EXPECT_EQ(supplier.Value, c.supplier);
    EXPECT_EQ(supplier.CounteragentCreate, c.create);
    EXPECT_EQ(supplier.CreateData.has_value(), c.create);
    // Asserted, not just expected, because the line below dereferences it.
    ASSERT_EQ(supplier.CounteragentUse.has_value(), c.use);
    if (c.use) {
      // The link must point at the entry registered at the start of the test.
      EXPECT_EQ(supplier.CounteragentUse->CounteragentID, *known_id);
    }
  }

  // Another kind of field takes the plain participant text, neither creating nor using.
  sbp::ProposalMapping plain = mapping;
  // The same registered participant is mapped again, now into a text field. This shows that the
  // kind of the field, not the participant, decides whether the register comes into play.
  plain.entries["Participant"].Alias = kPlain;
  auto mapped = sbp::MapProposal(*schema, plain, proposal(Participant("Известный", "7700000001", "770001001"), true),
                                 User(), src);
  ASSERT_FALSE(mapped.error);
  const auto& text = mapped.values.at(kPlain);
  EXPECT_EQ(text.Value,
            "Известный, ИНН: 7700000001, КПП: 770001001, Адрес: Москва; Email a@b.ru, Телефон: 79990001122");
  EXPECT_FALSE(text.CounteragentCreate);
  EXPECT_FALSE(text.CounteragentUse);

  // A field the library does not know ends the mapping with its error.
  plain.entries["Participant"].Alias = "sbIntakeNoSuchField1";
  // The failure is carried in the result's error member, which the callers have to check before
  // they use the values.
  auto failed = sbp::MapProposal(*schema, plain, proposal(Participant("X", "1", "2"), true), User(), src);
  EXPECT_TRUE(failed.error.has_value());
}

TEST_F(SbAstIntake, TheProposalMappingHasNoDefault) {
  // With the "proposal_sb" key absent the reader says not found, instead of falling back to some
  // built-in mapping.
  SetMapping(nullptr);
  EXPECT_THAT(sbp::ReadProposalMapping(Pool(), kType), IsErrorCode(base::Code::kNotFound));
  // Here the key exists but holds a bare string, so the reader must fail as well; which code it
  // gives is left open.
  SetMapping("not a mapping");
  EXPECT_FALSE(sbp::ReadProposalMapping(Pool(), kType).has_value());
  SetMapping({{"OrdNum", {{"Alias", "ordnum"}, {"Label", "Номер"}}}});
  auto read = sbp::ReadProposalMapping(Pool(), kType);
  ASSERT_THAT(read, IsOk());
  // The organisation is taken from the template's row and travels with the entries; the mapping
  // uses it for its field and register lookups.
  EXPECT_EQ(read->organization_id, Organisation().org);
  EXPECT_EQ(read->entries.at("OrdNum").Alias, "ordnum");
}

// The page ------------------------------------------------------------------------------------

TEST_F(SbAstIntake, APurchaseWithoutLotsRendersEmpty) {
  SetMapping(nullptr);  // no mapping is needed without proposals
  auto w = Get();
  ASSERT_EQ(w.Status(), 200) << w.Body();
  // The platform was given no lots in this test, so the page has its own marker for that instead
  // of an error.
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"sb-no-lots\"")) << w.Body();
}

TEST_F(SbAstIntake, ThePageShowsMappedProposalsAndWhatWasTakenBefore) {
  PlatformLot(501, 1);
  PlatformLot(503, 3);
  // Lot number 7 has no local counterpart. Its proposal 1007 must still be listed, since matching
  // matters when a proposal is taken, not when it is viewed.
  PlatformLot(507, 7);
  PlatformProposal(501, Proposal(1001, Participant("Первый", "7700000011", "770011001")));
  PlatformProposal(503, Proposal(1003, Participant("Третий", "7700000013", "770013001")));
  PlatformProposal(507, Proposal(1007, Participant("Седьмой", "7700000017", "770017001")));
  // A local proposal already carries platform id 1003.
  One("INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info, sbast_id) VALUES ($1, $2, '{}', '1003')"
      " RETURNING 1",
      db::Args(kLot3, kProcedure));
  auto w = Get();
  ASSERT_EQ(w.Status(), 200) << w.Body();
  // Covers the three proposals, the offer to create a counteragent, the mark of a proposal already
  // taken, and the submission time in its own zone.
  for (const char* text : {"data-sb-id=\"1001\"", "data-sb-id=\"1003\"", "data-sb-id=\"1007\"",
                           "Будет создан контрагент Первый", "sb-proposal-taken", "05.03.2024 10:07"})
    EXPECT_TRUE(Contains(w.Body(), text)) << text;
  EXPECT_EQ(Count("SELECT count(*) FROM procedure_1.proposals"), 1u);  // a view writes nothing
}

TEST_F(SbAstIntake, TakingProposalsCreatesCounteragentsUpsertsAndRedirects) {
  PlatformLot(501, 1);
  PlatformLot(503, 3);
  // One unregistered participant stands behind two proposals in different lots, to show what
  // happens when both are taken in one post.
  const json participant = Participant("Двойной", "7700000021", "770021001");
  PlatformProposal(501, Proposal(2001, participant));
  PlatformProposal(503, Proposal(2003, participant));
  PlatformProposal(503, Proposal(2004, Participant("Другой", "7700000022", "770022001")));
  One("INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info, sbast_id) VALUES ($1, $2, '{}', '2003')"
      " RETURNING 1",
      db::Args(kLot3, kProcedure));
  // The local id of the row seeded for platform id 2003. Taking that proposal must update this row
  // and not insert another.
  const auto before = Count("SELECT id FROM procedure_1.proposals WHERE sbast_id = '2003'");

  // Without a choice the page is shown again and nothing is written.
  auto none = Take({});
  EXPECT_EQ(none.Status(), 200);
  EXPECT_EQ(Counteragents(), 0u);

  // Two proposals of one new participant create one counteragent each; an unknown id is ignored.
  auto w = Take({"2001", "999999", "2003"});
  ASSERT_EQ(w.Status(), 302) << w.Body();
  // After a successful take the browser is sent to the procedure's proposal page, so reloading
  // does not post the choice again.
  EXPECT_EQ(w.Header().Get("Location"), "/procedure/proposal/" + S(kProcedure));
  EXPECT_EQ(Counteragents(), 2u);
  EXPECT_EQ(Count("SELECT count(*) FROM procedure_1.proposals"), 2u);  // 2004 was not chosen

  const json first = Stored(2001);
  EXPECT_EQ(first["lot"], kLot1);
  // The stored form is keyed by field alias. For the counteragents field "v" is the new register
  // id, "l" a label of name and INN, and "i" holds the name under "w".
  const json& supplier = first["meta"]["form"][kSupplier];
  EXPECT_TRUE(supplier["v"].is_number()) << supplier;
  EXPECT_EQ(supplier["l"], json::array({"Двойной 7700000021"}));
  EXPECT_EQ(supplier["i"]["w"], "Двойной");
  // This field does not come from the mapping: the intake adds it, with the local lot's id and a
  // label made from its number.
  EXPECT_EQ(first["meta"]["form"]["procedure_lot"], (json{{"v", kLot1}, {"l", json::array({"Лот №1"})}}));
  // 2001 % 100 is 1, and the mapped value is stored as text, unlike the numeric ids above.
  EXPECT_EQ(first["meta"]["form"]["ordnum"]["v"], "1");
  EXPECT_EQ(first["meta"]["state"], "state_proposal_sent");
  // This marker must not reach the stored row; by the time of saving the field has to hold a real
  // register id.
  EXPECT_EQ(first.dump().find("NEW_COUNTERAGENT_VALUE"), std::string::npos);
  // The proposal taken before keeps its local id; lot number 3 stored as a number matched.
  const json third = Stored(2003);
  EXPECT_EQ(third["id"], before);
  EXPECT_EQ(third["lot"], kLot3);
  // Different values show that the second proposal did not pick up the entry created for the
  // first, in line with the count of two.
  EXPECT_NE(third["meta"]["form"][kSupplier]["v"], supplier["v"]);

  // Taken again, the register now holds the participant: it is linked, not created.
  ASSERT_EQ(Take({"2001"}).Status(), 302);
  // The number is unchanged after proposal 2001 is taken a second time, so repeating a take leaves
  // no duplicate in the register.
  EXPECT_EQ(Counteragents(), 2u);
}

TEST_F(SbAstIntake, LotNumbersMatchAsTextAndUnmatchedProposalsStayListed) {
  // "03" and 3 are equal as numbers but not as text. The comparison is by text, so this lot no
  // longer matches platform lot 3.
  One("UPDATE procedure_1.lots SET meta_info = '{\"lot_number\": {\"v\": \"03\"}}' WHERE id = $1 RETURNING 1",
      db::Args(kLot3));
  PlatformLot(503, 3);
  PlatformProposal(503, Proposal(3003, Participant("Лот", "7700000031", "770031001")));
  auto w = Get();
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "data-sb-id=\"3003\""));
  // The back end refuses a proposal without a lot: the page answers its text and nothing stays.
  auto taken = Take({"3003"});
  EXPECT_TRUE(Contains(taken.Body(), "UpsertProposalBySbAST: ")) << taken.Body();
  // The refusal leaves no row behind, so the proposal can be taken once the lot number is put
  // right.
  EXPECT_EQ(Count("SELECT count(*) FROM procedure_1.proposals"), 0u);
}

// Whoever may not see the procedure's proposals is refused before the platform is asked with
// the procedure's token, published or not.
TEST_F(SbAstIntake, TheRightIsCheckedBeforeThePlatformIsAsked) {
  // The platform has something to show, so a request that got past the check would reach the
  // bridge and raise the counter.
  PlatformLot(502, 1);
  struct Case {
    const char* name;
    std::string login;
    bool published;
    int status;
  };
  // The status tells the two refusals apart: 403 for a user of the same organisation without the
  // right, 404 for one of another organisation. Whether the procedure is published must not change
  // either answer.
  const std::vector<Case> cases = {
      {"no right on the procedure", "in_none", true, 403},
      {"no right, nothing published", "in_none", false, 403},
      {"another organisation", "in_foreign", true, 404},
      {"another organisation, nothing published", "in_foreign", false, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is removed for each case and put back only for the published ones, so cases do not
    // depend on their order.
    One("DELETE FROM integration.results RETURNING 1");
    if (c.published)
      One("INSERT INTO integration.results (entity, entity_id, obj_state, foreign_system)"
          " VALUES ('procedure', $1, 5, 2) RETURNING 1",
          db::Args(kProcedure));
    // Read just before the request, so the preparations and earlier cases do not count.
    const int calls = bridge_calls_.load();
    auto w = Get(c.login);
    EXPECT_EQ(w.Status(), c.status) << w.Body();
    // A database error text in the answer would tell an outsider that the publication row was
    // looked up before his right.
    EXPECT_FALSE(Contains(w.Body(), "sql: no rows")) << w.Body();
    EXPECT_EQ(bridge_calls_.load(), calls);
  }
}

TEST_F(SbAstIntake, FailuresAnswerTheirTexts) {
  // No published row: a reader learns the procedure is not on the platform; anyone else only
  // that the page is not his.
  One("DELETE FROM integration.results RETURNING 1");
  // The same missing row gives two answers: 403 for the user without the right, and the
  // explanatory text for the one who has it. The right therefore has to be checked first.
  EXPECT_EQ(Get("in_none").Status(), 403);
  auto unpublished = Get();
  EXPECT_EQ(unpublished.Status(), 200);
  EXPECT_TRUE(Contains(unpublished.Body(), "Процедура не опубликована на торговой площадке")) << unpublished.Body();
  EXPECT_FALSE(Contains(unpublished.Body(), "sql:")) << unpublished.Body();
  One("INSERT INTO integration.results (entity, entity_id, obj_state, foreign_system) VALUES ('procedure', $1, 5, 2)"
      " RETURNING 1",
      db::Args(kProcedure));
  // Publishing the procedure again does not change the answer for a user without the right.
  EXPECT_EQ(Get("in_none").Status(), 403);

  PlatformLot(501, 1);
  EXPECT_EQ(Get().Status(), 200);  // no proposals: no mapping read
  PlatformProposal(501, Proposal(4001, Participant("Без", "7700000041", "770041001")));
  // From now on there is a proposal to map, so the missing mapping matters, whereas the request
  // before it went through without one.
  SetMapping(nullptr);
  EXPECT_TRUE(Contains(Get().Body(), "MapProposal: ")) << Get().Body();
  // A valid mapping is put back first, so that the next failure comes from the lot and not from
  // the mapping.
  SetMapping({{"OrdNum", {{"Alias", "ordnum"}, {"Label", "Номер"}}}});
  // Lot 3 is not the lot the proposal belongs to, yet its missing number is reported with its id.
  // A lot without a number is an error and not merely a lot that does not match.
  One("UPDATE procedure_1.lots SET meta_info = '{}' WHERE id = $1 RETURNING 1", db::Args(kLot3));
  EXPECT_TRUE(Contains(Get().Body(), "Лот " + std::to_string(kLot3) + ": нет поля lot_number"));
}

// Downloads ---------------------------------------------------------------------------------

TEST_F(SbAstIntake, DownloadsStoreWhatTheyMayAndLogTheRest) {
  // The stand-in's files; a second loopback peer stands for an unlisted host and a slow one.
  const json good = PlatformFile("Заявка.txt", "proposal text");
  // Fetching this one works, as the bridge is a listed origin; it fails later, when it is stored,
  // because of its type.
  const json other = PlatformFile("../x.exe", "MZ\x01\x02 binary");
  // One byte above the limit of 64 set in Fetching.
  const json big = PlatformFile("big.txt", std::string(65, 'a'));
  testsupport::BackendPeer elsewhere;
  elsewhere.Answer([](http::Response& w, const http::Request& r) {
    // Three times the fetch timeout of 500 milliseconds, so the client gives up well before the
    // answer comes.
    if (r.target.starts_with("/slow")) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    w.Write("fine text");
  });
  const std::string bridge = bridge_peer_.Url().substr(0, bridge_peer_.Url().size() - 4);
  const std::string outside = elsewhere.Url().substr(0, elsewhere.Url().size() - 4);

  auto file = [](const std::string& name, const std::string& url) {
    bridge_messages::sb_ast::tender::SbFileMRO f;
    f.Name = name;
    f.Url = url;
    return f;
  };
  // Five files, one for each outcome: missing, stored, foreign origin, refused type, too large.
  // The good one is second, so the test also shows that a failure before it does not stop the
  // rest.
  sbp::ProposalFiles files;
  files.Add(file("missing.txt", bridge + "/files/pf-none"));  // 404
  files.Add(file(good["Name"], good["Url"]));
  files.Add(file("outside.txt", outside + "/file"));
  files.Add(file(other["Name"], other["Url"]));
  files.Add(file("big.txt", big["Url"]));
  sbp::Downloads downloads(
      {.storage = S_().storage, .events = std::make_shared<components::event_log::Store>(Pool()), .executor = nullptr},
      Fetching());
  constexpr std::uint64_t kProposal = 777;
  // Called directly and without an executor; the results are read straight after the call, so the
  // work is done by the time it returns.
  downloads.DownloadFilesToObject(kProposal, kProcedure, files, User());
  EXPECT_EQ(FileCount(kProposal), 1u);
  // The metadata repeats the file's name and its extension without the dot.
  EXPECT_EQ(One("SELECT file_name || ' ' || file_meta FROM files.files WHERE object_value = $1", db::Args(kProposal)),
            "Заявка.txt {\"userMeta\":{\"file_ext\":\"txt\",\"file_name\":\"Заявка.txt\"}}");
  const auto comments = Comments(kProposal);
  // One log entry per file, in the order in which the files were added, so an index below names a
  // file. The assertion protects the indexing.
  ASSERT_EQ(comments.size(), 5u);
  EXPECT_THAT(comments[0],
              testing::AllOf(testing::HasSubstr("Не удалось загрузить файл заявки с ЭТП. Ошибка"),
                             testing::HasSubstr("status 404"), testing::HasSubstr("[ИнтеграцияCЭТП,Ошибка]")));
  // Success is logged with the intake tag alone; the failure above it carries the error tag as
  // well.
  EXPECT_EQ(comments[1], "Загружен файл с ЭТП [ИнтеграцияCЭТП]");
  EXPECT_THAT(comments[2], testing::HasSubstr("not a listed origin"));
  // The wording separates the stages: this file was fetched but could not be saved, while the 404
  // above could not be loaded.
  EXPECT_THAT(comments[3], testing::HasSubstr("Не удалось сохранить файл заявки с ЭТП. Ошибка Uploading type"));
  EXPECT_THAT(comments[4], testing::HasSubstr("larger than 64 bytes"));

  // A listed origin that answers too slowly, and a redirect out of the listed origins.
  auto o = Fetching();
  // The second peer is listed here, so the fetch gets past the origin check and the timeout is
  // what ends it.
  o.origins.insert(*lib::files::OriginOf(outside));
  auto slow = lib::files::Fetch(outside + "/slow", o);
  ASSERT_THAT(slow, IsErrorCode(base::Code::kUnavailable));
  EXPECT_THAT(slow.error().Text(), testing::HasSubstr("timed out"));
  elsewhere.Answer([bridge](http::Response& w, const http::Request&) {
    // The first address is listed but the redirect's target is not. The origin rule has to be
    // applied again to the target, or a listed host could lead the fetch anywhere.
    w.Header().Set("Location", "http://127.0.0.2:1/file");
    w.WriteHeader(302);
  });
  auto redirected = lib::files::Fetch(outside + "/moved", o);
  ASSERT_FALSE(redirected.has_value());
  EXPECT_THAT(redirected.error().Text(), testing::HasSubstr("not a listed origin"));
}

TEST_F(SbAstIntake, TakenProposalsFilesArriveInTheBackground) {
  auto executor = std::make_shared<lib::business_events::DelayedExecutor>();
  BuildApp(executor);
  PlatformLot(501, 1);
  const json a = PlatformFile("a.txt", "first file");
  const json b = PlatformFile("b.txt", "second file");
  PlatformProposal(501, Proposal(5001, Participant("Файлы", "7700000051", "770051001"), json::array({a, b})));
  // This proposal has no files, for the check that nothing at all is logged in that case.
  PlatformProposal(501, Proposal(5002, Participant("Пусто", "7700000052", "770052001")));
  ASSERT_EQ(Take({"5001", "5002"}).Status(), 302);
  // Files are attached to the local proposal id, so it is looked up by platform id first.
  const auto id = Stored(5001)["id"].get<std::uint64_t>();
  const auto empty = Stored(5002)["id"].get<std::uint64_t>();
  // The redirect does not wait for the downloads, so the test asks repeatedly. It goes on as soon
  // as both files are there and gives up after 20 seconds, leaving the failure to the check below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (FileCount(id) < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(FileCount(id), 2u);
  EXPECT_EQ(FileCount(empty), 0u);
  // A proposal without files leaves neither files nor intake entries, so the log does not suggest
  // that a download was tried.
  EXPECT_TRUE(Comments(empty).empty());
}

}  // namespace
}  // namespace sb_ast_intake_test
