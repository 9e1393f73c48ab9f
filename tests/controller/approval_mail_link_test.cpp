// The one-click decisions of approval mails over the real approval runtime, field library,
// contracts service, container store and the back end's stand-in: a link decides once, for the
// user and the stage it was signed for, and every other opening sends the user to the sheet
// without deciding.
#include "controller/approval/simple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/procedure/documents/documents.h"
#include "controller/approval/approval.h"
#include "controller/common/header.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/mail_links/token.h"
#include "server/vezede/vezede.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "services/contract/server.h"
#include "services/elements/server.h"
#include "services/gpz/client/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "tools/standins/backend/standin.h"

namespace approval_mail_link_test {
namespace {

using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using namespace std::chrono_literals;
namespace ao = services::approval_object;
using lib::mail_links::Address;
using lib::mail_links::Signer;

// Fixed ids can be reused from case to case because Reset deletes the contract, plan and position
// rows before it inserts them again. kItem is a position of the plan kPlan.
constexpr std::uint64_t kContract = 9711, kPlan = 9712, kItem = 9713;
const std::string kKey(32, 'm');

std::string S(std::uint64_t id) { return controllertest::Ids().EncryptURLUint(id); }

// Holds both the contract and the gpz labels, so one value serves the contract row and the plan
// position row. Cases that need a missing right replace the user's list instead of trimming this
// one.
json AllRights() {
  return {"contract_approval_view", "contract_approve_start",    "contract_approval_withdraw",
          "contract_approval_edit", "contract_dc_approve_start", "gpz_approval_view",
          "gpz_approval_start",     "gpz_approval_withdraw",     "gpz_approval_edit"};
}

// A document whose approval a link decides: the runtime's kind and id, its sheet, and the
// settings its routes are offered under.
struct Doc {
  // Goes into the route's object list and is compared with approval.approvals.object. It can
  // differ from the name a link uses: a plan position is "gpz" here and "gpz_item" in its link.
  std::string kind;
  std::uint64_t id = 0;
  std::string sheet;
  // Stored as the route's object_settings_json, so it has to fit the document: a container names
  // its own type id here, while the contract and the plan position list 0.
  json settings;
};

Doc ContractDoc() {
  return {"contract", kContract, "/object_approval/contract/" + S(kContract) + "/Qw/", {{"contract_templates", {0}}}};
}
// The encrypted id is the last segment here, while contract and container sheets put it before
// "Qw". MailRedirect has to keep the same difference.
Doc GpzDoc() { return {"gpz", kItem, "/object_approval/gpz/Qw/" + S(kItem) + "/", {{"gpz_templates", {0}}}}; }

// A case runs in a fixed order: Start puts a running approval on a document, Link signs an address
// for a user, Open serves it, and Decided and Spent read the outcome from the database. The
// services live for the whole suite, while the rows, the application, the clock and the sessions
// belong to one test.
class MailLinks : public controllertest::PageSuite {
 protected:
  struct Clients {
    std::shared_ptr<const ao::Client> approval;
    std::shared_ptr<const services::elements::Client> elements;
    std::shared_ptr<const services::contract::Client> contracts;
  };
  // A function-local static, filled by SetUpTestSuite once all three services are up. Empty
  // clients are therefore the sign of a failed start, which SetUp checks.
  static Clients& Services_() {
    static Clients c;
    return c;
  }
  // Maps a login to its user id. The lookups use at(), which throws for a login that was not
  // added, so SetUpTestSuite must have reached its end before Rights or Link is called.
  static std::map<std::string, std::uint64_t>& Logins() {
    static std::map<std::string, std::uint64_t> m;
    return m;
  }

  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // Loads just the templates these pages need: the layout, the approval pages and the procedure
    // elements that draw a stage's form. A page that uses another template needs it added to this
    // filter.
    site_ = controllertest::LoadSite([](const std::string& name) {
      return controllertest::LayoutTemplate(name) || name.starts_with("approval/") ||
             name == "procedure/element.html" || name.starts_with("procedure/elements/");
    });
    // Without database settings no service is started and the clients stay empty.
    if (!testsupport::PgEnv::Read()) return;
    auto approval =
        AddService("approval-object", [](lib::rpc::Listener& l) { ao::InitServer({.pool = Pool()}, l, {}); });
    auto elements = AddService("elements", [](lib::rpc::Listener& l) {
      services::elements::InitServer(
          {.pool = Pool(), .salt = "page_salt", .templates = controllertest::kTemplates.string() + "/"}, l, {});
    });
    auto contracts =
        AddService("contract", [](lib::rpc::Listener& l) { services::contract::InitServer({.pool = Pool()}, l, {}); });
    // Leaves the shared clients empty if a service is missing, so that each test stops at the
    // check in SetUp instead of failing later on a null client.
    if (!approval || !elements || !contracts) return;
    Services_() = Clients{
        .approval = std::make_shared<const ao::Client>(approval),
        .elements = std::make_shared<const services::elements::Client>(elements),
        .contracts = std::make_shared<const services::contract::Client>(contracts),
    };
    const auto route_role = AddRouteRole("{8000,8001}");
    // Both users get the same role and, through Rights, the same labels. They differ in the
    // stages: Start assigns ml_b alone, so ml_c is the user who may see an approval but has no
    // stage to decide.
    for (const std::string login : {"ml_b", "ml_c"}) Logins()[login] = AddRoleUser(login, route_role, 0, "Согласующий");
  }

