// The client side of the protocol: a transport bound to one service name that
// looks the service up, opens a fresh connection per call, writes the request
// and waits a bounded time for the reply. Typed clients hold one and call Send.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/discovery/discovery.h"
#include "platform/base/error.h"
#include "platform/record/json_decode.h"

namespace rpc::client {

// The in-flight count above which new callers are held back.
inline constexpr std::int64_t kWaitLimit = 500;

struct Options {
  std::chrono::milliseconds reply_timeout{10'000};
  std::int64_t wait_limit = kWaitLimit;
  std::chrono::milliseconds wait_poll{500};
};

// Where the "r" member of a reply goes.
struct ResultSink {
  void* target;
  base::Result<> (*decode)(void* target, const nlohmann::json& r);
};

class Client {
 public:
  virtual ~Client() = default;

  // One call with params already written as JSON ("null" when there are none);
  // a null sink reads and drops "r".
  virtual base::Result<> Call(std::string_view method, std::string_view params_json, const ResultSink* sink) const = 0;

  // Calls "Service.Method"; "r" is decoded into *result (left untouched by a reply
  // without "r"); the service's "e" comes back as an error with exactly its text.
  template <class P, class R>
  base::Result<> Send(std::string_view method, const P& params, R* result) const {
    auto text = EncodeParams(params);
    if (!text) return std::unexpected(text.error());
    if (result == nullptr) return Call(method, *text, nullptr);
    ResultSink sink{static_cast<void*>(result), [](void* t, const nlohmann::json& r) -> base::Result<> {
                      return record::Decode(r, *static_cast<R*>(t), "r");
                    }};
    return Call(method, *text, &sink);
  }

  template <class P>
  base::Result<> Send(std::string_view method, const P& params) const {
    auto text = EncodeParams(params);
    if (!text) return std::unexpected(text.error());
    return Call(method, *text, nullptr);
  }

 private:
  template <class P>
  static base::Result<std::string> EncodeParams(const P& params) {
    if constexpr (std::is_same_v<P, std::nullptr_t>) return std::string("null");
    else return record::Marshal(params);
  }
};

// The transport: a service name in the locator and nothing else between calls.
class Transport final : public Client {
 public:
  Transport(std::string name, const discovery::Locator& locator, Options options = {})
      : name_(std::move(name)), locator_(locator), options_(options) {}

  base::Result<> Call(std::string_view method, std::string_view params_json, const ResultSink* sink) const override;
  const std::string& Name() const { return name_; }

 private:
  base::Result<> Exchange(const std::string& address, const std::string& request, const ResultSink* sink) const;

  std::string name_;
  const discovery::Locator& locator_;
  Options options_;
};

std::shared_ptr<Client> New(std::string name, const discovery::Locator& locator, Options options = {});

// The request line {"m": method, "p": params}.
std::string RequestLine(std::string_view method, std::string_view params_json);

}  // namespace rpc::client
