// The service side of the protocol: a table from "Service.Method" to handlers,
// explicit registration, and Serve with one accepting thread and three workers.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/protocol.h"
#include "platform/base/error.h"
#include "platform/record/json_decode.h"

namespace rpc::server {

// The JSON text of a result, or none for a reply without one ({}).
using Outcome = base::Result<std::optional<std::string>>;
// Decodes the params (null pointer: "p" was absent), checks them and calls the method.
using Handler = std::function<Outcome(const nlohmann::json* params)>;

struct Method {
  std::string name;         // the method's own name ("Login") or, for RegisterFunc, the full name
  std::string params_type;  // "request.Login"
  Handler call;
};

namespace detail {

// Prints the decoder's failure without the params text.
void PrintUnmarshalError(const base::Error& e);

template <class R>
Outcome EncodeResult(const R& r) {
  if constexpr (std::is_same_v<R, NoResult>) {
    return std::optional<std::string>();
  } else {
    auto text = record::Marshal(r);
    if (!text) return std::unexpected(text.error());
    if (*text == "null") return std::optional<std::string>();
    return std::optional<std::string>(std::move(*text));
  }
}

template <Params P, class Fn>
Outcome CallWith(const nlohmann::json* raw, Fn& fn) {
  if (raw == nullptr) return base::Fail("unexpected end of JSON input");
  P params{};
  if (auto decoded = record::Decode(*raw, params, P::kTypeName); !decoded) {
    PrintUnmarshalError(decoded.error());
    return std::unexpected(decoded.error());
  }
  if (!params.IsValid()) return base::Fail(std::string("Invalid params: ") + std::string(P::kTypeName));
  auto result = fn(params);
  if (!result) return std::unexpected(result.error());
  return EncodeResult(*result);
}

}  // namespace detail

// A method of a service object: base::Result<R> (S::*)(const P&) [const].
template <class S, Params P, class R>
Method Bind(std::string_view name, S& object, base::Result<R> (S::*fn)(const P&)) {
  auto call = [&object, fn](const P& p) { return (object.*fn)(p); };
  return Method{std::string(name), std::string(P::kTypeName),
                [call](const nlohmann::json* raw) mutable { return detail::CallWith<P>(raw, call); }};
}

template <class S, Params P, class R>
Method Bind(std::string_view name, const S& object, base::Result<R> (S::*fn)(const P&) const) {
  auto call = [&object, fn](const P& p) { return (object.*fn)(p); };
  return Method{std::string(name), std::string(P::kTypeName),
                [call](const nlohmann::json* raw) mutable { return detail::CallWith<P>(raw, call); }};
}

// A plain function or lambda taking const P& and returning base::Result<R>.
template <Params P, class Fn>
Method Func(std::string_view name, Fn fn) {
  return Method{std::string(name), std::string(P::kTypeName),
                [fn = std::move(fn)](const nlohmann::json* raw) mutable { return detail::CallWith<P>(raw, fn); }};
}

class Server {
 public:
  static constexpr int kWorkers = 3;

  Server() = default;
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers the methods under "<service>.<name>" in byte order of their
  // names, logging "add handler: %s" for each. A name that is already taken
  // ends the process with "Method %s is exists".
  void RegisterService(std::string_view service, std::vector<Method> methods);
  void RegisterFunc(std::string_view full_name, Method method);
  // Like registration, but the duplicate is returned instead of ending the process.
  base::Result<> AddHandler(std::string full_name, Method method);

  // Serves until Stop (in the process: for ever). Registration is over once it starts.
  void Serve(Listener& listener);
  // Closes the listener and every connection being handled; Serve returns.
  void Stop();

  // Answers one request text as a worker would; for tests of the table.
  std::string Answer(std::string_view request);

 private:
  struct Reply {
    std::string text;
    bool close_after = false;
  };
  void Work(Listener& listener);
  void Handle(Conn& conn);
  // The reply line for one request value.
  Reply Respond(std::string_view value);

  std::map<std::string, Method, std::less<>> handlers_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> accept_failing_{false};
  bool stopping_ = false;
  Listener* listener_ = nullptr;
  std::set<Conn*> active_;
};

// The reply lines of the protocol.
std::string ErrorReply(std::string_view message);
std::string ResultReply(const std::optional<std::string>& result);

}  // namespace rpc::server
