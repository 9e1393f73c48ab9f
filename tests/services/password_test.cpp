// The password service over a scratch database and the test Redis: policy reads and
// updates, changes, resets with their mail on the queue, and confirmations by token.
//
//   head ── dept ── (user "worker", e-mail)
//        └─ store ── (user "keeper", e-mail), (user "silent", no e-mail)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "services/password/client.h"
#include "services/password/server.h"
#include "support/pg.h"
#include "support/redis.h"
#include "support/service.h"

namespace {

namespace pw = services::password;

// MakeOrganisation registers this key in the database, and both the RPC client and SignsIn present
// it, so the three have to use the same constant.
constexpr std::string_view kAppKey = "pw-app-key";
// The trailing slash is deliberate input: the tests search the mail for the address without it, so
// a link with a doubled slash would yield no token.
constexpr std::string_view kPublicUrl = "https://tolm.example.org/";
// Ten characters with one digit, which meets the default rules ROW(8, 1, 1, 0, 0). Tests put it
// back through auth.set_password to start from a known password.
constexpr std::string_view kFirst = "Start1pass";

// The token of the first link to the confirmation page after prefix, or "".
std::string TokenAfter(const std::string& body, std::string_view prefix) {
  // The prefix must come without a trailing slash, because the marker adds its own; a link built
  // with two slashes is not found and gives "".
  std::string marker = std::string(prefix) + "/password/confirm/";
  auto start = body.find(marker);
  if (start == std::string::npos) return "";
  start += marker.size();
  // The link must end with a slash after the token. A link cut off before it counts as missing
  // rather than giving a partial token.
  auto end = body.find('/', start);
  if (end == std::string::npos) return "";
  std::string token = body.substr(start, end - start);
  // Only lower-case hexadecimal digits are accepted, so an unfilled placeholder or stray text in
  // the link gives "" and fails the caller's check.
  return token.find_first_not_of("0123456789abcdef") == std::string::npos ? token : "";
}

// Ids of the tree in the opening diagram, plus an administrator placed in the head unit. All are 0
// until MakeOrganisation fills them in.
struct Org {
  std::uint64_t org = 0, head = 0, dept = 0, store = 0;
  std::uint64_t worker = 0, keeper = 0, silent = 0, admin = 0;
};

// The database rows, queue, service and client are built once and shared by all tests of the
// suite. Passwords, policy and tokens therefore carry over from one test to the next, so a test
// first sets the state it depends on and restores the policy when it has changed it.
class PasswordSuite : public testsupport::PgSuite {
 protected:
  // An early return leaves the later holders empty instead of failing here. SetUp then looks at
  // Raw() and Client() and decides whether the test is skipped or fails.
  static void SetUpTestSuite() {
    PgSuite::SetUpTestSuite();
    if (!testsupport::PgEnv::Read()) return;
    auto options = testsupport::SharedRedis();
    if (!options) return;
    auto client = lib::redis2::RedisClient::NewClient(*options);
    if (!client) return;
    Raw() = std::make_unique<lib::redis2::Pool>(*options);
    // A queue of this run only, so that parallel suites never read each other's mail.
    Queue() = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("sendmail"), *client);
    // The organisation and the app key are written before the service starts and before the client
    // that uses the key exists.
    Organisation() = MakeOrganisation(Pool());

    Services() = std::make_unique<testsupport::Loopback>();
    // The service receives a function that fetches the queue when called, not the queue itself,
    // while the public address is handed over as its own string.
    auto started = Services()->Serve("password", [](lib::rpc::Listener& l) {
      pw::InitServer(Pool(), {[] { return Queue(); }, std::string(kPublicUrl)}, l, {});
    });
    // If the service did not start, Client() stays null and the assertion in SetUp fails each
    // test.
    if (!started) return;
    Client() = std::make_unique<services::password::Client>(std::string(kAppKey), Services()->Rpc("password"));
  }

