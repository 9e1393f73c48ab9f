// The demand pages over the real demands, configurator and storage services: what each page
// allows by the object rights the service computes, the edit card's save and log, the state
// move's answers, the deletion and the new-demand form.
#include "controller/demands/demands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "controller/common/header.h"
#include "controller/guarded_services.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/business_events/business_events.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/redis2/queue.h"
#include "services/configurator/server.h"
#include "services/demands/server.h"
#include "services/storage/server.h"
#include "support/upload.h"

namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;

// Configurator roles of the demand type: every card right, reading only, editing only.
constexpr std::uint64_t kFull = 41001, kReader = 41002, kEditor = 41003;

class DemandPages : public controllertest::PageSuite {
 protected:
  struct Clients {
    std::shared_ptr<const services::demands::Client> demands;
    std::shared_ptr<const services::configurator::Client> configurator;
    std::shared_ptr<const services::storage::Client> storage;
  };

  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::ProcedurePagesSite();
    if (!testsupport::PgEnv::Read()) return;
    Dir() = std::make_unique<testsupport::ScratchDir>();
    auto guards = controllertest::BoundGuards(Pool());
    if (!guards) return;
    auto demands = AddService("demands", controllertest::DemandService(Pool(), guards));
    auto configurator = AddConfigurator();
    const lib::files::Settings files{.storage_dir = Dir()->Path(), .allowed_types = {"text/plain"}};
    auto links = lib::files::Links::New("demandPagesSecret0demandPagesSecret1");
    if (!links) {
      std::cerr << "links: " << links.error().Text() << "\n";
      return;
    }
    auto storage = AddService("storage", [files, links = *links](lib::rpc::Listener& l) {
      services::storage::InitServer({.pool = Pool(), .links = links, .settings = files}, l, {});
    });
    if (!demands || !configurator || !storage) return;
    Services_() = Clients{
        .demands = std::make_shared<const services::demands::Client>(demands),
        .configurator = std::make_shared<const services::configurator::Client>(configurator),
        .storage = std::make_shared<const services::storage::Client>(storage,
                                                                     std::make_shared<const lib::files::Writer>(files)),
    };
    Data() = MakeFixture();
  }

  static void TearDownTestSuite() {
    Services_() = {};
    Dir().reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Services_().demands) << "services";
    auto redis = Redis();
    queue_ = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("demand-pages-events"), redis);
    executor_ = std::make_shared<lib::business_events::DelayedExecutor>();
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.demands = Services_().demands;
    deps.clients.configurator = Services_().configurator;
    deps.clients.storage = Services_().storage;
    deps.pool = Pool();
    deps.firer = lib::business_events::Firer::New([q = queue_] { return q; }, executor_, std::chrono::milliseconds(1));
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, controller::demands::Routes(deps)));
  }

  void TearDown() override {
    if (queue_ && RawRedis()) (void)RawRedis()->Do({"DEL", queue_->Key()});
  }

  // The users of the pages, each with the route rights and one role of the demand type.
  struct Fixture {
    std::uint64_t type = 0;            // grants creating demands to kFull
    std::uint64_t closed = 0;          // grants nobody creating demands
    std::uint64_t group = 0;           // active
    std::uint64_t old_group = 0;       // inactive
    std::string full, reader, editor;  // their sign-in logins
    std::string viewer;                // reads demands and holds no right to work with them
  };

  static Fixture MakeFixture() {
    Fixture s;
    const std::uint64_t org = Organisation().org;
    const auto working = AddRouteRole("{14000,14001}");
    auto user = [&](std::string login, std::uint64_t role, std::uint64_t route = 0) {
      AddRoleUser(login, route == 0 ? working : route, role);
      return login;
    };
    s.full = user("demand_full", kFull);
    s.reader = user("demand_reader", kReader);
    s.editor = user("demand_editor", kEditor);
    s.viewer = user("demand_viewer", kReader, AddRouteRole("{14000}"));

    json rights = json::object();
    for (const auto& state : lib::demands::StatesSorted()) {
      auto entry = [](std::uint64_t role, const char* right) { return std::to_string(role) + "." + right; };
      rights[state.Alias] = {entry(kFull, "demand_view"),         entry(kFull, "demand_edit"),
                             entry(kFull, "demand_change_state"), entry(kFull, "demand_delete"),
                             entry(kReader, "demand_view"),       entry(kEditor, "demand_edit")};
    }
    json open = rights;
    open["state_initial"].push_back(std::to_string(kFull) + ".demand_add");
    json all = json::array();
    for (const auto& state : lib::demands::StatesSorted()) all.push_back(state.Alias);
    const json form = {
        {"tender_object",
         {{"e", {{"n", "tender_object"}, {"l", "Предмет закупки"}, {"t", 3}}},
          {"o", 1},
          {"v", all},
          {"a", {"state_initial"}}}},
        {"amount",
         {{"e", {{"n", "amount"}, {"l", "Сумма"}, {"t", 15}}},
          {"o", 2},
          {"v", all},
          {"a", {"state_initial"}},
          {"fr", true}}},
        {"note",
         {{"e", {{"n", "note"}, {"l", "Примечание"}, {"t", 2}}}, {"o", 3}, {"v", all}, {"a", {"state_initial"}}}},
    };
    auto type = [&](const char* name, const json& r) {
      const json meta = {{"f", form}, {"r", r}, {"n", {{"i", 1}, {"n", ""}, {"p", "Д-{{ seq }}"}}}};
      return std::stoull(
          One("INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)"
              " VALUES ($1, $2, $3::jsonb) RETURNING template_id",
              db::Args(name, org, meta.dump())));
    };
    s.type = type("Закупка бумаги", open);
    s.closed = type("Закрытый шаблон", rights);
    auto group = [&](const char* name, bool active) {
      return std::stoull(
          One("INSERT INTO demand.groups (name, period, organization_id, is_active) VALUES ($1, 2026, $2, $3)"
              " RETURNING demand_group_id",
              db::Args(name, org, active)));
    };
    s.group = group("Канцелярия", true);
    s.old_group = group("Прошлый год", false);
    return s;
  }

  // A new demand of the open type, made through the service as the full user.
  std::uint64_t NewDemand(const std::string& subject = "Бумага") {
    lib::auth::User u = Me(Data().full);
    lib::demands::Template t;
    t.TemplateID = Data().type;
    auto id = Services_().demands->AddDemand(u, subject, Data().group, t);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }

  static lib::auth::User Me(const std::string& login) {
    lib::auth::User u;
    u.UserID = std::stoull(One("SELECT user_id FROM passport.users WHERE user_login = $1", db::Args(login)));
    u.OrganizationID = Organisation().org;
    u.SubdivisionID = Organisation().dept;
    return u;
  }

  std::string Cookies(const std::string& login) {
    auto& cached = cookies_[login];
    if (cached.empty()) cached = SignIn(login);
    EXPECT_FALSE(cached.empty()) << login;
    return cached;
  }

  http::Response Get(const std::string& target, const std::string& login) {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  http::Response Post(const std::string& target, const std::string& login, const std::string& body) {
    return Serve(*app_, Req("POST", target, body, Cookies(login)));
  }
  // The card's fields posted under the user's input names.
  std::string CardBody(const std::string& login, std::initializer_list<std::pair<std::string, std::string>> values) {
    std::string body;
    for (const auto& [alias, value] : values) {
      if (!body.empty()) body += '&';
      body += lib::procedure::meta::form::Hash(SessionOf(Cookies(login)), alias) + "=" + controllertest::Escape(value);
    }
    return body;
  }

  static std::string Path(std::string_view page, std::uint64_t id) {
    return "/demand_item/" + std::string(page) + "/" + Ids().EncryptURLUint(id) + "/";
  }

  static std::string Log(std::uint64_t id) {
    return One(
        "SELECT coalesce(string_agg(E.log_type || ':' || E.comment || coalesce(':' || E.rows::text, ''), ' | '"
        " ORDER BY E.log_id), '') FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = 'demand' AND O.object_value = $1",
        db::Args(id));
  }

  // The business events the pages fired, oldest first, as "event:id".
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (int i = 0; i < 200 && executor_->Pending() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (true) {
      auto got = Redis()->BLPop({queue_->Key()}, 1);
      if (!got) break;
      const json e = json::parse(json::parse(got->second)["Payload"].get<std::string>());
      out.insert(out.begin(), e["BusinessEvent"].get<std::string>() + ":" + std::to_string(e["ObjectId"].get<int>()));
    }
    return out;
  }

  static std::string State(std::uint64_t id) {
    return One("SELECT meta_info->'cs'->>'Alias' FROM demand.items WHERE id = $1", db::Args(id));
  }

  static std::unique_ptr<testsupport::ScratchDir>& Dir() {
    static std::unique_ptr<testsupport::ScratchDir> d;
    return d;
  }
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  static Fixture& Data() {
    static Fixture s;
    return s;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  std::map<std::string, std::string> cookies_;
  std::shared_ptr<lib::redis2::mq::Queue> queue_;
  std::shared_ptr<lib::business_events::DelayedExecutor> executor_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(DemandPages, EachPageAsksForItsObjectRight) {
  const std::uint64_t id = NewDemand();
  struct Case {
    std::string login;
    std::string method, page;
    int status;
  };
  const auto& s = Data();
  for (const Case& c : std::vector<Case>{
           {s.reader, "GET", "view", 200},
           {s.reader, "GET", "edit", 403},
           {s.reader, "POST", "moveState", 403},
           {s.reader, "GET", "delete", 403},
           // Editing alone lets the card be read.
           {s.editor, "GET", "view", 200},
           {s.editor, "GET", "edit", 200},
           {s.editor, "POST", "moveState", 403},
           {s.editor, "GET", "delete", 403},
           {s.full, "GET", "edit", 200},
       }) {
    SCOPED_TRACE(c.login + " " + c.method + " " + c.page);
    auto w = c.method == "GET" ? Get(Path(c.page, id), c.login) : Post(Path(c.page, id), c.login, "a=item-to-excluded");
    EXPECT_EQ(w.Status(), c.status);
  }
  EXPECT_EQ(State(id), "state_initial");
  EXPECT_EQ(One("SELECT deleted::text FROM demand.items WHERE id = $1", db::Args(id)), "false");

  // Without the state right the card offers no move; the menu lists what the rights allow.
  const std::string reader = Get(Path("view", id), s.reader).Body();
  EXPECT_FALSE(Contains(reader, "data-moves="));
  EXPECT_TRUE(Contains(reader, "Просмотр данных"));
  EXPECT_TRUE(Contains(reader, "Задачи"));
  EXPECT_FALSE(Contains(reader, "Создать позицию плана"));
  // The main menu offers a new demand to holders of the route right only.
  EXPECT_TRUE(Contains(reader, "href=\"/demand_item/add/\""));
  const std::string viewer = Get(Path("view", id), s.viewer).Body();
  EXPECT_TRUE(Contains(viewer, "id=\"main-menu\""));
  EXPECT_FALSE(Contains(viewer, "/demand_item/add/"));
  const std::string full = Get(Path("view", id), s.full).Body();
  EXPECT_TRUE(Contains(full, "data-action=\"item-to-excluded\""));
  EXPECT_FALSE(Contains(full, "data-action=\"approval_finished_success_demand\""));  // not a manual move
  EXPECT_TRUE(Contains(full, "Бумага"));
}

// A demand's page header is read for the user: its card menu and its reference; a demand the
// user cannot read ends the request with the error page and an empty header.
TEST_F(DemandPages, DocumentHeaderOfADemand) {
  const std::uint64_t id = NewDemand("Картриджи");
  const std::string number = One("SELECT meta_info ->> 'n' FROM demand.items WHERE id = $1", db::Args(id));
  controller::common::DocumentGUIData header({.demands = Services_().demands,
                                              .contracts = nullptr,
                                              .ids = controllertest::Ids(),
                                              .demand_menu = nullptr,
                                              .contract_menu = nullptr});
  http::Request r = Req("GET", "/x/");
  http::Response w;
  diverere::Context c(w, r, router::Params{}, std::make_shared<const diverere::Chain>(), site_.get());
  const auto h = header(c, "demand", id, {}, Me(Data().full));
  EXPECT_FALSE(c.Stopped());
  EXPECT_EQ(h.xrefs.Type, "demand");
  EXPECT_EQ(h.xrefs.Id, id);
  EXPECT_EQ(h.xrefs.Number, number);
  EXPECT_FALSE(h.links.empty());
  EXPECT_TRUE(std::ranges::any_of(h.links, [&](const controller::common::HeaderLink& l) {
    return l.Href.find(controllertest::Ids().EncryptURLUint(id)) != std::string::npos;
  }));

  http::Response w2;
  diverere::Context c2(w2, r, router::Params{}, std::make_shared<const diverere::Chain>(), site_.get());
  const auto none = header(c2, "demand", id + 100000, {}, Me(Data().full));
  EXPECT_TRUE(c2.Stopped());
  EXPECT_NE(w2.Status(), 200);
  EXPECT_TRUE(none.links.empty());
  EXPECT_EQ(none.xrefs.Id, 0u);
}

TEST_F(DemandPages, UnknownOrForeignDemandIsNotFound) {
  const std::uint64_t foreign = std::stoull(
      One("INSERT INTO demand.items (template_id, group_id, organization_id, subdivision_id, user_id, pos_number,"
          " meta_info) VALUES ($1, $2, $3, 1, 1, 9001, '{}') RETURNING id",
          db::Args(Data().type, Data().group, Organisation().org + 7000)));
  for (const std::string& target :
       {Path("view", foreign), Path("edit", foreign), Path("delete", foreign), std::string("/demand_item/view/zz/")}) {
    SCOPED_TRACE(target);
    EXPECT_NE(Get(target, Data().full).Status(), 200);
  }
  EXPECT_EQ(One("SELECT deleted::text FROM demand.items WHERE id = $1", db::Args(foreign)), "false");
}

TEST_F(DemandPages, EditSavesLogsAndAnnouncesOnlyChanges) {
  const std::uint64_t id = NewDemand();
  const std::string full = Data().full;

  auto saved = Post(Path("edit", id), full, CardBody(full, {{"tender_object", "Бумага А4"}, {"amount", "1 250,50"}}));
  EXPECT_EQ(saved.Status(), 200);
  EXPECT_TRUE(Contains(saved.Body(), "Данные сохранены"));
  auto read = Services_().demands->GetItem(id, Me(full));
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->MetaInfo.FormValues.ValueOf("tender_object"), "Бумага А4");
  EXPECT_EQ(read->MetaInfo.FormValues.ValueOf("amount"), "1250.50");

  // The same values again change nothing: no "update" entry, no announcement, still a view.
  auto same = Post(Path("edit", id), full, CardBody(full, {{"tender_object", "Бумага А4"}, {"amount", "1250.50"}}));
  EXPECT_TRUE(Contains(same.Body(), "Данные сохранены"));
  // Letters in the sum are refused and nothing is stored.
  auto wrong = Post(Path("edit", id), full, CardBody(full, {{"tender_object", "Другое"}, {"amount", "abc"}}));
  EXPECT_EQ(wrong.Status(), 200);
  EXPECT_TRUE(Contains(wrong.Body(), "Данные не сохранены: Значение должно быть числом"));
  read = Services_().demands->GetItem(id, Me(full));
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->MetaInfo.FormValues.ValueOf("tender_object"), "Бумага А4");

  const std::string log = Log(id);
  EXPECT_THAT(log, testing::StartsWith("create:Создана новая потребность | update:Изменение данных потребности:"));
  EXPECT_THAT(log, testing::AllOf(testing::HasSubstr("Предмет закупки"), testing::HasSubstr("Бумага А4"),
                                  testing::HasSubstr("1250.50")));
  EXPECT_EQ(std::count(log.begin(), log.end(), '|'), 4) << log;  // create, update, three views
  EXPECT_THAT(log, testing::EndsWith("view:Просмотр страницы редактирования потребности"));
  EXPECT_THAT(Events(), testing::ElementsAre("document_data_changed:" + std::to_string(id)));
}

