/*
 * Turns a mail into a record on the queue. Send first lets EmbededImg cut the image markers out of
 * the body and collect their paths, then builds a Message from the two, marshals it to text and
 * puts that on the queue. The steps run in that order because the body is moved into the message
 * once it is cleaned. A failure at any step ends the call before anything is put.
 */
#include "services/sendmail/sendmail.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <utility>

#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace services::sendmail {

namespace {

// The outside sender resolves paths below its own image folder.
bool Confined(std::string_view path) { return !path.starts_with('/') && path.find("..") == std::string_view::npos; }

}  // namespace

void Message::Free() {
  To.clear();
  Subject.clear();
  Body.clear();
  IsHTML = false;
  Type.clear();
  Embeded.clear();
}

base::Result<std::vector<std::string>> EmbededImg(std::string& body) {
  // Compiled once, on first use. The outer group captures the whole marker, to be erased later,
  // and the inner one its path.
  static const re2::RE2 marker(R"re((<meta embed="([A-Za-z0-9./]+)"[ /\t]*>))re");
  if (!marker.ok()) return base::Fail(base::Code::kInternal, marker.error());
  std::vector<std::pair<std::string, std::string>> found;  // marker text, path
  // A view into the body, so the body must stay unchanged until the scan is done; that is why the
  // erasing waits for a second loop.
  re2::StringPiece rest(body);
  std::string text, path;
  while (re2::RE2::FindAndConsume(&rest, marker, &text, &path)) found.emplace_back(text, path);
  std::vector<std::string> paths;
  for (auto& [whole, p] : found) {
    if (!Confined(p)) continue;
    // Erases one copy per match, so a marker that occurs twice is found twice, erased twice and
    // listed twice.
    if (auto at = body.find(whole); at != std::string::npos) body.erase(at, whole.size());
    paths.push_back(std::move(p));
  }
  return paths;
}

base::Result<> Client::Send(const std::vector<std::string>& to, std::string_view subject, std::string body,
                            bool is_html, std::string_view type) const {
  auto images = EmbededImg(body);
  if (!images) return std::unexpected(images.error());
  Message m{.To = to,
            .Subject = std::string(subject),
            .Body = std::move(body),
            .IsHTML = is_html,
            .Type = std::string(type),
            .Embeded = std::move(*images)};
  auto text = record::Marshal(m);
  if (!text) return std::unexpected(text.error());
  // The getter is asked on each Send, and an unset getter is treated like one that yields no
  // queue.
  auto queue = queue_ ? queue_() : nullptr;
  if (!queue) return base::Fail(base::Code::kUnavailable, "sendmail queue is not configured");
  logger::Stdout(fmt::format("Put message to a queue {} {}", fmt::join(m.To, " "), m.Subject));
  return queue->Put(*text);
}

}  // namespace services::sendmail
