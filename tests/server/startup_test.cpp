#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/event_log/event_log.h"
#include "components/procedure/documents/documents.h"
#include "components/workgroup/workgroup.h"
#include "diverere/app.h"
#include "lib/business_events/business_events.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/discovery.h"
#include "lib/discovery/locator/local.h"
#include "lib/discovery/resource/resource.h"
#include "lib/files/link.h"
#include "lib/files/settings.h"
#include "lib/form/form.h"
#include "lib/net/ip/ip.h"
#include "lib/procedure/meta/form/options_loaders/options_loaders.h"
#include "lib/rights/rights.h"
#include "middleware/deps/deps.h"
#include "server/config.h"
#include "server/startup.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "server/panic.h"
#include "server/watchdog.h"

namespace {

TEST(Config, ParsesSectionsAndDefaults) {
  auto c = server::ParseConfig(R"(
database: {address: "db:5433", username: u, password: "p@ss:w/rd", database: tolm}
general:
  url-id-key: k
  http-body-limit: 1024
redis: {passport: {host: 127.0.0.1, port: 6379}}
)");
  ASSERT_THAT(c, testsupport::IsOk());
  EXPECT_EQ(c->database.address, "db:5433");
  EXPECT_EQ(c->database.password, "p@ss:w/rd");
  EXPECT_EQ(c->General("url-id-key"), "k");
  EXPECT_EQ(c->General("xlsx-template-file", "/home/deploy/tmpl.xlsx"), "/home/deploy/tmpl.xlsx");
  EXPECT_EQ(c->ListenAddress(), ":8080");
  EXPECT_EQ(c->DiagnosticsAddress(), "127.0.0.1:8081");
  auto o = c->HttpOptions();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->body_limit, 1024u);
}

TEST(Config, Errors) {
  EXPECT_FALSE(server::ParseConfig("database: [unclosed"));
  EXPECT_FALSE(server::ParseConfig("- a\n- b\n"));
  EXPECT_THAT(server::LoadConfig("/nonexistent/config.yml"),
              testsupport::IsError("open /nonexistent/config.yml: No such file or directory"));
  for (const char* bad :
       {"general: {http-body-limit: abc}", "general: {http-body-limit: 0}", "general: {http-read-timeout: -5}"}) {
    auto c = server::ParseConfig(bad);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->HttpOptions()) << bad;
  }
}

TEST(PanicHandler, PlainPageOneNotificationOneLogLine) {
  int notified = 0;
  nlohmann::json data;
  router::Router r;
  r.Handle("GET", "/boom/", [](http::Response& w, const http::Request&, const router::Params&) {
    w.Header().Set("X-Partial", "1");
    w.Write("half");
    throw std::runtime_error("secret detail");
  });
  r.panic_handler = server::MakePanicHandler([&](int level, const std::string& info, const nlohmann::json& d) {
    ++notified;
    EXPECT_EQ(level, 1);
    EXPECT_EQ(info, "Internal server error");
    data = d;
  });
  http::Request req;
  req.method = "GET";
  req.path = req.target = "/boom/";
  http::Response w;
  testing::internal::CaptureStderr();
  r.ServeHTTP(w, req);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/html");
  EXPECT_EQ(w.Header().Get("X-Partial"), "");
  EXPECT_EQ(w.Body().find("secret detail"), std::string::npos);
  EXPECT_EQ(w.Body().find("half"), std::string::npos);
  EXPECT_EQ(notified, 1);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0], "secret detail");
  EXPECT_NE(log.find("PANIC: secret detail \n"), std::string::npos);
}

