/*
 * Sends requests to the organisation-unit pages in process and checks both the reply and the rows
 * left in the database. A request passes the app built by the fixture, then the subdivisions,
 * passport and users services, which share one pool; the catalog refresh goes to a recording fake
 * instead. The services, their clients, the templates and the admin's session are made once and
 * shared by the suite, while each test gets its own app and fake. Form input names depend on the
 * session, so the admin must be signed in before a form body is built. Several tests restore
 * shared rows they change.
 */
#include "controller/configurator/subdivisions/subdivisions.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "services/passport/server.h"
#include "services/subdivisions/server.h"
#include "services/subdivisions/types.h"
#include "services/users/server.h"
#include "support/matchers.h"

namespace {

using controller::configurator::subdivisions::BridgeParty;
using controller::configurator::subdivisions::CatalogRow;
using controller::configurator::subdivisions::Catalogs;
using controller::configurator::subdivisions::ProtocolType;
using controller::configurator::subdivisions::PurchaseMethod;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;

// BridgeTokenNeverLeavesAndEmptySavesKeepIt stores this in the organisation's units and then
// searches page bodies for it, so it has to be a text that no page would contain by chance.
constexpr std::string_view kToken = "bridge-secret-7f3a91";
// Whole reply of a successful save of the unit, type, codes and bank forms. Tests compare it as
// parsed JSON, so key order and spacing do not matter, but an extra key does.
const nlohmann::json kSavedReply = nlohmann::json::parse(R"({"s":true,"r":""})");
// Whole reply of the address and phone forms and of the phone delete link. It differs from
// kSavedReply in "r", so mixing up the two constants fails a test although both say the save went
// through.
const nlohmann::json kClosedReply = nlohmann::json::parse(R"({"s":true,"r":"close"})");

// Makes text whose UTF-8 byte length is twice its letter count, which tells byte limits from
// character limits. Cyrillic(250) is 500 bytes and fits a 500-byte field; Cyrillic(251) is 502
// bytes and does not. Zero letters give an empty text.
std::string Cyrillic(int letters) {
  std::string s;
  for (int i = 0; i < letters; ++i) s += "ж";
  return s;
}

// A service that never answers, as when it is down.
class DownTransport final : public lib::rpc::client::Client {
 public:
  // Fails before touching the sink, so a client built over this transport sees an unavailable
  // service and no partial answer. AddFormRunsTheFormCycle expects the page to show its own
  // general message and not this text.
  base::Result<> Call(std::string_view, std::string_view, const lib::rpc::client::ResultSink*) const override {
    return base::Fail(base::Code::kUnavailable, "connection refused");
  }
};

// The bridge and the integration service of the catalog refresh: canned rows, every call
// recorded; the step named by fail_at ("fetch:ProtocolTypes", "store:PurchaseMethods", ...)
// fails. Stored rows stay in stored, as the integration service keeps them.
class FakeCatalogs final : public Catalogs {
 public:
  // Guards the three records below while Step and Store write them. These members are mutable
  // because the Catalogs methods are const, yet each call has to leave a trace. Tests read the
  // records without the lock, after the request has been served.
  mutable std::mutex mu;
  // Steps in the order they ran: "fetch:<name>" or "store:<name>:<organisation>:<unit>". A step
  // that fails is listed too, because it is recorded before its outcome is decided.
  mutable std::vector<std::string> calls;
  // An entry appears after a store that succeeded, so a missing key means that catalog was not
  // stored. Keys use the spelling passed to Store, for example "contractDocumentTypes" with a
  // small first letter.
  mutable std::map<std::string, std::size_t> stored;  // catalog -> rows
  // One entry for each fetch and none for a store. It shows which token and codes were handed
  // over.
  mutable std::vector<BridgeParty> parties;
  // Left empty it matches no step. Unlike the records it is not mutable, so it has to be set
  // through the non-const pointer before the fake is handed to the routes.
  std::string fail_at;

  base::Result<std::vector<PurchaseMethod>> PurchaseMethods(const BridgeParty& p) const override {
    // The step is recorded before any rows are made, and its error is passed on unchanged, so a
    // refused fetch still shows in calls.
    if (auto f = Step("fetch:PurchaseMethods", p); !f) return std::unexpected(f.error());
    // Code 1 is the code that the row of ProtocolTypes refers to. The refresh test looks for this
    // row's name in the page.
    return std::vector<PurchaseMethod>{{.Name = "Аукцион", .Code = 1, .IsElectronic = true}};
  }
  base::Result<std::vector<ProtocolType>> ProtocolTypes(const BridgeParty& p) const override {
    if (auto f = Step("fetch:ProtocolTypes", p); !f) return std::unexpected(f.error());
    // PurchaseMethods = {1} points at the single method returned above. Change the two together,
    // or the canned catalogs stop fitting each other.
    return std::vector<ProtocolType>{{.Name = "Итоговый", .Code = 7, .PurchaseMethods = {1}}};
  }
  base::Result<std::vector<CatalogRow>> ContractDocumentTypes(const BridgeParty& p) const override {
    if (auto f = Step("fetch:ContractDocumentTypes", p); !f) return std::unexpected(f.error());
    // Two rows where the other catalogs have one, so a successful store leaves
    // stored["contractDocumentTypes"] at 2.
    return std::vector<CatalogRow>{{.Code = 3, .Name = "Акт"}, {.Code = 4, .Name = "Счёт"}};
  }
  base::Result<std::vector<CatalogRow>> SBPurchaseGroups(const BridgeParty& p) const override {
    if (auto f = Step("fetch:SBPurchaseGroups", p); !f) return std::unexpected(f.error());
    // The row of the catalog fetched last. The refresh test searches the page for this name to
    // show that the refresh ran to its end.
    return std::vector<CatalogRow>{{.Code = 9, .Name = "Группа площадки"}};
  }
  base::Result<> UpdatePurchaseMethodsClassifier(std::uint64_t o, std::uint64_t s,
                                                 const std::vector<PurchaseMethod>& rows) const override {
    // Of the rows only their number is kept. The organisation comes before the unit here and in
    // the recorded text, and swapping them would break the expected ":organisation:unit" ending.
    return Store("PurchaseMethods", o, s, rows.size());
  }
  base::Result<> UpdateProtocolTypesClassifier(std::uint64_t o, std::uint64_t s,
                                               const std::vector<ProtocolType>& rows) const override {
    return Store("ProtocolTypes", o, s, rows.size());
  }
  base::Result<> UpdateContractDocumentTypes(std::uint64_t o, std::uint64_t s,
                                             const std::vector<CatalogRow>& rows) const override {
    // The name starts with a small letter, while the fetch is recorded as
    // "fetch:ContractDocumentTypes". To make this store fail, fail_at has to be
    // "store:contractDocumentTypes".
    return Store("contractDocumentTypes", o, s, rows.size());
  }
  base::Result<> UpdatesbPurchaseGroups(std::uint64_t o, std::uint64_t s,
                                        const std::vector<CatalogRow>& rows) const override {
    return Store("sbPurchaseGroups", o, s, rows.size());
  }

