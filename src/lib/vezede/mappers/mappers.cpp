/*
 * Reads posted body fields into typed Values; the query is not consulted. Each mapper fetches the
 * text from the Form by field name, parses it and wraps the result with Value::Of, and RegisterAll
 * files the mappers in a table under the C++ type they yield. In the number mappers the strict
 * flag turns text that does not parse into an error; otherwise a fallback such as zero or the
 * nearest limit is used. List mappers share ListValues, which looks for the field name with "[]"
 * appended.
 */
#include "lib/vezede/mappers/mappers.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace lib::vezede::mappers {

namespace {

// Removes U+0020 only; a tab or a no-break space stays and makes the number fail to parse.
std::string WithoutSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

// The wording follows the errors of Go's strconv package; the text is quoted as it is, without
// escaping.
base::Error SyntaxError(std::string_view fn, std::string_view text) {
  return base::Error(base::Code::kInvalid, fmt::format("strconv.{}: parsing \"{}\": invalid syntax", fn, text));
}

base::Error RangeError(std::string_view fn, std::string_view text) {
  return base::Error(base::Code::kInvalid, fmt::format("strconv.{}: parsing \"{}\": value out of range", fn, text));
}

// Decimal digits only, with an optional sign for signed types; saturates on overflow.
template <class T>
bool ReadDecimal(std::string_view s, T& out, bool& overflow) {
  // A false result means bad syntax and leaves out untouched. An overflow still returns true, with
  // the flag raised and out set to the limit.
  overflow = false;
  bool negative = false;
  if constexpr (std::is_signed_v<T>) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      negative = s.front() == '-';
      s.remove_prefix(1);
    }
  }
  if (s.empty()) return false;
  using Wide = std::uint64_t;
  // The largest magnitude is one higher below zero: 128 against 127 for int8_t. The minimum is
  // negated as long double because negating the lowest int64_t as an integer would overflow.
  const Wide limit = negative ? static_cast<Wide>(-(static_cast<long double>(std::numeric_limits<T>::min())))
                              : static_cast<Wide>(std::numeric_limits<T>::max());
  Wide acc = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    Wide d = static_cast<Wide>(c - '0');
    // After an overflow the loop goes on only to look for bad characters, so "999x" is a syntax
    // error and not a range error.
    if (!overflow) {
      // Tested before multiplying, so acc cannot wrap. For uint8_t and "256", acc is 25 and d is
      // 6: 25 > (255 - 6) / 10 = 24, an overflow. For "255" it is 25 against 25, which passes.
      if (acc > (limit - d) / 10)
        overflow = true;
      else
        acc = acc * 10 + d;
    }
  }
  if (overflow) {
    out = negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else if (negative) {
    // Going through acc - 1 reaches the lowest int64_t without overflow; for "-128" the steps are
    // -127 - 1. With "-0" acc - 1 wraps, converts to -1 and comes out as 0.
    out = static_cast<T>(-static_cast<std::int64_t>(acc - 1) - 1);
  } else {
    out = static_cast<T>(acc);
  }
  return true;
}

template <class T>
base::Result<Value> IntegerMapper(std::string_view h, const Form& form, bool strict) {
  // An absent field reads as "", which is a syntax error when strict and 0 otherwise.
  auto v = ParseInteger<T>(form.BodyFirst(h), strict);
  if (!v) return std::unexpected(v.error());
  return Value::Of<T>(*v);
}

template <class T>
base::Result<T> ParseFloat(std::string_view raw, bool strict) {
  std::string_view s = raw;
  // from_chars takes no leading plus, so one is removed first; "+-1" keeps its plus and is
  // refused.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  T out{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be used up: "12abc" is refused rather than read as 12.
  if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return out;
  if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
    // Underflow reads as zero; overflow as the infinity of its sign.
    auto e = s.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    // Returned before the strict test: for a double, "1e-400" is 0 in either mode, while "1e400"
    // is infinity or, when strict, a range error.
    if (tiny) return T(0);
    T inf = s.front() == '-' ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    if (strict) return std::unexpected(RangeError("ParseFloat", raw));
    return inf;
  }
  if (strict) return std::unexpected(SyntaxError("ParseFloat", raw));
  return T(0);
}

