// The plan portal settings form, the schema pages with in-process stand-ins for the bridge and
// the integration service, the task-template overview with a stand-in task engine, and the
// deploy page, over the real auth, configurator and subdivisions services.
#include "controller/configurator/integration/integration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/deploy/deploy.h"
#include "controller/configurator/tasks/tasks.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "platform/archive/zip.h"
#include "server/vezede/vezede.h"
#include "services/configurator/server.h"
#include "services/subdivisions/server.h"
#include "support/matchers.h"

namespace configurator_integration_test {
namespace {

using controllertest::Body;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
namespace integration = controller::configurator::integration;
namespace tasks = controller::configurator::tasks;

constexpr std::string_view kToken = "bridge-secret-token-42";

// An id as the page addresses carry it. Ids() is also what the configurator client is built with,
// so both sides agree on the encoding.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

// The bridge and the integration service as the pages see them: ten schemas read one by one,
// and a store that retires its current set on each store.
struct Integration {
  std::map<std::string, std::string> bridge;  // name to content
  std::string fail_on;                        // a schema the bridge does not deliver
  // Names in the order of the calls. A refused name is recorded too, because the recording comes
  // before the refusal.
  std::vector<std::string> asked;
  std::vector<std::string> tokens;
  // Rows are appended and relabelled but not removed. Version tells their state: "0" is the
  // current set, "manual" a row added by Manual(), any other number a retired set.
  std::vector<integration::Schema> stored;
  // Shared by Manual() and StoreSchemas, so ids grow in the order of insertion and do not repeat.
  std::uint64_t next_id = 1;

  // The organisation is kept as text in Updated_at; the listing below does not filter by it. The
  // "manual" version keeps the row out of retirement, which touches "0" rows only.
  void Manual(std::uint64_t org, const std::string& name) {
    stored.push_back({.ID = next_id++,
                      .Name = name,
                      .Version = "manual",
                      .Schema = "{}",
                      .Created_at = "",
                      .Updated_at = std::to_string(org)});
  }
  std::vector<integration::Schema> Current() const {
    std::vector<integration::Schema> out;
    for (const auto& s : stored)
      if (s.Version == "0") out.push_back(s);
    return out;
  }

