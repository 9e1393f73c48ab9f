// Colour flags through "/xhr/" over the real personal-settings service: always the session's
// user, only the two browser methods.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/xhr/xhr.h"
#include "services/personal_settings/client.h"
#include "services/personal_settings/init/init.h"

namespace {

using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace ps = services::personal_settings;

// Sends browser calls as form posts to "/xhr/" and compares both the whole JSON reply and the rows
// the service leaves behind. The service starts once for the suite; `SetUp` then empties the flags
// and builds an app whose only clients set here are auth and personal settings. `Call` packs
// method and parameters into one form field and posts it with the clerk's session, so each request
// in these tests acts as the clerk.
class PersonalSettingsXhrPage : public controllertest::PageSuite {
 protected:
  // If the base suite has no services, `Rpc()` stays empty, and `SetUp` stops on its assertion
  // unless the test was already skipped.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    if (!Services()) return;
    Rpc() = AddService("personal-settings", [](lib::rpc::Listener& l) {
      ps::init::InitServer({.pool = Pool(), .ids = controllertest::Ids()}, l, {});
    });
  }

  static void TearDownTestSuite() {
    Rpc().reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Rpc());
    if (Clerk().empty()) Clerk() = SignIn("clerk");
    ASSERT_FALSE(Clerk().empty());
    Sql("TRUNCATE personal_settings.flags");
    // No templates are loaded, because the calls tested here answer JSON.
    deps_.emplace(controllertest::PageDeps(nullptr));
    deps_->clients.auth = Client();
    deps_->clients.personal_settings = std::make_shared<const ps::Client>(Rpc());
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(*deps_, controller::xhr::Routes(*deps_)));
  }

  // For GetFlag with an object the field `d` holds {"m": "personal-settings.GetFlag", "p":
  // {"object": "demand"}}. The HTTP status is not looked at, only the body.
  json Call(const std::string& m, const json& p) const {
    return controllertest::Json(
        Serve(*app_, Req("POST", "/xhr/", controllertest::Body({{"d", json{{"m", m}, {"p", p}}.dump()}}), Clerk())));
  }

  static std::shared_ptr<lib::rpc::client::Client>& Rpc() {
    static std::shared_ptr<lib::rpc::client::Client> c;
    return c;
  }
  static std::string& Clerk() {
    static std::string s;
    return s;
  }

  // Declared before `app_`, so it is destroyed after the app built from it.
  std::optional<middleware::deps::Deps> deps_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(PersonalSettingsXhrPage, FlagsAreSetAndReadForTheSignedInUser) {
  const auto& ids = controllertest::Ids();
  const std::string clerk = std::to_string(Organisation().clerk);
  const std::string admin = std::to_string(Organisation().admin);
  struct Case {
    std::string name;
    json p;
    json result;
    std::string stored;  // user_id:object_id:color of every row afterwards
  };
  // The cases run in order on the same table. The row the first one stores must survive the two
  // refused calls, and the last one removes it, so moving a case changes what the others should
  // expect.
  const std::vector<Case> cases = {
      {"a flag, with another user's id sent by the page",
       {{"user_id", std::stoull(admin)},
        {"object", "demand"},
        {"object_id", "x"},
        {"item_id", ids.EncryptURLUint(31)},
        {"flag", "red"}},
       {{"Result", true}, {"Error", ""}},
       clerk + ":31:red"},
      {"an item id that does not unscramble",
       {{"object", "demand"}, {"object_id", "x"}, {"item_id", "not-an-id"}, {"flag", "blue"}},
       {{"Result", false}, {"Error", controller::xhr::kSetFlagFailed}},
       clerk + ":31:red"},
      {"no object id",
       {{"object", "demand"}, {"item_id", ids.EncryptURLUint(32)}, {"flag", "blue"}},
       {{"Result", false}, {"Error", controller::xhr::kSetFlagFailed}},
       clerk + ":31:red"},
      {"the empty flag takes it off",
       {{"object", "demand"}, {"object_id", "x"}, {"item_id", ids.EncryptURLUint(31)}, {"flag", ""}},
       {{"Result", true}, {"Error", ""}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused flag is reported inside `Result`; the outer `Error` stays empty because the call
    // itself was answered.
    EXPECT_EQ(Call("personal-settings.SetFlag", c.p), (json{{"Error", ""}, {"Result", c.result}}));
    // `string_agg` over no rows gives NULL, which `coalesce` turns into the empty text expected
    // after the flag is taken off.
    EXPECT_EQ(Value("SELECT coalesce(string_agg(user_id || ':' || object_id || ':' || color, ','), '')"
                    " FROM personal_settings.flags"),
              c.stored);
  }

  Sql("INSERT INTO personal_settings.flags (user_id, object, object_id, color) VALUES ($1, 'demand', 40, 'green'),"
      " ($2, 'demand', 41, 'black')",
      db::Args(clerk, admin));
  // Only object 40 belongs to the clerk. The key is scrambled here by the test itself, so the
  // check relies on the same id always scrambling to the same text.
  const json mine = {{"Flags", {{ids.EncryptURL("40"), "green"}}}, {"Error", ""}};
  EXPECT_EQ(Call("personal-settings.GetFlag", {{"object", "demand"}}), (json{{"Error", ""}, {"Result", mine}}));
  // Sending the admin's id must not bring in object 41.
  EXPECT_EQ(Call("personal-settings.GetFlag", {{"object", "demand"}, {"user_id", std::stoull(admin)}}),
            (json{{"Error", ""}, {"Result", mine}}));
  // No flags means an empty object, not null, so `json::object()` is spelled out.
  EXPECT_EQ(Call("personal-settings.GetFlag", {{"object", "contract"}}),
            (json{{"Error", ""}, {"Result", {{"Flags", json::object()}, {"Error", ""}}}}));
}

// The typed operations are no browser methods: the client answers them, and unknown names,
// with an empty object and asks the service nothing.
TEST_F(PersonalSettingsXhrPage, OtherMethodsAnswerAnEmptyObject) {
  for (const std::string m : {"personal-settings.GetFlags", "personal-settings.SaveRegistrySettings",
                              "personal-settings.SetWidgetRights", "personal-settings.Nope"}) {
    SCOPED_TRACE(m);
    // One parameter object mixes fields for several methods, so the empty answer is not just due
    // to missing parameters; the second call sends none at all.
    EXPECT_EQ(Call(m, {{"u", 1}, {"e", "gpz"}, {"s", {"a"}}, {"object", "demand"}, {"user_id", 1}}),
              (json{{"Error", ""}, {"Result", json::object()}}));
    EXPECT_EQ(Call(m, json::object()), (json{{"Error", ""}, {"Result", json::object()}}));
  }
  // Shows that SaveRegistrySettings wrote nothing. `SetUp` does not empty this table, so a test in
  // this suite that filled it would break the count.
  EXPECT_EQ(Value("SELECT count(*) FROM personal_settings.registry_settings"), "0");
}

}  // namespace
