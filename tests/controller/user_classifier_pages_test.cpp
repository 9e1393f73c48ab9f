/*
 * Runs the list classifier pages of the configurator against live auth, field library and
 * classifier services over a test database. Set-up for the suite starts the services and keeps
 * their clients; set-up for each test empties the tables and builds a new app. A test then usually
 * inserts rows by SQL or through the dialogs, requests pages as an administrator, a user without
 * the right or nobody, and checks both the answer and what the tables hold. Dialogs answer JSON
 * whose "e" is either a list of inputs or a single error text, and most checks turn on that
 * difference.
 */
#include "controller/configurator/user_classifiers/user_classifiers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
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
#include "services/users_classifiers/client.h"
#include "services/users_classifiers/server.h"

namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;

// Loads the layout and the classifier templates together with three partials that belong to the
// neighbouring elements and rights pages. The function that encrypts ids in addresses is
// registered with them.
std::shared_ptr<const diverere::render::Site> ListClassifierPagesSite() {
  return controllertest::LoadSite(
      [](const std::string& name) {
        return controllertest::LayoutTemplate(name) || name.starts_with("configurator/user_classifiers/") ||
               name == "configurator/elements/_tabs.html" || name == "configurator/rights/_paginator.html" ||
               name == "configurator/rights/_scripts.html";
      },
      {controllertest::RegisterEncryptURL});
}

// The auth, field-library and list-classifier services; the pages served with start-up's
// form binder.
class ListClassifierPages : public controllertest::DialogPages<ListClassifierPages> {
 protected:
  // A client is stored only when its service came up. The holders otherwise stay null, and SetUp
  // turns that into a failure of each test instead of a null dereference inside a page.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = ListClassifierPagesSite();
    auto elements = AddService("elements", [](lib::rpc::Listener& l) {
      services::elements::InitServer(
          {.pool = Pool(), .salt = "page_salt", .templates = controllertest::kTemplates.string() + "/"}, l, {});
    });
    if (elements) LibraryClient() = std::make_shared<const services::elements::Client>(elements);
    auto lists = AddService("users-classifiers",
                            [](lib::rpc::Listener& l) { services::users_classifiers::InitServer(Pool(), l, {}); });
    if (lists) ListsClient() = std::make_shared<const services::users_classifiers::Client>(lists);
  }

  // The clients live in function statics, which would otherwise last until the process exits, so
  // they are dropped by hand before the base suite is torn down.
  static void TearDownTestSuite() {
    ListsClient().reset();
    LibraryClient().reset();
    DialogPages::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // looked at here before the clients and the database are used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(LibraryClient() && ListsClient());
    ASSERT_TRUE(SignedInBoth());
    // Emptying the tables lets tests count rows exactly and read "the" classifier without a WHERE
    // clause. TRUNCATE does not restart the id sequences, so tests read ids back instead of
    // assuming 1.
    Sql("TRUNCATE elements.fields, user_classifiers.classifiers CASCADE");
    // The dependencies must be complete before Routes is called with them below.
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.elements = LibraryClient();
    deps.clients.users_classifiers = ListsClient();
    deps.binder = server::NewBinder();
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::configurator::user_classifiers::Routes(deps)));
  }

  // Posts an item form: each value under the input name the form's GET answer gives its label.
  nlohmann::json PostItem(const std::string& target, const std::map<std::string, std::string>& by_label) const {
    // Input names are taken from a fresh GET of the same address, because a test knows labels but
    // not names. Inputs whose label is not in the map are left out of the post, and a label that
    // matches no input is silently ignored, so a misspelt one shows up as a missing value.
    auto form = Json(Get(target));
    std::string body;
    for (const auto& e : form["e"]) {
      auto value = by_label.find(e["l"].get<std::string>());
      if (value == by_label.end()) continue;
      if (!body.empty()) body += '&';
      body += controllertest::Escape(e["n"].get<std::string>()) + "=" + controllertest::Escape(value->second);
    }
    return Json(Serve(*app_, Req("POST", target, body, admin_)));
  }

  static std::uint64_t Org() { return Organisation().org; }
  // Ids appear in page addresses in encrypted form, so a number read from the database goes
  // through here before it is put in a path.
  static std::string Id(std::uint64_t id) { return Ids().EncryptURLUint(id); }

  // Inserts a classifier behind the pages' back, which allows rows of another organisation or rows
  // already deleted. The counter row is written in the same statement. PostgreSQL runs that insert
  // although the final SELECT does not mention it.
  static std::uint64_t Classifier(const std::string& name, std::uint64_t org = Org(), bool deleted = false) {
    return std::stoull(Value(
        "WITH C AS (INSERT INTO user_classifiers.classifiers (organization_id, classifier_name, is_deleted)"
        " VALUES ($1, $2, $3) RETURNING classifier_id),"
        " N AS (INSERT INTO user_classifiers.counters (classifier_id, items_counter) SELECT classifier_id, 0 FROM C)"
        " SELECT classifier_id FROM C",
        db::Args(org, name, deleted)));
  }

  // Takes the label before the alias, while the SQL arguments are bound the other way round and
  // the kind is the fourth. Swapping the two strings compiles and gives a field that PostItem
  // cannot find by its label.
  static std::uint64_t LibraryField(const std::string& label, const std::string& alias, int kind = 2) {
    return std::stoull(
        Value("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label)"
              " VALUES ($1, $4, $2, $3) RETURNING field_id",
              db::Args(Org(), alias, label, kind)));
  }

  // Holds the shared client and returns it by reference, so that set-up can assign it and
  // tear-down can reset it.
  static std::shared_ptr<const services::elements::Client>& LibraryClient() {
    static std::shared_ptr<const services::elements::Client> c;
    return c;
  }
  static std::shared_ptr<const services::users_classifiers::Client>& ListsClient() {
    static std::shared_ptr<const services::users_classifiers::Client> c;
    return c;
  }
};

