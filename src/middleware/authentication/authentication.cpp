#include "middleware/authentication/authentication.h"

#include <any>

#include "diverere/tools/tools.h"
#include "lib/crypto/url/url.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/record/record.h"

namespace authentication {

namespace {

struct GuardAnswer {
  bool Success = false;
  std::string Error;
  static constexpr auto Fields() {
    return record::Describe(record::F("Success", &GuardAnswer::Success).Json("s"),
                            record::F("Error", &GuardAnswer::Error).Json("e"));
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

Verdict Judge(const diverere::Context& c, const GuardSettings& s) {
  auto user = CurrentUser(c);
  if (!user || !user->IsAuth()) return Verdict::kNotSignedIn;
  if (!user->HasAccess(s.right)) return Verdict::kForbidden;
  if (s.subdivision_param.empty()) return Verdict::kPass;
  // A value that does not unscramble is 0, which no subdivision has.
  auto id = url::DecryptURLUint(c.Request.Param(s.subdivision_param));
  return id && user->HoldsSubdivision(*id) ? Verdict::kPass : Verdict::kForbidden;
}

}  // namespace

std::shared_ptr<const services::auth::User> CurrentUser(const diverere::Context& c) {
  std::any held = c.Get(std::string(kCurrentUser));
  if (auto* p = std::any_cast<std::shared_ptr<const services::auth::User>>(&held)) return *p;
  return nullptr;
}

diverere::Handler Auth(std::shared_ptr<const services::auth::Client> client) {
  return [client = std::move(client)](diverere::Context& c) {
    auto user = client->GetAuthUser(c.Request.HTTP, c.Writer());
    c.Set(std::string(kCurrentUser), user ? std::make_shared<const services::auth::User>(std::move(*user))
                                          : std::make_shared<const services::auth::User>());
  };
}

std::string LoginAddress(const http::Request& r) {
  if (r.method == "GET" && r.path != "/") return std::string(kLoginPath) + "?url=" + vezede::QueryEscape(r.target);
  return std::string(kLoginPath);
}

diverere::Handler PageGuard(GuardSettings settings) {
  return [settings = std::move(settings)](diverere::Context& c) {
    switch (Judge(c, settings)) {
      case Verdict::kPass:
        return;
      case Verdict::kNotSignedIn:
        tools::Redirect(c, CurrentUser(c) ? LoginAddress(c.Request.HTTP) : std::string(kLoginPath), 302);
        return;
      case Verdict::kForbidden:
        Forbidden(c);
        return;
    }
  };
}

diverere::Handler JSONGuard(GuardSettings settings) {
  return [settings = std::move(settings)](diverere::Context& c) {
    Verdict v = Judge(c, settings);
    if (v == Verdict::kPass) return;
    render::JSON(c, GuardAnswer{false, std::string(v == Verdict::kNotSignedIn ? kNotAuthorised : kForbidden)});
    c.Stop();
  };
}

}  // namespace authentication
