// Records read straight from the text must come out exactly as when read through a tree of
// nlohmann::json values: the same fields, the same errors, for every input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/record/json_tape.h"
#include "support/matchers.h"

namespace tape_test {

// Coded in one place, as records that many files use are.
struct Coded {
  std::string Name;
  std::vector<int> Ids;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Name", &Coded::Name).Json("n"), record::F("Ids", &Coded::Ids).Json("i"));
  }
};
TOLM_RECORD_JSON(Coded);
TOLM_RECORD_JSON_DEFINE(Coded)

// Decodes itself from a tree: keeps the tree's own text, so any difference in the tree it is
// handed (number kinds, key order, repeated keys) shows.
struct Custom {
  std::string Text;
};
base::Result<> JsonDecode(const nlohmann::json& j, Custom& c) {
  if (j.is_boolean()) return base::Fail("custom: no flags");
  c.Text = j.dump();
  return {};
}
void JsonEncode(json::Writer& w, const Custom& c) { w.String(c.Text); }

struct All {
  std::uint64_t U = 0;
  std::int8_t Small = 0;
  std::int64_t I = 0;
  double D = 0;
  float Fl = 0;
  bool B = false;
  std::string S;
  std::optional<std::string> Opt;
  std::vector<std::string> Vs;
  std::map<std::string, int> Ms;
  std::map<int, std::string> Mi;
  std::optional<Coded> OptCoded;
  std::vector<Coded> Codeds;
  nlohmann::json Any;
  Custom Cu;
  std::uint64_t Quoted = 0;
  std::string Hidden;
  std::string Name;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("U", &All::U).Json("u"), F("Small", &All::Small).Json("small"), F("I", &All::I).Json("i"),
        F("D", &All::D).Json("d"), F("Fl", &All::Fl).Json("fl"), F("B", &All::B).Json("b"), F("S", &All::S).Json("s"),
        F("Opt", &All::Opt).Json("opt"), F("Vs", &All::Vs).Json("vs"), F("Ms", &All::Ms).Json("ms"),
        F("Mi", &All::Mi).Json("mi"), F("OptCoded", &All::OptCoded).Json("oc"), F("Codeds", &All::Codeds).Json("cs"),
        F("Any", &All::Any).Json("any"), F("Cu", &All::Cu).Json("cu"), F("Quoted", &All::Quoted).Json("q").AsString(),
        F("Hidden", &All::Hidden).NoJson(), F("Name", &All::Name));
  }
};

// What a caller had before reading: absent fields must keep it, an optional record is merged.
All Before() {
  All a;
  a.U = 5;
  a.S = "kept";
  a.Opt = "kept";
  a.Ms = {{"old", 1}};
  a.OptCoded = Coded{.Name = "kept", .Ids = {1}};
  a.Any = {{"old", true}};
  a.Hidden = "hidden";
  return a;
}

std::string Dump(const All& a) { return record::MarshalString(a) + " hidden=" + a.Hidden; }

struct Case {
  std::string text;
  bool straight;  // read from the tape, without the tree
};

