// The text rewriting that turns the main part of a DOCX template into engine source:
// "Meta_info." gains the "ph_" prefix its values carry, quotes typed by a word processor
// become plain ones, and a {% frow ... %} ... {% endfrow %} pair becomes a loop around the
// table rows that hold it.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace services::docx {

inline constexpr std::string_view kTagsInconsistent = "frow and endfrow tags inconsistent";
inline constexpr std::string_view kOutsideRow = "frow/endfrow outside a table row";

// Rewrites src in place. On an error src keeps the prefix and quote changes.
base::Result<> Rewrite(std::string& src);

}  // namespace services::docx
