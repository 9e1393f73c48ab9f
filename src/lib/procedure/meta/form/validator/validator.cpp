/*
 * Turns stored validator descriptors into objects that judge the first value of a form field, and
 * reads dates, date-times and numbers by hand-written strict rules. Make chooses a class by the
 * descriptor's type code, while the New functions build the same classes from a message. IsValid
 * gives the verdict, and Error then takes its text from the "message" entry of the validator's
 * context. The lot check may replace that entry while it runs, so Error has to be asked after
 * IsValid. The number and date checks rest on the Parse functions at the end.
 */
#include "lib/procedure/meta/form/validator/validator.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "lib/procedure/text.h"
#include "lib/vezede/inn/inn.h"
#include "platform/logger/log.h"

namespace lib::procedure::meta::form::validator {

namespace {

using element::Element;
using element::ValidatorContext;

class Base : public element::ElementValidator {
 public:
  Base(element::Validator t, ValidatorContext context) : t_(t), context_(std::move(context)) {}
  ValidatorContext Context() const override { return context_; }
  // The message is looked up at the time of the call, so text set during IsValid is seen here; a
  // message that is not a string gives "".
  std::string Error() const override {
    const auto& m = context_.Get("message");
    return m.is_string() ? m.get<std::string>() : std::string();
  }
  element::Validator Type() const override { return t_; }

 protected:
  // Null means the field has no values at all, which differs from a first value of "". The pointer
  // leads into e.Value and holds until that vector changes.
  const std::string* First(const Element& e) const { return e.Value.empty() ? nullptr : &e.Value.front(); }

  element::Validator t_;
  ValidatorContext context_;
};

class Empty final : public Base {
 public:
  using Base::Base;
  // A field without values fails here, while the other checks let it pass and so leave the demand
  // for a value to this one. A value of blanks such as "  " fails too, because it is trimmed
  // first.
  bool IsValid(const Element& e, std::span<Element* const>) override {
    const std::string* v = First(e);
    return v != nullptr && !TrimSpace(*v).empty();
  }
};

class IsInn final : public Base {
 public:
  using Base::Base;
  // A present but empty text is not let through early as in the number check; it goes to Check
  // like any other value.
  bool IsValid(const Element& e, std::span<Element* const>) override {
    const std::string* v = First(e);
    return v == nullptr || lib::vezede::inn::Check(*v);
  }
};

class Number final : public Base {
 public:
  using Base::Base;
  // The value is not trimmed: "" passes, but " " reaches ParseNumber, which refuses it.
  bool IsValid(const Element& e, std::span<Element* const>) override {
    const std::string* v = First(e);
    return v == nullptr || v->empty() || ParseNumber(*v).has_value();
  }
};

class Length final : public Base {
 public:
  Length(element::Validator t, ValidatorContext context, std::int64_t min, std::int64_t max)
      : Base(t, std::move(context)), min_(min), max_(max) {}
  // With min 3 and max 5, "ab" counts 2 and fails, " abc " counts 3 and passes, and "" counts 0
  // and passes through the second condition.
  bool IsValid(const Element& e, std::span<Element* const>) override {
    const std::string* v = First(e);
    if (v == nullptr) return true;
    const auto n = static_cast<std::int64_t>(RuneCount(TrimSpace(*v)));
    return (min_ <= n && n <= max_) || (n == 0 && min_ > 0);
  }

