// The service side of the protocol: a table from "Service.Method" to handlers, registration
// through the service's method descriptors, and Serve: one poller watching the connections
// that wait for a request, three workers answering those that have one.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/rpc/method.h"
#include "lib/rpc/net.h"
#include "lib/rpc/protocol.h"
#include "platform/base/error.h"
#include "platform/record/json_decode.h"

namespace lib::criticalnotify {
class Notifier;
}

namespace lib::rpc::server {

// The JSON text of a result, or none for a reply without one ({}).
using Outcome = base::Result<std::optional<std::string>>;
// Decodes the params (null pointer: "p" was absent), checks them and calls the method.
using Handler = std::function<Outcome(const nlohmann::json* params)>;
// The same for the params of several requests of the method, an outcome for each in turn.
using EachHandler = std::function<std::vector<Outcome>(std::span<const nlohmann::json* const> params)>;

// One method of the table.
struct Entry {
  std::string name;         // the method's own name ("Login")
  std::string params_type;  // "request.Login"
  Handler call;
  // Set (BindEach): the requests of the method that a caller sent together are called at once.
  EachHandler call_each;
};

// The JSON text of an R that a method wrote itself (a listing writing its rows straight from the
// database's answer, without building the records first): answered as the encoded R would be.
template <class R>
struct Encoded {
  std::string text;
};

namespace detail {

// Prints the decoder's failure without the params text.
void PrintUnmarshalError(const base::Error& e);

// How often M is among Ms.
template <class M, class... Ms>
inline constexpr std::size_t kCountIn = (std::size_t{std::is_same_v<M, Ms>} + ... + 0);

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

template <class R>
Outcome EncodeResult(Encoded<R>&& r) {
  if (r.text == "null") return std::optional<std::string>();
  return std::optional<std::string>(std::move(r.text));
}

// The protocol's answer to params that are not valid: it names the type, never the values.
std::unexpected<base::Error> InvalidParams(std::string_view type_name);

template <Params P>
base::Result<P> DecodeParams(const nlohmann::json* raw) {
  if (raw == nullptr) return base::Fail(base::Code::kInvalid, "unexpected end of JSON input");
  P params{};
  // Text holding U+0000 anywhere, even where a type decodes itself, and numbers that do not
  // fit are invalid params; other decoding failures are answered with the decoder's text.
  auto decoded = record::RefuseNul(*raw, P::kTypeName);
  if (decoded) decoded = record::Decode(*raw, params, P::kTypeName);
  if (!decoded) {
    PrintUnmarshalError(decoded.error());
    if (decoded.error().Is(base::Code::kInvalid)) return InvalidParams(P::kTypeName);
    return base::Fail(base::Code::kInvalid, decoded.error().Text());
  }
  if (!params.IsValid()) return InvalidParams(P::kTypeName);
  return params;
}

template <Params P, class Fn>
Outcome CallWith(const nlohmann::json* raw, Fn& fn) {
  auto params = DecodeParams<P>(raw);
  if (!params) return std::unexpected(params.error());
  auto result = fn(*params);
  if (!result) return std::unexpected(result.error());
  return EncodeResult(std::move(*result));
}

// Each request's params are decoded and checked alone, and refused alone; the valid ones go to
// fn together, which answers each in turn.
template <Params P, class Fn>
std::vector<Outcome> CallEachWith(std::span<const nlohmann::json* const> raws, Fn& fn) {
  std::vector<Outcome> out(raws.size(), Outcome(std::optional<std::string>()));
  std::vector<P> valid;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < raws.size(); ++i) {
    auto params = DecodeParams<P>(raws[i]);
    if (!params) {
      out[i] = std::unexpected(params.error());
      continue;
    }
    valid.push_back(std::move(*params));
    at.push_back(i);
  }
  if (valid.empty()) return out;
  auto results = fn(std::span<const P>(valid));
  for (std::size_t k = 0; k < at.size(); ++k) {
    if (k >= results.size()) {
      out[at[k]] = base::Fail("rpc: " + std::string(P::kTypeName) + " answered fewer calls than it was given");
    } else if (!results[k]) {
      out[at[k]] = std::unexpected(results[k].error());
    } else {
      out[at[k]] = EncodeResult(std::move(*results[k]));
    }
  }
  return out;
}

}  // namespace detail

// A method of a service object bound through its descriptor M: the member function must take
// exactly M's params and return base::Result of exactly M's result.
template <MethodDescriptor M>
struct Binding {
  Entry entry;
};

namespace detail {

// Fn is a member function of S taking exactly M's params and returning base::Result of
// exactly M's result, or of its encoded text (const, or either when the object is not const).
template <class M, class S, class Fn, class R>
concept BindsAs = MethodDescriptor<M> &&
    (std::is_same_v<Fn, base::Result<R> (std::remove_const_t<S>::*)(const typename M::ParamsType&) const> ||
     (!std::is_const_v<S> && std::is_same_v<Fn, base::Result<R> (S::*)(const typename M::ParamsType&)>));
template <class M, class S, class Fn>
concept BindsTo = BindsAs<M, S, Fn, typename M::ResultType> || BindsAs<M, S, Fn, Encoded<typename M::ResultType>>;

}  // namespace detail

