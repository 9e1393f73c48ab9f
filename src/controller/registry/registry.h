// The root of the registries' web layer: the personal settings endpoints (saved filter sets,
// columns), then the four registries with the pages other packages mount under them; it starts
// the view-state store and completes the filter forms' status options.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller/registry/mounts.h"
#include "controller/registry/pages.h"
#include "diverere/context.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "middleware/deps/deps.h"
#include "platform/record/record.h"

namespace controller::registry {

inline constexpr std::string_view kSaveFailed = "Couldn't fetch form values";
inline constexpr std::string_view kNoObject = "Не указан реестр";

// The save dialog's record; only its title is asked for.
struct UserFilters {
  std::string Title;
  std::string Settings;
  std::uint64_t UserID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserFilters;
    return record::Describe(TOLM_FIELD(Title).Json("t").With("form", "title"), TOLM_FIELD(Settings).Json("s"),
                            TOLM_FIELD(UserID).Json("u"));
  }
};

struct SettingsPages {
  std::shared_ptr<const Env> env;
  lib::vezede::Binder binder;
};

void UserFieldSettings(diverere::Context& c, const lib::auth::User& user, const SettingsPages& p);
void UserFilterSettings(diverere::Context& c, const lib::auth::User& user, const SettingsPages& p);
void UserFilterDelete(diverere::Context& c, const lib::auth::User& user, const SettingsPages& p);

// The handles of the registry pages of the application; view_state null: a store of the
// settings' size.
std::shared_ptr<Env> NewEnv(const middleware::deps::Deps& deps,
                            std::shared_ptr<lib::registry::kvs::KVS> view_state = nullptr);

// The settings endpoints, then the procedure, plan-position, contract and demand registries, each
// with the pages mounted under it.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, std::shared_ptr<Env> env = nullptr,
                                   Mounted mounted = {});

}  // namespace controller::registry
