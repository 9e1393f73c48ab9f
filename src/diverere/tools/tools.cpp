#include "diverere/tools/tools.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/context.h"
#include "platform/http/http.h"
#include "platform/logger/log.h"

namespace diverere::tools {

namespace {

constexpr std::size_t kChunk = 4096;

void NoCache(http::Headers& h) {
  h.Set("Cache-Control", "no-cache, no-store, must-revalidate");
  h.Set("Expires", "0");
}

// File names of stored uploads come from users: control characters would let
// a name end the header line, so they are dropped.
std::string HeaderSafe(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) out += ch;
  }
  return out;
}

// The name as a quoted string: a quote or backslash inside is escaped.
std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (const char ch : HeaderSafe(name)) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

void Attachment(http::Headers& h, std::string_view content_type, std::string_view file_name) {
  h.Set("Content-Disposition", "attachment; filename=" + Quoted(file_name));
  h.Set("Content-Type", content_type);
  h.Set("Pragma", "no-cache");
  NoCache(h);
}

// Whether a field starts with a Unicode white-space character.
bool StartsWithSpace(std::string_view f) {
  if (f.empty()) return false;
  const auto b0 = static_cast<unsigned char>(f[0]);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return true;
  if (f.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(f[1]);
    return b1 == 0x85 || b1 == 0xA0;  // NEL, no-break space
  }
  if (f.size() >= 3 && b0 == 0xE1 && static_cast<unsigned char>(f[1]) == 0x9A &&
      static_cast<unsigned char>(f[2]) == 0x80) {
    return true;  // ogham space mark
  }
  if (f.size() >= 3 && b0 == 0xE2) {
    const auto b1 = static_cast<unsigned char>(f[1]);
    const auto b2 = static_cast<unsigned char>(f[2]);
    if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return true;
    if (b1 == 0x81 && b2 == 0x9F) return true;
  }
  if (f.size() >= 3 && b0 == 0xE3 && static_cast<unsigned char>(f[1]) == 0x80 &&
      static_cast<unsigned char>(f[2]) == 0x80) {
    return true;  // ideographic space
  }
  return false;
}

bool NeedsQuotes(std::string_view f) {
  if (f.empty()) return false;
  if (f == "\\.") return true;  // a lone "\." would end a PostgreSQL COPY block
  if (f.find_first_of(";\"\r\n") != std::string_view::npos) return true;
  return StartsWithSpace(f);
}

void AppendField(std::string& out, std::string_view f) {
  if (!NeedsQuotes(f)) {
    out += f;
    return;
  }
  out += '"';
  for (const char ch : f) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

constexpr std::string_view kCsvType = "text/csv;charset=windows-1251";

// One row of cells as a CSV line with its LF, into `line`.
void CsvLine(std::string& line, std::span<const std::string> cells) {
  line.clear();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ';';
    AppendField(line, cells[i]);
  }
  line += '\n';
}

// UTF-8 to windows-1251 through iconv, fed in pieces. A character that
// windows-1251 lacks, and any byte that is not UTF-8, is written as "?": a
// report is better with a mark in one cell than cut short.
class Win1251Writer {
 public:
  // `stream`: the bytes go out as a chunked answer as they are converted.
  Win1251Writer(http::Response& w, bool stream) : w_(w), stream_(stream), cd_(iconv_open("WINDOWS-1251", "UTF-8")) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) logger::Print("CSV: no windows-1251 converter");
  }
  ~Win1251Writer() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Win1251Writer(const Win1251Writer&) = delete;
  Win1251Writer& operator=(const Win1251Writer&) = delete;

  base::Result<> Write(std::string_view text) {
    pending_ += text;
    if (pending_.size() >= kChunk) return Convert(false);
    return {};
  }

  base::Result<> Flush() { return Convert(true); }

 private:
  // Converts the pending text; an incomplete sequence at its end waits for
  // more bytes unless this is the last call.
  base::Result<> Convert(bool last) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      pending_.clear();
      return {};
    }
    std::array<char, kChunk> buf{};
    char* in = pending_.data();
    std::size_t in_left = pending_.size();
    while (in_left > 0) {
      char* out = buf.data();
      std::size_t out_left = buf.size();
      const std::size_t rc = iconv(cd_, &in, &in_left, &out, &out_left);
      const int err = rc == static_cast<std::size_t>(-1) ? errno : 0;
      if (out != buf.data())
        if (auto sent = Out(std::string_view(buf.data(), static_cast<std::size_t>(out - buf.data()))); !sent)
          return sent;
      if (err == 0 || err == E2BIG) continue;
      if (err == EINVAL && !last) break;  // the rest of a character is still to come
      // EILSEQ, or a cut character at the very end: one mark per character.
      if (auto sent = Out("?"); !sent) return sent;
      const std::size_t skip = SequenceLength(in, in_left);
      in += skip;
      in_left -= skip;
    }
    pending_.erase(0, pending_.size() - in_left);
    return {};
  }

  base::Result<> Out(std::string_view bytes) {
    if (stream_) return w_.Stream(bytes);
    w_.Write(bytes);
    return {};
  }

  // The bytes of the UTF-8 character at the front: at least 1, and never a
  // following byte that cannot continue it.
  static std::size_t SequenceLength(const char* p, std::size_t available) {
    const auto b = static_cast<unsigned char>(p[0]);
    std::size_t n = 1;
    if (b >= 0xC2 && b <= 0xDF)
      n = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      n = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      n = 4;
    std::size_t len = 1;
    while (len < n && len < available && (static_cast<unsigned char>(p[len]) & 0xC0) == 0x80) ++len;
    return len;
  }

  http::Response& w_;
  const bool stream_;
  iconv_t cd_;
  std::string pending_;
};

}  // namespace

