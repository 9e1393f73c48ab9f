// The session middleware and the route guards. Auth puts the request's user into the
// context under "CurrentUser" (an empty user without a valid session); Check guards a page
// route, XHRCheck a route that answers JSON. Later handlers read the user from the context,
// never from the cookies.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "diverere/context.h"
#include "services/auth/client.h"
#include "services/auth/user.h"

namespace authentication {

inline constexpr std::string_view kCurrentUser = "CurrentUser";
inline constexpr std::string_view kLoginPath = "/login/";
inline constexpr std::string_view kNotAuthorised = "NOT_AUTHORISED";
inline constexpr std::string_view kForbidden = "FORBIDDEN";

// The user the session middleware stored; null when it did not run.
std::shared_ptr<const services::auth::User> CurrentUser(const diverere::Context& c);

// The session middleware; it never stops the chain.
diverere::Handler Auth(std::shared_ptr<const services::auth::Client> client);

// What a guard asks: the right label (empty: any signed-in user) and the route parameter
// holding a scrambled subdivision id that must lie in the user's subtree (empty: none).
struct GuardSettings {
  std::string right;
  std::string subdivision_param;
};

diverere::Handler PageGuard(GuardSettings settings);
diverere::Handler JSONGuard(GuardSettings settings);

// Check(), Check(right), Check(right, subdivision parameter). More texts do not compile:
// a guard that silently dropped its right would let everyone in.
template <class... Texts>
diverere::Handler Check(const Texts&... texts) {
  static_assert(sizeof...(Texts) <= 2, "a guard takes a right label and a subdivision parameter at most");
  std::string args[] = {std::string(std::string_view(texts))..., std::string(), std::string()};
  return PageGuard({args[0], args[1]});
}

template <class... Texts>
diverere::Handler XHRCheck(const Texts&... texts) {
  static_assert(sizeof...(Texts) <= 2, "a guard takes a right label and a subdivision parameter at most");
  std::string args[] = {std::string(std::string_view(texts))..., std::string(), std::string()};
  return JSONGuard({args[0], args[1]});
}

// The sign-in address for a refused request: "/login/?url=<target>" for a GET of a path
// other than "/", else "/login/".
std::string LoginAddress(const http::Request& r);

}  // namespace authentication
