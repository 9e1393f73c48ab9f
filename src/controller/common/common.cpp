#include "controller/common/common.h"

#include <optional>
#include <utility>

#include "diverere/tools/tools.h"
#include "lib/captcha/captcha.h"
#include "lib/net/ip/ip.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/base/error.h"
#include "platform/http/http.h"

namespace controller::common {

namespace {

void Login(diverere::Context& c, const services::auth::Client& client, const lib::net::ip::TrustedProxies& proxies,
           const lib::vezede::Binder& binder) {
  const std::string address = lib::net::ip::Get(c.Request.HTTP, proxies);
  AuthReq req;
  // Salted with the address: the input names a page carries work only from where it was shown.
  auto form = lib::vezede::New(req, binder, address);
  form.SetValidators({{"login", {lib::vezede::NotEmpty(std::string(kEmptyField))}},
                      {"password", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});

  std::optional<base::Error> failure;
  bool untrusted = false;
  std::string picture;
  if (c.Request.HTTP.method == "POST") {
    if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) {
      failure = parsed.error();
    } else if (form.IsValid()) {
      auto answer = client.Login(req.Login, req.Password, address, req.VerificationCode, c.Writer());
      if (!answer) {
        failure = answer.error();
      } else if (!answer->Untrusted) {
        diverere::tools::Redirect(c, RedirectTarget(c.Request.Get("url")), 302);
        return;
      } else if (auto image =
                     lib::captcha::New(answer->VerificationCode, kCaptchaFontSize, kCaptchaWidth, kCaptchaHeight);
                 !image) {
        failure = image.error();
      } else if (auto encoded = lib::captcha::Base64PNG(*image); !encoded) {
        failure = encoded.error();
      } else {
        picture = std::move(*encoded);
        untrusted = true;
      }
    }
  }
  std::string error;
  if (untrusted) {
    error = std::string(kUntrusted);
  } else if (failure) {
    // The page names the refusals it knows; an outage or a fault shows a plain message under
    // its own status, and its text goes to the log only.
    error = middleware::render::Public(c, *failure).Text();
    if (!middleware::render::ForUsers(*failure)) c.WriteHeader(middleware::render::ErrorFor(failure->code()).status);
  }
  middleware::render::HTML(
      c, "login.html",
      {{"error", tmpl::Value(error)}, {"captcha", tmpl::Value(picture)}, {"fields", tmpl::Value::Ref(form.Fields())}});
}

}  // namespace

bool IsLocalPath(std::string_view target) {
  if (target.size() < 1 || target[0] != '/') return false;
  // "//host" and "/\host" name another host; browsers read "\" as "/".
  if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) return false;
  for (const char ch : target) {
    const auto b = static_cast<unsigned char>(ch);
    // Browsers drop tabs and line breaks inside addresses, so "/\t/host" would become "//host".
    if (b <= 0x20 || b == 0x7f) return false;
  }
  // The text goes into "Location" as it is, so it must be a well-formed escaped address; and
  // one that names another host once unescaped ("/%2F/host") has no business here either.
  std::string plain;
  return http::UnescapePath(target, plain) && !(plain.size() > 1 && (plain[1] == '/' || plain[1] == '\\'));
}

std::string RedirectTarget(std::string_view url_value) {
  // The value is the requested address exactly as the browser sent it (path and escaped
  // query), so it is used as it is: unescaping it again would change the query it carries.
  if (!url_value.empty() && IsLocalPath(url_value)) return std::string(url_value);
  return "/";
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  auto client = deps.clients.auth;
  return {
      middleware::authentication::SignedIn(
          Methods::kGet, "/",
          [](diverere::Context& c, const lib::auth::User&) { diverere::tools::Redirect(c, "/dashboard/", 302); }),
      // A login, a password and a code: the page reads a few kilobytes at most.
      middleware::authentication::Public(Methods::kForm, "/login/",
                                         [client, proxies = deps.proxies, binder = deps.binder](diverere::Context& c) {
                                           Login(c, *client, proxies, binder);
                                         })
          .BodyLimit(16 * 1024),
      // Signing out ends the session, so another site may not do it for the user.
      middleware::authentication::Public(Methods::kGet, "/logout/",
                                         [client](diverere::Context& c) {
                                           // The cookies go whatever the service answers.
                                           (void)client->Logout(c.Request.HTTP, c.Writer());
                                           diverere::tools::Redirect(c, "/", 302);
                                         })
          .OneClick(),
      middleware::authentication::Public(Methods::kGet, "/usage/",
                                         [](diverere::Context& c) { middleware::render::HTML(c, "usage.html"); }),
  };
}

}  // namespace controller::common
