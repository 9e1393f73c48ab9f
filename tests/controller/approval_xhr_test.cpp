// The route-start form through "/xhr/" over the real runtime, and the form's options from the
// commission sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/xhr/xhr.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "platform/record/json.h"
#include "support/matchers.h"

namespace {

using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace ao = services::approval_object;

// Suite-wide state sits in the function-local statics behind Rpc() and Admin(): the service
// connection and the signed-in cookies are made once and shared. The dependencies and the app are
// rebuilt by SetUp, so a test may change deps_ without touching the next one.
class ApprovalXhrPage : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // Without services there is nothing to attach the approval service to. Rpc() then stays null,
    // and a test that is not skipped by the base stops at the first assertion of SetUp.
    if (!Services()) return;
    Rpc() = AddService("approval-object", [](lib::rpc::Listener& l) { ao::InitServer({.pool = Pool()}, l, {}); });
  }

  static void TearDownTestSuite() {
    // The client goes first, while the service it talks to is still up; the base tear-down then
    // stops the services.
    Rpc().reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure inside the base's SetUp returns only from that function, so it has
    // to be looked at here before anything uses the services.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Rpc());
    // Empty cookies mean that nobody has signed in yet; later tests of the suite reuse the stored
    // session.
    if (Admin().empty()) Admin() = SignIn("admin");
    ASSERT_FALSE(Admin().empty());
    deps_.emplace(controllertest::PageDeps(nullptr));
    deps_->clients.auth = Client();
    // As start-up wires it: no commission service yet.
    deps_->clients.approval_object = std::make_shared<const ao::Client>(Rpc(), ao::FormSources{.ids = deps_->ids});
    // Routes and app are built last, because both take the dependencies with the auth and approval
    // clients already filled in.
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(*deps_, controller::xhr::Routes(*deps_)));
  }

  // A route of the organisation with stages (guid, kind); its id.
  static std::uint64_t Route(std::uint64_t org, const std::vector<std::pair<std::string, std::string>>& stages) {
    // The new id comes back as text. It is passed on as text to the stage inserts and turned into
    // a number only for the return value.
    const std::string id =
        Value("INSERT INTO approval.routes (organization_id, name, active) VALUES ($1, 'Маршрут', 1) RETURNING id",
              db::Args(org));
    // The stage name is derived from the guid, so "c1-b" is stored as "Этап c1-b". Step() builds
    // the expected StepName by the same rule, and the two have to change together.
    for (const auto& [guid, kind] : stages)
      Sql("INSERT INTO approval.route_stages (guid, routes_id, name, entity) VALUES ($1, $2, $3, $4)",
          db::Args(guid, id, "Этап " + guid, kind));
    return std::stoull(id);
  }

  // The call is encoded in two layers: method and params become one JSON text, and that text
  // travels as the field "d" of the body. Params of any JSON kind can be given, which the case
  // with a bare string uses.
  json Call(const std::string& m, const json& p, const std::string& cookies) const {
    return controllertest::Json(
        Serve(*app_, Req("POST", "/xhr/", controllertest::Body({{"d", json{{"m", m}, {"p", p}}.dump()}}), cookies)));
  }

  static std::shared_ptr<lib::rpc::client::Client>& Rpc() {
    static std::shared_ptr<lib::rpc::client::Client> c;
    return c;
  }
  static std::string& Admin() {
    static std::string s;
    return s;
  }

  // Declared before app_, so it is destroyed after it and the app never outlives the dependencies
  // it was built from.
  std::optional<middleware::deps::Deps> deps_;
  std::unique_ptr<diverere::App> app_;
};

// The input's name is the stage guid plus a suffix, "c1-b" giving "c1-b_user_id", which keeps the
// fields of several stages apart in one form.
json UserElement(const std::string& guid) {
  return {{"l", "Добавить пользователя"}, {"t", "users[]"}, {"v", nullptr}, {"n", guid + "_user_id"}, {"d", false}};
}

// Parallel follows from the kind alone: true for a commission stage, false for the others.
json Step(const std::string& guid, const std::string& kind, json form) {
  return {{"StepName", "Этап " + guid},          {"Guid", guid},           {"Type", kind}, {"UserIds", json::array()},
          {"Parallel", kind == "ev_commission"}, {"Form", std::move(form)}};
}

