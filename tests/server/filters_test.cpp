/*
 * Checks the template filters, the setGlobal tag and the date parser by two routes. Apply and Must
 * call a filter's function straight from the table, which shows the type of its result and its
 * error, while Render and MustRender run a whole template through an in-memory set. Each fixture
 * test gets a new loader and set, but all share one scrambler built from a fixed key. The zone
 * test also changes a process-wide environment variable and puts it back before it ends.
 */
#include "server/filters/filters.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/numbers.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/hdates/hdates.h"
#include "platform/tmpl/gotime.h"
#include "support/matchers.h"

namespace {

using ::testing::HasSubstr;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

using tmpl::Value;

// A set with the engine's own filters and tags plus ours, templates from memory.
class Filters : public ::testing::Test {
 protected:
  // The fixture keeps its own pointer to the loader so that a test can add templates after the set
  // exists, as the include test does. Filters and tags are registered before any source is parsed,
  // because parsing needs to know them.
  void SetUp() override {
    loader_ = std::make_shared<tmpl::MemoryLoader>();
    set_ = std::make_unique<tmpl::Set>(loader_);
    server::filters::RegisterFilters(*set_, Ids());
    server::filters::RegisterTags(*set_);
  }

  // The key the scrambled texts below were made with.
  static const lib::crypto::url::Scrambler& Ids() {
    // Built on first use and kept until the process ends, so the returned reference stays valid
    // for every test. If the key were rejected, value() would throw instead of handing out an
    // unusable object.
    static const lib::crypto::url::Scrambler ids =
        lib::crypto::url::Scrambler::New("Kq7#mZ2pX9vR4tY8wB1nE6uJ3hF5sD0").value();
    return ids;
  }

  // Parse errors and run errors come back through the same result. A test that must tell them
  // apart calls FromString itself, as SetGlobalParseAndRunErrors does.
  base::Result<std::string> Render(std::string_view source, const tmpl::Context& ctx = {}) {
    auto t = set_->FromString(source);
    if (!t) return std::unexpected(t.error());
    return (*t)->Execute(ctx);
  }

  // A failure is recorded with the template source but doesn't stop the test; the caller then
  // compares against an empty string.
  std::string MustRender(std::string_view source, const tmpl::Context& ctx = {}) {
    auto out = Render(source, ctx);
    EXPECT_THAT(out, IsOk()) << source;
    return out ? *out : std::string();
  }

  // Calls the filter without the template engine, so the result is neither escaped nor turned into
  // text and its type can be checked. An unknown name fails the test and returns a nil value, not
  // an error, so it can't pass for a filter's own refusal.
  static base::Result<Value> Apply(std::string_view name, const Value& in, const Value& param = {}) {
    for (const auto& [n, fn] : server::filters::Table(Ids()))
      if (n == name) return fn(in, param);
    ADD_FAILURE() << "no filter " << name;
    return Value();
  }

  // For filters expected to succeed. On an error it records a failure and returns nil, so later
  // checks in the same test still run.
  static Value Must(std::string_view name, const Value& in, const Value& param = {}) {
    auto v = Apply(name, in, param);
    EXPECT_THAT(v, IsOk()) << name;
    return v ? *v : Value();
  }

