#include "controller/configurator/rights/groups/groups.h"

#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/rights/rights.h"
#include "diverere/tools/tools.h"
#include "lib/jVezede/jvezede.h"
#include "lib/paginator/paginator.h"
#include "lib/vezede/validator/validator.h"
#include "middleware/render/render.h"

namespace controller::configurator::rights::groups {

namespace types = services::rights::types;

namespace {

// The form over the group, answered or saved. add tells the add form from the edit form.
void Form(diverere::Context& c, const services::rights::Client& client, types::Group& group,
          const std::vector<types::Role>& roles, bool add) {
  const auto user = detail::User(c);
  auto form = jVezede::New(group, user->SessionID, "db");
  if (add) {
    form.ExcludeNames({"changer_id", "organization_id"});
  } else {
    form.ExcludeNames({"changer_id", "organization_id", "group_id"});
  }
  form.SetValidators({
      {"group_name",
       {vezede::NotEmpty(std::string(kEmptyField)),
        std::make_shared<const vezede::validator::lenMinMax>(std::string(kMax255), 0, 255)}},
      {"group_description", {std::make_shared<const vezede::validator::lenMinMax>(std::string(kMax512), 0, 512)}},
  });

  jVezede::Element choice{.Label = "Роли", .Type = "checkbox[]", .Name = "group_roles"};
  for (const auto& role : roles) choice.Options.push_back({.Name = role.Name, .Value = role.RoleID});
  form.Map(add ? "Добавить группу" : "Редактировать группу", "Добавить",
           {jVezede::Element{.Label = "Название", .Type = "text", .Name = "group_name"},
            jVezede::Element{.Label = "Описание", .Type = "textarea", .Name = "group_description"},
            std::move(choice)});

  if (!c.Request.IsPost()) return render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed)
    return render::JSON(c, form.Error(std::string(kParseFailed), parsed.error()));
  if (!form.IsValid()) return render::JSON(c, form.Form());

  if (!add) group.ChangerID = user->UserID;
  auto saved = add ? client.AddGroup(group) : client.UpdateGroup(group);
  if (!saved) return render::JSON(c, form.Error(std::string(kSaveFailed), saved.error()));
  render::JSON(c, jVezede::Redirect(""));
}

}  // namespace

void Index(diverere::Context& c, const services::rights::Client& client) {
  const auto user = detail::User(c);
  const std::uint64_t page = paginator::CurrentPage(c);
  auto answer = client.GetGroups(user->OrganizationID, kRowsLimit, page);
  if (!answer) return detail::ServerError(c, answer.error().Text());
  auto pages = paginator::NewPaginator(page, answer->Total, kRowsLimit, kBasePath);
  render::HTML(c, "configurator/rights/groups.html",
               {{"groups", tmpl::Value(std::move(answer->Groups.Items))}, {"paginator", tmpl::Value(std::move(pages))}});
}

void Add(diverere::Context& c, const services::rights::Client& client) {
  const auto user = detail::User(c);
  auto data = client.GetAddGroupFormData(user->OrganizationID);
  if (!data) return detail::LoadFailed(c, data.error());
  types::Group group;
  group.OrganizationID = user->OrganizationID;
  group.ChangerID = user->UserID;
  Form(c, client, group, data->Roles, true);
}

void Edit(diverere::Context& c, const services::rights::Client& client) {
  const auto user = detail::User(c);
  auto data = client.GetEditGroupFormData(user->OrganizationID, detail::ID(c, "GroupID"));
  if (!data) return detail::LoadFailed(c, data.error());
  types::Group& group = *data;
  Form(c, client, group, data->OrganizationRoles, false);
}

void Delete(diverere::Context& c, const services::rights::Client& client) {
  if (detail::RefuseCrossSite(c)) return;
  const auto user = detail::User(c);
  auto done = client.DeleteGroup(user->OrganizationID, detail::ID(c, "GroupID"), user->UserID);
  if (!done) return detail::ServerError(c, done.error().Text());
  tools::Redirect(c, kBasePath, 302);
}

}  // namespace controller::configurator::rights::groups
