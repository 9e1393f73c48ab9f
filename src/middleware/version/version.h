#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/tmpl/template.h"

namespace middleware::version {

// The version text shown on pages and in the start-up line.
inline constexpr std::string_view kVersion = "1.2.7";

// The asset-hash file lies two folders above the template folder: its path is
// the TEMPLATE text (given with its closing "/") followed by this, without a
// separator. With TEMPLATE "web/templates/" that is "assets.json" at the root.
inline constexpr std::string_view kAssetsSuffix = "../../assets.json";

// The version and the asset hashes pages link their styles and scripts with.
struct Assets {
  std::string version;
  nlohmann::json hashes = nlohmann::json::object();  // asset name to hash

  // "CurrentTolmVersion" and "TemplateHashes", the values every page carries.
  tmpl::Context PageValues() const;
};

// Start-up: reads the asset hashes from TEMPLATE + "../../assets.json". A missing,
// unreadable or non-object file is fatal.
Assets InitVersion();

// The same for a given template folder text, with the error instead of the exit.
base::Result<Assets> Load(std::string_view template_dir);

}  // namespace middleware::version
