#include "platform/router/router.h"

#include "platform/base/ascii.h"
#include "platform/base/hex.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace router {

namespace {

using base::AsciiLower;
using base::EqualFold;

// One segment position of a route tree. Static children and a named segment
// never share a node (except the empty segment of a closing slash, which a
// named segment cannot match), and a catch-all shares it with nothing, so
// lookup never needs to backtrack.
struct Node {
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> statics;  // sorted by segment
  std::unique_ptr<Node> param;
  std::string param_name;
  std::unique_ptr<Node> catch_all;
  std::string catch_all_name;
  std::optional<router::Handle> handle;

  Node* Static(std::string_view segment) const {
    auto it = std::lower_bound(statics.begin(), statics.end(), segment,
                               [](const auto& child, std::string_view s) { return child.first < s; });
    if (it == statics.end() || it->first != segment) return nullptr;
    return it->second.get();
  }

  bool HasNonEmptyStatic() const {
    return std::any_of(statics.begin(), statics.end(), [](const auto& c) { return !c.first.empty(); });
  }
};

// The next segment of a path starting at pos (just after a '/'), and the
// position after it: npos when the segment closes the path.
std::pair<std::string_view, std::size_t> NextSegment(std::string_view path, std::size_t pos) {
  std::size_t end = path.find('/', pos);
  if (end == std::string_view::npos) return {path.substr(pos), std::string_view::npos};
  return {path.substr(pos, end - pos), end + 1};
}

[[noreturn]] void Conflict(std::string_view what, std::string_view path) {
  throw std::logic_error(std::string(what) + " in path '" + std::string(path) + "'");
}

// Go's url.URL path escaping, used to build redirect targets from a decoded path.
std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (c) {
      case '-':
      case '_':
      case '.':
      case '~':
      case '$':
      case '&':
      case '+':
      case ',':
      case '/':
      case ':':
      case ';':
      case '=':
      case '@':
        keep = true;
        break;
      default:
        break;
    }
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      base::AppendHex(out, c, /*upper=*/true);
    }
  }
  return out;
}

// Case-insensitive search; out collects the path as the route writes it.
// Params and the catch-all keep the letters of the request.
bool FindFold(const Node& n, std::string_view path, std::size_t pos, std::string& out) {
  if (n.catch_all) {
    if (!n.catch_all->handle) return false;
    out.append(path.substr(pos - 1));
    return true;
  }
  auto [segment, next] = NextSegment(path, pos);
  const std::size_t mark = out.size();
  auto descend = [&](const Node& child, std::string_view written) {
    out.push_back('/');
    out.append(written);
    if (next == std::string_view::npos ? child.handle.has_value() : FindFold(child, path, next, out)) return true;
    out.resize(mark);
    return false;
  };
  if (const Node* exact = n.Static(segment); exact != nullptr && descend(*exact, segment)) return true;
  for (const auto& [key, child] : n.statics) {
    if (key != segment && EqualFold(key, segment) && descend(*child, key)) return true;
  }
  if (n.param && !segment.empty() && descend(*n.param, segment)) return true;
  return false;
}

}  // namespace

struct Router::Tree {
  Node root;

