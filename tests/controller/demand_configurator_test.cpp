// The configurator's demand pages over the real configurator, field library, users,
// subdivisions and demands services: the group list, dialogs and rights page, the demand-type
// wizard, and the library-field dialogs of demand and contract types.
#include "controller/configurator/demands/demands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller/configurator/contracts/contracts.h"
#include "controller/configurator/contracts/field_lib.h"
#include "controller/configurator/demands/wizard/wizard.h"
#include "controller/guarded_services.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/demands/item.h"
#include "lib/procedure/meta/form/form.h"
#include "server/filters/filters.h"
#include "services/configurator/server.h"
#include "services/demands/server.h"
#include "services/elements/server.h"
#include "services/subdivisions/server.h"
#include "services/users/server.h"
#include "support/matchers.h"

namespace demand_configurator_test {
namespace {

using controllertest::Contains;
using controllertest::Escape;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace dm = controller::configurator::demands;
namespace fl = controller::configurator::field_lib;

// One salt serves the elements service, the page settings and the names of default-value inputs
// computed in the tests. All three must agree, or a posted default would not be found under its
// name.
constexpr std::string_view kSalt = "page_salt";

// The scrambled form of an id as it stands in page addresses; form bodies carry plain decimal ids
// instead.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

// A form-encoded body from pairs, names and values escaped.
std::string Encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  // The separator goes before each pair but the first, so {a,1},{b,2} becomes a=1&b=2. Repeated
  // names are kept in the given order, which the multi-valued inputs depend on.
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "&") + Escape(k) + "=" + Escape(v);
  return out;
}

std::size_t Count(const std::string& body, std::string_view part) {
  std::size_t n = 0;
  // The search resumes one character after the last match, so overlapping matches would count too;
  // the marker counted here can't overlap itself.
  for (auto at = body.find(part); at != std::string::npos; at = body.find(part, at + 1)) ++n;
  return n;
}