TEST_F(ApprovalXhrPage, RouteInitFormAnswersTheStagesChosenAtStart) {
  const std::uint64_t org = Organisation().org;
  const std::string doc = deps_->ids.EncryptURLUint(5);
  struct Case {
    std::string name;
    std::uint64_t route;
    json p;  // null: {"id": route, "oi": doc, "o": "demand"}
    json result;
    std::string error;  // "*": any text
  };
  // Both kinds on this route have their participants settled beforehand, so the form is an empty
  // list. On the next route only the second of two stages is expected back.
  const std::uint64_t plain = Route(org, {{"p1-a", "ev_user"}, {"p1-b", "ev_organization"}});
  const std::uint64_t chosen = Route(org, {{"c1-a", "ev_user"}, {"c1-b", "ev_not_defined"}});
  // The commission stage stands between two stages that would each give a form element. The answer
  // keeps m1-a and lacks m1-c, which shows that building stops at the failure instead of skipping
  // over it.
  const std::uint64_t commission =
      Route(org, {{"m1-a", "ev_not_defined"}, {"m1-b", "ev_commission"}, {"m1-c", "ev_not_defined"}});
  // The stage is of a kind that would appear in the form, so the empty result can only come from
  // the route's organisation. No error is reported either: the caller reads the same as for a
  // route without choices.
  const std::uint64_t foreign = Route(org + 1000, {{"f1-a", "ev_not_defined"}});
  const std::vector<Case> cases = {
      {"no stage chosen at start", plain, nullptr, json::array(), ""},
      {"a stage whose users are chosen at start", chosen, nullptr,
       json::array({Step("c1-b", "ev_not_defined", json::array({UserElement("c1-b")}))}), ""},
      {"a commission stage without the commission service keeps the stages before it", commission, nullptr,
       json::array({Step("m1-a", "ev_not_defined", json::array({UserElement("m1-a")}))}),
       std::string(controller::xhr::kRouteInitFormFailed)},
      {"another organisation's route", foreign, nullptr, json::array(), ""},
      {"params that are no object", chosen, "text", json::array(), "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json p = c.p.is_null() ? json{{"id", c.route}, {"oi", doc}, {"o", "demand"}} : c.p;
    const json reply = Call("approvalObject.RouteInitForm", p, Admin());
    // There are two error fields. The outer one belongs to the "/xhr/" envelope and stays empty in
    // these cases, even when the form fails; the form's own error is inside Result.
    EXPECT_EQ(reply["Error"], "");
    EXPECT_EQ(reply["Result"]["Result"], c.result);
    // A missing Error key reads as an empty text here and therefore fails the expectation too.
    if (c.error == "*")
      EXPECT_FALSE(reply["Result"].value("Error", "").empty()) << reply;
    else
      EXPECT_EQ(reply["Result"]["Error"], c.error);
  }
}

// Only the form is a browser method: a decision posted by a page script is refused.
TEST_F(ApprovalXhrPage, OtherMethodsAreRefused) {
  const std::string admin = std::to_string(Organisation().admin);
  // The row does not set finished; the check after the loop reads it back as 0, so a withdrawal
  // that took effect would be noticed.
  Sql("INSERT INTO approval.approvals (object, object_id, route_id, current, current_states)"
      " VALUES ('demand', 9001, 1, 'started-block', '{a}')");
  for (const std::string m : {"approvalObject.Approve", "approvalObject.EditApprovalStep", "approvalObject.Nothing"}) {
    SCOPED_TRACE(m);
    const json reply = Call(m,
                            {{"object", "demand"},
                             {"id", 9001},
                             {"action", "approval-withdraw"},
                             {"user", {{"i", std::stoull(admin)}}},
                             {"u", {1}},
                             {"guid", "a"}},
                            Admin());
    // The whole reply is compared, so two names that differ from an invented one get exactly its
    // answer.
    EXPECT_EQ(reply, (json{{"Error", controller::xhr::kUnknownMethod}, {"Result", nullptr}}));
  }
  EXPECT_EQ(Value("SELECT finished FROM approval.approvals WHERE object_id = 9001"), "0");

  auto cross = Req("POST", "/xhr/",
                   controllertest::Body({{"d", R"({"m":"approvalObject.RouteInitForm","p":{"id":1}})"}}), Admin());
  // The method is the permitted one and the cookies are an administrator's, so the 403 comes from
  // the request's cross-site mark and not from the method or the session.
  cross.header.Set("Host", "tolm.test");
  cross.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Serve(*app_, cross).Status(), 403);
}

