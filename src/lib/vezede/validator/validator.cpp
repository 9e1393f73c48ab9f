#include "lib/vezede/validator/validator.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "lib/vezede/inn/inn.h"

namespace lib::vezede::validator {

namespace {

// The integer in the value, by its own signedness; false for any other type.
template <class... Ts>
bool AnyInteger(const Value& v, bool& is_signed, std::int64_t& s, std::uint64_t& u) {
  bool found = false;
  auto one = [&]<class T>(const T*) {
    if (found) return;
    if (const T* p = v.As<T>()) {
      found = true;
      is_signed = std::is_signed_v<T>;
      if constexpr (std::is_signed_v<T>)
        s = static_cast<std::int64_t>(*p);
      else
        u = static_cast<std::uint64_t>(*p);
    }
  };
  (one(static_cast<const Ts*>(nullptr)), ...);
  return found;
}

}  // namespace

std::size_t RuneCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (len > 1) {
      bool ok = i + len <= text.size();
      for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
      if (!ok) len = 1;
    }
    i += len;
  }
  return n;
}

bool CheckINN::IsValid(const Field& f) const { return lib::vezede::inn::Check(f.Value.Text()); }

bool IsNumber::IsValid(const Field& f) const {
  std::string text = f.Value.Text();
  std::string_view s = text;
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return false;
  double out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (end != s.data() + s.size()) return false;
  if (ec == std::errc()) return true;
  // Only an underflow towards zero still reads as a number.
  auto e = s.find_first_of("eE");
  return ec == std::errc::result_out_of_range && e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
}

bool LenMinMax::IsValid(const Field& f) const {
  auto n = static_cast<std::int64_t>(RuneCount(f.Value.Text()));
  return min <= n && n <= max;
}

bool LenInValidator::IsValid(const Field& f) const {
  auto n = static_cast<std::int64_t>(RuneCount(f.Value.Text()));
  return std::find(ln.begin(), ln.end(), n) != ln.end();
}

std::string LenInValidator::Error() const {
  if (message.find('%') == std::string::npos) return message;
  // Printf with the lengths as decimal arguments, as far as the message asks.
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '%' || i + 1 == message.size()) {
      out += message[i];
      continue;
    }
    char verb = message[++i];
    if (verb == '%') {
      out += '%';
    } else if (next < ln.size()) {
      out += std::to_string(ln[next++]);
    } else {
      out += fmt::format("%!{}(MISSING)", verb);
    }
  }
  if (next < ln.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < ln.size(); ++k) out += fmt::format("{}int={}", k == next ? "" : ", ", ln[k]);
    out += ")";
  }
  return out;
}

bool MinMax::IsValid(const Field& f) const {
  bool is_signed = false;
  std::int64_t s = 0;
  std::uint64_t u = 0;
  if (!AnyInteger<signed char, short, int, long, long long, unsigned char, unsigned short, unsigned int, unsigned long,
                  unsigned long long>(f.Value, is_signed, s, u))
    return false;
  if (is_signed) return min <= s && (s < 0 || static_cast<std::uint64_t>(s) <= max);
  return (min < 0 || u >= static_cast<std::uint64_t>(min)) && u <= max;
}

ValidatorPtr LenIn(std::string message, std::vector<std::int64_t> ln) {
  return std::make_shared<LenInValidator>(std::move(message), std::move(ln));
}

}  // namespace lib::vezede::validator