// The services, their clients and the site are started once and shared through statics, while each
// test gets emptied tables, a new app and its own sign-in. Tests seed rows directly with the
// New... helpers, act through Get and Post, and read the stored JSON back with TypeMeta or
// ContractMeta.
class DemandConfigurator : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          // The demand pages also draw on templates of the contract pages, the rights paginator
          // and the procedure elements, so those names have to pass the filter as well.
          return controllertest::LayoutTemplate(name) || name.starts_with("configurator/demands/") ||
                 name.starts_with("configurator/contracts/") || name == "configurator/rights/_paginator.html" ||
                 name == "procedure/element.html" || name.starts_with("procedure/elements/");
        },
        {server::filters::Filters(Ids())});
    // Without database settings, or if the guards or a service can't be set up, the function
    // returns early and leaves the clients null. SetUp checks for that before a test touches them.
    if (!testsupport::PgEnv::Read()) return;
    auto guards = controllertest::BoundGuards(Pool());
    if (!guards) return;
    // The demands service is built around the guards, so they have to exist before it is added.
    auto demands = AddService("demands", controllertest::DemandService(Pool(), guards));
    auto configurator = AddConfigurator();
    auto elements = AddService("elements", [](lib::rpc::Listener& l) {
      // The service gets its own copy of the salt and the template directory as a string with a
      // closing slash.
      services::elements::InitServer(
          {.pool = Pool(), .salt = std::string(kSalt), .templates = controllertest::kTemplates.string() + "/"}, l, {});
    });
    auto users = AddService("users", [](lib::rpc::Listener& l) { services::users::InitServer(Pool(), l, {}); });
    auto units =
        AddService("subdivisions", [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    if (!demands || !configurator || !elements || !users || !units) return;
    demands_ = std::make_shared<const services::demands::Client>(demands);
    configurator_ = std::make_shared<const services::configurator::Client>(configurator, Ids());
    elements_ = std::make_shared<const services::elements::Client>(elements);
    users_ = std::make_shared<const services::users::Client>(users);
    units_ = std::make_shared<const services::subdivisions::Client>(units);
  }

  static void TearDownTestSuite() {
    // These are statics, so they are dropped by hand, before the base class tears down the suite
    // they were connected to.
    demands_.reset();
    configurator_.reset();
    elements_.reset();
    users_.reset();
    units_.reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(demands_ && configurator_ && elements_ && users_ && units_) << "services";
    // Clears what earlier tests left, so that counts and queries without a WHERE see the current
    // test's rows alone. Users and subdivisions aren't in the list, which is why ForeignUser has
    // to cope with finding its rows already there.
    for (std::string_view t :
         {"demand.items", "demand.groups", "configurator.demand_templates", "configurator.contract_templates",
          "configurator.roles", "elements.required", "elements.fields"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.configurator = configurator_;
    deps.clients.elements = elements_;
    deps.clients.demands = demands_;
    deps.clients.users = users_;
    deps.clients.subdivisions = units_;
    // Has to be the salt given to the elements service above, because the pages and the library
    // name the same inputs.
    deps.settings.elements_salt = std::string(kSalt);
    // deps must be complete by now, as the route tables are built from it. The contract routes are
    // appended to the demand ones, so a single app serves both and the field dialogs of either
    // kind can be tested together.
    auto rows = dm::Route(deps);
    for (auto& r : controller::configurator::contracts::Routes(deps, {})) rows.push_back(std::move(r));
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, std::move(rows)));
    // The session in these cookies also goes into the input names made by Input, so names computed
    // in one test are of no use in the next.
    cookies_ = SignIn("admin");
    ASSERT_FALSE(cookies_.empty());
  }

  http::Response Get(const std::string& target) { return Serve(*app_, Req("GET", target, {}, cookies_)); }
  http::Response Post(const std::string& target, const std::string& body) {
    return Serve(*app_, Req("POST", target, body, cookies_));
  }
  // The status isn't checked, but a body that isn't JSON makes parse throw and so fails the test.
  json GetJson(const std::string& target) { return json::parse(Get(target).Body()); }
  json PostJson(const std::string& target, const std::string& body) {
    auto w = Post(target, body);
    // Refusals of the dialogs also come with status 200 and are told apart by the JSON, so any
    // other status is a failure here. The check doesn't stop the test; the body is parsed either
    // way.
    EXPECT_EQ(w.Status(), 200) << w.Body();
    return json::parse(w.Body());
  }
  // Wizard inputs are named by a hash of the session and the plain name, so a body with the bare
  // name "name" would not reach the field. Needs cookies_ to be set.
  std::string Input(std::string_view name) const { return lib::procedure::meta::form::Hash(SessionOf(cookies_), name); }

  // The input names of a JSON form's elements, by the label shown.
  static std::map<std::string, std::string> Names(const json& form) {
    // Lets a test address inputs by what the user sees, since the names themselves are hashes. An
    // element with no label is filed under the empty string, and if two share a label the later
    // one wins.
    std::map<std::string, std::string> out;
    for (const auto& e : form.at("e")) out[e.at("l").get<std::string>()] = e.at("n").get<std::string>();
    return out;
  }

  std::uint64_t NewGroup(const std::string& name, std::uint64_t period, std::uint64_t org = 0) {
    // An org of 0 stands for the test organisation, here and in the other New... helpers; tests
    // pass org + 1000 for a foreign one. The responsible user and the unit are left to the column
    // defaults.
    return std::stoull(
        One("INSERT INTO demand.groups (name, period, organization_id, is_active) VALUES ($1, $2, $3, true)"
            " RETURNING demand_group_id",
            db::Args(name, period, org == 0 ? Organisation().org : org)));
  }
  std::uint64_t NewRole(const std::string& name, std::uint64_t org = 0) {
    return std::stoull(
        One("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, $2)"
            " RETURNING role_id",
            db::Args(org == 0 ? Organisation().org : org, name)));
  }
  // A user of another organisation, in that organisation's head unit.
  std::uint64_t ForeignUser() {
    // Users survive from test to test, so an earlier stranger is reused; One gives an empty string
    // when no row matches. Inserting blindly would add the same login again.
    if (auto known = One("SELECT user_id FROM passport.users WHERE user_login = 'stranger'"); !known.empty())
      return std::stoull(known);
    // The unit takes the foreign organisation's number as its own id and as its one-step path:
    // with organisation 1 all three are 1001. A unit left by an earlier test is kept, in which
    // case nothing is returned, and the result isn't used.
    One("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " parent_id, is_head) VALUES ($1, $1, 'Чужая', $2::ltree, 0, true) ON CONFLICT DO NOTHING RETURNING 1",
        db::Args(Organisation().org + 1000, std::to_string(Organisation().org + 1000)));
    return std::stoull(
        One("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
            " user_lastname, is_admin, user_roles, user_groups, timezone_id) VALUES ($1, $1, 'stranger',"
            " 'stranger@example.org', 'Чужой', 'Пользователь', false, '{}', '{}', 3) RETURNING user_id",
            db::Args(Organisation().org + 1000)));
  }
  std::uint64_t NewType(const std::string& name, const json& meta = json::object(), std::uint64_t org = 0) {
    // meta is stored as given, without passing through the service, so a test can plant states
    // that the pages themselves might not produce, such as a field entry without its element.
    return std::stoull(
        One("INSERT INTO configurator.demand_templates (template_name, description, meta_info, organization_id)"
            " VALUES ($1, '', $2::jsonb, $3) RETURNING template_id",
            db::Args(name, meta.dump(), org == 0 ? Organisation().org : org)));
  }
  json TypeMeta(std::uint64_t id) {
    // Reads the column straight from the table, so the checks see what was stored and not how a
    // page presents it.
    return json::parse(
        One("SELECT meta_info::text FROM configurator.demand_templates WHERE template_id = $1", db::Args(id)));
  }
  std::uint64_t NewContractType(const std::string& name) {
    // Starts from an empty JSON object, so any section found in it later was written by the
    // dialogs under test.
    return std::stoull(
        One("INSERT INTO configurator.contract_templates (template_name, description, meta_info, organization_id,"
            " user_id) VALUES ($1, '', '{}'::jsonb, $2, 1) RETURNING template_id",
            db::Args(name, Organisation().org)));
  }
  json ContractMeta(std::uint64_t id) {
    return json::parse(
        One("SELECT meta_info::text FROM configurator.contract_templates WHERE template_id = $1", db::Args(id)));
  }
  // A library field of the organisation (or another one) with the tags; its id.
  std::uint64_t NewField(const std::string& alias, const std::string& label, int type = 2,
                         const std::string& tags = "{use_in_demands,use_in_contract}", std::uint64_t org = 0) {
    // tags is a PostgreSQL array literal such as {use_in_demands}, passed as text and cast in the
    // statement. The tags decide which pages offer the field.
    return std::stoull(
        One("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label, field_tags)"
            " VALUES ($1, $2, $3, $4, $5::varchar[]) RETURNING field_id",
            db::Args(org == 0 ? Organisation().org : org, type, alias, label, tags)));
  }

  // The body of a field dialog's POST: the settings under the form's input names, plus more.
  std::string FieldBody(const std::string& form_route, std::uint64_t field_id, const std::vector<std::string>& shown,
                        const std::vector<std::pair<std::string, std::string>>& more = {}) {
    // Fetches the dialog first, because the input names are taken from the form it returns. The
    // route must therefore answer with a form even where the POST is expected to fail; otherwise
    // at() throws before anything is posted.
    const json reply = GetJson(form_route);
    const auto names = Names(reply.at("form"));
    // The choice of library field is the element without a label, hence the empty key. The order
    // is the same 3 in each body.
    std::vector<std::pair<std::string, std::string>> pairs{{names.at(""), std::to_string(field_id)},
                                                           {names.at("Порядок"), "3"}};
    // A multiple choice is sent as one pair per value under the name with [] added, so two states
    // give two pairs. With shown empty no pair is sent at all, which is how a test leaves the
    // visibility unset.
    for (const auto& s : shown) pairs.push_back({names.at("Видимость") + "[]", s});
    pairs.push_back({names.at("Доступ") + "[]", "state_initial"});
    // Extra pairs go in last and their names are used as given, so the caller has to hash them.
    for (const auto& p : more) pairs.push_back(p);
    return Encode(pairs);
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::shared_ptr<const services::demands::Client> demands_;
  static inline std::shared_ptr<const services::configurator::Client> configurator_;
  static inline std::shared_ptr<const services::elements::Client> elements_;
  static inline std::shared_ptr<const services::users::Client> users_;
  static inline std::shared_ptr<const services::subdivisions::Client> units_;
  std::string cookies_;
  std::unique_ptr<diverere::App> app_;
};

