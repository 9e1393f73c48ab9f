// The personal-settings service over the loopback protocol and a scratch database: flags,
// registry columns, saved filter sets and widgets, through its typed client and raw calls.
#include "services/personal_settings/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "lib/crypto/url/url.h"
#include "platform/record/json.h"
#include "services/personal_settings/client.h"
#include "services/personal_settings/init/init.h"
#include "support/matchers.h"
#include "support/service.h"
#include "support/stderr_tap.h"

namespace {

namespace ps = services::personal_settings;
namespace filters2 = services::front_registry::filters2;
using nlohmann::json;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// The same key goes into the service's dependencies in Start, so an id scrambled here is one the
// service can read back. With two different keys the good item ids in the flag tests would be
// refused, and the expected keys of the answers would not match.
lib::crypto::url::Scrambler Ids() { return lib::crypto::url::Scrambler::New("personal-settings-key").value(); }

// Organisation 0 is the default because the flag, column and filter tests go by the user id alone;
// the rights and approval tests pass a real organisation. SessionID is left unset, and the one
// test that needs it fills it in.
lib::auth::User UserOf(std::uint64_t id, std::uint64_t organization = 0) {
  lib::auth::User u;
  u.UserID = id;
  u.OrganizationID = organization;
  u.Login = "user" + std::to_string(id);
  return u;
}

filters2::FilterType Filter(std::vector<std::string> values, std::vector<std::string> labels = {}) {
  return {.Values = std::move(values), .Labels = std::move(labels)};
}

// The service as the launcher starts it, on a free loopback port; every test starts from
// empty settings.
class PersonalSettingsTest : public testsupport::PgSuite {
 protected:
  // A skip or fatal failure inside PgSuite::SetUp returns only from that function, so it has to be
  // checked for here before the first SQL runs.
  void SetUp() override {
    PgSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // TRUNCATE does not restart the id sequences, so ids keep growing from one test to the next.
    // That is why tests use the ids returned by their inserts and do not assume 1, 2, 3.
    // counters.filters is emptied as well because the widget rendering test expects to find only
    // the filters it inserts.
    Sql("TRUNCATE personal_settings.flags, personal_settings.registry_settings, personal_settings.registry_filters,"
        " personal_settings.widget_user_settings, personal_settings.widgets, counters.filters");
    Start(nullptr);
  }

  void TearDown() override { services_.Stop(); }

  // Stops whatever is running first, so a test can call it again to swap the prepare hook. Both
  // rpc_ and client_ are rebuilt for the new instance; a client or stub taken before a restart
  // still belongs to the old connection.
  void Start(filters2::Prepare prepare) {
    services_.Stop();
    auto started = services_.Serve("personal-settings", [prepare](lib::rpc::Listener& l) {
      ps::init::InitServer({.pool = Pool(), .redis = nullptr, .ids = Ids(), .prepare = prepare}, l, {});
    });
    // A failed assertion returns from Start only, leaving rpc_ and client_ as they were. When it
    // happens during SetUp, GoogleTest does not run the test body, so a null client_ is not
    // dereferenced.
    ASSERT_TRUE(started) << started.error().Text();
    rpc_ = services_.Rpc("personal-settings");
    client_ = std::make_unique<ps::Client>(rpc_);
  }

  // Raw calls let a test fill request fields that the typed client's methods do not take, such as
  // ready-made filter Values or an absent User. The stub is built from the current rpc_ at each
  // use, so it follows a restart.
  lib::rpc::client::Stub<ps::api::Api> Stub() const { return lib::rpc::client::Stub<ps::api::Api>(rpc_); }

  // The table name is joined into the statement as it stands, so pass only literals from the
  // tests. The count comes back as text and is compared with strings such as "2".
  static std::string Count(const std::string& table) { return Value("SELECT count(*) FROM " + table); }