bool Navigation(const diverere::Context& c) {
  const http::Headers& h = c.Request.HTTP.header;
  const std::string mode = h.Get("Sec-Fetch-Mode");
  if (!mode.empty()) return mode == "navigate";
  return h.Get("X-Requested-With").empty() && h.Get("Accept").find("text/html") != std::string::npos;
}

bool ToHostPage(diverere::Context& c, std::string_view page) {
  const std::string& method = c.Request.HTTP.method;
  if ((method != "GET" && method != "HEAD") || !Navigation(c)) return false;
  Redirect(c, page, 302);
  return true;
}

void Redirect(diverere::Context& c, std::string_view url, int code) {
  NoCache(c.Header());
  http::Redirect(c.Writer(), c.Request.HTTP, url, code);
  c.Stop();
}

void CsvFile(diverere::Context& c, const std::vector<std::vector<std::string>>& rows, std::string_view file_name) {
  Attachment(c.Header(), kCsvType, file_name);
  Win1251Writer out(c.Writer(), false);
  std::string line;
  for (const auto& row : rows) {
    CsvLine(line, row);
    (void)out.Write(line);  // a buffered answer cannot fail
  }
  (void)out.Flush();
}

struct CsvStream::Impl {
  Impl(http::Response& w) : w(w), out(w, true) {}
  http::Response& w;
  Win1251Writer out;
  std::string line;
  bool finished = false;
};

CsvStream::CsvStream(diverere::Context& c, std::string_view file_name) {
  Attachment(c.Header(), kCsvType, file_name);
  impl_ = std::make_unique<Impl>(c.Writer());
}

CsvStream::~CsvStream() {
  if (!impl_->finished) impl_->w.Abort();
}

base::Result<> CsvStream::Row(std::span<const std::string> cells) {
  CsvLine(impl_->line, cells);
  return impl_->out.Write(impl_->line);
}

base::Result<> CsvStream::Rows(const std::vector<std::vector<std::string>>& rows) {
  for (const auto& row : rows)
    if (auto sent = Row(row); !sent) return sent;
  return {};
}

base::Result<> CsvStream::Finish() {
  if (auto sent = impl_->out.Flush(); !sent) return sent;
  // Even an empty file is a streamed answer: its head goes out when the handler returns.
  if (auto sent = impl_->w.Stream({}); !sent) return sent;
  impl_->finished = true;
  return {};
}

void DocFile(diverere::Context& c, std::string_view content, std::string_view file_name) {
  Attachment(c.Header(), "application/vnd.openxmlformats-officedocument.wordprocessingml.document;charset=windows-1251",
             file_name);
  c.Write(content);
}

void File(diverere::Context& c, std::string_view bytes, std::string_view file_name) {
  http::Headers& h = c.Header();
  h.Set("Content-Disposition", "attachment; filename=" + HeaderSafe(file_name));
  h.Set("Content-Type", "application/octet-stream");
  h.Set("Content-Length", std::to_string(bytes.size()));
  h.Set("Pragma", "no-cache");
  NoCache(h);
  c.Write(bytes);
}

}  // namespace diverere::tools