  // Order matters: the client goes before the service it calls, and the service before the queue
  // and database pool it works on. The queue's key is deleted while both the Redis pool and the
  // queue still exist.
  static void TearDownTestSuite() {
    Client().reset();
    Services().reset();
    if (Raw() && Queue()) (void)Raw()->Do({"DEL", Queue()->Key()});
    Queue().reset();
    Raw().reset();
    PgSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PgSuite::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    // A missing Redis fails the test unless running without the backing stores was explicitly
    // allowed, so that an incomplete setup does not pass unnoticed.
    if (!Raw()) {
      if (testsupport::AllowNoDb()) GTEST_SKIP() << "no test Redis";
      FAIL() << testsupport::kNoRedisMessage;
    }
    // Past this point the queue key is deleted, so Mail() shows only what the current test has
    // queued.
    ASSERT_TRUE(Client());
    (void)Raw()->Do({"DEL", Queue()->Key()});
  }

  // Reads the first column of the first row as a number. A failed query, no row and NULL all give
  // 0, though a failed query is also reported. Other text must start with digits, since
  // std::stoull throws otherwise.
  static std::uint64_t One(std::string_view sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Text());
    if (!rows || rows->Empty() || !(*rows)[0][0]) return 0;
    return std::stoull(std::string(*(*rows)[0][0]));
  }

  // The text counterpart of One: no row and NULL both read as "", so callers cannot tell them
  // apart.
  static std::string Text(std::string_view sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Text());
    if (!rows || rows->Empty()) return "";
    return std::string((*rows)[0][0].value_or(""));
  }

  // Builds the tree from the top down, because a child's path is read from its parent's stored
  // row. It inserts no password policy, yet the tests expect one for the new organisation.
  static Org MakeOrganisation(db::Pool& pool) {
    (void)pool;
    Org o;
    One("SELECT auth.add_app_key($1)::text", db::Args(kAppKey));
    // Taken from the organisation sequence and used twice, as organization_id and as the id of the
    // head unit.
    o.org = One("SELECT nextval('subdivisions.organization_id_seq')");
    auto unit = [&](std::string_view name, std::uint64_t parent) {
      // The head carries the organisation's id.
      auto id = parent == 0
                    ? o.org
                    : One("SELECT nextval(pg_get_serial_sequence('subdivisions.subdivisions', 'subdivision_id'))");
      // The path is the parent's path plus the unit's own id: with head 7 and department 12, the
      // head gets "7" and the department "7.12".
      std::string path = parent == 0 ? std::to_string(id)
                                     : Text(
                                           "SELECT subdivision_path::text FROM subdivisions.subdivisions "
                                           "WHERE subdivision_id = $1",
                                           db::Args(parent)) +
                                           "." + std::to_string(id);
      // RETURNING makes the insert yield a row, so that One can run it and report an error like
      // any query.
      One("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, "
          "subdivision_path, parent_id, is_head) VALUES ($1, $2, $3, $4::ltree, $5, $6) RETURNING subdivision_id",
          db::Args(id, o.org, name, path, parent, parent == 0));
      return id;
    };
    o.head = unit("Головная", 0);
    o.dept = unit("Отдел", o.head);
    o.store = unit("Склад", o.head);
    // Each user starts with kFirst, set directly in the database and not through the service under
    // test.
    auto user = [&](std::string_view login, std::uint64_t at, std::string_view email) {
      auto id =
          One("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, "
              "user_firstname, user_middlename) VALUES ($1, $2, $3, $4, 'Анна', 'Петровна') RETURNING user_id",
              db::Args(o.org, at, login, email));
      One("SELECT auth.set_password($1, $2, 0)::text", db::Args(id, kFirst));
      return id;
    };
    // Worker and keeper sit in sibling units, so a reset of the keeper through the department can
    // be refused while one through the head would cover both.
    o.worker = user("worker", o.dept, "worker@example.org");
    o.keeper = user("keeper", o.store, "keeper@example.org");
    o.silent = user("silent", o.store, "");
    o.admin = user("boss", o.head, "boss@example.org");
    return o;
  }

  // The user id when the password signs the login in, else 0.
  static std::uint64_t SignsIn(std::string_view login, std::string_view password) {
    // Asks the database's own login function rather than the password service, so a change is
    // confirmed by its effect and not by the service's answer.
    auto rows = Pool().Exec("SELECT user_id, error FROM auth.login($1, '192.0.2.1', $2, $3, '')",
                            db::Args(kAppKey, login, password));
    // Only an error column that is present and empty means success; NULL is turned into "x" and so
    // counts as a refusal.
    if (!rows || rows->Empty() || !(*rows)[0]["error"].value_or("x").empty()) return 0;
    return std::stoull(std::string(*(*rows)[0]["user_id"]));
  }

  // The assignments are pasted into the statement as SQL, so pass only literals written in this
  // test; the organisation id is bound. A failed ASSERT here leaves this function but does not
  // stop the calling test.
  static void SetPolicy(std::string_view assignments) {
    ASSERT_TRUE(Pool().Exec("UPDATE password.policy SET " + std::string(assignments) + " WHERE organization_id = $1",
                            db::Args(Organisation().org)));
  }

  // Restores four columns only. The login attempt limit and the lock settings keep whatever the
  // last UpdatePolicy wrote. The ROW values are minimum length, letters, digits, upper case and
  // special characters.
  static void ResetPolicy() {
    SetPolicy(
        "max_used_passwords = 5, token_lifetime = '1 day', password_lifetime = '90 days', "
        "constraints = ROW(8, 1, 1, 0, 0)");
  }

  // Always uses the suite's own organisation; a test that needs a foreign one builds the request
  // itself.
  static base::Result<pw::response::Change> Change(std::uint64_t user, std::string old_password,
                                                   std::string new_password) {
    pw::request::Change r;
    r.OrganizationID = Organisation().org;
    r.UserID = user;
    r.Password.Old = std::move(old_password);
    r.Password.New = std::move(new_password);
    return Client()->Change(r);
  }

  // The queued messages, oldest first, as {envelope, payload}.
  static std::vector<std::pair<nlohmann::json, nlohmann::json>> Mail() {
    std::vector<std::pair<nlohmann::json, nlohmann::json>> out;
    // Reads the whole list without removing anything, so repeated calls see the same messages
    // again, plus newer ones.
    auto r = Raw()->Do({"LRANGE", Queue()->Key(), "0", "-1"});
    EXPECT_TRUE(r);
    if (!r) return out;
    // The newest message stands at the front of the list, so walking backwards gives the oldest
    // first.
    for (auto it = r->elements.rbegin(); it != r->elements.rend(); ++it) {
      // The payload is a JSON text stored as a string inside the JSON envelope, hence the second
      // parse.
      auto envelope = nlohmann::json::parse(it->str);
      out.emplace_back(envelope, nlohmann::json::parse(envelope.at("Payload").get<std::string>()));
    }
    return out;
  }

  // Resets the user's password and answers the token from the mail's link.
  static std::string ResetToken(std::uint64_t user, std::uint64_t subdivision) {
    auto reset = Client()->ResetPassword(Organisation().org, subdivision, user, Organisation().admin);
    EXPECT_TRUE(reset) << (reset ? "" : reset.error().Text());
    auto mail = Mail();
    if (mail.empty()) return "";
    // Earlier mails of the same test stay queued, so the token has to come from the last one.
    return TokenAfter(mail.back().second.value("b", ""), "https://tolm.example.org");
  }

  // GoogleTest creates a new fixture object for each test, so shared objects live in
  // function-local statics. Returning a reference lets the suite set-up fill them and the
  // tear-down empty them.
  static std::unique_ptr<lib::redis2::Pool>& Raw() {
    static std::unique_ptr<lib::redis2::Pool> r;
    return r;
  }
  static std::shared_ptr<lib::redis2::mq::Queue>& Queue() {
    static std::shared_ptr<lib::redis2::mq::Queue> q;
    return q;
  }
  static Org& Organisation() {
    static Org o;
    return o;
  }
  static std::unique_ptr<testsupport::Loopback>& Services() {
    static std::unique_ptr<testsupport::Loopback> s;
    return s;
  }
  static std::unique_ptr<services::password::Client>& Client() {
    static std::unique_ptr<services::password::Client> c;
    return c;
  }
};

