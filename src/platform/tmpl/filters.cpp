// The built-in filters, after Django's (and pongo2's where they differ in types).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/base/hex.h"
#include "platform/json/writer.h"
#include "platform/tmpl/gotime.h"
#include "platform/tmpl/internal.h"
#include "platform/tmpl/text.h"

namespace tmpl::internal {

namespace {

using R = base::Result<Value>;

// No filter makes a text larger than this; repeated growth (add in a loop) stops here.
constexpr std::size_t kMaxText = std::size_t{16} << 20;
// Widths of center, ljust, rjust and printf verbs.
constexpr std::int64_t kMaxWidth = 1 << 16;

// Join, Add and StringFormat fail with this once their text passes kMaxText; Date fails with it
// for an overlong layout.
R TooLong() { return base::Fail("filter result too long"); }

// Leaves the safe flag at its default. Filters that must set it call Value::Text with a second
// argument, or Value::Safe.
Value Text(std::string s) { return Value::Text(std::move(s)); }

// Splits on the bytes each DecodeRune call consumes, so "aé" gives pieces of one and two bytes.
// The views point into s, which must outlive the result.
std::vector<std::string_view> Runes(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    text::DecodeRune(s, i);
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Leading, trailing and repeated spaces give no empty words: " a  b " yields "a" and "b". As with
// Runes, the views are valid only while s is.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    char32_t r = text::DecodeRune(s, j);
    if (text::IsSpace(r)) {
      i = j;
      continue;
    }
    const std::size_t start = i;
    i = j;
    while (i < s.size()) {
      // Decoding moves a copy of the position, so on a space i still marks the end of the word and
      // the outer loop skips the space.
      std::size_t k = i;
      if (text::IsSpace(text::DecodeRune(s, k))) break;
      i = k;
    }
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Elements of a list, JSON array or text (characters); nullopt for anything else.
std::optional<List> Elements(const Value& v) {
  if (const List* l = v.AsList()) return *l;
  if (v.IsString()) {
    List out;
    // Each piece is copied into its own string because the views from Runes would not outlive v.
    for (auto r : Runes(v.Str())) out.push_back(Text(std::string(r)));
    return out;
  }
  if (const auto* j = v.AsJson(); j != nullptr && j->is_array()) {
    List out;
    for (std::size_t i = 0; i < j->size(); ++i) out.push_back(v.Index(static_cast<std::int64_t>(i)));
    return out;
  }
  return std::nullopt;
}

// Text keeps its content and gains the flag; any other kind turns into its printed text.
R Safe(const Value& in, const Value&, const FilterEnv&) {
  if (in.IsString()) return in.WithSafe(true);
  return Value::Safe(in.String());
}

// Safe input passes through, so escaping twice is avoided. ForceEscape has no such test and turns
// "&amp;" into "&amp;amp;".
R EscapeFilter(const Value& in, const Value&, const FilterEnv&) {
  if (in.IsSafe()) return in;
  return Value::Safe(Escape(in.String()));
}

R ForceEscape(const Value& in, const Value&, const FilterEnv&) { return Value::Safe(Escape(in.String())); }

R EscapeJs(const Value& in, const Value&, const FilterEnv&) {
  const std::string s = in.String();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t r = text::DecodeRune(s, i);
    if (r < 0x20 || r == '\\' || r == '\'' || r == '"' || r == '>' || r == '<' || r == '&' || r == '=' || r == '-' ||
        r == ';' || r == '`' || r == 0x2028 || r == 0x2029) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r));
      out += buf;
    } else {
      text::AppendRune(out, r);
    }
  }
  return Text(std::move(out));
}

// Tests truth, so any falsy input gives way to p, while DefaultIfNone replaces nil alone.
R Default(const Value& in, const Value& p, const FilterEnv&) { return in.Truth() ? in : p; }
R DefaultIfNone(const Value& in, const Value& p, const FilterEnv&) { return in.IsNil() ? p : in; }
R Length(const Value& in, const Value&, const FilterEnv&) { return Value(static_cast<std::int64_t>(in.Len())); }
R LengthIs(const Value& in, const Value& p, const FilterEnv&) {
  return Value(static_cast<std::int64_t>(in.Len()) == p.Int());
}

R Join(const Value& in, const Value& p, const FilterEnv& env) {
  auto items = Elements(in);
  // Input that has no elements is handed back unchanged, not reported as an error.
  if (!items) return in;
  const std::string sep = p.String();
  std::string out;
  bool first = true;
  for (const auto& e : *items) {
    if (!first) {
      // Separator and elements are escaped one by one, since each carries its own safe flag: a
      // safe "<br>" separator stays mark-up between escaped elements.
      if (env.autoescape && !p.IsSafe())
        AppendEscaped(out, sep);
      else
        out += sep;
    }
    first = false;
    if (env.autoescape && !e.IsSafe())
      AppendEscaped(out, e.String());
    else
      e.AppendString(out);
    // Checked after each element, so the text can pass the limit by no more than one separator and
    // one element before the filter fails.
    if (out.size() > kMaxText) return TooLong();
  }
  // With autoescape on, every unsafe piece has been escaped above, so the whole is marked safe to
  // stop a second escaping. With it off nothing was escaped and the flag stays unset.
  return Value::Text(std::move(out), env.autoescape);
}

