// The plan portal settings form and the organisation's message schemas: their list and the
// fetch of the current set from the integration bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/gpz/eis.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace controller::configurator::integration {

inline constexpr std::string_view kRight = "configurator/integration";
inline constexpr std::string_view kNotEmpty = "Поле не должно быть пустым";
inline constexpr std::string_view kNotNumber = "Поле должно содержать число";

// The ten schemas the bridge is read for, in the order they are read.
const std::vector<std::string>& SchemaNames();

// A stored message schema as the list shows it; its content stays the JSON it was stored as.
struct Schema {
  std::uint64_t ID = 0;
  std::string Name;
  std::string Version;  // "0" for the current fetched set, "manual" for one kept by hand
  std::string Schema;   // the JSON content
  std::string Created_at;
  std::string Updated_at;

  template <class = void>
  static constexpr auto Fields() {
    using Self = struct Schema;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Version), TOLM_FIELD(Schema),
                            TOLM_FIELD(Created_at), TOLM_FIELD(Updated_at));
  }
};

using Fetched = std::map<std::string, std::string>;  // schema name to its JSON content

// What the pages need of the integration bridge and the integration service.
struct Handles {
  // One schema read from the bridge with the organisation's token.
  std::function<base::Result<std::string>(std::uint64_t organization_id, std::string_view token, std::string_view name)>
      FetchSchema;
  // Retires the organisation's current set and stores these as the new one.
  std::function<base::Result<>(const Fetched& schemas, std::uint64_t organization_id)> StoreSchemas;
  // The current and the manual schemas, by name.
  std::function<base::Result<std::vector<Schema>>(std::uint64_t organization_id)> GetOrganizationSchemas;
};

// The ten schemas read in order; the first failure ends the fetch with nothing kept. The
// token never appears in an error.
base::Result<Fetched> FetchSchemas(const Handles& h, std::uint64_t organization_id, std::string_view token);

// The rows; the settings form reads and writes through the plan settings store.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, Handles handles);

}  // namespace controller::configurator::integration
