/*
 * Drives the role and group pages end to end: a request built in memory goes through the mounted
 * routes to a rights service over a database, and the checks read both the answer and the stored
 * rows. Templates, rights client and administrator session are static and shared by the suite,
 * while SetUp builds a new application for each test. Tests seed rows by SQL with ResetRoles and
 * ResetGroups, then act through Get, GetJson or Post. Post depends on the session SetUp obtained,
 * because input names are salted with it. Rows of a second organisation, 1000 above the test's
 * own, show that organisations stay apart.
 */
#include "controller/configurator/rights/rights.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/crypto/url/url.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "services/rights/server.h"

namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;

// The templates of these pages with the layout and error pages they use; "EncryptURL"
// scrambles ids as the application's filter does.
std::shared_ptr<const diverere::render::Site> RightsPagesSite() {
  return controllertest::LoadSite(
      [](const std::string& name) {
        // The filter decides by name which templates are loaded. A page that starts to include a
        // template outside the layout set and this directory needs the condition widened.
        return controllertest::LayoutTemplate(name) || name.starts_with("configurator/rights/");
      },
      {controllertest::RegisterEncryptURL});
}

// The auth and rights services over one organisation; the pages served as start-up mounts them.
class RightsPages : public controllertest::PageSuite {
 protected:
  // The client is published only when AddService returned a service. Otherwise RightsClient()
  // stays null and the assertion in SetUp fails each test, instead of a null client being used
  // inside a handler.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = RightsPagesSite();
    auto service = AddService("rights", [](lib::rpc::Listener& l) { services::rights::InitServer(Pool(), l, {}); });
    if (service) RightsClient() = std::make_shared<const services::rights::Client>(service);
  }

  static void TearDownTestSuite() {
    // Client and templates are released before the base class takes down what they were built on,
    // the reverse of the set-up order.
    RightsClient().reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function alone, so it has to
    // be looked up here before the clients are touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(RightsClient());
    // The first test to get here signs in and the later ones reuse the cookies. Post and Input
    // take their salt from this session, so an empty value would make their field names wrong;
    // hence the assertion that follows.
    if (admin_.empty()) admin_ = SignIn("admin");
    ASSERT_FALSE(admin_.empty());
    // The clients must be set before the next statement, which hands deps to both Routes and
    // PageApp.
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.rights = RightsClient();
    app_ =
        std::make_unique<diverere::App>(controllertest::PageApp(deps, controller::configurator::rights::Routes(deps)));
  }

  // Empty cookies stand for a visitor who is not signed in.
  http::Response Get(const std::string& target, const std::string& cookies) const {
    return Serve(*app_, Req("GET", target, {}, cookies));
  }

  nlohmann::json GetJson(const std::string& target) const { return Json(Get(target, admin_)); }

  // Posts the form as the page script does: every value under the field's input name,
  // lists under the name followed by "[]".
  nlohmann::json Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields) const {
    std::string body;
    // The salt has to come from the same session whose cookies accompany the request, or the
    // server would look for other input names than those posted.
    const std::string salt = SessionOf(admin_);
    // Fields are a list of pairs, not a map, so a name may repeat and the order is kept. Three
    // "role_rights[]" entries post three values in the given order, which the save test relies on.
    for (const auto& [name, value] : fields) {
      const bool list = name.ends_with("[]");
      // The "[]" is cut off before the name is salted and put back afterwards: "role_rights[]"
      // becomes InputName("role_rights" + salt) followed by "[]". That keeps it equal to
      // Input("role_rights"), the name the form itself announces.
      const std::string input = controllertest::InputName(list ? name.substr(0, name.size() - 2) + salt : name + salt);
      if (!body.empty()) body += '&';
      body += controllertest::Escape(list ? input + "[]" : input) + "=" + controllertest::Escape(value);
    }
    return Json(Serve(*app_, Req("POST", target, body, admin_)));
  }

  // Gives the name a form element must carry for this field. It is valid only for answers fetched
  // with the administrator's cookies, as another session has another salt.
  static std::string Input(std::string_view field) {
    return controllertest::InputName(std::string(field) + SessionOf(admin_));
  }

  // One value of the first row the query answers, as text.
  static std::string One(std::string_view sql, const db::Params& p = {}) {
    // Three outcomes look alike to a careless caller: a failed query records a test failure and
    // gives "", no rows gives "" without a failure, and an SQL NULL gives "NULL". Callers that
    // pass the result to std::stoull get an exception on the first two.
    auto rows = Pool().Exec(sql, p);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().Text());
    if (!rows || rows->Empty()) return "";
    return std::string((*rows)[0][0].value_or("NULL"));
  }

  static std::uint64_t Org() { return Organisation().org; }

  // Leaves the organisation with exactly these roles (or groups); answers their ids in order.
  static std::vector<std::uint64_t> ResetRoles(const std::vector<std::string>& names) {
    // The delete may match nothing; One then gives "" and records no failure. It is limited to the
    // test's organisation, so rows other tests put under a foreign one survive.
    One("DELETE FROM rights.roles WHERE organization_id = $1 RETURNING 1", db::Args(Org()));
    std::vector<std::uint64_t> ids;
    // One insert per name keeps ids in step with names, so index 0 belongs to the first name. The
    // description becomes "о " plus the name, which the edit form test expects back as "о
    // Закупщик".
    for (const auto& n : names)
      ids.push_back(
          std::stoull(One("INSERT INTO rights.roles (organization_id, role_name, role_description, role_rights)"
                          " VALUES ($1, $2, 'о ' || $2, '{5000,5001}') RETURNING role_id",
                          db::Args(Org(), n))));
    return ids;
  }
  static std::vector<std::uint64_t> ResetGroups(const std::vector<std::string>& names) {
    // Works as ResetRoles does, except that new groups hold no roles. Deleting roles does not go
    // through here, so a test that resets both gets two independent wipes.
    One("DELETE FROM rights.groups WHERE organization_id = $1 RETURNING 1", db::Args(Org()));
    std::vector<std::uint64_t> ids;
    for (const auto& n : names)
      ids.push_back(
          std::stoull(One("INSERT INTO rights.groups (organization_id, group_name, group_description, group_roles)"
                          " VALUES ($1, $2, 'о ' || $2, '{}') RETURNING group_id",
                          db::Args(Org(), n))));
    return ids;
  }

  // The names in the first column of a list page, in order.
  static std::vector<std::string> Rows(const std::string& body) {
    // The search is tied to this exact markup. If the cell's class changes, the result is an empty
    // vector and comparisons with named rows fail.
    static constexpr std::string_view kCell = "<td class=\"fw-semibold\">";
    std::vector<std::string> out;
    // Each turn moves the position past the marker before the next search, so a cell is not found
    // twice. The text is taken raw, with any HTML escaping still in it.
    for (auto at = body.find(kCell); at != std::string::npos; at = body.find(kCell, at)) {
      at += kCell.size();
      out.push_back(body.substr(at, body.find("</td>", at) - at));
    }
    return out;
  }

  // Both ends are included and numbers are padded to two digits: prefix "Роль " from 1 to 3 gives
  // "Роль 01", "Роль 02", "Роль 03". The padding makes text order agree with number order up to
  // 99.
  static std::vector<std::string> Numbered(std::string_view prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(fmt::format("{}{:02}", prefix, i));
    return out;
  }

  // Returns a reference to the static pointer, so the suite's set-up can assign it and the
  // tear-down can reset it through the same call.
  static std::shared_ptr<const services::rights::Client>& RightsClient() {
    static std::shared_ptr<const services::rights::Client> c;
    return c;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::string admin_;  // the administrator's cookies, one session for the suite
  std::unique_ptr<diverere::App> app_;
};