  // A widget of the catalogue; its id.
  static std::uint64_t AddWidget(const std::string& name, const std::string& call, bool active = true) {
    return std::stoull(
        Value("INSERT INTO personal_settings.widgets (widget_name, widget_group, widget_call, active)"
              " VALUES ($1, 'Группа', $2, $3) RETURNING id",
              db::Args(name, call, active)));
  }
  static void GiveWidgets(std::uint64_t user, const std::string& ids) {
    // The ids are a PostgreSQL array literal, for instance "{3,5}", converted by the cast. This is
    // a plain insert that writes a new row; it does not replace a list the user already has.
    Sql("INSERT INTO personal_settings.widget_user_settings (user_id, widgets) VALUES ($1, $2::bigint[])",
        db::Args(user, ids));
  }
  static std::string WidgetsOf(std::uint64_t user) {
    return Value("SELECT widgets::text FROM personal_settings.widget_user_settings WHERE user_id = $1", db::Args(user));
  }
  // An organisation with its head unit; its id.
  static std::uint64_t Organisation() {
    // One sequence value serves as organisation id, head unit id and path. PassportUser relies on
    // this when it writes the same number into both organization_id and subdivision_id.
    const std::string org = Value("SELECT nextval('subdivisions.organization_id_seq')");
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " is_head) VALUES ($1::bigint, $1::bigint, 'Головная', $1::text::ltree, true)",
        db::Args(org));
    return std::stoull(org);
  }
  static std::uint64_t PassportUser(std::uint64_t org, const std::string& login) {
    return std::stoull(
        Value("INSERT INTO passport.users (organization_id, subdivision_id, user_login) VALUES ($1, $1, $2)"
              " RETURNING user_id",
              db::Args(org, login)));
  }

  // Members are destroyed in reverse order, so the typed client goes first, then the connection it
  // was built on, then the loopback services.
  testsupport::Loopback services_;
  std::shared_ptr<lib::rpc::client::Client> rpc_;
  std::unique_ptr<ps::Client> client_;
};

TEST_F(PersonalSettingsTest, FlagsAreOnePerObjectUnderTheScrambledNumberAndAnEmptyFlagTakesItOff) {
  const auto ids = Ids();
  const auto user = UserOf(7);
  auto none = client_->GetFlags(user, "demand");
  EXPECT_TRUE(none.Flags.empty());
  EXPECT_EQ(none.Error, "");

  // The number of the flagged object travels scrambled in item_id; object_id is a constant filler
  // here, though the request is refused without it, as the next test shows.
  auto set = [&](std::uint64_t object, const std::string& flag, const std::string& kind = "demand") {
    const json p = {{"object", kind}, {"object_id", "x"}, {"item_id", ids.EncryptURLUint(object)}, {"flag", flag}};
    return client_->SetFlag(user, p.dump());
  };
  EXPECT_TRUE(set(42, "red").Result);
  EXPECT_TRUE(set(42, "green").Result);
  EXPECT_TRUE(set(43, "blue").Result);
  EXPECT_TRUE(set(42, "black", "contract").Result);
  // The second flag on 42 replaced "red", and the contract flag on the same number stays out of
  // the demand answer. Keys are compared in scrambled form, which works because scrambling "42"
  // here yields the same text as in the service.
  EXPECT_EQ(client_->GetFlags(user, "demand").Flags,
            (std::map<std::string, std::string>{{ids.EncryptURL("42"), "green"}, {ids.EncryptURL("43"), "blue"}}));
  EXPECT_TRUE(client_->GetFlags(UserOf(8), "demand").Flags.empty());

  EXPECT_TRUE(set(43, "").Result);
  EXPECT_EQ(client_->GetFlags(user, "demand").Flags,
            (std::map<std::string, std::string>{{ids.EncryptURL("42"), "green"}}));
  // Four calls with a flag left three rows: demand 42, demand 43 and contract 42. The empty flag
  // deleted the row of 43 instead of storing an empty string, so two remain.
  EXPECT_EQ(Count("personal_settings.flags"), "2");
}