  static integration::Handles Of(std::shared_ptr<Integration> d) {
    return {
        .FetchSchema = [d](std::uint64_t, std::string_view token, std::string_view name) -> base::Result<std::string> {
          d->asked.emplace_back(name);
          d->tokens.emplace_back(token);
          // The refusal repeats the token in its text, so a caller that passed the text on
          // unchanged would show it in the page or the error.
          if (name == d->fail_on)
            return base::Fail(base::Code::kInvalid,
                              "bridge refused " + std::string(name) + " for " + std::string(token));
          // A name absent from the map would yield an empty schema, not an error. SetUp therefore
          // fills in all of SchemaNames().
          return d->bridge[std::string(name)];
        },
        .StoreSchemas = [d](const integration::Fetched& schemas, std::uint64_t) -> base::Result<> {
          // The highest id so far becomes the version of the set being retired. With a manual row
          // as 1 and a first fetch as 2 to 11, the second fetch relabels those ten from "0" to
          // "11" and adds 12 to 21 as the new "0" set.
          std::uint64_t highest = 0;
          for (const auto& s : d->stored) highest = std::max(highest, s.ID);
          // Retiring has to come before the new rows are added, since they also carry "0" and
          // would be retired at once.
          for (auto& s : d->stored)
            if (s.Version == "0") s.Version = std::to_string(highest);
          for (const auto& [name, content] : schemas)
            d->stored.push_back({.ID = d->next_id++, .Name = name, .Version = "0", .Schema = content});
          return {};
        },
        .GetOrganizationSchemas = [d](std::uint64_t) -> base::Result<std::vector<integration::Schema>> {
          std::vector<integration::Schema> out;
          for (const auto& s : d->stored)
            if (s.Version == "0" || s.Version == "manual") out.push_back(s);
          // Sorted by name, with equal names left in the order they were stored. A manual row thus
          // lands among the fetched ones, wherever its name puts it.
          std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
          return out;
        },
    };
  }
};

class ConfiguratorPages : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // Loads just the templates these routes draw on, plus the shared layout.
    site_ = controllertest::LoadSite([](const std::string& name) {
      // The plan's portal pages under "eis/" are another suite's.
      return controllertest::LayoutTemplate(name) ||
             (name.starts_with("configurator/integration/") && !name.starts_with("configurator/integration/eis/")) ||
             name.starts_with("configurator/tasks/") || name.starts_with("configurator/deploy/");
    });
    // Without database settings no service is started and the clients stay null; SetUp checks for
    // a skipped test before it looks at them.
    if (!testsupport::PgEnv::Read()) return;
    auto configurator = AddConfigurator();
    auto subdivisions =
        AddService("subdivisions", [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    // The failure is not reported here. The clients stay null, and the assertion in SetUp then
    // fails the tests one by one.
    if (!configurator || !subdivisions) return;
    configurator_ = std::make_shared<const services::configurator::Client>(configurator, Ids());
    subdivisions_ = std::make_shared<const services::subdivisions::Client>(subdivisions);
  }

  // Clients and templates are let go before the base class takes down what they were built on, the
  // reverse of the set-up order.
  static void TearDownTestSuite() {
    configurator_.reset();
    subdivisions_.reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure inside the base SetUp returns from that function only, so it has
    // to be checked here before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(configurator_ && subdivisions_) << "services";
    // Plan settings point at their plan by gpz_id, so gpz.eis is emptied before gpz.gpz.
    for (std::string_view t : {"gpz.eis", "gpz.gpz", "configurator.roles", "configurator.procedure_templates",
                               "configurator.demand_templates"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    One("UPDATE subdivisions.subdivisions SET bridge_token = $1 WHERE subdivision_id = $2 RETURNING 1",
        db::Args(kToken, Organisation().org));
    double_ = std::make_shared<Integration>();
    // The content carries the schema's name and the mark "-1". A test that fetches twice changes
    // the mark to "-2" to tell the two sets apart.
    for (const auto& name : integration::SchemaNames()) double_->bridge[name] = "{\"n\": \"" + name + "-1\"}";
    // The task list is left out here; tests of the task pages build their own application with
    // one.
    app_ = App(Integration::Of(double_), {});
    cookies_ = SignIn("admin");
    ASSERT_FALSE(cookies_.empty());
  }

  // The binder set by PageDeps is replaced with the server's own, and Input() has to produce the
  // field names that this binder expects.
  middleware::deps::Deps Deps() const {
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.configurator = configurator_;
    deps.clients.subdivisions = subdivisions_;
    deps.pool = Pool();
    deps.binder = server::NewBinder();
    return deps;
  }

  // Puts the three groups of routes into one application with the same dependencies. Empty handles
  // or an empty list are allowed: the pages that need them then answer 503.
  std::unique_ptr<diverere::App> App(integration::Handles handles, tasks::ListTemplates list) const {
    auto deps = Deps();
    auto rows = integration::Routes(deps, std::move(handles));
    for (auto& r : tasks::Routes(deps, std::move(list))) rows.push_back(std::move(r));
    for (auto& r : controller::configurator::deploy::Routes(deps)) rows.push_back(std::move(r));
    return std::make_unique<diverere::App>(controllertest::PageApp(deps, std::move(rows)));
  }

  // Empty cookies stand for the administrator's session, so this helper cannot send a request
  // without one.
  http::Response Get(const std::string& target, const std::string& cookies = "") {
    return Serve(*app_, Req("GET", target, {}, cookies.empty() ? cookies_ : cookies));
  }
  http::Response Post(const std::string& target, const std::string& body) {
    return Serve(*app_, Req("POST", target, body, cookies_));
  }
  // The input name of a settings field for the signed-in administrator.
  std::string Input(std::string_view name) const { return server::MD5Hex(std::string(name) + SessionOf(cookies_)); }

  // A posted settings form: the valid values, with the changes given (by column).
  std::string Settings(const std::map<std::string, std::string>& changes = {}) const {
    // dont_send_position_over_500k is left out on purpose of the default form: a browser does not
    // send an unticked box, and the stored value is then false.
    std::map<std::string, std::string> values{{"title", "План 2025"},
                                              {"plan_type", "Основной"},
                                              {"begin_at", "01.01.2025"},
                                              {"end_at", "31.12.2025"},
                                              {"dont_send_position_over_100k", "on"},
                                              {"eis_ord_number", "1 234"}};
    // A column that is not among the defaults is added to the form, which lets a test post fields
    // the page does not offer. An empty value still sends its field.
    for (const auto& [k, v] : changes) values[k] = v;
    std::string out;
    // Input names are hex digests and need no escaping; the values hold Cyrillic letters and
    // spaces and do.
    for (const auto& [k, v] : values) out += (out.empty() ? "" : "&") + Input(k) + "=" + controllertest::Escape(v);
    return out;
  }

  // Returns the id of the new plan. With settings false the plan has no row in gpz.eis. The
  // organisation may be one that does not exist, as the test of another organisation's plan uses.
  std::uint64_t NewPlan(std::uint64_t org, bool settings = true) {
    const auto id = std::stoull(
        One("INSERT INTO gpz.gpz (organization_id, title) VALUES ($1, 'План') RETURNING id", db::Args(org)));
    if (settings)
      One("INSERT INTO gpz.eis (gpz_id, title, plan_type, begin_at, end_at, eis_ord_number) VALUES"
          " ($1, 'Старое', 'Тип', '2024-01-01', '2024-12-31', 7) RETURNING 1",
          db::Args(id));
    return id;
  }
  // The settings row as one string, for comparing before and after a post. Flags come out as t or
  // f. concat_ws skips NULL columns, so a NULL shortens the string instead of leaving an empty
  // place.
  std::string Stored(std::uint64_t plan) {
    return One(
        "SELECT concat_ws('|', title, plan_type, to_char(begin_at, 'DD.MM.YYYY'), to_char(end_at, 'DD.MM.YYYY'),"
        " dont_send_position_over_100k, dont_send_position_over_500k, eis_ord_number) FROM gpz.eis WHERE gpz_id = $1",
        db::Args(plan));
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::shared_ptr<const services::configurator::Client> configurator_;
  static inline std::shared_ptr<const services::subdivisions::Client> subdivisions_;
  // The same object the handlers of app_ work on, so what a test sets here takes effect at the
  // next request.
  std::shared_ptr<Integration> double_;
  // The administrator's session. Input() derives field names from it, so a form has to be posted
  // with these same cookies.
  std::string cookies_;
  std::unique_ptr<diverere::App> app_;
};

// --- plan portal settings

TEST_F(ConfiguratorPages, SettingsSavedAndShownAgain) {
  const auto plan = NewPlan(Organisation().org);
  const std::string address = "/configurator/integration/gpz/" + S(plan) + "/";
  auto w = Get(address);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "value=\"Старое\""));
  EXPECT_TRUE(Contains(w.Body(), "value=\"01.01.2024\""));

  w = Post(address, Settings());
  ASSERT_EQ(w.Status(), 302) << w.Body();
  // A successful post redirects to the form's own address, and the next GET reads the values back
  // from the database.
  EXPECT_EQ(w.Header().Get("Location"), address);
  // The spaces of the number are dropped, not refused.
  EXPECT_EQ(Stored(plan), "План 2025|Основной|01.01.2025|31.12.2025|t|f|1234");
  w = Get(address);
  EXPECT_TRUE(Contains(w.Body(), "value=\"План 2025\""));
  EXPECT_TRUE(Contains(w.Body(), "value=\"1234\""));
  // The flags read back as ticked boxes, the plan's own mark among them.
  One("UPDATE gpz.gpz SET use_in_eis = true WHERE id = $1 RETURNING 1", db::Args(plan));
  // The plan's mark is a column of gpz.gpz, not of the settings, which is why the test sets it by
  // SQL and the box is shown disabled.
  w = Get(address);
  EXPECT_TRUE(Contains(w.Body(), "disabled checked data-test=\"use-in-eis\""));
  EXPECT_TRUE(Contains(w.Body(), "id=\"eis-100k\" type=\"checkbox\" name=\"" + Input("dont_send_position_over_100k") +
                                     "\" value=\"on\" checked>"));
  EXPECT_TRUE(Contains(w.Body(), "id=\"eis-500k\" type=\"checkbox\" name=\"" + Input("dont_send_position_over_500k") +
                                     "\" value=\"on\">"));
}

TEST_F(ConfiguratorPages, InvalidSettingsShowTheFormAndStoreNothing) {
  const auto plan = NewPlan(Organisation().org);
  const std::string address = "/configurator/integration/gpz/" + S(plan) + "/";
  // Taken before the posts and compared after each of them, so a partly saved form would show as
  // well as a fully saved one.
  const std::string before = Stored(plan);
  struct Case {
    std::string field, value, error;  // error "": the form again without a field message
  };
  // Each case spoils one field of an otherwise valid form. 9223372036854775808 is one more than a
  // signed 64-bit number can hold, and the twenty nines do not fit an unsigned one either. The
  // last two cases are a date in the wrong notation and a day that February does not have.
  for (const Case& c :
       std::vector<Case>{{"title", "", std::string(integration::kNotEmpty)},
                         {"plan_type", "", std::string(integration::kNotEmpty)},
                         {"begin_at", "", std::string(integration::kNotEmpty)},
                         {"end_at", "", std::string(integration::kNotEmpty)},
                         {"eis_ord_number", "12a", std::string(integration::kNotNumber)},
                         {"eis_ord_number", "", std::string(integration::kNotNumber)},
                         {"eis_ord_number", "-1", std::string(integration::kNotNumber)},
                         {"eis_ord_number", "99999999999999999999", std::string(integration::kNotNumber)},
                         {"eis_ord_number", "9223372036854775808", std::string(integration::kNotNumber)},
                         {"begin_at", "2025-01-01", ""},
                         {"end_at", "31.02.2025", ""}}) {
    SCOPED_TRACE(c.field + "=" + c.value);
    auto w = Post(address, Settings({{c.field, c.value}}));
    ASSERT_EQ(w.Status(), 200) << w.Body();
    EXPECT_TRUE(Contains(w.Body(), "data-test=\"eis-form\""));
    if (!c.error.empty()) {
      // The brackets on both sides tie the message to the element of the spoiled field and require
      // it to be the element's whole text.
      EXPECT_TRUE(Contains(w.Body(), "data-test=\"error-" + c.field + "\">" + c.error + "<"));
    }
    EXPECT_EQ(Stored(plan), before);
  }
}

TEST_F(ConfiguratorPages, PlanRowValuesAreNeverTakenFromThePost) {
  const auto plan = NewPlan(Organisation().org);
  const std::string address = "/configurator/integration/gpz/" + S(plan) + "/";
  // Both fields belong to the plan's own row in gpz.gpz. The redirect shows that they are ignored
  // and do not make the form invalid.
  auto w = Post(address, Settings({{"use_in_eis", "on"}, {"organization_id", "999"}}));
  ASSERT_EQ(w.Status(), 302) << w.Body();
  // A boolean cast to text reads "false" here, unlike the f that concat_ws gives in Stored().
  EXPECT_EQ(One("SELECT use_in_eis::text || '|' || organization_id FROM gpz.gpz WHERE id = $1", db::Args(plan)),
            "false|" + std::to_string(Organisation().org));
  w = Get(address);
  EXPECT_FALSE(Contains(w.Body(), "data-test=\"use-in-eis\" checked"));
  EXPECT_FALSE(Contains(w.Body(), "checked data-test=\"use-in-eis\""));
  EXPECT_TRUE(Contains(w.Body(), "Организация: " + std::to_string(Organisation().org) + "<"));
}

TEST_F(ConfiguratorPages, AnotherOrganisationsPlanIsNeitherReadNorWritten) {
  // The offset gives an organisation other than the administrator's; the plan itself is complete,
  // so the refusal cannot come from missing settings.
  const auto plan = NewPlan(Organisation().org + 1000);
  const std::string address = "/configurator/integration/gpz/" + S(plan) + "/";
  const std::string before = Stored(plan);
  auto w = Get(address);
  EXPECT_EQ(w.Status(), 403);
  EXPECT_FALSE(Contains(w.Body(), "Старое"));
  w = Post(address, Settings());
  EXPECT_EQ(w.Status(), 403);
  EXPECT_EQ(Stored(plan), before);
}

TEST_F(ConfiguratorPages, NoSettingsRowOrUndecodableIdOpensEmptyAndRedirects) {
  // A plan without settings and an id that does not decode are treated alike: an empty form, then
  // a redirect after the post.
  const auto bare = NewPlan(Organisation().org, false);
  for (const std::string& id : {S(bare), std::string("not-an-id")}) {
    SCOPED_TRACE(id);
    const std::string address = "/configurator/integration/gpz/" + id + "/";
    auto w = Get(address);
    ASSERT_EQ(w.Status(), 200) << w.Body();
    EXPECT_TRUE(Contains(w.Body(), "name=\"" + Input("title") + "\" value=\"\""));
    w = Post(address, Settings());
    ASSERT_EQ(w.Status(), 302) << w.Body();
    EXPECT_EQ(w.Header().Get("Location"), address);
  }
  // The redirect does not mean that something was saved. A post changes an existing settings row
  // but does not create one, so the table is still empty.
  EXPECT_EQ(One("SELECT count(*) FROM gpz.eis"), "0");
}

// --- message schemas

TEST_F(ConfiguratorPages, SchemaPagesAnswerUnavailableUntilTheServicesAreServed) {
  // With empty handles the schema pages have nothing to call and answer 503, while the integration
  // index, which needs none of them, still opens.
  app_ = App({}, {});
  for (const std::string_view path :
       {"/configurator/integration/schemas/", "/configurator/integration/schemas/fetch/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Get(std::string(path)).Status(), 503);
  }
  EXPECT_EQ(Get("/configurator/integration/").Status(), 200);
}

TEST_F(ConfiguratorPages, FetchReadsTheTenInOrderAndStoresThem) {
  // Stored first, so it gets id 1 and has to survive both fetches that follow.
  double_->Manual(Organisation().org, "Manual");
  auto w = Get("/configurator/integration/schemas/fetch/");
  ASSERT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(w.Header().Get("Location"), "/configurator/integration/schemas/");
  // Compared after the first fetch alone. Equality of the lists proves the order as well as that
  // no name is asked twice.
  EXPECT_EQ(double_->asked, integration::SchemaNames());
  EXPECT_THAT(double_->tokens, ::testing::Each(std::string(kToken)));

  for (auto& [name, content] : double_->bridge) content = "{\"n\": \"" + name + "-2\"}";
  ASSERT_EQ(Get("/configurator/integration/schemas/fetch/").Status(), 302);
  // One current set, the second; the first retired; the manual one kept.
  const auto current = double_->Current();
  // Twenty here would mean that the first set was not retired.
  ASSERT_EQ(current.size(), 10u);
  for (const auto& s : current) EXPECT_THAT(s.Schema, ::testing::HasSubstr("-2\"")) << s.Name;
  w = Get("/configurator/integration/schemas/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "data-schema=\"Manual\""));
  // A missing schema leaves npos in the list, which the check below rejects.
  std::vector<std::size_t> at;
  for (const auto& name : integration::SchemaNames()) at.push_back(w.Body().find("data-schema=\"" + name + "\""));
  EXPECT_THAT(at, ::testing::Each(::testing::Ne(std::string::npos)));
  // Listed by name.
  EXPECT_LT(w.Body().find("data-schema=\"ContractCancellationRequest\""), w.Body().find("data-schema=\"Manual\""));
  // The manual schema was stored before all the others, so its place between the two names comes
  // from sorting, not from the order of insertion.
  EXPECT_LT(w.Body().find("data-schema=\"Manual\""), w.Body().find("data-schema=\"ProtocolRequest\""));
}

TEST_F(ConfiguratorPages, OneUndeliveredSchemaStoresNothingAndHidesTheToken) {
  // With this row in place, a store size of 1 at the end shows that the failed fetch neither added
  // rows nor removed any.
  double_->Manual(Organisation().org, "Manual");
  double_->fail_on = "SBPurchase";
  auto w = Get("/configurator/integration/schemas/fetch/");
  EXPECT_EQ(w.Status(), 400);
  EXPECT_FALSE(Contains(w.Body(), kToken));
  EXPECT_TRUE(double_->Current().empty());
  EXPECT_EQ(double_->stored.size(), 1u);
  ASSERT_FALSE(double_->asked.empty());
  // The refused name is the last one asked: fetching stops at the first failure and does not go on
  // to the remaining schemas.
  EXPECT_EQ(double_->asked.back(), "SBPurchase");
  EXPECT_THAT(integration::FetchSchemas(Integration::Of(double_), Organisation().org, kToken),
              testsupport::IsErrorCode(base::Code::kInvalid));
  auto fetched = integration::FetchSchemas(Integration::Of(double_), Organisation().org, kToken);
  ASSERT_FALSE(fetched);
  EXPECT_THAT(std::string(fetched.error().Text()), ::testing::Not(::testing::HasSubstr(kToken)));
}

// --- task templates

tasks::TaskTemplate Template(std::uint64_t id, std::string title, bool deleted = false) {
  tasks::TaskTemplate t{.ID = id, .Title = std::move(title), .Event = "", .MetaInfo = {}, .IsDeleted = deleted};
  return t;
}

TEST_F(ConfiguratorPages, TaskTemplateList) {
  app_ = App({}, {});
  EXPECT_EQ(Get("/configurator/tasks/").Status(), 503);

  // The handler below keeps references to these two locals. Changing listed therefore shows at the
  // next request without a new application, and both have to outlive the application that uses
  // them.
  std::vector<tasks::TaskTemplate> listed;
  std::vector<std::uint64_t> asked_for;
  app_ = App({}, [&](const lib::auth::User& u) -> base::Result<std::vector<tasks::TaskTemplate>> {
    asked_for.push_back(u.OrganizationID);
    return listed;
  });
  auto w = Get("/configurator/tasks/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"no-templates\""));

  One("INSERT INTO configurator.roles (role_id, organization_id, role_name) VALUES (3, $1, 'Третья'), (5, $1, 'Пятая')"
      " RETURNING 1",
      db::Args(Organisation().org));
  // The visibility ids match the roles inserted above, in the opposite order.
  auto live = Template(1, "Живой");
  live.MetaInfo.Visibility = {5, 3};
  // The deleted template stays in the list, after the live one, and is only marked.
  listed = {live, Template(2, "Удалённый", true)};
  w = Get("/configurator/tasks/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "data-template=\"2\" class=\"text-body-secondary\" data-deleted=\"1\""));
  EXPECT_LT(w.Body().find("data-template=\"1\""), w.Body().find("data-template=\"2\""));
  // The ids were given as 5, 3 but the names come in the order in which the service lists the
  // roles.
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"visibility\">Третья, Пятая<"));
  EXPECT_THAT(asked_for, ::testing::Each(Organisation().org));

  // An engine that reports itself unavailable gives the same 503 as an application without a list
  // handler.
  app_ = App({}, [](const lib::auth::User&) -> base::Result<std::vector<tasks::TaskTemplate>> {
    return base::Fail(base::Code::kUnavailable, "task engine down");
  });
  EXPECT_EQ(Get("/configurator/tasks/").Status(), 503);
}