TEST(RowsPerPage, BoundedBothWays) {
  struct Case {
    std::string l;
    std::uint64_t rows;
  };
  // Empty, non-numeric, zero, negative and overflowing input falls back to 10 rows, while a valid
  // number above the limit is cut to 1000. So 100000 gives 1000, but a number too long for 64 bits
  // gives 10.
  for (const Case& c : std::vector<Case>{{"", 10},
                                         {"abc", 10},
                                         {"0", 10},
                                         {"5", 5},
                                         {"1000", 1000},
                                         {"100000", 1000},
                                         {"-3", 10},
                                         {"99999999999999999999999", 10}}) {
    SCOPED_TRACE(c.l);
    EXPECT_EQ(dm::RowsPerPage(c.l), c.rows);
  }
}

TEST_F(DemandConfigurator, GroupListPagesAndLinksKeepRows) {
  // The organisation ends up with 13 groups: twelve numbered ones and the one from 1999. The
  // foreign group is there to show that it is left out of both the rows and the total.
  for (int i = 0; i < 12; ++i) NewGroup("Группа " + std::to_string(i), 2019);
  NewGroup("Без года", 1999);
  NewGroup("Чужая", 2019, Organisation().org + 1000);
  struct Case {
    std::string target;
    std::size_t rows;
    std::string link;  // a page link the list carries, "" for none
  };
  // Links repeat the l parameter as it was typed, so "abc" stays "abc" although 10 rows are shown.
  // At 5 rows the 13 groups split into 5, 5 and 3; page 9 is past the end and gives an empty list
  // with status 200 and the same total.
  for (const Case& c : std::vector<Case>{{"/configurator/demands/", 10, "/configurator/demands/page/2/?l="},
                                         {"/configurator/demands/?l=abc", 10, "?l=abc"},
                                         {"/configurator/demands/?l=0", 10, "?l=0"},
                                         {"/configurator/demands/?l=5", 5, "/configurator/demands/page/3/?l=5"},
                                         {"/configurator/demands/?l=100000", 13, ""},
                                         {"/configurator/demands/page/2/?l=5", 5, ""},
                                         {"/configurator/demands/page/3/?l=5", 3, ""},
                                         {"/configurator/demands/page/9/?l=5", 0, ""}}) {
    SCOPED_TRACE(c.target);
    auto w = Get(c.target);
    ASSERT_EQ(w.Status(), 200) << w.Body();
    EXPECT_EQ(Count(w.Body(), "data-test=\"group\""), c.rows);
    EXPECT_TRUE(Contains(w.Body(), "data-test=\"total\">13<")) << "the organisation's own groups only";
    if (!c.link.empty()) {
      EXPECT_TRUE(Contains(w.Body(), c.link)) << w.Body();
    }
  }
  // Newest first: the group added last opens the first page, and the next page goes on from there.
  struct Order {
    std::string target;
    std::vector<std::string> names;
  };
  // With 3 rows a page, the first holds the last three groups added, and the second starts at
  // "Группа 9" with no gap or repeat.
  for (const Order& o : std::vector<Order>{
           {"/configurator/demands/?l=3", {"Без года", "Группа 11", "Группа 10"}},
           {"/configurator/demands/page/2/?l=3", {"Группа 9", "Группа 8", "Группа 7"}},
       }) {
    const std::string body = Get(o.target).Body();
    std::vector<std::string> names;
    for (auto at = body.find("data-test=\"name\">"); at != std::string::npos;
         at = body.find("data-test=\"name\">", at + 1)) {
      // The name is the text between the end of the marker and the next tag.
      const auto from = at + std::string("data-test=\"name\">").size();
      names.push_back(body.substr(from, body.find('<', from) - from));
    }
    EXPECT_EQ(names, o.names) << o.target;
  }
  EXPECT_TRUE(Contains(Get("/configurator/demands/").Body(), "Сначала новые"));

  auto all = Get("/configurator/demands/?l=50").Body();
  EXPECT_TRUE(Contains(all, "2019 год"));
  const auto no_year = all.find("Без года");
  ASSERT_NE(no_year, std::string::npos);
  // The search starts at the group's name, so it finds the period cell of that row and not of a
  // neighbour. The cell has to close at once: 1999 isn't shown as a year, while 2019 is.
  const auto period = all.find("data-test=\"period\">", no_year);
  EXPECT_EQ(all.substr(period, std::string("data-test=\"period\"></td>").size()), "data-test=\"period\"></td>");
}