 private:
  // Shared by the four fetches: records the call and the party under one lock, then decides
  // whether the fetch fails. Success carries no rows, since the calling method makes those itself.
  base::Result<> Step(const std::string& name, const BridgeParty& p) const {
    std::lock_guard lock(mu);
    calls.push_back(name);
    parties.push_back(p);
    // Compared with the whole step name, so one fetch can fail while those before it succeed. The
    // test can then see what was already stored.
    if (fail_at == name) return base::Fail(base::Code::kUnavailable, "Bridge returned 502");
    return {};
  }
  // Shared by the four updates. The recorded text carries the organisation and the unit:
  // organisation 5 and unit 12 would give "store:PurchaseMethods:5:12".
  base::Result<> Store(const std::string& name, std::uint64_t o, std::uint64_t s, std::size_t rows) const {
    std::lock_guard lock(mu);
    calls.push_back(fmt::format("store:{}:{}:{}", name, o, s));
    // Compared without the ids, so a test can name the failing store before it knows the unit. The
    // return comes before stored is written, so a refused catalog leaves no entry there.
    if (fail_at == "store:" + name) return base::Fail(base::Code::kInvalid, "CLASSIFIER_REFUSED");
    // Replaces the count instead of adding to it, so refreshing twice with the same rows leaves
    // the same number.
    stored[name] = rows;
    return {};
  }
};

// Loads just the templates these pages need, chosen by name. A page that starts to include a
// template from another directory needs that name added to the filter.
std::shared_ptr<const diverere::render::Site> UnitPagesSite() {
  return controllertest::LoadSite(
      [](const std::string& name) {
        // The unit pages' own directory is taken as a whole. The paginator is named exactly
        // because it lies among the rights templates, and the rest of those are not loaded here.
        return controllertest::LayoutTemplate(name) || name.starts_with("configurator/subdivisions/") ||
               name == "configurator/rights/_paginator.html";
      },
      {controllertest::RegisterEncryptURL});
}

// The auth, subdivisions, passport and users services over one organisation; the pages served
// as start-up mounts them, with fake catalogs.
class UnitPages : public controllertest::PageSuite {
 protected:
  // Runs once, before the first test. The base set-up goes first because the services below are
  // built over Pool(). Tests therefore share one set of services and one database.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = UnitPagesSite();
    auto units =
        AddService("subdivisions", [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    auto passport =
        AddService("passport", [](lib::rpc::Listener& l) { services::passport::InitServer(Pool(), l, {}); });
    auto users = AddService("users", [](lib::rpc::Listener& l) { services::users::InitServer(Pool(), l, {}); });
    // All three or none: if a service did not start, the clients stay null and the assertion in
    // SetUp reports it, where a test would otherwise run into a null client.
    if (units && passport && users) {
      Clients().subdivisions = std::make_shared<const services::subdivisions::Client>(units);
      Clients().passport = std::make_shared<const services::passport::Client>(passport);
      Clients().users = std::make_shared<const services::users::Client>(users);
    }
  }

  // Undoes the set-up in reverse: the clients and the site are released before the base tears down
  // what they were built on. Both are static, so without this they would live until the process
  // ends.
  static void TearDownTestSuite() {
    Clients() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A fatal failure or a skip inside the base SetUp returns from that function only, and this
    // one would carry on. Stopping here keeps the lines below from using services that are not
    // there.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Clients().subdivisions);
    // The session is static, so the first test signs in and later ones reuse it. Input() derives
    // field names from it, which keeps those names the same throughout the suite.
    if (admin_.empty()) admin_ = SignIn("admin");
    ASSERT_FALSE(admin_.empty());
    // A new fake for each test, so recorded calls do not carry over. It is made before the app,
    // which shares it; the fixture keeps a non-const pointer through which tests read the records.
    catalogs_ = std::make_shared<FakeCatalogs>();
    app_ = std::make_unique<diverere::App>(App(Deps(), catalogs_));
  }

  // Builds a new set on each call, so a test can replace one client, as the service-down check
  // does, without touching the app made in SetUp.
  static middleware::deps::Deps Deps() {
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.subdivisions = Clients().subdivisions;
    deps.clients.passport = Clients().passport;
    deps.clients.users = Clients().users;
    return deps;
  }

  // Gives the same deps to the routes and to the app around them. Tests that swap a client or make
  // a catalog step fail build an app of their own through this and leave app_ as it was.
  static diverere::App App(const middleware::deps::Deps& deps, std::shared_ptr<const Catalogs> catalogs) {
    return controllertest::PageApp(deps, controller::configurator::subdivisions::Routes(deps, std::move(catalogs)));
  }

  // The cookies decide who asks: admin_, the session of another user, or an empty text for a
  // request without a session.
  http::Response Get(const std::string& target, const std::string& cookies) const {
    return Serve(*app_, Req("GET", target, {}, cookies));
  }
  // Asks as the admin and drops the status. Form errors are read from the JSON itself, from "s"
  // and "e".
  nlohmann::json GetJson(const std::string& target) const { return Json(Get(target, admin_)); }

  // The form as the page script posts it: bound fields under their input names, list
  // readers' names ("phones[...]") under the input name followed by the rest, plain names
  // (starting with "=") as they are.
  static std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    // For "phones[][id]" the bracket is at index 6, so the name sent is Input("phones") followed
    // by "[][id]". "=asJuridical" is sent as plain "asJuridical".
    std::string body;
    for (const auto& [name, value] : fields) {
      std::string input;
      if (name.starts_with("=")) {
        input = name.substr(1);
      } else {
        // Without a bracket, find gives npos and substr(0, npos) is the whole name, so one
        // expression serves plain fields and list fields alike.
        const auto bracket = name.find('[');
        input = Input(name.substr(0, bracket)) + (bracket == std::string::npos ? "" : name.substr(bracket));
      }
      // The separator goes between pairs, so an empty field list gives an empty body. Names and
      // values are escaped below, which keeps an "&" or "=" inside a value from splitting the
      // pair.
      if (!body.empty()) body += '&';
      body += controllertest::Escape(input) + "=" + controllertest::Escape(value);
    }
    return body;
  }
  // Posts as the admin, because the input names made by FormBody belong to the admin's session. A
  // test that posts as another user builds its request itself.
  nlohmann::json Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields) const {
    return Json(Serve(*app_, Req("POST", target, FormBody(fields), admin_)));
  }

  // Mixes the session into the field name, so the same field has another input name in another
  // session. Call it after admin_ has been filled.
  static std::string Input(std::string_view field) {
    return controllertest::InputName(std::string(field) + SessionOf(admin_));
  }

  // First column of the first row as text. A failed query or no row gives an empty text, and an
  // SQL null gives "NULL". A caller that passes the result to std::stoull gets an exception when
  // there is no row, which fails that test.
  static std::string One(std::string_view sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().Text());
    // The failed expectation above does not leave the function, so this check is needed before the
    // rows are read.
    if (!rows || rows->Empty()) return "";
    return std::string((*rows)[0][0].value_or("NULL"));
  }

  static std::uint64_t Org() { return Organisation().org; }
  // Puts an id into the form the URLs carry. The codes test goes the other way with DecryptURLUint
  // to find the row behind a link.
  static std::string Id(std::uint64_t id) { return Ids().EncryptURLUint(id); }
  // Takes the lowest live type of the organisation, so repeated calls agree for as long as that
  // type is not deleted.
  static std::uint64_t TypeID() {
    return std::stoull(One("SELECT min(type_id) FROM subdivisions.types WHERE organization_id = $1 AND NOT is_deleted",
                           db::Args(Org())));
  }

  // A new unit of the organisation under parent; the passport rows come with it.
  static std::uint64_t AddUnit(std::string_view name, std::uint64_t parent) {
    // The new id is drawn in FROM as n, so one statement can use it both as the unit's id and as
    // the last part of its path. A parent that does not exist selects no row: nothing is inserted
    // and std::stoull throws.
    return std::stoull(
        One("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_type_id,"
            " subdivision_name, subdivision_path, parent_id)"
            " SELECT n, $1, $2, $3, P.subdivision_path || n::text, $4"
            " FROM subdivisions.subdivisions P, nextval('subdivisions.organization_id_seq') n"
            " WHERE P.subdivision_id = $4 RETURNING subdivision_id",
            db::Args(Org(), TypeID(), name, parent)));
  }

  // The element of a form reply by its field name.
  static const nlohmann::json& Element(const nlohmann::json& form, std::string_view field) {
    // A static null gives the failure path something valid to refer to after the function returns.
    // A found element is a reference into form, so a result taken from a temporary form must be
    // used within the same expression.
    static const nlohmann::json kNone;
    // Walks the form's element list. A reply to a failed save holds a text in "e" instead, which
    // is why tests that expect field messages first assert that "e" is an array.
    for (const auto& e : form["e"])
      if (e["n"] == Input(field)) return e;
    // A non-fatal failure, because ASSERT macros cannot be used in a function that returns a
    // value. The form is printed to show which fields did arrive.
    ADD_FAILURE() << "no element " << field << " in " << form.dump();
    return kNone;
  }

  static FakeCatalogs& Calls(const std::shared_ptr<FakeCatalogs>& c) { return *c; }

  struct ClientSet {
    std::shared_ptr<const services::subdivisions::Client> subdivisions;
    std::shared_ptr<const services::passport::Client> passport;
    std::shared_ptr<const services::users::Client> users;
  };
  // The set is created on first use and lives across tests. SetUpTestSuite fills it and
  // TearDownTestSuite empties it by assigning a blank set.
  static ClientSet& Clients() {
    static ClientSet c;
    return c;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::string admin_;
  // The same object that app_ holds as const, so what the pages call during a request shows up
  // here.
  std::shared_ptr<FakeCatalogs> catalogs_;
  std::unique_ptr<diverere::App> app_;
};

