// Every method of every service this process serves, called over loopback with a small
// valid request: the reply is one line of whole JSON, as the relay of outside requests and
// any outside caller read it. A method whose answer carries text the database built (lists
// of rows) would otherwise break the line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/discovery.h"
#include "lib/files/link.h"
#include "lib/files/settings.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "lib/rpc/method.h"
#include "lib/rpc/net.h"
#include "lib/sql/sqltypes.h"
#include "platform/record/json.h"
#include "services/accesslogs/server.h"
#include "services/approval/approval/lib/store.h"
#include "services/approval/approval/server.h"
#include "services/approval_object/server.h"
#include "services/auth/server.h"
#include "services/calendar/calendar.h"
#include "services/calendar/client.h"
#include "services/calendar/server.h"
#include "services/configurator/server.h"
#include "services/counteragent/client.h"
#include "services/counteragent/server.h"
#include "services/counters/server.h"
#include "services/currency/server.h"
#include "services/demands/server.h"
#include "services/elements/server.h"
#include "services/gogpz/server.h"
#include "services/organization_structure/server.h"
#include "services/passport/server.h"
#include "services/password/server.h"
#include "services/personal_settings/server.h"
#include "services/personal_tasks/server.h"
#include "services/rights/server.h"
#include "services/serve.h"
#include "services/storage/server.h"
#include "services/subdivisions/server.h"
#include "services/users/server.h"
#include "services/users_classifiers/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/redis.h"
#include "support/service.h"