// The answer of a save that stays where it is: "r" is empty. Adding a classifier or an item
// answers with an address in "r" instead.
const nlohmann::json kItemSaved = nlohmann::json::parse(R"({"s":true,"r":""})");

// Pages and dialogs refuse differently: a page gives status 403, or a redirect for a visitor who
// is not signed in, while a dialog gives a JSON body with FORBIDDEN for both GET and POST.
TEST_F(ListClassifierPages, EveryRouteAsksForTheRightAndDeletingLinksRefuseOtherSites) {
  const std::uint64_t id = Classifier("Склады");
  const std::string c = Id(id);
  const std::string base = "/configurator/classifiers/";
  for (const std::string& page : {base, base + "list/view/" + c + "/"}) {
    EXPECT_EQ(Get(page, plain_).Status(), 403) << page;
    EXPECT_EQ(Get(page, "").Status(), 302) << page;
  }
  const auto forbidden = nlohmann::json::parse(R"({"s":false,"e":"FORBIDDEN"})");
  for (const std::string& form : {base + "add/list/", base + "list/edit/" + c + "/", base + "view-fields/" + c + "/",
                                  base + "add-field/" + c + "/", base + "apply-fields/" + c + "/"}) {
    EXPECT_EQ(Json(Get(form, plain_)), forbidden) << form;
    EXPECT_EQ(Post(form, {{"classifier_name", "Чужой"}}, plain_), forbidden) << form;
  }
  // These links change data on a plain GET. They are sent with the administrator's cookies, so the
  // 403 comes from the cross-site header and not from a lacking right.
  for (const std::string& link : {base + "delete/" + c + "/", base + "list/delete-item/" + c + "/" + Id(1) + "/",
                                  base + "delete-field/" + c + "/" + Id(1) + "/", base + "apply-fields/" + c + "/"}) {
    auto r = Req("GET", link, {}, admin_);
    r.header.Set("Host", "tolm.test");
    r.header.Set("Sec-Fetch-Site", "cross-site");
    EXPECT_EQ(Serve(*app_, r).Status(), 403) << link;
  }
  // None of the refused requests may have left a trace: the name is not "Чужой" and the row is not
  // marked as deleted.
  EXPECT_EQ(Value("SELECT classifier_name || ' ' || is_deleted FROM user_classifiers.classifiers"), "Склады false");
  // The same delete link now goes through without the cross-site header. The row is kept and
  // flagged, not removed.
  EXPECT_EQ(Get(base + "delete/" + c + "/").Header().Get("Location"), base);
  EXPECT_EQ(Value("SELECT is_deleted::text FROM user_classifiers.classifiers"), "true");
}