// Checks each kind of guard with a signed-in user who lacks the right and with no session. Pages
// answer with a status, forms with JSON, and in the end the rows must be unchanged.
TEST_F(UnitPages, GuardsAskForTheRightsAndRefuseCrossSiteLinks) {
  const std::string plain = SignIn("plain");
  ASSERT_FALSE(plain.empty());
  const std::uint64_t unit = AddUnit("Охраняемое", Organisation().head);
  const std::string id = Id(unit), type = Id(TypeID());
  // A real phone, so that a delete link whose guard let the request through would change a row
  // that the end of the test looks at.
  const std::string phone =
      One("INSERT INTO passport.phones (organization_id, subdivision_id, title) VALUES ($1, $2, 'охрана')"
          " RETURNING phone_id",
          db::Args(Org(), unit));

  for (const std::string& page : std::vector<std::string>{
           std::string("/configurator/subdivisions/"), "/configurator/subdivisions/child/" + id + "/",
           "/configurator/subdivisions/delete/" + id + "/", "/configurator/subdivisions/types/",
           "/configurator/subdivisions/users/" + id + "/", "/configurator/subdivisions/users/" + id + "/page/2/",
           "/configurator/subdivisions/phone/delete/" + Id(std::stoull(phone)) + "/" + id + "/",
           "/configurator/subdivisions/eis_classifiers/" + id + "/"}) {
    // A signed-in user without the right gets 403. A request without a session is redirected with
    // 302.
    EXPECT_EQ(Get(page, plain).Status(), 403) << page;
    EXPECT_EQ(Get(page, "").Status(), 302) << page;
  }
  for (const std::string& form : std::vector<std::string>{
           std::string("/configurator/subdivisions/add/"), "/configurator/subdivisions/edit/" + id + "/",
           std::string("/configurator/subdivisions/edit-head/"), "/configurator/subdivisions/edit-codes/" + id + "/",
           "/configurator/subdivisions/edit-banking-info/" + id + "/",
           "/configurator/subdivisions/edit-adresses/" + id + "/", "/configurator/subdivisions/edit-phones/" + id + "/",
           "/configurator/subdivisions/phone/add/" + id + "/", std::string("/configurator/subdivisions/types/add/"),
           "/configurator/subdivisions/types/edit/" + type + "/",
           "/configurator/subdivisions/types/delete/" + type + "/"}) {
    // The dialogs' addresses answer in JSON, so the refusal is told by "e": FORBIDDEN for the
    // missing right, NOT_AUTHORISED for the missing session. The type delete link belongs to this
    // group, unlike the unit and phone delete links above.
    EXPECT_EQ(Json(Get(form, plain)), nlohmann::json::parse(R"({"s":false,"e":"FORBIDDEN"})")) << form;
    EXPECT_EQ(Json(Get(form, "")), nlohmann::json::parse(R"({"s":false,"e":"NOT_AUTHORISED"})")) << form;
  }
  // A POST without the right changes nothing either.
  auto w = Serve(*app_, Req("POST", "/configurator/subdivisions/edit/" + id + "/",
                            controllertest::Body({{"subdivision_name", "чужое"}}), plain));
  EXPECT_EQ(Json(w), nlohmann::json::parse(R"({"s":false,"e":"FORBIDDEN"})"));

  // The unit options need a session only.
  EXPECT_EQ(Get("/configurator/subdivisions/element-options/", plain).Status(), 200);
  EXPECT_EQ(Get("/configurator/subdivisions/element-options/", "").Status(), 302);

  // The links that change data refuse a cross-site request before anything runs.
  for (const std::string& link :
       std::vector<std::string>{"/configurator/subdivisions/delete/" + id + "/",
                                "/configurator/subdivisions/phone/delete/" + Id(std::stoull(phone)) + "/" + id + "/",
                                "/configurator/subdivisions/types/delete/" + type + "/",
                                "/configurator/subdivisions/eis_classifiers/" + id + "/"}) {
    // Asked as the admin, who has the right, so a 403 here can come from the header alone.
    auto r = Req("GET", link, {}, admin_);
    // Browsers send this header themselves; "cross-site" says that the request was started from a
    // page of another site.
    r.header.Set("Sec-Fetch-Site", "cross-site");
    EXPECT_EQ(Serve(*app_, r).Status(), 403) << link;
  }
  // The refresh link is among those refused. An empty record shows that the refusal came before
  // the first fetch, as the rows read below show it for the deletes.
  EXPECT_TRUE(Calls(catalogs_).calls.empty());
  EXPECT_EQ(One("SELECT is_deleted::text FROM subdivisions.subdivisions WHERE subdivision_id = $1", db::Args(unit)),
            "false");
  EXPECT_EQ(One("SELECT is_deleted::text FROM passport.phones WHERE phone_id = $1::bigint", db::Args(phone)), "false");
  EXPECT_EQ(One("SELECT is_deleted::text FROM subdivisions.types WHERE type_id = $1", db::Args(TypeID())), "false");
}

// Takes the add form through its outcomes: data that cannot be loaded, a body that cannot be
// parsed, field messages, a refusal by the stored function, and a save. The number of units is
// compared around each posted case.
TEST_F(UnitPages, AddFormRunsTheFormCycle) {
  const std::string path = "/configurator/subdivisions/add/";
  const std::string head = std::to_string(Organisation().head), type = std::to_string(TypeID());
  // Counts deleted units too, so a new row changes the number while a deletion does not.
  auto count = [] {
    return One("SELECT count(*) FROM subdivisions.subdivisions WHERE organization_id = $1", db::Args(Org()));
  };

  // Loading the form data fails: the subdivisions service is down.
  auto deps = Deps();
  // Only the subdivisions client is replaced. The auth client still works, so the request passes
  // the guard and fails where the form's data is loaded.
  deps.clients.subdivisions =
      std::make_shared<const services::subdivisions::Client>(std::make_shared<const DownTransport>());
  auto down = App(deps, catalogs_);
  for (const char* method : {"GET", "POST"}) {
    // GET and POST get the same error. The posted name is not commented on, because the form
    // cannot be checked without its data.
    EXPECT_EQ(Json(Serve(down, Req(method, path, FormBody({{"subdivision_name", "x"}}), admin_))),
              nlohmann::json::parse(R"({"s":false,"e":"Ошибка получения данных","d":"Сервис временно недоступен"})"))
        << method;
  }

  // One posted form and what must follow. The checks are independent: reply is compared when it is
  // not null, field_errors when it is not empty, and the unit count in each case.
  struct Case {
    std::string name;
    // Needed for the broken "%zz", which FormBody could not produce because it escapes what it is
    // given.
    std::string body;  // raw form body; empty: fields
    std::vector<std::pair<std::string, std::string>> fields;
    nlohmann::json reply;                             // the whole reply, or null
    // Messages by field name. The lengths lie one past the limit: 1501 against 1500 and 251
    // against 250. For Cyrillic names bytes count, so 251 letters are 502 bytes against 500.
    std::map<std::string, std::string> field_errors;  // when the form comes back
    // True means exactly one new unit, false means none.
    bool saved = false;
  } cases[] = {
      {"parse failure",
       "x=%zz",
       {},
       nlohmann::json::parse(R"({"s":false,"e":"Ошибка обработки данных","d":"Неверные данные запроса"})"),
       {},
       false},
      {"field messages",
       "",
       {{"subdivision_type_id", type},
        {"parent_id", head},
        {"subdivision_name", ""},
        {"subdivision_full_name", std::string(1501, 'f')},
        {"email", std::string(251, 'e')}},
       nullptr,
       {{"subdivision_name", "Поле не должно быть пустым"},
        {"subdivision_full_name", "Не более 1500"},
        {"email", "Не более 250"}},
       false},
      {"251 Cyrillic letters",
       "",
       {{"subdivision_type_id", type}, {"parent_id", head}, {"subdivision_name", Cyrillic(251)}},
       nullptr,
       {{"subdivision_name", "Не более 500"}},
       false},
      {"the function refuses the parent",
       "",
       {{"subdivision_type_id", type}, {"parent_id", "0"}, {"subdivision_name", "Без родителя"}},
       nullptr,
       {},
       false},
      {"the function refuses a foreign parent",
       "",
       {{"subdivision_type_id", type}, {"parent_id", std::to_string(Org() + 100000)}, {"subdivision_name", "Чужой"}},
       nlohmann::json::parse(R"({"s":false,"e":"Ошибка сохранения данных","d":"INVALID_PARENT"})"),
       {},
       false},
      {"success with 250 Cyrillic letters",
       "",
       {{"subdivision_type_id", type},
        {"parent_id", head},
        {"subdivision_name", Cyrillic(250)},
        {"organization_id", std::to_string(Org() + 1)},
        {"changer_id", "1"}},
       kSavedReply,
       {},
       true},
  };
  // The success case also posts another organisation and changer 1. The query after the loop shows
  // that both are ignored and that the values come from the session.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each case, as the number may have moved since the case before.
    const std::string before = count();
    const std::string body = c.body.empty() ? FormBody(c.fields) : c.body;
    auto reply = Json(Serve(*app_, Req("POST", path, body, admin_)));
    if (!c.reply.is_null()) {
      EXPECT_EQ(reply, c.reply);
    }
    // For parent 0 only the outcome and the general message are fixed. The detail text in "d" is
    // left open, unlike the foreign parent's INVALID_PARENT.
    if (c.name == "the function refuses the parent") {
      EXPECT_EQ(reply["s"], false);
      EXPECT_EQ(reply["e"], "Ошибка сохранения данных");
    }
    if (!c.field_errors.empty()) {
      // Element needs a list here, so the test stops with the reply printed when "e" is something
      // else.
      ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
      for (const auto& [field, message] : c.field_errors) EXPECT_EQ(Element(reply, field).value("er", ""), message);
      // The value was posted as text and comes back as a number, hence the conversion.
      EXPECT_EQ(Element(reply, "parent_id")["v"], std::stoull(head)) << "posted values come back";
    }
    // Shows that a refused form stored nothing and that a saved one added a single unit.
    EXPECT_EQ(count(), c.saved ? std::to_string(std::stoull(before) + 1) : before);
  }
  // The saved unit belongs to the user's organisation and names the user as its changer.
  EXPECT_EQ(One("SELECT organization_id || '|' || changer_id || '|' || parent_id FROM subdivisions.subdivisions"
                " WHERE subdivision_name = $1",
                db::Args(Cyrillic(250))),
            fmt::format("{}|{}|{}", Org(), Organisation().admin, head));
}