  void Add(std::string_view path, router::Handle handle) {
    if (path.empty() || path[0] != '/') Conflict("path must begin with '/'", path);
    Node* n = &root;
    std::size_t pos = 1;
    while (true) {
      auto [segment, next] = NextSegment(path, pos);
      if (!segment.empty() && segment[0] == '*') {
        std::string_view name = segment.substr(1);
        if (next != std::string_view::npos) Conflict("catch-all routes are only allowed at the end of the path", path);
        if (name.empty() || name.find_first_of(":*") != std::string_view::npos) {
          Conflict("catch-all must be named with a non-empty name", path);
        }
        if (!n->statics.empty() || n->param) Conflict("catch-all conflicts with existing children", path);
        if (n->catch_all && n->catch_all_name != name) Conflict("catch-all conflicts with existing catch-all", path);
        if (!n->catch_all) {
          n->catch_all = std::make_unique<Node>();
          n->catch_all_name = std::string(name);
        }
        n = n->catch_all.get();
        break;
      }
      if (n->catch_all) Conflict("segment conflicts with existing catch-all", path);
      if (!segment.empty() && segment[0] == ':') {
        std::string_view name = segment.substr(1);
        if (name.empty() || name.find_first_of(":*") != std::string_view::npos) {
          Conflict("wildcards must be named with a non-empty name, one per segment", path);
        }
        if (n->HasNonEmptyStatic()) Conflict("wildcard conflicts with existing children", path);
        if (n->param && n->param_name != name) Conflict("wildcard conflicts with existing wildcard", path);
        if (!n->param) {
          n->param = std::make_unique<Node>();
          n->param_name = std::string(name);
        }
        n = n->param.get();
      } else {
        if (segment.find_first_of(":*") != std::string_view::npos) {
          Conflict("wildcards must make up a whole segment", path);
        }
        if (!segment.empty() && n->param) Conflict("segment conflicts with existing wildcard", path);
        Node* child = n->Static(segment);
        if (child == nullptr) {
          auto it = std::lower_bound(n->statics.begin(), n->statics.end(), segment,
                                     [](const auto& c, std::string_view s) { return c.first < s; });
          it = n->statics.emplace(it, std::string(segment), std::make_unique<Node>());
          child = it->second.get();
        }
        n = child;
      }
      if (next == std::string_view::npos) break;
      pos = next;
    }
    if (n->handle) Conflict("a handle is already registered", path);
    n->handle = std::move(handle);
  }

  const router::Handle* Get(std::string_view path, std::vector<Param>* params) const {
    if (path.empty() || path[0] != '/') return nullptr;
    const Node* n = &root;
    std::size_t pos = 1;
    while (true) {
      if (n->catch_all) {
        if (params != nullptr) params->push_back({n->catch_all_name, std::string(path.substr(pos - 1))});
        return n->catch_all->handle ? &*n->catch_all->handle : nullptr;
      }
      auto [segment, next] = NextSegment(path, pos);
      if (const Node* child = n->Static(segment)) {
        n = child;
      } else if (n->param && !segment.empty()) {
        if (params != nullptr) params->push_back({n->param_name, std::string(segment)});
        n = n->param.get();
      } else {
        return nullptr;
      }
      if (next == std::string_view::npos) return n->handle ? &*n->handle : nullptr;
      pos = next;
    }
  }

  bool Has(std::string_view path) const { return Get(path, nullptr) != nullptr; }

  // Whether the path with its closing slash added or removed has a handle.
  bool TrailingSlashMatch(std::string_view path) const {
    if (path.size() > 1 && path.back() == '/') return Has(path.substr(0, path.size() - 1));
    std::string with_slash(path);
    with_slash.push_back('/');
    return Has(with_slash);
  }

  std::optional<std::string> FindCaseInsensitive(std::string_view path, bool fix_trailing_slash) const {
    std::string out;
    if (!path.empty() && path[0] == '/' && FindFold(root, path, 1, out)) return out;
    if (!fix_trailing_slash || path.empty() || path == "/") return std::nullopt;
    std::string other(path);
    if (other.back() == '/') {
      other.pop_back();
    } else {
      other.push_back('/');
    }
    out.clear();
    if (other[0] == '/' && FindFold(root, other, 1, out)) return out;
    return std::nullopt;
  }
};

std::string_view Params::ByName(std::string_view name) const {
  for (const auto& p : list_) {
    if (p.key == name) return p.value;
  }
  return {};
}

