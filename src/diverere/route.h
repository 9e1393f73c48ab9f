// A row of the route table: method, pattern, the access decision and the handler. The App
// registers rows only, and refuses a row that does not say who may reach it, so a page
// added by copying another cannot end up open by omission.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/context.h"
#include "platform/http/body.h"

namespace diverere {

enum class Methods {
  kGet,   // GET and HEAD; GET alone on a one-click row
  kPost,  // POST
  kForm,  // GET and POST: a form shown and posted on one address
};

// Who may reach a route.
struct Access {
  enum class Kind {
    kUnset,     // no decision: registration throws
    kPublic,    // anyone, signed in or not
    kSignedIn,  // any signed-in user; others are sent to sign in
    kPage,      // a page: sign-in redirect, 403 without the right
    kJSON,      // a JSON answer: {"s":false,"e":"NOT_AUTHORISED"|"FORBIDDEN"}
  };
  Kind kind = Kind::kUnset;
  // The right label the user needs (empty: any signed-in user).
  std::string right;
  // The route parameter holding a scrambled subdivision id that must lie in the user's
  // subtree (empty: none).
  std::string subdivision_param;

  bool IsPublic() const { return kind == Kind::kPublic; }
};

struct Route {
  Methods methods = Methods::kGet;
  std::string pattern;
  Access access;
  // A GET that changes data (a delete link): refused from another site like a POST, and
  // never reached by HEAD, which browsers, proxies and link checkers send without asking.
  bool one_click = false;
  // A GET that changes data only under a token of its own in the address (a decision link of a
  // mail): mail clients open it from another site, so it is not refused cross-site; its handler
  // decides nothing without a valid token. Never reached by HEAD.
  bool mail_link = false;
  // Where the request body goes and the most it may be: by default in memory, up to the
  // server's small limit for pages and forms.
  http::BodyRule body;
  Handler handler;

  // Marks the GET as changing data. Every GET row that acts (deletes, blocks, resets, signs
  // out...) says so, directly or through its controller's action helper;
  // tests/server/startup_test.cpp fails on one named like an action that does not.
  Route OneClick() && {
    one_click = true;
    return std::move(*this);
  }
  // Marks the GET as a mailed link that acts under its own token.
  Route MailLink() && {
    mail_link = true;
    return std::move(*this);
  }
  // The most body the row reads into memory, when it needs another than the default.
  Route BodyLimit(std::uint64_t bytes) && {
    body = {.store = http::BodyRule::Store::kMemory, .limit = bytes};
    return std::move(*this);
  }
  // A row that takes files or imports: its body is streamed to a temporary file
  // (Request::body_file), up to `bytes` (0: the server's upload limit).
  Route Uploads(std::uint64_t bytes = 0) && {
    body = {.store = http::BodyRule::Store::kFile, .limit = bytes};
    return std::move(*this);
  }
  // Whether a request of the method changes data on this row.
  bool ChangesData(std::string_view method) const { return method == "POST" || one_click || mail_link; }
  // The HTTP methods the row answers: no HEAD on a one-click or mailed-link row, so the router answers HEAD
  // there with 405 and "Allow: GET" before any handler of the row runs.
  std::vector<std::string_view> MethodNames() const;
};

// Whether the browser says the request comes from another site: "Sec-Fetch-Site:
// cross-site" or "same-site" (a sibling host), or an Origin or Referer naming another host
// than the Host header. The front proxy passes the browser's Host on unchanged, port
// included, so the two compare as the browser sent them. "Sec-Fetch-Site: none" (a bookmark,
// a typed address) and a request without any of these headers pass.
bool CrossSite(const http::Request& r);

}  // namespace diverere