// Checks the contents and order of the add form: its fields, the users on offer, and the parents
// with their indent.
TEST_F(UnitPages, AddFormOffersTheOrganisationsLists) {
  // The name now holds "&", "<" and ">", so the parent list shows whether names are escaped. The
  // last statement of the test puts the old name back.
  One("UPDATE subdivisions.subdivisions SET subdivision_name = 'A&B <i>' WHERE subdivision_id = $1 RETURNING 1",
      db::Args(Organisation().other));
  auto form = GetJson("/configurator/subdivisions/add/");
  EXPECT_EQ(form["s"], true);
  EXPECT_EQ(form["t"], "Добавить ПО");
  EXPECT_EQ(form["b"], "Добавить");
  ASSERT_EQ(form["e"].size(), 9u);
  // The order matters because the checks below pick elements by index: 2 is shef_id, 5 is email, 6
  // is legal_form_id and 8 is small_medium_businesses_id.
  const std::vector<std::string> fields{
      "subdivision_type_id",       "parent_id", "shef_id",       "subdivision_name",
      "subdivision_full_name",     "email",     "legal_form_id", "configuration_property_id",
      "small_medium_businesses_id"};
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(form["e"][i]["n"], Input(fields[i])) << fields[i];
  EXPECT_EQ(form["e"][0]["r"], true);
  EXPECT_EQ(form["e"][3]["r"], true);
  EXPECT_EQ(form["e"][6]["t"], "optgroup");
  EXPECT_FALSE(form["e"][6]["og"].empty());
  EXPECT_EQ(form["e"][8]["o"], nlohmann::json::parse(R"([{"n":"Малый бизнес","v":1},{"n":"Средний бизнес","v":2},
                                                          {"n":"Не субъект МСП","v":3}])"));
  // The chief and the e-mail offer the same users, "-" first.
  const auto& users = form["e"][2]["o"];
  // Stops the test before users[0] is read from an empty list.
  ASSERT_FALSE(users.empty());
  EXPECT_EQ(users[0], nlohmann::json::parse(R"({"n":"-","v":0})"));
  EXPECT_EQ(form["e"][5]["o"], users);
  // Parents: the head without indent, level 2 with six, level 3 with nine; names escaped.
  std::map<std::uint64_t, std::string> parents;
  // Keyed by unit id, so the order of the options does not matter. A unit that is missing reads as
  // an empty name and fails its comparison below.
  for (const auto& o : form["e"][1]["o"]) parents[o["v"].get<std::uint64_t>()] = o["n"];
  EXPECT_EQ(parents[Organisation().head], "Головная");
  // Three spaces for each level of depth: level 2 gets 2 * 3 = 6 and level 3 gets 3 * 3 = 9. The
  // head is the exception, with none.
  EXPECT_EQ(parents[Organisation().dept], "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Отдел закупок");
  EXPECT_EQ(parents[Organisation().team], "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Группа");
  // Escaping applies to the name and not to the indent: "&" became "&amp;" while the leading
  // "&nbsp;" entities are intact.
  EXPECT_EQ(parents[Organisation().other], "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;A&amp;B &lt;i&gt;");
  One("UPDATE subdivisions.subdivisions SET subdivision_name = 'Склад' WHERE subdivision_id = $1 RETURNING 1",
      db::Args(Organisation().other));
}

// The mend: a unit is never offered its own subtree as a parent, and a cyclic save is refused.
TEST_F(UnitPages, EditNeverOffersTheOwnSubtreeAndRefusesACycle) {
  // A chain of three, so that a grandchild is tested as well as a direct child.
  const std::uint64_t top = AddUnit("Верх", Organisation().head);
  const std::uint64_t mid = AddUnit("Середина", top);
  const std::uint64_t low = AddUnit("Низ", mid);
  const std::string path = "/configurator/subdivisions/edit/" + Id(top) + "/";
  auto form = GetJson(path);
  EXPECT_EQ(form["t"], "Редактировать ПО");
  // One more than in the add form, whose field list has no bridge_token.
  ASSERT_EQ(form["e"].size(), 10u);
  std::vector<std::uint64_t> offered;
  for (const auto& o : Element(form, "parent_id")["o"]) offered.push_back(o["v"].get<std::uint64_t>());
  for (auto own : {top, mid, low}) EXPECT_EQ(std::count(offered.begin(), offered.end(), own), 0) << own;
  // The head must be there exactly once. Without this check an empty list would also pass the loop
  // above.
  EXPECT_EQ(std::count(offered.begin(), offered.end(), Organisation().head), 1);

  // The unit itself is refused before the call, a unit below it by the stored function.
  for (const auto& [below, refusal] : {std::pair{top, "Неверные данные запроса"}, std::pair{low, "INVALID_PARENT"}}) {
    // The name is changed together with the parent, so a save that went halfway would show in the
    // row read below.
    auto reply = Post(path, {{"subdivision_type_id", std::to_string(TypeID())},
                             {"parent_id", std::to_string(below)},
                             {"subdivision_name", "Цикл"}});
    EXPECT_EQ(reply, (nlohmann::json{{"s", false}, {"e", "Ошибка сохранения данных"}, {"d", refusal}}));
  }
  EXPECT_EQ(One("SELECT subdivision_name || '|' || parent_id FROM subdivisions.subdivisions WHERE subdivision_id = $1",
                db::Args(top)),
            fmt::format("Верх|{}", Organisation().head));
  // A move to a unit outside the subtree is saved.
  EXPECT_EQ(Post(path, {{"subdivision_type_id", std::to_string(TypeID())},
                        {"parent_id", std::to_string(Organisation().other)},
                        {"subdivision_name", "Верх"}}),
            kSavedReply);
  // A successful move, which shows that the refusals above depend on where the parent lies and not
  // on changing it at all.
  EXPECT_EQ(One("SELECT parent_id::text FROM subdivisions.subdivisions WHERE subdivision_id = $1", db::Args(top)),
            std::to_string(Organisation().other));

  // A unit of another organisation, or an id that does not decode, does not load.
  for (const std::string& bad : std::vector<std::string>{Id(Org() + 100000), std::string("zz")}) {
    auto r = GetJson("/configurator/subdivisions/edit/" + bad + "/");
    EXPECT_EQ(r["s"], false);
    EXPECT_EQ(r["e"], "Ошибка получения данных");
  }
}

