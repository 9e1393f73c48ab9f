// The registry pages and their settings endpoints over the real field library, front registry,
// personal settings, demands and users services: rows per page kept per session and registry,
// saved sets, quick search, flags, links, refused posts, and what procedure and plan rows gain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/registry/pages.h"
#include "controller/registry/registry.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "services/front_registry/client.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/front_registry/server.h"
#include "services/personal_settings/client.h"
#include "services/personal_settings/init/init.h"
#include "services/users/client.h"
#include "services/users/server.h"

namespace {

using controllertest::Body;
using controllertest::Contains;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace reg = controller::registry;

// The same id names the library field that SetUp inserts and the form value that Contracts writes,
// so the registry's column and filter find the contracts' numbers. InputOf also looks it up as an
// alias.
const std::string kNumberField = "fNumber0000000000001";

class RegistryPagesTest : public controllertest::PageSuite {
 protected:
  // Starts the four services shared by all tests of the suite and keeps their RPC clients in
  // Rpcs(). The front registry is left to Start, because its filter set depends on fields that
  // SetUp inserts before each test. Without the base suite's services nothing is started here.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    if (!Services()) return;
    // Templates are read from disk. With the variable unset the path is relative, so the tests
    // must then run from the source root.
    const char* source = std::getenv("TOLM_SOURCE_DIR");
    services::elements::Handles library{
        .pool = Pool(), .salt = "test_salt", .templates = std::string(source ? source : ".") + "/web/templates/"};
    Rpcs().elements =
        AddService("elements", [library](lib::rpc::Listener& l) { services::elements::InitServer(library, l, {}); });
    Rpcs().users = AddService("users", [](lib::rpc::Listener& l) { services::users::InitServer(Pool(), l, {}); });
    Rpcs().settings = AddService("personal-settings", [](lib::rpc::Listener& l) {
      services::personal_settings::init::InitServer(
          {.pool = Pool(), .ids = controllertest::Ids(), .prepare = services::front_registry::filters2::PrepareParams},
          l, {});
    });
    Rpcs().demands =
        AddService("demands", [](lib::rpc::Listener& l) { services::demands::InitServer({.pool = Pool()}, l, {}); });
  }

  // The clients live in a function-local static, so they are dropped by hand before the base suite
  // is torn down rather than at process exit.
  static void TearDownTestSuite() {
    Rpcs() = {};
    PageSuite::TearDownTestSuite();
  }

  // Runs before each test: clears the tables the tests write, puts the number field back, and
  // signs the two users in the first time through.
  void SetUp() override {
    PageSuite::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function alone, so it has to
    // be checked before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Rpcs().elements && Rpcs().users && Rpcs().settings && Rpcs().demands);
    // Contracts numbers its rows from 1 in each test and several tests count saved sets, so rows
    // left by an earlier test would spoil both.
    Sql("TRUNCATE contracts.contracts, personal_settings.flags, personal_settings.registry_filters,"
        " personal_settings.registry_settings, contracts.registry, registry.viewers, registry.view_totals,"
        " registry.state_totals, registry.lot_state_totals CASCADE");
    // Covers organisation 1 and the suite's own organisation, so the insert below starts from an
    // empty library in each test.
    Sql("DELETE FROM elements.fields WHERE organization_id IN (1, $1)", db::Args(Organisation().org));
    // The contract number: a panel filter and a column of the contract registry, whose filter
    // set is built from the library of organisation 1.
    for (std::uint64_t org : {std::uint64_t{1}})
      Sql("INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label,"
          " field_tags) VALUES ($1, 2, 0, $2, 'Номер договора',"
          " '{filter_left,filter_top,use_in_registry_contract,use_in_contract,registry_sortable}'::varchar[])",
          db::Args(org, kNumberField));
    // Cookies and user ids are static and outlive a single test. The first test finds an empty
    // cookie and creates the users; later tests return here and go on with the same sessions,
    // including what those sessions keep.
    if (!Cookie("reader").empty()) return;
    const auto role = AddRouteRole("{12000,14000}");
    for (const char* login : {"reader", "other"}) {
      const auto id = AddRoleUser(login, role, 0);
      ASSERT_NE(id, 0u);
      UserId(login) = id;
      Cookie(login) = SignIn(login);
      ASSERT_FALSE(Cookie(login).empty());
    }
  }

