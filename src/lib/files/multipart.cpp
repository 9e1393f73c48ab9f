/*
 * Parses a multipart body through a window that slides over the file. Next steps past a delimiter
 * and reads the part's headers, and Read then hands out the part's bytes until it meets the
 * following delimiter and consumes it. Both look at the unread bytes in buf_ and call Fill for
 * more, directly or through Ensure and Find. Fill moves the buffer, so a view taken from Avail
 * must not be used after it.
 */
#include "lib/files/multipart.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/http/media_type.h"

namespace lib::files {

namespace {

constexpr char kTruncated[] = "multipart: unexpected end of body";
constexpr char kMalformed[] = "multipart: malformed body";

base::Error Invalid(std::string_view text) { return base::Error(base::Code::kInvalid, std::string(text)); }

using http::MediaType;
using http::ParseMediaType;

}  // namespace

base::Result<std::string> MultipartBoundary(std::string_view content_type) {
  MediaType h = ParseMediaType(content_type);
  if (h.type != "multipart/form-data")
    return std::unexpected(Invalid("request Content-Type isn't multipart/form-data"));
  const std::string* b = h.Param("boundary");
  // RFC 2046 limits a boundary to 70 characters.
  if (b == nullptr || b->empty() || b->size() > 70) return std::unexpected(Invalid("multipart: no boundary"));
  return *b;
}

// The line break before a delimiter belongs to the delimiter and not to the part's data, so delim_
// includes it. dash_ is for a body that opens with its first delimiter and has no line break
// before it.
MultipartReader::MultipartReader(int fd, std::uint64_t size, std::string boundary)
    : fd_(fd), size_(size), dash_("--" + boundary), delim_("\r\n--" + boundary) {}

base::Result<> MultipartReader::Fill() {
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  // offset_ never passes size_, so the subtraction cannot wrap. At the end Fill succeeds without
  // adding bytes; callers that loop must test offset_ against size_ first.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - offset_));
  if (want == 0) return {};
  const std::size_t old = buf_.size();
  buf_.resize(old + want);
  for (;;) {
    // pread takes its own offset, so the descriptor's file position neither matters nor moves.
    const ssize_t got = ::pread(fd_, buf_.data() + old, want, static_cast<off_t>(offset_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      buf_.resize(old);
      return base::Fail(std::string("multipart: reading the body: ") + std::strerror(errno));
    }
    buf_.resize(old + static_cast<std::size_t>(got));
    offset_ += static_cast<std::uint64_t>(got);
    // A file shorter than it was said to be ends here.
    if (got == 0) size_ = offset_;
    return {};
  }
}

base::Result<bool> MultipartReader::Ensure(std::size_t n) {
  while (Avail().size() < n && offset_ < size_) {
    if (auto filled = Fill(); !filled) return std::unexpected(filled.error());
  }
  // Reaching the end of the file is not an error here; the caller decides what a short rest means.
  return Avail().size() >= n;
}

base::Result<std::size_t> MultipartReader::Find(std::string_view needle, std::size_t limit) {
  for (;;) {
    // The search restarts at the first unread byte, so a needle split between two fills is still
    // found.
    const std::size_t at = Avail().find(needle);
    if (at != std::string_view::npos && at <= limit) return at;
    // A match within the limit would lie wholly inside limit + needle.size() bytes. With limit 256
    // and CR LF, 259 bytes without such a match are enough to give up.
    if (Avail().size() > limit + needle.size()) return std::unexpected(Invalid(kMalformed));
    if (offset_ >= size_) return std::unexpected(Invalid(kTruncated));
    if (auto filled = Fill(); !filled) return std::unexpected(filled.error());
  }
}

base::Result<std::optional<MultipartReader::Part>> MultipartReader::Next() {
  if (finished_) return std::optional<Part>();
  if (!started_) {
    started_ = true;
    // Whether there were enough bytes is not asked: a shorter body fails the comparison and Find
    // then reports it as truncated.
    auto enough = Ensure(dash_.size());
    if (!enough) return std::unexpected(enough.error());
    if (Avail().starts_with(dash_)) {
      Consume(dash_.size());
    } else {
      // A preamble before the first delimiter is skipped; a long one is not a form.
      auto at = Find(delim_, kMaxHeader);
      if (!at) return std::unexpected(at.error());
      Consume(*at + delim_.size());
    }
  } else {
    // Draining through Read also consumes the delimiter, which leaves the window just behind it,
    // as the code below expects.
    std::string scratch(kChunk, '\0');
    while (in_part_) {
      auto got = Read(scratch.data(), scratch.size());
      if (!got) return std::unexpected(got.error());
    }
  }
  auto enough = Ensure(2);
  if (!enough) return std::unexpected(enough.error());
  if (!*enough) return std::unexpected(Invalid(kTruncated));
  // A delimiter followed by "--" closes the form; whatever comes after it is not parsed.
  if (Avail().starts_with("--")) {
    finished_ = true;
    return std::optional<Part>();
  }
  // Transport padding, then the line end.
  auto eol = Find("\r\n", 256);
  if (!eol) return std::unexpected(eol.error());
  if (!base::TrimBlanks(Avail().substr(0, *eol)).empty()) return std::unexpected(Invalid(kMalformed));
  Consume(*eol + 2);

  Part part;
  enough = Ensure(2);
  if (!enough) return std::unexpected(enough.error());
  // Without this case the search for an empty line would run on into the part's content.
  if (Avail().starts_with("\r\n")) {
    Consume(2);  // no headers
  } else {
    auto end = Find("\r\n\r\n", kMaxHeader);
    if (!end) return std::unexpected(end.error());
    // head points into buf_. That holds because nothing fills the buffer before the headers are
    // copied out, and Consume only moves start_.
    std::string_view head = Avail().substr(0, *end);
    while (!head.empty()) {
      const std::size_t line_end = head.find("\r\n");
      const std::string_view line = head.substr(0, line_end);
      head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::unexpected(Invalid(kMalformed));
      const std::string name = base::AsciiLowerCopy(base::TrimBlanks(line.substr(0, colon)));
      const std::string_view value = base::TrimBlanks(line.substr(colon + 1));
      if (name == "content-disposition") {
        MediaType h = ParseMediaType(value);
        part.disposition = h.type;
        if (const auto* n = h.Param("name")) part.name = *n;
        if (const auto* f = h.Param("filename")) part.filename = *f;
      } else if (name == "content-type") {
        part.content_type = std::string(value);
      }
    }
    Consume(*end + 4);
  }
  in_part_ = true;
  return std::optional<Part>(std::move(part));
}

base::Result<std::size_t> MultipartReader::Read(char* out, std::size_t n) {
  if (!in_part_ || n == 0) return 0;
  for (;;) {
    const std::string_view avail = Avail();
    const std::size_t at = avail.find(delim_);
    // The delimiter is next, so the part is over. Further calls return 0 until Next opens another
    // part.
    if (at == 0) {
      Consume(delim_.size());
      in_part_ = false;
      return 0;
    }
    // Bytes that cannot be the start of the delimiter are the part's.
    std::size_t safe = at;
    // The tail could be the first bytes of a delimiter, so it waits for more data. With boundary
    // "AB" delim_ has 6 bytes: of 100 available bytes without a match, 95 may go out and 5 stay.
    if (at == std::string_view::npos) safe = avail.size() >= delim_.size() ? avail.size() - (delim_.size() - 1) : 0;
    if (safe > 0) {
      const std::size_t take = std::min(n, safe);
      std::memcpy(out, avail.data(), take);
      Consume(take);
      return take;
    }
    // The file ended before a delimiter closed the part, so the bytes held back are not delivered.
    if (offset_ >= size_) return std::unexpected(Invalid(kTruncated));
    if (auto filled = Fill(); !filled) return std::unexpected(filled.error());
  }
}

}  // namespace lib::files