TEST_F(UnitPages, BridgeTokenNeverLeavesAndEmptySavesKeepIt) {
  // The unit gets a child below, so that its branch reply has a row through which the token could
  // show.
  const std::uint64_t unit = AddUnit("С токеном", Organisation().head);
  AddUnit("Дочернее", unit);
  // Set on all units of the organisation, so a page that printed the token of any of them would be
  // noticed.
  One("UPDATE subdivisions.subdivisions SET bridge_token = $1 WHERE organization_id = $2 RETURNING 1",
      db::Args(kToken, Org()));
  // The refresh hands these codes to the bridge, and the test compares them there. The passport
  // row came with the unit, so an update is enough.
  One("UPDATE passport.codes SET code_inn = '7707083893', code_kpp = '773601001' WHERE subdivision_id = $1"
      " RETURNING 1",
      db::Args(unit));
  const std::string id = Id(unit), type = Id(TypeID());
  const std::string phone = Id(std::stoull(One(
      "INSERT INTO passport.phones (organization_id, subdivision_id, title) VALUES ($1, $2, 't') RETURNING phone_id",
      db::Args(Org(), unit))));
  // Every route, as GET and (forms) as a POST that fails validation or saves.
  const std::vector<std::string> pages{"/configurator/subdivisions/",
                                       "/configurator/subdivisions/child/" + id + "/",
                                       "/configurator/subdivisions/add/",
                                       "/configurator/subdivisions/edit/" + id + "/",
                                       "/configurator/subdivisions/edit-head/",
                                       "/configurator/subdivisions/edit-banking-info/" + id + "/",
                                       "/configurator/subdivisions/edit-codes/" + id + "/",
                                       "/configurator/subdivisions/edit-adresses/" + id + "/",
                                       "/configurator/subdivisions/edit-phones/" + id + "/",
                                       "/configurator/subdivisions/phone/add/" + id + "/",
                                       "/configurator/subdivisions/types/",
                                       "/configurator/subdivisions/types/add/",
                                       "/configurator/subdivisions/types/edit/" + type + "/",
                                       "/configurator/subdivisions/users/" + id + "/",
                                       "/configurator/subdivisions/users/" + id + "/page/1/",
                                       "/configurator/subdivisions/element-options/",
                                       "/configurator/subdivisions/eis_classifiers/" + id + "/",
                                       "/configurator/subdivisions/phone/delete/" + phone + "/" + id + "/"};
  // The order of the list matters at its end: the phone is deleted by the last page, after the
  // phone form has shown it. The delete links for units and types are not in the list, so the unit
  // and type survive the loop.
  for (const auto& page : pages) {
    auto w = Get(page, admin_);
    EXPECT_LT(w.Status(), 400) << page;
    EXPECT_FALSE(Contains(w.Body(), kToken)) << page;
    // The status is not checked, because a refused post is as good as a saved one here. What
    // counts is that the token is not in the answer.
    auto posted = Serve(*app_, Req("POST", page, FormBody({{"subdivision_name", ""}}), admin_));
    EXPECT_FALSE(Contains(posted.Body(), kToken)) << page;
  }
  // The refresh uses the token and the codes, only towards the bridge. (The posts above
  // emptied the codes.)
  One("UPDATE passport.codes SET code_inn = '7707083893', code_kpp = '773601001' WHERE subdivision_id = $1"
      " RETURNING 1",
      db::Args(unit));
  EXPECT_EQ(Get("/configurator/subdivisions/eis_classifiers/" + id + "/", admin_).Status(), 200);
  // Protects the back() calls below, which are undefined on an empty vector.
  ASSERT_FALSE(Calls(catalogs_).parties.empty());
  // The loop above has already run the refresh, so the last entry is the one that belongs to the
  // request just made.
  EXPECT_EQ(Calls(catalogs_).parties.back().Token, kToken);
  EXPECT_EQ(Calls(catalogs_).parties.back().INN, "7707083893");
  EXPECT_EQ(Calls(catalogs_).parties.back().KPP, "773601001");

  // Both edit forms send the token field empty; an empty save keeps it, a new value replaces it.
  auto stored = [](std::uint64_t u) {
    return One("SELECT bridge_token FROM subdivisions.subdivisions WHERE subdivision_id = $1", db::Args(u));
  };
  EXPECT_EQ(Element(GetJson("/configurator/subdivisions/edit/" + id + "/"), "bridge_token")["v"], "");
  const auto head_form = GetJson("/configurator/subdivisions/edit-head/");
  EXPECT_EQ(Element(head_form, "bridge_token")["v"], "");
  // bridge_token has to stay the last field, because with_token replaces its value through back().
  const std::vector<std::pair<std::string, std::string>> unit_fields{{"subdivision_type_id", std::to_string(TypeID())},
                                                                     {"parent_id", std::to_string(Organisation().head)},
                                                                     {"subdivision_name", "С токеном"},
                                                                     {"bridge_token", ""}};
  EXPECT_EQ(Post("/configurator/subdivisions/edit/" + id + "/", unit_fields), kSavedReply);
  // The form was posted with an empty token and the old one is still stored. The form shows the
  // field empty, so any other result would lose the token on each ordinary edit.
  EXPECT_EQ(stored(unit), kToken);
  auto with_token = unit_fields;
  with_token.back().second = "new-token";
  EXPECT_EQ(Post("/configurator/subdivisions/edit/" + id + "/", with_token), kSavedReply);
  EXPECT_EQ(stored(unit), "new-token");

  const std::string admin = std::to_string(Organisation().admin);
  EXPECT_EQ(Post("/configurator/subdivisions/edit-head/",
                 {{"shef_id", admin}, {"subdivision_name", "Головная"}, {"bridge_token", ""}}),
            kSavedReply);
  // The head got its token from the update of the whole organisation at the start; the saves of
  // the other unit did not touch it.
  EXPECT_EQ(stored(Organisation().head), kToken);
  EXPECT_EQ(Post("/configurator/subdivisions/edit-head/",
                 {{"shef_id", admin}, {"subdivision_name", "Головная"}, {"bridge_token", "head-token"}}),
            kSavedReply);
  EXPECT_EQ(stored(Organisation().head), "head-token");
  // The two saves above made the admin chief of the head unit. This clears the chief again in the
  // shared row.
  One("UPDATE subdivisions.subdivisions SET shef_id = NULL WHERE subdivision_id = $1 RETURNING 1",
      db::Args(Organisation().head));
}

TEST_F(UnitPages, HeadFormOffersUsersWithoutNone) {
  auto form = GetJson("/configurator/subdivisions/edit-head/");
  EXPECT_EQ(form["t"], "Редактировать");
  EXPECT_EQ(form["b"], "Сохранить");
  // Eight elements, with the chief at index 0 and the e-mail at index 3; the checks below rely on
  // these places.
  ASSERT_EQ(form["e"].size(), 8u);
  EXPECT_EQ(form["e"][0]["n"], Input("shef_id"));
  EXPECT_EQ(form["e"][0]["r"], true);
  ASSERT_FALSE(form["e"][0]["o"].empty());
  // In the add form the first user option is "-". Here the list must begin with a real user.
  EXPECT_NE(form["e"][0]["o"][0]["n"], "-");
  EXPECT_EQ(form["e"][3]["o"], form["e"][0]["o"]);
  // No chief (0) passes the not-empty check; a name of 501 bytes does not.
  auto reply =
      Post("/configurator/subdivisions/edit-head/", {{"shef_id", "0"}, {"subdivision_name", std::string(501, 'h')}});
  ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
  // A field without a message reads as an empty text through the default of value(), so this says
  // that the chief passed.
  EXPECT_EQ(Element(reply, "shef_id").value("er", ""), "");
  // 501 one-byte letters, one past the limit of 500.
  EXPECT_EQ(Element(reply, "subdivision_name").value("er", ""), "Не более 500");
}

// Follows the tree from the page to a branch and on to a deletion. The page holds the upper levels
// and a branch is fetched by the scrambled id of its unit.
TEST_F(UnitPages, TreeAndBranches) {
  const std::uint64_t parent = AddUnit("Ветка", Organisation().head);
  const std::uint64_t leaf = AddUnit("Лист", parent);
  auto w = Get("/configurator/subdivisions/", admin_);
  ASSERT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "Ветка"));
  // The page marks the unit as a branch with the same scrambled id that the child address takes.
  EXPECT_TRUE(Contains(w.Body(), "data-branch=\"" + Id(parent) + "\""));
  // The angle brackets restrict the search to a text that fills a whole element.
  EXPECT_FALSE(Contains(w.Body(), ">Лист<")) << "level 3 comes with its branch";

  auto branch = GetJson("/configurator/subdivisions/child/" + Id(parent) + "/");
  ASSERT_EQ(branch["subdivisions"].size(), 1u);
  // The leaf has no chief, and its director reads as two spaces. With no children isInclude is
  // false, and with no users it may be deleted.
  EXPECT_EQ(branch["subdivisions"][0], (nlohmann::json{{"id", Id(leaf)},
                                                       {"name", "Лист"},
                                                       {"director", "  "},
                                                       {"type", "Отдел"},
                                                       {"subdivisionType", "structural_subdivision"},
                                                       {"isInclude", false},
                                                       {"canDelete", true}}));
  // A unit whose descendant has a live user cannot be deleted; one with children only can.
  auto top = GetJson("/configurator/subdivisions/child/" + Id(Organisation().head) + "/");
  // Rows are found by id because the head may have other units below it and their order is not
  // fixed here.
  for (const auto& row : top["subdivisions"]) {
    if (row["id"] == Id(Organisation().dept)) {
      EXPECT_EQ(row["isInclude"], true);
      EXPECT_EQ(row["canDelete"], false);
    }
    if (row["id"] == Id(parent)) {
      EXPECT_EQ(row["isInclude"], true);
      EXPECT_EQ(row["canDelete"], true);
    }
  }
  // An id that decodes but belongs to no unit of the organisation gives an empty list. An id that
  // does not decode gives an error instead, as the next check shows.
  EXPECT_EQ(GetJson("/configurator/subdivisions/child/" + Id(Org() + 100000) + "/"),
            nlohmann::json::parse(R"({"subdivisions":[]})"));
  EXPECT_TRUE(GetJson("/configurator/subdivisions/child/zz/").contains("error"));

  // Deleting goes back to the tree; a bad id shows the error page.
  w = Get("/configurator/subdivisions/delete/" + Id(leaf) + "/", admin_);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/configurator/subdivisions/");
  // A deletion sets a flag and keeps the row, so the row can still be read.
  EXPECT_EQ(One("SELECT is_deleted::text FROM subdivisions.subdivisions WHERE subdivision_id = $1", db::Args(leaf)),
            "true");
  EXPECT_GE(Get("/configurator/subdivisions/delete/zz/", admin_).Status(), 400);
}

