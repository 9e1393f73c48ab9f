/*
 * Pins how library fields and their tags are written and read, as the text of an array column and
 * as JSON. The tag type is tested alone first, then through a field that reads its own tags to
 * choose its loader, and last as one key of the field's JSON. Everything runs in memory, without a
 * database or a service.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/elements/types/field.h"
#include "services/elements/types/tags.h"
#include "support/matchers.h"

namespace {

namespace field_types = services::elements::types;
using testsupport::IsError;
using testsupport::IsOk;

TEST(FieldTags, ArrayColumnBothWays) {
  struct Case {
    std::string text;
    std::string stored;
  };
  for (const Case& c : std::vector<Case>{
           {"a  b\tc", "{a,b,c}"},
           {"", "{}"},
           {"  ", "{}"},
           {"use_in_contract filter_top", "{use_in_contract,filter_top}"},
           {"a,b x", "{\"a,b\",x}"},  // a comma stays inside its tag
           {"q\"x {y}", "{\"q\\\"x\",\"{y}\"}"},
           {"a\xC2\xA0"
            "b",
            "{a,b}"},  // U+00A0 separates too
       }) {
    // Runs of blanks count as one separator, and a tag holding a comma, quote or brace is quoted
    // in the array text.
    EXPECT_EQ(field_types::Tags(c.text).Value(), c.stored) << c.text;
  }

  // Starts with a tag already set, so the first scan proves that reading replaces the old tags
  // instead of adding to them.
  field_types::Tags read("kept");
  ASSERT_THAT(read.Scan("{a,b,c}"), IsOk());
  EXPECT_EQ(read.Text(), "a b c");
  ASSERT_THAT(read.Scan("{}"), IsOk());
  EXPECT_EQ(read.Text(), "a b c");  // an empty array leaves the tags as they were
  ASSERT_THAT(read.Scan("{\"a,b\",x}"), IsOk());
  EXPECT_EQ(read.Text(), "a,b x");
  // A null column is an error, unlike an empty array, which succeeds and changes nothing.
  EXPECT_THAT(read.Scan(std::nullopt), IsError("Incompatible type for SliceString"));
  field_types::Tags fresh;
  ASSERT_THAT(fresh.Scan("{}"), IsOk());
  EXPECT_EQ(fresh.Text(), "");
}

TEST(LibraryField, DirectLoaderTag) {
  field_types::Field f;
  f.Tags = field_types::Tags("static_select filter_top");
  EXPECT_TRUE(f.UseDirectLoader());
  f.Tags = field_types::Tags("x\tstatic_select");
  EXPECT_TRUE(f.UseDirectLoader());
  // The match is on a whole tag, so a longer word that begins the same way does not count.
  f.Tags = field_types::Tags("static_selects");
  EXPECT_FALSE(f.UseDirectLoader());
  f.Tags = field_types::Tags("");
  EXPECT_FALSE(f.UseDirectLoader());
}

TEST(LibraryField, JsonKeysOfTheFieldAndItsPlacing) {
  field_types::Field f;
  f.Type = 2;
  f.Name = "abcdefghij0123456789";
  f.Tags = field_types::Tags("a b");
  // A zero ID or Reference and a false IsSystem are left out, while empty strings are still
  // written.
  EXPECT_EQ(record::MarshalString(f), R"({"t":2,"n":"abcdefghij0123456789","l":"","d":"","p":"","v":"","tg":"a b"})");
  f.ID = 5;
  f.Reference = 9;
  f.IsSystem = true;
  EXPECT_EQ(record::MarshalString(f),
            R"({"i":5,"t":2,"n":"abcdefghij0123456789","l":"","d":"","p":"","v":"","tg":"a b","r":9,"s":true})");

  // The keys of the placing share one flat object with those of the field.
  field_types::ProcField placed;
  ASSERT_THAT(
      record::Unmarshal(R"({"i":3,"t":15,"n":"x","tg":"a","o":-2,"vv":["1"],"di":true,"g":"7","fr":true})", placed),
      IsOk());
  EXPECT_EQ(placed.ID, 3u);
  EXPECT_EQ(placed.Type, 15u);
  EXPECT_EQ(placed.Tags.Text(), "a");
  EXPECT_EQ(placed.Order, -2);
  EXPECT_EQ(placed.Value, (std::vector<std::string>{"1"}));
  EXPECT_TRUE(placed.Disabled);
  EXPECT_EQ(placed.Group, "7");
  EXPECT_TRUE(placed.Required);
  EXPECT_FALSE(placed.Hidden);
  EXPECT_EQ(
      record::MarshalString(placed),
      R"({"i":3,"t":15,"n":"x","l":"","d":"","p":"","v":"","tg":"a","o":-2,"vv":["1"],"di":true,"g":"7","fr":true})");

  field_types::MapField mapped;
  mapped.VersionID = 4;
  EXPECT_EQ(record::MarshalString(mapped), R"({"t":0,"n":"","l":"","d":"","p":"","v":"","tg":"","VersionID":4})");
}

}  // namespace
