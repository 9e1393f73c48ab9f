// Routes of the route designer's service: saving with consumers and settings, the bounds on
// what the designer may send, and reads that answer their failures under "error".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "approval_fixture.h"

namespace {

using approvaltest::json;
using testing::HasSubstr;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// The helpers read the tables directly, so a test can compare what was stored with what the
// service answered.
class ApprovalRoutesTest : public approvaltest::ApprovalSuite {
 protected:
  // Returns the consumers' ids as text in ascending order, so results can be compared as plain
  // lists.
  std::vector<std::string> Consumers(std::uint32_t route) {
    std::vector<std::string> out;
    auto rows = Pool().Exec(
        "SELECT organization_id FROM approval.route_consumers WHERE routes_id = $1 ORDER BY organization_id",
        db::Args(route));
    // A non-fatal check, because ASSERT macros cannot be used in a function that returns a value.
    // A failed query is reported and gives an empty list.
    EXPECT_TRUE(rows);
    if (rows)
      for (const db::Row& row : *rows) out.push_back(row.Text("organization_id"));
    return out;
  }
  std::string Column(std::uint32_t route, const std::string& column) {
    // A column name cannot be a bound parameter, so it is joined into the query, and the callers
    // pass fixed names. The cast to text makes a boolean read as "true" or "false".
    return Value("SELECT " + column + "::text FROM approval.routes WHERE id = $1", db::Args(route));
  }
};

TEST_F(ApprovalRoutesTest, CreatesThenUpdatesAndReplacesConsumers) {
  // Id 0 asks for a new route. The organisation, flags and consumers are sent as text here, while
  // the update below sends numbers and booleans; both forms must be accepted.
  json created = Ok("SaveRoute", {{"conditions",
                                   {{"id", 0},
                                    {"organization_id", std::to_string(org_)},
                                    {"name", "Закупки"},
                                    {"active", "1"},
                                    {"urgent", "true"},
                                    {"org_id", json::array({"11", "12"})},
                                    {"on_approval_success", json::array({"publish"})}}}});
  const auto id = created["result"]["Id"].get<std::uint32_t>();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(created["result"]["Organization_id"], org_);
  // The consumers come back as numbers, each with the id the new route has just received.
  EXPECT_EQ(created["result"]["Route_consumers"],
            json::parse(R"([{"Organization_id":11,"Routes_id":)" + std::to_string(id) +
                        R"(},{"Organization_id":12,"Routes_id":)" + std::to_string(id) + "}]"));
  EXPECT_EQ(Consumers(id), (std::vector<std::string>{"11", "12"}));
  EXPECT_EQ(Column(id, "active"), "1");
  EXPECT_EQ(Column(id, "urgent"), "true");

  // The consumers sent replace the stored list instead of adding to it: 11 and 12 become 12 alone.
  Ok("SaveRoute", {{"conditions",
                    {{"id", id},
                     {"organization_id", org_},
                     {"name", "Закупки 2"},
                     {"active", 0},
                     {"urgent", false},
                     {"demand_templates", json::array({3})},
                     {"org_id", json::array({"12"})}}}});
  EXPECT_EQ(Consumers(id), (std::vector<std::string>{"12"}));
  json read = Ok("GetRoute", {{"conditions", {{"id", id}}}});
  EXPECT_FALSE(read.contains("error")) << read.dump();
  EXPECT_EQ(read["result"]["Name"], "Закупки 2");
  EXPECT_EQ(read["result"]["Active"], 0);
  EXPECT_EQ(read["result"]["Urgent"], false);
  // The kind comes from the key: demand_templates with a list puts "demand" into ObjectList.
  EXPECT_EQ(read["result"]["ObjectList"], json::array({"demand"}));
  EXPECT_EQ(read["result"]["ObjectSettings"], json::parse(R"({"demand_templates":[3]})"));
  EXPECT_EQ(read["result"]["Route_consumers"].size(), 1u);

  json list = Ok("GetRouteList", {{"conditions", {{"organization_id", org_}}}});
  // Fatal, since the lines below read the first element.
  ASSERT_EQ(list["result"].size(), 1u);
  EXPECT_EQ(list["result"][0]["Id"], id);
  EXPECT_EQ(list["result"][0]["ObjectList"], json::array({"demand"}));
}

TEST_F(ApprovalRoutesTest, AFailedSaveStoresNothing) {
  const std::uint32_t id = NewRoute("Первый");
  // Sets the known state, one name and consumer 7, that every refused save must leave as it is.
  Ok("SaveRoute", {{"conditions", {{"id", id}, {"name", "Первый"}, {"org_id", json::array({"7"})}}}});
  struct Case {
    const char* label;
    json conditions;
    const char* error;
  };
  // One character over the limit of 512; the list below is likewise one entry over its limit of
  // 1000.
  const std::string long_name(513, 'x');
  std::vector<std::string> many(1001, "5");
  // The consumer 4294967296 is 2 to the power of 32, the first value that no longer fits 32 bits.
  // The consumer sent twice is refused by the database's unique key, so the new name sent with it
  // must be undone too. Cases with id 0 would add a route, the others would change the existing
  // one.
  const std::vector<Case> cases{
      {"a consumer that is no number",
       {{"id", 0}, {"organization_id", org_}, {"org_id", json::array({"1", "x"})}},
       "strconv.ParseUint: parsing \"x\": invalid syntax"},
      {"a consumer beyond 32 bits",
       {{"id", 0}, {"organization_id", org_}, {"org_id", json::array({"4294967296"})}},
       "value out of range"},
      {"a consumer twice rolls the update back",
       {{"id", id}, {"name", "Второй"}, {"org_id", json::array({"3", "3"})}},
       "duplicate key"},
      {"a route of no organisation", {{"id", 0}, {"name", "Ничей"}}, "organization_id"},
      {"an id of no route", {{"id", 999999}, {"name", "Второй"}}, "Route 999999 not found"},
      {"a name too long", {{"id", id}, {"name", long_name}}, "longer than 512 characters"},
      {"too many consumers", {{"id", id}, {"name", "Второй"}, {"org_id", many}}, "more than 1000 entries"},
      {"conditions that are no JSON list", {{"id", id}, {"name", "Второй"}, {"conditions", "{}"}}, "not a JSON array"},
      {"a flag that is no flag", {{"id", id}, {"urgent", "maybe"}}, "'urgent' expected a flag"},
      {"a negative activity", {{"id", id}, {"active", -1}}, "'active' expected a number"},
  };
  // Counted after the setup route exists, so any growth comes from a save that should have failed.
  const auto routes = Count("SELECT count(*) FROM approval.routes");
  for (const auto& c : cases) {
    EXPECT_THAT(Do("SaveRoute", {{"conditions", c.conditions}}), IsErrorMatching(HasSubstr(c.error))) << c.label;
    EXPECT_EQ(Count("SELECT count(*) FROM approval.routes"), routes) << c.label;
    EXPECT_EQ(Column(id, "name"), "Первый") << c.label;
    EXPECT_EQ(Consumers(id), (std::vector<std::string>{"7"})) << c.label;
  }
}

// The organisation in an update is ignored without an error while the rest of the save goes
// through, so a route cannot be moved to another organisation this way.
TEST_F(ApprovalRoutesTest, AnUpdateKeepsTheStoredOrganisation) {
  const std::uint32_t id = NewRoute();
  json saved = Ok("SaveRoute", {{"conditions", {{"id", id}, {"organization_id", org_ + 1}, {"name", "Чужой"}}}});
  EXPECT_EQ(saved["result"]["Organization_id"], org_);
  EXPECT_EQ(Column(id, "organization_id"), std::to_string(org_));
  EXPECT_EQ(Column(id, "name"), "Чужой");
  // The other organisation's list stays empty, which shows that the route was not filed there.
  EXPECT_EQ(Ok("GetRouteList", {{"conditions", {{"organization_id", org_ + 1}}}})["result"], json::array());
}

TEST_F(ApprovalRoutesTest, BuildsTheObjectListAndSettingsFromTheTemplateKeys) {
  struct Case {
    const char* label;
    json keys;
    const char* list;
    const char* settings;
  };
  // A known template key adds its kind only if its value is a list, and an empty list is enough,
  // as contract_templates shows. The settings keep the value as sent even when it adds no kind,
  // like the text "5". The publication flag goes into the settings alone, and an unknown key goes
  // nowhere.
  const std::vector<Case> cases{
      {"a plan list with the publication flag",
       {{"gpz_templates", json::array({5, 7})}, {"publishable_plan", true}},
       R"(["gpz"])",
       R"({"gpz_templates":[5,7],"publishable_plan":true})"},
      {"a value that is no list adds no kind", {{"gpz_templates", "5"}}, "[]", R"({"gpz_templates":"5"})"},
      {"several kinds",
       {{"contract_templates", json::array()}, {"doc_container_templates", json::array({1})}},
       R"(["contract","doc_container"])",
       R"({"contract_templates":[],"doc_container_templates":[1]})"},
      {"other keys stay out", {{"other_templates", json::array({1})}}, "[]", "{}"},
  };
  for (const auto& c : cases) {
    json conditions = c.keys;
    // Id 0 gives every case a new route, so no settings carry over from the case before.
    conditions["id"] = 0;
    conditions["organization_id"] = org_;
    json saved = Ok("SaveRoute", {{"conditions", conditions}});
    const auto id = saved["result"]["Id"].get<std::uint32_t>();
    // Both sides are parsed, so spacing and key order in the stored text do not matter.
    EXPECT_EQ(json::parse(Column(id, "object_list_json")), json::parse(c.list)) << c.label;
    EXPECT_EQ(json::parse(Column(id, "object_settings_json")), json::parse(c.settings)) << c.label;
    json read = Ok("GetRoute", {{"conditions", {{"id", id}}}});
    EXPECT_EQ(read["result"]["ObjectSettings"], json::parse(c.settings)) << c.label;
  }
}

TEST_F(ApprovalRoutesTest, EmptyConditionsAndSettingsAreStoredAsEmptyJson) {
  const std::uint32_t id = NewRoute();
  EXPECT_EQ(Column(id, "route_conditions"), "[]");
  EXPECT_EQ(Column(id, "object_settings_json"), "{}");
  // The outer conditions wrap the request, and the inner one is the route's own list, sent as JSON
  // text. It is stored character for character, which is why the check compares plain strings.
  Ok("SaveRoute", {{"conditions", {{"id", id}, {"conditions", R"([{"ID":"1","Name":"c","Context":{}}])"}}}});
  EXPECT_EQ(Column(id, "route_conditions"), R"([{"ID":"1","Name":"c","Context":{}}])");
}

// The call itself succeeds: the fields sent are echoed as the result and the failure stands beside
// them under "error".
TEST_F(ApprovalRoutesTest, RouteZeroComesBackAsSentWithAnError) {
  json read = Ok("GetRoute", {{"conditions", {{"id", 0}, {"name", "не читается"}}}});
  EXPECT_EQ(read["result"]["Id"], 0);
  EXPECT_EQ(read["result"]["Name"], "не читается");
  EXPECT_EQ(read["result"]["Route_consumers"], json::array());
  // The empty default turns a missing "error" key into a failed match instead of an exception.
  EXPECT_THAT(read.value("error", ""), HasSubstr("unexpected end of JSON input"));
}

TEST_F(ApprovalRoutesTest, RouteReadsNeedANumericId) {
  // The null entry stands for a request without an id. The text "5" is refused as well, although
  // SaveRoute accepts numbers sent as text in other fields.
  for (const json& id : {json(), json("5"), json(-1), json("x"), json(1.5)}) {
    json conditions = json::object();
    if (!id.is_null()) conditions["id"] = id;
    for (const char* method : {"GetRouteSteps", "SaveConnections"})
      EXPECT_THAT(Do(method, {{"conditions", conditions}}), IsErrorMatching(testing::Eq("Invalid route id")))
          << method << " " << id.dump();
  }
}

// Reads of a store that fails: the answer says so instead of reading as "no routes".
class ApprovalBrokenStoreTest : public approvaltest::ApprovalSuite {};

TEST_F(ApprovalBrokenStoreTest, FailedReadsAnswerUnderError) {
  const std::uint32_t id = NewRoute();
  // Renaming the table makes the consumers' query fail while the route itself can still be read.
  Sql("ALTER TABLE approval.route_consumers RENAME TO route_consumers_gone");
  json route = Ok("GetRoute", {{"conditions", {{"id", id}}}});
  EXPECT_THAT(route.value("error", ""), HasSubstr("route_consumers"));
  // Restored before the next table is taken away, so each error has a single cause.
  Sql("ALTER TABLE approval.route_consumers_gone RENAME TO route_consumers");
  Sql("ALTER TABLE approval.routes RENAME TO routes_gone");
  json list = Ok("GetRouteList", {{"conditions", {{"organization_id", org_}}}});
  // The result keeps its type: a failed read still gives an empty list, so only "error" tells it
  // apart from an organisation without routes.
  EXPECT_EQ(list["result"], json::array());
  EXPECT_THAT(list.value("error", ""), HasSubstr("routes"));
  Sql("ALTER TABLE approval.routes_gone RENAME TO routes");
  // With the table back the key is gone altogether, so its presence alone marks a failed read.
  EXPECT_FALSE(Ok("GetRouteList", {{"conditions", {{"organization_id", org_}}}}).contains("error"));
}

}  // namespace
