// The organisation-structure service over the service protocol alone (it has no typed
// client), on a free loopback port over a scratch database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>

#include "lib/rpc/client.h"
#include "services/organization_structure/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

using nlohmann::json;

class OrgStructureTest : public testsupport::ServiceSuite<> {
 protected:
  OrgStructureTest() : ServiceSuite("organization-structure", &services::organization_structure::InitServer) {}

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
  ASSERT_TRUE(Call("AddChild", {{"h", 11}, {"i", 13}, {"n", "Цех"}}));
  ASSERT_TRUE(Call("CancelRequest", {{"i", 12}}));
  EXPECT_THAT(Call("ConfirmRequest", {{"i", 12}}), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"))
      << "a cancelled request stays cancelled";
  EXPECT_THAT(Call("ConfirmRequest", {{"i", 11}}), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"))
      << "nothing left to confirm";
  EXPECT_THAT(Call("AddHead", {{"i", 11}, {"n", "Дубль"}}), testsupport::IsError("ALREADY_EXISTS"));

  json children;
  ASSERT_TRUE(Call("GetChildren", {{"i", 10}}, &children));
  EXPECT_EQ(children, json::parse(R"([
    {"i": 11, "h": 10, "n": "Завод", "f": "ООО Завод", "t": "subsidiary", "s": "active", "l": 1},
    {"i": 12, "h": 10, "n": "Склад", "f": "", "t": "branch", "s": "cancelled", "l": 1},
    {"i": 13, "h": 11, "n": "Цех", "f": "", "t": "", "s": "requested", "l": 2}])"));
  ASSERT_TRUE(Call("GetChildren", {{"i", 13}}, &children));
  EXPECT_EQ(children, json::array());

  ASSERT_TRUE(Call("AddUser", {{"u", 501}, {"i", 10}, {"f", "Анна"}, {"l", "Иванова"}}));
  ASSERT_TRUE(Call("AddUser", {{"u", 502}, {"i", 13}, {"f", "Пётр"}, {"l", "Сидоров"}, {"m", "Ильич"}}));
  ASSERT_TRUE(Call("AddUser", {{"u", 502}, {"i", 13}, {"f", "Пётр"}, {"l", "Петров"}})) << "a second call renames";
  EXPECT_THAT(Call("AddUser", {{"u", 503}, {"i", 12}, {"f", "Вера"}}),
              testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(Call("AddUser", {{"u", 503}, {"i", 99}, {"f", "Вера"}}),
              testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

  json users;
  ASSERT_TRUE(Call("GetChildrenUsers", {{"i", 11}}, &users));
  EXPECT_EQ(users, json::parse(R"([{"ui": 502, "uf": "Пётр", "ul": "Петров", "um": "", "oi": 13, "oh": 11,
    "on": "Цех", "of": "", "ot": "", "os": "requested", "ol": 2}])"));
  ASSERT_TRUE(Call("GetChildrenUsers", {{"i", 10}}, &users));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]["ui"], 501);
  EXPECT_EQ(users[0]["oh"], 0) << "the head organisation has no parent";
}

TEST_F(OrgStructureTest, InvalidParamsNeverReachTheDatabase) {
  struct Case {
    std::string method;
    json params;
  };
  for (const Case& c : std::vector<Case>{{"AddHead", {{"i", 1}}},
                                         {"AddHead", {{"n", "x"}}},
                                         {"AddChild", {{"i", 2}, {"n", "x"}}},
                                         {"AddUser", {{"u", 1}, {"i", 1}}},
                                         {"GetChildren", json::object()},
                                         {"ConfirmRequest", {{"i", 0}}},
                                         {"CancelRequest", json::object()}}) {
    auto refused = Call(c.method, c.params);
    ASSERT_FALSE(refused) << c.method << " " << c.params.dump();
    EXPECT_EQ(refused.error().Text(), "Invalid params: messages." + c.method);
  }
}

}  // namespace
