// The manager's HTTP transport: one POST, with time limits, a cap on the answer's size and
// a status check. libcurl stays behind this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace services::manager::client {

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds timeout{10000};  // the whole exchange
  std::size_t answer_limit = 1024 * 1024;    // bytes of answer body; a longer one fails
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs body to url and gives the answer's body. A transport failure, an answer over the
  // cap or a status other than 2xx fails (kUnavailable); so does a stop request, promptly.
  base::Result<std::string> Post(const std::string& url, std::string_view body, std::string_view content_type,
                                 std::stop_token stop = {}) const;

 private:
  HttpOptions options_;
};

}  // namespace services::manager::client