// Valid and invalid texts alike: the outcome of Unmarshal must equal the tree's in every one.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {R"({"u":18446744073709551615,"small":-128,"i":-9223372036854775808,"d":-0.0,"fl":1.5e38,"b":true,)"
       R"("s":"x","opt":"y","vs":["a","b"],"ms":{"b":2,"a":1},"mi":{"10":"ten","-2":"minus"},)"
       R"("oc":{"n":"z"},"cs":[{"n":"p","i":[1,2]},{"i":[]}],"any":{"k":[1,-1,1.0,2e3,"t",null,false]},)"
       R"("cu":{"b":1,"a":[0.5,18446744073709551616,-9223372036854775809]},"q":"42","Hidden":"no","Name":"n"})",
       true},
      {"{}", true},
      {"null", true},
      {" \t\r\n{ \"u\" : 1 , \"vs\" : [ ] , \"ms\" : { } } \n", true},
      // Absent and null keep what was there; an optional and a null-able tree are cleared.
      {R"({"u":null,"s":null,"opt":null,"oc":null,"any":null,"cu":null,"ms":null})", true},
      // An optional record is read over what it held.
      {R"({"oc":{"i":[7]}})", true},
      // A repeated key: the last one counts, also for a record (never both merged).
      {R"({"s":"a","s":"b","oc":{"n":"first"},"oc":{"i":[9]},"ms":{"k":1,"k":2},"any":{"z":1,"z":[2]}})", true},
      // Another letter case is a fall-back: the first such key in byte order, never another field's own.
      {R"({"NAME":"upper","name":"lower"})", true},
      {R"({"name":"lower","Name":"exact","NAME":"upper"})", true},
      {R"({"S":"folded","Q":"7"})", true},
      {R"({"hidden":"never"})", true},
      // Escapes in values and keys.
      {R"({"s":"q\" b\\ s\/ \b\f\n\r\t \u00e9 \ud83d\ude00 \u2028 <&>","\u0061ny":["\u0041"],"m\u0073":{"\u00e9":1}})",
       true},
      {"{\"s\":\"Привет, мир ☃ 😀\"}", true},
      // Numbers of every kind the tree knows.
      {R"({"any":[0,-0,1,-1,1.0,-0.0,1E2,1e-2,123456789012345678901234567890,-12345678901234567890]})", true},
      {R"({"d":18446744073709551615,"fl":-3.4e38,"i":9223372036854775807})", true},
      {R"({"q":"-1"})", false},
      {R"({"q":"x"})", false},
      {R"({"zz":{"deep":[[[{"a":[null,true]}]]]},"u":3,"yy":"skipped"})", true},
      // Number keys: plain decimal straight; other spellings through the tree.
      {R"({"mi":{"01":"a","1":"b"}})", false},
      {R"({"mi":{"+1":"a"}})", false},
      {R"({"mi":{"x":"a"}})", false},
      {R"({"mi":{"99999999999":"a"}})", false},
      // Values that do not fit, or are of the wrong kind.
      {R"({"u":-1})", false},
      {R"({"u":1.5})", false},
      {R"({"u":18446744073709551616})", false},
      {R"({"small":128})", false},
      {R"({"fl":1e39})", false},
      {R"({"s":5})", false},
      {R"({"b":"true"})", false},
      {R"({"vs":[1]})", false},
      {R"({"vs":{}})", false},
      {R"({"oc":[]})", false},
      {R"({"cu":true})", false},
      {R"({"u":"1","s":1,"i":1.5})", false},
      {"[]", false},
      {"\"text\"", false},
      // Text the tree refuses, or reads in its own way.
      {R"({"s":"a\u0000b"})", false},
      {R"({"a\u0000":1})", false},
      {R"({"s":"\ud800"})", false},
      {R"({"s":"\udc00\ud800"})", false},
      {R"({"s":"\ud800\u0041"})", false},
      {R"({"s":"\x"})", false},
      {R"({"s":"\u12"})", false},
      {"{\"s\":\"tab\there\"}", false},
      {"{\"s\":\"\xff\"}", false},
      {"{\"s\":\"\xc0\x80\"}", false},
      {"{\"s\":\"\xed\xa0\x80\"}", false},
      {"{\"s\":\"\xf4\x90\x80\x80\"}", false},
      {"{\"s\":\"\xe2\x82\"}", false},
      {"\xef\xbb\xbf{\"u\":1}", false},
      {R"({"d":1e400})", false},
      {R"({"d":-1e400})", false},
      {R"({"d":1e-400})", false},
      {"", false},
      {"   ", false},
      {R"({"u":)", false},
      {R"({"u":1)", false},
      {R"({"u":1,})", false},
      {R"({"vs":["a",]})", false},
      {R"({"u":01})", false},
      {R"({"u":1.})", false},
      {R"({"u":.5})", false},
      {R"({"u":1e})", false},
      {R"({"u":-})", false},
      {R"({"u":+1})", false},
      {R"({"u":tru})", false},
      {R"({"u":nul})", false},
      {R"({"u":1}x)", false},
      {R"({"u":1}{})", false},
      {R"({u:1})", false},
      {R"({"u" 1})", false},
      {R"({"u":1 "s":"a"})", false},
      {R"(["a" "b"])", false},
      {R"({"u":1]})", false},
      {R"({"vs":["a"}})", false},
      {"{\"s\":\"unterminated}", false},
      {"// comment\n{}", false},
  };
  return cases;
}

TEST(RecordTape, ReadsAsTheTreeDoes) {
  for (const Case& c : Cases()) {
    All straight = Before();
    All tree = Before();
    const auto got = record::Unmarshal(c.text, straight);
    const auto want = record::detail::UnmarshalTree(c.text, tree);
    ASSERT_EQ(got.has_value(), want.has_value()) << c.text;
    if (!want) {
      EXPECT_THAT(got, testsupport::IsErrorWith(want.error().code(), want.error().Text())) << c.text;
    }
    EXPECT_EQ(Dump(straight), Dump(tree)) << c.text;
    EXPECT_EQ(straight.Cu.Text, tree.Cu.Text) << c.text;

    // Whether the text was read without the tree at all.
    All alone = Before();
    record::Tape tape;
    const bool read = tape.Scan(c.text) && record::DecodeTape(record::TapeView(tape, 0), alone);
    EXPECT_EQ(read, c.straight) << c.text;
    if (read) {
      EXPECT_EQ(Dump(alone), Dump(tree)) << c.text;
    }
  }
}