template <MethodDescriptor M, class S, class Fn>
requires detail::BindsTo<M, S, Fn> Binding<M> Bind(S& object, Fn fn) {
  using P = typename M::ParamsType;
  auto call = [&object, fn](const P& p) { return (object.*fn)(p); };
  return Binding<M>{Entry{std::string(M::kName), std::string(P::kTypeName),
                          [call](const nlohmann::json* raw) mutable { return detail::CallWith<P>(raw, call); }}};
}

// A method whose calls are cheaper together (one statement for many rows): the member function
// takes the valid params of the requests a caller sent together, in order, and returns a result
// for each. A request sent alone is a call with one params.
template <MethodDescriptor M, class S, class R = typename M::ResultType>
Binding<M> BindEach(S& object,
                    std::vector<base::Result<R>> (std::remove_const_t<S>::*fn)(std::span<const typename M::ParamsType>)
                        const) {
  using P = typename M::ParamsType;
  auto each = [&object, fn](std::span<const P> p) { return (object.*fn)(p); };
  auto one = [each](const P& p) mutable {
    auto results = each(std::span<const P>(&p, 1));
    if (results.size() != 1)
      return base::Result<R>(base::Fail("rpc: " + std::string(P::kTypeName) + " answered no call"));
    return std::move(results.front());
  };
  return Binding<M>{Entry{
      std::string(M::kName), std::string(P::kTypeName),
      [one](const nlohmann::json* raw) mutable { return detail::CallWith<P>(raw, one); },
      [each](std::span<const nlohmann::json* const> raws) mutable { return detail::CallEachWith<P>(raws, each); }}};
}

// Every method of Api, each bound exactly once; anything else does not compile.
template <class Api>
class Bindings {
 public:
  template <MethodDescriptor... Ms>
  requires(sizeof...(Ms) == Api::kSize && (MethodOf<Ms, Api> && ...) && ((detail::kCountIn<Ms, Ms...> == 1) && ...))
      Bindings(Binding<Ms>... bound) {
    (entries_.push_back(std::move(bound.entry)), ...);
  }

  std::vector<Entry> Take() && { return std::move(entries_); }

 private:
  std::vector<Entry> entries_;
};

struct Options {
  static constexpr std::chrono::milliseconds kDefaultRequestTimeout{5'000};
  static constexpr std::size_t kDefaultIdleConnections = 256;
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{90'000};

  // Told of a handler that throws; none: nobody is told.
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier;
  // A request that has begun to arrive must be whole within this time (and its reply taken
  // within it again), or the connection is closed: a slow peer holds a worker no longer.
  std::chrono::milliseconds request_timeout{kDefaultRequestTimeout};
  // Connections waiting for their next request hold no worker; past this many the one idle
  // longest is closed, and each is closed after idle_timeout without a request.
  std::size_t idle_connections = kDefaultIdleConnections;
  std::chrono::milliseconds idle_timeout{kDefaultIdleTimeout};
};

class Server {
 public:
  static constexpr int kWorkers = 3;

  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers every method of Api under "<Api::kName>.<name>" in byte order of the names,
  // logging "add handler: %s" for each. A name that is already taken ends the process with
  // "Method %s is exists".
  template <class Api>
  void Register(Bindings<Api> methods) {
    RegisterService(Api::kName, std::move(methods).Take());
  }

  // Like registration, but the duplicate is returned instead of ending the process.
  base::Result<> AddHandler(std::string full_name, Entry method);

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
  struct Session;
  class Poller;
  // Takes connections and hands them to the poller until the listener closes.
  void AcceptAll(Listener& listener);
  // How a worker's turn with a connection ended.
  enum class End { kEof, kClose, kPanic, kKeep };
  struct Turn {
    End end = End::kClose;
    std::string panic;  // what a throwing handler said
  };
  // A worker: waits in the poller for a connection with a request and answers it, one at a time.
  void Work(Poller& poller);
  // Answers the requests there are; kKeep when the connection stays to wait for its next one.
  Turn Handle(Session& session);
  // Closes a connection whose turn ended otherwise, telling of a panic.
  void Finish(Conn& conn, const Turn& out);
  // The reply line for one request value. With the session, a method that answers together
  // takes the further requests of it already read from the connection as well, and the reply
  // holds a line for each.
  Reply Respond(std::string_view value, Session* session = nullptr);
  // The replies to the first request's params and the requests of the same method that follow
  // it whole in the session's buffer, called at once; then the reply to a request that ended the run.
  Reply RespondEach(Session& session, const Entry& entry, const std::string& method, const nlohmann::json* first);
  // The reply to a request that is JSON but holds a number beyond a double.
  Reply Refuse(std::string_view value, const base::Error& error);
  void RegisterService(std::string_view service, std::vector<Entry> methods);

  Options options_;
  std::map<std::string, Entry, std::less<>> handlers_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> accept_failing_{false};
  bool stopping_ = false;
  Listener* listener_ = nullptr;
  Poller* poller_ = nullptr;
  std::set<Conn*> active_;
};

// The reply lines of the protocol.
std::string ErrorReply(std::string_view message);
// A method's failure: its text, and its code when the text alone would not give it back.
std::string ErrorReply(const base::Error& error);
std::string ResultReply(std::optional<std::string> result);

}  // namespace lib::rpc::server
