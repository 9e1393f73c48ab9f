/*
 * Drives the field library pages through an in-process application, with a running elements
 * service and the test database behind it. The service, its client and the templates are set up
 * once for the suite, while each test empties the tables and builds its own application. Tests
 * seed rows by SQL, call a route, then check the JSON or HTML answer and read the table back, so a
 * refusal that still wrote something is caught. Get and Post take a session: the default one holds
 * the right, plain_ lacks it and an empty string is signed out.
 */
#include "controller/configurator/elements/elements.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/dialog_pages.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "server/vezede/vezede.h"
#include "services/elements/client.h"
#include "services/elements/server.h"

namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;

// The filter admits the layout, the elements folder without its formgroups subfolder, and two
// partials borrowed from the rights pages. If one of these pages starts to include a template from
// elsewhere, its name has to be admitted here too.
std::shared_ptr<const diverere::render::Site> ElementsPagesSite() {
  return controllertest::LoadSite(
      [](const std::string& name) {
        return controllertest::LayoutTemplate(name) ||
               (name.starts_with("configurator/elements/") && !name.starts_with("configurator/elements/formgroups/")) ||
               name == "configurator/rights/_paginator.html" || name == "configurator/rights/_scripts.html";
      },
      {controllertest::RegisterEncryptURL});
}

// The auth and field-library services; the pages served with start-up's form binder.
class ElementsPages : public controllertest::DialogPages<ElementsPages> {
 protected:
  // When AddService yields nothing the client stays null, and SetUp then stops each test at its
  // first assertion instead of letting a page call through a null client.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = ElementsPagesSite();
    auto service = AddService("elements", [](lib::rpc::Listener& l) {
      services::elements::InitServer({.pool = Pool(), .salt = "page_salt", .templates = kTemplatesDir}, l, {});
    });
    if (service) ElementsClient() = std::make_shared<const services::elements::Client>(service);
  }

  // The client sits in a function-local static that would otherwise live until the program exits,
  // so it is dropped here, before the base class takes down what the suite shares.
  static void TearDownTestSuite() {
    ElementsClient().reset();
    DialogPages::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure inside the base SetUp only returns from that function. Without
    // this check the rest would go on to run SQL on a setup that is not there.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(ElementsClient());
    ASSERT_TRUE(SignedInBoth());
    // TRUNCATE without RESTART IDENTITY leaves the id sequences running, so field ids differ from
    // test to test and must be taken from the insert. The counter table is emptied together with
    // the fields so that no total survives from an earlier test.
    Sql("TRUNCATE elements.fields, elements.fields_counter, user_classifiers.classifiers CASCADE");
    // The clients and the binder are filled in before deps is handed to Routes and PageApp; a
    // route built from a half-filled deps would have no service to ask.
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.elements = ElementsClient();
    deps.binder = server::NewBinder();
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::configurator::elements::Routes(deps)));
  }

  static std::uint64_t Org() { return Organisation().org; }

  // A list classifier with the given id.
  static void ListClassifier(std::uint64_t id, std::uint64_t org, const std::string& name) {
    // The id is passed in, not generated, so that a test can post the same number as field_type.
    // It has to be 1000 or more to be read as a classifier.
    Sql("INSERT INTO user_classifiers.classifiers (classifier_id, organization_id, classifier_name) VALUES ($1, $2, "
        "$3)",
        db::Args(id, org, name));
  }

  // Writes the row directly, past the service and its checks, which is how tests get deleted
  // fields and fields of other organisations. The kind is fixed at 2, the reference is left to the
  // column default (Stored shows it as 0), and the name is 20 characters of a random hash so that
  // rows do not share one. Returns the new id; stoull throws if the insert gave none.
  static std::uint64_t Field(const std::string& label, std::uint64_t org = Org(), bool deleted = false) {
    return std::stoull(
        Value("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label, is_deleted)"
              " VALUES ($1, 2, substr(md5(random()::text), 1, 20), $2, $3) RETURNING field_id",
              db::Args(org, label, deleted)));
  }

  // The organisation's live fields: "kind reference label" each, by id.
  static std::string Stored() {
    // string_agg over no rows is NULL, so coalesce turns an empty library into "" and tests can
    // compare with that. Two fields read as "2 0 Поле; 1000 1004 Поле". Deleted rows are left out,
    // so a soft delete looks like an empty result here.
    return Value(
        "SELECT coalesce(string_agg(concat_ws(' ', field_type, field_reference, field_label), '; '"
        " ORDER BY field_id), '') FROM elements.fields WHERE organization_id = $1 AND NOT is_deleted",
        db::Args(Org()));
  }

  // The routes carry ids in this encrypted form, so a test that builds a path by hand has to go
  // through it.
  static std::string Scrambled(std::uint64_t id) { return Ids().EncryptURLUint(id); }

  // Returns a reference because the suite setup assigns through it and the teardown resets it.
  // Both are static functions, so the client cannot be an ordinary member.
  static std::shared_ptr<const services::elements::Client>& ElementsClient() {
    static std::shared_ptr<const services::elements::Client> c;
    return c;
  }

  static inline const std::string kTemplatesDir = controllertest::kTemplates.string() + "/";
};