// Takes a unit type through adding, editing, listing and deleting.
TEST_F(UnitPages, TypeForms) {
  const std::string path = "/configurator/subdivisions/types/add/";
  auto form = GetJson(path);
  EXPECT_EQ(form["t"], "Добавить тип");
  ASSERT_EQ(form["e"].size(), 3u);
  EXPECT_EQ(form["e"][2]["o"][0],
            nlohmann::json::parse(R"({"n":"Дочернее хозяйственное общество","v":"subsidiary_economic_society"})"));
  // Counts live types only, unlike the unit count in the add form test, so here a deletion would
  // lower the number.
  auto types = [] {
    return One("SELECT count(*) FROM subdivisions.types WHERE organization_id = $1 AND NOT is_deleted",
               db::Args(Org()));
  };
  // Each case ends in one of three ways: save_failure, field messages, or a save when neither is
  // given.
  struct Case {
    std::string name, description, kind;
    std::map<std::string, std::string> errors;
    // For a kind that is filled in, and so passes the field check, but is refused on saving. The
    // answer is then a general error and not a message at a field.
    bool save_failure = false;
  } cases[] = {
      {std::string(256, 'n'),
       std::string(1001, 'd'),
       "separate_division",
       {{"type_name", "Не более 255"}, {"type_description", "Не более 1000"}}},
      {"Тип", "", "", {{"subdivision_type", "Поле не должно быть пустым"}}},
      {"Тип", "", "other_kind", {}, true},
      {std::string(255, 'n'), std::string(1000, 'd'), "separate_division", {}},
  };
  for (const auto& c : cases) {
    // The length is enough to tell the long names apart and keeps a name of 256 letters out of the
    // failure text.
    SCOPED_TRACE(c.name.size());
    const std::string before = types();
    auto reply = Post(path, {{"type_name", c.name}, {"type_description", c.description}, {"subdivision_type", c.kind}});
    if (c.save_failure) {
      EXPECT_EQ(reply["e"], "Ошибка сохранения данных");
      EXPECT_EQ(types(), before);
    } else if (!c.errors.empty()) {
      for (const auto& [field, message] : c.errors) EXPECT_EQ(Element(reply, field).value("er", ""), message);
      EXPECT_EQ(types(), before);
    } else {
      EXPECT_EQ(reply, kSavedReply);
      // The saved case sits exactly on the limits of 255 and 1000, while the first case is one
      // over each.
      EXPECT_EQ(types(), std::to_string(std::stoull(before) + 1));
    }
  }
  // The type saved by the last case has the highest id, as ids are handed out in rising order.
  const std::uint64_t id =
      std::stoull(One("SELECT max(type_id) FROM subdivisions.types WHERE organization_id = $1", db::Args(Org())));
  auto edit = GetJson("/configurator/subdivisions/types/edit/" + Id(id) + "/");
  EXPECT_EQ(edit["t"], "Редактировать тип");
  EXPECT_EQ(edit["e"][2]["v"], "separate_division");
  // The description is left out on purpose: it is not required for a save.
  EXPECT_EQ(Post("/configurator/subdivisions/types/edit/" + Id(id) + "/",
                 {{"type_name", "Филиал"}, {"subdivision_type", "structural_subdivision"}}),
            kSavedReply);
  EXPECT_TRUE(Contains(Get("/configurator/subdivisions/types/", admin_).Body(), "Филиал"));
  auto w = Get("/configurator/subdivisions/types/delete/" + Id(id) + "/", admin_);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/configurator/subdivisions/types/");
  // The deleted type leaves the list. Its name was on the same page just before, so its absence
  // means something.
  EXPECT_FALSE(Contains(Get("/configurator/subdivisions/types/", admin_).Body(), "Филиал"));
  EXPECT_EQ(GetJson("/configurator/subdivisions/types/edit/" + Id(Org() + 100000) + "/")["e"],
            "Ошибка получения данных");
}

// Posts one code or bank detail at a time around its allowed lengths, then all codes together.
TEST_F(UnitPages, CodesAndBankDetailsCheckTheirLengths) {
  const std::string id = Id(AddUnit("Реквизиты", Organisation().head));
  // The codes may be empty or have an exact length: 8 digits fail for a KPP of 9, 14 fail for an
  // OGRN of 13 or 15, and 19 fail for a KS of 20. The INN fails on its check digit: the weighted
  // sum of the first nine digits of 7707083894 is 267, 267 mod 11 is 3, and the last digit is 4.
  struct Case {
    std::string path, field, value, error;  // error "" passes
  } cases[] = {
      {"edit-codes", "code_kpp", "773601001", ""},
      {"edit-codes", "code_kpp", "", ""},
      {"edit-codes", "code_kpp", "77360100", "КПП: 0 или 9"},
      {"edit-codes", "code_ogrn", "1027700132195", ""},
      {"edit-codes", "code_ogrn", "102770013219512", ""},
      {"edit-codes", "code_ogrn", "10277001321951", "ОГРН: 0, 13 или 15"},
      {"edit-codes", "code_inn", "7707083894", "Это не ИНН"},
      {"edit-codes", "code_inn", "", ""},
      {"edit-banking-info", "bik", "04452522", "Бик: 0 или 9"},
      {"edit-banking-info", "bik", "044525225", ""},
      {"edit-banking-info", "ks", "3010181040000000022", "КС: 0 или 20"},
      {"edit-banking-info", "rs", "", ""},
      {"edit-banking-info", "name_of_bank", "", "Поле не должно быть пустым"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + "=" + c.value);
    std::vector<std::pair<std::string, std::string>> fields{{c.field, c.value}};
    // The bank form requires its name, so without this the other bank cases would be refused for
    // the missing name and not for the value under test.
    if (c.path == "edit-banking-info" && c.field != "name_of_bank") fields.emplace_back("name_of_bank", "Банк");
    auto reply = Post("/configurator/subdivisions/" + c.path + "/" + id + "/", fields);
    if (c.error.empty()) {
      EXPECT_EQ(reply, kSavedReply);
    } else {
      EXPECT_EQ(Element(reply, c.field).value("er", ""), c.error);
    }
  }
  // The form posts every field; a save stores them all with the user as the changer.
  EXPECT_EQ(Post("/configurator/subdivisions/edit-codes/" + id + "/", {{"code_inn", "7707083893"},
                                                                       {"code_kpp", "773601001"},
                                                                       {"code_ogrn", "102770013219512"},
                                                                       {"code_iko", "ИКО-1"},
                                                                       {"changer_id", "999"},
                                                                       {"subdivision_id", "1"}}),
            kSavedReply);
  // The posted changer 999 and unit 1 are ignored: the row is found by the unit in the address and
  // names the admin. concat_ws skips nulls, so a column that was not stored shortens the text and
  // fails the comparison.
  EXPECT_EQ(One("SELECT concat_ws('|', code_inn, code_kpp, code_ogrn, code_iko, changer_id) FROM passport.codes"
                " WHERE subdivision_id = $1",
                db::Args(Ids().DecryptURLUint(id).value())),
            fmt::format("7707083893|773601001|102770013219512|ИКО-1|{}", Organisation().admin));
  EXPECT_EQ(GetJson("/configurator/subdivisions/edit-codes/" + Id(Org() + 100000) + "/")["e"],
            "Ошибка получения данных");
}

