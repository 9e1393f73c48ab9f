// The users service on a free loopback port over a scratch database, through its typed client.
//
//   root ── dept (head: boss) ── team (no head)
//        └─ other
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/rpc/client.h"
#include "platform/record/json.h"
#include "services/users/client.h"
#include "services/users/server.h"
#include "support/service.h"

namespace {

namespace users = services::users;

// Gives every test its own organisation holding the four subdivisions drawn above. Tests write
// rows straight into the tables by SQL and read them back through the service, so the expectations
// rest on the ids kept here and the ones `User` returns.
class UsersTest : public testsupport::ServiceSuite<users::Client> {
 protected:
  UsersTest() : ServiceSuite("users", &users::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    // A fatal failure or a skip inside the base SetUp leaves only that function. Without this
    // check the inserts below would run even though the base set-up had failed.
    if (HasFatalFailure() || IsSkipped()) return;

    // The counter outlives the fixture object, so each test in the process takes the next block of
    // a thousand ids. The first gets organisation 101000 with root 101001 and team 101003, the
    // second gets 102000, and rows left by one test stay outside the other's organisation.
    static std::atomic<std::uint64_t> next{1};
    org_ = 100000 + 1000 * next++;
    root_ = org_ + 1;
    dept_ = org_ + 2;
    team_ = org_ + 3;
    other_ = org_ + 4;
    // A path lists the ids from the root down, joined by dots: dept is "101001.101002" and team
    // "101001.101002.101003". The subtree of a subdivision is thus every path that begins with its
    // own.
    const std::string r = std::to_string(root_), d = r + "." + std::to_string(dept_);
    Subdivision(root_, "Головная", r);
    Subdivision(dept_, "Отдел", d);
    Subdivision(team_, "Группа", d + "." + std::to_string(team_));
    Subdivision(other_, "Филиал", r + "." + std::to_string(other_));
  }

  // The name is bound once and used twice: the full name is the name plus " полностью", so "Отдел"
  // gives "Отдел полностью", which the test of users by id expects. The path is bound as text and
  // cast to ltree in the statement.
  void Subdivision(std::uint64_t id, const std::string& name, const std::string& path) {
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
        " subdivision_full_name, subdivision_path) VALUES ($1, $2, $3, $3 || ' полностью', $4::ltree)",
        db::Args(id, org_, name, path));
  }

  // Adds a user and returns the id the database gave it. The organisation is appended to the
  // login, so two tests may both ask for "member" and get "member.101000" and "member.102000". A
  // middle name or e-mail that is not given is stored as an empty string, not NULL.
  std::uint64_t User(std::uint64_t sub, const std::string& login, const std::string& first, const std::string& last,
                     const std::string& middle = "", const std::string& email = "") {
    auto rows = Pool().Exec(
        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname,"
        " user_middlename, user_email) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING user_id",
        db::Args(org_, sub, login + "." + std::to_string(org_), first, last, middle, email));
    EXPECT_TRUE(rows) << rows.error().Text();
    return std::stoull(std::string(*(*rows)[0]["user_id"]));
  }

  // Calls the service for this test's organisation, with the arguments ordered by how often tests
  // change them. A filter of 0 means no filter, and the default page of 50 rows holds more users
  // than a test here creates, so one call returns them all.
  base::Result<users::response::PersonalUsersList> List(std::uint64_t root, std::string_view query = "",
                                                        bool deleted = false, std::uint64_t filter = 0,
                                                        std::uint64_t rows = 50, std::uint64_t page = 1) {
    return client_->GetPersonalUsersList(org_, root, deleted, query, filter, rows, page);
  }

  // Keeps the order and any repeats of the reply, so a test can check positions, and a user listed
  // twice makes a comparison fail.
  static std::vector<std::uint64_t> Ids(const users::response::PersonalUsersList& list) {
    std::vector<std::uint64_t> out;
    for (const auto& u : list.Users.Items) out.push_back(u.UserID);
    return out;
  }