// The tree a tape builds for a type that decodes itself, or for an untyped field.
TEST(RecordTape, TreeEqualsTheParsersTree) {
  for (const std::string text : {
           R"({"b":[1,-1,1.0,-0,-0.0,0.1,1e2,18446744073709551615,18446744073709551616]})",
           R"({"z":1,"a":{"y":null,"x":[true,false,"\u00e9\n"]},"z":2})",
           R"([[],{},"",[[]]])",
           R"("\ud83d\ude00")",
       }) {
    record::Tape tape;
    ASSERT_TRUE(tape.Scan(text)) << text;
    const nlohmann::json want = nlohmann::json::parse(text);
    const nlohmann::json got = record::TapeView(tape, 0).Tree();
    EXPECT_EQ(got.dump(), want.dump()) << text;
    EXPECT_EQ(got, want) << text;
  }
}

// Nesting deeper than the tape keeps is read through the tree, as before: no limit is added.
TEST(RecordTape, DeepNestingFallsBackToTheTree) {
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
  record::Tape tape;
  EXPECT_TRUE(tape.Scan(nested(record::kMaxTapeDepth)));
  EXPECT_FALSE(tape.Scan(nested(record::kMaxTapeDepth + 1)));
  All a;
  ASSERT_THAT(record::Unmarshal(R"({"any":)" + nested(record::kMaxTapeDepth + 1) + "}", a), testsupport::IsOk());
  EXPECT_TRUE(a.Any.is_array());
}

// TreeOf gives what the lenient parse gives, for texts the tape takes and for those it leaves.
TEST(RecordTape, TreeOfIsTheLenientParse) {
  const std::string deep = std::string(record::kMaxTapeDepth + 1, '[') + std::string(record::kMaxTapeDepth + 1, ']');
  for (const std::string& text : {
           std::string(R"({"Guid":"g","Deadline":3,"Name":"Ж","Entity":null})"),
           std::string(R"(["\u0000"])"),
           deep,
           std::string("{\"a\":"),
           std::string(""),
       }) {
    const nlohmann::json want = nlohmann::json::parse(text, nullptr, false);
    const nlohmann::json got = record::TreeOf(text);
    EXPECT_EQ(got.is_discarded(), want.is_discarded()) << text;
    if (!want.is_discarded()) {
      EXPECT_EQ(got, want) << text;
    }
  }
}

// A decoder that reads other text while a text is being read gets a tape of its own.
struct Nested {
  std::string Inner;
};
base::Result<> JsonDecode(const nlohmann::json& j, Nested& n) {
  if (!j.is_string()) return base::Fail("nested: not text");
  std::vector<std::string> inner;
  if (auto ok = record::Unmarshal(j.get<std::string>(), inner); !ok) return ok;
  n.Inner = inner.empty() ? "" : inner.back();
  return {};
}

struct Outer {
  Nested First;
  std::vector<std::string> After;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("First", &Outer::First).Json("f"), record::F("After", &Outer::After).Json("a"));
  }
};

TEST(RecordTape, DecoderReadingTextInsideADecode) {
  Outer o;
  ASSERT_THAT(record::Unmarshal(R"({"f":"[\"x\",\"y\"]","a":["p","q","r"]})", o), testsupport::IsOk());
  EXPECT_EQ(o.First.Inner, "y");
  EXPECT_EQ(o.After, (std::vector<std::string>{"p", "q", "r"}));
}

// The nodes of a long text are kept for the next long text, on this thread or another: each
// text reads as itself, never with what an earlier one left.
TEST(RecordTape, LongTextsReadOneAfterAnother) {
  auto texts = [](char letter, std::size_t count) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < count; ++i) v.push_back(letter + std::to_string(i));
    return v;
  };
  auto read = [](const std::vector<std::string>& want) {
    std::vector<std::string> got;
    ASSERT_THAT(record::Unmarshal(record::MarshalString(want), got), testsupport::IsOk());
    EXPECT_EQ(got, want);
  };
  read(texts('a', 120'000));
  read(texts('b', 90'000));
  read(texts('c', 1));
  std::thread other([&] {
    read(texts('d', 150'000));
    read(texts('e', 100'000));
  });
  other.join();
  read(texts('f', 130'000));
}

}  // namespace tape_test
