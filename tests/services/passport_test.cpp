// The passport service on a free loopback port over a scratch database, reached through its
// typed client as the web layer does, and through raw calls where the JSON itself matters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/rpc/client.h"
#include "platform/record/json.h"
#include "services/passport/client.h"
#include "services/passport/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace passport = services::passport;
namespace types = services::passport::types;

// Gives each test an organisation with a head subdivision and a department below it. Tests share
// one database, so they must keep to ids derived from org_.
class PassportTest : public testsupport::ServiceSuite<passport::Client> {
 protected:
  PassportTest() : ServiceSuite("passport", &passport::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so without this
    // check the inserts would run with no service or database behind them.
    if (HasFatalFailure() || IsSkipped()) return;

    // Every test gets an organisation of its own: ids 1000 * n and up.
    static std::atomic<std::uint64_t> next{1};
    // The third test gets org_ 3000, head_ 3001 and dept_ 3002, with the paths "3001" and
    // "3001.3002". Offsets such as +77, +500 or +999 used below stay under 4000, where the next
    // test begins.
    const std::uint64_t n = next++;
    org_ = 1000 * n;
    head_ = org_ + 1;
    dept_ = org_ + 2;
    Subdivision(org_, head_, std::to_string(head_));
    Subdivision(org_, dept_, std::to_string(head_) + "." + std::to_string(dept_));
  }

  // This row is all a test has to insert: the blank addresses, codes and bank details read and
  // updated later are there without further steps.
  static void Subdivision(std::uint64_t org, std::uint64_t id, const std::string& path) {
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES ($1, $2, $3, $4::ltree)",
        db::Args(id, org, "S" + std::to_string(id), path));
  }

  // A user created through the service; answers the new id.
  std::uint64_t NewUser(std::uint64_t sub, const std::string& login, const std::string& first = "Иван",
                        const std::string& last = "Петров") {
    types::User u;
    u.OrganizationID = org_;
    u.SubdivisionID = sub;
    // Logins are unique across organisations, so the organisation's id is added: "anna" becomes
    // "anna_3000". The tests can then reuse short names.
    u.Login = login + "_" + std::to_string(org_);
    u.Email = login + "@example.org";
    u.UserFirstname = first;
    u.UserLastname = last;
    u.UserMiddlename = "Сергеевич";
    u.UserJobTitle = "инженер";
    u.UserPhone = "+7 900";
    u.TimezoneID = 3;
    u.ChangerID = 1;
    auto added = client_->AddUser(u);
    EXPECT_TRUE(added) << added.error().Text();
    // AddUser answers no id, so it is looked up by the login, which has just been made unique.
    return std::stoull(Value("SELECT user_id FROM passport.users WHERE user_login = $1", db::Args(u.Login)));
  }

  std::uint64_t org_ = 0, head_ = 0, dept_ = 0;
};

TEST_F(PassportTest, AddUserStoresTheAccountWithItsDocumentAndSignInRows) {
  const auto id = NewUser(dept_, "anna", "Анна", "Смирнова");
  auto user = client_->GetUser(org_, dept_, id);
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->UserID, id);
  EXPECT_EQ(user->UserFirstname, "Анна");
  EXPECT_EQ(user->UserLastname, "Смирнова");
  EXPECT_EQ(user->UserMiddlename, "Сергеевич");
  EXPECT_EQ(user->UserJobTitle, "инженер");
  EXPECT_EQ(user->TimezoneID, 3);
  // Joined to text with ||, a boolean reads true or false, so the four flags run together as
  // "falsefalsefalsefalse". Selected alone, a boolean comes back as t or f, as in the e-mail test.
  EXPECT_EQ(Value("SELECT user_email || ' ' || email_is_confirmed || is_blocked || is_deleted || is_admin"
                  " FROM passport.users WHERE user_id = $1",
                  db::Args(id)),
            "anna@example.org falsefalsefalsefalse");
  // One call makes three rows: the account, its document and the sign-in row in the other schema.
  // Later reads and updates count on the last two being there.
  EXPECT_EQ(Value("SELECT count(*) FROM passport.user_passport WHERE user_id = $1", db::Args(id)), "1");
  EXPECT_EQ(Value("SELECT count(*) FROM auth.users WHERE user_id = $1", db::Args(id)), "1");

  // The same login in any letter case is refused, and so is a subdivision of another organisation.
  types::User again;
  again.OrganizationID = org_;
  again.SubdivisionID = dept_;
  again.Login = "ANNA_" + std::to_string(org_);
  again.ChangerID = 1;
  auto duplicate = client_->AddUser(again);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().Text(), "Пользователь с таким логином уже существует");
  // A fresh login, so the refusal can only come from dept_ not belonging to that organisation.
  again.Login = "someone_" + std::to_string(org_);
  again.OrganizationID = org_ + 999;
  ASSERT_FALSE(client_->AddUser(again));
  // A zero organisation fails the params check, which has a message of its own.
  again.OrganizationID = 0;
  auto invalid = client_->AddUser(again);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "Invalid params: types.User");
}

