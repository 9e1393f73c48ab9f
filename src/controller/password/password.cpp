#include "controller/password/password.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "diverere/tools/tools.h"
#include "lib/jvezede/jvezede.h"
#include "lib/net/ip/ip.h"
#include "lib/vezede/form.h"
#include "lib/vezede/mappers/mappers.h"
#include "lib/vezede/validator/validator.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "services/auth/client.h"

namespace controller::password {

namespace types = services::password::types;
namespace request = services::password::request;
namespace response = services::password::response;

namespace {

constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
constexpr std::string_view kPolicyRange = "От 5 до 255";
// The policy's one-byte counts.
constexpr std::array<std::string_view, 2> kPolicyCounts = {"max_login_attempts", "max_used_passwords"};

// The binder reads a count leniently: 256 or -1 as 255, "abc" as 0. A count that is not the
// number typed keeps the typed text, which the range check refuses like any number out of
// range, and which the page shows back.
void KeepTypedCounts(lib::vezede::Vezede& form, const lib::vezede::Form& typed) {
  for (std::string_view name : kPolicyCounts) {
    lib::vezede::Field* f = form.GetField(name);
    if (f == nullptr) continue;
    std::string text = typed.BodyFirst(f->HashName);
    auto n = lib::vezede::mappers::ParseInteger<std::int64_t>(text, true);
    if (!n || f->Value.Text() != std::to_string(*n)) f->Value = lib::vezede::Value::Of(std::move(text));
  }
}

void Change(diverere::Context& c, const lib::auth::User& user, const services::password::Client& client,
            const services::auth::Client& auth, const lib::vezede::Binder& binder) {
  request::Change req;
  req.OrganizationID = user.OrganizationID;
  req.UserID = user.UserID;

  auto form = lib::jvezede::New(req, binder, user.SessionID);
  form.ExcludeNames({"organization_id", "user_id"});
  form.SetValidators({{"password", {std::make_shared<const PasswordChangeValidator>()}}});
  form.Map(std::string(kChangeTitle), std::string(kChangeButton),
           {lib::jvezede::Element{.Label = "", .Type = "cpassword", .Name = "password"}});

  auto reply_form = [&] {
    auto reply = form.Form();
    // The typed passwords are not sent back.
    for (auto& e : reply.Elements)
      if (e.Type == "cpassword") e.Value = lib::vezede::Value::Of(types::Password{});
    middleware::render::JSON(c, reply);
  };
  auto reply_error = [&](std::string message) { middleware::render::JSON(c, form.Error(std::move(message))); };

  if (c.Request.HTTP.method != "POST") return reply_form();
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed)
    return middleware::render::JSON(
        c, form.Error("Ошибка разбора POST-данных", middleware::render::Public(c, parsed.error())));
  if (!form.IsValid()) return reply_form();

