// Stages, their conditions and the route graph in the route designer's service: what a save
// keeps, what it replaces, and that a failing save leaves the stored stage or graph whole.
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

// The tests save route stages through the service's calls and read them back from the database,
// using Step for the stage with its MetaInfo and Participants for the stored ids. A stage is keyed
// by its guid, so a save with a known guid updates that row, and with a new one inserts it.
// SaveRouteStep, SaveStepFormSettings and SaveStepCondSettings write different keys of the same
// MetaInfo, which is why the tests look at the keys the last call did not send. Where a save must
// be refused, the stage is read again to show that nothing of it was kept.
class ApprovalStagesTest : public approvaltest::ApprovalSuite {};

TEST_F(ApprovalStagesTest, InsertsThenUpdatesByGuidAndReplacesParticipantsInKindOrder) {
  const std::uint32_t route = NewRoute();
  const std::string guid = NewStage(route, "Юрист", json::array({9}));
  EXPECT_EQ(Participants(guid), (std::vector<std::uint32_t>{9}));

  // The guid is the one NewStage returned, so this has to update. Numbers arrive both as text
  // ("5", "3") and as JSON numbers (8, 2), and both forms must be accepted.
  Ok("SaveRouteStep", {{"form", json::parse(R"([{"t":1,"n":"comment","l":"Комментарий"}])")},
                       {"decisions", json::array({"approval-next", "approval-fail"})},
                       {"can_be_paused", true},
                       {"conditions",
                        {{"id", guid},
                         {"name", "ignored: data wins"},
                         {"data",
                          {{"id", guid},
                           {"routes_id", std::to_string(route)},
                           {"name", "Юрист 2"},
                           {"deadline", "5"},
                           {"approval_entity_type", "ev_commission"},
                           {"approval_user", json::array({"3", "4"})},
                           {"approval_role", json::array({8})},
                           {"approval_commission", "1"},
                           {"approval_organization", json::array({2})}}}}}});
  json step = Step(guid);
  EXPECT_FALSE(step.contains("error")) << step.dump();
  EXPECT_EQ(step["route"]["Name"], "Юрист 2");
  EXPECT_EQ(step["route"]["Deadline"], 5);
  EXPECT_EQ(step["route"]["Entity"], "ev_commission");
  EXPECT_EQ(step["route"]["MetaInfo"]["decisions"], json::array({"approval-next", "approval-fail"}));
  EXPECT_EQ(step["route"]["MetaInfo"]["can_be_paused"], true);
  EXPECT_EQ(step["route"]["MetaInfo"]["form"][0]["n"], "comment");
  // Participants are replaced, not merged: 9 from the first save is gone. The ids were picked to
  // rise with the expected order: commission 1, organization 2, users 3 and 4, role 8.
  EXPECT_EQ(Participants(guid), (std::vector<std::uint32_t>{1, 2, 3, 4, 8}));
  // The ids came from four different lists, yet the rows carry the stage's own entity, not the
  // kind of the list they were sent in.
  for (const auto& row : step["entityValues"]) EXPECT_EQ(row["Entity"], "ev_commission");
  // A count of 1 proves the second save did not insert a twin. The guid is trimmed because the
  // column may hold trailing blanks.
  EXPECT_EQ(Count("SELECT count(*) FROM approval.route_stages WHERE btrim(guid) = $1", db::Args(guid)), 1);
}

TEST_F(ApprovalStagesTest, UsersChosenAtStartAreNeverStored) {
  const std::uint32_t route = NewRoute();
  const std::string guid = Guid("start");
  // The save itself succeeds, without a name or a deadline; just the list of ids is left out of
  // the participants table.
  Ok("SaveRouteStep", {{"conditions",
                        {{"data",
                          {{"id", guid},
                           {"routes_id", route},
                           {"approval_entity_type", "ev_not_defined"},
                           {"approval_not_defined", json::array({5, 6})}}}}}});
  EXPECT_EQ(Participants(guid), std::vector<std::uint32_t>{});
}

TEST_F(ApprovalStagesTest, SavingAStageKeepsItsFormAccessScriptAndConditions) {
  const std::uint32_t route = NewRoute();
  const std::string guid = NewStage(route, "Бухгалтер");
  const std::string alias = KnownAlias();
  // The map in "v" ends up under "fa" and the script under "l"; the call answers with 1 for the
  // one stage changed.
  EXPECT_EQ(Ok("SaveStepFormSettings",
               {{"id", guid}, {"v", {{"comment", json::array({"approval-fail"})}}}, {"l", "return true"}}),
            1);
  // The context travels as JSON text inside the map, but is stored decoded: the string {"n":1}
  // becomes an object, and the map keyed by alias becomes a list of alias and context pairs.
  EXPECT_EQ(Ok("SaveStepCondSettings", {{"id", guid}, {"v", {{alias, {{"context", R"({"n":1})"}}}}}}), 1);
  // The repeated name is meant to save the same stage again. This request carries no form access,
  // script or conditions, so a save that rebuilt MetaInfo from the request alone would lose all
  // three.
  NewStage(route, "Бухгалтер", json::array({4}));
  const json meta = Step(guid)["route"]["MetaInfo"];
  EXPECT_EQ(meta["fa"], json::parse(R"({"comment":["approval-fail"]})"));
  EXPECT_EQ(meta["l"], "return true");
  EXPECT_EQ(meta["cond"], json::parse(R"([{"alias":")" + alias + R"(","context":{"n":1}}])"));
  EXPECT_EQ(meta["decisions"], json::array({"approval-next"}));
  // The form settings keep the rest too.
  Ok("SaveStepFormSettings", {{"id", guid}, {"v", json::object()}, {"l", ""}});
  // Empty form settings overwrite just "fa" and "l"; the one condition stored above and the
  // decisions must survive.
  EXPECT_EQ(Step(guid)["route"]["MetaInfo"]["cond"].size(), 1u);
  EXPECT_EQ(Step(guid)["route"]["MetaInfo"]["decisions"], json::array({"approval-next"}));
}

