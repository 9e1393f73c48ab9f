#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "components/nomenclature/hooks.h"
#include "components/nomenclature/nomenclature.h"
#include "components/okei/okei.h"
#include "components/okpd2/okpd2.h"
#include "controller/classifiers/classifiers.h"
#include "controller/configurator/classifiers/nomenclature/nomenclature.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/hash/hash.h"
#include "server/vezede/vezede.h"
#include "support/matchers.h"

namespace {

using controllertest::Contains;
using controllertest::Req;
using controllertest::Serve;
using testsupport::IsOk;
namespace nomenclature_pages = controller::configurator::classifiers::nomenclature;

class ClassifierPages : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::LoadSite([](const std::string& name) {
      return controllertest::LayoutTemplate(name) || name.starts_with("configurator/classifiers/nomenclature/") ||
             name.starts_with("form/");
    });
  }
  static void TearDownTestSuite() {
    app_.reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_THAT(Pool().Exec("DELETE FROM okpd2.items"), IsOk());
    ASSERT_THAT(Pool().Exec("DELETE FROM nomenclature.items"), IsOk());
    // Twelve positions: the last one is id 12.
    auto positions = components::okpd2::ParseImport(
        "A;Сельское хозяйство\n01;Растениеводство\n01.1;Однолетние\n01.11;Зерновые\n01.12;Рис\n01.13;Овощи\n"
        "02;Лесоводство\n02.1;Лесоводство прочее\nB;Добыча\n05;Уголь\n06;Нефть\n06.1;Нефть сырая\n");
    ASSERT_THAT(positions, IsOk());
    ASSERT_THAT(components::okpd2::Import(Pool(), components::okpd2::Schema::kOKPD2, *positions), IsOk());
    ASSERT_THAT(components::okpd2::Import(Pool(), components::okpd2::Schema::kOKVED2, *positions), IsOk());
    auto conn = Pool().Acquire();
    ASSERT_THAT(conn, IsOk());
    ASSERT_THAT(components::okei::SeedUnits(*conn), IsOk());
    if (admin_.empty()) admin_ = SignIn("admin");
    if (plain_.empty()) plain_ = SignIn("plain");
    ASSERT_FALSE(admin_.empty() || plain_.empty());
    if (!app_) {
      auto deps = controllertest::PageDeps(site_);
      deps.clients.auth = Client();
      deps.pool = Pool();
      deps.binder = server::NewBinder();
      deps.form_hooks = std::make_shared<const lib::form::Hooks>(components::nomenclature::WithClassifiers({}, Pool()));
      auto rows = controller::classifiers::Routes(deps);
      auto pages = nomenclature_pages::Routes(deps);
      rows.insert(rows.end(), pages.begin(), pages.end());
      app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, std::move(rows)));
    }
  }

  static http::Response Call(std::string method, std::string target, std::string body = {},
                             const std::string& cookies = admin_) {
    return Serve(*app_, Req(std::move(method), std::move(target), std::move(body), cookies));
  }

  static nlohmann::json Json(const http::Response& w) { return nlohmann::json::parse(w.Body(), nullptr, false); }

  // The ids of a picker answer, nested as [id, [children]], with "*" after a selected one.
  static nlohmann::json Shape(const nlohmann::json& items) {
    auto out = nlohmann::json::array();
    if (!items.is_array()) return out;
    for (const auto& i : items) {
      nlohmann::json id =
          i.value("selected", false) ? nlohmann::json(std::to_string(i["item_id"].get<int>()) + "*") : i["item_id"];
      out.push_back(i.contains("items") ? nlohmann::json{id, Shape(i["items"])} : id);
    }
    return out;
  }

  // The item page's input name of a field.
  static std::string Item(std::string_view field) {
    return lib::hash::MD5(std::string(field) + std::string(nomenclature_pages::kItemSalt));
  }

  std::uint64_t LastItem() {
    auto rows = Pool().Exec("SELECT coalesce(max(item_id), 0) AS id FROM nomenclature.items");
    EXPECT_THAT(rows, IsOk());
    return rows ? std::stoull((*rows)[0].Text("id")) : 0;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::unique_ptr<diverere::App> app_;
  static inline std::string admin_, plain_;
};

