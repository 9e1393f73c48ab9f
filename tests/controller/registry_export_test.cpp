// The registry spreadsheet downloads over the real field library, front registry, personal
// settings and users services: the rows the form selects in its order, read a few at a time,
// the progress a session sees, the slots, and what a failure leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/registry/export.h"
#include "controller/registry/pages.h"
#include "controller/registry/registry.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "services/front_registry/client.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/front_registry/server.h"
#include "services/gpz/client/client.h"
#include "services/personal_settings/client.h"
#include "services/personal_settings/init/init.h"
#include "services/procedure/client.h"
#include "services/users/client.h"
#include "services/users/server.h"
#include "support/backend_peer.h"
#include "support/upload.h"
#include "support/xlsx.h"
#include "tools/standins/backend/standin.h"

namespace {

using controllertest::Body;
using controllertest::Contains;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace reg = controller::registry;

// The library field's name, which is also the key under which Contracts stores each number in
// form_values. The exported column, the filter input and the posted sort order all go by this one
// string, so the seeded rows and the field inserted in SetUp must keep agreeing on it.
const std::string kExportNumberField = "fNumber0000000000001";
const std::string kPlanSubjectField = "fPlanSubject00000001";

// Services that outlive a test are started once per suite, while the application, the front
// registry and the back end peer belong to each test. A test seeds its rows and then calls Start
// itself; Get, Post and Progress dereference app_, and env_ is null too until Start has run.
class RegistryExportTest : public controllertest::PageSuite {
 protected:
  // When Services() is false this returns with Rpcs() still empty. SetUp then either stops at the
  // base's skip or fails on its assertion that all four clients exist, so no test runs against
  // half a set of services.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    if (!Services()) return;
    // Without the variable the templates are looked up under the working directory,
    // "./web/templates/".
    const char* source = std::getenv("TOLM_SOURCE_DIR");
    services::elements::Handles library{
        .pool = Pool(), .salt = "test_salt", .templates = std::string(source ? source : ".") + "/web/templates/"};
    // The handles are captured by copy, so the callback holds nothing that refers to this
    // function's locals.
    Rpcs().elements =
        AddService("elements", [library](lib::rpc::Listener& l) { services::elements::InitServer(library, l, {}); });
    Rpcs().users = AddService("users", [](lib::rpc::Listener& l) { services::users::InitServer(Pool(), l, {}); });
    // The settings service is given the front registry's own PrepareParams, so filters saved
    // through it are prepared by the same code that belongs to the registry's filter sets.
    Rpcs().settings = AddService("personal-settings", [](lib::rpc::Listener& l) {
      services::personal_settings::init::InitServer(
          {.pool = Pool(), .ids = controllertest::Ids(), .prepare = services::front_registry::filters2::PrepareParams},
          l, {});
    });
    Rpcs().demands =
        AddService("demands", [](lib::rpc::Listener& l) { services::demands::InitServer({.pool = Pool()}, l, {}); });
  }