// Scripted samples: the first never reports, a jump of 3 reports once and then
// the watchdog pauses before sampling again.
TEST(Watchdog, ReportsJumpsOfThreeAfterTheFirstSample) {
  std::vector<std::uint64_t> counts = {5, 6, 9, 9, 20, 21};
  std::atomic<std::size_t> next{0};
  std::vector<std::string> reports;
  server::Watchdog* self = nullptr;
  server::Watchdog w(
      [&] {
        std::size_t i = next++;
        if (i + 1 >= counts.size()) self->Stop();
        return std::pair<std::uint64_t, std::string>(counts[std::min(i, counts.size() - 1)], "stats");
      },
      [&](int level, const std::string& info, const nlohmann::json& d) {
        EXPECT_EQ(level, 1);
        EXPECT_EQ(d, nlohmann::json::array({"stats"}));
        reports.push_back(info + "@" + std::to_string(next.load()));
      },
      server::Watchdog::Timing{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                               std::chrono::milliseconds(1)});
  self = &w;
  w.Run();
  // 5 (first), 6, 9 → report then resample 9, 20 → report then resample 21.
  EXPECT_EQ(reports, (std::vector<std::string>{"Too many GC calls@3", "Too many GC calls@5"}));
}

TEST(Watchdog, FirstSampleWithZeroNeverReports) {
  int reports = 0;
  server::Watchdog* self = nullptr;
  int calls = 0;
  server::Watchdog w(
      [&] {
        if (++calls == 2) self->Stop();
        return std::pair<std::uint64_t, std::string>(calls == 1 ? 0 : 10, "");
      },
      [&](int, const std::string&, const nlohmann::json&) { ++reports; },
      server::Watchdog::Timing{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                               std::chrono::milliseconds(1)});
  self = &w;
  w.Run();
  EXPECT_EQ(reports, 0);
}

// The route table as start-up builds it, over clients of services that are not running:
// every refusal below comes before a service is called.
class RouteTable {
 public:
  void Build() {
    auto locator = lib::discovery::InitLocator();
    auto clients = middleware::deps::BuildClients(*locator, {"app-key", "cookie-key"});
    ASSERT_THAT(clients, testsupport::IsOk());
    deps_.emplace(middleware::deps::Deps{
        .clients = std::move(*clients),
        .rights = lib::rights::AccessChecker,
        .ids = lib::crypto::url::Scrambler::New("route-table-key").value(),
        .proxies = lib::net::ip::TrustedProxies::Parse(lib::net::ip::kDefaultTrustedProxies).value()});
    app_.emplace(server::BuildApp(*deps_));
    app_->Prepare();
    ASSERT_FALSE(app_->Routes().empty());
  }
  const diverere::App& App() const { return *app_; }

 private:
  std::optional<middleware::deps::Deps> deps_;  // the record has no empty state
  std::optional<diverere::App> app_;
};

// The controller packages register in their fixed order, each known by the first row of its
// own: the sign-in pages second, after the commission pages, the dispatcher thirteenth, the
// form demonstration page last and the relay after every package.
TEST(RouteTable, PackagesRegisterInTheirOrder) {
  RouteTable table;
  ASSERT_NO_FATAL_FAILURE(table.Build());
  const struct {
    std::string_view package;
    std::string_view prefix;
  } packages[] = {
      {"commission", "/sessions/"},
      {"common", "/login/"},
      {"configurator", "/configurator/"},
      {"contracts", "/contract/"},
      {"classifiers", "/classifiers/okpd2/"},
      {"criteria", "/criteria/"},
      {"notifications", "/notifications/"},
      {"personal", "/personal/"},
      {"tasks", "/tasks/"},
      {"procedure", "/ranking/"},
      {"registry", "/registry/"},
      {"business logs", "/business_logs/"},
      {"dispatcher", "/xhr/"},
      {"approval", "/object_approval/"},
      {"storage", "/storage/"},
      {"password", "/password/"},
      {"widgets", "/widget/"},
      {"reports", "/reports/"},
      {"demands", "/demand_item/"},
      {"work group", "/workgroup/"},
      {"document containers", "/doc_containers/"},
      {"form demonstration", "/testform/"},
      {"relay", "/bridge/"},
  };
  const auto& rows = table.App().Routes();
  std::size_t previous = 0;
  std::string_view previous_package = "(none)";
  for (const auto& p : packages) {
    SCOPED_TRACE(std::string(p.package));
    const auto first = std::ranges::find_if(
        rows, [&](const auto& row) { return std::string_view(row.pattern).starts_with(p.prefix); });
    ASSERT_NE(first, rows.end()) << "no row under " << p.prefix;
    const auto at = static_cast<std::size_t>(first - rows.begin());
    if (previous_package != "(none)") {
      EXPECT_GT(at, previous) << "registered before " << previous_package;
    }
    previous = at;
    previous_package = p.package;
  }
  // The registries' mount points hold the pages served under them.
  auto first_under = [&rows](std::string_view prefix) {
    return std::ranges::find_if(rows,
                                [&](const auto& row) { return std::string_view(row.pattern).starts_with(prefix); }) -
           rows.begin();
  };
  for (const std::string_view pattern :
       {"/registry/procedure/integration/", "/registry/contracts/integration/", "/registry/gpz/integration/eis/"}) {
    SCOPED_TRACE(std::string(pattern));
    const auto at = first_under(pattern);
    ASSERT_LT(static_cast<std::size_t>(at), rows.size());
    EXPECT_GT(at, first_under("/registry/"));
    EXPECT_LT(at, first_under("/business_logs/"));
  }
}

