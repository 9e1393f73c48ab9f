#include "controller/bridge/bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "controller/bridge/scope.h"
#include "lib/rpc/net.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/db/db.h"
#include "platform/http/http.h"
#include "platform/logger/log.h"
#include "platform/record/record.h"

namespace controller::bridge {

namespace {

// The JSON guard's refusal, for the administrators-only check behind it.
struct Refusal {
  bool Success = false;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Refusal;
    return record::Describe(TOLM_FIELD(Success).Json("s"), TOLM_FIELD(Error).Json("e"));
  }
};

struct Relayer {
  const lib::discovery::Locator* locator;
  Options options;
  std::size_t body_limit;
  std::optional<db::Pool> pool;  // where the objects a call names are looked up
};

// A plain text for the caller, status 200; the details go to the log.
void Failed(diverere::Context& c, std::string_view text) {
  c.Header().Set("Content-Type", "text/plain; charset=utf-8");
  c.Header().Set("X-Content-Type-Options", "nosniff");
  c.Write(text);
}

void Handle(diverere::Context& c, const lib::auth::User& user, const Relayer& r) {
  const auto forbidden = [&] {
    middleware::render::JSON(c, Refusal{.Error = std::string(middleware::authentication::kForbidden)});
  };
  if (!user.IsAdmin) {
    forbidden();
    return;
  }
  const http::Request& req = c.Request.HTTP;
  if (req.body.size() > r.body_limit) {
    http::Error(c.Writer(), kTooLarge, 413);
    return;
  }
  const std::string service(c.Request.Param("Service"));
  // The pool handle is shared; a copy of it per request.
  std::optional<db::Pool> pool = r.pool;
  auto line = Scoped(service, req.body, user, pool ? &*pool : nullptr);
  if (!line) {
    logger::Printf("bridge: '{}' refused for user {}: {}", service, user.UserID, line.error().Text());
    if (line.error().Is(base::Code::kForbidden))
      forbidden();
    else
      Failed(c, kNotChecked);
    return;
  }
  if (r.locator == nullptr) {
    logger::Printf("bridge: '{}': no service locator", service);
    Failed(c, kUnavailable);
    return;
  }
  auto reply = Relay(*r.locator, service, *line, r.options);
  if (!reply) {
    logger::Printf("bridge: '{}': {}", service, reply.error().Text());
    Failed(c, kUnavailable);
    return;
  }
  c.Header().Set("Content-Type", "application/json; charset=utf-8");
  c.Write(*reply);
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
  auto r = std::make_shared<const Relayer>(Relayer{deps.locator, options, deps.settings.body_limit, deps.pool});
  return {middleware::authentication::JSON(
      diverere::Methods::kPost, std::string(kPattern), "",
      [r](diverere::Context& c, const lib::auth::User& user) { Handle(c, user, *r); })};
}

}  // namespace controller::bridge