TEST_F(ClassifierPages, PickerAnswers) {
  struct Case {
    std::string name, method, target, body, shape;  // shape "": an empty answer
  } cases[] = {
      {"chosen ids: only decimal 16-bit ones count", "POST", "/classifiers/okpd2/",
       "v%5B%5D=12&v%5B%5D=x&v%5B%5D=70000", "[1,[9,[[11,[\"12*\"]]]]]"},
      {"no chosen ids: the sections", "POST", "/classifiers/okpd2/", "", "[1,9]"},
      {"only unreadable ids: the sections", "POST", "/classifiers/okpd2/", "v%5B%5D=-1&v%5B%5D=1e3", "[1,9]"},
      {"a GET without a query", "GET", "/classifiers/okpd2/", "", ""},
      {"an empty query counts as none", "GET", "/classifiers/okved2/?q=", "", ""},
      {"an empty query on a POST", "POST", "/classifiers/okved2/?q=", "", "[1,9]"},
      {"a search", "GET", "/classifiers/okpd2/?q=%D1%80%D0%B8%D1%81", "", "[[1,[[2,[[3,[5]]]]]]]"},
      {"a search that finds nothing", "GET", "/classifiers/okved2/?q=zzz", "", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Call(c.method, c.target, c.body);
    ASSERT_EQ(w.Status(), 200);
    if (c.shape.empty()) {
      EXPECT_EQ(w.Body(), "");
      continue;
    }
    auto j = Json(w);
    ASSERT_TRUE(j.is_object()) << w.Body();
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(Shape(j["items"]), nlohmann::json::parse(c.shape)) << w.Body();
  }
  auto title = Json(Call("POST", "/classifiers/okved2/"));
  EXPECT_EQ(title["title"], "ОКВЭД");
  EXPECT_EQ(title["button"], "Выбрать");
  EXPECT_EQ(Json(Call("POST", "/classifiers/okpd2/"))["title"], "ОКПД2");
}

TEST_F(ClassifierPages, ChildrenAndGuards) {
  auto children = Json(Call("GET", "/classifiers/okpd2/item/2/"));
  ASSERT_TRUE(children.is_array());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]["label"], "01.1 Однолетние");
  EXPECT_EQ(children[0]["is_node"], true);
  // A node that is not a number is node 0: the sections.
  auto top = Json(Call("GET", "/classifiers/okved2/item/x/"));
  ASSERT_TRUE(top.is_array());
  EXPECT_EQ(top.size(), 2u);

  auto json_guard = Call("GET", "/classifiers/okpd2/item/2/", {}, "");
  EXPECT_EQ(Json(json_guard), nlohmann::json::parse(R"({"s":false,"e":"NOT_AUTHORISED"})"));
  auto page_guard = Call("GET", "/classifiers/okved2/?q=x", {}, "");
  EXPECT_EQ(page_guard.Status(), 302);
  EXPECT_TRUE(page_guard.Header().Get("Location").starts_with("/login/?url=")) << page_guard.Header().Get("Location");
  // The nomenclature pages ask for their right.
  EXPECT_EQ(Call("GET", "/configurator/classifiers/nomenclature/", {}, plain_).Status(), 403);
}

