// The HTTP request and buffered response that handlers see. The server that
// fills and sends them (Boost.Beast) stays behind server.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace http {

// Header fields with names compared without letter case; order of addition kept.
class Headers {
 public:
  // Replaces every value of the name.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // The first value of the name, "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

class BodyFile;

// A file an answer's body is read from, in pieces. The file is removed when the last holder
// lets go, so an answer dropped unsent (a closed connection) leaves nothing behind.
class ResponseFile {
  struct Key {};

 public:
  // Takes over the file at path: opened for reading now, removed on destruction (also when
  // it cannot be opened). The error names the system's reason.
  static base::Result<std::shared_ptr<ResponseFile>> Take(std::string path);
  ResponseFile(Key, std::string path, int fd, std::uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}
  ~ResponseFile();
  ResponseFile(const ResponseFile&) = delete;
  ResponseFile& operator=(const ResponseFile&) = delete;

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  std::uint64_t Size() const { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct Request {
  std::string method;     // "GET", "POST", ...
  std::string target;     // as received: path and query
  std::string path;       // percent-decoded path
  std::string raw_query;  // the text after "?", undecoded
  Headers header;
  std::string body;
  // The body of a route that takes files, streamed to a temporary file; body stays empty.
  std::shared_ptr<const BodyFile> body_file;
  std::string remote_addr;  // "ip:port" of the peer
  unsigned version = 11;    // 10 or 11

  // The first value of the name in the query string; "" when absent.
  std::string Query(std::string_view name) const;
  // Every name and value of the query string, decoded, in order.
  std::vector<std::pair<std::string, std::string>> QueryValues() const;
};

class Response;

// Where the bytes of a chunked answer go as the handler writes them: the connection, which sends
// the head before the first of them. An error means the answer cannot be finished.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual base::Result<> Send(const Response& head, std::string_view bytes) = 0;
};

// A response collected in memory and sent when the handler returns, or, once Stream is called,
// sent in chunks as it is written.
class Response {
 public:
  Headers& Header() { return header_; }
  const Headers& Header() const { return header_; }
  // The first call fixes the status; later calls are ignored.
  void WriteHeader(int status);
  // Writes body bytes; fixes the status at 200 when none was written.
  void Write(std::string_view bytes);

  int Status() const { return status_ == 0 ? 200 : status_; }
  bool HeaderWritten() const { return status_ != 0; }
  const std::string& Body() const { return body_; }
  std::string& MutableBody() { return body_; }
  // The body is the file's bytes instead of the written ones; fixes the status at 200 when
  // none was written.
  void SendFile(std::shared_ptr<ResponseFile> file);
  const std::shared_ptr<ResponseFile>& File() const { return file_; }

  // The most a chunked answer holds before it goes to the connection.
  static constexpr std::size_t kStreamBuffer = 64 * 1024;
  // Writes body bytes of a chunked answer: they collect in a buffer of kStreamBuffer bytes that
  // goes out whenever it fills, the head with it the first time (headers set later are not
  // sent); what is left goes when the handler returns. An answer that fits the buffer goes out
  // whole with its length. The error, also from every later call, means the client left or
  // stopped reading for the write time-out: stop producing the answer. Without a connection (a
  // handler called directly) the bytes collect in the body. Fixes the status at 200 when none was written.
  base::Result<> Stream(std::string_view bytes);
  // Sends what the buffer holds now.
  base::Result<> Flush();
  // The answer cannot be finished (its data failed half-way): the connection ends without the
  // closing chunk, so that the client sees it cut short rather than complete.
  void Abort() { aborted_ = true; }
  bool Streaming() const { return streaming_; }
  bool Aborted() const { return aborted_; }
  // For the server: where Stream's bytes go.
  void AttachStream(BodyStream* stream) { stream_ = stream; }

 private:
  Headers header_;
  int status_ = 0;
  std::string body_;
  std::shared_ptr<ResponseFile> file_;
  BodyStream* stream_ = nullptr;
  bool streaming_ = false;
  bool aborted_ = false;
  std::optional<base::Error> stream_error_;
};

using HandlerFunc = std::function<void(Response&, const Request&)>;

// Standard texts of HTTP statuses ("Not Found"); "" for unknown codes.
std::string_view StatusText(int status);

// Writes a redirect the way the standard Go server does: Location, status and,
// for GET and HEAD, a short HTML body with the link.
void Redirect(Response& w, const Request& r, std::string_view url, int status);

// The text with & < > " ' written as HTML entities (&#34; and &#39; for the quotes, as Go does).
std::string HtmlEscape(std::string_view s);

// A plain-text error answer: "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff".
void Error(Response& w, std::string_view text, int status);

// Percent-decoding of a path (no "+" handling); nullopt-like false on bad escapes.
bool UnescapePath(std::string_view in, std::string& out);

}  // namespace http