// The description is bounded in bytes: 127 Cyrillic letters are 254 bytes, 128 are 256.
TEST_F(ListClassifierPages, ANewClassifierNeedsANameAndAShortDescriptionThenShowsItsAttributes) {
  const std::string add = "/configurator/classifiers/add/list/";
  auto form = Json(Get(add));
  EXPECT_EQ(form["t"], "Добавить классификатор");
  ASSERT_EQ(form["e"].size(), 2u) << form.dump();

  std::string long_text, short_text;
  // Each letter takes two bytes in UTF-8, so these lengths fall on either side of the 255 limit
  // named in the message.
  for (int i = 0; i < 128; ++i) long_text += "ж";
  for (int i = 0; i < 127; ++i) short_text += "ж";
  struct Case {
    std::string name, description;
    int at;  // the input with the message, -1 when saved
    const char* message;
  };
  for (const Case& c : std::vector<Case>{{"", "", 0, "Поле не должно быть пустым"},
                                         {"Склады", long_text, 1, "должно быть от 0 до 255"}}) {
    auto answer = Post(add, {{"classifier_name", c.name}, {"classifier_description", c.description}});
    // The position picks the input that must carry the message: 0 is the name and 1 the
    // description.
    EXPECT_EQ(answer["e"][c.at]["er"], c.message) << answer.dump();
  }
  EXPECT_EQ(Value("SELECT count(*) FROM user_classifiers.classifiers"), "0");

  auto saved = Post(add, {{"classifier_name", "Склады"}, {"classifier_description", short_text}});
  ASSERT_EQ(saved["s"], true) << saved.dump();
  // The refused posts above stored nothing, so the table has a single row and the query needs no
  // condition.
  const std::uint64_t id = std::stoull(Value("SELECT classifier_id FROM user_classifiers.classifiers"));
  // A new classifier has no attributes yet, so the answer leads to the page where they are added.
  EXPECT_EQ(saved["r"], "/configurator/classifiers/view-fields/" + Id(id) + "/");
  // 254 bytes show that the whole text was stored, not a shortened one.
  EXPECT_EQ(Value("SELECT octet_length(classifier_description) FROM user_classifiers.classifiers"), "254");
  auto fields = Get(saved["r"].get<std::string>());
  EXPECT_EQ(fields.Status(), 200);
  EXPECT_TRUE(Contains(fields.Body(), "Атрибуты: Склады"));
  EXPECT_TRUE(Contains(fields.Body(), "Атрибутов пока нет"));

  const std::string edit = "/configurator/classifiers/list/edit/" + Id(id) + "/";
  EXPECT_EQ(Json(Get(edit))["t"], "Данные справочника");
  // The angle brackets are stored as typed and escaped only when a page is drawn, as the list test
  // checks. An empty description is accepted.
  EXPECT_EQ(Post(edit, {{"classifier_name", "Склады <главные>"}, {"classifier_description", ""}}), kItemSaved);
  EXPECT_EQ(Value("SELECT classifier_name FROM user_classifiers.classifiers"), "Склады <главные>");
  // A path part that is not a readable id gets the dialog's general error text.
  EXPECT_EQ(Json(Get("/configurator/classifiers/list/edit/%%%/"))["e"], "Ошибка получения данных");
}

// Four rows cover the cases: two live ones, a deleted one and one of another organisation.
TEST_F(ListClassifierPages, TheListShowsLiveOrDeletedClassifiersNarrowedByName) {
  Classifier("Склады <главные>");
  Classifier("Маршруты");
  Classifier("Старые склады", Org(), true);
  Classifier("Чужие склады", Org() + 1000);
  struct Case {
    std::string query;
    std::vector<std::string> shown, hidden;
  };
  // The encoded query is "склад" in lower case. It finds "Склады", so case is ignored, and it
  // leaves out "Старые склады", which matches by name but is deleted. With d=1 the deleted
  // classifiers replace the live ones instead of joining them.
  for (const Case& c : std::vector<Case>{
           {"", {"Склады &lt;главные&gt;", "Маршруты"}, {"Старые склады", "Чужие", "Склады <главные>"}},
           {"?q=%D1%81%D0%BA%D0%BB%D0%B0%D0%B4", {"Склады &lt;главные&gt;"}, {"Маршруты", "Старые склады"}},
           {"?d=1", {"Старые склады"}, {"Маршруты", "Склады &lt;главные&gt;", "Чужие"}},
       }) {
    auto w = Get("/configurator/classifiers/" + c.query);
    ASSERT_EQ(w.Status(), 200) << c.query;
    for (const auto& text : c.shown) EXPECT_TRUE(Contains(w.Body(), text)) << c.query << ": " << text;
    for (const auto& text : c.hidden) EXPECT_FALSE(Contains(w.Body(), text)) << c.query << ": " << text;
  }
}