 private:
  std::int64_t min_;
  std::int64_t max_;
};

class Date final : public Base {
 public:
  using Base::Base;
  bool IsValid(const Element& e, std::span<Element* const>) override {
    const std::string* v = First(e);
    return v == nullptr || v->empty() || ParseDate(*v).has_value();
  }
};

class DateTime final : public Base {
 public:
  using Base::Base;
  // Seconds are allowed, so both "05.03.2024 9:07" and "05.03.2024 09:07:30" pass.
  bool IsValid(const Element& e, std::span<Element* const>) override {
    const std::string* v = First(e);
    return v == nullptr || v->empty() || ParseDateTime(*v, true).has_value();
  }
};

// Loads the lot named by the value through the function held in the context, then asks it whether
// the user has the right named by "right_id". A lot that cannot be loaded counts as a refusal,
// with a message of its own.
class HasLotAccess final : public Base {
 public:
  using Base::Base;
  bool IsValid(const Element& e, std::span<Element* const>) override {
    const std::string* lot = First(e);
    // Nothing chosen: requiring a lot is the job of the required-value check.
    if (lot == nullptr || lot->empty()) return true;
    const element::LotLoader& load = context_.Func();
    // Without a loader the right cannot be established, so the field fails instead of passing
    // unchecked.
    if (!load) return Failed();
    const auto& user = context_.Get("user_id");
    std::uint64_t user_id = 0;
    // The id may be held as any JSON number type. A negative number or another type leaves it at
    // 0, and the limit of 1.8e19 stays under 2^64, so the cast from double is defined.
    if (user.is_number_unsigned())
      user_id = user.get<std::uint64_t>();
    else if (user.is_number_integer() && user.get<std::int64_t>() >= 0)
      user_id = static_cast<std::uint64_t>(user.get<std::int64_t>());
    else if (user.is_number_float() && user.get<double>() >= 0 && user.get<double>() < 1.8e19)
      user_id = static_cast<std::uint64_t>(user.get<double>());
    auto loaded = load(*lot, GeneralText(context_.Get("procedure_id")), user_id);
    if (!loaded) {
      logger::Stdout(loaded.error().Text());
      return Failed();
    }
    const auto& right = context_.Get("right_id");
    // A "right_id" that is not a string refuses access, and the descriptor's own message stays in
    // place.
    return right.is_string() && loaded->HasAccess(right.get<std::string>());
  }

 private:
  bool Failed() {
    // Replacing the message lets Error tell a failed load from a missing right.
    context_.Set("message", "Не удалось получить данные лота");
    return false;
  }
};

// strconv.ParseInt(text, 10, 64): the number, or the error text and the bound it gives.
std::pair<std::int64_t, std::string> ParseInt(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The error quotes the whole text, sign included, although s has already lost its sign.
  auto syntax = [&] {
    return std::pair<std::int64_t, std::string>{0, "strconv.ParseInt: parsing \"" + text + "\": invalid syntax"};
  };
  if (s.empty()) return syntax();
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // On overflow from_chars still moves past all the digits, so an overlong number followed by
  // other characters is a syntax error, not a range error. A second sign, as in "+-5", stops it at
  // once and is a syntax error too.
  if (end != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) return syntax();
  // The negative side reaches one further: 9223372036854775808 is out of range, but with a minus
  // sign it is accepted.
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return {negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max(),
            "strconv.ParseInt: parsing \"" + text + "\": value out of range"};
  }
  // A magnitude of 2^63 does not fit the signed type, so the minimum is returned directly instead
  // of being cast and negated.
  if (negative)
    return {magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude), ""};
  return {static_cast<std::int64_t>(magnitude), ""};
}

// Reads a length bound from whichever JSON type holds it, clamping what does not fit. A bad bound
// is logged and does not stop the validator from being built; is_min changes only the log text.
std::int64_t Bound(const ValidatorContext& context, const char* key, bool is_min) {
  const auto& v = context.Get(key);
  // The library counts unsigned numbers as integers too, so they are excluded here and clamped in
  // the next branch.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    // The fraction is dropped toward zero: 3.9 gives 3 and -3.9 gives -3. The two limits keep the
    // cast inside the range of the signed type.
    const double d = std::trunc(v.get<double>());
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    auto [n, error] = ParseInt(v.get<std::string>());
    if (!error.empty()) logger::Print(is_min ? "validator error " + error : error);
    // After an error n is still usable: 0 for bad syntax, the nearest limit for a number out of
    // range.
    return n;
  }
  logger::Print("Inappropriate type in validator.make ValidatorLength");
  return 0;
}

// Reads exactly n digits starting at at. On failure out may hold a partial number, so callers must
// look at the result first. The callers ask for at most four digits, which cannot overflow an int.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The month must be 1 to 12, since it indexes the table. 2000 and 2024 are leap years, 1900 is
// not.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The date at the start of text; the number of bytes it takes, 0 when none.
std::size_t DatePrefix(std::string_view s, Civil& out) {
  // The length is tested first, so the fixed positions that follow exist.
  if (s.size() < 10 || s[2] != '.' || s[5] != '.') return 0;
  if (!Digits(s, 0, 2, out.day) || !Digits(s, 3, 2, out.month) || !Digits(s, 6, 4, out.year)) return 0;
  // The month is checked before DaysIn uses it as an index. "31.04.2024" ends here, as April has
  // 30 days.
  if (out.month < 1 || out.month > 12 || out.day < 1 || out.day > DaysIn(out.year, out.month)) return 0;
  return 10;
}

}  // namespace