TEST_F(ElementsPages, EveryRouteAsksForTheFieldLibraryRight) {
  const std::uint64_t id = Field("Склад");
  const std::string base = "/configurator/elements/";
  // Whole pages refuse by status: 403 without the right, a redirect when signed out. The dialog
  // routes further down are judged by the code in their JSON body instead.
  for (const std::string& page : {base, base + "page/2/"}) {
    EXPECT_EQ(Get(page, plain_).Status(), 403) << page;
    EXPECT_EQ(Get(page, "").Status(), 302) << page;
  }
  const auto forbidden = nlohmann::json::parse(R"({"s":false,"e":"FORBIDDEN"})");
  const auto signed_out = nlohmann::json::parse(R"({"s":false,"e":"NOT_AUTHORISED"})");
  for (const std::string& form : {base + "add-field/", base + "edit-field/" + Scrambled(id) + "/",
                                  base + "delete-field/" + Scrambled(id) + "/"}) {
    EXPECT_EQ(Json(Get(form, plain_)), forbidden) << form;
    EXPECT_EQ(Json(Get(form, "")), signed_out) << form;
    EXPECT_EQ(Post(form, {{"field_type", "2"}, {"field_label", "Чужое"}}, plain_), forbidden) << form;
  }
  // A successful GET of delete-field removes the field, and the posts carry a valid kind and
  // label. A missing check would therefore show here as a lost row, a changed label or a second
  // row.
  EXPECT_EQ(Stored(), "2 0 Склад");
}

TEST_F(ElementsPages, TheAddDialogOffersSystemKindsThenTheOrganisationsClassifiers) {
  ListClassifier(1004, Org(), "Склады");
  // The offset only has to give an id other than the test organisation's. This classifier must not
  // turn up among the options compared at the end.
  ListClassifier(1005, Org() + 1000, "Чужой");
  auto form = Json(Get("/configurator/elements/add-field/"));
  ASSERT_EQ(form["s"], true) << form.dump();
  EXPECT_EQ(form["t"], "Добавить элемент");
  EXPECT_EQ(form["b"], "Добавить");
  std::vector<std::string> inputs;
  // Each input is reduced to "label:type" and the whole list compared, so the order is checked
  // too. The lookups by index 0 (kind) and 5 (tags) below depend on it.
  for (const auto& e : form["e"]) inputs.push_back(e["l"].get<std::string>() + ":" + e["t"].get<std::string>());
  EXPECT_EQ(inputs, (std::vector<std::string>{"Тип:optgroup", "Название:text", "Описание:textarea", "Плейсхолдер:text",
                                              "default_value:hidden", "Настройки применения поля:tags"}));
  // The tags other parts read are offered by what they do, the demand types' one among them.
  const auto& known = form["e"][5]["vd"]["known"];
  ASSERT_TRUE(known.is_array()) << form.dump();
  EXPECT_TRUE(std::ranges::find(known, nlohmann::json{{"n", "В формах потребностей"}, {"v", "use_in_demands"}}) !=
              known.end())
      << known.dump();
  // Only the first system kind is pinned, so further kinds can be added without touching this
  // test. The classifier group is compared whole, which is what proves that 1005 is absent.
  const auto& groups = form["e"][0]["og"];
  ASSERT_EQ(groups.size(), 2u) << form.dump();
  EXPECT_EQ(groups[0]["n"], "Системные");
  EXPECT_EQ(groups[0]["o"][0], (nlohmann::json{{"n", "Текстовое поле"}, {"v", 2}}));
  EXPECT_EQ(groups[1], nlohmann::json::parse(R"({"n":"Справочники","o":[{"n":"Склады","v":1004}]})"));
}