  // Works on its own copy. Both sides of a comparison go through it where the order of the reply
  // is not what is being tested.
  static std::vector<std::uint64_t> Sorted(std::vector<std::uint64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::uint64_t org_ = 0, root_ = 0, dept_ = 0, team_ = 0, other_ = 0;
};

TEST_F(UsersTest, ListsTheSubtreeAndItsSubdivisions) {
  const auto chief = User(root_, "chief", "Пётр", "Главный");
  const auto clerk = User(dept_, "clerk", "Анна", "Клеркова");
  const auto member = User(team_, "member", "Олег", "Рядовой");
  const auto away = User(other_, "away", "Яна", "Далёкая");
  const auto gone = User(team_, "gone", "Ушедший", "Бывший");
  // Deletion and blocking differ: the deleted user drops out of the ordinary list, while the
  // blocked one stays in it and is only marked.
  Sql("UPDATE passport.users SET is_deleted = true WHERE user_id = $1", db::Args(gone));
  Sql("UPDATE passport.users SET is_blocked = true WHERE user_id = $1", db::Args(member));

  auto whole = List(root_);
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_EQ(whole->Total, 4u);
  EXPECT_EQ(Sorted(Ids(*whole)), Sorted({chief, clerk, member, away}));

  // From dept down there are only dept and team, so the chief in the parent and the user in the
  // sibling branch are both left out.
  auto dept = List(dept_);
  ASSERT_TRUE(dept);
  EXPECT_EQ(dept->Total, 2u);
  EXPECT_EQ(Sorted(Ids(*dept)), Sorted({clerk, member}));
  ASSERT_EQ(dept->Subdivisions.Items.size(), 2u);
  EXPECT_EQ(dept->Subdivisions.Items[0].SubdivisionID, dept_);
  // The level counts from the top of the organisation, not from the subdivision asked for: dept
  // has two ids in its path and so level 2, even though it is the root of this request.
  EXPECT_EQ(dept->Subdivisions.Items[0].Level, 2);
  EXPECT_EQ(dept->Subdivisions.Items[1].Name, "Группа");
  EXPECT_EQ(dept->Subdivisions.Items[1].Level, 3);

  // The filter narrows the users to one subdivision; the subdivisions still span the subtree.
  auto team = List(dept_, "", false, team_);
  ASSERT_TRUE(team);
  EXPECT_EQ(Ids(*team), std::vector<std::uint64_t>{member});
  EXPECT_EQ(team->Subdivisions.Items.size(), 2u);
  EXPECT_TRUE(team->Users.Items[0].IsBlocked);
  EXPECT_EQ(team->Users.Items[0].SubdivisionName, "Группа");
  // A filter outside the root's subtree shows nobody.
  auto outside = List(dept_, "", false, other_);
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->Total, 0u);

  // The deleted flag lists deleted users only.
  auto deleted = List(root_, "", true);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(Ids(*deleted), std::vector<std::uint64_t>{gone});
  EXPECT_TRUE(deleted->Users.Items[0].IsDeleted);

  // Another organisation's root shows nothing; an empty page is an empty array.
  nlohmann::json answer;
  // The reply is kept as raw JSON because the check is about its exact shape: a null or a missing
  // key in place of an empty array must fail the comparison.
  lib::rpc::client::ResultSink sink{&answer, [](void* t, const nlohmann::json& r) -> base::Result<> {
                                      *static_cast<nlohmann::json*>(t) = r;
                                      return {};
                                    }};
  // The root exists but belongs to this test's organisation, while the request names organisation
  // 1. Test organisations start at 101000, so the two cannot coincide.
  ASSERT_TRUE(rpc_->Call("Users.GetPersonalUsersList",
                         R"({"o": 1, "s": )" + std::to_string(root_) + R"(, "l": {"l": 10}})", &sink));
  EXPECT_EQ(answer, (nlohmann::json{{"u", nlohmann::json::array()}, {"t", 0}, {"s", nlohmann::json::array()}}));
}