middleware::deps::Keys ClientKeys() {
  return {.app_key = "app-key",
          .cookie_hash_key = "cookie-key",
          .ids = lib::crypto::url::Scrambler::New("client-key").value(),
          .files = nullptr,
          .top_parent = {}};
}

// Each document kind loads through the client of its family, and no other name has one: a
// kind left out answers "not found" on every page that opens such a document.
TEST(StartUpClients, EveryDocumentKindHasItsClient) {
  auto locator = lib::discovery::InitLocator();
  auto clients = middleware::deps::BuildClients(*locator, ClientKeys());
  ASSERT_THAT(clients, testsupport::IsOk());
  const auto& kinds = clients->document_entity_clients;
  const std::map<std::string, std::vector<std::string>> families = {
      {"gpz", {"gpz", "gpz_eis", "gpz_item"}},
      {"procedure", {"procedure", "lots", "proposal"}},
      {"procedure_proposal", {"procedure_proposal"}},
      {"procedure_lot", {"procedure_lot"}},
      {"contract", {"contract", "contract_shipments", "contract_payments", "contract_fulfilment"}},
      {"demand", {"demand", "demands", "demand_item"}},
  };
  std::set<std::string> expected;
  std::set<const middleware::deps::ObjectClient*> family_clients;
  for (const auto& [family, names] : families) {
    SCOPED_TRACE(family);
    ASSERT_TRUE(kinds.contains(family));
    const auto* client = kinds.at(family).get();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(family_clients.insert(client).second) << "shares a client with another family";
    for (const auto& name : names) {
      expected.insert(name);
      ASSERT_TRUE(kinds.contains(name)) << name;
      EXPECT_EQ(kinds.at(name).get(), client) << name;
    }
  }
  std::set<std::string> present;
  for (const auto& [name, client] : kinds) present.insert(name);
  EXPECT_EQ(present, expected);
  for (const char* outside : {"contracts", "lot", "Procedure", ""}) EXPECT_FALSE(kinds.contains(outside)) << outside;
}

// Every option loader start-up names is bound: an unset one leaves its fields without options
// or labels and says nothing.
TEST(StartUpClients, EveryOptionLoaderHookIsSet) {
  auto locator = lib::discovery::InitLocator();
  auto clients = middleware::deps::BuildClients(*locator, ClientKeys());
  ASSERT_THAT(clients, testsupport::IsOk());
  const auto hooks = server::LoaderHooks(*clients);
  ASSERT_NE(hooks, nullptr);
  const std::pair<std::string_view, bool> set[] = {
      {"GetLabels", static_cast<bool>(hooks->GetLabels)},
      {"GetSubdivisionLabels", static_cast<bool>(hooks->GetSubdivisionLabels)},
      {"GetSubdivisionInfo", static_cast<bool>(hooks->GetSubdivisionInfo)},
      {"GetUsersLabels", static_cast<bool>(hooks->GetUsersLabels)},
      {"CounteragentsGetLabels", static_cast<bool>(hooks->CounteragentsGetLabels)},
      {"GetLots", static_cast<bool>(hooks->GetLots)},
      {"UCLDirectLoader", static_cast<bool>(hooks->UCLDirectLoader)},
      {"PurchaseMethodEIS", static_cast<bool>(hooks->PurchaseMethodEIS)},
      {"ProtocolTypesEIS", static_cast<bool>(hooks->ProtocolTypesEIS)},
      {"ContractDocTypesEIS", static_cast<bool>(hooks->ContractDocTypesEIS)},
      {"SBPurchaseGroups", static_cast<bool>(hooks->SBPurchaseGroups)},
      {"SpecificationItems", static_cast<bool>(hooks->SpecificationItems)},
  };
  for (const auto& [name, bound] : set) EXPECT_TRUE(bound) << name;
}

