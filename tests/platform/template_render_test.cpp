/*
 * Feeds small template sources to the template engine and compares the rendered text, or the error
 * with its line and column, with what is expected. Many of the tests are tables that go through
 * Render, which puts the source into an in-memory loader, parses it in a new set, and executes it
 * against the data of RenderData. Render does this twice, so caching and left-over state are
 * checked along with each table. The loader tests work on a real folder tree instead, and the last
 * test executes one parsed template from eight threads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/tmpl/template.h"
#include "support/matchers.h"

namespace {

using ::testing::HasSubstr;
using testsupport::IsError;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// A record held inside another record, so that a path such as u.Addr.City has to pass through two
// of them.
struct Address {
  std::string City;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Address;
    return record::Describe(TOLM_FIELD(City));
  }
};

// Gives the engine one member of each kind it must look up: text, a 64-bit number, a nested
// record, a list, an optional and methods. An empty Note renders as nothing rather than as an
// error.
struct User {
  std::string Name;
  std::uint64_t ID = 0;
  Address Addr;
  std::vector<std::string> Roles;
  std::optional<std::string> Note;
  std::string Label() const { return Name + " #" + std::to_string(ID); }
  // Fails on every call, which lets a test see how an error raised by a method in the middle of
  // rendering comes out.
  base::Result<std::string> Broken() const { return base::Fail("NO_LABEL"); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = User;
    // ID carries the JSON name "id", yet the tables reach it as u.ID: template paths go by the
    // member's name.
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(ID).Json("id"), TOLM_FIELD(Addr), TOLM_FIELD(Roles),
                            TOLM_FIELD(Note));
  }
  static constexpr auto Methods() {
    // Pairs the name a template writes with the member function behind it. u.Label and u.Label()
    // both call it and give the same text.
    return std::tuple{std::pair{"Label", &User::Label}, std::pair{"Broken", &User::Broken}};
  }
};

// A fixed instant on a leap day. The offset is in seconds, so 3 * 3600 turns 13:05:09.25 UTC into
// 16:05:09.25 on display, while the stored instant stays UTC.
tmpl::Time Moscow() {
  using namespace std::chrono;
  // 2024-02-29 13:05:09.25 UTC, shown at +03:00.
  return tmpl::Time{sys_days{year{2024} / 2 / 29} + hours{13} + minutes{5} + seconds{9} + milliseconds{250}, 3 * 3600,
                    "MSK"};
}

// Builds the data anew on each call, so a test may change its own copy, as CyclesAndBounds does
// with "name". Many expected texts depend on these values: n being 3, for example, is used in
// conditions, arithmetic, with and include.
tmpl::Context RenderData() {
  // The second user has a Cyrillic name, no roles and no note. He brings out the empty branch of a
  // loop, an absent optional and upper-casing beyond ASCII.
  std::vector<User> users = {{"Ann", 7, {"Omsk"}, {"admin", "buyer"}, "vip"}, {"Бо", 8, {"Тверь"}, {}, std::nullopt}};
  // The rows of grid and jgrid meet on the same number: the first ends with 2 and the second
  // begins with 2, so a memory carried from row to row would swallow that 2. m is written b before
  // a, but std::map orders its keys, so a comes first in loops and in print. nums is unsorted for
  // the sake of the sorted loop.
  return tmpl::Context{
      {"name", "Ann"},
      {"html", "<a href='x'>&\"</a>"},
      {"n", 3},
      {"zero", 0},
      {"f", 2.5},
      {"empty", ""},
      {"l", tmpl::List{"a", "b", "c"}},
      {"nums", std::vector<int>{3, 1, 2}},
      {"m", std::map<std::string, int>{{"b", 2}, {"a", 1}}},
      {"nested", tmpl::List{tmpl::List{1, 2}, tmpl::List{3, 4}}},
      {"grid", tmpl::List{tmpl::List{1, 1, 2}, tmpl::List{2, 2, 3}}},
      {"jgrid", nlohmann::json::parse("[[1,1,2],[2,2,3]]")},
      {"jpairs", nlohmann::json::parse(R"([[1,"one"],[2,"two"]])")},
      {"u", users[0]},
      {"users", users},
      {"j", nlohmann::json::parse(R"({"a":[1,"two",{"b":true}],"s":"<x>","o":{"k":1}})")},
      {"call", tmpl::Value::Func([]() -> base::Result<tmpl::Value> { return tmpl::Value("called"); })},
      {"t", Moscow()},
      {"nothing", nullptr},
  };
}

// Renders source as "case.html" through a fresh set, twice: parsed, then from the cache.
base::Result<std::string> Render(const std::string& source, const tmpl::Context& ctx = RenderData(),
                                 std::map<std::string, std::string> others = {}, tmpl::Options opts = {}) {
  auto loader = std::make_shared<tmpl::MemoryLoader>();
  loader->Add("case.html", source);
  for (auto& [k, v] : others) loader->Add(k, v);
  tmpl::Set set(loader, std::move(opts));
  // Parses "name = expression" and leaves a node that stores the value when rendered. The tag and
  // the filter below are registered before the first FromFile, because unknown names are refused
  // while a template is parsed.
  set.RegisterTag("setGlobal", [](tmpl::Parser& p) -> base::Result<std::unique_ptr<tmpl::Node>> {
    // Holds only what parsing found. Render is const and the same node is executed more than once,
    // so nothing from one rendering may be kept here.
    struct Node : tmpl::Node {
      std::string name;
      tmpl::Expr e;
      base::Result<> Render(tmpl::Renderer& r) const override {
        auto v = e.Evaluate(r);
        if (!v) return std::unexpected(v.error());
        // A global outlives the block it is set in: after a loop over a, b, c the template still
        // sees c, whereas the plain set tag leaves nothing behind.
        r.SetGlobal(name, std::move(*v));
        return {};
      }
    };
    auto node = std::make_unique<Node>();
    // The steps follow the order of the tokens, and each error points at the token that did not
    // fit. In "setGlobal 1 = 2" that is column 14, in "setGlobal a 2" column 16.
    auto name = p.Identifier();
    if (!name) return std::unexpected(p.Error("Expected an identifier."));
    if (!p.Match("=")) return std::unexpected(p.Error("Expected '='."));
    auto e = p.Expression();
    if (!e) return std::unexpected(e.error());
    // An expression ends where it can no longer go on, so left-over tokens have to be looked for.
    // In "a = 2 3" the expression is 2, and the 3 at column 20 is refused.
    if (!p.AtEnd()) return std::unexpected(p.Error("Malformed 'set'-tag arguments."));
    node->name = *name;
    node->e = std::move(*e);
    return node;
  });
  // Ignores its input and argument and fails, giving FilterErrorStopsRendering an error that comes
  // from a filter.
  set.RegisterFilter("fails", [](const tmpl::Value&, const tmpl::Value&) -> base::Result<tmpl::Value> {
    return base::Fail("In value must be slice");
  });
  auto cold = set.FromFile("case.html");
  // A template that does not parse ends here, so the second load and the comparisons below run
  // only for a source that loaded once.
  if (!cold) return std::unexpected(cold.error());
  auto first = (*cold)->Execute(ctx);
  auto warm = set.FromFile("case.html");
  // Compares the addresses of the parsed templates, not their text: a second parse of the same
  // source would fail here even if it rendered the same.
  EXPECT_EQ(cold->get(), warm->get()) << "a second load must come from the cache";
  auto second = (*warm)->Execute(ctx);
  // Both runs must succeed or both must fail. The texts are compared only when both succeeded,
  // since an expected that holds an error has no value to dereference.
  EXPECT_EQ(first.has_value(), second.has_value());
  if (first && second) {
    EXPECT_EQ(*first, *second) << "renderings must not leave state behind";
  }
  // The checks above are EXPECTs, so they record a failure and still hand the result of the first
  // run to the caller.
  return first;
}

struct RenderCase {
  std::string source;
  std::string expected;
};

// Uses the default data and options. A source that fails to render ends the table, because ASSERT
// returns from this function, though the calling test goes on; a mere difference in text lets the
// next case run.
void RunRenderCases(const std::vector<RenderCase>& cases) {
  for (const auto& c : cases) {
    auto out = Render(c.source);
    ASSERT_THAT(out, IsOk()) << c.source;
    EXPECT_EQ(*out, c.expected) << c.source;
  }
}

// Lookups: absent names are empty, paths reach maps, lists, records, methods and JSON.
TEST(TemplateVariables, PathsAndMissingValues) {
  // Going on from a name that is absent, as in nope.x.y, is as empty as the name itself, and so is
  // l.9 on a list of three. Indexes count from 0 and may be written l.1 or l[1]. Booleans print as
  // True and False, also when they come from JSON.
  RunRenderCases({
      {"Hi {{ name }}!", "Hi Ann!"},
      {"[{{ nope }}|{{ nope.x.y }}|{{ l.9 }}|{{ m.zz }}|{{ nothing }}]", "[||||]"},
      {"{{ m.a }}{{ m.b }}", "12"},
      {"{{ l.0 }}{{ l.2 }}{{ l[1] }}{{ nested.1.0 }}", "acb3"},
      {"{{ u.Name }} {{ u.ID }} {{ u.Addr.City }} {{ u.Roles.1 }} {{ u.Note }}", "Ann 7 Omsk buyer vip"},
      {"{{ users.1.Name }}/{{ users.1.Note }}/{{ users.1.Addr.City }}", "Бо//Тверь"},
      {"{{ u.Label }}|{{ u.Label() }}|{{ users.1.Label }}", "Ann #7|Ann #7|Бо #8"},
      {"{{ u.Missing }}|{{ u.Name.Deeper }}", "|"},
      {"{{ j.a.0 }} {{ j.a.1 }} {{ j.a.2.b }} {{ j.o.k }} {{ j.s }}", "1 two True 1 &lt;x&gt;"},
      {"{{ call }}", "called"},
      {"{{ true }} {{ false }} {{ 1.5 }} {{ 10 }} {{ -n }} {{ f }}", "True False 1.5 10 -3 2.5"},
      {"{{ l }} {{ m }}", "[a b c] map[a:1 b:2]"},
      {"{{ t }}", "2024-02-29 16:05:09.25 +0300 MSK"},
      {"{{ t.Year }}-{{ t.Month }}-{{ t.Day }}", "2024-2-29"},
  });
}

TEST(TemplateVariables, MethodErrorStopsRenderingWithPosition) {
  // The position is that of the expression, not of the tag's braces: on the second line two
  // spaces, two braces and a space put u at column 6.
  auto out = Render("ab\n  {{ u.Broken }}");
  ASSERT_FALSE(out.has_value());
  EXPECT_THAT(out, IsError("case.html:2:6: NO_LABEL"));
}

// Two integers divide to an integer, so 7 / 2 is 3, while a float on one side gives 3.5. The sign
// ^ means power, and the largest 64-bit integer plus one wraps round to the smallest.
TEST(TemplateExpressions, ArithmeticComparisonsAndTruth) {
  // The operator in looks at items of a list, at parts of a string, at keys of a map and at field
  // names of a record. Zero, 0.0, empty text, null and absent names count as false. The number 3
  // equals 3.0 but not the text '3'.
  RunRenderCases({
      {"{{ 7 / 2 }} {{ 7.0 / 2 }} {{ 2 + 3 * 4 }} {{ (2 + 3) * 4 }} {{ 7 % 3 }} {{ 2 ^ 10 }}", "3 3.5 14 20 1 1024"},
      {"{{ n + f }} {{ n - 10 }}", "5.5 -7"},
      {"{{ 9223372036854775807 + 1 }}", "-9223372036854775808"},
      {"{% if n == 3 and f > 2 %}y{% endif %}{% if n != 3 or not zero %}z{% endif %}", "yz"},
      {"{% if n >= 3 %}a{% endif %}{% if n <= 2 %}b{% endif %}{% if n < 3.5 %}c{% endif %}{% if 'a' < 'b' %}d{% endif "
       "%}",
       "acd"},
      {"{% if 'b' in l %}1{% endif %}{% if 'z' not in l %}2{% endif %}{% if 'nn' in name %}3{% endif %}"
       "{% if 'a' in m %}4{% endif %}{% if 'Name' in u %}5{% endif %}",
       "12345"},
      {"{% if empty %}1{% endif %}{% if zero %}2{% endif %}{% if nothing %}3{% endif %}{% if nope %}4{% endif %}"
       "{% if l %}5{% endif %}{% if u %}6{% endif %}{% if 0.0 %}7{% endif %}{% if j.o %}8{% endif %}",
       "568"},
      {"{% if n == 3.0 %}eq{% endif %}{% if '3' == n %}no{% endif %}", "eq"},
  });
  // The error points at the operator, which stands at column 6, and not at the operand that turned
  // out to be zero.
  auto div = Render("{{ n / zero }}");
  ASSERT_FALSE(div.has_value());
  EXPECT_THAT(div, IsError("case.html:1:6: division by zero"));
}

// Autoescaping: Django's five characters; only safe and autoescape off bypass it; no double escaping.
TEST(TemplateEscaping, AutoescapeAndSafe) {
  // Repeating escape changes nothing, while force_escape escapes again each time, turning &lt;
  // into &amp;lt;. A filter may drop the mark set by safe: after upper the text is escaped once
  // more, after lower it is not. A string literal written in the template is output as it stands,
  // but joined to a variable by add it is escaped.
  RunRenderCases({
      {"{{ html }}", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;"},
      {"{{ html|safe }}", "<a href='x'>&\"</a>"},
      {"{% autoescape off %}{{ html }}{% endautoescape %}{{ '<' }}{{ name|add:'<' }}", "<a href='x'>&\"</a><Ann&lt;"},
      {"{{ html|escape|escape }}", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;"},
      {"{% autoescape off %}{{ html|escape }}{% endautoescape %}", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;"},
      {"{{ html|force_escape|force_escape }}",
       "&amp;lt;a href=&amp;#39;x&amp;#39;&amp;gt;&amp;amp;&amp;quot;&amp;lt;/a&amp;gt;"},
      {"{{ html|safe|upper }}", "&lt;A HREF=&#39;X&#39;&gt;&amp;&quot;&lt;/A&gt;"},
      {"{{ html|safe|lower }}", "<a href='x'>&\"</a>"},
      {"{{ j.s }}{{ j.s|safe }}", "&lt;x&gt;<x>"},
      {"{% for x in l %}{% autoescape off %}{{ html }}{% endautoescape %}{% endfor %}{{ '&' }}{{ html|length }}",
       "<a href='x'>&\"</a><a href='x'>&\"</a><a href='x'>&\"</a>&18"},
  });
}

TEST(TemplateTags, IfAndFor) {
  // For the first of three items Counter, Counter0, the item, Revcounter and Revcounter0 give 1,
  // 0, a, 3, 2, hence "10a32F". The empty branch runs for an absent name as well as for empty
  // text. A string is walked by characters, not bytes, so 'Бо!' has three turns.
  RunRenderCases({
      {"{% if zero %}a{% elif n == 2 %}b{% elif n == 3 %}c{% else %}d{% endif %}", "c"},
      {"{% if zero %}a{% else %}d{% endif %}", "d"},
      {"{% for x in l %}{{ forloop.Counter }}{{ forloop.Counter0 }}{{ x }}{{ forloop.Revcounter }}"
       "{{ forloop.Revcounter0 }}{% if forloop.First %}F{% endif %}{% if forloop.Last %}L{% endif %};{% endfor %}",
       "10a32F;21b21;32c10L;"},
      {"{% for x in l reversed %}{{ x }}{% endfor %}", "cba"},
      {"{% for x in nums sorted %}{{ x }}{% endfor %}", "123"},
      {"{% for x in nope %}{{ x }}{% empty %}none{% endfor %}{% for x in empty %}x{% empty %}E{% endfor %}", "noneE"},
      {"{% for k, v in m %}{{ k }}={{ v }},{% endfor %}", "a=1,b=2,"},
      {"{% for k, v in j.o %}{{ k }}={{ v }}{% endfor %}", "k=1"},
      {"{% for a, b in nested %}{{ a }}{{ b }}|{% endfor %}", "12|34|"},
      {"{% for c in 'Бо!' %}[{{ c }}]{% endfor %}", "[Б][о][!]"},
      {"{% for x in l %}{% for y in nested %}{{ forloop.Parentloop.Counter }}{{ forloop.Counter }} {% endfor %}"
       "{% endfor %}",
       "11 12 21 22 31 32 "},
      {"{% for u in users %}{{ u.Name }}:{% for r in u.Roles %}{{ r }}{% empty %}-{% endfor %};{% endfor %}",
       "Ann:adminbuyer;Бо:-;"},
  });
}

TEST(TemplateTags, VariablesAndScopes) {
  // Names set inside a loop or a with block end with it. The bare ifchanged compares what its body
  // renders: 3, 1, 2 through divisibleby:2 give False, False, True, and the repeated False is left
  // out. With an argument it compares that value instead.
  RunRenderCases({
      {"{% set x = n * 2 %}{{ x }}", "6"},
      {"{% for i in l %}{% set x = i %}{% endfor %}[{{ x }}]", "[]"},
      {"{% for i in l %}{% setGlobal x = i %}{% endfor %}[{{ x }}]", "[c]"},
      {"{% with a=1 b=name %}{{ a }}{{ b }}{% endwith %}[{{ a }}]", "1Ann[]"},
      {"{% with u.Addr.City as c %}{{ c }}{% endwith %}", "Omsk"},
      {"{% firstof zero empty name 'x' %}|{% firstof nope html %}",
       "Ann|&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;"},
      {"{% for x in l %}{% cycle 'o' 'e' %}{% endfor %}", "oeo"},
      {"{% for x in l %}{% cycle 'o' 'e' as c silent %}{{ c }}{% endfor %}", "oeo"},
      {"{% for x in nums %}{% ifchanged %}{{ x|divisibleby:2 }}{% endifchanged %}{% endfor %}", "FalseTrue"},
      {"{% for x in 'aab' %}{% ifchanged x %}{{ x }}{% else %}-{% endifchanged %}{% endfor %}", "a-b"},
      {"{% ifequal n 3 %}y{% else %}n{% endifequal %}{% ifnotequal name 'Ann' %}y{% else %}n{% endifnotequal %}", "yn"},
  });
}

// ifchanged remembers within one run of the loop that holds it: each run of an inner loop
// starts afresh, so the first item of the next run is not taken for a repeat.
TEST(TemplateTags, IfChangedStartsAfreshWithEachRunOfItsLoop) {
  // The row 1, 1, 2 prints 12 and the row 2, 2, 3 prints 23; with memory kept between rows the
  // second would print only 3. In the last case both tags see the same n and still print, because
  // each tag remembers for itself.
  RunRenderCases({
      {"{% for a in grid %}{% for b in a %}{% ifchanged b %}{{ b }}{% endifchanged %}{% endfor %}|{% endfor %}",
       "12|23|"},
      {"{% for a in jgrid %}{% for b in a %}{% ifchanged b %}{{ b }}{% endifchanged %}{% endfor %}|{% endfor %}",
       "12|23|"},
      {"{% for a in grid %}{% for b in a %}{% ifchanged %}{{ b }}{% endifchanged %}{% endfor %}|{% endfor %}",
       "12|23|"},
      {"{% for a in grid %}{% for b in a %}{% ifchanged b %}{{ b }}{% else %}-{% endifchanged %}{% endfor %}|"
       "{% endfor %}",
       "1-2|2-3|"},
      // Within one run the memory holds; outside any loop it lasts the rendering.
      {"{% for b in nums %}{% ifchanged n %}{{ b }}{% endifchanged %}{% endfor %}", "3"},
      {"{% ifchanged n %}a{% endifchanged %}{% ifchanged n %}b{% endifchanged %}", "ab"},
  });
}

// Two loop names unpack pairs whatever their source; only maps give key and value.
TEST(TemplateTags, TwoNameLoopUnpacksPairsFromJson) {
  // jpairs and nested hold two-item lists, whose items go to the two names in order; j.o and m
  // give their keys and values.
  RunRenderCases({
      {"{% for a, b in jpairs %}{{ a }}:{{ b }};{% endfor %}", "1:one;2:two;"},
      {"{% for a, b in nested %}{{ a }}:{{ b }};{% endfor %}", "1:2;3:4;"},
      {"{% for k, v in j.o %}{{ k }}={{ v }};{% endfor %}", "k=1;"},
      {"{% for k, v in m %}{{ k }}={{ v }};{% endfor %}", "a=1;b=2;"},
  });
}

TEST(TemplateTags, OutputControl) {
  tmpl::Options opts;
  // Puts a fixed clock in place of the current time, so the now tag has a known answer. Its format
  // is written as a sample date, and the result is in the zone of the time supplied: 16:05, not
  // 13:05.
  opts.now = [] { return Moscow(); };
  auto out = Render("{% now \"02.01.2006 15:04\" %}", RenderData(), {}, opts);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, "29.02.2024 16:05");
  // The inside of a comment is skipped unparsed, so an unknown tag or filter there is no error.
  // The filter tag works on the finished, already escaped text, which is why &lt; becomes &LT;. In
  // widthratio 175 / 200 * 100 is 87.5 and rounds to 88, and a zero maximum gives 0 instead of a
  // division error.
  RunRenderCases({
      {"a{# note #}b{% comment %}{% nonsense %}{{ x|bad }}{% endcomment %}c", "abc"},
      {"{% spaceless %}\n <p>\n  <a> x </a>\n </p>\n{% endspaceless %}", "<p><a> x </a></p>"},
      {"{% filter upper|cut:' ' %}a b {{ html }}{% endfilter %}", "AB&LT;AHREF=&#39;X&#39;&GT;&AMP;&QUOT;&LT;/A&GT;"},
      {"{% verbatim %}{{ n }}{% if %}{% endverbatim %}", "{{ n }}{% if %}"},
      {"{% templatetag openblock %} {% templatetag closevariable %}", "{% }}"},
      {"{% widthratio 175 200 100 %} {% widthratio n 0 100 %}", "88 0"},
      {"{% lorem 3 w %}", "lorem ipsum dolor"},
      {"a  {%- if n -%}  b  {%- endif -%}  c", "abc"},
  });
}

TEST(TemplateInheritance, ThreeLevelsWithSuper) {
  // Each block.Super gives the block one level up, so the title unrolls as Leaf-, Mid-, Base. Text
  // outside blocks in an extending template is dropped. The leaf replaces inner, which first
  // appears within the middle template's body block, without having to redefine body; foot is left
  // as the base has it.
  std::map<std::string, std::string> files = {
      {"base.html",
       "<title>{% block title %}Base{% endblock %}</title>{% block body %}B{% endblock %}|"
       "{% block foot %}f{% endblock %}"},
      {"mid.html",
       "{% extends \"base.html\" %}ignored{% block title %}Mid-{{ block.Super }}{% endblock %}"
       "{% block body %}M{% block inner %}i{% endblock %}{% endblock %}"},
  };
  auto out = Render(
      "{% extends \"mid.html\" %}{% block title %}Leaf-{{ block.Super }}{% endblock %}"
      "{% block inner %}[{{ block.Super }}{{ name }}]{% endblock %}",
      RenderData(), files);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, "<title>Leaf-Mid-Base</title>M[iAnn]|f");
}

TEST(TemplateInclude, WithAndOnly) {
  std::map<std::string, std::string> files = {{"row.html", "({{ name }}:{{ x }})"}, {"part/deep.html", "<{{ n }}>"}};
  // An included template sees the includer's names, loop variables among them. The word with adds
  // to them and only cuts off the rest, which is why name is empty in "(:3)". The name to include
  // may itself be a variable.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{% include \"row.html\" %}", "(Ann:)"},
      {"{% include \"row.html\" with x=n %}", "(Ann:3)"},
      {"{% include \"row.html\" with x=n only %}", "(:3)"},
      {"{% for x in l %}{% include \"row.html\" %}{% endfor %}", "(Ann:a)(Ann:b)(Ann:c)"},
      {"{% set p = 'part/deep.html' %}{% include p %}", "<3>"},
      {"{% include \"missing.html\" if_exists %}.", "."},
      {"{% setGlobal g = 5 %}{% include \"row.html\" with x=g %}", "(Ann:5)"},
  };
  for (const auto& [source, expected] : cases) {
    auto out = Render(source, RenderData(), files);
    ASSERT_THAT(out, IsOk()) << source;
    EXPECT_EQ(*out, expected) << source;
  }
}

// Parse errors name the template, the line and the column.
TEST(TemplateErrors, ParseErrorsWithPosition) {
  // Lines and columns count from 1. An unclosed brace pair is reported where it opens, an unclosed
  // if at its tag name. A repeated block is noticed once its end tag has been read, so column 52
  // lies just past the second endblock.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{% bogus %}", "case.html:1:4: unknown tag 'bogus'"},
      {"ab\ncd {{ a|nofilter }}", "case.html:2:9: unknown filter 'nofilter'"},
      {"\n\n  {% if a %}x", "case.html:3:6: 'if' tag is not closed, expected 'elif' or 'else' or 'endif'"},
      {"x {{ a", "case.html:1:3: unclosed variable tag, expected '}}'"},
      {"{% for x on l %}{% endfor %}", "case.html:1:10: 'in' expected"},
      {"{{ }}", "case.html:1:4: empty variable tag"},
      {"{{ a b }}", "case.html:1:6: unexpected 'b' in variable tag"},
      {"{{ 'abc }}", "case.html:1:4: unterminated string"},
      {"{% endif %}", "case.html:1:4: unknown tag 'endif'"},
      {"{% if a %}{% else %}{% else %}{% endif %}", "case.html:1:24: 'else' after 'else'"},
      {"{% block a %}{% endblock %}{% block a %}{% endblock %}", "case.html:1:52: block 'a' defined twice"},
      {"{% include \"nope.html\" %}", "case.html:1:4: template 'nope.html' not found"},
      {"{% if a %}{% extends \"x.html\" %}{% endif %}", "case.html:1:22: 'extends' must stand at the top level"},
      {"{% setGlobal 1 = 2 %}", "case.html:1:14: Expected an identifier."},
      {"{% setGlobal a 2 %}", "case.html:1:16: Expected '='."},
      {"{% setGlobal a = 2 3 %}", "case.html:1:20: Malformed 'set'-tag arguments."},
  };
  for (const auto& [source, expected] : cases) {
    auto out = Render(source);
    ASSERT_FALSE(out.has_value()) << source;
    EXPECT_THAT(out, IsError(expected)) << source;
  }
}

TEST(TemplateErrors, FilterErrorStopsRendering) {
  // The message is the filter's own with the position of the filter name put before it. The "ok "
  // in front was already renderable, but a failed execution yields only the error.
  auto out = Render("ok {{ l|fails }} never");
  ASSERT_FALSE(out.has_value());
  EXPECT_THAT(out, IsError("case.html:1:9: In value must be slice"));
}

TEST(TemplateErrors, CyclesAndBounds) {
  // The error spells out the whole chain of names, from the starting template to the first one
  // that comes round again.
  auto include_cycle = Render("{% include \"a.html\" %}", RenderData(),
                              {{"a.html", "{% include \"b.html\" %}"}, {"b.html", "{% include \"a.html\" %}"}});
  ASSERT_FALSE(include_cycle.has_value());
  EXPECT_THAT(include_cycle, IsErrorMatching(HasSubstr("template cycle: case.html -> a.html -> b.html -> a.html")));

  auto extends_cycle = Render("{% extends \"case.html\" %}");
  ASSERT_FALSE(extends_cycle.has_value());
  EXPECT_THAT(extends_cycle, IsErrorMatching(HasSubstr("template cycle")));

  // A dynamic include of itself is stopped by the depth bound at rendering.
  auto self = Render("x", RenderData(), {{"self.html", "{% include name %}"}});
  ASSERT_TRUE(self.has_value());
  tmpl::Context ctx = RenderData();
  // The include takes its name from the data, so the parser cannot see the circle; self.html then
  // includes itself until the bound on nesting ends it.
  ctx["name"] = "self.html";
  auto loop = Render("{% include name %}", ctx, {{"self.html", "{% include name %}"}});
  ASSERT_FALSE(loop.has_value());
  EXPECT_THAT(loop, IsErrorMatching(HasSubstr("nesting exceeds")));

  std::string deep;
  // None of these 300 tags is closed, yet the expected error is about depth: the bound acts on the
  // way down, before the end of the source is reached.
  for (int i = 0; i < 300; ++i) deep += "{% if 1 %}";
  auto nested = Render(deep);
  ASSERT_FALSE(nested.has_value());
  EXPECT_THAT(nested, IsErrorMatching(HasSubstr("nested too deeply")));

  // The same concern for parentheses within one expression. Only the refusal is required here, not
  // its wording.
  auto parens = Render("{{ " + std::string(500, '(') + "1" + std::string(500, ')') + " }}");
  ASSERT_FALSE(parens.has_value());

  tmpl::Options small;
  // Three turns of ten lorem blocks go well past 1000 bytes. The limit belongs to the whole
  // output, so the message carries no position.
  small.max_output = 1000;
  auto big = Render("{% for a in l %}{% lorem 10 b %}{% endfor %}", RenderData(), {}, small);
  ASSERT_FALSE(big.has_value());
  EXPECT_THAT(big, IsError("template output exceeds 1000 bytes"));

  tmpl::Options few;
  // The innermost loop alone makes 10 * 10 * 10 = 1000 turns, and the outer two add 110. The loops
  // print nothing, so the output limit cannot be what stops them.
  few.max_steps = 1000;
  auto busy = Render(
      "{% for a in 'abcdefghij' %}{% for b in 'abcdefghij' %}{% for c in 'abcdefghij' %}"
      "{% endfor %}{% endfor %}{% endfor %}",
      RenderData(), {}, few);
  ASSERT_FALSE(busy.has_value());
  EXPECT_THAT(busy, IsError("template rendering exceeds 1000 steps"));
}

// Lays out a folder "web" for the loader and a sibling "outside" that no template name may reach.
// Each test gets its own tree, removed afterwards.
class TemplateLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs that happen at the same time apart; the removal
    // that follows clears what an interrupted run may have left under the same name.
    root_ = std::filesystem::temp_directory_path() / ("tmpl_loader_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "web" / "errors");
    std::filesystem::create_directories(root_ / "outside");
    Write("web/index.html", "{% include \"errors/500.html\" %}!");
    Write("web/errors/500.html", "err {{ error }}");
    Write("outside/secret.html", "secret");
    // The link's name is an ordinary one inside web, so only following it to its target shows that
    // it leads out.
    std::filesystem::create_symlink(root_ / "outside" / "secret.html", root_ / "web" / "link.html");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next line runs. Folders are not created here and must already exist.
  void Write(const std::string& rel, const std::string& text) { std::ofstream(root_ / rel) << text; }

  std::filesystem::path root_;
};

TEST_F(TemplateLoader, RefusesNamesOutsideTheFolder) {
  tmpl::Set set(std::make_shared<tmpl::FileLoader>((root_ / "web").string()));
  auto ok = set.FromFile("index.html");
  ASSERT_THAT(ok, IsOk());
  // Shows first that the folder is the right one and that nested names work; otherwise the
  // refusals below could come from a wrong path.
  auto out = (*ok)->Execute({{"error", "x"}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "err x!");
  // The name with a null byte is given its length, 12, because without it the string would end at
  // the null and become the valid "index.html". Other names climb out through "..", start at the
  // root, use a backslash, are empty or double the slash.
  for (std::string bad : std::vector<std::string>{
           "../outside/secret.html", "/etc/passwd", "errors/../../outside/secret.html", "errors\\500.html",
           std::string("index.html\0x", 12), "", "errors//500.html", "link.html"}) {
    auto t = set.FromFile(bad);
    EXPECT_FALSE(t.has_value()) << bad;
  }
  // Names written in an include go through the same checks, even when the including template is a
  // plain string.
  auto via_include = set.FromString("{% include \"../outside/secret.html\" %}");
  EXPECT_FALSE(via_include.has_value());
}

TEST_F(TemplateLoader, PreloadParsesEveryTemplateAndReportsTheFirstError) {
  tmpl::Set set(std::make_shared<tmpl::FileLoader>((root_ / "web").string()));
  auto names = set.Preload();
  ASSERT_THAT(names, IsOk());
  // The names are relative to the folder and sorted. link.html is not among them, although it lies
  // in web.
  EXPECT_EQ(*names, (std::vector<std::string>{"errors/500.html", "index.html"}));
  Write("web/errors/bad.html", "ok\n{% for %}");
  // A new set reads the changed folder, so nothing the first one has already loaded plays a part.
  // The error names the file relative to the folder, with a column just past the word for.
  tmpl::Set again(std::make_shared<tmpl::FileLoader>((root_ / "web").string()));
  auto failed = again.Preload();
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed, IsError("errors/bad.html:2:7: loop variable expected"));
}

TEST(TemplateConcurrency, OneTemplateFromEightThreads) {
  auto loader = std::make_shared<tmpl::MemoryLoader>();
  loader->Add("base.html", "<ul>{% block rows %}{% endblock %}</ul>");
  // The page uses cycle and ifchanged, which remember things from one turn to the next. That
  // memory must belong to a rendering, since all the threads share one parsed template.
  loader->Add("page.html",
              "{% extends \"base.html\" %}{% block rows %}{% for u in users %}<li>{% cycle 'a' 'b' %}"
              "{{ u.Label|upper }}{% ifchanged u.Name %}*{% endifchanged %}</li>{% endfor %}{% endblock %}");
  tmpl::Set set(loader);
  auto page = set.FromFile("page.html");
  ASSERT_TRUE(page.has_value());
  const tmpl::Context ctx = RenderData();
  auto expected = (*page)->Execute(ctx);
  ASSERT_TRUE(expected.has_value());
  // Computed before any thread starts and checked against a literal, so the threads are compared
  // with a text known to be right.
  EXPECT_EQ(*expected, "<ul><li>aANN #7*</li><li>bБО #8*</li></ul>");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int i = 0; i < 8; ++i) {
    // The threads hold references to page, ctx, expected and the counter, so they must be joined
    // before this test returns. Differences are counted in an atomic and judged once after the
    // join.
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        auto out = (*page)->Execute(ctx);
        if (!out || *out != *expected) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
