// The route graph in the route designer's service: a save replaces it whole with "success"
// arrows or leaves it as it was, a deleted stage takes its own arrows and participants, and
// padded columns read back trimmed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "approval_fixture.h"

namespace {

using approvaltest::json;
using testing::HasSubstr;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

class ApprovalGraphTest : public approvaltest::ApprovalSuite {};

// The saved types "x" and "fail" and the missing one must not survive: whatever the designer
// sends, each arrow reads back as "success". The later saves check that a new list replaces the
// old one whole and that a refused list changes nothing.
TEST_F(ApprovalGraphTest, SavingTheGraphReplacesItWithSuccessArrows) {
  const std::uint32_t route = NewRoute();
  const std::string one = NewStage(route, "1");
  const std::string two = NewStage(route, "2");
  // Both spellings of the designer: "Guid"/"Type" and "id"/"type".
  const json first = json::array({
      {{"Out", {{"Guid", "started-block"}}},
       {"In", {{"Guid", one}, {"Position", {{"Top", 10}, {"Left", 20}}}}},
       {"Type", "x"}},
      {{"Out", {{"id", one}}}, {"In", {{"id", two}, {"Position", {{"Top", "30"}, {"Left", 40}}}}}, {"type", "fail"}},
      {{"Out", {{"id", two}}}, {"In", {{"id", "accepted-block"}}}},
  });
  // The graph travels as a JSON string inside the conditions, hence the dump() instead of a nested
  // array.
  EXPECT_EQ(Ok("SaveConnections", {{"conditions", {{"id", route}, {"data", first.dump()}}}}), true);
  EXPECT_EQ(Arrows(route), (std::vector<std::string>{"started-block>" + one + ":success", one + ">" + two + ":success",
                                                     two + ">accepted-block:success"}));
  // A save also stores the position given with a target stage. Top comes once as the number 10 and
  // once as the string "30"; both must read back as integers.
  std::map<std::string, std::pair<int, int>> at;
  const json steps = Steps(route);
  for (const auto& s : steps["result"]) at[s["Guid"].get<std::string>()] = {s["Top"].get<int>(), s["Left"].get<int>()};
  EXPECT_EQ(at[one], (std::pair{10, 20}));
  EXPECT_EQ(at[two], (std::pair{30, 40}));

  // One arrow against the three saved before: a save that merged would still show the arrows
  // through the first stage.
  const json second = json::array({{{"Out", {{"Guid", "started-block"}}}, {"In", {{"Guid", two}}}}});
  Ok("SaveConnections", {{"conditions", {{"id", route}, {"data", second.dump()}}}});
  EXPECT_EQ(Arrows(route), (std::vector<std::string>{"started-block>" + two + ":success"}));

  // A failing save leaves the graph as it was.
  json bad = second;
  // The first entry is good and the second has an empty target guid, so one bad entry must refuse
  // the whole list.
  bad.push_back({{"Out", {{"Guid", one}}}, {"In", {{"Guid", ""}}}});
  EXPECT_THAT(Do("SaveConnections", {{"conditions", {{"id", route}, {"data", bad.dump()}}}}),
              IsErrorMatching(HasSubstr("has no guid")));
  json too_many = json::array();
  // The limit counts entries, not distinct arrows: 1001 copies of the same arrow are one over it.
  for (int i = 0; i < 1001; ++i) too_many.push_back(second[0]);
  EXPECT_THAT(Do("SaveConnections", {{"conditions", {{"id", route}, {"data", too_many.dump()}}}}),
              IsErrorMatching(HasSubstr("at most 1000 connections")));
  EXPECT_THAT(Do("SaveConnections", {{"conditions", {{"id", route}, {"data", "[{"}}}}), testing::Not(IsOk()));
  // An empty list has nothing to insert, yet an unknown route must still be reported rather than
  // accepted as a save of nothing.
  EXPECT_THAT(Do("SaveConnections", {{"conditions", {{"id", 999999}, {"data", "[]"}}}}),
              IsErrorMatching(HasSubstr("Route 999999 not found")));
  EXPECT_EQ(Arrows(route), (std::vector<std::string>{"started-block>" + two + ":success"}));
}

// The first route is a chain from the start through both stages to the end. Deleting the first
// stage removes the arrow into it and the arrow out of it. The gap is not bridged: no arrow from
// the start to the second stage appears.
TEST_F(ApprovalGraphTest, DeletingAStageTakesItsArrowsAndParticipantsOnly) {
  const std::uint32_t route = NewRoute();
  const std::uint32_t other = NewRoute("Другой");
  // Participant 5 gives the later count of route_stage_users a row that the deletion has to
  // remove.
  const std::string one = NewStage(route, "1", json::array({5}));
  const std::string two = NewStage(route, "2");
  const std::string elsewhere = NewStage(other, "x");
  const json graph = json::array({
      {{"Out", {{"Guid", "started-block"}}}, {"In", {{"Guid", one}}}},
      {{"Out", {{"Guid", one}}}, {"In", {{"Guid", two}}}},
      {{"Out", {{"Guid", two}}}, {"In", {{"Guid", "accepted-block"}}}},
  });
  Ok("SaveConnections", {{"conditions", {{"id", route}, {"data", graph.dump()}}}});
  // The other route also leaves from "started-block". Fixed block guids are shared by routes, so
  // this arrow would vanish if deleting that guid matched arrows by guid alone.
  Ok("SaveConnections",
     {{"conditions",
       {{"id", other},
        {"data", json::array({{{"Out", {{"Guid", "started-block"}}}, {"In", {{"Guid", elsewhere}}}}}).dump()}}}});

  EXPECT_EQ(Ok("DeleteRouteStep", {{"conditions", {{"id", one}}}}), true);
  EXPECT_EQ(Arrows(route), (std::vector<std::string>{two + ">accepted-block:success"}));
  EXPECT_EQ(Count("SELECT count(*) FROM approval.route_stage_users WHERE route_stages_id = $1", db::Args(one)), 0);
  EXPECT_THAT(Step(one).value("error", ""), HasSubstr("not found"));
  // The fixed blocks are no stages: deleting one touches no route.
  EXPECT_EQ(Ok("DeleteRouteStep", {{"conditions", {{"id", "started-block"}}}}), true);
  EXPECT_EQ(Arrows(other), (std::vector<std::string>{"started-block>" + elsewhere + ":success"}));
}

// The rows are inserted by SQL so that the padding reaches the columns without passing through the
// service's save.
TEST_F(ApprovalGraphTest, PaddedColumnsReadBackTrimmed) {
  const std::uint32_t route = NewRoute();
  const std::string guid = Guid("padded");
  Sql("INSERT INTO approval.route_stages (guid, routes_id, name, entity) VALUES ($1, $2, '  Имя  ', ' ev_user ')",
      db::Args("  " + guid + "  ", route));
  Sql("INSERT INTO approval.connections (out, \"in\", route_id, type) VALUES ('started-block  ', $1, $2, ' success ')",
      db::Args(" " + guid + " ", route));
  json steps = Steps(route);
  // The assertion stops the test here when the stage is not found, since the lines below index
  // element 0.
  ASSERT_EQ(steps["result"].size(), 1u) << steps.dump();
  EXPECT_EQ(steps["result"][0]["Guid"], guid);
  EXPECT_EQ(steps["result"][0]["Name"], "Имя");
  EXPECT_EQ(steps["result"][0]["Entity"], "ev_user");
  EXPECT_EQ(Arrows(route), (std::vector<std::string>{"started-block>" + guid + ":success"}));
  // Found and changed by its trimmed guid.
  NewStage(route, "padded", json::array({7}));
  // One row means the save found the padded stage and updated it; matching the raw column would
  // have added a second row.
  EXPECT_EQ(Count("SELECT count(*) FROM approval.route_stages WHERE routes_id = $1", db::Args(route)), 1);
  EXPECT_EQ(Participants(guid), (std::vector<std::uint32_t>{7}));
}

}  // namespace
