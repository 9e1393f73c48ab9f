/*
 * Checks one form element in isolation: reading a posted form, showing it as text, comparing
 * values, validating and going to and from JSON. ParseForm takes the posted texts under the
 * element's HashName, cleans them by kind into Value, then lets an attached loader fill Labels
 * and, if asked, Info. Several tests run a table of kinds because the kind number selects the
 * rules. A small loader and a small validator give predictable answers, so the calls the element
 * makes can be seen.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/vezede/form.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "support/matchers.h"

namespace {

namespace element = lib::procedure::meta::element;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::IsOk;

// Builds an element of the given kind and parses a form into it. Body and query texts go in under
// the same name h, so a mix-up between the two would show, and the extra field is there to be
// passed over.
element::Element Posted(element::Type kind, std::vector<std::string> posted, std::vector<std::string> query = {}) {
  element::Element e;
  e.Type = kind;
  e.HashName = "h";
  lib::vezede::Form form;
  for (auto& p : posted) form.body.Add("h", std::move(p));
  for (auto& q : query) form.query.Add("h", std::move(q));
  form.body.Add("other", "x");
  EXPECT_TRUE(e.ParseForm(form));
  return e;
}

TEST(ElementParseForm, PostedTextsBecomeValuesByKind) {
  struct Case {
    element::Type kind;
    std::vector<std::string> posted;
    std::vector<std::string> want;
  };
  // Kind 15 is cleaned into a number: spaces go, the comma becomes a dot and other characters are
  // dropped, so abc leaves an empty text. Kind 37 keeps the text as typed. An empty post still
  // yields one empty value, and repeated choices keep their order and duplicates.
  const std::vector<Case> cases = {
      {15, {"1 234,56"}, {"1234.56"}},
      {15, {"-7,5"}, {"-7.5"}},  // the sign stays
      {15, {" -1 000 "}, {"-1000"}},
      {15, {"7-5"}, {"75"}},  // only a leading minus is a sign
      {15, {"-"}, {""}},
      {15, {"abc"}, {""}},
      {37, {"1 234,56"}, {"1 234,56"}},
      {2, {"  text\t"}, {"text"}},
      {2, {"\xC2\xA0нбсп\xE2\x80\x83"}, {"нбсп"}},  // U+00A0 and U+2003 are white space
      {2, {"first", " second "}, {"first", "second"}},
      {3, {""}, {""}},
      {5, {"3", "1", "3"}, {"3", "1", "3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Posted(c.kind, c.posted).Value, c.want) << "kind " << c.kind << " " << c.posted.front();
  }
}

TEST(ElementParseForm, QueryValuesAreIgnoredAndAMissingFieldEndsEmpty) {
  EXPECT_THAT(Posted(2, {}, {"from the address"}).Value, IsEmpty());
  EXPECT_THAT(Posted(2, {"body"}, {"query"}).Value, ElementsAre("body"));

  element::Element e;
  e.Type = 2;
  e.HashName = "h";
  // An earlier value must not survive a form that lacks the field: browsers leave unchecked boxes
  // out of the post, so absence means cleared.
  e.Value = {"old"};
  EXPECT_TRUE(e.ParseForm(lib::vezede::Form{}));
  EXPECT_THAT(e.Value, IsEmpty());
}

// Answers from its arguments alone: a label repeats the value and tells whether the context holds
// the key k, and count is the number of values.
class LabelsOf final : public element::Loader {
 public:
  element::InfoMap Info(const element::OptionsLoaderContext&, const std::vector<std::string>& values) const override {
    return {{"count", values.size()}};
  }
  std::vector<std::string> Labels(const element::OptionsLoaderContext& ctx,
                                  const std::vector<std::string>& values) const override {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back("label " + v + " of " + std::to_string(ctx.count("k")));
    return out;
  }
  std::vector<element::Options> Options(const element::OptionsLoaderContext&) const override {
    return {{"one", "1", 0}};
  }
};

TEST(ElementParseForm, LoaderLabelsAndInformationFollowTheValues) {
  element::Element e;
  e.Type = 4;
  e.HashName = "h";
  e.Loader = std::make_shared<LabelsOf>();
  lib::vezede::Form form;
  form.body.Add("h", "5");
  // A context key added after the loader was made is seen by it.
  e.OptionsLoaderContext["k"] = 1;
  ASSERT_TRUE(e.ParseForm(form));
  EXPECT_THAT(e.Labels, ElementsAre("label 5 of 1"));
  EXPECT_TRUE(e.Info.empty());  // without WithInfo

  e.WithInfo = true;
  ASSERT_TRUE(e.ParseForm(form));
  EXPECT_EQ(e.Info.at("count"), 1);
  EXPECT_EQ(e.Formatting(), "label 5 of 1");
  EXPECT_THAT(e.Options(), ElementsAre(element::Options{"one", "1", 0}));

  // Without a loader nothing replaces the labels, so those set beforehand stay, and the option
  // list is empty.
  element::Element bare;
  bare.Labels = {"kept"};
  ASSERT_TRUE(bare.ParseForm(form));
  EXPECT_THAT(bare.Labels, ElementsAre("kept"));
  EXPECT_THAT(bare.Options(), IsEmpty());
}

TEST(ElementParseForm, HistoryRecordsOnlyChanges) {
  element::Element e;
  e.Type = 2;
  e.HashName = "h";
  e.UseHistory = true;
  lib::vezede::Form first;
  first.body.Add("h", "a");
  lib::vezede::Form second;
  second.body.Add("h", "b");
  ASSERT_TRUE(e.ParseForm(first));
  // Parsing the same form again adds no entry: the first a is a change from the empty value, the
  // second is none, and b is the next change.
  ASSERT_TRUE(e.ParseForm(first));
  ASSERT_EQ(e.History.size(), 1u);
  ASSERT_TRUE(e.ParseForm(second));
  ASSERT_EQ(e.History.size(), 2u);
  EXPECT_THAT(e.History[1].Value, ElementsAre("b"));
  EXPECT_FALSE(e.History[1].Date.IsZero());
}

TEST(ElementFormatting, ByKind) {
  struct Case {
    element::Type kind;
    element::Format format;
    std::vector<std::string> values;
    std::vector<std::string> labels;
    std::string want;
  };
  // A checkbox shows да if one of its values is 1 or true, so 0 and true together do. Format 1
  // groups thousands and gives two decimals; format 4 rounds to six places, so 0.1234567 becomes
  // 0,123457; text that is no number is shown unchanged. Kinds 5 and 1000 show their labels, while
  // kind 2 shows its values even if labels exist.
  const std::vector<Case> cases = {
      {6, 0, {"0", "true"}, {}, "да"},
      {6, 0, {"1"}, {}, "да"},
      {6, 0, {}, {}, "нет"},
      {6, 0, {"yes"}, {}, "нет"},
      {15, 1, {"1234567.5"}, {}, "1 234 567,50"},
      {15, 1, {"not a number"}, {}, "not a number"},
      {37, 4, {"0.1234567"}, {}, "0,123457"},
      {15, 2, {"1", "2"}, {}, "1, 2"},
      {15, 9, {"1", "2"}, {}, "1 2"},
      {5, 0, {"1", "2"}, {"one", "two"}, "one, two"},
      {1000, 0, {"7"}, {"seven"}, "seven"},
      {2, 0, {"a", "b"}, {"ignored"}, "a b"},
  };
  for (const auto& c : cases) {
    element::Element e;
    e.Type = c.kind;
    e.Format = c.format;
    e.Value = c.values;
    e.Labels = c.labels;
    EXPECT_EQ(e.Formatting(), c.want) << "kind " << c.kind;
  }
}

TEST(ElementKinds, TableTemplatesAndAliases) {
  EXPECT_EQ(element::Info().size(), 37u);
  EXPECT_FALSE(element::Info().contains(31));
  EXPECT_FALSE(element::Info().contains(34));
  // Kind 31 has no entry in the table, yet its template and alias must still be answered, with
  // text and undefined.
  element::Element e;
  e.Type = 31;
  EXPECT_EQ(e.TplType(), "text");
  EXPECT_EQ(e.Alias(), "undefined");
  e.Type = 28;
  EXPECT_EQ(e.TplType(), "select");
  EXPECT_EQ(e.Alias(), "select");
  e.Type = 36;
  EXPECT_EQ(e.TplType(), "purchase_method_eis");
  EXPECT_EQ(e.Alias(), "sb_purchase_types");
  EXPECT_TRUE(element::Info().at(1000).IsActive);
  EXPECT_FALSE(element::Info().at(1001).IsActive);
}

TEST(ElementValues, IndexedValues) {
  element::Element e;
  EXPECT_EQ(e.GetValue(), "");
  e.Value = {"a", "b"};
  EXPECT_EQ(e.GetValue(), "a");
  // An index past the end or below zero gives an empty text and not an error.
  EXPECT_EQ(e.GetIndexedValue(1), "b");
  EXPECT_EQ(e.GetIndexedValue(2), "");
  EXPECT_EQ(e.GetIndexedValue(-1), "");
}

TEST(ElementIn, Table) {
  using nlohmann::json;
  struct Case {
    element::Type kind;
    std::vector<std::string> values;
    json probe;
    bool want;
  };
  // For kinds 1000 and 33 one text holds a whole list, and the probe has to equal a full number in
  // it: 37 is not found in [3,7], nor 1 in [12 5]. For kind 5 each value stands alone, and 2.0 is
  // written as 2. For kind 2 the values are joined, so ab and c match abc, but the part a does not
  // match ab.
  const std::vector<Case> cases = {
      {1000, {"[3,7]"}, json(3), true},
      {1000, {"[3,7]"}, json("7"), true},
      {1000, {"[3,7]"}, json(37), false},
      {1000, {}, json(""), true},
      {33, {"[12 5]"}, json(5), true},
      {33, {"[12 5]"}, json(1), false},
      {5, {"2", "9"}, json("9"), true},
      {5, {"2", "9"}, json(2.0), true},
      {5, {"2", "9"}, json(29), false},
      {19, {"1"}, json(1), true},
      {2, {"ab", "c"}, json("abc"), true},
      {2, {"ab"}, json("a"), false},
      {15, {"1234567"}, json(1234567), false},  // the number's text is 1.234567e+06
      {2, {}, json(nullptr), true},             // an absent value is the empty text
  };
  for (const auto& c : cases) {
    element::Element e;
    e.Type = c.kind;
    e.Value = c.values;
    EXPECT_EQ(e.In(c.probe), c.want) << "kind " << c.kind << " probe " << c.probe.dump();
  }
}

TEST(ElementEq, Table) {
  using nlohmann::json;
  const json absent;
  struct Case {
    element::Type kind;
    json a;
    json b;
    bool want;
  };
  // List kinds are expected to compare as sets of texts: order and repeats do not count, the
  // number 1 equals the text 1, and a bare text equals a list of just that text. For kind 1000
  // null equals the empty text but not an empty list. Kinds 2 and 15 follow plain JSON equality,
  // where 1 equals 1.0 but not the text 1.
  const std::vector<Case> cases = {
      {5, absent, absent, true},
      {2, absent, absent, true},
      {5, json{"a", "b"}, json{"b", "a"}, true},
      {5, json{"a"}, json{"a", "b"}, false},
      {5, json{"a", "a"}, json{"a"}, true},
      {5, json{"a", "a"}, json{"b", "b"}, false},
      {5, json{"x", "y", "y"}, json{"x"}, false},
      {1000, absent, json(""), true},
      {1000, absent, json::array(), false},
      {1000, json::array(), json::array(), true},
      {20, json{1, 2}, json{"2", "1"}, true},
      {7, json("a"), json{"a"}, true},
      {33, json::object(), json{"a"}, false},
      {2, json("a"), json("a"), true},
      {2, json("a"), json("b"), false},
      {2, absent, json(""), false},
      {15, json(1), json(1.0), true},
      {15, json("1"), json(1), false},
      {2, json{"a"}, json{"a"}, true},
  };
  for (const auto& c : cases) {
    element::Element e;
    e.Type = c.kind;
    EXPECT_EQ(e.Eq(c.a, c.b), c.want) << "kind " << c.kind << " " << c.a.dump() << " vs " << c.b.dump();
  }
}

// Gives a fixed verdict and counts its runs; despite the name it passes when made with true. The
// counter belongs to the test and must outlive the validator.
class Fails final : public element::ElementValidator {
 public:
  explicit Fails(bool pass, std::string message, int* runs) : pass_(pass), message_(std::move(message)), runs_(runs) {}
  element::ValidatorContext Context() const override { return {}; }
  std::string Error() const override { return message_; }
  bool IsValid(const element::Element&, std::span<element::Element* const>) override {
    ++*runs_;
    return pass_;
  }
  element::Validator Type() const override { return 1; }

 private:
  bool pass_;
  std::string message_;
  int* runs_;
};

TEST(ElementIsValid, FirstFailureWinsAndStops) {
  int runs = 0;
  element::Element e;
  // A passing run leaves an older Error in place, so a non-empty Error alone does not mean that
  // the last run failed.
  e.Error = "earlier";
  e.Validators = {std::make_shared<Fails>(true, "pass", &runs)};
  EXPECT_TRUE(e.IsValid({}));
  EXPECT_EQ(e.Error, "earlier");

  e.Validators = {std::make_shared<Fails>(true, "a", &runs), std::make_shared<Fails>(false, "b", &runs),
                  std::make_shared<Fails>(false, "c", &runs)};
  runs = 0;
  EXPECT_FALSE(e.IsValid({}));
  EXPECT_EQ(e.Error, "b");
  // The first validator passes and the second fails, so the third must not run.
  EXPECT_EQ(runs, 2);
}

TEST(ElementJson, StoredPartsOnlyWithTheirOmitRules) {
  element::Element e;
  e.Name = "alias";
  e.Type = 4;
  e.Value = {"1"};
  e.HashName = "secret-name";
  e.Error = "error";
  e.Required = true;
  e.Tags = {"t"};
  e.OptionsLoader = 6;
  e.OptionsLoaderContext = {{"reference", 12}, {"version_id", 4}};
  e.VBoxes.push_back(element::VBox{1, element::ValidatorContext(nlohmann::json{{"message", "m"}})});
  // A null entry shows that writing JSON does not touch Validators; a check is stored through its
  // descriptor in VBoxes. HashName, Error, Required and Tags are set above but have no key in the
  // expected text either.
  e.Validators = {nullptr};
  EXPECT_EQ(record::MarshalString(e), R"({"n":"alias","v":["1"],"t":4,"x":[{"t":1,"c":{"message":"m"}}],"o":0,"r":6,)"
                                      R"("c":{"reference":12,"version_id":4}})");

  element::Element back;
  ASSERT_THAT(record::Unmarshal(record::MarshalString(e), back), IsOk());
  EXPECT_EQ(back.Name, "alias");
  EXPECT_EQ(back.OptionsLoaderContext.at("version_id"), 4u);
  ASSERT_EQ(back.VBoxes.size(), 1u);
  EXPECT_EQ(back.VBoxes[0].Context.Get("message"), "m");
  EXPECT_EQ(back.HashName, "");

  // Name, type and order are written even when empty or zero; the parts set further down appear
  // only once they hold something.
  element::Element minimal;
  EXPECT_EQ(record::MarshalString(minimal), R"({"n":"","t":0,"o":0})");
  minimal.Disabled = true;
  minimal.GroupID = 3;
  minimal.WithInfo = true;
  minimal.Info = {{"k", "v"}};
  EXPECT_EQ(record::MarshalString(minimal), R"({"n":"","t":0,"o":0,"i":true,"in":{"k":"v"},"G":3,"da":true})");
}

TEST(ElementJson, ValidatorContextCopiesShareTheMap) {
  element::VBox box{4, element::ValidatorContext(nlohmann::json{{"message", "m"}, {"min", 1}})};
  // Copying a context copies a handle, so Set on the copy is visible in the box. Code that needs
  // its own version has to build a new context.
  element::ValidatorContext shared = box.Context;
  shared.Set("message", "changed");
  EXPECT_EQ(box.Context.Get("message"), "changed");
  EXPECT_TRUE(box.Context.Get("absent").is_null());

  element::VBox decoded;
  ASSERT_THAT(record::Unmarshal(R"({"t":4,"c":{"message":"x","max":11}})", decoded), IsOk());
  EXPECT_EQ(decoded.Type, 4);
  EXPECT_EQ(decoded.Context.Get("max"), 11);
  // The context has to be a JSON object; a list is refused with an error.
  EXPECT_THAT(record::Unmarshal(R"({"t":4,"c":[1]})", decoded), testsupport::IsErrorCode(base::Code::kInternal));
}

}  // namespace