// A reference below 1000 is a system kind, from 1000 on a list classifier's id; what the
// organisation is not offered is refused and nothing is stored.
TEST_F(ElementsPages, AddingReadsTheReferenceAsAKindOrAClassifier) {
  ListClassifier(1004, Org(), "Склады");
  ListClassifier(1005, Org() + 1000, "Чужой");
  struct Case {
    const char* type;
    const char* answer;  // "" saved, else the error message
    const char* stored;  // every live field afterwards
  };
  // The cases run in order on one table that is not cleared between them, so each expected string
  // includes the earlier saves: one row after "2", two after "1004", and the refusals must leave
  // those two. "1004" is stored as kind 1000 with reference 1004. Numbers that can be read but are
  // not offered fail at saving; text, a negative number and 2^64, one more than 64 bits hold,
  // already fail while the form is read.
  for (const Case& c : std::vector<Case>{
           {"2", "", "2 0 Поле"},
           {"1004", "", "2 0 Поле; 1000 1004 Поле"},
           {"5", "Ошибка сохранения данных", "2 0 Поле; 1000 1004 Поле"},     // a kind not offered
           {"1005", "Ошибка сохранения данных", "2 0 Поле; 1000 1004 Поле"},  // another organisation's
           {"999999", "Ошибка сохранения данных", "2 0 Поле; 1000 1004 Поле"},
           {"0", "Ошибка сохранения данных", "2 0 Поле; 1000 1004 Поле"},
           {"два", "Ошибка обработки данных", "2 0 Поле; 1000 1004 Поле"},
           {"-2", "Ошибка обработки данных", "2 0 Поле; 1000 1004 Поле"},
           {"18446744073709551616", "Ошибка обработки данных", "2 0 Поле; 1000 1004 Поле"},
       }) {
    auto answer = Post("/configurator/elements/add-field/", {{"field_type", c.type}, {"field_label", "Поле"}});
    if (std::string(c.answer).empty())
      EXPECT_EQ(answer, nlohmann::json::parse(R"({"s":true,"r":""})")) << c.type;
    else
      EXPECT_EQ(answer["e"], c.answer) << c.type << " " << answer.dump();
    EXPECT_EQ(Stored(), c.stored) << c.type;
  }
  // The texts arrive as posted.
  EXPECT_EQ(Value("SELECT concat_ws('|', field_description, field_placeholder, field_tags::text) FROM elements.fields"
                  " WHERE field_reference = 1004"),
            "||{}");
}

TEST_F(ElementsPages, AnEmptyOrMissingLabelIsRefused) {
  // An empty label is a mistake in the form: the answer still has s true and returns the inputs,
  // with the message on e[1] because e[0] is the kind. A label that was not posted at all, as
  // further down, is an error of the whole request, and e is then a plain string.
  auto answer = Post("/configurator/elements/add-field/", {{"field_type", "2"}, {"field_label", ""}});
  ASSERT_EQ(answer["s"], true) << answer.dump();
  EXPECT_EQ(answer["e"][1]["er"], "Поле не должно быть пустым") << answer.dump();
  EXPECT_EQ(Post("/configurator/elements/add-field/", {{"field_type", "2"}})["e"], "Ошибка обработки данных");
  EXPECT_EQ(Stored(), "");
}

