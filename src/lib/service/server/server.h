// An HTTP JSON service: an App collects handlers under method names; a Server decodes each
// POSTed request, calls the named method with its decoded params and answers the JSON
// response with a status (200, or 400, 405, 444, 500 for the failures).
//
//   App app("users", protocol::Version("1.2"));
//   app.RegisterFunc("Ping", [](const PingParams& p) -> base::Result<Pong> { ... });
//   app.RegisterObj("Users", users, Export("Get", &Users::Get), Export("List", &Users::List));
//   app.Run(Options::FromEnvironment());
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/service/protocol/protocol.h"
#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/http/server.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::service::server {

// Where the application's own lines go besides the process log (a system log).
class SysLog {
 public:
  virtual ~SysLog() = default;
  virtual void Info(std::string_view text) = 0;
  virtual void Notice(std::string_view text) = 0;
  virtual void Alert(std::string_view text) = 0;
  virtual void Error(std::string_view text) = 0;
};

// The JSON text of a handler's result; none when the result is empty (null).
using Outcome = base::Result<std::optional<std::string>>;

struct Handler {
  std::string params_type;  // "request.Login": the type "p" is decoded into
  // Decodes the params (null pointer: the request had no "p"), checks them and calls the
  // function; method is the registered name, for the refusal text.
  std::function<Outcome(std::string_view method, const nlohmann::json* params)> call;
};

namespace detail {

template <class F>
struct FuncTraits;
template <class R, class A>
struct FuncTraits<std::function<base::Result<R>(A)>> {
  using Result = R;
  using Param = std::remove_cvref_t<A>;
  static constexpr bool kByReference = std::is_reference_v<A>;
};

// The std::function type a callable converts to (none for generic lambdas).
template <class Fn>
using FunctionOf = decltype(std::function(std::declval<Fn>()));

// A function the protocol accepts: one params record taken by reference, a
// base::Result of anything JSON can carry.
template <class Fn>
concept HandlerFunc = requires {
  typename FuncTraits<FunctionOf<Fn>>::Result;
  requires FuncTraits<FunctionOf<Fn>>::kByReference;
  requires protocol::Params<typename FuncTraits<FunctionOf<Fn>>::Param>;
};

template <class R>
Outcome EncodeResult(const R& r) {
  auto text = record::Marshal(r);
  if (!text) return std::unexpected(text.error());
  if (*text == "null") return std::optional<std::string>();
  return std::optional<std::string>(std::move(*text));
}

// "Invalid params (Users.Get(request.Get))": the method and the type, never the values,
// which may hold passwords.
std::string InvalidParams(std::string_view method, std::string_view type);

template <protocol::Params P, class Fn>
Handler MakeHandler(Fn fn) {
  return Handler{std::string(P::kTypeName),
                 [fn = std::move(fn)](std::string_view method, const nlohmann::json* raw) -> Outcome {
                   if (raw == nullptr) return base::Fail(base::Code::kInvalid, "unexpected end of JSON input");
                   P params{};
                   if (auto decoded = record::Decode(*raw, params, P::kTypeName); !decoded)
                     return base::Fail(base::Code::kInvalid, decoded.error().Text());
                   if (!params.IsValid()) return base::Fail(base::Code::kInvalid, InvalidParams(method, P::kTypeName));
                   auto result = fn(params);
                   if (!result) return std::unexpected(result.error());
                   return EncodeResult(*result);
                 }};
}

// A member function of T taking one params record by reference and giving base::Result.
template <class T, class Fn>
struct MemberTraits;
template <class T, class R, class A>
struct MemberTraits<T, base::Result<R> (T::*)(A)> : FuncTraits<std::function<base::Result<R>(A)>> {};
template <class T, class R, class A>
struct MemberTraits<T, base::Result<R> (T::*)(A) const> : FuncTraits<std::function<base::Result<R>(A)>> {};

}  // namespace detail

// A method of an object, named for RegisterObj.
template <class Fn>
struct Exported {
  std::string_view name;
  Fn fn;
};

template <class Fn>
requires std::is_member_function_pointer_v<Fn> Exported<Fn> Export(std::string_view name, Fn fn) {
  return Exported<Fn>{name, fn};
}

