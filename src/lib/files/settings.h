// The two settings of file writing: the storage folder (STORAGE_DIR) and the media types an
// upload may declare (general.allowed-file-types).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace lib::files {

inline constexpr std::string_view kNoStorageDir = "STORAGE_DIR env not set!";
inline constexpr std::string_view kNoAllowedTypes =
    "Alloed file types not configured, check config.yml general.allowed-file-types";

struct Settings {
  std::string storage_dir;  // no trailing slash
  std::set<std::string> allowed_types;

  // storage_dir null or empty, or no "allowed-file-types" key: the start-up texts above.
  static base::Result<Settings> Load(const char* storage_dir, const std::map<std::string, std::string>& general);
};

// The value split at every ",", each item trimmed of line feeds and then of blanks; every
// item is admitted, the empty one included.
std::set<std::string> ParseAllowedTypes(std::string_view value);

}  // namespace lib::files
