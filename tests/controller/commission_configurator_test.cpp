// The configurator's commission pages over the real configurator and users services: the
// properties' checks, the member dialogs' checks, the role's position in its select, the
// refusal of a user twice or of nobody, and deletion only within the path's commission.
#include "controller/configurator/commission/commission.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "server/filters/filters.h"
#include "server/vezede/vezede.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "services/users/client.h"
#include "services/users/server.h"

namespace {

using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;

// The services, the site and the keeper's account are made once for the suite; the App and the
// signed-in cookies are made anew for each test. Nothing here removes the rows a test stores, so
// the tests make their own commissions and compare counts with a value read beforehand or narrow
// them to one commission's id.
class CommissionConfigurator : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // The name filter admits the layout templates and the configurator's commission templates, so
    // a page that starts using a template from another directory needs that directory added here.
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("configurator/commission/");
        },
        {server::filters::Filters(Ids())});
    // This return and the one after the services leave the clients null. SetUp turns that into a
    // failed assertion, unless the base fixture has already skipped or failed the test.
    if (!testsupport::PgEnv::Read()) return;
    auto configurator = AddConfigurator();
    auto users = AddService("users", [](lib::rpc::Listener& l) { services::users::InitServer(Pool(), l, {}); });
    if (!configurator || !users) return;
    configurator_ = std::make_shared<const services::configurator::Client>(configurator, Ids());
    users_ = std::make_shared<const services::users::Client>(users);
    const std::uint64_t org = Organisation().org;
    const auto role =
        One("INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES ($1, 'k', '{7000,7002}')"
            " RETURNING role_id",
            db::Args(org));
    // The account is not an administrator and belongs to no group, so the role inserted just above
    // is the one source of rights it is given here.
    admin_id_ =
        One("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
            " user_lastname, is_admin, user_roles, user_groups, timezone_id) VALUES ($1, $2, 'com_keeper',"
            " 'com_keeper@example.org', 'Имя', 'Хранитель', false, ARRAY[$3::bigint], '{}', 3) RETURNING user_id",
            db::Args(org, Organisation().dept, std::stoull(role)));
    // SetUp signs in as this user, so the password has to be in place before the first test runs.
    One("SELECT auth.set_password($1, $2, 0)::text", db::Args(std::stoull(admin_id_), authtest::kPassword));
  }

  // The clients are static and would otherwise live until the program ends. They are released
  // before the base tears down what it set up for the suite.
  static void TearDownTestSuite() {
    configurator_.reset();
    users_.reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be checked here before the services are touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(configurator_ && users_) << "services";
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.configurator = configurator_;
    deps.clients.users = users_;
    deps.binder = server::NewBinder();
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::configurator::commission::Routes(deps)));
    cookies_ = SignIn("com_keeper");
    ASSERT_FALSE(cookies_.empty());
  }

  // An input's name is the MD5 of the field name joined with the session id from the cookies.
  // Names therefore differ from one sign-in to the next, and a body can be built only after SetUp
  // has filled cookies_.
  std::string Name(std::string_view field) const { return server::MD5Hex(std::string(field) + SessionOf(cookies_)); }
  http::Response Get(const std::string& target) { return Serve(*app_, Req("GET", target, {}, cookies_)); }
  http::Response Post(const std::string& target, const std::string& body) {
    return Serve(*app_, Req("POST", target, body, cookies_));
  }
  // The active box is sent as ticked and the chairman box is left out, which is how a browser
  // posts an unticked box.
  std::string Properties(const std::string& name, const std::string& percent) {
    return controllertest::Body(
        {{Name("commission_name"), name}, {Name("quorum_votes_percent"), percent}, {Name("active"), "on"}});
  }
  // Inserts the row directly, past the page's checks. An org of 0 stands for the suite's own
  // organisation; another value makes a commission that belongs elsewhere.
  std::uint64_t NewCommission(std::uint64_t org = 0) {
    return std::stoull(
        One("INSERT INTO commissions.commissions (commission_name, organization_id, active, quorum_votes_percent)"
            " VALUES ('К', $1, true, 50) RETURNING id",
            db::Args(org == 0 ? Organisation().org : org)));
  }
  std::string MemberBody(const std::string& user, const std::string& role, const std::string& votes) {
    std::string body =
        controllertest::Body({{Name("role"), role}, {Name("vote_count"), votes}, {Name("can_vote"), "1"}});
    // An empty user leaves the field out altogether, which differs from posting "0". The id is
    // joined on as it stands, so it must need no form encoding; the callers pass digits.
    if (!user.empty()) body += "&" + Name("user_id") + "=" + user;
    return body;
  }
  // Both ids go into the address in their scrambled form. A member of 0 means the address has no
  // member part, as for adding a member.
  static std::string Path(std::string_view page, std::uint64_t commission, std::uint64_t member = 0) {
    std::string out = "/configurator/commission/" + std::string(page) + "/" + Ids().EncryptURLUint(commission) + "/";
    if (member != 0) out += Ids().EncryptURLUint(member) + "/";
    return out;
  }
  // The message of the element with the label, or "".
  static std::string Message(const json& form, const std::string& label) {
    for (const auto& e : form.value("e", json::array()))
      if (e.value("l", "") == label) return e.value("er", "");
    // A missing element gives a text that no expected message equals, so a renamed label fails the
    // comparison and does not pass for an element without an error.
    return "<no element " + label + ">";
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::shared_ptr<const services::configurator::Client> configurator_;
  static inline std::shared_ptr<const services::users::Client> users_;
  static inline std::string admin_id_;
  std::string cookies_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(CommissionConfigurator, PropertiesChecks) {
  std::string five_hundred, five_hundred_one;
  // The letter takes two bytes in UTF-8, so 500 of them make 1000 bytes. That this name is saved
  // and the one of 501 letters is refused shows that the limit counts characters, not bytes.
  for (int i = 0; i < 500; ++i) five_hundred += "ж";
  five_hundred_one = five_hundred + "ж";
  struct Case {
    std::string name, percent;
    std::string message;  // "" when saved
  };
  // The percent is tried on both sides of each bound: 0 and 101 are refused, 1 and 100 are saved.
  // The name is tried at its limit, one letter above it and empty.
  for (const Case& c : std::vector<Case>{
           {"Комиссия", "0", "Значение от 1 до 100"},
           {"Комиссия", "1", ""},
           {"Комиссия", "100", ""},
           {"Комиссия", "101", "Значение от 1 до 100"},
           {five_hundred, "50", ""},
           {five_hundred_one, "50", "Не более 500 знаков"},
           {"", "50", "Поле не должно быть пустым"},
       }) {
    // The trace gives the name's length in bytes, so the two long names appear as 1000 and 1002
    // and their text is not printed.
    SCOPED_TRACE(c.percent + " " + std::to_string(c.name.size()));
    // Earlier rounds of the loop have already saved commissions for this organisation, so a
    // refusal is checked against the count just before the post, not against zero.
    const std::string before =
        One("SELECT count(*) FROM commissions.commissions WHERE organization_id = $1", db::Args(Organisation().org));
    auto w = Post("/configurator/commission/add/", Properties(c.name, c.percent));
    if (c.message.empty()) {
      ASSERT_EQ(w.Status(), 302) << w.Body();
      // The address of the new commission is not known beforehand. The highest id of the
      // organisation is taken as the row just saved, which holds while ids grow and nothing else
      // inserts commissions.
      const std::string id =
          One("SELECT max(id) FROM commissions.commissions WHERE organization_id = $1", db::Args(Organisation().org));
      EXPECT_EQ(w.Header().Get("Location"),
                "/configurator/commission/edit/" + Ids().EncryptURLUint(std::stoull(id)) + "/");
      EXPECT_EQ(One("SELECT commission_name || '|' || quorum_votes_percent FROM commissions.commissions WHERE id = $1",
                    db::Args(std::stoull(id))),
                c.name + "|" + c.percent);
    } else {
      // A refusal answers 200 with the page itself carrying the message; a save answers 302. The
      // status alone thus tells the two outcomes apart.
      EXPECT_EQ(w.Status(), 200);
      EXPECT_TRUE(Contains(w.Body(), c.message)) << w.Body();
      EXPECT_EQ(
          One("SELECT count(*) FROM commissions.commissions WHERE organization_id = $1", db::Args(Organisation().org)),
          before);
    }
  }
  // A new commission's page, and an address that does not decode.
  EXPECT_TRUE(Contains(Get("/configurator/commission/add/").Body(), "Новая комиссия"));
  EXPECT_TRUE(Contains(Get("/configurator/commission/edit/zz/").Body(), "Новая комиссия"));
  // Another organisation's commission is not shown as its own.
  const auto foreign = NewCommission(Organisation().org + 7000);
  // NewCommission names its row "К", so that text in a value attribute would show that the foreign
  // row had filled the form.
  EXPECT_FALSE(Contains(Get(Path("edit", foreign)).Body(), "value=\"К\""));
}

// The boxes show the stored flags, and what a save ticked is ticked on the page it returns to.
TEST_F(CommissionConfigurator, TheFlagsShowTickedAsStored) {
  // Looks for " checked" between the box's id and the end of its tag. The attribute has to follow
  // the id in the template: one written before it would read as "clear". A missing box gives "no
  // box", which matches neither expected state.
  auto ticked = [](const std::string& page, const std::string& id) {
    const auto at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos) return std::string("no box");
    const auto end = page.find('>', at);
    return std::string(page.find(" checked", at) < end ? "ticked" : "clear");
  };
  const auto commission = NewCommission();
  // The flag is set in the database and not through the page, so the first reading tests the
  // display apart from the saving.
  One("UPDATE commissions.commissions SET quorum_chairman = true WHERE id = $1 RETURNING id", db::Args(commission));
  auto stored = Get(Path("edit", commission)).Body();
  EXPECT_EQ(ticked(stored, "com-active"), "ticked");
  EXPECT_EQ(ticked(stored, "com-chairman"), "ticked");

  // Both flags are true in the database and neither box is in this body. A box left out must be
  // stored as false, not taken as "unchanged".
  auto cleared = Post(Path("edit", commission),
                      controllertest::Body({{Name("commission_name"), "К"}, {Name("quorum_votes_percent"), "50"}}));
  ASSERT_EQ(cleared.Status(), 302) << cleared.Body();
  auto page = Get(cleared.Header().Get("Location")).Body();
  EXPECT_EQ(ticked(page, "com-active"), "clear");
  EXPECT_EQ(ticked(page, "com-chairman"), "clear");

  auto saved = Post(Path("edit", commission), controllertest::Body({{Name("commission_name"), "К"},
                                                                    {Name("quorum_votes_percent"), "50"},
                                                                    {Name("active"), "on"},
                                                                    {Name("quorum_chairman"), "on"}}));
  ASSERT_EQ(saved.Status(), 302) << saved.Body();
  EXPECT_EQ(
      One("SELECT active || '|' || quorum_chairman FROM commissions.commissions WHERE id = $1", db::Args(commission)),
      "true|true");
  page = Get(saved.Header().Get("Location")).Body();
  EXPECT_EQ(ticked(page, "com-active"), "ticked");
  EXPECT_EQ(ticked(page, "com-chairman"), "ticked");
}