// The typed forms' loaders read the classifiers on the pool and ask the configurator for the
// users holding a role; a slot start-up leaves at its default answers nothing and says so to
// no one (an empty list, a blank unit, a nomenclature item for any id).
class StartUpFormHooks : public testsupport::PgSuite {};

TEST_F(StartUpFormHooks, EveryTypedFormLoaderReadsItsSource) {
  for (const char* schema : {"okpd2", "okved2"})
    ASSERT_NO_FATAL_FAILURE(Sql(std::string("INSERT INTO ") + schema +
                                ".items (item_id, code, name, subpath, level, position, search_name)"
                                " VALUES (7, '01', 'Первая', '0', 1, 1, 'первая')"));
  ASSERT_NO_FATAL_FAILURE(
      Sql("INSERT INTO okei.units (unit_id, category_id, name, code) VALUES (796, 1, 'Штука', '796')"
          " ON CONFLICT (unit_id) DO UPDATE SET name = EXCLUDED.name"));
  // No service is listed, so a hook bound to the configurator fails where the default answers.
  auto locator = lib::discovery::locator::Locator::New();
  auto clients = middleware::deps::BuildClients(*locator, ClientKeys());
  ASSERT_THAT(clients, testsupport::IsOk());
  const auto hooks = server::FormHooks(clients->configurator, Pool());
  ASSERT_NE(hooks, nullptr);

  for (const auto& [name, loader] :
       {std::pair{"OKPD2Loader", hooks->parsers.OKPD2Loader}, std::pair{"OKVED2Loader", hooks->parsers.OKVED2Loader}}) {
    SCOPED_TRACE(name);
    auto items = loader({7});
    ASSERT_THAT(items, testsupport::IsOk());
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].Code, "01");
  }
  auto unit = hooks->parsers.OKEIFormParserLoader(796);
  ASSERT_THAT(unit, testsupport::IsOk());
  EXPECT_EQ(unit->Name, "Штука");
  EXPECT_TRUE(std::ranges::any_of(hooks->elements.OKEILoader(), [](const auto& u) { return u.Name == "Штука"; }));
  EXPECT_THAT(hooks->parsers.NomenclatureLoader(1, 424242), testsupport::IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(hooks->UsersWithRoleOptionsLoader(1, 2), testsupport::IsErrorCode(base::Code::kUnavailable));
}

// The loopback services as start-up lists them, nothing started: every row of the start table
// in its place, on its port, and waited for only where start-up must know the service serves
// (the field library and the list classifiers before the services that read them, the users
// service). A row out of its place starts a service before one it calls, or lets start-up run
// on before the field library serves.
class StartUpServices : public testsupport::PgSuite {};

