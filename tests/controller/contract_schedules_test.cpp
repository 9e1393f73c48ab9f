// The payment and shipment schedules of a contract, its closing documents and its 1C page over
// the real contracts, configurator and storage services; the 1C page over fakes and over the
// real integration service with the 1C mapper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_messages/response/response.h"
#include "controller/contracts/contracts.h"
#include "controller/contracts/pages.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/business_events/business_events.h"
#include "lib/contract/contract.h"
#include "lib/contract/menu.h"
#include "lib/files/file.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/redis2/queue.h"
#include "server/integration.h"
#include "services/configurator/server.h"
#include "services/contract/server.h"
#include "services/integration/client.h"
#include "services/integration/response.h"
#include "services/integration/server.h"
#include "services/storage/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/upload.h"

namespace contract_schedules_test {
namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;
namespace lc = lib::contract;
namespace cc = controller::contracts;

// Roles of the contract type: every right; the schedules and documents to read only; the card only.
constexpr std::uint64_t kFull = 53001, kViewer = 53002, kReader = 53003;

// The encrypted form of an id as the pages write it into their links. Tests compare it with
// addresses read back from the markup, so the same id must give the same text each time.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }
// Another text that names the same id: the scrambled hexadecimal form.
std::string Hex(std::uint64_t id) { return Ids().EncryptURL(fmt::format("{:#x}", id)); }

// What the fake 1C handles answer and what they were asked.
struct OnecFake {
  // An empty task list is the state of a contract that has not been exported, and the page must
  // show it as a normal page, not an error. Tests overwrite these fields between requests.
  base::Result<cc::OnecTasks> tasks = cc::OnecTasks{};
  std::vector<cc::OnecLog> logs;
  // Starts as kNotFound, which the page is expected to take as "no identity yet" and still answer
  // 200.
  base::Result<cc::OnecIdentity> identity = base::Fail(base::Code::kNotFound, "no 1C identity");
  std::vector<std::uint64_t> organisations;  // of every call
  struct Queued {
    std::uint64_t org, changer, contract;
    cc::OnecPlan context;
  };
  std::vector<Queued> queued;

  // The lambdas hold a pointer to this fake, so it must outlive every app built from the handles.
  // They read its fields when called, so a test can change an answer after Build() and the next
  // request sees it.
  cc::OneC Handles() {
    cc::OneC h;
    // Accepts any schema name and echoes it back. That is how the name the page asks for reaches
    // Validate below and shows up in its message as "OnecContract".
    h.GetSchema = [this](std::uint64_t org, std::string_view name) -> base::Result<cc::OnecSchema> {
      organisations.push_back(org);
      return cc::OnecSchema{.Id = 1, .Name = std::string(name), .Version = "0", .Schema = json::object()};
    };
    // Returns a usable plan together with a field error and a failure, so a test can check that
    // the record is shown even when the mapping is incomplete. With the one message of Validate
    // this makes three errors on the page.
    h.MapContract = [](const cc::OnecSchema&, const lc::Contract& c, const lib::auth::User&) {
      return cc::OnecMapped{.Plan = {{"Номер", c.MetaInfo.FormValues.ValueOf("contract_number")}, {"UID", ""}},
                            .Errors = {{.Field = "Сумма", .Err = "не число"}},
                            .Failure = "нет карты полей"};
    };
    h.Validate = [](const cc::OnecSchema&, std::string_view node, const cc::OnecPlan&) {
      return std::vector<std::string>{fmt::format("Поле Дата узла {} не должно быть пустым", node)};
    };
    // Stores each request instead of running it. Both the number of entries and their context
    // matter: one POST must leave exactly one entry.
    h.CreateExportContractTask = [this](std::uint64_t org, std::uint64_t changer, std::uint64_t contract,
                                        const cc::OnecPlan& context) -> base::Result<> {
      organisations.push_back(org);
      queued.push_back({org, changer, contract, context});
      return {};
    };
    // Notes the organisation before answering, also when the answer is a failure, so the check on
    // organisations covers this call whatever it returns.
    h.GetTasksPaginatorByObject = [this](std::uint64_t org, std::uint64_t, std::uint64_t, std::uint64_t,
                                         std::string_view, const std::vector<std::string>&) {
      organisations.push_back(org);
      return tasks;
    };
    h.GetTaskLogs = [this](std::uint64_t org, std::uint64_t) -> base::Result<std::vector<cc::OnecLog>> {
      organisations.push_back(org);
      return logs;
    };
    h.GetContractOnecData = [this](std::uint64_t org, std::uint64_t) {
      organisations.push_back(org);
      return identity;
    };
    return h;
  }
};

// The services, users and event queue are set up once for the suite, while the tables, the
// contract type, the sign-ins and the app are made anew for each test. A test may therefore rely
// on empty contract tables but not on an empty event log.
class ContractSchedules : public controllertest::PageSuite {
 protected:
  // Left default, with null pointers, unless every service started. SetUp() tests only the
  // contracts pointer, which is enough because all four are assigned together.
  struct Clients {
    std::shared_ptr<const services::contract::Client> contracts;
    std::shared_ptr<const services::configurator::Client> configurator;
    std::shared_ptr<const services::storage::Client> storage;
    std::shared_ptr<const services::integration::Client> integration;
  };

