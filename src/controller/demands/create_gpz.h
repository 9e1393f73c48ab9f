// A plan position from a demand: the page asks for the plan and the document type, checks
// that the demand can become a position, has the outside back end create it, then runs a
// whole consolidation session that takes the demand into the new position.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "components/event_log/event_log.h"
#include "components/fsm_conditions/deps.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/demands/item.h"
#include "services/configurator/client.h"
#include "services/demands/client.h"
#include "services/gpz/client/client.h"
#include "services/references/client.h"
#include "services/specification/client.h"
#include "services/subdivisions/client.h"

namespace controller::demands::detail {

struct Pages;

struct GpzPages {
  std::shared_ptr<const services::gpz::client::Client> gpz;
  std::shared_ptr<const services::references::Client> refs;
  std::shared_ptr<const services::specification::Client> specification;
  std::shared_ptr<const services::subdivisions::Client> subdivisions;
  // What the two specification guards read; none: the page cannot check a demand.
  std::optional<components::fsm_conditions::Deps> guards;
};

// GET and POST "/demand_item/create_gpz/:ID/".
void CreateGpz(diverere::Context& c, const lib::auth::User& user, const Pages& p, const GpzPages& g);

// The automatic session for the new position: started, the demand appended, all its lines
// consolidated in whole and stopped, each step logged on the position. A failure after the
// start leaves the session open and its own entry; the error is the failed step's.
base::Result<> AutoConsolidate(const lib::auth::User& user, std::uint64_t position, std::uint64_t demand,
                               const services::demands::Client& demands,
                               const services::specification::Client& specification, components::event_log::Store* log);

}  // namespace controller::demands::detail