// Attributes from the library, applied with the hidden ones marked; items through the applied
// form, paged by ten with the search kept; an item keeps the form it was saved with.
TEST_F(ListClassifierPages, AttributesAppliedMakeTheItemFormAndTheGrid) {
  const std::uint64_t id = Classifier("Склады");
  const std::string c = Id(id);
  const std::uint64_t name = LibraryField("Название склада", "storeNameStoreName01");
  const std::uint64_t code = LibraryField("Код", "storeCodeStoreCode01");
  const std::uint64_t city = LibraryField("Город", "storeCityStoreCity01");

  auto form = Json(Get("/configurator/classifiers/add-field/" + c + "/"));
  EXPECT_EQ(form["t"], "Добавить атрибут");
  ASSERT_EQ(form["e"].size(), 3u) << form.dump();
  // The first input offers the three library fields just created; each option pairs a label with
  // the library id.
  EXPECT_EQ(form["e"][0]["o"].size(), 3u);
  EXPECT_EQ(form["e"][0]["o"][1], (nlohmann::json{{"n", "Код"}, {"v", code}}));
  const std::string add_field = "/configurator/classifiers/add-field/" + c + "/";
  EXPECT_EQ(Post(add_field, {{"field_id", std::to_string(name)}, {"field_order", "1"}, {"label_display", "1"}}),
            kItemSaved);
  // The display mark is not posted for this attribute, which makes it the hidden one in the checks
  // below.
  EXPECT_EQ(Post(add_field, {{"field_id", std::to_string(code)}, {"field_order", "2"}}), kItemSaved);
  // A field that is not the organisation's, or an order past 16 bits, is refused.
  EXPECT_EQ(Post(add_field, {{"field_id", "999999"}, {"field_order", "3"}})["e"], "Ошибка сохранения данных");
  // The largest signed 16-bit number is 32767, so 40000 does not fit. This fails with a different
  // message from the unknown field, and neither post may add an attribute: the item form further
  // down has two inputs.
  EXPECT_EQ(Post(add_field, {{"field_id", std::to_string(city)}, {"field_order", "40000"}})["e"],
            "Ошибка обработки данных");

  // An attribute has an id of its own, separate from that of the library field it refers to. The
  // edit and delete links take this one.
  const std::string attribute =
      Value("SELECT c_field_id FROM user_classifiers.classifiers_fields WHERE field_id = $1", db::Args(code));
  const std::string edit_field = "/configurator/classifiers/edit-field/" + c + "/" + Id(std::stoull(attribute)) + "/";
  auto edit = Json(Get(edit_field));
  EXPECT_EQ(edit["t"], "Изменить атрибут \"Код\"");
  EXPECT_EQ(edit["e"][0]["v"], 2);
  // An unticked checkbox is not sent, so a post with the order alone saves the display mark as
  // false; hence "3 false" below.
  EXPECT_EQ(Post(edit_field, {{"field_order", "3"}}), kItemSaved);
  EXPECT_EQ(Value("SELECT field_order || ' ' || display_label FROM user_classifiers.classifiers_fields"
                  " WHERE field_id = $1",
                  db::Args(code)),
            "3 false");
  auto listed = Get("/configurator/classifiers/view-fields/" + c + "/");
  EXPECT_TRUE(Contains(listed.Body(), "Название склада"));
  EXPECT_TRUE(Contains(listed.Body(), "Текстовое поле"));

  auto applied = Get("/configurator/classifiers/apply-fields/" + c + "/");
  EXPECT_EQ(applied.Status(), 302) << applied.Body();
  EXPECT_EQ(applied.Header().Get("Location"), "/configurator/classifiers/");
  // Applying writes the attributes into the classifier as JSON. Each element is reduced to its
  // name and its "da" mark, and the sort by name makes the comparison independent of the stored
  // order. A missing mark counts as false.
  EXPECT_EQ(Value("SELECT string_agg(concat_ws(' ', e->>'n', coalesce(e->>'da', 'false')), '; ' ORDER BY e->>'n')"
                  " FROM user_classifiers.classifiers, json_array_elements(elements_meta::json) e"),
            "storeCodeStoreCode01 true; storeNameStoreName01 false");

  const std::string add_item = "/configurator/classifiers/list/add-item/" + c + "/";
  auto item_form = Json(Get(add_item));
  EXPECT_EQ(item_form["t"], "Добавить");
  EXPECT_EQ(item_form["b"], "Добавить");
  ASSERT_EQ(item_form["e"].size(), 2u) << item_form.dump();
  // Items are named "Склад 101" to "Склад 115" with codes K1 to K15. At ten to a page the first
  // ends at 110, and the second holds 111 to 115.
  for (int i = 1; i <= 15; ++i) {
    auto answer =
        PostItem(add_item, {{"Название склада", "Склад " + std::to_string(100 + i)}, {"Код", "K" + std::to_string(i)}});
    ASSERT_EQ(answer, nlohmann::json::parse(R"({"s":true,"r":"/configurator/classifiers/list/view/)" + c + "/\"}"))
        << answer.dump();
  }
  auto first = Get("/configurator/classifiers/list/view/" + c + "/");
  ASSERT_EQ(first.Status(), 200);
  EXPECT_TRUE(Contains(first.Body(), "<th scope=\"col\">Название склада</th>"));
  EXPECT_TRUE(Contains(first.Body(), "Склад 110"));
  EXPECT_FALSE(Contains(first.Body(), "Склад 111"));
  // All fifteen names match the query, so the second page has the same rows as without a search.
  // What matters is the link back to the first page, which must keep the query and drops the page
  // part.
  auto second = Get("/configurator/classifiers/list/view/" + c + "/page/2/?q=%D1%81%D0%BA%D0%BB%D0%B0%D0%B4");
  EXPECT_TRUE(Contains(second.Body(), "Склад 111"));
  EXPECT_TRUE(Contains(second.Body(), "Склад 115"));
  EXPECT_FALSE(Contains(second.Body(), "Склад 110"));
  EXPECT_TRUE(Contains(
      second.Body(), "href=\"/configurator/classifiers/list/view/" + c + "/?q=%D1%81%D0%BA%D0%BB%D0%B0%D0%B4\">1</a>"))
      << second.Body();
  // The code column is marked hidden, yet its value is still searched, and "k12" finds "K12".
  // Among K1 to K15 no other code contains it.
  auto found = Get("/configurator/classifiers/list/view/" + c + "/?q=k12");
  EXPECT_TRUE(Contains(found.Body(), "Склад 112"));
  EXPECT_FALSE(Contains(found.Body(), "Склад 111"));

  // A third attribute applied later leaves the stored items' form as it was.
  EXPECT_EQ(Post(add_field, {{"field_id", std::to_string(city)}, {"field_order", "4"}}), kItemSaved);
  EXPECT_EQ(Get("/configurator/classifiers/apply-fields/" + c + "/").Status(), 302);
  // The form for new items has the third input, while the stored item opened below still shows
  // two.
  EXPECT_EQ(Json(Get(add_item))["e"].size(), 3u);
  // LIKE is case-sensitive, so the pattern is written in lower case as the search text is. The
  // condition on v_xmax picks the current version of the item.
  const std::uint64_t item = std::stoull(
      Value("SELECT item_id FROM user_classifiers.list_items WHERE item_ts_string LIKE '%k12%' AND v_xmax = 0"));
  const std::string edit_item = "/configurator/classifiers/list/edit-item/" + c + "/" + Id(item) + "/";
  auto stored = Json(Get(edit_item));
  EXPECT_EQ(stored["t"], "Редактировать");
  ASSERT_EQ(stored["e"].size(), 2u) << stored.dump();
  EXPECT_EQ(PostItem(edit_item, {{"Название склада", "Склад 112 (новый)"}, {"Код", "K12"}}), kItemSaved);
  EXPECT_TRUE(Contains(Get("/configurator/classifiers/list/view/" + c + "/?q=k12").Body(), "Склад 112 (новый)"));

  // The id is looked up again after the edit rather than reused, because the current version need
  // not be the row found before.
  const std::uint64_t current = std::stoull(
      Value("SELECT item_id FROM user_classifiers.list_items WHERE item_ts_string LIKE '%k12%' AND v_xmax = 0"));
  auto removed = Get("/configurator/classifiers/list/delete-item/" + c + "/" + Id(current) + "/");
  EXPECT_EQ(removed.Header().Get("Location"), "/configurator/classifiers/list/view/" + c + "/");
  EXPECT_TRUE(Contains(Get("/configurator/classifiers/list/view/" + c + "/?q=k12").Body(), "Ничего не найдено"));

  // Removing the attribute deletes its row although it has already been applied to the classifier.
  auto dropped = Get("/configurator/classifiers/delete-field/" + c + "/" + Id(std::stoull(attribute)) + "/");
  EXPECT_EQ(dropped.Header().Get("Location"), "/configurator/classifiers/view-fields/" + c + "/");
  EXPECT_EQ(Value("SELECT count(*) FROM user_classifiers.classifiers_fields WHERE field_id = $1", db::Args(code)), "0");
}

