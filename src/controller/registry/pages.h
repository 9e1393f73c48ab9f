// What the four registry pages share: the handles they call, the table of what each registry
// does differently, and the one request road they all take.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "controller/registry/form_render/form_render.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/registry/kvs/kvs.h"
#include "lib/registry/registry.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/procedure/client.h"

namespace services::front_registry {
class Client;
}
namespace services::personal_settings {
class Client;
}
namespace services::procedure {
class Client;
}

namespace controller::registry {

class Exports;

enum class Registry { kContracts, kDemands, kGpz, kProcedure };

// The one of the four that stands for the registry.
template <class T>
const T& ByRegistry(Registry r, const T& contracts, const T& demands, const T& gpz, const T& procedure) {
  switch (r) {
    case Registry::kContracts:
      return contracts;
    case Registry::kDemands:
      return demands;
    case Registry::kGpz:
      return gpz;
    case Registry::kProcedure:
      break;
  }
  return procedure;
}

// Quick-search text a request may carry at most.
inline constexpr std::size_t kMaxQuery = 256;
// Rows per page a request may choose at most; more, like 0, keeps the stored choice.
inline constexpr std::uint32_t kMaxRowsPerPage = 500;
// The longest sort choice kept in the view state.
inline constexpr std::size_t kMaxOrderBy = 256;

inline constexpr std::string_view kFormTitle = "Фильтры";
inline constexpr std::string_view kUnreadableForm = "Coultn't fetch form values";

struct Env {
  std::shared_ptr<const services::front_registry::Client> registry;
  std::shared_ptr<const services::personal_settings::Client> settings;
  std::shared_ptr<const services::procedure::Client> procedure;
  std::shared_ptr<lib::registry::kvs::KVS> view_state;
  std::shared_ptr<form_render::Builder> builder;
  lib::crypto::url::Scrambler ids;
  lib::procedure::meta::form::LoaderHooks hooks;
  // The spreadsheet downloads' slots and progress; null: the downloads answer unavailable.
  std::shared_ptr<Exports> exports;
};

struct Kind {
  std::string_view letter;
  std::string_view entity;     // columns and saved sets
  std::string_view flag_word;  // colour flags
  std::string_view sort_tag;
  std::string_view search_element;  // the element "q" fills
  std::string_view object;
  std::string_view base_path;
  std::string_view template_name;
};

const Kind& KindOf(Registry r);

// What the procedure page adds to a row: "colorNumber", the colour class of its state ("0" for
// a state without one), and the lot columns, the lot form's "list" fields by their order with
// the lot number hidden.
void ProcedureRow(lib::registry::Row& row);
// The plan-position row's "state" alias becomes the state record; other values stay.
void GpzRow(lib::registry::Row& row);

// The filter form of the registry for the user, built as the page builds it (without values).
base::Result<lib::procedure::meta::form::Form> FilterForm(const Env& env, Registry r, const lib::auth::User& user);

// The registry's filter set, the procedure states (procedures only) and the filter form built
// from them for the user, without values.
struct LoadedForm {
  services::front_registry::filters2::FilterSet filters;
  services::procedure::AllStates states;
  lib::procedure::meta::form::Form form;
};
base::Result<LoadedForm> LoadFilterForm(const Env& env, Registry r, const lib::auth::User& user);

// One registry page: reads and writes the session's view state, applies the posted form, a
// saved set and the quick search, queries the registry and renders its template.
void Page(diverere::Context& c, const lib::auth::User& user, const Env& env, Registry r);

}  // namespace controller::registry
