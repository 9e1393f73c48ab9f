// File extensions as stored files keep them, double archive extensions included.
#pragma once

#include <string>
#include <string_view>

namespace lib::filepath {

// The lower-cased extension: ".tar.gz" for ".tgz" and its kin, else the text
// from the last "." of the last path element; "" when that element has none.
std::string Ext(std::string_view path);

}  // namespace lib::filepath