TEST_F(DemandPages, MoveAnswersWhyItWasRefused) {
  const std::uint64_t id = NewDemand();
  const std::string full = Data().full;
  struct Case {
    std::string target;  // empty: the card's move address
    std::string body;
    std::string err;  // empty: moved
    std::string state;
  };
  const std::string refused = "Невозможно изменить статус потребности: ";
  for (const Case& c : std::vector<Case>{
           {"", "a=item-approved", refused + "Документ должен быть согласован", "state_initial"},
           {"", "a=no-such-move", refused + "NOTHING_TO_DO", "state_initial"},
           // The move is read from the body only.
           {Path("moveState", id) + "?a=item-to-excluded", "b=1", refused + "NOTHING_TO_DO", "state_initial"},
           {"", "a=item-to-excluded", "", "state_not_actual"},
           {"", "a=item-to-excluded", refused, "state_not_actual"},
           {"", "a=item-to-draft", "", "state_initial"},
       }) {
    SCOPED_TRACE(c.body);
    auto w = Post(c.target.empty() ? Path("moveState", id) : c.target, full, c.body);
    const json answer = controllertest::Json(w);
    if (c.err.empty())
      EXPECT_EQ(answer, json::parse(R"({"err":null})"));
    else
      EXPECT_THAT(answer["err"].get<std::string>(), testing::StartsWith(c.err));
    EXPECT_THAT(answer["err"].dump(), testing::Not(testing::HasSubstr("transition canceled with error")));
    EXPECT_EQ(State(id), c.state);
  }
}