R Date(const Value& in, const Value& p, const FilterEnv&) {
  const Time* t = in.AsTime();
  // Anything that is not a time gives empty text, not an error.
  if (t == nullptr) return Text("");
  // The layout is written as Go's reference time, and a nil parameter selects full date and time.
  const std::string layout = p.IsNil() ? std::string("2006-01-02 15:04:05") : p.String();
  if (layout.size() > 4096) return TooLong();
  return Text(FormatTime(*t, layout));
}

// A text is read in place; other kinds through their printed form.
R Upper(const Value& in, const Value&, const FilterEnv&) {
  return Text(in.IsString() ? text::Upper(in.Str()) : text::Upper(in.String()));
}
R Lower(const Value& in, const Value&, const FilterEnv&) {
  return Text(in.IsString() ? text::Lower(in.Str()) : text::Lower(in.String()));
}

// upper and lower of a text written in one pass, escaped on the way: case mapping keeps
// every character in or out of ASCII, so only ASCII characters can need escaping.
template <char32_t (*Case)(char32_t)>
bool WriteCased(const Value& in, const Value&, bool escape, std::string& out) {
  // False is returned before anything is written, so out is untouched for values that are not
  // text.
  if (!in.IsString()) return false;
  const std::string_view s = in.Str();
  char buf[256];
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Room for the longest piece: an escape of 6 bytes or a character of 4.
    if (n > sizeof buf - 8) {
      // Flushing once n passes 248 leaves at least 8 free bytes for the piece written next, so the
      // writes below need no check of their own.
      out.append(buf, n);
      n = 0;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Two-byte characters (Cyrillic) decoded here; every other through DecodeRune.
      if (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
        // Joins five bits of the lead byte and six of the next: D1 8F gives 0x440 | 0x0F = 0x44F,
        // which upper-cases to 0x42F. Lead bytes C0 and C1 are left out of the test because they
        // occur only in overlong forms.
        const char32_t r = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        i += 2;
        n += text::EncodeRune(Case(r), buf + n);
      } else {
        // Longer characters and malformed bytes come here, and DecodeRune moves i forward.
        n += text::EncodeRune(Case(text::DecodeRune(s, i)), buf + n);
      }
      continue;
    }
    ++i;
    const auto m = static_cast<char>(Case(c));
    const std::string_view rep = escape ? HtmlEntity(m) : std::string_view();
    // An empty entity means the character goes out as it is, either because escape is off or
    // because HtmlEntity has nothing for it.
    if (rep.empty()) {
      buf[n++] = m;
    } else {
      std::memcpy(buf + n, rep.data(), rep.size());
      n += rep.size();
    }
  }
  // Writes what is left since the last flush.
  out.append(buf, n);
  return true;
}

R Title(const Value& in, const Value&, const FilterEnv&) {
  const std::string s = in.String();
  std::string out;
  out.reserve(s.size());
  // A word starts after anything but a letter or digit; after an apostrophe only when the
  // letter before it is upper-case ("O'Neil"), so that "it's" stays "It's".
  char32_t prev = ' ', last_out = ' ';  // last_out skips apostrophes
  for (std::size_t i = 0; i < s.size();) {
    const char32_t r = text::DecodeRune(s, i);
    // True when last_out is a lower-case letter. It looks at the written character, not the one
    // read: in "o'neil" the written letter is 'O', so the n after the apostrophe becomes 'N'; in
    // "IT'S" the T was written as 't', so the S becomes 's'.
    const bool lower_before = text::ToUpper(last_out) != last_out;
    const bool in_word = text::IsLetterOrDigit(prev) || (prev == '\'' && lower_before);
    const char32_t mapped = in_word ? text::ToLower(r) : text::ToUpper(r);
    text::AppendRune(out, mapped);
    if (r != '\'') last_out = mapped;
    prev = r;
  }
  return Text(std::move(out));
}

R Capfirst(const Value& in, const Value&, const FilterEnv&) {
  const std::string s = in.String();
  // DecodeRune below needs at least one byte to read.
  if (s.empty()) return Text("");
  std::size_t i = 0;
  const char32_t r = text::DecodeRune(s, i);
  std::string out;
  text::AppendRune(out, text::ToUpper(r));
  // i now stands after the first character, and the rest is copied without any case change.
  out.append(s, i);
  return Text(std::move(out));
}

R TruncateChars(const Value& in, const Value& p, const FilterEnv&) {
  const std::string s = in.String();
  const std::int64_t n = p.Int();
  // Must come before the casts to size_t, where a negative count would turn into a huge one.
  if (n <= 0) return Text("");
  if (text::RuneCount(s) <= static_cast<std::size_t>(n)) return Text(s);
  // The ellipsis counts as one of the n characters: "abcdef" with 4 gives "abc…", and with 1 only
  // "…".
  std::string out = s.substr(0, text::RuneOffset(s, static_cast<std::size_t>(n - 1)));
  out += "…";
  return Text(std::move(out));
}

R TruncateWords(const Value& in, const Value& p, const FilterEnv&) {
  const std::string s = in.String();
  const std::int64_t n = p.Int();
  if (n <= 0) return Text("");
  const auto words = Words(s);
  std::string out;
  const std::size_t keep = std::min(words.size(), static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < keep; ++i) {
    // Words are joined with one space, so runs of white space collapse even when no word is
    // dropped: "a  b c" with 2 gives "a b …".
    if (i > 0) out += ' ';
    out += words[i];
  }
  // Unlike in TruncateChars, the ellipsis comes on top of the n words.
  if (words.size() > keep) out += " …";
  return Text(std::move(out));
}

