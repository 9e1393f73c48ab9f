#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "diverere/app.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/locator/local.h"
#include "lib/procedure/meta/form/options_loaders/options_loaders.h"
#include "lib/rights/rights.h"
#include "middleware/deps/deps.h"
#include "server/config.h"
#include "server/startup.h"
#include "support/matchers.h"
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
