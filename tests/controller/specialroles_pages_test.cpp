/*
 * Sends requests to the role pages and the work group rule pages through an app built anew for
 * each test, over a real database. The suite hooks load the templates and put a configurator
 * client in a static slot; SetUp requires that client, empties the role, rule and demand type
 * tables and wires the routes to the same pool. Tests seed rows by SQL, act as the administrator
 * or as a user without the right, and check both the answer and the rows left behind. Ids in paths
 * are encrypted, while the rules form names its inputs by plain role ids.
 */
#include "controller/configurator/specialroles/specialroles.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/workgroup/workgroup.h"
#include "controller/dialog_pages.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "server/vezede/vezede.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"

namespace {

using controllertest::Contains;
using controllertest::Escape;
using controllertest::Ids;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;

// Ends with a slash, so paths are made by plain appending. A successful delete redirects to
// exactly this string.
const std::string kBase = "/configurator/specialroles/";
// The whole answer to a successful save; tests compare it for equality, so an extra key would fail
// them.
const nlohmann::json kSaved = nlohmann::json::parse(R"({"s":true,"r":""})");

// The filter names the templates to load. The paginator is listed on its own because it lives in
// the rights pages' directory, outside the prefix below.
std::shared_ptr<const diverere::render::Site> SpecialRolesSite() {
  return controllertest::LoadSite(
      [](const std::string& name) {
        return controllertest::LayoutTemplate(name) || name == "configurator/rights/_paginator.html" ||
               name.starts_with("configurator/specialroles/");
      },
      {controllertest::RegisterEncryptURL});
}

// The administrator ("admin") holds the pages' right, "plain" does not.
class SpecialRolesPages : public controllertest::DialogPages<SpecialRolesPages> {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = SpecialRolesSite();
    auto service = AddConfigurator();
    // Without a service the slot stays empty, and the assertion in SetUp fails the test before a
    // null client is used.
    if (service) RolesClient() = std::make_shared<const services::configurator::Client>(service, Ids());
  }

  static void TearDownTestSuite() {
    // The slot is a function's static and would otherwise keep the client until the process ends,
    // past the base's teardown.
    RolesClient().reset();
    DialogPages::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(RolesClient());
    ASSERT_TRUE(SignedInBoth());
    // Lets tests compare whole tables, such as Roles() or a count of rules. TRUNCATE as written
    // does not restart the id sequences, so tests use the ids returned by the inserts.
    Sql("TRUNCATE configurator.roles, configurator.workgroup_rules, configurator.demand_templates");
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.configurator = RolesClient();
    deps.binder = server::NewBinder();
    // Works over the suite's pool, so rows the tests insert by SQL are the ones the pages read.
    deps.work_groups = std::make_shared<const components::workgroup::Store>(
        components::workgroup::Store::Handles{.pool = Pool(), .firer = std::nullopt, .log = std::nullopt});
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::configurator::specialroles::Routes(deps)));
  }

  // An org of 0 stands for the test organisation; foreign roles are made by passing its id plus
  // 1000.
  static std::uint64_t Role(const std::string& name, std::uint64_t org = 0) {
    return std::stoull(
        Value("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, $2) RETURNING role_id",
              db::Args(org == 0 ? Organisation().org : org, name)));
  }

  static std::uint64_t DemandType(const std::string& name, std::uint64_t org = 0) {
    return std::stoull(
        Value("INSERT INTO configurator.demand_templates (template_name, description, meta_info, organization_id,"
              " user_id) VALUES ($1, '', '{}', $2, 1) RETURNING template_id",
              db::Args(name, org == 0 ? Organisation().org : org)));
  }

  // Every role of every organisation in id order as "name|description", for example "Чужая|;
  // Своя|" with empty descriptions. An empty table gives an empty string, through coalesce, and
  // not a null.
  static std::string Roles() {
    return Value(
        "SELECT coalesce(string_agg(role_name || '|' || role_description, '; ' ORDER BY role_id), '')"
        " FROM configurator.roles");
  }

  // The stored JSON as text, used to explain a failed assertion.
  static std::string Rules(std::uint64_t type) {
    return Value(
        "SELECT rules::text FROM configurator.workgroup_rules WHERE object = 'demand' AND"
        " object_template_id = $1",
        db::Args(type));
  }

  // Posts the names as given: the rules dialog's inputs are not salted.
  nlohmann::json PostRaw(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::string& cookies = admin_) const {
    // Builds name=value pairs joined by "&", escaping both sides; {"5", "creator"} and
    // {"5_import", "on"} become 5=creator&5_import=on. The order of the fields is kept.
    std::string body;
    for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + Escape(name) + "=" + Escape(value);
    return Json(Serve(*app_, Req("POST", target, body, cookies)));
  }

  static std::string RulesPath(std::uint64_t type) {
    return kBase + "workgroups/edit/demand/" + Ids().EncryptURLUint(type) + "/";
  }

  // Returned by reference so that the suite hooks can set and reset it.
  static std::shared_ptr<const services::configurator::Client>& RolesClient() {
    static std::shared_ptr<const services::configurator::Client> c;
    return c;
  }
};