// Accepts numbers and text that parses as one; returns false for the rest, which FloatFormat
// prints as empty text and Pluralize goes on to treat by length.
bool NumberOf(const Value& v, double& out) {
  if (v.IsNumber()) {
    out = v.Float();
    return true;
  }
  if (v.IsString()) return text::ParseFloat(v.Str(), out);
  return false;
}

// The digits of |v| rounded half up at the given number of fraction digits, as Django
// rounds the shortest decimal form of the number: integer and fraction digits side by side
// in buf, the last `digits` of them the fraction.
using RoundBuffer = std::array<char, 1 + 400 + 64>;
// Needs a finite v and digits from 0 to 64, which AppendFloatFormat ensures; more digits would run
// past the padding room. The result is a view into buf, so buf must outlive it. Example: 1.005 at
// 2 digits is held as "1.005", the dropped '5' rounds up, and "100" becomes "101", that is 1.01.
// Rounding the exact binary value, slightly below 1.005, would give 1.00.
std::string_view RoundHalfUpDigits(RoundBuffer& buf, double v, int digits) {
  // The shortest fixed text of |v| (at most 330 characters for a double), rounded on its
  // decimal digits in one buffer: a place in front for a carry, room behind for the padding.
  char* const first = buf.data() + 1;
  char* end = first;
  if (auto res = std::to_chars(first, first + 400, std::fabs(v), std::chars_format::fixed); res.ec == std::errc())
    end = res.ptr;
  else
    *end++ = '0';
  char* const dot = std::find(first, end, '.');
  const auto d = static_cast<std::size_t>(digits);
  const std::size_t fraction = dot == end ? 0 : static_cast<std::size_t>(end - dot - 1);
  // Only the first dropped digit decides. The digits are those of the magnitude, so a negative
  // half moves away from zero: -2.5 at 0 digits gives "3" here and "-3" in the final text.
  const bool round_up = fraction > d && dot[1 + d] >= '5';
  // The integer digits and the first d fraction digits side by side, short ones padded with 0.
  if (dot != end) std::memmove(dot, dot + 1, std::min(fraction, d));
  // 1.5 at 3 digits becomes "1500". For a number without a dot, dot equals end and the zeros
  // follow the integer digits.
  if (fraction < d) std::memset(dot + fraction, '0', d - fraction);
  char* all = first;
  char* const all_end = dot + d;
  bool up = round_up;
  // Carries from the last kept digit to the left: each 9 turns into 0 and passes the carry on, and
  // the first other digit absorbs it.
  for (char* c = all_end; up && c-- != all;) {
    if (*c == '9') {
      *c = '0';
    } else {
      ++*c;
      up = false;
    }
  }
  // The carry ran through every digit, so a new leading 1 takes the spare place in front: 9.99 at
  // 1 digit goes from "99" to "100", that is 10.0.
  if (up) *--all = '1';
  return {all, static_cast<std::size_t>(all_end - all)};
}

// floatformat's text appended to out.
void AppendFloatFormat(std::string& out, const Value& in, const Value& p) {
  double v = 0;
  // Input that is not a number appends nothing, so the filter gives empty text.
  if (!NumberOf(in, v)) return;
  if (!std::isfinite(v)) {
    out += text::FloatText(v);
    return;
  }
  // Without a parameter the filter behaves as with -1: one fraction digit, dropped for whole
  // numbers.
  std::int64_t digits = p.IsNil() ? -1 : p.Int();
  // The bound of 64 matches the padding room in RoundBuffer and also keeps the negation below from
  // overflowing.
  digits = std::clamp<std::int64_t>(digits, -64, 64);
  int places = static_cast<int>(digits < 0 ? -digits : digits);
  // A negative count means "only if there is a fraction": with -3, 34.0 gives "34" and 34.26 gives
  // "34.260".
  if (digits < 0 && v == std::trunc(v)) places = 0;
  RoundBuffer buf;
  const std::string_view all = RoundHalfUpDigits(buf, v, places);
  const auto d = static_cast<std::size_t>(places);
  // No "-0" and no "-0.00": a value that rounds to zero has no sign.
  if (v < 0 && all.find_first_not_of('0') != std::string_view::npos) out += '-';
  // Splits the joined digits: 0.5 at 1 digit comes back as "05", which makes "0", then '.', then
  // "5". The integer part has at least one digit.
  out.append(all.substr(0, all.size() - d));
  if (d > 0) {
    out += '.';
    out.append(all.substr(all.size() - d));
  }
}

R FloatFormat(const Value& in, const Value& p, const FilterEnv&) {
  std::string out;
  AppendFloatFormat(out, in, p);
  return Text(std::move(out));
}

// The text holds digits, '.', '-', "NaN" and "Inf" only: escaping leaves it as it is.
bool WriteFloatFormat(const Value& in, const Value& p, bool, std::string& out) {
  // Shares AppendFloatFormat with FloatFormat so both paths give the same text. It reports success
  // even when nothing was appended, as empty text is the right result for a non-number.
  AppendFloatFormat(out, in, p);
  return true;
}

