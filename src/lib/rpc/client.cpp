#include "lib/rpc/client.h"

#include <fmt/format.h>

#include "lib/criticalnotify/criticalnotify.h"
#include "lib/rpc/net.h"
#include "lib/rpc/protocol.h"
#include "lib/rpc/stream.h"
#include "platform/base/blocking.h"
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

std::vector<base::Result<>> Client::CallEach(std::string_view method, std::span<const std::string> params_json) const {
  std::vector<base::Result<>> out;
  out.reserve(params_json.size());
  for (const std::string& params : params_json) out.push_back(Call(method, params, nullptr));
  return out;
}

base::Result<Conn> Transport::Post(const std::string& address, std::string_view requests) const {
  if (auto kept = TakeKept(address)) {
    std::size_t written = 0;
    auto w = kept->WriteAll(requests, written);
    if (w) return std::move(*kept);
    if (written > 0) return Unavailable(w.error());
    // Closed by the service before the request went out: nothing was asked, so ask afresh.
  }
  auto conn = Dial(address);
  if (!conn) return Unavailable(conn.error());
  if (auto w = conn->WriteAll(requests); !w) return Unavailable(w.error());
  return std::move(*conn);
}

std::optional<Conn> Transport::TakeKept(const std::string& address) const {
  std::vector<Conn> closing;  // closed after the lock
  std::optional<Conn> found;
  {
    std::lock_guard lock(kept_mu_);
    if (address != kept_address_) {
      for (auto& k : kept_) closing.push_back(std::move(k.conn));
      kept_.clear();
      kept_address_ = address;
    }
    auto now = std::chrono::steady_clock::now();
    while (!kept_.empty() && kept_.front().until <= now) {
      closing.push_back(std::move(kept_.front().conn));
      kept_.pop_front();
    }
    while (!kept_.empty() && !found) {
      Conn conn = std::move(kept_.back().conn);
      kept_.pop_back();
      // The service closes what it has kept too long or too many of.
      if (conn.PeerGone())
        closing.push_back(std::move(conn));
      else
        found = std::move(conn);
    }
  }
  return found;
}

void Transport::Keep(const std::string& address, Conn conn) const {
  if (options_.idle_connections == 0) return;
  conn.ClearDeadline();
  std::optional<Conn> dropped;
  std::lock_guard lock(kept_mu_);
  if (address != kept_address_) return;
  if (kept_.size() >= options_.idle_connections) {
    dropped = std::move(kept_.front().conn);
    kept_.pop_front();
  }
  kept_.push_back(Kept{std::move(conn), std::chrono::steady_clock::now() + options_.idle_timeout});
}

base::Result<std::string_view> Transport::NextReply(Conn& conn, ValueReader& reader, bool first) const {
  // The deadline starts once the request is written (or the reply before it read): it bounds
  // the wait for this reply.
  conn.SetDeadline(std::chrono::steady_clock::now() + options_.reply_timeout);
  // The reply cannot be there yet: wait for it rather than try a read that finds nothing.
  if (first)
    if (auto ready = conn.AwaitInput(); !ready) return Unavailable(ready.error());
  auto value = reader.Next();
  if (!value) return Unavailable(value.error());
  return *value;
}

base::Result<> Transport::ReadReply(std::string_view value, const ResultSink* sink) {
  if (sink != nullptr && sink->read_plain != nullptr && sink->read_plain(sink->target, value)) return {};
  auto reply = record::detail::Parse(value);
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
    // The service's own text with its code: the one it sent, else the one the system gives that text.
    return std::unexpected(FromWire(err));
  }
  return {};
}

