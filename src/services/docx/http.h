// The two HTTP exchanges of the document builder: the template fetch from the storage
// server and the report request to the outside back end. libcurl stays behind this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace services::docx {

struct HttpRequest {
  std::string url;
  bool post = false;
  std::string body;
  std::string content_type;
  std::string host;     // the Host header in place of the address's own; empty: the address's
  std::string ca_file;  // certificates to verify against in place of the system's
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds timeout{8000};
  std::size_t max_body = std::size_t{16} << 20;
};

struct HttpAnswer {
  long status = 0;                         // NOLINT(google-runtime-int): libcurl's type
  std::string status_line;                 // "403 Forbidden"
  std::vector<std::string> content_types;  // each Content-Type header value
  std::string body;
};

// A transport failure, a time-out or a body over the cap fails (kUnavailable; the cap kInvalid).
base::Result<HttpAnswer> Exchange(const HttpRequest& req);

}  // namespace services::docx