template <class T>
base::Result<Value> FloatMapper(std::string_view h, const Form& form, bool strict) {
  std::string text = WithoutSpaces(form.BodyFirst(h));
  // A decimal comma is accepted: "1 234,50" is read as 1234.50. A text with both marks, such as
  // "1,234.5", becomes "1.234.5" and does not parse.
  for (char& c : text)
    if (c == ',') c = '.';
  auto v = ParseFloat<T>(text, strict);
  if (!v) return std::unexpected(v.error());
  return Value::Of<T>(*v);
}

// The values of h[]; an absent key is an empty list, or an error when strict.
base::Result<std::vector<std::string>> ListValues(std::string_view h, const Form& form, bool strict) {
  std::string key = std::string(h) + "[]";
  if (!form.BodyHas(key)) {
    if (strict) return std::unexpected(KeyNotFound(h));
    return std::vector<std::string>{};
  }
  return form.BodyAll(key);
}

template <class T>
base::Result<Value> IntegerListMapper(std::string_view h, const Form& form, bool strict) {
  auto texts = ListValues(h, form, strict);
  if (!texts) return std::unexpected(texts.error());
  std::vector<T> out;
  out.reserve(texts->size());
  for (const auto& t : *texts) {
    // When not strict, a bad element keeps its place as 0, so positions match the posted list;
    // when strict, the first one fails the whole list.
    auto v = ParseInteger<T>(t, strict);
    if (!v) return std::unexpected(v.error());
    out.push_back(*v);
  }
  return Value::Of(std::move(out));
}

}  // namespace

base::Error KeyNotFound(std::string_view h) {
  return base::Error(base::Code::kInvalid, fmt::format("key '{}' not found", h));
}

template <class T>
base::Result<T> ParseInteger(std::string_view text, bool strict) {
  constexpr std::string_view fn = std::is_signed_v<T> ? "ParseInt" : "ParseUint";
  // Without strict nothing fails: bad syntax gives 0 and an overflow the nearest limit. As
  // uint8_t, "300" gives 255 and "-5" gives 0, since unsigned types take no sign. Strict errors
  // quote the text with its spaces already removed.
  std::string s = WithoutSpaces(text);
  T out{};
  bool overflow = false;
  if (!ReadDecimal(s, out, overflow)) {
    if (strict) return std::unexpected(SyntaxError(fn, s));
    return T(0);
  }
  if (overflow && strict) return std::unexpected(RangeError(fn, s));
  return out;
}

// The template's body is in this source file, so other sources can link only to the types listed
// here. long long stands beside int64_t because the two are distinct types where int64_t is long,
// as on 64-bit Linux.
template base::Result<std::int8_t> ParseInteger(std::string_view, bool);
template base::Result<std::int16_t> ParseInteger(std::string_view, bool);
template base::Result<std::int32_t> ParseInteger(std::string_view, bool);
template base::Result<std::int64_t> ParseInteger(std::string_view, bool);
template base::Result<long long> ParseInteger(std::string_view, bool);
template base::Result<std::uint8_t> ParseInteger(std::string_view, bool);
template base::Result<std::uint16_t> ParseInteger(std::string_view, bool);
template base::Result<std::uint32_t> ParseInteger(std::string_view, bool);
template base::Result<std::uint64_t> ParseInteger(std::string_view, bool);
template base::Result<unsigned long long> ParseInteger(std::string_view, bool);

