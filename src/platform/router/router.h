// A path router with named segments (":name") and a closing catch-all ("*name"),
// with the redirect, 405 and 404 behaviour the application relies on:
// trailing-slash redirects, fixed-path redirects (cleaned path, letters compared
// without case), method-not-allowed answers, and a panic handler that receives
// every exception escaping a handle.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"

namespace router {

struct Param {
  std::string key;
  std::string value;
};

class Params {
 public:
  Params() = default;
  explicit Params(std::vector<Param> list) : list_(std::move(list)) {}
  // The value of the named parameter, "" when absent.
  std::string_view ByName(std::string_view name) const;
  const std::vector<Param>& List() const { return list_; }

 private:
  std::vector<Param> list_;
};

using Handle = std::function<void(http::Response&, const http::Request&, const Params&)>;
using PanicHandler = std::function<void(http::Response&, const http::Request&, std::string_view panic)>;

// Path cleaning as the redirect needs: repeated slashes, "." and ".." removed,
// a closing slash kept.
std::string CleanPath(std::string_view p);

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  bool redirect_trailing_slash = true;
  bool redirect_fixed_path = true;
  bool handle_method_not_allowed = true;
  http::HandlerFunc not_found;
  http::HandlerFunc method_not_allowed;
  PanicHandler panic_handler;

  // Registers a handle; a path that conflicts with a registered one is a
  // programming error and throws std::logic_error at start-up.
  void Handle(std::string_view method, std::string_view path, router::Handle handle);

  // The handle and parameters for a method and path, if any.
  std::optional<std::pair<const router::Handle*, Params>> Lookup(std::string_view method, std::string_view path) const;

  void ServeHTTP(http::Response& w, const http::Request& r) const;

 private:
  struct Tree;
  std::vector<std::pair<std::string, std::unique_ptr<Tree>>> trees_;
  const Tree* TreeOf(std::string_view method) const;
};

}  // namespace router