TEST_F(UsersTest, SearchTakesWordsInOrderAndLiterally) {
  const auto ivan = User(dept_, "ivanov", "Иван", "Петров", "", "");  // no middle name, no e-mail
  // This login and the next differ only where one has "_": were it a wildcard, "a_b" would find
  // both. Likewise only the next user's e-mail holds "%", which as a wildcard would find all four.
  const auto under = User(dept_, "a_b", "Ольга", "Сидорова", "Олеговна", "olga@example.org");
  const auto plain = User(dept_, "axb", "Мария", "Иванова", "Ивановна", "m%x@example.org");
  const auto slash = User(dept_, "back\\slash", "Борис", "Борисов");

  struct Case {
    std::string query;
    std::vector<std::uint64_t> found;
  };
  // Each query runs against the same four users. "ив пет" becomes "%ив%пет%" and fits "Иван
  // Петров", while "пет ив" needs "ив" somewhere after "Пет" and finds nobody.
  for (const Case& c : std::vector<Case>{
           {"ив пет", {ivan}},        // first name, then last name
           {"пет ив", {}},            // the other order does not match
           {"ИВАН  ПЕТРОВ", {ivan}},  // letter case and repeated spaces do not matter
           {"иван", {ivan, plain}},   // Иван; Иванова, Ивановна
           {"a_b", {under}},          // "_" is no wildcard
           {"%", {plain}},            // "%" is no wildcard either
           {"m%x", {plain}},
           {"back\\slash", {slash}},   // nor is "\" an escape
           {"olga@example", {under}},  // e-mail is searched
           {"", {ivan, under, plain, slash}},
       }) {
    auto list = List(dept_, c.query);
    ASSERT_TRUE(list) << c.query << ": " << list.error().Text();
    EXPECT_EQ(Sorted(Ids(*list)), Sorted(c.found)) << c.query;
    EXPECT_EQ(list->Total, c.found.size()) << c.query;
  }

  // The pattern builder is checked directly: words are lower-cased and joined by "%", and the
  // special characters of LIKE get a backslash. A query of spaces alone gives an empty pattern,
  // not a lone "%".
  EXPECT_EQ(users::SearchPattern(" Ив  пет "), "%ив%пет%");
  EXPECT_EQ(users::SearchPattern("a_%\\"), "%a\\_\\%\\\\%");
  EXPECT_EQ(users::SearchPattern("   "), "");
}

TEST_F(UsersTest, HeadsComeAfterTheirStaffAndHeadlessSubdivisionsLast) {
  // By last name the head would come first of all and the team's member second. Finding them third
  // and fourth shows that the rule about heads outranks the alphabet.
  const auto boss = User(dept_, "boss", "Босс", "Ааронов");
  const auto staff1 = User(dept_, "staff1", "Сотрудник", "Яковлев");
  const auto staff2 = User(dept_, "staff2", "Сотрудник", "Борисов");
  const auto member = User(team_, "member", "Участник", "Абрамов");
  Sql("UPDATE subdivisions.subdivisions SET shef_id = $1 WHERE subdivision_id = $2", db::Args(boss, dept_));

  auto list = List(dept_);
  ASSERT_TRUE(list);
  const auto ids = Ids(*list);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(Sorted({ids[0], ids[1]}), Sorted({staff1, staff2}));
  EXPECT_EQ(ids[2], boss);
  EXPECT_TRUE(list->Users.Items[2].IsShef);
  EXPECT_FALSE(list->Users.Items[0].IsShef);
  EXPECT_EQ(ids[3], member);
  EXPECT_FALSE(list->Users.Items[3].IsShef);
}

TEST_F(UsersTest, PagesKeepTheFullTotal) {
  std::vector<std::uint64_t> all;
  for (int i = 0; i < 7; ++i) all.push_back(User(dept_, "p" + std::to_string(i), "Имя", "Фамилия" + std::to_string(i)));

  std::vector<std::uint64_t> seen;
  // Seven users at three a page make pages of 3, 3 and 1, and each page must still report 7 in
  // total. Comparing the sorted ids catches both a user missed between pages and one shown twice.
  for (std::uint64_t page : {1, 2, 3}) {
    auto list = List(dept_, "", false, 0, 3, page);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Total, 7u);
    for (auto id : Ids(*list)) seen.push_back(id);
  }
  EXPECT_EQ(Sorted(seen), Sorted(all)) << "the pages together hold every user once";

  // Page 0 is answered as page 1. Page 4 would start after nine users, so it is empty but keeps
  // the total.
  auto zero = List(dept_, "", false, 0, 3, 0);
  auto one = List(dept_, "", false, 0, 3, 1);
  EXPECT_EQ(Ids(*zero), Ids(*one));
  auto past = List(dept_, "", false, 0, 3, 4);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->Users.Items.empty());
  EXPECT_EQ(past->Total, 7u);

  // A page size outside the accepted range is refused with an error, not trimmed to fit. The same
  // goes for a root of 0 and for a query of 300 characters below.
  for (std::uint64_t rows : {0, 1000}) {
    auto refused = List(dept_, "", false, 0, rows, 1);
    ASSERT_FALSE(refused) << rows;
    EXPECT_EQ(refused.error().Text(), "Invalid params: request.GetPersonalUsersList");
  }
  EXPECT_FALSE(client_->GetPersonalUsersList(org_, 0, false, "", 0, 10, 1));
  EXPECT_FALSE(List(dept_, std::string(300, 'a')));
}