  // Each early return leaves Services_() empty. Nothing is reported here; the per-test SetUp()
  // turns missing services into a failure unless the base class has already skipped or failed the
  // test.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::ProcedurePagesSite(/*forms=*/true);
    if (!testsupport::PgEnv::Read() || !Redis()) return;
    // The queue gets a name of its own so that events read by Events() come from this suite, even
    // when the Redis server is shared. It must exist before the contract service starts, because
    // the firer hands it out.
    Queue() = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("contract-schedules-events"), Redis());
    Executor() = std::make_shared<lib::business_events::DelayedExecutor>();
    Dir() = std::make_unique<testsupport::ScratchDir>();
    // Only plain text is an allowed type here, and the files go to the scratch directory that
    // TearDownTestSuite() drops.
    const lib::files::Settings files{.storage_dir = Dir()->Path(), .allowed_types = {"text/plain"}};
    auto links = lib::files::Links::New("contractSchedules0contractSchedules1");
    if (!links) return;
    // The firer gets a function that returns the queue and a delay of one millisecond. Events
    // therefore leave on the executor shortly after the service call has returned, and a test must
    // go through Events() to wait for them.
    auto contracts = AddService("contract", [](lib::rpc::Listener& l) {
      services::contract::InitServer({.pool = Pool(),
                                      .firer = lib::business_events::Firer::New([q = Queue()] { return q; }, Executor(),
                                                                                std::chrono::milliseconds(1))},
                                     l, {});
    });
    auto configurator = AddConfigurator();
    auto storage = AddService("storage", [files, links = *links](lib::rpc::Listener& l) {
      services::storage::InitServer({.pool = Pool(), .links = links, .settings = files}, l, {});
    });
    auto integration =
        AddService("integration", [](lib::rpc::Listener& l) { services::integration::InitServer(Pool(), l, {}); });
    // All or nothing: with one service missing no client is stored, so no test runs against a
    // partly started set.
    if (!contracts || !configurator || !storage || !integration) return;
    Services_() = Clients{
        .contracts = std::make_shared<const services::contract::Client>(contracts),
        .configurator = std::make_shared<const services::configurator::Client>(configurator, Ids()),
        .storage = std::make_shared<const services::storage::Client>(storage),
        .integration = std::make_shared<const services::integration::Client>(integration),
    };
    // Creates the user with a route role and with one of the contract type's roles, and keeps the
    // id under the login. The rights on a contract come from the second role, matched in Type().
    auto user = [&](const std::string& login, std::uint64_t role) {
      Users()[login] = AddRoleUser(login, AddRouteRole("{5000,12000}"), role);
    };
    user("cs_full", kFull);
    user("cs_viewer", kViewer);
    user("cs_reader", kReader);
    // RETURNING gives One() a row to read when the bucket is inserted; an existing bucket is left
    // as it is. The file list test refers to this bucket by name.
    One("INSERT INTO files.buckets (bucket, server_addr) VALUES ('cs', 'localhost') ON CONFLICT DO NOTHING"
        " RETURNING 1");
  }

  static void TearDownTestSuite() {
    // The queue lives in Redis, outside the process, so its key has to be deleted explicitly. This
    // must come before Queue().reset(), which drops the name of the key.
    if (Queue() && RawRedis()) (void)RawRedis()->Do({"DEL", Queue()->Key()});
    // The statics would otherwise live until the process exits. The clients go first, then the
    // executor, then the queue, and the base class tears down what it owns last.
    Services_() = {};
    Executor().reset();
    Queue().reset();
    Dir().reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  // Runs before each test and ends with an app whose 1C handles are unset. Tests of the 1C page
  // build a second app with handles over the same services.
  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure inside PageSuite::SetUp() only leaves that function, so it has to
    // be tested here, or the code below would go on without a database.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Services_().contracts) << "services";
    // Without RESTART IDENTITY the sequences of these tables keep counting, so a new contract does
    // not get the id of one from an earlier test. Log() and Title() look entries up by object id
    // and depend on that.
    ASSERT_TRUE(
        Pool().Exec("TRUNCATE contracts.cl_docs_references_payments, contracts.cl_docs_references_shipments,"
                    " contracts.cl_docs_references, contracts.cl_docs_counts, contracts.cl_docs,"
                    " contracts.payments, contracts.shipments, contracts.contract_rights,"
                    " contracts.contracts CASCADE"));
    (void)Events();
    // The type comes first because Contract() passes type_ to the service. The events left over
    // from the previous test are drained just before.
    type_ = Type();
    app_ = Build({});
  }

  // Makes an app of its own over the shared services and database. Objects created through the
  // helpers are visible to each app, so a test can compare the page with and without 1C handles.
  std::unique_ptr<diverere::App> Build(cc::OneC onec) {
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.contract = Services_().contracts;
    deps.clients.configurator = Services_().configurator;
    deps.clients.storage = Services_().storage;
    deps.pool = Pool();
    // The handles are moved into the routes, so an app keeps the set it was built with; a
    // different set needs another Build().
    return std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::contracts::Routes(deps, {}, std::move(onec))));
  }

  // A type whose stage sections hold the ordinal and number (each with a default that is never
  // used), a required sum and a note with a default; its closing documents a note besides.
  lc::Template Type() {
    namespace el = lib::procedure::meta::element;
    // Collects every contract state, so that fields and rights apply in each of them and no test
    // depends on the state a contract happens to be in.
    std::vector<std::string> all;
    for (const auto& [alias, state] : lc::ContractStates()) all.push_back(alias);
    // Builds one form field that is visible and editable in all states. A null fallback leaves
    // DefaultValue unset, which is different from a default of empty text.
    auto field = [&](const char* alias, const char* label, el::Type kind, std::uint64_t order, bool required = false,
                     const char* fallback = nullptr) {
      el::Element e;
      e.Name = alias;
      e.Label = label;
      e.Type = kind;
      lc::FormElement f{
          .Element = e, .Order = order, .Visibility = all, .Access = all, .Required = required, .UseLists = true};
      if (fallback != nullptr) f.DefaultValue = lib::procedure::MetaValue{.Value = fallback};
      return f;
    };
    // The amount is the only required field of a stage and the only one whose text is checked:
    // "10.50" is accepted and "много" refused. The two ДЕФ texts exist to be searched for, since
    // they must not appear on the add page.
    const lc::DFS stages{{"ordinal_number", field("ordinal_number", "Порядковый номер", 2, 1, false, "ДЕФ-ПОРЯДОК")},
                         {"step_number", field("step_number", "Номер этапа", 2, 2, false, "ДЕФ-НОМЕР")},
                         {"amount", field("amount", "Сумма", 15, 3, true)},
                         {"note", field("note", "Примечание", 2, 4, false, "по умолчанию")}};
    lc::Template t;
    t.Name = "Поставка";
    t.MetaInfo.Form = lc::DFS{{"contract_number", field("contract_number", "Номер", 2, 1)},
                              {"contract_object", field("contract_object", "Предмет", 3, 2)}};
    t.MetaInfo.PaymentsForm = stages;
    t.MetaInfo.ShipmentsForm = stages;
    // No closing document field is required and none has a default, so a form with only an ordinal
    // and a note is valid. One test makes doc_note required in a single contract's stored form.
    t.MetaInfo.ClDocsForm = lc::DFS{{"ordinal_number", field("ordinal_number", "Порядковый номер", 2, 1)},
                                    {"step_number", field("step_number", "Номер документа", 2, 2)},
                                    {"doc_note", field("doc_note", "Содержание", 2, 3)}};
    // Each right is the text "role.right" listed under a state, for example "53002.contract_view"
    // for the viewer. A role without an entry for a right is refused the pages that ask for it.
    lc::StateRights rights;
    for (const auto& state : all) {
      auto& entries = rights[state];
      // Takes the rights from the library's own table, so the full role also gets rights that are
      // added there later.
      for (const auto& row : lc::Rights()) entries.push_back(std::to_string(kFull) + "." + std::string(row.Alias));
      for (const char* r :
           {"contract_view", "contract_payments_view", "contract_shipments_view", "contract_fulfilment_docs_view"})
        entries.push_back(std::to_string(kViewer) + "." + r);
      // The reader may open the contract's card but has no right to view the schedules or
      // documents, which is what separates it from the viewer in the refusal cases.
      entries.push_back(std::to_string(kReader) + ".contract_view");
    }
    t.MetaInfo.Rights = rights;
    // The type goes through the configurator service, and the id it returns is put back into the
    // template. On failure the id is 0 and the expectation has already marked the test as failed.
    auto id = Services_().configurator->SaveContractTemplate(Actor("cs_full"), t);
    EXPECT_THAT(id, IsOk());
    t.TemplateID = id ? *id : 0;
    return t;
  }

  // Names the user directly for service calls, without signing in. The login must be one
  // registered by SetUpTestSuite(), because at() throws on an unknown one.
  lib::auth::User Actor(const std::string& login) {
    lib::auth::User u;
    u.UserID = Users().at(login);
    u.OrganizationID = Organisation().org;
    u.SubdivisionID = Organisation().dept;
    return u;
  }
  // Like the helpers below, it returns a value, so it cannot use the fatal ASSERT macros, which
  // need a void function. A failed call is recorded and gives 0, and the test runs on.
  std::uint64_t Contract(const std::string& number) {
    auto id =
        Services_().contracts->AddContract(Actor("cs_full"), "0", number, "Бумага", type_, nullptr, nullptr, nullptr);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }
  // Adds a stage by the service, past the page and its form checks. The number is set both in the
  // column and in the form values, as the list reads its form columns from the latter. Such stages
  // leave no entry in the contract's Log(), and tests count on that.
  std::uint64_t Payment(std::uint64_t contract, std::uint64_t ord, const std::string& number) {
    lc::Fulfilment f{.ContractID = contract, .Ord = ord, .Number = number};
    f.MetaInfo.FormValues["step_number"] = {.Value = number};
    f.MetaInfo.FormValues["amount"] = {.Value = "100"};
    auto id = Services_().contracts->AddPayment(Actor("cs_full"), f);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }
  // Leaves out the amount although the form requires it: the service call is expected to succeed
  // without it, since the requirement is tested on the posted form.
  std::uint64_t Shipment(std::uint64_t contract, std::uint64_t ord, const std::string& number) {
    lc::Fulfilment f{.ContractID = contract, .Ord = ord, .Number = number};
    f.MetaInfo.FormValues["step_number"] = {.Value = number};
    auto id = Services_().contracts->AddShipment(Actor("cs_full"), f);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }
  // Every document made here has ordinal 1 and number "1", so tests tell them apart by id or note.
  // The entity names the kind of schedule, "payments" for example, and the stage id counts within
  // that kind.
  std::uint64_t Doc(std::uint64_t contract, std::string_view entity, std::uint64_t stage, const std::string& note) {
    lc::ClDocs d{.ContractID = contract, .Ord = 1, .Number = "1", .Entity = std::string(entity), .EntityID = stage};
    d.MetaInfo.FormValues["doc_note"] = {.Value = note};
    auto id = Services_().contracts->AddClDoc(Actor("cs_full"), d);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }

  // The object's event-log entries, oldest first, as "type:comment:changed rows".
  static std::vector<std::string> Log(std::string_view object, std::uint64_t id) {
    // Entries whose comment starts with "Создан" are left out. A page view without changed rows
    // reads as "view:Просмотр графика платежей:0"; rows that are not a JSON array also count as 0,
    // so a suffix other than ":0" proves that changes were recorded.
    auto rows = Pool().Exec(
        "SELECT E.log_type || ':' || E.comment || ':' || CASE WHEN json_typeof(E.rows) = 'array' THEN"
        " json_array_length(E.rows) ELSE 0 END FROM event_log.log_entries E JOIN event_log.log_objects O"
        " USING (object_id) WHERE O.object_name = $1 AND O.object_value = $2 AND E.comment NOT LIKE 'Создан%'"
        " ORDER BY E.log_id",
        db::Args(object, id));
    std::vector<std::string> out;
    if (rows)
      for (const auto& row : *rows) out.emplace_back(row[0].value_or(""));
    return out;
  }
  static std::string Title(std::string_view object, std::uint64_t id) {
    return One("SELECT readble_name FROM event_log.log_objects WHERE object_name = $1 AND object_value = $2",
               db::Args(object, id));
  }
  // A stage that has had no documents may have no row in the counts table. It reads as "0", the
  // same as a stage whose documents were all deleted.
  static std::string Counter(std::string_view entity, std::uint64_t stage) {
    return One(
        "SELECT coalesce((SELECT counter_value::text FROM contracts.cl_docs_counts WHERE object = $1 AND"
        " object_id = $2), '0')",
        db::Args(entity, stage));
  }
  // Counts the changes logged in the whole database, leaving out views. The log keeps entries of
  // earlier tests, so only the difference between two calls means something.
  static std::string Writes() {
    return One(
        "SELECT count(*)::text FROM event_log.log_entries WHERE log_type IN ('create', 'update', 'delete', 'action')");
  }

  // The business events the service fired since the last call, oldest first, as "event:id".
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    if (!Queue()) return out;
    // Waits until the executor has nothing pending, for at most 200 steps of 5 ms, or about one
    // second. After that it goes on regardless, so a stuck event shows up as a missing one and not
    // as a hang.
    for (int i = 0; i < 200 && Executor()->Pending() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Pending() reaching zero is a statement about the executor and not about Redis, so a short
    // extra pause lets the last push arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    while (true) {
      // The loop ends when the blocking pop times out on an empty list. Each call to Events()
      // therefore pays that timeout once, even when there was nothing to read.
      auto got = Redis()->BLPop({Queue()->Key()}, 1);
      if (!got) break;
      // The message is JSON whose Payload is itself a text holding JSON, so it is parsed twice.
      const json e = json::parse(json::parse(got->second)["Payload"].get<std::string>());
      // The pop takes the head of the list and each event is placed before those already read. For
      // a queue that is pushed at its head, this turns newest first into oldest first.
      out.insert(out.begin(), e["BusinessEvent"].get<std::string>() + ":" + std::to_string(e["ObjectId"].get<int>()));
    }
    return out;
  }

  // Signs in at the first use of a login and keeps the cookies for the rest of the test. One
  // session per login matters, because the input names of Form() are derived from it.
  std::string Cookies(const std::string& login) {
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  // Forms do not carry field names in the clear: each input is named by a hash of the session and
  // the alias. A body is therefore readable only in the session it was made for.
  std::string Input(const std::string& login, std::string_view alias) {
    return lib::procedure::meta::form::Hash(SessionOf(Cookies(login)), alias);
  }
  // Builds a form body, escaping both the hashed names and the values. The login must be the one
  // that posts the body, or the page will not recognise its fields. A field that is left out of
  // the map is absent from the body, which is not the same as an empty value.
  std::string Form(const std::map<std::string, std::string>& values, const std::string& login = "cs_full") {
    std::string body;
    for (const auto& [alias, value] : values)
      body +=
          (body.empty() ? "" : "&") + controllertest::Escape(Input(login, alias)) + "=" + controllertest::Escape(value);
    return body;
  }
  // Goes to the default app when no other is given. Redirects are returned and not followed, so a
  // test sees the 302 itself and no page view is logged for its target.
  http::Response Get(const std::string& target, const std::string& login = "cs_full",
                     const diverere::App* app = nullptr) {
    return Serve(app ? *app : *app_, Req("GET", target, {}, Cookies(login)));
  }
  http::Response Post(const std::string& target, const std::string& body, const std::string& login = "cs_full",
                      const diverere::App* app = nullptr) {
    return Serve(app ? *app : *app_, Req("POST", target, body, Cookies(login)));
  }

  // Holders in functions, as here and below, are created empty at first use and filled by
  // SetUpTestSuite(). They belong to the suite, unlike the plain members, which are new for each
  // test.
  static std::shared_ptr<lib::redis2::mq::Queue>& Queue() {
    static std::shared_ptr<lib::redis2::mq::Queue> q;
    return q;
  }
  static std::shared_ptr<lib::business_events::DelayedExecutor>& Executor() {
    static std::shared_ptr<lib::business_events::DelayedExecutor> e;
    return e;
  }
  static std::unique_ptr<testsupport::ScratchDir>& Dir() {
    static std::unique_ptr<testsupport::ScratchDir> d;
    return d;
  }
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  static std::map<std::string, std::uint64_t>& Users() {
    static std::map<std::string, std::uint64_t> u;
    return u;
  }

  // Built once and shared by every app of the suite; it is released in TearDownTestSuite().
  static inline std::shared_ptr<const diverere::render::Site> site_;
  // The saved type, with its TemplateID filled in, from which Contract() creates every contract of
  // the test.
  lc::Template type_;
  std::map<std::string, std::string> cookies_;
  std::unique_ptr<diverere::App> app_;
};

