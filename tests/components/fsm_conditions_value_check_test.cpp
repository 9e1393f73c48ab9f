// The form-value comparison the guards run, by kind group and operator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/fsm_conditions/helper/value_check.h"
#include "support/matchers.h"

namespace fsm_conditions_value_check_test {
namespace {

namespace helper = components::fsm_conditions::helper;
using testsupport::IsError;
using testsupport::IsOk;

// The local date `days` from today, as forms store it.
std::string LocalDate(int days) {
  // Whole days are added as 86400 seconds before the conversion to local time. The callers use -4
  // and -2 against "add -3 days", so each date lies a day to either side of the limit and the time
  // of day cannot tip the result.
  std::time_t at = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm t{};
  localtime_r(&at, &t);
  // tm_mon counts from 0 and tm_year from 1900, so 15, 2 and 119 print as "15.03.2019".
  return fmt::format("{:02}.{:02}.{:04}", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
}

TEST(GuardValueCheck, GroupsAndOperators) {
  struct Case {
    int kind;
    nlohmann::json value;  // the stored "v", or the labels "l" for reference kinds
    const char* eq;
    std::string control;
    std::string reason;  // "" when the comparison holds
  };
  const std::string odd = "Что-то не так с проверкой элемента f";
  // Texts match after trimming and case folding, so " Да " equals "да". A label list matches as a
  // whole in brackets or by one of its labels. An empty list holds under both == and !=, and an
  // empty date holds too. A date without a time compares as midnight, which is why 15.03.2019 is
  // both <= and >= "15.03.2019 00:00" but not > it.
  const std::vector<Case> cases = {
      {2, " Да ", "==", "да", ""},
      {6, "on", "!=", "off", ""},
      {3, "Да", "!=", " да ", "FAILED"},
      {16, 7701, "==", "7701", odd},
      {30, "x", "<", "x", "Текст и чекбокс можно проверить только == и !="},
      {4, {"Открытый конкурс"}, "==", "[открытый конкурс]", ""},
      {1000, {"Открытый конкурс", "Запрос цен"}, "==", "запрос цен", ""},
      {27,
       {"Открытый конкурс"},
       "!=",
       "[открытый конкурс]",
       "Какое-то из значений справочника f не (!=) контрольному '[открытый конкурс]' при проверке"},
      {24, nlohmann::json::array(), "==", "x", ""},
      {24, nlohmann::json::array(), "!=", "x", ""},
      {22, "not a list", "==", "x", odd},
      {20, {"a"}, ">=", "a", "Справочники можно проверить только == и !="},
      {8, "", "<", "now", ""},
      {8, "15.03.2019", "<=", "15.03.2019 00:00", ""},
      {8, "15.03.2019", ">=", "15.03.2019 00:00", ""},
      {8, "15.03.2019", ">", "15.03.2019 00:00", "FAILED"},
      {9, "15.03.2019 10:30", "==", "15.03.2019 10:30", ""},
      {9, "15.03.2019 10:30", "!=", "15.03.2019 10:31", ""},
      {8, "15.03.2019", "=<", "15.03.2019", "Это не оператор сравнения \"=<\""},
      {8, LocalDate(-4), "<", "add -3 days", ""},
      {8, LocalDate(-2), ">", "add -3 days", ""},
      {8, LocalDate(-4), ">", "add -3 days", "FAILED"},
      {8, "31.02.2019", "<", "now",
       "Это не дата в формате 02.01.2006 и не дата в формате 02.01.206 15:04 \"31.02.2019\""},
      {8, "15.03.2019", "<", "завтра",
       "Контрольная дата - не дата в формате 02.01.2006 и не дата в формате 02.01.206 15:04 \"завтра\""},
      {8, "15.03.2019", "<", "add 99999999999 days", "Не понятно, сколько добавить к дате \"99999999999\""},
      {8, 20190315, "<", "now", odd},
      {15, "", "==", "0", ""},
      {37, " 1e3 ", ">", "999", ""},
      {15, "2.5", "<=", "2.5", ""},
      {15, "2.5", "<", "2.5", "FAILED"},
      {15, "12,5", "==", "12.5", "Значение не float 12,5"},
      {15, "1", "==", "abc", "Контольное значение не float abc"},
      {15, "1", "~", "1", "Это не оператор сравнения \"~\""},
      {15, 12.5, "==", "12.5", odd},
      {5, "a", "==", "a", "FAILED"},
  };
  for (const auto& c : cases) {
    lib::procedure::EntityValues values;
    // Reference kinds are read from the labels, the rest from the value. A new reference kind in
    // the table must be added here too, or its labels land in Value and the check sees no labels
    // at all.
    if (c.kind == 4 || c.kind == 20 || c.kind == 22 || c.kind == 24 || c.kind == 27 || c.kind == 1000) {
      values["f"].Label = c.value;
    } else {
      values["f"].Value = c.value;
    }
    auto held = helper::ValueCheck(helper::FieldRef{.Type = static_cast<lib::procedure::meta::element::Type>(c.kind)},
                                   values, c.eq, "f", c.control);
    // The row is printed with each failure, since all rows share this one loop.
    const std::string name = fmt::format("kind {} {} {} {}", c.kind, c.value.dump(), c.eq, c.control);
    if (c.reason.empty()) {
      EXPECT_THAT(held, IsOk()) << name;
    } else {
      EXPECT_THAT(held, IsError(c.reason)) << name;
    }
  }
}

// Kind 2 reads the value and kind 4 the labels, and both refuse a field missing from the map with
// the same text. That differs from a stored empty list, which passes in the table above.
TEST(GuardValueCheck, AnAbsentValueIsEmpty) {
  const lib::procedure::EntityValues none;
  EXPECT_THAT(helper::ValueCheck({.Type = 2}, none, "==", "f", "x"), IsError("Что-то не так с проверкой элемента f"));
  EXPECT_THAT(helper::ValueCheck({.Type = 4}, none, "==", "f", "x"), IsError("Что-то не так с проверкой элемента f"));
}

}  // namespace
}  // namespace fsm_conditions_value_check_test