TEST_F(DemandConfigurator, GroupDialogsCheckWhatTheyStore) {
  const auto foreign = ForeignUser();
  auto form = GetJson("/configurator/demands/add/");
  ASSERT_EQ(form.at("t"), "Добавить группу потребностей");
  ASSERT_EQ(form.at("e").size(), 4u) << "no active flag on add";
  // The names are read once and reused for all posts below; they stay valid because the session
  // doesn't change.
  auto names = Names(form);
  struct Case {
    std::string label;
    std::string name, period, user, unit;
    std::string message;  // "" when stored
  };
  const std::string me = std::to_string(Organisation().clerk), dept = std::to_string(Organisation().dept);
  // Each refused case has a single wrong value among good ones, so the message can be tied to it.
  // The foreign user and unit are real rows of another organisation, which shows that existing
  // isn't enough.
  for (const Case& c :
       std::vector<Case>{{"empty name", "", "2019", me, dept, "Поле не должно быть пустым"},
                         {"foreign user", "Г", "2019", std::to_string(foreign), dept, std::string(dm::kForeignUser)},
                         {"foreign unit", "Г", "2019", me, std::to_string(Organisation().org + 1000),
                          std::string(dm::kForeignSubdivision)},
                         {"period no year", "Г", "1999", me, dept, std::string(dm::kUnknownPeriod)},
                         {"stored", "Канцелярия", "2019", me, dept, ""},
                         {"no period", "Без периода", "", me, dept, ""}}) {
    SCOPED_TRACE(c.label);
    // The count is taken anew in each round, so the check of a refusal doesn't depend on the order
    // of the cases.
    const auto before = One("SELECT count(*) FROM demand.groups");
    auto reply = PostJson("/configurator/demands/add/", Encode({{names.at("Наименование группы"), c.name},
                                                                {names.at("Период планирования"), c.period},
                                                                {names.at("Ответственный пользователь"), c.user},
                                                                {names.at("Центр затрат (подразделение)"), c.unit}}));
    if (!c.message.empty()) {
      EXPECT_TRUE(Contains(reply.dump(), c.message)) << reply.dump();
      EXPECT_EQ(One("SELECT count(*) FROM demand.groups"), before);
      continue;
    }
    EXPECT_EQ(reply, json({{"s", true}, {"r", ""}}));
  }
  // Two groups were stored, and the lowest id belongs to the one saved first. A period left empty
  // is stored as 0, as the next check shows.
  EXPECT_EQ(One("SELECT name || '|' || period || '|' || user_id || '|' || subdivision_id FROM demand.groups"
                " ORDER BY demand_group_id LIMIT 1"),
            "Канцелярия|2019|" + me + "|" + dept);
  EXPECT_EQ(One("SELECT period FROM demand.groups WHERE name = 'Без периода'"), "0");

  const auto id = std::stoull(One("SELECT demand_group_id FROM demand.groups WHERE name = 'Канцелярия'"));
  auto edit = GetJson("/configurator/demands/edit/" + S(id) + "/");
  // The fifth element is the active flag, which the add dialog lacks. The post below leaves it
  // out, as a browser does with an unticked box.
  ASSERT_EQ(edit.at("e").size(), 5u);
  names = Names(edit);
  auto saved = PostJson("/configurator/demands/edit/" + S(id) + "/",
                        Encode({{names.at("Наименование группы"), "Канцелярия 2020"},
                                {names.at("Период планирования"), "2020"},
                                {names.at("Ответственный пользователь"), me},
                                {names.at("Центр затрат (подразделение)"), dept}}));
  EXPECT_EQ(saved, json({{"s", true}, {"r", ""}}));
  EXPECT_EQ(One("SELECT name || '|' || period || '|' || is_active FROM demand.groups WHERE demand_group_id = $1",
                db::Args(id)),
            "Канцелярия 2020|2020|false")
      << "an unchecked active flag saves false";

  // An id of another organisation is a valid address, yet the dialog answers with a load error and
  // no form.
  const auto other = NewGroup("Чужая", 2019, Organisation().org + 1000);
  auto refused = GetJson("/configurator/demands/edit/" + S(other) + "/");
  EXPECT_EQ(refused.at("s"), false);
  EXPECT_EQ(refused.at("e"), dm::kLoadFailed);
}

TEST_F(DemandConfigurator, GroupRightsTwoPasses) {
  const auto group = NewGroup("Канцелярия", 2019);
  const auto role = NewRole("Инициатор");
  const auto foreign_role = NewRole("Чужая роль", Organisation().org + 1000);
  const auto foreign = ForeignUser();
  const std::string r = std::to_string(role);
  const std::string u1 = std::to_string(Organisation().clerk), u2 = std::to_string(Organisation().plain);
  const std::string route = "/configurator/demands/rights/" + S(group) + "/";
  auto stored = [&] {
    // A rights column that is NULL is read as JSON null, as the parser could not take an empty
    // string.
    return json::parse(
        One("SELECT coalesce(rights::text, 'null') FROM demand.groups WHERE demand_group_id = $1", db::Args(group)));
  };
  // A map of role id to its users u and subdivisions s, where null stands for an empty list. It
  // differs from the wanted result of each accepted case, so a save that did nothing would be
  // noticed.
  const json seeded = {{r, {{"u", {1}}, {"s", nullptr}}}};
  struct Case {
    std::string label;
    std::string body;
    json want;            // the stored map; null when the request is refused
    std::string message;  // the refusal's text
  };
  // Keys have the form role_part with exactly one underscore. The posted set replaces the stored
  // map, so an empty body clears it. A part other than user or subdivision still creates the
  // role's entry, with both lists null. Malformed keys and bad ids refuse the whole request,
  // including a role or user of another organisation.
  for (const Case& c : std::vector<Case>{
           {"no keys", "", json::object(), ""},
           {"two users",
            r + "_user=" + u1 + "&" + r + "_user=" + u2,
            {{r, {{"u", {std::stoull(u1), std::stoull(u2)}}, {"s", nullptr}}}},
            ""},
           {"a unit",
            r + "_subdivision=" + std::to_string(Organisation().dept),
            {{r, {{"u", nullptr}, {"s", {Organisation().dept}}}}},
            ""},
           {"other part", r + "_other=5", {{r, {{"u", nullptr}, {"s", nullptr}}}}, ""},
           {"two underscores", "a_b_user=" + u1, nullptr, std::string(dm::kWrongForm)},
           {"no underscore", "user=" + u1, nullptr, std::string(dm::kWrongForm)},
           {"a letter", r + "_user=x", nullptr, std::string(dm::kWrongId)},
           {"empty value", r + "_user=", nullptr, std::string(dm::kWrongId)},
           {"foreign role", std::to_string(foreign_role) + "_user=" + u1, nullptr, std::string(dm::kWrongId)},
           {"foreign user", r + "_user=" + std::to_string(foreign), nullptr, std::string(dm::kWrongId)},
       }) {
    SCOPED_TRACE(c.label);
    // The seeded map is put back before each case, which makes the cases independent and gives a
    // refused one a known state to be compared with.
    One("UPDATE demand.groups SET rights = $1::jsonb WHERE demand_group_id = $2 RETURNING 1",
        db::Args(seeded.dump(), group));
    auto w = Post(route, c.body);
    if (c.want.is_null()) {
      EXPECT_EQ(w.Status(), 400);
      EXPECT_TRUE(Contains(w.Body(), c.message)) << w.Body();
      EXPECT_EQ(stored(), seeded);
      continue;
    }
    ASSERT_EQ(w.Status(), 302) << w.Body();
    EXPECT_EQ(w.Header().Get("Location"), route);
    EXPECT_EQ(stored(), c.want);
  }
  // The last case was refused, so the page is drawn from the seeded map; the role's two inputs
  // carry the names that the posts above used.
  auto page = Get(route);
  ASSERT_EQ(page.Status(), 200) << page.Body();
  EXPECT_TRUE(Contains(page.Body(), "name=\"" + r + "_user\""));
  EXPECT_TRUE(Contains(page.Body(), "name=\"" + r + "_subdivision\""));
}