TEST_F(RightsPages, GuardsAskForTheEditRight) {
  const std::string plain = SignIn("plain");  // signed in, no rights
  ASSERT_FALSE(plain.empty());

  // The start page needs only a session.
  auto w = Get("/configurator/rights/", plain);
  // The plain user passes here but gets 403 from the list pages below, so session and right are
  // told apart.
  EXPECT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "/configurator/rights/roles/"));
  w = Get("/configurator/rights/", "");
  EXPECT_EQ(w.Status(), 302);
  // The login address carries the requested path percent-encoded, each slash as %2F, so that the
  // visitor can be sent back.
  EXPECT_EQ(w.Header().Get("Location"), "/login/?url=%2Fconfigurator%2Frights%2F");

  // A role that really exists is used, so a delete request that slipped past the guard would
  // remove it and show up in the final count.
  const std::string id = Ids().EncryptURLUint(ResetRoles({"охраняемая"})[0]);
  for (const std::string& page :
       std::vector<std::string>{"/configurator/rights/groups/", "/configurator/rights/roles/page/2/",
                                "/configurator/rights/roles/delete/" + id + "/"}) {
    EXPECT_EQ(Get(page, plain).Status(), 403) << page;
    EXPECT_EQ(Get(page, "").Status(), 302) << page;
  }
  // The form addresses answer refusals as JSON with "s" false and a code in "e", unlike the list
  // and delete pages above, which use status 403 and a redirect.
  for (const std::string& form :
       std::vector<std::string>{"/configurator/rights/groups/add/", "/configurator/rights/roles/edit/" + id + "/"}) {
    EXPECT_EQ(Json(Get(form, plain)), nlohmann::json::parse(R"({"s":false,"e":"FORBIDDEN"})")) << form;
    EXPECT_EQ(Json(Get(form, "")), nlohmann::json::parse(R"({"s":false,"e":"NOT_AUTHORISED"})")) << form;
  }
  // The delete address was requested twice above, once without the right and once without a
  // session. The one role being still there proves that neither request reached the service's
  // delete.
  EXPECT_EQ(One("SELECT count(*) FROM rights.roles WHERE organization_id = $1", db::Args(Org())), "1");
}

