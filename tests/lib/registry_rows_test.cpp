// Registry rows turned into display values, and the lots of a procedure row.
#include "lib/registry/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/matchers.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace reg = lib::registry;

// Builds a page as it stands before mapping: the row text sits in Data, ids count from 1 in row
// order and FieldValues is empty. Without a header no column has a kind, so values are mapped
// without price formatting.
reg::RegistryResult Page(std::vector<std::string> rows, std::vector<reg::Field> header = {}) {
  reg::RegistryResult r;
  r.Header = std::move(header);
  std::uint64_t id = 1;
  for (auto& data : rows) r.Values.push_back({.ID = id++, .Data = std::move(data)});
  return r;
}

// One member of a row, the BaseType of its column and the value expected in FieldValues. In these
// tables kind 15 is a price column and kind 2 is not.
struct DisplayCase {
  const char* name;
  nlohmann::json member;
  std::uint64_t kind;
  nlohmann::json shown;
};

TEST(RegistryRowsTest, MembersShowAsTheirLabelOrValue) {
  // A label l wins unless it is empty or null, then the value v is taken, and an object with
  // neither stays whole. A list as label becomes one bracketed text and a null member an empty
  // text. In a price column 1234.5 shows as 1 234,50 and 1000 as 1 000, whether it came as text or
  // number; text that is no number is kept, and so is a member that is not an object.
  const std::vector<DisplayCase> cases = {
      {"label wins", {{"v", "5"}, {"l", "Пять"}}, 2, "Пять"},
      {"empty label gives the value", {{"v", "5"}, {"l", ""}}, 2, "5"},
      {"value alone", {{"v", "5"}}, 2, "5"},
      {"null label and value", {{"v", nullptr}, {"l", nullptr}}, 2, nullptr},
      {"neither stays the object", {{"a", 1}}, 2, {{"a", 1}}},
      {"label list", {{"v", {1, 2}}, {"l", {"A", "B"}}}, 2, "[A B]"},
      {"null member", nullptr, 2, ""},
      {"plain text kept", "1234.5", 15, "1234.5"},
      {"price from text", {{"v", "1234.5"}, {"l", nullptr}}, 15, "1 234,50"},
      {"price from whole number", {{"v", 1000}}, 15, "1 000"},
      {"a million stays plain decimals", {{"v", 1000000}}, 15, "1 000 000"},
      {"a million as a float", {{"v", 1000000.0}}, 15, "1 000 000"},
      {"price of no number", {{"v", "abc"}}, 15, "abc"},
      {"price of a null value", {{"v", nullptr}}, 15, "<nil>"},
      {"number not a price column", {{"v", 1000000}}, 2, 1000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = Page({nlohmann::json{{"m", c.member}}.dump()}, {{.Name = "m", .BaseType = c.kind}});
    ASSERT_THAT(page.MapFields(), IsOk());
    EXPECT_EQ(page.Values[0].FieldValues.at("m"), c.shown);
    // MapFields empties Data once the row is mapped, so a value left there marks a row not yet
    // done.
    EXPECT_FALSE(page.Values[0].Data.has_value());
  }
}

struct RawRowCase {
  const char* name;
  std::string data;  // the row object's text as the database hands it over
  std::uint64_t kind;
  nlohmann::json shown;
};

// The text itself, not a dumped object: escaped keys, repeated keys and text that only the
// full parser reads must map as their parsed object does.
TEST(RegistryRowsTest, RowTextMapsAsItsParsedObject) {
  const std::vector<RawRowCase> cases = {
      {"escaped label key", R"({"m": {"v": "5", "\u006c": "Пять"}})", 2, "Пять"},
      {"escaped member name", R"({"\u006d": {"v": "5"}})", 2, "5"},
      {"escaped label text", R"({"m": {"l": "a\"b\\c\u0416"}})", 2, "a\"b\\cЖ"},
      {"last label of two", R"({"m": {"l": "A", "v": 1, "l": "B"}})", 2, "B"},
      {"last member of two", R"({"m": {"v": "1"}, "m": {"v": "2"}})", 2, "2"},
      {"label of a number", R"({"m": {"l": 1.5}})", 2, "1.5"},
      {"empty label then value", R"({"m": {"l": "", "v": [1, "x"]}})", 2, nlohmann::json::array({1, "x"})},
      {"price from escaped text", R"({"m": {"v": "1234\u002e5"}})", 15, "1 234,50"},
      {"price from a label", R"({"m": {"l": "1000000"}})", 15, "1 000 000"},
      {"a value holding NUL", R"({"m": {"v": "a\u0000b"}})", 2, std::string("a\0b", 3)},
      {"white space around", " \n{ \"m\" : { \"v\" : 7 } }\t", 15, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = Page({c.data}, {{.Name = "m", .BaseType = c.kind}});
    ASSERT_THAT(page.MapFields(), IsOk());
    EXPECT_EQ(page.Values[0].FieldValues.at("m"), c.shown);
    // Exactly one entry, so neither a repeated nor an escaped name leaves a second field behind.
    EXPECT_THAT(page.Values[0].FieldValues, ::testing::SizeIs(1));
  }
}

