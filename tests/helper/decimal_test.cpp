/*
 * Checks that helper::Decimal reads, computes, prints and exchanges decimal numbers by their
 * digits, without binary rounding. The ways in have different limits: Parse takes typed input of
 * up to 15 significant digits, ParseHeld takes stored values of up to 30 integer digits, and
 * ParseRounded rounds a computed value to six decimals. Text(), Fixed() and TextV() print the same
 * value in three forms. Reading and arithmetic can both refuse, so a test asserts IsOk before it
 * uses a result.
 */
#include "helper/decimal.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/record/json_tape.h"
#include "platform/record/record.h"
#include "support/matchers.h"

namespace {

using helper::Decimal;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// A bad literal is reported and replaced by zero, so that a failed result is not dereferenced;
// EXPECT is used because ASSERT cannot leave a function that returns a value. The text goes
// through Parse, so constants past 15 digits need ParseHeld instead.
Decimal D(std::string_view text) {
  auto d = Decimal::Parse(text);
  EXPECT_THAT(d, IsOk()) << text;
  return d ? *d : Decimal();
}

struct DecimalText {
  std::string text;
  std::string shortest;
  std::string fixed;
};

TEST(DecimalParse, ReadsExactly) {
  // A sign on zero is lost, and a zero mantissa is accepted whatever its exponent, as
  // 0e99999999999 shows. Trailing zeros of the fraction do not count towards the limit:
  // 0.1000000000 has ten written decimals and is held as 0.1. An exponent only moves the point, so
  // 1.5e3 becomes 1500.
  const std::vector<DecimalText> cases = {
      {"12.5", "12.5", "12.500000"},
      {"12.500000", "12.5", "12.500000"},  // numeric(21,6) as PostgreSQL writes it
      {"-0.000001", "-0.000001", "-0.000001"},
      {"0", "0", "0.000000"},
      {"-0", "0", "0.000000"},
      {"+5", "5", "5.000000"},
      {".5", "0.5", "0.500000"},
      {"5.", "5", "5.000000"},
      {"007.250", "7.25", "7.250000"},
      {"1.5e3", "1500", "1500.000000"},
      {"1E-6", "0.000001", "0.000001"},
      {"0e99999999999", "0", "0.000000"},
      {"999999999999999", "999999999999999", "999999999999999.000000"},  // 15 digits
      {"123456789.012345", "123456789.012345", "123456789.012345"},
      {"100000000000000", "100000000000000", "100000000000000.000000"},
      {"0.1000000000", "0.1", "0.100000"},  // trailing zeros are no decimals
  };
  for (const auto& c : cases) {
    auto d = Decimal::Parse(c.text);
    ASSERT_THAT(d, IsOk()) << c.text;
    EXPECT_EQ(d->Text(), c.shortest) << c.text;
    EXPECT_EQ(d->Fixed(), c.fixed) << c.text;
  }
}

TEST(DecimalParse, RefusesWhatItCannotHoldExactly) {
  // Two limits apply at once: 12345678901.234567 keeps to six decimals but has 11 + 6 = 17
  // significant digits, while 1.0000001 has only eight digits but seven decimals. The exponent
  // counts too, so 1e15 has 16 digits and 1e-7 seven decimals. The whole string has to be the
  // number: a space or a zero byte beside it is refused.
  for (const std::string& text : std::vector<std::string>{"",
                                                          "-",
                                                          ".",
                                                          "+.",
                                                          "1.2.3",
                                                          "1,5",
                                                          " 1",
                                                          "1 ",
                                                          "Inf",
                                                          "NaN",
                                                          "0x10",
                                                          "1e",
                                                          "1e+",
                                                          std::string("1\0", 2),
                                                          "12a",
                                                          "1234567890123456",  // 16 significant digits
                                                          "0.0000001",         // seven decimals
                                                          "1.0000001",         // seven decimals beside an integer part
                                                          "1e15",              // 16 integer digits
                                                          "1e-7",
                                                          "12345678901.234567",
                                                          "1e100000000"}) {
    EXPECT_THAT(Decimal::Parse(text), IsErrorCode(base::Code::kInvalid)) << text;
  }
}

TEST(DecimalFromDouble, TakesTheShortestRoundTripText) {
  auto tenth = Decimal::FromDouble(0.1);
  ASSERT_THAT(tenth, IsOk());
  EXPECT_EQ(*tenth, D("0.1"));
  auto whole = Decimal::FromDouble(22.0);
  ASSERT_THAT(whole, IsOk());
  EXPECT_EQ(whole->Text(), "22");
  // The binary sum is not 0.3: refused, not rounded to it.
  EXPECT_THAT(Decimal::FromDouble(0.1 + 0.2), IsErrorCode(base::Code::kInvalid));
  // 1e-7 would need a seventh decimal and 1e15 a sixteenth digit, the same limits as for typed
  // text; infinity and NaN have no decimal form.
  for (double v : {1e-7, 1e15, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THAT(Decimal::FromDouble(v), IsErrorCode(base::Code::kInvalid)) << v;
}

TEST(DecimalArithmetic, SumsAreExact) {
  auto sum = D("0.1").Plus(D("0.2"));
  ASSERT_THAT(sum, IsOk());
  EXPECT_EQ(*sum, D("0.3"));
  EXPECT_EQ(sum->Text(), "0.3");
  // Exactly zero here; with doubles 0.3 − (0.1 + 0.2) leaves about −5.6e-17.
  auto rest = D("0.3").Minus(*sum);
  ASSERT_THAT(rest, IsOk());
  EXPECT_TRUE(rest->IsZero());

  auto total = D("10").Plus(D("5"));
  ASSERT_THAT(total, IsOk());
  total = total->Plus(D("7"));
  ASSERT_THAT(total, IsOk());
  EXPECT_EQ(total->Text(), "22");
  auto less = total->Minus(D("5"));
  ASSERT_THAT(less, IsOk());
  EXPECT_EQ(less->Fixed(), "17.000000");

  auto negative = D("4").Minus(D("6"));
  ASSERT_THAT(negative, IsOk());
  EXPECT_TRUE(negative->IsNegative());
  EXPECT_EQ(negative->Sign(), -1);
  EXPECT_EQ(negative->Negated(), D("2"));
}

TEST(DecimalFixed, PrintsSixExactDecimals) {
  // A double would print 123456789012.339996 and 0.300000 only by luck.
  EXPECT_EQ(D("123456789012.34").Fixed(), "123456789012.340000");
  auto sum = D("0.1").Plus(D("0.2"));
  ASSERT_THAT(sum, IsOk());
  EXPECT_EQ(sum->Fixed(), "0.300000");
  EXPECT_EQ(D("-999999999.999999").Fixed(), "-999999999.999999");
}

struct RoundCase {
  std::string text;
  int decimals;
  std::optional<std::string> want;
};

TEST(RoundText, HalfAwayFromZeroOnTheDigits) {
  // Only the first dropped digit decides: 2.674999 to two decimals looks at the 4 and gives 2.67,
  // where rounding digit by digit from the right would reach 2.675 and then 2.68. A carry can
  // lengthen the integer part, as 999.995 becomes 1000.00. A result of zero loses its sign. The
  // exponent 1e-100000 rounds to zero, while 1e401 is refused. Parse's limit of 15 digits does not
  // hold here: 20 integer digits pass.
  const std::vector<RoundCase> cases = {
      {"2.675", 2, "2.68"},  // 2.67499999999999982236431605997495353221893310546875 as a double
      {"-2.675", 2, "-2.68"},
      {"2.674999", 2, "2.67"},
      {"0.125", 2, "0.13"},
      {"0.0000005", 6, "0.000001"},
      {"-0.0000005", 6, "-0.000001"},
      {"-0.0000004", 6, "0.000000"},
      {"0.0000000", 6, "0.000000"},
      {"999.995", 2, "1000.00"},
      {"9.5", 0, "10"},
      {"0.5", 0, "1"},
      {"0.05", 0, "0"},
      {"1e3", 2, "1000.00"},
      {"1.23456789e2", 6, "123.456789"},
      {"12345678901234567890.1234565", 6, "12345678901234567890.123457"},
      {"5e-7", 6, "0.000001"},
      {"4.9e-7", 6, "0.000000"},
      {"1e-100000", 6, "0.000000"},
      {"", 2, std::nullopt},
      {"1,5", 2, std::nullopt},
      {"Inf", 2, std::nullopt},
      {"1e", 2, std::nullopt},
      {"1e401", 2, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(helper::RoundText(c.text, c.decimals), c.want) << c.text << " " << c.decimals;
}

TEST(DecimalParseRounded, RoundsComputedValuesAndKeepsTheHeldLimit) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // 2.00000050000 has a 5 as its seventh decimal and goes up to 2.000001; 999999999.9999995
  // carries through all its nines to 1000000000. 123456789012.345679 has 18 digits, more than
  // Parse takes, so computed values follow the wider held limit.
  for (const auto& c : std::vector<Case>{{"2.00000050000", "2.000001"},
                                         {"-1.23456749", "-1.234567"},
                                         {"999999999.9999995", "1000000000"},
                                         {"123456789012.3456789", "123456789012.345679"},
                                         {"1e30", std::nullopt},  // 31 integer digits
                                         {"x", std::nullopt}}) {
    auto d = Decimal::ParseRounded(c.text);
    if (c.want) {
      ASSERT_THAT(d, IsOk()) << c.text;
      EXPECT_EQ(d->Text(), *c.want) << c.text;
    } else {
      EXPECT_THAT(d, IsErrorCode(base::Code::kInvalid)) << c.text;
    }
  }
}

// A stored or computed value is held whole: the bound of input is not the bound of a sum.
TEST(DecimalHeld, StoredAndComputedValuesKeepEveryDigit) {
  // Both terms have 15 digits, the most Parse takes; the sum has 16 and must not lose its last
  // one.
  auto sum = D("9999999999999.99").Plus(D("9999999999999.99"));
  ASSERT_THAT(sum, IsOk());
  EXPECT_EQ(sum->Text(), "19999999999999.98");
  auto fine = D("100000000000000").Plus(D("0.000001"));
  ASSERT_THAT(fine, IsOk());
  EXPECT_EQ(fine->Fixed(), "100000000000000.000001");
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // A held value has at most 30 integer digits beside its six decimals. Anything finer is refused,
  // not rounded: 0.0000001 is an error here, where ParseRounded would drop the last digit.
  for (const auto& c :
       std::vector<Case>{{"19999999999999.980000", "19999999999999.98"},
                         {"-123456789012345678901234567890.123456", "-123456789012345678901234567890.123456"},
                         {"1234567890123456789012345678901", std::nullopt},  // 31 integer digits
                         {"0.0000001", std::nullopt},                        // seven decimals
                         {"1e31", std::nullopt},
                         {"x", std::nullopt}}) {
    auto d = Decimal::ParseHeld(c.text);
    if (c.want) {
      ASSERT_THAT(d, IsOk()) << c.text;
      EXPECT_EQ(d->Text(), *c.want) << c.text;
    } else {
      EXPECT_THAT(d, IsErrorCode(base::Code::kInvalid)) << c.text;
    }
  }
  Decimal column;
  // Scan fills an existing value from column text. This one has 16 significant digits, so Parse's
  // limit cannot apply to it.
  ASSERT_THAT(column.Scan("19999999999999.980000"), IsOk());
  EXPECT_EQ(column.Text(), "19999999999999.98");
}

TEST(DecimalText, TheVerbFormFromTheDigits) {
  struct Case {
    std::string text, want;
  };
  // The exponent form is used from 1000000 up and below 0.0001, with at least two exponent digits;
  // in between the number is written plainly, so 999999 stays and 0.00001 becomes 1e-05. The
  // mantissa drops trailing zeros but no other digit: 12345678901234.123456 keeps all 20, which a
  // double could not.
  for (const auto& c : std::vector<Case>{{"0", "0"},
                                         {"1500000", "1.5e+06"},
                                         {"1000000", "1e+06"},
                                         {"999999", "999999"},
                                         {"123456.5", "123456.5"},
                                         {"-2.5", "-2.5"},
                                         {"0.0001", "0.0001"},
                                         {"0.00001", "1e-05"},
                                         {"-0.000123", "-0.000123"},
                                         {"19999999999999.98", "1.999999999999998e+13"},
                                         {"12345678901234.123456", "1.2345678901234123456e+13"},
                                         {"123456789012345678901234567890", "1.2345678901234567890123456789e+29"}}) {
    auto d = Decimal::ParseHeld(c.text);
    ASSERT_THAT(d, IsOk()) << c.text;
    EXPECT_EQ(d->TextV(), c.want) << c.text;
  }
}

TEST(DecimalArithmetic, ResultsPastTheLimitsAreRefused) {
  // The largest held value: 30 nines before the point and six after. One more millionth would make
  // 10^30, with 31 integer digits, so Plus refuses; Minus does the same on the negative side.
  const Decimal most = Decimal::ParseHeld("999999999999999999999999999999.999999").value();
  EXPECT_THAT(most.Plus(Decimal::ParseHeld("0.000001").value()), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(most.Negated().Minus(D("1")), IsErrorCode(base::Code::kInvalid));
  // Every 64-bit integer is held whole.
  auto from_int = Decimal::FromInt(std::numeric_limits<std::int64_t>::max());
  ASSERT_THAT(from_int, IsOk());
  EXPECT_EQ(from_int->Text(), "9223372036854775807");
  auto small = Decimal::FromInt(-17);
  ASSERT_THAT(small, IsOk());
  EXPECT_EQ(small->Text(), "-17");
}

TEST(DecimalCompare, OrdersExactly) {
  // The neighbours differ by one millionth, the smallest step a Decimal has.
  EXPECT_LT(D("0.3"), D("0.300001"));
  EXPECT_GT(D("0.3"), D("0.299999"));
  EXPECT_LT(D("-1"), D("0"));
  EXPECT_EQ(D("3"), D("3.000000"));
  EXPECT_NE(D("3"), D("3.000001"));
}

// A record with a plain and an optional Decimal, to test the JSON of both; the short keys q and a
// are set in Fields().
struct QuantityLine {
  Decimal Quantity;
  std::optional<Decimal> Rest;

  template <class = void>
  static constexpr auto Fields() {
    using Self = QuantityLine;
    return record::Describe(TOLM_FIELD(Quantity).Json("q"), TOLM_FIELD(Rest).Json("a"));
  }
};

TEST(DecimalJson, WrittenAsNumbersReadByTheirShortestText) {
  QuantityLine line{D("0.3"), D("17")};
  EXPECT_EQ(record::MarshalString(line), R"({"q":0.3,"a":17})");
  EXPECT_EQ(record::MarshalString(QuantityLine{D("-0.000001"), std::nullopt}), R"({"q":-0.000001,"a":null})");

  struct JsonText {
    std::string json;
    std::string quantity;
  };
  // Reading follows the held limit, not the 15 digits of typed input: 19999999999999.98 has 16
  // digits and 12345678901234567 has 17.
  for (const auto& c : std::vector<JsonText>{{R"({"q":0.3})", "0.3"},
                                             {R"({"q":5})", "5"},
                                             {R"({"q":-5})", "-5"},
                                             {R"({"q":1.5e3})", "1500"},
                                             {R"({"q":123456789012345})", "123456789012345"},
                                             // What another service wrote of a sum, whole.
                                             {R"({"q":19999999999999.98})", "19999999999999.98"},
                                             {R"({"q":12345678901234567})", "12345678901234567"}}) {
    QuantityLine read;
    ASSERT_THAT(record::Unmarshal(c.json, read), IsOk()) << c.json;
    EXPECT_EQ(read.Quantity.Text(), c.quantity) << c.json;
  }
  // 0.30000000000000004 is what the double sum of 0.1 and 0.2 prints as; its 17 decimals are
  // refused, not rounded to 0.3.
  for (const std::string& json :
       std::vector<std::string>{R"({"q":0.30000000000000004})", R"({"q":0.0000001})", R"({"q":1e300})"}) {
    QuantityLine read;
    EXPECT_THAT(record::Unmarshal(json, read), IsErrorCode(base::Code::kInvalid)) << json;
  }
  // Only a JSON number will do, even when a string holds a valid one. The error code is left open
  // here.
  for (const std::string& json : std::vector<std::string>{R"({"q":"1"})", R"({"q":true})", R"({"q":[1]})"}) {
    QuantityLine read;
    EXPECT_THAT(record::Unmarshal(json, read), testing::Not(IsOk())) << json;
  }
}

// Read straight from the scanned text, a number keeps its own digits, where its tree has only
// the double: what the tree reads, the text reads the same; the text also reads whole what a
// double cannot carry ("123456789012345.5"), never another value.
TEST(DecimalJson, ReadFromTheTextAsFromTheTree) {
  for (const std::string text : {"0.3",
                                 "12.500000",
                                 "1.5e3",
                                 "1E3",
                                 "-0.0",
                                 "0.1e1",
                                 "2.675",
                                 "-123.456789",
                                 "1.000000000000000000000",
                                 "0.300000000000000000001",
                                 "0.30000000000000004",
                                 "123456789012345.5",
                                 "99999999999999.99",
                                 "1e-7",
                                 "0.0000005",
                                 "1e300",
                                 "5",
                                 "-5",
                                 "18446744073709551615",
                                 "123456789012345"}) {
    auto tree = record::detail::Parse(text);
    ASSERT_THAT(tree, IsOk()) << text;
    // 7 is not among the inputs, so a target still equal to 7 after a refused read shows that it
    // was left untouched.
    Decimal from_tree = D("7");
    const bool tree_read = static_cast<bool>(helper::JsonDecode(*tree, from_tree));
    record::Tape tape;
    ASSERT_TRUE(tape.Scan(text)) << text;
    Decimal from_text = D("7");
    const bool text_read = helper::JsonDecodeTape(record::TapeView(tape, 0), from_text);
    // A number the tree reads must be read from the text with the same value:
    // 0.300000000000000000001 has the same nearest double as 0.3, so if the tree gives 0.3 the
    // text must as well. If only the text is read, the value must match ParseHeld exactly, and if
    // neither is, the target keeps its 7. The text path may read more than the tree, but not less.
    if (tree_read) {
      EXPECT_TRUE(text_read) << text;
      EXPECT_EQ(from_text, from_tree) << text;
    } else if (text_read) {
      auto exact = Decimal::ParseHeld(text);
      ASSERT_THAT(exact, IsOk()) << text;
      EXPECT_EQ(from_text, *exact) << text;
    } else {
      EXPECT_EQ(from_text, D("7")) << text;
    }
  }
}

}  // namespace