TEST_F(CommissionConfigurator, MemberChecks) {
  const auto commission = NewCommission();
  const std::string user = std::to_string(Organisation().clerk);
  struct Case {
    std::string votes;
    std::string message;  // "" when saved
  };
  // The same user is posted in all four cases. The three refusals must store nothing, or the last
  // case would meet the check for a user already in the commission. The decimal comma is accepted:
  // "0,5" is stored as 0.5.
  for (const Case& c : std::vector<Case>{{"0", "Значение должно быть числом, большим 0"},
                                         {"-1", "Значение должно быть числом, большим 0"},
                                         {"abc", "Значение должно быть числом, большим 0"},
                                         {"0,5", ""}}) {
    SCOPED_TRACE(c.votes);
    const json answer = controllertest::Json(Post(Path("member/add", commission), MemberBody(user, "2", c.votes)));
    if (c.message.empty()) {
      EXPECT_EQ(answer, (json{{"s", true}, {"r", ""}}));
    } else {
      EXPECT_EQ(Message(answer, "Количество голосов"), c.message) << answer.dump();
    }
  }
  // The body held just the position "2" and the user's id. The role's name and the surname under
  // "p" were therefore filled in on the server side.
  EXPECT_EQ(One("SELECT role || '|' || vote_count || '|' || (user_meta::jsonb ->> 'p') FROM"
                " commissions.commission_members WHERE commission_id = $1",
                db::Args(commission)),
            "Член комиссии|0.5|Фамилия");
  // The same user twice: the message on the user element, nothing stored.
  const json twice = controllertest::Json(Post(Path("member/add", commission), MemberBody(user, "2", "1")));
  EXPECT_EQ(Message(twice, "Пользователь"), "Этот пользователь уже участвует в данной комиссии") << twice.dump();
  // Nobody, or a user the users service does not have, is not copied into a member.
  for (const std::string& nobody : {std::string("0"), std::string("999999999")}) {
    // Here "e" is a plain string for the whole form, while a failed field check gives an array of
    // elements under the same key.
    const json refused = controllertest::Json(Post(Path("member/add", commission), MemberBody(nobody, "1", "1")));
    EXPECT_EQ(refused.value("e", ""), "Ошибка сохранения данных") << refused.dump();
  }
  // The one row is the member saved with "0,5"; the repeated user and the two unknown ones added
  // nothing.
  EXPECT_EQ(One("SELECT count(*) FROM commissions.commission_members WHERE commission_id = $1", db::Args(commission)),
            "1");
}

