#include "controller/bridge/bridge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/rpc/net.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/http/http.h"
#include "platform/record/json_decode.h"
#include "platform/record/record.h"

namespace controller::bridge {

namespace {

// The JSON guard's refusal, for the administrators-only check behind it.
struct Refusal {
  bool Success = false;
  std::string Error;
  static constexpr auto Fields() {
    return record::Describe(record::F("Success", &Refusal::Success).Json("s"),
                            record::F("Error", &Refusal::Error).Json("e"));
  }
};

struct Relayer {
  const lib::discovery::Locator* locator;
  Options options;
  std::size_t body_limit;
};

// The bare text of a failure, as plain text with status 200.
void Failed(diverere::Context& c, std::string_view text) {
  c.Header().Set("Content-Type", "text/plain; charset=utf-8");
  c.Header().Set("X-Content-Type-Options", "nosniff");
  c.Write(text);
}

// Approval decisions and participant changes are taken only as the signed-in user, never
// relayed in another's name; the runtime's read methods pass. A body that is not one call
// cannot be told apart, so it is refused too.
std::optional<std::string> Refused(std::string_view service, std::string_view body) {
  if (service != "approval-object") return std::nullopt;
  const auto call = nlohmann::json::parse(body, nullptr, false);
  const auto* m = call.is_object() ? record::detail::FindKey(call, "m") : nullptr;
  if (m == nullptr || !m->is_string()) return "bridge: approval-object takes one call at a time";
  const std::string method = m->get<std::string>();
  if (method == "approval-object.Approve" || method == "approval-object.EditApprovalStep")
    return "bridge: " + method + " is not relayed";
  return std::nullopt;
}

void Handle(diverere::Context& c, const lib::auth::User& user, const Relayer& r) {
  if (!user.IsAdmin) {
    middleware::render::JSON(c, Refusal{.Error = std::string(middleware::authentication::kForbidden)});
    return;
  }
  const http::Request& req = c.Request.HTTP;
  if (req.body.size() > r.body_limit) {
    http::Error(c.Writer(), kTooLarge, 413);
    return;
  }
  if (auto refused = Refused(c.Request.Param("Service"), req.body)) {
    Failed(c, *refused);
    return;
  }
  if (r.locator == nullptr) {
    Failed(c, "bridge: no service locator");
    return;
  }
  auto line = Relay(*r.locator, c.Request.Param("Service"), req.body, r.options);
  if (!line) {
    Failed(c, line.error().Text());
    return;
  }
  c.Header().Set("Content-Type", "application/json; charset=utf-8");
  c.Write(*line);
}

}  // namespace

base::Result<std::string> Relay(const lib::discovery::Locator& locator, std::string_view service, std::string_view body,
                                const Options& options) {
  if (!lib::discovery::FindService(service))
    return base::Fail(base::Code::kNotFound, fmt::format("service: '{}' not found", service));
  auto addresses = locator.Lookup(service);
  if (!addresses) return std::unexpected(addresses.error());
  if (addresses->empty())
    return base::Fail(base::Code::kUnavailable, fmt::format("service: '{}' has no address", service));
  auto conn = lib::rpc::Dial(addresses->front());
  if (!conn) return base::Fail(base::Code::kUnavailable, conn.error().Text());
  // The connection closes when conn goes out of scope, whatever the outcome.
  conn->SetDeadline(std::chrono::steady_clock::now() + options.timeout);
  if (auto written = conn->WriteAll(body); !written)
    return base::Fail(base::Code::kUnavailable, written.error().Text());
  std::string line;
  char chunk[16 * 1024];
  while (true) {
    const std::size_t room = options.max_reply - std::min(options.max_reply, line.size());
    if (room == 0)
      return base::Fail(base::Code::kUnavailable,
                        fmt::format("service: '{}' answered a line longer than {} bytes", service, options.max_reply));
    auto n = conn->Read(chunk, std::min(sizeof chunk, room));
    if (!n) return base::Fail(base::Code::kUnavailable, n.error().Text());
    const std::string_view got(chunk, *n);
    if (const auto end = got.find('\n'); end != std::string_view::npos) {
      line.append(got.substr(0, end + 1));
      return line;
    }
    line.append(got);
  }
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, Options options) {
  auto r = std::make_shared<const Relayer>(Relayer{deps.locator, options, deps.settings.body_limit});
  return {middleware::authentication::JSON(
      diverere::Methods::kPost, std::string(kPattern), "",
      [r](diverere::Context& c, const lib::auth::User& user) { Handle(c, user, *r); })};
}

}  // namespace controller::bridge