TEST(PasswordConstraints, ColumnValueRoundTripsAndOtherValuesAreIncompatible) {
  pw::types::Constraints c{8, 1, 2, 3, 4};
  EXPECT_EQ(c.Value(), R"({"min":8,"letters":1,"number":2,"upper":3,"special":4})");
  pw::types::Constraints read;
  ASSERT_TRUE(read.Scan(c.Value()));
  EXPECT_EQ(read, c);
  // The rejected inputs are NULL, the text form of a database row, and JSON that is an array
  // instead of an object.
  for (std::optional<std::string_view> bad :
       {std::optional<std::string_view>(), std::optional<std::string_view>("(8,1,1,0,0)"),
        std::optional<std::string_view>("[1]")}) {
    auto scanned = read.Scan(bad);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().Text(), "Incompatible type for Constraints");
    EXPECT_EQ(read, c) << "a failed read leaves the value";
  }
}

TEST_F(PasswordSuite, NewOrganisationGetsDefaultPolicy) {
  ResetPolicy();
  auto policy = Client()->GetPolicy(Organisation().org);
  ASSERT_TRUE(policy) << policy.error().Text();
  EXPECT_EQ(policy->OrganizationID, Organisation().org);
  EXPECT_EQ(policy->TokenLifetime, "1 day");
  // ResetPolicy does not set this column, so 5 is the value the row was created with. The test
  // must run before the one that stores 7 there.
  EXPECT_EQ(policy->MaxLoginAttempts, 5);
  EXPECT_EQ(policy->MaxUsedPasswords, 5);
  EXPECT_EQ(policy->PasswordLifetime, "90 days");
  EXPECT_EQ(policy->Constraints, (pw::types::Constraints{8, 1, 1, 0, 0}));

  // Adding 100000 to the id stands for an organisation that has no rows; other tests use the same
  // offset.
  auto none = Client()->GetPolicy(Organisation().org + 100000);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "NOT_FOUND");
}