// Port of httprouter's CleanPath: the first '/' added, repeated slashes, "."
// and ".." removed, a closing slash (or closing "." segment) kept.
std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  const std::size_t n = p.size();
  std::string buf;
  buf.reserve(n + 1);
  buf.push_back('/');
  std::size_t r = p[0] == '/' ? 1 : 0;
  bool trailing = n > 1 && p[n - 1] == '/';
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && r + 1 == n) {
      trailing = true;
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '/') {
      r += 2;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 3;
      if (buf.size() > 1) {
        buf.pop_back();
        while (buf.size() > 1 && buf.back() != '/') buf.pop_back();
        if (buf.size() > 1) buf.pop_back();
      }
    } else {
      if (buf.size() > 1) buf.push_back('/');
      while (r < n && p[r] != '/') buf.push_back(p[r++]);
    }
  }
  if (trailing && buf.size() > 1) buf.push_back('/');
  return buf;
}

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

const Router::Tree* Router::TreeOf(std::string_view method) const {
  for (const auto& [name, tree] : trees_) {
    if (name == method) return tree.get();
  }
  return nullptr;
}

void Router::Handle(std::string_view method, std::string_view path, router::Handle handle) {
  if (method.empty()) throw std::logic_error("method must not be empty");
  if (!handle) throw std::logic_error("handle must not be empty");
  auto it = std::find_if(trees_.begin(), trees_.end(), [&](const auto& t) { return t.first == method; });
  if (it == trees_.end()) {
    trees_.emplace_back(std::string(method), std::make_unique<Tree>());
    it = std::prev(trees_.end());
  }
  it->second->Add(path, std::move(handle));
}

std::optional<std::pair<const router::Handle*, Params>> Router::Lookup(std::string_view method,
                                                                       std::string_view path) const {
  const Tree* tree = TreeOf(method);
  if (tree == nullptr) return std::nullopt;
  std::vector<Param> params;
  const router::Handle* handle = tree->Get(path, &params);
  if (handle == nullptr) return std::nullopt;
  return std::pair<const router::Handle*, Params>(handle, Params(std::move(params)));
}

void Router::ServeHTTP(http::Response& w, const http::Request& r) const {
  try {
    const std::string& path = r.path;
    if (const Tree* tree = TreeOf(r.method)) {
      std::vector<Param> params;
      if (const router::Handle* handle = tree->Get(path, &params)) {
        (*handle)(w, r, Params(std::move(params)));
        return;
      }
      if (r.method != "CONNECT" && path != "/") {
        const int code = r.method == "GET" ? 301 : 307;
        auto redirect = [&](std::string_view to) {
          std::string url = EscapePath(to);
          if (r.target.find('?') != std::string::npos) {
            url.push_back('?');
            url += r.raw_query;
          }
          http::Redirect(w, r, url, code);
        };
        if (redirect_trailing_slash && tree->TrailingSlashMatch(path)) {
          if (path.size() > 1 && path.back() == '/') {
            redirect(std::string_view(path).substr(0, path.size() - 1));
          } else {
            redirect(path + "/");
          }
          return;
        }
        if (redirect_fixed_path) {
          if (auto fixed = tree->FindCaseInsensitive(CleanPath(path), redirect_trailing_slash)) {
            redirect(*fixed);
            return;
          }
        }
      }
    }
    if (handle_method_not_allowed) {
      std::vector<std::string_view> allowed;
      for (const auto& [method, tree] : trees_) {
        if (method != r.method && tree->Has(path)) allowed.push_back(method);
      }
      if (!allowed.empty()) {
        std::sort(allowed.begin(), allowed.end());
        std::string allow;
        for (std::string_view m : allowed) {
          if (!allow.empty()) allow += ", ";
          allow += m;
        }
        w.Header().Set("Allow", allow);
        if (method_not_allowed) {
          method_not_allowed(w, r);
        } else {
          http::Error(w, http::StatusText(405), 405);
        }
        return;
      }
    }
    if (not_found) {
      not_found(w, r);
    } else {
      http::Error(w, "404 page not found", 404);
    }
  } catch (const std::exception& e) {
    if (!panic_handler) throw;
    panic_handler(w, r, e.what());
  } catch (...) {
    if (!panic_handler) throw;
    panic_handler(w, r, "unknown panic");
  }
}

}  // namespace router
