/*
 * Sends one blocking POST through libcurl and gives back the body of a 2xx answer. Post makes a
 * new handle per call, so calls share only the client's options; a Transfer on its stack links it
 * to two callbacks, one gathering the body under the size limit and one watching for a stop
 * request. Failures in preparing the request are internal or invalid errors, while those of the
 * transfer itself or its status are reported as unavailable.
 */
#include "lib/backend/http.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lib::backend {

namespace {

// Reached by libcurl only as a raw pointer, so it must stay in place until curl_easy_perform
// returns.
struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool over_limit = false;
  std::stop_token stop;
};

// Returning a count other than `n` makes libcurl abort. With a limit of 16 and 10 bytes held, 6
// more are accepted and 7 are refused whole.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* t = static_cast<Transfer*>(target);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->limit) {
    t->over_limit = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  t->body.append(data, n);
  return n;
}

// A non-zero result aborts the transfer. The stop is noticed at libcurl's next progress call, not
// at once; a default token never asks for one.
int Progress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(target)->stop.stop_requested() ? 1 : 0;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

base::Result<> Check(CURLcode code, std::string_view what) {
  if (code == CURLE_OK) return {};
  return base::Fail(base::Code::kInternal, fmt::format("curl {}: {}", what, curl_easy_strerror(code)));
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : options_(options) {
  // Counted by libcurl; safe from any thread in the versions this is built with.
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

HttpClient::~HttpClient() { curl_global_cleanup(); }

base::Result<std::string> HttpClient::Post(const std::string& url, std::string_view body, const PostHeaders& sent,
                                           std::stop_token stop) const {
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return base::Fail(base::Code::kInternal, "curl: cannot make a handle");
  std::vector<std::string> lines{fmt::format("Content-Type: {}", sent.content_type)};
  if (!sent.host.empty()) lines.push_back(fmt::format("Host: {}", sent.host));
  for (const auto& [name, value] : sent.extra) lines.push_back(fmt::format("{}: {}", name, value));
  Headers headers(nullptr, &curl_slist_free_all);
  for (const std::string& line : lines) {
    // A line break would start a header of the caller's choosing.
    if (line.find_first_of("\r\n") != std::string::npos)
      return base::Fail(base::Code::kInvalid, "curl: a header holds a line break");
    // On failure append returns null and leaves the old list intact, still owned by `headers`. On
    // success the old list is part of `grown`, so it is released before the reset, which would
    // otherwise free it.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return base::Fail(base::Code::kInternal, "curl: cannot make the headers");
    (void)headers.release();
    headers.reset(grown);
  }
  Transfer transfer{.limit = options_.answer_limit, .stop = stop};
  CURL* h = easy.get();
  // Every option is set while the list is built; the loop then reports the first that failed.
  // libcurl does not copy the body or the header list, so both must last through the transfer. The
  // explicit size lets the body hold zero bytes and lack a terminator. The answer limit here acts
  // on a size known to libcurl, while Collect counts what really arrives.
  for (auto [code, what] : {
           std::pair{curl_easy_setopt(h, CURLOPT_URL, url.c_str()), "url"},
           std::pair{curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols"},
           std::pair{curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "nosignal"},
           std::pair{curl_easy_setopt(h, CURLOPT_POST, 1L), "post"},
           std::pair{curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()), "body"},
           std::pair{curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
                     "body size"},
           std::pair{curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()), "headers"},
           std::pair{
               curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count())),
               "connect timeout"},
           std::pair{curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count())), "timeout"},
           std::pair{curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.answer_limit)),
                     "answer limit"},
           std::pair{curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect), "writer"},
           std::pair{curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer), "writer data"},
           std::pair{curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L), "progress"},
           std::pair{curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress), "progress function"},
           std::pair{curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer), "progress data"},
       }) {
    if (auto set = Check(code, what); !set) return std::unexpected(set.error());
  }
  const CURLcode done = curl_easy_perform(h);
  // Tested first, because `done` is then just a write error that would hide the reason.
  if (transfer.over_limit)
    return base::Fail(base::Code::kUnavailable,
                      fmt::format("POST {}: answer over {} bytes", url, options_.answer_limit));
  if (done != CURLE_OK)
    return base::Fail(base::Code::kUnavailable, fmt::format("POST {}: {}", url, curl_easy_strerror(done)));
  // A 404 or 500 is still CURLE_OK to libcurl, so the status needs its own test. Redirects are not
  // followed by default, so a 302 fails here too.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    return base::Fail(base::Code::kUnavailable, fmt::format("POST {}: status {}", url, status));
  return std::move(transfer.body);
}

}  // namespace lib::backend
