/*
 * Turns YAML text into a Config that holds the database fields and a flat map of "general"
 * strings, and turns those strings into checked options on request. LoadConfig reads the file and
 * hands its text to ParseConfig, which stores values as plain text without judging them. A bad
 * number or list therefore surfaces only when the accessor for its key is called, as an error that
 * names the key. The accessors are const and cache nothing, so they may run in any order once the
 * map is filled; numeric ones go through Number and list ones through Items.
 */
#include "server/config.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/backend/envelope.h"
#include "platform/db/conninfo.h"
#include "services/currency/cbr.h"
#include "services/elements/salt.h"
#include "services/integration/bridge/client.h"

namespace server {

// Returns a copy, so the result outlives both the map entry and the fallback. The fallback covers
// only an absent key: one present with an empty value yields the empty string, and callers that
// want the default then must test for it, as Number, Items and CbrImport do.
std::string Config::General(std::string_view key, std::string_view fallback) const {
  auto it = general.find(std::string(key));
  return it == general.end() ? std::string(fallback) : it->second;
}

namespace {

// Reads decimal digits only, so a sign, a space, a fraction or a unit such as "5s" is an error,
// while "010" reads as 10. An absent or empty value returns the fallback unchecked; the rule
// against zero applies only to configured text.
base::Result<std::uint64_t> Number(const Config& c, std::string_view key, std::uint64_t fallback) {
  std::string v = c.General(key);
  if (v.empty()) return fallback;
  std::uint64_t n = 0;
  for (char ch : v) {
    // Tested before the multiplication, so n * 10 + 9 can't wrap. The bound is
    // 1844674407370955160: with n equal to it a last digit 9 gives 18446744073709551609, which
    // fits, and with n one higher any further digit is refused.
    if (ch < '0' || ch > '9' || n > (UINT64_MAX - 9) / 10)
      return base::Fail(fmt::format("general:{}: \"{}\" is not a whole number", key, v));
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  if (n == 0) return base::Fail(fmt::format("general:{}: must be above 0", key));
  return n;
}

}  // namespace

base::Result<std::string> Config::ElementsSalt() const {
  // No fallback is given, so an absent key and an empty one look the same to CheckSalt, whose
  // verdict is passed on with the key's name in front.
  std::string salt = General("elements-salt");
  if (auto ok = services::elements::CheckSalt(salt); !ok)
    return base::Fail("general:elements-salt: " + ok.error().Text());
  return salt;
}

// The header only forward-declares CbrOptions, so code that calls this needs the full definition
// from the currency service's header. The defaults are those of a fresh CbrOptions.
base::Result<services::currency::CbrOptions> Config::CbrImport() const {
  services::currency::CbrOptions o;
  // An empty value, as the example configuration has, keeps the central bank's address.
  if (auto url = General("cbr-url"); !url.empty()) o.url = std::move(url);
  if (!o.url.starts_with("https://") && !o.url.starts_with("http://"))
    return base::Fail("general:cbr-url: must be an http or https address");
  auto connect = Number(*this, "cbr-connect-timeout", static_cast<std::uint64_t>(o.connect_timeout.count()));
  if (!connect) return std::unexpected(connect.error());
  auto timeout = Number(*this, "cbr-timeout", static_cast<std::uint64_t>(o.timeout.count()));
  if (!timeout) return std::unexpected(timeout.error());
  auto limit = Number(*this, "cbr-body-limit", o.body_limit);
  if (!limit) return std::unexpected(limit.error());
  // The numbers are milliseconds: 3600 seconds times 1000 is 3'600'000. Checking while they are
  // still unsigned keeps the conversion to the signed duration below in range.
  if (*connect > 3'600'000 || *timeout > 3'600'000) return base::Fail("general:cbr-timeout: at most an hour");
  o.connect_timeout = std::chrono::milliseconds(*connect);
  o.timeout = std::chrono::milliseconds(*timeout);
  o.body_limit = *limit;
  return o;
}

base::Result<lib::backend::HttpOptions> Config::BackendHttp() const {
  // Starts from DefaultHttpOptions, not from a bare HttpOptions, so whatever that function sets
  // beyond the three fields read here reaches the caller unchanged.
  lib::backend::HttpOptions o = lib::backend::DefaultHttpOptions();
  auto connect = Number(*this, "backend-connect-timeout", static_cast<std::uint64_t>(o.connect_timeout.count()));
  if (!connect) return std::unexpected(connect.error());
  auto timeout = Number(*this, "backend-timeout", static_cast<std::uint64_t>(o.timeout.count()));
  if (!timeout) return std::unexpected(timeout.error());
  auto limit = Number(*this, "backend-answer-limit", o.answer_limit);
  if (!limit) return std::unexpected(limit.error());
  if (*connect > 3'600'000 || *timeout > 3'600'000) return base::Fail("general:backend-timeout: at most an hour");
  o.connect_timeout = std::chrono::milliseconds(*connect);
  o.timeout = std::chrono::milliseconds(*timeout);
  o.answer_limit = *limit;
  return o;
}

base::Result<services::integration::bridge::Options> Config::Bridge() const {
  services::integration::bridge::Options o;
  auto timeout = Number(*this, "bridge-timeout", static_cast<std::uint64_t>(o.timeout.count()));
  if (!timeout) return std::unexpected(timeout.error());
  if (*timeout > 3'600'000) return base::Fail("general:bridge-timeout: at most an hour");
  auto limit = Number(*this, "bridge-answer-limit", o.answer_limit);
  if (!limit) return std::unexpected(limit.error());
  // 1 << 30 is 1073741824 bytes; that exact value passes and one byte more fails. The bound also
  // lets the value fit std::size_t on a 32-bit platform.
  if (*limit > (std::uint64_t{1} << 30)) return base::Fail("general:bridge-answer-limit: at most 1 GiB");
  auto idle = Number(*this, "bridge-idle-connections", o.idle_connections);
  if (!idle) return std::unexpected(idle.error());
  if (*idle > 1000) return base::Fail("general:bridge-idle-connections: at most 1000");
  auto idle_timeout = Number(*this, "bridge-idle-timeout", static_cast<std::uint64_t>(o.idle_timeout.count()));
  if (!idle_timeout) return std::unexpected(idle_timeout.error());
  if (*idle_timeout > 3'600'000) return base::Fail("general:bridge-idle-timeout: at most an hour");
  o.timeout = std::chrono::milliseconds(*timeout);
  o.answer_limit = static_cast<std::size_t>(*limit);
  o.idle_connections = static_cast<std::size_t>(*idle);
  o.idle_timeout = std::chrono::milliseconds(*idle_timeout);
  // "https" applies only when the key is absent. A key present with an empty value gives an empty
  // scheme, which the test below refuses, unlike the numeric keys above, where empty means the
  // default.
  o.storage_scheme = General("storage-scheme", "https");
  if (o.storage_scheme != "https" && o.storage_scheme != "http")
    return base::Fail("general:storage-scheme: http or https");
  return o;
}

base::Result<std::size_t> Config::UserOptionsLimit() const {
  auto limit = Number(*this, "user-options-limit", 10'000);
  if (!limit) return std::unexpected(limit.error());
  return static_cast<std::size_t>(*limit);
}

base::Result<std::size_t> Config::MassActionLimit() const {
  auto limit = Number(*this, "mass-action-limit", 500);
  if (!limit) return std::unexpected(limit.error());
  if (*limit == 0) return base::Fail("general:mass-action-limit: at least 1");
  if (*limit > 100'000) return base::Fail("general:mass-action-limit: at most 100000");
  return static_cast<std::size_t>(*limit);
}

base::Result<std::size_t> Config::RegistryViewStates() const {
  auto limit = Number(*this, "registry-view-states", 200'000);
  if (!limit) return std::unexpected(limit.error());
  if (*limit == 0) return base::Fail("general:registry-view-states: at least 1");
  return static_cast<std::size_t>(*limit);
}

base::Result<std::pair<std::size_t, std::size_t>> Config::RegistryExports() const {
  auto chunk = Number(*this, "registry-export-chunk", 2000);
  if (!chunk) return std::unexpected(chunk.error());
  if (*chunk == 0 || *chunk > 100'000) return base::Fail("general:registry-export-chunk: from 1 to 100000");
  auto slots = Number(*this, "registry-export-slots", 2);
  if (!slots) return std::unexpected(slots.error());
  if (*slots == 0 || *slots > 64) return base::Fail("general:registry-export-slots: from 1 to 64");
  // The chunk comes first and the slots second. Both are std::size_t, so the compiler would not
  // notice if a caller or a later edit swapped them.
  return std::pair{static_cast<std::size_t>(*chunk), static_cast<std::size_t>(*slots)};
}

base::Result<std::size_t> Config::ExportMaxSize() const {
  // 64 << 20 is 67108864 bytes. The configured value must be written out in bytes too, since
  // Number accepts no suffix.
  auto limit = Number(*this, "export-max-size", std::uint64_t{64} << 20);
  if (!limit) return std::unexpected(limit.error());
  if (*limit == 0) return base::Fail("general:export-max-size: at least 1");
  return static_cast<std::size_t>(*limit);
}

base::Result<std::size_t> Config::ConsolidationPickLimit() const {
  auto limit = Number(*this, "consolidation-pick-limit", 500);
  if (!limit) return std::unexpected(limit.error());
  return static_cast<std::size_t>(*limit);
}

base::Result<std::size_t> Config::ContractStagesLimit() const {
  auto limit = Number(*this, "contract-stages-limit", 1000);
  if (!limit) return std::unexpected(limit.error());
  if (*limit == 0) return base::Fail("general:contract-stages-limit: at least 1");
  return static_cast<std::size_t>(*limit);
}

base::Result<std::size_t> Config::RegistryRowsLimit() const {
  auto limit = Number(*this, "registry-rows-limit", 1000);
  if (!limit) return std::unexpected(limit.error());
  if (*limit == 0 || *limit > 1'000'000) return base::Fail("general:registry-rows-limit: from 1 to 1000000");
  return static_cast<std::size_t>(*limit);
}

base::Result<std::chrono::seconds> Config::RegistryStatementTimeout() const {
  // Counted in whole seconds, unlike the bridge and back end timeouts, which are milliseconds: 20
  // here means 20 seconds, and 3600 is the hour.
  auto seconds = Number(*this, "registry-statement-timeout", 20);
  if (!seconds) return std::unexpected(seconds.error());
  if (*seconds == 0 || *seconds > 3600) return base::Fail("general:registry-statement-timeout: from 1 to 3600");
  return std::chrono::seconds(*seconds);
}

base::Result<services::docx::EngineSettings> Config::DocxSettings() const {
  services::docx::EngineSettings out;
  auto renders = Number(*this, "docx-renders", 2);
  if (!renders) return std::unexpected(renders.error());
  if (*renders == 0 || *renders > 64) return base::Fail("general:docx-renders: from 1 to 64");
  out.renders = static_cast<int>(*renders);
  auto size = Number(*this, "docx-max-size", std::uint64_t{16} << 20);
  if (!size) return std::unexpected(size.error());
  // 24 << 20 is the 25165824 in the message. Base64 turns 3 bytes into 4, so 24 MiB becomes 32 MiB
  // and two copies make 64 MiB; raising this bound breaks the transport limit the header
  // describes.
  if (*size == 0 || *size > (std::uint64_t{24} << 20)) return base::Fail("general:docx-max-size: from 1 to 25165824");
  out.max_size = *size;
  return out;
}

namespace {

// A comma-separated list of the general key; absent keeps the fallback. Each item must pass.
base::Result<std::vector<std::string>> Items(const Config& c, std::string_view key, std::vector<std::string> fallback,
                                             const std::function<bool(std::string_view)>& good, std::string_view what) {
  // An absent or empty value returns the fallback as it is, without passing it through the check.
  const std::string v = c.General(key);
  if (v.empty()) return fallback;
  std::vector<std::string> out;
  std::size_t from = 0;
  // The test is <= so that the empty piece after a trailing comma is still visited and refused:
  // "15," gives "15", then from is 2, equal to the size, and the item is empty. For "15, 64" the
  // pieces are "15" and "64"; from then becomes 7, past the size of 6, and the loop ends.
  while (from <= v.size()) {
    const std::size_t comma = std::min(v.find(',', from), v.size());
    std::string item = v.substr(from, comma - from);
    // Only spaces are trimmed, not tabs. For an item of spaces alone the search finds nothing and
    // the whole item is erased; the next line then gets npos + 1, which is 0, and leaves it empty.
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (item.empty() || !good(item)) return base::Fail(fmt::format("general:{}: \"{}\" is not {}", key, item, what));
    out.push_back(std::move(item));
    from = comma + 1;
  }
  return out;
}

bool Digits(std::string_view s) {
  // Eighteen digits always fit a signed 64-bit integer, whose maximum has nineteen. The emptiness
  // test is needed because all_of is true for an empty range.
  return !s.empty() && s.size() <= 18 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Letters, digits, "-" and "_": identifiers and aliases.
bool Name(std::string_view s) {
  return !s.empty() && s.size() <= 100 && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

}  // namespace

base::Result<services::docx::OwnersApprovalSettings> Config::DocxOwnersApproval() const {
  services::docx::OwnersApprovalSettings o;
  // Items takes its fallback by value, so the defaults in o stay intact until all three lists have
  // been read, and are replaced only then.
  auto contract = Items(*this, "docx-contract-container-types", o.contract_types, Digits, "a container type id");
  if (!contract) return std::unexpected(contract.error());
  auto procedure = Items(*this, "docx-procedure-container-types", o.procedure_types, Digits, "a container type id");
  if (!procedure) return std::unexpected(procedure.error());
  auto stages = Items(*this, "docx-manager-stages", o.manager_stages, Name, "a stage identifier");
  if (!stages) return std::unexpected(stages.error());
  o.contract_types = std::move(*contract);
  o.procedure_types = std::move(*procedure);
  o.manager_stages = std::move(*stages);
  // The fallback is a view into the very field being assigned. That works because General builds a
  // separate string before the assignment touches the field.
  o.comment_field = General("approval-comment-field", o.comment_field);
  o.priority_field = General("docx-priority-field", o.priority_field);
  if (!Name(o.comment_field)) return base::Fail("general:approval-comment-field: letters, digits, \"-\" or \"_\"");
  if (!Name(o.priority_field)) return base::Fail("general:docx-priority-field: letters, digits, \"-\" or \"_\"");
  return o;
}

base::Result<std::size_t> Config::SpecificationLinesLimit() const {
  auto limit = Number(*this, "specification-lines-limit", 20'000);
  if (!limit) return std::unexpected(limit.error());
  if (*limit == 0) return base::Fail("general:specification-lines-limit: at least 1");
  return static_cast<std::size_t>(*limit);
}

base::Result<http::ServerOptions> Config::HttpOptions() const {
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 2. It
  // must be set before the table below, which copies the current fields of o as fallbacks.
  http::ServerOptions o;
  // One event loop per core the server gets, at least 2 and at most 8.
  o.io_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  struct Setting {
    const char* key;
    std::uint64_t fallback;
    std::function<void(std::uint64_t)> apply;
  };
  // Each entry pairs a key with its default and a setter that writes into o by reference, so the
  // table must not outlive o. A new numeric setting needs only an entry here.
  const Setting settings[] = {
      {"http-body-limit", o.body_limit, [&](std::uint64_t v) { o.body_limit = v; }},
      {"http-header-limit", o.header_limit, [&](std::uint64_t v) { o.header_limit = v; }},
      {"http-max-connections", o.max_connections, [&](std::uint64_t v) { o.max_connections = v; }},
      {"http-io-threads", o.io_threads, [&](std::uint64_t v) { o.io_threads = static_cast<unsigned>(v); }},
      {"http-handler-threads", o.handler_threads,
       [&](std::uint64_t v) { o.handler_threads = static_cast<unsigned>(v); }},
      {"http-max-queued", o.max_queued, [&](std::uint64_t v) { o.max_queued = v; }},
      {"http-read-timeout", static_cast<std::uint64_t>(o.read_timeout.count()),
       [&](std::uint64_t v) { o.read_timeout = std::chrono::seconds(v); }},
      {"http-idle-timeout", static_cast<std::uint64_t>(o.idle_timeout.count()),
       [&](std::uint64_t v) { o.idle_timeout = std::chrono::seconds(v); }},
      {"http-upload-limit", o.upload_limit, [&](std::uint64_t v) { o.upload_limit = v; }},
      {"http-body-budget", http::kDefaultBodyBudget,
       [&](std::uint64_t v) { o.body_budget = std::make_shared<http::BodyBudget>(v); }},
      {"http-upload-budget", http::kDefaultUploadBudget,
       [&](std::uint64_t v) { o.upload_budget = std::make_shared<http::BodyBudget>(v); }},
      {"http-body-wait", static_cast<std::uint64_t>(o.budget_wait.count()),
       [&](std::uint64_t v) { o.budget_wait = std::chrono::milliseconds(v); }},
  };
  // The setter runs for defaults too, and this is what creates both budget objects; the
  // comparisons after the loop dereference them and rely on it. The first bad value ends the loop
  // with its error.
  for (const auto& s : settings) {
    auto v = Number(*this, s.key, s.fallback);
    if (!v) return std::unexpected(v.error());
    s.apply(*v);
  }
  // A body the limit allows must be able to fit in the budget, or it would never be read.
  if (o.body_limit > o.body_budget->Limit())
    return base::Fail("general:http-body-limit: larger than general:http-body-budget");
  if (o.upload_limit > o.upload_budget->Limit())
    return base::Fail("general:http-upload-limit: larger than general:http-upload-budget");
  o.upload_dir = General("http-upload-dir", o.upload_dir);
  // A zero byte would cut the path short wherever it is passed on as a C string, so a different
  // folder would be used.
  if (o.upload_dir.empty() || o.upload_dir.find('\0') != std::string::npos)
    return base::Fail("general:http-upload-dir: must name a folder");
  return o;
}

base::Result<Config> ParseConfig(std::string_view yaml) {
  Config c;
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    // Empty text loads as a null node and gives a Config with no values, so every accessor then
    // works from its defaults.
    if (!root.IsDefined() || root.IsNull()) return c;
    if (!root.IsMap()) return base::Fail("yaml: the configuration is not a map");
    if (auto db = root["database"]; db && db.IsMap()) {
      // A missing entry becomes an empty string. One that holds a list or a map makes as() throw,
      // which the catch below reports as a yaml error.
      auto text = [&](const char* key) { return db[key] ? db[key].as<std::string>() : std::string(); };
      c.database = Postgres{text("address"), text("username"), text("password"), text("database")};
    }
    if (auto general = root["general"]; general && general.IsMap()) {
      for (const auto& kv : general) {
        // Nested maps, lists and nulls are skipped without an error. A key with nothing after its
        // colon is null, so it counts as absent and General returns the fallback, whereas a quoted
        // empty string is a scalar and is stored as empty.
        if (kv.second.IsScalar()) c.general[kv.first.as<std::string>()] = kv.second.as<std::string>();
      }
    }
  } catch (const YAML::Exception& e) {
    return base::Fail(std::string("yaml: ") + e.what());
  }
  return c;
}

base::Result<Config> LoadConfig(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return base::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::ostringstream text;
  // For an empty file this sets the fail bit on text, not on f, so the check below passes and
  // ParseConfig receives an empty string.
  text << f.rdbuf();
  if (f.bad()) return base::Fail(fmt::format("read {}: {}", path, std::strerror(errno)));
  return ParseConfig(text.str());
}

base::Result<std::string> ConnectString(const Postgres& p) {
  // The fields go over as they were read; any not configured are empty strings here.
  return db::ConnInfo(p.address, p.username, p.password, p.database);
}

}  // namespace server
