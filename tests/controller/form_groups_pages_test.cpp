/*
 * Checks the form group pages, that is the list and the add and edit dialogs, through an
 * in-process application with a running configurator service behind it. The suite starts the
 * service and loads the templates once; each test begins with an empty group table and a new
 * application. Tests seed groups by SQL or through the add dialog, then compare the answers with
 * the table as Stored reads it. Groups have no organisation, so the helpers take none.
 */
#include "controller/configurator/form_groups/form_groups.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/dialog_pages.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "server/vezede/vezede.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"

namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;

// From the elements folder only the shared tabs partial and the formgroups subfolder are admitted,
// besides the layout. A new include in these pages has to pass this filter as well.
std::shared_ptr<const diverere::render::Site> FormGroupsPagesSite() {
  return controllertest::LoadSite(
      [](const std::string& name) {
        return controllertest::LayoutTemplate(name) || name == "configurator/elements/_tabs.html" ||
               name.starts_with("configurator/elements/formgroups/");
      },
      {controllertest::RegisterEncryptURL});
}

// The auth and configurator services; the pages served with start-up's form binder.
class FormGroupsPages : public controllertest::DialogPages<FormGroupsPages> {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = FormGroupsPagesSite();
    auto service = AddConfigurator();
    // This client also takes Ids, the same object that tests use to build the encrypted ids in
    // edit paths. If the service did not start, the client stays null and SetUp reports it.
    if (service) GroupsClient() = std::make_shared<const services::configurator::Client>(service, Ids());
  }

  static void TearDownTestSuite() {
    // Dropped before the base teardown, since the static holding it would otherwise keep it until
    // the program exits.
    GroupsClient().reset();
    DialogPages::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure in the base SetUp does not end this function, so it is checked
    // before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(GroupsClient());
    ASSERT_TRUE(SignedInBoth());
    // The id sequence is not restarted, so tests use the ids that Group returns and never assume
    // 1.
    Sql("TRUNCATE configurator.form_groups");
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.configurator = GroupsClient();
    deps.binder = server::NewBinder();
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::configurator::form_groups::Routes(deps)));
  }

  // Writes past the dialog and its checks, and returns the generated id. stoull throws if the
  // insert returned nothing.
  static std::uint64_t Group(const std::string& name, int order) {
    return std::stoull(
        Value("INSERT INTO configurator.form_groups (group_name, group_order) VALUES ($1, $2)"
              " RETURNING group_id",
              db::Args(name, order)));
  }

  // "name order" of every group, by id.
  static std::string Stored() {
    // Rows come by id, not by group_order, so a changed order shows up in the text without moving
    // the rows. An empty table gives "" thanks to coalesce.
    return Value(
        "SELECT coalesce(string_agg(group_name || ' ' || group_order, '; ' ORDER BY group_id), '')"
        " FROM configurator.form_groups");
  }

  static std::shared_ptr<const services::configurator::Client>& GroupsClient() {
    static std::shared_ptr<const services::configurator::Client> c;
    return c;
  }
};

// Groups belong to the whole system: everyone signed in sees them, changing them asks for
// the field library's right.
TEST_F(FormGroupsPages, TheListIsOpenAndChangesAskForTheRight) {
  const std::uint64_t id = Group("Основное", 1);
  const std::string base = "/configurator/elements/formgroups/";
  const std::string edit = base + "edit/" + Ids().EncryptURLUint(id) + "/";
  EXPECT_EQ(Get(base, plain_).Status(), 200);
  // Being signed out redirects on the list too; "open" here means open to any signed-in user.
  for (const std::string& page : {base, base + "add/", edit}) EXPECT_EQ(Get(page, "").Status(), 302) << page;
  for (const std::string& form : {base + "add/", edit}) {
    EXPECT_EQ(Get(form, plain_).Status(), 403) << form;
    // PostSalted is used because the refusal is read from the HTTP status, which the JSON returned
    // by Post does not contain.
    EXPECT_EQ(PostSalted(form, {{"name", "Чужая"}, {"order", "5"}}, plain_).Status(), 403) << form;
  }
  EXPECT_EQ(Stored(), "Основное 1");
}