TEST_F(PasswordSuite, PolicyValidityIsCheckedBeforeTheDatabase) {
  auto base = Client()->GetPolicy(Organisation().org);
  ASSERT_TRUE(base);
  // Zero is refused as a changer, so a real one is needed here or the accepted cases would fail
  // for the wrong reason.
  base->ChangerID = Organisation().admin;
  struct Case {
    const char* name;
    void (*edit)(pw::types::Policy&);
    bool accepted;
  };
  // Each limit is tested on both sides: a minimum length of 3 is refused and 4 accepted, and for
  // attempts and remembered passwords 1 is refused and 2 accepted.
  const Case cases[] = {
      {"min 3", [](pw::types::Policy& p) { p.Constraints.Min = 3; }, false},
      {"min 4", [](pw::types::Policy& p) { p.Constraints.Min = 4; }, true},
      {"attempts 1", [](pw::types::Policy& p) { p.MaxLoginAttempts = 1; }, false},
      {"attempts 2", [](pw::types::Policy& p) { p.MaxLoginAttempts = 2; }, true},
      {"remembered 1", [](pw::types::Policy& p) { p.MaxUsedPasswords = 1; }, false},
      {"remembered 2", [](pw::types::Policy& p) { p.MaxUsedPasswords = 2; }, true},
      {"no changer", [](pw::types::Policy& p) { p.ChangerID = 0; }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps edits from adding up, so a refusal can only come from the one
    // field changed.
    auto p = *base;
    c.edit(p);
    auto updated = Client()->UpdatePolicy(p);
    EXPECT_EQ(updated.has_value(), c.accepted) << c.name << ": " << (updated ? "" : updated.error().Text());
    if (!updated) {
      EXPECT_TRUE(updated.error().Text().starts_with("Invalid params")) << c.name;
    }
  }
  // The last accepted case has stored a limit of 2 remembered passwords, which later tests must
  // not inherit.
  ResetPolicy();
}

TEST_F(PasswordSuite, UpdatedPolicyReadsBackAndBadIntervalsFailInTheDatabase) {
  pw::types::Policy p;
  p.OrganizationID = Organisation().org;
  p.TokenLifetime = "2 hours";
  p.LockOnErrors = true;
  p.LockInterval = "15 minutes";
  p.MaxLoginAttempts = 7;
  p.MaxUsedPasswords = 3;
  p.PasswordLifetime = "30 days";
  p.Constraints = {10, 2, 1, 1, 1};
  p.ChangerID = Organisation().admin;
  ASSERT_TRUE(Client()->UpdatePolicy(p));
  auto read = Client()->GetPolicy(Organisation().org);
  ASSERT_TRUE(read);
  // The database returns intervals in its own notation: "2 hours" comes back as "02:00:00" and "15
  // minutes" as "00:15:00", while whole days keep their wording.
  EXPECT_EQ(read->TokenLifetime, "02:00:00");
  EXPECT_TRUE(read->LockOnErrors);
  EXPECT_EQ(read->LockInterval, "00:15:00");
  EXPECT_EQ(read->MaxLoginAttempts, 7);
  EXPECT_EQ(read->MaxUsedPasswords, 3);
  EXPECT_EQ(read->PasswordLifetime, "30 days");
  EXPECT_EQ(read->Constraints, p.Constraints);
  EXPECT_EQ(One("SELECT changer_id FROM password.policy WHERE organization_id = $1", db::Args(p.OrganizationID)),
            Organisation().admin);

  // This passes the service's own parameter check; the database is what rejects it, and its
  // message reaches the client.
  p.TokenLifetime = "soon";
  auto bad = Client()->UpdatePolicy(p);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("invalid input syntax for type interval"), std::string::npos) << bad.error().Text();

  // An organisation without a row: nothing changes, nothing is reported.
  p.TokenLifetime = "1 hour";
  p.OrganizationID += 100000;
  EXPECT_TRUE(Client()->UpdatePolicy(p));
  EXPECT_EQ(One("SELECT count(*) FROM password.policy WHERE organization_id = $1", db::Args(p.OrganizationID)), 0u);
  ResetPolicy();
}