// Covers the two list forms of a unit, where posted names carry the address type or the phone id
// in brackets.
TEST_F(UnitPages, AddressesAndPhones) {
  const std::uint64_t unit = AddUnit("Адреса", Organisation().head);
  const std::string id = Id(unit);
  const std::string path = "/configurator/subdivisions/edit-adresses/" + id + "/";
  auto form = GetJson(path);
  EXPECT_EQ(form["sz"], "large");
  // The countries come beside the form's elements, under "d", and not as options of a field.
  ASSERT_EQ(form["d"]["countries"].size(), 235u);
  EXPECT_EQ(form["d"]["countries"][0], nlohmann::json::parse(R"({"ID":643,"Name":"Россия"})"));
  EXPECT_EQ(form["e"][0]["t"], "addresses");
  EXPECT_EQ(form["t"], "Адреса подразделения");

  // A juridical address without a country is marked, and nothing is saved.
  auto reply = Post(path, {{"addresses[juridical_address][type]", "juridical_address"},
                           {"addresses[juridical_address][city]", "Тверь"}});
  ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
  // The dialog's message names the address and what is wrong with it.
  EXPECT_EQ(reply["t"], "Адреса подразделения");
  // The element's message names the address as well, because it covers the whole list. The message
  // at the single address below holds just the problem.
  EXPECT_EQ(reply["e"][0]["er"], "Юридический адрес: Укажите страну");
  EXPECT_EQ(reply["e"][0]["v"][0]["err"], "Укажите страну");
  EXPECT_EQ(One("SELECT city FROM passport.addresses WHERE subdivision_id = $1 AND type = 'juridical_address'",
                db::Args(unit)),
            "");

  // "asJuridical" stores the juridical address as the physical one.
  EXPECT_EQ(Post(path, {{"addresses[juridical_address][type]", "juridical_address"},
                        {"addresses[juridical_address][country_id]", "643"},
                        {"addresses[juridical_address][city]", "Тверь"},
                        {"addresses[juridical_address][postal_code]", "170000"},
                        {"addresses[physical_address][type]", "physical_address"},
                        {"=asJuridical", "1"}}),
            kClosedReply);
  // The physical address was posted with its type alone, so its country, city and postal code can
  // only be copies. Addresses without a city are filtered out, and sorting by type puts the
  // juridical one first.
  EXPECT_EQ(One("SELECT string_agg(type || ':' || country_id || ':' || city || ':' || postal_code, ',' ORDER BY type)"
                " FROM passport.addresses WHERE subdivision_id = $1 AND city <> ''",
                db::Args(unit)),
            "juridical_address:643:Тверь:170000,physical_address:643:Тверь:170000");

  // Phones: a title of 200 Cyrillic letters is too long for the add form (bytes)...
  const std::string add = "/configurator/subdivisions/phone/add/" + id + "/";
  reply = Post(add, {{"title", Cyrillic(200)}});
  // 200 letters are 400 bytes, over the 255 that the add form allows.
  EXPECT_EQ(Element(reply, "title").value("er", ""), "max 255");
  EXPECT_EQ(Post(add, {{"title", "Приёмная"}, {"code", "495"}, {"number", "1234567"}}), kClosedReply);
  const std::string phone =
      One("SELECT phone_id FROM passport.phones WHERE subdivision_id = $1 AND NOT is_deleted", db::Args(unit));
  // std::stoull below would throw on an empty text, so the test stops here with a clear failure.
  ASSERT_FALSE(phone.empty());
  const std::string pid = Id(std::stoull(phone));

  // ...but fits the list reader (characters); the list shows escaped texts and scrambled ids.
  const std::string phones = "/configurator/subdivisions/edit-phones/" + id + "/";
  // "phones[][id]" lists the phones being saved, and each phone's fields follow under its own
  // scrambled id. The list and the field names have to use the same id.
  EXPECT_EQ(Post(phones, {{"phones[][id]", pid},
                          {"phones[" + pid + "][title]", Cyrillic(200)},
                          {"phones[" + pid + "][code]", "<b>"}}),
            kClosedReply);
  auto list = GetJson(phones);
  EXPECT_EQ(list["t"], "Редактировать телефоны");
  ASSERT_EQ(list["e"][0]["v"].size(), 1u);
  // Both ids are the scrambled ones, the same texts that the phone delete link takes.
  EXPECT_EQ(list["e"][0]["v"][0]["i"], pid);
  EXPECT_EQ(list["e"][0]["v"][0]["s"], id);
  EXPECT_EQ(list["e"][0]["v"][0]["c"], "&lt;b&gt;");
  // An empty title comes back marked, nothing saved.
  reply = Post(phones, {{"phones[][id]", pid}, {"phones[" + pid + "][title]", ""}});
  ASSERT_TRUE(reply["e"].is_array()) << reply.dump();
  EXPECT_EQ(reply["e"][0]["er"], "Что-то не так с телефонами");
  // Only the presence of a message at the phone is checked; its wording is left open.
  EXPECT_FALSE(reply["e"][0]["v"][0].value("err", "").empty());
  // The title saved before is still there, so the empty one was not written.
  EXPECT_EQ(One("SELECT title FROM passport.phones WHERE phone_id = $1::bigint", db::Args(phone)), Cyrillic(200));

  // Deleting answers JSON; the phone leaves the list.
  EXPECT_EQ(Json(Get("/configurator/subdivisions/phone/delete/" + pid + "/" + id + "/", admin_)), kClosedReply);
  EXPECT_TRUE(GetJson(phones)["e"][0]["v"].empty());
}

// Every text of the unit, type and passport forms is bounded, an e-mail address takes no
// line break or other control character, and a value holding U+0000 gets its field's message;
// none of them stores anything.
TEST_F(UnitPages, FormsRefuseOverlongControlAndNulValuesWithTheFieldsMessage) {
  const std::uint64_t unit = AddUnit("Проверки", Organisation().head);
  const std::string id = Id(unit);
  const std::string head = std::to_string(Organisation().head), type = std::to_string(TypeID());
  // Five letters of two bytes and the zero byte make 11. The length has to be given, since a
  // string made from the literal alone would stop at the zero byte.
  const std::string nul("Отдел\0", 11);
  const std::string kNul = "Поле содержит недопустимый символ U+0000";
  const std::string kControl = "Адрес не должен содержать переводов строки и управляющих символов";
  // Fields that pass on their own, so that the one field added to them is the reason for a
  // refusal.
  const std::vector<std::pair<std::string, std::string>> unit_fields{
      {"subdivision_type_id", type}, {"parent_id", head}, {"subdivision_name", "Отдел"}};
  // Works on a copy, so cases do not affect each other. It appends, so a case about
  // subdivision_name itself writes its own list and does not send the name twice.
  auto with = [&](std::string field, std::string value) {
    auto fields = unit_fields;
    fields.emplace_back(std::move(field), std::move(value));
    return fields;
  };
  // U+0085 is two bytes in UTF-8, C2 85, so a check for control bytes below 0x20 would miss it.
  // The lengths are one past the limit: 4097 against 4096 and 256 against 255, the latter counted
  // in characters.
  struct Case {
    std::string what, path;
    std::vector<std::pair<std::string, std::string>> fields;
    // The element that carries the message, which may not be the posted field: a bad city is
    // reported at "addresses".
    std::string field, message;
  } cases[] = {
      {"e-mail with CR LF", "/configurator/subdivisions/add/", with("email", "a@b.ru\r\nBcc: c@d.ru"), "email",
       kControl},
      {"e-mail with a tab", "/configurator/subdivisions/edit/" + id + "/", with("email", "a@b.ru\tx"), "email",
       kControl},
      {"e-mail with U+0085",
       "/configurator/subdivisions/edit-head/",
       {{"shef_id", "1"}, {"email", "a\xC2\x85@b.ru"}},
       "email",
       kControl},
      {"a name with U+0000",
       "/configurator/subdivisions/add/",
       {{"subdivision_type_id", type}, {"parent_id", head}, {"subdivision_name", nul}},
       "subdivision_name",
       kNul},
      {"a long bridge token", "/configurator/subdivisions/edit/" + id + "/",
       with("bridge_token", std::string(4097, 't')), "bridge_token", "Не более 4096"},
      {"a type name with U+0000",
       "/configurator/subdivisions/types/add/",
       {{"type_name", nul}, {"subdivision_type", "separate_division"}},
       "type_name",
       kNul},
      {"a long IKO",
       "/configurator/subdivisions/edit-codes/" + id + "/",
       {{"code_iko", std::string(256, 'i')}},
       "code_iko",
       "Не более 255 символов"},
      {"a 100 KB IKO",
       "/configurator/subdivisions/edit-codes/" + id + "/",
       {{"code_iko", std::string(100 * 1024, 'i')}},
       "code_iko",
       "Не более 255 символов"},
      {"a long bank name",
       "/configurator/subdivisions/edit-banking-info/" + id + "/",
       {{"name_of_bank", Cyrillic(256)}},
       "name_of_bank",
       "Не более 255 символов"},
      {"a bank name with U+0000",
       "/configurator/subdivisions/edit-banking-info/" + id + "/",
       {{"name_of_bank", nul}},
       "name_of_bank",
       kNul},
      {"a phone title with U+0000",
       "/configurator/subdivisions/phone/add/" + id + "/",
       {{"title", nul}},
       "title",
       kNul},
      {"a city with U+0000",
       "/configurator/subdivisions/edit-adresses/" + id + "/",
       {{"addresses[juridical_address][type]", "juridical_address"},
        {"addresses[juridical_address][country_id]", "643"},
        {"addresses[juridical_address][city]", nul}},
       "addresses",
       kNul},
  };
  // One text that covers the unit, type, code, bank, phone and address data of the whole
  // organisation. A value stored at the wrong unit would therefore show as well.
  const std::string state =
      "SELECT concat_ws(';', (SELECT string_agg(concat_ws('|', subdivision_name, email, bridge_token), ','"
      " ORDER BY subdivision_id) FROM subdivisions.subdivisions WHERE organization_id = $1),"
      " (SELECT count(*) FROM subdivisions.types WHERE organization_id = $1),"
      " (SELECT string_agg(code_iko, ',') FROM passport.codes WHERE organization_id = $1),"
      " (SELECT string_agg(name_of_bank, ',') FROM passport.banking_information WHERE organization_id = $1),"
      " (SELECT count(*) FROM passport.phones WHERE organization_id = $1),"
      " (SELECT string_agg(city, ',') FROM passport.addresses WHERE organization_id = $1))";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = One(state, db::Args(Org()));
    auto reply = Post(c.path, c.fields);
    // Replies can repeat a posted value of 100 KB, so only the first 300 bytes are printed.
    ASSERT_TRUE(reply["e"].is_array()) << reply.dump().substr(0, 300);
    EXPECT_EQ(Element(reply, c.field).value("er", ""), c.message);
    EXPECT_EQ(One(state, db::Args(Org())), before);
  }
  // The service refuses such an address from any caller.
  services::subdivisions::types::Subdivision stored;
  // A complete unit apart from its e-mail, sent straight to the service client. It shows that the
  // rule holds below the page's own form check.
  stored.OrganizationID = Org();
  stored.SubdivisionID = unit;
  stored.ParentID = Organisation().head;
  stored.ChangerID = 1;
  stored.Name = "Отдел";
  stored.Email = "a@b.ru\nBcc: c@d.ru";
  EXPECT_THAT(Clients().subdivisions->UpdateSubdivision(stored), testsupport::IsErrorCode(base::Code::kInvalid));
}