TEST_F(RightsPages, ListsArePagedByTen) {
  // 25 rows at ten a page make pages of 10, 10 and 5. Names are inserted in ascending order, so
  // ids and names sort alike and the expected rows hold for either ordering.
  ResetGroups(Numbered("Группа ", 1, 25));
  ResetRoles(Numbered("Роль ", 1, 25));
  // The rows are number suffixes; the list's own prefix is added later, so one table serves both
  // lists. Edge pages: "x" counts as page 1; 0 shows the first rows but its next link is 0 + 1,
  // "page/1"; page 4 lies past the end, so it is empty, has a previous link to 3 and no next one.
  // These two links have no closing slash, whereas the numbered links do.
  struct Case {
    std::string page;  // after the list's base path
    std::vector<std::string> rows;
    std::string prev, next;  // links; "" when absent
  } cases[] = {
      {"", Numbered("", 1, 10), "", "page/2"},
      {"page/1/", Numbered("", 1, 10), "", "page/2"},
      {"page/0/", Numbered("", 1, 10), "", "page/1"},
      {"page/x/", Numbered("", 1, 10), "", "page/2"},
      {"page/2/", Numbered("", 11, 20), "page/1", "page/3"},
      {"page/3/", Numbered("", 21, 25), "page/2", ""},
      {"page/4/", {}, "page/3", ""},
  };
  for (const auto& [list, prefix] : {std::pair{"groups", "Группа "}, std::pair{"roles", "Роль "}}) {
    const std::string base = std::string("/configurator/rights/") + list + "/";
    for (const auto& c : cases) {
      SCOPED_TRACE(base + c.page);
      auto w = Get(base + c.page, admin_);
      ASSERT_EQ(w.Status(), 200);
      std::vector<std::string> expected;
      // Turns a suffix into the full name, for instance "11" into "Группа 11" on the second page
      // of groups.
      for (const auto& n : c.rows) expected.push_back(prefix + n);
      EXPECT_EQ(Rows(w.Body()), expected);
      EXPECT_TRUE(Contains(w.Body(), "Всего: 25"));
      // Comparing two booleans covers both cases in one line: a link named in the table must be
      // present, and where the table has "" the arrow must not point at the bare list address.
      EXPECT_EQ(Contains(w.Body(), "href=\"" + base + c.prev + "\" aria-label=\"Предыдущая\""), !c.prev.empty());
      EXPECT_EQ(Contains(w.Body(), "href=\"" + base + c.next + "\" aria-label=\"Следующая\""), !c.next.empty());
      // Three page links, the first on the base path itself.
      EXPECT_TRUE(Contains(w.Body(), "href=\"" + base + "\">1</a>"));
      EXPECT_TRUE(Contains(w.Body(), "href=\"" + base + "page/3/\">3</a>"));
      // The numbered links follow from the row count, not from the requested page, so even page 4
      // offers no fourth link.
      EXPECT_FALSE(Contains(w.Body(), ">4</a>"));
      EXPECT_EQ(Contains(w.Body(), "data-test=\"empty\""), c.rows.empty());
    }
  }
  // Another organisation's rows are not listed.
  One("INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES ($1, 'чужая', '{}') RETURNING 1",
      db::Args(Org() + 1000));
  // Page 3 has five free places and the foreign role was inserted last, so this is the page where
  // it would appear if the organisation filter were dropped.
  EXPECT_FALSE(Contains(Get("/configurator/rights/roles/page/3/", admin_).Body(), "чужая"));

  // A short list shows no paginator.
  ResetGroups({"одна"});
  auto w = Get("/configurator/rights/groups/", admin_);
  // With a single row everything fits on one page, the case in which the paginator is left out.
  EXPECT_EQ(Rows(w.Body()), std::vector<std::string>{"одна"});
  EXPECT_FALSE(Contains(w.Body(), "data-test=\"paginator\""));
}