// Every text of the dialogs and of an item is bounded, a value holding U+0000 or a number
// that does not read gets its field's message, and nothing of a refused form is stored.
TEST_F(ListClassifierPages, OverlongNulAndUnreadableValuesGetTheirFieldsMessage) {
  using controller::configurator::user_classifiers::kAttributeTwice;
  using controller::configurator::user_classifiers::kNotNumber;
  const std::string kNul = "Поле содержит недопустимый символ U+0000";
  // The length is given because a constructor from a bare literal would stop at the NUL. Seven
  // bytes are three two-byte letters and the NUL itself.
  const std::string with_nul("Скл\0ад", 7);
  // Builds text from two-byte letters, which tells a limit in characters from one in bytes. 250 of
  // them are 500 bytes and are still accepted as a name, so that limit counts characters, unlike
  // the one on the description.
  auto letters = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "ж";
    return out;
  };

  const std::string add = "/configurator/classifiers/add/list/";
  struct DialogCase {
    std::string name;
    const char* message;
  };
  for (const DialogCase& c : std::vector<DialogCase>{{letters(251), "Не более 250 символов"},
                                                     {std::string(100 * 1024, 'x'), "Не более 250 символов"},
                                                     {with_nul, kNul.c_str()}}) {
    auto answer = Post(add, {{"classifier_name", c.name}, {"classifier_description", ""}});
    // A general failure answers with a text in "e", and indexing that as a list would throw, so
    // the shape is asserted first. The dump is cut because an answer may repeat a value of 100 KB.
    ASSERT_TRUE(answer["e"].is_array()) << answer.dump().substr(0, 300);
    EXPECT_EQ(answer["e"][0]["er"], c.message) << c.name.size();
  }
  EXPECT_EQ(Value("SELECT count(*) FROM user_classifiers.classifiers"), "0");
  // The longest allowed name is saved. This leaves one classifier in the table besides the one the
  // rest of the test works on.
  ASSERT_EQ(Post(add, {{"classifier_name", letters(250)}, {"classifier_description", ""}})["s"], true);

  const std::uint64_t id = Classifier("Склады");
  const std::string c = Id(id);
  const std::uint64_t name = LibraryField("Название", "storeNameStoreName01");
  // The size attribute is of another kind than the default and takes numbers, which is what the
  // refusals of "abc" and "12abc" rest on.
  const std::uint64_t size = LibraryField("Площадь", "storeSizeStoreSize01", 15);
  const std::string add_field = "/configurator/classifiers/add-field/" + c + "/";
  ASSERT_EQ(Post(add_field, {{"field_id", std::to_string(name)}, {"field_order", "1"}, {"label_display", "1"}}),
            kItemSaved);
  ASSERT_EQ(Post(add_field, {{"field_id", std::to_string(size)}, {"field_order", "2"}, {"label_display", "1"}}),
            kItemSaved);
  // The same library field again is named as such, not an internal error.
  auto twice = Post(add_field, {{"field_id", std::to_string(name)}, {"field_order", "3"}});
  // The message has to sit on an input, here the choice of field, and not come as the dialog's
  // general error.
  ASSERT_TRUE(twice["e"].is_array()) << twice.dump();
  EXPECT_EQ(twice["e"][0]["er"], kAttributeTwice);
  EXPECT_EQ(Value("SELECT count(*) FROM user_classifiers.classifiers_fields"), "2");
  // The item form is made from the applied attributes, so this has to come before any item is
  // posted.
  ASSERT_EQ(Get("/configurator/classifiers/apply-fields/" + c + "/").Status(), 302);

  const std::string add_item = "/configurator/classifiers/list/add-item/" + c + "/";
  struct ItemCase {
    std::string name, size;
    const char* label;  // of the input with the message
    std::string message;
  };
  // Each case spoils one of the two values and keeps the other valid, so the label says which
  // input must complain. "12abc" shows that leading digits are not enough, and "1,2,3" that a
  // comma cannot be repeated.
  for (const ItemCase& k : std::vector<ItemCase>{
           {std::string(100 * 1024, 'x'), "1", "Название", "Не более 1000 символов"},
           {letters(1001), "1", "Название", "Не более 1000 символов"},
           {with_nul, "1", "Название", kNul},
           {"Склад", "abc", "Площадь", std::string(kNotNumber)},
           {"Склад", "12abc", "Площадь", std::string(kNotNumber)},
           {"Склад", "1,2,3", "Площадь", std::string(kNotNumber)},
       }) {
    auto answer = PostItem(add_item, {{"Название", k.name}, {"Площадь", k.size}});
    ASSERT_TRUE(answer["e"].is_array()) << answer.dump().substr(0, 300);
    // Without this flag a case would pass unnoticed when the answer holds no input with the
    // expected label.
    bool found = false;
    for (const auto& e : answer["e"])
      if (e["l"] == k.label) {
        found = true;
        EXPECT_EQ(e["er"], k.message) << k.name.substr(0, 20) << " / " << k.size;
      }
    EXPECT_TRUE(found) << answer.dump().substr(0, 300);
  }
  EXPECT_EQ(Value("SELECT count(*) FROM user_classifiers.list_items"), "0");

  // The bounds themselves, and numbers as people write them, are saved.
  const std::string saved_to = "/configurator/classifiers/list/view/" + c + "/";
  // A thousand letters sit exactly on the limit. In the number the space groups digits and the
  // comma marks decimals, so "-1 234,5" is stored as -1234.5.
  EXPECT_EQ(PostItem(add_item, {{"Название", letters(1000)}, {"Площадь", "-1 234,5"}}),
            nlohmann::json({{"s", true}, {"r", saved_to}}));
  // An empty number is allowed and is not treated as unreadable.
  EXPECT_EQ(PostItem(add_item, {{"Название", "Пустой"}, {"Площадь", ""}}),
            nlohmann::json({{"s", true}, {"r", saved_to}}));
  EXPECT_EQ(Value("SELECT count(*) FROM user_classifiers.list_items"), "2");
  // The lowest id is the first item saved, the one with the grouped number.
  EXPECT_TRUE(
      Contains(Value("SELECT item_view_meta FROM user_classifiers.list_items ORDER BY item_id LIMIT 1"), "-1234.5"));
}

// A classifier of another organisation gives an ordinary page with no items and without its name,
// so the answer does not reveal that it exists. The dialog for adding an item answers with the
// same error text that an unreadable id gets in the edit dialog.
TEST_F(ListClassifierPages, AnotherOrganisationsClassifierShowsNoItems) {
  const std::uint64_t foreign = Classifier("Чужие склады", Org() + 1000);
  auto w = Get("/configurator/classifiers/list/view/" + Id(foreign) + "/");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "Элементов пока нет"));
  EXPECT_FALSE(Contains(w.Body(), "Чужие склады"));
  EXPECT_EQ(Json(Get("/configurator/classifiers/list/add-item/" + Id(foreign) + "/"))["e"], "Ошибка получения данных");
}

}  // namespace
