#include "lib/rpc/client.h"

#include <fmt/format.h>

#include "lib/criticalnotify/criticalnotify.h"
#include "lib/rpc/net.h"
#include "lib/rpc/protocol.h"
#include "lib/rpc/stream.h"
#include "platform/json/writer.h"
#include "platform/logger/log.h"

namespace lib::rpc::client {

namespace {

// Replies are small; a peer that sends more than this is not one of ours.
constexpr std::size_t kMaxReply = 256u << 20;

std::string AddressList(std::span<const std::string> addresses) {
  std::string out = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += ' ';
    out += addresses[i];
  }
  out += ']';
  return out;
}

// A failure to reach the service or to hear from it: the same call may succeed later.
std::unexpected<base::Error> Unavailable(const base::Error& e) {
  return base::Fail(base::Code::kUnavailable, e.Text());
}
// A reply we cannot read: a fault of ours or of the service, not of the link.
std::unexpected<base::Error> Internal(const base::Error& e) { return base::Fail(base::Code::kInternal, e.Text()); }

}  // namespace

std::string RequestLine(std::string_view method, std::string_view params_json) {
  std::string out;
  out.reserve(method.size() + params_json.size() + 16);
  out += R"({"m":)";
  json::AppendString(out, method);
  out += R"(,"p":)";
  AppendOneLine(out, params_json);
  out += "}\n";
  return out;
}

std::shared_ptr<Client> New(std::string name, const lib::discovery::Locator& locator, Options options) {
  return std::make_shared<Transport>(std::move(name), locator, options);
}

base::Result<> Transport::Exchange(const std::string& address, const std::string& request,
                                   const ResultSink* sink) const {
  auto conn = Dial(address);
  if (!conn) return Unavailable(conn.error());
  if (auto w = conn->WriteAll(request); !w) return Unavailable(w.error());
  // One request per connection: the service reads its end right after the reply and frees its
  // worker without waiting for this side to close.
  conn->CloseWrite();
  // The deadline starts once the request is written: it bounds the wait for the reply.
  conn->SetDeadline(std::chrono::steady_clock::now() + options_.reply_timeout);
  // The reply cannot be there yet: wait for it rather than try a read that finds nothing.
  if (auto ready = conn->AwaitInput(); !ready) return Unavailable(ready.error());
  ValueReader reader(*conn, kMaxReply);
  auto value = reader.Next();
  if (!value) return Unavailable(value.error());
  if (sink != nullptr && sink->read_plain != nullptr && sink->read_plain(sink->target, *value)) return {};
  auto reply = record::detail::Parse(*value);
  if (!reply) return Internal(reply.error());
  if (!reply->is_object())
    return base::Fail(base::Code::kInternal,
                      fmt::format("json: cannot unmarshal {} into Go value of type rpc.Response", reply->type_name()));
  if (const auto* r = record::detail::FindKey(*reply, "r"); r != nullptr && sink != nullptr) {
    if (auto decoded = sink->decode(sink->target, *r); !decoded) return Internal(decoded.error());
  }
  if (const auto* e = record::detail::FindKey(*reply, "e"); e != nullptr && !e->is_null()) {
    lib::rpc::Error err;
    if (auto decoded = record::Decode(*e, err, "e"); !decoded) return Internal(decoded.error());
    // The service's own text: its code is the one the system gives that text.
    return std::unexpected(base::Error(err.Message));
  }
  return {};
}

base::Result<> Transport::Call(std::string_view method, std::string_view params_json, const ResultSink* sink) const {
  auto addresses = locator_.Lookup(name_);
  if (!addresses) return Unavailable(addresses.error());
  auto wg = locator_.WG(name_);
  if (!wg) return Unavailable(wg.error());
  lib::discovery::WaitGroup& counter = **wg;

  std::string request = RequestLine(method, params_json);

  if (counter.Get() > options_.wait_limit) {
    logger::Stdout(
        fmt::format("Too many concurrent requests... waiting... {} {}", AddressList(*addresses), counter.Get()));
    // Held until the service is back within the limit, not until it is idle:
    // under steady load an idle moment may never come.
    counter.WaitAtMost(options_.wait_limit, options_.wait_poll);
    logger::Stdout(fmt::format("waitGroup clean {}", counter.Get()));
  }

  counter.Add(1);
  struct Done {
    lib::discovery::WaitGroup& wg;
    ~Done() { wg.Done(); }
  } done{counter};

  base::Result<> outcome =
      addresses->empty()
          ? base::Result<>(base::Fail(base::Code::kUnavailable, fmt::format("service: '{}' has no address", name_)))
          : Exchange((*addresses)[0], request, sink);
  if (!outcome) {
    const std::string& text = outcome.error().Text();
    bool no_fds = text.find("socket: too many open files") != std::string::npos;
    bool timeout = text.find("i/o timeout") != std::string::npos;
    if ((no_fds || timeout) && options_.notifier) {
      auto data = nlohmann::json::array({std::string(method), text, lib::criticalnotify::CallStack()});
      if (no_fds) options_.notifier->Notify(2, "RPC send error", data);
      if (timeout) options_.notifier->Notify(1, "RPC send error", data);
    }
    logger::Printf("RPC send error: {}", text);
  }
  return outcome;
}

}  // namespace lib::rpc::client