R Add(const Value& in, const Value& p, const FilterEnv&) {
  if (in.IsNumber() && p.IsNumber()) {
    if (in.IsFloat() || p.IsFloat()) return Value(in.Float() + p.Float());
    // Adding as unsigned makes an overflow wrap round, where signed addition would be undefined:
    // the largest integer plus 1 gives the smallest.
    return Value(static_cast<std::int64_t>(static_cast<std::uint64_t>(in.Int()) + static_cast<std::uint64_t>(p.Int())));
  }
  // If either side is not a number, both are joined as printed text: "5" and 3 give "53".
  std::string out = in.String();
  const std::string tail = p.String();
  if (out.size() + tail.size() > kMaxText) return TooLong();
  out += tail;
  // Two pieces of safe mark-up joined are still safe mark-up.
  return Value::Text(std::move(out), in.IsSafe() && p.IsSafe());
}

R Cut(const Value& in, const Value& p, const FilterEnv&) {
  std::string s = in.String();
  const std::string what = p.String();
  // An empty pattern is skipped because find would match it at the same place for ever and start
  // would never move.
  if (!what.empty()) {
    std::string out;
    std::size_t start = 0;
    // Matches are taken from left to right in one pass, and text brought together by a removal is
    // not searched again: cutting "ab" from "aabb" leaves "ab".
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, start)) {
      out.append(s, start, at - start);
      start = at + what.size();
    }
    out.append(s, start);
    s = std::move(out);
  }
  // Cutting ';' would break entities such as "&lt;" apart, so that result loses the safe flag.
  return Value::Text(std::move(s), in.IsSafe() && what != ";");
}

// Turns "\r\n" and a lone "\r" into "\n", so the two line break filters need to look for one
// character only.
std::string NormalizeNewlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Escapes line by line because the <br> tags put in between must stay mark-up. A final newline
// still gives a tag: "a\n" becomes "a<br>".
void AppendWithBreaks(std::string& out, std::string_view s, bool escape) {
  std::size_t start = 0;
  for (std::size_t at = s.find('\n'); at != std::string_view::npos; at = s.find('\n', start)) {
    if (escape)
      AppendEscaped(out, s.substr(start, at - start));
    else
      out += s.substr(start, at - start);
    out += "<br>";
    start = at + 1;
  }
  if (escape)
    AppendEscaped(out, s.substr(start));
  else
    out += s.substr(start);
}

R LineBreaksBr(const Value& in, const Value&, const FilterEnv& env) {
  const std::string s = NormalizeNewlines(in.String());
  std::string out;
  AppendWithBreaks(out, s, env.autoescape && !in.IsSafe());
  // The result is marked safe so that the added tags are not escaped later; the input's own text
  // was escaped above if autoescape asks for it and it was not already safe.
  return Value::Safe(std::move(out));
}

R LineBreaks(const Value& in, const Value&, const FilterEnv& env) {
  const std::string s = NormalizeNewlines(in.String());
  const bool escape = env.autoescape && !in.IsSafe();
  std::string out;
  std::size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    // Two or more newlines end a paragraph and a single one inside it becomes <br>: "a\nb\n\n\nc"
    // gives "<p>a<br>b</p>", a blank line and "<p>c</p>".
    std::size_t end = s.find("\n\n", i);
    if (end == std::string::npos) end = s.size();
    // Text that starts with a blank line has end == i here, and no empty paragraph is written for
    // it.
    if (end > i) {
      if (!first) out += "\n\n";
      first = false;
      out += "<p>";
      AppendWithBreaks(out, std::string_view(s).substr(i, end - i), escape);
      out += "</p>";
    }
    // Skipping the whole run of newlines absorbs extra blank lines and moves i forward even when
    // no paragraph was written.
    i = end;
    while (i < s.size() && s[i] == '\n') ++i;
  }
  return Value::Safe(std::move(out));
}

// Works on bytes, so "é" becomes "%C3%A9". Zero bytes and bytes from 0x80 up are encoded even if
// keep holds them.
std::string Quote(std::string_view s, std::string_view keep) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~' || (c < 0x80 && c != 0 && keep.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      out += '%';
      base::AppendHex(out, c, /*upper=*/true);
    }
  }
  return out;
}

R UrlEncode(const Value& in, const Value& p, const FilterEnv&) {
  // Slashes survive by default. An empty parameter keeps no extra characters, so "a/b" becomes
  // "a%2Fb".
  return Text(Quote(in.String(), p.IsNil() ? std::string("/") : p.String()));
}

R IriEncode(const Value& in, const Value&, const FilterEnv&) {
  // '%' is among the kept characters, so escapes already in the address, such as "%20", are not
  // encoded again.
  return Text(Quote(in.String(), "/#%[]=:;$&()+,!?*@'~"));
}