// The options of a commission stage, from fakes of the services that do not exist yet.
TEST(ApprovalRouteInitForm, CommissionStageOptions) {
  const auto& ids = controllertest::Ids();
  // Filled by the fake session source below, which captures it by reference; it is emptied before
  // each request so that it holds the document ids of that request alone.
  std::vector<std::uint64_t> asked;
  ao::FormSources sources{.ids = ids};
  sources.inactive_sessions = [&](const lib::auth::User&, std::uint64_t doc) {
    asked.push_back(doc);
    return base::Result<std::vector<ao::CommissionSession>>(
        std::vector<ao::CommissionSession>{{.ID = 5, .DateStart = lib::sql::Date::Civil(2024, 3, 2)}});
  };
  sources.commissions = [](const lib::auth::User&) {
    return base::Result<std::vector<lib::commission::Commission>>(
        std::vector<lib::commission::Commission>{{.ID = 3, .Name = "Закупочная"}, {.ID = 4, .Name = "Тендерная"}});
  };
  const std::vector<ao::RouteStep> steps = {{.StepName = "Комиссия", .Guid = "k1-a", .Type = "ev_commission"}};
  const lib::auth::User user{.UserID = 7, .OrganizationID = 1};

  struct Case {
    std::string name;
    ao::RouteInitRequest request;
    std::uint64_t document;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a scrambled id", {.ID = 1, .ObjectID = ids.EncryptURLUint(77), .Object = "demand"}, 77, ""},
      {"an id that does not unscramble reads 0", {.ID = 1, .ObjectID = "zz%", .Object = "demand"}, 0, ""},
      {"a container without its owner's reader",
       {.ID = 1, .ObjectID = ids.EncryptURLUint(8), .Object = "doc_container"},
       0,
       "approval-object.GetRouteStepSettings send error:the document-container store is not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    const ao::RouteInitAnswer answer = ao::BuildRouteInitForm(user, c.request, steps, sources);
    EXPECT_EQ(answer.Error, c.error);
    // An error goes with an empty result, never with a partly built stage, so the checks on the
    // form are skipped for such a case.
    if (!c.error.empty()) {
      EXPECT_TRUE(answer.Result.empty());
      continue;
    }
    // One element means that the sessions were asked for exactly once, and with the unscrambled
    // id: 77 for the first case, 0 for "zz%".
    EXPECT_THAT(asked, testing::ElementsAre(c.document));
    ASSERT_EQ(answer.Result.size(), 1u);
    // Going through text and back makes the comparison independent of key order. The order of the
    // options still counts: sessions come before commissions, and session 5 of 2024-03-02 reads
    // "№5 от 02.03.2024".
    const json form = json::parse(record::MarshalString(answer.Result[0].Form));
    EXPECT_EQ(form, json::parse(R"([
      {"l": "Заседание комиссии", "t": "commission_session", "v": null, "n": "k1-a_session_id", "d": false,
       "o": [{"n": "Заседание №5 от 02.03.2024", "v": "session_5"},
             {"n": "Комиссия Закупочная", "v": "commission_3"}, {"n": "Комиссия Тендерная", "v": "commission_4"}]},
      {"l": "Добавить пользователя", "t": "users[]", "v": null, "n": "k1-a_user_id", "d": false}])"));
  }
  // A container's sessions are its owner's.
  sources.top_parent = [](std::uint64_t) {
    return base::Result<components::fsm_conditions::TopParent>(
        components::fsm_conditions::TopParent{.ID = 40, .Object = "procedure"});
  };
  asked.clear();
  const auto answer = ao::BuildRouteInitForm(
      user, {.ID = 1, .ObjectID = ids.EncryptURLUint(8), .Object = "doc_container"}, steps, sources);
  EXPECT_EQ(answer.Error, "");
  // The container's own id is 8, yet the sessions are asked for 40, the id its top parent gives.
  EXPECT_THAT(asked, testing::ElementsAre(40u));
  // A failed stage listing.
  const auto failed = ao::BuildRouteInitForm(user, {}, base::Fail("boom"), sources);
  // The listing's error text is appended to the same prefix that the container case above carries.
  EXPECT_EQ(failed.Error, "approval-object.GetRouteStepSettings send error:boom");
}

}  // namespace