TEST_F(FormGroupsPages, AddingChecksTheNameAndReadsTheOrderStrictly) {
  auto form = Json(Get("/configurator/elements/formgroups/add/"));
  EXPECT_EQ(form["t"], "Добавить группу");
  EXPECT_EQ(form["b"], "Добавить");
  ASSERT_EQ(form["e"].size(), 2u) << form.dump();
  EXPECT_EQ(form["e"][0]["l"], "Название");
  EXPECT_EQ(form["e"][1]["l"], "Сортировка");

  const std::string add = "/configurator/elements/formgroups/add/";
  auto empty = Post(add, {{"name", ""}, {"order", "3"}});
  EXPECT_EQ(empty["e"][0]["er"], "Поле не должно быть пустым") << empty.dump();
  // The order is a signed 16-bit number. 32768 and -32769 are the first values outside it, while
  // -32768 and 32767 are accepted further down. A fraction, a word and an empty string are errors
  // as well, not a silent zero.
  for (const char* order : {"три", "1.5", "32768", "-32769", ""}) {
    EXPECT_EQ(Post(add, {{"name", "Сроки"}, {"order", order}})["e"], "Ошибка обработки данных") << order;
  }
  // A name missing from the post fails the whole request, unlike the empty name above, which gets
  // a message on its own input.
  EXPECT_EQ(Post(add, {{"order", "3"}})["e"], "Ошибка обработки данных");
  EXPECT_EQ(Stored(), "");

  EXPECT_EQ(Post(add, {{"name", "Сроки <поставки>"}, {"order", "-32768"}}),
            nlohmann::json::parse(R"({"s":true,"r":""})"));
  EXPECT_EQ(Post(add, {{"name", "Основное"}, {"order", "32767"}}), nlohmann::json::parse(R"({"s":true,"r":""})"));
  EXPECT_EQ(Stored(), "Сроки <поставки> -32768; Основное 32767");
  const std::string list = Get("/configurator/elements/formgroups/").Body();
  EXPECT_TRUE(Contains(list, "Сроки &lt;поставки&gt;"));
  EXPECT_LT(list.find("Сроки &lt;поставки&gt;"), list.find("Основное"));
}

// A name is bounded and holds no U+0000; either gets the field's message and nothing is stored.
TEST_F(FormGroupsPages, AnOverlongOrNulNameGetsTheFieldsMessage) {
  const std::uint64_t id = Group("Основное", 1);
  std::string letters;
  // 256 letters of two bytes each, one letter over the limit.
  for (int i = 0; i < 256; ++i) letters += "ж";
  // The name with a NUL states its length, 11 bytes: three letters of two bytes, the NUL, then two
  // more letters. Without it the string would end at the NUL.
  struct Case {
    std::string name;
    const char* message;
  } cases[] = {{letters, "Не более 255 символов"},
               {std::string(100 * 1024, 'n'), "Не более 255 символов"},
               {std::string("Сро\0ки", 11), "Поле содержит недопустимый символ U+0000"}};
  for (const std::string& path : {std::string("/configurator/elements/formgroups/add/"),
                                  "/configurator/elements/formgroups/edit/" + Ids().EncryptURLUint(id) + "/"}) {
    for (const auto& c : cases) {
      auto answer = Post(path, {{"name", c.name}, {"order", "2"}});
      ASSERT_TRUE(answer["e"].is_array()) << path << " " << answer.dump().substr(0, 300);
      EXPECT_EQ(answer["e"][0]["er"], c.message) << path << " " << c.name.size();
    }
  }
  EXPECT_EQ(Stored(), "Основное 1");
  // Takes off two bytes, which is exactly one letter, leaving 255. These 510 bytes must be saved,
  // which shows that the limit counts characters and not bytes.
  letters.resize(letters.size() - 2);
  EXPECT_EQ(Post("/configurator/elements/formgroups/add/", {{"name", letters}, {"order", "2"}}),
            nlohmann::json::parse(R"({"s":true,"r":""})"));
}

TEST_F(FormGroupsPages, EditingShowsTheGroupAndSavesItUnderItsId) {
  const std::uint64_t first = Group("Основное", 1);
  const std::uint64_t second = Group("Сроки", 2);
  const std::string edit = "/configurator/elements/formgroups/edit/" + Ids().EncryptURLUint(second) + "/";
  auto form = Json(Get(edit));
  EXPECT_EQ(form["t"], "Редактировать группу");
  EXPECT_EQ(form["b"], "Сохранить");
  ASSERT_EQ(form["e"].size(), 2u) << form.dump();
  EXPECT_EQ(form["e"][0]["v"], "Сроки");
  // The order comes back as a JSON number, while the name is a string.
  EXPECT_EQ(form["e"][1]["v"], 2);

  // Zero is a valid order and must not be taken for a missing one.
  EXPECT_EQ(Post(edit, {{"name", "Сроки"}, {"order", "0"}}), nlohmann::json::parse(R"({"s":true,"r":""})"));
  EXPECT_EQ(Value("SELECT group_order FROM configurator.form_groups WHERE group_id = $1", db::Args(second)), "0");
  const std::string list = Get("/configurator/elements/formgroups/").Body();
  // The list follows group_order: with 0 against 1 the second group now comes first, although its
  // id is higher.
  EXPECT_LT(list.find("Сроки"), list.find("Основное"));
  EXPECT_EQ(Value("SELECT group_order FROM configurator.form_groups WHERE group_id = $1", db::Args(first)), "1");

  auto answer = Json(Get("/configurator/elements/formgroups/edit/%%%/"));
  EXPECT_EQ(answer["s"], false);
  EXPECT_EQ(answer["e"], "Ошибка получения данных");
  // This id decodes properly but no group has it. The post must report that and not create a
  // group.
  EXPECT_EQ(Post("/configurator/elements/formgroups/edit/" + Ids().EncryptURLUint(second + 100) + "/",
                 {{"name", "Нет"}, {"order", "1"}})["e"],
            "Ошибка получения данных");
  EXPECT_EQ(Stored(), "Основное 1; Сроки 0");
}

}  // namespace