// Deleting a unit type reaches the organisation's own types only: another's is not found and
// stays as it was.
TEST_F(UnitPages, DeletingAnotherOrganisationsTypeIsNotFound) {
  // Written in SQL because the page would put the type into the admin's own organisation.
  const std::string foreign =
      One("INSERT INTO subdivisions.types (type_name, subdivision_type, organization_id) VALUES ('Чужой',"
          " 'separate_division', $1) RETURNING type_id",
          db::Args(Org() + 1000));
  auto w = Get("/configurator/subdivisions/types/delete/" + Id(std::stoull(foreign)) + "/", admin_);
  // The answer for another organisation's type is that it does not exist, and not that it is
  // forbidden.
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(One("SELECT is_deleted::text FROM subdivisions.types WHERE type_id = $1::bigint", db::Args(foreign)),
            "false");
  // The same kind of type in the admin's own organisation. Its deletion succeeds, so the 404 above
  // is down to the owner.
  const std::string own =
      One("INSERT INTO subdivisions.types (type_name, subdivision_type, organization_id) VALUES ('Свой',"
          " 'separate_division', $1) RETURNING type_id",
          db::Args(Org()));
  w = Get("/configurator/subdivisions/types/delete/" + Id(std::stoull(own)) + "/", admin_);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(One("SELECT is_deleted::text FROM subdivisions.types WHERE type_id = $1::bigint", db::Args(own)), "true");
}

// Checks the page size, the links between pages and the search over 25 users.
TEST_F(UnitPages, UsersArePagedByTen) {
  const std::uint64_t unit = AddUnit("Многолюдный", Organisation().head);
  // 25 users make pages of 10, 10 and 5. Numbers are padded to two digits, so that the search for
  // "Сотрудник0" further down matches 01 to 09.
  for (int i = 1; i <= 25; ++i)
    One("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
        " user_lastname, timezone_id) VALUES ($1, $2, $3, $3 || '@example.org', 'Имя', $4, 3) RETURNING user_id",
        db::Args(Org(), unit, fmt::format("many{:02}", i), fmt::format("Сотрудник{:02}", i)));
  const std::string base = "/configurator/subdivisions/users/" + Id(unit) + "/";
  // Counts the user rows by their marker. The search resumes one byte after the last hit, or it
  // would find the same one forever.
  auto rows = [](const std::string& body) {
    std::size_t n = 0;
    for (auto at = body.find("data-test=\"user\""); at != std::string::npos;
         at = body.find("data-test=\"user\"", at + 1))
      ++n;
    return n;
  };
  // A page number that is not a number still gives ten rows and status 200, not an error.
  struct Case {
    std::string page;
    std::size_t rows;
  } cases[] = {{"", 10}, {"page/2/", 10}, {"page/3/", 5}, {"page/x/", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto w = Get(base + c.page, admin_);
    ASSERT_EQ(w.Status(), 200);
    EXPECT_EQ(rows(w.Body()), c.rows);
    // The link to page 1 is the plain address without "page/1/". The empty "q" is there because no
    // search was made.
    EXPECT_TRUE(Contains(w.Body(), "href=\"" + base + "?q=\">1</a>"));
    EXPECT_TRUE(Contains(w.Body(), "href=\"" + base + "page/3/?q=\">3</a>"));
    // 25 users at ten a page round up to three pages, so there must be no link to a fourth.
    EXPECT_FALSE(Contains(w.Body(), ">4</a>"));
  }
  // The search text is carried into the links.
  auto w = Get(base + "?q=" + controllertest::Escape("Сотрудник0"), admin_);
  // Logins and names numbered 01 to 09 are nine rows, which fit one page.
  EXPECT_EQ(rows(w.Body()), 9u);
}

TEST_F(UnitPages, ElementOptionsListTheOrganisation) {
  auto options = Json(Get("/configurator/subdivisions/element-options/", SignIn("plain")));
  ASSERT_TRUE(options.is_array());
  // At least four, because the organisation starts with the head, the department, the team and one
  // more unit, and tests add others.
  ASSERT_GE(options.size(), 4u);
  EXPECT_EQ(options[0], (nlohmann::json{{"k", "Головная"}, {"v", std::to_string(Organisation().head)}, {"l", 1}}));
  // Ids are texts here, while the parent options of the unit form carry numbers.
  for (const auto& o : options) EXPECT_TRUE(o["v"].is_string());
}

// Checks the order of the refresh, what is left behind when a step fails, and the answer when
// there is no integration service.
TEST_F(UnitPages, CatalogRefreshStopsAtTheFirstFailure) {
  const std::uint64_t unit = AddUnit("Интеграция", Organisation().head);
  const std::string path = "/configurator/subdivisions/eis_classifiers/" + Id(unit) + "/";

  // A unit of another organisation calls nothing.
  auto w = Get("/configurator/subdivisions/eis_classifiers/" + Id(Org() + 100000) + "/", admin_);
  EXPECT_EQ(w.Status(), 404);
  // The unit is looked up before the first fetch, so a unit that is not found causes no outside
  // call.
  EXPECT_TRUE(Calls(catalogs_).calls.empty());

  // All four: fetched and stored in order under the user's organisation and the unit.
  w = Get(path, admin_);
  ASSERT_EQ(w.Status(), 200);
  // This name comes from the first catalog and the next one from the last, so together they show
  // that the page lists the whole run.
  EXPECT_TRUE(Contains(w.Body(), "Аукцион"));
  EXPECT_TRUE(Contains(w.Body(), "Группа площадки"));
  // The ending that Store adds to a recorded call. Organisation 5 and unit 12 would give ":5:12".
  const std::string where = fmt::format(":{}:{}", Org(), unit);
  // Fetching and storing alternate: a catalog is stored before the next one is fetched. The exact
  // comparison works because the refused request above left the record empty.
  EXPECT_EQ(Calls(catalogs_).calls,
            (std::vector<std::string>{"fetch:PurchaseMethods", "store:PurchaseMethods" + where, "fetch:ProtocolTypes",
                                      "store:ProtocolTypes" + where, "fetch:ContractDocumentTypes",
                                      "store:contractDocumentTypes" + where, "fetch:SBPurchaseGroups",
                                      "store:sbPurchaseGroups" + where}));

  // The bridge refuses the protocol types: the purchase methods stay, nothing later is asked.
  struct Case {
    // A failing fetch ends the list with the fetch itself, and a failing store with the store. In
    // both cases nothing after it may appear.
    std::string fail_at;
    std::vector<std::string> calls;
  } cases[] = {
      {"fetch:ProtocolTypes", {"fetch:PurchaseMethods", "store:PurchaseMethods" + where, "fetch:ProtocolTypes"}},
      {"store:PurchaseMethods", {"fetch:PurchaseMethods", "store:PurchaseMethods" + where}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    // A new fake for each case, so its record begins empty. fail_at is set before the app takes
    // the fake as const.
    auto fake = std::make_shared<FakeCatalogs>();
    fake->fail_at = c.fail_at;
    auto app = App(Deps(), fake);
    auto answer = Serve(app, Req("GET", path, {}, admin_));
    EXPECT_GE(answer.Status(), 400);
    EXPECT_EQ(fake->calls, c.calls);
    // When the protocol types cannot be fetched, the methods stored before them remain, since
    // nothing is rolled back. When storing the methods is itself the failing step, there is
    // nothing to keep.
    EXPECT_EQ(fake->stored.count("PurchaseMethods"), c.fail_at == "fetch:ProtocolTypes" ? 1u : 0u);
    EXPECT_EQ(fake->stored.count("ProtocolTypes"), 0u);
  }
  // Without the integration service the refresh fails as an unavailable call.
  auto deps = Deps();
  auto app = controllertest::PageApp(deps, controller::configurator::subdivisions::Routes(
                                               deps, controller::configurator::subdivisions::UnavailableCatalogs()));
  // The failure comes out as 503, as against the 404 for a unit that is not found.
  EXPECT_EQ(Serve(app, Req("GET", path, {}, admin_)).Status(), 503);
}

}  // namespace