TEST_F(PasswordSuite, ChangeChecksTheOldPasswordAndSetsTheExpiry) {
  ResetPolicy();
  SetPolicy("password_lifetime = '10 days'");
  const auto user = Organisation().worker;
  // Earlier tests may have left another password, so the old one is set afresh before it is used.
  One("SELECT auth.set_password($1, $2, 0)::text", db::Args(user, kFirst));

  auto wrong = Change(user, "not-it-1", "Fresh2pass");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "INVALID_PASSWORD");

  // Reusing the same password in one request is refused as a bad parameter, unlike an older
  // password, which gives USED_PASSWORD.
  auto same = Change(user, std::string(kFirst), std::string(kFirst));
  ASSERT_FALSE(same);
  EXPECT_TRUE(same.error().Text().starts_with("Invalid params")) << same.error().Text();

  // The user and old password are right and only the organisation is wrong, so the answer must
  // come from the organisation check.
  auto foreign = Client()->Change([&] {
    pw::request::Change r;
    r.OrganizationID = Organisation().org + 100000;
    r.UserID = user;
    r.Password = {std::string(kFirst), "Fresh2pass", ""};
    return r;
  }());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().Text(), "NOT_FOUND");

  auto ok = Change(user, std::string(kFirst), "Fresh2pass");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(ok->IsValid);
  EXPECT_EQ(SignsIn("worker", "Fresh2pass"), user);
  EXPECT_EQ(SignsIn("worker", kFirst), 0u);
  // Ten days are 240 hours. Rounding absorbs the short time between the change and this query.
  EXPECT_EQ(One("SELECT round(extract(epoch FROM password_expiration_date - now()) / 3600) FROM passport.users "
                "WHERE user_id = $1",
                db::Args(user)),
            240u);
  ResetPolicy();
}

