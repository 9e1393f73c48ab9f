/*
 * Supplies the functions that page templates call to format values, and the tag that sets a global
 * variable while a page renders. Two tables pair template names with functions, and the
 * registration functions at the end load them into a template set. A filter takes the piped value
 * and one parameter and returns a value or an error; many prefer a readable fallback text to an
 * error, so that one odd value does not stop the page. The date filters share a strict scanner and
 * parser, which turn text into an instant plus the offset it was written with.
 */
#include "server/filters/filters.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>

#include "bridge_messages/response/readable_states.h"
#include "bridge_messages/sb_ast/tender/readable_states.h"
#include "diverere/render/render.h"
#include "helper/numbers.h"
#include "lib/crypto/url/url.h"
#include "lib/hdates/hdates.h"
#include "lib/mail_links/tag.h"
#include "lib/procedure/states/states.h"
#include "lib/static/static.h"
#include "platform/logger/log.h"
#include "platform/tmpl/text.h"
#include "services/report/server/months.h"

namespace server::filters {
namespace {

using tmpl::Value;
using Out = base::Result<Value>;

constexpr std::string_view kNA = "N/A";
constexpr std::string_view kNotSent = "Отправка не производилась";
// A repeated text may not outgrow this; a page never needs more.
constexpr std::size_t kMaxRepeat = std::size_t{1} << 20;

Value Text(std::string_view s) { return Value::Text(std::string(s)); }

// Puts the raw value into the message, so an unknown status stays visible on the page.
std::string Unparsed(const Value& in) { return fmt::format("Не удалось разобрать статус {}", in.String()); }

Value NameOr(std::optional<std::string_view> name) { return Text(name.value_or(kNA)); }

// |n| without overflow for the most negative number.
std::uint64_t Magnitude(std::int64_t n) {
  // Negating the lowest value directly would overflow. Adding 1 first gives -(2^63 - 1), whose
  // negation fits, and the last 1 is added in unsigned arithmetic, giving 2^63.
  return n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
}

// Matters where size_t is narrower than 64 bits: a plain cast would wrap a huge count to a small
// one.
std::size_t Clamp(std::uint64_t n) {
  return n > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                     : static_cast<std::size_t>(n);
}

// "-" with parameter 4 gives 12 dashes. A zero or negative parameter, or an empty text, gives an
// empty text.
Out StrRepeat(const Value& in, const Value& param) {
  const std::int64_t n = param.Int();
  const std::string s = in.String();
  if (n <= 0 || s.empty()) return Text("");
  // Three times the parameter: the stored templates count on it.
  const std::uint64_t times = Magnitude(n);
  // The first test bounds times at 349525 before it enters the product in the second, and it must
  // stay first. The limit is in bytes, so a Cyrillic letter in UTF-8 counts as two.
  if (times > kMaxRepeat / 3 || s.size() * times * 3 > kMaxRepeat)
    return base::Fail("str_repeat: the result would exceed " + std::to_string(kMaxRepeat) + " bytes");
  std::string out;
  out.reserve(s.size() * times * 3);
  for (std::uint64_t i = 0; i < times * 3; ++i) out += s;
  return Value(std::move(out));
}

Out SmallMediumBusinesses(const Value& in, const Value&) {
  switch (in.Int()) {
    case 1:
      return Text("Малый бизнес");
    case 2:
      return Text("Средний бизнес");
    case 3:
      return Text("Не субъект МСП");
    default:
      return Text(kNA);
  }
}

base::Error CommissionError(std::string_view text) {
  return base::Error("[Error (where: filter:CommissionSessionIsAllowed)] " + std::string(text));
}

// Looks for the parameter in a list of strings; an empty list gives false. Elements are checked as
// they are reached, so one that is not a string is an error only if no match comes before it.
Out CommissionSessionIsAllowed(const Value& in, const Value& param) {
  if (!in.CanSlice()) return std::unexpected(CommissionError("In value must be slice"));
  if (!param.IsString()) return std::unexpected(CommissionError("Param value must be string"));
  const std::string_view p = param.Str();
  const std::size_t n = in.Len();
  for (std::size_t i = 0; i < n; ++i) {
    const Value e = in.Index(static_cast<std::int64_t>(i));
    if (!e.IsString()) return std::unexpected(CommissionError("In value must be slice of strings"));
    if (e.Str() == p) return Value(true);
  }
  return Value(false);
}

Out LotState(const Value& in, const Value&) {
  const std::string alias = in.String();
  const auto& names = lib::procedure::states::LotStatesNames();
  const auto it = names.find(alias);
  return it != names.end() ? Text(it->second) : Value(Unparsed(in));
}

// A known state gives a number and an unknown one gives a text, so a template comparing the result
// must expect both types.
Out LotStateColor(const Value& in, const Value&) {
  const std::string alias = in.String();
  const auto& colors = lib::procedure::states::LotStatesColor();
  const auto it = colors.find(alias);
  return it != colors.end() ? Value(static_cast<std::int64_t>(it->second)) : Value(Unparsed(in));
}

// Zero is answered before the lookup, so a label stored under 0 would never be shown.
Out IntegrationState(const Value& in, const std::map<std::int64_t, std::string>& labels) {
  const std::int64_t code = in.Int();
  if (code == 0) return Text(kNotSent);
  const auto it = labels.find(code);
  return it != labels.end() ? Text(it->second) : Value(Unparsed(in));
}

// Characters, not bytes: byte offsets of the first `count` characters of s.
std::size_t RuneOffset(std::string_view s, std::uint64_t count) { return tmpl::text::RuneOffset(s, Clamp(count)); }

// The sign picks the end to keep: for "абвгд", -2 gives "аб" and 2 gives "гд". Zero gives an empty
// text.
Out Substr(const Value& in, const Value& param) {
  const std::string s = in.String();
  const std::int64_t n = param.Int();
  if (n < 0) return Value(s.substr(0, RuneOffset(s, Magnitude(n))));
  const std::size_t runes = tmpl::text::RuneCount(s);
  const std::uint64_t keep = Magnitude(n);
  // Must come before the subtraction below, which is unsigned and would wrap when more characters
  // are asked for than the text has.
  if (keep >= runes) return Value(s);
  return Value(s.substr(RuneOffset(s, runes - keep)));
}

// The complement of Substr, dropping what that one keeps: for "абвгд", -2 gives "вгд" and 2 gives
// "абв". Zero leaves the text as it is.
Out SubstrTrim(const Value& in, const Value& param) {
  const std::string s = in.String();
  const std::int64_t n = param.Int();
  if (n < 0) return Value(s.substr(RuneOffset(s, Magnitude(n))));
  const std::size_t runes = tmpl::text::RuneCount(s);
  const std::uint64_t drop = Magnitude(n);
  if (drop >= runes) return Text("");
  return Value(s.substr(0, RuneOffset(s, runes - drop)));
}

// The parameter is a set of characters, not a prefix or suffix: "-+a-b+-" with "+-" gives "a-b".
// Characters inside the text stay, and an empty parameter cuts nothing.
Out Trim(const Value& in, const Value& param) {
  const std::string s = in.String();
  const std::string cut = param.String();
  std::unordered_set<char32_t> set;
  // DecodeRune moves i past the character it read, which is why the loop has no step of its own.
  for (std::size_t i = 0; i < cut.size();) set.insert(tmpl::text::DecodeRune(cut, i));
  // Character boundaries and the character at each.
  std::vector<std::pair<std::size_t, char32_t>> runes;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    runes.emplace_back(at, tmpl::text::DecodeRune(s, i));
  }
  std::size_t first = 0;
  while (first < runes.size() && set.contains(runes[first].second)) ++first;
  std::size_t last = runes.size();
  while (last > first && set.contains(runes[last - 1].second)) --last;
  // With every character cut, or an empty text, there is no first character to index below.
  if (first == last) return Text("");
  const std::size_t from = runes[first].first;
  // last is one past the final kept character. Where nothing was cut on the right it has no entry
  // in runes, so the end of the text is used.
  const std::size_t to = last < runes.size() ? runes[last].first : s.size();
  return Value(s.substr(from, to - from));
}

// Text in no known layout comes back unchanged, so the result is a time or a text and a template
// cannot count on a time.
Out ParseDateFilter(const Value& in, const Value&) {
  std::string s = in.String();
  if (auto t = ParseDate(s)) return Value(std::move(*t));
  return Value(std::move(s));
}

// The zone a filter's parameter names: a user record or map (its "TimezoneID"), a zone id, or
// nothing (the system zone).
lib::hdates::Zone ZoneOfParam(const Value& param) {
  if (param.IsRecord() || param.IsMap() || param.IsJson()) {
    // A record without the member is treated as zone id 0, the same as an absent setting.
    auto id = param.Member("TimezoneID");
    return lib::hdates::UserZone(id ? id->Int() : 0);
  }
  return lib::hdates::UserZone(param.Int());
}

// The moment a value stands for: a time, or a text in RFC 3339 or one of ParseDate's layouts.
std::optional<lib::sql::Date> MomentOf(const Value& in) {
  using namespace std::chrono;
  // Template times carry nanoseconds and the date type is built from microseconds, so finer digits
  // are dropped here.
  if (const tmpl::Time* t = in.AsTime()) return lib::sql::Date(time_point_cast<microseconds>(t->at), t->offset);
  if (!in.IsString() || in.Str().empty()) return std::nullopt;
  lib::sql::Date d;
  // The reader expects a JSON string, hence the added quotes.
  if (d.UnmarshalJSON(fmt::format("\"{}\"", in.Str()))) return d;
  if (auto t = ParseDate(in.Str())) return lib::sql::Date(time_point_cast<microseconds>(t->at), t->offset);
  return std::nullopt;
}

// The layout is a template argument, so each one yields a plain function with the filter signature
// that can go straight into the table. A value that stands for no moment gives an empty text, not
// an error.
template <std::string_view const& Layout>
Out InReadersZone(const Value& in, const Value& param) {
  auto at = MomentOf(in);
  if (!at) return Text("");
  return Text(lib::hdates::Format(*at, ZoneOfParam(param), Layout));
}

Out NumInWords(const Value& in, const Value& param) {
  const std::int64_t n = param.Int();
  // A number outside the range of int becomes 0, since a plain cast could turn it into some other
  // valid currency code.
  const int currency =
      n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max() ? 0 : static_cast<int>(n);
  auto words = helper::NumInWords(in.Float(), currency);
  // A failed conversion puts its error text on the page in place of the words; the filter itself
  // still succeeds.
  return Value(words ? std::move(*words) : words.error().Text());
}

// True for a template map and for a JSON object; a JSON array or scalar gives false.
Out IsMap(const Value& in, const Value&) {
  if (in.IsMap()) return Value(true);
  const auto* j = in.AsJson();
  return Value(j != nullptr && j->is_object());
}

Out ValueByIndex(const Value& in, const Value& param) {
  const std::int64_t n = param.Int();
  // A negative index into a text gives an empty text here; other cases are left to Index.
  if (in.IsString() && n < 0) return Text("");
  return in.Index(n);
}

// The part of a total that a tax of n percent makes up when the total already includes it: 20
// percent of an amount of 120 gives 20 * 120 / 120 = 20.
Out NDS(const Value& in, const Value& param) {
  const double n = static_cast<double>(param.Int());
  return Value(n * in.Float() / (n + 100));
}

// One number gives one month name; a list gives the names joined with ", " in the list's order,
// and an empty list gives an empty text.
Out RuMonth(const Value& in, const Value&) {
  using services::report::server::RuMonth;
  if (!in.CanSlice()) return Text(RuMonth(in.Int()));
  std::string out;
  const std::size_t n = in.Len();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out += RuMonth(in.Index(static_cast<std::int64_t>(i)).Int());
  }
  return Value(std::move(out));
}

