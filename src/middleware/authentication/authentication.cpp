/*
 * Decides who may reach a route and carries the signed-in user to its handler. Public, SignedIn,
 * Page and JSON build rows holding an access decision; the factory from Guards turns that decision
 * into a guard, and WithUser wraps the handler of a guarded row. Guard and wrapper both read the
 * user that Auth stored in the context, so Auth must run before the guard and the guard before the
 * handler.
 */
#include "middleware/authentication/authentication.h"

#include <any>
#include <stdexcept>

#include "diverere/tools/tools.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/record/record.h"

namespace middleware::authentication {

namespace {

// The context key of the user; only the two functions below touch it.
constexpr std::string_view kCurrentUser = "CurrentUser";

struct GuardAnswer {
  bool Success = false;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = GuardAnswer;
    return record::Describe(TOLM_FIELD(Success).Json("s"), TOLM_FIELD(Error).Json("e"));
  }
};

void Forbidden(diverere::Context& c) {
  c.Header().Set("Content-Type", "text/plain; charset=utf-8");
  c.Header().Set("X-Content-Type-Options", "nosniff");
  c.WriteHeader(403);
  c.Write("403 Forbidden\n");
  c.Stop();
}

enum class Verdict { kPass, kNotSignedIn, kForbidden };

// The checks run from sign-in to right to subdivision and the first failure decides, so the later
// ones can rely on a non-null user. With an empty right and an empty parameter name, being signed
// in is enough.
Verdict Judge(const diverere::Context& c, const diverere::Access& a, const GuardDeps& deps) {
  auto user = CurrentUser(c);
  if (!user || !user->IsAuth()) return Verdict::kNotSignedIn;
  if (!a.right.empty() && !user->HasAccess(deps.checker, a.right)) return Verdict::kForbidden;
  if (a.subdivision_param.empty()) return Verdict::kPass;
  // A value that does not unscramble is 0, which no subdivision has.
  auto id = deps.ids.DecryptURLUint(c.Request.Param(a.subdivision_param));
  // The test of id comes first because an empty result must not be dereferenced; it ends in a
  // refusal, as does a subdivision the user does not hold.
  return id && user->HoldsSubdivision(*id) ? Verdict::kPass : Verdict::kForbidden;
}

diverere::Handler PageGuard(diverere::Access access, std::shared_ptr<const GuardDeps> deps) {
  return [access = std::move(access), deps = std::move(deps)](diverere::Context& c) {
    switch (Judge(c, access, *deps)) {
      case Verdict::kPass:
        return;
      case Verdict::kNotSignedIn:
        // A null user means Auth did not run and gives the bare login path; the empty user Auth
        // stores gives an address that can lead back to the request.
        diverere::tools::Redirect(c, CurrentUser(c) ? LoginAddress(c.Request.HTTP) : std::string(kLoginPath), 302);
        return;
      case Verdict::kForbidden:
        Forbidden(c);
        return;
    }
  };
}

diverere::Handler JSONGuard(diverere::Access access, std::shared_ptr<const GuardDeps> deps) {
  return [access = std::move(access), deps = std::move(deps)](diverere::Context& c) {
    Verdict v = Judge(c, access, *deps);
    if (v == Verdict::kPass) return;
    middleware::render::JSON(c,
                             GuardAnswer{false, std::string(v == Verdict::kNotSignedIn ? kNotAuthorised : kForbidden)});
    c.Stop();
  };
}

// The one place a guarded handler gets its user: the guard before it has checked it.
diverere::Handler WithUser(UserHandler handler) {
  return [handler = std::move(handler)](diverere::Context& c) {
    // The local pointer keeps the user alive for the whole call, even if the handler stores
    // another one in the context.
    const auto user = CurrentUser(c);
    if (!user || !user->IsAuth()) throw std::logic_error("a guarded handler ran without a signed-in user");
    handler(c, *user);
  };
}

diverere::Route Row(diverere::Methods methods, std::string pattern, diverere::Access::Kind kind, std::string right,
                    std::string subdivision_param, diverere::Handler handler) {
  return diverere::Route{
      .methods = methods,
      .pattern = std::move(pattern),
      .access = {.kind = kind, .right = std::move(right), .subdivision_param = std::move(subdivision_param)},
      .handler = std::move(handler)};
}

}  // namespace