TEST_F(UsersTest, GroupsAndRolesByName) {
  const auto id = User(dept_, "rights", "Роман", "Правов");
  // One statement creates the role and the group and gives their new ids to the user. The extra
  // role id 999999 has no role behind it, and the list must leave it out instead of showing an
  // empty name.
  auto made = Pool().Exec(
      "WITH R AS (INSERT INTO rights.roles (organization_id, role_name) VALUES ($1, 'Закупщик') RETURNING role_id),"
      " G AS (INSERT INTO rights.groups (organization_id, group_name) VALUES ($1, 'Отдел закупок') RETURNING group_id)"
      " UPDATE passport.users SET user_roles = ARRAY[(SELECT role_id FROM R), 999999],"
      " user_groups = ARRAY[(SELECT group_id FROM G)] WHERE user_id = $2",
      db::Args(org_, id));
  ASSERT_TRUE(made) << made.error().Text();
  auto list = List(dept_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Users.Items.size(), 1u);
  EXPECT_EQ(list->Users.Items[0].GroupsList, std::vector<std::string>{"Отдел закупок"});
  EXPECT_EQ(list->Users.Items[0].RolesList, std::vector<std::string>{"Закупщик"});
}

TEST_F(UsersTest, UsersByIdAndOptions) {
  const auto a = User(dept_, "a", "Анна", "Аннова", "Андреевна", "a@example.org");
  const auto b = User(team_, "b", "Борис", "Борисов");
  Sql("UPDATE passport.users SET is_deleted = true WHERE user_id = $1", db::Args(b));

  auto found = client_->GetUsersById({a, b, 987654321});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u) << "deleted users are included, unknown ids skipped";
  for (const auto& u : *found) {
    // The order of the reply is not part of the check, so the loop looks for the user by id.
    if (u.UserID != a) continue;
    EXPECT_EQ(u.SubdivisionName, "Отдел");
    EXPECT_EQ(u.SubdivisionFullName, "Отдел полностью");
    EXPECT_EQ(u.Email, "a@example.org");
  }

  EXPECT_EQ(client_->GetElementLabels(a), (std::vector<std::string>{"Аннова", "Анна", "Андреевна"}));
  EXPECT_TRUE(client_->GetElementLabels(987654321).empty());

  // The limit counts the ids as sent, repeats included: 199 copies of one id pass and the 200th is
  // refused. An empty list is refused too.
  std::vector<std::uint64_t> many(199, a);
  EXPECT_TRUE(client_->GetUsersById(many));
  many.push_back(a);
  auto refused = client_->GetUsersById(many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Invalid params: request.GetUsersById");
  EXPECT_FALSE(client_->GetUsersById({}));

  auto options = client_->GetElementOptions(org_);
  ASSERT_TRUE(options);
  std::vector<std::uint64_t> ids;
  for (const auto& o : *options) ids.push_back(o.UserID);
  // Called without further arguments, the options include the deleted user as well.
  EXPECT_EQ(Sorted(ids), Sorted({a, b}));
  // A limit keeps the earliest users, the same ones on every call.
  auto first = client_->GetElementOptions(org_, 1);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].UserID, std::min(a, b));
}

