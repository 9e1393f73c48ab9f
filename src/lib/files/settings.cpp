/*
 * Builds the file settings from the storage folder and the general configuration map. Load tests
 * the folder before the key, so its error wins when both are missing, and ParseAllowedTypes then
 * splits the list of types.
 */
#include "lib/files/settings.h"

namespace lib::files {

namespace {

std::string_view TrimAll(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace

std::set<std::string> ParseAllowedTypes(std::string_view value) {
  std::set<std::string> out;
  for (;;) {
    const std::size_t comma = value.find(',');
    // Trimming line feeds first uncovers the blanks: "\n image/jpeg\n" becomes " image/jpeg", then
    // "image/jpeg".
    out.emplace(TrimAll(TrimAll(value.substr(0, comma), "\n"), " "));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

base::Result<Settings> Settings::Load(const char* storage_dir, const std::map<std::string, std::string>& general) {
  if (storage_dir == nullptr || *storage_dir == '\0') return base::Fail(std::string(kNoStorageDir));
  auto types = general.find("allowed-file-types");
  if (types == general.end()) return base::Fail(std::string(kNoAllowedTypes));
  Settings s;
  // Layout paths begin with a slash, so trailing ones go: "/data//" becomes "/data".
  s.storage_dir = storage_dir;
  while (s.storage_dir.size() > 1 && s.storage_dir.back() == '/') s.storage_dir.pop_back();
  s.allowed_types = ParseAllowedTypes(types->second);
  return s;
}

}  // namespace lib::files