std::shared_ptr<const lib::auth::User> CurrentUser(const diverere::Context& c) {
  std::any held = c.Get(std::string(kCurrentUser));
  // The cast matches only this exact type, const included; its pointer form yields null for an
  // empty or different value instead of throwing.
  if (auto* p = std::any_cast<std::shared_ptr<const lib::auth::User>>(&held)) return *p;
  return nullptr;
}

void SetCurrentUser(diverere::Context& c, std::shared_ptr<const lib::auth::User> user) {
  c.Set(std::string(kCurrentUser), std::move(user));
}

diverere::Handler Auth(std::shared_ptr<const services::auth::Client> client) {
  return [client = std::move(client)](diverere::Context& c) {
    auto user = client->GetAuthUser(c.Request.HTTP, c.Writer());
    // Without a session the context gets a default User rather than null, which lets PageGuard
    // tell this from a chain where Auth did not run.
    SetCurrentUser(c, user ? std::make_shared<const lib::auth::User>(std::move(*user))
                           : std::make_shared<const lib::auth::User>());
  };
}

std::string LoginAddress(const http::Request& r) {
  // Escaping keeps the target's own ? and & inside the url value. A POST gets the bare path, since
  // coming back by redirect would be a GET without its body.
  if (r.method == "GET" && r.path != "/") return std::string(kLoginPath) + "?url=" + lib::vezede::QueryEscape(r.target);
  return std::string(kLoginPath);
}

diverere::GuardFactory Guards(GuardDeps deps) {
  // One GuardDeps is shared by the guards the factory makes, and lives as long as the factory or
  // any of them.
  auto shared = std::make_shared<const GuardDeps>(std::move(deps));
  return [shared](const diverere::Access& a) -> diverere::Handler {
    switch (a.kind) {
      case diverere::Access::Kind::kSignedIn:
        // Only the kind is passed on, so a right or subdivision parameter set on such a decision
        // is not checked.
        return PageGuard({.kind = a.kind}, shared);
      case diverere::Access::Kind::kPage:
        return PageGuard(a, shared);
      case diverere::Access::Kind::kJSON:
        return JSONGuard(a, shared);
      case diverere::Access::Kind::kUnset:
      case diverere::Access::Kind::kPublic:
        break;
    }
    return nullptr;
  };
}

diverere::Route Public(diverere::Methods methods, std::string pattern, diverere::Handler handler) {
  // The handler goes in without WithUser, as no guard has vouched for a user here.
  return Row(methods, std::move(pattern), diverere::Access::Kind::kPublic, {}, {}, std::move(handler));
}

diverere::Route SignedIn(diverere::Methods methods, std::string pattern, UserHandler handler) {
  return Row(methods, std::move(pattern), diverere::Access::Kind::kSignedIn, {}, {}, WithUser(std::move(handler)));
}

diverere::Route Page(diverere::Methods methods, std::string pattern, std::string right, UserHandler handler,
                     std::string subdivision_param) {
  return Row(methods, std::move(pattern), diverere::Access::Kind::kPage, std::move(right), std::move(subdivision_param),
             WithUser(std::move(handler)));
}

diverere::Route JSON(diverere::Methods methods, std::string pattern, std::string right, UserHandler handler,
                     std::string subdivision_param) {
  return Row(methods, std::move(pattern), diverere::Access::Kind::kJSON, std::move(right), std::move(subdivision_param),
             WithUser(std::move(handler)));
}

}  // namespace middleware::authentication