void Transport::Report(std::string_view method, const base::Error& failure) const {
  const std::string& text = failure.Text();
  bool no_fds = text.find("socket: too many open files") != std::string::npos;
  bool timeout = text.find("i/o timeout") != std::string::npos;
  if ((no_fds || timeout) && options_.notifier) {
    auto data = nlohmann::json::array({std::string(method), text, lib::criticalnotify::CallStack()});
    if (no_fds) options_.notifier->Notify(2, "RPC send error", data);
    if (timeout) options_.notifier->Notify(1, "RPC send error", data);
  }
  logger::Printf("RPC send error: {}", text);
}

namespace {

// Holds callers back while the service has more than the limit in flight: held until it is
// back within the limit, not until it is idle, since under steady load an idle moment may
// never come.
void WaitForRoom(lib::discovery::WaitGroup& counter, std::span<const std::string> addresses, const Options& options) {
  if (counter.Get() <= options.wait_limit) return;
  logger::Stdout(
      fmt::format("Too many concurrent requests... waiting... {} {}", AddressList(addresses), counter.Get()));
  counter.WaitAtMost(options.wait_limit, options.wait_poll);
  logger::Stdout(fmt::format("waitGroup clean {}", counter.Get()));
}

// Counts calls in flight for as long as it lives.
class InFlight {
 public:
  InFlight(lib::discovery::WaitGroup& wg, std::int64_t n) : wg_(wg), n_(n) { wg_.Add(n_); }
  ~InFlight() {
    for (std::int64_t i = 0; i < n_; ++i) wg_.Done();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  lib::discovery::WaitGroup& wg_;
  std::int64_t n_;
};

}  // namespace

base::Result<> Transport::Call(std::string_view method, std::string_view params_json, const ResultSink* sink) const {
  auto outcomes = Exchange(method, std::span(&params_json, 1), sink);
  return std::move(outcomes.front());
}

std::vector<base::Result<>> Transport::CallEach(std::string_view method,
                                                std::span<const std::string> params_json) const {
  std::vector<std::string_view> texts(params_json.begin(), params_json.end());
  return Exchange(method, texts, nullptr);
}

std::vector<base::Result<>> Transport::Exchange(std::string_view method, std::span<const std::string_view> params_json,
                                                const ResultSink* sink) const {
  std::vector<base::Result<>> out;
  out.reserve(params_json.size());
  // The calls not answered yet end alike, each told of as a call alone would be.
  auto rest_fail = [&](const base::Error& failure, bool report) {
    while (out.size() < params_json.size()) {
      if (report) Report(method, failure);
      out.push_back(std::unexpected(failure));
    }
  };
  auto addresses = locator_.Lookup(name_);
  if (!addresses) {
    rest_fail(Unavailable(addresses.error()).error(), false);
    return out;
  }
  auto wg = locator_.WG(name_);
  if (!wg) {
    rest_fail(Unavailable(wg.error()).error(), false);
    return out;
  }
  lib::discovery::WaitGroup& counter = **wg;

  std::string requests;
  for (std::string_view params : params_json) requests += RequestLine(method, params);
  WaitForRoom(counter, *addresses, options_);
  InFlight in_flight(counter, static_cast<std::int64_t>(params_json.size()));

  if (addresses->empty()) {
    rest_fail(base::Error(base::Code::kUnavailable, fmt::format("service: '{}' has no address", name_)), true);
    return out;
  }
  base::WillWait();
  auto conn = Post((*addresses)[0], requests);
  if (!conn) {
    rest_fail(conn.error(), true);
    return out;
  }
  ValueReader reader(*conn, kMaxReply);
  while (out.size() < params_json.size()) {
    auto value = NextReply(*conn, reader, out.empty());
    // A stream that breaks answers nothing more.
    if (!value) {
      rest_fail(value.error(), true);
      return out;
    }
    base::Result<> outcome = ReadReply(*value, sink);
    if (!outcome) Report(method, outcome.error());
    out.push_back(std::move(outcome));
  }
  // Every reply is in and nothing else came: the connection can carry the next calls.
  if (!reader.Pending()) Keep((*addresses)[0], std::move(*conn));
  return out;
}

}  // namespace lib::rpc::client
