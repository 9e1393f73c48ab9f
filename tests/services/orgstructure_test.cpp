// The organisation-structure service on a free loopback port over a scratch database:
// over the service protocol itself, and through its typed client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>

#include "lib/rpc/client.h"
#include "platform/record/json.h"
#include "services/organization_structure/client.h"
#include "services/organization_structure/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

using nlohmann::json;

// The base suite holds the typed client and the raw call; this class adds the service's name, its
// start function and the method prefix.
class OrgStructureTest : public testsupport::ServiceSuite<services::organization_structure::Client> {
 protected:
  OrgStructureTest() : ServiceSuite("organization-structure", &services::organization_structure::InitServer) {}

  // Hides the base method of the same name and puts the service prefix before the method, so
  // "AddHead" goes out as "OrganizationStructure.AddHead". Tests that need just success or failure
  // leave the answer null.
  base::Result<> Call(std::string_view method, const json& params, json* answer = nullptr) {
    return ServiceSuite::Call("OrganizationStructure." + std::string(method), params, answer);
  }
};

TEST_F(OrgStructureTest, ChildrenJoinByRequestAndCarryTheirUsers) {
  ASSERT_TRUE(Call("AddHead", {{"i", 10}, {"n", "Холдинг"}, {"f", "АО Холдинг"}}));
  ASSERT_TRUE(Call("AddChild", {{"h", 10}, {"i", 11}, {"n", "Завод"}, {"f", "ООО Завод"}, {"t", "subsidiary"}}));
  ASSERT_TRUE(Call("AddChild", {{"h", 10}, {"i", 12}, {"n", "Склад"}, {"t", "branch"}}));

  // A requested organisation takes no children until it is confirmed.
  EXPECT_THAT(Call("AddChild", {{"h", 11}, {"i", 13}, {"n", "Цех"}}),
              testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  ASSERT_TRUE(Call("ConfirmRequest", {{"i", 11}}));
  // The same call that failed above succeeds once 11 is confirmed. Nobody confirms 13, so it stays
  // requested in the lists below.
  ASSERT_TRUE(Call("AddChild", {{"h", 11}, {"i", 13}, {"n", "Цех"}}));
  ASSERT_TRUE(Call("CancelRequest", {{"i", 12}}));
  EXPECT_THAT(Call("ConfirmRequest", {{"i", 12}}), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"))
      << "a cancelled request stays cancelled";
  EXPECT_THAT(Call("ConfirmRequest", {{"i", 11}}), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"))
      << "nothing left to confirm";
  // 11 is taken by a child, so an id is unique across heads and children alike.
  EXPECT_THAT(Call("AddHead", {{"i", 11}, {"n", "Дубль"}}), testsupport::IsError("ALREADY_EXISTS"));

  json children;
  ASSERT_TRUE(Call("GetChildren", {{"i", 10}}, &children));
  // The whole tree below 10 comes back, without 10 itself, and cancelled and requested entries
  // stay in it. Comparing parsed JSON ignores the order of keys but not the order of the list.
  EXPECT_EQ(children, json::parse(R"([
    {"i": 11, "h": 10, "n": "Завод", "f": "ООО Завод", "t": "subsidiary", "s": "active", "l": 1},
    {"i": 12, "h": 10, "n": "Склад", "f": "", "t": "branch", "s": "cancelled", "l": 1},
    {"i": 13, "h": 11, "n": "Цех", "f": "", "t": "", "s": "requested", "l": 2}])"));
  // The variable still holds the three entries from before, so an empty array shows that the
  // answer was really written.
  ASSERT_TRUE(Call("GetChildren", {{"i", 13}}, &children));
  EXPECT_EQ(children, json::array());

  ASSERT_TRUE(Call("AddUser", {{"u", 501}, {"i", 10}, {"f", "Анна"}, {"l", "Иванова"}}));
  ASSERT_TRUE(Call("AddUser", {{"u", 502}, {"i", 13}, {"f", "Пётр"}, {"l", "Сидоров"}, {"m", "Ильич"}}));
  // The second call leaves out the middle name, and the read below shows it empty: the names are
  // replaced as a whole, not merged.
  ASSERT_TRUE(Call("AddUser", {{"u", 502}, {"i", 13}, {"f", "Пётр"}, {"l", "Петров"}})) << "a second call renames";
  // A cancelled organisation takes no users, though the merely requested 13 took one above. An
  // unknown organisation gets the same answer.
  EXPECT_THAT(Call("AddUser", {{"u", 503}, {"i", 12}, {"f", "Вера"}}),
              testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(Call("AddUser", {{"u", 503}, {"i", 99}, {"f", "Вера"}}),
              testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

  json users;
  ASSERT_TRUE(Call("GetChildrenUsers", {{"i", 11}}, &users));
  // The level is 2 although 13 lies directly under 11: it counts from the head and not from the
  // organisation asked about.
  EXPECT_EQ(users, json::parse(R"([{"ui": 502, "uf": "Пётр", "ul": "Петров", "um": "", "oi": 13, "oh": 11,
    "on": "Цех", "of": "", "ot": "", "os": "requested", "ol": 2}])"));
  ASSERT_TRUE(Call("GetChildrenUsers", {{"i", 10}}, &users));
  // User 501 belongs to 10 itself, so this list includes the organisation's own users, unlike
  // GetChildren.
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]["ui"], 501);
  EXPECT_EQ(users[0]["oh"], 0) << "the head organisation has no parent";
}

TEST_F(OrgStructureTest, InvalidParamsNeverReachTheDatabase) {
  struct Case {
    std::string method;
    json params;
  };
  // Each case lacks a needed key or has a zero id. The empty ones are written json::object()
  // because empty braces would make null.
  for (const Case& c : std::vector<Case>{{"AddHead", {{"i", 1}}},
                                         {"AddHead", {{"n", "x"}}},
                                         {"AddChild", {{"i", 2}, {"n", "x"}}},
                                         {"AddUser", {{"u", 1}, {"i", 1}}},
                                         {"GetChildren", json::object()},
                                         {"ConfirmRequest", {{"i", 0}}},
                                         {"CancelRequest", json::object()}}) {
    auto refused = Call(c.method, c.params);
    ASSERT_FALSE(refused) << c.method << " " << c.params.dump();
    // The text names the method's own message type. A call that got as far as looking for a row
    // would answer NOT_FOUND instead.
    EXPECT_EQ(refused.error().Text(), "Invalid params: messages." + c.method);
  }
}

// Each method through the typed client: the records go out under their keys, the lists
// come back decoded, and the service's refusals arrive unchanged.
TEST_F(OrgStructureTest, TheClientReachesEveryMethod) {
  namespace request = services::organization_structure::request;
  using testsupport::IsErrorWith;
  using testsupport::IsOk;
  // Through a const reference, so the test compiles only while the methods used here are const.
  const services::organization_structure::Client& client = *client_;

  // The ids 20 to 22 do not overlap the 10 to 13 used above, so neither test depends on rows of
  // the other.
  ASSERT_THAT(client.AddHead({.OrganizationID = 20, .OrganizationName = "Трест", .OrganizationFullName = "АО Трест"}),
              IsOk());
  ASSERT_THAT(client.AddChild({.HeadOrganizationID = 20,
                               .OrganizationID = 21,
                               .OrganizationName = "Завод",
                               .OrganizationFullName = "ООО Завод",
                               .OrganizationType = "subsidiary"}),
              IsOk());
  ASSERT_THAT(client.AddChild({.HeadOrganizationID = 20, .OrganizationID = 22, .OrganizationName = "Склад"}), IsOk());
  ASSERT_THAT(client.ConfirmRequest(21), IsOk());
  ASSERT_THAT(client.CancelRequest(22), IsOk());
  EXPECT_THAT(client.ConfirmRequest(22), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  ASSERT_THAT(client.AddUser({.UserID = 601,
                              .OrganizationID = 21,
                              .UserFirstname = "Анна",
                              .UserLastname = "Иванова",
                              .UserMiddlename = "Петровна"}),
              IsOk());
  // Ids without a name are refused as invalid params, before the question whether 21 exists comes
  // up.
  EXPECT_THAT(client.AddUser(request::AddUser{.UserID = 602, .OrganizationID = 21}),
              IsErrorWith(base::Code::kInvalid, "Invalid params: messages.AddUser"));

  auto children = client.GetChildren(20);
  ASSERT_THAT(children, IsOk());
  // Turned back into JSON and parsed, the records are compared under their wire keys. The fields
  // left out for 22 come back as empty strings.
  EXPECT_EQ(json::parse(record::MarshalString(*children)), json::parse(R"([
    {"i": 21, "h": 20, "n": "Завод", "f": "ООО Завод", "t": "subsidiary", "s": "active", "l": 1},
    {"i": 22, "h": 20, "n": "Склад", "f": "", "t": "", "s": "cancelled", "l": 1}])"));
  auto users = client.GetChildrenUsers(20);
  ASSERT_THAT(users, IsOk());
  EXPECT_EQ(json::parse(record::MarshalString(*users)), json::parse(R"([{"ui": 601, "uf": "Анна", "ul": "Иванова",
    "um": "Петровна", "oi": 21, "oh": 20, "on": "Завод", "of": "ООО Завод", "ot": "subsidiary", "os": "active",
    "ol": 1}])"));
  EXPECT_THAT(client.GetChildren(0), IsErrorWith(base::Code::kInvalid, "Invalid params: messages.GetChildren"));
}

}  // namespace