TEST_F(SpecialRolesPages, EveryRowAsksForTheRight) {
  const auto id = Ids().EncryptURLUint(Role("Куратор"));
  const auto type = DemandType("Закупка");
  for (const std::string& page : {kBase, kBase + "page/2/", kBase + "workgroups/"}) {
    // Without a session the visitor is redirected; a signed-in user who lacks the right gets 403.
    EXPECT_EQ(Get(page, "").Status(), 302) << page;
    EXPECT_EQ(Get(page, plain_).Status(), 403) << page;
  }
  for (const std::string& form : {kBase + "add/", kBase + "edit/" + id + "/", RulesPath(type)})
    EXPECT_EQ(PostSalted(form, {{"name", "Чужая"}}, plain_).Status(), 403) << form;
  EXPECT_EQ(Get(kBase + "delete/" + id + "/", plain_).Status(), 403);
  // The salted posts and the delete link were all refused, so the one role is still there under
  // its own name.
  EXPECT_EQ(Roles(), "Куратор|");
}

TEST_F(SpecialRolesPages, TheListShowsTenRolesAPage) {
  // Gives "Роль 101" to "Роль 112". The fixed width matters because Contains looks for a
  // substring: "Роль 1" would also be found in "Роль 10".
  for (int i = 1; i <= 12; ++i) Role("Роль " + std::to_string(100 + i));
  const std::string first = Get(kBase).Body();
  EXPECT_EQ(first, Get(kBase + "page/1/").Body());
  EXPECT_TRUE(Contains(first, "Роль 110"));
  // Ten roles fill the first page, 101 to 110, so 111 is the first to move to the second.
  EXPECT_FALSE(Contains(first, "Роль 111"));
  const std::string second = Get(kBase + "page/2/").Body();
  EXPECT_TRUE(Contains(second, "Роль 112"));
  EXPECT_FALSE(Contains(second, "Роль 110"));
}

TEST_F(SpecialRolesPages, RoleFieldsAreBoundedInBothForms) {
  const auto id = Role("Куратор");
  auto form = Json(Get(kBase + "add/"));
  EXPECT_EQ(form["t"], "Добавить роль");
  EXPECT_EQ(form["b"], "Добавить");
  ASSERT_EQ(form["e"].size(), 2u);
  EXPECT_EQ(form["e"][1]["t"], "textarea");
  EXPECT_EQ(Json(Get(kBase + "edit/" + Ids().EncryptURLUint(id) + "/"))["t"], "Редактирование роли");
  // "ж" takes two bytes in UTF-8, so 255 letters are 510 bytes. That they are accepted shows the
  // limits count characters.
  auto letters = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "ж";
    return s;
  };
  struct Case {
    std::string name, description;
    int field;  // -1: saved
    const char* message;
  };
  // The bounds are tried from both sides: 256 and 513 are refused, 255 and 512 pass. The saving
  // case comes last, after the refusals.
  const std::vector<Case> cases{{letters(256), "", 0, "Не более 255"},
                                {"", "", 0, "Поле не должно быть пустым"},
                                {"Роль", letters(513), 1, "Не более 512"},
                                {letters(255), letters(512), -1, ""}};
  for (const std::string& path : {kBase + "add/", kBase + "edit/" + Ids().EncryptURLUint(id) + "/"})
    for (const auto& c : cases) {
      auto answer = Post(path, {{"name", c.name}, {"description", c.description}});
      if (c.field < 0) {
        EXPECT_EQ(answer, kSaved) << path;
      } else {
        ASSERT_TRUE(answer["e"].is_array()) << path << " " << answer.dump().substr(0, 200);
        // The message sits on the element that caused it: index 0 is the name, 1 the description.
        EXPECT_EQ(answer["e"][c.field]["er"], c.message) << path;
      }
    }
  // One row from the add form and one from the edit form, both stored uncut.
  EXPECT_EQ(Value("SELECT count(*) FROM configurator.roles WHERE length(role_name) = 255 AND"
                  " length(role_description) = 512"),
            "2");
}

TEST_F(SpecialRolesPages, RolesAreChangedOnlyWithinTheOrganisation) {
  const auto foreign = Role("Чужая", Organisation().org + 1000);
  const auto f = Ids().EncryptURLUint(foreign);
  EXPECT_EQ(Json(Get(kBase + "edit/" + f + "/"))["e"], "Ошибка получения данных");
  // The foreign role is reported as not found, while the edit dialog above answers with an error
  // text in "e".
  EXPECT_EQ(Get(kBase + "delete/" + f + "/").Status(), 404);
  const auto mine = Ids().EncryptURLUint(Role("Своя"));
  // a delete link followed from another site changes nothing
  auto r = Req("GET", kBase + "delete/" + mine + "/", {}, admin_);
  r.header.Set("Host", "tolm.test");
  r.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Serve(*app_, r).Status(), 403);
  EXPECT_EQ(Roles(), "Чужая|; Своя|");
  // The same link without the cross-site header deletes the role and returns to the list, so the
  // refusal above came from the header.
  EXPECT_EQ(Get(kBase + "delete/" + mine + "/").Header().Get("Location"), kBase);
  EXPECT_EQ(Roles(), "Чужая|");
}

