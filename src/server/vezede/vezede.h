// Start-up of form binding: the input-name function and the mappers of the
// system's own types.
#pragma once

#include <string>
#include <string_view>

#include "lib/vezede/vezede.h"

namespace server {

// Lower-case hex MD5 of the text (32 digits): the input-name function.
std::string MD5Hex(std::string_view text);

// The binder the pages bind their forms with: MD5Hex input names, the basic
// mappers and the composite ones of the system's types. Start-up builds it once
// into the dependencies record.
lib::vezede::Binder NewBinder();

}  // namespace server
