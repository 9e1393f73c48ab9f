// Writing new files below the storage folder: the parts of an upload, read from the
// request's temporary body file, or one stream. Each file goes to its final place in chunks
// while its MD5 is computed; a call that fails removes every file it wrote.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/files/file.h"
#include "lib/files/settings.h"
#include "platform/base/error.h"
#include "platform/http/http.h"

namespace lib::files {

// What an upload may hold.
struct UploadLimits {
  std::size_t max_files = 64;
  std::size_t max_name = 255;         // bytes of an uploader's file name
  std::size_t max_value = 64 * 1024;  // bytes of a text value (a meta)
  std::size_t max_values = 256;       // text values
};

// Reads up to n bytes into out; 0 at the end of the stream.
using Source = std::function<base::Result<std::size_t>(char* out, std::size_t n)>;

class Writer {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit Writer(Settings settings, Clock now = {}, UploadLimits limits = {});

  // Every file part of the request's multipart body (read from its body file), whatever its
  // field name, as files of the object; "file[N]" takes the text value "meta[N]" (N is 0 for
  // any other name). A part whose Content-Type is not admitted fails the call with "Uploading
  // type %s is not allowed".
  base::Result<UploadedFiles> WriteUpload(const http::Request& request, std::string_view object_name,
                                          std::uint64_t object_id, bool is_protected) const;
  // The body file and its Content-Type header alone.
  base::Result<UploadedFiles> WriteUpload(int fd, std::uint64_t size, std::string_view content_type,
                                          std::string_view object_name, std::uint64_t object_id,
                                          bool is_protected) const;

  // The stream to its end as one protected file; its type is sniffed from its first bytes.
  // An empty stream fails.
  base::Result<UploadedFile> WriteStream(std::string_view object_name, std::uint64_t object_id, std::string_view name,
                                         const Source& source, std::string_view meta) const;

  // Removes written files whose registration failed.
  void Remove(const UploadedFiles& files) const;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  Clock now_;
  UploadLimits limits_;
};

// A Source over bytes in memory, which must outlive it.
Source SourceOf(std::string_view bytes);

}  // namespace lib::files