// Blocking takes the organisation first, deletion and restoring the user first: with three
// different ids, any other order finds no user.
TEST_F(PassportTest, LiveDeletedAndBlockedUsers) {
  const auto id = NewUser(dept_, "boris");
  const auto admin = NewUser(head_, "admin");
  // Reads the row directly, whatever the service would hide, as blocked/deleted/changer:
  // "true/false/17" is a user blocked by 17.
  auto state = [&] {
    return Value("SELECT is_blocked || '/' || is_deleted || '/' || changer_id FROM passport.users WHERE user_id = $1",
                 db::Args(id));
  };

  ASSERT_TRUE(client_->BlockUser(org_, dept_, id, admin));
  EXPECT_EQ(state(), "true/false/" + std::to_string(admin));
  auto blocked = client_->GetUser(org_, dept_, id);
  ASSERT_TRUE(blocked) << "a blocked user is live";
  // The list agrees with the single read: a blocked user is included.
  auto listed = client_->GetUsers(org_, {id});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  ASSERT_TRUE(client_->UnblockUser(org_, dept_, id, admin));
  EXPECT_EQ(state(), "false/false/" + std::to_string(admin));

  ASSERT_TRUE(client_->DeleteUser(org_, dept_, id, admin));
  EXPECT_EQ(state(), "false/true/" + std::to_string(admin));
  // Deletion only marks the row. The service no longer finds the user, while state() above still
  // reads it.
  auto deleted = client_->GetUser(org_, dept_, id);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().Text(), "NOT_FOUND");
  // With both ids asked for, the deleted user is dropped silently and the other one still arrives.
  listed = client_->GetUsers(org_, {id, admin});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().UserID, admin);

  // A deleted user is neither changed nor deleted again, nor blocked.
  types::User change;
  change.UserID = id;
  change.OrganizationID = org_;
  change.SubdivisionID = dept_;
  change.UserLastname = "Другой";
  change.ChangerID = admin;
  EXPECT_THAT(client_->UpdateUser(change), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(client_->DeleteUser(org_, dept_, id, admin),
              testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(client_->BlockUser(org_, dept_, id, admin), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

  // Restoring finds a deleted user only, so repeating it on the live user answers NOT_FOUND.
  ASSERT_TRUE(client_->RestoreUser(org_, dept_, id, admin));
  EXPECT_EQ(state(), "false/false/" + std::to_string(admin));
  EXPECT_TRUE(client_->GetUser(org_, dept_, id));
  EXPECT_THAT(client_->RestoreUser(org_, dept_, id, admin),
              testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

  // The wrong subdivision is no key to the user; nobody blocks or deletes himself.
  EXPECT_THAT(client_->BlockUser(org_, head_, id, admin), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  // The administrator's own organisation and subdivision are given correctly, so the refusal is
  // due to user and changer being the same.
  EXPECT_FALSE(client_->BlockUser(org_, head_, admin, admin));
  EXPECT_FALSE(client_->DeleteUser(org_, head_, admin, admin));
  EXPECT_EQ(Value("SELECT is_blocked || '/' || is_deleted FROM passport.users WHERE user_id = $1", db::Args(admin)),
            "false/false");

  // The functions themselves, called positionally.
  Sql("SELECT passport.delete_user($1, $2, $3, $4)", db::Args(id, org_, dept_, admin));
  EXPECT_EQ(state(), "false/true/" + std::to_string(admin));
  Sql("SELECT passport.restore_user($1, $2, $3, $4)", db::Args(id, org_, dept_, admin));
  Sql("SELECT passport.block_user($1, $2, $3, $4)", db::Args(org_, dept_, id, admin));
  // Blocked and not deleted: this needs the restore and the block both to have found the row, each
  // with its own order of arguments.
  EXPECT_EQ(state(), "true/false/" + std::to_string(admin));
}

TEST_F(PassportTest, GetUserCarriesNeitherLoginNorEmailNorAdminFlag) {
  const auto id = NewUser(dept_, "vera");
  nlohmann::json answer;
  ASSERT_TRUE(Call("Passport.GetUser", {{"u", id}, {"o", org_}, {"s", dept_}}, &answer));
  // The raw answer is checked because a typed record would show a missing key and an empty value
  // alike.
  for (const char* key : {"y", "u", "f"}) EXPECT_FALSE(answer.contains(key)) << key << " in " << answer.dump();
  EXPECT_EQ(answer["g"], 0);
  EXPECT_EQ(answer["q"], id);
  EXPECT_EQ(answer["h"], 3);

  // The subdivision is part of the key, so a request without it is refused and not answered from
  // the other two ids.
  auto invalid = Call("Passport.GetUser", {{"u", id}, {"o", org_}});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "Invalid params: request.GetUser");
}

// The subdivision reads share their key with the subdivisions service: an id no bigint column holds
// is refused with the params, as there, rather than failing in the query.
TEST_F(PassportTest, SubdivisionReadsRefuseAnIdPastBigint) {
  // 2^63 is 9223372036854775808, one more than the largest bigint, yet it fits the unsigned 64-bit
  // id.
  const std::uint64_t past = std::uint64_t{1} << 63;
  for (const char* method : {"GetAddresses", "GetBankingInfo", "GetCodes", "GetCommonInfo", "GetPhones"}) {
    SCOPED_TRACE(method);
    const std::string name = std::string("Passport.") + method;
    const std::string refused = std::string("Invalid params: request.") + method;
    // Each id is tried past the limit while the other is good, so a check of just one of them
    // would be noticed.
    EXPECT_THAT(Call(name, {{"o", org_}, {"s", past}}), testsupport::IsErrorWith(base::Code::kInvalid, refused));
    EXPECT_THAT(Call(name, {{"o", past}, {"s", dept_}}), testsupport::IsErrorWith(base::Code::kInvalid, refused));
    // The good pair passes, which shows that the refusals were about the ids and not about the
    // method name or the keys.
    EXPECT_THAT(Call(name, {{"o", org_}, {"s", dept_}}), testsupport::IsOk());
  }
}

TEST_F(PassportTest, GetUsersAnswersLiveUsersOfTheOrganisationOnly) {
  const auto a = NewUser(head_, "a1");
  const auto b = NewUser(dept_, "b1");
  Subdivision(org_ + 500, org_ + 501, std::to_string(org_ + 501));
  Sql("INSERT INTO passport.users (organization_id, subdivision_id, user_login) VALUES ($1, $2, $3)",
      db::Args(org_ + 500, org_ + 501, "stranger_" + std::to_string(org_)));
  // NewUser works within org_ alone, so the stranger was inserted directly. The highest id is his
  // as long as ids rise with each insert and nobody else inserts in between.
  const auto stranger = std::stoull(Value("SELECT max(user_id) FROM passport.users"));

  // An empty list of ids means no users; it is not read as a missing filter that would bring them
  // all.
  auto none = client_->GetUsers(org_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The stranger and the id that does not exist are left out without an error, so a caller has to
  // compare what came back with what was asked for.
  auto some = client_->GetUsers(org_, {a, b, stranger, 987654321});
  ASSERT_TRUE(some);
  std::vector<std::uint64_t> ids;
  for (const auto& u : *some) {
    ids.push_back(u.UserID);
    EXPECT_FALSE(u.Email.empty());
  }
  // Sorted first, because the test does not rely on the order of the answer.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{a, b}));
}

TEST_F(PassportTest, UpdatesChangeTheNamedFieldsOrAnswerNotFound) {
  const auto id = NewUser(dept_, "gleb");
  // Login, Email and IsAdmin are filled in to show that this call ignores them, while the first
  // name stays empty on purpose.
  types::User change;
  change.UserID = id;
  change.OrganizationID = org_;
  change.SubdivisionID = dept_;
  change.Login = "hijack";
  change.Email = "x@y";
  change.IsAdmin = true;
  change.UserLastname = "Новиков";
  change.TimezoneID = 7;
  change.ChangerID = 42;
  ASSERT_TRUE(client_->UpdateUser(change));
  // Login, e-mail and the administrator flag stay as they were; an empty first name is stored empty.
  EXPECT_EQ(Value("SELECT concat_ws(' ', user_lastname, user_firstname, timezone_id, user_login LIKE 'gleb_%',"
                  " user_email, is_admin, changer_id) FROM passport.users WHERE user_id = $1",
                  db::Args(id)),
            "Новиков  7 t gleb@example.org f 42");

  // An update that reaches no row says so instead of reporting a save.
  change.UserID = 0;
  EXPECT_THAT(client_->UpdateUser(change), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  change.UserID = id;
  // The user exists, but under dept_. All three ids have to match, and a mismatch looks the same
  // as a missing user.
  change.SubdivisionID = head_;
  EXPECT_THAT(client_->UpdateUser(change), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

TEST_F(PassportTest, ChangedEmailIsUnconfirmedUntilConfirmed) {
  const auto id = NewUser(dept_, "dina");
  const auto confirmed = [&] {
    return Value("SELECT email_is_confirmed FROM passport.users WHERE user_id = $1", db::Args(id));
  };
  // A new user starts unconfirmed, so the address is confirmed first; otherwise the reset caused
  // by the change could not be seen.
  ASSERT_TRUE(client_->ConfirmEmail(org_, dept_, id, 1));
  EXPECT_EQ(confirmed(), "t");

  types::UserEmail email{
      .UserID = id, .OrganizationID = org_, .SubdivisionID = dept_, .Email = "new@example.org", .ChangerID = 5};
  ASSERT_TRUE(client_->UpdateUserEmail(email));
  auto read = client_->GetUserEmail(org_, dept_, id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Email, "new@example.org");
  // The changer 5 was stored but is not given back; the read leaves it at zero.
  EXPECT_EQ(read->ChangerID, 0u);
  EXPECT_EQ(confirmed(), "f");
  // Sign-in reads the same fact negated through its own function, so the change must be visible
  // there too.
  EXPECT_EQ(Value("SELECT email_is_not_confirmed FROM auth.session_user($1)", db::Args(id)), "t");

  ASSERT_TRUE(client_->ConfirmEmail(org_, dept_, id, 5));
  EXPECT_EQ(Value("SELECT email_is_not_confirmed FROM auth.session_user($1)", db::Args(id)), "f");

  email.SubdivisionID = head_;
  EXPECT_THAT(client_->UpdateUserEmail(email), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(client_->ConfirmEmail(org_, head_, id, 5), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

// Account texts reach the store only as one line within their bounds: a line break in an
// address would add headers to the mail sent to it. Nothing is cut.
TEST_F(PassportTest, AccountTextsAreOneLineWithinTheirBounds) {
  const auto id = NewUser(dept_, "lena");
  // A snapshot of five account fields. It is compared at the end, so a refused update that still
  // wrote one of them would be found.
  const std::string before = Value(
      "SELECT concat_ws('|', user_login, user_email, user_lastname, user_job_title, user_phone)"
      " FROM passport.users WHERE user_id = $1",
      db::Args(id));
  // Repeats a piece, not a byte: "ж" takes two bytes in UTF-8, so 64 of them are 128 bytes and
  // still pass. The bound therefore counts characters. The long address is 244 letters and the 12
  // of "@example.org", 256 in all.
  auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    std::function<void(types::User&)> change;
    bool valid;
  } cases[] = {
      {"an address with a header after a line break",
       [](types::User& u) { u.Email = "lena@example.org\r\nBcc: all@example.org"; }, false},
      {"an address with a tab", [](types::User& u) { u.Email = "lena\t@example.org"; }, false},
      {"a login with a line feed", [](types::User& u) { u.Login += "\n"; }, false},
      {"a last name of 65 letters", [&](types::User& u) { u.UserLastname = repeat("ж", 65); }, false},
      {"a last name of 64 letters", [&](types::User& u) { u.UserLastname = repeat("ж", 64); }, true},
      {"a job title of 256 characters", [&](types::User& u) { u.UserJobTitle = repeat("j", 256); }, false},
      {"a phone of 101 characters", [&](types::User& u) { u.UserPhone = repeat("1", 101); }, false},
      {"an address of 256 characters", [&](types::User& u) { u.Email = repeat("e", 244) + "@example.org"; }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    types::User add;
    add.OrganizationID = org_;
    add.SubdivisionID = dept_;
    // The counter gives each case a login of its own, such as "bounds1_3000", so an earlier
    // account cannot cause a refusal as a duplicate.
    add.Login = "bounds" + std::to_string(++n) + "_" + std::to_string(org_);
    add.Email = "bounds@example.org";
    add.UserFirstname = "Имя";
    add.ChangerID = 1;
    // Kept from before the change, because one case appends a line feed to the login. The LIKE
    // pattern below starts with this text and would find the row with or without that ending.
    const std::string login = add.Login;
    c.change(add);
    auto added = client_->AddUser(add);
    const std::string stored =
        Value("SELECT count(*) FROM passport.users WHERE user_login LIKE $1", db::Args(login + "%"));
    if (c.valid) {
      EXPECT_TRUE(added) << added.error().Text();
      EXPECT_EQ(stored, "1");
      continue;
    }
    EXPECT_THAT(added, testsupport::IsErrorWith(base::Code::kInvalid, "Invalid params: types.User"));
    EXPECT_EQ(stored, "0");

    // The same texts refused on a change of the account.
    types::User update = add;
    update.UserID = id;
    EXPECT_FALSE(client_->UpdateUser(update));
    types::UserEmail email{
        .UserID = id, .OrganizationID = org_, .SubdivisionID = dept_, .Email = add.Email, .ChangerID = 1};
    // Just the cases that spoil the address belong here. In the others it is a good one, so the
    // call would succeed, change the user's address and break the comparison after the loop.
    if (add.Email != "bounds@example.org") {
      EXPECT_THAT(client_->UpdateUserEmail(email),
                  testsupport::IsErrorWith(base::Code::kInvalid, "Invalid params: types.UserEmail"));
    }
  }
  EXPECT_EQ(Value("SELECT concat_ws('|', user_login, user_email, user_lastname, user_job_title, user_phone)"
                  " FROM passport.users WHERE user_id = $1",
                  db::Args(id)),
            before);
}

TEST_F(PassportTest, PassportDatesTravelAsDayMonthYear) {
  const auto id = NewUser(dept_, "egor");
  types::UserPassport doc{.UserID = id,
                          .OrganizationID = org_,
                          .SubdivisionID = dept_,
                          .PassportSeries = "4510",
                          .PassportNumber = "123456",
                          .PassportIssueDate = "31.12.2015",
                          .PassportIssuedBy = "ОВД Тверского района",
                          .ChangerID = 9};

  // A new user has a document row without a date.
  auto empty = client_->GetUserPassport(org_, dept_, id);
  // A missing date reads as an empty string and is not an error.
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(empty->PassportIssueDate, "");

  ASSERT_TRUE(client_->UpdateUserPassport(doc));
  // The cast shows what the column holds, independent of the service's own rewriting on the way
  // out.
  EXPECT_EQ(Value("SELECT passport_issue_date::text FROM passport.user_passport WHERE user_id = $1", db::Args(id)),
            "2015-12-31");
  auto read = client_->GetUserPassport(org_, dept_, id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->PassportIssueDate, "31.12.2015");
  EXPECT_EQ(read->PassportSeries, "4510");
  EXPECT_EQ(read->PassportIssuedBy, "ОВД Тверского района");

  struct Case {
    std::string date;
    bool stored;
    std::string read_back;
  };
  // The first date has different day and month, so swapping them would show. "31.02.2015" has the
  // right form and becomes 2015-02-31, a day that does not exist; the word is passed on unchanged
  // and is no date at all.
  for (const Case& c : std::vector<Case>{{"01.02.2003", true, "01.02.2003"},
                                         {"2004-05-06", true, "06.05.2004"},  // passed on as it is
                                         {"", true, ""},                      // clears the date
                                         {"31.02.2015", false, ""},
                                         {"завтра", false, ""}}) {
    doc.PassportIssueDate = c.date;
    auto saved = client_->UpdateUserPassport(doc);
    EXPECT_EQ(saved.has_value(), c.stored) << c.date;
    if (!saved) {
      // The row exists, so a bad date must come back as a different error from a missing user.
      EXPECT_NE(saved.error().Text(), "NOT_FOUND") << c.date;
      continue;
    }
    // Each saved date is read back through the service, which answers day.month.year whichever
    // form was sent.
    EXPECT_EQ(client_->GetUserPassport(org_, dept_, id)->PassportIssueDate, c.read_back) << c.date;
  }

  // Without a document row: the read is NOT_FOUND and so is the update.
  Sql("DELETE FROM passport.user_passport WHERE user_id = $1", db::Args(id));
  EXPECT_THAT(client_->GetUserPassport(org_, dept_, id), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(client_->UpdateUserPassport(doc), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

TEST_F(PassportTest, TrustedAddresses) {
  const auto id = NewUser(dept_, "zoya");
  // The preset text survives only if the call writes nothing, which tells "no result" from a null
  // or an empty array.
  nlohmann::json answer = "untouched";
  ASSERT_TRUE(Call("Passport.GetUserTrustedIP", {{"u", id}, {"o", org_}, {"s", dept_}}, &answer));
  EXPECT_EQ(answer, "untouched") << "an empty list travels as no result";
  auto none = client_->GetUserTrustedIP(org_, dept_, id);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  const std::vector<std::string> list{"10.0.0.7", "192.168.1.1", "::1"};
  ASSERT_TRUE(client_->UpdateUserTrustedIP(org_, dept_, id, list, 4));
  EXPECT_EQ(client_->GetUserTrustedIP(org_, dept_, id).value(), list);
  // The list belongs to the sign-in row, so the changer is recorded in auth.users and not on the
  // account.
  EXPECT_EQ(Value("SELECT changer_id FROM auth.users WHERE user_id = $1", db::Args(id)), "4");

  // Entries that are no address would corrupt the stored list or lock the user out.
  for (const std::string bad : {"10.0.0.7,10.0.0.8", "{1.2.3.4}", "1.2.3.4 ", "\"x\"", "", "example.org"}) {
    auto refused = client_->UpdateUserTrustedIP(org_, dept_, id, {bad}, 4);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().Text(), "Invalid params: request.UpdateUserTrustedIP");
  }
  // After all the refusals the stored list is whole, so none of them wrote a part.
  EXPECT_EQ(client_->GetUserTrustedIP(org_, dept_, id).value(), list);

  // Here an empty list clears what is stored; for UpdateAddresses an empty list changes nothing.
  ASSERT_TRUE(client_->UpdateUserTrustedIP(org_, dept_, id, {}, 4));
  EXPECT_TRUE(client_->GetUserTrustedIP(org_, dept_, id)->empty());

  EXPECT_THAT(client_->UpdateUserTrustedIP(org_, head_, id, list, 4),
              testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  ASSERT_TRUE(client_->DeleteUser(org_, dept_, id, 4));
  EXPECT_THAT(client_->GetUserTrustedIP(org_, dept_, id), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

// --- Subdivision data ---

types::Address Addr(std::string type, std::string city) {
  // Only the type and the city vary. Organisation, subdivision and changer stay unset, since the
  // client's update call fills them in.
  types::Address a;
  a.Type = std::move(type);
  a.City = std::move(city);
  a.CountryID = 643;
  a.Street = "Ленина";
  a.House = "1";
  a.PostalCode = "101000";
  a.OKATO = "45";
  return a;
}

TEST_F(PassportTest, AddressesComeJuridicalPhysicalPostal) {
  // Stored in another order than they are answered.
  ASSERT_TRUE(client_->UpdateAddresses(
      org_, dept_, 3,
      {Addr("postal_address", "Тверь"), Addr("juridical_address", "Москва"), Addr("physical_address", "Казань")}));
  auto list = client_->GetAddresses(org_, dept_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // Sent as postal, juridical, physical and answered as juridical, physical, postal: the order
  // comes from the type and not from the update.
  EXPECT_EQ((*list)[0].Type, "juridical_address");
  EXPECT_EQ((*list)[0].City, "Москва");
  EXPECT_EQ((*list)[1].City, "Казань");
  EXPECT_EQ((*list)[2].City, "Тверь");
  EXPECT_EQ((*list)[2].CountryID, 643);

  nlohmann::json answer;
  ASSERT_TRUE(Call("Passport.GetAddresses", {{"o", org_}, {"s", dept_}}, &answer));
  ASSERT_EQ(answer.size(), 3u);
  // An update sends the organisation, the subdivision and the changer under these keys; a read
  // leaves them out.
  for (const char* key : {"q", "w", "p"}) EXPECT_FALSE(answer[0].contains(key)) << key;

  // The client puts its own organisation, subdivision and changer into every element.
  auto stray = Addr("juridical_address", "Самара");
  // All three are wrong on purpose. The arguments of the call below must win, which the changer 8
  // in place of 77 confirms.
  stray.OrganizationID = org_ + 1;
  stray.SubdivisionID = head_;
  stray.ChangerID = 77;
  ASSERT_TRUE(client_->UpdateAddresses(org_, dept_, 8, {stray}));
  EXPECT_EQ(client_->GetAddresses(org_, dept_)->front().City, "Самара");
  EXPECT_EQ(Value("SELECT changer_id FROM passport.addresses WHERE subdivision_id = $1 AND type = 'juridical_address'",
                  db::Args(dept_)),
            "8");
  // The head subdivision named in the stray record was not written: its address row is there with
  // an empty city.
  EXPECT_EQ(client_->GetAddresses(org_, head_)->front().City, "");

  // An unknown subdivision has no addresses: an empty list, sent as null.
  answer = "untouched";
  ASSERT_TRUE(Call("Passport.GetAddresses", {{"o", org_}, {"s", org_ + 77}}, &answer));
  EXPECT_EQ(answer, "untouched");
}

TEST_F(PassportTest, AddressUpdateIsAllOrNothing) {
  ASSERT_TRUE(client_->UpdateAddresses(org_, dept_, 3, {Addr("juridical_address", "Москва")}));
  ASSERT_TRUE(client_->UpdateAddresses(org_, dept_, 3, {})) << "an empty list changes nothing";

  // A type outside the three never reaches the database.
  nlohmann::json bad =
      nlohmann::json::array({{{"q", org_}, {"w", dept_}, {"e", "juridical_address"}, {"t", "Омск"}, {"p", 3}},
                             {{"q", org_}, {"w", dept_}, {"e", "home_address"}, {"t", "Омск"}, {"p", 3}}});
  // The first element is valid, yet the whole call is refused. The raw call is used so that the
  // array goes out exactly as written here.
  auto refused = Call("Passport.UpdateAddresses", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Invalid params: types.Addresses");

  // The second address finds no row (a subdivision without addresses): the first is undone.
  nlohmann::json half =
      nlohmann::json::array({{{"q", org_}, {"w", dept_}, {"e", "juridical_address"}, {"t", "Омск"}, {"p", 3}},
                             {{"q", org_}, {"w", org_ + 77}, {"e", "postal_address"}, {"t", "Омск"}, {"p", 3}}});
  auto failed = Call("Passport.UpdateAddresses", half);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "NOT_FOUND");
  // Still the old city: the first update had succeeded with "Омск" before the second found no row,
  // and was rolled back with it.
  EXPECT_EQ(client_->GetAddresses(org_, dept_)->front().City, "Москва");

  // A database refusal in the second statement is undone the same way.
  Sql("ALTER TABLE passport.addresses ADD CONSTRAINT no_test_city CHECK (city <> 'Запрет')");
  auto refused_by_db =
      client_->UpdateAddresses(org_, dept_, 3, {Addr("juridical_address", "Омск"), Addr("postal_address", "Запрет")});
  // Dropped before the checks, because a failing ASSERT leaves the test at once and would leave
  // the constraint in place for later tests.
  Sql("ALTER TABLE passport.addresses DROP CONSTRAINT no_test_city");
  ASSERT_FALSE(refused_by_db);
  // The constraint's name in the text shows that the database refused the row, not the params
  // check.
  EXPECT_NE(refused_by_db.error().Text().find("no_test_city"), std::string::npos) << refused_by_db.error().Text();
  EXPECT_EQ(client_->GetAddresses(org_, dept_)->front().City, "Москва");
}

TEST_F(PassportTest, Phones) {
  types::Phone phone;
  phone.OrganizationID = org_;
  phone.SubdivisionID = dept_;
  phone.Title = "Приёмная";
  phone.Code = "495";
  phone.Number = "1234567";
  // Asks for a primary phone; the read below shows that adding one does not honour it.
  phone.IsPrimary = true;
  phone.ChangerID = 2;
  ASSERT_TRUE(client_->AddPhone(phone));
  phone.Title = "Склад";
  phone.IsPrimary = false;
  ASSERT_TRUE(client_->AddPhone(phone));
  phone.Title = "";
  EXPECT_THAT(client_->AddPhone(phone), testsupport::IsError("Invalid params: types.Phone"));

  nlohmann::json answer;
  ASSERT_TRUE(Call("Passport.GetPhones", {{"o", org_}, {"s", dept_}}, &answer));
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_FALSE(answer[0].contains("o")) << "a new phone is never primary";
  EXPECT_FALSE(answer[0].contains("p"));
  EXPECT_EQ(answer[0]["r"], "Приёмная");

  auto phones = client_->GetPhones(org_, dept_);
  ASSERT_TRUE(phones);
  ASSERT_EQ(phones->size(), 2u);
  // Copies, so they stay valid when phones is assigned again further down.
  auto first = (*phones)[0], second = (*phones)[1];

  // The second phone is no phone of this subdivision: the first keeps its number.
  first.Number = "7654321";
  // An id that does not exist, placed second, so the first update has already run when the call
  // fails.
  second.PhoneID = 987654321;
  auto failed = client_->UpdatePhones(org_, dept_, 2, {first, second});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "NOT_FOUND");
  // The old number is back, so the phones of one call are saved together or not at all.
  EXPECT_EQ(client_->GetPhones(org_, dept_)->front().Number, "1234567");

  ASSERT_TRUE(client_->DeletePhone(org_, dept_, first.PhoneID, 2));
  phones = client_->GetPhones(org_, dept_);
  ASSERT_EQ(phones->size(), 1u);
  EXPECT_EQ(phones->front().Title, "Склад");
  ASSERT_TRUE(client_->UpdatePhones(org_, dept_, 2, {first})) << "a deleted phone's row is still updated";
  // Number and flag joined as text: the new number was written and the row is still marked
  // deleted.
  EXPECT_EQ(Value("SELECT number || is_deleted FROM passport.phones WHERE phone_id = $1", db::Args(first.PhoneID)),
            "7654321true");
  EXPECT_THAT(client_->DeletePhone(org_, head_, first.PhoneID, 2),
              testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

TEST_F(PassportTest, CodesAndBankDetails) {
  types::Codes codes{.OrganizationID = org_,
                     .SubdivisionID = dept_,
                     .INN = "",
                     .KPP = "770101001",
                     .OGRN = "1027700132195",
                     .IKO = "X1",
                     .ChangerID = 6};
  ASSERT_TRUE(client_->UpdateCodes(codes)) << "an empty INN passes";
  codes.INN = "7707083893";
  ASSERT_TRUE(client_->UpdateCodes(codes));
  // The last digit of a ten-digit INN is a check digit. For 770708389 the weighted sum is 267, and
  // 267 mod 11 is 3, so the number ending in 3 passes and this one, ending in 4, does not.
  codes.INN = "7707083894";
  EXPECT_THAT(client_->UpdateCodes(codes), testsupport::IsError("Invalid params: types.Codes"));

  nlohmann::json answer;
  ASSERT_TRUE(Call("Passport.GetCodes", {{"o", org_}, {"s", dept_}}, &answer));
  EXPECT_EQ(answer["o"], "1027700132195");
  EXPECT_EQ(answer["q"], org_);
  EXPECT_EQ(answer["i"], "7707083893");
  EXPECT_EQ(answer["ik"], "X1");

  types::BankingInfo bank{.OrganizationID = org_,
                          .SubdivisionID = dept_,
                          .NameOfBank = "Банк",
                          .BIK = "044525225",
                          .KS = "301",
                          .RS = "407",
                          .ChangerID = 6};
  ASSERT_TRUE(client_->UpdateBankingInfo(bank));
  auto read = client_->GetBankingInfo(org_, dept_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->NameOfBank, "Банк");
  // The code is text throughout; as a number it would lose its leading zero.
  EXPECT_EQ(read->BIK, "044525225");

  // A subdivision without rows: reads and updates are NOT_FOUND.
  EXPECT_THAT(client_->GetBankingInfo(org_, org_ + 77), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(client_->GetCodes(org_, org_ + 77), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  bank.SubdivisionID = org_ + 77;
  EXPECT_THAT(client_->UpdateBankingInfo(bank), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  codes.SubdivisionID = org_ + 77;
  // The record still holds the number with the wrong check digit. It is emptied so that the params
  // pass and the missing row is what gets reported.
  codes.INN = "";
  EXPECT_THAT(client_->UpdateCodes(codes), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

TEST_F(PassportTest, CommonInformation) {
  types::CommonInfo info{.OrganizationID = org_,
                         .SubdivisionID = dept_,
                         .Name = "Отдел",
                         .FullName = "Отдел закупок",
                         .TimeZoneID = 4,
                         .LegalFormID = 0,
                         .SmallMediumBusinessesID = 2,
                         .ConfigurationPropertyID = 0,
                         .ChangerID = 3};
  ASSERT_TRUE(client_->UpdateCommonInfo(info));
  nlohmann::json answer;
  ASSERT_TRUE(Call("Passport.GetCommonInfo", {{"o", org_}, {"s", dept_}}, &answer));
  EXPECT_EQ(answer["w"], "Отдел");
  EXPECT_EQ(answer["e"], "Отдел закупок");
  EXPECT_EQ(answer["y"], 4);
  EXPECT_EQ(answer["i"], 2);
  // The two ids that were set to zero are left out of the answer and not sent as 0.
  EXPECT_FALSE(answer.contains("u"));
  EXPECT_FALSE(answer.contains("o"));

  info.Name = "";
  EXPECT_THAT(client_->UpdateCommonInfo(info), testsupport::IsError("Invalid params: types.CommonInfo"));
  // A valid name again, so the next refusal is about the organisation alone.
  info.Name = "X";
  info.OrganizationID = org_ + 1;
  EXPECT_THAT(client_->UpdateCommonInfo(info), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(client_->GetCommonInfo(org_ + 1, dept_), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

TEST(PassportIssueDate, OnlyDayMonthYearIsRewritten) {
  // Two digits, two digits and four digits with dots are turned round. Other texts pass unchanged,
  // even "1.12.2015", and are left for the database to judge.
  EXPECT_EQ(services::passport::IssueDateForDatabase("31.12.2015"), "2015-12-31");
  EXPECT_EQ(services::passport::IssueDateForDatabase("1.12.2015"), "1.12.2015");
  EXPECT_EQ(services::passport::IssueDateForDatabase("31-12-2015"), "31-12-2015");
  EXPECT_EQ(services::passport::IssueDateForDatabase(""), "");
}

TEST(PassportSUser, ReadsFromAJsonColumn) {
  types::SUser author;
  ASSERT_TRUE(author.Scan(R"({"q": 5, "w": 1, "e": 2, "o": "Анна", "h": 3})"));
  EXPECT_EQ(author.UserID, 5u);
  EXPECT_EQ(author.UserFirstname, "Анна");
  // nullopt stands for an SQL NULL, which is refused and not read as an empty user.
  EXPECT_THAT(author.Scan(std::nullopt), testsupport::IsError("Incompatible type for users"));
  EXPECT_FALSE(author.Scan("{broken"));
  EXPECT_EQ(author.UserID, 5u) << "a failed read leaves the record as it was";
}

}  // namespace
