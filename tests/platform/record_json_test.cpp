/*
 * Pins the JSON text that described records write and accept, and the number and string forms of
 * the writer beneath them. A record lists its members in Fields(), and both Marshal and Unmarshal
 * follow that list for keys, order and omission. Expected texts are compared exactly, so a change
 * in field order, escaping, number form or error wording fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/json/writer.h"
#include "platform/record/json_decode.h"
#include "support/matchers.h"

namespace {

using testsupport::IsError;

struct Inner {
  int N = 0;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("N", &Inner::N).Json("n"));
  }
};

// Mixes member kinds with the field options, so that one record shows how each option treats an
// empty and a filled value.
struct Sample {
  std::uint64_t RowsLimit = 0;
  std::uint64_t Current = 0;
  std::string Text;
  std::vector<std::uint64_t> Ids;
  std::vector<std::string> Never;
  std::optional<std::string> Maybe;
  std::map<std::string, int> Counts;
  std::map<int, bool> ByNumber;
  double Price = 0;
  bool Flag = false;
  Inner In;
  std::string Secret;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    // The order here is the order of the output. OmitEmpty drops a zero, false or empty member,
    // NullEmpty writes an empty vector as null, and an optional without a value is written as null
    // because it has no OmitEmpty.
    return record::Describe(
        F("RowsLimit", &Sample::RowsLimit).Json("l"), F("Current", &Sample::Current).Json("c").OmitEmpty(),
        F("Text", &Sample::Text).Json("t"), F("Ids", &Sample::Ids).Json("i").OmitEmpty(),
        F("Never", &Sample::Never).Json("nv").NullEmpty(), F("Maybe", &Sample::Maybe).Json("m"),
        F("Counts", &Sample::Counts).Json("cs").OmitEmpty(), F("ByNumber", &Sample::ByNumber).Json("bn").OmitEmpty(),
        F("Price", &Sample::Price).Json("p"), F("Flag", &Sample::Flag).Json("f").OmitEmpty(),
        F("In", &Sample::In).Json("in"), F("Secret", &Sample::Secret).NoJson());
  }
};

TEST(RecordJson, EncodesInDeclarationOrderWithOmitAndNull) {
  Sample s;
  s.RowsLimit = 10;
  s.Text = "a<b>&\"c\"\n";
  s.Price = 5;
  // Secret gets a value so that a leak past NoJson would show in the text.
  s.Secret = "never";
  EXPECT_EQ(record::MarshalString(s),
            R"({"l":10,"t":"a\u003cb\u003e\u0026\"c\"\n","nv":null,"m":null,"p":5,"in":{"n":0}})");
  s.Current = 2;
  s.Ids = {1, 2};
  s.Never = {"x"};
  s.Maybe = "y";
  s.Counts = {{"b", 2}, {"a", 1}};
  // Map keys are ordered as text, not as numbers: the map holds 9 before 10, yet "10" is written
  // before "9".
  s.ByNumber = {{9, true}, {10, false}};
  s.Flag = true;
  s.Price = 1e6;
  EXPECT_EQ(record::MarshalString(s),
            R"({"l":10,"c":2,"t":"a\u003cb\u003e\u0026\"c\"\n","i":[1,2],"nv":["x"],"m":"y",)"
            R"("cs":{"a":1,"b":2},"bn":{"10":false,"9":true},"p":1000000,"f":true,"in":{"n":0}})");
}

TEST(RecordJson, DecodesIgnoringUnknownAndKeepingOnNull) {
  Sample s;
  s.Text = "keep";
  s.Maybe = "gone";
  // "T" and "IN" reach the fields t and in by ignoring case. Null leaves the plain string Text as
  // it was but clears the optional Maybe, and the unknown "zz" is skipped with everything nested
  // in it.
  ASSERT_TRUE(record::Unmarshal(R"({"l":7,"T":null,"m":null,"zz":[1,{"a":2}],"IN":{"n":3},"i":[4]})", s));
  EXPECT_EQ(s.RowsLimit, 7u);
  EXPECT_EQ(s.Text, "keep");
  EXPECT_FALSE(s.Maybe.has_value());
  EXPECT_EQ(s.In.N, 3);
  EXPECT_EQ(s.Ids, std::vector<std::uint64_t>{4});
}

TEST(RecordJson, DecodeErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Broken syntax gives an error without a field, while a value of the wrong kind names its key.
  // For the same unsigned field, -1 is reported against "unsigned integer" and 1.5 against
  // "integer".
  for (const Case& c : {Case{"", "unexpected end of JSON input"}, Case{R"({"l":)", "unexpected end of JSON input"},
                        Case{R"({"l":-1})", "json: cannot unmarshal number into field l of type unsigned integer"},
                        Case{R"({"l":1.5})", "json: cannot unmarshal number into field l of type integer"},
                        Case{R"({"t":5})", "json: cannot unmarshal number into field t of type string"}}) {
    Sample s;
    auto r = record::Unmarshal(c.text, s);
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r, IsError(c.error)) << c.text;
  }
}

TEST(JsonWriter, FloatForms) {
  struct Case {
    double v;
    const char* json;
    const char* verb_v;
  };
  // The two forms switch to an exponent at different sizes. FormatFloat writes 1e6 as 1000000 and
  // 1e20 in full, changing over by 1e21, while FormatFloatV already gives 1e+06. Small exponents
  // differ as well: 1e-7 against 1e-07.
  for (const Case& c :
       {Case{0, "0", "0"}, Case{5, "5", "5"}, Case{-2.5, "-2.5", "-2.5"}, Case{0.1, "0.1", "0.1"},
        Case{1e6, "1000000", "1e+06"}, Case{123456, "123456", "123456"}, Case{1e21, "1e+21", "1e+21"},
        Case{1e20, "100000000000000000000", "1e+20"}, Case{1e-7, "1e-7", "1e-07"}, Case{0.000001, "0.000001", "1e-06"},
        Case{0.0001, "0.0001", "0.0001"}, Case{1234.5678, "1234.5678", "1234.5678"}}) {
    EXPECT_EQ(json::FormatFloat(c.v), c.json) << c.v;
    EXPECT_EQ(json::FormatFloatV(c.v), c.verb_v) << c.v;
  }
  // JSON has no way to write NaN, so Marshal must fail and not emit invalid text.
  EXPECT_FALSE(record::Marshal(std::numeric_limits<double>::quiet_NaN()));
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    bool html;
    const char* out;
  };
  for (const Case& c : {Case{"<&>", true, R"("\u003c\u0026\u003e")"}, Case{"<&>", false, R"("<&>")"},
                        Case{std::string("\x01\x1f", 2), true, R"("\u0001\u001f")"},
                        Case{"\xff"
                             "a",
                             true, R"("\ufffda")"},
                        Case{"\xe2\x80\xa8", true, R"("\u2028")"}, Case{"Привет", true, "\"Привет\""},
                        // Escapes between runs of plain text, at either end and next to each other.
                        Case{"ab<cd\xe2\x80\xa9\xc3\xa9\xe2\x82\"\\\n\x7f\xf0\x9f\x98\x80z", true,
                             R"("ab\u003ccd\u2029é\ufffd\ufffd\"\\\n)"
                             "\x7f"
                             R"(😀z")"},
                        Case{"a&b>", false, R"("a&b>")"}}) {
    std::string out;
    json::AppendString(out, c.in, c.html);
    EXPECT_EQ(out, c.out);
  }
  // The parsed object keeps its keys sorted, so "a" comes out before "b" whatever the input order,
  // and 2.0 is written as 2.
  nlohmann::json v = nlohmann::json::parse(R"({"b":[1,2.0,"x"],"a":{"d":null,"c":true}})");
  std::string out;
  json::Writer(out).Value(v);
  EXPECT_EQ(out, R"({"a":{"c":true,"d":null},"b":[1,2,"x"]})");
}

}  // namespace

namespace {

// "r" and "R" are two fields: a missing "r" must not be read from "R".
struct TwoCases {
  std::vector<int> Ids;
  std::vector<Inner> Items;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Ids", &TwoCases::Ids).Json("r"), record::F("Items", &TwoCases::Items).Json("R"));
  }
};

TEST(RecordJson, CaseFallbackNeverTakesAnotherFieldsKey) {
  TwoCases t;
  t.Ids = {9};
  // The key "R" is an exact match for Items. Were it also taken for Ids, an object would be read
  // as an int; instead Ids keeps its 9, as for an absent key.
  ASSERT_TRUE(record::Unmarshal(R"({"R":[{"n":1}]})", t));
  EXPECT_EQ(t.Ids, std::vector<int>{9});
  ASSERT_EQ(t.Items.size(), 1u);
  EXPECT_EQ(t.Items[0].N, 1);
}

}  // namespace

namespace codec {

// A record coded in one place, and one derived from it that is not.
struct Base {
  std::string Name;
  std::vector<int> Ids;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Name", &Base::Name).Json("n"),
                            record::F("Ids", &Base::Ids).Json("i").OmitEmpty());
  }
};
TOLM_RECORD_JSON(Base);

struct Derived : Base {
  bool Extra = false;
  template <class = void>
  static constexpr auto Fields() {
    // Join puts the base's fields first, so the keys run n, i, x. Fields() here hides the one in
    // Base, which therefore has to be named explicitly.
    return record::Join(Base::Fields(), record::Describe(record::F("Extra", &Derived::Extra).Json("x")));
  }
};

TOLM_RECORD_JSON_DEFINE(Base)

TEST(RecordJson, RecordCodedInOnePlaceReadsAndWritesAsAnyOther) {
  Base b;
  b.Name = "a";
  // Wrapping the record in a vector checks that it is also coded correctly as an element; its
  // empty Ids is omitted.
  EXPECT_EQ(record::MarshalString(std::vector<Base>{b}), R"([{"n":"a"}])");
  ASSERT_THAT(record::Unmarshal(R"({"n":"b","i":[1,2],"zz":1})", b), testsupport::IsOk());
  EXPECT_EQ(b.Name, "b");
  EXPECT_EQ(b.Ids, (std::vector<int>{1, 2}));
  // An escaped NUL is valid JSON, yet a string holding one is refused with kInvalid.
  EXPECT_THAT(record::Unmarshal(R"({"n":"a\u0000"})", b), testsupport::IsErrorCode(base::Code::kInvalid));
}

// The derived record keeps its own field both ways, never coded as its base.
TEST(RecordJson, DerivedRecordIsNotCodedAsItsBase) {
  Derived d;
  d.Name = "a";
  // Extra is moved off its default so that a loss shows: coding as Base would leave "x" out of the
  // text, and reading as Base would leave the flag false.
  d.Extra = true;
  EXPECT_EQ(record::MarshalString(d), R"({"n":"a","x":true})");
  Derived back;
  ASSERT_THAT(record::Unmarshal(R"({"n":"c","x":true})", back), testsupport::IsOk());
  EXPECT_EQ(back.Name, "c");
  EXPECT_TRUE(back.Extra);
}

}  // namespace codec