// The list page as read from its markup.
struct Table {
  // The header titles, in the order of the cells of a row, so that cells[r][c] belongs to cols[c].
  std::vector<std::string> cols;
  std::vector<std::vector<std::string>> cells;                            // per row, the text of each cell
  std::vector<std::vector<std::pair<std::string, std::string>>> actions;  // per row, caption and address
  std::vector<std::pair<std::string, std::string>> global;                // "Добавить" and its address
  std::string ref_entity;
};

// Matches the markup literally, including the order of attributes and the data-test marks. A
// template change that reorders them makes the lists come back empty, without an error, so tests
// check sizes before they index.
Table Read(const std::string& html) {
  Table t;
  auto all = [&](const std::string& text, const std::regex& re, auto&& each) {
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) each(*it);
  };
  all(html, std::regex(R"re(data-test="table-col">([^<]*)</th>)re"), [&](const auto& m) { t.cols.push_back(m[1]); });
  all(html, std::regex(R"re(<a class="btn btn-primary btn-sm" href="([^"]*)" data-test="table-add">([^<]*)</a>)re"),
      [&](const auto& m) { t.global.emplace_back(m[2], m[1]); });
  std::smatch ref;
  // Stays empty on a page without the attribute, and the tests use that to tell the contract's own
  // list from the list of one stage.
  if (std::regex_search(html, ref, std::regex(R"re(data-ref-entity="([^"]*)")re"))) t.ref_entity = ref[1];
  const std::string marker = "<tr data-test=\"table-row\">";
  // Cuts the page into rows first and searches each row alone, so cells and links cannot run over
  // into the next one.
  for (auto at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
    const std::string row = html.substr(at, html.find("</tr>", at) - at);
    std::vector<std::string> cells;
    all(row, std::regex(R"re(<td[^>]*>([\s\S]*?)</td>)re"), [&](const auto& m) {
      // Reduces a cell to its text by removing tags and the white space at both ends, so a cell
      // holding a linked "7" reads as "7". The actions cell is included, which keeps the indices
      // in step with cols.
      cells.push_back(std::regex_replace(std::string(m[1]), std::regex(R"re(<[^>]*>|^\s+|\s+$)re"), ""));
    });
    std::vector<std::pair<std::string, std::string>> links;
    all(row, std::regex(R"re(href="([^"]*)" data-test="table-action"[^>]*>([^<]*)</a>)re"),
        [&](const auto& m) { links.emplace_back(m[2], m[1]); });
    // Both lists are appended for each row, also when a row has no links, so actions[r] and
    // cells[r] describe the same row.
    t.cells.push_back(std::move(cells));
    t.actions.push_back(std::move(links));
  }
  return t;
}

// Wants the refusal page as well as the status, so a 403 given for another reason, with a
// different body, does not pass.
bool Refused(const http::Response& w) { return w.Status() == 403 && Contains(w.Body(), "Доступ запрещён"); }

TEST(ContractOrd, PlainDecimalOrZero) {
  // Only a text made wholly of digits counts, with leading zeros allowed: "007" is 7, but " 12"
  // and "-3" are 0. The 21-digit text exceeds the largest 64-bit value and becomes 0 instead of
  // wrapping. A JSON number is read like its decimal text.
  const std::vector<std::pair<json, std::uint64_t>> cases = {
      {"12", 12},         {"x", 0},   {"", 0},    {"-3", 0},  {"123456789012345678901", 0},
      {1000000, 1000000}, {"007", 7}, {" 12", 0}, {"12 ", 0}, {nullptr, 0},
  };
  for (const auto& [value, ord] : cases) EXPECT_EQ(cc::detail::OrdOf(value), ord) << value.dump();
}

// Every page asks its own right on the contract; a stage or document of another contract is
// refused as well, and nothing of either contract changes.
TEST_F(ContractSchedules, RightsAndOtherContractsObjectsAreRefusedAndNothingIsWritten) {
  // Contract A gets a payment, a shipment and a document, contract B a payment and a document. The
  // ids of B are real and live, so their refusal can only come from the contract they belong to.
  const std::uint64_t a = Contract("Д-1"), b = Contract("Д-2");
  const std::uint64_t pa = Payment(a, 1, "1"), sa = Shipment(a, 1, "1"), pb = Payment(b, 1, "1");
  const std::uint64_t da = Doc(a, "payments", pa, "акт А"), db = Doc(b, "payments", pb, "акт Б");
  const std::string A = S(a);
  // Taken after the set-up, so later changes are counted from here.
  const std::string writes = Writes();
  // The input names belong to the session of cs_full, also where cs_viewer posts this body. That
  // is enough there, because the refusal must not depend on what the form holds.
  const std::string stage = Form({{"step_number", "9"}, {"amount", "10"}});
  const std::string doc = Form({{"ordinal_number", "9"}, {"doc_note", "чужой"}});
  struct Case {
    const char* login;
    std::string target;
    std::string body;  // empty: a GET
  };
  // The reader is tried on pages that only show, the viewer on pages that change something, and
  // the full user on wrong objects. Each group thus fails for one reason: the first two for the
  // right, the last for the object.
  const std::vector<Case> cases = {
      {"cs_reader", "/contract/payments/" + A + "/", ""},
      {"cs_reader", "/contract/shipments/" + A + "/view/" + S(sa) + "/", ""},
      {"cs_reader", "/contract/fulfilment/" + A + "/", ""},
      {"cs_reader", "/contract/cl_docs/" + A + "/list/payments/" + S(pa) + "/", ""},
      {"cs_reader", "/contract/cl_docs/" + A + "/view/" + S(da) + "/", ""},
      {"cs_viewer", "/contract/payments/" + A + "/add/", stage},
      {"cs_viewer", "/contract/shipments/" + A + "/add/", ""},
      {"cs_viewer", "/contract/payments/" + A + "/edit/" + S(pa) + "/", stage},
      {"cs_viewer", "/contract/payments/" + A + "/exterminate/" + S(pa) + "/", ""},
      {"cs_viewer", "/contract/shipments/" + A + "/exterminate/" + S(sa) + "/", ""},
      {"cs_viewer", "/contract/cl_docs/" + A + "/add/payments/" + S(pa) + "/", doc},
      {"cs_viewer", "/contract/cl_docs/" + A + "/edit/" + S(da) + "/", doc},
      {"cs_viewer", "/contract/cl_docs/" + A + "/exterminate/" + S(da) + "/", ""},
      {"cs_viewer", "/contract/cl_docs/" + A + "/finish/" + S(da) + "/", ""},
      // Objects of contract B through contract A's pages.
      {"cs_full", "/contract/payments/" + A + "/view/" + S(pb) + "/", ""},
      {"cs_full", "/contract/payments/" + A + "/edit/" + S(pb) + "/", stage},
      {"cs_full", "/contract/payments/" + A + "/exterminate/" + S(pb) + "/", ""},
      {"cs_full", "/contract/cl_docs/" + A + "/view/" + S(db) + "/", ""},
      {"cs_full", "/contract/cl_docs/" + A + "/edit/" + S(db) + "/", doc},
      {"cs_full", "/contract/cl_docs/" + A + "/exterminate/" + S(db) + "/", ""},
      {"cs_full", "/contract/cl_docs/" + A + "/finish/" + S(db) + "/", ""},
      {"cs_full", "/contract/cl_docs/" + A + "/add/payments/" + S(pb) + "/", doc},
      // A document needs a live stage of this contract, of a kind that exists.
      {"cs_full", "/contract/cl_docs/" + A + "/add/payments/" + S(999999999) + "/", doc},
      {"cs_full", "/contract/cl_docs/" + A + "/add/other/" + S(pa) + "/", doc},
      {"cs_full", "/contract/cl_docs/" + A + "/add/payments/nonsense/", doc},
  };
  // Deleting and finishing are GET requests, so an empty body selects the right method for them,
  // and also for opening a page that holds a form.
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.login) + " " + k.target);
    const auto w = k.body.empty() ? Get(k.target, k.login) : Post(k.target, k.body, k.login);
    EXPECT_TRUE(Refused(w)) << w.Status() << w.Body();
  }
  // A deleted stage takes no documents.
  ASSERT_EQ(Get("/contract/payments/" + A + "/exterminate/" + S(pa) + "/").Status(), 302);
  // The same request would be allowed for a live stage of this contract; only the delete just
  // before makes it a refusal.
  EXPECT_TRUE(Refused(Post("/contract/cl_docs/" + A + "/add/payments/" + S(pa) + "/", doc)));

  // The two documents are those made in the set-up, so none of the refused adds stored one.
  EXPECT_EQ(One("SELECT count(*)::text FROM contracts.cl_docs"), "2");
  EXPECT_EQ(One("SELECT count(*)::text FROM contracts.cl_docs WHERE is_deleted OR is_final"), "0");
  // Two payments were made and the allowed delete removed the one of contract A, which leaves the
  // one of contract B.
  EXPECT_EQ(One("SELECT count(*)::text FROM contracts.payments WHERE NOT is_deleted"), "1");
  EXPECT_EQ(One("SELECT count(*)::text FROM contracts.shipments WHERE NOT is_deleted"), "1");
  EXPECT_EQ(Counter("payments", pb), "1");
  EXPECT_EQ(One("SELECT \"number\" FROM contracts.payments WHERE id = $1", db::Args(pb)), "1");
  // The log confirms what the counts show: of all the requests above, just one changed anything.
  EXPECT_EQ(std::stoi(Writes()), std::stoi(writes) + 1) << "only the allowed delete";

  // The viewer reads what the reader may not.
  EXPECT_EQ(Get("/contract/payments/" + A + "/", "cs_viewer").Status(), 200);
  EXPECT_EQ(Get("/contract/cl_docs/" + A + "/view/" + S(da) + "/", "cs_viewer").Status(), 200);
}

// Row links in order, "Удалить" only without closing documents, the count column, the contract
// as the path named it and each stage scrambled afresh.
TEST_F(ContractSchedules, StageListLinksCountsAndAddress) {
  const std::uint64_t id = Contract("Д-3");
  // The ordinals 1 and 2 fix the order of the rows, so that row 0 below is the free stage and row
  // 1 the one with a document.
  const std::uint64_t free = Payment(id, 1, "1"), bound = Payment(id, 2, "2");
  Doc(id, "payments", bound, "акт");
  const std::string path = Hex(id);
  // If both forms of the id were equal, the link checks below could not tell whether the page
  // repeats its own address or encrypts the id again.
  ASSERT_NE(path, S(id));
  const auto w = Get("/contract/payments/" + path + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  const Table t = Read(w.Body());
  ASSERT_GE(t.cols.size(), 2u);
  // The count and the actions are the last two columns, after those that come from the type's
  // form, so they are addressed from the end.
  EXPECT_EQ(t.cols[t.cols.size() - 2], "Количество закрывающих документов");
  EXPECT_EQ(t.cols.back(), "Действия");
  ASSERT_EQ(t.actions.size(), 2u);
  const std::string base = "/contract/payments/" + path;
  // Spells out the links of a row in the expected order. The contract part repeats the path of the
  // request, in its hexadecimal form, while the stage part is the ordinary encrypted id.
  auto links = [&](std::uint64_t stage, bool deletable) {
    const std::string s = S(stage);
    std::vector<std::pair<std::string, std::string>> out = {{"Просмотр", base + "/view/" + s + "/"},
                                                            {"Редактировать", base + "/edit/" + s + "/"}};
    if (deletable) out.emplace_back("Удалить", base + "/exterminate/" + s + "/");
    out.emplace_back("Список закрывающих документов", "/contract/cl_docs/" + path + "/list/payments/" + s + "/");
    out.emplace_back("Добавить закрывающий документ", "/contract/cl_docs/" + path + "/add/payments/" + s + "/");
    return out;
  };
  // Equality of the whole list checks captions, addresses and order at once; a missing or
  // additional link fails too.
  EXPECT_EQ(t.actions[0], links(free, true));
  EXPECT_EQ(t.actions[1], links(bound, false));
  EXPECT_EQ(t.cells[0][t.cols.size() - 2], "0");
  EXPECT_EQ(t.cells[1][t.cols.size() - 2], "1");
  EXPECT_EQ(t.global, (std::vector<std::pair<std::string, std::string>>{{"Добавить", base + "/add/"}}));
  EXPECT_THAT(Log("contract", id), testing::Contains("view:Просмотр графика платежей:0"));

  // The delete route itself still deletes a stage with documents.
  EXPECT_EQ(Get("/contract/payments/" + S(id) + "/exterminate/" + S(bound) + "/").Status(), 302);
  // Hiding the link in the list is a matter of display only: the row is marked as deleted even
  // though the stage had a document.
  EXPECT_EQ(One("SELECT is_deleted::text FROM contracts.payments WHERE id = $1", db::Args(bound)), "true");

  // An empty schedule: the titles, no rows, the way to add.
  const auto empty = Get("/contract/shipments/" + S(id) + "/");
  ASSERT_EQ(empty.Status(), 200) << empty.Body();
  const Table none = Read(empty.Body());
  // The other titles come from the type's form, so only the two system columns are named here.
  EXPECT_THAT(none.cols, testing::IsSupersetOf({"Количество закрывающих документов", "Действия"}));
  EXPECT_TRUE(none.cells.empty());
  EXPECT_EQ(none.global.size(), 1u);
  EXPECT_TRUE(Contains(empty.Body(), "data-test=\"table-empty\""));
}

// The add page: the ordinal read as a plain decimal, the number and the log title from the
// posted text, defaults shown (never for the ordinal and number) and never saved by themselves.
TEST_F(ContractSchedules, AddStageOrdinalNumberTitleAndDefaults) {
  const std::uint64_t id = Contract("Д-4");
  const std::string target = "/contract/payments/" + S(id) + "/add/";
  // Opening the page is expected to write nothing to the contract's log, which the empty Log()
  // further down confirms.
  const auto shown = Get(target);
  ASSERT_EQ(shown.Status(), 200) << shown.Body();
  EXPECT_TRUE(Contains(shown.Body(), "по умолчанию"));
  EXPECT_FALSE(Contains(shown.Body(), "ДЕФ-ПОРЯДОК"));
  EXPECT_FALSE(Contains(shown.Body(), "ДЕФ-НОМЕР"));

  // The amount is the one wrong value. The answer is then 200 with the form again, not a redirect,
  // and it keeps the posted number "Э-5".
  const auto refused =
      Post(target, Form({{"ordinal_number", "5"}, {"step_number", "Э-5"}, {"amount", "много"}, {"note", ""}}));
  ASSERT_EQ(refused.Status(), 200) << refused.Body();
  EXPECT_TRUE(Contains(refused.Body(), "data-test=\"contract-not-saved\""));
  EXPECT_TRUE(Contains(refused.Body(), "Э-5"));
  EXPECT_TRUE(Contains(refused.Body(), "по умолчанию")) << "an empty field gets its default again";
  // A refused form leaves neither a stage nor a log entry.
  EXPECT_EQ(One("SELECT count(*)::text FROM contracts.payments"), "0");
  EXPECT_THAT(Log("contract", id), testing::IsEmpty());

  struct Case {
    std::string ordinal;
    std::string ord;
  };
  // An ordinal that cannot be read does not refuse the form; the stage is saved with 0. "12" is
  // stored as 12, while "-3" and the 21-digit text both become 0.
  const std::vector<Case> cases = {{"12", "12"}, {"x", "0"}, {"", "0"}, {"-3", "0"}, {"123456789012345678901", "0"}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ordinal);
    // Each case gets a number of its own, from "Э-1" to "Э-5", and that number finds the row
    // again, since four of the five share the ordinal 0.
    const std::string number = "Э-" + std::to_string(++n);
    // The note is not posted at all. If the page saved its default by itself, the last check of
    // this loop would find that text in the stored values.
    const auto w = Post(target, Form({{"ordinal_number", k.ordinal}, {"step_number", number}, {"amount", "10.50"}}));
    ASSERT_EQ(w.Status(), 302) << w.Body();
    EXPECT_EQ(w.Header().Get("Location"), "/contract/payments/" + S(id) + "/");
    const std::string stage = One("SELECT id::text FROM contracts.payments WHERE \"number\" = $1", db::Args(number));
    ASSERT_FALSE(stage.empty());
    EXPECT_EQ(One("SELECT ord::text FROM contracts.payments WHERE id = $1", db::Args(stage)), k.ord);
    EXPECT_EQ(Title("contract_payments", std::stoull(stage)), "Этап графика платежей №" + number);
    // A field left empty is saved empty: defaults only fill the form shown.
    EXPECT_EQ(One("SELECT coalesce(meta_info -> 'form_values' -> 'note' ->> 'v', '') FROM contracts.payments"
                  " WHERE id = $1",
                  db::Args(stage)),
              "");
  }
  const auto log = Log("contract", id);
  // One entry per saved stage. The list page would add views, but the redirects to it are not
  // followed.
  ASSERT_EQ(log.size(), cases.size());
  EXPECT_THAT(log.front(), testing::StartsWith("create:Добавлен этап графика платежей:"));
  EXPECT_NE(log.front(), "create:Добавлен этап графика платежей:0") << "the new values as changed rows";
}

// The two schedules run the same steps with their own texts; the edit page shows the saved
// stage from wherever each puts it, and the shipment pages say which call failed.
TEST_F(ContractSchedules, TwinsKeepTheirOwnTextsAndPlaces) {
  struct Case {
    std::string kind, object, title, update, delete_comment;
    // Whether a failed load of the stage on the edit page is also written to the error stream;
    // this is expected of shipments only.
    bool prints;
  };
  const std::vector<Case> cases = {
      {"payments", "contract_payments", "Этап графика платежей №7", "Изменен этап графика платежей",
       "Удаленэтап графика платежей", false},
      {"shipments", "contract_shipments", "Этап графика поставок №7", "Изменен этап графика поставок",
       "Удален этап графика поставок", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind);
    // Each kind has its own contract with a single stage, so the query by contract id below
    // returns exactly one row.
    const std::uint64_t id = Contract("Д-5" + k.kind);
    const std::string base = "/contract/" + k.kind + "/" + S(id);
    ASSERT_EQ(Post(base + "/add/", Form({{"step_number", "7"}, {"amount", "1"}})).Status(), 302);
    const std::uint64_t stage =
        std::stoull(One("SELECT id::text FROM contracts." + k.kind + " WHERE contracts_id = $1", db::Args(id)));
    EXPECT_EQ(Title(k.object, stage), k.title);

    // A save answers 200 with the edit page itself, where an add redirects. The page must already
    // show the new number, and the row must read "3|7-бис".
    const auto saved = Post(base + "/edit/" + S(stage) + "/",
                            Form({{"ordinal_number", "3"}, {"step_number", "7-бис"}, {"amount", "2"}}));
    ASSERT_EQ(saved.Status(), 200) << saved.Body();
    EXPECT_TRUE(Contains(saved.Body(), "data-test=\"contract-saved\""));
    EXPECT_TRUE(Contains(saved.Body(), "data-test=\"stage-number\">7-бис<")) << saved.Body();
    EXPECT_EQ(One("SELECT ord || '|' || \"number\" FROM contracts." + k.kind + " WHERE id = $1", db::Args(stage)),
              "3|7-бис");
    EXPECT_EQ(Get(base + "/edit/" + S(stage) + "/").Status(), 200);
    EXPECT_EQ(Get(base + "/view/" + S(stage) + "/").Status(), 200);

    // The capture surrounds just the one failing request, so the text can only come from it. An id
    // that cannot be decoded is the simplest way to make the load fail.
    testing::internal::CaptureStderr();
    const auto missing = Get(base + "/edit/nonsense/");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_GE(missing.Status(), 400);
    EXPECT_EQ(Contains(printed, "editShipments GetShipment error"), k.prints) << printed;

    ASSERT_EQ(Get(base + "/exterminate/" + S(stage) + "/").Status(), 302);
    const auto log = Log(k.object, stage);
    // Five entries in order: the update, the view of the edit page shown after the save, the view
    // of the edit page opened again, the view of the stage, and the delete. The add is logged on
    // the contract, and the failed request leaves nothing on this stage.
    ASSERT_EQ(log.size(), 5u) << testing::PrintToString(log);
    EXPECT_THAT(log[0], testing::StartsWith("update:" + k.update + ":"));
    EXPECT_NE(log[0], "update:" + k.update + ":0");
    EXPECT_THAT(log[1], testing::EndsWith(":0"));
    EXPECT_THAT(log[1], testing::StartsWith("view:Просмотр страницы редактирования"));
    EXPECT_THAT(log[4], testing::StartsWith("delete:" + k.delete_comment + ":"));
    EXPECT_NE(log[4], "delete:" + k.delete_comment + ":0");
  }
}

// Documents are added from a stage only; both lists show them with the four system columns.
TEST_F(ContractSchedules, ClosingDocumentListsAndAdd) {
  const std::uint64_t id = Contract("Д-6");
  const std::uint64_t stage = Payment(id, 1, "1"), other = Payment(id, 2, "2");
  const std::string C = S(id);
  const std::string list = "/contract/cl_docs/" + C + "/list/payments/" + S(stage) + "/";
  // Posts no "step_number". On adding, the number is taken from the ordinal, so the row below
  // reads "12|12", while editing takes the number from its own field.
  const auto added = Post("/contract/cl_docs/" + C + "/add/payments/" + S(stage) + "/",
                          Form({{"ordinal_number", "12"}, {"doc_note", "акт сверки"}}));
  ASSERT_EQ(added.Status(), 302) << added.Body();
  EXPECT_EQ(added.Header().Get("Location"), list);
  const std::uint64_t doc =
      std::stoull(One("SELECT id::text FROM contracts.cl_docs WHERE contracts_id = $1", db::Args(id)));
  EXPECT_EQ(One("SELECT ord || '|' || \"number\" FROM contracts.cl_docs WHERE id = $1", db::Args(doc)), "12|12");
  EXPECT_EQ(Title("contract_fulfilment", doc), "Закрывающий документ №12");
  const auto created = Log("contract", id);
  // The two stages were added through the service and leave no entry here, so the single one
  // belongs to the posted document.
  ASSERT_EQ(created.size(), 1u) << testing::PrintToString(created);
  EXPECT_THAT(created[0], testing::StartsWith("create:Добавлена запись о закрывающих документах:"));
  EXPECT_NE(created[0], "create:Добавлена запись о закрывающих документах:0");
  EXPECT_EQ(Counter("payments", stage), "1");
  // The event is fired with a delay, so this check has to go through Events(), which waits for it
  // and also empties the queue.
  EXPECT_THAT(Events(), testing::Contains("contract_fulfilment_step_added:" + std::to_string(doc)));

  // The first three titles come from the type's form for closing documents; the rest are the
  // system columns and the actions.
  const std::vector<std::string> cols = {"Порядковый номер",
                                         "Номер документа",
                                         "Содержание",
                                         "Связанные документы",
                                         "Последний закрывающий документ",
                                         "Результаты интеграции с ЕИС",
                                         "Файлы",
                                         "Действия"};
  struct Case {
    const char* name;
    std::string target;
    std::size_t rows;
    std::string add;  // the one global action's address; empty: none
    std::string ref;
  };
  // A document can only be added where a stage is known. The contract's whole list therefore has
  // no add link, and neither has the list with an undecodable stage, which falls back to all
  // documents but still names its kind.
  const std::vector<Case> cases = {
      {"the contract's", "/contract/fulfilment/" + C + "/", 1, "", ""},
      {"the stage's", list, 1, "/contract/cl_docs/" + C + "/add/payments/" + S(stage) + "/", "payments"},
      {"another stage's", "/contract/cl_docs/" + C + "/list/payments/" + S(other) + "/", 0,
       "/contract/cl_docs/" + C + "/add/payments/" + S(other) + "/", "payments"},
      {"an undecodable stage: all, no add", "/contract/cl_docs/" + C + "/list/payments/nonsense/", 1, "", "payments"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto w = Get(k.target);
    ASSERT_EQ(w.Status(), 200) << w.Body();
    const Table t = Read(w.Body());
    EXPECT_EQ(t.cols, cols);
    EXPECT_EQ(t.cells.size(), k.rows);
    EXPECT_EQ(t.ref_entity, k.ref);
    if (k.add.empty()) {
      EXPECT_TRUE(t.global.empty());
    } else {
      EXPECT_EQ(t.global, (std::vector<std::pair<std::string, std::string>>{{"Добавить", k.add}}));
    }
    // The other stage has no documents, so there is no first row to look into.
    if (k.rows == 0) continue;
    EXPECT_EQ(t.cells[0][2], "акт сверки");
    EXPECT_FALSE(t.cells[0][3].empty()) << "the linked stage";
    // The full role sees all five actions. The viewer, checked below, gets one on the same
    // document, so the links depend on rights and not on the document's state.
    ASSERT_EQ(t.actions[0].size(), 5u);
    EXPECT_EQ(t.actions[0][0], std::make_pair(std::string("Просмотр"), "/contract/cl_docs/" + C + "/view/" + S(doc)));
  }
  // The actions follow the reader's rights.
  const Table viewer = Read(Get("/contract/fulfilment/" + C + "/", "cs_viewer").Body());
  ASSERT_EQ(viewer.actions.size(), 1u);
  EXPECT_EQ(viewer.actions[0].size(), 1u);

  // An invalid form stores nothing and shows the posted values.
  const std::string docs = One("SELECT count(*)::text FROM contracts.cl_docs");
  // Changes the form stored with this contract and not the type, after which an empty doc_note is
  // refused. The page must therefore check a posted document against the contract's own copy of
  // the form.
  One("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, '{cdf,doc_note,fr}', 'true') WHERE"
      " contracts_id = $1 RETURNING 1",
      db::Args(id));
  const auto invalid = Post("/contract/cl_docs/" + C + "/add/payments/" + S(stage) + "/",
                            Form({{"ordinal_number", "13"}, {"doc_note", ""}}));
  ASSERT_EQ(invalid.Status(), 200) << invalid.Body();
  EXPECT_TRUE(Contains(invalid.Body(), "data-test=\"contract-not-saved\""));
  // Compared with the count taken before the post, so the document added earlier in this test does
  // not matter.
  EXPECT_EQ(One("SELECT count(*)::text FROM contracts.cl_docs"), docs);
}

// Edit takes its number from "step_number"; marking repeats; a second delete changes nothing
// more; a deleted document still opens by id; a delete from another site is refused.
TEST_F(ContractSchedules, ClosingDocumentEditFinishDelete) {
  const std::uint64_t id = Contract("Д-7");
  const std::uint64_t stage = Payment(id, 1, "1");
  const std::uint64_t doc = Doc(id, "payments", stage, "акт");
  (void)Events();
  const std::string C = S(id), D = S(doc);

  // Ordinal and number differ on purpose: a stored "3|А-3" shows that the number is read from
  // "step_number" and not from the ordinal.
  const auto saved = Post("/contract/cl_docs/" + C + "/edit/" + D + "/",
                          Form({{"ordinal_number", "3"}, {"step_number", "А-3"}, {"doc_note", "акт №3"}}));
  ASSERT_EQ(saved.Status(), 200) << saved.Body();
  EXPECT_TRUE(Contains(saved.Body(), "data-test=\"contract-saved\""));
  EXPECT_EQ(One("SELECT ord || '|' || \"number\" FROM contracts.cl_docs WHERE id = $1", db::Args(doc)), "3|А-3");

  // The second round finds the document already marked. It is not an error: the request redirects
  // again, fires the event again and logs the action again, as the checks below require.
  for (int round = 0; round < 2; ++round) {
    const auto w = Get("/contract/cl_docs/" + C + "/finish/" + D + "/");
    ASSERT_EQ(w.Status(), 302) << w.Body();
    EXPECT_EQ(w.Header().Get("Location"), "/contract/fulfilment/" + C);
  }
  EXPECT_EQ(One("SELECT is_final::text FROM contracts.cl_docs WHERE id = $1", db::Args(doc)), "true");
  // One event for each round. The queue was emptied after the set-up, so nothing older is counted.
  EXPECT_THAT(Events(), testing::Contains("contract_fulfilment_step_complete:" + std::to_string(doc)).Times(2));

  // The delete is a plain GET, so the header by which a browser reports the origin of a request is
  // what tells a foreign link from the site's own. This request has valid cookies and differs only
  // in that header.
  auto r = Req("GET", "/contract/cl_docs/" + C + "/exterminate/" + D + "/", {}, Cookies("cs_full"));
  r.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Serve(*app_, r).Status(), 403);
  EXPECT_EQ(One("SELECT is_deleted::text FROM contracts.cl_docs WHERE id = $1", db::Args(doc)), "false");

  // The counter falls from 1 to 0 in the first round and must stay at 0 in the second, so a
  // repeated delete may not subtract again.
  for (int round = 0; round < 2; ++round) {
    const auto w = Get("/contract/cl_docs/" + C + "/exterminate/" + D + "/");
    ASSERT_EQ(w.Status(), 302) << w.Body();
    EXPECT_EQ(w.Header().Get("Location"), "/contract/fulfilment/" + C);
    EXPECT_EQ(Counter("payments", stage), "0");
  }
  EXPECT_EQ(One("SELECT is_deleted::text FROM contracts.cl_docs WHERE id = $1", db::Args(doc)), "true");
  // Deleting marks the row and keeps it, so the document opens by its id while the list leaves it
  // out.
  EXPECT_EQ(Get("/contract/cl_docs/" + C + "/view/" + D + "/").Status(), 200);
  EXPECT_TRUE(Read(Get("/contract/fulfilment/" + C + "/").Body()).cells.empty());

  const auto log = Log("contract_fulfilment", doc);
  // Only the first five entries are checked by position: the update, the page shown after it, the
  // two marks and the first delete. The entries after those are left open, so the size is a lower
  // bound.
  ASSERT_GE(log.size(), 6u) << testing::PrintToString(log);
  EXPECT_THAT(log[0], testing::StartsWith("update:Изменена запись о закрывающих документах:"));
  EXPECT_EQ(log[1], "view:Просмотр страницы редактирования закрывающего документа:0");
  EXPECT_EQ(log[2], "action:Закрывающий документ отмечен как последний:0");
  EXPECT_EQ(log[3], log[2]);
  EXPECT_THAT(log[4], testing::StartsWith("delete:Удалена запись о закрывающих документах:"));
  EXPECT_NE(log[4], "delete:Удалена запись о закрывающих документах:0");
}

// The uploader's callback stores storage's list of the document's files.
TEST_F(ContractSchedules, FileListCallbackStoresStoragesList) {
  const std::uint64_t id = Contract("Д-8");
  const std::uint64_t doc = Doc(id, "payments", Payment(id, 1, "1"), "акт");
  // Attaches the file in storage alone. The document's own list in contracts.cl_docs does not know
  // of it until the callback runs, which is the difference the test measures.
  One("SELECT file_id::text FROM files.add_files_to_object('cs', 'contract_fulfilment', $1, false,"
      " '[{\"file_name\": \"акт.txt\", \"file_size\": 4, \"file_path\": \"/public/cs/акт.txt\"}]', 0, $2)",
      db::Args(doc, Organisation().org));
  const std::string target = "/contract/update_cl_docs_files/" + S(doc) + "/";
  // A document without the uploaded_files key reads as "[]", so the check before the callback
  // works on a text in either case.
  auto stored = [&] {
    return One("SELECT coalesce(meta_info -> 'uploaded_files', '[]'::jsonb)::text FROM contracts.cl_docs WHERE id = $1",
               db::Args(doc));
  };
  // The caller is a script, so a refusal comes as JSON with an error code and not as the refusal
  // page that Refused() looks for. Nothing may be stored by it.
  EXPECT_EQ(controllertest::Json(Get(target, "cs_viewer")), json({{"err", "FORBIDDEN"}}));
  EXPECT_THAT(stored(), testing::Not(testing::HasSubstr("акт.txt")));
  const json missing = controllertest::Json(Get("/contract/update_cl_docs_files/nonsense/"));
  // An id that cannot be decoded must give an error text; its wording is left open.
  ASSERT_TRUE(missing["err"].is_string()) << missing;

  // Success is a null "err" and not a missing key.
  EXPECT_EQ(controllertest::Json(Get(target)), json({{"err", nullptr}}));
  EXPECT_THAT(stored(), testing::HasSubstr("акт.txt"));
  // The POST the uploader may send does the same.
  EXPECT_EQ(controllertest::Json(Post(target, "")), json({{"err", nullptr}}));
}

// The 1C page over fake handles: the record with its errors, the exports in the contract's own
// organisation, the last answer of 1C, and the POST that queues one export.
TEST_F(ContractSchedules, OnecPageWithFakes) {
  const std::uint64_t id = Contract("Д-9");
  const std::string page = "/contract/integration/onec/" + S(id) + "/";
  // Unset handles: the error page.
  EXPECT_EQ(Get(page).Status(), 503);

  // Declared before the app so that it is destroyed after it, since the handles inside the app
  // point to this object.
  OnecFake fake;
  auto app = Build(fake.Handles());
  EXPECT_TRUE(Contains(Get("/contract/view/" + S(id) + "/", "cs_full", app.get()).Body(),
                       "/contract/integration/onec/" + S(id) + "/"));

  // Never exported.
  auto never = Get(page, "cs_full", app.get());
  ASSERT_EQ(never.Status(), 200) << never.Body();
  EXPECT_TRUE(Contains(never.Body(), "data-test=\"onec-no-tasks\""));
  EXPECT_FALSE(Contains(never.Body(), "data-test=\"onec-exported\""));
  EXPECT_FALSE(Contains(never.Body(), "data-test=\"onec-answer\""));
  // One field error and one failure from MapContract plus one message from Validate make 3. The
  // three texts are checked right below.
  EXPECT_TRUE(Contains(never.Body(), "data-test=\"onec-total-errors\">3<")) << never.Body();
  for (const char* error : {"Сумма: не число", "Ошибки при сборке данных: нет карты полей",
                            "Поле Дата узла OnecContract не должно быть пустым"})
    EXPECT_TRUE(Contains(never.Body(), error)) << error;

  // Exported, the last line 1C's answer with only two of its keys.
  fake.tasks = cc::OnecTasks{.Tasks = {{.TaskID = 5, .Status = "done"}, {.TaskID = 4, .Status = "error"}}, .Total = 2};
  // The page takes the last line of the log as the answer of 1C. Its context has no "Обновлен"
  // key, and the page is expected to show that as "Нет" instead of failing or leaving the line
  // out.
  fake.logs = {{.Message = "request", .Context = "{}"},
               {.Message = "response", .Context = R"re({"UID": "ab-12", "Создан": true})re", .Success = true}};
  fake.identity = cc::OnecIdentity{.GUID = "g-1", .UpdatedAt = "2026-01-02"};
  // The same app as before: the handles read the changed fields of the fake, so no new Build() is
  // needed.
  const auto seen = Get(page, "cs_full", app.get());
  ASSERT_EQ(seen.Status(), 200) << seen.Body();
  EXPECT_TRUE(Contains(seen.Body(), "data-test=\"onec-latest-status\">done<"));
  EXPECT_TRUE(Contains(seen.Body(), "<dt class=\"col-sm-4\">UID</dt><dd class=\"col-sm-8\">ab-12</dd>"));
  EXPECT_TRUE(Contains(seen.Body(), "<dt class=\"col-sm-4\">Создан</dt><dd class=\"col-sm-8\">Да</dd>"));
  EXPECT_TRUE(Contains(seen.Body(), "<dt class=\"col-sm-4\">Обновлен</dt><dd class=\"col-sm-8\">Нет</dd>"));
  EXPECT_TRUE(Contains(seen.Body(), "Идентификатор в 1C: g-1"));

  // A POST queues one export of the shown record and reloads the page as the path named it.
  const std::string path = Hex(id);
  const auto posted = Post("/contract/integration/onec/" + path + "/", "", "cs_full", app.get());
  EXPECT_EQ(posted.Status(), 301);
  // The redirect repeats the hexadecimal form from the request's path. The form S(id) would name
  // the same contract but would fail here.
  EXPECT_EQ(posted.Header().Get("Location"), "/contract/integration/onec/" + path + "/");
  ASSERT_EQ(fake.queued.size(), 1u);
  EXPECT_EQ(fake.queued[0].changer, Users().at("cs_full"));
  EXPECT_EQ(fake.queued[0].contract, id);
  // The queued context is the plan that MapContract returned, unchanged, including the empty
  // "UID". Errors on the page do not hold back the export.
  EXPECT_EQ(fake.queued[0].context, (cc::OnecPlan{{"Номер", "Д-9"}, {"UID", ""}}));
  // Every read and the task in the contract's organisation, not a fixed one.
  EXPECT_THAT(fake.organisations, testing::Each(Organisation().org));
  // A check with Each also holds for an empty list, so this line is needed to show that the
  // handles were called at all.
  EXPECT_FALSE(fake.organisations.empty());

  // A task list that cannot be read, a user without the right.
  fake.tasks = base::Fail(base::Code::kUnavailable, "integration down");
  // A failed read of the tasks becomes an error page. Shown as an empty list, it would look like a
  // contract that was never exported.
  EXPECT_EQ(Get(page, "cs_full", app.get()).Status(), 503);
  EXPECT_TRUE(Refused(Post(page, "", "cs_viewer", app.get())));
  // Still the one export from before, so the refused POST did not reach the handle.
  EXPECT_EQ(fake.queued.size(), 1u);
}

// The 1C page as start-up wires it: the POST queues one export whose context is the contract's
// record as its type maps it onto the organisation's 1C schema, fixed values included.
TEST_F(ContractSchedules, OnecPageQueuesTheMapped1CRecord) {
  const std::uint64_t org = Organisation().org;
  // A small schema of four text fields, of which only "Номер" is required. It is stored later in
  // the test, after the page has been tried without it.
  bridge_messages::response::SchemaResponse schema;
  auto& node = schema["OnecContract"];
  node.SchemaType = "request";
  node.Schema["UID"] = {.Label = "Ид", .Type = "string"};
  node.Schema["Номер"] = {.Label = "Номер", .Required = true, .Type = "string"};
  node.Schema["Наименование"] = {.Label = "Наименование", .Type = "string"};
  node.Schema["ВидДоговора"] = {.Label = "Вид договора", .Type = "string"};
  // Names for two of the 1C fields the contract field that fills them: the number and the object
  // of the contract. The other fields of the schema have no entry.
  const json ic = {{"Номер", {{"Alias", "contract.contract_number"}, {"Label", "Номер договора"}}},
                   {"Наименование", {{"Alias", "contract.contract_object"}, {"Label", "Предмет"}}}};
  // The map is added to the stored template only; type_ in memory stays as it was. The jsonb
  // operator replaces the "ic" key and keeps the rest of meta_info.
  One("UPDATE configurator.contract_templates SET meta_info = meta_info || jsonb_build_object('ic', $2::jsonb)"
      " WHERE template_id = $1 RETURNING 1",
      db::Args(type_.TemplateID, ic.dump()));
  const std::uint64_t id = Contract("Д-9");

  auto pages = server::NewIntegrationPages(Services_().integration, nullptr);
  auto deps = controllertest::PageDeps(site_);
  deps.pool = Pool();
  // Completes the handles with the mapper, which needs the page dependencies and the database
  // pool. This has to happen before Build(), which passes the handles on to the routes.
  server::SetOnecMapper(pages.onec, deps);
  ASSERT_TRUE(pages.onec.Ready());
  auto app = Build(pages.onec);
  const std::string page = "/contract/integration/onec/" + S(id) + "/";

  // An organisation without the schema learns which one it lacks and where it is loaded.
  ASSERT_TRUE(Pool().Exec("DELETE FROM integration.schemas WHERE organization_id = $1", db::Args(org)));
  // The missing schema gives a 409 with instructions, unlike the 503 for unset handles, because a
  // user of the organisation can put it right.
  const auto lacking = Get(page, "cs_full", app.get());
  EXPECT_EQ(lacking.Status(), 409);
  EXPECT_TRUE(Contains(lacking.Body(), "не загружена схема сообщения «OnecContract»")) << lacking.Body();
  EXPECT_TRUE(Contains(lacking.Body(), "Загрузить схемы из шлюза")) << lacking.Body();

  // Stored while the app is running. The next request to the same app must succeed, so the schema
  // has to be looked up on each request.
  ASSERT_THAT(services::integration::StoreManualSchema(Pool(), org, "OnecContract", schema), IsOk());
  const auto shown = Get(page, "cs_full", app.get());
  ASSERT_EQ(shown.Status(), 200) << shown.Body();
  // The required number is filled through the map, so validation against the stored schema has
  // nothing to report.
  EXPECT_FALSE(Contains(shown.Body(), "data-test=\"onec-errors\"")) << shown.Body();
  EXPECT_TRUE(Contains(shown.Body(), "data-test=\"onec-no-tasks\""));

  const auto posted = Post(page, "", "cs_full", app.get());
  ASSERT_EQ(posted.Status(), 301) << posted.Body();
  auto tasks = Pool().Exec(
      "SELECT task_name, task_status, task_context, organization_id, changer_id FROM import.tasks"
      " WHERE object = 'contract' AND object_id = $1",
      db::Args(id));
  ASSERT_TRUE(tasks);
  // The page was opened twice and posted once, so a single row shows that opening it queues
  // nothing.
  ASSERT_EQ(tasks->Size(), 1u);
  const db::Row task = (*tasks)[0];
  EXPECT_EQ(task.Text("task_name"), services::integration::response::kExportContract);
  EXPECT_EQ(task.Text("task_status"), "new");
  EXPECT_EQ(task.Text("organization_id"), std::to_string(org));
  EXPECT_EQ(task.Text("changer_id"), std::to_string(Users().at("cs_full")));
  // "Номер" and "Наименование" come through the map from the contract's number and object. The
  // other four have no entry in it, and their values do not come from anything the test entered.
  const json expected = {
      {"UID", ""},        {"Номер", "Д-9"},   {"Наименование", "Бумага"}, {"ВидДоговора", "СПоставщиком"},
      {"Валютный", true}, {"Комментарий", ""}};
  // With exceptions switched off, a text that is not JSON gives a discarded value. The comparison
  // then fails and prints the raw text instead of ending the test with an exception. The record is
  // stored as an array with one element.
  EXPECT_EQ(json::parse(task.Text("task_context"), nullptr, false), json::array({expected}))
      << task.Text("task_context");
  // The page now lists the queued export.
  const auto after = Get(page, "cs_full", app.get());
  // Opened again after the POST: the page must now show the new task's status where it reported no
  // tasks before.
  ASSERT_EQ(after.Status(), 200);
  EXPECT_TRUE(Contains(after.Body(), "data-test=\"onec-latest-status\">new<")) << after.Body();
}

}  // namespace
}  // namespace contract_schedules_test