TEST_F(DemandPages, DeleteMarksAnnouncesAndGoesToTheRegistry) {
  const std::uint64_t id = NewDemand();
  auto w = Get(Path("delete", id), Data().full);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/registry/demands/");
  EXPECT_EQ(One("SELECT deleted::text FROM demand.items WHERE id = $1", db::Args(id)), "true");
  EXPECT_THAT(Log(id), testing::EndsWith("delete:Удаление потребности"));
  EXPECT_THAT(Events(), testing::ElementsAre("document_deleted:" + std::to_string(id)));
}

TEST_F(DemandPages, CardListsTheDemandsOwnFiles) {
  const std::uint64_t id = NewDemand();
  auto stored = Services_().storage->AddFilesToObject(
      "demand", id,
      testsupport::UploadRequest(
          {{.name = "file[0]", .filename = "смета.txt", .content_type = "text/plain", .data = "итого"}}),
      true, Me(Data().full).UserID, Me(Data().full));
  ASSERT_THAT(stored, IsOk());
  EXPECT_TRUE(Contains(Get(Path("view", id), Data().reader).Body(), "смета.txt"));
  EXPECT_TRUE(Contains(Get(Path("edit", id), Data().full).Body(), "смета.txt"));
}

TEST_F(DemandPages, AddTakesOnlyAnOfferedTypeAndGroup) {
  const auto& s = Data();
  const std::string full = s.full;
  const std::string page = Get("/demand_item/add/", full).Body();
  EXPECT_TRUE(Contains(page, ">Закупка бумаги</option>"));
  EXPECT_FALSE(Contains(page, "Закрытый шаблон"));  // grants nobody creating demands
  EXPECT_TRUE(Contains(page, ">Канцелярия</option>"));
  EXPECT_FALSE(Contains(page, "Прошлый год"));  // inactive

  struct Case {
    std::string name;
    std::string type, group;
    int status;
    std::string text;  // in the answer
  };
  const std::string before = One("SELECT count(*) FROM demand.items");
  for (const Case& c : std::vector<Case>{
           {"no type", "", std::to_string(s.group), 200, "Необходимо указать шаблон потребности"},
           {"no group", std::to_string(s.type), " ", 200, "Необходимо указать группу потребностей"},
           {"type not offered", std::to_string(s.closed), std::to_string(s.group), 403, ""},
           {"inactive group", std::to_string(s.type), std::to_string(s.old_group), 403, ""},
           {"type not a number", "x1", std::to_string(s.group), 400, ""},
       }) {
    SCOPED_TRACE(c.name);
    auto w = Post("/demand_item/add/", full,
                  CardBody(full, {{"demand_type", c.type}, {"demand_group", c.group}, {"tender_object", "Скрепки"}}));
    EXPECT_EQ(w.Status(), c.status);
    if (!c.text.empty()) {
      EXPECT_TRUE(Contains(w.Body(), c.text));
    }
  }
  EXPECT_EQ(One("SELECT count(*) FROM demand.items"), before);

  auto added = Post("/demand_item/add/", full,
                    CardBody(full, {{"demand_type", std::to_string(s.type)},
                                    {"demand_group", std::to_string(s.group)},
                                    {"tender_object", "Скрепки"}}));
  EXPECT_EQ(added.Status(), 302);
  const std::uint64_t id = std::stoull(One("SELECT max(id) FROM demand.items"));
  EXPECT_EQ(added.Header().Get("Location"), Path("edit", id));
  EXPECT_EQ(One("SELECT meta_info->'form_values'->'tender_object'->>'v' FROM demand.items WHERE id = $1", db::Args(id)),
            "Скрепки");
  // The reader holds no right to create demands of the type.
  auto refused =
      Post("/demand_item/add/", s.reader,
           CardBody(s.reader, {{"demand_type", std::to_string(s.type)}, {"demand_group", std::to_string(s.group)}}));
  EXPECT_NE(refused.Status(), 302);
}

}  // namespace
