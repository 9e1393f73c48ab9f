// Formatting by schema type without directories: the value model and its default text form,
// the dispatch by type name, the number, flag and date rows, and the field formatters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "components/integration/formatter/any.h"
#include "components/integration/formatter/values.h"
#include "lib/procedure/values.h"
#include "support/matchers.h"

namespace integration_formatter_values_test {
namespace {

namespace cf = components::integration::formatter;
using cf::Any;
using cf::FormValue;
using ::testing::HasSubstr;
using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// T makes a text value and J parses JSON text. J throws on malformed JSON, so a typo in a table
// ends that test while the table is built, before any row is compared.
Any T(const char* text) { return Any::Text(text); }
Any J(const char* json_text) { return Any::FromJson(nlohmann::json::parse(json_text)); }

// The message JSON of Value for a value, or the failure's text prefixed with "error: ".
std::string Converted(const Any& value, std::string_view type) {
  // The schema and the context are empty for each call, so the outcome depends on the value and
  // the type name alone.
  const cf::Schema schema;
  const cf::Context ctx;
  auto r = cf::Value(FormValue::Of(value), type, schema, ctx);
  // One string column can hold both outcomes, because JSON never begins with the letter e: a
  // converted text comes out in quotes, so even the text "error: x" would start with a quote.
  return r ? cf::ToJson(*r) : "error: " + r.error().Text();
}

// Floating-point values switch to an exponent at both ends: 100000 keeps its digits while 1000000
// becomes 1e+06, and 0.0001 stays while 0.00001 becomes 1e-05. Integers put in by code keep their
// digits, so Any::Uint(1234567) and the JSON number 1234567 print differently. Lists are joined by
// single spaces, and maps are printed in key order whatever the input order.
TEST(FormatterValues, DefaultTextForms) {
  struct Case {
    Any value;
    std::string text;
  } cases[] = {
      {J("1000000"), "1e+06"},
      {J("1234567"), "1.234567e+06"},
      {J("0.00001"), "1e-05"},
      {J("0.0001"), "0.0001"},
      {J("100000"), "100000"},
      {J("12.5"), "12.5"},
      {J("-0.5"), "-0.5"},
      {J("null"), "<nil>"},
      {Any(), "<nil>"},
      {J(R"(["a", "b"])"), "[a b]"},
      {J("[]"), "[]"},
      {J(R"([1000000, [true, null]])"), "[1e+06 [true <nil>]]"},
      {J(R"({"b": 1, "a": "x"})"), "map[a:x b:1]"},
      {J("{}"), "map[]"},
      {J("false"), "false"},
      {T(""), ""},
      {Any::Uint(1234567), "1234567"},
      {Any::Int(-3), "-3"},
      {Any::Of(cf::Float{helper::Decimal::Parse("1000000").value()}), "1e+06"},
      {Any::Of(cf::PrettyFloat{helper::Decimal::Parse("12.5").value()}), "12.5"},
  };
  // The JSON form goes into the failure message because the default text has no quotes and can't
  // show on its own whether a row held a text or a number.
  for (const auto& c : cases) EXPECT_EQ(cf::DefaultText(c.value), c.text) << cf::ToJson(c.value);
}

TEST(FormatterValues, JsonKeepsNumbersApartFromCodeIntegers) {
  // Every JSON number is a floating-point one; an integer is only what code puts in.
  EXPECT_EQ(J("42").kind(), Any::Kind::kNumber);
  // The sign makes no difference: a negative JSON number isn't a signed integer either.
  EXPECT_EQ(J("-42").kind(), Any::Kind::kNumber);
  EXPECT_EQ(J("null").kind(), Any::Kind::kAbsent);
  lib::procedure::MetaValue meta;
  meta.Value = nlohmann::json::parse("7");
  meta.Info = nlohmann::json::parse(R"({"INN": "77"})");
  // Only Value and Info were set on meta, so the form value must carry the number over and show
  // the untouched label as absent.
  const FormValue v = FormValue::From(meta);
  EXPECT_EQ(v.Value, Any::Number(7));
  EXPECT_TRUE(v.Label.Absent());
  EXPECT_EQ(cf::TypeName(v.Value), "float64");
  EXPECT_EQ(cf::TypeName(T("7")), "string");
  // The record is built in the order p, f, n and written in the order f, n, p, so the output
  // doesn't depend on insertion. The two float wrappers differ here: Float writes 2.5 in its short
  // form, while PrettyFloat writes six decimals, 0.000000 for a zero.
  EXPECT_EQ(cf::ToJson(Any::Of(cf::Record{{"p", Any::Of(cf::PrettyFloat{helper::Decimal()})},
                                          {"f", Any::Of(cf::Float{helper::Decimal::Parse("2.5").value()})},
                                          {"n", Any()}})),
            R"({"f":2.5,"n":null,"p":0.000000})");
}

// Similar names may lead to different rows: with no value "[]tender.Customer" gives an empty list,
// but "[]request.ContractSupplierInfo" gives a list holding one empty record. A change that merges
// rows by their look would break this table.
TEST(FormatterValues, DispatchSelectsEachRowByItsExactName) {
  // An absent value tells the rows apart: each answers it in its own way.
  struct Case {
    const char* type;
    std::string expected;
  } rows[] = {
      {"uint", "0"},
      {"tender.TypeId", "0"},
      {"types.Currency", "0"},
      {"uint64", "0"},
      {"float64", "0"},
      {"types.MoneyType", "0"},
      {"float32", "0"},
      {"types.Percent", "0"},
      {"int64", "0"},
      {"int", "0"},
      {"bool", "false"},
      {"types.BooleanInt", "false"},
      {"types.RequiredType", "false"},
      {"types.AdmitReject", "false"},
      {"types.YesNoType", "false"},
      {"request.JsonDate", R"("")"},
      {"types.SbDate", R"("")"},
      {"request.JsonDateTime", R"("")"},
      {"types.SbDateTime", R"("")"},
      {"types.SbDateTimeSec", R"("")"},
      {"onec.DateTime", R"("")"},
      {"onec.HasNDS", "false"},
      {"request.ElectronicPlaceInfoType", "null"},
      {"request.Customer", "{}"},
      {"[]tender.Customer", "[]"},
      {"request.SupplierInfo", "{}"},
      {"[]request.ContractSupplierInfo", "[{}]"},
      {"onec.uid", "error: Нет контрагента"},
      {"request.NonResidentInfo", "{}"},
      {"request.Contact", "error: Не установлено контактное лицо закупки"},
      {"tender.Organizer", "error: Не установлено контактное (ответсвенное) лицо закупки"},
      {"string", R"("")"},
      {"types.RegionCode", "error: Похоже, что поле Регион поставки не заполнено"},
  };
  // Each name is tried twice, because one leading asterisk is accepted and must not change the
  // result: "*uint" answers 0 just as "uint" does.
  for (const auto& row : rows) {
    EXPECT_EQ(Converted(Any(), row.type), row.expected) << row.type;
    EXPECT_EQ(Converted(Any(), std::string("*") + row.type), row.expected) << row.type;
  }
  const cf::Schema schema;
  // The value "1" would convert as a uint, so a failure here can come only from the name. A second
  // asterisk, another letter case or a stray space is enough to miss. The failure quotes the name
  // as it was passed, asterisks included.
  for (const char* type : {"**uint", "Uint", "UINT", "uint ", " uint", "", "*", "request.customer", "unknown"}) {
    EXPECT_THAT(cf::Value(FormValue::Of(T("1")), type, schema, cf::Context{}),
                IsErrorWith(base::Code::kInvalid, std::string("Incompatible format type ") + type))
        << type;
  }
}

// The "uint" row reads the default text of a value, so the JSON number 42 passes. The "uint64" and
// "float64" rows refuse JSON numbers and take them only as text. For all three, an absent value or
// an empty text is a plain 0, without the six decimals that a parsed float gets: "100" gives
// 100.000000 but "" gives 0.
TEST(FormatterValues, NumberRows) {
  struct Case {
    const char* type;
    Any value;
    // The limits are tested on both sides: 18446744073709551615 is the largest unsigned 64-bit
    // value and passes, one more fails. For signed numbers -9223372036854775808 passes and
    // 9223372036854775808 fails.
    std::string expected;  // JSON, or "error" for a failure
  } cases[] = {
      {"uint", Any(), "0"},
      {"uint", T(""), "0"},
      {"uint", T("007"), "7"},
      {"uint", J("42"), "42"},
      {"uint", Any::Uint(9), "9"},
      {"uint", T("18446744073709551615"), "18446744073709551615"},
      {"uint", T("-1"), "error"},
      {"uint", T("+1"), "error"},
      {"uint", T("1.5"), "error"},
      {"uint", T(" 42"), "error"},
      {"uint", T("42 "), "error"},
      {"uint", T("18446744073709551616"), "error"},
      {"uint", J("1234567"), "error"},  // its text form is 1.234567e+06
      {"uint", J("true"), "error"},
      {"uint", T("-3"), "error"},
      {"uint64", T("12"), "12"},
      {"uint64", T(""), "0"},
      {"uint64", J("12"), "error"},
      {"int", T("-3"), "-3"},
      {"int64", T("+7"), "7"},
      {"int64", T("-9223372036854775808"), "-9223372036854775808"},
      {"int64", T("9223372036854775808"), "error"},
      {"int64", T("--1"), "error"},
      {"int64", T("-"), "error"},
      {"float64", T(""), "0"},
      {"float64", Any(), "0"},
      {"float64", T("12.5"), "12.500000"},
      {"float64", T("100"), "100.000000"},
      {"float64", T(".5"), "0.500000"},
      {"float64", T("5."), "5.000000"},
      {"float64", T("-1.25E+2"), "-125.000000"},
      {"types.MoneyType", T("0.1"), "0.100000"},
      {"float64", T("12,5"), "error"},
      {"float64", T("."), "error"},
      {"float64", T("inf"), "error"},
      {"float64", T("NaN"), "error"},
      {"float64", T("1e"), "error"},
      {"float64", T(" 1"), "error"},
      {"float64", T("0x10"), "error"},
      {"float64", T("1e400"), "error"},
      {"float64", J("12.5"), "error"},
  };
  for (const auto& c : cases) {
    std::string got = Converted(c.value, c.type);
    if (c.expected == "error") {
      // Only the prefix is checked here, as the failure texts differ from row to row; the exact
      // wording is checked below the loop.
      EXPECT_THAT(got, ::testing::StartsWith("error: ")) << c.type << " " << cf::ToJson(c.value);
    } else {
      EXPECT_EQ(got, c.expected) << c.type << " " << cf::ToJson(c.value);
    }
  }
  // The reader's failure quotes the text and says why.
  EXPECT_THAT(cf::ParseUint("1.5"),
              IsErrorWith(base::Code::kInvalid, R"(strconv.ParseUint: parsing "1.5": invalid syntax)"));
  // All characters here are digits, so the failure has to name the range and not the syntax.
  EXPECT_THAT(
      cf::ParseUint("18446744073709551616"),
      IsErrorWith(base::Code::kInvalid, R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)"));
  // The second argument is the width in bits. With 32 the range is -2147483648 to 2147483647, so
  // the first call is one past the top and the second is exactly the bottom.
  EXPECT_THAT(cf::ParseInt("2147483648", 32), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(cf::ParseInt("-2147483648", 32), IsOk());
}

// Only integers put in by code are judged by their value. Any non-empty text and any present JSON
// value counts as true, even "false", 0 or an empty list; an absent value and an empty text are
// false.
TEST(FormatterValues, FlagRows) {
  struct Case {
    Any value;
    bool flag;
    // This is the answer of "onec.HasNDS". It parts from the plain flag at the code integers 99
    // and 100, which are false here and true there, while 20 is true in both.
    bool vat_flag;
  } cases[] = {
      {Any(), false, false},        {T(""), false, false},       {Any::Int(0), false, false},
      {Any::Uint(0), false, false}, {Any::Int(99), true, false}, {Any::Uint(100), true, false},
      {Any::Int(20), true, true},   {T("0"), true, true},        {T("false"), true, true},
      {T("99"), true, true},        {T("100"), true, true},      {J("false"), true, true},
      {J("0"), true, true},         {J("99"), true, true},       {J("[]"), true, true},
      {J("{}"), true, true},
  };
  // The rows "bool" and "types.YesNoType" must agree, so both are compared with the same column.
  for (const auto& c : cases) {
    EXPECT_EQ(Converted(c.value, "bool"), c.flag ? "true" : "false") << cf::ToJson(c.value);
    EXPECT_EQ(Converted(c.value, "types.YesNoType"), c.flag ? "true" : "false") << cf::ToJson(c.value);
    EXPECT_EQ(Converted(c.value, "onec.HasNDS"), c.vat_flag ? "true" : "false") << cf::ToJson(c.value);
  }
}

// Outer spaces are trimmed. The date needs two digits for day and month and must exist in the
// calendar, so 29.02.2020 passes and 29.02.2019 fails. The hour may have one digit, as in 9:05,
// but minutes need two. A date row drops a time that follows, a date-and-time row requires one,
// and "onec.DateTime" takes both forms, with midnight when the time is left out.
TEST(FormatterValues, DateRows) {
  struct Case {
    const char* type;
    Any value;
    std::string expected;  // the text, or "error"
  } cases[] = {
      {"request.JsonDate", T("25.12.2019"), "2019-12-25"},
      {"request.JsonDate", T("25.12.2019 10:30"), "2019-12-25"},
      {"request.JsonDate", T(" 25.12.2019 "), "2019-12-25"},
      {"request.JsonDate", T("29.02.2020"), "2020-02-29"},
      {"request.JsonDate", T("25.12.2019 10:30:15"), "error"},
      {"request.JsonDate", T("5.12.2019"), "error"},
      {"request.JsonDate", T("31.02.2019"), "error"},
      {"request.JsonDate", T("29.02.2019"), "error"},
      {"request.JsonDate", T("00.12.2019"), "error"},
      {"request.JsonDate", T("25.13.2019"), "error"},
      {"request.JsonDate", T("2019-12-25"), "error"},
      {"request.JsonDate", T("10:30"), "error"},
      {"request.JsonDate", J("25"), "error"},
      {"types.SbDate", Any(), ""},
      {"request.JsonDateTime", T("25.12.2019 9:05"), "2019-12-25T09:05:00"},
      {"request.JsonDateTime", T("25.12.2019 23:59"), "2019-12-25T23:59:00"},
      {"types.SbDateTimeSec", T(" 01.01.0001 00:00 "), "0001-01-01T00:00:00"},
      {"request.JsonDateTime", T("25.12.2019"), "error"},
      {"request.JsonDateTime", T("25.12.2019 24:00"), "error"},
      {"request.JsonDateTime", T("25.12.2019 10:5"), "error"},
      {"request.JsonDateTime", T("25.12.2019 100:05"), "error"},
      {"request.JsonDateTime", T("25.12.2019 10:05:00"), "error"},
      {"request.JsonDateTime", T(""), ""},
      {"onec.DateTime", T("25.12.2019"), "2019-12-25T00:00:00"},
      {"onec.DateTime", T("25.12.2019 23:59"), "2019-12-25T23:59:00"},
      {"onec.DateTime", T("25/12/2019"), "error"},
  };
  for (const auto& c : cases) {
    std::string got = Converted(c.value, c.type);
    if (c.expected == "error") {
      EXPECT_THAT(got, ::testing::StartsWith("error: ")) << c.type << " " << cf::ToJson(c.value);
    } else {
      // The converted value is a JSON string, so the quotes are added here and the table can hold
      // bare text. An expected empty text therefore means a pair of quotes, not a missing result.
      EXPECT_EQ(got, "\"" + c.expected + "\"") << c.type << " " << cf::ToJson(c.value);
    }
  }
  // Only the end "30:15" is cut, which leaves "25.12.2019 10".
  EXPECT_THAT(cf::fmtValueJSONDate.Format(FormValue::Of(T("25.12.2019 10:30:15"))),
              IsErrorWith(base::Code::kInvalid, R"(parsing time "25.12.2019 10" as "02.01.2006": cannot parse)"));
  // A 1C date that is neither gives the date-alone reading's failure.
  EXPECT_THAT(cf::fmtValueONECDT.Format(FormValue::Of(T("25/12/2019"))),
              IsErrorWith(base::Code::kInvalid, R"(parsing time "25/12/2019" as "02.01.2006": cannot parse)"));
}

// The row gives the default text of the value with one exception: an absent value becomes an empty
// text, not "<nil>". Numbers keep the exponent form, so 1000000 is stored as "1e+06".
TEST(FormatterValues, TextRow) {
  EXPECT_EQ(Converted(Any(), "string"), R"("")");
  EXPECT_EQ(Converted(J("5"), "string"), R"("5")");
  EXPECT_EQ(Converted(J("1000000"), "string"), R"("1e+06")");
  EXPECT_EQ(Converted(J(R"(["a", "b"])"), "string"), R"("[a b]")");
  EXPECT_EQ(Converted(J("true"), "*string"), R"("true")");
}

TEST(FormatterValues, FieldFormatters) {
  const auto d = [](const char* text) { return helper::Decimal::Parse(text).value(); };
  const cf::Field id = cf::Field::Unsigned(42);
  const cf::Field price = cf::Field::Float(d("12.5"));
  const cf::Field million = cf::Field::Float(d("1000000"));
  const cf::Field text = cf::Field::Text("007");
  // A field of another type carries its type name, and that name is what the formatters quote when
  // they refuse it.
  const cf::Field flag = cf::Field::Other("bool", "true");
  const cf::Field ref = cf::Field::Reference(price);

  EXPECT_EQ(cf::fmtReflectValueToUint.Format(id).value(), 42u);
  EXPECT_EQ(cf::fmtReflectValueToUint.Format(text).value(), 7u);
  EXPECT_EQ(cf::fmtReflectValueToUint.Format(cf::Field::Reference(id)).value(), 42u);
  // An empty text is a failure for this field formatter, unlike the "uint" row of the dispatch,
  // which turns it into 0.
  EXPECT_THAT(cf::fmtReflectValueToUint.Format(cf::Field::Text("")), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(cf::fmtReflectValueToUint.Format(cf::Field::Text("x1")), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(cf::fmtReflectValueToUint.Format(flag), testsupport::IsErrorMatching(HasSubstr("bool")));

  EXPECT_EQ(cf::fmtReflectValueToFloat64.Format(price).value(), d("12.5"));
  // The reference wraps the price field, and the formatter must look through it to the same 12.5.
  EXPECT_EQ(cf::fmtReflectValueToFloat64.Format(ref).value(), d("12.5"));
  EXPECT_EQ(cf::fmtReflectValueToFloat64.Format(cf::Field::Text("2.25")).value(), d("2.25"));
  EXPECT_THAT(cf::fmtReflectValueToFloat64.Format(cf::Field::Text("2,25")), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(cf::fmtReflectValueToFloat64.Format(flag),
              IsErrorWith(base::Code::kInvalid, "ReflectValueFloat64 requires string or numeric, have bool"));

  // Floats follow the default text form, so a million reads 1e+06 here too, while the unsigned 42
  // keeps its digits.
  EXPECT_EQ(cf::fmtReflectValueToString.Format(million), "1e+06");
  EXPECT_EQ(cf::fmtReflectValueToString.Format(price), "12.5");
  EXPECT_EQ(cf::fmtReflectValueToString.Format(ref), "12.5");
  EXPECT_EQ(cf::fmtReflectValueToString.Format(id), "42");

  using Parts = std::vector<std::string>;
  // The separator is a comma with exactly one space. "a,b" therefore stays whole, and in "a,  b"
  // the second space remains in the next part. Empty parts are kept: "" gives one and "a, " ends
  // with one.
  struct Split {
    const char* text;
    Parts parts;
  } splits[] = {
      {"a, b", {"a", "b"}}, {"a,b", {"a,b"}}, {"a,  b", {"a", " b"}}, {"", {""}}, {"a, ", {"a", ""}},
  };
  for (const auto& s : splits)
    EXPECT_EQ(cf::fmtReflectValueToSliceString.Format(cf::Field::Text(s.text)).value(), s.parts) << s.text;
  EXPECT_THAT(cf::fmtReflectValueToSliceString.Format(id),
              IsErrorWith(base::Code::kInvalid, "ReflectValueSliceString requires string, have uint64"));

  // The result is a value, not a text: numbers are written bare, the float in its short form, and
  // the text "007" keeps its zeros and its quotes.
  EXPECT_EQ(cf::ToJson(cf::ReflectValue(cf::Field::Signed(5)).value()), "5");
  EXPECT_EQ(cf::ToJson(cf::ReflectValue(price).value()), "12.5");
  EXPECT_EQ(cf::ToJson(cf::ReflectValue(text).value()), R"("007")");
  // A reference is not followed here, although every field formatter would follow it.
  EXPECT_THAT(cf::ReflectValue(ref), IsErrorWith(base::Code::kInvalid, "Incompatible format type for ReflectValue"));
  EXPECT_THAT(cf::ReflectValue(flag), IsErrorWith(base::Code::kInvalid, "Incompatible format type for ReflectValue"));
}

}  // namespace
}  // namespace integration_formatter_values_test
