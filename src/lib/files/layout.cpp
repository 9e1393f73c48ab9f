/*
 * Builds the folder and name under which a file is stored, and checks that a given path has that
 * same shape for a given object. Folder and FileName supply the two halves, and InLayout takes a
 * path apart from the left in the same order, so a change to one side has to be made on the other.
 * Both sides hash the object id's decimal text.
 */
#include "lib/files/layout.h"

#include <fmt/format.h>

#include <ctime>

#include "lib/filepath/filepath.h"
#include "lib/hash/hash.h"

namespace lib::files {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True for an empty text, so callers check the length themselves.
bool AllOf(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

std::string_view Root(bool is_protected) { return is_protected ? "/protected/" : "/public/"; }

// These are the extensions lib::filepath::Ext can return with a second dot. One added there but
// not here would be dropped by SafeExt, as the inner dot fails IsAlnum.
constexpr std::string_view kDoubleExts[] = {".tar.gz", ".tar.bz2", ".tar.z", ".tar.xz", ".tar.7z"};

}  // namespace

bool IsKind(std::string_view kind) {
  if (kind.empty() || kind.size() > 64) return false;
  for (char c : kind)
    if (!(IsDigit(c) || (c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

base::Result<std::string> Folder(bool is_protected, std::string_view kind, std::uint64_t object_id,
                                 std::chrono::system_clock::time_point at) {
  if (!IsKind(kind)) return base::Fail(base::Code::kInvalid, "file storage: bad object kind");
  if (object_id == 0) return base::Fail(base::Code::kInvalid, "file storage: object id 0");
  // The folders follow the server's local time, so the same moment gives another hour folder under
  // another time zone.
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return base::Fail("file storage: the local time is not known");
  return fmt::format("{}{:04}/{:02}/{:02}/{:02}/{}/{}/", Root(is_protected), local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, kind, lib::hash::FromString(std::to_string(object_id)));
}

std::string SafeExt(std::string_view name) {
  std::string ext = lib::filepath::Ext(name);
  for (std::string_view d : kDoubleExts)
    if (ext == d) return ext;
  // The length counts the dot, leaving one to ten letters or digits: "a.JPG" gives ".jpg", while
  // "a." and "a.x-y" give no extension.
  if (ext.size() < 2 || ext.size() > 11 || ext[0] != '.') return {};
  if (!AllOf(std::string_view(ext).substr(1), IsAlnum)) return {};
  return ext;
}

std::string FileName(std::string_view uploader_name) { return lib::hash::Uniq() + SafeExt(uploader_name); }

bool InLayout(std::string_view path, bool is_protected, std::string_view kind, std::uint64_t object_id) {
  if (!IsKind(kind) || object_id == 0) return false;
  const std::string_view root = Root(is_protected);
  if (!path.starts_with(root)) return false;
  path.remove_prefix(root.size());
  // The hour: four folders of 4, 2, 2 and 2 digits.
  for (std::size_t width : {4u, 2u, 2u, 2u}) {
    // The size test comes first so that path[width] is within the text. Only digits are checked,
    // not ranges, so a month of "99" passes.
    if (path.size() <= width || path[width] != '/' || !AllOf(path.substr(0, width), IsDigit)) return false;
    path.remove_prefix(width + 1);
  }
  // Kind and id come from the caller, so a well-formed path of another object fails here.
  const std::string tail = std::string(kind) + "/" + lib::hash::FromString(std::to_string(object_id)) + "/";
  if (!path.starts_with(tail)) return false;
  path.remove_prefix(tail.size());
  if (path.size() < 64 || !AllOf(path.substr(0, 64), IsLowerHex)) return false;
  // What follows the 64 hex digits must be nothing or an extension of the form SafeExt gives,
  // which leaves no room for a further "/".
  const std::string_view ext = path.substr(64);
  if (ext.empty()) return true;
  for (std::string_view d : kDoubleExts)
    if (ext == d) return true;
  return ext.size() >= 2 && ext.size() <= 11 && ext[0] == '.' && AllOf(ext.substr(1), IsAlnum);
}

}  // namespace lib::files
