// Where stored files go below the storage folder:
//   /protected/YYYY/MM/DD/HH/<object kind>/<SHA-256 of the object id>/<unique token><extension>
// (or /public/...), the hour in the process's time zone. Nothing the uploader sends steers a
// path: the object kind is a fixed word, the extension is kept only in a safe form.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace lib::files {

// An object kind that may name a folder: 1 to 64 lower-case letters, digits or "_".
bool IsKind(std::string_view kind);

// The folder of an object's files for the hour of `at` in the local zone, with both slashes.
// An object kind that is not IsKind, or object id 0, is refused.
base::Result<std::string> Folder(bool is_protected, std::string_view kind, std::uint64_t object_id,
                                 std::chrono::system_clock::time_point at);

// The uploader's extension as it is kept: lib::filepath::Ext of the name when that is "."
// and 1 to 10 ASCII letters or digits, or one of its double archive extensions; else none.
std::string SafeExt(std::string_view name);

// A fresh file name: a unique token of 64 hex digits and the name's SafeExt.
std::string FileName(std::string_view uploader_name);

// Whether path is a file of the layout for that object and protection (any hour).
bool InLayout(std::string_view path, bool is_protected, std::string_view kind, std::uint64_t object_id);

}  // namespace lib::files
