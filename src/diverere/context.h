// The request context every handler of a route's chain receives: the response
// writer, the request with its route parameters, a locked value store and the
// chain's position.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"
#include "platform/router/router.h"

namespace diverere {

class Context;
namespace render {
struct Site;
}
using Handler = std::function<void(Context&)>;
using Chain = std::vector<Handler>;

class Request {
 public:
  Request(const http::Request& http, router::Params params) : HTTP(http), params_(std::move(params)) {}

  const http::Request& HTTP;

  // The value of a named route parameter; "" when the pattern has none.
  std::string Param(std::string_view name) const { return std::string(params_.ByName(name)); }
  // The first value of the name in the URL query string only; "" when absent.
  std::string Get(std::string_view name) const { return HTTP.Query(name); }
  bool IsPost() const { return HTTP.method == "POST"; }
  const router::Params& Params() const { return params_; }

 private:
  router::Params params_;
};

class Context {
 public:
  Context(http::Response& w, const http::Request& r, router::Params params, std::shared_ptr<const Chain> chain,
          const render::Site* site = nullptr)
      : Request(r, std::move(params)), w_(w), chain_(std::move(chain)), site_(site) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  diverere::Request Request;

  // The response writer.
  http::Response& Writer() { return w_; }
  http::Headers& Header() { return w_.Header(); }
  void Write(std::string_view bytes) { w_.Write(bytes); }
  void WriteHeader(int status) { w_.WriteHeader(status); }

  // The templates and common page values of the application; null when it has none.
  const render::Site* Site() const { return site_; }

  void Set(const std::string& key, std::any value);
  // The stored value, or an empty std::any when the key is absent.
  std::any Get(const std::string& key) const;

  // Runs the rest of the chain now.
  void Next();
  // Ends the chain after the running handler.
  void Stop() { stop_ = true; }
  bool Stopped() const { return stop_; }

  // Runs the chain from its start; the dispatcher calls it once.
  void Run();

 private:
  void Loop();

  http::Response& w_;
  mutable std::mutex mu_;
  std::map<std::string, std::any, std::less<>> values_;
  std::shared_ptr<const Chain> chain_;
  const render::Site* site_ = nullptr;
  long index_ = 0;
  bool stop_ = false;
};

}  // namespace diverere
