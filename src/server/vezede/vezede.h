// Start-up of form binding: the input-name function and the mappers of the
// system's own types.
#pragma once

#include <string>
#include <string_view>

namespace server {

// Lower-case hex MD5 of the text (32 digits): the input-name function.
std::string MD5Hex(std::string_view text);

// Installs MD5Hex as the binder's input-name function and registers the
// composite mappers. Start-up runs it once, before the web application serves.
void InitVezede();

}  // namespace server
