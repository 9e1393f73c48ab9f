#include "controller/testform/testform.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <utility>

#include "lib/auth/user.h"
#include "lib/form/context.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::testform {

namespace {

// The form's JSON indented by two spaces, every line after the first led by one blank.
std::string Indented(const std::string& text) {
  const auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return text;
  std::string out;
  for (const char ch : parsed.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) {
    out += ch;
    if (ch == '\n') out += ' ';
  }
  return out;
}

void Page(diverere::Context& c, const lib::auth::User& user, const std::shared_ptr<const lib::form::Hooks>& hooks) {
  auto form = NewForm(user.OrganizationID, hooks);
  if (c.Request.HTTP.method == "POST") {
    if (auto parsed = form.ParseForm(c.Request.HTTP); parsed && form.IsValid()) {
      auto text = form.MarshalJSON();
      if (text)
        std::cout << Indented(*text) << std::endl;
      else
        std::cout << "{} " << text.error().Text() << std::endl;
    }
  }
  middleware::render::HTML(c, "testform/index.html", {{"context", tmpl::Value::From(form.Context())}});
}

}  // namespace

lib::form::Form NewForm(std::uint64_t organization, std::shared_ptr<const lib::form::Hooks> hooks) {
  lib::form::Form form("Hello", std::string(kSalt), organization, std::move(hooks));
  form.AddGroups({{.ID = 42, .Name = "Группа 1"}, {.ID = 43, .Name = "Группа 2"}});
  form.Text("text", {.Name = "text", .Label = "Text", .GroupID = 42, .Order = 5},
            {lib::form::validator::Empty(std::string(kEmptyField))});
  form.OKEI(1, 42, 2);
  form.OKPD2({}, 42, 3);
  form.OKVED2({}, 42, 2);
  form.Nomenclature(1, 42, 2);
  return form;
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  return {middleware::authentication::Page(
      diverere::Methods::kForm, "/testform/", "",
      [hooks = deps.form_hooks](diverere::Context& c, const lib::auth::User& u) { Page(c, u, hooks); })};
}

}  // namespace controller::testform