  // The clients sit in a function-local static that would otherwise last until the process ends,
  // so they are dropped here, before the base takes down what they talk to.
  static void TearDownTestSuite() {
    Rpcs() = {};
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A fatal assertion in the base's SetUp returns from that function alone, and a skip does the
    // same, so both have to be checked before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Rpcs().elements && Rpcs().users && Rpcs().settings && Rpcs().demands);
    // Rows outlive a test because the database is shared by the suite. The source tables, the
    // registry tables, the saved totals and the personal settings are all emptied, or a column
    // choice or sort order saved by one test would change the next test's workbook. CASCADE also
    // empties the tables that reference these.
    Sql("TRUNCATE contracts.contracts, procedure_1.procedures, demand.items, gpz.gpz_items, gpz.gpz,"
        " personal_settings.flags,"
        " personal_settings.registry_filters, personal_settings.registry_settings, contracts.registry,"
        " procedure_1.registry, demand.registry, registry.viewers, registry.view_totals,"
        " registry.state_totals, registry.lot_state_totals CASCADE");
    // Clears the fields of organization 1 and of the suite's own organisation, so the label checks
    // see the fields inserted below and none left from elsewhere.
    Sql("DELETE FROM elements.fields WHERE organization_id IN (1, $1)", db::Args(Organisation().org));
    Sql("INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label,"
        " field_tags) VALUES (1, 2, 0, $1, 'Номер договора',"
        " '{filter_left,filter_top,use_in_registry_contract,use_in_contract,registry_sortable}'::varchar[])",
        db::Args(kExportNumberField));
    // The procedure and demand registries answer no rows while their filter sets are empty.
    Sql("INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label,"
        " field_tags) VALUES (1, 2, 0, 'fSubject000000000001', 'Предмет закупки',"
        " '{filter_left,use_in_procedure,use_in_registry_procedure}'::varchar[]),"
        " (1, 2, 0, 'fDemandSubject000001', 'Предмет потребности',"
        " '{filter_left,use_in_demands,use_in_registry_demand}'::varchar[]),"
        " (1, 2, 0, $1, 'Предмет позиции', '{filter_left,use_in_procedure,use_in_registry_gpz}'::varchar[])",
        db::Args(kPlanSubjectField));
    // The users and their cookies are kept in statics across tests, so they are made by the first
    // test and reused. The return has to stay below the resets above, which each test needs.
    if (!Cookie("reader").empty()) return;
    const auto role = AddRouteRole("{5000,6000,12000,14000}");
    for (const char* login : {"reader", "other"}) {
      const auto id = AddRoleUser(login, role, 0);
      ASSERT_NE(id, 0u);
      // The id is kept because the seeding helpers write it as the key of current_rights; a zero
      // id there would give the rows to nobody under test.
      UserId(login) = id;
      Cookie(login) = SignIn(login);
      ASSERT_FALSE(Cookie(login).empty());
    }
  }

  // Takes things down from the outside in: the application, whose routes were built on env_, then
  // env_, then the server that answered their calls, and the base last.
  void TearDown() override {
    app_.reset();
    env_.reset();
    loopback_.Stop();
    PageSuite::TearDown();
  }