TEST_F(PasswordSuite, CompositionRulesReportWhatIsMissing) {
  ResetPolicy();
  SetPolicy("constraints = ROW(10, 3, 2, 1, 1)");
  const auto user = Organisation().worker;
  One("SELECT auth.set_password($1, $2, 0)::text", db::Args(user, kFirst));
  struct Case {
    std::string password;
    std::int64_t min, letters, number, upper, special;
  };
  // The numbers are what is still missing from each rule, not what was found. With ROW(10, 3, 2,
  // 1, 1), "ab1" has 3 of 10 characters, 2 of 3 letters and 1 of 2 digits, and lacks an upper-case
  // letter and a special character: 7, 1, 1, 1, 1.
  const Case cases[] = {
      {"ab1", 7, 1, 1, 1, 1},
      {"abcdefghij", 0, 0, 2, 1, 1},
      {"Пароль-без-цифр", 0, 0, 2, 0, 0},  // Cyrillic letters count, upper case too
      {"ABC 12 !!!", 0, 0, 0, 0, 0},       // blanks are no special characters, "!" is
      {"abcdefgh12", 0, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    auto r = Change(user, std::string(kFirst), c.password);
    // A password that breaks the composition rules is a successful call with IsValid false, not an
    // error.
    ASSERT_TRUE(r) << c.password << ": " << r.error().Text();
    bool all_met = c.min + c.letters + c.number + c.upper + c.special == 0;
    EXPECT_EQ(r->IsValid, all_met) << c.password;
    EXPECT_EQ(r->Min, c.min) << c.password;
    EXPECT_EQ(r->Letters, c.letters) << c.password;
    EXPECT_EQ(r->Number, c.number) << c.password;
    EXPECT_EQ(r->Upper, c.upper) << c.password;
    EXPECT_EQ(r->Special, c.special) << c.password;
    // When a rule is unmet the old password must still sign in, which shows that nothing was
    // stored.
    EXPECT_EQ(SignsIn("worker", all_met ? c.password : std::string(kFirst)), user) << c.password;
    // Only an accepted password replaces kFirst, and the next case needs kFirst as its old
    // password again.
    if (all_met) One("SELECT auth.set_password($1, $2, 0)::text", db::Args(user, kFirst));
  }
  EXPECT_EQ(pw::response::GoSyntax(pw::response::Change{{false, 1, 0, 0, 0, 0}}),
            "&response.Change{IsValid:false, Min:1, Letters:0, Number:0, Upper:0, Special:0}");
  ResetPolicy();
}

TEST_F(PasswordSuite, RecentPasswordsCannotComeBack) {
  ResetPolicy();
  SetPolicy("max_used_passwords = 3");
  const auto user = Organisation().keeper;
  One("SELECT auth.set_password($1, $2, 0)::text", db::Args(user, "Pass0word"));
  ASSERT_TRUE(Change(user, "Pass0word", "Pass1word"));
  ASSERT_TRUE(Change(user, "Pass1word", "Pass2word"));
  // The current one and the two before it are remembered.
  for (const char* used : {"Pass0word", "Pass1word"}) {
    // The old password given is the current one on both rounds, since a refused change leaves it
    // in place.
    auto again = Change(user, "Pass2word", used);
    ASSERT_FALSE(again) << used;
    EXPECT_EQ(again.error().Text(), "USED_PASSWORD") << used;
  }
  // This moves the window: the three remembered passwords are now Pass3word, Pass2word and
  // Pass1word, and Pass0word has dropped out.
  ASSERT_TRUE(Change(user, "Pass2word", "Pass3word"));
  // Three passwords on, the first one is free again.
  auto old_again = Change(user, "Pass3word", "Pass0word");
  ASSERT_TRUE(old_again) << old_again.error().Text();
  EXPECT_TRUE(old_again->IsValid);
  EXPECT_EQ(SignsIn("keeper", "Pass0word"), user);
  ResetPolicy();
}

TEST_F(PasswordSuite, ResetQueuesTheMailAndTheTokenSetsThePasswordOnce) {
  ResetPolicy();
  SetPolicy("token_lifetime = '2 hours'");
  const auto user = Organisation().worker;
  One("SELECT auth.set_password($1, $2, 0)::text", db::Args(user, kFirst));

  // The worker belongs to the department, yet the head is named here: a reset also reaches users
  // in units below the given one.
  ASSERT_TRUE(Client()->ResetPassword(Organisation().org, Organisation().head, user, Organisation().admin));
  auto mail = Mail();
  ASSERT_EQ(mail.size(), 1u);
  // These names refer into mail, so that vector must stay alive and unchanged while they are used.
  const auto& [envelope, payload] = mail[0];
  EXPECT_TRUE(envelope.contains("CreatedAt"));
  EXPECT_EQ(payload.at("t"), nlohmann::json::array({"worker@example.org"}));
  EXPECT_EQ(payload.at("s"), "Восстановление пароля");
  EXPECT_EQ(payload.at("T"), "password");
  EXPECT_EQ(payload.at("e"), nlohmann::json::array());
  EXPECT_FALSE(payload.contains("i")) << "plain text";
  std::string body = payload.at("b");
  EXPECT_NE(body.find("Анна Петровна"), std::string::npos) << body;
  const std::string token = TokenAfter(body, "https://tolm.example.org");
  // TokenAfter answers "" for a missing or malformed link, so this check covers the link's form as
  // well as the token's length.
  ASSERT_EQ(token.size(), 48u) << body;
  // Both times come from the stored row, so the difference is exactly the policy's 2 hours, 7200
  // seconds, however slow the test runs.
  EXPECT_EQ(One("SELECT round(extract(epoch FROM expires_at - created_at)) FROM password.tokens WHERE user_id = $1",
                db::Args(user)),
            7200u);
  EXPECT_EQ(Text("SELECT count(*) FROM password.tokens WHERE token_digest = $1", db::Args(token)), "0")
      << "only a digest is stored";

  // The next three calls share one token, and their order matters: a weak password and a used one
  // must not spend it, or the valid one after them would fail.
  auto weak = Client()->Confirm(token, "short");
  ASSERT_TRUE(weak) << weak.error().Text();
  EXPECT_FALSE(weak->IsValid);
  EXPECT_GT(weak->Min, 0);

  auto current = Client()->Confirm(token, kFirst);
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().Text(), "USED_PASSWORD");

  auto ok = Client()->Confirm(token, "Brand9new");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(ok->IsValid);
  EXPECT_EQ(SignsIn("worker", "Brand9new"), user);

  // The password is new and valid, so the refusal is due to the spent token; the sign-in below
  // shows that the earlier password still stands.
  auto spent = Client()->Confirm(token, "Other9new");
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().Text(), "INVALID_TOKEN");
  EXPECT_EQ(SignsIn("worker", "Brand9new"), user);
  ResetPolicy();
}

