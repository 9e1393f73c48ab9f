#include "controller/password/password.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "diverere/tools/tools.h"
#include "helper/text.h"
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

struct Unit {
  std::string_view database;                       // the database's name of the unit
  std::array<std::string_view, 3> forms;           // one, two to four, five and more
  std::array<std::string_view, 6> also;            // other words people write for it
  std::array<std::string_view, 2> database_forms;  // the database's output, singular and plural
};

constexpr std::array<Unit, 7> kUnits{{
    {"years", {"год", "года", "лет"}, {"г", "г.", "годы"}, {"year", "years"}},
    {"mons", {"месяц", "месяца", "месяцев"}, {"мес", "мес.", "месяцы"}, {"mon", "mons"}},
    {"weeks", {"неделя", "недели", "недель"}, {"нед", "нед.", "неделю"}, {"week", "weeks"}},
    {"days", {"день", "дня", "дней"}, {"д", "д.", "дн", "дн.", "дни"}, {"day", "days"}},
    {"hours", {"час", "часа", "часов"}, {"ч", "ч.", "часы"}, {"hour", "hours"}},
    {"minutes", {"минута", "минуты", "минут"}, {"мин", "мин.", "минуту"}, {"minute", "minutes"}},
    {"seconds", {"секунда", "секунды", "секунд"}, {"с", "с.", "сек", "сек.", "секунду"}, {"second", "seconds"}},
}};

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string_view Plural(const Unit& u, std::int64_t n) {
  const std::int64_t m = n < 0 ? -n : n;
  if (m % 10 == 1 && m % 100 != 11) return u.forms[0];
  if (m % 10 >= 2 && m % 10 <= 4 && (m % 100 < 12 || m % 100 > 14)) return u.forms[1];
  return u.forms[2];
}

std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Puts the policy's three periods into the given wording.
void Periods(types::Policy& p, std::string (*wording)(std::string_view)) {
  for (std::string* period : {&p.TokenLifetime, &p.LockInterval, &p.PasswordLifetime}) *period = wording(*period);
}

void Change(diverere::Context& c, const lib::auth::User& user, const services::password::Client& client,
            const services::auth::Client& auth, const lib::vezede::Binder& binder) {
  // The dialog opens from the user menu of every page.
  if (diverere::tools::ToHostPage(c, "/")) return;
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
  Periods(*policy, IntervalForPeople);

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
      Periods(*policy, IntervalForDatabase);
      if (auto saved = client.UpdatePolicy(*policy); !saved) return middleware::render::Error(c, saved.error());
      diverere::tools::Redirect(c, "/password/edit-policy/", 302);
      return;
    }
  }
  middleware::render::HTML(c, "password/edit-policy.html", {{"fields", tmpl::Value::Ref(form.Fields())}});
}

}  // namespace

std::string IntervalForPeople(std::string_view stored) {
  std::vector<std::string> out;
  const auto words = Words(stored);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto n = Number(words[i]);
    const Unit* unit = nullptr;
    if (n && i + 1 < words.size()) {
      for (const auto& u : kUnits)
        if (words[i + 1] == u.database_forms[0] || words[i + 1] == u.database_forms[1]) unit = &u;
    }
    if (unit != nullptr) {
      out.push_back(std::string(words[i]) + " " + std::string(Plural(*unit, *n)));
      ++i;
      continue;
    }
    // The time of day part, "12:30:00": hours, minutes and seconds that are not 0.
    const std::string_view w = words[i];
    if (w.size() == 8 && w[2] == ':' && w[5] == ':') {
      const auto h = Number(w.substr(0, 2)), m = Number(w.substr(3, 2)), s = Number(w.substr(6, 2));
      if (h && m && s && *h >= 0 && *m >= 0 && *s >= 0) {
        const std::size_t before = out.size();
        const std::array<std::int64_t, 3> parts{*h, *m, *s};
        for (std::size_t k = 0; k < parts.size(); ++k)
          if (parts[k] != 0)
            out.push_back(std::to_string(parts[k]) + " " + std::string(Plural(kUnits[4 + k], parts[k])));
        if (out.size() == before) out.push_back("0 " + std::string(kUnits[5].forms[2]));
        continue;
      }
    }
    out.emplace_back(w);
  }
  return Join(out);
}

std::string IntervalForDatabase(std::string_view typed) {
  std::vector<std::string> out;
  for (const auto word : Words(typed)) {
    const std::string lower = helper::ToLower(word);
    std::string_view replaced;
    for (const auto& u : kUnits) {
      for (const auto form : u.forms)
        if (lower == form) replaced = u.database;
      for (const auto form : u.also)
        if (!form.empty() && lower == form) replaced = u.database;
    }
    out.emplace_back(replaced.empty() ? std::string(word) : std::string(replaced));
  }
  return Join(out);
}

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