  // The application goes before the front registry server it sends its calls to, and both go
  // before the base fixture's teardown.
  void TearDown() override {
    app_.reset();
    registry_.reset();
    loopback_.Stop();
    PageSuite::TearDown();
  }

  // The application with a front registry started now, after the library holds its fields.
  void Start() {
    // The handles are captured by value below, so the server's setup does not refer to this
    // function's locals.
    services::front_registry::Handles h{.pool = Pool(),
                                        .library = std::make_shared<const services::elements::Client>(Rpcs().elements)};
    // A failed ASSERT leaves Start but not the test that called it, which is why callers wrap
    // Start in ASSERT_NO_FATAL_FAILURE. The same holds for Contracts.
    ASSERT_TRUE(loopback_.Serve("front-registry",
                                [h](lib::rpc::Listener& l) { services::front_registry::InitServer(h, l, {}); }));
    registry_ = std::make_shared<const services::front_registry::Client>(loopback_.Rpc("front-registry"));
    deps_.emplace(controllertest::PageDeps(controllertest::LoadSite(
        [](const std::string& name) {
          // Picks the templates to load: the layout, "registry/", "procedure/" without
          // "procedure/commission/", and one paginator. A name such as
          // "procedure/commission/x.html" is left out. A page that starts to use a template from
          // elsewhere needs it added here.
          return controllertest::LayoutTemplate(name) || name.starts_with("registry/") ||
                 (name.starts_with("procedure/") && !name.starts_with("procedure/commission/")) ||
                 name == "configurator/rights/_paginator.html";
        },
        {controllertest::RegisterEncryptURL})));
    deps_->clients.auth = Client();
    deps_->clients.elements = std::make_shared<const services::elements::Client>(Rpcs().elements);
    deps_->clients.users = std::make_shared<const services::users::Client>(Rpcs().users);
    deps_->clients.personal_settings = std::make_shared<const services::personal_settings::Client>(Rpcs().settings);
    deps_->clients.demands = std::make_shared<const services::demands::Client>(Rpcs().demands);
    deps_->clients.front_registry = registry_;
    // The routes and the application are built from the finished deps_, so all clients have to be
    // set above this point.
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(*deps_, reg::Route(*deps_)));
  }

  // n contracts that reader and other may view, numbered "K-<id>".
  void Contracts(int n) {
    // Builds an object from user id to a list of rights. With ids 7 and 9 it is
    // {"7":["contract_view"],"9":["contract_view"]}. The ids must already be known, so this relies
    // on SetUp.
    std::string rights = json{
        {std::to_string(UserId("reader")), {"contract_view"}},
        {std::to_string(UserId("other")),
         {"contract_view"}}}.dump();
    // The number is stored twice, under the library field and under the form's own
    // contract_number, because tests filter by either one. With n = 3 the rows are K-1, K-2 and
    // K-3, with ids 1 to 3, which the flag test relies on.
    Sql("INSERT INTO contracts.contracts (contracts_id, organization_id, user_id, meta_info, current_rights)"
        " SELECT i, 1, 5, jsonb_build_object('cs', jsonb_build_object('Alias', 'state_contract_draft', 'Title', 'x'),"
        "   'form_values', jsonb_build_object($2::text, jsonb_build_object('v', 'K-' || i),"
        "   'contract_number', jsonb_build_object('v', 'K-' || i))), $3::jsonb"
        " FROM generate_series(1, $1::bigint) i",
        db::Args(n, kNumberField, rights));
  }

  http::Response Get(const std::string& target, const std::string& who = "reader") const {
    return Serve(*app_, Req("GET", target, {}, Cookie(who)));
  }
  http::Response Post(const std::string& target, const std::string& body, const std::string& who = "reader") const {
    return Serve(*app_, Req("POST", target, body, Cookie(who)));
  }

  // The rows per page a rendered registry shows.
  static std::string PerOf(const http::Response& w) {
    // The match holds iterators into the body, so the body is bound to a name that outlives it. A
    // page without data-per gives "", which equals none of the expected numbers.
    std::smatch m;
    const std::string& b = w.Body();
    return std::regex_search(b, m, std::regex(R"re(data-per="(\d+)")re")) ? m[1].str() : "";
  }
  // The input name of a hidden element or of a visible one (by its alias).
  static std::string InputOf(const http::Response& w, const std::string& name) {
    // Input names are 40 hex digits that tests cannot write down, so they are read from a rendered
    // page. A hidden element is matched by its data-name, and failing that a visible one by the
    // label that follows its data-alias. The name goes into the pattern unescaped, so it must hold
    // no regex metacharacters.
    std::smatch m;
    const std::string& b = w.Body();
    if (std::regex_search(b, m, std::regex(R"re(name="([0-9a-f]{40})" value="[^"]*" data-name=")re" + name + "\"")))
      return m[1].str();
    if (std::regex_search(
            b, m, std::regex("data-alias=\"" + name + R"re(">\s*<label class="form-label" for="([0-9a-f]{40})")re")))
      return m[1].str();
    return "";
  }
  // Whether the rows show the contract number.
  static bool Shows(const http::Response& w, const std::string& number) {
    // The number must follow ">" or white space and run up to the next tag. ">K-5 <" counts for
    // "K-5", while "K-50<" does not, nor does value="K-5" in a filter input, so a filled filter is
    // not mistaken for a row.
    return std::regex_search(w.Body(), std::regex("[>\\s]" + number + "\\s*<"));
  }
  // The value shown in the visible text element of the alias.
  static std::string ShownValue(const http::Response& w, const std::string& input) {
    std::smatch m;
    const std::string& b = w.Body();
    return std::regex_search(b, m, std::regex("name=\"" + input + R"re(" value="([^"]*)")re")) ? m[1].str() : "<none>";
  }

  struct Rpc {
    std::shared_ptr<lib::rpc::client::Client> elements, users, settings, demands;
  };
  // Static because SetUpTestSuite fills it before any fixture object exists, and each test gets a
  // new object.
  static Rpc& Rpcs() {
    static Rpc r;
    return r;
  }
  // An unknown login yields a new empty string, which SetUp takes as "not signed in yet". The
  // reference lets SetUp assign through it.
  static std::string& Cookie(const std::string& who) {
    static std::map<std::string, std::string> cookies;
    return cookies[who];
  }
  static std::uint64_t& UserId(const std::string& who) {
    static std::map<std::string, std::uint64_t> ids;
    return ids[who];
  }

  testsupport::Loopback loopback_;
  std::shared_ptr<const services::front_registry::Client> registry_;
  // Empty until Start fills it. Declared before app_, so it is destroyed after the application
  // built from it.
  std::optional<middleware::deps::Deps> deps_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(RegistryPagesTest, RowsPerPageAreKeptPerRegistryAndOnlyInRange) {
  ASSERT_NO_FATAL_FAILURE(Contracts(3));
  ASSERT_NO_FATAL_FAILURE(Start());
  // No per in the query and none kept yet for this registry, so the default shows.
  EXPECT_EQ(PerOf(Get("/registry/contracts/")), "20");
  EXPECT_EQ(PerOf(Get("/registry/contracts/?per=50")), "50");
  // Empty, not a number, 2^32 (which would become 0 if cut to 32 bits), zero, one past 500, and
  // negative. Each still answers with a page, and the 50 kept by the request above stays in force.
  for (const std::string per : {"", "abc", "4294967296", "0", "501", "-5"}) {
    SCOPED_TRACE(per);
    auto w = Get("/registry/contracts/?per=" + per);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(PerOf(w), "50");
  }
  EXPECT_EQ(PerOf(Get("/registry/demands/")), "20");
  EXPECT_EQ(PerOf(Get("/registry/demands/?per=10")), "10");
  // The 10 chosen for demands has not replaced the 50 kept for contracts: the value belongs to the
  // session and the registry together.
  EXPECT_EQ(PerOf(Get("/registry/contracts/")), "50");
  // Another session of the same user starts from the defaults.
  const std::string fresh = SignIn("reader");
  EXPECT_EQ(PerOf(Serve(*app_, Req("GET", "/registry/contracts/", {}, fresh))), "20");
}

TEST_F(RegistryPagesTest, PageLinksCarryTheRowsPerPageAndTheWidget) {
  ASSERT_NO_FATAL_FAILURE(Contracts(45));
  ASSERT_NO_FATAL_FAILURE(Start());
  // Passing per=20 also keeps it in the session. The request for page 3 below has no per and
  // depends on that, whatever an earlier test left there.
  auto w = Get("/registry/contracts/page/2/?per=20&w=someWidget");
  ASSERT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "/registry/contracts/page/3/?per=20&amp;w=someWidget")) << w.Body();
  w = Get("/registry/contracts/page/3/");
  // The closing quote right after per=20 shows that no widget is added when the request named
  // none.
  EXPECT_TRUE(Contains(w.Body(), "/registry/contracts/page/2/?per=20\"")) << w.Body();
  // Page 3 of 45 rows at 20 holds 5 rows.
  EXPECT_TRUE(Shows(w, "K-5"));
  // Rows run from the highest number down: page 1 holds K-45 to K-26, page 2 K-25 to K-6, and page
  // 3 K-5 to K-1. K-6 is therefore the nearest row that must not appear.
  EXPECT_FALSE(Shows(w, "K-6"));
}