TEST_F(DemandConfigurator, WizardTabsAndFirstPage) {
  const auto id = NewType("Тип");
  // Tab keys are compared as text: "01" isn't taken for 1.
  for (const std::string key : {"4", "0", "01"}) {
    SCOPED_TRACE(key);
    auto w = Get("/configurator/demands/item/edit/" + S(id) + "/" + key + "/");
    EXPECT_EQ(w.Status(), 404);
    EXPECT_TRUE(Contains(w.Body(), "Tab doesn")) << w.Body();
  }
  auto fresh = Get("/configurator/demands/item/add/");
  ASSERT_EQ(fresh.Status(), 200) << fresh.Body();
  EXPECT_TRUE(Contains(fresh.Body(), "value=\"Новый тип потребности\""));
  // Opening the add page stores nothing; the one row is the type made at the start of the test.
  EXPECT_EQ(One("SELECT count(*) FROM configurator.demand_templates"), "1");

  struct Case {
    std::string name, numbering, pattern;
    std::string message;  // "" when stored
    std::uint64_t stored_numbering = 0;
  };
  // The refused cases come first because their check expects the name still to be "Тип". A name of
  // blanks counts as empty, and " Бумага " is trimmed. Numbering that isn't a number is stored as
  // 0, but an unknown number, or one too large to hold, is refused. The pattern is stored as
  // posted, braces included.
  for (const Case& c :
       std::vector<Case>{{"   ", "1", "", std::string(controller::configurator::demands::wizard::kNameRequired)},
                         {"Тип", "7", "", std::string(controller::configurator::demands::wizard::kUnknownNumbering)},
                         {"Тип", "99999999999999999999999", "",
                          std::string(controller::configurator::demands::wizard::kUnknownNumbering)},
                         {" Бумага ", "x", "Д-{{ seq }}", "", 0},
                         {"Бумага", "1", "Д-{{ seq }}/{{ period }}", "", 1}}) {
    SCOPED_TRACE(c.name + c.numbering);
    auto w =
        Post("/configurator/demands/item/edit/" + S(id) + "/1/", Encode({{Input("name"), c.name},
                                                                         {Input("description"), "Описание"},
                                                                         {Input("numbering"), c.numbering},
                                                                         {Input("numbering_pattern"), c.pattern}}));
    if (!c.message.empty()) {
      EXPECT_EQ(w.Status(), 200);
      EXPECT_TRUE(Contains(w.Body(), c.message)) << w.Body();
      // No WHERE is needed, as this is still the only type in the table.
      EXPECT_EQ(One("SELECT template_name FROM configurator.demand_templates"), "Тип");
      continue;
    }
    ASSERT_EQ(w.Status(), 302) << w.Body();
    EXPECT_EQ(w.Header().Get("Location"), "/configurator/demands/item/edit/" + S(id) + "/1/");
    const auto meta = TypeMeta(id);
    EXPECT_EQ(One("SELECT template_name FROM configurator.demand_templates WHERE template_id = $1", db::Args(id)),
              "Бумага");
    EXPECT_EQ(meta.at("n").at("i"), c.stored_numbering);
    EXPECT_EQ(meta.at("n").at("p"), c.pattern);
  }

  // Saving from the add address creates the row and then redirects to the edit address of its
  // first tab, with the new id scrambled.
  auto created = Post("/configurator/demands/item/add/", Encode({{Input("name"), "Новый"}, {Input("numbering"), "0"}}));
  ASSERT_EQ(created.Status(), 302) << created.Body();
  const auto new_id =
      std::stoull(One("SELECT template_id FROM configurator.demand_templates WHERE template_name = 'Новый'"));
  EXPECT_EQ(created.Header().Get("Location"), "/configurator/demands/item/edit/" + S(new_id) + "/1/");

  // Pins only that a type of another organisation isn't shown, not which status is returned.
  const auto foreign = NewType("Чужой", json::object(), Organisation().org + 1000);
  EXPECT_NE(Get("/configurator/demands/item/edit/" + S(foreign) + "/1/").Status(), 200);
}

