/*
 * Turns a method name and JSON parameters into one HTTP POST and the reply into data or an error.
 * Send finds the address, builds the body, posts it and parses the answer; Call adds the check for
 * a reported error and then picks out the family's data. Transport failures and unreadable answers
 * end as errors before the reply is inspected, and keys inside a reply are found through FindKey,
 * which tolerates different letter case.
 */
#include "lib/backend/envelope.h"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <utility>

#include "platform/json/writer.h"
#include "platform/record/json_decode.h"

namespace lib::backend {

namespace {

constexpr std::string_view kBalancer = "php-balancer";

// Nothing reads a reply's id; a counter keeps requests apart in the back end's log.
std::string NextId() {
  // Relaxed order is enough: only the number must be unique, and no other data is published with
  // it. It starts again at 1 with each process.
  static std::atomic<std::uint64_t> next{1};
  return std::to_string(next.fetch_add(1, std::memory_order_relaxed));
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// The locator is kept by reference and must outlive the transport. Copies of a transport share one
// HTTP client through the pointer.
Transport::Transport(const discovery::Locator& locator, Family family, std::string host, HttpOptions http)
    : locator_(locator), family_(family), host_(std::move(host)), http_(std::make_shared<const HttpClient>(http)) {}

base::Result<nlohmann::json> Transport::Send(std::string_view method, std::string_view params) const {
  auto addresses = locator_.Lookup(kBalancer);
  if (!addresses) return std::unexpected(addresses.error());
  if (addresses->empty() || addresses->front().empty())
    return base::Fail(base::Code::kUnavailable, "php-balancer: no address (PHP_BALANCER)");
  // Only the first address is tried; a failed POST does not move on to the next one.
  const std::string& url = addresses->front();
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return base::Fail(base::Code::kUnavailable, fmt::format("php-balancer: \"{}\" is not an http address", url));
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("v");
  w.String("2.0");
  w.Key("id");
  w.String(NextId());
  w.Key("m");
  w.String(method);
  w.Key("p");
  // Inserted as it stands, without quoting, so `params` must be one complete JSON value: {"a":1}
  // gives "p":{"a":1}, while an empty text would leave the body malformed.
  w.Raw(params);
  w.EndObject();
  PostHeaders headers{.host = host_};
  if (family_ == Family::kPlan) {
    headers.content_type = "application/json";
    headers.extra.emplace_back("Derived-From", "Bnx\\Service\\Rpc\\Json");
  } else {
    headers.content_type = "application/x-www-form-urlencoded";
  }
  auto answer = http_->Post(url, body, headers);
  if (!answer) return std::unexpected(answer.error());
  if (answer->empty()) return base::Fail(base::Code::kUnavailable, fmt::format("{}: empty answer", method));
  auto reply = record::detail::Parse(*answer);
  if (!reply) return base::Fail(base::Code::kUnavailable, fmt::format("{}: {}", method, reply.error().Text()));
  return std::move(*reply);
}

base::Result<nlohmann::json> Transport::Call(std::string_view method, std::string_view params) const {
  auto reply = Send(method, params);
  if (!reply) return std::unexpected(reply.error());
  // The error is looked at before the data, so a reply holding both fails. A reply with neither
  // succeeds with a null value.
  if (auto failed = ReplyError(*reply); !failed) return std::unexpected(failed.error());
  return ReplyData(*reply, family_);
}

const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  // The exact key wins over one in another case, whatever their order. The pointer leads into
  // `object` and is valid only while that value lives unchanged.
  if (auto it = object.find(key); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (SameLetters(it.key(), key)) return &*it;
  return nullptr;
}

base::Result<> ReplyError(const nlohmann::json& reply) {
  const nlohmann::json* error = FindKey(reply, "error");
  if (error == nullptr || error->is_null()) return {};
  int code = 0;
  std::string message;
  if (const nlohmann::json* c = FindKey(*error, "code"); c != nullptr && c->is_number_integer()) code = c->get<int>();
  if (const nlohmann::json* m = FindKey(*error, "message"); m != nullptr && m->is_string())
    message = m->get<std::string>();
  // An error may be a bare string: the lookups above then find nothing, the code stays 0, and
  // "busy" is reported as "back end error 0: busy". A code sent as text also stays 0.
  if (error->is_string()) message = error->get<std::string>();
  switch (code) {
    case kBackendNotFound:
      return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
    case kBackendForbidden:
      return base::Fail(base::Code::kForbidden, std::string(base::kForbidden));
    case kBackendInvalid:
      return base::Fail(base::Code::kInvalid, message.empty() ? "back end: invalid parameters" : message);
    case kBackendConflict:
      return base::Fail(base::Code::kConflict, message.empty() ? "back end: conflict" : message);
    default:
      return base::Fail(base::Code::kUnavailable,
                        fmt::format("back end error {}: {}", code, message.empty() ? error->dump() : message));
  }
}

nlohmann::json ReplyData(const nlohmann::json& reply, Family family) {
  if (family == Family::kPlan) {
    const nlohmann::json* r = FindKey(reply, "r");
    return r != nullptr ? *r : nlohmann::json();
  }
  const nlohmann::json* outer = FindKey(reply, "Result");
  if (outer == nullptr) return {};
  // When the outer value is not an object, FindKey gives null and the result is a null value, not
  // an error.
  const nlohmann::json* inner = FindKey(*outer, "Result");
  return inner != nullptr ? *inner : nlohmann::json();
}

}  // namespace lib::backend
