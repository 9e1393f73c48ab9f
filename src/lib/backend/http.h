// One HTTP POST through libcurl, with time limits, a cap on the answer's size and a status
// check: the transport of the resource manager's client and of the outside back end's
// envelope. libcurl stays behind this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace lib::backend {

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds timeout{10000};  // the whole exchange
  std::size_t answer_limit = 1024 * 1024;    // bytes of answer body; a longer one fails
};

// What a POST carries beside its body.
struct PostHeaders {
  std::string content_type;
  std::string host;  // the "Host" header in place of the address's own; empty: the address's
  std::vector<std::pair<std::string, std::string>> extra;
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs body to url and gives the answer's body. A transport failure, an answer over the
  // cap or a status other than 2xx fails (kUnavailable); so does a stop request, promptly.
  base::Result<std::string> Post(const std::string& url, std::string_view body, const PostHeaders& headers,
                                 std::stop_token stop = {}) const;
  base::Result<std::string> Post(const std::string& url, std::string_view body, std::string_view content_type,
                                 std::stop_token stop = {}) const {
    return Post(url, body, PostHeaders{.content_type = std::string(content_type)}, stop);
  }

  const HttpOptions& Options() const { return options_; }

 private:
  HttpOptions options_;
};

}  // namespace lib::backend
