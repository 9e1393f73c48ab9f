/*
 * Converts between duration texts and a signed count of nanoseconds. Parsing strips the sign, adds
 * up number-and-unit groups as an unsigned magnitude and puts the sign back last; printing takes
 * the same steps the other way round. Every step that could pass the signed range is checked
 * before it is done, so arithmetic on the magnitude doesn't wrap.
 */
#include "services/counters/scheduler/duration.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace services::counters::scheduler {

namespace {

// The bound holds for the magnitude whatever the sign, so the lowest value that parses is -kMax
// and negating a parsed magnitude can't overflow.
constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Nanoseconds per unit; the longer spellings first so that "ms" is not read as "m".
constexpr std::pair<std::string_view, std::uint64_t> kUnits[] = {
    {"ns", 1},       {"us", 1000},         {"\u00b5s", 1000},     {"\u03bcs", 1000},
    {"ms", 1000000}, {"s", 1000000000ULL}, {"m", 60000000000ULL}, {"h", 3600000000000ULL},
};

base::Result<Duration> Invalid(std::string_view text) {
  return base::Fail(base::Code::kInvalid, "time: invalid duration \"" + std::string(text) + "\"");
}

// Writes v / 10^prec with the trailing zeros of the fraction left out; returns the integer part.
std::uint64_t Fraction(std::string& out, std::uint64_t v, int prec) {
  // Digits come out lowest first and are kept from the first nonzero one on, so inner zeros stay:
  // 1050 with prec 3 skips the 0, collects "05", appends ".05" and returns 1.
  bool print = false;
  std::string digits;
  for (int i = 0; i < prec; ++i) {
    auto digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out += "." + digits;
  return v;
}

}  // namespace

base::Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  // Catches a lone sign as well as an empty text.
  if (s.empty()) return Invalid(text);
  // A bare integer: nanoseconds.
  if (s.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t v = 0;
    for (char c : s) {
      // Tests before multiplying that v * 10 + digit stays within kMax: at v = 922337203685477580
      // a 7 still fits and an 8 fails.
      if (v > (kMax - static_cast<std::uint64_t>(c - '0')) / 10) return Invalid(text);
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return Duration(negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v));
  }
  std::uint64_t total = 0;
  while (!s.empty()) {
    std::uint64_t whole = 0, frac = 0;
    double scale = 1;
    std::size_t i = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // An overflow is only noted here; the scan runs on to the end of the digits and the check
      // below rejects the text.
      if (whole > (kMax - static_cast<std::uint64_t>(s[i] - '0')) / 10) overflow = true;
      if (!overflow) whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    bool leading = i > 0;
    bool post = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t start = i;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // The scale grows only with the digits taken, so frac / scale stays the right fraction
        // when later digits are dropped.
        if (frac <= (kMax - 9) / 10) {  // digits beyond what fits add nothing measurable
          frac = frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
      post = i > start;
    }
    // One side of the point is enough: "1.h" and ".5h" pass, while "." and "h" fail.
    if (overflow || (!leading && !post)) return Invalid(text);
    s.remove_prefix(i);
    std::uint64_t unit = 0;
    for (const auto& [name, ns] : kUnits) {
      if (s.starts_with(name)) {
        unit = ns;
        s.remove_prefix(name.size());
        break;
      }
    }
    if (unit == 0) {
      // Tells "1h30" or "1.5.2s", where a unit should have come, from "3x", where an unknown one
      // did.
      if (s.empty() || (s[0] >= '0' && s[0] <= '9') || s[0] == '.')
        return base::Fail(base::Code::kInvalid, "time: missing unit in duration \"" + std::string(text) + "\"");
      return base::Fail(base::Code::kInvalid, "time: unknown unit in duration \"" + std::string(text) + "\"");
    }
    if (whole > kMax / unit) return Invalid(text);
    std::uint64_t v = whole * unit;
    // For "1.5h" frac is 5 and scale 10, so 5 * 360000000000 is added to one hour, giving
    // 5400000000000.
    if (frac > 0) v += static_cast<std::uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
    // The test of v comes first, as kMax - v would wrap for a larger v.
    if (v > kMax || total > kMax - v) return Invalid(text);
    total += v;
  }
  return Duration(negative ? -static_cast<std::int64_t>(total) : static_cast<std::int64_t>(total));
}

std::string FormatDuration(Duration d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  bool negative = n < 0;
  // Negated as unsigned, since the lowest 64-bit value has no positive counterpart; it becomes
  // 2^63 here.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    int prec = 0;
    std::string unit;
    if (u < 1000) {
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\u00b5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac;
    std::uint64_t whole = Fraction(frac, u, prec);
    out = std::to_string(whole) + frac + unit;
  } else {
    std::string frac;
    std::uint64_t secs = Fraction(frac, u, 9);
    // Built from the right: 5400000000000 gives 5400 seconds, hence "0s", then "30m0s" from 90
    // minutes and at last "1h30m0s". Zero minutes are printed once there are hours.
    out = std::to_string(secs % 60) + frac + "s";
    std::uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      std::uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace services::counters::scheduler