TEST_F(PersonalSettingsTest, SetFlagTakesTheUserFromTheSessionAndStoresNothingItCannotPlace) {
  const auto ids = Ids();
  struct Case {
    std::string name;
    json p;
    bool result;
    std::string stored;  // user_id:object_id of the one row afterwards; "" for none
  };
  // The two bad item ids fail at different steps: the first cannot be unscrambled at all, the
  // second unscrambles properly to "5a", which is not a number. In the first case user_id 99 is
  // ignored and the row is stored as "7:5", from session user 7 and item 5.
  const std::vector<Case> cases = {
      {"another user's id sent by the page",
       {{"user_id", 99}, {"object", "demand"}, {"object_id", "x"}, {"item_id", ids.EncryptURLUint(5)}, {"flag", "r"}},
       true,
       "7:5"},
      {"an item id that does not unscramble",
       {{"object", "demand"}, {"object_id", "x"}, {"item_id", "%%%"}, {"flag", "r"}},
       false,
       ""},
      {"an item id that unscrambles to no number",
       {{"object", "demand"}, {"object_id", "x"}, {"item_id", ids.EncryptURL("5a")}, {"flag", "r"}},
       false,
       ""},
      {"no object id, even with a good item id",
       {{"object", "demand"}, {"item_id", ids.EncryptURLUint(5)}, {"flag", "r"}},
       false,
       ""},
      {"params that are no object", "text", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check below joins all rows of the table into one string, so a row left by an earlier
    // case would show up in the wrong one. For an empty table string_agg gives NULL, which
    // coalesce turns into "".
    Sql("TRUNCATE personal_settings.flags");
    auto answer = client_->SetFlag(UserOf(7), c.p.dump());
    EXPECT_EQ(answer.Result, c.result);
    EXPECT_EQ(answer.Error.empty(), c.result) << answer.Error;
    EXPECT_EQ(Value("SELECT coalesce(string_agg(user_id || ':' || object_id, ','), '') FROM personal_settings.flags"),
              c.stored);
  }
  // GetFlag reads the session user's flags whatever "user_id" the page sends.
  auto read = client_->GetFlag(UserOf(7), json{{"user_id", 99}, {"object", "demand"}}.dump());
  // The last case stored nothing, so this read is empty for users 7 and 99 alike. Only the second
  // read, after user 7 has saved a flag, shows that the session decides whose flags are returned.
  EXPECT_EQ(read.Flags, (std::map<std::string, std::string>{}));
  ASSERT_TRUE(
      client_
          ->SetFlag(
              UserOf(7),
              json{{"object", "demand"}, {"object_id", "x"}, {"item_id", ids.EncryptURLUint(6)}, {"flag", "r"}}.dump())
          .Result);
  read = client_->GetFlag(UserOf(7), json{{"user_id", 99}, {"object", "demand"}}.dump());
  EXPECT_EQ(read.Flags, (std::map<std::string, std::string>{{ids.EncryptURL("6"), "r"}}));
}

TEST_F(PersonalSettingsTest, TheBrowserEntryAnswersSetFlagAndGetFlagOnly) {
  const auto user = UserOf(7);
  // The tap has to exist before the requests, since the refusals are checked through what they
  // write to stderr.
  testsupport::StderrTap tap;
  // GetFlags and SaveRegistrySettings are real operations of the typed client, yet through the
  // browser entry they get the same empty object as an unknown name.
  for (const std::string name : {"GetFlags", "SaveRegistrySettings", "Nope", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(client_->Request(user, name, R"({"object":"demand"})"), json::object());
  }
  const std::string log = tap.Text();
  EXPECT_THAT(log, testing::HasSubstr("Method not found GetFlags"));
  EXPECT_THAT(log, testing::HasSubstr("Method not found Nope"));
  // An allowed method with nothing to return still answers with both of its fields, which sets it
  // apart from the bare {} of a refused name.
  EXPECT_EQ(client_->Request(user, "GetFlag", R"({"object":"demand"})"),
            json({{"Flags", json::object()}, {"Error", ""}}));
}

TEST_F(PersonalSettingsTest, ColumnsRoundTripInOrderWithinTheirBounds) {
  const auto user = UserOf(7);
  struct Case {
    std::string name;
    std::string entity;
    std::vector<std::string> settings;
    std::string error;  // "" when saved
  };
  // The first list holds elements that an array literal would misread without quoting: a comma,
  // braces, a backslash and the word NULL. The two contract cases depend on their order, because
  // the 201 "g" columns must leave the 200 "f" columns saved just before. Too many columns and an
  // unsupported registry are refused with different texts.
  const std::vector<Case> cases = {
      {"quotes, backslashes and commas", "gpz", {"a\"b", "c\\d", "с,запятой", "{}", "NULL", "plain"}, ""},
      {"an empty list", "procedure", {}, ""},
      {"200 columns", "contract", std::vector<std::string>(200, "f"), ""},
      {"201 columns", "contract", std::vector<std::string>(201, "g"), "NOT_VALID"},
      {"a registry without column settings",
       "lots",
       {"a"},
       "Invalid params: personal_settings.SaveRegistrySettingsParams"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For refused cases the list read here must be unchanged afterwards. If this read failed, the
    // placeholder "<error>" would not match the later read, so reading "lots" has to succeed even
    // though saving to it does not.
    const std::vector<std::string> before =
        client_->RegistrySettings(user, c.entity).value_or(std::vector<std::string>{"<error>"});
    auto saved = client_->SaveRegistrySettings(user, c.entity, c.settings);
    if (c.error.empty()) {
      ASSERT_THAT(saved, IsOk());
      EXPECT_TRUE(saved->Result);
      EXPECT_THAT(client_->RegistrySettings(user, c.entity), testing::Optional(c.settings));
    } else {
      EXPECT_THAT(saved, IsErrorWith(base::Code::kInvalid, c.error));
      EXPECT_THAT(client_->RegistrySettings(user, c.entity), testing::Optional(before));
    }
  }
  // Saving no columns keeps a row with an empty array, while a user who saved nothing has no row;
  // both read back as an empty list.
  EXPECT_EQ(Value("SELECT settings::text FROM personal_settings.registry_settings WHERE entity = 'procedure'"), "{}");
  EXPECT_THAT(client_->RegistrySettings(UserOf(8), "gpz"), testing::Optional(std::vector<std::string>{}));
}

TEST_F(PersonalSettingsTest, FilterSetsAreNamedByTheirFilterNameAndKeptPerUser) {
  const auto owner = UserOf(7);
  // Goes through the raw stub because the sets are given as finished Values. The user is optional
  // to fit the request's field.
  auto save = [&](filters2::FilterValues values, std::optional<lib::auth::User> user, std::string entity = "gpz") {
    return Stub().Call<ps::api::SaveUserFilters>(
        {.User = std::move(user), .Values = std::move(values), .Object = entity});
  };
  const filters2::FilterValues named = {{"filterName", Filter({"Мои", "срочные"})},
                                        {"state", Filter({"1", "2"}, {"Новая", "В работе"})}};
  ASSERT_THAT(save(named, owner), IsOk());
  ASSERT_THAT(save(named, owner), IsOk());
  ASSERT_THAT(save({{"state", Filter({"3"})}}, owner), IsOk());
  ASSERT_THAT(save(named, owner, "demand"), IsOk());

  auto list = client_->UserFilterList(owner, "gpz");
  ASSERT_THAT(list, IsOk());
  // Four sets were saved, but the demand one belongs to another registry. Saving the same name
  // twice makes two sets with their own ids, and the list keeps the order of saving, so the set
  // without a filterName comes last with an empty name.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "Мои, срочные");
  EXPECT_EQ((*list)[1].Name, "Мои, срочные");
  EXPECT_NE((*list)[0].ID, (*list)[1].ID);
  EXPECT_EQ((*list)[2].Name, "");

  auto set = client_->UserFilter((*list)[0].ID, owner);
  ASSERT_THAT(set, IsOk());
  // Comparing the serialised forms covers the whole set: the labels and the filterName entry have
  // to come back along with the values.
  EXPECT_EQ(record::MarshalString(*set), record::MarshalString(named));

  // Another user's id reads nothing and deletes nothing.
  const auto stranger = UserOf(8);
  EXPECT_THAT(client_->UserFilter((*list)[0].ID, stranger), IsError("NOT_FOUND"));
  // Deleting a set that belongs to someone else answers success, the same as a real deletion, so
  // the owner's read on the next line is what proves the set is still there.
  EXPECT_THAT(client_->DeleteUserFilter((*list)[0].ID, stranger), IsOk());
  EXPECT_THAT(client_->UserFilter((*list)[0].ID, owner), IsOk());
  EXPECT_THAT(client_->DeleteUserFilter((*list)[0].ID, owner), IsOk());
  EXPECT_THAT(client_->UserFilter((*list)[0].ID, owner), IsError("NOT_FOUND"));
  // Id 0 is refused as invalid input, unlike a nonzero id that matches nothing for this user.
  EXPECT_THAT(client_->DeleteUserFilter(0, owner), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->UserFilterList(stranger, "gpz"), testing::Optional(testing::IsEmpty()));
}

TEST_F(PersonalSettingsTest, FilterSetsBeyondTheirBoundsStoreNothing) {
  const auto owner = UserOf(7);
  auto named = [](std::string name) { return filters2::FilterValues{{"filterName", Filter({std::move(name)})}}; };
  std::string ya;
  // Each of these letters takes two bytes in UTF-8, so 255 of them are 510 bytes. The case that
  // must be saved therefore shows that the name limit counts characters, not bytes.
  for (int i = 0; i < 255; ++i) ya += "я";
  struct Case {
    std::string name;
    filters2::FilterValues values;
    std::optional<lib::auth::User> user;
    std::string entity;
    bool saved;
  };
  // 64 KiB is 65536 bytes. A value of 65400 leaves 136 bytes for the JSON around it and still
  // fits, whereas a value of 65536 is over the limit as soon as anything is added.
  const std::vector<Case> cases = {
      {"a name of 255 characters", named(ya), owner, "gpz", true},
      {"a name of 256 characters", named(ya + "я"), owner, "gpz", false},
      {"filters of 64 KiB", {{"f", Filter({std::string(65400, 'x')})}}, owner, "gpz", true},
      {"filters above 64 KiB", {{"f", Filter({std::string(64 * 1024, 'x')})}}, owner, "gpz", false},
      {"no user", named("a"), std::nullopt, "gpz", false},
      {"a registry that keeps no sets", named("a"), owner, "lots", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Count("personal_settings.registry_filters");
    auto saved = Stub().Call<ps::api::SaveUserFilters>({.User = c.user, .Values = c.values, .Object = c.entity});
    if (c.saved) {
      EXPECT_THAT(saved, IsOk());
      // The count is taken before each case because saved sets pile up over the table; a saved
      // case adds exactly one row and a refused one adds none.
      EXPECT_EQ(Count("personal_settings.registry_filters"), std::to_string(std::stoi(before) + 1));
    } else {
      EXPECT_THAT(saved, IsErrorWith(base::Code::kInvalid, "NOT_VALID"));
      EXPECT_EQ(Count("personal_settings.registry_filters"), before);
    }
  }

  // 200 sets per user and registry.
  Sql("INSERT INTO personal_settings.registry_filters (name, user_id, entity, filters)"
      " SELECT 'n' || g, 9, 'contract', '{}' FROM generate_series(1, 199) g");
  // 199 rows are inserted directly, so this save is the 200th and the last that fits. The next
  // contract save is refused, while the same user can still save to gpz, so the limit is counted
  // per registry.
  EXPECT_THAT(
      Stub().Call<ps::api::SaveUserFilters>({.User = UserOf(9), .Values = named("200-й"), .Object = "contract"}),
      IsOk());
  EXPECT_THAT(
      Stub().Call<ps::api::SaveUserFilters>({.User = UserOf(9), .Values = named("201-й"), .Object = "contract"}),
      IsErrorWith(base::Code::kInvalid, "NOT_VALID"));
  EXPECT_THAT(Stub().Call<ps::api::SaveUserFilters>({.User = UserOf(9), .Values = named("другой"), .Object = "gpz"}),
              IsOk());
  EXPECT_EQ(Value("SELECT count(*) FROM personal_settings.registry_filters WHERE user_id = 9 AND entity = 'contract'"),
            "200");
}

TEST_F(PersonalSettingsTest, ThePrepareHookMakesTheFilterValuesFromTheForm) {
  // Starting again replaces the instance from SetUp, which had no hook. The hook gets the request
  // with the form text in Params and overwrites Values, so "F1" becomes a set named "из формы F1".
  // The second call sends its own Values, and they must lose to the ones the hook makes.
  Start([](filters2::FilterParams& p) -> base::Result<> {
    p.Values = {{"filterName", Filter({"из формы " + p.Params})}};
    return {};
  });
  ASSERT_THAT(client_->SaveUserFilters("F1", UserOf(7), "gpz"), IsOk());
  ASSERT_THAT(
      Stub().Call<ps::api::SaveUserFilters>(
          {.Params = "F2", .User = UserOf(7), .Values = {{"filterName", Filter({"прислано"})}}, .Object = "gpz"}),
      IsOk());
  EXPECT_THAT(
      client_->UserFilterList(UserOf(7), "gpz"),
      testing::Optional(testing::ElementsAre(testing::Field(&ps::response::UserFilterList::Name, "из формы F1"),
                                             testing::Field(&ps::response::UserFilterList::Name, "из формы F2"))));
}

TEST_F(PersonalSettingsTest, TheSessionIdIsNeitherLoggedNorStoredNorSent) {
  auto user = UserOf(7);
  // Set on this copy of the user only, so every call below carries it. The calls cover a
  // successful save, a refused one, a missing set, a bad flag and an unknown method, and the
  // output of all of them is searched.
  user.SessionID = "sess-4f1c9e-secret";
  testsupport::StderrTap tap;
  ASSERT_THAT(client_->SaveUserFilters(R"({"e":[]})", user, "gpz"), IsOk());
  EXPECT_THAT(client_->SaveUserFilters("form", user, "lots"), IsError("NOT_VALID"));
  EXPECT_THAT(client_->UserFilter(12345, user), IsError("NOT_FOUND"));
  (void)client_->SetFlag(user, R"({"object":"demand","object_id":"x","item_id":"bad"})");
  (void)client_->Request(user, "Nope", "{}");
  const std::string log = tap.Text();
  EXPECT_THAT(log, testing::HasSubstr("Method not found Nope"));  // the capture works
  EXPECT_THAT(log, testing::Not(testing::HasSubstr(user.SessionID)));
  // The id serves as a LIKE pattern here and contains neither % nor _, so it matches literally.
  EXPECT_EQ(Value("SELECT count(*) FROM personal_settings.registry_filters WHERE filters LIKE '%' || $1 || '%'",
                  db::Args(user.SessionID)),
            "0");
  // Checks the request itself: serialising the parameters with the user inside must leave the
  // session id out.
  filters2::FilterParams sent{.Params = "form", .User = user, .Object = "gpz"};
  EXPECT_THAT(record::MarshalString(sent), testing::Not(testing::HasSubstr(user.SessionID)));
}

TEST_F(PersonalSettingsTest, WidgetListsGiveTheCatalogueAndTheUsersActiveWidgets) {
  const auto a = AddWidget("А", "GpzPlan");
  const auto b = AddWidget("Б", "Other");
  const auto off = AddWidget("Выключен", "GpzPlan", false);
  // The user is given one active and one inactive widget, and the first widget stays outside the
  // list.
  GiveWidgets(7, "{" + std::to_string(b) + "," + std::to_string(off) + "}");
  // Renders a list as ids with a star for favourites. With ids 1 and 2 for the two active widgets,
  // the catalogue gives "1 2 " and the user's own list gives "2* ". The catalogue call leaves the
  // star off even for a widget the user has.
  auto summary = [](const std::vector<ps::response::Widget>& list) {
    std::string out;
    for (const auto& w : list) out += std::to_string(w.Id) + (w.Favorite ? "*" : "") + " ";
    return out;
  };
  EXPECT_EQ(summary(client_->GetWidgets(UserOf(7))), std::to_string(a) + " " + std::to_string(b) + " ");
  EXPECT_EQ(summary(client_->GetWidgetList(UserOf(7))), std::to_string(b) + "* ");
  EXPECT_EQ(summary(client_->GetWidgetList(UserOf(8))), "");
  auto listed = client_->GetWidgetList(UserOf(7));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Widget_name, "Б");
  EXPECT_EQ(listed[0].Widget_group, "Группа");
  EXPECT_EQ(listed[0].Widget_call, "Other");
}

TEST_F(PersonalSettingsTest, RenderWidgetLoadsOnlyTheUsersWidgetsAndCallsTheirDataMethod) {
  const auto plan = AddWidget("План", "GpzPlan");
  const auto unknown = AddWidget("Неизвестный", "Nope");
  const auto not_given = AddWidget("Не выдан", "GpzPlan");
  GiveWidgets(7, "{" + std::to_string(plan) + "," + std::to_string(unknown) + "}");

  // A widget that exists but was not given to the user, and a user with no list at all, get the
  // same answer, so the caller cannot tell whether the widget exists.
  EXPECT_THAT(client_->Widget(UserOf(7), not_given, 0, 1), IsError("DB error or no widget found, NOT_FOUND"));
  EXPECT_THAT(client_->Widget(UserOf(8), plan, 0, 1), IsError("DB error or no widget found, NOT_FOUND"));
  // This widget is in the user's list, so loading succeeds and the failure comes from its
  // widget_call, which names no known data method.
  EXPECT_THAT(client_->Widget(UserOf(7), unknown, 0, 1), IsError("Widget not found"));
  EXPECT_THAT(client_->Widget(UserOf(0), plan, 0, 1), IsError("Invalid params: personal_settings.RenderWidgetRequest"));

  // No rows and no filters of the widget's entity.
  Sql("INSERT INTO counters.filters (title, entity) VALUES ('Чужой', 'other_counters')");
  auto empty = client_->Widget(UserOf(7), plan, 0, 1);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->Template, "gpz_approval.html");
  EXPECT_TRUE(empty->Context.empty());
  EXPECT_TRUE(empty->Widget.Filters.empty());
  EXPECT_EQ(empty->Widget.Id, plan);
  EXPECT_TRUE(empty->Widget.Favorite);

  const std::string first =
      Value("INSERT INTO counters.filters (title, entity) VALUES ('Мои', 'gpz_approval_counters') RETURNING id");
  Sql("INSERT INTO counters.filters (title, entity) VALUES ('Все', 'gpz_approval_counters')");
  auto with_filters = client_->Widget(UserOf(7), plan, 0, 1);
  ASSERT_THAT(with_filters, IsOk());
  // The table now holds three filters, but the one of the other entity is left out. The two others
  // are expected in the order they were inserted.
  ASSERT_EQ(with_filters->Widget.Filters.size(), 2u);
  EXPECT_EQ(with_filters->Widget.Filters[0].Id, std::stoull(first));
  EXPECT_EQ(with_filters->Widget.Filters[0].Title, "Мои");
  EXPECT_EQ(with_filters->Widget.Filters[1].Title, "Все");
}

TEST_F(PersonalSettingsTest, SetWidgetRightsKeepsToTheActingOrganisationAndTheCatalogue) {
  const std::uint64_t org = Organisation();
  const std::uint64_t other = Organisation();
  const auto admin = UserOf(PassportUser(org, "ps-admin"), org);
  const std::uint64_t listed = PassportUser(org, "ps-listed");
  const std::uint64_t unlisted = PassportUser(org, "ps-unlisted");
  const std::uint64_t foreign = PassportUser(other, "ps-foreign");
  const auto a = AddWidget("А", "GpzPlan");
  const auto b = AddWidget("Б", "GpzPlan");
  GiveWidgets(foreign, "{" + std::to_string(a) + "}");
  const std::string ab = "{" + std::to_string(a) + "," + std::to_string(b) + "}";
  struct Case {
    std::string name;
    std::uint64_t target;
    std::vector<std::uint64_t> ids;
    std::string error;   // "" when saved
    std::string stored;  // the target's list afterwards; "<none>" for no row
  };
  // The cases share the listed user's row and run in order. Saving {b, a, b} drops the repeat and
  // keeps the order of first appearance, then the empty list clears the row, which is why the
  // later failing case expects "{}". One unknown id rejects the whole list, so the valid id beside
  // it is not stored either. A colleague without a row gets a success answer, but no row is
  // created.
  const std::vector<Case> cases = {
      {"a listed user's list replaced", listed, {b, a, b}, "", "{" + std::to_string(b) + "," + std::to_string(a) + "}"},
      {"an empty list clears it", listed, {}, "", "{}"},
      {"a user without a row gets none", unlisted, {a}, "", "<none>"},
      {"a widget not in the catalogue", listed, {a, b + 1000}, "Right save error: NOT_FOUND", "{}"},
      {"another organisation's user", foreign, {b}, "Right save error: NOT_FOUND", "{" + std::to_string(a) + "}"},
      {"a user of no organisation", 987654, {a}, "Right save error: NOT_FOUND", "<none>"},
  };
  // The row must exist before the loop, since saving replaces a list but does not create one.
  GiveWidgets(listed, ab);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = client_->SaveWidgetRights(admin, c.target, c.ids);
    if (c.error.empty())
      EXPECT_THAT(saved, IsOk());
    else
      EXPECT_THAT(saved, IsError(c.error));
    EXPECT_EQ(WidgetsOf(c.target), c.stored);
  }
  // An acting user of another organisation changes nothing here.
  EXPECT_THAT(client_->SaveWidgetRights(UserOf(foreign, other), listed, {a}), IsError("Right save error: NOT_FOUND"));
  EXPECT_EQ(WidgetsOf(listed), "{}");
}

TEST_F(PersonalSettingsTest, PlanApprovalRowsCountPositionsWaitingForTheUsersDecision) {
  const std::uint64_t org = Organisation();
  const std::uint64_t other = Organisation();
  const std::uint64_t u = PassportUser(org, "ps-approver-u");
  const std::uint64_t v = PassportUser(org, "ps-approver-v");
  const std::uint64_t stranger = PassportUser(other, "ps-approver-x");
  auto plan = [&](const char* number, bool deleted) {
    return Value(
        "INSERT INTO gpz.gpz (organization_id, number, title, year, deleted) VALUES ($1, $2, 'План ' || $2,"
        " 2026, $3) RETURNING id",
        db::Args(org, number, deleted));
  };
  const std::string p1 = plan("1", false), p2 = plan("2", false), gone = plan("3", true);
  auto item = [&](const std::string& gpz, std::uint64_t organization, bool deleted) {
    return Value(
        "INSERT INTO gpz.gpz_items (gpz_id, organization_id, deleted) VALUES ($1::bigint, $2, $3) RETURNING id",
        db::Args(gpz, organization, deleted));
  };
  // Plan 1 has two live positions and a deleted one, plan 2 has one live position, and the deleted
  // plan has a position that is not itself deleted.
  const std::string i1 = item(p1, org, false), i2 = item(p1, org, false), i3 = item(p2, org, false),
                    i4 = item(p1, org, true), i5 = item(gone, org, false);
  // An approval of `object` `id` in `finished` state standing at stage "s1"; each waiter is
  // (user, stage, state).
  auto approval = [&](const char* object, const std::string& id, int finished,
                      std::vector<std::tuple<std::uint64_t, const char*, int>> waiters) {
    const std::string a = Value(
        "INSERT INTO approval.approvals (object, object_id, finished, current_states) VALUES ($1, $2::bigint, $3,"
        " '{s1}') RETURNING id",
        db::Args(object, id, finished));
    // The stage name goes into the guid column, which is matched against the approval's
    // current_states. State 0 is a decision still awaited; state 1 is one already given.
    for (const auto& [user, stage, state] : waiters)
      Sql("INSERT INTO approval.approval_history (approval_id, guid, user_id, state) VALUES ($1::bigint, $2, $3, $4)",
          db::Args(a, stage, user, state));
  };
  approval("gpz_item", i1, 0, {{u, "s1", 0}, {u, "s1", 0}});  // counted once
  approval("gpz_item", i2, 0, {{u, "s0", 0}, {u, "s1", 1}});  // a past stage; a given decision
  approval("gpz_item", i3, 0, {{u, "s1", 0}, {v, "s1", 0}, {stranger, "s1", 0}});
  approval("gpz_item", i3, 1, {{v, "s1", 0}});  // finished
  approval("gpz_item", i4, 0, {{u, "s1", 0}});  // deleted position
  approval("gpz_item", i5, 0, {{u, "s1", 0}});  // deleted plan
  approval("demand", i2, 0, {{u, "s1", 0}});    // not a position

  const auto widget = AddWidget("План", "GpzPlan");
  for (std::uint64_t user : {u, v, stranger}) GiveWidgets(user, "{" + std::to_string(widget) + "}");
  // A failed render returns a null JSON value, which differs from an empty array, so the
  // comparison fails too and the error result is not dereferenced.
  auto rows = [&](std::uint64_t user, std::uint64_t organization) {
    auto rendered = client_->Widget(UserOf(user, organization), widget, 0, organization);
    EXPECT_THAT(rendered, IsOk());
    return rendered ? json(rendered->Context) : json();
  };
  auto row = [](const std::string& id, const char* number, int positions) {
    // The id is converted to a number because the widget's rows carry it as one; as a string it
    // would not compare equal.
    return json{{"gpz_id", std::stoll(id)},
                {"gpz_number", number},
                {"gpz_title", std::string("План ") + number},
                {"positions", positions}};
  };
  // For u, plan 1 counts only its first position, once despite two waiting entries: the second has
  // a past stage and a given decision, and the demand approval merely shares its number. Plan 2
  // counts its single position. For v, the finished approval of that position adds nothing to the
  // open one.
  EXPECT_EQ(rows(u, org), json::array({row(p1, "1", 1), row(p2, "2", 1)}));
  EXPECT_EQ(rows(v, org), json::array({row(p2, "2", 1)}));
  // A waiter of another organisation sees nothing of this one's plans.
  EXPECT_EQ(rows(stranger, other), json::array());
}

// The plan-approval widget's values by column type, over a function of this suite's own.
class PersonalSettingsWidgetValuesTest : public PersonalSettingsTest {};

TEST_F(PersonalSettingsWidgetValuesTest, RowsKeepNumbersFlagsAndExactDecimalsAndBytesBecomeText) {
  // PostgreSQL cannot replace a function with one that returns different columns, so the old one
  // is dropped first. The replacement keeps the name and argument types, and the widget finds it
  // unchanged.
  Sql("DROP FUNCTION counters.gpz_approval_counters(bigint, bigint)");
  Sql(R"SQL(CREATE FUNCTION counters.gpz_approval_counters(p_user_id bigint, p_filter_id bigint)
RETURNS TABLE (gpz_id bigint, gpz_number text, note bytea, amount numeric, urgent boolean, meta jsonb, missing text)
LANGUAGE sql AS $$
  SELECT p_user_id * 10 + p_filter_id, '№ 1', '\x416263'::bytea, 12345678901234567.89, true, '{"a":[1]}'::jsonb, NULL
  UNION ALL
  SELECT 2, '<b>', ''::bytea, 0.10, false, 'null'::jsonb, 'x'
$$)SQL");
  const auto plan = AddWidget("План", "GpzPlan");
  GiveWidgets(7, "{" + std::to_string(plan) + "}");
  // User 7 and filter 3 reach the function as its two arguments, so the first row's gpz_id is 7 *
  // 10 + 3 = 73.
  auto rendered = client_->Widget(UserOf(7), plan, 3, 1);
  ASSERT_THAT(rendered, IsOk());
  // Decimals are expected as strings: 12345678901234567.89 has more digits than a double can hold,
  // and 0.10 would lose its final zero. The bytes 41 62 63 read as "Abc". SQL NULL and a jsonb
  // null both come out as JSON null, and "<b>" is passed on without escaping.
  EXPECT_EQ(json(rendered->Context), json::parse(R"([
    {"gpz_id": 73, "gpz_number": "№ 1", "note": "Abc", "amount": "12345678901234567.89", "urgent": true,
     "meta": {"a": [1]}, "missing": null},
    {"gpz_id": 2, "gpz_number": "<b>", "note": "", "amount": "0.10", "urgent": false, "meta": null, "missing": "x"}
  ])"));
}

}  // namespace
