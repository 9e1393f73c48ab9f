/*
 * Checks element values through their printed text. TextForm prints whatever type a value holds,
 * and a check then tests that text, so numbers typed as text and numbers held as numbers follow
 * one route. Checks come from the factory functions or, for a form read back, from GetValidators,
 * which rebuilds them from boxes. The date comparison also looks up a second element in Values and
 * needs both texts in the layout ReadTimeText accepts, so instant printing and that reader must
 * change together.
 */
#include "lib/form/validator/validator.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "helper/text.h"
#include "lib/procedure/text.h"
#include "platform/logger/log.h"

namespace lib::form::validator {

namespace {

// Printed for an element without a value, so that the empty check lets it pass.
constexpr std::string_view kNoValue = "<nil>";

template <class T>
void AppendText(std::string& out, const T& v);

template <class T>
void AppendText(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    out += kNoValue;
  } else if constexpr (std::is_same_v<T, bool>) {
    // bool is tested before the integral branch, which it also satisfies and which would print 1
    // or 0.
    out += v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    out += lib::procedure::GeneralText(static_cast<double>(v));
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += v;
  } else if constexpr (std::is_same_v<T, elements::DateTime>) {
    out += elements::TimeText(v);
  } else if constexpr (record::detail::IsVector<T>::value) {
    // A list of 1, 2, 3 prints as "[1 2 3]" and an empty one as "[]", which the empty check does
    // not count as empty.
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ' ';
      first = false;
      AppendText(out, e);
    }
    out += ']';
  } else if constexpr (record::Described<T>) {
    out += '{';
    bool first = true;
    record::ForEach(v, [&](const auto&, const auto& field) {
      if (!first) out += ' ';
      first = false;
      AppendText(out, field);
    });
    out += '}';
  } else {
    out += "{}";
  }
}

// The text read as a 64-bit float the way the number checks read it: optional sign,
// digits with an optional point, optional exponent, or the words NaN and Inf.
bool ReadFloat(std::string_view text, double& out) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "NaN") {
    // NaN takes no sign: "+NaN" is four characters long and is refused, while signed infinities
    // are read.
    if (text.size() != 3) return false;
    out = std::nan("");
    return true;
  }
  if (s == "Inf" || s == "inf" || s == "Infinity") {
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  // from_chars would itself accept a minus or words such as "nan", so "--5" would pass without
  // this test; a digit or a point must come first.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) != 0 || s[0] == '.')) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Text such as "12abc" stops before its end and is refused, as is a number out of range; out is
  // left untouched then.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  out = negative ? -v : v;
  return true;
}

// Holds the code and message for the concrete checks and leaves IsValid to them. The box carries
// nothing else, so a check's other settings end with the object.
class MessageOnly : public Validator {
 public:
  MessageOnly(std::uint8_t code, std::string message) : code_(code), message_(std::move(message)) {}
  Box GetBox() const override { return Box{.Type = code_, .Message = message_}; }
  std::string Error() const override { return message_; }

 private:
  std::uint8_t code_;
  std::string message_;
};

class EmptyCheck final : public MessageOnly {
 public:
  explicit EmptyCheck(std::string message) : MessageOnly(kEmpty, std::move(message)) {}
  bool IsValid(const elements::Value& value, const Values&) const override { return !TextForm(value).empty(); }
};

// Flags, records and the placeholder for no value do not read as numbers and therefore fail.
// Written under kEmpty, it comes back from GetValidators as an EmptyCheck.
class NonZeroCheck final : public MessageOnly {
 public:
  explicit NonZeroCheck(std::string message) : MessageOnly(kEmpty, std::move(message)) {}
  bool IsValid(const elements::Value& value, const Values&) const override {
    double v = 0;
    return ReadFloat(TextForm(value), v) && v != 0;
  }
};

class MinValueCheck final : public MessageOnly {
 public:
  MinValueCheck(std::string message, double minimum) : MessageOnly(kMinValue, std::move(message)), min_(minimum) {}
  bool IsValid(const elements::Value& value, const Values&) const override {
    double v = 0;
    // The minimum itself passes; text that is no number fails, so an element without a value does
    // too.
    return ReadFloat(TextForm(value), v) && !std::isnan(v) && v >= min_;
  }

 private:
  double min_;
};

class DayFirstCheck final : public MessageOnly {
 public:
  DayFirstCheck(std::uint8_t code, std::string message) : MessageOnly(code, std::move(message)) {}
  bool IsValid(const elements::Value& value, const Values&) const override { return ReadsDayFirst(TextForm(value)); }
};

// Rejects only when both instants can be read and this one is earlier. A missing element or an
// unreadable value passes, the latter with a log line, and equal instants pass too.
class NotLessCheck final : public MessageOnly {
 public:
  NotLessCheck(std::string message, std::string field)
      : MessageOnly(kDatetime, std::move(message)), field_(std::move(field)) {}
  bool IsValid(const elements::Value& value, const Values& values) const override {
    const auto other = values.find(field_);
    if (other == values.end()) return true;
    auto mine = ReadTimeText(TextForm(value));
    if (!mine) {
      logger::Print(mine.error().Text());
      return true;
    }
    auto theirs = ReadTimeText(TextForm(other->second));
    if (!theirs) {
      logger::Printf("2 {}", theirs.error().Text());
      return true;
    }
    return mine->at >= theirs->at;
  }