struct Options {
  static constexpr std::string_view kDefaultAddress = "127.0.0.1:9001";

  // "host:port", ":port" (every interface) or "[v6]:port"; empty: kDefaultAddress.
  std::string address;
  std::size_t body_limit = 1024 * 1024;
  std::chrono::seconds read_timeout{10};
  std::chrono::seconds write_timeout{10};
  unsigned io_threads = 2;
  unsigned handler_threads = 16;

  // The address from SERVER_ADDR, read once; the rest as above.
  static Options FromEnvironment();
};

class App;

// An object whose methods are served: Load is called with the application before serving.
template <class T>
concept Object = requires(T& object, App& app) {
  object.Load(app);
};

class App {
 public:
  // system_log: none, or where "run", handler errors, version warnings and failures also go.
  App(std::string name, protocol::Version version, std::shared_ptr<SysLog> system_log = nullptr);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& Name() const { return name_; }
  const protocol::Version& Version() const { return version_; }
  SysLog* SystemLog() const { return system_log_.get(); }

  // Registers fn under the method name, logging "Add: %s". A name that is already taken
  // ends the process with "Method %s is exists".
  template <detail::HandlerFunc Fn>
  void RegisterFunc(std::string method, Fn fn) {
    using Traits = detail::FuncTraits<detail::FunctionOf<Fn>>;
    Add(std::move(method), detail::MakeHandler<typename Traits::Param>(std::move(fn)));
  }

  // Registers each listed method of object as "<name>.<method>", in byte order of the method
  // names, and adds object's Load to the loaders.
  template <Object T, class... Fns>
  void RegisterObj(std::string_view name, std::shared_ptr<T> object, Exported<Fns>... methods) {
    static_assert((IsServedMember<T, Fns> && ...),
                  "each method must take one params record by reference and give base::Result");
    std::vector<std::pair<std::string, Handler>> handlers;
    (handlers.emplace_back(std::string(methods.name), Bind(object, methods.fn)), ...);
    std::sort(handlers.begin(), handlers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [method, handler] : handlers) Add(std::string(name) + "." + method, std::move(handler));
    loaders_.push_back([object](App& app) { object->Load(app); });
  }

  // Calls the method's handler with the raw params (null pointer: none were sent).
  Outcome Handle(std::string_view method, const nlohmann::json* params) const;
  Outcome Handle(const protocol::ServerRequest& request) const;

  // Calls every loader with the application, in registration order.
  void Load();

  // Load, then serves on options' address until the process ends; a listener that
  // fails ends the process.
  void Run(const Options& options);

  std::vector<std::string> Methods() const;

 private:
  template <class T, class Fn>
  static constexpr bool IsServedMember = requires {
    typename detail::MemberTraits<std::remove_const_t<T>, Fn>::Result;
    requires detail::MemberTraits<std::remove_const_t<T>, Fn>::kByReference;
    requires protocol::Params<typename detail::MemberTraits<std::remove_const_t<T>, Fn>::Param>;
  };

  template <class T, class Fn>
  static Handler Bind(const std::shared_ptr<T>& object, Fn fn) {
    using P = typename detail::MemberTraits<std::remove_const_t<T>, Fn>::Param;
    return detail::MakeHandler<P>([object, fn](const P& p) { return ((*object).*fn)(p); });
  }

  void Add(std::string method, Handler handler);

  std::string name_;
  protocol::Version version_;
  std::shared_ptr<SysLog> system_log_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::vector<std::function<void(App&)>> loaders_;
};

// The HTTP server's settings for the options; a malformed address is an error.
base::Result<http::ServerOptions> HttpOptions(const Options& options);

// Answers one HTTP exchange for the application.
void ServeHTTP(const App& app, http::Response& w, const http::Request& r);

class Server {
 public:
  // The application must outlive the server, and be loaded.
  Server(const App& app, Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Writes "listen %s" and binds; the error is the system's.
  base::Result<> Listen();
  std::uint16_t Port() const;
  // Serves until Stop.
  void Serve();
  void Stop();

 private:
  const App& app_;
  Options options_;
  std::unique_ptr<http::Server> http_;
};

}  // namespace lib::service::server
