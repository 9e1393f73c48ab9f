#include "controller/configurator/form_groups/form_groups.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "controller/configurator/checks/checks.h"
#include "controller/configurator/handlers/handlers.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/record/record.h"
#include "services/configurator/client.h"

namespace controller::configurator::form_groups {

namespace {

struct Pages {
  std::shared_ptr<const services::configurator::Client> client;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
};

// Both dialogs' inputs; an order that is not a 16-bit whole number does not read.
struct Group {
  std::string Name;
  std::int16_t Order = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Group;
    return record::Describe(TOLM_FIELD(Name).With("form", "name,strict"),
                            TOLM_FIELD(Order).With("form", "order,strict"));
  }
};

using handlers::Fail;

// Binds the dialog to the record and answers it: the form on GET or after a failed
// validation, else the outcome of save.
void Dialog(diverere::Context& c, const lib::auth::User& user, const Pages& pages, Group& record, std::string title,
            std::string button, const std::function<base::Result<>()>& save) {
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID);
  form.SetValidators({{"name", {lib::vezede::NotEmpty(std::string(kEmptyField)), checks::MaxChars(kMaxNameChars)}}});
  form.Map(std::move(title), std::move(button),
           {{.Label = "Название", .Type = "text", .Name = "name"},
            {.Label = "Сортировка", .Type = "text", .Name = "order"}});
  handlers::Serve(c, form, save);
}

void Index(diverere::Context& c, const lib::auth::User&, const Pages& pages) {
  auto groups = pages.client->GetFormGroups();
  if (!groups) return middleware::render::Error(c, groups.error());
  middleware::render::HTML(c, "configurator/elements/formgroups/index.html",
                           {{"groups", tmpl::Value(std::move(*groups))}});
}

void Add(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  Group record;
  Dialog(c, user, pages, record, "Добавить группу", "Добавить",
         [&]() { return pages.client->AddFormGroup(record.Name, record.Order); });
}

void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  // 0 when the id does not unscramble; the service finds no such group.
  const std::uint64_t id = pages.ids.DecryptURLUint(c.Request.Param("GroupID")).value_or(0);
  auto stored = pages.client->GetFormGroup(id);
  if (!stored) return Fail(c, kLoadFailed, stored.error());
  Group record{.Name = stored->Name, .Order = stored->Order};
  Dialog(c, user, pages, record, "Редактировать группу", "Сохранить",
         [&]() { return pages.client->UpdateFormGroup(id, record.Name, record.Order); });
}

}  // namespace

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using middleware::authentication::Page;
  auto pages = std::make_shared<const Pages>(Pages{deps.clients.configurator, deps.ids, deps.binder});
  auto bind = handlers::Bind(pages);
  const std::string right(kRight);
  const std::string base(kBasePath);
  // The page guard on every row: a visitor who is not signed in is sent to sign in.
  return {
      Page(Methods::kGet, base, "", bind(Index)),
      Page(Methods::kForm, base + "add/", right, bind(Add)),
      Page(Methods::kForm, base + "edit/:GroupID/", right, bind(Edit)),
  };
}

}  // namespace controller::configurator::form_groups