TEST_F(RegistryPagesTest, AnUnreadablePostChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Contracts(1));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(PerOf(Get("/registry/contracts/?per=50")), "50");
  // %00 decodes to a NUL byte, which makes the form unreadable. The per=10 in the same URL must
  // not be kept, so 50 has to show afterwards.
  auto w = Post("/registry/contracts/?per=10", "q=%00");
  EXPECT_TRUE(Contains(w.Body(), "Coultn&#39;t fetch form values")) << w.Body();
  EXPECT_EQ(PerOf(Get("/registry/contracts/")), "50");
  // A quick search past its bound is refused too.
  w = Post("/registry/contracts/?per=10", Body({{"q", std::string(257, 'x')}}));
  EXPECT_EQ(w.Status(), 400);
  EXPECT_EQ(PerOf(Get("/registry/contracts/")), "50");
}

TEST_F(RegistryPagesTest, QuickSearchFillsTheRegistrysNumberElement) {
  ASSERT_NO_FATAL_FAILURE(Contracts(3));
  ASSERT_NO_FATAL_FAILURE(Start());
  // The contract form's own number element takes the search, whatever the library names.
  auto w = Post("/registry/contracts/", Body({{"q", "k-2"}}));
  ASSERT_EQ(w.Status(), 200);
  EXPECT_TRUE(Shows(w, "K-2")) << w.Body();
  EXPECT_FALSE(Shows(w, "K-1")) << w.Body();
  EXPECT_FALSE(Shows(w, "K-3")) << w.Body();
  const std::string contract_number = InputOf(w, "contract_number");
  ASSERT_FALSE(contract_number.empty()) << w.Body();
  EXPECT_EQ(ShownValue(w, contract_number), "k-2");
  // The demand form has "number", which takes the search.
  w = Post("/registry/demands/", Body({{"q", "Д-17"}}));
  ASSERT_EQ(w.Status(), 200) << w.Body();
  const std::string number = InputOf(w, "number");
  ASSERT_FALSE(number.empty()) << w.Body();
  EXPECT_EQ(ShownValue(w, number), "Д-17");
}

