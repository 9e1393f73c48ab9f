#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace version {

// The version text shown on pages and in the start-up line.
inline constexpr std::string_view kVersion = "1.2.7";

// The asset-hash file lies two folders above the template folder: its path is
// the TEMPLATE text (given with its closing "/") followed by this, without a
// separator. With TEMPLATE "web/templates/" that is "assets.json" at the root.
inline constexpr std::string_view kAssetsSuffix = "../../assets.json";

// Start-up: reads the asset hashes from TEMPLATE + "../../assets.json" and sets
// the version text. A missing, unreadable or non-object file is fatal.
void InitVersion();

// The same for a given template folder text, with the error instead of the exit.
base::Result<> Load(std::string_view template_dir);

// "1.2.7" once InitVersion has run; "" before.
std::string_view Version();
// Asset name to hash (a JSON object); empty before InitVersion.
const nlohmann::json& TemplateHashes();

}  // namespace version
