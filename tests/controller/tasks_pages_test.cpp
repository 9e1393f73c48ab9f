// The task pages over the real auth service, the back end's stand-in for procedures, lots and
// plan positions, the task engine on the suite's database with its feed, work groups, event log
// and containers, and templates loaded from a fixture file as the import command loads them:
// the lists and the view with their checks, the act route's table, and the three dialogs.
#include "controller/tasks/tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/event_log/event_log.h"
#include "components/personal_tasks/feed/feed.h"
#include "components/personal_tasks/tasks2/import.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/procedure/documents/documents.h"
#include "components/workgroup/workgroup.h"
#include "controller/common/header.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "server/vezede/vezede.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "tools/standins/backend/standin.h"

namespace tasks_pages_test {
namespace {

using controllertest::Contains;
using controllertest::Escape;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using ::testing::HasSubstr;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;

constexpr std::uint64_t kCurator = 7201, kBuyer = 7202;
constexpr std::uint64_t kProcedure = 9801, kPosition = 9851;
constexpr std::uint64_t kProcedureType = 501, kPositionType = 502;
constexpr std::uint64_t kFullAccessRight = 15004;

std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TaskPages : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("procedure/tasks/") ||
                 name.starts_with("tasks/");
        },
        {controllertest::RegisterEncryptURL});
    if (!testsupport::PgEnv::Read()) return;
    auto user = [](const std::string& login, std::string_view rights, std::uint64_t role) {
      Users()[login] = AddRoleUser(login, AddRouteRole(rights), role, "Исполнитель" + login);
    };
    user("tk_boss", "{}", 0);
    user("tk_worker", "{}", kCurator);
    user("tk_buyer", "{}", kBuyer);
    user("tk_full", "{" + std::to_string(kFullAccessRight) + "}", 0);
    user("tk_blind", "{" + std::to_string(kFullAccessRight) + "}", 0);
    // Holders of the full access in zones of their own (the others live in Alaska, id 3).
    for (auto [login, zone] : kZoneUsers) {
      user(login, "{" + std::to_string(kFullAccessRight) + "}", 0);
      Sql("UPDATE passport.users SET timezone_id = $2 WHERE user_id = $1", db::Args(Users()[login], zone));
    }
  }
  static constexpr std::pair<const char*, int> kZoneUsers[] = {{"tk_msk", 15}, {"tk_ekb", 17}, {"tk_kgd", 14}};

  static void TearDownTestSuite() {
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint64_t org = Organisation().org;
    for (std::string_view t :
         {"personal_tasks.feeds", "personal_tasks.tasks", "event_log.log_entries", "workgroups.items",
          "document_containers.documents", "procedure_1.lots", "procedure_1.procedures", "gpz.gpz_items",
          "configurator.task_templates", "configurator.roles"})
      Sql("DELETE FROM " + std::string(t));
    for (auto [id, name] : {std::pair{kCurator, "Куратор"}, std::pair{kBuyer, "Закупщик"}})
      One("INSERT INTO configurator.roles (role_id, organization_id, role_name) VALUES ($1, $2, $3) RETURNING 1",
          db::Args(id, org, name));
    json rights, lot_rights, item_rights;
    for (const char* login : {"tk_boss", "tk_worker", "tk_buyer", "tk_full"}) {
      rights[Id(login)] = {"view_procedure"};
      lot_rights[Id(login)] = {"lot_view"};
      item_rights[Id(login)] = {"gpz_view"};
    }
    // The procedure's card menu: its own task list and the lot's below "Задачи".
    lot_ = 0;
    One("INSERT INTO procedure_1.procedures (id, organization_id, number, template_id, meta_info, current_rights)"
        " VALUES ($1, $2, 'П-77', $3, '{}', $4::jsonb) RETURNING 1",
        db::Args(kProcedure, org, kProcedureType, rights.dump()));
    lot_ =
        std::stoull(One("INSERT INTO procedure_1.lots (procedure_id, current_rights) VALUES ($1, $2::jsonb)"
                        " RETURNING id",
                        db::Args(kProcedure, lot_rights.dump())));
    const json links =
        json::array({{{"Type", "link"},
                      {"Href", "/tasks/documenttasks/procedure/:procedureId:/"},
                      {"Action", "Задачи"},
                      {"Value", "tasks"},
                      {"Rights", {"view_procedure"}},
                      {"sub",
                       {{{"Href", "/tasks/documenttasks/procedure/:procedureId:/"}, {"Action", "Процедура"}},
                        {{"Href", "/tasks/documenttasks/procedure_lot/" + S(lot_) + "/"}, {"Action", "Лот 1"}}}}}});
    Sql("UPDATE procedure_1.procedures SET meta_info = jsonb_build_object('links', $2::jsonb) WHERE id = $1",
        db::Args(kProcedure, links.dump()));
    One("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, pos_number, meta_info, current_rights) VALUES"
        " ($1, 77, $2, 3, $3::jsonb, $4::jsonb) RETURNING 1",
        db::Args(kPosition, org, json{{"gpz_number", "ПЗ-1"}, {"template_id", kPositionType}}.dump(),
                 item_rights.dump()));
    const std::string group =
        json::array({{{std::to_string(kCurator), {N("tk_worker")}}}, {{std::to_string(kBuyer), {N("tk_buyer")}}}})
            .dump();
    Group("procedure", kProcedure, group);
    Group("gpz_item", kPosition, group);
    static const components::event_lib::Conditions catalogue;
    ASSERT_THAT(tasks2::ImportTemplates(Pool(), org, ReadFixture("task_pages_templates.json"), catalogue), IsOk());

    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    Build();
  }

  void Build() {
    using lib::backend::Family;
    using lib::backend::Transport;
    auto procedures = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const Transport>(peer_.Locator(), Family::kProcedure, "procedure"), Ids());
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.binder = server::NewBinder();
    deps.pool = Pool();
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(procedures);
    auto gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const Transport>(peer_.Locator(), Family::kPlan, "gpz"), Ids());
    auto& docs = deps.clients.document_entity_clients;
    docs["procedure"] =
        std::make_shared<middleware::deps::BackendObjects<services::procedure::Client>>(deps.clients.procedure);
    docs["procedure_lot"] = std::make_shared<middleware::deps::BackendObjects<services::procedure::LotClient>>(
        std::make_shared<const services::procedure::LotClient>(procedures));
    docs["gpz_item"] = docs["gpz"] =
        std::make_shared<middleware::deps::BackendObjects<services::gpz::client::Client>>(gpz);
    deps.work_groups = std::make_shared<const components::workgroup::Store>(
        components::workgroup::Store::Handles{.pool = Pool(), .firer = std::nullopt, .log = std::nullopt});

    tasks2::Engine::Handles h{.pool = Pool(), .work_groups = deps.work_groups, .general = {}};
    for (const auto& [entity, client] : docs)
      h.document_clients[entity].GetObject = [client](std::uint64_t id, std::uint64_t user,
                                                      std::initializer_list<bool> flags) {
        return client->GetObject(id, user, flags);
      };
    h.passport_users = [](std::uint64_t org, const std::vector<std::uint64_t>& ids) { return Passport(org, ids); };
    h.feed.emplace(Pool());
    h.log.emplace(Pool());
    h.get_container = [containers = components::procedure::documents::Store(Pool())](std::uint64_t id) {
      return containers.GetContainer(id, lib::auth::User{});
    };
    h.conditions = std::make_shared<const components::event_lib::Conditions>();
    auto engine = tasks2::Engine::New(std::move(h));
    ASSERT_THAT(engine, IsOk());
    deps.tasks = *engine;
    controller::common::DocumentGUIData header({.demands = nullptr, .contracts = nullptr, .ids = Ids()});
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::tasks::Route(deps, std::move(header))));
  }

  static base::Result<std::vector<tasks2::PassportUser>> Passport(std::uint64_t org,
                                                                  const std::vector<std::uint64_t>& ids) {
    // As the passport service: no organisation is no valid call.
    if (org == 0) return base::Fail(base::Code::kInvalid, "Invalid params");
    std::string list = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
    auto rows = Pool().Exec(
        "SELECT user_id, user_firstname, user_lastname, user_email FROM passport.users"
        " WHERE organization_id = $1 AND user_id = ANY ($2::bigint[]) ORDER BY user_id",
        db::Args(org, list + "}"));
    if (!rows) return base::Fail(base::Code::kUnavailable, rows.error().Text());
    std::vector<tasks2::PassportUser> out;
    for (const auto& r : *rows)
      out.push_back({.UserID = std::stoull(r.Text("user_id")),
                     .OrganizationID = org,
                     .Email = r.Text("user_email"),
                     .UserFirstname = r.Text("user_firstname"),
                     .UserLastname = r.Text("user_lastname")});
    return out;
  }

  static void Sql(const std::string& sql, const db::Params& p = {}) {
    auto r = Pool().Exec(sql, p);
    ASSERT_TRUE(r) << sql << ": " << r.error().Text();
  }
  static void Group(const std::string& kind, std::uint64_t id, const std::string& users) {
    const std::string object = One("SELECT objects.get_object_id($1, $2, true, 0)::text", db::Args(kind, id));
    // A document's group may exist already, made empty when the document was registered.
    Sql("INSERT INTO workgroups.items (object_id, users) VALUES ($1::bigint, $2::jsonb)"
        " ON CONFLICT (object_id) DO UPDATE SET users = EXCLUDED.users",
        db::Args(object, users));
  }

  // A task row: its object, parent, state, the matrix and the settings.
  std::uint64_t Task(const std::string& object, std::uint64_t object_id, const std::string& parent,
                     std::uint64_t parent_id, const json& matrix, const json& meta, const std::string& state = "new",
                     const std::string& assignees = "{}") {
    json m = meta;
    m["organization_id"] = Organisation().org;
    return std::stoull(
        One("INSERT INTO personal_tasks.tasks (organization_id, user_id, object, object_id, parent_object,"
            " parent_object_id, task_type, current_task_state, rights, assignees, meta_info, due_date)"
            " VALUES ($1, $2, $3, $4, $5, $6, 1, $7, $8::jsonb, $9::bigint[], $10::jsonb, now() + interval '2 days')"
            " RETURNING id",
            db::Args(Organisation().org, N("tk_boss"), object, object_id, parent, parent_id, state, matrix.dump(),
                     assignees, m.dump())));
  }
  static std::string State(std::uint64_t task) {
    return One("SELECT current_task_state FROM personal_tasks.tasks WHERE id = $1", db::Args(task));
  }
  static std::string Template(const std::string& title) {
    return One("SELECT id::text FROM configurator.task_templates WHERE title = $1", db::Args(title));
  }
  static std::vector<std::string> Logged() {
    std::vector<std::string> out;
    auto rows = Pool().Exec(
        "SELECT O.object_name || ' ' || O.object_value || ': ' || E.comment AS line FROM event_log.log_entries E"
        " JOIN event_log.log_objects O USING (object_id) WHERE E.log_type = 'view'"
        " AND E.log_tags = ARRAY['Задачи'] ORDER BY E.log_id");
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& r : *rows) out.push_back(r.Text("line"));
    return out;
  }

  static std::string Id(const std::string& login) { return std::to_string(Users().at(login)); }
  static std::uint64_t N(const std::string& login) { return Users().at(login); }
  static std::map<std::string, std::uint64_t>& Users() {
    static std::map<std::string, std::uint64_t> u;
    return u;
  }
  std::string Cookies(const std::string& login) {
    auto& c = Sessions()[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  static std::map<std::string, std::string>& Sessions() {
    static std::map<std::string, std::string> s;
    return s;
  }

  http::Response Get(const std::string& target, const std::string& login = "tk_boss") {
    return Serve(*app_, Req("GET", target, {}, login.empty() ? std::string() : Cookies(login)));
  }
  json GetJson(const std::string& target, const std::string& login = "tk_boss") {
    return controllertest::Json(Get(target, login));
  }
  // Posts the fields under their salted input names, as the dialog script does.
  json Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
            const std::string& login = "tk_boss") {
    const std::string cookies = Cookies(login);
    std::string body;
    for (const auto& [name, value] : fields)
      body += (body.empty() ? "" : "&") + Escape(server::MD5Hex(name.substr(0, name.find('[')) + SessionOf(cookies))) +
              (name.find('[') == std::string::npos ? "" : "%5B%5D") + "=" + Escape(value);
    auto r = Req("POST", target, body.empty() ? "x=1" : body, cookies);
    r.header.Set("Sec-Fetch-Site", "same-origin");
    return controllertest::Json(Serve(*app_, r));
  }

  // The matrix entry of one user.
  static json Entry(const std::string& login, std::vector<std::string> labels) { return {{Id(login), labels}}; }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  std::uint64_t lot_ = 0;
  std::shared_ptr<standins::backend::Standin> standin_;
  testsupport::BackendPeer peer_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(TaskPages, ListsAndViewCheckTheDocumentAndTheTask) {
  const json manual = {{"title", "Т"}, {"manual_close", true}};
  const auto on_lot = Task("procedure_lot", lot_, "procedure", kProcedure, Entry("tk_boss", {"right_view"}), manual);
  const auto closed =
      Task("procedure", kProcedure, "procedure", kProcedure, Entry("tk_boss", {"right_view"}), manual, "complete");
  const auto blind =
      Task("procedure", kProcedure, "procedure", kProcedure, {{Id("tk_blind"), {"right_view", "right_close"}}}, manual);
  const auto on_item =
      Task("gpz_item", kPosition, "gpz_item", kPosition, Entry("tk_boss", {"right_view"}), {{"title", "Позиция"}});

  // An id that does not unscramble reads as 0; a kind no client reads is no page.
  EXPECT_EQ(Get("/tasks/task/zzz/").Status(), 404);
  EXPECT_EQ(GetJson("/tasks/task/zzz/close/")["e"], "NOT_FOUND");
  EXPECT_EQ(Get("/tasks/documenttasks/nothing/" + S(kProcedure) + "/").Status(), 404);
  // The task's own view right is not enough, whatever the full access.
  EXPECT_EQ(Get("/tasks/task/" + S(blind) + "/", "tk_blind").Status(), 403);
  EXPECT_EQ(GetJson("/tasks/task/" + S(blind) + "/close/", "tk_blind")["e"], "NOT_ALLOWED");
  EXPECT_EQ(State(blind), "new");

  // A lot's list is shown under its procedure's header, listing the lot's tasks.
  auto lot = Get("/tasks/documenttasks/procedure_lot/" + S(lot_) + "/");
  ASSERT_EQ(lot.Status(), 200) << lot.Body();
  EXPECT_TRUE(Contains(lot.Body(), "data-entity=\"procedure\" data-real-entity=\"procedure_lot\""));
  EXPECT_TRUE(Contains(lot.Body(), "Задачи процедур № П-77"));
  EXPECT_TRUE(Contains(lot.Body(), "data-task=\"" + std::to_string(on_lot) + "\""));
  EXPECT_FALSE(Contains(lot.Body(), "data-task=\"" + std::to_string(closed) + "\""));

  // A plan position's list names it "gpz" and keeps its kind for the header.
  auto item = Get("/tasks/documenttasks/gpz_item/" + S(kPosition) + "/");
  ASSERT_EQ(item.Status(), 200) << item.Body();
  EXPECT_TRUE(Contains(item.Body(), "data-entity=\"gpz_item\" data-real-entity=\"gpz\""));
  EXPECT_TRUE(Contains(item.Body(), "Задачи позиций плана"));
  EXPECT_TRUE(Contains(item.Body(), "data-task=\"" + std::to_string(on_item) + "\""));

  // "st" picks the closed ones and names them in the visit's entry.
  auto done = Get("/tasks/documenttasks/procedure/" + S(kProcedure) + "/?st=closed");
  ASSERT_EQ(done.Status(), 200);
  EXPECT_TRUE(Contains(done.Body(), "data-task=\"" + std::to_string(closed) + "\""));

  // The view of a lot's task marks the lot's sub-link, not the procedure's.
  auto view = Get("/tasks/task/" + S(on_lot) + "/");
  ASSERT_EQ(view.Status(), 200) << view.Body();
  EXPECT_TRUE(Contains(
      view.Body(), "list-group-item-action ps-4 active\" href=\"/tasks/documenttasks/procedure_lot/" + S(lot_) + "/\""))
      << view.Body();
  EXPECT_FALSE(Contains(view.Body(), "ps-4 active\" href=\"/tasks/documenttasks/procedure/"));

  const std::string p = std::to_string(kProcedure);
  EXPECT_THAT(Logged(), testing::ElementsAre(
                            "procedure_lot " + std::to_string(lot_) + ": Просмотр задач документа",
                            "gpz_item " + std::to_string(kPosition) + ": Просмотр задач документа",
                            "procedure " + p + ": Просмотр закрытых задач документа",
                            "procedure_lot " + std::to_string(lot_) + ": Просмотр Задачи #" + std::to_string(on_lot)));
}

TEST_F(TaskPages, ViewOffersWhatTheRightsAllow) {
  const json meta = {{"title", "Т"}, {"manual_close", false}, {"manual_cancel", true}};
  const auto task = Task(
      "procedure", kProcedure, "procedure", kProcedure,
      {{Id("tk_worker"), {"right_view", "right_close", "right_cancel", "right_feed"}}, {Id("tk_full"), {"right_view"}}},
      meta);
  auto worker = Get("/tasks/task/" + S(task) + "/", "tk_worker");
  ASSERT_EQ(worker.Status(), 200) << worker.Body();
  EXPECT_FALSE(Contains(worker.Body(), "data-test=\"act-close\""));  // closing is not manual
  EXPECT_TRUE(Contains(worker.Body(), "data-test=\"act-cancel\""));
  EXPECT_FALSE(Contains(worker.Body(), "data-test=\"task-edit\""));
  EXPECT_TRUE(Contains(worker.Body(), "data-test=\"feed-form\""));
  // The full access widens the page's copy only.
  auto full = Get("/tasks/task/" + S(task) + "/", "tk_full");
  ASSERT_EQ(full.Status(), 200);
  for (const char* offered : {"act-close", "act-cancel", "task-edit"})
    EXPECT_TRUE(Contains(full.Body(), std::string("data-test=\"") + offered + "\"")) << offered;
  EXPECT_FALSE(Contains(full.Body(), "data-test=\"task-reassign\""));
  EXPECT_EQ(One("SELECT rights::text FROM personal_tasks.tasks WHERE id = $1", db::Args(task)),
            One("SELECT $1::jsonb::text",
                db::Args(json({{Id("tk_worker"), {"right_view", "right_close", "right_cancel", "right_feed"}},
                               {Id("tk_full"), {"right_view"}}})
                             .dump())));
}

TEST_F(TaskPages, ActTable) {
  struct Case {
    std::string action;
    std::vector<std::string> labels;
    bool manual = true;
    std::string login = "tk_worker";
    std::string before = "new";
    std::string answer;  // "" for success
    std::string after;
  };
  const std::vector<Case> cases = {
      {"close", {"right_close"}, true, "tk_worker", "new", "", "complete"},
      {"close", {"right_close"}, false, "tk_worker", "new", "NOT_ALLOWED", "new"},
      {"close", {}, true, "tk_worker", "new", "NOT_ALLOWED", "new"},
      {"close", {}, false, "tk_full", "new", "", "complete"},
      {"close_d", {"right_close"}, true, "tk_worker", "new", "", "complete"},
      {"cancel", {"right_cancel"}, true, "tk_worker", "new", "", "canceled"},
      {"cancel", {"right_cancel"}, false, "tk_worker", "new", "NOT_ALLOWED", "new"},
      {"cancel", {}, false, "tk_full", "new", "", "canceled"},
      {"reopen", {"right_reopen"}, true, "tk_worker", "complete", "", "new"},
      {"reopen", {}, true, "tk_worker", "canceled", "NOT_ALLOWED", "canceled"},
      {"reopen", {}, true, "tk_full", "canceled", "", "new"},
      // A state name is no action, whatever the rights.
      {"complete", {"right_close", "right_cancel", "right_reopen"}, true, "tk_worker", "new", "NOT_ALLOWED", "new"},
      {"canceled", {"right_close", "right_cancel", "right_reopen"}, true, "tk_full", "new", "NOT_ALLOWED", "new"},
      {"new",
       {"right_close", "right_cancel", "right_reopen"},
       true,
       "tk_worker",
       "complete",
       "NOT_ALLOWED",
       "complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " by " + c.login + " from " + c.before);
    std::vector<std::string> labels{"right_view"};
    labels.insert(labels.end(), c.labels.begin(), c.labels.end());
    const json meta = {{"title", "Т"}, {"manual_close", c.manual}, {"manual_cancel", c.manual}};
    const auto task = Task("procedure", kProcedure, "procedure", kProcedure, Entry(c.login, labels), meta, c.before);
    const json answer = GetJson("/tasks/task/" + S(task) + "/" + c.action + "/", c.login);
    if (c.answer.empty())
      EXPECT_EQ(answer, json({{"s", true}, {"r", ""}}));
    else
      EXPECT_EQ(answer, json({{"s", false}, {"e", c.answer}, {"d", ""}}));
    EXPECT_EQ(State(task), c.after);
  }

  const auto task = Task("procedure", kProcedure, "procedure", kProcedure,
                         Entry("tk_worker", {"right_view", "right_close", "right_edit", "right_assign"}),
                         {{"title", "Т"}, {"manual_close", true}});
  // A close from another site is refused before the handler, and so is HEAD.
  auto r = Req("GET", "/tasks/task/" + S(task) + "/close/", {}, Cookies("tk_worker"));
  r.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Serve(*app_, r).Status(), 403);
  EXPECT_EQ(State(task), "new");
  // The dialogs have no route guard: who is not signed in is a user without rights, who sees no task.
  for (const std::string path : {"/tasks/task_edit/", "/tasks/task_reassign/"})
    EXPECT_EQ(GetJson(path + S(task) + "/", ""), json({{"s", false}, {"e", "NOT_FOUND"}, {"d", ""}})) << path;
}

TEST_F(TaskPages, AddTakesAnOfferedTemplateOntoTheDocumentOrItsContainer) {
  const std::string add = "/tasks/documenttasks/procedure/" + S(kProcedure) + "/add/";
  auto form = GetJson(add);
  ASSERT_EQ(form["t"], "Тип задачи") << form;
  EXPECT_EQ(form["b"], "Создать");
  std::vector<std::string> offered;
  for (const auto& o : form["e"][0]["o"]) offered.push_back(o["n"].get<std::string>());
  EXPECT_THAT(offered,
              testing::ElementsAre("[Проверка] Проверить проверка", "[Контейнер] Проверить контейнер",
                                   "[Согласование] Проверить согласование", "[Закупщику] Проверить закупщику"));
  EXPECT_EQ(form["e"][0]["r"], true);

  // Not chosen, not offered (another document type's), a setter that fails: nothing is made.
  EXPECT_EQ(Post(add, {{"tid", "0"}}), json({{"s", false}, {"e", "Не выбран шаблон"}, {"d", ""}}));
  EXPECT_EQ(Post(add, {{"tid", Template("Чужой тип")}})["e"], "NOT_ALLOWED");
  auto setter = Post(add, {{"tid", Template("Согласование")}});
  EXPECT_EQ(setter,
            json({{"s", false}, {"e", "Ошибка в модуле постановки задачи"}, {"d", "Cannot get event context"}}));
  // No template at all is an empty field, not a choice.
  auto empty = Post(add, {});
  ASSERT_EQ(empty["t"], "Тип задачи") << empty;
  EXPECT_EQ(empty["e"][0]["er"], "Поле не должно быть пустым") << empty;
  // Container types [7, 9] without any container of the document: the form again.
  auto again = Post(add, {{"tid", Template("Контейнер")}});
  EXPECT_EQ(again["t"], "Тип задачи") << again;
  EXPECT_EQ(One("SELECT count(*)::text FROM personal_tasks.tasks"), "0");

  // With containers of type 9 only, the task goes on the first of them.
  const std::string object = One("SELECT objects.get_object_id('procedure', $1, true, 0)::text", db::Args(kProcedure));
  const std::string first =
      One("INSERT INTO document_containers.documents (object_id, type_id, title) VALUES ($1::bigint, 9, 'Первый')"
          " RETURNING id::text",
          db::Args(object));
  One("INSERT INTO document_containers.documents (object_id, type_id, title) VALUES ($1::bigint, 9, 'Второй')"
      " RETURNING 1",
      db::Args(object));
  auto placed = Post(add, {{"tid", Template("Контейнер")}});
  ASSERT_EQ(placed["s"], true) << placed;
  EXPECT_EQ(One("SELECT object || ' ' || object_id || ' ' || parent_object || ' ' || parent_object_id"
                " FROM personal_tasks.tasks"),
            "doc_container " + first + " procedure " + std::to_string(kProcedure));
  const std::string id = One("SELECT id::text FROM personal_tasks.tasks");
  EXPECT_EQ(placed["r"], "/tasks/task/" + Ids().EncryptURL(id) + "/");

  // "gpz" is a plan position: read, checked and set on "gpz_item".
  auto item = Post("/tasks/documenttasks/gpz/" + S(kPosition) + "/add/", {{"tid", Template("Позиция")}});
  ASSERT_EQ(item["s"], true) << item;
  EXPECT_EQ(One("SELECT object || ' ' || object_id FROM personal_tasks.tasks WHERE task_type = $1::bigint",
                db::Args(Template("Позиция"))),
            "gpz_item " + std::to_string(kPosition));
}

// A creation the template's rules refuse tells why, in the engine's own words, as message and detail.
TEST_F(TaskPages, AddRefusedByTheTemplateSaysWhy) {
  const std::string add = "/tasks/documenttasks/procedure/" + S(kProcedure) + "/add/";
  const std::string tid = Template("Проверка");
  auto rules = [&](const json& unique, const json& conditions) {
    Sql("UPDATE configurator.task_templates SET meta_info = meta_info || jsonb_build_object('unique_in_document',"
        " $2::jsonb, 'conditions', $3::jsonb) WHERE id = $1::bigint",
        db::Args(tid, unique.dump(), conditions.dump()));
  };
  auto refusal = [](const std::string& text) { return json({{"s", false}, {"e", text}, {"d", text}}); };
  auto first = Post(add, {{"tid", tid}}, "tk_worker");
  ASSERT_EQ(first["s"], true) << first;
  const std::string id = One("SELECT id::text FROM personal_tasks.tasks");

  rules({{"if_exists", "RESTRICT"}, {"if_closed", "REOPEN"}}, json::object());
  EXPECT_EQ(Post(add, {{"tid", tid}}, "tk_worker"), refusal("Другая задача (" + id + ") открыта"));
  Sql("UPDATE personal_tasks.tasks SET current_task_state = 'complete'");
  EXPECT_EQ(Post(add, {{"tid", tid}}, "tk_worker"), refusal("Другая задача (" + id + ") открыта заново"));
  EXPECT_EQ(State(std::stoull(id)), "new");
  Sql("UPDATE personal_tasks.tasks SET current_task_state = 'complete'");
  rules({{"if_exists", "RESTRICT"}}, json::object());
  EXPECT_EQ(Post(add, {{"tid", tid}}, "tk_worker"), refusal("Поставнока задачи запрещена настройками задачи"));

  rules({{"if_exists", "CREATE"}}, {{"manual", {{{"alias", "no_such_condition"}, {"context", json::object()}}}}});
  EXPECT_EQ(Post(add, {{"tid", tid}}, "tk_worker"),
            refusal("Ошибка проверки условий: Unknown condition no_such_condition"));
  rules({{"if_exists", "CREATE"}},
        {{"manual", {{{"alias", "cnd_obj_evnt__object_is_any"}, {"context", {{"objects", {"contract"}}}}}}}});
  auto unmet = Post(add, {{"tid", tid}}, "tk_worker");
  EXPECT_THAT(unmet["e"].get<std::string>(), testing::StartsWith("Не выполнены условия: ")) << unmet;
  EXPECT_EQ(unmet["d"], unmet["e"]);
  EXPECT_EQ(One("SELECT count(*)::text FROM personal_tasks.tasks"), "1");
}

TEST_F(TaskPages, ReassignOffersThePermittedAndSavesOnlyWhatItOffered) {
  auto added = Post("/tasks/documenttasks/procedure/" + S(kProcedure) + "/add/", {{"tid", Template("Закупщику")}});
  ASSERT_EQ(added["s"], true) << added;
  const std::string id = One("SELECT id::text FROM personal_tasks.tasks");
  const std::string path = "/tasks/task_reassign/" + Ids().EncryptURL(id) + "/";
  EXPECT_EQ(One("SELECT assignees::text FROM personal_tasks.tasks"), "{" + Id("tk_worker") + "}");

  // The template restricts assignees to buyers: the curator is not offered.
  auto form = GetJson(path, "tk_worker");
  ASSERT_EQ(form["t"], "Исполнители") << form;
  ASSERT_EQ(form["e"][0]["o"].size(), 1u) << form;
  const json& offered = form["e"][0]["o"][0]["v"];
  EXPECT_EQ(offered.is_string() ? offered.get<std::string>() : offered.dump(), Id("tk_buyer"));
  EXPECT_EQ(Post(path, {}, "tk_worker")["e"][0]["er"], "Поле не должно быть пустым");
  EXPECT_EQ(Post(path, {{"a[]", Id("tk_worker")}}, "tk_worker")["e"], "NOT_ALLOWED");
  EXPECT_EQ(One("SELECT assignees::text FROM personal_tasks.tasks"), "{" + Id("tk_worker") + "}");
  // The full access does not choose assignees.
  Sql("UPDATE personal_tasks.tasks SET rights = rights || jsonb_build_object($1::text, '[\"right_view\"]'::jsonb)",
      db::Args(Id("tk_full")));
  EXPECT_EQ(GetJson(path, "tk_full")["e"], "NOT_ALLOWED");

  EXPECT_EQ(Post(path, {{"a[]", Id("tk_buyer")}}, "tk_worker"), json({{"s", true}, {"r", ""}}));
  EXPECT_EQ(One("SELECT assignees::text FROM personal_tasks.tasks"), "{" + Id("tk_buyer") + "}");
}

TEST_F(TaskPages, ReassignWhoseAssigneesCannotBeReadSavesNothing) {
  const auto task =
      Task("procedure", kProcedure, "procedure", kProcedure, Entry("tk_worker", {"right_view", "right_assign"}),
           {{"title", "Т"}}, "new", "{" + Id("tk_worker") + "}");
  // The settings name no organisation, so the passport finds nobody and the assignment fails.
  Sql("UPDATE personal_tasks.tasks SET meta_info = meta_info - 'organization_id' WHERE id = $1", db::Args(task));
  auto answer = Post("/tasks/task_reassign/" + S(task) + "/", {{"a[]", Id("tk_buyer")}}, "tk_worker");
  EXPECT_EQ(answer["s"], false) << answer;
  EXPECT_EQ(One("SELECT assignees::text FROM personal_tasks.tasks WHERE id = $1", db::Args(task)),
            "{" + Id("tk_worker") + "}");
}

TEST_F(TaskPages, EditReadsTheDeadlineAsTyped) {
  const auto task = Task("procedure", kProcedure, "procedure", kProcedure, Entry("tk_worker", {"right_view"}),
                         {{"title", "Т"}, {"default_title", "Было"}});
  const std::string path = "/tasks/task_edit/" + S(task) + "/";
  EXPECT_EQ(GetJson(path, "tk_worker")["e"], "NOT_ALLOWED");
  Sql("UPDATE personal_tasks.tasks SET due_date = '2024-03-01 09:30:00' WHERE id = $1", db::Args(task));
  // The full access edits only a task its holder may see.
  auto form = GetJson(path, "tk_full");
  EXPECT_EQ(form["e"], "NOT_FOUND");
  Sql("UPDATE personal_tasks.tasks SET rights = rights || jsonb_build_object($1::text, '[\"right_view\"]'::jsonb)",
      db::Args(Id("tk_full")));
  form = GetJson(path, "tk_full");
  ASSERT_EQ(form["t"], "Изменение данных задачи") << form;
  EXPECT_EQ(form["e"][0]["v"], "Было");
  // The user's zone: Alaska, nine hours behind UTC in winter.
  EXPECT_EQ(form["e"][2]["v"], "01.03.2024 00:30");
  EXPECT_EQ(form["e"][2]["t"], "datetimepicker");

  auto empty = Post(path, {{"t", "Стало"}, {"d", ""}, {"dd", ""}}, "tk_full");
  EXPECT_EQ(empty["e"][2]["er"], "Поле не должно быть пустым") << empty;
  auto impossible = Post(path, {{"t", "Стало"}, {"dd", "31.02.2024 10:00"}}, "tk_full");
  EXPECT_EQ(impossible["s"], false) << impossible;
  EXPECT_EQ(impossible["e"], impossible["d"]);
  // Typed in April, when Alaska is eight hours behind.
  EXPECT_EQ(Post(path, {{"t", "Стало"}, {"d", "Описание"}, {"dd", "05.04.2024 16:45"}}, "tk_full"),
            json({{"s", true}, {"r", ""}}));
  EXPECT_EQ(
      One("SELECT meta_info ->> 'default_title' || ' ' || to_char(due_date AT TIME ZONE 'UTC', 'DD.MM.YYYY HH24:MI')"
          " FROM personal_tasks.tasks WHERE id = $1",
          db::Args(task)),
      "Стало 06.04.2024 00:45");
}

// One deadline, each user's own clock: the form shows it and reads it back in his zone, and the
// task page shows the same.
TEST_F(TaskPages, EditAndViewUseTheUsersZone) {
  struct Case {
    const char* login;
    const char* shown;  // 2024-12-31 21:46 UTC
    const char* typed;
    const char* stored;  // UTC
  };
  json viewers;
  for (auto [login, zone] : kZoneUsers) viewers[Id(login)] = {"view_procedure"};
  Sql("UPDATE procedure_1.procedures SET current_rights = current_rights || $2::jsonb WHERE id = $1",
      db::Args(kProcedure, viewers.dump()));
  const Case cases[] = {
      {"tk_msk", "01.01.2025 00:46", "09.01.2025 00:30", "08.01.2025 21:30"},
      {"tk_ekb", "01.01.2025 02:46", "09.01.2025 00:30", "08.01.2025 19:30"},
      {"tk_kgd", "31.12.2024 23:46", "09.01.2025 00:30", "08.01.2025 22:30"},
      {"tk_full", "31.12.2024 12:46", "09.01.2025 00:30", "09.01.2025 09:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    const auto task = Task("procedure", kProcedure, "procedure", kProcedure, Entry(c.login, {"right_view"}),
                           {{"title", "Т"}, {"default_title", "Срок"}});
    Sql("UPDATE personal_tasks.tasks SET due_date = '2024-12-31 21:46:00+00' WHERE id = $1", db::Args(task));
    const std::string path = "/tasks/task_edit/" + S(task) + "/";
    auto form = GetJson(path, c.login);
    ASSERT_EQ(form["t"], "Изменение данных задачи") << form;
    EXPECT_EQ(form["e"][2]["v"], c.shown);
    auto page = Get("/tasks/task/" + S(task) + "/", c.login);
    EXPECT_THAT(page.Body(), HasSubstr(std::string("data-test=\"task-due\">") + c.shown + "<"));

    ASSERT_EQ(Post(path, {{"t", "Срок"}, {"dd", c.typed}}, c.login), json({{"s", true}, {"r", ""}}));
    EXPECT_EQ(One("SELECT to_char(due_date AT TIME ZONE 'UTC', 'DD.MM.YYYY HH24:MI') FROM personal_tasks.tasks"
                  " WHERE id = $1",
                  db::Args(task)),
              c.stored);
    page = Get("/tasks/task/" + S(task) + "/", c.login);
    EXPECT_THAT(page.Body(), HasSubstr(std::string("data-test=\"task-due\">") + c.typed + "<"));
  }
}

}  // namespace
}  // namespace tasks_pages_test
