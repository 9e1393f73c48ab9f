// The control-digit check of Russian taxpayer numbers (INN).
#pragma once

#include <string_view>

namespace lib::vezede::inn {

// Empty passes; otherwise 10 or 12 ASCII digits whose control digits agree.
bool Check(std::string_view text);

}  // namespace lib::vezede::inn