ValidatorList Make(const std::vector<element::VBox>& boxes) {
  ValidatorList out;
  for (const auto& box : boxes) {
    switch (box.Type) {
      case 1:
        out.push_back(std::make_shared<Empty>(box.Type, box.Context));
        break;
      case 2:
        out.push_back(std::make_shared<IsInn>(box.Type, box.Context));
        break;
      case 3:
        out.push_back(std::make_shared<Number>(box.Type, box.Context));
        break;
      case 4: {
        // The bounds are read once, when the validator is built, and IsValid works with these
        // numbers.
        const std::int64_t min = Bound(box.Context, "min", true);
        const std::int64_t max = Bound(box.Context, "max", false);
        out.push_back(std::make_shared<Length>(box.Type, box.Context, min, max));
        break;
      }
      case 5:
        out.push_back(std::make_shared<Date>(box.Type, box.Context));
        break;
      case 6:
        out.push_back(std::make_shared<DateTime>(box.Type, box.Context));
        break;
      case 7:
        out.push_back(std::make_shared<HasLotAccess>(box.Type, box.Context));
        break;
      default:
        break;
    }
  }
  return out;
}

namespace {

ValidatorContext WithMessage(std::string message) {
  ValidatorContext c;
  c.Set("message", std::move(message));
  return c;
}

}  // namespace

std::shared_ptr<element::ElementValidator> NewEmpty(std::string message) {
  return std::make_shared<Empty>(1, WithMessage(std::move(message)));
}

std::shared_ptr<element::ElementValidator> NewIsInn(std::string message) {
  return std::make_shared<IsInn>(2, WithMessage(std::move(message)));
}

std::shared_ptr<element::ElementValidator> NewNumber(std::string message) {
  return std::make_shared<Number>(3, WithMessage(std::move(message)));
}

std::shared_ptr<element::ElementValidator> NewLength(std::string message, std::int64_t min, std::int64_t max) {
  ValidatorContext c = WithMessage(std::move(message));
  // The check uses the constructor arguments; the context carries the same bounds under the keys
  // Make reads.
  c.Set("min", min);
  c.Set("max", max);
  return std::make_shared<Length>(4, std::move(c), min, max);
}

std::optional<Civil> ParseDate(std::string_view text) {
  Civil c;
  // DatePrefix looks only at the start of the text, so the exact length is what refuses anything
  // after the date.
  if (text.size() != 10 || DatePrefix(text, c) == 0) return std::nullopt;
  return c;
}

std::optional<Civil> ParseDateTime(std::string_view text, bool with_seconds) {
  Civil c;
  if (DatePrefix(text, c) == 0 || text.size() < 11 || text[10] != ' ') return std::nullopt;
  std::string_view rest = text.substr(11);
  // One or two hour digits, then ":MM", then ":SS" when allowed.
  std::size_t hour_digits = rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9' ? 2 : 1;
  // For "9:07" the second character is not a digit, so one digit is read and the hour is 9;
  // "19:07" takes two. An empty rest fails in Digits.
  if (!Digits(rest, 0, hour_digits, c.hour) || c.hour > 23) return std::nullopt;
  rest.remove_prefix(hour_digits);
  if (rest.size() < 3 || rest[0] != ':' || !Digits(rest, 1, 2, c.minute) || c.minute > 59) return std::nullopt;
  rest.remove_prefix(3);
  // Without seconds, c.second keeps its initial 0.
  if (rest.empty()) return c;
  if (!with_seconds || rest.size() != 3 || rest[0] != ':' || !Digits(rest, 1, 2, c.second) || c.second > 59)
    return std::nullopt;
  return c;
}

// Checks the whole text against the grammar before strtod sees it, because strtod by itself would
// also take leading spaces, hex, "inf" and "nan".
std::optional<double> ParseNumber(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t whole = digits();
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = digits();
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (whole + fraction == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  const double v = std::strtod(copy.c_str(), nullptr);
  // A number too large for a double, such as "1e999", comes back as infinity and is refused.
  if (std::isinf(v)) return std::nullopt;
  return v;
}

}  // namespace lib::procedure::meta::form::validator