TEST_F(StartUpServices, EveryRowInItsPlace) {
  const auto env = testsupport::PgEnv::Read();
  ASSERT_TRUE(env);
  server::Handles h;
  auto config = server::ParseConfig("general: {url-id-key: k, elements-salt: abcdefghi, allowed-file-types: pdf}");
  ASSERT_THAT(config, testsupport::IsOk());
  h.config = std::move(*config);
  // The route designer's store opens a pool of its own on the same database.
  h.config.database = {.address = env->host + ":" + env->port,
                       .username = env->user,
                       .password = env->password,
                       .database = Database().Name()};
  h.pool = Pool();
  h.provider = lib::discovery::resource::Provider::FromConfig({});
  h.events_executor = std::make_shared<lib::business_events::DelayedExecutor>();
  h.firer = lib::business_events::Firer::New(h.provider->RedisMQ("business-events"), h.events_executor);
  h.commission_firer =
      lib::business_events::Firer::New(h.provider->RedisMQ("commission-session-events"), h.events_executor);
  h.event_log.emplace(Pool());
  h.work_groups = std::make_shared<const components::workgroup::Store>(
      components::workgroup::Store::Handles{.pool = Pool(), .firer = h.firer, .log = h.event_log});
  h.documents = std::make_shared<const components::procedure::documents::Store>(Pool(), h.firer);
  auto files = lib::files::Settings::Load("/tmp", h.config.general);
  ASSERT_THAT(files, testsupport::IsOk());
  h.files = std::move(*files);
  auto links = lib::files::Links::New(std::string(lib::files::kMinSecretSize, 'a'));
  ASSERT_THAT(links, testsupport::IsOk());
  h.links = std::move(*links);
  h.conditions = std::make_shared<components::event_lib::Conditions>();
  h.locator = lib::discovery::locator::Locator::New();
  auto clients = middleware::deps::BuildClients(*h.locator, ClientKeys());
  ASSERT_THAT(clients, testsupport::IsOk());
  h.deps.emplace(middleware::deps::Deps{
      .clients = std::move(*clients),
      .pool = Pool(),
      .rights = lib::rights::AccessChecker,
      .ids = lib::crypto::url::Scrambler::New("client-key").value(),
      .proxies = lib::net::ip::TrustedProxies::Parse(lib::net::ip::kDefaultTrustedProxies).value()});

  const struct {
    int number;
    std::string_view name;
    int port;
    bool waited;
  } expected[] = {
      {1, "auth", 30000, false},
      {2, "passport", 30001, false},
      {3, "elements", 30002, true},
      {4, "users-classifiers", 30003, true},
      {5, "access-logs", 30004, false},
      {6, "users", 30005, true},
      {7, "calendar", 30007, false},
      {8, "storage", 30008, false},
      {9, "approval", 30009, false},
      {10, "approval-object", 30010, false},
      {11, "configurator", 30011, false},
      {12, "counters", 30012, false},
      {13, "front-registry", 30013, false},
      {14, "personal-settings", 30014, false},
      {15, "personal-tasks", 30015, false},
      {16, "organization-structure", 30016, false},
      {17, "subdivisions", 30017, false},
      {18, "password", 30018, false},
      {19, "rights", 30019, false},
      {20, "docx-builder", 30020, false},
      {21, "currency", 30021, false},
      {22, "counteragent", 30022, false},
      {23, "integration", 30023, false},
      {24, "contract", 30024, false},
      {25, "commission", 30025, false},
      {26, "reports", 30026, false},
      {27, "references", 30027, false},
      {28, "specification", 30028, false},
      {29, "demands", 30029, false},
      {30, "gogpz", 30030, false},
  };
  const auto rows = server::ServiceRows(h);
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& want = expected[i];
    SCOPED_TRACE(std::string(want.name));
    EXPECT_EQ(rows[i].number, want.number);
    EXPECT_EQ(rows[i].locator_name, want.name);
    EXPECT_EQ(rows[i].waited, want.waited);
    EXPECT_TRUE(rows[i].init_server);
    const auto entry = lib::discovery::FindService(rows[i].locator_name);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->port, want.port);
  }
}

// An address of the pattern, "x" for every parameter.
std::string Target(const std::string& pattern) {
  std::string target;
  for (std::size_t at = 0; at < pattern.size();) {
    const auto end = pattern.find('/', at);
    const std::string part = pattern.substr(at, end == std::string::npos ? std::string::npos : end - at);
    target += (!part.empty() && (part[0] == ':' || part[0] == '*')) ? "x" : part;
    if (end == std::string::npos) break;
    target += '/';
    at = end + 1;
  }
  return target;
}

