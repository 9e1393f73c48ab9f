// The session middleware, the route guards and the route rows. Auth puts the request's user
// into the context (an empty user without a valid session); the guards built from a row's
// access decision refuse what the user may not reach; handlers of guarded rows receive the
// signed-in user as an argument, never from the cookies.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "diverere/app.h"
#include "diverere/context.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "services/auth/client.h"

namespace middleware::authentication {

inline constexpr std::string_view kLoginPath = "/login/";
inline constexpr std::string_view kNotAuthorised = "NOT_AUTHORISED";
inline constexpr std::string_view kForbidden = "FORBIDDEN";

// The user the session middleware stored; null when it did not run.
std::shared_ptr<const lib::auth::User> CurrentUser(const diverere::Context& c);
// Stores the request's user (the session middleware; tests playing it).
void SetCurrentUser(diverere::Context& c, std::shared_ptr<const lib::auth::User> user);

// The session middleware; it never stops the chain.
diverere::Handler Auth(std::shared_ptr<const services::auth::Client> client);

// What the guards need: the rights check of the catalogue and the scrambler that reads
// subdivision ids in route parameters.
struct GuardDeps {
  lib::auth::AccessCheckerFunc checker = nullptr;
  lib::crypto::url::Scrambler ids;
};

// The guards of the access decisions, for diverere::App.
diverere::GuardFactory Guards(GuardDeps deps);

// A handler of a guarded row: the guard let only a signed-in user through.
using UserHandler = std::function<void(diverere::Context&, const lib::auth::User&)>;

// The rows. `right` empty: any signed-in user; `subdivision_param` empty: no subtree check.
diverere::Route Public(diverere::Methods methods, std::string pattern, diverere::Handler handler);
diverere::Route SignedIn(diverere::Methods methods, std::string pattern, UserHandler handler);
diverere::Route Page(diverere::Methods methods, std::string pattern, std::string right, UserHandler handler,
                     std::string subdivision_param = {});
diverere::Route JSON(diverere::Methods methods, std::string pattern, std::string right, UserHandler handler,
                     std::string subdivision_param = {});

// The sign-in address for a refused request: "/login/?url=<target>" for a GET of a path
// other than "/", else "/login/".
std::string LoginAddress(const http::Request& r);

}  // namespace middleware::authentication