TEST_F(DemandConfigurator, FieldsPageWithAndWithoutLibrary) {
  // An entry stored without its element places no field: the library still offers it, as on
  // the contract-type pages, so that adding it again repairs the entry.
  const auto id = NewType(
      "Тип", {{"f",
               {{"placedxxxxxxxxxxxxxx", {{"e", {{"n", "placedxxxxxxxxxxxxxx"}, {"l", "Поле"}, {"t", 2}}}, {"i", 1}}},
                {"barexxxxxxxxxxxxxxxx", {{"e", nullptr}, {"i", 2}}}}}});
  // The library is still empty here, so the page shows its empty mark while the placed entry is
  // listed all the same. The fields are added afterwards for the second half of the test.
  auto empty = Get("/configurator/demands/item/edit/" + S(id) + "/2/");
  ASSERT_EQ(empty.Status(), 200) << empty.Body();
  EXPECT_TRUE(Contains(empty.Body(), "data-test=\"library-empty\""));
  EXPECT_TRUE(Contains(empty.Body(), "data-alias=\"placedxxxxxxxxxxxxxx\""));

  // The four fields cover the cases in turn: already placed, free, tagged for contracts alone, and
  // stored without an element. In the page data-field marks a field on offer and data-alias an
  // entry of the type.
  NewField("placedxxxxxxxxxxxxxx", "Поле");
  NewField("freexxxxxxxxxxxxxxxx", "Свободное");
  NewField("contractonlyxxxxxxxx", "Только договор", 2, "{use_in_contract}");
  NewField("barexxxxxxxxxxxxxxxx", "Без элемента");
  auto page = Get("/configurator/demands/item/edit/" + S(id) + "/2/").Body();
  EXPECT_TRUE(Contains(page, "data-field=\"freexxxxxxxxxxxxxxxx\""));
  EXPECT_TRUE(Contains(page, "data-field=\"barexxxxxxxxxxxxxxxx\"")) << "an entry without its element places nothing";
  EXPECT_TRUE(Contains(page, "data-alias=\"barexxxxxxxxxxxxxxxx\"")) << "the entry itself stays listed";
  EXPECT_FALSE(Contains(page, "data-field=\"placedxxxxxxxxxxxxxx\"")) << "a placed field is not offered again";
  EXPECT_FALSE(Contains(page, "data-field=\"contractonlyxxxxxxxx\""));
}

TEST_F(DemandConfigurator, RightsPageKeepsKnownKeysAndResetsRestrictions) {
  const auto role = NewRole("Инициатор");
  const auto foreign_role = NewRole("Чужая", Organisation().org + 1000);
  const std::string r = std::to_string(role);
  // Under r each state has a list of role.permission strings. Under rr are the restrictions: the
  // two modes m and mu, and the lists of users u and subdivisions s. All of them start out filled,
  // so that a reset can be seen.
  const json meta = {{"r", {{"state_initial", {r + ".demand_view"}}, {"state_progress", {r + ".demand_edit"}}}},
                     {"rr", {{"m", "subdivision"}, {"mu", "subdivision_up"}, {"u", {1}}, {"s", {2}}}}};
  const auto id = NewType("Тип", meta);
  const std::string route = "/configurator/demands/item/edit/" + S(id) + "/3/";
  auto shown = Get(route);
  ASSERT_EQ(shown.Status(), 200) << shown.Body();
  EXPECT_TRUE(Contains(shown.Body(), "name=\"" + r + ".demand_view\" title=\"Инициатор\" checked"));

  struct Case {
    std::string label;
    std::string body;
    std::vector<std::string> initial;  // the stored entries of state_initial
    json rr;
  };
  const std::string clerk = std::to_string(Organisation().clerk);
  // What rr becomes when a post names no restriction: both modes "none" and both lists null,
  // whatever was stored before.
  const json reset = {{"m", "none"}, {"mu", "none"}, {"s", nullptr}, {"u", nullptr}};
  // A post without a state-container changes state_initial. In the second case only the key with a
  // known role and permission is kept; an unknown permission, a foreign role, a role id with a
  // leading zero and plain junk are dropped without refusing the request. The type isn't seeded
  // again in between, so the third case also shows that the earlier demand_add is removed when it
  // isn't ticked.
  for (const Case& c :
       std::vector<Case>{{"nothing ticked", "", {}, reset},
                         {"known and unknown keys",
                          Encode({{r + ".demand_add", "on"},
                                  {r + ".demand_fly", "on"},
                                  {std::to_string(foreign_role) + ".demand_view", "on"},
                                  {"0" + r + ".demand_view", "on"},
                                  {"junk", "on"}}),
                          {r + ".demand_add"},
                          reset},
                         {"restrictions",
                          Encode({{"model_rights", "subdivision"}, {"add_user", clerk}}),
                          {},
                          {{"m", "subdivision"}, {"mu", "none"}, {"s", nullptr}, {"u", {Organisation().clerk}}}}}) {
    SCOPED_TRACE(c.label);
    auto w = Post(route, c.body);
    ASSERT_EQ(w.Status(), 302) << w.Body();
    EXPECT_EQ(w.Header().Get("Location"), route) << "the redirect carries no state";
    const auto stored = TypeMeta(id);
    EXPECT_EQ(stored.at("r").at("state_initial"), json(c.initial));
    EXPECT_EQ(stored.at("r").at("state_progress"), json({r + ".demand_edit"})) << "other states stay";
    EXPECT_EQ(stored.at("rr"), c.rr);
  }

  // Taken after the loop, so it holds the restrictions saved by the last case. In contrast to the
  // dropped keys above, a malformed or foreign id and an unknown state refuse the whole post and
  // leave all of this as it was.
  const auto before = TypeMeta(id);
  for (const auto& body : {Encode({{"add_user", "x"}}), Encode({{"add_user", std::to_string(ForeignUser())}}),
                           Encode({{"add_subdivision", std::to_string(Organisation().org + 1000)}}),
                           Encode({{"state-container", "state_nowhere"}})}) {
    SCOPED_TRACE(body);
    auto w = Post(route, body);
    EXPECT_NE(w.Status(), 302);
    EXPECT_EQ(TypeMeta(id), before);
  }
}