TEST_F(RegistryPagesTest, SavedSetsApplyOnlyTheirOwnersValues) {
  ASSERT_NO_FATAL_FAILURE(Contracts(3));
  ASSERT_NO_FATAL_FAILURE(Start());
  // The page is fetched first to learn the input names. The posts below use the same names, so
  // they have to stay the same from one request to the next.
  auto page = Get("/registry/contracts/");
  const std::string name_input = InputOf(page, "filterName");
  const std::string number_input = InputOf(page, kNumberField);
  ASSERT_FALSE(name_input.empty());
  ASSERT_FALSE(number_input.empty()) << page.Body();
  // Saved through the save path: the set named by "filterName", under "contract".
  auto saved = Post("/registry/settings/userfilter/contracts/", Body({{name_input, "Мой"}, {number_input, "K-3"}}));
  EXPECT_EQ(saved.Status(), 302);
  EXPECT_EQ(saved.Header().Get("Location"), "/registry/contracts/");
  const std::string id =
      One("SELECT id FROM personal_settings.registry_filters WHERE name = 'Мой'"
          " AND entity = 'contract' AND user_id = $1",
          db::Args(UserId("reader")));
  ASSERT_FALSE(id.empty()) << One(
      "SELECT string_agg(name || ':' || entity || ':' || filters, ',')"
      " FROM personal_settings.registry_filters");
  // Pages take set ids in scrambled form, made with the same Ids() that the settings service was
  // given.
  const std::string scrambled = controllertest::Ids().EncryptURLUint(std::stoull(id));

  auto w = Get("/registry/contracts/?with_filter=" + scrambled);
  ASSERT_EQ(w.Status(), 200);
  EXPECT_EQ(ShownValue(w, number_input), "K-3");
  EXPECT_TRUE(Shows(w, "K-3"));
  EXPECT_FALSE(Shows(w, "K-2"));
  EXPECT_TRUE(Contains(w.Body(), ">Мой</a>"));

  // A set without the element empties it, over the posted value.
  Sql("INSERT INTO personal_settings.registry_filters (id, name, user_id, entity, filters)"
      " VALUES (9001, 'Пустой', $1, 'contract', '{}')",
      db::Args(UserId("reader")));
  w = Post("/registry/contracts/?with_filter=" + controllertest::Ids().EncryptURLUint(9001),
           Body({{number_input, "K-1"}}));
  ASSERT_EQ(w.Status(), 200);
  // Had the posted K-1 won, the input would show it and K-2 would be filtered out. The empty set
  // clears the element, so K-2 is listed.
  EXPECT_EQ(ShownValue(w, number_input), "");
  EXPECT_TRUE(Shows(w, "K-2"));

  // Unreadable: none; another user's: the error page, without the set.
  EXPECT_EQ(Get("/registry/contracts/?with_filter=garbage").Status(), 200);
  // The id is valid and the user is signed in; the set just belongs to the reader. Its name must
  // not show on the page either.
  w = Get("/registry/contracts/?with_filter=" + scrambled, "other");
  EXPECT_NE(w.Status(), 200);
  EXPECT_FALSE(Contains(w.Body(), "Мой"));
}