TEST_F(SpecialRolesPages, TheRulesFormHasASelectAndAnImportBoxPerRole) {
  const auto a = Role("Автор"), b = Role("Куратор"), c = Role("Юрист");
  Role("Чужая", Organisation().org + 1000);
  const auto type = DemandType("Закупка");
  auto form = Json(Get(RulesPath(type)));
  EXPECT_EQ(form["t"], "Редактирование настроек рабочей группы");
  // Three own roles with two elements apiece; the foreign role adds none.
  ASSERT_EQ(form["e"].size(), 6u) << form.dump();
  std::size_t i = 0;
  // Elements come in pairs in the order the roles were made: selects at 0, 2 and 4, their boxes at
  // 1, 3 and 5.
  for (auto role : {a, b, c}) {
    EXPECT_EQ(form["e"][i]["t"], "select");
    EXPECT_EQ(form["e"][i]["n"], std::to_string(role));
    ASSERT_EQ(form["e"][i]["o"].size(), 4u);
    EXPECT_EQ(form["e"][i]["o"][3]["v"], "all");
    EXPECT_EQ(form["e"][i + 1]["t"], "checkbox");
    EXPECT_EQ(form["e"][i + 1]["n"], std::to_string(role) + "_import");
    EXPECT_EQ(form["e"][i + 1]["l"], "Импорт из документа-источника");
    i += 2;
  }
}

TEST_F(SpecialRolesPages, PostedRulesAreReadByTheirNames) {
  const auto five = Role("Автор"), seven = Role("Куратор");
  const auto foreign = Role("Чужая", Organisation().org + 1000);
  const auto type = DemandType("Закупка");
  const std::string r5 = std::to_string(five), r7 = std::to_string(seven), rf = std::to_string(foreign);
  // Five and seven are real roles. "x" plus an id and "_token" do not name a role and must be
  // skipped without spoiling the save.
  EXPECT_EQ(PostRaw(RulesPath(type), {{r5, "creator"},
                                      {r5 + "_import", "on"},
                                      {r7 + "_import", "on"},
                                      {"x" + r5, "all"},
                                      {"_token", "1"},
                                      {rf, "all"}}),
            kSaved);
  // A store of the test's own, so the check reads the database and not something the page's store
  // may hold.
  components::workgroup::Store store({.pool = Pool(), .firer = std::nullopt, .log = std::nullopt});
  auto stored = store.WorkGroup("demand", type);
  ASSERT_TRUE(stored) << stored.error().Text();
  ASSERT_EQ(stored->Rules.Map.size(), 2u) << Rules(type);  // another organisation's role is not kept
  EXPECT_EQ(stored->Rules.Map.at(r5),
            (components::workgroup::Rule{.RuleAlias = "creator", .Changable = false, .Imported = true}));
  // Ticking the box alone is enough for a rule: the alias is stored empty and the import flag is
  // kept.
  EXPECT_EQ(stored->Rules.Map.at(r7),
            (components::workgroup::Rule{.RuleAlias = "", .Changable = false, .Imported = true}));

  // the form shows what was stored
  auto form = Json(Get(RulesPath(type)));
  EXPECT_EQ(form["e"][0]["v"], "creator");
  EXPECT_EQ(form["e"][1]["v"], true);

  // an alias outside the list, another organisation's type and an unknown kind store nothing
  EXPECT_EQ(PostRaw(RulesPath(type), {{r5, "boss"}})["e"], "Ошибка обработки данных");
  const auto other_type = DemandType("Чужой тип", Organisation().org + 1000);
  EXPECT_EQ(PostRaw(RulesPath(other_type), {{r5, "all"}})["e"], "Ошибка получения данных");
  EXPECT_EQ(PostRaw(kBase + "workgroups/edit/passport/" + Ids().EncryptURLUint(type) + "/", {{r5, "all"}})["e"],
            "Ошибка получения данных");
  // The one row is the first save; the refused posts neither added a row nor, as the next line
  // shows, changed the alias.
  EXPECT_EQ(Value("SELECT count(*) FROM configurator.workgroup_rules"), "1");
  EXPECT_EQ(store.WorkGroup("demand", type)->Rules.Map.at(r5).RuleAlias, "creator");
}

// The foreign type has to be absent although both rows were inserted the same way and differ in
// organisation.
TEST_F(SpecialRolesPages, TheTemplateListShowsTheOrganisationsTypes) {
  DemandType("Закупка товаров");
  DemandType("Чужой тип", Organisation().org + 1000);
  const std::string page = Get(kBase + "workgroups/").Body();
  EXPECT_TRUE(Contains(page, "Закупка товаров"));
  EXPECT_FALSE(Contains(page, "Чужой тип"));
}

}  // namespace