namespace {

using testsupport::IsOk;

// A request record filled so that it passes its own check where plain values do: numbers 1,
// texts "1", nested records likewise, lists empty or (second try) of one such item.
template <class T>
void FillRecord(T& record, bool with_items);

// Lets FillValue tell a list from other types. The allocator is left open, so a vector with its
// own allocator matches too.
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One branch is picked at compile time and the first match wins, so bool has to stand before the
// integral test: bool is integral too and would otherwise become true. A type that meets no test,
// a double for example, keeps the value its record was initialised with; what a method needs
// beyond that comes from Patches().
template <class M>
void FillValue(M& value, bool with_items) {
  if constexpr (std::is_same_v<M, bool>) {
    value = false;
  } else if constexpr (std::is_integral_v<M>) {
    value = 1;
  } else if constexpr (std::is_same_v<M, std::string>) {
    value = "1";
  } else if constexpr (std::is_same_v<M, lib::sql::Date>) {
    value = lib::sql::Date::Civil(2020, 1, 2);
  } else if constexpr (record::Described<M>) {
    FillRecord(value, with_items);
  } else if constexpr (IsOptional<M>::value) {
    if constexpr (record::Described<typename M::value_type>) FillRecord(value.emplace(), with_items);
  } else if constexpr (IsVector<M>::value) {
    // emplace_back of a vector<bool> gives a proxy, which cannot bind to the M& parameter, so such
    // a list is left as it was instead of failing to compile.
    if constexpr (!std::is_same_v<typename M::value_type, bool>) {
      value.clear();
      if (with_items) FillValue(value.emplace_back(), with_items);
    }
  }
}

template <class T>
void FillRecord(T& record, bool with_items) {
  record::ForEach(record, [&](const auto&, auto& member) { FillValue(member, with_items); });
}

// The params of one method: the filled record that passes its check, with the method's
// patch of the table below merged in; none when the record fails and there is no patch.
template <class P>
std::optional<nlohmann::json> FilledParams(const nlohmann::json* patch) {
  std::optional<nlohmann::json> out;
  for (bool with_items : {false, true}) {
    P p{};
    FillRecord(p, with_items);
    // An invalid record is kept only as a base for a patch, and only the first one. If both tries
    // are invalid, the record with empty lists stays in out; if the second is valid, it replaces
    // the first. Without a patch an invalid record is dropped, so out stays empty when both tries
    // fail. A valid first try ends the loop, and the request goes out with empty lists.
    if (!p.IsValid() && (patch == nullptr || out)) continue;
    auto text = record::Marshal(p);
    if (!text) continue;
    out = nlohmann::json::parse(*text);
    if (p.IsValid()) break;
  }
  // A merge patch replaces the keys it names and keeps the others: {"i": {"min": 6}} sets min
  // inside i and leaves the rest of i. The result is not checked again here, so a patch that falls
  // short shows up as refused params in CallWith.
  if (out && patch != nullptr) out->merge_patch(*patch);
  return out;
}

// A counteragent's codes in their lengths and no reference ids; "1" fits none of the codes.
const nlohmann::json kCounteragentCodes = {{"t", "7707083893"},
                                           {"r", "770701001"},
                                           {"y", "1027700132195"},
                                           {"u", "00032537"},
                                           {"OKTMO", "45000000"},
                                           {"k", {{"k", ""}, {"r", ""}, {"b", ""}}},
                                           {"o", 0},
                                           {"a", 0},
                                           {"s", 0}};

// What a filled record lacks to pass its check or to reach its method, by full method name.
// An id scrambled with the walk's key.
std::string WalkId(std::uint64_t id) { return lib::crypto::url::Scrambler::New("walk-key")->EncryptURLUint(id); }

// A key must equal the method's lib::rpc::kFullName, service part included, or Call does not find
// the entry. The map is built on the first call and then lives to the end of the program, so Call
// may hand on a pointer into it.
const std::map<std::string, nlohmann::json, std::less<>>& Patches() {
  static const std::map<std::string, nlohmann::json, std::less<>> patches = {
      {"Passport.UpdateCodes", {{"i", "7707083893"}}},
      {"Subdivisions.AddSubdivision", {{"i", 2}}},
      {"Subdivisions.UpdateSubdivision", {{"i", 2}}},
      {"Subdivisions.UpdateHead", {{"i", 2}}},
      {"Subdivisions.AddType", {{"w", "structural_subdivision"}}},
      {"Subdivisions.UpdateType", {{"w", "structural_subdivision"}}},
      {"Password.Change", {{"r", {{"o", "old-secret-1"}, {"n", "new-secret-2"}}}}},
      {"Password.UpdatePolicy", {{"t", 3}, {"y", 3}, {"i", {{"min", 6}}}}},
      {"personal-settings.SaveRegistrySettings", {{"e", "gpz"}}},
      {"personal-tasks.CurrentObjectSettings", {{"i", WalkId(7)}}},
      {"personal-tasks.SaveCurrentObjectSettings", {{"i", WalkId(7)}}},
      {"Counteragents.AddCounteragent", kCounteragentCodes},
      {"Counteragents.UpdateCounteragent", kCounteragentCodes},
      {"Demands.FSM", {{"e", {{"User", {{"i", 1}}}}}}},
      {"Currency.AddCourse", {{"i", 840}, {"cc", "USD"}, {"d", "2020-01-02"}, {"v", 1.5}}},
      {"Currency.AddCurrency", {{"i", 840}, {"cc", "USD"}}},
      {"Currency.DeleteCourse", {{"i", 840}, {"d", "2020-01-02"}}},
      {"Currency.GetCurrencyCourseOnDate", {{"i", 840}, {"d", "2020-01-02"}}},
  };
  return patches;
}

// The services of the locator's table that this process does not serve (yet).
const std::set<std::string_view> kNotServed = {
    "procedure-business-logs",
    "front-registry",
    "docx-builder",
    "integration",
    "contract",
    "commission",
    "reports",
    "references",
    "specification",
};

// The first line a service writes for one request.
std::string FirstLine(const std::string& address, const std::string& request) {
  // Every request gets its own connection, so nothing left of an earlier answer can mix with this
  // one. A failed dial or write comes back as plain text such as "dial: ...", which is not JSON,
  // so the caller's parse fails and prints the reason.
  auto conn = lib::rpc::Dial(address);
  if (!conn) return "dial: " + conn.error().Text();
  conn->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (auto w = conn->WriteAll(request + "\n"); !w) return "write: " + w.error().Text();
  std::string got;
  char buffer[4096];
  while (got.find('\n') == std::string::npos) {
    auto n = conn->Read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    got.append(buffer, *n);
  }
  // The cut at the first newline is what exposes a broken reply: {"r":[1, then a newline, then 2]}
  // is cut to {"r":[1, and no longer parses. With no newline at all find gives npos and the whole
  // text is returned.
  return got.substr(0, got.find('\n'));
}

// Left without a body, so ApiOf on an object whose Methods() does not return a Bindings<Api> by
// value stops at compile time.
template <class Bindings>
struct ApiOfBindings;
template <class Api>
struct ApiOfBindings<lib::rpc::server::Bindings<Api>> {
  using type = Api;
};
template <class S>
using ApiOf = typename ApiOfBindings<decltype(std::declval<S&>().Methods())>::type;

class ProtocolWalk : public testsupport::PgSuite {
 protected:
  // Serves the object under its service's locator name and walks its methods.
  template <class S>
  void Walk(S& service) {
    using Api = ApiOf<S>;
    const std::string name(Api::kLocatorName);
    // The lambda keeps a reference to the service, so the object has to outlive the listener; the
    // test holds its servers as locals and stops the listeners before they go. An ASSERT here
    // leaves Walk but not the test, so the services after this one are still walked.
    ASSERT_THAT(services_.Serve(name, [&service](lib::rpc::Listener& l) { services::Serve(service, l, {}); }), IsOk());
    auto address = services_.Locator().Lookup(name);
    ASSERT_THAT(address, IsOk());
    // The view is taken from the Api's constant and not from the local name, which dies with this
    // call while walked_ is read at the end of the test.
    walked_.insert(Api::kLocatorName);
    WalkApi((*address)[0], static_cast<Api*>(nullptr));
  }

