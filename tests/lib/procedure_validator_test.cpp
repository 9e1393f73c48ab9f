/*
 * Checks the field validators by building a descriptor (a kind number plus a JSON context),
 * turning it into a validator with validator::Make and asking IsValid about an element's values.
 * The kinds are 1 required, 2 INN, 3 number, 4 length, 5 date, 6 date-time and 7 lot access. Error
 * text and settings live in the context, which the descriptor and the validator share, so a change
 * made by one is seen through the other. Apart from the required check, an empty value passes,
 * which leaves optional fields valid.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib/procedure/entity.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "support/stderr_tap.h"

namespace {

namespace element = lib::procedure::meta::element;
namespace validator = lib::procedure::meta::form::validator;

// The context needs a "message", as that is the text Error() returns.
element::VBox Box(element::Validator kind, nlohmann::json context) {
  return element::VBox{kind, element::ValidatorContext(std::move(context))};
}

// Whether the validator of the descriptor passes the values.
bool Passes(const element::VBox& box, std::vector<std::string> values) {
  auto made = validator::Make({box});
  EXPECT_EQ(made.size(), 1u);
  element::Element e;
  e.Value = std::move(values);
  return made.front()->IsValid(e, {});
}

struct CheckCase {
  element::Validator kind;
  std::vector<std::string> values;
  bool want;
};

TEST(FieldValidators, ChecksByKind) {
  // For an INN of ten digits, the first nine are weighted by 2, 4, 10, 3, 5, 9, 4, 6, 8.
  // 7707083893 gives 267, and 267 mod 11 is 3, the last digit. Number checks want the whole text
  // to be a finite decimal, so spaces, commas, hex and 1e400 fail. Dates need two-digit days and
  // months and a real calendar day: 2000 is a leap year, 1900 is not. In times the hour may have
  // one digit, the minutes may not.
  const std::vector<CheckCase> cases = {
      // Required: the first value, trimmed, must hold something.
      {1, {"x"}, true},
      {1, {"   "}, false},
      {1, {"", "filled"}, false},
      {1, {}, false},
      {1, {"\xC2\xA0"}, false},
      // INN.
      {2, {}, true},
      {2, {""}, true},
      {2, {"7707083893"}, true},
      {2, {"7707083894"}, false},
      {2, {"500100732259"}, true},
      {2, {"500100732250"}, false},  // only the twelfth digit wrong
      {2, {"770708389"}, false},     // 9 digits
      {2, {"77070838931"}, false},   // 11 digits
      {2, {"770708389a"}, false},
      {2, {" 7707083893"}, false},
      {2, {"0000001100"}, true},  // weighted sum 10: the remainder 10 gives the check digit 0
      {2, {"0000001101"}, false},
      // Numbers.
      {3, {"-12.5"}, true},
      {3, {"1e3"}, true},
      {3, {"+.5"}, true},
      {3, {"5."}, true},
      {3, {""}, true},
      {3, {}, true},
      {3, {"12,5"}, false},
      {3, {"12 500"}, false},
      {3, {" 1"}, false},
      {3, {"1e"}, false},
      {3, {"."}, false},
      {3, {"inf"}, false},
      {3, {"0x10"}, false},
      {3, {"1e400"}, false},
      // Dates.
      {5, {"29.02.2024"}, true},
      {5, {"29.02.2023"}, false},
      {5, {"29.02.2000"}, true},
      {5, {"29.02.1900"}, false},
      {5, {"31.04.2024"}, false},
      {5, {"30.04.2024"}, true},
      {5, {"1.04.2024"}, false},
      {5, {"01.4.2024"}, false},
      {5, {"01.04.24"}, false},
      {5, {"01.13.2024"}, false},
      {5, {""}, true},
      {5, {"01.04.2024 "}, false},
      // Date-times, seconds optional.
      {6, {"01.04.2024 15:04"}, true},
      {6, {"01.04.2024 15:04:05"}, true},
      {6, {"01.04.2024 5:04"}, true},
      {6, {"01.04.2024 15"}, false},
      {6, {"01.04.2024 24:00"}, false},
      {6, {"01.04.2024 23:60"}, false},
      {6, {"01.04.2024 23:59:60"}, false},
      {6, {"01.04.2024 23:5"}, false},
      {6, {"31.04.2024 10:00"}, false},
      {6, {"01.04.2024"}, false},
      {6, {""}, true},
  };
  for (const auto& c : cases) {
    // Some cases have no values at all, so the failure text must test for that before calling
    // front().
    EXPECT_EQ(Passes(Box(c.kind, {{"message", "m"}}), c.values), c.want)
        << "kind " << int(c.kind) << " value " << (c.values.empty() ? "<none>" : c.values.front());
  }
}

TEST(FieldValidators, LengthInCharactersAfterTrimming) {
  // Equal bounds demand an exact length. Characters are counted, not bytes, after surrounding
  // blanks are removed.
  const auto eleven = Box(4, {{"message", "ОКАТО должен быть ровно 11 символов"}, {"min", 11}, {"max", 11}});
  EXPECT_FALSE(Passes(eleven, {"0123456789"}));
  EXPECT_FALSE(Passes(eleven, {"012345678901"}));
  EXPECT_TRUE(Passes(eleven, {"01234567890"}));
  EXPECT_TRUE(Passes(eleven, {" 01234567890\t"}));
  EXPECT_TRUE(Passes(eleven, {"абвгдежзийк"}));  // eleven letters, twenty-two bytes
  EXPECT_FALSE(Passes(eleven, {"абвгдежзий"}));
  EXPECT_TRUE(Passes(eleven, {""}));     // requiring a value is another check's job
  EXPECT_TRUE(Passes(eleven, {"   "}));  // empty after trimming
  EXPECT_TRUE(Passes(eleven, {}));

  // Bounds as text and as fractions; a missing bound is 0 and is logged.
  EXPECT_TRUE(Passes(Box(4, {{"message", "m"}, {"min", "2"}, {"max", 3.9}}), {"abc"}));
  // Here "2" and 3.9 act as bounds: three characters fit and four are too many.
  EXPECT_FALSE(Passes(Box(4, {{"message", "m"}, {"min", "2"}, {"max", 3.9}}), {"abcd"}));
  // The tap has to exist before the next two checks run, as their log lines are what is read from
  // it afterwards.
  testsupport::StderrTap tap;
  // The missing max counts as 0, so a single character is already too long.
  EXPECT_FALSE(Passes(Box(4, {{"message", "m"}, {"min", 0}}), {"a"}));
  // An unreadable min sets no lower limit, and a max too big for the integer type still admits
  // these nine characters. Both problems are logged without failing the check.
  EXPECT_TRUE(Passes(Box(4, {{"message", "m"}, {"min", "x"}, {"max", "99999999999999999999"}}), {"long text"}));
  const std::string log = tap.Text();
  EXPECT_NE(log.find("Inappropriate type in validator.make ValidatorLength"), std::string::npos);
  EXPECT_NE(log.find("validator error strconv.ParseInt: parsing \"x\": invalid syntax"), std::string::npos);
  EXPECT_NE(log.find("strconv.ParseInt: parsing \"99999999999999999999\": value out of range"), std::string::npos);
}

TEST(FieldValidators, MakeKeepsOrderAndDropsUnknownKinds) {
  auto made = validator::Make({Box(0, {{"message", "zero"}}), Box(3, {{"message", "three"}}),
                               Box(8, {{"message", "eight"}}), Box(1, {{"message", "one"}})});
  // Kinds 0 and 8 leave no empty slot behind, so positions in the result can differ from those in
  // the input. The survivors stay in input order, 3 before 1, and are not sorted by kind.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->Type(), 3);
  EXPECT_EQ(made[0]->Error(), "three");
  EXPECT_EQ(made[1]->Type(), 1);
  EXPECT_EQ(made[1]->Context().Get("message"), "one");
}

TEST(FieldValidators, Constructors) {
  // The bounds end up in the context under the same "min" and "max" keys a descriptor would use.
  // Six characters exceed the maximum of 5.
  auto length = validator::NewLength("len", 2, 5);
  EXPECT_EQ(length->Type(), 4);
  EXPECT_EQ(length->Context().Get("min"), 2);
  EXPECT_EQ(length->Context().Get("max"), 5);
  element::Element e;
  e.Value = {"abcdef"};
  EXPECT_FALSE(length->IsValid(e, {}));
  EXPECT_EQ(validator::NewEmpty("empty")->Error(), "empty");
  EXPECT_EQ(validator::NewIsInn("inn")->Type(), 2);
  EXPECT_EQ(validator::NewNumber("n")->Type(), 3);
  EXPECT_FALSE(validator::NewNumber("n")->IsValid(element::Element{.Value = {"x"}}, {}));
}

TEST(LotAccessCheck, LoaderRightsAndFailures) {
  struct Call {
    std::string lot, procedure;
    std::uint64_t user = 0;
  };
  std::vector<Call> calls;
  bool fail = false;
  // procedure_id is stored as a number, but the loader is handed the text "15"; user_id stays a
  // number. right_id names the right that the loaded lot must contain.
  auto box = Box(7, {{"message", "Недостаточно прав для добавления заявки в указанный лот"},
                     {"procedure_id", 15},
                     {"user_id", 4},
                     {"right_id", "proposal_add"}});
  // The loader captures calls and fail by reference, so setting fail later changes what the
  // already built check meets.
  box.Context.SetFunc(
      [&](std::string_view lot, std::string_view procedure, std::uint64_t user) -> base::Result<lib::procedure::Lot> {
        // Copies the views into strings, because the recorded calls are examined after the loader
        // has returned.
        calls.push_back({std::string(lot), std::string(procedure), user});
        if (fail) return base::Fail(base::Code::kUnavailable, "back end down");
        lib::procedure::Lot l;
        // Lot "7" alone holds the right. Other lots load without error but with no rights, which
        // separates a refusal from a failed read.
        if (lot == "7") l.Rights = {"proposal_add"};
        return l;
      });
  auto check = validator::Make({box}).front();

  element::Element e;
  EXPECT_TRUE(check->IsValid(e, {}));  // nothing chosen: no call
  e.Value = {""};
  EXPECT_TRUE(check->IsValid(e, {}));
  EXPECT_TRUE(calls.empty());

  e.Value = {"7"};
  EXPECT_TRUE(check->IsValid(e, {}));
  // One call in total also proves that neither the missing value nor the empty one reached the
  // loader.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].lot, "7");
  EXPECT_EQ(calls[0].procedure, "15");
  EXPECT_EQ(calls[0].user, 4u);
  e.Value = {"8"};
  // The lot was read and the right is absent, so the message from the descriptor stands.
  EXPECT_FALSE(check->IsValid(e, {}));
  EXPECT_EQ(check->Error(), "Недостаточно прав для добавления заявки в указанный лот");

  // This step has to follow the refusal above: a failed read overwrites the message in the
  // context, and the original text would no longer be there to compare.
  fail = true;
  EXPECT_FALSE(check->IsValid(e, {}));
  EXPECT_EQ(check->Error(), "Не удалось получить данные лота");
  // The descriptor shares the context: its stored message changed too.
  EXPECT_EQ(box.Context.Get("message"), "Не удалось получить данные лота");

  // Has no loader at all. The element still holds "8", so the check gets past the empty-value exit
  // and reports the lot data as unreadable.
  auto unloaded = validator::Make({Box(7, {{"message", "m"}, {"right_id", "proposal_add"}})}).front();
  EXPECT_FALSE(unloaded->IsValid(e, {}));
  EXPECT_EQ(unloaded->Error(), "Не удалось получить данные лота");
}

TEST(StrictReaders, CivilFields) {
  auto dt = validator::ParseDateTime("09.03.2021 7:05:09", true);
  ASSERT_TRUE(dt);
  EXPECT_EQ(dt->day, 9);
  EXPECT_EQ(dt->month, 3);
  EXPECT_EQ(dt->year, 2021);
  EXPECT_EQ(dt->hour, 7);
  EXPECT_EQ(dt->minute, 5);
  EXPECT_EQ(dt->second, 9);
  // The flag decides whether seconds are allowed. Without it the same text is refused as a whole;
  // the seconds are not simply dropped.
  EXPECT_FALSE(validator::ParseDateTime("09.03.2021 7:05:09", false));
  EXPECT_EQ(validator::ParseNumber("-1.5e2"), -150.0);
  // A number too small to represent becomes 0 and is accepted, whereas one too large, such as
  // 1e400 in the cases above, is refused.
  EXPECT_EQ(validator::ParseNumber("1e-400"), 0.0);
}

}  // namespace