// Every text of both dialogs is bounded and holds no U+0000; a refused one gets its field's
// message and nothing is stored.
TEST_F(ElementsPages, OverlongAndNulTextsGetTheirFieldsMessage) {
  const std::uint64_t stored = Field("Хранимое");
  const std::string before = Stored();
  std::string letters;
  // One letter over the limit of 1000. Each letter takes two bytes in UTF-8.
  for (int i = 0; i < 1001; ++i) letters += "ж";
  // The values below that hold a NUL are built with an explicit length, because a string made from
  // a bare literal would end at the NUL and the case would test nothing.
  const std::string kNul = "Поле содержит недопустимый символ U+0000";
  std::string many_tags;  // 65 tags in 130 characters
  // 130 characters are within the 256 allowed, so only the count of 65 can cause the refusal. The
  // single tag of 257 characters tests the other limit alone.
  for (int i = 0; i < 65; ++i) many_tags += "t ";
  struct Case {
    std::string field, value, message;
  } cases[] = {
      {"field_label", letters, "Не более 1000 символов"},
      {"field_label", std::string(100 * 1024, 'l'), "Не более 1000 символов"},
      {"field_description", letters, "Не более 1000 символов"},
      {"field_placeholder", letters, "Не более 1000 символов"},
      {"field_default_value", letters, "Не более 1000 символов"},
      {"field_tags", std::string(257, 't'), "Не более 64 настроек и 256 символов"},
      {"field_tags", many_tags, "Не более 64 настроек и 256 символов"},
      {"field_label", std::string("Им\0я", 5), kNul},
      {"field_description", std::string("\0", 1), kNul},
  };
  // The inputs as the edit dialog orders them. The add dialog puts the kind in front, which moves
  // each of them by one.
  const std::vector<std::string> order{"field_label", "field_description", "field_placeholder", "field_default_value",
                                       "field_tags"};
  for (const std::string& path : {std::string("/configurator/elements/add-field/"),
                                  "/configurator/elements/edit-field/" + Scrambled(stored) + "/"}) {
    const bool add = path.find("add-field") != std::string::npos;
    for (const auto& c : cases) {
      // The trace shows the size of the value, not the value, since that may be 100 KB long or
      // contain a NUL.
      SCOPED_TRACE(path + " " + c.field + " " + std::to_string(c.value.size()));
      // Each post has a good label, and a kind when adding, so the value under test is its only
      // mistake. When the label itself is tested it is replaced, not appended, as a second
      // field_label would make the request ambiguous.
      std::vector<std::pair<std::string, std::string>> fields{{"field_label", "Имя"}};
      if (add) fields.emplace_back("field_type", "2");
      if (c.field == "field_label")
        fields[0].second = c.value;
      else
        fields.emplace_back(c.field, c.value);
      auto answer = Post(path, fields);
      // For a general error e is a string and cannot be indexed as below, so the test stops here.
      // The dump is cut because the answer may be very long.
      ASSERT_TRUE(answer["e"].is_array()) << answer.dump().substr(0, 300);
      // Example: field_placeholder is at position 2 in order, so its message is expected at e[3]
      // when adding and at e[2] when editing.
      const std::size_t at =
          (add ? 1 : 0) + static_cast<std::size_t>(std::find(order.begin(), order.end(), c.field) - order.begin());
      EXPECT_EQ(answer["e"][at].value("er", ""), c.message);
    }
  }
  EXPECT_EQ(Stored(), before);
}

TEST_F(ElementsPages, EditingChangesTheTextsOnly) {
  ListClassifier(1004, Org(), "Склады");
  ASSERT_EQ(Post("/configurator/elements/add-field/",
                 {{"field_type", "1004"}, {"field_label", "Склад"}, {"field_tags", "store main"}}),
            nlohmann::json::parse(R"({"s":true,"r":""})"));
  // The add answer does not return the new id. The table was emptied in SetUp, so the highest id
  // is the field just added.
  const std::uint64_t id = std::stoull(Value("SELECT max(field_id) FROM elements.fields"));
  const std::string edit = "/configurator/elements/edit-field/" + Scrambled(id) + "/";
  auto form = Json(Get(edit));
  ASSERT_EQ(form["s"], true) << form.dump();
  EXPECT_EQ(form["t"], "Редактировать элемент");
  EXPECT_EQ(form["b"], "Сохранить");
  // The edit dialog has no input for the kind, hence five inputs instead of six and the tags at
  // index 4 instead of 5.
  ASSERT_EQ(form["e"].size(), 5u);
  EXPECT_EQ(form["e"][0]["v"], "Склад");
  EXPECT_EQ(form["e"][4]["t"], "text");
  EXPECT_EQ(form["e"][4]["v"], "store main");
  EXPECT_EQ(form["e"][4]["vd"], Json(Get("/configurator/elements/add-field/"))["e"][5]["vd"]);

  // field_type is posted on purpose: the row must keep kind 1000 and reference 1004. The posted
  // tags replace the old set, so "store main" becomes {store}.
  EXPECT_EQ(Post(edit, {{"field_type", "2"},
                        {"field_label", "Главный склад"},
                        {"field_description", "где хранить"},
                        {"field_tags", "store"}}),
            nlohmann::json::parse(R"({"s":true,"r":""})"));
  EXPECT_EQ(Stored(), "1000 1004 Главный склад");
  EXPECT_EQ(Value("SELECT field_description || ' ' || field_tags::text FROM elements.fields"), "где хранить {store}");

  auto empty = Post(edit, {{"field_label", ""}});
  EXPECT_EQ(empty["e"][0]["er"], "Поле не должно быть пустым") << empty.dump();
  EXPECT_EQ(Stored(), "1000 1004 Главный склад");

  // A field that cannot be read for the organisation: not unscrambled, or another's.
  const std::uint64_t foreign = Field("Чужое", Org() + 1000);
  // The first path does not decode to an id; the second decodes to a field of another
  // organisation. Both get the same message, so the answer does not reveal that the foreign field
  // exists.
  for (const std::string& path : {std::string("%%%"), Scrambled(foreign)}) {
    auto answer = Json(Get("/configurator/elements/edit-field/" + path + "/"));
    EXPECT_EQ(answer["s"], false) << path;
    EXPECT_EQ(answer["e"], "Ошибка получения данных") << path;
  }
}