TEST_F(ApprovalStagesTest, AFailingParticipantLeavesTheStageAsItWas) {
  const std::uint32_t route = NewRoute();
  const std::string guid = NewStage(route, "Директор", json::array({1, 2}));
  Sql("CREATE FUNCTION approval.refuse_666() RETURNS trigger LANGUAGE plpgsql AS"
      " $$BEGIN IF NEW.object_id = 666 THEN RAISE EXCEPTION 'participant refused'; END IF; RETURN NEW; END$$");
  // A trigger makes the failure happen inside the database, after the service's own checks have
  // passed. User 3 is acceptable and 666 is not, so the save breaks part way through its writes
  // and needs a rollback to leave the old state.
  Sql("CREATE TRIGGER refuse_666 BEFORE INSERT ON approval.route_stage_users"
      " FOR EACH ROW EXECUTE FUNCTION approval.refuse_666()");
  auto saved = Do("SaveRouteStep", {{"conditions",
                                     {{"data",
                                       {{"id", guid},
                                        {"routes_id", route},
                                        {"name", "Директор 2"},
                                        {"approval_entity_type", "ev_user"},
                                        {"approval_user", json::array({3, 666})}}}}}});
  // The outcome is held in a variable and judged after the trigger is gone, so the table takes 666
  // again whatever the checks below find.
  Sql("DROP TRIGGER refuse_666 ON approval.route_stage_users");
  EXPECT_THAT(saved, IsErrorMatching(HasSubstr("participant refused")));
  EXPECT_EQ(Step(guid)["route"]["Name"], "Директор");
  EXPECT_EQ(Participants(guid), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(ApprovalStagesTest, TemporaryRightsRoundTripWhole) {
  const std::uint32_t route = NewRoute();
  struct Case {
    json sent;
    json read;
  };
  // An absent list and an empty one both read back as a list with one empty string, and a lone
  // string becomes a list of one. The third case uses commas, quotes and braces, which have a
  // meaning in PostgreSQL array text and so would break a value written without quoting.
  const std::vector<Case> cases{
      {json(), json::array({""})},
      {json::array(), json::array({""})},
      {json::array({"a,b", "say \"hi\"", "{x}"}), json::array({"a,b", "say \"hi\"", "{x}"})},
      {json("one"), json::array({"one"})},
  };
  for (const auto& c : cases) {
    json data = {{"id", Guid("rights")}, {"routes_id", route}, {"approval_entity_type", "ev_role"}};
    // A null case leaves the key out altogether, which differs from sending an empty list.
    if (!c.sent.is_null()) data["approval_temp_rights"] = c.sent;
    Ok("SaveRouteStep", {{"conditions", {{"data", data}}}});
    EXPECT_EQ(Step(Guid("rights"))["route"]["Temp_rights"], c.read) << c.sent.dump();
  }
}

TEST_F(ApprovalStagesTest, StageSavesWithinTheirBounds) {
  const std::uint32_t route = NewRoute();
  const std::uint32_t other = NewRoute("Другой");
  const std::string guid = NewStage(route, "Первый");
  json many = json::array();
  // One entry more than the limit of 1000, so the case fails at the bound itself.
  for (int i = 1; i <= 1001; ++i) many.push_back(i);
  struct Case {
    const char* label;
    json data;
    const char* error;
  };
  // Values sit just past their limits where there is one: a name of 513 characters against 512,
  // and a deadline of 4294967296, one more than an unsigned 32-bit number can hold.
  const std::vector<Case> cases{
      {"another route", {{"id", guid}, {"routes_id", other}, {"approval_entity_type", "ev_user"}}, "belongs to route"},
      {"no such route",
       {{"id", Guid("new")}, {"routes_id", 999999}, {"approval_entity_type", "ev_user"}},
       "Route 999999 not found"},
      {"no guid", {{"routes_id", route}, {"approval_entity_type", "ev_user"}}, "has no guid"},
      {"unknown kind",
       {{"id", guid}, {"routes_id", route}, {"approval_entity_type", "ev_cat"}},
       "Unknown participant kind ev_cat"},
      {"too many participants",
       {{"id", guid}, {"routes_id", route}, {"approval_entity_type", "ev_user"}, {"approval_user", many}},
       "more than 1000 entries"},
      {"participant 0",
       {{"id", guid}, {"routes_id", route}, {"approval_entity_type", "ev_user"}, {"approval_user", json::array({0})}},
       "participant id is 0"},
      {"a name too long",
       {{"id", guid}, {"routes_id", route}, {"approval_entity_type", "ev_user"}, {"name", std::string(513, 'n')}},
       "longer than 512 characters"},
      {"a deadline beyond 32 bits",
       {{"id", guid}, {"routes_id", route}, {"approval_entity_type", "ev_user"}, {"deadline", "4294967296"}},
       "'deadline' expected a number"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(Do("SaveRouteStep", {{"conditions", {{"data", c.data}}}}), IsErrorMatching(HasSubstr(c.error)))
        << c.label;
  // Read once after the whole table: none of the refused saves moved the stage to the other route
  // or renamed it.
  EXPECT_EQ(Step(guid)["route"]["Routes_id"], route);
  EXPECT_EQ(Step(guid)["route"]["Name"], "Первый");

  // The settings of a stage are bounded as a whole.
  const std::string big(70 * 1024, 'x');
  // 70 * 1024 is 71680 bytes, over the limit of 65536 from the script alone.
  EXPECT_THAT(Do("SaveStepFormSettings", {{"id", guid}, {"v", json::object()}, {"l", big}}),
              IsErrorMatching(HasSubstr("larger than 65536 bytes")));
  EXPECT_EQ(Step(guid)["route"]["MetaInfo"]["l"], "");

  // A route holds at most 200 stages.
  Sql("INSERT INTO approval.route_stages (guid, routes_id) SELECT $1 || g, $2 FROM generate_series(2, 200) g",
      db::Args(Guid("bulk"), route));
  // NewStage made one stage and the series 2 to 200 adds 199 more, so the route is exactly full
  // and this would be stage 201.
  EXPECT_THAT(Do("SaveRouteStep",
                 {{"conditions",
                   {{"data", {{"id", Guid("201")}, {"routes_id", route}, {"approval_entity_type", "ev_user"}}}}}}),
              IsErrorMatching(HasSubstr("at most 200 stages")));
  EXPECT_EQ(Count("SELECT count(*) FROM approval.route_stages WHERE routes_id = $1", db::Args(route)), 200);
}

TEST_F(ApprovalStagesTest, ConditionSettingsAreCheckedEntryByEntry) {
  const std::uint32_t route = NewRoute();
  const std::string guid = NewStage(route, "Условия");
  const std::string alias = KnownAlias();
  // A context found nowhere in the table below, so the first accepted case shows a real
  // replacement.
  Ok("SaveStepCondSettings", {{"id", guid}, {"v", {{alias, {{"context", R"({"a":"b"})"}}}}}});
  struct Case {
    const char* label;
    json v;
    const char* error;  // empty: saved
    // Compared for accepted cases only; refused ones are held against the conditions read just
    // before.
    json cond;
  };
  // The map may come as an object or as JSON text, but a context must be text that decodes to an
  // object: "{}" passes, while 5, a missing context and "[1]" do not.
  const std::vector<Case> cases{
      {"an empty context",
       {{alias, {{"context", "{}"}}}},
       "",
       json::parse(R"([{"alias":")" + alias + R"(","context":{}}])")},
      {"an empty map", json::object(), "", json::array()},
      {"the map as JSON text", json(R"({")" + alias + R"(":{"context":"{}"}})"), "",
       json::parse(R"([{"alias":")" + alias + R"(","context":{}}])")},
      {"a context that is no text", {{alias, {{"context", 5}}}}, "Error unmarshaling context", json()},
      {"no context", {{alias, json::object()}}, "Error unmarshaling context 2", json()},
      {"a context that is no object", {{alias, {{"context", "[1]"}}}}, "Error unmarshaling context 2", json()},
      {"an unknown alias", {{"no_such_condition", {{"context", "{}"}}}}, "Unknown condition no_such_condition", json()},
      {"a map that is no object", json(5), "Failed to unmarshal params ", json()},
  };
  for (const auto& c : cases) {
    // Read anew for each case, because accepted cases change what a later refused one must leave
    // alone.
    const json before = Step(guid)["route"]["MetaInfo"]["cond"];
    auto saved = Do("SaveStepCondSettings", {{"id", guid}, {"v", c.v}});
    if (std::string(c.error).empty()) {
      EXPECT_THAT(saved, IsOk()) << c.label;
      EXPECT_EQ(Step(guid)["route"]["MetaInfo"]["cond"], c.cond) << c.label;
    } else {
      EXPECT_THAT(saved, IsErrorMatching(HasSubstr(c.error))) << c.label;
      EXPECT_EQ(Step(guid)["route"]["MetaInfo"]["cond"], before) << c.label;
    }
  }
  // An empty map is valid for a stored stage, so the refusal here comes from the guid.
  EXPECT_THAT(Do("SaveStepCondSettings", {{"id", Guid("none")}, {"v", json::object()}}),
              IsErrorMatching(HasSubstr("not found")));
}

}  // namespace
