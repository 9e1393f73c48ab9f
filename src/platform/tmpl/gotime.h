// Time formatting by Go reference-time layouts ("02.01.2006 15:04", "Jan 2, 2006",
// "2006-01-02T15:04:05Z07:00"), as the "date" and "time" filters and {% now %} use them.
#pragma once

#include <string>
#include <string_view>

#include "platform/tmpl/value.h"

namespace tmpl {

std::string FormatTime(const Time& t, std::string_view layout);
// Go's default text of a time: "2006-01-02 15:04:05.999999999 -0700 MST".
std::string TimeString(const Time& t);
// The current time in the process's local zone.
Time LocalNow();

}  // namespace tmpl
