/*
 * Runs the form validators over the kinds of value an element can hold, then checks how instants
 * are written and read as text and how validators are stored. IsValid takes the value under check
 * together with the other values by element name, which the date comparison needs. A box holds a
 * validator's type number and message, and GetValidators turns a list of boxes back into
 * validators, so whatever a box does not carry is lost on that way.
 */
#include "lib/form/validator/validator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "platform/record/json.h"

namespace {

namespace v = lib::form::validator;
namespace el = lib::form::elements;

// The base is 10:00 UTC on 13 December 2026. A negative argument goes back from there, so
// Minute(-1) is 09:59.
el::DateTime Minute(int minute) {
  el::DateTime t;
  t.at =
      std::chrono::sys_days(std::chrono::year{2026} / 12 / 13) + std::chrono::hours(10) + std::chrono::minutes(minute);
  return t;
}

TEST(FormValidators, ChecksOverValueKinds) {
  const v::Values none;
  struct Case {
    std::string name;
    // Empty refuses only the empty text; a blank, false, zero, a zero date and even no value pass.
    // NonZero refuses text that reads as zero or as no number, and flags too.
    std::shared_ptr<const v::Validator> check;
    // The kind held counts as much as the content, so text is built as std::string and the whole
    // number as std::uint64_t.
    el::Value value;
    // NaN goes both ways: it is not equal to zero, so NonZero passes it, but no comparison with it
    // holds, so MinValue refuses it. The bound itself is allowed: 5 passes against 5.
    bool want;
  } cases[] = {
      {"empty: empty text", v::Empty("e"), std::string(), false},
      {"empty: a blank", v::Empty("e"), std::string(" "), true},
      {"empty: false", v::Empty("e"), false, true},
      {"empty: zero", v::Empty("e"), 0.0, true},
      {"empty: no value", v::Empty("e"), el::Value{}, true},
      {"empty: zero date", v::Empty("e"), el::DateTime{}, true},
      {"nonzero: 0", v::NonZero("z"), 0.0, false},
      {"nonzero: -0", v::NonZero("z"), -0.0, false},
      {"nonzero: text 0.0", v::NonZero("z"), std::string("0.0"), false},
      {"nonzero: abc", v::NonZero("z"), std::string("abc"), false},
      {"nonzero: empty text", v::NonZero("z"), std::string(), false},
      {"nonzero: a flag", v::NonZero("z"), true, false},
      {"nonzero: -1", v::NonZero("z"), -1.0, true},
      {"nonzero: 0.001", v::NonZero("z"), 0.001, true},
      {"nonzero: NaN", v::NonZero("z"), std::nan(""), true},
      {"nonzero: whole number", v::NonZero("z"), std::uint64_t{3}, true},
      {"minValue: 5", v::MinValue("m", 5), 5.0, true},
      {"minValue: 4.99", v::MinValue("m", 5), 4.99, false},
      {"minValue: x", v::MinValue("m", 5), std::string("x"), false},
      {"minValue: NaN", v::MinValue("m", 5), std::nan(""), false},
      {"minValue: a million", v::MinValue("m", 5), 1e6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.check->IsValid(c.value, none), c.want);
  }
}

TEST(FormValidators, DatetimeNotLessComparesWithTheNamedElement) {
  // The first argument is the message, the second the name under which the other value is looked
  // up.
  const auto check = v::DatetimeNotLess("later", "Start");
  struct Case {
    std::string name;
    v::Values values;
    bool want;
  } cases[] = {
      {"compared element absent", {}, true},
      {"other a minute later", {{"Start", Minute(1)}}, false},
      {"same instant", {{"Start", Minute(0)}}, true},
      {"other a minute earlier", {{"Start", Minute(-1)}}, true},
      {"other not a time", {{"Start", std::string("soon")}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The checked value is 10:00 throughout. A start of 10:01 fails, while 10:00 and 09:59 pass;
    // an absent start or one that is not a time gives nothing to compare and passes.
    EXPECT_EQ(check->IsValid(Minute(0), c.values), c.want);
  }
  // Text is not parsed into an instant here, so the check passes although Start is a minute later.
  EXPECT_TRUE(check->IsValid(std::string("13.12.2026 10:00"), {{"Start", Minute(1)}}));
}

TEST(FormValidators, TextFormsOfInstants) {
  EXPECT_EQ(v::TextForm(Minute(7)), "2026-12-13 10:07:00 +0000 UTC");
  // The offset is applied on reading: 13:07:00.5 at +0300 is 10:07:00.5 UTC, and the fraction of a
  // second is kept.
  auto back = v::ReadTimeText("2026-12-13 13:07:00.5 +0300 MSK");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->at, Minute(7).at + std::chrono::milliseconds(500));
  EXPECT_FALSE(v::ReadTimeText("13.12.2026 10:07").has_value());
  // The day-first checks accept the page's text, not an instant's own text.
  const auto date = v::GetValidators({{.Type = v::kDate, .Message = "d"}});
  // The size is asserted first because the lines below index the list.
  ASSERT_EQ(date.size(), 1u);
  EXPECT_TRUE(date[0]->IsValid(std::string("13.12.2026 10:00"), {}));
  // The text has the right form, but the calendar has no 31 February.
  EXPECT_FALSE(date[0]->IsValid(std::string("31.02.2026 10:00"), {}));
  EXPECT_FALSE(date[0]->IsValid(Minute(0), {}));
}

TEST(FormValidators, BoxesAndTheirReading) {
  EXPECT_EQ(record::MarshalString(v::NonZero("m")->GetBox()), R"({"t":1,"m":"m"})");
  EXPECT_EQ(record::MarshalString(v::DatetimeNotLess("n", "x")->GetBox()), R"({"t":3,"m":"n"})");
  // An empty message is left out, and the bound 5 does not appear in the box either.
  EXPECT_EQ(record::MarshalString(v::MinValue("", 5)->GetBox()), R"({"t":4})");

  // A box of unknown type 9 is skipped without an error, and the others keep their order, so three
  // boxes give two validators.
  const auto read = v::GetValidators({{.Type = 1, .Message = "a"}, {.Type = 9}, {.Type = 4, .Message = "b"}});
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->GetBox(), (v::Box{.Type = v::kEmpty, .Message = "a"}));
  EXPECT_EQ(read[1]->GetBox(), (v::Box{.Type = v::kMinValue, .Message = "b"}));
  // The box carries no bound, so the rebuilt minimum check works with 0: zero passes and -1 fails.
  EXPECT_TRUE(read[1]->IsValid(0.0, {}));
  EXPECT_FALSE(read[1]->IsValid(-1.0, {}));
  EXPECT_TRUE(v::GetValidators({{.Type = 0}}).empty());
}

}  // namespace
