// The field validators of configurable forms, built from their stored
// descriptors, and the strict readers of dates, date-times and numbers that the
// checks and the condition lines share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/meta/element/element.h"

namespace lib::procedure::meta::form::validator {

using ValidatorList = std::vector<std::shared_ptr<element::ElementValidator>>;

// One validator per descriptor of kinds 1 to 7, in order; other kinds are left
// out. A validator shares its descriptor's context.
ValidatorList Make(const std::vector<element::VBox>& boxes);

// Kind 1: the first value, trimmed of white space, is not empty.
std::shared_ptr<element::ElementValidator> NewEmpty(std::string message);
// Kind 2: the first value is empty or a taxpayer number (INN) with valid check digits.
std::shared_ptr<element::ElementValidator> NewIsInn(std::string message);
// Kind 3: the first value is empty or a decimal number.
std::shared_ptr<element::ElementValidator> NewNumber(std::string message);
// Kind 4: the first value's length in characters, after trimming, lies within
// the bounds (an empty value passes when min is above 0).
std::shared_ptr<element::ElementValidator> NewLength(std::string message, std::int64_t min, std::int64_t max);

// A day of the calendar with a time of day.
struct Civil {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "02.01.2006": two-digit day and month, four-digit year, a real calendar day.
std::optional<Civil> ParseDate(std::string_view text);
// "02.01.2006 15:04" (one or two hour digits), with ":05" seconds when allowed.
std::optional<Civil> ParseDateTime(std::string_view text, bool with_seconds);
// An optional sign, digits with an optional point and fraction, an optional
// exponent; within the range of a double. No spaces, commas, "inf" or hex.
std::optional<double> ParseNumber(std::string_view text);

}  // namespace lib::procedure::meta::form::validator