  // The application, its workbooks written into dir_ two rows at a time.
  void Start() {
    // This server is started anew for each test and reads its field definitions through the
    // suite's elements service. It must be up before its client is made from loopback_.Rpc further
    // down.
    services::front_registry::Handles h{.pool = Pool(),
                                        .library = std::make_shared<const services::elements::Client>(Rpcs().elements)};
    ASSERT_TRUE(loopback_.Serve("front-registry",
                                [h](lib::rpc::Listener& l) { services::front_registry::InitServer(h, l, {}); }));
    // The predicate picks the templates to load by name: the layout, the registry pages, the
    // paginator and the procedure pages without those under procedure/commission/. A page that
    // begins to include a template from elsewhere needs its name admitted here.
    deps_.emplace(controllertest::PageDeps(controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("registry/") ||
                 (name.starts_with("procedure/") && !name.starts_with("procedure/commission/")) ||
                 name == "configurator/rights/_paginator.html";
        },
        {controllertest::RegisterEncryptURL})));
    deps_->pool = Pool();
    // The scratch directory receives the workbooks, which lets tests count its files to see
    // whether an export left one behind.
    deps_->settings.upload_dir = dir_.Path();
    // Two rows a read makes small data cross chunk borders: five contracts are read as 2, 2 and 1,
    // so a row lost or repeated between reads shows in the column checks.
    deps_->settings.registry_export_chunk = 2;
    deps_->clients.auth = Client();
    deps_->clients.elements = std::make_shared<const services::elements::Client>(Rpcs().elements);
    deps_->clients.users = std::make_shared<const services::users::Client>(Rpcs().users);
    deps_->clients.personal_settings = std::make_shared<const services::personal_settings::Client>(Rpcs().settings);
    deps_->clients.demands = std::make_shared<const services::demands::Client>(Rpcs().demands);
    // The procedure states come from the back end's stand-in.
    backend_ = std::make_shared<standins::backend::Standin>(
        standins::backend::Handles{.pool = Pool(), .ids = controllertest::Ids()});
    backend_peer_.Answer([s = backend_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    deps_->clients.procedure =
        std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
            std::make_shared<const lib::backend::Transport>(backend_peer_.Locator(), lib::backend::Family::kProcedure,
                                                            "procedure"),
            controllertest::Ids()));
    deps_->clients.gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const lib::backend::Transport>(backend_peer_.Locator(), lib::backend::Family::kPlan,
                                                        "gpz.backend"),
        controllertest::Ids());
    deps_->clients.front_registry =
        std::make_shared<const services::front_registry::Client>(loopback_.Rpc("front-registry"));
    // Built after all clients are in deps_, and kept as a member because tests reach through it to
    // occupy export slots and to save column choices.
    env_ = reg::NewEnv(*deps_);
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(*deps_, reg::Route(*deps_, env_)));
  }

  // n contracts that reader and other may view, numbered "K-<id>".
  void Contracts(int n) {
    // The nested braces become an object from user id to an array of rights, for example {"7":
    // ["contract_view"], "8": ["contract_view"]} for ids 7 and 8.
    std::string rights = json{
        {std::to_string(UserId("reader")), {"contract_view"}},
        {std::to_string(UserId("other")),
         {"contract_view"}}}.dump();
    // Each number is stored twice: under the library field, which the tests read back as a column,
    // and under contract_number, the element the quick search test posts. The state carries both
    // an alias and a title, so a test can tell which of them reached the sheet. Ids grow with i,
    // which makes K-n the newest row.
    Sql("INSERT INTO contracts.contracts (contracts_id, organization_id, user_id, meta_info, current_rights)"
        " SELECT i, 1, 5, jsonb_build_object('cs', jsonb_build_object('Alias', 'state_contract_draft', 'Title',"
        "   'Черновик'), 'form_values', jsonb_build_object($2::text, jsonb_build_object('v', 'K-' || i),"
        "   'contract_number', jsonb_build_object('v', 'K-' || i))), $3::jsonb"
        " FROM generate_series(1, $1::bigint) i",
        db::Args(n, kExportNumberField, rights));
  }

  // Procedures "P-1", "P-2", ... in these states, which reader and other may view.
  void Procedures(const std::vector<std::string>& states) {
    const std::string rights = json{
        {std::to_string(UserId("reader")), {"view_procedure"}},
        {std::to_string(UserId("other")),
         {"view_procedure"}}}.dump();
    // Ids start at 1, so states[0] belongs to P-1. Each row is inserted with its own statement
    // because its state comes from the vector.
    for (std::size_t i = 0; i < states.size(); ++i)
      Sql("INSERT INTO procedure_1.procedures (id, organization_id, user_id, number, meta_info, current_rights)"
          " VALUES ($1::bigint, 1, 5, 'P-' || $1::bigint, jsonb_build_object('state', $2::text), $3::jsonb)",
          db::Args(i + 1, states[i], rights));
  }
  // Demands "Д-1", "Д-2", ... which reader may view.
  void Demands(int n) {
    // The rights name reader and nobody else, unlike those of contracts and procedures, so a test
    // that downloads as other would find no demands.
    Sql("INSERT INTO demand.items (id, organization_id, user_id, group_id, pos_number, meta_info, current_rights)"
        " SELECT i, 1, 5, 0, i, jsonb_build_object('n', 'Д-' || i), jsonb_build_object($2::text,"
        " '[\"demand_view\"]'::jsonb) FROM generate_series(1, $1::bigint) i",
        db::Args(n, std::to_string(UserId("reader"))));
  }

  // Positions 1, 2, ... of one plan, their subjects "ПП-<n>", which reader may view.
  void Positions(int n) {
    // The plan row goes in first, because every position below points at it through gpz_id 1.
    Sql("INSERT INTO gpz.gpz (id, organization_id, number, year) VALUES (1, 1, 'ПЗ-1', 2026)");
    Sql("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, user_id, pos_number, meta_info, current_rights)"
        " SELECT i, 1, 1, 5, i, jsonb_build_object('state', 'state_draft', 'form_values',"
        "   jsonb_build_object($2::text, jsonb_build_object('v', 'ПП-' || i))),"
        " jsonb_build_object($3::text, '[\"gpz_view\"]'::jsonb) FROM generate_series(1, $1::bigint) i",
        db::Args(n, kPlanSubjectField, std::to_string(UserId("reader"))));
  }

  // A name that has not signed in gives an empty cookie, and the request is then sent without a
  // session.
  http::Response Get(const std::string& target, const std::string& who = "reader") const {
    return Serve(*app_, Req("GET", target, {}, Cookie(who)));
  }
  http::Response Post(const std::string& target, const std::string& body, const std::string& who = "reader") const {
    return Serve(*app_, Req("POST", target, body, Cookie(who)));
  }

  // The workbook an answer carries; none when it carries no file.
  static std::optional<testsupport::XlsxBook> Book(const http::Response& w) {
    // The file is removed together with the answer, so it is read here while the answer still
    // exists. That is why Book(Get(...)) works: the temporary answer lives until the whole
    // expression ends, and the book is returned by value.
    if (!w.File()) return std::nullopt;
    return testsupport::ReadXlsx(w.File()->Path());
  }
  // The texts of a sheet's column, from its third row on.
  static std::vector<std::string> Column(const testsupport::XlsxBook& b, std::size_t col) {
    std::vector<std::string> out;
    // One letter covers columns 0 to 25; a wider sheet would need two-letter references.
    const std::string letter(1, static_cast<char>('A' + col));
    // Rows 1 and 2 hold the title and the labels. The index is zero-based and cell references are
    // one-based, so r = 2 with col = 2 reads "C3". A cell absent from the sheet counts as empty
    // text, which keeps the result as long as the number of data rows.
    for (std::size_t r = 2; r < b.rows.size(); ++r) {
      const auto* cell = b.Cell(letter + std::to_string(r + 1));
      out.push_back(cell != nullptr ? cell->text : "");
    }
    return out;
  }
  // The texts of the column under the label, sorted.
  static std::vector<std::string> Under(const testsupport::XlsxBook& b, const std::string& label) {
    const auto labels = Labels(b);
    const auto at = std::find(labels.begin(), labels.end(), label);
    // A function that returns a value cannot use a fatal assertion, so an unknown label is
    // recorded as a failure and the empty result keeps the iterator from being used.
    EXPECT_NE(at, labels.end()) << label;
    if (at == labels.end()) return {};
    auto out = Column(b, static_cast<std::size_t>(at - labels.begin()));
    // Sorting frees callers from the row order; a test about order has to use Column instead.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The labels are in the second row; a sheet with fewer rows gives an empty list rather than an
  // index past the end.
  static std::vector<std::string> Labels(const testsupport::XlsxBook& b) {
    std::vector<std::string> out;
    if (b.rows.size() > 1)
      for (const auto& c : b.rows[1]) out.push_back(c.text);
    return out;
  }
  // Forms are posted under 40-digit hexadecimal input names, so a test must find the name on the
  // rendered page first. The first pattern finds an input by its data-name, the second finds the
  // label inside the block with that data-alias. The name goes into the pattern unescaped and so
  // must hold no regex characters. An empty result means neither matched.
  static std::string InputOf(const http::Response& w, const std::string& name) {
    std::smatch m;
    const std::string& b = w.Body();
    if (std::regex_search(b, m, std::regex(R"re(name="([0-9a-f]{40})" value="[^"]*" data-name=")re" + name + "\"")))
      return m[1].str();
    if (std::regex_search(
            b, m, std::regex("data-alias=\"" + name + R"re(">\s*<label class="form-label" for="([0-9a-f]{40})")re")))
      return m[1].str();
    return "";
  }

  // A cookie that is not accepted is recorded as a failure, and the caller goes on with a default
  // User rather than an empty optional.
  static lib::auth::User UserOf(const std::string& cookie) {
    http::Response w;
    auto user = Client()->GetAuthUser(Req("GET", "/", {}, cookie), w);
    EXPECT_TRUE(user.has_value());
    return user.value_or(lib::auth::User{});
  }

  json Progress(const std::string& xid, const std::string& who = "reader") const {
    return controllertest::Json(Get(std::string(reg::kProgressPath) + "?xid=" + xid, who));
  }

  struct Rpc {
    std::shared_ptr<lib::rpc::client::Client> elements, users, settings, demands;
  };
  // A function-local static is shared by the static suite functions and by every test object, and
  // is built at first use.
  static Rpc& Rpcs() {
    static Rpc r;
    return r;
  }
  // Looking up a new name inserts an empty string, and SetUp takes that emptiness to mean the
  // users have not been made yet.
  static std::string& Cookie(const std::string& who) {
    static std::map<std::string, std::string> cookies;
    return cookies[who];
  }
  static std::uint64_t& UserId(const std::string& who) {
    static std::map<std::string, std::uint64_t> ids;
    return ids[who];
  }

  // Members are destroyed in reverse order, so the application and its environment go before the
  // clients and servers they use, and the scratch directory goes last, after anything that may
  // still hold a workbook in it.
  testsupport::ScratchDir dir_;
  testsupport::BackendPeer backend_peer_;
  std::shared_ptr<standins::backend::Standin> backend_;
  testsupport::Loopback loopback_;
  std::optional<middleware::deps::Deps> deps_;
  std::shared_ptr<reg::Env> env_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(RegistryExportTest, GetExportsEveryRowInTheViewOrderWithProgress) {
  ASSERT_NO_FATAL_FAILURE(Contracts(5));
  ASSERT_NO_FATAL_FAILURE(Start());
  auto w = Get("/registry/contracts/xls/?xid=abcDEF123");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  // The plain filename has an underscore for each Cyrillic letter, not for each of its bytes,
  // while filename* carries the real name percent-encoded in UTF-8.
  EXPECT_EQ(w.Header().Get("Content-Disposition"),
            "attachment; filename=\"________________.xlsx\"; "
            "filename*=UTF-8''%D0%A0%D0%B5%D0%B5%D1%81%D1%82%D1%80_%D0%B4%D0%BE%D0%B3%D0%BE%D0%B2%D0%BE%D1%80%D0%BE%D0%"
            "B2.xlsx");
  const auto book = Book(w);
  ASSERT_TRUE(book);
  ASSERT_EQ(book->error, "");
  EXPECT_EQ(book->sheets, std::vector<std::string>{"Реестр договоров"});
  EXPECT_EQ(book->Cell("A1")->text, "Реестр договоров");
  // The order matters to the checks below, which address columns by index: the number is third,
  // hence index 2. The seeded contracts carry nothing for the integration state, which is shown as
  // "-".
  EXPECT_EQ(Labels(*book), (std::vector<std::string>{"Статус договора", "Статус интеграции с ЕИС", "Номер договора"}));
  // Newest first, as the page lists them, across chunks of two; the state by its title.
  EXPECT_EQ(Column(*book, 2), (std::vector<std::string>{"K-5", "K-4", "K-3", "K-2", "K-1"}));
  EXPECT_EQ(Column(*book, 0), std::vector<std::string>(5, "Черновик"));
  EXPECT_EQ(Column(*book, 1), std::vector<std::string>(5, "-"));
  EXPECT_EQ(Progress("abcDEF123"), (json{{"rows", 5}, {"total", 5}, {"done", true}, {"error", ""}}));
  // Another session, even of the same user, does not see it.
  const auto foreign = Get(std::string(reg::kProgressPath) + "?xid=abcDEF123", "other");
  EXPECT_EQ(foreign.Status(), 404);
  EXPECT_EQ(json::parse(foreign.Body(), nullptr, false)["error"], "Выгрузка не найдена");
  EXPECT_EQ(Serve(*app_, Req("GET", std::string(reg::kProgressPath) + "?xid=abcDEF123", {}, SignIn("reader"))).Status(),
            404);
  // The file goes with the answer.
  const std::string path = w.File()->Path();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(dir_.Path()));
  // Replacing the answer destroys the last one and its file with it, so a count of zero also shows
  // that no working file was left beside it.
  w = http::Response();
  EXPECT_EQ(dir_.CountFiles(), 0u);

  // The order last chosen on the page is the order of the next download.
  auto page = Get("/registry/contracts/");
  const std::string sortby = InputOf(page, "sortby");
  ASSERT_FALSE(sortby.empty()) << page.Body();
  ASSERT_EQ(Post("/registry/contracts/", Body({{sortby, kExportNumberField + " ASC"}})).Status(), 200);
  // This download carries no sort parameter, so the ascending order can come from nowhere but the
  // choice stored by the post before it.
  const auto sorted = Book(Get("/registry/contracts/xls/"));
  ASSERT_TRUE(sorted);
  EXPECT_EQ(Column(*sorted, 2), (std::vector<std::string>{"K-1", "K-2", "K-3", "K-4", "K-5"}));
}

TEST_F(RegistryExportTest, PostExportsThePostedFilterAndTheChosenColumns) {
  ASSERT_NO_FATAL_FAILURE(Contracts(5));
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string number = InputOf(Get("/registry/contracts/"), kExportNumberField);
  ASSERT_FALSE(number.empty());
  auto w = Post("/registry/contracts/xls/?w=someWidget", Body({{number, "K-2"}}));
  ASSERT_EQ(w.Status(), 200) << w.Body();
  auto book = Book(w);
  ASSERT_TRUE(book);
  // One row out of five shows that the posted filter reached the query; the download a few lines
  // down returns all five again, so that filter is not carried over to a later GET.
  EXPECT_EQ(Column(*book, 2), std::vector<std::string>{"K-2"});
  // Columns the user removed are absent.
  ASSERT_TRUE(env_->settings->SaveRegistrySettings(UserOf(Cookie("reader")), "contract", {kExportNumberField}));
  book = Book(Get("/registry/contracts/xls/"));
  ASSERT_TRUE(book);
  EXPECT_EQ(Labels(*book), std::vector<std::string>{"Номер договора"});
  EXPECT_EQ(Column(*book, 0), (std::vector<std::string>{"K-5", "K-4", "K-3", "K-2", "K-1"}));
  // The demands export names its own file, and ignores "q".
  w = Post("/registry/demands/xls/", Body({{"q", "Д-1"}}));
  // No demand was seeded in this test, so this also shows that an empty registry still answers
  // with a workbook.
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_EQ(w.Header().Get("Content-Disposition"),
            "attachment; filename=\"___________________.xlsx\"; "
            "filename*=UTF-8''%D0%A0%D0%B5%D0%B5%D1%81%D1%82%D1%80_%D0%BF%D0%BE%D1%82%D1%80%D0%B5%D0%B1%D0%BD%D0%BE%D1%"
            "81%D1%82%D0%B5%D0%B9.xlsx");
  EXPECT_EQ(Book(w)->sheets, std::vector<std::string>{"Реестр потребностей"});
}

TEST_F(RegistryExportTest, TheQuickSearchFillsEachMembersOwnElement) {
  ASSERT_NO_FATAL_FAILURE(Procedures({"state_published", "state_published", "state_published"}));
  ASSERT_NO_FATAL_FAILURE(Demands(3));
  ASSERT_NO_FATAL_FAILURE(Contracts(3));
  ASSERT_NO_FATAL_FAILURE(Start());
  // An empty element marks a registry that does not read "q"; its label and rows are then unused
  // and the row count is checked instead.
  struct Case {
    const char* name;
    std::string page, download, element, label;
    std::vector<std::string> rows;  // the label's column, sorted
  };
  for (const Case& c : std::vector<Case>{
           {"procedures: q wins over the posted number",
            "/registry/procedure/",
            "/registry/procedure/xls",
            "number",
            "Номер",
            {"P-2"}},
           {"contracts: q finds the contract's number",
            "/registry/contracts/",
            "/registry/contracts/xls/",
            "contract_number",
            "Номер договора",
            {"K-2"}},
           {"demands: q is not read", "/registry/demands/", "/registry/demands/xls/", "", "", {}},
       }) {
    SCOPED_TRACE(c.name);
    // The posted number names another row; "q" is the one that counts where it is read.
    std::string body = Body({{"q", c.element.empty() ? "Д-2" : c.rows[0]}});
    if (!c.element.empty()) {
      const std::string input = InputOf(Get(c.page), c.element);
      ASSERT_FALSE(input.empty()) << c.element;
      // For procedures q is "P-2" and the posted number "P-3", both real rows, so the sheet tells
      // which one was used. For contracts "P-3" matches nothing, and a sheet holding K-2 proves
      // that q replaced it.
      body += "&" + Body({{input, "P-3"}});
    }
    auto w = Post(c.download, body);
    ASSERT_EQ(w.Status(), 200) << w.Body();
    const auto book = Book(w);
    ASSERT_TRUE(book);
    if (c.element.empty()) {
      EXPECT_EQ(book->rows.size(), 2u + 3u);  // title, header and every demand
    } else {
      EXPECT_EQ(Under(*book, c.label), c.rows);
    }
  }
  // A search longer than the bound is refused, not cut.
  auto w = Post("/registry/procedure/xls", Body({{"q", std::string(257, '7')}}));
  // The 257 characters are refused before a workbook is attached, which the null file below
  // confirms.
  EXPECT_EQ(w.Status(), 400);
  EXPECT_EQ(w.File(), nullptr);
}

TEST_F(RegistryExportTest, ThePlanExportIgnoresTheSearchAndShowsTheChosenColumns) {
  ASSERT_NO_FATAL_FAILURE(Positions(3));
  ASSERT_NO_FATAL_FAILURE(Start());
  // Saving a single column leaves one label to compare, whatever else the plan registry would show
  // by default.
  ASSERT_TRUE(env_->settings->SaveRegistrySettings(UserOf(Cookie("reader")), "gpz", {kPlanSubjectField}));
  // "q" names no position, and a number it would fill elsewhere; every position is exported.
  auto w = Post("/registry/gpz/xls", Body({{"q", "ПП-2"}}));
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_THAT(w.Header().Get("Content-Disposition"),
              ::testing::HasSubstr("filename*=UTF-8''%D0%A0%D0%B5%D0%B5%D1%81%D1%82%D1%80_"));
  const auto book = Book(w);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->sheets, std::vector<std::string>{"Реестр позиций плана закупок"});
  EXPECT_EQ(Labels(*book), std::vector<std::string>{"Предмет позиции"});
  // If the search were applied, ПП-2 would stand alone here. Under sorts its result, so this says
  // nothing about the order of positions.
  EXPECT_EQ(Under(*book, "Предмет позиции"), (std::vector<std::string>{"ПП-1", "ПП-2", "ПП-3"}));
}

TEST_F(RegistryExportTest, ProcedureRowsCarryTheirStateNames) {
  ASSERT_NO_FATAL_FAILURE(Procedures({"state_published", "state_no_such_state", "state_published"}));
  ASSERT_NO_FATAL_FAILURE(Start());
  auto w = Get("/registry/procedure/xls");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_THAT(w.Header().Get("Content-Disposition"), ::testing::HasSubstr("filename=\"_______________.xlsx\""));
  const auto book = Book(w);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->sheets, std::vector<std::string>{"Реестр процедур"});
  // Three rows in the sheet also show that a state unknown to the back end does not drop its
  // procedure. In the sorted states below, the Latin alias comes first because its UTF-8 bytes are
  // lower than those of Cyrillic letters.
  EXPECT_EQ(Under(*book, "Номер"), (std::vector<std::string>{"P-1", "P-2", "P-3"}));
  // A state alias the back end names is shown by its name; another keeps its text.
  EXPECT_EQ(Under(*book, "Статус"),
            (std::vector<std::string>{"state_no_such_state", "Проводится процедура", "Проводится процедура"}));
}

TEST_F(RegistryExportTest, ABusyServerOrSessionRefusesAnotherExport) {
  ASSERT_NO_FATAL_FAILURE(Contracts(1));
  ASSERT_NO_FATAL_FAILURE(Start());
  {
    // Two sessions other than the reader's hold the slots, so the refusal comes from the
    // server-wide limit. The slots are held by these variables and return when the block ends;
    // without the braces the later requests would be refused as well.
    auto first = env_->exports->Take("s1");
    auto second = env_->exports->Take("s2");
    ASSERT_TRUE(first && second);
    auto w = Get("/registry/contracts/xls/");
    EXPECT_EQ(w.Status(), 429);
    EXPECT_TRUE(Contains(w.Body(), "Выгрузка уже выполняется, повторите позже")) << w.Body();
    EXPECT_EQ(w.File(), nullptr);
  }
  {
    // With the reader's own session holding one slot, the reader is refused although another is
    // free, and the free one serves the other user.
    auto own = env_->exports->Take(UserOf(Cookie("reader")).SessionID);
    ASSERT_TRUE(own);
    EXPECT_EQ(Get("/registry/contracts/xls/").Status(), 429);
    EXPECT_EQ(Get("/registry/contracts/xls/", "other").Status(), 200);
  }
  EXPECT_EQ(Get("/registry/contracts/xls/").Status(), 200);
}

TEST_F(RegistryExportTest, AFailingQueryAnswersTheErrorPageAndLeavesNoFile) {
  ASSERT_NO_FATAL_FAILURE(Contracts(3));
  ASSERT_NO_FATAL_FAILURE(Start());
  // Renaming the table makes the registry query fail inside the real service. The name is put back
  // right after the request and ahead of the checks, since the later download and the other tests
  // use the same table.
  Sql("ALTER TABLE contracts.registry RENAME TO registry_away");
  auto w = Get("/registry/contracts/xls/?xid=failing01");
  Sql("ALTER TABLE contracts.registry_away RENAME TO registry");
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(w.File(), nullptr);
  // The download header must be gone too, or a browser would save the error page as a workbook.
  EXPECT_EQ(w.Header().Get("Content-Disposition"), "");
  EXPECT_EQ(dir_.CountFiles(), 0u);
  // A failed export still ends its progress entry: done is true and the error is not empty, so a
  // page that polls it can stop.
  const json p = Progress("failing01");
  EXPECT_EQ(p["done"], true);
  EXPECT_NE(p["error"], "");
  // The slot is free again.
  EXPECT_EQ(Get("/registry/contracts/xls/").Status(), 200);
}

TEST(RegistryExportEntries, KeptTenMinutesForTheirSessionAndBounded) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock is a lambda that reads now by reference, so moving the variable moves time for e,
  // and ten minutes pass without waiting.
  reg::Exports e({.slots = 2, .max_entries = 3, .now = [&] { return now; }});
  e.Start("s", "abcdefgh");
  e.Update("s", "abcdefgh", {.rows = 4, .total = 9});
  EXPECT_EQ(e.Get("s", "abcdefgh"), (reg::ExportState{.rows = 4, .total = 9}));
  EXPECT_EQ(e.Get("t", "abcdefgh"), std::nullopt);
  // At 599 seconds the entry is still there, and at 601 it is gone. The read in between did not
  // renew it, so polling does not keep an entry alive.
  now += std::chrono::seconds(599);
  EXPECT_TRUE(e.Get("s", "abcdefgh"));
  now += std::chrono::seconds(2);
  EXPECT_EQ(e.Get("s", "abcdefgh"), std::nullopt);
  // Four starts against a limit of three, one second apart. The first is only three seconds old
  // when the fourth arrives, so it is the bound and not its age that pushes it out, the oldest
  // going first.
  for (const char* xid : {"aaaaaaaa", "bbbbbbbb", "cccccccc", "dddddddd"}) {
    now += std::chrono::seconds(1);
    e.Start("s", xid);
  }
  EXPECT_EQ(e.Get("s", "aaaaaaaa"), std::nullopt);
  EXPECT_TRUE(e.Get("s", "dddddddd"));
  // Refused in turn: an empty id, one of 5 characters, one of 33, one with a dash, and one of
  // eight Cyrillic letters, which are not accepted as letters here.
  for (const std::string& xid : std::vector<std::string>{"", "short", std::string(33, 'a'), "abc-defgh", "абвгдежз"})
    EXPECT_FALSE(reg::ValidExportID(xid)) << xid;
  EXPECT_TRUE(reg::ValidExportID("Ab3456789"));
}

}  // namespace