TEST_F(RightsPages, ListsEscapeNamesAndScrambleIds) {
  // The name mixes a tag with an ampersand, so the expected "&lt;b&gt;&amp;" also shows that
  // escaping happens once: a second pass would turn "&lt;" into "&amp;lt;".
  const auto ids = ResetGroups({"<b>&"});
  auto w = Get("/configurator/rights/groups/", admin_);
  EXPECT_TRUE(Contains(w.Body(), "&lt;b&gt;&amp;"));
  EXPECT_FALSE(Contains(w.Body(), "<b>&"));
  // The links must carry the id in the form the edit and delete handlers can turn back, so the
  // expected value comes from the same encoder the tests use for requests.
  const std::string id = Ids().EncryptURLUint(ids[0]);
  EXPECT_TRUE(Contains(w.Body(), "/configurator/rights/groups/edit/" + id + "/"));
  EXPECT_TRUE(Contains(w.Body(), "/configurator/rights/groups/delete/" + id + "/"));
}

TEST_F(RightsPages, RoleFormOffersTheCatalogue) {
  const auto& catalogue = ::lib::rights::Rights().Groups;
  // Shared by the add and the edit form. An ASSERT inside the lambda returns from the lambda only,
  // so after a failed one the test goes on with the next statement of the caller.
  auto check = [&](const nlohmann::json& form) {
    const auto& e = form["e"];
    ASSERT_EQ(e.size(), 3 + catalogue.size());
    // Three fixed elements (name, description, title) plus eleven catalogue groups make 14. Adding
    // a group to the catalogue changes this number, so the literal has to follow.
    ASSERT_EQ(e.size(), 14u);
    EXPECT_EQ(e[0]["l"], "Название");
    EXPECT_EQ(e[0]["t"], "text");
    EXPECT_EQ(e[0]["n"], Input("role_name"));
    EXPECT_EQ(e[0]["r"], true);
    EXPECT_EQ(e[1]["t"], "textarea");
    EXPECT_EQ(e[1]["n"], Input("role_description"));
    EXPECT_EQ(e[2]["l"], "Права");
    EXPECT_EQ(e[2]["t"], "title");
    EXPECT_EQ(e[2]["n"], "");
    for (std::size_t g = 0; g < catalogue.size(); ++g) {
      // Elements 0 to 2 are the fixed ones, so catalogue group g sits at index 3 + g, in catalogue
      // order.
      const auto& el = e[3 + g];
      EXPECT_EQ(el["l"], catalogue[g].Name);
      EXPECT_EQ(el["t"], "checkbox[]");
      // Every group of boxes has the same input name, so what is ticked in different groups
      // arrives at the server as one list.
      EXPECT_EQ(el["n"], Input("role_rights"));
      ASSERT_EQ(el["o"].size(), catalogue[g].Rights.size());
      for (std::size_t i = 0; i < catalogue[g].Rights.size(); ++i) {
        EXPECT_EQ(el["o"][i]["v"], catalogue[g].Rights[i].RightID);
        EXPECT_EQ(el["o"][i]["n"], catalogue[g].Rights[i].Name);
        // A group's common right is not offered as a box. It is added when the role is saved, as
        // the save test shows with 7000 and 12000.
        EXPECT_NE(el["o"][i]["v"], catalogue[g].CommonRight.RightID);
      }
    }
  };
  auto add = GetJson("/configurator/rights/roles/add/");
  EXPECT_EQ(add["s"], true);
  EXPECT_EQ(add["t"], "Добавить роль");
  EXPECT_EQ(add["b"], "Добавить");
  check(add);

  // The edit form has the same shape whatever the role holds, with its values.
  const auto id = ResetRoles({"Закупщик"})[0];
  // The stored list includes 7000, which saving adds by itself, and is not in ascending order. The
  // form must hand it back unchanged rather than filter or sort it.
  One("UPDATE rights.roles SET role_rights = '{7011,7000,99999}' WHERE role_id = $1 RETURNING 1", db::Args(id));
  auto edit = GetJson("/configurator/rights/roles/edit/" + Ids().EncryptURLUint(id) + "/");
  EXPECT_EQ(edit["t"], "Редактирование роли");
  EXPECT_EQ(edit["b"], "Сохранить");
  check(edit);
  EXPECT_EQ(edit["e"][0]["v"], "Закупщик");
  EXPECT_EQ(edit["e"][1]["v"], "о Закупщик");
  // The whole stored list is attached to the first group of boxes, element 3, not split up by
  // group.
  EXPECT_EQ(edit["e"][3]["v"], nlohmann::json::parse("[7011,7000,99999]"));
}

