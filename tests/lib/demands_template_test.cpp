// Demand types, demand-group rights and pages as the configurator stores and reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib/demands/demands.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "support/matchers.h"

namespace {

namespace demands = lib::demands;
using testsupport::IsError;
using testsupport::IsOk;

TEST(DemandTemplateUnmarshal, AbsentMapsStartEmptyNullMapsStayAbsentModelsReadNone) {
  struct Case {
    std::string raw;
    bool has_form;
    bool has_rights;
    std::string model;
    std::string model_up;
  };
  // A missing key and a null one are told apart. {} leaves Form and Rights engaged, while an
  // explicit null leaves them without a value. RightsRestrictions is there in every row, and a
  // model that is missing or an empty string reads as "none", so {"m": "sub", "mu": ""} gives
  // "sub" and "none".
  for (const Case& c : std::vector<Case>{
           {"{}", true, true, "none", "none"},
           {R"({"f": null, "r": null})", false, false, "none", "none"},
           {R"({"f": {"a": {"o": 2}}, "rr": {"m": "sub", "mu": ""}})", true, true, "sub", "none"},
           {R"({"r": {"state_initial": ["5.demand_add"]}, "rr": {"m": "", "mu": "up"}})", true, true, "none", "up"},
       }) {
    demands::Template t;
    t.RawMeta = c.raw;
    ASSERT_THAT(t.Unmarshal(), IsOk()) << c.raw;
    EXPECT_EQ(t.MetaInfo.Form.has_value(), c.has_form) << c.raw;
    EXPECT_EQ(t.MetaInfo.Rights.has_value(), c.has_rights) << c.raw;
    // This must be an ASSERT, since the next two lines dereference RightsRestrictions.
    ASSERT_TRUE(t.MetaInfo.RightsRestrictions) << c.raw;
    EXPECT_EQ(t.MetaInfo.RightsRestrictions->Model, c.model) << c.raw;
    EXPECT_EQ(t.MetaInfo.RightsRestrictions->ModelUp, c.model_up) << c.raw;
  }
}

TEST(DemandTemplateUnmarshal, BrokenMetaFailsAndMarshalRoundTrips) {
  demands::Template t;
  // The text stops after the colon, so parsing has to fail. The same object is then loaded again
  // with valid text.
  t.RawMeta = "{\"f\": ";
  EXPECT_FALSE(t.Unmarshal());

  t.RawMeta =
      R"({"f": {"alias": {"o": 3, "v": ["state_initial"], "fr": true}}, "r": {"state_initial": ["5.demand_add"]}})";
  ASSERT_THAT(t.Unmarshal(), IsOk());
  ASSERT_THAT(t.Marshal(), IsOk());
  // Marshal writes its result back into RawMeta, so that is where the stored form is read from.
  // The input had no "rr", yet "m" comes out as "none": the default filled in on reading is stored
  // too.
  const auto stored = nlohmann::json::parse(t.RawMeta);
  EXPECT_EQ(stored["f"]["alias"]["o"], 3);
  EXPECT_EQ(stored["f"]["alias"]["fr"], true);
  EXPECT_EQ(stored["r"]["state_initial"], nlohmann::json::array({"5.demand_add"}));
  EXPECT_EQ(stored["rr"]["m"], "none");
  // The outer record keeps the field names as its keys.
  const auto outer = nlohmann::json::parse(record::MarshalString(t));
  EXPECT_TRUE(outer.contains("TemplateID") && outer.contains("RawMeta") && outer.contains("MetaInfo"));
}

TEST(DemandGroupColumns, RightsAndPagesReadFromJsonColumns) {
  demands::Ra rights;
  // A missing column value is an error, whereas the JSON text null further down is accepted and
  // leaves the map empty.
  EXPECT_THAT(rights.Scan(std::nullopt), IsError("Incompatible type for demand rights"));
  ASSERT_THAT(rights.Scan(R"({"5": {"u": [1, 2], "s": [7]}})"), IsOk());
  ASSERT_EQ(rights.size(), 1u);
  EXPECT_EQ(rights.at(5), (demands::Rai{.Users = {1, 2}, .Subdivisions = {7}}));
  // JSON object keys are strings, so "5" has to convert to the number 5, and a key that doesn't
  // convert fails the whole scan.
  EXPECT_FALSE(rights.Scan(R"({"five": {}})")) << "role ids are numbers";
  ASSERT_THAT(rights.Scan("null"), IsOk());
  EXPECT_TRUE(rights.empty());

  demands::DemandGroups groups;
  EXPECT_THAT(groups.Scan(std::nullopt), IsError("Incompatible type for demand group list"));
  ASSERT_THAT(
      groups.Scan(R"([{"demand_group_id": 4, "Name": "Закупки", "ud": {"user_firstname": "Ян"}, "sdn": "Отдел"}])"),
      IsOk());
  // Stops the test before Items[0] is read from an empty list.
  ASSERT_EQ(groups.Items.size(), 1u);
  EXPECT_EQ(groups.Items[0].DemandGroupID, 4u);
  EXPECT_EQ(groups.Items[0].Name, "Закупки");
  EXPECT_EQ(groups.Items[0].User.UserFirstname, "Ян");
  EXPECT_EQ(groups.Items[0].SubdivisionName, "Отдел");
}

}  // namespace
