// The countries offered for addresses: numeric codes of the national classifier with short
// Russian names. A dependent territory names its sovereign state in parentheses.
#pragma once

#include <vector>

#include "lib/static/static.h"

namespace lib::static_ {

// The 235 countries, Russia (643) first, the rest in Russian alphabetical order; each call
// builds a new list the caller may keep and change.
std::vector<Item> Countries();

}  // namespace lib::static_