TEST_F(RightsPages, RoleFormSavesWithCommonRights) {
  ResetRoles({});
  // concat_ws leaves out NULL arguments together with their separator. An empty description
  // therefore shows as a leading "|", while a NULL one would make the text start with the rights,
  // so the comparison tells the two apart.
  auto stored = [](std::string_view name) {
    return One(
        "SELECT concat_ws('|', role_description, role_rights::text, changer_id, organization_id)"
        " FROM rights.roles WHERE role_name = $1",
        db::Args(name));
  };
  const std::string admin = std::to_string(Organisation().admin), org = std::to_string(Org());

  auto reply = Post("/configurator/rights/roles/add/", {{"role_name", "Договорник"},
                                                        {"role_description", "договоры"},
                                                        {"role_rights[]", "12001"},
                                                        {"role_rights[]", "7011"},
                                                        {"role_rights[]", "7003"}});
  EXPECT_EQ(reply, nlohmann::json::parse(R"({"s":true,"r":""})"));
  // The ticked rights keep their posted order, and the common rights follow in ascending order
  // without repeats: 7011 and 7003 share 7000, and 12001 brings 12000.
  EXPECT_EQ(stored("Договорник"), "договоры|{12001,7011,7003,7000,12000}|" + admin + "|" + org);

  // Nothing ticked stores an empty list.
  EXPECT_EQ(Post("/configurator/rights/roles/add/", {{"role_name", "Пустая"}})["s"], true);
  EXPECT_EQ(stored("Пустая"), "|{}|" + admin + "|" + org);

  // Editing takes the common rights anew from the ticked boxes only; the changer is the
  // signed-in user, the organisation and id stay whatever is posted.
  const auto id = std::stoull(One("SELECT role_id FROM rights.roles WHERE role_name = 'Договорник'"));
  // The administrator created this role, so the changer is first set to another value. Otherwise
  // the final check could not tell whether the edit wrote it.
  One("UPDATE rights.roles SET changer_id = 1 WHERE role_id = $1 RETURNING 1", db::Args(id));
  reply = Post("/configurator/rights/roles/edit/" + Ids().EncryptURLUint(id) + "/", {{"role_name", "Договорник"},
                                                                                     {"role_description", ""},
                                                                                     {"role_rights[]", "4001"},
                                                                                     {"organization_id", "1"},
                                                                                     {"role_id", "1"},
                                                                                     {"changer_id", "1"}});
  EXPECT_EQ(reply, nlohmann::json::parse(R"({"s":true,"r":""})"));
  // The list is replaced, not merged: 12001, 7011 and 7003 are gone, and 4001 brings its own
  // common right 4000.
  EXPECT_EQ(stored("Договорник"), "|{4001,4000}|" + admin + "|" + org);
}

TEST_F(RightsPages, FormLengthsAreCountedInCharacters) {
  // The Cyrillic letter takes two bytes in UTF-8, so cyr255 is 255 characters but 510 bytes. A
  // byte count would refuse it, which is the difference this test is after.
  const std::string latin255(255, 'n'), cyr255 = [] {
    std::string s;
    for (int i = 0; i < 255; ++i) s += "ж";
    return s;
  }();
  // 255 + 255 + 2 gives 512 characters in 1024 bytes, the longest description accepted; d513 is
  // one character over.
  const std::string d512 = cyr255 + cyr255 + "юю", d513 = d512 + "ю";
  // Each field is judged on its own, so one post can bring two messages, as in the last two cases.
  struct Case {
    std::string name, description;
    std::string name_error, description_error;  // "" when the field passes
  } cases[] = {
      {latin255, d512, "", ""},
      {cyr255, "", "", ""},
      {latin255 + "n", "", "Не более 255", ""},
      {cyr255 + "ж", d513, "Не более 255", "Не более 512"},
      {"", d513, "Поле не должно быть пустым", "Не более 512"},
  };
  const auto role = ResetRoles({"правка"})[0];
  const auto group = ResetGroups({"правка"})[0];
  One("UPDATE rights.groups SET group_roles = ARRAY[$1]::bigint[] WHERE group_id = $2 RETURNING 1",
      db::Args(role, group));
  // The prefix does double duty: it builds the field names and selects the table whose rows are
  // compared.
  struct Form {
    std::string path, prefix;
  } forms[] = {
      {"/configurator/rights/roles/add/", "role_"},
      {"/configurator/rights/roles/edit/" + Ids().EncryptURLUint(role) + "/", "role_"},
      {"/configurator/rights/groups/add/", "group_"},
      {"/configurator/rights/groups/edit/" + Ids().EncryptURLUint(group) + "/", "group_"},
  };
  for (const auto& f : forms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(f.path + " name " + std::to_string(c.name.size()) + " bytes, description " +
                   std::to_string(c.description.size()) + " bytes");
      const std::string table = f.prefix == "role_" ? "rights.roles" : "rights.groups";
      // Taken anew for each case, because the passing cases do store something: an add form
      // inserts a row and an edit form renames one. Count and names together notice both kinds of
      // change.
      const std::string before = One("SELECT count(*) || ':' || string_agg(" + f.prefix + "name, ',') FROM " + table +
                                         " WHERE organization_id = $1",
                                     db::Args(Org()));
      std::vector<std::pair<std::string, std::string>> fields{{f.prefix + "name", c.name},
                                                              {f.prefix + "description", c.description}};
      if (f.prefix == "group_") fields.emplace_back("group_roles[]", std::to_string(role));
      auto reply = Post(f.path, fields);
      // The two passing cases end here; what follows concerns refused input.
      if (c.name_error.empty() && c.description_error.empty()) {
        EXPECT_EQ(reply, nlohmann::json::parse(R"({"s":true,"r":""})"));
        continue;
      }
      // "e" is an array of form elements when a field is wrong but a plain text when the save
      // itself is refused, so the type is checked before indexing.
      ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
      EXPECT_EQ(reply["e"][0].value("er", ""), c.name_error);
      EXPECT_EQ(reply["e"][1].value("er", ""), c.description_error);
      // The posted values come back, and nothing was stored.
      EXPECT_EQ(reply["e"][1]["v"], c.description);
      EXPECT_EQ(One("SELECT count(*) || ':' || string_agg(" + f.prefix + "name, ',') FROM " + table +
                        " WHERE organization_id = $1",
                    db::Args(Org())),
                before);
    }
  }
}

