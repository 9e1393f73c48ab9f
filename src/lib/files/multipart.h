// A multipart/form-data body read part by part from a file (the request's temporary body
// file), so that no part is ever held whole: a part's bytes come in chunks of the caller's
// size while at most two chunks of the file sit in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace lib::files {

// The boundary of a multipart/form-data Content-Type header; an error for any other type.
base::Result<std::string> MultipartBoundary(std::string_view content_type);

class MultipartReader {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;
  // The headers of one part may not be longer.
  static constexpr std::size_t kMaxHeader = 16 * 1024;

  struct Part {
    std::string disposition;              // "form-data" for a form's parts, lower case
    std::string name;                     // the form field's name
    std::optional<std::string> filename;  // set for a file part
    std::string content_type;             // as sent; "" when absent
  };

  // Reads the file from offset 0 to size; the descriptor stays the caller's.
  MultipartReader(int fd, std::uint64_t size, std::string boundary);

  // The next part's headers, skipping what is left of the current part; none after the
  // closing delimiter. A body that ends early or breaks the form is an error.
  base::Result<std::optional<Part>> Next();
  // Up to n bytes of the current part; 0 at its end.
  base::Result<std::size_t> Read(char* out, std::size_t n);

 private:
  std::string_view Avail() const { return std::string_view(buf_).substr(start_); }
  void Consume(std::size_t n) { start_ += n; }
  base::Result<> Fill();
  // Fills until at least n bytes are available or the file ends; whether they are.
  base::Result<bool> Ensure(std::size_t n);
  // Fills until needle is in the available bytes, looking no further than limit bytes.
  base::Result<std::size_t> Find(std::string_view needle, std::size_t limit);

  int fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
  std::string dash_;   // "--" boundary
  std::string delim_;  // CR LF "--" boundary
  std::string buf_;
  std::size_t start_ = 0;
  bool started_ = false;
  bool in_part_ = false;
  bool finished_ = false;
};

}  // namespace lib::files
