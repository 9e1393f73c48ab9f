/*
 * Decodes queries and paths, keeps header fields, collects or streams an answer, and writes
 * redirects and plain-text errors. Query lookups walk raw_query afresh on each call through one
 * shared walker. The first call that settles a Response's status wins, so a status other than 200
 * has to be set before any body bytes. Stream gathers bytes in body_ and Flush hands them to the
 * attached stream, while Redirect and Error go through Headers, WriteHeader and Write.
 */
#include "platform/http/http.h"

#include "platform/base/ascii.h"
#include "platform/base/hex.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace http {

namespace {

using base::AsciiLower;
using base::EqualFold;

// Percent-decoding shared by query and path; false on a bad escape.
bool PctDecode(std::string_view in, std::string& out, bool plus_is_space) {
  // Checks every escape before anything is decoded, so on failure out keeps its old content.
  auto pct = boost::urls::make_pct_string_view(in);
  if (!pct) return false;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plus_is_space;
  out = pct->decode(opts);
  return true;
}

// Query-string decoding of one key or value: "+" is a space, bad escapes reject the pair.
bool QueryUnescape(std::string_view in, std::string& out) { return PctDecode(in, out, true); }

// Walks the pairs of a query string the way Go's url.ParseQuery does; the
// visitor returns false to stop early.
template <class Visit>
void ForEachQueryPair(std::string_view query, Visit&& visit) {
  // A visitor may move out of these, as Query does: both are assigned anew before each visit.
  std::string key;
  std::string value;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // A pair holding a raw ";" is dropped whole, not split: "a=1&b;c=2&d" visits a with "1" and d
    // with an empty value.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::string_view raw_key = pair.substr(0, eq);
    std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (!QueryUnescape(raw_key, key) || !QueryUnescape(raw_value, value)) continue;
    if (!visit(key, value)) return;
  }
}

// Go's path.Clean: the shortest equivalent path.
std::string CleanSlashPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const std::size_t n = p.size();
  std::string out;
  out.reserve(n + 1);
  std::size_t r = 0;
  // Output up to this length cannot be taken back by a later "..": it is the root slash or the
  // leading ".." parts of a relative path. So "/a/../../b" becomes "/b", while "a/../../b" becomes
  // "../b".
  std::size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      // Reading p[r + 1] in this test stays in range, because the branch before it has taken a "."
      // that ends the path.
      r += 2;
      if (out.size() > dotdot) {
        // Drops the last element and then the slash before it: "/a/b" shrinks to "/a". The dotdot
        // bound keeps the root slash in place.
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before each element but the first; a rooted path already has its slash.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && p[r] != '/') out.push_back(p[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

// Whether a URL has a scheme ("http:") or an authority ("//host"), as Go's parser sees it.
bool IsAbsoluteOrNetwork(std::string_view url) {
  if (url.starts_with("//")) return true;
  for (std::size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    // The first character that cannot belong to a scheme decides. "mailto:x" stops at ":" and is
    // absolute, "a/b:c" stops at "/" and is relative, and ":x" has no scheme name.
    return c == ':' && i > 0;
  }
  return false;
}

// ASCII passes through, so escapes already in the text are not encoded twice. Each byte is escaped
// by itself, which turns "é" into two escapes.
std::string HexEscapeNonASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      base::AppendHex(out, c);
    }
  }
  return out;
}

}  // namespace