TEST_F(RegistryPagesTest, RowsShowTheUsersOwnFlags) {
  ASSERT_NO_FATAL_FAILURE(Contracts(2));
  // Each user flags a different contract. Both contracts are visible to the reader, so a flag
  // taken without regard to its user would give two marks instead of one.
  Sql("INSERT INTO personal_settings.flags (user_id, object, object_id, color) VALUES ($1, 'contract', 2, 'red'),"
      " ($2, 'contract', 1, 'green')",
      db::Args(UserId("reader"), UserId("other")));
  ASSERT_NO_FATAL_FAILURE(Start());
  auto w = Get("/registry/contracts/");
  ASSERT_EQ(w.Status(), 200);
  const std::regex flag("data-test=\"flag\"");
  // Counts the matches; a default-constructed regex iterator marks the end. The count excludes the
  // other user's green flag, and the class name checked after it proves that the one found is red.
  const auto flags =
      std::distance(std::sregex_iterator(w.Body().begin(), w.Body().end(), flag), std::sregex_iterator());
  EXPECT_EQ(flags, 1);
  EXPECT_TRUE(Contains(w.Body(), "proc-flag--red\" data-test=\"flag\"")) << w.Body();
}

TEST_F(RegistryPagesTest, SettingsEndpoints) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The dialog, on GET and on a save path naming no registry; nothing saved.
  for (const auto& w : {Get("/registry/settings/userfilter/"), Post("/registry/settings/userfilter/lots/", "")}) {
    auto dialog = controllertest::Json(w);
    EXPECT_EQ(dialog["t"], "Сохранить набор фильтров");
    EXPECT_EQ(dialog["b"], "Сохранить");
    ASSERT_EQ(dialog["e"].size(), 1u);
    EXPECT_EQ(dialog["e"][0]["l"], "Название");
  }
  EXPECT_EQ(One("SELECT count(*) FROM personal_settings.registry_filters"), "0");

  // With a known registry even an empty form saves a set. The plural in the path, "demands",
  // becomes the entity "demand" in the table.
  auto w = Post("/registry/settings/userfilter/demands/", "");
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/registry/demands/");
  EXPECT_EQ(One("SELECT string_agg(entity, ',') FROM personal_settings.registry_filters"), "demand");

  // Deleting: another user's set stays; an id that does not unscramble is 0, refused.
  const std::string id = One("SELECT id FROM personal_settings.registry_filters");
  const std::string scrambled = controllertest::Ids().EncryptURLUint(std::stoull(id));
  // The answer is the same empty error as for a real deletion, so the row count below is what
  // shows that the set survived.
  EXPECT_EQ(controllertest::Json(Post("/registry/settings/deleteuserfilter/", Body({{"id", scrambled}}), "other")),
            (json{{"error", ""}}));
  EXPECT_EQ(One("SELECT count(*) FROM personal_settings.registry_filters"), "1");
  auto refused = controllertest::Json(Post("/registry/settings/deleteuserfilter/", Body({{"id", "x"}})));
  EXPECT_NE(refused["error"], "");
  EXPECT_EQ(controllertest::Json(Post("/registry/settings/deleteuserfilter/", Body({{"id", scrambled}}))),
            (json{{"error", ""}}));
  EXPECT_EQ(One("SELECT count(*) FROM personal_settings.registry_filters"), "0");

  // Columns: a list, then an empty list; no entity; an entity outside the four.
  EXPECT_EQ(
      controllertest::Json(Post("/registry/settings/fields/", "object=contract&settings%5B%5D=b&settings%5B%5D=a")),
      (json{{"result", {{"Result", true}}}}));
  // The columns keep the order in which they were posted, b before a, since that order is part of
  // the setting.
  EXPECT_EQ(One("SELECT settings::text FROM personal_settings.registry_settings WHERE entity = 'contract'"), "{b,a}");
  // A post without settings[] is not ignored: it replaces the saved list with an empty one.
  EXPECT_EQ(controllertest::Json(Post("/registry/settings/fields/", "object=contract")),
            (json{{"result", {{"Result", true}}}}));
  EXPECT_EQ(One("SELECT settings::text FROM personal_settings.registry_settings WHERE entity = 'contract'"), "{}");
  EXPECT_EQ(controllertest::Json(Post("/registry/settings/fields/", "settings%5B%5D=a"))["error"], reg::kNoObject);
  EXPECT_NE(controllertest::Json(Post("/registry/settings/fields/", "object=lots"))["error"], "");
  // The GET that saves is refused from another site.
  auto cross = Req("GET", "/registry/settings/fields/?object=contract&settings%5B%5D=z", {}, Cookie("reader"));
  cross.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_NE(Serve(*app_, cross).Status(), 200);
  EXPECT_EQ(One("SELECT settings::text FROM personal_settings.registry_settings WHERE entity = 'contract'"), "{}");
}