  // Deduces the method types from the Service type, for which the null pointer is enough, and runs
  // Call for each in declared order through a comma fold. A method added to an Api is walked
  // without a change here.
  template <auto kName, class... Ms>
  void WalkApi(const std::string& address, lib::rpc::Service<kName, Ms...>*) {
    using Api = lib::rpc::Service<kName, Ms...>;
    (Call<Api, Ms>(address), ...);
  }

  template <class Api, class M>
  void Call(const std::string& address) {
    using P = typename M::ParamsType;
    const std::string method(lib::rpc::kFullName<Api, M>);
    const auto patch = Patches().find(method);
    auto params = FilledParams<P>(patch != Patches().end() ? &patch->second : nullptr);
    std::string unfilled;
    if (!params) {
      P p{};
      FillRecord(p, false);
      unfilled = record::Marshal(p).value_or("?");
    }
    CallWith(address, method, P::kTypeName, params, unfilled);
  }

  // The part of a call that does not depend on the method's types, compiled once.
  void CallWith(const std::string& address, const std::string& method, std::string_view type_name,
                const std::optional<nlohmann::json>& params, const std::string& unfilled) {
    SCOPED_TRACE(method);
    // The failure is not fatal and the return leaves this one method, so a single run can report
    // several methods that lack a patch.
    if (!params) {
      ADD_FAILURE() << "no valid request: add a patch of " << unfilled << " to Patches()";
      return;
    }
    // dump() without an indent writes one line and escapes newlines inside texts, so the request
    // itself keeps to one line.
    const std::string line = FirstLine(address, R"({"m":")" + method + R"(","p":)" + params->dump() + "}");
    const auto reply = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(reply.is_discarded()) << "not one line of JSON: " << line;
    ASSERT_TRUE(reply.is_object()) << line;
    // The method ran: its params were not refused by the transport.
    EXPECT_NE(line.rfind(R"({"e":{"m":"Invalid params: )" + std::string(type_name), 0), 0u) << line;
    // An error reply is counted as well, as long as it is a JSON object: the walk judges the form
    // of the answer, so a method may fail on the made-up values.
    ++methods_;
  }

  testsupport::Loopback services_;
  std::set<std::string_view> walked_;
  int methods_ = 0;
};

TEST_F(ProtocolWalk, EveryMethodOfEveryServiceAnswersOneLine) {
  db::Pool pool = Pool();

  services::accesslogs::Server accesslogs(pool);
  Walk(accesslogs);
  services::passport::Server passport(pool);
  Walk(passport);
  services::users::Server users(pool);
  Walk(users);
  services::users_classifiers::Server classifiers(pool);
  Walk(classifiers);
  services::organization_structure::Server structure(pool);
  Walk(structure);
  services::subdivisions::Server subdivisions(pool);
  Walk(subdivisions);
  services::rights::Server rights(pool);
  Walk(rights);
  services::currency::Server currency(pool);
  Walk(currency);
  services::counteragent::Server counteragent(pool);
  Walk(counteragent);
  services::counters::Server counters;
  Walk(counters);

  auto options = testsupport::SharedRedis();
  // Without Redis the test ends here as skipped: the services above have been walked, those below
  // and the comparison with the service table at the end are not reached.
  if (!options) GTEST_SKIP() << testsupport::kNoRedisMessage;
  auto redis = lib::redis2::RedisClient::NewClient(*options);
  ASSERT_THAT(redis, IsOk());
  std::shared_ptr<lib::redis2::Client> store = *redis;
  services::auth::Server auth(pool, [store] { return store; });
  Walk(auth);
  auto mail = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("walk-sendmail"), store);
  services::password::Server password(pool, {[mail] { return mail; }, "https://tolm.test/"});
  Walk(password);
  // The same key as in WalkId, so the id 7 scrambled in Patches() fits the services that are given
  // ids.
  const auto ids = lib::crypto::url::Scrambler::New("walk-key");
  ASSERT_THAT(ids, IsOk());
  services::personal_settings::Server settings({.pool = pool, .redis = nullptr, .ids = *ids});
  Walk(settings);
  services::personal_tasks::Server tasks({.pool = pool, .ids = *ids});
  Walk(tasks);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / testsupport::UniqueName("walk");
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Load reads it.
  std::ofstream(dir / "calendar.json") << R"({"Holidays":[],"WorkDays":[]})";
  auto days = services::calendar::Calendar::Load(dir / "calendar.json");
  ASSERT_THAT(days, IsOk());
  services::calendar::Server calendar(std::move(*days));
  Walk(calendar);
  // The client goes through services_ to the calendar served just above, so the calendar has to
  // come first; elements below needs counteragent in the same way.
  services::approval_object::Server approvals(
      {.pool = pool, .calendar = std::make_shared<services::calendar::Client>(services_.Rpc("calendar"))});
  Walk(approvals);
  services::approval::approval::Server routes(services::approval::approval::lib::Approval::New(
      pool, std::make_shared<const components::event_lib::Conditions>()));
  Walk(routes);

