// The guard catalogue the runtime judges stage conditions and plan publication with.
#include <memory>
#include <utility>

#include "components/fsm_conditions/conditions.h"
#include "platform/logger/log.h"
#include "services/approval_object/server.h"
#include "services/elements/client.h"

namespace services::approval_object {

Handles WithGuards(Handles h, std::shared_ptr<const elements::Client> elements) {
  auto fields = [elements](std::string_view alias,
                           std::uint64_t organization) -> base::Result<components::fsm_conditions::FieldRef> {
    if (!elements) return base::Fail(base::Code::kUnavailable, "no field library");
    auto f = elements->GetFieldByAlias(alias, organization);
    if (!f) return std::unexpected(f.error());
    return components::fsm_conditions::FieldRef{.Type = f->Type, .Name = f->Name, .Label = f->Label};
  };
  auto deps = std::make_shared<const components::fsm_conditions::Deps>(
      components::fsm_conditions::Deps{.pool = h.pool, .field_by_alias = std::move(fields)});
  auto catalogue = std::make_shared<components::event_lib::Conditions>();
  // An unbound guard fails its stage's condition with its own reason; start-up goes on.
  if (auto bound = components::fsm_conditions::BindAll(*catalogue, deps); !bound)
    logger::Print("approval-object: " + bound.error().Text());
  h.guards = std::move(deps);
  h.conditions = std::move(catalogue);
  return h;
}

}  // namespace services::approval_object
