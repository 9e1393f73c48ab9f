#include "controller/password/password.h"

#include <utility>

#include "diverere/tools/tools.h"
#include "lib/jVezede/jvezede.h"
#include "lib/net/ip/ip.h"
#include "lib/vezede/validator/validator.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::password {

namespace types = services::password::types;
namespace request = services::password::request;
namespace response = services::password::response;

namespace {

constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
constexpr std::string_view kPolicyRange = "От 5 до 255";

void ServerError(diverere::Context& c, std::string text) {
  render::HTML(c, "errors/500.html", {{"error", tmpl::Value(std::move(text))}});
}

void Change(diverere::Context& c, const services::password::Client& client) {
  const auto user = authentication::CurrentUser(c);  // the guard let only a signed-in user through
  request::Change req;
  req.OrganizationID = user->OrganizationID;
  req.UserID = user->UserID;

  auto form = jVezede::New(req, user->SessionID);
  form.ExcludeNames({"organization_id", "user_id"});
  form.SetValidators({{"password", {std::make_shared<const cv>()}}});
  form.Map(std::string(kChangeTitle), std::string(kChangeButton),
           {jVezede::Element{.Label = "", .Type = "cpassword", .Name = "password"}});

  auto reply_form = [&] {
    auto reply = form.Form();
    // The typed passwords are not sent back.
    for (auto& e : reply.Elements)
      if (e.Type == "cpassword") e.Value = vezede::Value::Of(types::Password{});
    render::JSON(c, reply);
  };
  auto reply_error = [&](std::string message) { render::JSON(c, form.Error(std::move(message))); };

  if (c.Request.HTTP.method != "POST") return reply_form();
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed)
    return render::JSON(c, form.Error("Ошибка разбора POST-данных", parsed.error()));
  if (!form.IsValid()) return reply_form();

  auto answer = client.Change(req);
  if (!answer) {
    const std::string text = answer.error().Text();
    if (text == "USED_PASSWORD") return reply_error("Пароль был использован");
    if (text == "INVALID_PASSWORD") return reply_error("Не правильно указан пароль");
    return reply_error("Ошибка:" + text);
  }
  if (answer->IsValid) return render::JSON(c, jVezede::Redirect(""));
  reply_error("Ошибка:" + response::GoSyntax(*answer));
}

void Confirm(diverere::Context& c, const services::password::Client& client) {
  confirmPassword cp;
  auto form = vezede::New(cp, ip::Get(c.Request.HTTP));
  form.SetValidators({{"password", {vezede::NotEmpty(std::string(kEmptyField))}}});

  std::string error;
  if (c.Request.HTTP.method == "POST") {
    if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) {
      error = parsed.error().Text();
    } else if (form.IsValid()) {
      auto answer = client.Confirm(c.Request.Param("TokenID"), cp.Password);
      if (!answer) {
        error = answer.error().Text();
      } else if (answer->IsValid) {
        tools::Redirect(c, "/login/", 302);
        return;
      } else {
        error = response::GoSyntax(*answer);
      }
    }
  }
  render::HTML(c, "password/confirm.html",
               {{"fields", tmpl::Value::Ref(form.Fields())}, {"error", tmpl::Value(error)}});
}

void EditPolicy(diverere::Context& c, const services::password::Client& client) {
  const auto user = authentication::CurrentUser(c);
  auto policy = client.GetPolicy(user->OrganizationID);
  if (!policy) return ServerError(c, policy.error().Text());

  auto form = vezede::New(*policy, user->SessionID, "db");
  form.ExcludeNames({"organization_id", "changer_id"});
  auto range = std::make_shared<const vezede::validator::minMax>(std::string(kPolicyRange), 5, 255);
  form.SetValidators({{"max_login_attempts", {range}},
                      {"max_used_passwords", {range}},
                      {"constraints", {std::make_shared<const PolicyValidator>()}}});

  if (c.Request.HTTP.method == "POST") {
    if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) return ServerError(c, parsed.error().Text());
    if (form.IsValid()) {
      policy->ChangerID = user->UserID;
      if (auto saved = client.UpdatePolicy(*policy); !saved) return ServerError(c, saved.error().Text());
      tools::Redirect(c, "/password/edit-policy/", 302);
      return;
    }
  }
  render::HTML(c, "password/edit-policy.html", {{"fields", tmpl::Value::Ref(form.Fields())}});
}

}  // namespace

bool cv::IsValid(const vezede::Field& f) const {
  const auto* pair = f.Value.As<types::Password>();
  message_ = pair != nullptr ? pair->Error : std::string();
  return message_.empty();
}

bool PolicyValidator::IsValid(const vezede::Field& f) const {
  const auto* rules = f.Value.As<types::Constraints>();
  return rules != nullptr && rules->IsValid();
}

void Routes(diverere::App& app, std::shared_ptr<const services::password::Client> client) {
  app.Form("/password/edit-policy/",
           {authentication::Check("password/policy"), [client](diverere::Context& c) { EditPolicy(c, *client); }});
  app.Form("/password/change/", {authentication::XHRCheck(), [client](diverere::Context& c) { Change(c, *client); }});
  app.Form("/password/confirm/:TokenID/", {[client](diverere::Context& c) { Confirm(c, *client); }});
}

}  // namespace controller::password