R YesNo(const Value& in, const Value& p, const FilterEnv&) {
  const std::string arg = p.IsNil() ? std::string("yes,no,maybe") : p.String();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = arg.find(',', start);
    parts.push_back(arg.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  // A parameter without a comma names no choice, and the input comes back unchanged.
  if (parts.size() < 2) return in;
  // Nil takes the third word, or the "no" word if there are only two. Words after the third are
  // ignored.
  if (in.IsNil()) return Text(parts.size() > 2 ? parts[2] : parts[1]);
  return Text(in.Truth() ? parts[0] : parts[1]);
}

R First(const Value& in, const Value&, const FilterEnv&) {
  // Empty text gives empty text and does not reach Index.
  if (in.IsString()) return in.Len() > 0 ? in.Index(0) : Text("");
  return in.Index(0);
}

R Last(const Value& in, const Value&, const FilterEnv&) {
  const std::size_t n = in.Len();
  // The test for zero must come before n - 1, which would wrap round. Text gives empty text here
  // and other kinds a default Value.
  if (n == 0 || !in.CanSlice()) return in.IsString() ? Text("") : Value();
  return in.Index(static_cast<std::int64_t>(n - 1));
}

// Python's slice "start:stop:step" over n elements.
std::vector<std::size_t> SliceIndexes(std::string_view spec, std::size_t n) {
  // An unset bound differs from 0: it takes a default that depends on the direction of the step.
  std::optional<std::int64_t> bounds[3];
  std::size_t field = 0;
  std::size_t start = 0;
  // Runs one place past the end so that the last field is closed without a colon. Fields after the
  // third are ignored.
  for (std::size_t i = 0; i <= spec.size() && field < 3; ++i) {
    if (i < spec.size() && spec[i] != ':') continue;
    const std::string part(spec.substr(start, i - start));
    if (!part.empty()) bounds[field] = Value(part).Int();
    ++field;
    start = i + 1;
  }
  std::vector<std::size_t> out;
  const auto size = static_cast<std::int64_t>(n);
  const std::int64_t step = bounds[2].value_or(1);
  // A step of 0 selects nothing; the loops below would never end with it.
  if (step == 0) return out;
  // Negative bounds count from the end, and those out of range stop at the edge for the direction.
  // Over 5 elements "-3:" gives lo = 2, hi = 5. A missing bound returns def at once, since the
  // backward default of -1 means "before the first element" and must not be read as counting from
  // the end.
  auto clamp = [&](std::optional<std::int64_t> b, std::int64_t def) {
    if (!b) return def;
    std::int64_t v = *b;
    if (v < 0) v = v < -size ? (step > 0 ? 0 : -1) : v + size;
    if (v >= size) v = step > 0 ? size : size - 1;
    return v;
  };
  if (step > 0) {
    const std::int64_t lo = clamp(bounds[0], 0);
    // A spec with no colon sets just the lower bound: "2" over 5 elements gives 2, 3, 4.
    const std::int64_t hi = clamp(field > 1 ? bounds[1] : std::optional<std::int64_t>(), size);
    for (std::int64_t i = lo; i < hi; i += step) out.push_back(static_cast<std::size_t>(i));
  } else {
    const std::int64_t lo = clamp(bounds[0], size - 1);
    // "::-1" over 3 elements starts at 2 and stops before -1, giving 2, 1, 0.
    const std::int64_t hi = clamp(field > 1 ? bounds[1] : std::optional<std::int64_t>(), -1);
    for (std::int64_t i = lo; i > hi && i >= 0; i += step) out.push_back(static_cast<std::size_t>(i));
  }
  return out;
}

R Slice(const Value& in, const Value& p, const FilterEnv&) {
  const std::string spec = p.String();
  if (in.IsString()) {
    // Text is sliced by characters, so a multi-byte character is not split, and it stays text.
    // Lists and JSON arrays both come out as a List.
    const auto runes = Runes(in.Str());
    std::string out;
    for (std::size_t i : SliceIndexes(spec, runes.size())) out += runes[i];
    return Text(std::move(out));
  }
  auto items = Elements(in);
  if (!items) return in;
  List out;
  for (std::size_t i : SliceIndexes(spec, items->size())) out.push_back((*items)[i]);
  return Value(std::move(out));
}

// ---- stringformat: Go's fmt verbs for one operand ----

std::string GoTypeName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kInt:
      return "int";
    case Value::Kind::kFloat:
      return "float64";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kNil:
      return "<nil>";
    // Lists, maps, times and the like share this one name in the error texts.
    default:
      return "value";
  }
}

// The form used by %v, %t and the error texts; nil, booleans and floats are spelled Go's way, the
// rest as they print.
std::string GoV(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNil:
      return "<nil>";
    case Value::Kind::kBool:
      return v.Bool() ? "true" : "false";
    case Value::Kind::kFloat:
      return json::FormatFloatV(v.Float());
    default:
      return v.String();
  }
}

// A width or prec of -1 means not given. This matters for prec, where 0 is a real request, as in
// "%.0f".
struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1, prec = -1;
};

// Width counts characters, not bytes, and a body already wide enough is returned whole. The minus
// flag wins over zero fill.
std::string Pad(std::string body, const Spec& s, bool numeric) {
  const auto len = static_cast<int>(text::RuneCount(body));
  if (s.width <= len) return body;
  const auto fill = static_cast<std::size_t>(s.width - len);
  if (s.minus) return body + std::string(fill, ' ');
  if (s.zero && numeric) {
    // Fill zeros go after a sign and a 0x prefix: "-42" at width 6 gives "-00042", and "0x1f" at
    // width 8 gives "0x00001f".
    std::size_t at = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    if (body.size() > at + 1 && body[at] == '0' && (body[at + 1] == 'x' || body[at + 1] == 'X')) at += 2;
    body.insert(at, fill, '0');
    return body;
  }
  return std::string(fill, ' ') + body;
}