TEST_F(PasswordSuite, TokensExpireAndANewResetReplacesTheOld) {
  ResetPolicy();
  const auto user = Organisation().keeper;
  // Two resets for one user leave two mails queued, and ResetToken takes the later one each time.
  auto first = ResetToken(user, Organisation().store);
  auto second = ResetToken(user, Organisation().store);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  auto replaced = Client()->Confirm(first, "Brand9new");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().Text(), "INVALID_TOKEN");

  // The clock moves past the token's lifetime.
  ASSERT_TRUE(Pool().Exec("UPDATE password.tokens SET expires_at = now() - interval '1 second' WHERE user_id = $1",
                          db::Args(user)));
  // An expired token has an error of its own, while a replaced one is answered like one that was
  // never issued.
  auto late = Client()->Confirm(second, "Brand9new");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "TOKEN_EXPIRED");

  // It has the length and alphabet of a mailed token, so it is not merely malformed.
  auto guessed = Client()->Confirm(std::string(48, '0'), "Brand9new");
  ASSERT_FALSE(guessed);
  EXPECT_EQ(guessed.error().Text(), "INVALID_TOKEN");
}

TEST_F(PasswordSuite, ResetRefusalsQueueNothing) {
  struct Case {
    const char* name;
    std::uint64_t org, subdivision, user;
    const char* error;
  };
  const auto& o = Organisation();
  // Each case has one thing wrong: the keeper works in the store and not the department, the
  // second names another organisation, and the silent user was created with an empty e-mail.
  const Case cases[] = {
      {"user outside the subdivision", o.org, o.dept, o.keeper, "NOT_FOUND"},
      {"user of another organisation", o.org + 100000, o.store, o.keeper, "NOT_FOUND"},
      {"no address to mail to", o.org, o.store, o.silent, "NO_EMAIL"},
  };
  for (const auto& c : cases) {
    auto reset = Client()->ResetPassword(c.org, c.subdivision, c.user, o.admin);
    ASSERT_FALSE(reset) << c.name;
    EXPECT_EQ(reset.error().Text(), c.error) << c.name;
  }
  // SetUp cleared the queue, so an empty one proves that none of the three refusals sent mail.
  EXPECT_TRUE(Mail().empty());
  // Everything here is valid except the last argument, the administrator's id, which must not be
  // 0.
  auto invalid = Client()->ResetPassword(o.org, o.store, o.keeper, 0);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().Text().starts_with("Invalid params"));
}