TEST(RegistryRowsTest, LastProcedureListOfTwoCounts) {
  auto page = Page({R"({"procedure": [{"1": "A"}], "procedure": [{"2": "B"}]})"});
  ASSERT_THAT(page.MapFields(), IsOk());
  // The size is asserted first, as the next line reads element 0.
  ASSERT_THAT(page.Values[0].Procedures, ::testing::SizeIs(1));
  EXPECT_EQ(page.Values[0].Procedures[0].Id, "2");
}

TEST(RegistryRowsTest, ObjectsThePagesReadMemberByMemberStayWhole) {
  const nlohmann::json organizer = {{"i", 7}, {"l", "Иванов"}};
  const nlohmann::json approval = {{"v", 1}, {"l", "Согласовано"}};
  // The member x is the counterpart: it has the same shape as the others, but shows as its value
  // 1.
  auto page = Page({nlohmann::json{{"organizer", organizer}, {"approval_data", approval}, {"x", {{"v", 1}}}}.dump()});
  ASSERT_THAT(page.MapFields(), IsOk());
  const auto& f = page.Values[0].FieldValues;
  EXPECT_EQ(f.at("organizer"), organizer);
  EXPECT_EQ(f.at("approval_data"), approval);
  EXPECT_EQ(f.at("x"), 1);
}

TEST(RegistryRowsTest, ProceduresOfAPlanPositionInListOrder) {
  // The 5 in the first list is no object and is passed over without an error. In the second row
  // procedure is an object and not a list, so it yields no procedures.
  auto page = Page({R"({"procedure": [{"17": "П-1"}, 5, {"18": "П-2"}]})", R"({"procedure": {"17": "x"}})"});
  ASSERT_THAT(page.MapFields(), IsOk());
  EXPECT_THAT(page.Values[0].Procedures, ElementsAre(reg::ProcRef{"17", "П-1"}, reg::ProcRef{"18", "П-2"}));
  EXPECT_TRUE(page.Values[0].FieldValues.at("procedure").is_array());
  EXPECT_THAT(page.Values[1].Procedures, IsEmpty());
}

TEST(RegistryRowsTest, AnUndecodableRowStopsTheMappingAfterTheRowsBefore) {
  // The middle row is valid JSON but not an object. The mapping stops there and undoes nothing:
  // row one keeps its mapped fields, while rows two and three still hold their Data.
  auto page = Page({R"({"a": null})", "[1, 2]", R"({"b": null})"});
  EXPECT_THAT(page.MapFields(), IsErrorCode(base::Code::kInvalid));
  EXPECT_EQ(page.Values[0].FieldValues.at("a"), "");
  EXPECT_TRUE(page.Values[1].Data.has_value());
  EXPECT_TRUE(page.Values[2].FieldValues.empty());
  EXPECT_TRUE(page.Values[2].Data.has_value());
}

TEST(RegistryRowsTest, MappedRowsTravelWithNullData) {
  auto page = Page({R"({"a": 1})"});
  ASSERT_THAT(page.MapFields(), IsOk());
  // Marshalled after mapping, when Data is already empty, so the original row text does not travel
  // with the fields.
  auto text = record::Marshal(page);
  ASSERT_THAT(text, IsOk());
  EXPECT_EQ(nlohmann::json::parse(*text)["Values"][0]["Data"], nullptr);
}

TEST(RegistryRowsTest, LotsOfAProcedureRow) {
  // The first text is the list of lots, the second the header object. Empty ones are valid input
  // and give an empty result.
  auto none = reg::MakeLots("[]", "{}");
  ASSERT_THAT(none, IsOk());
  EXPECT_THAT(none->Lots, IsEmpty());
  EXPECT_THAT(none->Header, IsEmpty());

  auto one = reg::MakeLots(R"([{"lot_id": 1, "lot_number": "1", "lot_state": "state_lot_initial",
                                 "form_values": {"a": {"v": 2}}}])",
                           R"({"a": {"e": {"n": "a", "h": true}, "ur": ["list"], "ord": 3}})");
  ASSERT_THAT(one, IsOk());
  ASSERT_EQ(one->Lots.size(), 1u);
  EXPECT_EQ(one->Lots[0].ID, 1u);
  EXPECT_EQ(one->Lots[0].State, "state_lot_initial");
  // The header names are short in the text: ur is read into Use and ord into Ord.
  EXPECT_EQ(one->Header.at("a").Use, std::vector<std::string>{"list"});
  EXPECT_EQ(one->Header.at("a").Ord, 3u);

  // Wrong types are refused, not converted: a number as lot_state fails, and so does a list where
  // the header object belongs.
  EXPECT_THAT(reg::MakeLots(R"([{"lot_id": 1, "lot_state": 400}])", "{}"), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(reg::MakeLots("[]", "[]"), IsErrorCode(base::Code::kInvalid));
}

}  // namespace