TEST_F(ConfiguratorPages, TaskTemplateLookups) {
  const auto org = Organisation().org;
  One("INSERT INTO configurator.demand_templates (template_id, template_name, organization_id) VALUES"
      " (3, 'Заявка три', $1), (5, 'Заявка пять', $1) RETURNING 1",
      db::Args(org));
  One("INSERT INTO configurator.procedure_templates (id, template_name, organization_id) VALUES"
      " (4, 'Аукцион', $1) RETURNING 1",
      db::Args(org));
  One("INSERT INTO configurator.roles (role_id, organization_id, role_name) VALUES (3, $1, 'Третья'), (5, $1, 'Пятая')"
      " RETURNING 1",
      db::Args(org));
  lib::auth::User user;
  user.UserID = Organisation().admin;
  user.OrganizationID = org;
  tasks::Lookups lookups(configurator_, user);

  struct Case {
    std::string kind;
    std::vector<std::uint64_t> ids;
    std::vector<std::string> names;
  };
  // The kind picks the table: "gpz" and "procedure_lot" look among procedure templates, "demand"
  // among demand templates, and the other two kinds give nothing. Names follow the ids asked for:
  // {4, 4, 9} gives the name of 4 twice and drops 9, which has no template.
  for (const Case& c : std::vector<Case>{{"gpz", {4}, {"Аукцион"}},
                                         {"procedure_lot", {4, 4, 9}, {"Аукцион", "Аукцион"}},
                                         {"lot", {4}, {}},
                                         {"", {4}, {}},
                                         {"demand", {5, 3}, {"Заявка пять", "Заявка три"}}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(lookups.GetTemplates(c.kind, c.ids), c.names);
  }
  // In the order the service lists the roles, not the order asked.
  EXPECT_EQ(lookups.GetRoleNames({5, 3}), (std::vector<std::string>{"Третья", "Пятая"}));

  // A client for a service name that this suite does not start, so its calls fail.
  tasks::Lookups stopped(std::make_shared<const services::configurator::Client>(Services()->Rpc("stopped"), Ids()),
                         user);
  // When the service cannot be asked, the ids themselves are returned as decimal text in the order
  // given. This differs from an unknown id, which is dropped when the service does answer.
  EXPECT_EQ(stopped.GetContainers({12, 7}), (std::vector<std::string>{"12", "7"}));
  EXPECT_EQ(stopped.GetTemplates("demand", {5, 3}), (std::vector<std::string>{"5", "3"}));
  EXPECT_EQ(stopped.GetRoleNames({5, 3}), (std::vector<std::string>{"5", "3"}));
}

// --- deploy

TEST_F(ConfiguratorPages, DeployIsForAdministratorsOnly) {
  // Gives the user a role with a route of its own, so the 403 below falls on someone who is signed
  // in and holds a right but is not an administrator.
  const auto role = AddRouteRole("{7000}");
  ASSERT_NE(AddRoleUser("configurer", role, 0), 0u);
  const auto cookies = SignIn("configurer");
  ASSERT_FALSE(cookies.empty());
  for (const std::string_view path : {"/configurator/deploy/", "/configurator/deploy/get/"}) {
    SCOPED_TRACE(path);
    auto w = Get(std::string(path), cookies);
    EXPECT_EQ(w.Status(), 403);
    // Checks the headers as well as the status, so that a refused download does not present itself
    // as an archive.
    EXPECT_FALSE(Contains(w.Header().Get("Content-Type"), "zip"));
  }
}

TEST_F(ConfiguratorPages, DeployDownloadsTheArchive) {
  // One role for the administrator's organisation and one for another, so the archive can be
  // checked for what it includes and for what it leaves out.
  One("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, 'Своя'), ($2, 'Чужая') RETURNING 1",
      db::Args(Organisation().org, Organisation().org + 1000));
  auto w = Get("/configurator/deploy/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "href=\"/configurator/deploy/get/\""));
  w = Get("/configurator/deploy/get/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/zip");
  EXPECT_EQ(w.Header().Get("Content-Disposition"), "attachment; filename=\"configuration.zip\"");
  auto reader = archive::Reader::Open(w.Body());
  ASSERT_THAT(reader, testsupport::IsOk());
  // The number of entries is fixed, and the next read takes the roles by position. Adding or
  // reordering entries in the archive means changing both values here.
  ASSERT_EQ(reader->Size(), 9u);
  auto roles = reader->Read(2);
  ASSERT_THAT(roles, testsupport::IsOk());
  EXPECT_THAT(*roles, ::testing::HasSubstr("Своя"));
  EXPECT_THAT(*roles, ::testing::Not(::testing::HasSubstr("Чужая")));
}

}  // namespace
}  // namespace configurator_integration_test
