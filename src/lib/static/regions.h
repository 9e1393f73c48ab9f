// The subjects of the Russian Federation with the OKATO prefixes of their territories, which
// turn an OKATO code into the two-digit region code the trading platform expects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace lib::static_ {

struct Region {
  std::string_view Name;
  std::string_view Code;                    // two digits
  std::vector<std::string_view> OKATOCode;  // prefixes, tried in order
};

// The 85 subjects; autonomous okrugs come before the regions that contain them, so their
// longer prefixes win.
const std::vector<Region>& RusRegions();

// The region code of the first prefix the code starts with, walking the table in order;
// "NOT FOUND" when none does.
base::Result<std::string> GetByOkato(std::string_view okato);

}  // namespace lib::static_
