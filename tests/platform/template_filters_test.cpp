#include <gtest/gtest.h>

#include <limits>

#include "platform/tmpl/template.h"
#include "support/matchers.h"

namespace {

using testsupport::IsOk;

tmpl::Context Data() {
  using namespace std::chrono;
  return tmpl::Context{
      {"s", "Hello <b>World</b> & 'you'"},
      {"ru", "Щука и ёж"},
      {"n", 3},
      {"one", 1},
      {"neg", -7},
      {"f", 34.23234},
      {"whole", 34.0},
      {"num", "12.5"},
      {"l", tmpl::List{"a", "<b>", "c"}},
      {"ints", tmpl::List{1, 2, 3, 4, 5}},
      {"empty", tmpl::List{}},
      {"nothing", nullptr},
      {"zero", 0},
      {"lines", "a<b\nc\r\n\nd"},
      {"t", tmpl::Time{sys_days{year{2024} / 2 / 29} + hours{13} + minutes{5} + seconds{9} + milliseconds{250},
                       3 * 3600, "MSK"}},
      {"utc", tmpl::Time{sys_days{year{2006} / 1 / 2} + hours{22} + minutes{4} + seconds{5}, 0, ""}},
  };
}

struct Case {
  std::string source;
  std::string expected;
};

// Each row: one filter behaviour; escaping of the result is part of the expectation.
void RunCases(const std::vector<Case>& cases) {
  tmpl::Set set(std::make_shared<tmpl::MemoryLoader>());
  const tmpl::Context ctx = Data();
  for (const auto& c : cases) {
    auto t = set.FromString(c.source, "f.html");
    ASSERT_THAT(t, IsOk()) << c.source;
    auto out = (*t)->Execute(ctx);
    ASSERT_THAT(out, IsOk()) << c.source;
    EXPECT_EQ(*out, c.expected) << c.source;
  }
}

TEST(TemplateFilters, TextCase) {
  RunCases({
      {"{{ ru|upper }}|{{ 'ЁЖИК abc'|lower }}", "ЩУКА И ЁЖ|ёжик abc"},
      {"{{ 'щука и ёж-и'|title }}|{{ \"they're BIG\"|title }}", "Щука И Ёж-И|They're Big"},
      // After an apostrophe a word starts again unless a lower-case letter comes before it.
      {"{{ \"say 'hello' now\"|title }}|{{ \"o'neil mcdonald\"|title }}|{{ \"it's\"|title }}",
       "Say 'Hello' Now|O'Neil Mcdonald|It's"},
      {"{{ \"O'NEIL\"|title }}|{{ \"d'артаньян\"|title }}", "O'Neil|D'Артаньян"},
      {"{{ 'щука'|capfirst }}|{{ ''|capfirst }}", "Щука|"},
      {"{{ 'Élan'|upper }}", "ÉLAN"},
  });
}

TEST(TemplateFilters, LengthsAndSlices) {
  RunCases({
      {"{{ ru|length }} {{ l|length }} {{ nothing|length }} {{ ru|length_is:9 }}", "9 3 0 True"},
      {"{{ ru|truncatechars:5 }}|{{ ru|truncatechars:9 }}|{{ ru|truncatechars:0 }}", "Щука…|Щука и ёж|"},
      {"{{ s|truncatewords:2 }}|{{ 'a  b'|truncatewords:5 }}", "Hello &lt;b&gt;World&lt;/b&gt; …|a b"},
      {"{{ ru|slice:'1:4' }}|{{ ru|slice:'-2:' }}|{{ ints|slice:':2' }}|{{ ints|slice:'::2' }}|{{ ints|slice:'::-1' }}",
       "ука|ёж|[1 2]|[1 3 5]|[5 4 3 2 1]"},
      {"{{ ru|first }}{{ ru|last }}{{ ints|first }}{{ ints|last }}{{ empty|first }}{{ ''|last }}", "Щж15"},
      {"{{ ru|make_list|join:'.' }}|{{ 123|make_list|length }}", "Щ.у.к.а. .и. .ё.ж|3"},
      {"{{ ru|wordcount }} {{ 'a, b\tc\n'|wordcount }}", "3 3"},
      {"{{ 'a,b,,c'|split:','|length }}{{ 'x y'|split:' '|last }}", "4y"},
  });
}

TEST(TemplateFilters, JoinEscapesElementsUnlessOff) {
  RunCases({
      {"{{ l|join:', ' }}", "a, &lt;b&gt;, c"},
      {"{% autoescape off %}{{ l|join:', ' }}{% endautoescape %}", "a, <b>, c"},
      {"{{ ints|join:'' }}", "12345"},
  });
}

TEST(TemplateFilters, Defaults) {
  RunCases({
      {"{{ nothing|default:'x' }}{{ zero|default:'z' }}{{ n|default:'q' }}{{ missing|default:n }}", "xz33"},
      {"{{ nothing|default_if_none:'x' }}{{ zero|default_if_none:'z' }}", "x0"},
      {"{{ one|yesno }}{{ zero|yesno:'да,нет' }}{{ nothing|yesno:'y,n,m' }}{{ nothing|yesno:'y,n' }}{{ n|yesno:'bad' "
       "}}",
       "yesнетmn3"},
  });
}

TEST(TemplateFilters, Numbers) {
  RunCases({
      {"{{ f|floatformat }} {{ whole|floatformat }} {{ f|floatformat:3 }} {{ whole|floatformat:3 }} "
       "{{ whole|floatformat:-3 }} {{ f|floatformat:-3 }} {{ num|floatformat:'0' }} {{ 'x'|floatformat }}",
       "34.2 34 34.232 34.000 34 34.232 13 "},
      {"{{ -0.01|floatformat:1 }} {{ 1.005|floatformat:2 }} {{ -2.5|floatformat:0 }} {{ 0.5|floatformat }}",
       "0.0 1.01 -3 0.5"},
      {"{{ n|add:2 }} {{ n|add:1.5 }} {{ 'ab'|add:'cd' }} {{ n|add:'x' }} {{ num|add:1 }}", "5 4.5 abcd 3x 12.51"},
      {"{{ n|divisibleby:3 }} {{ n|divisibleby:2 }} {{ n|divisibleby:0 }}", "True False False"},
      {"{{ num|integer }} {{ '7'|integer|add:1 }} {{ 'x'|integer }} {{ n|float }} {{ num|float }}", "12 8 0 3 12.5"},
      {"{{ one|pluralize }} {{ n|pluralize }} {{ one|pluralize:'y,ies' }} {{ n|pluralize:'y,ies' }} "
       "{{ l|pluralize }} {{ n|pluralize:'a,b,c' }}",
       " s y ies s "},
      {"{{ '800-COLLECT'|phone2numeric }}", "800-2655328"},
  });
}

// stringformat follows Go's fmt verbs, with Go's texts for mismatched operands.
TEST(TemplateFilters, StringFormat) {
  RunCases({
      {"{{ n|stringformat:'%05d' }} {{ f|stringformat:'%.2f' }} {{ ru|stringformat:'%s!' }} {{ n|stringformat:'%v' }}",
       "00003 34.23 Щука и ёж! 3"},
      {"{{ neg|stringformat:'%x' }} {{ 255|stringformat:'%#X' }} {{ n|stringformat:'%-4d|' }} {{ n|stringformat:'%+d' "
       "}}",
       "-7 0XFF 3   | +3"},
      {"{{ f|stringformat:'%v' }} {{ 1.0|stringformat:'%v' }} {{ one|stringformat:'%t' }}", "34.23234 1 %!t(int=1)"},
      {"{{ ru|stringformat:'%d' }} {{ n|stringformat:'%d %d' }} {{ n|stringformat:'100%%' }}",
       "%!d(string=Щука и ёж) 3 %!d(MISSING) 100%%!(EXTRA int=3)"},
      {"{{ ru|stringformat:'%.4s|%8s' }}", "Щука|%!s(MISSING)"},
  });
}

TEST(TemplateFilters, MarkupAndEscapes) {
  RunCases({
      {"{{ lines|linebreaksbr }}", "a&lt;b<br>c<br><br>d"},
      {"{{ lines|linebreaks }}", "<p>a&lt;b<br>c</p>\n\n<p>d</p>"},
      {"{% autoescape off %}{{ lines|linebreaksbr }}{% endautoescape %}", "a<b<br>c<br><br>d"},
      {"{{ s|striptags }}", "Hello World &amp; &#39;you&#39;"},
      {"{{ s|removetags:'b' }}|{{ '<i>x</i><B>y</B>'|safe|removetags:'b i' }}", "Hello World &amp; &#39;you&#39;|xy"},
      {"{{ s|escapejs }}", "Hello \\u003Cb\\u003EWorld\\u003C/b\\u003E \\u0026 \\u0027you\\u0027"},
      {"{{ s|addslashes }}", "Hello &lt;b&gt;World&lt;/b&gt; &amp; \\&#39;you\\&#39;"},
      {"{{ 'a b/c?d=é&'|urlencode }}|{{ 'a b/c'|urlencode:'' }}", "a%20b/c%3Fd%3D%C3%A9%26|a%20b%2Fc"},
      {"{{ 'a b/c?d=é&x'|iriencode }}", "a%20b/c?d=%C3%A9&x"},
      {"{{ s|cut:'l' }}|{{ 'a;b'|safe|cut:';' }}", "Heo &lt;b&gt;Word&lt;/b&gt; &amp; &#39;you&#39;|ab"},
      {"[{{ 'ab'|center:7 }}][{{ 'ab'|center:6 }}][{{ 'ёж'|ljust:4 }}][{{ 'ёж'|rjust:4 }}][{{ 'long'|rjust:2 }}]",
       "[   ab  ][  ab  ][ёж  ][  ёж][long]"},
  });
}

// A piece cut out of safe mark-up is text again and escaped; safe mark-up joined to safe
// mark-up stays safe, joined to plain text it is escaped.
TEST(TemplateFilters, SafeMarksOfPiecesAndJoins) {
  RunCases({
      {"{{ s|safe|first }}|{{ s|safe|last }}|{{ '<b>'|safe|slice:':2' }}", "H|&#39;|&lt;b"},
      {"{{ '<b>x'|safe|first }}|{{ s|first }}", "&lt;|H"},
      {"{% set b = '<b>'|safe %}{{ b|add:b }}|{{ b|add:'</b>' }}|{{ s|add:b }}",
       "<b><b>|<b></b>|Hello &lt;b&gt;World&lt;/b&gt; &amp; &#39;you&#39;&lt;b&gt;"},
  });
}

// Go reference-time layouts.
TEST(TemplateFilters, DateLayouts) {
  RunCases({
      {"{{ t|date:'02.01.2006' }} {{ t|date:'02.01.2006 15:04' }} {{ t|time:'15:04:05' }}",
       "29.02.2024 29.02.2024 16:05 16:05:09"},
      {"{{ t|date:'Mon Jan 2 15:04:05 MST 2006' }}", "Thu Feb 29 16:05:09 MSK 2024"},
      {"{{ t|date:'Monday, January _2 06 3:04PM pm .000 .999 ,00' }}",
       "Thursday, February 29 24 4:05PM pm .250 .25 ,25"},
      {"{{ t|date:'-0700 -07:00 Z07:00 -07 002' }} {{ utc|date:'Z07:00 MST -0700' }}",
       "+0300 +03:00 +03:00 +03 060 Z UTC +0000"},
      {"{{ utc|date:'3:4:5 _2 1 2' }} {{ utc|date:'2006-01-02T15:04:05Z07:00' }}",
       "10:4:5  2 1 2 2006-01-02T22:04:05Z"},
      {"[{{ n|date:'2006' }}]", "[]"},
  });
}

// upper, lower and floatformat print their text without making a value of it first: what
// {{ }} prints must be the text of the value the filter gives, under the same escaping.
TEST(TemplateFilters, PrintedFilterTextIsTheFiltersValue) {
  std::string longer;
  for (int i = 0; i < 120; ++i) longer += "<ж&'x\"";
  const tmpl::Context ctx = {
      {"mixed", std::string("a<b>&\"'z \xff\xc3 Ёжик ÿé ")},
      {"longer", longer},
      {"edges", std::string("\xc1\x81\xd0\x96\xd0")},
      {"safe", tmpl::Value::Safe("<i>é</i>")},
      {"n", 7},
      {"f", -0.004},
      {"g", 1234.5678},
      {"inf", std::numeric_limits<double>::infinity()},
      {"ninf", -std::numeric_limits<double>::infinity()},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"num", "-2.50"},
      {"nothing", nullptr},
  };
  const char* exprs[] = {
      "mixed|upper",       "mixed|lower",      "longer|upper",       "longer|lower",       "safe|upper",
      "safe|lower",        "n|upper",          "nothing|lower",      "f|floatformat",      "f|floatformat:2",
      "g|floatformat:-2",  "g|floatformat:n",  "inf|floatformat",    "nan|floatformat:3",  "num|floatformat",
      "mixed|floatformat", "safe|floatformat", "ninf|floatformat:1", "-2.5|floatformat:0", "edges|upper",
      "edges|lower"};
  tmpl::Set set(std::make_shared<tmpl::MemoryLoader>());
  for (const std::string wrap : {"", "{% autoescape off %}"}) {
    const std::string unwrap = wrap.empty() ? "" : "{% endautoescape %}";
    for (const std::string e : exprs) {
      auto printed = set.FromString(wrap + "{{ " + e + " }}" + unwrap);
      auto held = set.FromString(wrap + "{% with v=" + e + " %}{{ v }}{% endwith %}" + unwrap);
      ASSERT_THAT(printed, IsOk()) << e;
      ASSERT_THAT(held, IsOk()) << e;
      auto a = (*printed)->Execute(ctx);
      auto b = (*held)->Execute(ctx);
      ASSERT_THAT(a, IsOk()) << e;
      ASSERT_THAT(b, IsOk()) << e;
      EXPECT_EQ(*a, *b) << wrap << e;
    }
  }
  tmpl::Set plain(std::make_shared<tmpl::MemoryLoader>());
  auto t = plain.FromString("{{ mixed|upper }}|{{ safe|lower }}|{{ f|floatformat:2 }}|{{ g|floatformat:-2 }}");
  ASSERT_THAT(t, IsOk());
  auto out = (*t)->Execute(ctx);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, "A&lt;B&gt;&amp;&quot;&#39;Z \xEF\xBF\xBD\xEF\xBF\xBD ЁЖИК ÿÉ |<i>é</i>|0.00|1234.57");
}

TEST(TemplateFilters, CustomFilterSeesInputAndParameter) {
  tmpl::Set set(std::make_shared<tmpl::MemoryLoader>());
  set.RegisterFilter("str_repeat", [](const tmpl::Value& in, const tmpl::Value& p) -> base::Result<tmpl::Value> {
    std::string out;
    for (std::int64_t i = 0; i < 3 * p.Int(); ++i) out += in.String();
    return tmpl::Value(out);
  });
  set.RegisterFilter("upper", [](const tmpl::Value& in, const tmpl::Value&) -> base::Result<tmpl::Value> {
    return tmpl::Value::Safe("[" + in.String() + "]");
  });
  auto t = set.FromString("{{ 'ab'|str_repeat:2 }} {{ '<'|upper }} {{ nothing|str_repeat }}");
  ASSERT_THAT(t, IsOk());
  auto out = (*t)->Execute({});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "abababababab [<] ");
}

}  // namespace