// ---- dates ----

class Scanner {
 public:
  // The scanner keeps a view, so the text must outlive it. A failed Fixed may already have
  // consumed some digits; the parsers therefore give up at the first failure and start again with
  // a new scanner.
  explicit Scanner(std::string_view s) : s_(s) {}
  bool Done() const { return i_ == s_.size(); }
  bool Char(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Exactly n digits.
  std::optional<int> Fixed(int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (i_ >= s_.size() || !IsDigit(s_[i_])) return std::nullopt;
      v = v * 10 + (s_[i_++] - '0');
    }
    return v;
  }
  // One or two digits.
  std::optional<int> Short() {
    // Takes a second digit whenever there is one, so "9:05" reads 9 and "14:05" reads 14. The
    // range is not checked here but in Instant.
    if (i_ >= s_.size() || !IsDigit(s_[i_])) return std::nullopt;
    int v = s_[i_++] - '0';
    if (i_ < s_.size() && IsDigit(s_[i_])) v = v * 10 + (s_[i_++] - '0');
    return v;
  }
  // A fraction after the seconds, which a reader accepts even when the layout lacks it.
  std::int64_t Fraction() {
    // A separator with no digit after it is left unread, so the parser's next check rejects the
    // text.
    if (i_ + 1 >= s_.size() || (s_[i_] != '.' && s_[i_] != ',') || !IsDigit(s_[i_ + 1])) return 0;
    ++i_;
    std::int64_t ns = 0;
    int digits = 0;
    while (i_ < s_.size() && IsDigit(s_[i_])) {
      // Digits past the ninth are consumed but ignored: they must not stay in the input, and
      // adding them would exceed nanoseconds.
      if (digits < 9) {
        ns = ns * 10 + (s_[i_] - '0');
        ++digits;
      }
      ++i_;
    }
    // Scales short fractions up to nanoseconds: ".5" is read as 5 with one digit and becomes
    // 500000000.
    for (; digits < 9; ++digits) ns *= 10;
    return ns;
  }
  std::string_view Rest() const { return s_.substr(i_); }
  // n must not exceed the length of Rest, or the next call of Rest throws.
  void Skip(std::size_t n) { i_ += n; }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view s_;
  std::size_t i_ = 0;
};

