#include "lib/rpc/stream.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace lib::rpc {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EndsScalar(char c) {
  return IsSpace(c) || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"' || c == ':';
}

// The first quote or backslash at or after `from`; the end of `text` when there is none. A
// reply is mostly the text of its strings: their plain bytes are passed over a run at a time.
std::size_t StringStop(std::string_view text, std::size_t from) {
  const char* at = text.data() + from;
  const std::size_t left = text.size() - from;
  const void* quote = std::memchr(at, '"', left);
  const std::size_t run = quote == nullptr ? left : static_cast<std::size_t>(static_cast<const char*>(quote) - at);
  const void* slash = std::memchr(at, '\\', run);
  return from + (slash == nullptr ? run : static_cast<std::size_t>(static_cast<const char*>(slash) - at));
}

std::string CharText(char c) {
  if (c == '\'') return "'\\''";
  if (static_cast<unsigned char>(c) < 0x20) return fmt::format("'\\x{:02x}'", static_cast<unsigned char>(c));
  return fmt::format("'{}'", c);
}

}  // namespace

base::Result<> ValueReader::Fill() {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 64 * 1024) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  if (buf_.size() - pos_ >= max_) return base::Fail("rpc: message too large");
  char chunk[16 * 1024];
  auto n = conn_.Read(chunk, sizeof chunk);
  if (!n) return std::unexpected(n.error());
  buf_.append(chunk, *n);
  return {};
}

bool ValueReader::Pending() {
  while (pos_ < buf_.size() && IsSpace(buf_[pos_])) ++pos_;
  return pos_ < buf_.size();
}

bool ValueReader::LineBuffered() {
  return Pending() && std::memchr(buf_.data() + pos_, '\n', buf_.size() - pos_) != nullptr;
}

void ValueReader::Release() {
  if (Pending()) return;
  buf_.clear();
  pos_ = 0;
  if (buf_.capacity() > kKeptCapacity) buf_.shrink_to_fit();
}

base::Result<std::string_view> ValueReader::Next() {
  // Skip the white space between values.
  while (true) {
    while (pos_ < buf_.size() && IsSpace(buf_[pos_])) ++pos_;
    if (pos_ < buf_.size()) break;
    if (auto more = Fill(); !more) return std::unexpected(more.error());
  }
  std::size_t start = pos_;
  std::size_t i = start;
  char first = buf_[i];
  auto unexpected_end = [&](const base::Error& e) -> base::Result<std::string_view> {
    if (e.Text() == kEOF) return base::Fail("unexpected EOF");
    return std::unexpected(e);
  };
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    while (true) {
      for (; i < buf_.size(); ++i) {
        char c = buf_[i];
        if (in_string) {
          if (escaped)
            escaped = false;
          else if (c == '\\')
            escaped = true;
          else if (c == '"') {
            in_string = false;
            if (depth == 0) break;
          } else
            i = StringStop(buf_, i) - 1;  // the loop's step lands on the stop
        } else if (c == '"') {
          in_string = true;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          if (--depth == 0) break;
        }
      }
      if (i < buf_.size()) break;
      // The offsets stay valid across Fill only while nothing before start is dropped.
      std::size_t from_start = i - start;
      buf_.erase(0, start);
      pos_ = start = 0;
      i = from_start;
      if (auto more = Fill(); !more) return unexpected_end(more.error());
    }
    pos_ = i + 1;
    return std::string_view(buf_).substr(start, pos_ - start);
  }
  if (first == '-' || (first >= '0' && first <= '9') || first == 't' || first == 'f' || first == 'n') {
    while (true) {
      while (i < buf_.size() && !EndsScalar(buf_[i])) ++i;
      if (i < buf_.size()) break;
      std::size_t from_start = i - start;
      buf_.erase(0, start);
      pos_ = start = 0;
      i = from_start;
      auto more = Fill();
      if (!more) {
        if (more.error().Text() != kEOF) return std::unexpected(more.error());
        break;  // the end of the stream ends a number or literal
      }
    }
    pos_ = i;
    return std::string_view(buf_).substr(start, pos_ - start);
  }
  pos_ = buf_.size();
  return base::Fail(fmt::format("invalid character {} looking for beginning of value", CharText(first)));
}

}  // namespace lib::rpc
