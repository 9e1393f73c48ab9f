/*
 * Lower-cases the path, tries it against a table of archive endings, and only then walks back to
 * the last dot.
 */
#include "lib/filepath/filepath.h"

#include <array>
#include <utility>

#include "helper/text.h"

namespace lib::filepath {

namespace {

struct Archive {
  std::string_view ending;
  std::string_view ext;
};

// No ending here is the tail of another, so the order of the rows does not matter.
constexpr std::array<Archive, 11> kArchives = {{
    {".tar.gz", ".tar.gz"},
    {".tar.gzip", ".tar.gz"},
    {".tgz", ".tar.gz"},
    {".tar.bz2", ".tar.bz2"},
    {".tar.bzip2", ".tar.bz2"},
    {".tbz2", ".tar.bz2"},
    {".tb2", ".tar.bz2"},
    {".tbz", ".tar.bz2"},
    {".tar.z", ".tar.z"},
    {".tar.xz", ".tar.xz"},
    {".tar.7z", ".tar.7z"},
}};

}  // namespace

std::string Ext(std::string_view path) {
  const std::string lower = helper::ToLower(path);
  for (const auto& a : kArchives) {
    if (lower.ends_with(a.ending)) return std::string(a.ext);
  }
  for (std::size_t i = lower.size(); i-- > 0;) {
    // Stops at the folder boundary: "v1.2/readme" gives "", not ".2/readme".
    if (lower[i] == '/') break;
    if (lower[i] == '.') return lower.substr(i);
  }
  return {};
}

}  // namespace lib::filepath