TEST_F(DemandConfigurator, DemandFieldDialogs) {
  const auto id = NewType("Тип");
  const auto text = NewField("textxxxxxxxxxxxxxxxx", "Текст");
  const auto add = "/configurator/demands/item/add_lib_field/" + S(id) + "/";
  auto form = GetJson(add);
  ASSERT_TRUE(form.contains("renderd"));
  EXPECT_EQ(form.at("renderd"), "");  // nothing is drawn before a field is chosen
  const auto& elements = form.at("form").at("e");
  ASSERT_EQ(elements.size(), 6u);
  EXPECT_EQ(elements.back().at("n"), "show_in_consolidation_interface");
  EXPECT_EQ(elements.back().at("t"), "checkbox");
  // The second element is the visibility choice, and it offers the demand states in the order of
  // StatesSorted, the title as label and the alias as value.
  const auto states = lib::demands::StatesSorted();
  ASSERT_EQ(elements[1].at("o").size(), states.size());
  EXPECT_EQ(elements[1].at("o").front(), json({{"n", states.front().Title}, {"v", states.front().Alias}}));

  // No state chosen: the form comes back with the message, nothing stored.
  auto refused = PostJson(add, FieldBody(add, text, {}));
  EXPECT_TRUE(Contains(refused.dump(), "Поле не должно быть пустым")) << refused.dump();
  // The default makes a missing key and an empty object count alike, as either means that no field
  // is placed.
  EXPECT_EQ(TypeMeta(id).value("f", json::object()), json::object());

  // Added twice under one alias: the second replaces the first; no default stores none.
  EXPECT_EQ(PostJson(add, FieldBody(add, text, {"state_initial"})), json({{"s", true}, {"r", ""}}));
  EXPECT_EQ(PostJson(add, FieldBody(add, text, {"state_initial", "state_progress"})), json({{"s", true}, {"r", ""}}));
  auto placed = TypeMeta(id).at("f");
  ASSERT_EQ(placed.size(), 1u);
  // Two states prove that the second post won, as the first one sent only state_initial.
  EXPECT_EQ(placed.at("textxxxxxxxxxxxxxxxx").at("v"), json({"state_initial", "state_progress"}));
  // Accepts both a missing dv and a null one.
  EXPECT_EQ(placed.at("textxxxxxxxxxxxxxxxx").value("dv", json()), json());
  EXPECT_EQ(placed.at("textxxxxxxxxxxxxxxxx").at("e").at("n"), "textxxxxxxxxxxxxxxxx");

  // A field id of no library field, of another organisation's library, or 0.
  const auto foreign = NewField("foreignxxxxxxxxxxxxx", "Чужое", 2, "{use_in_demands}", Organisation().org + 1000);
  // The names come from a normal form in both rounds; only the id is wrong. Either of two messages
  // will do, since the two ids may be refused at different steps.
  for (const std::uint64_t field : {std::uint64_t{0}, foreign}) {
    SCOPED_TRACE(field);
    auto reply = PostJson(add, FieldBody(add, field, {"state_initial"}));
    EXPECT_EQ(reply.at("s"), false);
    EXPECT_TRUE(reply.at("e") == fl::kParseFailed || reply.at("e") == fl::kNoElement) << reply.dump();
  }
  EXPECT_EQ(TypeMeta(id).at("f").size(), 1u);

  // An edit keeps the stored element and reads the default posted under the library's salt.
  const auto edit = "/configurator/demands/item/lib_field/" + S(id) + "/textxxxxxxxxxxxxxxxx/";
  auto shown = GetJson(edit);
  EXPECT_EQ(shown.at("form").at("t"), "Настройки поля данных Текст");
  // Changes the label in the library after the field was placed, so that the edit below can show
  // which of the two copies it uses.
  One("UPDATE elements.fields SET field_label = 'Новая подпись' WHERE field_id = $1 RETURNING 1", db::Args(text));
  auto saved =
      PostJson(edit, FieldBody(edit, 999, {"state_initial"},
                               {{lib::procedure::meta::form::Hash(kSalt, "textxxxxxxxxxxxxxxxx"), "по умолчанию"}}));
  EXPECT_EQ(saved, json({{"s", true}, {"r", ""}}));
  placed = TypeMeta(id).at("f").at("textxxxxxxxxxxxxxxxx");
  EXPECT_EQ(placed.at("e").at("l"), "Текст") << "the library is not asked again";
  EXPECT_EQ(placed.at("i"), 999) << "the field id is stored as posted";
  EXPECT_EQ(placed.at("dv").at("v"), "по умолчанию");
  // Clearing the default stores none again.
  EXPECT_EQ(PostJson(edit, FieldBody(edit, text, {"state_initial"})), json({{"s", true}, {"r", ""}}));
  EXPECT_EQ(TypeMeta(id).at("f").at("textxxxxxxxxxxxxxxxx").value("dv", json()), json());

  auto missing = GetJson("/configurator/demands/item/lib_field/" + S(id) + "/no_such_alias/");
  EXPECT_EQ(missing.at("e"), fl::kNoField);
  // The organisation is checked before the alias: the answer is that there is no such type, not
  // that the field is missing.
  auto other_type = GetJson("/configurator/demands/item/lib_field/" +
                            S(NewType("Чужой", json::object(), Organisation().org + 1000)) + "/textxxxxxxxxxxxxxxxx/");
  EXPECT_EQ(other_type.at("e"), fl::kNoDemandType);

  // A delete with another field id changes nothing; with the stored one it empties the form.
  const auto del = "/configurator/demands/item/delete_lib_field/" + S(id) + "/";
  // A delete has to name both the alias and the stored field id. Here the alias is right and the
  // id isn't, so the entry stays.
  auto wrong = Post(del, Encode({{"n", "textxxxxxxxxxxxxxxxx"}, {"i", "998"}}));
  EXPECT_EQ(json::parse(wrong.Body()), fl::kNothingToDelete);
  EXPECT_EQ(TypeMeta(id).at("f").size(), 1u);
  auto gone = Post(del, Encode({{"n", "textxxxxxxxxxxxxxxxx"}, {"i", std::to_string(text)}}));
  EXPECT_EQ(gone.Status(), 200);
  // Success is an empty body, whereas a refusal is a JSON string with the message.
  EXPECT_EQ(gone.Body(), "");
  EXPECT_EQ(TypeMeta(id).value("f", json::object()), json::object());
  EXPECT_NE(Get(del).Status(), 200) << "a delete is a POST";
}