// One pass over the input, so the "&" of an entity just written is not escaped again.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The first match keeps its position and the spelling of its name and takes the new value; further
// fields of that name are removed.
void Headers::Set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFold(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  first->second.assign(value);
  fields_.erase(std::remove_if(first + 1, fields_.end(), [&](const auto& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

// The first field of that name wins. A missing field and an empty one both give an empty string;
// Has tells them apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return f.second;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFold(f.first, name); });
}

// The first pair with this exact, case-sensitive key wins, and returning false ends the walk
// there. A missing key looks the same as an empty value.
std::string Request::Query(std::string_view name) const {
  std::string found;
  ForEachQueryPair(raw_query, [&](const std::string& key, std::string& value) {
    if (key != name) return true;
    found = std::move(value);
    return false;
  });
  return found;
}

std::vector<std::pair<std::string, std::string>> Request::QueryValues() const {
  std::vector<std::pair<std::string, std::string>> out;
  ForEachQueryPair(raw_query, [&](const std::string& key, const std::string& value) {
    out.emplace_back(key, value);
    return true;
  });
  return out;
}

void Response::WriteHeader(int status) {
  // 0 means no status has been chosen yet. Later calls change nothing, so the 200 that Write falls
  // back on does not replace a status set earlier.
  if (status_ == 0) status_ = status;
}

void Response::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  body_.append(bytes);
}

base::Result<> Response::Stream(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  streaming_ = true;
  // After a failed send each further call returns that first error and keeps none of its bytes, so
  // a producer can stop at the first error it sees.
  if (stream_error_) return std::unexpected(*stream_error_);
  body_.append(bytes);
  if (body_.size() >= kStreamBuffer) return Flush();
  return {};
}

base::Result<> Response::Flush() {
  if (stream_error_) return std::unexpected(*stream_error_);
  // With no stream attached this succeeds and leaves the bytes in body_, so a streamed answer then
  // gathers there in full.
  if (stream_ == nullptr || body_.empty()) return {};
  if (auto sent = stream_->Send(*this, body_); !sent) {
    stream_error_ = sent.error();
    // Bytes of a failed send are dropped, so they are neither sent twice nor kept in memory.
    body_.clear();
    return sent;
  }
  body_.clear();
  // One large write must not leave its room held for the rest of the answer.
  if (body_.capacity() > 2 * kStreamBuffer) std::string().swap(body_);
  return {};
}

void Response::SendFile(std::shared_ptr<ResponseFile> file) {
  if (status_ == 0) status_ = 200;
  // The file replaces whatever body had been gathered so far.
  body_.clear();
  file_ = std::move(file);
}

// Takes over the file at path from the start: it is removed on failure here, and otherwise by the
// destructor. The size is read once, so the file must be completely written before this call.
base::Result<std::shared_ptr<ResponseFile>> ResponseFile::Take(std::string path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // Read before close and unlink, either of which may overwrite errno.
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    return base::Fail(base::Code::kInternal, "http: answer file " + path + ": " + reason);
  }
  return std::make_shared<ResponseFile>(Key{}, std::move(path), fd, static_cast<std::uint64_t>(st.st_size));
}

ResponseFile::~ResponseFile() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

// An unknown status gives an empty view, so callers must cope with no text. The views point at
// literals and stay valid.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

void Redirect(Response& w, const Request& r, std::string_view url_in, int status) {
  std::string url(url_in);
  if (!IsAbsoluteOrNetwork(url)) {
    // A relative target is made absolute against the request path and cleaned,
    // keeping a closing slash and the query.
    std::string_view old_path = r.path.empty() ? std::string_view("/") : std::string_view(r.path);
    // Puts the folder of the request path in front: for "/a/b" the target "c?x=1" becomes
    // "/a/c?x=1". If the path has no slash, rfind gives npos, adding 1 wraps to 0, and nothing is
    // inserted.
    if (url.empty() || url[0] != '/') {
      url.insert(0, old_path.substr(0, old_path.rfind('/') + 1));
    }
    std::string query;
    // Cut off before cleaning, so slashes and dots inside a query such as "?next=/x/../y" survive.
    if (std::size_t q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    // Cleaning drops a closing slash, so it is noted first: "/a/b/../" cleans to "/a" and goes out
    // as "/a/". The root still ends in one and gets no second.
    const bool trailing = url.ends_with('/');
    url = CleanSlashPath(url);
    if (trailing && !url.ends_with('/')) url.push_back('/');
    url += query;
  }
  Headers& h = w.Header();
  // Has to be read before Content-Type is set below. A caller that chose its own type gets no
  // generated body.
  const bool had_content_type = h.Has("Content-Type");
  h.Set("Location", HexEscapeNonASCII(url));
  // HEAD gets the same header as GET, but the link body further down is for GET alone.
  if (!had_content_type && (r.method == "GET" || r.method == "HEAD")) {
    h.Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  if (!had_content_type && r.method == "GET") {
    std::string body = "<a href=\"";
    // Escaped so that a quote in the target cannot end the href attribute.
    body += HtmlEscape(url);
    body += "\">";
    body += StatusText(status);
    body += "</a>.\n\n";
    w.Write(body);
  }
}

void Error(Response& w, std::string_view text, int status) {
  Headers& h = w.Header();
  // A length set for another body would not match the text written here.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  // If a status was already chosen, it stands and this text is added after any bytes in the
  // buffer.
  w.Write(text);
  w.Write("\n");
}

// Unlike in a query, "+" stays a plus: "a+b%2Fc" becomes "a+b/c". An escaped slash can no longer
// be told from a real one afterwards, so split into segments before decoding where that matters.
bool UnescapePath(std::string_view in, std::string& out) { return PctDecode(in, out, false); }

}  // namespace http
