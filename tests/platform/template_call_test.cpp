#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "platform/tmpl/template.h"
#include "support/matchers.h"

namespace {

using ::testing::HasSubstr;
using testsupport::IsErrorMatching;

// A record whose methods take arguments, as the document functions do.
struct Joiner {
  std::string Sep = "-";
  std::string Join(const tmpl::List& args) const {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) out += (i > 0 ? Sep : "") + args[i].String();
    return out + "]";
  }
  base::Result<std::string> Fail(const tmpl::List&) const { return base::Fail("NO_WAY"); }
  tmpl::Map Pair(const tmpl::List& args) const { return {{"a", args.empty() ? tmpl::Value() : args[0]}}; }
  static constexpr auto ArgMethods() {
    return std::tuple{std::pair{"Join", &Joiner::Join}, std::pair{"Fail", &Joiner::Fail},
                      std::pair{"Pair", &Joiner::Pair}};
  }
};

TEST(TemplateCall, MethodsWithArguments) {
  struct Case {
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {R"({{ g.Join("a", "b") }})", "[a-b]"},
      {R"({{ g.Join(x, 2, "c"|upper) }})", "[X-2-C]"},
      {R"({{ g.Join(g.Join(1), x) }})", "[[1]-X]"},
      // Without arguments the method is called with none.
      {R"({{ g.Join() }}|{{ g.Join }})", "[]|[]"},
      {R"({{ g.Pair(x).a }})", "X"},
      {R"({% for p in list %}{{ g.Join(p, forloop.Counter) }}{% endfor %})", "[p-1][q-2]"},
  };
  tmpl::Set set(std::make_shared<tmpl::MemoryLoader>(), tmpl::Options{.autoescape = false});
  const tmpl::Context ctx{{"g", Joiner{}}, {"x", "X"}, {"list", tmpl::List{"p", "q"}}};
  for (const auto& c : cases) {
    auto t = set.FromString(c.source);
    ASSERT_TRUE(t.has_value()) << c.source << ": " << t.error().Text();
    auto out = (*t)->Execute(ctx);
    ASSERT_TRUE(out.has_value()) << c.source << ": " << out.error().Text();
    EXPECT_EQ(*out, c.want) << c.source;
  }
}

TEST(TemplateCall, RefusedCalls) {
  struct Case {
    const char* source;
    const char* error;
    bool at_parse;
  };
  const Case cases[] = {
      {R"({{ g.Join("a" }})", "')' expected", true},
      {R"({{ g.Join("a",) }})", "unexpected ')'", true},
      {R"({{ fn("a") }})", "calls take no arguments", true},
      {R"({{ m.Join("a") }})", "Join takes no arguments", false},
      {R"({{ g.Nothing("a") }})", "Nothing takes no arguments", false},
      {R"({{ g.Fail("a") }})", "NO_WAY", false},
  };
  tmpl::Set set(std::make_shared<tmpl::MemoryLoader>());
  const tmpl::Context ctx{{"g", Joiner{}}, {"m", tmpl::Map{{"Join", "x"}}}};
  for (const auto& c : cases) {
    auto t = set.FromString(c.source);
    if (c.at_parse) {
      EXPECT_THAT(t, IsErrorMatching(HasSubstr(c.error))) << c.source;
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.source << ": " << t.error().Text();
    EXPECT_THAT((*t)->Execute(ctx), IsErrorMatching(HasSubstr(c.error))) << c.source;
  }
}

// A list that also answers a record's methods: names it has are methods, numbers still index,
// anything else is nil.
TEST(TemplateCall, ListWithMethods) {
  struct Case {
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {R"({% for e in l %}{{ e }}{% endfor %}|{{ l|length }}|{{ l.1 }})", "ab|2|b"},
      {R"({{ l.Join("x") }}|{{ l.Join }})", "[x]|[]"},
      {R"({{ l.Nothing|default:"nil" }}|{{ l.7|default:"nil" }})", "nil|nil"},
      {R"({% if l %}full{% endif %}{% if "a" in l %} has a{% endif %})", "full has a"},
  };
  tmpl::Set set(std::make_shared<tmpl::MemoryLoader>(), tmpl::Options{.autoescape = false});
  const tmpl::Context ctx{
      {"l", tmpl::Value::ListWithMethods(std::make_shared<const tmpl::List>(tmpl::List{"a", "b"}), Joiner{})}};
  for (const auto& c : cases) {
    auto t = set.FromString(c.source);
    ASSERT_TRUE(t.has_value()) << c.source << ": " << t.error().Text();
    auto out = (*t)->Execute(ctx);
    ASSERT_TRUE(out.has_value()) << c.source << ": " << out.error().Text();
    EXPECT_EQ(*out, c.want) << c.source;
  }
}

}  // namespace