  std::shared_ptr<tmpl::MemoryLoader> loader_;
  std::unique_ptr<tmpl::Set> set_;
};

TEST_F(Filters, AllTwentyTwoAreRegistered) {
  const std::vector<std::string_view> names = {"EncryptURL",
                                               "str_repeat",
                                               "Timezone",
                                               "SmallMediumBusinesses",
                                               "ConfigurationProperty",
                                               "LegalForm",
                                               "CommissionSessionIsAllowed",
                                               "Concat",
                                               "LotState",
                                               "LotStateColor",
                                               "EisState",
                                               "SbAstState",
                                               "Substr",
                                               "SubstrTrim",
                                               "Trim",
                                               "ParseDate",
                                               "NumInWords",
                                               "FormatFloat",
                                               "IsMap",
                                               "ValueByIndex",
                                               "NDS",
                                               "RuMonth"};
  // The loop below finds a missing name but would not notice an added one; the size check does.
  // UserTime and UserDate are not in this list, so Apply would not find them and their test has to
  // render templates.
  EXPECT_EQ(server::filters::Table(Ids()).size(), names.size());
  for (auto n : names) EXPECT_NE(set_->FindFilter(n), nullptr) << n;
}

struct TextCase {
  std::string filter;
  Value in;
  // Written as {} in the table for filters that take no parameter, which passes a nil value.
  Value param;
  std::string want;
};

TEST_F(Filters, TextResults) {
  const std::string word = "привет";  // six Cyrillic letters, twelve bytes
  // Substr keeps letters and SubstrTrim cuts them, both counting letters and not bytes. With
  // "привет", Substr 3 keeps the last three ("вет") and -3 the first three ("при"); SubstrTrim 3
  // cuts the last three, leaving "при", and -3 cuts the first three. A count beyond the length
  // therefore gives the whole word from Substr and nothing from SubstrTrim. In RuMonth, a month
  // out of range becomes empty text but keeps its separator, so {13, 1} gives ", Январь".
  const std::vector<TextCase> cases = {
      {"str_repeat", "ab", 2, "abababababab"},  // three times the parameter
      {"str_repeat", "ab", 0, ""},
      {"str_repeat", "ab", -4, ""},
      {"str_repeat", "x", "1", "xxx"},
      {"Substr", word, 3, "вет"},
      {"Substr", word, -3, "при"},
      {"Substr", word, 0, ""},
      {"Substr", word, 40, word},
      {"Substr", word, -40, word},
      {"SubstrTrim", word, 3, "при"},
      {"SubstrTrim", word, -3, "вет"},
      {"SubstrTrim", word, 40, ""},
      {"SubstrTrim", word, -40, ""},
      {"SubstrTrim", word, 0, word},
      {"Trim", "--ab-c--", "-", "ab-c"},
      {"Trim", "xyhelloyx", "yx", "hello"},  // a set of characters, not a prefix
      {"Trim", "«ёлка»", "«»", "ёлка"},
      {"Trim", "xxx", "x", ""},
      {"Trim", "abc", Value(), "abc"},
      {"Concat", 5, "x", "5x"},
      {"Concat", "a", Value(), "a"},
      {"Timezone", 15, {}, "(UTC +03:00) Москва, Санкт-Петербург, Сочи, Волгоград, Багдад"},
      {"Timezone", "1", {}, "(UTC -11:00) Самоа"},
      {"Timezone", 0, {}, "N/A"},
      {"Timezone", 26, {}, "N/A"},
      {"SmallMediumBusinesses", 1, {}, "Малый бизнес"},
      {"SmallMediumBusinesses", 3, {}, "Не субъект МСП"},
      {"SmallMediumBusinesses", 0, {}, "N/A"},
      {"SmallMediumBusinesses", 4, {}, "N/A"},
      {"ConfigurationProperty", 17, {}, "Собственность международных организаций"},
      {"ConfigurationProperty", 0, {}, "N/A"},
      {"ConfigurationProperty", 27, {}, "N/A"},
      {"LegalForm", 12165, {}, "Общество с ограниченной ответственностью"},
      {"LegalForm", 0, {}, "N/A"},
      {"LegalForm", 30007, {}, "N/A"},
      {"LotState", "state_lot_bidding", {}, "Прием заявок"},
      {"LotState", "state_lot_draft", {}, "Не удалось разобрать статус state_lot_draft"},  // colour, no title
      {"LotState", "nope", {}, "Не удалось разобрать статус nope"},
      {"LotStateColor", "nope", {}, "Не удалось разобрать статус nope"},
      {"EisState", 0, {}, "Отправка не производилась"},
      {"EisState", 5, {}, "Опубликовано на ЕИС"},
      {"EisState", 7, {}, "Не удалось разобрать статус 7"},  // 7 is the platform's only
      {"EisState", "999", {}, "Ошибка при отправке в bridge"},
      {"SbAstState", 0, {}, "Отправка не производилась"},
      {"SbAstState", 7, {}, "Изменения переданы на площадку Сбербанк-АСТ и удалены пользователем"},
      {"SbAstState", 4, {}, "Не удалось разобрать статус 4"},
      {"RuMonth", 5, {}, "Май"},
      {"RuMonth", 13, {}, ""},
      {"RuMonth", 0, {}, ""},
      {"RuMonth", std::vector<int>{1, 3}, {}, "Январь, Март"},
      {"RuMonth", "12", {}, "Январь, Февраль"},  // a text is sliced character by character
      {"RuMonth", std::vector<int>{13, 1}, {}, ", Январь"},
      {"RuMonth", std::vector<int>{}, {}, ""},
      {"FormatFloat", "1234567.5", {}, helper::FormatNumber("1234567.5")},
      {"FormatFloat", 1000, {}, helper::FormatNumber("1000")},
  };
  for (const auto& c : cases) {
    const Value v = Must(c.filter, c.in, c.param);
    // The type is checked apart from the text, since these filters must answer with a string even
    // for numeric input, as Concat does for 5 and "x".
    EXPECT_TRUE(v.IsString()) << c.filter << " " << c.in.String();
    EXPECT_EQ(v.Str(), c.want) << c.filter << " of " << c.in.String() << " with " << c.param.String();
  }
}

TEST_F(Filters, RepeatIsBounded) {
  // Three times 2^40 copies of three letters would be 9 TiB, so the filter must refuse with an
  // error before it allocates.
  auto v = Apply("str_repeat", "abc", std::int64_t{1} << 40);
  EXPECT_FALSE(v);
  // The smallest 64-bit number can't be multiplied by three without overflow, so the sign has to
  // be tested first. Like other negative counts, it gives an empty result and no error.
  EXPECT_FALSE(Apply("str_repeat", "abc", std::numeric_limits<std::int64_t>::min()).value().Truth());
}

// A known status gives an integer, but an unknown one gives the message text seen in TextResults,
// so callers can't assume a number. A status may also have a colour without a title, as
// state_lot_draft does.
TEST_F(Filters, LotStateColorIsANumber) {
  const Value v = Must("LotStateColor", "state_lot_review");
  ASSERT_TRUE(v.IsInteger());
  EXPECT_EQ(v.Int(), 4);
  EXPECT_EQ(Must("LotStateColor", "state_lot_draft").Int(), 1);
}

TEST_F(Filters, NDSIsTheTaxInsideAnAmount) {
  // The amount already includes the tax, so the tax is amount * rate / (100 + rate): 118 * 18 /
  // 118 = 18. Taking 18 percent of 118 would give 21.24.
  const Value v = Must("NDS", 118, 18);
  ASSERT_TRUE(v.IsFloat());
  EXPECT_DOUBLE_EQ(v.Float(), 18.0);
  EXPECT_DOUBLE_EQ(Must("NDS", "120", 20).Float(), 20.0);
  EXPECT_DOUBLE_EQ(Must("NDS", 100, 0).Float(), 0.0);
}

TEST_F(Filters, NumInWordsGivesWordsOrTheFailure) {
  EXPECT_EQ(Must("NumInWords", 1.5, 643).Str(), helper::NumInWords(1.5, 643).value());
  auto bad = helper::NumInWords(-1, 643);
  ASSERT_FALSE(bad);
  // Must also requires success here: the failure comes back as ordinary text, so the page shows
  // the reason and goes on rendering.
  EXPECT_EQ(Must("NumInWords", -1, 643).Str(), bad.error().Text());
}

TEST_F(Filters, EncryptURLUsesTheKey) {
  // The expected texts hold only for the key in Ids(); another key would need new ones. Zero is
  // encoded like any other id and doesn't give an empty string.
  EXPECT_EQ(MustRender("{{ id|EncryptURL }}", {{"id", 12345}}), "ekMEF1g");
  EXPECT_EQ(MustRender("/users/{{ id|EncryptURL }}/", {{"id", 0}}), "/users/ew/");
}

TEST_F(Filters, IsMapOnlyForObjects) {
  // Both a decoded JSON object and the engine's own map count as maps, while arrays, lists, texts
  // and nil do not.
  EXPECT_TRUE(Must("IsMap", nlohmann::json::parse(R"({"a":1})")).Bool());
  EXPECT_TRUE(Must("IsMap", tmpl::Map{{"a", 1}}).Bool());
  EXPECT_FALSE(Must("IsMap", nlohmann::json::parse("[1,2]")).Bool());
  EXPECT_FALSE(Must("IsMap", std::vector<std::string>{"a"}).Bool());
  EXPECT_FALSE(Must("IsMap", "map").Bool());
  EXPECT_FALSE(Must("IsMap", Value()).Bool());
  // As a template sees a decoded object inside page data.
  EXPECT_EQ(MustRender("{% if v|IsMap %}map{% else %}other{% endif %}",
                       {{"v", nlohmann::json::parse(R"({"k":{"x":1}})")["k"]}}),
            "map");
}

TEST_F(Filters, ValueByIndex) {
  const std::vector<int> list = {10, 20};
  EXPECT_EQ(Must("ValueByIndex", list, 1).Int(), 20);
  // Outside the range, a list gives nil but a text gives an empty string, as the checks below
  // show. Indexes start at 0, negative ones don't count from the end, and a text is indexed by
  // letter.
  EXPECT_TRUE(Must("ValueByIndex", list, 2).IsNil());
  EXPECT_TRUE(Must("ValueByIndex", list, -1).IsNil());
  EXPECT_EQ(Must("ValueByIndex", "абв", 1).Str(), "б");
  const Value past = Must("ValueByIndex", "абв", 3);
  EXPECT_TRUE(past.IsString());
  EXPECT_EQ(past.Str(), "");
  EXPECT_EQ(Must("ValueByIndex", "абв", -1).Str(), "");
  EXPECT_EQ(Must("ValueByIndex", nlohmann::json::parse(R"(["a","b"])"), 0).Str(), "a");
}

TEST_F(Filters, CommissionSessionIsAllowed) {
  const std::vector<std::string> sessions = {"s1", "s2"};
  EXPECT_FALSE(Must("CommissionSessionIsAllowed", std::vector<std::string>{}, "s1").Bool());
  EXPECT_TRUE(Must("CommissionSessionIsAllowed", sessions, "s2").Bool());
  EXPECT_FALSE(Must("CommissionSessionIsAllowed", sessions, "s3").Bool());
  EXPECT_TRUE(Must("CommissionSessionIsAllowed", "abc", "b").Bool());  // a text by characters
  // A match ends the walk before a later element that is no text.
  EXPECT_TRUE(Must("CommissionSessionIsAllowed", tmpl::List{Value("s1"), Value(2)}, "s1").Bool());
  struct Bad {
    Value in, param;
    std::string message;
  };
  // After the input and the parameter, elements are checked one at a time during the search. In
  // the last case "s0" doesn't match and 2 is no text, so the error comes before "s1" is reached.
  const std::vector<Bad> bad = {
      {5, "s1", "In value must be slice"},
      {sessions, 5, "Param value must be string"},
      {Value(), Value(), "In value must be slice"},  // the input is checked first
      {std::vector<int>{1}, "s1", "In value must be slice of strings"},
      {tmpl::List{Value("s0"), Value(2), Value("s1")}, "s1", "In value must be slice of strings"},
  };
  for (const auto& b : bad) {
    auto v = Apply("CommissionSessionIsAllowed", b.in, b.param);
    ASSERT_FALSE(v) << b.message;
    EXPECT_THAT(v, IsErrorMatching(HasSubstr(b.message)));
    EXPECT_THAT(v, IsErrorMatching(HasSubstr("filter:CommissionSessionIsAllowed")));
  }
  // An error ends the rendering.
  auto out = Render("a{{ s|CommissionSessionIsAllowed:1 }}b", {{"s", sessions}});
  ASSERT_FALSE(out);
  EXPECT_THAT(out, IsErrorMatching(HasSubstr("Param value must be string")));
}

TEST(ParseDate, Layouts) {
  using namespace std::chrono;
  struct Case {
    std::string text;
    sys_seconds want;
    std::int32_t offset;
    std::string zone;
  };
  // The wanted instants are in UTC, so the offset is taken off the written clock: 14:07:09 at
  // +0300 is 11:07:09, and at -0130 it is 15:37:09. The offset comes from the digits and the zone
  // is only a label, which is why the made-up XYZT is accepted. A date without a zone is read as
  // UTC with an empty zone name.
  const auto day = sys_days{2024y / March / 5};
  const std::vector<Case> cases = {
      {"2024-03-05 14:07:09 +0300 MSK", day + 11h + 7min + 9s, 10800, "MSK"},
      {"2024-03-05 14:07:09 -0130 XYZT", day + 15h + 37min + 9s, -5400, "XYZT"},
      {"2024-03-05 14:07:09 +0000 UTC", day + 14h + 7min + 9s, 0, "UTC"},
      {"05.03.2024 14:07:09", day + 14h + 7min + 9s, 0, ""},
      {"05.03.2024 14:07", day + 14h + 7min, 0, ""},
      {"05.03.2024", day, 0, ""},
      {"29.02.2024", sys_days{2024y / February / 29}, 0, ""},
  };
  for (const auto& c : cases) {
    auto t = server::filters::ParseDate(c.text);
    ASSERT_TRUE(t) << c.text;
    // The parsed instant is cut to whole seconds to match the type of the wanted value; the exact
    // fraction is compared in ReadsTheDefaultTextOfATime.
    EXPECT_EQ(time_point_cast<seconds>(t->at), c.want) << c.text;
    EXPECT_EQ(t->offset, c.offset) << c.text;
    EXPECT_EQ(t->zone, c.zone) << c.text;
  }
  // Parsing is strict: two-digit days, four-digit years and days that exist, so 29.02 is accepted
  // in 2024 but not in 2023. Hours stop at 23 and minutes at 59. A trailing space, a zone in small
  // letters, an offset with a colon or an offset without a zone name is refused.
  for (const std::string bad :
       {"", "2024-03-05", "05.03.24", "5.03.2024", "31.02.2024", "29.02.2023", "05.03.2024 24:00", "05.03.2024 14:60",
        "05.03.2024 14:07:09 ", "2024-03-05 14:07:09 +0300", "2024-03-05 14:07:09 +0300 msk",
        "2024-03-05 14:07:09 +03:00 MSK", "сегодня"}) {
    EXPECT_FALSE(server::filters::ParseDate(bad)) << bad;
  }
}

TEST(ParseDate, ReadsTheDefaultTextOfATime) {
  // A time printed in its default form, fraction included, reads back to the same instant.
  tmpl::Time t{std::chrono::sys_days{std::chrono::year{2023} / 12 / 31} + std::chrono::hours(23) +
                   std::chrono::nanoseconds(123456789),
               3 * 3600, "MSK"};
  const std::string text = tmpl::TimeString(t);
  auto back = server::filters::ParseDate(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->at, t.at);
  EXPECT_EQ(back->offset, t.offset);
}

TEST_F(Filters, ParseDateInTemplates) {
  // The layout is written as Go's reference time, not as a sample date. The zone prints as UTC
  // although ParseDate leaves its name empty for such input.
  EXPECT_EQ(MustRender(R"({{ "05.03.2024"|ParseDate|date:"02.01.2006 15:04 MST" }})"), "05.03.2024 00:00 UTC");
  // In a template, a text that can't be read as a date passes through unchanged, where the
  // ParseDate function reports a failure.
  EXPECT_EQ(MustRender(R"({{ "вчера"|ParseDate }})"), "вчера");
  const Value v = Must("ParseDate", "05.03.2024 10:00");
  EXPECT_TRUE(v.IsTime());
}

// One instant, each reader's clock: the user record's zone, a zone id, or the system zone.
TEST_F(Filters, TimesInTheReadersZone) {
  using namespace std::chrono;
  const char* saved = std::getenv(lib::hdates::kZoneVariable);
  // The text is copied because setenv may invalidate the pointer from getenv. The optional keeps
  // an unset variable apart from one set to an empty string, so each can be restored as it was.
  const std::optional<std::string> system = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv(lib::hdates::kZoneVariable, "Europe/Moscow", 1);
  lib::auth::User vladivostok;
  vladivostok.TimezoneID = 22;
  // 31.12.2026 21:46 UTC, carried with an offset of its own that must not matter.
  const tmpl::Time at{sys_days(2026y / December / 31) + 21h + 46min, -5 * 3600, "EST"};
  const tmpl::Context ctx = {{"t", at},
                             {"text", "2026-12-31T21:46:00Z"},
                             {"ekb", tmpl::Map{{"TimezoneID", 17}}},
                             {"user", Value::From(vladivostok)},
                             {"nobody", tmpl::Map{}}};
  struct Case {
    const char* source;
    const char* want;
  };
  // From 21:46 UTC, zone id 17 (+5) gives 02:46 and the user's id 22 (+10) gives 07:46, both on
  // the next day and in the next year, while id 14 (+2) gives 23:46 on the same day. With no
  // reader, or one without a TimezoneID, the system zone applies, here Moscow at 00:46. A text
  // without a zone is taken as UTC. Unreadable or missing input gives an empty string, unlike
  // ParseDate, which returns the text.
  const Case cases[] = {
      {"{{ t|UserTime:ekb }}", "01.01.2027 02:46"},
      {"{{ t|UserDate:ekb }}", "01.01.2027"},
      {"{{ t|UserTime:user }}", "01.01.2027 07:46"},
      {"{{ t|UserTime:14 }}", "31.12.2026 23:46"},
      {"{{ t|UserDate:14 }}", "31.12.2026"},
      {"{{ t|UserTime }}", "01.01.2027 00:46"},
      {"{{ t|UserTime:nobody }}", "01.01.2027 00:46"},
      {"{{ text|UserTime:ekb }}", "01.01.2027 02:46"},
      {"{{ \"31.12.2026 21:46\"|UserTime:15 }}", "01.01.2027 00:46"},
      {"{{ \"вчера\"|UserTime:15 }}", ""},
      {"{{ missing|UserTime:15 }}", ""},
  };
  // The checks here don't end the test when they fail, so the variable is still restored below. An
  // ASSERT in this loop would return early and leave Moscow set for later tests.
  for (const auto& c : cases) EXPECT_EQ(MustRender(c.source, ctx), c.want) << c.source;
  if (system)
    ::setenv(lib::hdates::kZoneVariable, system->c_str(), 1);
  else
    ::unsetenv(lib::hdates::kZoneVariable);
}

TEST_F(Filters, SetGlobalOutlivesLoopsBlocksAndReachesIncludes) {
  loader_->Add("part.html", "[{{ found }}]");
  const tmpl::Context ctx = {{"items", std::vector<int>{1, 2, 3}}, {"found", "before"}};
  // Only the pass with i == 2 assigns, so found becomes 20. That value must replace the "before"
  // from the context and be seen both after the loop and inside the included part.
  EXPECT_EQ(MustRender("{% for i in items %}{% if i == 2 %}{% setGlobal found = i * 10 %}{% endif %}{% endfor %}"
                       "{{ found }}{% include \"part.html\" %}",
                       ctx),
            "20[20]");
  // The engine's own "set" stays inside the loop; setGlobal does not.
  EXPECT_EQ(MustRender("{% for i in items %}{% set x = i %}{% endfor %}<{{ x }}>", ctx), "<>");
  EXPECT_EQ(MustRender("{% for i in items %}{% setGlobal x = i %}{% endfor %}<{{ x }}>", ctx), "<3>");
  // The right-hand side is a full expression, so filters run before the value is stored.
  EXPECT_EQ(MustRender("{% setGlobal s = \"a\"|Concat:\"b\" %}{{ s }}"), "ab");
}

TEST_F(Filters, SetGlobalParseAndRunErrors) {
  struct Case {
    std::string source, message;
  };
  const std::vector<Case> cases = {
      {"{% setGlobal %}", "Expected an identifier."},
      {"{% setGlobal 5 = 1 %}", "Expected an identifier."},
      {"{% setGlobal x 1 %}", "Expected '='."},
      {"{% setGlobal x = 1 2 %}", "Malformed 'set'-tag arguments."},
  };
  for (const auto& c : cases) {
    // These mistakes must be caught while parsing, so FromString is called directly and nothing is
    // executed.
    auto t = set_->FromString(c.source);
    ASSERT_FALSE(t) << c.source;
    EXPECT_THAT(t, IsErrorMatching(HasSubstr(c.message)));
  }
  // This source parses and fails only when run, because the parameter is a number. The list is
  // empty, so the parameter is checked even when there is nothing to search, and the tag passes
  // the error on instead of storing a value.
  auto out = Render("{% setGlobal x = s|CommissionSessionIsAllowed:1 %}{{ x }}", {{"s", std::vector<std::string>{}}});
  ASSERT_FALSE(out);
}

TEST(InitTags, AnnouncesItself) {
  testing::internal::CaptureStdout();
  // InitTags prints its notice when called and returns a function that does the registering later,
  // so only this call is captured.
  auto tags = server::filters::InitTags();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Done\n"), std::string::npos) << out;
  tmpl::Set set(std::make_shared<tmpl::MemoryLoader>());
  // The tag must be registered before the source is parsed, since the set has to know setGlobal by
  // then.
  tags(set);
  EXPECT_TRUE(set.FromString("{% setGlobal x = 1 %}{{ x }}"));
}

}  // namespace