TEST_F(PasswordSuite, NoMailNoToken) {
  // A queue whose Redis is gone: the reset fails and leaves no token behind.
  lib::redis2::Options dead;
  // Nothing is expected to listen on this local port, and the short timeout keeps the test from
  // hanging should the connection stall.
  dead.Address = "127.0.0.1:1";
  dead.io_timeout = std::chrono::milliseconds(500);
  auto queue = std::make_shared<lib::redis2::mq::Queue>("sendmail", lib::redis2::RedisClient::Open(dead));
  // The shared service is bound to the working queue, so this test calls a server of its own
  // directly, without RPC. The lambda holds a copy of the shared pointer, which keeps the queue
  // alive as long as the server needs it.
  pw::Server server(Pool(), {[queue] { return queue; }, std::string(kPublicUrl)});
  const auto user = Organisation().worker;
  // Earlier tests may have left token rows for this user; without removing them the final count of
  // 0 would not be about this reset.
  ASSERT_TRUE(Pool().Exec("DELETE FROM password.tokens WHERE user_id = $1", db::Args(user)));
  auto reset = server.ResetPassword({Organisation().org, Organisation().dept, user, Organisation().admin});
  ASSERT_FALSE(reset);
  EXPECT_EQ(One("SELECT count(*) FROM password.tokens WHERE user_id = $1", db::Args(user)), 0u);
}

TEST(PasswordMail, LinkJoinsTheBaseAddressOnce) {
  // A base without a closing slash gets one, and a base with several keeps only one, so both forms
  // of the configured address give a usable link.
  EXPECT_EQ(pw::ConfirmLink("http://localhost:8080", "abc"), "http://localhost:8080/password/confirm/abc/");
  EXPECT_EQ(pw::ConfirmLink("https://x.org//", "abc"), "https://x.org/password/confirm/abc/");
}

}  // namespace