  // Releases the static clients and the site before the base class tears down. Being static, they
  // would otherwise outlive the suite.
  static void TearDownTestSuite() {
    Services_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A fatal assertion or a skip in the base SetUp returns from that function alone, so it has to
    // be checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Services_().approval) << "services";
    Reset();
  }

  // A fresh contract without approvals, under a tag of its own.
  void Reset() {
    // The counter is static, so a tag is not reused within the process, even when a test calls
    // Reset in a loop. Stage guids are built from it: stage "a" after the first Reset is "m1-a".
    static std::atomic<int> next{1};
    tag_ = "m" + std::to_string(next++) + "-";
    // Dependent rows come before what they refer to, such as stage users before stages, container
    // documents before their types and positions before plans. Keep that order when adding a
    // table. elements.fields is not in the list, so fields created by a test stay.
    for (std::string_view t :
         {"approval.approval_history", "approval.approvals", "approval.connections", "approval.route_stage_users",
          "approval.route_stages", "approval.routes", "approval.mail_links_spent", "document_containers.documents",
          "configurator.document_containers", "contracts.contracts", "gpz.gpz_items", "gpz.gpz"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    // Returns the rights to the full set and forgets the container, so changes made by an earlier
    // pass of a loop do not reach the next one through KeepRights.
    owner_rights_ = Rights();
    container_ = 0;
    One("INSERT INTO contracts.contracts (contracts_id, organization_id, meta_info, current_rights)"
        " VALUES ($1, $2, '{\"form_values\": {\"contract_number\": {\"v\": \"Д-7\"}}}', $3::jsonb) RETURNING 1",
        db::Args(kContract, Organisation().org, Rights().dump()));
    One("INSERT INTO gpz.gpz (id, organization_id, number, year) VALUES ($1, $2, 'ПЗ-1', 2026) RETURNING 1",
        db::Args(kPlan, Organisation().org));
    One("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, pos_number, meta_info, current_rights)"
        " VALUES ($1, $2, $3, 4, '{\"gpz_number\": \"ПЗ-1\"}', $4::jsonb) RETURNING 1",
        db::Args(kItem, kPlan, Organisation().org, Rights().dump()));
    Build(kKey);
  }

  // Builds an object from user id, as a string, to a list of labels, which is the shape stored in
  // current_rights.
  json Rights() const {
    return {{std::to_string(Logins().at("ml_b")), AllRights()}, {std::to_string(Logins().at("ml_c")), AllRights()}};
  }

  // The application with decision links signed by the key (none: links are off).
  void Build(const std::string& key) {
    // The signer reads the clock through the shared pointer, so a change of *now_ takes effect at
    // once in the signer already built. Links live 3600 seconds by that clock.
    auto signer = Signer::New(key, 3600s, [now = now_] { return *now; });
    ASSERT_THAT(signer, testsupport::IsOk());
    standin_ = std::make_shared<standins::backend::Standin>(
        standins::backend::Handles{.pool = Pool(), .ids = controllertest::Ids()});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.approval_object = Services_().approval;
    deps.clients.elements = Services_().elements;
    deps.clients.contract = Services_().contracts;
    deps.clients.gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kPlan, "gpz.backend"),
        controllertest::Ids());
    // One object serves both names below, because the approval runtime says "gpz" where a link
    // says "gpz_item".
    auto gpz = std::make_shared<middleware::deps::BackendObjects<services::gpz::client::Client>>(deps.clients.gpz);
    deps.clients.document_entity_clients = {
        {"contract", std::make_shared<middleware::deps::ContractObjects>(Services_().contracts)},
        {"gpz", gpz},
        {"gpz_item", gpz},
    };
    deps.pool = Pool();
    deps.binder = server::NewBinder();
    // An empty key gives a null signer without an error, and the dependency then stays unset.
    // signer_ is null too in that case, so a link needed after Build("") has to be signed before
    // it.
    if (*signer) deps.mail_links = std::make_shared<const Signer>(**signer);
    signer_ = deps.mail_links;
    controller::common::DocumentGUIData header({.demands = nullptr,
                                                .contracts = Services_().contracts,
                                                .ids = controllertest::Ids(),
                                                .demand_menu = nullptr,
                                                .contract_menu = nullptr});
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::approval::Routes(deps, {.header = header, .conditions = nullptr})));
  }

  // A route of stages for ml_b, one after the other, started on the document (the contract
  // unless named) by ml_b; the running approval's id.
  std::uint64_t Start(const std::vector<std::string>& stages,
                      const json& meta = {{"decisions", {"approval-next", "approval-fail"}}},
                      const Doc& doc = ContractDoc()) {
    // The rights must be in the rows before the start is posted, as a test may have changed them
    // since Reset.
    KeepRights();
    const std::string route =
        One("INSERT INTO approval.routes (organization_id, name, active, object_list_json, route_conditions,"
            " object_settings_json) VALUES ($1, 'Маршрут', 1, $2, '[]', $3) RETURNING id",
            db::Args(Organisation().org, json::array({doc.kind}).dump(), doc.settings.dump()));
    // Chains the stages by always connecting the previous block to the new one. With tag "m1-" and
    // stages a and b the connections are start to m1-a, m1-a to m1-b and, after the loop, m1-b to
    // the accept block.
    std::string from(ao::kStartBlock);
    for (const auto& stage : stages) {
      const std::string guid = tag_ + stage;
      One("INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info) VALUES ($1, $2, $3,"
          " 'ev_user', $4) RETURNING 1",
          db::Args(guid, route, "Этап " + stage, meta.dump()));
      // ml_b is the user of every stage, so after deciding stage a the same user is awaited on
      // stage b.
      One("INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES ($1, $2, 'ev_user')"
          " RETURNING 1",
          db::Args(guid, Logins().at("ml_b")));
      One("INSERT INTO approval.connections (out, \"in\", route_id) VALUES ($1, $2, $3) RETURNING 1",
          db::Args(from, guid, route));
      from = guid;
    }
    One("INSERT INTO approval.connections (out, \"in\", route_id) VALUES ($1, $2, $3) RETURNING 1",
        db::Args(from, std::string(ao::kAcceptBlock), route));
    // Field names are hashed with the session, so the names made for ml_b are valid only together
    // with ml_b's cookies in the request below.
    const std::string body = controllertest::Escape(Input("ml_b", "approval-event")) + "=approval-start&" +
                             controllertest::Escape(Input("ml_b", "approval-workflow")) + "=" + route;
    auto started = Serve(*app_, Req("POST", doc.sheet, body, Cookies("ml_b")));
    EXPECT_EQ(started.Status(), 302) << started.Body().substr(0, 2000);
    // The runtime may rebuild the rights as the approval moves: the fixture's stay.
    KeepRights();
    // btrim strips padding from the stored kind so that it compares equal to the plain one.
    // finished = 0 picks the running approval.
    const std::string id =
        One("SELECT id FROM approval.approvals WHERE btrim(object) = $1 AND object_id = $2 AND finished = 0",
            db::Args(doc.kind, doc.id));
    // An expectation and not an assertion, because a fatal assertion cannot be used in a function
    // that returns a value. The caller gets 0 and can stop with its own ASSERT_NE.
    EXPECT_FALSE(id.empty());
    return id.empty() ? 0 : std::stoull(id);
  }

  // The owners' rights of the case (the fixture's unless changed) and, with a container, its own.
  void KeepRights() {
    // Start and Open both call this, so a test changes rights by assigning owner_rights_ or
    // container_rights_, and the next opening writes them to the rows.
    One("UPDATE contracts.contracts SET current_rights = $2::jsonb WHERE contracts_id = $1 RETURNING 1",
        db::Args(kContract, owner_rights_.dump()));
    One("UPDATE gpz.gpz_items SET current_rights = $2::jsonb WHERE id = $1 RETURNING 1",
        db::Args(kItem, owner_rights_.dump()));
    // 0 means the case has no container. Once ContainerDoc has set the id, container_rights_ is
    // written too, replacing the row's rights whole.
    if (container_ != 0)
      One("UPDATE document_containers.documents SET rights = $2::jsonb WHERE id = $1 RETURNING 1",
          db::Args(container_, container_rights_.dump()));
  }

  // A container titled "Акт" on the contract, of a type of its own whose routes it is offered;
  // the container as a document to approve.
  Doc ContainerDoc() {
    const std::string type =
        One("INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)"
            " VALUES ('Акт', $1, 'contract', 0, '{\"rights\": []}') RETURNING id",
            db::Args(Organisation().org));
    // Setting container_ turns on the rights update in KeepRights. Reset clears it, so the
    // container has to be created after Reset and before Start.
    container_ = std::stoull(
        One("INSERT INTO document_containers.documents (type_id, title, meta_info, rights, object_id)"
            " SELECT $1, 'Акт', '{\"rights\": []}', '{}', objects.get_object_id('contract', $2, true, 0) RETURNING id",
            db::Args(type, kContract)));
    return {"doc_container",
            container_,
            "/object_approval/doc_container/" + S(container_) + "/Qw/",
            {{"doc_container_templates", {std::stoull(type)}}}};
  }

  std::string Sheet() const { return "/object_approval/contract/" + S(kContract) + "/Qw/"; }
  // An empty decision gives "?d=", the landing after a decision was taken or when there is nothing
  // to hand over. A filled one, such as "?d=approve", leaves that decision for the user to finish
  // on the sheet.
  std::string SheetWith(std::string_view d) const {
    return "/object_approval/contract/" + S(kContract) + "/Qw/?d=" + std::string(d);
  }
  // Adds the tag to the stage name, so tests can speak of stage "a" while the address carries the
  // full guid, such as "m1-a".
  Address At(const std::string& stage, const std::string& decision) const {
    return {.Object = "contract", .ObjectID = S(kContract), .Guid = tag_ + stage, .Decision = decision};
  }
  // The signature covers the user, the approval and the address. Signing for one login and opening
  // as another is how a test gets a link that belongs to someone else.
  std::string Link(std::uint64_t approval, const std::string& stage, const std::string& decision,
                   const std::string& login = "ml_b") const {
    return signer_->Link(Logins().at(login), approval, At(stage, decision));
  }

  std::string Id(const std::string& login) const { return std::to_string(Logins().at(login)); }

  // Signs in once per login and keeps the cookies for the test. Input depends on this: a new
  // sign-in between hashing a field name and posting it would change the session behind the hash.
  std::string Cookies(const std::string& login) {
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  std::string Input(const std::string& login, std::string_view name) {
    return lib::procedure::meta::form::Hash(SessionOf(Cookies(login)), name);
  }

  struct Opened {
    http::Response w;
    std::string log;
  };
  // Rights are written first and the capture starts just before serving, so the log holds what the
  // request printed and not the preparation. Extra headers are set last and can replace the Host.
  Opened Open(const std::string& target, const std::string& login = "ml_b",
              const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& method = "GET") {
    // The runtime may rebuild the rights as the approval moves: the fixture's stay.
    KeepRights();
    auto r = Req(method, target, {}, Cookies(login));
    r.header.Set("Host", "tolm.test");
    for (const auto& [name, value] : headers) r.header.Set(name, value);
    testing::internal::CaptureStdout();
    auto w = Serve(*app_, r);
    // Members in braces are initialized from left to right. The capture must end here, since a
    // second CaptureStdout while one is active aborts the test.
    return {std::move(w), testing::internal::GetCapturedStdout()};
  }

  // Decisions taken on the stage: 1 approved, anything else by its state.
  std::string Decided(const std::string& stage, int state) {
    // Returns the count as text, so it is compared with "0" or "1". The state is 1 for an approval
    // and 3 for a decline.
    return One("SELECT count(*) FROM approval.approval_history WHERE btrim(guid) = $1 AND state = $2",
               db::Args(tag_ + stage, state));
  }
  // Counts the whole table. The number belongs to the current case because Reset empties it.
  std::string Spent() { return One("SELECT count(*) FROM approval.mail_links_spent"); }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  json owner_rights_;
  std::uint64_t container_ = 0;
  json container_rights_ = json::object();
  // Stands still unless a test moves it, so expiry does not depend on how long a test runs. It is
  // shared with the signer's clock function.
  std::shared_ptr<std::chrono::system_clock::time_point> now_ =
      std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
  std::shared_ptr<const Signer> signer_;
  std::unique_ptr<diverere::App> app_;
  std::map<std::string, std::string> cookies_;
  std::string tag_;
};