// The options go from the rows into the reply unread: the text is the one their records write,
// empty names left out and "<", ">", "&" escaped; a failure of the rows fails the call.
TEST_F(UsersTest, OptionsAreWrittenAsTheirRecords) {
  // The names hold the characters that need escaping, both the HTML ones and the quote and
  // backslash of JSON. The second user has empty names, which must not appear in the reply.
  const auto marked = User(dept_, "marked", "<b>", "Ли & Ко", "\"Т\"\\", "");
  const auto bare = User(team_, "bare", "", "Безымянный", "", "");
  std::string reply;
  // The second handler copies the reply's text, since the checks below compare it character by
  // character. The parsed form is ignored.
  lib::rpc::client::ResultSink sink{&reply, [](void*, const nlohmann::json&) -> base::Result<> { return {}; },
                                    [](void* t, std::string_view text) {
                                      *static_cast<std::string*>(t) = std::string(text);
                                      return true;
                                    }};
  // With a limit the users come by id.
  ASSERT_TRUE(rpc_->Call("Users.GetElementOptions", R"({"o": )" + std::to_string(org_) + R"(, "l": 10})", &sink));
  using services::users::response::Option;
  const std::vector<Option> expected = {
      {.UserID = marked,
       .OrganizationID = org_,
       .SubdivisionID = dept_,
       .UserFirstname = "<b>",
       .UserLastname = "Ли & Ко",
       .UserMiddlename = "\"Т\"\\"},
      {.UserID = bare, .OrganizationID = org_, .SubdivisionID = team_, .UserLastname = "Безымянный"},
  };
  EXPECT_EQ(reply, R"({"r":)" + record::MarshalString(expected) + "}");
  // The comparison above uses the record writer on its expected side, so a change in that writer
  // would alter both sides alike. These literals pin down the text itself.
  EXPECT_NE(reply.find(R"("o":"\u003cb\u003e","p":"Ли \u0026 Ко","a":"\"Т\"\\"})"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"({"q":)" + std::to_string(bare) + R"(,"w":)" + std::to_string(org_) + R"(,"e":)" +
                       std::to_string(team_) + R"(,"p":"Безымянный"})"),
            std::string::npos)
      << reply;

  // Read back through the client, the same options.
  auto options = client_->GetElementOptions(org_, 10);
  ASSERT_TRUE(options) << options.error().Text();
  EXPECT_EQ(record::MarshalString(*options), record::MarshalString(expected));

  // An organisation without users answers an empty list, not a missing one.
  reply.clear();
  // Ids of test organisations are a thousand apart, so adding 999 names one that no test uses. The
  // reply is cleared first so that the earlier text cannot be mistaken for this answer.
  ASSERT_TRUE(rpc_->Call("Users.GetElementOptions", R"({"o": )" + std::to_string(org_ + 999) + "}", &sink));
  EXPECT_EQ(reply, R"({"r":[]})");
}

TEST_F(UsersTest, OptionsForWorkLeaveDeletedUsersOut) {
  const auto live = User(dept_, "live", "Анна", "Живая");
  const auto blocked = User(team_, "blocked", "Борис", "Заблокированный");
  const auto gone = User(team_, "gone", "Вера", "Удалённая");
  Sql("UPDATE passport.users SET is_blocked = true WHERE user_id = $1", db::Args(blocked));
  Sql("UPDATE passport.users SET is_deleted = true WHERE user_id = $1", db::Args(gone));
  // A limit of 0 means no limit. The blocked user is expected in every row, as only deletion takes
  // a user out of the options.
  struct Case {
    std::string name;
    std::uint64_t limit;
    bool skip_deleted;
    std::vector<std::uint64_t> ids;
  } cases[] = {
      {"every user", 0, false, {live, blocked, gone}},
      {"deleted left out", 0, true, {live, blocked}},
      // The limit counts the users offered, not the deleted ones passed over.
      {"deleted left out before the limit", 2, true, {live, blocked}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = client_->GetElementOptions(org_, c.limit, c.skip_deleted);
    ASSERT_TRUE(options) << options.error().Text();
    std::vector<std::uint64_t> ids;
    for (const auto& o : *options) ids.push_back(o.UserID);
    EXPECT_EQ(Sorted(ids), Sorted(c.ids));
  }
}

}  // namespace
