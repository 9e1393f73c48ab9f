/*
 * Checks the condition lines of procedure forms, from text to effect. The lexer cuts a line into
 * tokens, StackUp nests them into blocks, and ApplyLine evaluates the condition against the form's
 * values and, when it holds, adds a check to the target element. ConditionForm supplies elements
 * and values for these runs and reports whether field b has a check. ValueCheck, which compares
 * one value with a control text, is also tested on its own by element kind and operator.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/lexer/lexer.h"
#include "lib/procedure/meta/form/validator/conditions.h"
#include "lib/procedure/meta/form/validator/value_check.h"
#include "lib/procedure/values.h"
#include "support/matchers.h"

namespace {

namespace element = lib::procedure::meta::element;
namespace lexer = lib::procedure::meta::form::lexer;
namespace validator = lib::procedure::meta::form::validator;
using testsupport::IsError;
using testsupport::IsOk;

// Every item of the line up to and including the end or error item.
std::vector<std::string> Items(const std::string& line) {
  // The loop ends at the end item or at the first error item, which is kept as the last entry. The
  // bound of 1000 rounds keeps the test from hanging if neither is ever reached.
  lexer::Lexer l("v1", line);
  std::vector<std::string> out;
  for (int guard = 0; guard < 1000; ++guard) {
    lexer::Item it = l.Next();
    out.push_back(it.String());
    if (it.Typ == lexer::kEOF || it.Typ == lexer::kError) break;
  }
  return out;
}

TEST(Lexer, TokensOfLines) {
  using V = std::vector<std::string>;
  struct Case {
    std::string line;
    V want;
  };
  // A sign after an exponent is not joined to the number, so 1e-3 becomes three tokens while 1.5e3
  // stays one. Keywords match in either case but only as whole words: ifa is an identifier. A long
  // string closes only on a bracket with the same count of equals signs, so ]] inside [==[ is
  // plain text. Values are printed quoted and escaped, which is why string literals show doubled
  // escapes.
  const std::vector<Case> cases = {
      {"0x1F 12 1.5 .5 1.5e3", V{"number-literal:\"0x1F\"", "number-literal:\"12\"", "number-literal:\"1.5\"",
                                 "number-literal:\".5\"", "number-literal:\"1.5e3\"", "EOF"}},
      {"1e-3", V{"number-literal:\"1e\"", "-:\"-\"", "number-literal:\"3\"", "EOF"}},
      {"[==[a]]b]==]", V{"string-literal:\"[==[a]]b]==]\"", "EOF"}},
      {"[[a]b]]", V{"didn't find closing bracket"}},
      {"[=x", V{"didn't find another opening bracket"}},
      {"IF a Then b END",
       V{"if:\"IF\"", "identifier:\"a\"", "then:\"Then\"", "identifier:\"b\"", "end:\"END\"", "EOF"}},
      {"ifa end_date and1 Orange",
       V{"identifier:\"ifa\"", "identifier:\"end_date\"", "identifier:\"and1\"", "identifier:\"Orange\"", "EOF"}},
      {"a ~= b ... .. . >= >> // ~", V{"identifier:\"a\"", "~=:\"~=\"", "identifier:\"b\"", "...:\"...\"", "..:\"..\"",
                                       ".:\".\"", "42:\">=\"", "<<>>:\">>\"", "/|//:\"//\"", "~:\"~\"", "EOF"}},
      {"'it\\'s' \"q\\\"x\"", V{"string-literal:\"'it\\\\'s'\"", "string-literal:\"\\\"q\\\\\\\"x\\\"\"", "EOF"}},
      {"a -- the rest is a comment", V{"identifier:\"a\"", "EOF"}},
      {"a --[==[ block ]] ]==] b", V{"identifier:\"a\"", "identifier:\"b\"", "EOF"}},
      {"nil true FALSE not", V{"nil:\"nil\"", "bool-literal:\"true\"", "bool-literal:\"FALSE\"", "not:\"not\"", "EOF"}},
      {"", V{"EOF"}},
      {" \t\xC2\xA0 ", V{"EOF"}},
      // Lines that cannot be read on end with an error item.
      {"a != b", V{"identifier:\"a\"", "unexpected character \"!\""}},
      {"$", V{"unexpected character \"$\""}},
      {"a == ?", V{"identifier:\"a\"", "==:\"==\"", "unexpected character \"?\""}},
      {"поле == \"1\"", V{"unexpected character \"п\""}},
      {"a == \"open", V{"identifier:\"a\"", "==:\"==\"", "unterminated string"}},
      {"a == 'x\\", V{"identifier:\"a\"", "==:\"==\"", "unterminated string"}},
      {"[[open", V{"didn't find closing bracket"}},
      {"--[[ open", V{"didn't find closing bracket"}},
      {"--[ x", V{"didn't find another opening bracket"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Items(c.line), c.want) << c.line;
}

TEST(Lexer, EndAnswersEndAgainAndItemsKeepOffsets) {
  // Begin counts from the start of the line: two letters and two spaces put == at 4. After the
  // end, and also after an error, the next answer is the end, so a reading loop terminates either
  // way.
  lexer::Lexer l("v1", "ab  ==");
  lexer::Item a = l.Next();
  EXPECT_EQ(a.Begin, 0);
  lexer::Item eq = l.Next();
  EXPECT_EQ(eq.Begin, 4);
  EXPECT_EQ(eq.Typ, 43);
  EXPECT_EQ(l.Next().Typ, lexer::kEOF);
  EXPECT_EQ(l.Next().Typ, lexer::kEOF);

  lexer::Lexer broken("v1", "!a");
  EXPECT_EQ(broken.Next().Typ, lexer::kError);
  EXPECT_EQ(broken.Next().Typ, lexer::kEOF);
}

TEST(Lexer, Tables) {
  EXPECT_EQ(lexer::TokenMap().size(), 58u);
  // The order matters to a scan that takes the first spelling that fits: with . ahead of ... three
  // dots would be read as three tokens.
  const auto& list = lexer::TokenList();
  auto before = [&](const std::string& a, const std::string& b) {
    return std::find(list.begin(), list.end(), a) < std::find(list.begin(), list.end(), b);
  };
  EXPECT_TRUE(before("...", ".."));
  EXPECT_TRUE(before("..", "."));
  EXPECT_TRUE(before("~=", "~"));
  EXPECT_TRUE(before(">=", ">"));
  EXPECT_TRUE(before("elseif", "else"));
  // Types without a name of their own print as their number, which is why >= shows as 42 in the
  // table of lines above.
  EXPECT_EQ(lexer::TokenString(42), "42");
  EXPECT_EQ(lexer::TokenString(1), "1");
  EXPECT_EQ(lexer::TokenString(31), "identifier");
  EXPECT_TRUE(lexer::IsType(46, lexer::kClassOperator));
  EXPECT_TRUE(lexer::IsKeyword(8, "if"));
  EXPECT_TRUE(lexer::IsKeyword(46, "and"));
  EXPECT_FALSE(lexer::IsKeyword(43, "=="));
  EXPECT_EQ((lexer::Item{31, 0, "abc"}).String(), "identifier:\"abc\"");
  EXPECT_EQ((lexer::Item{0, 0, ""}).String(), "EOF");
}

// A small form for running condition lines. What a line changes stays in elements, so a fresh
// object is needed whenever earlier effects must not show.
struct ConditionForm {
  std::vector<element::Element> elements;
  lib::procedure::EntityValues values;

  ConditionForm() {
    // a: text, n: number, d: date, r: reference, b and c: targets.
    for (auto [name, kind] : std::vector<std::pair<std::string, element::Type>>{
             {"a", 2}, {"c", 2}, {"d", 8}, {"n", 15}, {"r", 1000}, {"b", 2}, {"t", 2}}) {
      // The order of this list is fixed by its use: Requires finds b at index 5, so a new field
      // belongs at the end.
      element::Element e;
      e.Name = name;
      e.Type = kind;
      elements.push_back(e);
    }
  }
  void Set(const std::string& alias, nlohmann::json value, nlohmann::json label = nullptr) {
    values[alias] = lib::procedure::MetaValue{std::move(value), std::move(label), nullptr};
  }
  // Applies the line; whether field b became required.
  bool Requires(const std::string& line) {
    // ApplyLine gets pointers into elements, so the vector must not grow while they are in use.
    std::vector<element::Element*> all;
    for (auto& e : elements) all.push_back(&e);
    validator::ApplyLine(line, values, all);
    element::Element& b = elements[5];
    // Judged by the descriptors b has now, so a check left by an earlier line also gives true.
    const bool required = !b.VBoxes.empty();
    if (required) {
      EXPECT_EQ(b.VBoxes.back().Type, 1);
      EXPECT_EQ(b.VBoxes.back().Context.Get("message"), "Поле не должно быть пустым при заданных условиях");
      // Descriptors and runnable validators must stay equal in number, or a recorded check would
      // not be run.
      EXPECT_EQ(b.Validators.size(), b.VBoxes.size());
    }
    return required;
  }
};

TEST(ConditionLines, Evaluation) {
  struct Case {
    std::string line;
    std::string a, c, t;  // text values
    bool want;
  };
  const std::string then = " then b:ValidateNotEmpty() end";
  // Method names are case-sensitive, while keywords and compared texts are not; texts are also
  // trimmed. In a == "1" or c == "2" and t == "3" with the values 0, 2, 0, the "and" is taken
  // first and fails, and a does not match either, so nothing is applied. A nested if, or
  // unreadable text after the end, cancels the whole line even though its first condition holds.
  const std::vector<Case> cases = {
      {"if a == \"1\"" + then, "1", "", "", true},
      {"if a == \"1\"" + then, "2", "", "", false},
      {"IF a == \"1\" THEN b:ValidateNotEmpty() END", "1", "", "", true},
      {"if a == \"1\" then b:validatenotempty() end", "1", "", "", false},
      {"if a ~= \"1\"" + then, "2", "", "", true},
      {"if a ~= \"1\"" + then, "1", "", "", false},
      {"if a == \" Да \"" + then, "да", "", "", true},
      {"if a == 'x'" + then, "x", "", "", false},  // single quotes stay part of the value
      {"if a == [[x]]" + then, "x", "", "", false},
      // "and" binds tighter than "or".
      {"if a == \"1\" and c == \"2\"" + then, "1", "2", "", true},
      {"if a == \"1\" and c == \"2\"" + then, "1", "3", "", false},
      {"if a == \"1\" or c == \"2\"" + then, "0", "2", "", true},
      {"if a == \"1\" or c == \"2\"" + then, "0", "0", "", false},
      {"if a == \"1\" and c == \"2\" or t == \"3\"" + then, "1", "0", "3", true},
      {"if a == \"1\" and c == \"2\" or t == \"3\"" + then, "1", "0", "0", false},
      {"if a == \"1\" and c == \"2\" or t == \"3\"" + then, "0", "2", "3", true},
      {"if a == \"1\" or c == \"2\" and t == \"3\"" + then, "1", "0", "0", true},
      {"if a == \"1\" or c == \"2\" and t == \"3\"" + then, "0", "2", "0", false},
      {"if a == \"1\" or c == \"2\" and t == \"3\"" + then, "0", "2", "3", true},
      {"if a == \"1\" AND c == \"2\"" + then, "1", "2", "", true},
      // A missing alias stops the whole line.
      {"if a == \"1\" or zz == \"2\"" + then, "1", "", "", false},
      // Lines that act on nothing.
      {"a == \"1\" b:ValidateNotEmpty()", "1", "", "", false},
      {"", "1", "", "", false},
      {"-- only a comment", "1", "", "", false},
      {"if then b:ValidateNotEmpty() end", "1", "", "", false},
      {"if a == \"1\" then b:ValidateNotEmpty()", "1", "", "", false},  // no "end": cut short
      {"if a == \"1\" then b:ValidateNotEmpty() end -- note", "1", "", "", true},
      {"if a == \"1\" then if c == \"2\" then b:ValidateNotEmpty() end end", "1", "2", "", false},
      {"if a == \"1\" then b:ValidateNotEmpty() end ! trailing", "1", "", "", false},
      {"if поле == \"1\" then b:ValidateNotEmpty() end", "1", "", "", false},
      {"if a == \"1\" then zz:ValidateNotEmpty() end", "1", "", "", false},
  };
  for (const auto& c : cases) {
    // A new form for each row, since a line that applies leaves its check on b.
    ConditionForm f;
    f.Set("a", c.a);
    f.Set("c", c.c);
    f.Set("t", c.t);
    EXPECT_EQ(f.Requires(c.line), c.want) << c.line << " with a=" << c.a << " c=" << c.c << " t=" << c.t;
  }
}

TEST(ConditionLines, OrderingsByKindAndRepeatedLines) {
  // Field n is of a number kind, so 4 < 5 is compared by value and holds; the same texts in the
  // text field a do not.
  ConditionForm f;
  f.Set("n", "4");
  EXPECT_TRUE(f.Requires("if n < \"5\" then b:ValidateNotEmpty() end"));
  ConditionForm text;
  text.Set("a", "4");
  EXPECT_FALSE(text.Requires("if a < \"5\" then b:ValidateNotEmpty() end"));  // texts compare by == and != only

  // A line can be applied again; each time adds a descriptor.
  ConditionForm twice;
  twice.Set("a", "1");
  EXPECT_TRUE(twice.Requires("if a == \"1\" then b:ValidateNotEmpty() end"));
  EXPECT_TRUE(twice.Requires("if a == \"1\" then b:ValidateNotEmpty() end"));
  EXPECT_EQ(twice.elements[5].VBoxes.size(), 2u);
}

TEST(ConditionLines, InstructionMissing) {
  // Problems in a line are reported on standard output, so the output is captured. GoogleTest
  // allows one capture at a time: each CaptureStdout must be ended by GetCapturedStdout before the
  // next.
  testing::internal::CaptureStdout();
  ConditionForm f;
  f.Set("a", "1");
  EXPECT_FALSE(f.Requires("if a == \"1\" then end"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (const char* line : {"if a == \"1\" then b end", "if a == \"1\" then b: end"}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.Requires(line));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot find instruction\n") << line;
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f.Requires("if zz == \"1\" then b:ValidateNotEmpty() end"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Element zz not found in form's elements\n");
  // A target that is no element still rebuilds nothing and fails nothing.
  f.elements[0].VBoxes.push_back(element::VBox{3, element::ValidatorContext(nlohmann::json{{"message", "m"}})});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f.Requires("if a == \"1\" then a:Other() end"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(f.elements[0].Validators.size(), 1u);  // rebuilt from its descriptors
}

TEST(ConditionLines, StackUpNesting) {
  lexer::Lexer l("v1", "if a == \"1\" then b:ValidateNotEmpty() end");
  // The first item is read here and passed in beside the lexer, because the lexer has already
  // moved past it.
  lexer::Item first = l.Next();
  validator::Stack s = validator::StackUp(l, first, lexer::kEOF);
  EXPECT_TRUE(s.complete);
  ASSERT_EQ(s.l.size(), 1u);
  EXPECT_EQ(s.t, lexer::kIf);
  ASSERT_NE(s.d, nullptr);
  std::vector<std::string> block;
  for (const auto& it : s.d->l) block.push_back(it.Val);
  // The closing end is consumed and does not appear in the block, while then stays in it as the
  // divider between condition and instruction. The control text still has its quotes here.
  EXPECT_EQ(block, (std::vector<std::string>{"a", "==", "\"1\"", "then", "b", ":", "ValidateNotEmpty", "(", ")"}));

  // One hundred unclosed ifs must come back marked as incomplete rather than hang or crash.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "if ";
  lexer::Lexer d("v1", deep);
  lexer::Item start = d.Next();
  EXPECT_FALSE(validator::StackUp(d, start, lexer::kEOF).complete);
}

// Holds one entry under the alias f, which the table asks for. Reference kinds are compared by
// label, so their rows pass null as the value and put the texts in the label.
lib::procedure::EntityValues One(nlohmann::json value, nlohmann::json label = nullptr) {
  lib::procedure::EntityValues v;
  v["f"] = lib::procedure::MetaValue{std::move(value), std::move(label), nullptr};
  return v;
}

std::string DateText(std::time_t at, const char* layout) {
  std::tm t{};
  localtime_r(&at, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, layout, &t);
  return buf;
}

TEST(ValueCheck, Table) {
  const std::string odd = "Что-то не так с проверкой элемента f";
  const std::string not_op = "Это не оператор сравнения \"=<\"";
  // The clock is read once so both dates share one base. A date without a time counts from
  // midnight, so the next day would begin before now plus 24 hours; two days ahead stays above
  // "add 1 days" at any hour.
  const std::time_t now = std::time(nullptr);
  const std::string yesterday = DateText(now - 86400, "%d.%m.%Y");
  const std::string tomorrow = DateText(now + 2 * 86400, "%d.%m.%Y");
  // FAILED is the result of a comparison that ran and did not hold, while input that cannot be
  // read, or an operator the kind does not accept, has a message of its own.
  struct Case {
    element::Type kind;
    lib::procedure::EntityValues values;
    std::string eq;
    std::string control;
    std::string error;  // empty: holds
  };
  // For references one matching label is enough for ==: [a] and b hold against A, with brackets
  // and case ignored, and an empty list holds for both == and !=. An empty number counts as 0. An
  // entry of the wrong JSON type, such as the number 12 for a text, gives the odd message, and so
  // does a missing entry. The date 15.03.2019 stands for 00:00 of that day, so it is not after
  // 15.03.2019 00:00.
  const std::vector<Case> cases = {
      // Texts.
      {2, One(" Да "), "==", "да", ""},
      {2, One("a"), "!=", "b", ""},
      {2, One("a"), "==", "b", "FAILED"},
      {6, One("1"), "<", "2", "Текст и чекбокс можно проверить только == и !="},
      {16, One(12), "==", "12", odd},
      {30, {}, "==", "", odd},
      // References.
      {4, One(nullptr, {"Открытый конкурс"}), "==", "[открытый конкурс]", ""},
      {1000, One(nullptr, {"[a]", "b"}), "==", "A", ""},
      {22, One(nullptr, {"a"}), "!=", "b", ""},
      {22, One(nullptr, nlohmann::json::array()), "==", "x", ""},
      {22, One(nullptr, nlohmann::json::array()), "!=", "x", ""},
      {23, One(nullptr, {"a"}), "==", "b", "Какое-то из значений справочника f не (==) контрольному 'b' при проверке"},
      {20, One(nullptr, "a"), "==", "a", odd},
      {24, One(nullptr, {"a"}), ">", "a", "Справочники можно проверить только == и !="},
      // Numbers.
      {15, One(""), "==", "0", ""},
      {15, One(" 4 "), "<", "5", ""},
      {37, One("1e3"), ">=", "1000", ""},
      {15, One("12,5"), "==", "1", "Значение не float 12,5"},
      {15, One("1"), "==", "abc", "Контольное значение не float abc"},
      {15, One("1"), "=<", "2", not_op},
      {15, One("6"), "<", "5", "FAILED"},
      // Dates.
      {8, One("15.03.2019"), "<=", "15.03.2019 00:00", ""},
      {8, One("15.03.2019"), ">", "15.03.2019 00:00", "FAILED"},
      {8, One("15.03.2019"), "==", "15.03.2019", ""},
      {9, One("15.03.2019 10:30"), ">", "15.03.2019", ""},
      {8, One(""), "<", "now", ""},
      {8, One(yesterday), "<", "add 0 days", ""},
      {8, One(tomorrow), ">", "add 1 days", ""},
      {8, One(yesterday), ">", "add -3 days", ""},
      {8, One("15.03.2019"), "=<", "15.03.2019", not_op},
      {8, One("32.03.2019"), "==", "now",
       "Это не дата в формате 02.01.2006 и не дата в формате 02.01.206 15:04 \"32.03.2019\""},
      {8, One("15.03.2019"), "==", "tomorrow",
       "Контрольная дата - не дата в формате 02.01.2006 и не дата в формате 02.01.206 15:04 \"tomorrow\""},
      {8, One("15.03.2019"), "==", "add 99999999999 days", "Не понятно, сколько добавить к дате \"99999999999\""},
      {9, One(3), "==", "now", odd},
      // Other kinds.
      {5, One(nullptr, {"a"}), "==", "a", "FAILED"},
  };
  for (const auto& c : cases) {
    auto got = validator::ValueCheck({c.kind, "f", "Поле"}, c.values, c.eq, "f", c.control);
    if (c.error.empty())
      EXPECT_THAT(got, IsOk()) << "kind " << c.kind << " " << c.eq << " " << c.control;
    else
      EXPECT_THAT(got, IsError(c.error)) << "kind " << c.kind << " " << c.eq << " " << c.control;
  }
}

}  // namespace
