/*
 * Performs one blocking HTTP exchange with libcurl and gathers the answer in memory. Exchange sets
 * up a handle for the single call and hands the same Sink to both callbacks: OnHeader fills the
 * status line and content types, OnBody appends the body up to the request's limit. An HTTP error
 * status is still a successful result, so callers have to look at status themselves.
 */
#include "services/docx/http.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace services::docx {

namespace {

struct Sink {
  HttpAnswer* answer;
  std::size_t max_body;
  bool over = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  // The limit is tested before appending, so the body never grows past max_body; a body of exactly
  // that size passes.
  if (s->answer->body.size() + len > s->max_body) {
    s->over = true;
    return 0;  // libcurl stops the transfer
  }
  s->answer->body.append(data, len);
  return len;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue or a redirect) starts the headers afresh.
    const std::size_t sp = line.find(' ');
    // "HTTP/1.1 200 OK" is kept as "200 OK", without the line ending.
    s->answer->status_line = sp == std::string_view::npos ? "" : Trim(line.substr(sp + 1));
    s->answer->content_types.clear();
    return line.size();
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Header names are case-insensitive, so they are lowered before the comparison.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-type") s->answer->content_types.push_back(Trim(line.substr(colon + 1)));
  }
  return line.size();
}

}  // namespace

base::Result<HttpAnswer> Exchange(const HttpRequest& req) {
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return base::Fail(base::Code::kInternal, "http: no handle");
  HttpAnswer answer;
  Sink sink{&answer, req.max_body};
  curl_slist* headers = nullptr;
  if (!req.content_type.empty()) headers = curl_slist_append(headers, ("Content-Type: " + req.content_type).c_str());
  if (!req.host.empty()) headers = curl_slist_append(headers, ("Host: " + req.host).c_str());
  // libcurl doesn't copy the list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is returned to the caller as the answer, not followed.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!req.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, req.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));  // NOLINT
  // To libcurl a zero here means no time limit at all.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));                 // NOLINT
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  if (headers != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (req.post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The body is not copied either, so req must outlive the transfer. The explicit size lets it
    // contain NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  const CURLcode rc = curl_easy_perform(c);
  // Tested before rc, because stopping in OnBody also makes libcurl report a write error, which
  // would otherwise be returned as kUnavailable.
  if (sink.over) {
    return base::Fail(base::Code::kInvalid, "http: answer larger than " + std::to_string(req.max_body >> 20) + " MiB");
  }
  if (rc != CURLE_OK) return base::Fail(base::Code::kUnavailable, std::string("http: ") + curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace services::docx