// The template argument fixes the type the Value carries; it must stay the type RegisterAll files
// the mapper under.
base::Result<Value> Int(std::string_view h, const Form& f, bool s) { return IntegerMapper<long long>(h, f, s); }
base::Result<Value> Int8(std::string_view h, const Form& f, bool s) { return IntegerMapper<std::int8_t>(h, f, s); }
base::Result<Value> Int16(std::string_view h, const Form& f, bool s) { return IntegerMapper<std::int16_t>(h, f, s); }
base::Result<Value> Int32(std::string_view h, const Form& f, bool s) { return IntegerMapper<std::int32_t>(h, f, s); }
base::Result<Value> Int64(std::string_view h, const Form& f, bool s) { return IntegerMapper<std::int64_t>(h, f, s); }
base::Result<Value> Uint(std::string_view h, const Form& f, bool s) {
  return IntegerMapper<unsigned long long>(h, f, s);
}
base::Result<Value> Uint8(std::string_view h, const Form& f, bool s) { return IntegerMapper<std::uint8_t>(h, f, s); }
base::Result<Value> Uint16(std::string_view h, const Form& f, bool s) { return IntegerMapper<std::uint16_t>(h, f, s); }
base::Result<Value> Uint32(std::string_view h, const Form& f, bool s) { return IntegerMapper<std::uint32_t>(h, f, s); }
base::Result<Value> Uint64(std::string_view h, const Form& f, bool s) { return IntegerMapper<std::uint64_t>(h, f, s); }
base::Result<Value> Float32(std::string_view h, const Form& f, bool s) { return FloatMapper<float>(h, f, s); }
base::Result<Value> Float64(std::string_view h, const Form& f, bool s) { return FloatMapper<double>(h, f, s); }

// Ignores the strict flag and returns no error. Every text but "", "0" and "false" is true,
// "False" and "off" included; an absent field is false.
base::Result<Value> Bool(std::string_view h, const Form& form, bool) {
  std::string v = form.BodyFirst(h);
  return Value::Of<bool>(!(v.empty() || v == "0" || v == "false"));
}

base::Result<Value> String(std::string_view h, const Form& form, bool strict) {
  // Strict asks that the field be present, not filled: a posted empty text passes.
  if (strict && !form.BodyHas(h)) return std::unexpected(KeyNotFound(h));
  return Value::Of<std::string>(form.BodyFirst(h));
}

base::Result<Value> SliceString(std::string_view h, const Form& form, bool strict) {
  auto texts = ListValues(h, form, strict);
  if (!texts) return std::unexpected(texts.error());
  return Value::Of(std::move(*texts));
}

base::Result<Value> SliceInt(std::string_view h, const Form& f, bool s) {
  return IntegerListMapper<std::int64_t>(h, f, s);
}
base::Result<Value> SliceUint(std::string_view h, const Form& f, bool s) {
  return IntegerListMapper<std::uint64_t>(h, f, s);
}
base::Result<Value> SliceUint16(std::string_view h, const Form& f, bool s) {
  return IntegerListMapper<std::uint16_t>(h, f, s);
}

base::Result<Value> SliceFloat32(std::string_view h, const Form& form, bool strict) {
  auto texts = ListValues(h, form, strict);
  if (!texts) return std::unexpected(texts.error());
  std::vector<float> out;
  for (const auto& t : *texts) {
    // Parsed as strict in both modes so that a bad element shows up as an error. When the caller
    // is not strict it is left out, so the list can be shorter than the one posted, where
    // IntegerListMapper would put a 0.
    auto v = ParseFloat<float>(t, true);
    if (v) {
      out.push_back(*v);
    } else if (strict) {
      return std::unexpected(v.error());
    }
  }
  return Value::Of(std::move(out));
}

void RegisterAll(std::unordered_map<std::type_index, Mapper>& table) {
  // An entry the table already holds for the same type is replaced; entries for other types stay.
  auto add = [&](std::type_index t, Mapper m) { table.insert_or_assign(t, m); };
  add(typeid(long long), &Int);
  add(typeid(std::int8_t), &Int8);
  add(typeid(std::int16_t), &Int16);
  add(typeid(std::int32_t), &Int32);
  add(typeid(std::int64_t), &Int64);
  add(typeid(unsigned long long), &Uint);
  add(typeid(std::uint8_t), &Uint8);
  add(typeid(std::uint16_t), &Uint16);
  add(typeid(std::uint32_t), &Uint32);
  add(typeid(std::uint64_t), &Uint64);
  add(typeid(float), &Float32);
  add(typeid(double), &Float64);
  add(typeid(bool), &Bool);
  add(typeid(std::string), &String);
  add(typeid(std::vector<std::string>), &SliceString);
  add(typeid(std::vector<std::int64_t>), &SliceInt);
  add(typeid(std::vector<std::uint64_t>), &SliceUint);
  add(typeid(std::vector<std::uint16_t>), &SliceUint16);
  add(typeid(std::vector<float>), &SliceFloat32);
}

}  // namespace lib::vezede::mappers