  auto configurator = services::configurator::Server::New({.pool = pool, .ids = *ids});
  ASSERT_THAT(configurator, IsOk());
  Walk(*configurator);
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  auto elements = services::elements::Server::New(
      {.pool = pool,
       .salt = "walk_salt",
       .templates = std::string(source ? source : ".") + "/web/templates/",
       .counteragents = std::make_shared<services::counteragent::Client>(services_.Rpc("counteragent"))});
  ASSERT_THAT(elements, IsOk());
  Walk(*elements);

  auto links = lib::files::Links::New("walkStorageSecret0123456789abcdef");
  ASSERT_THAT(links, IsOk());
  services::storage::Server storage({.pool = pool,
                                     .links = *links,
                                     .settings = {.storage_dir = dir.string(), .allowed_types = {"text/plain"}},
                                     .server_addr = "files.test:8443"});
  Walk(storage);

  auto catalogue = std::make_shared<components::event_lib::Conditions>();
  auto guards =
      std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = pool});
  // Binds the conditions before FromCatalogue makes the demand guards out of the same catalogue;
  // the routes service above gets an empty one.
  ASSERT_THAT(components::fsm_conditions::BindAll(*catalogue, guards), IsOk());
  services::demands::Server demands(
      {.pool = pool, .guards = components::procedure::demand_guards::FromCatalogue(catalogue)});
  Walk(demands);
  services::gogpz::Server gogpz({.pool = pool, .guards = guards});
  Walk(gogpz);
  // Stops the listeners while the servers, locals of this test, still exist, and before the
  // directory given to storage is removed.
  services_.Stop();
  std::filesystem::remove_all(dir);

  EXPECT_GT(methods_, 0);
  for (const auto& entry : lib::discovery::kServiceTable) {
    // Catches a service that was added to the table but not here: an entry with a registered name
    // that is neither walked nor listed in kNotServed fails by its name. Entries with an empty
    // registered name are passed over.
    if (entry.registered.empty() || kNotServed.contains(entry.name)) continue;
    EXPECT_TRUE(walked_.contains(entry.name)) << entry.name << " is served but not walked: add it here";
  }
}

}  // namespace