// A value holding U+0000 stops the form reader; its field gets the message and nothing is stored.
TEST_F(RightsPages, ANulValueGetsItsFieldsMessage) {
  // Six Cyrillic letters of two bytes plus the NUL byte make 13. The length must be given, since
  // the constructor without it would stop at the NUL and the value would lose what the test needs.
  const std::string nul("прав\0ка", 13);
  for (const auto& [path, prefix] : {std::pair{"/configurator/rights/roles/add/", "role_"},
                                     std::pair{"/configurator/rights/groups/add/", "group_"}}) {
    SCOPED_TRACE(path);
    // The loop variable is a plain C string, so it is wrapped before the comparison; == on two
    // pointers would compare addresses.
    const std::string table = std::string(prefix) == "role_" ? "rights.roles" : "rights.groups";
    const std::string before = One("SELECT count(*) FROM " + table);
    // The index names the field that gets the bad value, 0 for the name and 1 for the description;
    // 1 - at is then the other field, which must stay without a message.
    for (int at : {0, 1}) {
      std::vector<std::pair<std::string, std::string>> fields{{std::string(prefix) + "name", "правка"},
                                                              {std::string(prefix) + "description", ""}};
      fields[at].second = nul;
      auto reply = Post(path, fields);
      ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
      EXPECT_EQ(reply["e"][at].value("er", ""), "Поле содержит недопустимый символ U+0000");
      EXPECT_EQ(reply["e"][1 - at].value("er", ""), "");
    }
    EXPECT_EQ(One("SELECT count(*) FROM " + table), before);
  }
}

TEST_F(RightsPages, GroupFormOffersTheOrganisationsRoles) {
  ResetRoles({});
  auto add = GetJson("/configurator/rights/groups/add/");
  EXPECT_EQ(add["t"], "Добавить группу");
  EXPECT_EQ(add["b"], "Добавить");
  ASSERT_EQ(add["e"].size(), 3u);
  EXPECT_EQ(add["e"][2]["l"], "Роли");
  EXPECT_EQ(add["e"][2]["t"], "checkbox[]");
  // Without roles the "o" key is missing altogether, rather than present as an empty array.
  EXPECT_FALSE(add["e"][2].contains("o")) << "no roles, no options";

  // The names are deliberately out of alphabetical order. The options are expected in this order,
  // so they follow creation and not the name.
  const auto roles = ResetRoles({"Б", "А", "В"});
  add = GetJson("/configurator/rights/groups/add/");
  EXPECT_EQ(
      add["e"][2]["o"],
      (nlohmann::json{{{"n", "Б"}, {"v", roles[0]}}, {{"n", "А"}, {"v", roles[1]}}, {{"n", "В"}, {"v", roles[2]}}}));

  ResetGroups({});
  EXPECT_EQ(Post("/configurator/rights/groups/add/", {{"group_name", "Отдел"},
                                                      {"group_description", "всё"},
                                                      {"group_roles[]", std::to_string(roles[2])},
                                                      {"group_roles[]", std::to_string(roles[0])}}),
            nlohmann::json::parse(R"({"s":true,"r":""})"));
  const auto id = std::stoull(One("SELECT group_id FROM rights.groups WHERE group_name = 'Отдел'"));
  // The doubled braces in the format are literal ones, so the expected text reads {third id,first
  // id}|changer. The roles are stored in the posted order, not sorted.
  EXPECT_EQ(One("SELECT group_roles::text || '|' || changer_id FROM rights.groups WHERE group_id = $1", db::Args(id)),
            fmt::format("{{{},{}}}|{}", roles[2], roles[0], Organisation().admin));

  const std::string path = "/configurator/rights/groups/edit/" + Ids().EncryptURLUint(id) + "/";
  auto edit = GetJson(path);
  EXPECT_EQ(edit["t"], "Редактировать группу");
  EXPECT_EQ(edit["b"], "Добавить");
  EXPECT_EQ(edit["e"][0]["v"], "Отдел");
  EXPECT_EQ(edit["e"][2]["v"], (nlohmann::json{roles[2], roles[0]}));
  // All three roles are offered although the group holds two; the options come from the
  // organisation and the ticked values from the group.
  EXPECT_EQ(edit["e"][2]["o"].size(), 3u);

  One("UPDATE rights.groups SET changer_id = 1 WHERE group_id = $1 RETURNING 1", db::Args(id));
  // No "group_roles[]" value is posted, which means nothing is ticked, so the stored list must
  // become empty instead of keeping the earlier two roles.
  EXPECT_EQ(Post(path, {{"group_name", "Отдел снабжения"}, {"group_description", ""}})["s"], true);
  EXPECT_EQ(One("SELECT concat_ws('|', group_name, group_description, group_roles::text, changer_id) FROM rights.groups"
                " WHERE group_id = $1",
                db::Args(id)),
            "Отдел снабжения||{}|" + std::to_string(Organisation().admin));
}