 private:
  std::string field_;
};

bool ValidDate(int year, int month, int day) {
  return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

}  // namespace

std::string TextForm(const elements::Value& value) {
  std::string out;
  std::visit([&](const auto& v) { AppendText(out, v); }, value);
  return out;
}

bool ReadsDayFirst(std::string_view s) {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0;
  // The length is tested first so that the fixed positions up to 15 exist. It also demands a
  // two-digit hour: "02.01.2006 9:05" has 15 characters and fails.
  return s.size() == 16 && helper::FixedDigits(s, 0, 2, day) && s[2] == '.' && helper::FixedDigits(s, 3, 2, month) &&
         s[5] == '.' && helper::FixedDigits(s, 6, 4, year) && s[10] == ' ' && helper::FixedDigits(s, 11, 2, hour) &&
         s[13] == ':' && helper::FixedDigits(s, 14, 2, minute) && hour < 24 && minute < 60 &&
         ValidDate(year, month, day);
}

base::Result<elements::DateTime> ReadTimeText(std::string_view s) {
  const auto bad = [&] {
    return base::Fail(base::Code::kInvalid,
                      fmt::format("parsing time \"{}\" as \"2006-01-02 15:04:05.999999999 -0700 MST\"", s));
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!helper::FixedDigits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !helper::FixedDigits(s, 5, 2, month) ||
      s[7] != '-' || !helper::FixedDigits(s, 8, 2, day) || s[10] != ' ' || !helper::FixedDigits(s, 11, 2, hour) ||
      s[13] != ':' || !helper::FixedDigits(s, 14, 2, minute) || s[16] != ':' || !helper::FixedDigits(s, 17, 2, second))
    return bad();
  std::size_t at = 19;
  std::int64_t micros = 0;
  if (at < s.size() && s[at] == '.') {
    std::int64_t scale = 100000;
    std::size_t end = at + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') {
      // The first digit is worth 100000 microseconds, so ".5" gives 500000. After six digits scale
      // is 0 and the rest adds nothing: ".123456789" gives 123456, cut off and not rounded.
      if (scale > 0) micros += (s[end] - '0') * scale;
      scale /= 10;
      ++end;
    }
    if (end == at + 1) return bad();
    at = end;
  }
  int oh = 0, om = 0;
  // Six characters are needed: a blank, the sign and four offset digits, as in " +0300".
  if (at + 6 > s.size() || s[at] != ' ' || (s[at + 1] != '+' && s[at + 1] != '-') ||
      !helper::FixedDigits(s, at + 2, 2, oh) || !helper::FixedDigits(s, at + 4, 2, om))
    return bad();
  const int sign = s[at + 1] == '-' ? -1 : 1;
  at += 6;
  // The zone's abbreviation: letters, digits and signs after one blank.
  if (at + 1 >= s.size() || s[at] != ' ') return bad();
  // The abbreviation is checked for shape alone; the numeric offset fixes the instant.
  for (std::size_t i = at + 1; i < s.size(); ++i)
    if (std::isalnum(static_cast<unsigned char>(s[i])) == 0 && s[i] != '+' && s[i] != '-') return bad();
  // Without the date test sys_days would carry 2023-02-31 over to 3 March.
  if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return bad();
  elements::DateTime t;
  // Subtracting the offset turns local time into UTC: "12:00:00 +0300" is 12:00 less 10800
  // seconds, 09:00. A minus sign moves the instant later instead.
  t.at = std::chrono::sys_days(std::chrono::year{year} / month / day) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second) + std::chrono::microseconds(micros) -
         std::chrono::seconds(sign * (oh * 3600 + om * 60));
  return t;
}

std::shared_ptr<const Validator> Empty(std::string message) {
  return std::make_shared<const EmptyCheck>(std::move(message));
}

std::shared_ptr<const Validator> NonZero(std::string message) {
  return std::make_shared<const NonZeroCheck>(std::move(message));
}

std::shared_ptr<const Validator> MinValue(std::string message, double minimum) {
  return std::make_shared<const MinValueCheck>(std::move(message), minimum);
}

std::shared_ptr<const Validator> DatetimeNotLess(std::string message, std::string field) {
  return std::make_shared<const NotLessCheck>(std::move(message), std::move(field));
}

List GetValidators(const std::vector<Box>& boxes) {
  List out;
  for (const auto& box : boxes) {
    switch (box.Type) {
      case kEmpty:
        out.push_back(Empty(box.Message));
        break;
      case kDate:
      // Both codes get the same day-first check; passing the code on lets GetBox return the one it
      // was built from.
      case kDatetime:
        out.push_back(std::make_shared<const DayFirstCheck>(box.Type, box.Message));
        break;
      case kMinValue:
        out.push_back(MinValue(box.Message, 0));
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace lib::form::validator