std::string Integer(std::int64_t v, char verb, const Spec& s) {
  const bool neg = v < 0;
  // Negating as unsigned also works for the smallest integer, whose magnitude does not fit in
  // int64_t.
  std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  const unsigned base = verb == 'x' || verb == 'X' ? 16 : verb == 'o' ? 8 : verb == 'b' ? 2 : 10;
  const char* digits = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string d;
  // The body runs at least once so that 0 gives "0". Digits come out lowest first and are reversed
  // below.
  do {
    d += digits[mag % base];
    mag /= base;
  } while (mag != 0);
  // Precision is a minimum number of digits. Zeros added at the end here lead after the reversal:
  // "%.4d" of 42 gives "0042".
  if (s.prec >= 0 && static_cast<int>(d.size()) < s.prec) d.append(static_cast<std::size_t>(s.prec) - d.size(), '0');
  // A precision of 0 prints the value 0 with no digits at all.
  if (s.prec == 0 && v == 0) d.clear();
  std::reverse(d.begin(), d.end());
  std::string prefix = neg ? "-" : s.plus ? "+" : s.space ? " " : "";
  if (s.sharp) prefix += base == 16 ? (verb == 'X' ? "0X" : "0x") : base == 8 ? "0" : base == 2 ? "0b" : "";
  Spec pad = s;
  // A given precision turns zero fill off: "%08.3d" of 5 gives five spaces and "005".
  if (s.prec >= 0) pad.zero = false;
  return Pad(prefix + d, pad, true);
}

std::string FloatVerb(double v, char verb, const Spec& s) {
  std::string fmt = "%";
  if (s.minus) fmt += '-';
  if (s.plus) fmt += '+';
  if (s.space) fmt += ' ';
  if (s.sharp) fmt += '#';
  if (s.zero) fmt += '0';
  if (s.width >= 0) fmt += std::to_string(s.width);
  // Without a precision, C's %g would cut to six significant digits, so that case goes to
  // json::FormatFloatV and is padded here.
  if (s.prec >= 0)
    fmt += "." + std::to_string(s.prec);
  else if (verb == 'g' || verb == 'G')
    return Pad(json::FormatFloatV(v), s, true);
  fmt += verb == 'F' ? 'f' : verb;
  // The first call only measures and the second writes. Width and precision may each reach
  // kMaxWidth, too much for a small fixed buffer. The extra byte is for the terminator, which
  // resize drops.
  const int n = std::snprintf(nullptr, 0, fmt.c_str(), v);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt.c_str(), v);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Go's text for a verb that does not suit its operand: %d with "hi" gives "%!d(string=hi)". It
// becomes part of the output and the filter does not fail.
std::string Bad(char verb, const Value& v) {
  return std::string("%!") + verb + "(" + GoTypeName(v) + "=" + GoV(v) + ")";
}

std::string FormatOne(char verb, const Spec& s, const Value& v) {
  switch (verb) {
    case 'v':
      if (v.IsInteger()) return Integer(v.Int(), 'd', s);
      if (v.IsFloat()) return s.prec >= 0 ? FloatVerb(v.Float(), 'g', s) : Pad(GoV(v), s, true);
      return Pad(GoV(v), s, false);
    case 'd':
    case 'x':
    case 'X':
    case 'o':
    case 'b':
      if (v.IsInteger()) return Integer(v.Int(), verb, s);
      // Text is printed as the hex of its bytes: "hi" gives "6869".
      if ((verb == 'x' || verb == 'X') && v.IsString()) {
        std::string hex;
        for (char c : v.Str()) base::AppendHex(hex, static_cast<unsigned char>(c), verb == 'X');
        return Pad(hex, s, false);
      }
      return Bad(verb, v);
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      // Integers are not converted, as in Go: %f with 3 gives "%!f(int=3)".
      if (v.IsFloat()) return FloatVerb(v.Float(), verb, s);
      return Bad(verb, v);
    case 's':
    case 'q':
      if (v.IsString() || (!v.IsNumber() && !v.IsBool() && !v.IsNil())) {
        std::string body = v.String();
        // Precision cuts by characters and before quoting, so the quotes stay whole: "%.2q" of
        // "hello" gives "he" in quotes.
        if (s.prec >= 0) body = body.substr(0, text::RuneOffset(body, static_cast<std::size_t>(s.prec)));
        if (verb == 'q') {
          std::string quoted;
          json::AppendString(quoted, body, false);
          body = std::move(quoted);
        }
        return Pad(body, s, false);
      }
      return Bad(verb, v);
    case 't':
      if (v.IsBool()) return Pad(GoV(v), s, false);
      return Bad(verb, v);
    case 'c':
      if (v.IsInteger()) {
        std::string out;
        // Clamped first because the cast would wrap a large or negative number round to some
        // unrelated character.
        text::AppendRune(out, static_cast<char32_t>(std::clamp<std::int64_t>(v.Int(), 0, 0x10FFFF)));
        return Pad(out, s, false);
      }
      return Bad(verb, v);
    default:
      return Bad(verb, v);
  }
}

R StringFormat(const Value& in, const Value& p, const FilterEnv&) {
  const std::string f = p.String();
  std::string out;
  // There is one operand, so the first verb takes it and each later one prints "(MISSING)".
  bool used = false;
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      out += f[i++];
      continue;
    }
    ++i;
    Spec s;
    for (; i < f.size(); ++i) {
      const char c = f[i];
      if (c == '-')
        s.minus = true;
      else if (c == '+')
        s.plus = true;
      else if (c == '#')
        s.sharp = true;
      else if (c == ' ')
        s.space = true;
      else if (c == '0')
        s.zero = !s.minus;
      else
        break;
    }
    // Leaves target alone when no digit follows: width stays -1, and "%.f" keeps the 0 set after
    // the dot. Capping at each digit bounds the size of the padding and keeps n * 10 from
    // overflowing.
    auto number = [&](int& target) {
      if (i >= f.size() || f[i] < '0' || f[i] > '9') return;
      std::int64_t n = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        n = std::min<std::int64_t>(n * 10 + (f[i] - '0'), kMaxWidth);
        ++i;
      }
      target = static_cast<int>(n);
    };
    number(s.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      s.prec = 0;
      number(s.prec);
    }
    // The format ended inside a verb, as in "%5".
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = f[i++];
    // "%%" prints a percent sign and does not use up the operand.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (used) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    used = true;
    out += FormatOne(verb, s, in);
    if (out.size() > kMaxText) return TooLong();
  }
  // An operand no verb took is reported: the format "hello" with 5 gives "hello%!(EXTRA int=5)".
  // Nil is left out.
  if (!used && !in.IsNil()) out += "%!(EXTRA " + GoTypeName(in) + "=" + GoV(in) + ")";
  return Text(std::move(out));
}

