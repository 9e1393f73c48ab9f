/*
 * Builds JSON text by appending to a string the caller owns. Each value and key first goes through
 * Separate, which decides on the comma from a stack with one flag per open container and a mark
 * left by the last key. Strings are copied in plain runs with escapes between them; floats are
 * split into digits and a decimal point, then laid out in fixed or exponent form. Begin and End
 * calls must pair up, and a key must be followed by one value.
 */
#include "platform/json/writer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace json {

base::Result<> CheckFinite(const nlohmann::json& j) {
  if (j.is_number_float() && !std::isfinite(j.get<double>()))
    return base::Fail(base::Code::kInvalid, fmt::format("json: unsupported value: {}", j.get<double>()));
  if (j.is_structured())
    for (const auto& e : j)
      if (auto r = CheckFinite(e); !r) return r;
  return {};
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes a string carries as they are; the HTML form also escapes < > &.
constexpr std::array<bool, 256> PlainBytes(bool escape_html) {
  // Everything starts as false, so control bytes and bytes from 0x80 up leave the fast path in
  // AppendString.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  if (escape_html) t['<'] = t['>'] = t['&'] = false;
  return t;
}
constexpr auto kPlain = PlainBytes(false);
constexpr auto kPlainHtml = PlainBytes(true);

void AppendU(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Length of a valid UTF-8 sequence at s[i], 0 when it is not valid.
std::size_t ValidUtf8(std::string_view s, std::size_t i, unsigned& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned c = b(0);
  std::size_t n;
  // The smallest code point that needs n bytes. A lower one is an overlong form: C0 80 decodes to
  // 0, below 0x80, and is refused.
  unsigned min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Shortest round-trip digits and decimal exponent of a finite, non-zero |v|:
// v = 0.d1d2d3... * 10^point.
struct Digits {
  std::string digits;
  int point = 0;
};

// Takes the digits from the shortest scientific form: 1500 becomes "1.5e+03", hence digits "15"
// and point 4, as 0.15 * 10^4 is 1500.
Digits Decompose(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  auto e = s.find('e');
  Digits d;
  for (char c : s.substr(0, e))
    if (c != '.') d.digits += c;
  d.point = std::atoi(std::string(s.substr(e + 1)).c_str()) + 1;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Three layouts, by where the point falls: 0.00015 has point -3 and gets three zeros in front,
// 1500 has point 4 and gets two behind, 1.5 has point 1 and is split.
std::string Fixed(const Digits& d) {
  std::string out;
  if (d.point <= 0) {
    out = "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (static_cast<std::size_t>(d.point) >= d.digits.size()) {
    out = d.digits;
    out.append(static_cast<std::size_t>(d.point) - d.digits.size(), '0');
  } else {
    out = d.digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  }
  return out;
}

// Exponent form with at least two exponent digits: 1.5e+07.
std::string Exponent(const Digits& d) {
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  int exp = d.point - 1;
  out += exp < 0 ? "e-" : "e+";
  int a = std::abs(exp);
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

}  // namespace

void AppendString(std::string& out, std::string_view v, bool escape_html) {
  out += '"';
  // Runs of bytes that need no escape are copied whole.
  const auto& plain = escape_html ? kPlainHtml : kPlain;
  // v[run, i) has been passed over but not yet copied. A branch that writes an escape first
  // flushes it, then moves run past the escaped bytes.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < v.size()) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (plain[c]) {
      ++i;
      continue;
    }
    // Two-byte letters (Cyrillic) are most of what is not ASCII.
    if (c >= 0xC2 && c <= 0xDF && i + 1 < v.size() && (static_cast<unsigned char>(v[i + 1]) & 0xC0) == 0x80) {
      // A lead from C2 to DF with one continuation byte gives U+0080 to U+07FF, none of which is
      // escaped, so the full decoding can be skipped.
      i += 2;
      continue;
    }
    if (c >= 0x80) {
      unsigned cp = 0;
      const std::size_t n = ValidUtf8(v, i, cp);
      if (n != 0 && cp != 0x2028 && cp != 0x2029) {
        i += n;
        continue;
      }
      out.append(v.substr(run, i - run));
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        AppendU(out, cp);
        i += n;
      }
      run = i;
      continue;
    }
    out.append(v.substr(run, i - run));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:  // other control bytes, and < > & when escaped
        AppendU(out, c);
    }
    ++i;
    run = i;
  }
  out.append(v.substr(run));
  out += '"';
}

std::string FormatFloat(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  Digits d = Decompose(v);
  double a = std::fabs(v);
  std::string body = (a < 1e-6 || a >= 1e21) ? Exponent(d) : Fixed(d);
  if (body.size() >= 4 && body[body.size() - 4] == 'e' && body[body.size() - 3] == '-' &&
      body[body.size() - 2] == '0') {
    // Exponent pads to two digits and this drops the padding: "1e-07" becomes "1e-7", while
    // "1e-10" keeps both. Positive exponents start at 21 here and have no padding.
    body.erase(body.size() - 2, 1);
  }
  return v < 0 ? "-" + body : body;
}

// Switches to the exponent form sooner than FormatFloat and keeps its two digits: 1000000 gives
// "1e+06" here and "1000000" there.
std::string FormatFloatV(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  Digits d = Decompose(v);
  int exp = d.point - 1;
  std::string body = (exp < -4 || exp >= 6) ? Exponent(d) : Fixed(d);
  return v < 0 ? "-" + body : body;
}

// In {"a":1,"b":2} the first key clears the container's flag, its value uses up after_key_ without
// a comma, and the second key finds the flag false and writes one. At the top level there is no
// flag and no comma.
void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void Writer::Null() {
  Separate();
  out_ += "null";
}

void Writer::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
}

void Writer::Int(std::int64_t v) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Uint(std::uint64_t v) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Float(double v) {
  Separate();
  if (!std::isfinite(v)) {
    failed_ = true;
    out_ += "null";
    return;
  }
  out_ += FormatFloat(v);
}

void Writer::String(std::string_view v) {
  Separate();
  AppendString(out_, v, escape_html_);
}

void Writer::Raw(std::string_view v) {
  Separate();
  out_.append(v);
}

// The separator belongs to the parent, so it is settled before the new container's flag is pushed.
void Writer::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
}

void Writer::Key(std::string_view k) {
  Separate();
  AppendString(out_, k, escape_html_);
  out_ += ':';
  after_key_ = true;
}

// Needs an open container, since pop_back on an empty vector is undefined.
void Writer::EndObject() {
  first_.pop_back();
  out_ += '}';
}

void Writer::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
}

void Writer::EndArray() {
  first_.pop_back();
  out_ += ']';
}

void Writer::Value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      Null();
      break;
    case T::boolean:
      Bool(v.get<bool>());
      break;
    case T::number_integer:
      Int(v.get<std::int64_t>());
      break;
    case T::number_unsigned:
      Uint(v.get<std::uint64_t>());
      break;
    case T::number_float:
      Float(v.get<double>());
      break;
    case T::string:
      String(v.get_ref<const std::string&>());
      break;
    // JSON has no form for binary data, so it becomes null, without marking the writer failed.
    case T::binary:
      Null();
      break;
    case T::array:
      BeginArray();
      for (const auto& e : v) Value(e);
      EndArray();
      break;
    case T::object:
      // nlohmann::json keeps object keys in a std::map: already sorted by bytes.
      BeginObject();
      for (const auto& [k, e] : v.items()) {
        Key(k);
        Value(e);
      }
      EndObject();
      break;
  }
}

}  // namespace json
