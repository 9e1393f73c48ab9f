/*
 * Tables of input and expected text for the Russian number helpers: grouped numbers and prices,
 * rounding, sums in words, unit names and lower-casing. The formatters round half away from zero
 * on the digits of the text, while Round and RoundPrecision work on the double itself. Naming and
 * NumInWords take the same kind of unit code and fail with the same message on an unknown one.
 */
#include "helper/numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/naming.h"
#include "helper/text.h"
#include "support/matchers.h"

namespace {

using testsupport::IsError;
using testsupport::IsOk;

// given holds the pieces passed to the formatter together; it needs at least one, as failures are
// labelled with given[0].
struct FormatCase {
  std::vector<std::string> given;
  std::string want;
};

TEST(FormatNumber, Table) {
  // Pieces that make a number together are read as one, so {"12", "34"} gives 1 234; other text is
  // only joined, as in "a b". At most six decimals are kept, without trailing zeros, and already
  // formatted input such as 12,5 or 1 000 is read back.
  const std::vector<FormatCase> cases = {
      {{"1234567.5"}, "1 234 567,5"},
      {{"1000"}, "1 000"},
      {{"0.1234567"}, "0,123457"},
      {{"-123456.75"}, "-123 456,75"},
      {{"0.0000004"}, "0"},
      {{"0.0000005"}, "0,000001"},  // the tie goes away from zero, on the digits
      {{"-0.0000004"}, "0"},        // no sign on a rounded zero
      {{"0.1234565"}, "0,123457"},
      {{"123456789012.34"}, "123 456 789 012,34"},
      {{"999999.9999995"}, "1 000 000"},
      {{"1e3"}, "1 000"},
      {{"12,5"}, "12,5"},
      {{"1 000"}, "1 000"},
      {{"12", "34"}, "1 234"},
      {{"a", "b"}, "a b"},
      {{"123"}, "123"},
      {{"+5."}, "5"},
      {{".5"}, "0,5"},
      {{""}, ""},
      {{"1e"}, "1e"},
      {{"1e400"}, "1e400"},  // beyond a double: not a number
      {{"1e-400"}, "0"},     // underflow reads as zero
      {{"Inf"}, "Inf"},      // infinities stay as typed
      {{"NaN"}, "NaN"},
      {{"0x10"}, "0x10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper::FormatNumber(c.given), c.want) << c.given[0];
  }
  EXPECT_EQ(helper::FormatNumber("1000000"), "1 000 000");
}

TEST(FormatPrice, Table) {
  // A price has two decimals or none: 1234.5 gives 1 234,50, while 1000.004 rounds to a zero
  // fraction and gives 1 000. Infinity is written as +Inf here, where FormatNumber leaves Inf as
  // typed.
  const std::vector<FormatCase> cases = {
      {{"1234.5"}, "1 234,50"},
      {{"1000"}, "1 000"},
      {{"1000.004"}, "1 000"},
      {{"12.345"}, "12,35"},
      {{"2.675"}, "2,68"},  // below the half as a double; the digits decide
      {{"-2.675"}, "-2,68"},
      {{"0.125"}, "0,13"},
      {{"1.005"}, "1,01"},
      {{"999.995"}, "1 000"},
      {{"-0.004"}, "0"},
      {{"1e-400"}, "0"},
      {{"0"}, "0"},
      {{"-1234567.891"}, "-1 234 567,89"},
      {{"x"}, "x"},
      {{"Inf"}, "+Inf"},
      {{"-inf"}, "-Inf"},
      {{"nan"}, "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper::FormatPrice(c.given), c.want) << c.given[0];
  }
}

TEST(FormatDecimal, ReadsTheExactDigits) {
  auto price = helper::Decimal::Parse("2.675");
  ASSERT_THAT(price, IsOk());
  EXPECT_EQ(helper::FormatPrice(*price), "2,68");
  auto sum = helper::Decimal::Parse("123456789012.34");
  ASSERT_THAT(sum, IsOk());
  EXPECT_EQ(helper::FormatPrice(*sum), "123 456 789 012,34");
  EXPECT_EQ(helper::FormatNumber(*sum), "123 456 789 012,34");
  EXPECT_EQ(helper::FormatNumber(helper::Decimal()), "0");
}

TEST(Round, HalfAwayFromZero) {
  EXPECT_EQ(helper::Round(-2.5), -3);
  EXPECT_EQ(helper::Round(2.5), 3);
  EXPECT_EQ(helper::Round(-2.4), -2);
  // 0.125 is exact in binary, so 12.5 is a true tie and goes to 13. The next value has no such
  // tie, though FormatPrice turns the text 1.005 into 1,01.
  EXPECT_EQ(helper::RoundPrecision(0.125, 2), 0.13);
  EXPECT_EQ(helper::RoundPrecision(1.005, 2), 1);  // 100.49999999999999 as a double
  EXPECT_EQ(helper::RoundPrecision(-0.125, 2), -0.13);
}

struct WordsCase {
  double sum;
  int code;
  std::string want;
};

TEST(NumInWords, Table) {
  // The code picks the unit and the gender of the numerals: 643 gives roubles, 840 dollars, -2
  // feminine and -3 neuter words without a unit. Thousands and millions keep their own gender, as
  // in 2001 with 643 and 2000000 with -2. A zero part is left out, so 0.5 is kopecks alone and 0
  // is empty.
  const std::vector<WordsCase> cases = {
      {1234567.89, 643,
       "один миллион двести тридцать четыре тысячи пятьсот шестьдесят семь рублей "
       "восемьдесят девять копеек"},
      {21.01, 643, "двадцать один рубль одна копейка"},
      {2.02, 643, "два рубля две копейки"},
      {11.14, 643, "одиннадцать рублей четырнадцать копеек"},
      {1000000000, 643, "один миллиард рублей"},
      {2001, 643, "две тысячи один рубль"},
      {0.5, 643, "пятьдесят копеек"},
      {0, 643, ""},
      {3.5, 840, "три доллара пятьдесят центов"},
      {1.01, 840, "один доллар один цент"},
      {22, -2, "двадцать две"},
      {1, -3, "одно"},
      {2, -3, "два"},
      {21, -1, "двадцать один"},
      {21, -4, "двадцать одна минута"},
      {13, -4, "тринадцать минут"},
      {12, -2, "двенадцать"},
      {1000001, 643, "один миллион один рубль"},
      {100000, 643, "сто тысяч рублей"},
      {112, 643, "сто двенадцать рублей"},
      {11000, 643, "одиннадцать тысяч рублей"},
      {21000, -2, "двадцать одна тысяча"},
      {2000000, -2, "два миллиона"},
      {999999999999999, 643,
       "девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов "
       "девятьсот девяносто девять миллионов девятьсот девяносто девять тысяч "
       "девятьсот девяносто девять рублей"},
      {0.994, 643, "девяносто девять копеек"},
      {0.115, 643, "двенадцать копеек"},  // 11.5 kopecks round half up
  };
  for (const auto& c : cases) {
    auto got = helper::NumInWords(c.sum, c.code);
    ASSERT_THAT(got, IsOk()) << c.sum;
    EXPECT_EQ(*got, c.want) << c.sum << " code " << c.code;
  }
}

TEST(NumInWords, Errors) {
  // 1.996 leaves 99.6 kopecks, which round to 100; that is refused, not carried into the roubles.
  // 10^15 is the first whole sum too large, as 999999999999999 still passes above.
  const std::vector<WordsCase> cases = {
      {1000000000000000, 643, "Число должно быть меньше квадриллиона"},
      {1e300, 643, "Число должно быть меньше квадриллиона"},
      {1.996, 643, "Получилось больше 99 копеек, что-то не так"},
      {1, 5, "Не найдена валюта"},
      {-1, 643, "Сумма должна быть неотрицательным числом"},
  };
  for (const auto& c : cases) {
    auto got = helper::NumInWords(c.sum, c.code);
    ASSERT_FALSE(got.has_value()) << c.sum;
    EXPECT_THAT(got, IsError(c.want));
  }
}

TEST(Naming, UnknownCodeFails) {
  EXPECT_THAT(helper::Naming(0), IsError("Не найдена валюта"));
  EXPECT_THAT(helper::Naming(-5), IsError("Не найдена валюта"));
  // Index 2 is the form that follows numbers like 13, as in "тринадцать минут".
  EXPECT_EQ(helper::Naming(-4)->Full[2], "Минут");
}

TEST(ToLower, CyrillicAndLatin) {
  EXPECT_EQ(helper::ToLower("Рубль ЁЖ ABC ÀÉ Ѓ"), "рубль ёж abc àé ѓ");
  EXPECT_EQ(helper::ToLower(std::string("\xD0", 1)), std::string("\xD0", 1));  // cut sequence kept
}

}  // namespace