TEST(RegistryRows, ProcedureRowsGainTheirColourAndLotColumns) {
  // A null state stands for a row with no state field at all; the loop then leaves the field
  // unset.
  struct Case {
    json state;
    std::string color;
  };
  for (const Case& c :
       {Case{"state_comparison", "4"}, Case{"no_such_state", "0"}, Case{nullptr, "0"}, Case{json(7), "0"}}) {
    lib::registry::Row row;
    if (!c.state.is_null()) row.FieldValues["state"] = c.state;
    reg::ProcedureRow(row);
    EXPECT_EQ(row.FieldValues["colorNumber"], c.color) << c.state.dump();
  }
  lib::registry::Row row;
  // Columns whose Use includes "list" are taken, ordered by Ord and not by key: b (1) comes before
  // a (5), and c is dropped because it is for "card" alone. Each element gains its Ord as "o", and
  // lot_number is also marked hidden.
  row.Lots.Header["a"] = {.Element = json{{"n", "subject"}}, .Use = {"list"}, .Ord = 5};
  row.Lots.Header["b"] = {.Element = json{{"n", "lot_number"}}, .Use = {"list", "card"}, .Ord = 1};
  row.Lots.Header["c"] = {.Element = json{{"n", "price"}}, .Use = {"card"}, .Ord = 2};
  reg::ProcedureRow(row);
  ASSERT_EQ(row.Lots.RegistryHeader.size(), 2u);
  EXPECT_EQ(row.Lots.RegistryHeader[0], (json{{"n", "lot_number"}, {"hidden", true}, {"o", 1}}));
  EXPECT_EQ(row.Lots.RegistryHeader[1], (json{{"n", "subject"}, {"o", 5}}));
}

TEST(RegistryRows, PlanRowsShowTheirStateRecord) {
  lib::registry::Row planned;
  // A known state name is replaced in place by its whole record, so the field turns from a string
  // into an object with a Title.
  planned.FieldValues["state"] = "state_planned";
  reg::GpzRow(planned);
  EXPECT_EQ(planned.FieldValues["state"]["Title"], "Ожидается реализация плана");
  // An unknown name or a value that is not a string has no record to show and must come through
  // unchanged, without an error.
  for (const json& kept : {json("no_such_state"), json(3)}) {
    lib::registry::Row row;
    row.FieldValues["state"] = kept;
    reg::GpzRow(row);
    EXPECT_EQ(row.FieldValues["state"], kept);
  }
}

}  // namespace