// Length of a zone abbreviation at the start of s, by the rules Go's time.Parse uses.
std::size_t ZoneLength(std::string_view s) {
  // Zero means that no abbreviation was recognised, and ParseDefault then rejects the whole text.
  if (s.size() < 3) return 0;
  // These two contain lower-case letters, so the count of capitals below would miss them.
  if (s.size() >= 4 && (s.substr(0, 4) == "ChST" || s.substr(0, 4) == "MeST")) return 4;
  if (s.substr(0, 3) == "GMT") {
    // "GMT" optionally followed by a signed hour offset.
    std::size_t n = 3;
    if (n < s.size() && (s[n] == '+' || s[n] == '-')) {
      std::size_t k = n + 1;
      while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
      // The offset counts only with one or two digits: "GMT+3" gives 5, while "GMT+123" gives 3
      // and leaves a rest that makes ParseDefault fail.
      if (k > n + 1 && k - n - 1 <= 2) n = k;
    }
    return n;
  }
  // A zone without a name is written as its numeric offset: "+03" gives 3.
  if (s[0] == '+' || s[0] == '-') {
    std::size_t k = 1;
    while (k < s.size() && k <= 2 && s[k] >= '0' && s[k] <= '9') ++k;
    return k > 1 ? k : 0;
  }
  // Counting up to six lets a run longer than five be told apart and rejected. "MSK" gives 3 and
  // "CEST" gives 4, while "ABCD" gives 0 because its fourth letter is not T.
  std::size_t upper = 0;
  while (upper < 6 && upper < s.size() && s[upper] >= 'A' && s[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return (s[3] == 'T' || s.substr(0, 4) == "WITA") ? 4 : 0;
    case 5:
      return s[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

// Holds numbers as they were read, with no range check; only Instant decides whether they form a
// real moment.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
};

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> Instant(const Fields& f) {
  using namespace std::chrono;
  // The month is checked here, as are the clock fields, because the additions below would silently
  // carry an hour of 25 into the next day. A leap second, 60, is rejected too.
  if (f.month < 1 || f.month > 12 || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
  // Catches days the month does not have, such as day 0 or 30 February.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd) + hours(f.hour) + minutes(f.minute) + seconds(f.second) + nanoseconds(f.nanos);
}

// "2006-01-02 15:04:05 -0700 MST"
std::optional<tmpl::Time> ParseDefault(std::string_view text) {
  Scanner sc(text);
  Fields f;
  auto y = sc.Fixed(4);
  if (!y || !sc.Char('-')) return std::nullopt;
  auto mo = sc.Fixed(2);
  if (!mo || !sc.Char('-')) return std::nullopt;
  auto d = sc.Fixed(2);
  if (!d || !sc.Char(' ')) return std::nullopt;
  auto h = sc.Short();
  if (!h || !sc.Char(':')) return std::nullopt;
  auto mi = sc.Fixed(2);
  if (!mi || !sc.Char(':')) return std::nullopt;
  auto se = sc.Fixed(2);
  if (!se) return std::nullopt;
  // The fraction follows the seconds directly, so it must be read here, before the space ahead of
  // the offset is expected.
  f = Fields{*y, *mo, *d, *h, *mi, *se, sc.Fraction()};
  if (!sc.Char(' ')) return std::nullopt;
  int sign = 0;
  if (sc.Char('+'))
    sign = 1;
  else if (sc.Char('-'))
    sign = -1;
  else
    return std::nullopt;
  auto oh = sc.Fixed(2);
  // The minutes are read only after the hours succeeded, and the hours must have both digits:
  // "+0300" passes and "+3:00" does not.
  auto om = oh ? sc.Fixed(2) : std::nullopt;
  if (!oh || !om || *oh > 24 || *om > 60 || !sc.Char(' ')) return std::nullopt;
  const std::size_t zl = ZoneLength(sc.Rest());
  if (zl == 0) return std::nullopt;
  std::string zone(sc.Rest().substr(0, zl));
  sc.Skip(zl);
  if (!sc.Done()) return std::nullopt;
  auto local = Instant(f);
  if (!local) return std::nullopt;
  const std::int32_t offset = sign * (*oh * 3600 + *om * 60);
  // The text gives local time, so the offset is subtracted to get the instant: "2024-03-05
  // 14:30:00 +0300 MSK" has offset 10800 and becomes 11:30 UTC. The offset and zone name are kept
  // beside it.
  return tmpl::Time{*local - std::chrono::seconds(offset), offset, std::move(zone)};
}

// "02.01.2006" with an optional " 15:04" or " 15:04:05", in UTC.
std::optional<tmpl::Time> ParseDotted(std::string_view text, int parts) {
  Scanner sc(text);
  Fields f;
  auto d = sc.Fixed(2);
  if (!d || !sc.Char('.')) return std::nullopt;
  auto mo = sc.Fixed(2);
  if (!mo || !sc.Char('.')) return std::nullopt;
  auto y = sc.Fixed(4);
  if (!y) return std::nullopt;
  f.year = *y;
  f.month = *mo;
  f.day = *d;
  // parts is 1 for the date alone, 2 with hours and minutes, 3 with seconds. The hour may have one
  // digit, but the day, month and minutes need two.
  if (parts >= 2) {
    if (!sc.Char(' ')) return std::nullopt;
    auto h = sc.Short();
    if (!h || !sc.Char(':')) return std::nullopt;
    auto mi = sc.Fixed(2);
    if (!mi) return std::nullopt;
    f.hour = *h;
    f.minute = *mi;
    if (parts == 3) {
      if (!sc.Char(':')) return std::nullopt;
      auto se = sc.Fixed(2);
      if (!se) return std::nullopt;
      f.second = *se;
      f.nanos = sc.Fraction();
    }
  }
  // Leftover text is a failure, so a call matches only its own layout: "05.03.2024 10:15" fails
  // with parts 1 and 3 and passes with 2.
  if (!sc.Done()) return std::nullopt;
  auto at = Instant(f);
  if (!at) return std::nullopt;
  return tmpl::Time{*at, 0, {}};
}

}  // namespace

// At most one layout fits a given text, so the order of the attempts does not change the result.
// Surrounding spaces are not skipped and make all of them fail.
std::optional<tmpl::Time> ParseDate(std::string_view text) {
  if (auto t = ParseDefault(text)) return t;
  if (auto t = ParseDotted(text, 3)) return t;
  if (auto t = ParseDotted(text, 2)) return t;
  return ParseDotted(text, 1);
}

// The scrambler is copied into the EncryptURL function, so the table stays valid after the
// caller's ids is gone. The names are what templates refer to, so renaming one breaks the
// templates using it.
std::vector<std::pair<std::string_view, tmpl::FilterFunc>> Table(const lib::crypto::url::Scrambler& ids) {
  return {
      {"EncryptURL", [ids](const Value& in, const Value&) -> Out { return Value(ids.EncryptURL(in.String())); }},
      {"str_repeat", StrRepeat},
      {"Timezone", [](const Value& in, const Value&) -> Out { return NameOr(lib::static_::TimeZoneName(in.Int())); }},
      {"SmallMediumBusinesses", SmallMediumBusinesses},
      {"ConfigurationProperty",
       [](const Value& in, const Value&) -> Out { return NameOr(lib::static_::ConfigurationPropertyName(in.Int())); }},
      {"LegalForm", [](const Value& in, const Value&) -> Out { return NameOr(lib::static_::LegalFormName(in.Int())); }},
      {"CommissionSessionIsAllowed", CommissionSessionIsAllowed},
      {"Concat", [](const Value& in, const Value& param) -> Out { return Value(in.String() + param.String()); }},
      {"LotState", LotState},
      {"LotStateColor", LotStateColor},
      {"EisState",
       [](const Value& in, const Value&) { return IntegrationState(in, bridge_messages::response::ReadableStates()); }},
      {"SbAstState",
       [](const Value& in, const Value&) {
         return IntegrationState(in, bridge_messages::sb_ast::tender::ReadableStates());
       }},
      {"Substr", Substr},
      {"SubstrTrim", SubstrTrim},
      {"Trim", Trim},
      {"ParseDate", ParseDateFilter},
      {"NumInWords", NumInWords},
      {"FormatFloat", [](const Value& in, const Value&) -> Out { return Value(helper::FormatNumber(in.String())); }},
      {"IsMap", IsMap},
      {"ValueByIndex", ValueByIndex},
      {"NDS", NDS},
      {"RuMonth", RuMonth},
  };
}

// These two take the reader, or his zone id, as the parameter and show the moment in that zone.
std::vector<std::pair<std::string_view, tmpl::FilterFunc>> TimeTable() {
  return {
      {"UserTime", InReadersZone<lib::hdates::kDayTime>},
      {"UserDate", InReadersZone<lib::hdates::kDay>},
  };
}

void RegisterFilters(tmpl::Set& set, const lib::crypto::url::Scrambler& ids) {
  // The table is a temporary that lives until the loop ends, so its functions can be moved out;
  // the names are copied into strings.
  for (auto& [name, fn] : Table(ids)) set.RegisterFilter(std::string(name), std::move(fn));
  for (auto& [name, fn] : TimeTable()) set.RegisterFilter(std::string(name), std::move(fn));
}

void RegisterTags(tmpl::Set& set) {
  set.RegisterTag("setGlobal", TagSetGlobalParser);
  // The page set reads the mail templates too; only the task notices' set writes their links.
  lib::mail_links::RegisterTagWithoutLinks(set);
}

// The returned function owns its scrambler, because it may run after this call has ended.
diverere::render::TemplateSet::Extension Filters(lib::crypto::url::Scrambler ids) {
  return [ids = std::move(ids)](tmpl::Set& set) { RegisterFilters(set, ids); };
}

// Nothing is registered here: the log lines are written at once, while the tags are added when the
// returned function is called on a set.
diverere::render::TemplateSet::Extension InitTags() {
  logger::Stdout("Init template tags...");
  logger::Stdout("Done");
  return RegisterTags;
}

// The expression is evaluated first, so on an error the global keeps its former value.
base::Result<> TagSetGlobalNode::Render(tmpl::Renderer& r) const {
  auto v = expr_.Evaluate(r);
  if (!v) return std::unexpected(v.error());
  r.SetGlobal(name_, std::move(*v));
  return {};
}

// Parses a name, "=" and one expression, as in setGlobal total = price. Anything after the
// expression is an error, so a mistyped tag is reported when the template is parsed.
base::Result<std::unique_ptr<tmpl::Node>> TagSetGlobalParser(tmpl::Parser& p) {
  auto name = p.Identifier();
  if (!name) return std::unexpected(p.Error("Expected an identifier."));
  if (!p.Match("=")) return std::unexpected(p.Error("Expected '='."));
  auto expr = p.Expression();
  if (!expr) return std::unexpected(expr.error());
  if (!p.AtEnd()) return std::unexpected(p.Error("Malformed 'set'-tag arguments."));
  return std::make_unique<TagSetGlobalNode>(std::move(*name), std::move(*expr));
}

}  // namespace server::filters