// The whole route table as start-up builds it: every row that is not public refuses a
// signed-out visitor, and every request that changes data (POST and form rows, the sign-in
// form included, and one-click GETs) refuses what the browser marks as coming from another
// site, while a bookmark or a browser that says nothing still gets through. A row added by
// copying a neighbour and forgetting its guard fails here.
TEST(RouteTable, GuardedAndCrossSiteRowsRefuse) {
  RouteTable table;
  ASSERT_NO_FATAL_FAILURE(table.Build());
  const diverere::App& app = table.App();

  using HeaderList = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::string name;
    HeaderList headers;
    bool refused;
  } header_sets[] = {
      {"cross-site", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"same-site", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"another origin", {{"Origin", "https://evil.example"}}, true},
      {"a sibling origin", {{"Origin", "http://sub.tolm.test"}}, true},
      {"another referrer", {{"Referer", "https://evil.example/page"}}, true},
      {"a bookmark", {{"Sec-Fetch-Site", "none"}}, false},
      {"no headers", {}, false},
      {"same-origin", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://tolm.test"}}, false},
  };

  auto serve = [&](std::string_view method, const std::string& target, const HeaderList& headers) {
    http::Request r;
    r.method = std::string(method);
    r.path = r.target = target;
    r.remote_addr = "127.0.0.1:40000";
    r.header.Set("Host", "tolm.test");
    for (const auto& [name, value] : headers) r.header.Set(name, value);
    http::Response w;
    app.Router().ServeHTTP(w, r);
    return w;
  };
  auto refused = [](const http::Response& w) { return w.Status() == 403 && w.Body() == "403 Forbidden\n"; };

  int guarded = 0, one_click = 0, forms = 0, mail_links = 0;
  for (const auto& row : app.Routes()) {
    // Any text will do for the parameters: the refusal comes before they are read.
    const std::string target = Target(row.pattern);
    const diverere::Route probe{.methods = row.methods, .one_click = row.one_click, .mail_link = row.mail_link};
    for (std::string_view method : probe.MethodNames()) {
      SCOPED_TRACE(std::string(method) + " " + row.pattern);
      if (!row.access.IsPublic()) {
        ++guarded;
        auto w = serve(method, target, {});
        if (row.access.kind == diverere::Access::Kind::kJSON) {
          EXPECT_EQ(w.Status(), 200);
          EXPECT_EQ(w.Body(), "{\"s\":false,\"e\":\"NOT_AUTHORISED\"}\n");
        } else {
          EXPECT_EQ(w.Status(), 302);
          EXPECT_TRUE(w.Header().Get("Location").starts_with("/login/")) << w.Header().Get("Location");
        }
      }
      if (!probe.ChangesData(method)) continue;
      if (method == "GET" && row.one_click) ++one_click;
      if (method == "POST" && row.pattern == "/login/") ++forms;
      // A mailed link is opened from the mail client's site: its token decides, so the
      // framework lets it through to the guard whatever the browser says.
      if (row.mail_link) ++mail_links;
      for (const auto& set : header_sets) {
        SCOPED_TRACE(set.name);
        EXPECT_EQ(refused(serve(method, target, set.headers)), set.refused && !row.mail_link);
      }
    }
  }
  EXPECT_GT(guarded, 0);
  EXPECT_GT(one_click, 0);   // the delete links, signing out
  EXPECT_EQ(forms, 1);       // the sign-in form is walked too
  EXPECT_GT(mail_links, 0);  // the decision links of approval mails
}

// Words of an address that name an action, as the rows of the table spell them
// ("reset-password", "delete-course", "move-user-to-subdivision", "logout").
const std::set<std::string, std::less<>> kActionWords = {
    "activate", "add",    "apply",      "approve", "archive", "block",   "cancel",  "change", "clear",  "confirm",
    "copy",     "create", "deactivate", "delete",  "disable", "edit",    "enable",  "import", "lock",   "logout",
    "mark",     "move",   "publish",    "reject",  "remove",  "reset",   "restore", "run",    "save",   "send",
    "set",      "start",  "stop",       "sync",    "toggle",  "unblock", "unlock",  "update", "upload",
};

// GET rows named like an action that only read, each with what it reads.
const std::map<std::string, std::string, std::less<>> kReadingRows = {
    {"/configurator/counteragents/import_logs/:taskId/", "the log of a running import"},
    {"/sessions/:ProcedureID/archive/", "a procedure's closed commission sessions"},
    {"/sessions/:ProcedureID/archive_view/:SessionID/", "one closed commission session"},
};