R StripTags(const Value& in, const Value&, const FilterEnv&) {
  const std::string s = in.String();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // '<' opens a tag only before a letter, '/', '!' or '?', so "a < b" is kept as it is.
    if (s[i] == '<' && i + 1 < s.size() &&
        (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '/' || s[i + 1] == '!' || s[i + 1] == '?')) {
      const std::size_t end = s.find('>', i);
      // A tag that never closes drops the rest of the text.
      if (end == std::string::npos) break;
      // i stops on the '>' and the loop's own step moves past it.
      i = end;
      continue;
    }
    out += s[i];
  }
  return Text(std::move(out));
}

R RemoveTags(const Value& in, const Value& p, const FilterEnv&) {
  std::string s = in.String();
  const std::string list = p.String();
  std::vector<std::string> names;
  std::string cur;
  // The added space closes the last name, so no extra step is needed after the loop. Names may be
  // separated by spaces or commas.
  for (char c : list + " ") {
    if (c == ' ' || c == ',') {
      if (!cur.empty()) names.push_back(text::Lower(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      std::size_t j = i + 1;
      if (j < s.size() && s[j] == '/') ++j;
      std::size_t k = j;
      while (k < s.size() && std::isalnum(static_cast<unsigned char>(s[k]))) ++k;
      const std::string name = text::Lower(s.substr(j, k - j));
      const std::size_t end = s.find('>', k);
      // The whole name must match: for "b", "<b>" and "</b>" go while "<br>" and "<b-x>" stay.
      // Only the tags are removed, so "<b>hi</b>" leaves "hi". A '<' that fails the test is copied
      // like other text.
      if (!name.empty() && end != std::string::npos && std::find(names.begin(), names.end(), name) != names.end() &&
          (k == end || s[k] == ' ' || s[k] == '/' || s[k] == '\t' || s[k] == '\n')) {
        i = end;
        continue;
      }
    }
    out += s[i];
  }
  return Text(std::move(out));
}

R Pluralize(const Value& in, const Value& p, const FilterEnv&) {
  const std::string arg = p.IsNil() ? std::string("s") : p.String();
  std::string singular, plural;
  const std::size_t comma = arg.find(',');
  if (comma == std::string::npos) {
    plural = arg;
  } else {
    // More than two forms give empty text.
    if (arg.find(',', comma + 1) != std::string::npos) return Text("");
    singular = arg.substr(0, comma);
    plural = arg.substr(comma + 1);
  }
  double n = 0;
  // Text that parses as a number counts as one, so "1" is singular. With "y,ies", 1 gives "y" and
  // 2 gives "ies".
  if (NumberOf(in, n)) return Text(n == 1 ? singular : plural);
  // Otherwise the length decides, and a value with neither number nor length takes the singular.
  if (in.CanSlice() || in.IsMap()) return Text(in.Len() == 1 ? singular : plural);
  return Text(singular);
}

R DivisibleBy(const Value& in, const Value& p, const FilterEnv&) {
  const std::int64_t d = p.Int();
  if (d == 0) return Value(false);
  // Every integer divides by -1, and taking the remainder of the smallest integer by -1 would
  // overflow.
  if (d == -1) return Value(true);
  return Value(in.Int() % d == 0);
}

R WordCount(const Value& in, const Value&, const FilterEnv&) {
  // The views from Words point into the temporary text, which lives until the end of this
  // expression, and only their count is kept.
  return Value(static_cast<std::int64_t>(Words(in.String()).size()));
}

R MakeList(const Value& in, const Value&, const FilterEnv&) {
  // The text needs a name: Runes returns views into it, and a temporary inside the loop header
  // could be gone before the first pass.
  const std::string s = in.String();
  List out;
  for (auto r : Runes(s)) out.push_back(Text(std::string(r)));
  return Value(std::move(out));
}

// Names the side the text stays on, so kLeft puts the spaces on the right.
enum class Align { kCenter, kLeft, kRight };

R Justify(const Value& in, const Value& p, Align align) {
  std::string s = in.String();
  const std::int64_t width = std::min<std::int64_t>(p.Int(), kMaxWidth);
  const auto len = static_cast<std::int64_t>(text::RuneCount(s));
  // Text that is wide enough is not cut, and a zero or negative width ends here too.
  if (width <= len) return Text(std::move(s));
  const std::int64_t pad = width - len;
  std::int64_t left = 0;
  switch (align) {
    case Align::kLeft:
      left = 0;
      break;
    case Align::kRight:
      left = pad;
      break;
    case Align::kCenter:
      // With an odd number of spaces the spare one goes left only if the width is odd as well:
      // "ab" at 5 gets 2 left and 1 right, "abc" at 6 gets 1 left and 2 right.
      left = pad / 2 + (pad & width & 1);
      break;  // as Python's str.center
  }
  return Text(std::string(static_cast<std::size_t>(left), ' ') + s +
              std::string(static_cast<std::size_t>(pad - left), ' '));
}

// Shares its name with the integer formatter above; the pointer type of Entry::fn selects this
// overload in the table.
R Integer(const Value& in, const Value&, const FilterEnv&) { return Value(in.Int()); }
R Float(const Value& in, const Value&, const FilterEnv&) { return Value(in.Float()); }

R Phone2Numeric(const Value& in, const Value&, const FilterEnv&) {
  static constexpr std::string_view kKeys = "22233344455566677778889999";
  std::string s = in.String();
  for (char& c : s) {
    const char l = base::AsciiLower(c);
    // Both cases map to the same key and other characters stay: "Call" gives "2255". Bytes from
    // 0x80 up belong to longer characters and must not change.
    if (l >= 'a' && l <= 'z' && static_cast<unsigned char>(c) < 0x80) c = kKeys[static_cast<std::size_t>(l - 'a')];
  }
  return Text(std::move(s));
}

R AddSlashes(const Value& in, const Value&, const FilterEnv&) {
  std::string out;
  for (char c : in.String()) {
    if (c == '\\' || c == '"' || c == '\'') out += '\\';
    out += c;
  }
  return Text(std::move(out));
}

R Split(const Value& in, const Value& p, const FilterEnv&) {
  const std::string s = in.String();
  const std::string sep = p.String();
  List out;
  // An empty separator needs its own branch because find would match it at start for ever; the
  // text is split into characters.
  if (sep.empty()) {
    for (auto r : Runes(s)) out.push_back(Text(std::string(r)));
    return Value(std::move(out));
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    // Empty pieces are kept: "a,,b" gives "a", "" and "b", and empty input gives one empty piece.
    out.push_back(Text(s.substr(start, at == std::string::npos ? std::string::npos : at - start)));
    if (at == std::string::npos) break;
    start = at + sep.size();
  }
  return Value(std::move(out));
}

}  // namespace

void RegisterBuiltinFilters(Set& set) {
  struct Entry {
    std::string_view name;
    // Must stay the same pointer type as Fn in WriterOf, which looks the function up again by that
    // exact type.
    R (*fn)(const Value&, const Value&, const FilterEnv&);
    // Passed on to RegisterFilterImpl. Filters that set the flag on their own result, such as
    // safe, join, add and cut, have it false. So does upper, unlike lower, since upper-casing
    // changes entity names: "&nbsp;" becomes "&NBSP;".
    bool keeps_safe;
  };
  static constexpr Entry kFilters[] = {
      {"safe", Safe, false},
      {"escape", EscapeFilter, false},
      {"force_escape", ForceEscape, false},
      {"escapejs", EscapeJs, false},
      {"default", Default, false},
      {"default_if_none", DefaultIfNone, false},
      {"length", Length, false},
      {"length_is", LengthIs, false},
      {"join", Join, false},
      {"date", Date, false},
      {"time", Date, false},
      {"upper", Upper, false},
      {"lower", Lower, true},
      {"title", Title, true},
      {"capfirst", Capfirst, true},
      {"truncatechars", TruncateChars, true},
      {"truncatewords", TruncateWords, true},
      {"floatformat", FloatFormat, true},
      {"add", Add, false},
      {"cut", Cut, false},
      {"linebreaks", LineBreaks, false},
      {"linebreaksbr", LineBreaksBr, false},
      {"urlencode", UrlEncode, false},
      {"iriencode", IriEncode, true},
      {"yesno", YesNo, false},
      {"first", First, false},
      {"last", Last, false},
      {"slice", Slice, false},
      {"stringformat", StringFormat, true},
      {"striptags", StripTags, true},
      {"removetags", RemoveTags, true},
      {"pluralize", Pluralize, false},
      {"divisibleby", DivisibleBy, false},
      {"wordcount", WordCount, false},
      {"make_list", MakeList, false},
      {"center", [](const Value& in, const Value& p, const FilterEnv&) { return Justify(in, p, Align::kCenter); },
       true},
      {"ljust", [](const Value& in, const Value& p, const FilterEnv&) { return Justify(in, p, Align::kLeft); }, true},
      {"rjust", [](const Value& in, const Value& p, const FilterEnv&) { return Justify(in, p, Align::kRight); }, true},
      {"integer", Integer, false},
      {"float", Float, false},
      {"phone2numeric", Phone2Numeric, false},
      {"addslashes", AddSlashes, true},
      {"split", Split, false},
  };
  for (const auto& f : kFilters) set.RegisterFilterImpl(std::string(f.name), f.fn, f.keeps_safe);
}

// Finds the direct writer for a filter, or nullptr if there is none. The choice rests on the
// function held, not on the registered name, so another function under the name "upper" does not
// get the built-in writer.
FilterWriter WriterOf(const FilterEntry& f) {
  using Fn = R (*)(const Value&, const Value&, const FilterEnv&);
  // Null when the entry holds another kind of callable, such as a lambda with captures.
  const Fn* fn = f.fn.target<Fn>();
  if (fn == nullptr) return nullptr;
  if (*fn == &Upper) return &WriteCased<text::ToUpper>;
  if (*fn == &Lower) return &WriteCased<text::ToLower>;
  if (*fn == &FloatFormat) return &WriteFloatFormat;
  return nullptr;
}

}  // namespace tmpl::internal