  auto answer = client.Change(req);
  if (!answer) {
    switch (answer.error().code()) {
      case base::Code::kConflict:  // USED_PASSWORD
        return reply_error("Пароль был использован");
      case base::Code::kInvalid:  // INVALID_PASSWORD
        return reply_error("Не правильно указан пароль");
      default:
        return reply_error("Ошибка:" + middleware::render::Public(c, answer.error()).Text());
    }
  }
  if (answer->IsValid) {
    // The change has ended every session of the user; this one goes on. Should it not,
    // the user signs in again with the new password.
    if (auto kept = auth.KeepSession(user.SessionID); !kept)
      return middleware::render::JSON(c, lib::jvezede::Redirect("/login/"));
    return middleware::render::JSON(c, lib::jvezede::Redirect(""));
  }
  reply_error("Ошибка:" + response::GoSyntax(*answer));
}

void Confirm(diverere::Context& c, const services::password::Client& client,
             const lib::net::ip::TrustedProxies& proxies, const lib::vezede::Binder& binder) {
  ConfirmPassword cp;
  auto form = lib::vezede::New(cp, binder, lib::net::ip::Get(c.Request.HTTP, proxies));
  form.SetValidators({{"password", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});

  std::string error;
  if (c.Request.HTTP.method == "POST") {
    if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) {
      error = middleware::render::Public(c, parsed.error()).Text();
    } else if (form.IsValid()) {
      auto answer = client.Confirm(c.Request.Param("TokenID"), cp.Password);
      if (!answer) {
        error = middleware::render::Public(c, answer.error()).Text();
      } else if (answer->IsValid) {
        diverere::tools::Redirect(c, "/login/", 302);
        return;
      } else {
        error = response::GoSyntax(*answer);
      }
    }
  }
  middleware::render::HTML(c, "password/confirm.html",
                           {{"fields", tmpl::Value::Ref(form.Fields())}, {"error", tmpl::Value(error)}});
}

void EditPolicy(diverere::Context& c, const lib::auth::User& user, const services::password::Client& client,
                const lib::vezede::Binder& binder) {
  auto policy = client.GetPolicy(user.OrganizationID);
  if (!policy) return middleware::render::Error(c, policy.error());

  auto form = lib::vezede::New(*policy, binder, user.SessionID, "db");
  form.ExcludeNames({"organization_id", "changer_id"});
  auto range = std::make_shared<const lib::vezede::validator::MinMax>(std::string(kPolicyRange), 5, 255);
  form.SetValidators({{"max_login_attempts", {range}},
                      {"max_used_passwords", {range}},
                      {"constraints", {std::make_shared<const PolicyValidator>()}}});

  if (c.Request.HTTP.method == "POST") {
    auto typed = lib::vezede::ParseRequest(c.Request.HTTP);
    if (!typed) return middleware::render::Error(c, typed.error());
    if (auto parsed = form.ParseForm(*typed); !parsed) return middleware::render::Error(c, parsed.error());
    KeepTypedCounts(form, *typed);
    if (form.IsValid()) {
      policy->ChangerID = user.UserID;
      if (auto saved = client.UpdatePolicy(*policy); !saved) return middleware::render::Error(c, saved.error());
      diverere::tools::Redirect(c, "/password/edit-policy/", 302);
      return;
    }
  }
  middleware::render::HTML(c, "password/edit-policy.html", {{"fields", tmpl::Value::Ref(form.Fields())}});
}

}  // namespace

bool PasswordChangeValidator::IsValid(const lib::vezede::Field& f) const {
  const auto* pair = f.Value.As<types::Password>();
  message_ = pair != nullptr ? pair->Error : std::string();
  return message_.empty();
}

bool PolicyValidator::IsValid(const lib::vezede::Field& f) const {
  const auto* rules = f.Value.As<types::Constraints>();
  if (rules != nullptr && !rules->Error.empty())
    message_ = rules->Error;
  else if (rules == nullptr || !rules->IsValid())
    message_ = "Min >= 4";
  else
    message_.clear();
  return message_.empty();
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  auto client = deps.clients.password;
  auto auth = deps.clients.auth;
  return {
      middleware::authentication::Page(Methods::kForm, "/password/edit-policy/", "password/policy",
                                       [client, binder = deps.binder](diverere::Context& c, const lib::auth::User& u) {
                                         EditPolicy(c, u, *client, binder);
                                       }),
      middleware::authentication::JSON(
          Methods::kForm, "/password/change/", "",
          [client, auth, binder = deps.binder](diverere::Context& c, const lib::auth::User& u) {
            Change(c, u, *client, *auth, binder);
          }),
      // Reached from the reset mail by someone not signed in; the token is the credential.
      middleware::authentication::Public(Methods::kForm, "/password/confirm/:TokenID/",
                                         [client, proxies = deps.proxies, binder = deps.binder](diverere::Context& c) {
                                           Confirm(c, *client, proxies, binder);
                                         }),
  };
}

}  // namespace controller::password