// The words of a pattern's fixed segments, split at "/", "-" and "_".
std::vector<std::string> Words(std::string_view pattern) {
  std::vector<std::string> words;
  std::string word;
  bool parameter = false;
  for (const char ch : std::string(pattern) + "/") {
    if (ch == '/' || ch == '-' || ch == '_') {
      if (!word.empty() && !parameter) words.push_back(word);
      word.clear();
      if (ch == '/') parameter = false;
    } else if (word.empty() && (ch == ':' || ch == '*')) {
      parameter = true;
    } else {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    }
  }
  return words;
}

// Whether the address is one of the pattern's.
bool Matches(std::string_view pattern, std::string_view target) {
  while (!pattern.empty() && !target.empty()) {
    if (pattern[0] == '*') return true;
    const auto pattern_end = std::min(pattern.find('/'), pattern.size());
    const auto target_end = std::min(target.find('/'), target.size());
    const std::string_view part = pattern.substr(0, pattern_end);
    const std::string_view value = target.substr(0, target_end);
    if (part.starts_with(':') ? value.empty() : part != value) return false;
    if ((pattern_end == pattern.size()) != (target_end == target.size())) return false;
    pattern.remove_prefix(std::min(pattern_end + 1, pattern.size()));
    target.remove_prefix(std::min(target_end + 1, target.size()));
  }
  return pattern.empty() && target.empty();
}

// A HEAD request (a link checker, a preview, a proxy) never runs a row that changes data: the
// router refuses it with 405 "Allow: GET" before any handler or guard of the row, the HEAD
// tree does not hold the row at all, and pages still answer HEAD. Every GET row whose address
// names an action is declared as changing data, so a new action row without the declaration
// fails here rather than acting on HEAD and from other sites.
TEST(RouteTable, HeadNeverReachesARowThatChangesData) {
  RouteTable table;
  ASSERT_NO_FATAL_FAILURE(table.Build());
  const diverere::App& app = table.App();
  int refused = 0, pages = 0;
  for (const auto& row : app.Routes()) {
    SCOPED_TRACE(row.pattern);
    const bool gets = row.methods == diverere::Methods::kGet || row.methods == diverere::Methods::kForm;
    const bool acts = row.one_click || row.mail_link;
    if (row.methods == diverere::Methods::kGet && !acts && !kReadingRows.contains(row.pattern)) {
      for (const std::string& word : Words(row.pattern))
        EXPECT_FALSE(kActionWords.contains(word))
            << "a GET row named \"" << word << "\" is not declared with OneClick(); if it only reads, list it in "
            << "kReadingRows";
    }
    const std::string target = Target(row.pattern);
    const bool head = app.Router().Lookup("HEAD", target).has_value();
    if (!gets || acts) {
      // The probe's address may name a page with a parameter in its place ("item/delete/"
      // is the page "item/:ItemID/" of an item "delete"): HEAD reads that page, which is fine.
      if (std::ranges::any_of(app.Routes(), [&](const auto& page) {
            return page.methods == diverere::Methods::kGet && !page.one_click && !page.mail_link &&
                   Matches(page.pattern, target);
          }))
        continue;
      ++refused;
      EXPECT_FALSE(head);
      http::Request r;
      r.method = "HEAD";
      r.path = r.target = target;
      r.remote_addr = "127.0.0.1:40000";
      r.header.Set("Host", "tolm.test");
      http::Response w;
      app.Router().ServeHTTP(w, r);
      EXPECT_EQ(w.Status(), 405);
      const std::string allow = w.Header().Get("Allow");
      EXPECT_EQ(allow.find("HEAD"), std::string::npos) << allow;
      if (row.methods == diverere::Methods::kGet) {
        EXPECT_EQ(allow, "GET");
      }
    } else if (row.methods == diverere::Methods::kGet) {
      ++pages;
      EXPECT_TRUE(head);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(pages, 0);
  for (const auto& [pattern, what] : kReadingRows) {
    SCOPED_TRACE(pattern);
    EXPECT_TRUE(std::ranges::any_of(app.Routes(), [&](const auto& row) { return row.pattern == pattern; }))
        << "a listed reading row that is gone";
  }
}

}  // namespace
