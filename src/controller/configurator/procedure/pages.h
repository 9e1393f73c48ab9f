// What the designer's handlers share: the services, the step table and the handlers the
// route table names.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "controller/configurator/procedure/procedure.h"
#include "diverere/context.h"
#include "lib/auth/user.h"

namespace controller::configurator::procedure {

struct Pages {
  std::shared_ptr<const Services> services;
  std::shared_ptr<const Steps> steps;

  // The scrambled id of the path parameter; 0 when it does not unscramble.
  std::uint64_t Id(const diverere::Context& c, std::string_view param) const {
    return services->ids.DecryptURLUint(c.Request.Param(param)).value_or(0);
  }
};

using Handler = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);

// Procedure types.
void ListTypes(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void AddType(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void EditType(diverere::Context& c, const lib::auth::User& user, const Pages& p);

// Container types.
void ListContainers(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void AddContainersProcedure(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void AddContainersContract(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void AddContainersDemand(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void EditContainer(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ExterminateContainer(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void GetStates(diverere::Context& c, const lib::auth::User& user, const Pages& p);

// Templates and rights.
void AddTemplateFile(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void KillTemplateFile(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void EditContainerRights(diverere::Context& c, const lib::auth::User& user, const Pages& p);

}  // namespace controller::configurator::procedure
