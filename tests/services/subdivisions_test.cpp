// The subdivisions service on a free loopback port over a scratch database, through its typed
// client: the tree reads, the user lists, moves and deletions with their refusals, the unit
// information for the option loaders, and the safeguards around the bridge token.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/rpc/net.h"
#include "services/subdivisions/api.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"
#include "support/matchers.h"
#include "support/service.h"
#include "support/stderr_tap.h"

namespace {

namespace subdiv = services::subdivisions;
using nlohmann::json;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// Methods whose answer carries a bridge token never pass a relay of outside requests.
static_assert(!subdiv::api::Api::Relayable("GetSubdivisionToken"));
static_assert(!subdiv::api::Api::Relayable("GetSubdivisionInfo"));
static_assert(!subdiv::api::Api::Relayable("GetTop"));
static_assert(!subdiv::api::Api::Relayable("GetHead"));
static_assert(!subdiv::api::Api::Relayable("EditSubdivisionFormData"));
static_assert(!subdiv::api::Api::Relayable("EditHeadFormData"));
// The counterpart of the checks above: methods whose answers hold no token may be relayed. These
// are compile-time checks, so changing the set breaks the build rather than a test run.
static_assert(subdiv::api::Api::Relayable("GetChild") && subdiv::api::Api::Relayable("GetSubdivisionLabels"));
// A name the API does not know is refused as well, so a mistyped name cannot open the relay.
static_assert(!subdiv::api::Api::Relayable("NoSuchMethod"));

// The head and unit a have different tokens, so a test can tell whose token an answer carries.
constexpr std::string_view kHeadToken = "head-bridge-token-5d1c";
constexpr std::string_view kUnitToken = "unit-bridge-token-9e2b";

// The unit ids of a list of units or of form units.
template <class U>
std::vector<std::uint64_t> UnitIds(const std::vector<U>& units) {
  // Order and duplicates are kept, so comparing the result with an expected list checks the
  // sorting too.
  std::vector<std::uint64_t> ids;
  for (const auto& u : units) ids.push_back(u.SubdivisionID);
  return ids;
}

std::vector<std::uint64_t> UserIds(const std::vector<subdiv::response::User>& users) {
  std::vector<std::uint64_t> ids;
  for (const auto& u : users) ids.push_back(u.UserID);
  return ids;
}

// One organisation's tree, built afresh for every test with ids of equal length, so that tree
// order is creation order:
//
//   head "Головная"            chief head_chief_ (works here), token kHeadToken
//   ├── a "Бухгалтерия"        chief a_chief_ (works here), token kUnitToken
//   │   ├── a1 "Расчёты"       a1_user_, a1_gone_ (deleted)
//   │   └── a2 "Касса"         nobody
//   ├── b "Филиал"             b_blocked_ (blocked)
//   └── d "Архив" (deleted)    d_gone_ (deleted), who was its chief
//
// and a second organisation whose head has one deleted unit and no chief.
class SubdivisionsTest : public testsupport::ServiceSuite<subdiv::Client> {
 protected:
  // The base suite gets the service's name and its InitServer; the tests then use client_ for
  // typed calls and Call for raw JSON.
  SubdivisionsTest() : ServiceSuite("subdivisions", &subdiv::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    static std::atomic<std::uint64_t> block{1};
    // Starts a new block of head ids for each test: the first test's heads come just after
    // 1'001'000, the next test's after 1'002'000. Having seven digits throughout matters because
    // paths are compared label by label as text, where "10" would sort before "9".
    Sql("SELECT setval('subdivisions.organization_id_seq', $1)", db::Args(1'000'000 + 1'000 * block++));

    org_ = Organisation("Головная");
    // Both names hold one number, since a head shares its organisation's id. Tests write org_ or
    // head_ depending on the role meant.
    head_ = org_;
    dept_ =
        Id("INSERT INTO subdivisions.types (organization_id, type_name, subdivision_type)"
           " VALUES ($1, 'Отдел', 'structural_subdivision') RETURNING type_id",
           db::Args(org_));
    branch_ =
        Id("INSERT INTO subdivisions.types (organization_id, type_name, subdivision_type, type_description)"
           " VALUES ($1, 'Филиал', 'separate_division', 'Обособленное') RETURNING type_id",
           db::Args(org_));
    // The order of these calls fixes the order expected from the tree reads: head, a, a1, a2, b.
    a_ = Unit(head_, dept_, "Бухгалтерия");
    a1_ = Unit(a_, dept_, "Расчёты");
    a2_ = Unit(a_, dept_, "Касса");
    b_ = Unit(head_, branch_, "Филиал");
    // Created live like the others, because its user and chief have to be attached before it is
    // deleted below.
    d_ = Unit(head_, dept_, "Архив");

    head_chief_ = User(head_, "Анна", "Главная");
    a_chief_ = User(a_, "Борис", "Счётов");
    a1_user_ = User(a1_, "Вера", "Расчётова");
    a1_gone_ = User(a1_, "Глеб", "Ушедший");
    b_blocked_ = User(b_, "Дина", "Закрытая");
    d_gone_ = User(d_, "Егор", "Архивный");
    // Comes before the deletion of d: as the deletion test shows, a unit with a live user is
    // refused.
    Sql("UPDATE passport.users SET is_deleted = true WHERE user_id IN ($1, $2)", db::Args(a1_gone_, d_gone_));
    Sql("UPDATE passport.users SET is_blocked = true WHERE user_id = $1", db::Args(b_blocked_));
    // Chief and token are written straight to the table, so the setup does not depend on the
    // update methods under test.
    Sql("UPDATE subdivisions.subdivisions SET shef_id = $2, bridge_token = $3 WHERE subdivision_id = $1",
        db::Args(head_, head_chief_, kHeadToken));
    Sql("UPDATE subdivisions.subdivisions SET shef_id = $2, bridge_token = $3 WHERE subdivision_id = $1",
        db::Args(a_, a_chief_, kUnitToken));
    // The deleted unit keeps a recorded chief. The chief lookup must pass over him, and the forms
    // test checks where he is offered again.
    Sql("UPDATE subdivisions.subdivisions SET shef_id = $2 WHERE subdivision_id = $1", db::Args(d_, d_gone_));
    Sql("SELECT subdivisions.delete_subdivision(organization_id => $1, subdivision_id => $2, changer_id => 1)",
        db::Args(org_, d_));

    org2_ = Organisation("Другая");
    head2_ = org2_;
    const auto type2 =
        Id("INSERT INTO subdivisions.types (organization_id, type_name, subdivision_type)"
           " VALUES ($1, 'Цех', 'structural_subdivision') RETURNING type_id",
           db::Args(org2_));
    x2_ = Unit(head2_, type2, "Закрытый цех");
    // Leaves the second organisation's head with a deleted unit as its sole child, the case where
    // the top list and the child list disagree.
    Sql("SELECT subdivisions.delete_subdivision(organization_id => $1, subdivision_id => $2, changer_id => 1)",
        db::Args(org2_, x2_));
    // A live user who heads nothing, so the second organisation has people and still no chief.
    other_user_ = User(head2_, "Жанна", "Чужая");
  }

  static std::uint64_t Id(const std::string& sql, const db::Params& params = {}) {
    const std::string v = Value(sql, params);
    EXPECT_NE(v, "<none>") << sql;
    return v == "<none>" ? 0 : std::stoull(v);
  }

  // A head as the seed makes it: one id for the organisation and its head.
  static std::uint64_t Organisation(const std::string& name) {
    // The sequence is read once, in the WITH part, and that one number becomes the unit id, the
    // organisation id and the single label of the path. Calling nextval for each column would give
    // three different numbers.
    return Id(
        "WITH ids AS (SELECT nextval('subdivisions.organization_id_seq') AS o)"
        " INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
        " subdivision_path, is_head) SELECT o, o, $1, text2ltree(o::text), true FROM ids RETURNING organization_id",
        db::Args(name));
  }

  // A unit under a live parent, through the stored function.
  static std::uint64_t Unit(std::uint64_t parent, std::uint64_t type, const std::string& name) {
    // The organisation is taken from the parent's row, so the two cannot disagree. A parent that
    // does not exist gives no row, which Id reports as a failure. The zeros leave chief, legal
    // form and the other optional references unset.
    return Id(
        "SELECT subdivisions.add_subdivision(subdivision_type_id => $1, subdivision_name => $2,"
        " subdivision_full_name => $2 || ' полностью', organization_id => S.organization_id, shef_id => 0,"
        " legal_form_id => 0, small_medium_businesses_id => 0, configuration_property_id => 0, parent_id => $3,"
        " changer_id => 1, email => '') FROM subdivisions.subdivisions S WHERE S.subdivision_id = $3",
        db::Args(type, name, parent));
  }

  static std::uint64_t User(std::uint64_t unit, const std::string& first, const std::string& last) {
    // Shared by all tests of the process, so logins, and the e-mail addresses made from them, do
    // not repeat.
    static std::atomic<int> login{0};
    return Id(
        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname,"
        " user_middlename, user_email) SELECT S.organization_id, S.subdivision_id, $2, $3, $4, 'Отчество', $2"
        " || '@example.org' FROM subdivisions.subdivisions S WHERE S.subdivision_id = $1 RETURNING user_id",
        db::Args(unit, "sub-user-" + std::to_string(login++), first, last));
  }

  static std::string Path(std::uint64_t unit) {
    return Value("SELECT subdivision_path::text FROM subdivisions.subdivisions WHERE subdivision_id = $1",
                 db::Args(unit));
  }

  // Every unit and user row as text, to show that a refused call changed nothing.
  static std::string Snapshot() {
    // The rows of each table are joined in id order, so equal data gives equal text. The tokens
    // and all organisations are included, which lets a test catch a change to a unit it never
    // named. It costs a full read of three tables.
    return Value(
        "SELECT (SELECT string_agg(concat_ws('|', subdivision_id, organization_id, subdivision_type_id,"
        " subdivision_name, subdivision_full_name, subdivision_path, parent_id, shef_id, bridge_token, email,"
        " is_deleted, legal_form_id, small_medium_businesses_id, configuration_property_id), ';'"
        " ORDER BY subdivision_id) FROM subdivisions.subdivisions) || '#' ||"
        " (SELECT string_agg(concat_ws('|', user_id, subdivision_id, is_deleted), ';' ORDER BY user_id)"
        " FROM passport.users) || '#' ||"
        " (SELECT string_agg(concat_ws('|', type_id, type_name, subdivision_type, type_description, is_deleted),"
        " ';' ORDER BY type_id) FROM subdivisions.types)");
  }

  // The unit as its edit form loads it, ready to be saved back.
  subdiv::types::Subdivision Loaded(std::uint64_t unit) {
    auto form = client_->EditSubdivisionFormData(org_, unit);
    EXPECT_THAT(form, IsOk());
    // Copies the unit part out of the larger form record; the form's lists of types, users and
    // units are dropped. If loading failed, an empty record is returned after the failure has been
    // recorded.
    subdiv::types::Subdivision u =
        form ? static_cast<const subdiv::types::Subdivision&>(*form) : subdiv::types::Subdivision{};
    // An update without a changer is refused as invalid, so one is filled in here.
    u.ChangerID = a_chief_;
    return u;
  }

  // The names follow the chart above. All are 0 until SetUp has built the tree, and 0 is no valid
  // id.
  std::uint64_t org_ = 0, head_ = 0, dept_ = 0, branch_ = 0, a_ = 0, a1_ = 0, a2_ = 0, b_ = 0, d_ = 0;
  std::uint64_t head_chief_ = 0, a_chief_ = 0, a1_user_ = 0, a1_gone_ = 0, b_blocked_ = 0, d_gone_ = 0;
  std::uint64_t org2_ = 0, head2_ = 0, x2_ = 0, other_user_ = 0;
};

TEST_F(SubdivisionsTest, TopAndChildrenCarryTheirFlagsInTreeOrder) {
  auto top = client_->GetTop(org_);
  ASSERT_THAT(top, IsOk());
  ASSERT_EQ(UnitIds(*top), (std::vector<std::uint64_t>{head_, a_, b_})) << "the deleted unit is left out";
  const auto& head = (*top)[0];
  EXPECT_TRUE(head.IsHead);
  // Levels count from the head as 1, so its children are at 2.
  EXPECT_EQ(head.Level, 1);
  // A head made by the fixture has no type row. The answer still fills the type fields, with 0,
  // "HEAD" and "-".
  EXPECT_EQ(head.TypeID, 0u);
  EXPECT_EQ(head.TypeName, "HEAD");
  EXPECT_EQ(head.Type, "-");
  EXPECT_EQ(head.ShefID, head_chief_);
  EXPECT_EQ(head.ShefLastname, "Главная");
  EXPECT_EQ(head.BridgeToken, kHeadToken);
  EXPECT_TRUE(head.IsDir);
  EXPECT_FALSE(head.CanDelete);
  const auto& a = (*top)[1];
  EXPECT_EQ(a.Level, 2);
  EXPECT_EQ(a.TypeID, dept_);
  EXPECT_EQ(a.TypeName, "Отдел");
  EXPECT_EQ(a.Type, "structural_subdivision");
  EXPECT_EQ(a.FullName, "Бухгалтерия полностью");
  EXPECT_EQ(a.ShefFirstname, "Борис");
  EXPECT_TRUE(a.IsDir);
  EXPECT_FALSE(a.CanDelete);
  // Unit b has no units below it, so it is no directory, yet its one user keeps it from being
  // deletable. The two flags are independent.
  EXPECT_FALSE((*top)[2].IsDir);
  EXPECT_FALSE((*top)[2].CanDelete) << "a blocked user is a live user";

  auto head_only = client_->GetHead(org_);
  ASSERT_THAT(head_only, IsOk());
  EXPECT_EQ(head_only->SubdivisionID, org_) << "the head carries its organisation's id";
  EXPECT_EQ(head_only->BridgeToken, kHeadToken);

  // Direct children only: a1 and a2, which lie under a, are absent.
  auto children = client_->GetChild(org_, head_);
  ASSERT_THAT(children, IsOk());
  ASSERT_EQ(UnitIds(*children), (std::vector<std::uint64_t>{a_, b_}));
  EXPECT_TRUE((*children)[0].IsDir);
  EXPECT_EQ((*children)[0].ShefID, a_chief_);
  EXPECT_EQ((*children)[0].BridgeToken, "") << "a branch carries no token";
  EXPECT_EQ((*children)[1].TypeName, "Филиал");
  EXPECT_EQ((*children)[1].ShefID, 0u);

  children = client_->GetChild(org_, a_);
  ASSERT_THAT(children, IsOk());
  ASSERT_EQ(UnitIds(*children), (std::vector<std::uint64_t>{a1_, a2_}));
  EXPECT_FALSE((*children)[0].CanDelete) << "a1 has a live user";
  EXPECT_TRUE((*children)[1].CanDelete);
  EXPECT_FALSE((*children)[1].IsDir);

  // Only deleted units below: is_dir in the top list counts them, the branch has none.
  top = client_->GetTop(org2_);
  ASSERT_THAT(top, IsOk());
  ASSERT_EQ(UnitIds(*top), (std::vector<std::uint64_t>{head2_}));
  EXPECT_TRUE((*top)[0].IsDir);
  EXPECT_THAT(client_->GetChild(org2_, head2_), testing::Optional(testing::IsEmpty()));
  EXPECT_THAT(client_->GetChild(org_, d_), testing::Optional(testing::IsEmpty())) << "a deleted parent";
  EXPECT_THAT(client_->GetChild(org2_, a_), testing::Optional(testing::IsEmpty())) << "another organisation's unit";

  // The whole tree depth first: each unit is followed by everything below it, so a1 and a2 stand
  // between a and b.
  auto all = client_->GetSubdivisions(org_);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(UnitIds(*all), (std::vector<std::uint64_t>{head_, a_, a1_, a2_, b_}));
  std::vector<int> levels;
  for (const auto& u : *all) levels.push_back(u.Level);
  EXPECT_EQ(levels, (std::vector<int>{1, 2, 3, 3, 2}));
  auto options = client_->GetElementOptions(org_);
  ASSERT_THAT(options, IsOk());
  ASSERT_EQ(options->size(), 5u);
  EXPECT_EQ((*options)[2].SubdivisionID, a1_);
  EXPECT_EQ((*options)[2].Name, "Расчёты");
  EXPECT_EQ((*options)[2].Level, 3);
  // The unit itself comes first, then its subtree.
  EXPECT_THAT(
      client_->GetSubdivisionsDown(org_, a_),
      testing::Optional(testing::ResultOf(UnitIds<subdiv::types::Subdivision>, testing::ElementsAre(a_, a1_, a2_))));
  // The first test's head is 1'001'001, so this asks for 1'002'000, the last number before the
  // next test's heads. No organisation has it.
  EXPECT_THAT(client_->GetHead(org_ + 999), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

TEST_F(SubdivisionsTest, TheTokenTravelsOnlyInTheMethodsThatNeedIt) {
  json top, children;
  // Goes past the typed client to see the bare JSON, where "o" is the organisation, "s" the unit
  // and "bt" the token.
  ASSERT_THAT(Call("Subdivisions.GetTop", {{"o", org_}}, &top), IsOk());
  EXPECT_EQ(top[0]["bt"], std::string(kHeadToken));
  ASSERT_THAT(Call("Subdivisions.GetChild", {{"o", org_}, {"s", head_}}, &children), IsOk());
  // The key itself must be missing; an empty "bt" would fail as well.
  for (const auto& row : children) EXPECT_FALSE(row.contains("bt")) << row.dump();

  // The edit form's lists take the keys of level, head flag and is_dir.
  json form;
  ASSERT_THAT(Call("Subdivisions.EditSubdivisionFormData", {{"o", org_}, {"u", a_}}, &form), IsOk());
  ASSERT_TRUE(form["p"].is_array() && form["a"].is_array() && form["s"].is_array()) << form.dump();
  auto keys = [](const json& item) {
    std::vector<std::string> out;
    for (const auto& [key, value] : item.items()) out.push_back(key);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The full set of keys is compared, so an extra field fails the test just as a missing one does.
  EXPECT_EQ(keys(form["p"].at(0)), (std::vector<std::string>{"p", "w", "y"}));
  EXPECT_EQ(keys(form["a"].at(0)), (std::vector<std::string>{"e", "q"}));
  EXPECT_EQ(keys(form["s"].at(0)), (std::vector<std::string>{"f", "l", "m", "u"}));
  // The edit form does carry the token, which is why that method is among those closed to the
  // relay.
  EXPECT_EQ(form["bt"], std::string(kUnitToken));
  // The key "i" holds the parent's id here.
  EXPECT_EQ(form["i"], head_);
}

TEST_F(SubdivisionsTest, ShefIsTheNearestHeadPersonAtOrAbove) {
  struct Case {
    std::string what;
    std::uint64_t org, unit, shef;
  };
  // The search walks up from the unit to the first chief. a1 has none, so its parent's is taken; b
  // has none, so the head's is. Unit d does have a recorded chief, but unit and chief are deleted,
  // so the answer is again the head's.
  for (const Case& c : std::vector<Case>{{"the unit's own", org_, a_, a_chief_},
                                         {"the parent's", org_, a1_, a_chief_},
                                         {"the head's", org_, b_, head_chief_},
                                         {"the head itself", org_, head_, head_chief_},
                                         {"above a deleted unit", org_, d_, head_chief_}}) {
    auto shef = client_->GetShef(c.org, c.unit);
    ASSERT_THAT(shef, IsOk()) << c.what;
    EXPECT_EQ(shef->UserID, c.shef) << c.what;
  }
  auto shef = client_->GetShef(org_, a1_);
  ASSERT_THAT(shef, IsOk());
  EXPECT_EQ(shef->SubdivisionID, a_) << "the head person's own unit";
  EXPECT_EQ(shef->SubdivisionName, "Бухгалтерия");
  EXPECT_EQ(shef->UserMiddlename, "Отчество");
  // The second organisation has a live user, but being in the head unit does not make him its
  // chief.
  EXPECT_THAT(client_->GetShef(org2_, head2_), IsErrorWith(base::Code::kNotFound, "NOT_FOUND")) << "nobody heads";
  // The unit exists in the first organisation; asked for under the second, it must look missing.
  EXPECT_THAT(client_->GetShef(org2_, a1_), IsErrorWith(base::Code::kNotFound, "NOT_FOUND")) << "a foreign unit";
}

TEST_F(SubdivisionsTest, UserListsPageByUserId) {
  auto own = client_->GetSubdivisionUsers(org_, a1_, "", 999, 1);
  ASSERT_THAT(own, IsOk());
  // Deleted users are counted and listed, marked by IsDeleted.
  EXPECT_EQ(own->Total, 2u);
  ASSERT_EQ(UserIds(own->Users.Items), (std::vector<std::uint64_t>{a1_user_, a1_gone_}));
  EXPECT_TRUE(own->Users.Items[1].IsDeleted);
  EXPECT_EQ(own->Users.Items[0].SubdivisionName, "Расчёты");
  EXPECT_EQ(own->Users.Items[0].Email,
            Value("SELECT user_email FROM passport.users WHERE user_id = $1", db::Args(a1_user_)));
  EXPECT_FALSE(own->Users.Items[0].IsShef);

  // A deleted unit: its users are counted, none is shown.
  auto gone = client_->GetSubdivisionUsers(org_, d_, "", 999, 1);
  ASSERT_THAT(gone, IsOk());
  EXPECT_EQ(gone->Total, 1u);
  EXPECT_THAT(gone->Users.Items, testing::IsEmpty());

  // One row a page: every user once, in id order; page 0 is page 1.
  std::vector<std::uint64_t> seen;
  // Three users at one row a page: pages 1 to 3 give one each and page 4 gives none, while the
  // total stays 3. Collecting the ids over all pages shows that none is skipped or repeated at a
  // page border.
  for (std::uint64_t page = 1; page <= 4; ++page) {
    auto one = client_->GetUsersDown(org_, a_, "", 1, page);
    ASSERT_THAT(one, IsOk());
    EXPECT_EQ(one->Total, 3u);
    for (const auto& u : one->Users.Items) seen.push_back(u.UserID);
  }
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{a_chief_, a1_user_, a1_gone_}));
  auto first = client_->GetUsersDown(org_, a_, "", 1, 0);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(UserIds(first->Users.Items), (std::vector<std::uint64_t>{a_chief_}));
  EXPECT_TRUE(first->Users.Items[0].IsShef) << "heads the own unit";

  auto up = client_->GetUsersUp(org_, a1_, "", 999, 1);
  ASSERT_THAT(up, IsOk());
  // Upwards means the unit and the units on its way to the head: one user in the head, one in a
  // and two in a1 make 4. The users of b and d are on other branches.
  EXPECT_EQ(UserIds(up->Users.Items), (std::vector<std::uint64_t>{head_chief_, a_chief_, a1_user_, a1_gone_}));
  EXPECT_EQ(up->Total, 4u);
  // A unit of another organisation gives an empty list, not an error.
  auto foreign = client_->GetUsersDown(org2_, a_, "", 999, 1);
  ASSERT_THAT(foreign, IsOk());
  EXPECT_EQ(foreign->Total, 0u);
  EXPECT_THAT(foreign->Users.Items, testing::IsEmpty());

  // The row count may be 1 to 999, and these are the nearest values outside. The refusal names the
  // request type, which shows that the parameter check made it and not the query.
  for (std::uint64_t rows : {0u, 1000u}) {
    EXPECT_THAT(client_->GetSubdivisionUsers(org_, a1_, "", rows, 1),
                IsErrorWith(base::Code::kInvalid, "Invalid params: request.GetSubdivisionUsers"))
        << rows;
    EXPECT_THAT(client_->GetUsersDown(org_, a1_, "", rows, 1),
                IsErrorWith(base::Code::kInvalid, "Invalid params: request.GetUsersDown"))
        << rows;
    EXPECT_THAT(client_->GetUsersUp(org_, a1_, "", rows, 1),
                IsErrorWith(base::Code::kInvalid, "Invalid params: request.GetUsersUp"))
        << rows;
  }
}

TEST_F(SubdivisionsTest, ANewParentMovesTheWholeSubtree) {
  // Starts from the unit as stored, so the update changes nothing but the fields set below.
  subdiv::types::Subdivision a = Loaded(a_);
  a.ParentID = b_;
  a.BridgeToken = "";  // as the edit form sends it: the stored token stays
  ASSERT_THAT(client_->UpdateSubdivision(a), IsOk());

  // Moving a under b leaves b's own path as it was, so it can serve as the expected prefix.
  const std::string b_path = Path(b_);
  EXPECT_EQ(Path(a_), b_path + "." + std::to_string(a_));
  // A path is the chain of ids from the head down. The move must rewrite the paths of the units
  // below a too, or reads by subtree would still find them in the old place.
  EXPECT_EQ(Path(a1_), b_path + "." + std::to_string(a_) + "." + std::to_string(a1_));
  EXPECT_THAT(client_->GetChild(org_, head_),
              testing::Optional(testing::ResultOf(UnitIds<subdiv::types::Subdivision>, testing::ElementsAre(b_))));
  auto down = client_->GetSubdivisionsDown(org_, b_);
  ASSERT_THAT(down, IsOk());
  EXPECT_EQ(UnitIds(*down), (std::vector<std::uint64_t>{b_, a_, a1_, a2_}));
  // Head 1, b 2, a 3, a2 4: the levels follow the new paths.
  EXPECT_EQ((*down)[3].Level, 4);
  EXPECT_THAT(client_->GetSubdivisionToken(org_, a_), testing::Optional(std::string(kUnitToken)));
  // a2 is still under a after the move, so a's chief is still the nearest.
  EXPECT_THAT(client_->GetShef(org_, a2_),
              testing::Optional(testing::Field(&subdiv::response::User::UserID, a_chief_)));

  // Moves the unit back and this time gives a token, which replaces the stored one.
  a.ParentID = head_;
  a.BridgeToken = "replaced-token";
  ASSERT_THAT(client_->UpdateSubdivision(a), IsOk());
  EXPECT_EQ(Path(a2_), Path(head_) + "." + std::to_string(a_) + "." + std::to_string(a2_));
  EXPECT_THAT(client_->GetSubdivisionToken(org_, a_), testing::Optional(std::string("replaced-token")));
}

TEST_F(SubdivisionsTest, NoCycleEntersTheTree) {
  // The edit form never offers the unit's own subtree, nor deleted units.
  auto form = client_->EditSubdivisionFormData(org_, a_);
  ASSERT_THAT(form, IsOk());
  std::vector<std::uint64_t> offered;
  for (const auto& u : form->Subdivisions.Items) offered.push_back(u.SubdivisionID);
  // Of the five live units, a, a1 and a2 are out because each would put a below itself.
  EXPECT_EQ(offered, (std::vector<std::uint64_t>{head_, b_}));

  const std::string before = Snapshot();
  struct Case {
    std::string what;
    std::uint64_t unit, parent;
    base::Code code;
    std::string text;
  };
  // A unit named as its own parent is caught by the parameter check, with nothing but the record
  // to look at. The other cases need the stored tree and come back as INVALID_PARENT, among them
  // an existing unit sent without a parent.
  for (const Case& c : std::vector<Case>{
           {"its child", a_, a1_, base::Code::kInvalid, "INVALID_PARENT"},
           {"its grandchild", a_, a2_, base::Code::kInvalid, "INVALID_PARENT"},
           {"a deleted unit", a_, d_, base::Code::kInvalid, "INVALID_PARENT"},
           {"another organisation's unit", a_, head2_, base::Code::kInvalid, "INVALID_PARENT"},
           {"no parent", a_, 0, base::Code::kInvalid, "INVALID_PARENT"},
           {"itself", a_, a_, base::Code::kInvalid, "Invalid params: types.Subdivision"},
           {"a parent for the head", head_, b_, base::Code::kInvalid, "INVALID_PARENT"},
       }) {
    subdiv::types::Subdivision u = Loaded(c.unit);
    u.ParentID = c.parent;
    // Matters for the case of the head: with the flag cleared its record looks like an ordinary
    // unit's, so the refusal has to come from the stored row.
    u.IsHead = false;
    // An empty token would keep the stored one and hide a partial write. With this value, any
    // write shows up in the snapshot.
    u.BridgeToken = "must-not-be-stored";
    EXPECT_THAT(client_->UpdateSubdivision(u), IsErrorWith(c.code, c.text)) << c.what;
  }
  EXPECT_EQ(Snapshot(), before);

  // Two moves at once that would close a loop together: the second sees the first. A few
  // rounds, so that the calls overlap in the database at least once.
  for (int round = 0; round < 20; ++round) {
    // Loaded anew and put back under the head, since the previous round left one of the two below
    // the other.
    subdiv::types::Subdivision a = Loaded(a_), b = Loaded(b_);
    a.ParentID = head_;
    b.ParentID = head_;
    ASSERT_THAT(client_->UpdateSubdivision(a), IsOk());
    ASSERT_THAT(client_->UpdateSubdivision(b), IsOk());
    // Each move is valid alone. Together they would put a under b and b under a and cut both off
    // from the head.
    a.ParentID = b_;
    b.ParentID = a_;
    // Holds both threads until the second has arrived, so the two calls start as close together as
    // possible.
    std::barrier start(2);
    // Each result is written by one thread and read after both joins, so no lock is needed.
    base::Result<> moved_a, moved_b;
    std::thread ta([&] {
      start.arrive_and_wait();
      moved_a = client_->UpdateSubdivision(a);
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      moved_b = client_->UpdateSubdivision(b);
    });
    ta.join();
    tb.join();
    // Two successes would mean a loop, and two failures that the moves blocked each other for
    // nothing.
    ASSERT_NE(moved_a.has_value(), moved_b.has_value()) << "exactly one move wins, round " << round;
    EXPECT_THAT(moved_a.has_value() ? moved_b : moved_a, IsErrorWith(base::Code::kInvalid, "INVALID_PARENT"));
    // Counts the units whose path is not their parent's path plus their own id. In a loop no such
    // paths can exist, so 0 also proves that every unit still hangs from the head.
    ASSERT_EQ(Value("SELECT count(*) FROM subdivisions.subdivisions S JOIN subdivisions.subdivisions P"
                    " ON P.subdivision_id = S.parent_id WHERE S.organization_id = $1 AND NOT S.is_head"
                    " AND S.subdivision_path <> P.subdivision_path || S.subdivision_id::text",
                    db::Args(org_)),
              "0")
        << "every path runs through its parent, round " << round;
  }
}

TEST_F(SubdivisionsTest, DeletionRefusesTheHeadAndUnitsInUse) {
  struct Case {
    std::string what;
    std::uint64_t org, unit;
    base::Code code;
    std::string text;
  };
  const std::string before = Snapshot();
  // Unit a has both live units below it and a live user, and the answer names the units. A blocked
  // user holds a unit as a live one does, while a deleted user does not.
  for (const Case& c : std::vector<Case>{
           {"the head", org_, head_, base::Code::kForbidden, "HEAD_NOT_DELETABLE"},
           {"live units below", org_, a_, base::Code::kConflict, "SUBDIVISION_HAS_CHILDREN"},
           {"a live user (the deleted one does not count)", org_, a1_, base::Code::kConflict, "SUBDIVISION_HAS_USERS"},
           {"a blocked user", org_, b_, base::Code::kConflict, "SUBDIVISION_HAS_USERS"},
           {"already deleted", org_, d_, base::Code::kNotFound, "NOT_FOUND"},
           {"another organisation's", org2_, a2_, base::Code::kNotFound, "NOT_FOUND"},
       }) {
    // The changer is valid in all cases, so the refusals come from the unit itself.
    EXPECT_THAT(client_->DeleteSubdivision(c.org, c.unit, a_chief_), IsErrorWith(c.code, c.text)) << c.what;
  }
  EXPECT_EQ(Snapshot(), before);

  // a2 is the one unit of the tree without units or users, so it can be deleted.
  ASSERT_THAT(client_->DeleteSubdivision(org_, a2_, a_chief_), IsOk());
  EXPECT_THAT(client_->GetChild(org_, a_),
              testing::Optional(testing::ResultOf(UnitIds<subdiv::types::Subdivision>, testing::ElementsAre(a1_))));
  EXPECT_THAT(client_->GetSubdivisionLabels(org_, a2_), testing::ElementsAre("Касса")) << "a deleted unit's name";
  // The deletion records who made it.
  EXPECT_EQ(Value("SELECT changer_id FROM subdivisions.subdivisions WHERE subdivision_id = $1", db::Args(a2_)),
            std::to_string(a_chief_));
}

TEST_F(SubdivisionsTest, TheInfoMapAlwaysHasEveryKey) {
  // What a caller gets when there is no live unit to describe: all 16 keys with empty values.
  // Option loaders can read any key without testing for it first.
  const subdiv::InfoMap zero{{"OrganizationID", 0u},
                             {"SubdivisionID", 0u},
                             {"TypeName", ""},
                             {"Type", ""},
                             {"Name", ""},
                             {"FullName", ""},
                             {"IsHead", false},
                             {"ShefID", 0u},
                             {"LegalFormID", 0},
                             {"SmallMediumBusinessesID", 0},
                             {"ConfigurationPropertyID", 0},
                             {"INN", ""},
                             {"KPP", ""},
                             {"OGRN", ""},
                             {"IKO", ""},
                             {"BridgeToken", ""}};
  ASSERT_EQ(zero.size(), 16u);
  // All three cases give the same empty map and no error, so a foreign unit cannot be told from a
  // missing one.
  for (const auto& [org, unit, what] : std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>{
           {org_, 999'999'999, "no such unit"}, {org_, d_, "a deleted unit"}, {org2_, a_, "another organisation's"}}) {
    EXPECT_EQ(client_->GetSubdivisionInfo(org, unit), zero) << what;
    // The loader's map is the same one without the token, hence 15 keys.
    subdiv::InfoMap loader = zero;
    loader.erase("BridgeToken");
    EXPECT_EQ(client_->InfoLoader(org, unit), loader) << what;
  }
  // An UPDATE is enough because adding the unit has already created its row in passport.codes.
  Sql("UPDATE passport.codes SET code_inn = '7707083893', code_kpp = '770701001', code_ogrn = '1027700132195',"
      " code_iko = '77070838937707010010001' WHERE subdivision_id = $1",
      db::Args(a_));
  Sql("UPDATE subdivisions.subdivisions SET legal_form_id = 12, small_medium_businesses_id = 3,"
      " configuration_property_id = 16 WHERE subdivision_id = $1",
      db::Args(a_));
  // Nearly every value differs from the empty map above, so a field that was not filled in would
  // show.
  const subdiv::InfoMap a{{"OrganizationID", org_},
                          {"SubdivisionID", a_},
                          {"TypeName", "Отдел"},
                          {"Type", "structural_subdivision"},
                          {"Name", "Бухгалтерия"},
                          {"FullName", "Бухгалтерия полностью"},
                          {"IsHead", false},
                          {"ShefID", a_chief_},
                          {"LegalFormID", 12},
                          {"SmallMediumBusinessesID", 3},
                          {"ConfigurationPropertyID", 16},
                          {"INN", "7707083893"},
                          {"KPP", "770701001"},
                          {"OGRN", "1027700132195"},
                          {"IKO", "77070838937707010010001"},
                          {"BridgeToken", kUnitToken}};
  EXPECT_EQ(client_->GetSubdivisionInfo(org_, a_), a);
  auto loaded = client_->InfoLoader(org_, a_);
  EXPECT_FALSE(loaded.contains("BridgeToken")) << "document data never holds the token";
  EXPECT_EQ(loaded.size(), 15u);
  EXPECT_EQ(loaded["INN"], "7707083893");

  // The organisation's own data: its id names its head.
  auto own = client_->GetSubdivisionInfo(org_, org_);
  EXPECT_EQ(own["Name"], "Головная");
  EXPECT_EQ(own["TypeName"], "HEAD");
  EXPECT_EQ(own["IsHead"], true);

  EXPECT_THAT(client_->GetSubdivisionLabels(org_, d_), testing::ElementsAre("Архив"));
  // Labels leave out what they cannot find and give an empty list, while the token request further
  // down answers NOT_FOUND.
  EXPECT_THAT(client_->GetSubdivisionLabels(org_, 999'999'999), testing::IsEmpty());
  EXPECT_THAT(client_->GetSubdivisionLabels(org2_, a_), testing::IsEmpty());
  EXPECT_THAT(client_->GetSubdivisionToken(org_, a_), testing::Optional(std::string(kUnitToken)));
  EXPECT_THAT(client_->GetSubdivisionToken(org2_, a_), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

TEST_F(SubdivisionsTest, AMoveOfAUserThatChangesNothingFails) {
  using Move = subdiv::request::MoveUserToSubdivision;
  // Move is filled by position: user, organisation, target unit, changer. All are plain ids, so a
  // swapped pair would compile. This first move succeeds and shows that the refusals below come
  // from their arguments.
  ASSERT_THAT(client_->MoveUserToSubdivision(Move{a1_user_, org_, a2_, a_chief_}), IsOk());
  EXPECT_EQ(Value("SELECT subdivision_id FROM passport.users WHERE user_id = $1", db::Args(a1_user_)),
            std::to_string(a2_));

  // Taken after the successful move, which leaves a1_user_ in a2.
  const std::string before = Snapshot();
  struct Case {
    std::string what;
    Move move;
  };
  // Each case breaks the match between user, organisation and target unit or names someone who is
  // not there. All get the same answer, which does not say what was wrong.
  for (const Case& c : std::vector<Case>{{"into a deleted unit", {a1_user_, org_, d_, a_chief_}},
                                         {"into another organisation's unit", {a1_user_, org_, head2_, a_chief_}},
                                         {"another organisation's user", {other_user_, org_, a2_, a_chief_}},
                                         {"the user named with another organisation", {a1_user_, org2_, head2_, 1}},
                                         {"out of a deleted unit", {d_gone_, org_, a2_, a_chief_}},
                                         {"no such user", {999'999'999, org_, a2_, a_chief_}}}) {
    EXPECT_THAT(client_->MoveUserToSubdivision(c.move), IsErrorWith(base::Code::kNotFound, "NOT_FOUND")) << c.what;
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(SubdivisionsTest, FormDataListsWhatTheFormsOffer) {
  // A type marked as a head's: offered when a unit is added, left out when an ordinary unit is
  // edited.
  const auto head_type =
      Id("INSERT INTO subdivisions.types (organization_id, type_name, subdivision_type, is_head)"
         " VALUES ($1, 'Головной', 'separate_division', true) RETURNING type_id",
         db::Args(org_));
  // A deleted type, expected in neither form. Id is used to confirm the insert; the number itself
  // is not needed.
  Id("INSERT INTO subdivisions.types (organization_id, type_name, subdivision_type, is_deleted)"
     " VALUES ($1, 'Старый', 'separate_division', true) RETURNING type_id",
     db::Args(org_));

  auto add = client_->AddSubdivisionFormData(org_);
  ASSERT_THAT(add, IsOk());
  // For a new unit every live unit can be the parent, a larger choice than the edit form gives.
  EXPECT_EQ(UnitIds(add->Subdivisions.Items), (std::vector<std::uint64_t>{head_, a_, a1_, a2_, b_}));
  EXPECT_EQ(add->Subdivisions.Items[2].Level, 3);
  std::vector<std::uint64_t> types;
  for (const auto& t : add->Types.Items) types.push_back(t.TypeID);
  EXPECT_EQ(types, (std::vector<std::uint64_t>{dept_, branch_, head_type}));
  // Chiefs of live units are taken; the chief of the deleted one is free again.
  EXPECT_EQ(UserIds(add->Users.Items), (std::vector<std::uint64_t>{a1_user_, a1_gone_, b_blocked_, d_gone_}));
  // The names come with the ids, so the form needs no further request to show them.
  EXPECT_EQ(add->Users.Items[0].UserFirstname, "Вера");

  auto edit = client_->EditSubdivisionFormData(org_, a_);
  ASSERT_THAT(edit, IsOk());
  EXPECT_EQ(edit->SubdivisionID, a_);
  EXPECT_EQ(edit->OrganizationID, org_);
  EXPECT_EQ(edit->TypeID, dept_);
  EXPECT_EQ(edit->ParentID, head_);
  EXPECT_EQ(edit->ShefID, a_chief_);
  EXPECT_EQ(edit->Name, "Бухгалтерия");
  EXPECT_EQ(edit->BridgeToken, kUnitToken);
  // The list is used again for the edit form and must be emptied first.
  types.clear();
  for (const auto& t : edit->Types.Items) types.push_back(t.TypeID);
  EXPECT_EQ(types, (std::vector<std::uint64_t>{dept_, branch_})) << "no head type";
  // The same users as for a new unit, plus a's present chief. Without him, saving the form
  // unchanged would lose the chief.
  EXPECT_EQ(UserIds(edit->Users.Items), (std::vector<std::uint64_t>{a_chief_, a1_user_, a1_gone_, b_blocked_, d_gone_}))
      << "its own chief stays on offer";
  EXPECT_THAT(client_->EditSubdivisionFormData(org_, d_), IsOk()) << "a deleted unit still loads";
  // A deleted unit can be loaded, but not from another organisation.
  EXPECT_THAT(client_->EditSubdivisionFormData(org2_, a_), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

  auto head = client_->EditHeadFormData(org_);
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ(head->SubdivisionID, org_);
  EXPECT_TRUE(head->IsHead);
  EXPECT_EQ(head->BridgeToken, kHeadToken);
  // d_gone_ is recorded as chief of the deleted unit d. The unit forms offer him again, this one
  // does not; a_chief_ is left out because he heads a live unit.
  EXPECT_EQ(UserIds(head->Users.Items), (std::vector<std::uint64_t>{head_chief_, a1_user_, a1_gone_, b_blocked_}))
      << "chiefs of deleted units count here";
}

// The first line the service writes for one request, as a peer that reads by lines (the
// relay of outside requests) takes it.
std::string FirstLine(const std::string& address, const std::string& request) {
  // Errors are returned as text with the failed step in front. Such text is no JSON, so the
  // calling test fails and prints it.
  auto conn = lib::rpc::Dial(address);
  if (!conn) return "dial: " + conn.error().Text();
  // Bounds the exchange, so a service that never ends its line cannot hang the test.
  conn->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (auto w = conn->WriteAll(request + "\n"); !w) return "write: " + w.error().Text();
  std::string got;
  char buffer[4096];
  // A read can end anywhere in the answer, so pieces are gathered until a newline has arrived.
  while (got.find('\n') == std::string::npos) {
    auto n = conn->Read(buffer, sizeof buffer);
    // On an error or a closed connection the loop stops with what it has.
    if (!n || *n == 0) break;
    got.append(buffer, *n);
  }
  // Cuts at the first newline. If there was none, find gives npos and substr returns all that was
  // read.
  return got.substr(0, got.find('\n'));
}

// Lists the database builds as JSON arrays break lines between their rows; each answer is
// still one line, whole JSON, with every row.
TEST_F(SubdivisionsTest, ListsOfSeveralRowsComeOnOneLine) {
  auto address = services_.Locator().Lookup("subdivisions");
  ASSERT_THAT(address, IsOk());
  const std::string o = std::to_string(org_);
  // The rest of the parameters for the paged methods: 999 rows, page 1. The second closing brace
  // ends the parameter object that each case below opens.
  const std::string page = R"(,"l":{"l":999,"c":1}})";
  // Here list is the key of the answer's array and rows its expected length. The key "s" means the
  // 5 live units in the add form but the 4 users on offer in the head form; "p" for b holds the 5
  // live units less b itself.
  struct Case {
    std::string method, params, list;
    std::size_t rows;
  } cases[] = {
      {"AddSubdivisionFormData", R"({"o":)" + o + "}", "s", 5},
      {"EditSubdivisionFormData", R"({"o":)" + o + R"(,"u":)" + std::to_string(b_) + "}", "p", 4},
      {"EditHeadFormData", R"({"o":)" + o + "}", "s", 4},
      {"GetSubdivisionUsers", R"({"o":)" + o + R"(,"s":)" + std::to_string(a1_) + page, "u", 2},
      {"GetUsersDown", R"({"o":)" + o + R"(,"s":)" + std::to_string(a_) + page, "u", 3},
      {"GetUsersUp", R"({"o":)" + o + R"(,"s":)" + std::to_string(a1_) + page, "u", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string line =
        FirstLine((*address)[0], R"({"m":"Subdivisions.)" + c.method + R"(","p":)" + c.params + "}");
    // The last argument makes a parse error come back as a discarded value instead of an
    // exception. A list broken over several lines would be cut at its first row and fail here.
    const json reply = json::parse(line, nullptr, false);
    ASSERT_FALSE(reply.is_discarded()) << line;
    ASSERT_TRUE(reply.contains("r")) << line;
    // The row count guards against an answer that is valid JSON but lost rows on the way.
    EXPECT_EQ(reply["r"][c.list].size(), c.rows) << line;
  }
}

TEST_F(SubdivisionsTest, FormsOfferABoundedListOfUsersWithTheChief) {
  // With 1000 more users than the fixture has, the offered list must run into its limit. The unit
  // id in the login keeps these apart from other tests' users.
  Sql("INSERT INTO passport.users (organization_id, subdivision_id, user_login)"
      " SELECT $1, $2, 'sub-many-' || $2::bigint || '-' || g FROM generate_series(1, 1000) g",
      db::Args(org_, a2_));
  // The user with the highest id is made b's chief. A list cut off by id alone would lose exactly
  // this one.
  const auto last = Id("SELECT max(user_id) FROM passport.users WHERE organization_id = $1", db::Args(org_));
  Sql("UPDATE subdivisions.subdivisions SET shef_id = $2 WHERE subdivision_id = $1", db::Args(b_, last));

  auto add = client_->AddSubdivisionFormData(org_);
  ASSERT_THAT(add, IsOk());
  const auto ids = UserIds(add->Users.Items);
  // The limit holds even though far more users are free to be chosen.
  ASSERT_EQ(ids.size(), subdiv::response::kMaxFormUsers);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // head_chief_ and a_chief_ have lower ids but head live units, so a1_user_ is the first left.
  EXPECT_EQ(ids.front(), a1_user_) << "the first users by id, chiefs left out";

  auto edit = client_->EditSubdivisionFormData(org_, b_);
  ASSERT_THAT(edit, IsOk());
  const auto offered = UserIds(edit->Users.Items);
  // The chief takes one of the places and does not come on top of the limit.
  EXPECT_EQ(offered.size(), subdiv::response::kMaxFormUsers);
  EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end()));
  EXPECT_EQ(offered.back(), last) << "the unit's own chief, though the last by id";
}

TEST_F(SubdivisionsTest, UnitsAreAddedAndChangedThroughTheClient) {
  // The chief named here works in a1, not in b: a unit may be headed by a user of another unit. He
  // heads nothing yet.
  subdiv::types::Subdivision unit{.OrganizationID = org_,
                                  .TypeID = branch_,
                                  .Name = "Склад",
                                  .FullName = "Склад № 1",
                                  .ParentID = b_,
                                  .ChangerID = a_chief_,
                                  .ShefID = a1_user_,
                                  .SmallMediumBusinessesID = 2,
                                  .BridgeToken = "ignored-on-add",
                                  .Email = "store@example.org"};
  ASSERT_THAT(client_->AddSubdivision(unit), IsOk());
  auto children = client_->GetChild(org_, b_);
  ASSERT_THAT(children, IsOk());
  // b had no units below it, so the one child must be the new unit. AddSubdivision is not asked
  // for an id here; it is found this way.
  ASSERT_EQ(children->size(), 1u);
  const std::uint64_t store = (*children)[0].SubdivisionID;
  EXPECT_EQ((*children)[0].ShefID, a1_user_);
  EXPECT_THAT(client_->GetSubdivisionToken(org_, store), testing::Optional(std::string()))
      << "a new unit starts without a token";
  // The information read joins the unit with its passport rows, so a filled name shows that adding
  // created them.
  EXPECT_EQ(client_->GetSubdivisionInfo(org_, store)["Name"], "Склад") << "its passport rows exist";

  // A type deleted since stays with the units that have it, and is refused for others.
  ASSERT_THAT(client_->DeleteType(branch_, org_, a_chief_), IsOk());
  // b has the type just deleted. Saving it with a new name must still work, or no unit of a
  // deleted type could be edited.
  subdiv::types::Subdivision b = Loaded(b_);
  b.Name = "Филиал Север";
  ASSERT_THAT(client_->UpdateSubdivision(b), IsOk());
  EXPECT_THAT(client_->GetSubdivisionLabels(org_, b_), testing::ElementsAre("Филиал Север"));
  // The same record was accepted above; the type deleted in between makes the difference.
  EXPECT_THAT(client_->AddSubdivision(unit), IsErrorWith(base::Code::kInvalid, "INVALID_TYPE"));

  // No type and no parent are given, as a head has neither, and SubdivisionID is the
  // organisation's id. BridgeToken stays empty for the first call.
  subdiv::types::Subdivision head{.OrganizationID = org_,
                                  .SubdivisionID = org_,
                                  .Name = "Головная организация",
                                  .ChangerID = head_chief_,
                                  .IsHead = true,
                                  .ShefID = head_chief_};
  ASSERT_THAT(client_->UpdateHead(head), IsOk());
  EXPECT_THAT(client_->GetHead(org_),
              testing::Optional(testing::Field(&subdiv::types::Subdivision::BridgeToken, std::string(kHeadToken))))
      << "an empty token keeps the stored one";
  head.BridgeToken = "new-head-token";
  ASSERT_THAT(client_->UpdateHead(head), IsOk());
  EXPECT_THAT(client_->GetSubdivisionToken(org_, org_), testing::Optional(std::string("new-head-token")));
  // An ordinary unit's id is not accepted by the head's method, even with IsHead set in the
  // record.
  head.SubdivisionID = a_;
  EXPECT_THAT(client_->UpdateHead(head), IsErrorWith(base::Code::kNotFound, "NOT_FOUND")) << "not a head";
}

TEST_F(SubdivisionsTest, BadInputIsRefusedAndChangesNothing) {
  using Record = subdiv::types::Subdivision;
  // Complete apart from the token, which the loop adds. Each case below spoils one field of a
  // copy, so the answer can be traced to that field.
  const subdiv::types::Subdivision good{
      .OrganizationID = org_, .TypeID = dept_, .Name = "Отдел кадров", .ParentID = head_, .ChangerID = a_chief_};
  struct Case {
    std::string what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*spoil)(Record&);
    std::string text;
  };
  const std::string invalid = "Invalid params: types.Subdivision";
  const std::string before = Snapshot();
  // Captures stderr from here on, so that the log written during the refused calls can be searched
  // below.
  testsupport::StderrTap log;
  // The sizes are one byte past the limits of 500, 1500, 250 and 4096 bytes. 1 << 63 is
  // 9223372036854775808, one more than bigint holds. The last three cases pass the check of the
  // fields and fail when the type or the chief is looked up, hence their own texts.
  for (const Case& c : std::vector<Case>{
           {"no organisation", [](Record& u) { u.OrganizationID = 0; }, invalid},
           {"no changer", [](Record& u) { u.ChangerID = 0; }, invalid},
           {"no name", [](Record& u) { u.Name.clear(); }, invalid},
           {"a NUL in the name", [](Record& u) { u.Name = std::string("Отдел") + '\0' + "кадров"; }, invalid},
           {"a name of 501 bytes", [](Record& u) { u.Name = std::string(501, 'x'); }, invalid},
           {"a full name of 1501 bytes", [](Record& u) { u.FullName = std::string(1501, 'x'); }, invalid},
           {"an e-mail of 251 bytes", [](Record& u) { u.Email = std::string(251, 'x'); }, invalid},
           {"an e-mail with CR LF", [](Record& u) { u.Email = "a@b.ru\r\nBcc: c@d.ru"; }, invalid},
           {"an e-mail with DEL", [](Record& u) { u.Email = "a@b.ru\x7f"; }, invalid},
           {"a token of 4097 bytes", [](Record& u) { u.BridgeToken = std::string(4097, 'x'); }, invalid},
           {"an id past bigint", [](Record& u) { u.ParentID = std::uint64_t{1} << 63; }, invalid},
           {"a negative legal form", [](Record& u) { u.LegalFormID = -1; }, invalid},
           {"a business status of 4", [](Record& u) { u.SmallMediumBusinessesID = 4; }, invalid},
           {"a new unit without a parent", [](Record& u) { u.ParentID = 0; }, invalid},
           {"no type", [](Record& u) { u.TypeID = 0; }, "INVALID_TYPE"},
           {"no such type", [](Record& u) { u.TypeID = 999'999'999; }, "INVALID_TYPE"},
           {"a chief who is nobody", [](Record& u) { u.ShefID = 999'999'999; }, "INVALID_SHEF"},
       }) {
    subdiv::types::Subdivision u = good;
    c.spoil(u);
    // Puts a recognisable token into each refused call except the one that tests the token's
    // length, so that its text can be looked for in the log.
    u.BridgeToken = u.BridgeToken.empty() ? "secret-in-a-refused-call" : u.BridgeToken;
    auto added = client_->AddSubdivision(u);
    EXPECT_THAT(added, IsErrorWith(base::Code::kInvalid, c.text)) << c.what;
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(log.Text().find("secret-in-a-refused-call"), std::string::npos) << "the token is never logged";

  // A type of another organisation cannot be given to a unit.
  subdiv::types::Subdivision foreign = good;
  // The type exists and is live, but in the second organisation. The answer is the same as for a
  // type that does not exist.
  foreign.TypeID = Id("SELECT max(type_id) FROM subdivisions.types WHERE organization_id = $1", db::Args(org2_));
  EXPECT_THAT(client_->AddSubdivision(foreign), IsErrorWith(base::Code::kInvalid, "INVALID_TYPE"));
  foreign = good;
  // The same for a chief: a live user, but of the other organisation.
  foreign.ShefID = other_user_;
  EXPECT_THAT(client_->AddSubdivision(foreign), IsErrorWith(base::Code::kInvalid, "INVALID_SHEF"));

  // The kind is compared with its exact letter case. Names may have 255 bytes and descriptions
  // 1000, so the sizes here are one past; the last record has no organisation.
  for (const auto& bad : std::vector<subdiv::types::Type>{
           {.Kind = "Separate_division", .Name = "Цех", .OrganizationID = org_},
           {.Kind = "separate_division", .Name = "", .OrganizationID = org_},
           {.Kind = "separate_division", .Name = std::string(256, 'x'), .OrganizationID = org_},
           {.Kind = "separate_division", .Name = "Цех", .Description = std::string(1001, 'x'), .OrganizationID = org_},
           {.Kind = "separate_division", .Name = "Цех"}}) {
    EXPECT_THAT(client_->AddType(bad), IsErrorWith(base::Code::kInvalid, "Invalid params: types.Type")) << bad.Name;
  }
  EXPECT_EQ(Snapshot(), before);

  // The id of a head is its organisation's.
  EXPECT_THAT(Pool().Exec("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
                          " subdivision_path, is_head) VALUES (nextval('subdivisions.organization_id_seq'), $1, 'X',"
                          " '1', true)",
                          db::Args(org_ + 1)),
              testing::Not(IsOk()));
}

TEST_F(SubdivisionsTest, TypesTakeTheTypeIdFirst) {
  ASSERT_THAT(client_->AddType({.Kind = "subsidiary_economic_society",
                                .Name = "Дочернее общество",
                                .Description = "ДО",
                                .ChangerID = a_chief_,
                                .OrganizationID = org_}),
              IsOk());
  auto types = client_->GetTypes(org_);
  ASSERT_THAT(types, IsOk());
  // The two types of the fixture and the new one, which comes last.
  ASSERT_EQ(types->size(), 3u);
  const subdiv::types::Type added = types->back();
  EXPECT_GT(added.TypeID, branch_);
  EXPECT_EQ(added.Kind, "subsidiary_economic_society");
  EXPECT_EQ(added.Description, "ДО");

  EXPECT_THAT(client_->GetType(added.TypeID, org_),
              testing::Optional(testing::Field(&subdiv::types::Type::Name, "Дочернее общество")));
  // Both arguments are ids of the same type, so a swapped call compiles. This pins the order, type
  // first and organisation second.
  EXPECT_THAT(client_->GetType(org_, added.TypeID), IsErrorWith(base::Code::kNotFound, "NOT_FOUND")) << "swapped";
  EXPECT_THAT(client_->GetType(added.TypeID, org2_), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

  // Starts from the stored type, so everything but the name is sent back unchanged.
  subdiv::types::Type changed = added;
  changed.Name = "ДО";
  changed.ChangerID = a_chief_;
  ASSERT_THAT(client_->UpdateType(changed), IsOk());
  // Another organisation's delete reaches no row: not found, and the type stays live.
  EXPECT_THAT(client_->DeleteType(added.TypeID, org2_, a_chief_), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  // Checks the stored state as well, since an error answer alone does not prove that nothing was
  // deleted.
  EXPECT_THAT(client_->GetTypes(org_), testing::Optional(testing::SizeIs(3)));
  ASSERT_THAT(client_->DeleteType(added.TypeID, org_, a_chief_), IsOk());
  EXPECT_THAT(client_->GetTypes(org_), testing::Optional(testing::SizeIs(2)));
  // The list of types leaves a deleted type out, but it can still be read by id. The new name also
  // shows that the update above was stored.
  EXPECT_THAT(client_->GetType(added.TypeID, org_), testing::Optional(testing::Field(&subdiv::types::Type::Name, "ДО")))
      << "a deleted type still loads";

  // The units of a deleted type keep it.
  ASSERT_THAT(client_->DeleteType(dept_, org_, a_chief_), IsOk());
  EXPECT_THAT(client_->GetChild(org_, head_),
              testing::Optional(testing::Contains(testing::Field(&subdiv::types::Subdivision::TypeName, "Отдел"))));
}

}  // namespace
