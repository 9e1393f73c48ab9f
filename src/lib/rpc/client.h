// The client side of the protocol: a transport bound to one service name that
// looks the service up, opens a fresh connection per call, writes the request
// and waits a bounded time for the reply. Typed clients hold a Stub of their
// service's Api and call through its method descriptors only.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/discovery/discovery.h"
#include "lib/rpc/flat_reply.h"
#include "lib/rpc/method.h"
#include "lib/rpc/net.h"
#include "lib/rpc/stream.h"
#include "platform/base/error.h"
#include "platform/record/json_decode.h"

namespace lib::criticalnotify {
class Notifier;
}

namespace lib::rpc::client {

// The in-flight count above which new callers are held back.
inline constexpr std::int64_t kWaitLimit = 500;

struct Options {
  static constexpr std::size_t kDefaultIdleConnections = 32;
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{30'000};

  std::chrono::milliseconds reply_timeout{10'000};
  std::int64_t wait_limit = kWaitLimit;
  std::chrono::milliseconds wait_poll{500};
  // Connections kept for the next calls once their replies are in, and for how long; shorter
  // than the services keep theirs, so that a kept one is rarely found closed.
  std::size_t idle_connections = kDefaultIdleConnections;
  std::chrono::milliseconds idle_timeout{kDefaultIdleTimeout};
  // Told of timeouts and of running out of descriptors; none: nobody is told.
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier;
};

// Where the "r" member of a reply goes.
struct ResultSink {
  void* target;
  base::Result<> (*decode)(void* target, const nlohmann::json& r);
  // Reads the whole reply text straight into the target when it is of the plain form, without
  // building its tree; false: the reply is decoded through `decode`. None: always through it.
  bool (*read_plain)(void* target, std::string_view reply) = nullptr;
};

class Client {
 public:
  virtual ~Client() = default;

  // One call with params already written as JSON ("null" when there are none);
  // a null sink reads and drops "r". Failures of the transport (no such service, refused,
  // timed out, out of descriptors) are unavailable, faults of the exchange internal, and the
  // service's "e" comes back as base::Error(text) with exactly its text.
  virtual base::Result<> Call(std::string_view method, std::string_view params_json, const ResultSink* sink) const = 0;
  // Calls of one method whose results are not read, one per params text; each call's outcome,
  // in order, with the failures Call gives. Here they are made one after the other.
  virtual std::vector<base::Result<>> CallEach(std::string_view method, std::span<const std::string> params_json) const;
};

// The typed side of one service: calls through Api's descriptors only, so a call with
// other params, another result or a method of another service does not compile.
template <class Api>
class Stub {
 public:
  explicit Stub(std::shared_ptr<const Client> transport) : transport_(std::move(transport)) {}

  // "r" decoded into a value-initialised result (a reply without "r" leaves it so);
  // NoResult methods give base::Result<> and their "r" is not read.
  template <MethodOf<Api> M>
  base::Result<Answer<M>> Call(const typename M::ParamsType& params) const {
    auto text = record::Marshal(params);
    if (!text) return base::Fail(base::Code::kInternal, text.error().Text());
    if constexpr (std::is_void_v<Answer<M>>) {
      return transport_->Call(kFullName<Api, M>, *text, nullptr);
    } else {
      Answer<M> out{};
      ResultSink sink{static_cast<void*>(&out), [](void* t, const nlohmann::json& r) -> base::Result<> {
                        return record::Decode(r, *static_cast<Answer<M>*>(t), "r");
                      }};
      if constexpr (flat::kFlatList<Answer<M>>)
        sink.read_plain = [](void* t, std::string_view reply) {
          return flat::ReadInto(reply, *static_cast<Answer<M>*>(t));
        };
      else if constexpr (flat::kTapeList<Answer<M>>)
        sink.read_plain = [](void* t, std::string_view reply) {
          return flat::ReadTapeInto(reply, *static_cast<Answer<M>*>(t));
        };
      if (auto sent = transport_->Call(kFullName<Api, M>, *text, &sink); !sent) return std::unexpected(sent.error());
      return out;
    }
  }

  // Calls of a method without a result, one per params; each call's outcome, in order.
  template <MethodOf<Api> M>
  requires std::is_void_v<Answer<M>> std::vector<base::Result<>> CallEach(
      std::span<const typename M::ParamsType> params)
  const {
    std::vector<base::Result<>> out(params.size());
    std::vector<std::string> texts;
    std::vector<std::size_t> sent;  // the index in params of each text
    texts.reserve(params.size());
    sent.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      auto text = record::Marshal(params[i]);
      if (!text) {
        out[i] = base::Fail(base::Code::kInternal, text.error().Text());
        continue;
      }
      texts.push_back(std::move(*text));
      sent.push_back(i);
    }
    if (texts.empty()) return out;
    auto outcomes = transport_->CallEach(kFullName<Api, M>, texts);
    for (std::size_t k = 0; k < sent.size(); ++k) out[sent[k]] = std::move(outcomes[k]);
    return out;
  }

 private:
  std::shared_ptr<const Client> transport_;
};

// The transport: a service name in the locator, and the connections kept between calls.
class Transport final : public Client {
 public:
  Transport(std::string name, const lib::discovery::Locator& locator, Options options = {})
      : name_(std::move(name)), locator_(locator), options_(options) {}

  base::Result<> Call(std::string_view method, std::string_view params_json, const ResultSink* sink) const override;
  // The calls are written back to back on one connection, which one worker of the service
  // answers in order: one connection and one wake-up of the service for all of them.
  std::vector<base::Result<>> CallEach(std::string_view method,
                                       std::span<const std::string> params_json) const override;
  const std::string& Name() const { return name_; }

 private:
  // A connection carrying the request lines: a kept one when there is one, else a new one.
  // A kept one found closed before anything of the requests went out is dropped for a new one;
  // once a byte has gone, a failure is the calls' own (the service may have acted on them).
  base::Result<Conn> Post(const std::string& address, std::string_view requests) const;
  // The newest kept connection to the address still open; none when there is none.
  std::optional<Conn> TakeKept(const std::string& address) const;
  // Keeps a connection whose replies are all read for a later call.
  void Keep(const std::string& address, Conn conn) const;
  // The text of the next reply, waited for at most the reply time; `first`: nothing can have
  // arrived yet.
  base::Result<std::string_view> NextReply(Conn& conn, ValueReader& reader, bool first) const;
  // A reply's "r" into the sink; its "e" as the service's error.
  static base::Result<> ReadReply(std::string_view value, const ResultSink* sink);
  // Tells of a failed call: the log line, and the notifier for timeouts and lack of descriptors.
  void Report(std::string_view method, const base::Error& failure) const;
  // The calls of Call and CallEach: the request lines on one connection, each reply in turn
  // into sink (when given), each call's outcome.
  std::vector<base::Result<>> Exchange(std::string_view method, std::span<const std::string_view> params_json,
                                       const ResultSink* sink) const;

  struct Kept {
    Conn conn;
    std::chrono::steady_clock::time_point until;
  };

  std::string name_;
  const lib::discovery::Locator& locator_;
  Options options_;
  mutable std::mutex kept_mu_;
  mutable std::string kept_address_;  // the kept connections all lead there
  mutable std::deque<Kept> kept_;     // oldest first
};

std::shared_ptr<Client> New(std::string name, const lib::discovery::Locator& locator, Options options = {});

// The request line {"m": method, "p": params}.
std::string RequestLine(std::string_view method, std::string_view params_json);

}  // namespace lib::rpc::client