TEST_F(CommissionConfigurator, RolePositionAndDeletionWithinTheCommission) {
  const auto commission = NewCommission(), other = NewCommission();
  // Inserts a member past the dialog's checks, with no more than the user's id in user_meta.
  auto member = [&](std::uint64_t com, std::uint64_t user, const char* role) {
    return std::stoull(
        One("INSERT INTO commissions.commission_members (commission_id, user_id, user_meta, role, can_vote, vote_count)"
            " VALUES ($1, $2, $3, $4::commissions.member_role, true, 1) RETURNING id",
            db::Args(com, user, json{{"q", user}}.dump(), role)));
  };
  const auto deputy = member(commission, Organisation().clerk, "Заместитель председателя");
  const auto stranger = member(other, Organisation().plain, "Член комиссии");

  const json form = controllertest::Json(Get(Path("member/edit", commission, deputy)));
  bool seen = false;
  // The select's value is the role's position, not its name: the deputy is stored by name and
  // shown as "1". The seen flag keeps the test from passing when no element has this label.
  for (const auto& e : form.value("e", json::array()))
    if (e.value("l", "") == "Роль в комиссии") {
      EXPECT_EQ(e["v"], "1");
      seen = true;
    }
  EXPECT_TRUE(seen) << form.dump();
  // Posting a position stores its name; the user stays whatever the body says.
  EXPECT_EQ(controllertest::Json(Post(Path("member/edit", commission, deputy),
                                      MemberBody(std::to_string(Organisation().plain), "0", "2"))),
            (json{{"s", true}, {"r", ""}}));
  // Position "0" became the chairman's role and the votes changed to 2, but user_id is still the
  // clerk although the body named another user.
  EXPECT_EQ(One("SELECT role || '|' || user_id || '|' || vote_count FROM commissions.commission_members WHERE id = $1",
                db::Args(deputy)),
            "Председатель комиссии|" + std::to_string(Organisation().clerk) + "|2");

  // Another commission's member under this commission's address stays.
  EXPECT_EQ(Get(Path("member/delete", commission, stranger)).Status(), 404);
  // The 404 alone would not prove that the row survived, so it is counted as well.
  EXPECT_EQ(One("SELECT count(*) FROM commissions.commission_members WHERE id = $1", db::Args(stranger)), "1");
  // The same kind of address works once the member belongs to the commission in the path, and it
  // leads back to that commission's member list.
  auto removed = Get(Path("member/delete", commission, deputy));
  EXPECT_EQ(removed.Status(), 302);
  EXPECT_EQ(removed.Header().Get("Location"),
            "/configurator/commission/members/" + Ids().EncryptURLUint(commission) + "/");
  EXPECT_EQ(One("SELECT count(*) FROM commissions.commission_members WHERE id = $1", db::Args(deputy)), "0");
}

}  // namespace
