/*
 * Downloads a body over HTTP into a temporary file and hands it out as a Fetched, which owns the
 * descriptor. FromGeneral turns configured text into options, reducing each listed address with
 * OriginOf; Fetch reduces the address of every hop the same way, so the two compare as equal
 * strings. Redirects are followed by a loop here, not by libcurl, because each new address has to
 * pass the origin check before its request goes out. libcurl pushes the bytes through Body into a
 * Sink, and later reads use pread, which leaves the descriptor's own position alone.
 */
#include "lib/files/fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "lib/files/sniff.h"

namespace lib::files {

namespace {

void GlobalInit() {
  // Concurrent first callers wait here until libcurl's global set-up has finished; OriginOf and
  // Fetch both come through here before they make a handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string Lower(std::string s) {
  // tolower is undefined for negative values, so bytes above 127 have to arrive as unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct Sink {
  int fd = -1;
  std::size_t size = 0;
  std::size_t limit = 0;
  bool over = false;
  bool failed = false;
};

// libcurl's write callback. Returning 0 for a block that is not empty makes libcurl abort the
// transfer, and the flags in the Sink keep the reason.
std::size_t Body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* s = static_cast<Sink*>(target);
  const std::size_t n = size * count;
  // Tested before writing, so the file never grows past the limit: with a limit of 100 and 90
  // bytes stored, a block of 10 passes and one of 11 is refused whole.
  if (s->size + n > s->limit) {
    s->over = true;
    return 0;
  }
  std::size_t done = 0;
  // write may take only part of the block, so the loop goes on from the first byte not yet
  // written.
  while (done < n) {
    const ssize_t w = ::write(s->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      s->failed = true;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  s->size += n;
  return n;
}

// An unlinked temporary file, closed unless released.
class Temp {
 public:
  explicit Temp(int fd) : fd_(fd) {}
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  ~Temp() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to the
  // caller.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Fetched::~Fetched() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Fetched::ContentType() const {
  std::array<char, kSniffLen> head{};
  ssize_t got = 0;
  do {
    // Reads at offset 0 whatever the descriptor's position; a failed read is sniffed as empty
    // content.
    got = ::pread(fd_, head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  return DetectContentType(std::string_view(head.data(), got > 0 ? static_cast<std::size_t>(got) : 0));
}

Source Fetched::Reader() const {
  // Copies of the returned function share this offset and so continue one another, while each call
  // of Reader starts again from 0. The descriptor is captured as a bare number and is not kept
  // open by the function.
  auto offset = std::make_shared<off_t>(0);
  return [fd = fd_, offset](char* out, std::size_t n) -> base::Result<std::size_t> {
    for (;;) {
      const ssize_t r = ::pread(fd, out, n, *offset);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return base::Fail(base::Code::kInternal, fmt::format("temporary file: {}", std::strerror(errno)));
      *offset += r;
      return static_cast<std::size_t>(r);
    }
  };
}

base::Result<std::string> OriginOf(std::string_view address) {
  GlobalInit();
  Url u(curl_url(), &curl_url_cleanup);
  if (!u) return base::Fail(base::Code::kInternal, "curl: cannot make a URL handle");
  const std::string text(address);
  // c_str() ends at the first NUL, so an address with one inside would be parsed only up to there;
  // it is refused instead.
  if (text.find('\0') != std::string::npos || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return base::Fail(base::Code::kInvalid, fmt::format("not an address: {}", text));
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return "";
    std::string out(value);
    curl_free(value);
    return out;
  };
  const std::string scheme = Lower(part(CURLUPART_SCHEME, 0));
  if (scheme != "http" && scheme != "https")
    return base::Fail(base::Code::kInvalid, fmt::format("not an http address: {}", text));
  const std::string host = Lower(part(CURLUPART_HOST, 0));
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.empty() || port.empty()) return base::Fail(base::Code::kInvalid, fmt::format("not an address: {}", text));
  return fmt::format("{}://{}:{}", scheme, host, port);
}

base::Result<FetchOptions> FetchOptions::FromGeneral(const std::map<std::string, std::string>& general,
                                                     std::set<std::string> allowed_types) {
  FetchOptions o;
  o.allowed_types = std::move(allowed_types);
  auto value = [&](std::string_view key) {
    auto it = general.find(std::string(key));
    return it == general.end() ? std::string() : it->second;
  };
  const std::string origins = value("platform-file-origins");
  std::size_t at = 0;
  while (at <= origins.size()) {
    auto comma = origins.find(',', at);
    if (comma == std::string::npos) comma = origins.size();
    std::string item = origins.substr(at, comma - at);
    // For an item of blanks alone the search gives npos and the whole item is erased; the next
    // line then erases from npos + 1, which is 0, on an empty string. Such items, as in "a,,b",
    // are skipped.
    item.erase(0, item.find_first_not_of(" \t\r\n"));
    item.erase(item.find_last_not_of(" \t\r\n") + 1);
    if (!item.empty()) {
      auto origin = OriginOf(item);
      if (!origin)
        return base::Fail(base::Code::kInvalid,
                          fmt::format("general.platform-file-origins: {}", origin.error().Text()));
      o.origins.insert(*origin);
    }
    at = comma + 1;
  }
  auto number = [&](std::string_view key, std::uint64_t max, std::uint64_t& out) -> base::Result<> {
    const std::string text = value(key);
    // A missing or empty setting leaves the default in out untouched.
    if (text.empty()) return {};
    std::uint64_t v = 0;
    for (char c : text) {
      // Testing v before it is multiplied keeps it from overflowing, however long the text. With
      // max 3600, "36000" gets through the loop as 36000 and is refused after it; "360000" is
      // refused at its sixth digit.
      if (c < '0' || c > '9' || v > max)
        return base::Fail(base::Code::kInvalid, fmt::format("general.{}: a number from 1 to {} is expected", key, max));
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v == 0 || v > max)
      return base::Fail(base::Code::kInvalid, fmt::format("general.{}: a number from 1 to {} is expected", key, max));
    out = v;
    return {};
  };
  auto seconds = static_cast<std::uint64_t>(o.timeout.count() / 1000);
  std::uint64_t bytes = o.max_bytes;
  if (auto read = number("platform-file-timeout", 3600, seconds); !read) return std::unexpected(read.error());
  if (auto read = number("platform-file-limit", std::uint64_t{1} << 34, bytes); !read)
    return std::unexpected(read.error());
  o.timeout = std::chrono::seconds(seconds);
  o.max_bytes = static_cast<std::size_t>(bytes);
  return o;
}

base::Result<Fetched> Fetch(const std::string& address, const FetchOptions& o) {
  GlobalInit();
  std::string path = (std::filesystem::temp_directory_path() / "tolm-fetch-XXXXXX").string();
  // mkstemp writes the chosen name over the X's in path, so the unlink below removes the right
  // file. The open descriptor keeps the data reachable after that.
  Temp file(::mkstemp(path.data()));
  if (file.Get() < 0) return base::Fail(base::Code::kInternal, fmt::format("temporary file: {}", std::strerror(errno)));
  ::unlink(path.c_str());
  std::string url = address;
  for (std::size_t hop = 0;; ++hop) {
    auto origin = OriginOf(url);
    if (!origin) return std::unexpected(origin.error());
    if (!o.origins.contains(*origin))
      return base::Fail(base::Code::kForbidden, fmt::format("Get \"{}\": not a listed origin", url));
    // A redirect's own body may already be in the file. Both steps are needed: truncating alone
    // would leave the write position where it was and put a hole before the next body.
    if (::ftruncate(file.Get(), 0) != 0 || ::lseek(file.Get(), 0, SEEK_SET) != 0)
      return base::Fail(base::Code::kInternal, "temporary file: cannot rewind");
    Easy easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return base::Fail(base::Code::kInternal, "curl: cannot make a handle");
    CURL* h = easy.get();
    Sink sink{.fd = file.Get(), .size = 0, .limit = o.max_bytes, .over = false, .failed = false};
    std::array<char, CURL_ERROR_SIZE> detail{};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));  // NOLINT(google-runtime-int)
    // Lets libcurl refuse early when the server announces too large a size; Body catches the sizes
    // that are not announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail.data());
    const CURLcode done = curl_easy_perform(h);
    // Comes before the general test, since a transfer stopped by Body also ends with an error code
    // and would be reported as unavailable.
    if (sink.over || done == CURLE_FILESIZE_EXCEEDED)
      return base::Fail(base::Code::kInvalid,
                        fmt::format("Get \"{}\": the file is larger than {} bytes", url, o.max_bytes));
    if (done != CURLE_OK)
      return base::Fail(
          base::Code::kUnavailable,
          fmt::format("Get \"{}\": {}", url, detail[0] != '\0' ? detail.data() : curl_easy_strerror(done)));
    long status = 0;  // NOLINT(google-runtime-int): libcurl's type
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* next = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
      // With max_redirects 5, hops 0 to 4 may redirect and a redirect answered at hop 5 fails, so
      // at most six requests are made.
      if (next == nullptr || hop + 1 > o.max_redirects)
        return base::Fail(base::Code::kUnavailable, fmt::format("Get \"{}\": status {}", url, status));
      // next belongs to the handle, which is destroyed when this pass ends, so the text is copied
      // into url first.
      url = next;
      continue;
    }
    if (status < 200 || status >= 300)
      return base::Fail(base::Code::kUnavailable, fmt::format("Get \"{}\": status {}", url, status));
    return Fetched(file.Release(), sink.size);
  }
}

}  // namespace lib::files