constexpr int kApproved = 1;

// Every opening that is not the signed link itself, by its signed-in user, before it expires
// and while it is unspent, decides nothing and sends the user to decide on the sheet.
TEST_F(MailLinks, OnlyAValidUnspentLinkOfTheSignedInUserDecides) {
  // Two stages keep the approval running after stage a is decided. The second opening of the link
  // is then refused for its spent nonce and not because the approval has ended.
  const std::uint64_t approval = Start({"a", "b"});
  ASSERT_NE(approval, 0u);
  const std::string valid = Link(approval, "a", "approve");
  const std::string token = valid.substr(valid.find("?t=") + 3);
  std::string flipped = valid;
  // Puts B where an A already stands and A otherwise, so the byte is sure to change whatever the
  // token holds.
  flipped[flipped.size() - 10] = flipped[flipped.size() - 10] == 'A' ? 'B' : 'A';
  // This signer makes a link with the right user, approval and address, so the key is the one
  // thing wrong with it.
  auto other_key = Signer::New(std::string(40, 'x'));
  ASSERT_THAT(other_key, testsupport::IsOk());
  // Signs the token for one address and attaches it to the path of another, which shows that the
  // path is checked against what was signed.
  auto moved = [&](Address a, const Address& path) {
    return path.Path() + "?t=" + signer_->Token(Logins().at("ml_b"), approval, a);
  };
  struct Case {
    std::string name;
    std::string target;
    std::string login;
    // Comes from the path and not from the token: a token signed for "approve" on a "decline" path
    // sends the user to the sheet with "decline".
    std::string redirect_d;  // the decision left to the sheet
  };
  const std::vector<Case> cases = {
      {"no token", At("a", "approve").Path(), "ml_b", "approve"},
      {"one byte changed", flipped, "ml_b", "approve"},
      {"another key", (*other_key)->Link(Logins().at("ml_b"), approval, At("a", "approve")), "ml_b", "approve"},
      {"another user signed in", valid, "ml_c", "approve"},
      {"another approval", Link(approval + 1000, "a", "approve"), "ml_b", "approve"},
      {"another stage in the path", moved(At("a", "approve"), At("b", "approve")), "ml_b", "approve"},
      {"another decision in the path", moved(At("a", "approve"), At("a", "decline")), "ml_b", "decline"},
      {"another id in the path",
       moved(At("a", "approve"),
             [&] {
               Address a = At("a", "approve");
               a.ObjectID = S(kContract + 1);
               return a;
             }()),
       "ml_b", "approve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [w, log] = Open(c.target, c.login);
    ASSERT_EQ(w.Status(), 302) << w.Body().substr(0, 1000);
    // That case leads to the sheet of contract 9712 and not 9711, so the address built by
    // SheetWith does not apply to it.
    if (c.name != "another id in the path") {
      EXPECT_EQ(w.Header().Get("Location"), SheetWith(c.redirect_d));
    }
    EXPECT_NE(log.find("Mail link refused:"), std::string::npos) << log;
    // The valid token must not appear in the log. The case with another user signed in sends
    // exactly this token.
    EXPECT_EQ(log.find(token), std::string::npos);
    // A refused opening leaves no decision and spends no nonce. The valid link opened after the
    // loop relies on both.
    EXPECT_EQ(Decided("a", kApproved), "0");
    EXPECT_EQ(Spent(), "0");
  }
  // The link itself decides once; the same address again (stage b now waits for the same user)
  // finds its nonce spent.
  const auto [decided, log] = Open(valid);
  ASSERT_EQ(decided.Status(), 302) << decided.Body().substr(0, 1000);
  EXPECT_EQ(decided.Header().Get("Location"), SheetWith(""));
  EXPECT_EQ(Decided("a", kApproved), "1");
  EXPECT_EQ(log.find(token), std::string::npos);
  const auto [again, again_log] = Open(valid);
  EXPECT_EQ(again.Header().Get("Location"), SheetWith("approve"));
  EXPECT_NE(again_log.find("Mail link refused: already used"), std::string::npos) << again_log;
  EXPECT_EQ(Decided("a", kApproved), "1");
  EXPECT_EQ(Decided("b", kApproved), "0");
}

TEST_F(MailLinks, AnExpiredLinkOrNoKeyDecidesNothing) {
  const std::uint64_t approval = Start({"a"});
  // Signed before the clock moves. The clock then advances by exactly the lifetime, so this also
  // fixes the boundary: a link is expired at 3600 seconds, not just after them.
  const std::string link = Link(approval, "a", "approve");
  *now_ += 3600s;
  auto [w, log] = Open(link);
  EXPECT_EQ(w.Header().Get("Location"), SheetWith("approve"));
  EXPECT_NE(log.find("Mail link refused: expired"), std::string::npos) << log;
  *now_ -= 3600s;
  // The clock is back at the time of signing, so the refusal below comes from the missing key and
  // not from expiry. The approval is in the database and survives the new application.
  Build("");
  auto [off, off_log] = Open(link);
  EXPECT_EQ(off.Header().Get("Location"), SheetWith("approve"));
  EXPECT_NE(off_log.find("Mail link refused:"), std::string::npos) << off_log;
  EXPECT_EQ(Decided("a", kApproved), "0");
}

TEST_F(MailLinks, DecisionsOfTheLinkAndTheirLandings) {
  struct Case {
    std::string decision;
    bool signed_link;
    std::string location_d;
    // The value expected in approval_history: 1 for approve and 3 for decline.
    int state;  // decided on the stage; 0: nothing
    std::string log;
  };
  const std::vector<Case> cases = {
      {"approve", true, "", 1, ""},
      {"decline", true, "", 3, ""},
      {"Approve", false, "", 0, "Wrong simple approval decision: Approve"},
      {"x", false, "", 0, "Wrong simple approval decision: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    // Deciding the single stage ends the approval, so each case starts a new one under a new tag.
    Reset();
    const std::uint64_t approval = Start({"a"});
    // Decision names are case-sensitive and checked apart from the token: "Approve" and "x" are
    // logged as wrong decisions, and neither is passed on to the sheet, where d stays empty.
    const std::string target =
        c.signed_link ? Link(approval, "a", c.decision) : At("a", c.decision).Path() + "?t=anything";
    auto [w, log] = Open(target);
    ASSERT_EQ(w.Status(), 302) << w.Body().substr(0, 1000);
    EXPECT_EQ(w.Header().Get("Location"), SheetWith(c.location_d));
    if (!c.log.empty()) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // Rows with state 0 are not decisions and are left out. The count also catches a decision
    // recorded with an unexpected state.
    EXPECT_EQ(One("SELECT count(*) FROM approval.approval_history WHERE btrim(guid) = $1 AND state <> 0",
                  db::Args(tag_ + "a")),
              c.state == 0 ? "0" : "1");
    if (c.state != 0) {
      EXPECT_EQ(Decided("a", c.state), "1");
      // The history entry carries the mail's comment for both decisions, which tells a decision by
      // link from one taken on the sheet.
      EXPECT_NE(One("SELECT meta_info FROM approval.approval_history WHERE btrim(guid) = $1 AND state = $2",
                    db::Args(tag_ + "a", c.state))
                    .find("Решение принято из почты"),
                std::string::npos);
    }
  }
}

TEST_F(MailLinks, ADecisionNoLongerOpenSendsToTheSheet) {
  const std::uint64_t approval = Start({"a"});
  // Signed while the stage is still open. Its signature and nonce stay valid after the approval,
  // so what stops it is the check that the user can still act.
  const std::string decline = Link(approval, "a", "decline");
  ASSERT_EQ(Open(Link(approval, "a", "approve")).w.Header().Get("Location"), SheetWith(""));
  auto [w, log] = Open(decline);
  EXPECT_EQ(w.Header().Get("Location"), SheetWith(""));
  EXPECT_NE(log.find("User cannot act like approval-fail"), std::string::npos) << log;
  // The one spent nonce is that of the approving link. The decline was stopped before its own was
  // spent.
  EXPECT_EQ(Spent(), "1");
}

TEST_F(MailLinks, AFieldRequiredForDecliningSendsThatDecisionToTheSheet) {
  // Pads the alias to a constant 20 characters and makes it differ from tag to tag. For "m7-" it
  // is "Reason", 13 zeros and "7"; for "m12-" it is "Reason", 12 zeros and "12". The table of
  // fields is not cleared by Reset, so a fixed name would meet its own earlier row.
  const std::string alias = "Reason" + std::string(14 - tag_.size() + 2, '0') + tag_.substr(1, tag_.size() - 2);
  const std::string field =
      One("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label) VALUES ($1, 2, $2,"
          " 'Причина') RETURNING field_id",
          db::Args(Organisation().org, alias));
  ASSERT_FALSE(field.empty());
  // The form puts the field on the stage, and "fa" ties its alias to "approval-fail". Declining
  // therefore needs a value that a link cannot give, while approving does not.
  const json meta = {{"decisions", {"approval-next", "approval-fail"}},
                     {"form", json::array({json{{"i", std::stoull(field)}, {"n", alias}, {"t", 2}}})},
                     {"fa", {{alias, {"approval-fail"}}}}};
  const std::uint64_t approval = Start({"a"}, meta);
  auto [declined, log] = Open(Link(approval, "a", "decline"));
  EXPECT_EQ(declined.Header().Get("Location"), SheetWith("decline"));
  // The link is left unspent when the decision goes to the sheet, and the stage stays open for the
  // approving link below.
  EXPECT_EQ(Spent(), "0");
  EXPECT_EQ(Decided("a", 3), "0");
  auto [approved, approved_log] = Open(Link(approval, "a", "approve"));
  EXPECT_EQ(approved.Header().Get("Location"), SheetWith(""));
  EXPECT_EQ(Decided("a", kApproved), "1");
}

// The comment field of the stage form: empty, it holds the mail's comment; filled, both.
TEST_F(MailLinks, TheCommentFieldTakesTheMailsComment) {
  for (const std::string filled : {"", "Моё замечание"}) {
    SCOPED_TRACE(filled);
    Reset();
    // The alias is fixed by the controller and fields outlive Reset, so the second pass, or a
    // later run, updates the existing row's default instead of failing on the duplicate name.
    const std::string field =
        One("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label, field_default_value)"
            " VALUES ($1, 2, $2, 'Комментарий', $3) ON CONFLICT (field_name) DO UPDATE SET field_default_value ="
            " EXCLUDED.field_default_value, organization_id = EXCLUDED.organization_id RETURNING field_id",
            db::Args(Organisation().org, std::string(controller::approval::kCommentAlias), filled));
    ASSERT_FALSE(field.empty());
    const json meta = {
        {"decisions", {"approval-next", "approval-fail"}},
        {"form", json::array({json{{"i", std::stoull(field)}, {"n", controller::approval::kCommentAlias}, {"t", 2}}})}};
    const std::uint64_t approval = Start({"a"}, meta);
    auto [w, log] = Open(Link(approval, "a", "approve"));
    EXPECT_EQ(w.Header().Get("Location"), SheetWith(""));
    const std::string stored = One(
        "SELECT meta_info FROM approval.approval_history WHERE btrim(guid) = $1 AND state = 1", db::Args(tag_ + "a"));
    // The field's own text comes first and the mail's comment follows after a comma and a space.
    const std::string expected = filled.empty() ? "Решение принято из почты" : filled + ", Решение принято из почты";
    // The quotes around the text make the match cover the whole stored value. In the empty case a
    // stray separator before the comment would fail it.
    EXPECT_NE(stored.find("\"" + expected + "\""), std::string::npos) << stored;
  }
}

// A HEAD never decides nor spends; a mail client's cross-site opening of a valid link decides,
// the same address without its token does not.
TEST_F(MailLinks, HeadAndCrossSiteOpenings) {
  const std::uint64_t approval = Start({"a"});
  const std::string link = Link(approval, "a", "approve");
  // A HEAD is answered with 405 before the link is used, so a program that merely probes the
  // address does not use it up.
  auto head = Open(link, "ml_b", {}, "HEAD");
  EXPECT_EQ(head.w.Status(), 405);
  EXPECT_EQ(Spent(), "0");
  EXPECT_EQ(Decided("a", kApproved), "0");
  const std::vector<std::pair<std::string, std::string>> cross = {{"Sec-Fetch-Site", "cross-site"},
                                                                  {"Origin", "https://mail.example"}};
  auto bare = Open(At("a", "approve").Path(), "ml_b", cross);
  EXPECT_EQ(bare.w.Header().Get("Location"), SheetWith("approve"));
  EXPECT_EQ(Decided("a", kApproved), "0");
  // The same link still works because neither the HEAD nor the opening without a token spent it.
  auto from_mail = Open(link, "ml_b", cross);
  EXPECT_EQ(from_mail.w.Header().Get("Location"), SheetWith(""));
  EXPECT_EQ(Decided("a", kApproved), "1");
}

// The runtime answers "NOT_FOUND" when the approval ended after the checks (here as the link is
// spent): nothing is decided and the user finishes the decision on the sheet.
TEST_F(MailLinks, AnApprovalEndedWhileDecidingLeavesTheDecisionToTheSheet) {
  const std::uint64_t approval = Start({"a"});
  ASSERT_NE(approval, 0u);
  // The trigger function ends the running approvals at the moment a nonce is stored. This places
  // the end between the checks and the decision without a second thread.
  ASSERT_TRUE(
      Pool().Exec("CREATE FUNCTION approval.mail_link_test_end() RETURNS trigger LANGUAGE plpgsql AS"
                  " $$ BEGIN UPDATE approval.approvals SET finished = 5 WHERE finished = 0; RETURN NULL; END $$"));
  // The destructor also runs when an assertion returns early. Left in place, the trigger would end
  // the approvals of later tests as soon as they spent a link. It is dropped before the function
  // because it depends on it.
  struct Dropped {
    ~Dropped() {
      (void)Pool().Exec("DROP TRIGGER IF EXISTS mail_link_test_end ON approval.mail_links_spent");
      (void)Pool().Exec("DROP FUNCTION IF EXISTS approval.mail_link_test_end()");
    }
  } dropped;
  ASSERT_TRUE(
      Pool().Exec("CREATE TRIGGER mail_link_test_end AFTER INSERT ON approval.mail_links_spent FOR EACH ROW"
                  " EXECUTE FUNCTION approval.mail_link_test_end()"));
  auto [w, log] = Open(Link(approval, "a", "approve"));
  ASSERT_EQ(w.Status(), 302) << w.Body().substr(0, 1000);
  EXPECT_EQ(w.Header().Get("Location"), SheetWith("approve"));
  // The link itself passed its checks, so no refusal is logged, although the decision was not
  // taken.
  EXPECT_EQ(log.find("Mail link refused:"), std::string::npos) << log;
  EXPECT_EQ(Decided("a", kApproved), "0");
  // The nonce stays spent even though nothing was decided. The link cannot be tried again, which
  // is why the redirect carries "approve" to the sheet.
  EXPECT_EQ(Spent(), "1");
}

// A plan position's link names it "gpz_item"; its approval is the runtime's "gpz", its right
// "gpz_approval_view" and its sheet the plan-position one.
TEST_F(MailLinks, APlanPositionsLinkDecidesItsGpzApproval) {
  const std::uint64_t approval = Start({"a"}, {{"decisions", {"approval-next", "approval-fail"}}}, GpzDoc());
  ASSERT_NE(approval, 0u);
  const Address at{.Object = "gpz_item", .ObjectID = S(kItem), .Guid = tag_ + "a", .Decision = "approve"};
  const std::string sheet = "/object_approval/gpz/Qw/" + S(kItem) + "/?d=";
  const std::string link = signer_->Link(Logins().at("ml_b"), approval, at);

  auto bare = Open(at.Path());
  EXPECT_EQ(bare.w.Header().Get("Location"), sheet + "approve");
  // Holds the contract's view right and the gpz start right but not "gpz_approval_view". The 403
  // below shows that neither of them stands in for it.
  owner_rights_ = {{Id("ml_b"), {"contract_approval_view", "gpz_approval_start"}}};
  EXPECT_EQ(Open(link).w.Status(), 403);
  EXPECT_EQ(Decided("a", kApproved), "0");
  EXPECT_EQ(Spent(), "0");

  owner_rights_ = Rights();
  // The same link succeeds once the rights are back, since the 403 did not spend it.
  auto [w, log] = Open(link);
  ASSERT_EQ(w.Status(), 302) << w.Body().substr(0, 1000);
  EXPECT_EQ(w.Header().Get("Location"), sheet);
  EXPECT_EQ(Decided("a", kApproved), "1");
  // The link's "gpz_item" was resolved to the existing "gpz" approval.
  EXPECT_EQ(
      One("SELECT count(*) FROM approval.approvals WHERE btrim(object) = 'gpz' AND object_id = $1", db::Args(kItem)),
      "1");
}

// A container's link needs the owner's view right and the container's own (while approving,
// the label of that state), and lands on the container's sheet.
TEST_F(MailLinks, AContainersLinkNeedsBothRightsAndLandsOnItsSheet) {
  namespace documents = components::procedure::documents;
  const Doc doc = ContainerDoc();
  const std::string view(documents::kRightApprovalView);
  const std::string approving = view + ":approving";
  // Set before Start, which writes it to the container. Starting uses the plain view label, as the
  // container is not being approved yet; the openings below need the label with ":approving".
  container_rights_ = {{Id("ml_b"), {view, std::string(documents::kRightApprovalStart)}}};
  const std::uint64_t approval = Start({"a"}, {{"decisions", {"approval-next", "approval-fail"}}}, doc);
  ASSERT_NE(approval, 0u);
  // The cases rest on this state, because it decides which view label is asked for.
  ASSERT_EQ(
      One("SELECT current_approval_state::text FROM document_containers.documents WHERE id = $1", db::Args(container_)),
      "approving");
  const Address at{.Object = "doc_container", .ObjectID = S(container_), .Guid = tag_ + "a", .Decision = "approve"};
  const std::string sheet = "/object_approval/doc_container/" + S(container_) + "/Qw/?d=";
  struct Case {
    std::string name;
    std::string login;
    bool owner;      // holds "contract_approval_view"
    json container;  // the container's labels for the user
    int status;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"no container right", "ml_c", true, json::array(), 403, ""},
      {"the plain label while approving", "ml_c", true, {view}, 403, ""},
      {"no owner right", "ml_c", false, {approving}, 403, ""},
      {"both, but not a stage of theirs", "ml_c", true, {approving}, 302, "User cannot act like approval-next"},
      {"the stage's user without the owner's right", "ml_b", false, {approving}, 403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_rights_ = Rights();
    // Replaces the rights of this user alone, with labels that do not include the contract's view
    // right.
    if (!c.owner) owner_rights_[Id(c.login)] = {"gpz_approval_view", "contract_dc_approve_start"};
    container_rights_ = {{Id(c.login), c.container}};
    // The link is signed for the user who opens it, so the token is valid in each case and the
    // outcome depends on the rights and the stage.
    auto [w, log] = Open(signer_->Link(Logins().at(c.login), approval, at), c.login);
    EXPECT_EQ(w.Status(), c.status) << w.Body().substr(0, 1000);
    if (c.status == 302) {
      EXPECT_EQ(w.Header().Get("Location"), sheet);
    }
    if (!c.log.empty()) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    EXPECT_EQ(Decided("a", kApproved), "0");
    EXPECT_EQ(Spent(), "0");
  }
  owner_rights_ = Rights();
  // The view label of the approving state is enough to decide by link; the start label is not
  // needed for it.
  container_rights_ = {{Id("ml_b"), {approving}}};
  auto [w, log] = Open(signer_->Link(Logins().at("ml_b"), approval, at));
  ASSERT_EQ(w.Status(), 302) << w.Body().substr(0, 1000);
  EXPECT_EQ(w.Header().Get("Location"), sheet);
  EXPECT_EQ(Decided("a", kApproved), "1");
  EXPECT_EQ(Spent(), "1");
}

// Calls the functions directly, without the fixture, so it needs neither a database nor services.
TEST(MailRedirect, SheetAddresses) {
  EXPECT_EQ(controller::approval::MailRedirect("gpz", "AbC", "approve"), "/object_approval/gpz/Qw/AbC/?d=approve");
  EXPECT_EQ(controller::approval::MailRedirect("doc_container", "AbC", ""),
            "/object_approval/doc_container/AbC/Qw/?d=");
  // The id is escaped as a path segment, so a slash or a question mark in it cannot change the
  // address. The decision is escaped as a query value, where a space becomes a plus.
  EXPECT_EQ(controller::approval::MailRedirect("contract", "a/b?c", "x y"),
            "/object_approval/contract/a%2Fb%3Fc/Qw/?d=x+y");
  // A container has no single right to list here, as its link is checked against the owner's right
  // and the container's own label.
  EXPECT_EQ(controller::approval::RightsByEntity().count("doc_container"), 0u);
  EXPECT_EQ(controller::approval::RightsByEntity().at("gpz_item"), "gpz_approval_view");
}

}  // namespace
}  // namespace approval_mail_link_test
