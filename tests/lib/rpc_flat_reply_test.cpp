/*
 * Compares two readers that take an RPC reply straight from its text, ReadInto for lists of flat
 * rows and ReadTapeInto for records, with the slower path that parses the reply into a JSON tree
 * and decodes "r" from it. The table tests give a reader a target that already holds a marker row.
 * A reply it takes must leave exactly what the tree gives, and one it declines must leave the
 * marker alone. Static assertions pin which types each reader accepts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/rpc/flat_reply.h"
#include "platform/record/json_decode.h"

namespace {

struct PlainRow {
  std::uint64_t ID = 0;
  std::int32_t Delta = 0;
  std::uint8_t Small = 0;
  bool On = false;
  std::string Name;
  // Not empty by default, so a reader that cleared or overwrote this field would fail the row
  // comparison.
  std::string Hidden = "kept";
  // Travels as quoted digits. The table expects the streaming reader to decline a row that carries
  // it, as in {"c":"12"}.
  std::int64_t Coded = 0;

  bool operator==(const PlainRow&) const = default;

  // Being a template, the body is instantiated only where it is used, once the class is complete.
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("ID", &PlainRow::ID).Json("q"), record::F("Delta", &PlainRow::Delta).Json("d"),
                            record::F("Small", &PlainRow::Small).Json("s"), record::F("On", &PlainRow::On).Json("f"),
                            record::F("Name", &PlainRow::Name).Json("n"),
                            record::F("Hidden", &PlainRow::Hidden).NoJson(),
                            record::F("Coded", &PlainRow::Coded).Json("c").AsString());
  }
};

// A row whose field is itself a list, hence not flat; it serves as the negative example for both
// readers' type checks.
struct NestedRows {
  std::vector<PlainRow> Rows;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Rows", &NestedRows::Rows).Json("r"));
  }
};

static_assert(lib::rpc::flat::kFlatList<std::vector<PlainRow>>);
static_assert(!lib::rpc::flat::kFlatList<std::vector<NestedRows>>);
static_assert(!lib::rpc::flat::kFlatList<PlainRow>);

// What the client does without the streaming reader: the reply's tree, then "r" decoded.
struct TreeDecoded {
  // Stays false for unparsable text, a non-object, a non-null "e" or a failed decode; rows mean
  // something only when it is true.
  bool ok = false;
  std::vector<PlainRow> rows;
};
TreeDecoded DecodeThroughTree(const std::string& text) {
  TreeDecoded out;
  auto reply = record::detail::Parse(text);
  if (!reply || !reply->is_object()) return out;
  if (const auto* e = record::detail::FindKey(*reply, "e"); e != nullptr && !e->is_null()) return out;
  // A reply without "r" still succeeds with no rows. For {"e":null} the streaming reader must
  // therefore drop its marker row to match.
  if (const auto* r = record::detail::FindKey(*reply, "r"); r != nullptr) {
    if (!record::Decode(*r, out.rows, "r")) return out;
  }
  out.ok = true;
  return out;
}

// Every reply the streaming reader takes it reads exactly as the tree decoder does; the
// others it leaves untouched to that decoder.
TEST(RpcFlatReply, ReadsPlainRepliesAsTheTreeDecoderAndLeavesTheRestToIt) {
  struct Case {
    std::string name;
    std::string text;
    bool streamed;
  };
  // Declined does not mean malformed: {"r":null} is valid JSON that is merely left to the tree.
  // The numeric cases sit at the edges: 18446744073709551615 is the largest 64-bit unsigned value
  // and is taken, while 256, 2147483648 and -2147483649 each miss their field's range by one.
  // 1e400 stands under an unknown key, so skipped numbers are checked too.
  const std::vector<Case> cases{
      {"a plain list", R"({"r":[{"q":1,"d":-2,"s":255,"f":true,"n":"Иван"},{"q":18446744073709551615,"n":""}]})", true},
      {"an explicit null error", R"({"r":[{"q":7}],"e":null})", true},
      {"the error first", R"({"e":null,"r":[]})", true},
      {"no list at all", R"({"e":null})", true},
      {"escapes in text", R"({"r":[{"n":"a\"b\\c\u00e9\n"}]})", true},
      {"unknown keys of any scalar", R"({"r":[{"x":1.5,"y":null,"z":"t","q":3,"w":false}]})", true},
      {"a repeated key, the last wins", R"({"r":[{"q":1,"q":2}]})", true},
      {"whitespace around", " \n{ \"r\" : [ { \"q\" : 1 } ] }\n ", true},

      {"an error", R"({"r":[],"e":{"m":"boom"}})", false},
      {"a null list", R"({"r":null})", false},
      {"a null field", R"({"r":[{"q":null}]})", false},
      {"a key in another case", R"({"r":[{"Q":5}]})", false},
      {"the list under another case", R"({"R":[{"q":5}]})", false},
      {"a second list", R"({"r":[{"q":1}],"r":[{"q":2}]})", false},
      {"a text for a number", R"({"r":[{"q":"1"}]})", false},
      {"a negative unsigned", R"({"r":[{"q":-1}]})", false},
      {"beyond 8 bits", R"({"r":[{"s":256}]})", false},
      {"beyond 32 bits", R"({"r":[{"d":2147483648}]})", false},
      {"below 32 bits", R"({"r":[{"d":-2147483649}]})", false},
      {"a fraction", R"({"r":[{"q":1.0}]})", false},
      {"a number for a flag", R"({"r":[{"f":1}]})", false},
      {"U+0000 in text", R"({"r":[{"n":"a\u0000b"}]})", false},
      {"a number sent as text", R"({"r":[{"c":"12"}]})", false},
      {"a field JSON never reads", R"({"r":[{"Hidden":"x"}]})", false},
      {"a nested unknown value", R"({"r":[{"x":{"y":1}}]})", false},
      {"a list of lists", R"({"r":[[1]]})", false},
      {"another member", R"({"r":[],"x":1})", false},
      {"not an object", R"([1])", false},
      {"cut short", R"({"r":[{"q":1})", false},
      {"trailing text", R"({"r":[]} x)", false},
      {"a number beyond a double", R"({"r":[{"x":1e400}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PlainRow> streamed{PlainRow{.ID = 99}};
    const bool taken = lib::rpc::flat::ReadInto(c.text, streamed);
    EXPECT_EQ(taken, c.streamed);
    // Branches on what the reader did, not on what was expected, so a case with the wrong outcome
    // still has its target checked.
    if (!taken) {
      EXPECT_EQ(streamed, std::vector<PlainRow>{PlainRow{.ID = 99}}) << "a declined reply leaves the list as it was";
      continue;
    }
    const TreeDecoded tree = DecodeThroughTree(c.text);
    // Stops the test here, since a failed tree decode could leave empty rows that match an empty
    // streamed list by accident.
    ASSERT_TRUE(tree.ok);
    EXPECT_EQ(streamed, tree.rows);
  }
}

// Checks against literal values, because the comparison above would also pass if both paths made
// the same mistake. The empty object must yield a row of defaults, "kept" included.
TEST(RpcFlatReply, ValuesLandInTheirFields) {
  std::vector<PlainRow> rows;
  ASSERT_TRUE(lib::rpc::flat::ReadInto(R"({"r":[{"q":1,"d":-2,"s":255,"f":true,"n":"Иван"},{}]})", rows));
  ASSERT_EQ(rows.size(), 2u);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(rows[0], (PlainRow{.ID = 1, .Delta = -2, .Small = 255, .On = true, .Name = "Иван"}));
  EXPECT_EQ(rows[1], PlainRow{});
}

}  // namespace

namespace {

struct MetaRow {
  std::uint64_t Id = 0;
  std::map<std::string, nlohmann::json> Meta;
  bool operator==(const MetaRow&) const = default;
  template <class = void>
  static constexpr auto Fields() {
    // No Json() names are given, and the replies below use the member names themselves as keys.
    return record::Describe(record::F("Id", &MetaRow::Id), record::F("Meta", &MetaRow::Meta));
  }
};

struct MetaReply {
  std::vector<MetaRow> Result;
  static constexpr bool kReadFromText = true;
  bool operator==(const MetaReply&) const = default;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &MetaReply::Result));
  }
};

static_assert(lib::rpc::flat::kTapeList<MetaReply>);
// NestedRows is also a record holding one list, but it does not declare kReadFromText.
static_assert(!lib::rpc::flat::kTapeList<NestedRows>);

}  // namespace

// A record reply that asks to be read from its text gets what the tree gives, JSON values
// included; a reply of another shape is left to the tree.
TEST(RpcFlatReply, RecordRepliesReadFromTheirTextAsTheTreeReadsThem) {
  struct Case {
    const char* text;
    bool taken;
  };
  // Unlike ReadInto, this reader takes {"r":null}.
  const Case cases[] = {
      {R"({"r":{"Result":[{"Id":7,"Meta":{"a":[1,"x",{"b":null}],"n":-2.5,"s":"Ж"}},{"Id":8}]},"e":null})", true},
      {R"({"r":{"Result":[]}})", true},
      {R"({"r":null})", true},
      {R"({"e":"boom","r":{"Result":[]}})", false},
      {R"({"r":{"Result":[{"Id":"7"}]}})", false},
      {R"({"r":{"Result":[]},"x":1})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MetaReply read{.Result = {{.Id = 1}}};
    const MetaReply before = read;
    EXPECT_EQ(lib::rpc::flat::ReadTapeInto(c.text, read), c.taken);
    if (!c.taken) {
      EXPECT_EQ(read, before);
      continue;
    }
    auto reply = record::detail::Parse(c.text);
    ASSERT_TRUE(reply.has_value());
    MetaReply tree{};
    // Decodes into a fresh value, so a marker row surviving in the other one shows up as a
    // difference. "e" needs no check here: in the replies taken it is absent or null.
    ASSERT_TRUE(record::Decode((*reply)["r"], tree, "r").has_value());
    EXPECT_EQ(read, tree);
  }
}
