// Fetching a file from an outside address into an unlinked temporary file: only from listed
// origins (redirects too), certificates verified, within a time-out and a size limit, and only
// a 2xx answer counts. libcurl stays in the .cpp file.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "lib/files/writer.h"
#include "platform/base/error.h"

namespace lib::files {

struct FetchOptions {
  std::set<std::string> origins;        // "scheme://host:port", as OriginOf writes them
  std::set<std::string> allowed_types;  // the sniffed media types a fetched file may have
  std::chrono::milliseconds timeout{60'000};
  std::size_t max_bytes = std::size_t{100} << 20;
  std::size_t max_redirects = 5;
  std::string ca_file;  // empty: the system's certificates

  // general.platform-file-origins (comma-separated addresses), general.platform-file-timeout
  // (seconds, 1 to 3600), general.platform-file-limit (bytes); a value that does not read fails.
  static base::Result<FetchOptions> FromGeneral(const std::map<std::string, std::string>& general,
                                                std::set<std::string> allowed_types);
};

// "scheme://host:port" of an address, scheme and host in lower case, the port always written;
// an address that is not http or https fails.
base::Result<std::string> OriginOf(std::string_view url);

// The fetched body, held in a temporary file that goes with it.
class Fetched {
 public:
  Fetched(Fetched&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  Fetched& operator=(Fetched&&) = delete;
  Fetched(const Fetched&) = delete;
  ~Fetched();

  std::size_t Size() const { return size_; }
  // The sniffed media type of the first bytes.
  std::string ContentType() const;
  // The body from its start; valid while this lives.
  Source Reader() const;

 private:
  friend base::Result<Fetched> Fetch(const std::string& url, const FetchOptions& o);
  Fetched(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::size_t size_;
};

// GET of the address: an unlisted origin is refused (kForbidden), a body over the limit is
// kInvalid, a transport failure, time-out or non-2xx answer kUnavailable.
base::Result<Fetched> Fetch(const std::string& url, const FetchOptions& o);

}  // namespace lib::files