// A posted role id that is not one of the organisation's roles refuses the save; the form
// says so and nothing is stored.
TEST_F(RightsPages, GroupWithAnotherOrganisationsRoleIsRefused) {
  // A valid role is posted along with the foreign one, so the test shows that one bad id refuses
  // the whole save and the good one is not stored alone.
  const auto mine = ResetRoles({"своя"})[0];
  const auto foreign = One(
      "INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES ($1, 'чужая', '{}') RETURNING role_id",
      db::Args(Org() + 1000));
  const auto group = ResetGroups({"Отдел"})[0];
  // The role lists of the organisation's groups joined into one text: an added group or a changed
  // list alters it.
  const std::string before =
      One("SELECT string_agg(group_roles::text, ';') FROM rights.groups WHERE organization_id = $1", db::Args(Org()));
  for (const std::string& path : {std::string("/configurator/rights/groups/add/"),
                                  "/configurator/rights/groups/edit/" + Ids().EncryptURLUint(group) + "/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Post(path, {{"group_name", "Отдел"},
                          {"group_description", ""},
                          {"group_roles[]", std::to_string(mine)},
                          {"group_roles[]", foreign}}),
              (nlohmann::json{{"s", false},
                              {"e", "Ошибка сохранения данных"},
                              // The service names the ids in the log; the page says it plainly.
                              {"d", std::string(middleware::render::kInvalidText)}}));
    EXPECT_EQ(
        One("SELECT string_agg(group_roles::text, ';') FROM rights.groups WHERE organization_id = $1", db::Args(Org())),
        before);
  }
}

TEST_F(RightsPages, FormsOfMissingRecordsAnswerTheLoadError) {
  // These records exist, but under another organisation, and the expected answer is the same
  // NOT_FOUND a missing id would deserve, which does not reveal them.
  const auto foreign_role = std::stoull(One(
      "INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES ($1, 'чужая', '{}') RETURNING role_id",
      db::Args(Org() + 1000)));
  const auto foreign_group =
      std::stoull(One("INSERT INTO rights.groups (organization_id, group_name, group_roles) VALUES ($1, 'чужая', '{}') "
                      "RETURNING group_id",
                      db::Args(Org() + 1000)));
  struct Case {
    std::string path, debug;
  } cases[] = {
      {"/configurator/rights/roles/edit/" + Ids().EncryptURLUint(foreign_role) + "/", "NOT_FOUND"},
      {"/configurator/rights/groups/edit/" + Ids().EncryptURLUint(foreign_group) + "/", "NOT_FOUND"},
      // The protocol's refusal names a type of ours: the answer says it plainly.
      {"/configurator/rights/roles/edit/not-an-id/", "Неверные данные запроса"},
      {"/configurator/rights/groups/edit/x/", "Неверные данные запроса"},
  };
  for (const auto& c : cases) {
    // The posted body holds no field of the form, yet the expected answer is the load error and
    // not a field message, so the failed load has to win over form checking.
    for (const std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(method + " " + c.path);
      auto reply = Json(Serve(*app_, Req(method, c.path, "a=b", admin_)));
      EXPECT_EQ(reply, (nlohmann::json{{"s", false}, {"e", "Ошибка получения данных"}, {"d", c.debug}}));
    }
  }
  EXPECT_EQ(One("SELECT role_name FROM rights.roles WHERE role_id = $1", db::Args(foreign_role)), "чужая");
}