// The browser opening a picker's or a dialog's address itself is sent to the page that hosts
// it; the page scripts' requests, and browsers that say nothing of the request's kind, are
// answered in place.
TEST_F(ClassifierPages, DirectVisitsLandOnTheHostPage) {
  struct Case {
    std::string name, method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string location;  // empty: answered in place
  };
  const std::pair<std::string, std::string> navigate{"Sec-Fetch-Mode", "navigate"};
  const std::pair<std::string, std::string> html{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"};
  const std::string tree = "/configurator/classifiers/nomenclature/";
  const std::vector<Case> cases = {
      {"picker tree", "GET", "/classifiers/nomenclature/", {navigate}, "/testform/"},
      {"picker search", "GET", "/classifiers/okpd2/?q=x", {navigate, html}, "/testform/"},
      {"children", "GET", "/classifiers/okved2/item/2/", {navigate}, "/testform/"},
      {"item details", "GET", "/classifiers/nomenclature/item_details/1/", {navigate}, "/testform/"},
      {"no fetch metadata, HTML wanted", "GET", "/classifiers/okpd2/item/2/", {html}, "/testform/"},
      {"group dialog", "GET", tree + "add-category/", {navigate}, tree},
      {"tree children", "GET", tree + "item/1/", {navigate}, tree},
      {"the script's fetch", "GET", "/classifiers/okpd2/item/2/", {{"Sec-Fetch-Mode", "cors"}, html}, ""},
      {"the dialog script's request",
       "GET",
       tree + "add-category/",
       {html, {"X-Requested-With", "XMLHttpRequest"}},
       ""},
      {"a form posted by navigation", "POST", "/classifiers/okpd2/", {navigate}, ""},
      {"no headers at all", "GET", "/classifiers/okpd2/item/2/", {}, ""},
  };
  for (const auto& c : cases) {
    auto r = Req(c.method, c.target, {}, admin_);
    for (const auto& [k, v] : c.headers) r.header.Set(k, v);
    auto w = Serve(*app_, std::move(r));
    if (c.location.empty()) {
      EXPECT_EQ(w.Status(), 200) << c.name;
      EXPECT_TRUE(w.Header().Get("Location").empty()) << c.name;
    } else {
      EXPECT_EQ(w.Status(), 302) << c.name;
      EXPECT_EQ(w.Header().Get("Location"), c.location) << c.name;
    }
  }
}

TEST_F(ClassifierPages, NomenclatureOfAnotherOrganisationIsNotFound) {
  components::nomenclature::Nomenclature store(Pool());
  ASSERT_THAT(store.AddCategory(Organisation().org + 1000, "Чужая группа"), IsOk());
  const auto group = LastItem();
  ASSERT_THAT(store.Add(Organisation().org + 1000, group, {.name = "Чужой товар"}), IsOk());
  const auto item = LastItem();
  auto details = Json(Call("GET", "/classifiers/nomenclature/item_details/" + std::to_string(item) + "/"));
  EXPECT_EQ(details, nlohmann::json::parse(R"({"s":false,"e":"Ошибка получения данных","d":"NOT_FOUND"})"));
  auto children = Json(Call("GET", "/classifiers/nomenclature/item/" + std::to_string(group) + "/"));
  EXPECT_TRUE(children.is_array() && children.empty()) << children;
  auto edit = Call("GET", "/configurator/classifiers/nomenclature/edit-item/" + std::to_string(item) + "/");
  EXPECT_EQ(edit.Status(), 404);
  auto removed =
      Json(Call("POST", "/configurator/classifiers/nomenclature/item/delete/", "id=" + std::to_string(item)));
  EXPECT_EQ(removed["e"], "Ошибка сохранения данных");
  EXPECT_EQ(removed["d"], "NOT_FOUND");
  auto posted = Call("POST", "/classifiers/nomenclature/", "v=" + std::to_string(item));
  EXPECT_EQ(Shape(Json(posted)["items"]), nlohmann::json::array());
}

TEST_F(ClassifierPages, NomenclatureEditing) {
  const std::string base = "/configurator/classifiers/nomenclature/";
  const std::string group_input = server::MD5Hex("name" + SessionOf(admin_));
  // A group through its dialog: an empty name is refused, a name is saved.
  auto refused = Json(Call("POST", base + "add-category/", group_input + "="));
  ASSERT_EQ(refused["s"], true);
  EXPECT_THAT(refused.dump(), ::testing::HasSubstr("Поле не должно быть пустым"));
  auto added = Json(Call("POST", base + "add-category/", group_input + "=%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0"));
  EXPECT_EQ(added, nlohmann::json::parse(R"({"s":true,"r":""})"));
  const auto group = LastItem();
  auto index = Call("GET", base);
  ASSERT_EQ(index.Status(), 200);
  EXPECT_TRUE(Contains(index.Body(), "Группа"));
  EXPECT_EQ(Json(Call("GET", base + "?q=%D0%B3%D1%80%D1%83%D0%BF"))["title"], "Номенклатура");

  // An item with a unit and an OKPD2 entry.
  auto post_item = [&](const std::string& target, const std::string& name, const std::string& reference) {
    return Call("POST", target,
                Item("name") + "=" + controllertest::Escape(name) + "&" + Item("reference") + "=" +
                    controllertest::Escape(reference) + "&" + Item("OKEI") + "=4&" + Item("OKDP2") + "%5B%5D=5&" +
                    Item("OKDP2") + "%5B%5D=&" + Item("OKVED") + "%5B%5D=");
  };
  auto saved = post_item(base + "add-item/" + std::to_string(group) + "/", "Рис круглый", "RICE-1");
  ASSERT_EQ(saved.Status(), 302) << saved.Body();
  EXPECT_EQ(saved.Header().Get("Location"), "/configurator/classifiers/nomenclature");
  const auto item = LastItem();
  components::nomenclature::Nomenclature store(Pool());
  auto stored = store.GetItem(Organisation().org, item);
  ASSERT_THAT(stored, IsOk());
  EXPECT_EQ(stored->OKEI, 4u);
  EXPECT_EQ(stored->OKPD2.Items(), std::vector<std::uint16_t>{5});

  struct Case {
    std::string name, target, reference, message;  // message "": saved
  } cases[] = {
      {"another item may not take the reference in any case", base + "add-item/" + std::to_string(group) + "/",
       "rice-1", std::string(nomenclature_pages::kTaken)},
      {"an empty reference on adding", base + "add-item/" + std::to_string(group) + "/", "", ""},
      {"editing keeps its own reference", base + "edit-item/" + std::to_string(item) + "/", "RICE-1", ""},
      {"editing may not clear the reference", base + "edit-item/" + std::to_string(item) + "/", "",
       "Поле не должно быть пустым"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = post_item(c.target, "Рис", c.reference);
    if (c.message.empty()) {
      EXPECT_EQ(w.Status(), 302) << w.Body();
    } else {
      EXPECT_EQ(w.Status(), 200);
      EXPECT_TRUE(Contains(w.Body(), c.message)) << w.Body();
    }
  }
  // An item under something that is not a group of the organisation is refused.
  EXPECT_NE(post_item(base + "add-item/" + std::to_string(item) + "/", "Вложенный", "").Status(), 302);

  // Deleting: a body id that is no number asks for item 0.
  auto zero = Json(Call("POST", base + "item/delete/", "id=abc"));
  EXPECT_EQ(zero["d"], "NOT_FOUND");
  EXPECT_EQ(Json(Call("POST", base + "item/delete/", "id=" + std::to_string(group))),
            nlohmann::json::parse(R"({"s":true,"r":""})"));
  EXPECT_THAT(store.GetItem(Organisation().org, item), testsupport::IsError("NOT_FOUND"));
}

}  // namespace