TEST_F(ElementsPages, DeletingGoesBackToTheListAndRefusesOtherSites) {
  const std::uint64_t id = Field("Склад");
  const std::string remove = "/configurator/elements/delete-field/" + Scrambled(id) + "/";
  // Each header is sent alone, so each has to be enough for a refusal by itself.
  for (const auto& [header, value] :
       {std::pair{"Sec-Fetch-Site", "cross-site"}, std::pair{"Origin", "https://evil.example"},
        std::pair{"Referer", "https://evil.example/page"}}) {
    // The request is built by hand because Host must be set for Origin and Referer to differ from.
    // It carries the admin's session, so the 403 cannot come from a missing right.
    auto r = Req("GET", remove, {}, admin_);
    r.header.Set("Host", "tolm.test");
    r.header.Set(header, value);
    EXPECT_EQ(Serve(*app_, r).Status(), 403) << header;
  }
  EXPECT_EQ(Stored(), "2 0 Склад");
  auto w = Get(remove);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/configurator/elements/");
  EXPECT_EQ(Stored(), "");
  // The row is only marked as deleted: Stored no longer shows it, but the list opened with "d"
  // still does.
  EXPECT_TRUE(Contains(Get("/configurator/elements/?d=1").Body(), "Склад"));
}

TEST_F(ElementsPages, TheListPagesByTenAndSearches) {
  // Labels run from 101 to 125. Three digits throughout keep one label from being part of another,
  // as "Поле 1" would be of "Поле 10", which would spoil the substring checks.
  for (int i = 1; i <= 25; ++i) Field("Поле " + std::to_string(100 + i));
  Field("Удалённое", Org(), true);
  Field("Чужое", Org() + 1000);
  ListClassifier(1004, Org(), "Склады <главные>");
  // Inserted last, so it has the highest id and lands on page 3 after 121 to 125. The markup in
  // its label and in the classifier's name must come out escaped.
  Sql("INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label)"
      " VALUES ($1, 1000, 1004, 'storeStoreStoreStore', 'Склад <b>')",
      db::Args(Org()));
  struct Case {
    std::string target;
    std::vector<std::string> shown, hidden;
  };
  // The page says which settings place a field where.
  EXPECT_TRUE(Contains(Get("/configurator/elements/").Body(), "<code>use_in_demands</code> — В формах потребностей"));
  // Rows written past the service count like the service's own: 25 and the list field.
  for (const std::string target : {"/configurator/elements/", "/configurator/elements/page/3/"})
    EXPECT_TRUE(Contains(Get(target).Body(), "data-test=\"total\">26<")) << target;
  // The encoded search is "поле 112" in lower case, so finding "Поле 112" also shows that case is
  // ignored. With "d" the list holds the deleted fields in place of the live ones.
  for (const Case& c : std::vector<Case>{
           {"/configurator/elements/", {"Поле 101", "Поле 110"}, {"Поле 111", "Удалённое", "Чужое"}},
           {"/configurator/elements/page/3/",
            {"Поле 121", "Поле 125", "Склад &lt;b&gt;", "Склады &lt;главные&gt;"},
            {"Поле 120", "Склад <b>"}},
           {"/configurator/elements/?q=%D0%BF%D0%BE%D0%BB%D0%B5+112", {"Поле 112"}, {"Поле 111", "Поле 113"}},
           {"/configurator/elements/?d=yes", {"Удалённое"}, {"Поле 101"}},
       }) {
    auto w = Get(c.target);
    ASSERT_EQ(w.Status(), 200) << c.target;
    for (const auto& text : c.shown) EXPECT_TRUE(Contains(w.Body(), text)) << c.target << ": " << text;
    for (const auto& text : c.hidden) EXPECT_FALSE(Contains(w.Body(), text)) << c.target << ": " << text;
  }
  // The links keep the search and drop "d".
  for (int i = 1; i <= 12; ++i) Field("Поле x" + std::to_string(i), Org(), true);
  auto w = Get("/configurator/elements/?d=1&q=%D0%BF%D0%BE%D0%BB%D0%B5");
  EXPECT_TRUE(Contains(w.Body(), "href=\"/configurator/elements/page/2/?q=%D0%BF%D0%BE%D0%BB%D0%B5\"")) << w.Body();
  EXPECT_FALSE(Contains(w.Body(), "d=1"));
}

}  // namespace
