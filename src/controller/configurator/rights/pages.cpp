#include "controller/configurator/rights/pages.h"

#include <memory>

#include "controller/configurator/checks/checks.h"
#include "diverere/tools/tools.h"
#include "lib/vezede/validator/validator.h"

namespace controller::configurator::rights::detail {

void ServeForm(diverere::Context& c, lib::jvezede::JVezede& form, bool add, FormView view,
               const std::function<base::Result<>()>& save) {
  const std::string name = view.prefix + "_name";
  const std::string description = view.prefix + "_description";
  std::vector<std::string> excluded{"changer_id", "organization_id"};
  if (!add) excluded.push_back(view.prefix + "_id");
  form.ExcludeNames(std::move(excluded));
  form.SetValidators({
      {name,
       {lib::vezede::NotEmpty(std::string(kEmptyField)),
        std::make_shared<const lib::vezede::validator::LenMinMax>(std::string(kMax255), 0, 255)}},
      {description, {std::make_shared<const lib::vezede::validator::LenMinMax>(std::string(kMax512), 0, 512)}},
  });

  std::vector<lib::jvezede::Element> elements{
      lib::jvezede::Element{.Label = "Название", .Type = "text", .Name = name},
      lib::jvezede::Element{.Label = "Описание", .Type = "textarea", .Name = description},
  };
  for (auto& e : view.more) elements.push_back(std::move(e));
  form.Map(std::move(view.title), std::move(view.button_text), std::move(elements));

  if (!c.Request.IsPost()) return middleware::render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) {
    // A value holding U+0000 stops the reader: its field gets the message.
    auto reply = form.Form();
    if (checks::MarkInputs(reply, checks::NulInputs(c.Request.HTTP), checks::kNulMessage))
      return middleware::render::JSON(c, reply);
    return middleware::render::JSON(
        c, form.Error(std::string(kParseFailed), middleware::render::Public(c, parsed.error())));
  }
  if (!form.IsValid()) return middleware::render::JSON(c, form.Form());

  if (auto saved = save(); !saved)
    return middleware::render::JSON(c,
                                    form.Error(std::string(kSaveFailed), middleware::render::Public(c, saved.error())));
  middleware::render::JSON(c, lib::jvezede::Redirect(""));
}

void DeleteRecord(diverere::Context& c, const lib::auth::User& user, const Pages& pages, DeleteFunc remove,
                  std::string_view param, std::string_view base_path) {
  auto done = ((*pages.client).*remove)(user.OrganizationID, pages.ID(c, param), user.UserID);
  if (!done) return middleware::render::Error(c, done.error());
  diverere::tools::Redirect(c, base_path, 302);
}

}  // namespace controller::configurator::rights::detail