TEST_F(DemandConfigurator, MultiValuedDefaultKeepsTheFirstValue) {
  // A placed multiple select with its simple option list; the edit reads the default with it.
  const std::string alias = "multixxxxxxxxxxxxxxx";
  // The options in c are an object from label to value, so the posted 1 and 2 stand for "Первый"
  // and "Второй". The element is planted in the type directly and has no counterpart in the
  // library, so the edit has to work from the stored copy.
  const json element = {{"n", alias}, {"l", "Несколько"}, {"t", 5}, {"r", 1}, {"c", {{"Первый", 1}, {"Второй", 2}}}};
  const auto id = NewType("Тип", {{"f", {{alias, {{"e", element}, {"i", 7}, {"v", {"state_initial"}}}}}}});
  const auto edit = "/configurator/demands/item/lib_field/" + S(id) + "/" + alias + "/";
  const auto input = lib::procedure::meta::form::Hash(kSalt, alias);
  // Both values are sent under the name with [] and under the bare name, so the result doesn't
  // hang on which of the two is read.
  auto saved = PostJson(edit, FieldBody(edit, 7, {"state_initial"},
                                        {{input + "[]", "1"}, {input + "[]", "2"}, {input, "1"}, {input, "2"}}));
  EXPECT_EQ(saved, json({{"s", true}, {"r", ""}}));
  const auto dv = TypeMeta(id).at("f").at(alias).value("dv", json());
  ASSERT_TRUE(dv.is_object()) << TypeMeta(id).dump();
  // v keeps the first value as a string, while l keeps the labels of both choices.
  EXPECT_EQ(dv.at("v"), "1");
  EXPECT_EQ(dv.at("l"), json({"Первый", "Второй"}));
}

TEST_F(DemandConfigurator, ContractSectionsOfFieldDialogs) {
  const auto id = NewContractType("Договор");
  const auto field = NewField("contractxxxxxxxxxxxx", "Поле договора");
  // Posts the same field to the given section. The form is fetched again on each call from that
  // section's own address.
  auto add = [&](const std::string& section) {
    const auto route = "/configurator/contracts/add_lib_field/" + S(id) + "/" + section + "/";
    return PostJson(route, FieldBody(route, field, {"state_initial"}));
  };
  const json ok = {{"s", true}, {"r", ""}};
  // Section 2 is posted twice on purpose: the entry is filed by alias, so the second post replaces
  // the first and the section still holds one field.
  EXPECT_EQ(add("2"), ok);
  EXPECT_EQ(add("2"), ok);
  EXPECT_EQ(add("3"), ok);
  for (const std::string section : {"1", "6", "7"}) {
    SCOPED_TRACE(section);
    EXPECT_EQ(add(section), ok);
  }
  const auto meta = ContractMeta(id);
  EXPECT_EQ(meta.at("f").size(), 1u);
  EXPECT_EQ(meta.at("pf").size(), 1u);
  // cf and cdf stay empty or absent even though sections 1, 6 and 7 answered with success.
  EXPECT_TRUE(meta.value("cf", json::object()).empty());
  EXPECT_TRUE(meta.value("cdf", json::object()).empty());
  // The dialog's GET still has to return a form for section 9, because the body is built from it;
  // it is the POST that refuses the section.
  EXPECT_EQ(add("9").at("e"), fl::kNoSection);

  auto form = GetJson("/configurator/contracts/add_lib_field/" + S(id) + "/2/").at("form").at("e");
  // One element more than the demand dialog has.
  ASSERT_EQ(form.size(), 7u);
  EXPECT_EQ(form[4].at("n").get<std::string>().empty(), false);
  EXPECT_EQ(form.back().at("l"), "Показывать в списках (если применимо)");

  // The alias exists in the type, so the refusal is due to the section; the next request turns
  // this round, with a good section and an alias that isn't there.
  auto edit = GetJson("/configurator/contracts/lib_field/" + S(id) + "/9/contractxxxxxxxxxxxx/");
  EXPECT_EQ(edit.at("e"), fl::kNoSection);
  auto missing = GetJson("/configurator/contracts/lib_field/" + S(id) + "/2/other_alias/");
  EXPECT_EQ(missing.at("e"), fl::kNoField);
  auto del = Post("/configurator/contracts/delete_lib_field/" + S(id) + "/9/",
                  Encode({{"n", "contractxxxxxxxxxxxx"}, {"i", std::to_string(field)}}));
  EXPECT_EQ(json::parse(del.Body()), fl::kNoSection);
  // The delete named the right alias and id but an unknown section, and the field is still placed.
  EXPECT_EQ(ContractMeta(id).at("f").size(), 1u);
}

TEST_F(DemandConfigurator, TypeListAndFormPush) {
  const auto id = NewType("Закупка бумаги");
  // Gives the list a row that it must leave out, so the check proves the filter by organisation
  // and not just an empty table.
  NewType("Чужой", json::object(), Organisation().org + 1000);
  auto list = Get("/configurator/demands/item/");
  ASSERT_EQ(list.Status(), 200) << list.Body();
  EXPECT_TRUE(Contains(list.Body(), "Закупка бумаги"));
  EXPECT_FALSE(Contains(list.Body(), "Чужой"));
  // Here the reply is a page and not a redirect, and it names the type whose form was pushed.
  auto pushed = Get("/configurator/demands/item/update_form_by_template/" + S(id) + "/");
  EXPECT_EQ(pushed.Status(), 200) << pushed.Body();
  EXPECT_TRUE(Contains(pushed.Body(), "Закупка бумаги"));
}

}  // namespace
}  // namespace demand_configurator_test