TEST_F(RightsPages, DeleteLinks) {
  // The first role is deleted right away; the second is kept for the requests from other sites
  // further down.
  const auto roles = ResetRoles({"первая", "вторая"});
  const auto groups = ResetGroups({"первая"});
  const auto foreign = std::stoull(One(
      "INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES ($1, 'чужая', '{}') RETURNING role_id",
      db::Args(Org() + 1000)));
  auto count = [](std::string_view table, std::uint64_t org) {
    return One("SELECT count(*) FROM " + std::string(table) + " WHERE organization_id = $1", db::Args(org));
  };

  auto w = Get("/configurator/rights/roles/delete/" + Ids().EncryptURLUint(roles[0]) + "/", admin_);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/configurator/rights/roles/");
  // One role is left, "вторая", so the link removed the row it named and not the whole list.
  EXPECT_EQ(count("rights.roles", Org()), "1");
  w = Get("/configurator/rights/groups/delete/" + Ids().EncryptURLUint(groups[0]) + "/", admin_);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/configurator/rights/groups/");
  EXPECT_EQ(count("rights.groups", Org()), "0");

  // Another organisation's role or group is not touched, and the page says it is not found.
  const auto foreign_group =
      std::stoull(One("INSERT INTO rights.groups (organization_id, group_name) VALUES ($1, 'чужая') RETURNING group_id",
                      db::Args(Org() + 1000)));
  for (const auto& [link, table] :
       {std::pair{"/configurator/rights/roles/delete/" + Ids().EncryptURLUint(foreign) + "/", "rights.roles"},
        std::pair{"/configurator/rights/groups/delete/" + Ids().EncryptURLUint(foreign_group) + "/",
                  "rights.groups"}}) {
    // Other tests may have left rows under the foreign organisation, so the count is compared with
    // itself before the request and not with a fixed number.
    const std::string before = count(table, Org() + 1000);
    w = Get(link, admin_);
    EXPECT_EQ(w.Status(), 404) << link;
    EXPECT_EQ(count(table, Org() + 1000), before) << link;
  }
  EXPECT_EQ(One("SELECT role_name FROM rights.roles WHERE role_id = $1", db::Args(foreign)), "чужая");

  // An id that does not unscramble reaches the service as 0 and is refused there as
  // invalid params, so the page answers 400, without the protocol's text.
  w = Get("/configurator/rights/groups/delete/%%%/", admin_);
  EXPECT_EQ(w.Status(), 400);
  EXPECT_FALSE(Contains(w.Body(), "Invalid params")) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "Неверные данные запроса")) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "Ошибка сервера"));

  // A link followed from another site deletes nothing.
  for (const auto& [header, value] :
       {std::pair{"Sec-Fetch-Site", "cross-site"}, std::pair{"Origin", "https://evil.example"},
        std::pair{"Referer", "https://evil.example/page"}}) {
    // One foreign header is set per request, so any one of the three must be enough to refuse.
    // Host is set so that there is a name of our own to compare with.
    auto r = Req("GET", "/configurator/rights/roles/delete/" + Ids().EncryptURLUint(roles[1]) + "/", {}, admin_);
    r.header.Set("Host", "tolm.test");
    r.header.Set(header, value);
    EXPECT_EQ(Serve(*app_, r).Status(), 403) << header;
  }
  EXPECT_EQ(count("rights.roles", Org()), "1");
  // The same link from a page of this site works.
  auto r = Req("GET", "/configurator/rights/roles/delete/" + Ids().EncryptURLUint(roles[1]) + "/", {}, admin_);
  // Here the Referer's host equals Host and Sec-Fetch-Site says same-origin; together with the
  // loop above this shows that the headers decide, not the link.
  r.header.Set("Host", "tolm.test");
  r.header.Set("Sec-Fetch-Site", "same-origin");
  r.header.Set("Referer", "http://tolm.test/configurator/rights/roles/");
  EXPECT_EQ(Serve(*app_, r).Status(), 302);
  EXPECT_EQ(count("rights.roles", Org()), "0");
}

// The edit form of a group that holds no roles: the answer then carries the organisation's
// roles under "R" and no "r", and reading it must not take the one for the other.
TEST_F(RightsPages, EditFormOfAGroupWithoutRoles) {
  const auto roles = ResetRoles({"одна"});
  const auto id = ResetGroups({"пустая"})[0];
  auto edit = GetJson("/configurator/rights/groups/edit/" + Ids().EncryptURLUint(id) + "/");
  ASSERT_EQ(edit["s"], true) << edit.dump();
  // The value is an empty array and not a missing key, while the role on offer appears only among
  // the options.
  EXPECT_EQ(edit["e"][2]["v"], nlohmann::json::array());
  EXPECT_EQ(edit["e"][2]["o"], (nlohmann::json{{{"n", "одна"}, {"v", roles[0]}}}));
}

}  // namespace
