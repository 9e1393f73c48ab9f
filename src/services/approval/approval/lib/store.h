// The route store behind the route designer: reads and writes the routes of the schema
// "approval" on a pool of its own. Every write runs in one transaction and answers its
// failure; the records it is given are checked against the bounds below before anything is
// stored.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "services/approval/approval/lib/types.h"

namespace services::approval::approval::lib {

// Route and stage names, guids, labels: characters.
inline constexpr std::size_t kMaxName = 512;
inline constexpr std::size_t kMaxStages = 200;
inline constexpr std::size_t kMaxConnections = 1000;
inline constexpr std::size_t kMaxParticipants = 1000;
inline constexpr std::size_t kMaxConsumers = 1000;
inline constexpr std::size_t kMaxTempRights = 1000;
// The JSON of one stage's settings, and each JSON text of a route: bytes.
inline constexpr std::size_t kMaxMeta = 64 * 1024;

// A route's stages and arrows.
struct RouteSteps {
  std::vector<Route_stages> Stages;
  std::vector<Connection> Connections;
};

// One stage and its stored participants.
struct RouteStep {
  Route_stages Stage;
  std::vector<Route_stage_users> Participants;
};

class Approval {
 public:
  // conditions: the catalogue that stage conditions must name.
  static Approval New(db::Pool pool, std::shared_ptr<const components::event_lib::Conditions> conditions);

  // Every route of the record's organisation.
  base::Result<std::vector<Routes>> GetApprovalList(const Routes& route) const;
  // The route of the record's id with its consumers; id 0, or an id of no route, gives the
  // record back with no consumers.
  base::Result<Routes> GetRoute(Routes route) const;
  // Creates the route (id 0) or updates it, and replaces its consumers. An update keeps the
  // stored organisation.
  base::Result<Routes> SaveRoute(Routes route) const;

  base::Result<RouteSteps> GetRouteSteps(std::uint32_t route_id) const;
  base::Result<RouteStep> GetRouteStep(std::string_view guid) const;
  // Inserts or updates the stage by guid and replaces its participants. The stored form
  // access, form script and conditions are kept; a stage never moves to another route.
  base::Result<> SaveRouteStep(const Route_stages& stage, const RouteStageRow& row) const;
  // The number of stage rows changed.
  base::Result<std::int64_t> SaveStepFormSettings(std::string_view guid,
                                                  const std::map<std::string, std::vector<std::string>>& access,
                                                  const std::string& script) const;
  // conditions: alias to {"context": JSON text of an object}.
  base::Result<std::int64_t> SaveStepCondSettings(std::string_view guid,
                                                  const std::map<std::string, nlohmann::json>& conditions) const;
  // Writes the positions of the route's stages and replaces its arrows; every arrow is stored
  // with the type "success".
  base::Result<> SaveConnections(const std::vector<Connection>& connections, const std::vector<Route_stages>& positions,
                                 std::uint32_t route_id) const;
  // Removes the stage with its participants and the arrows of its route into and out of it.
  base::Result<> DeleteRouteStep(std::string_view guid) const;

 private:
  Approval(db::Pool pool, std::shared_ptr<const components::event_lib::Conditions> conditions)
      : pool_(std::move(pool)), conditions_(std::move(conditions)) {}

  // A handle of the store's pool for one call.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
  std::shared_ptr<const components::event_lib::Conditions> conditions_;
};

// Checks a text of outside input: no U+0000, at most max characters; what names the field.
base::Result<> CheckText(std::string_view text, std::size_t max, std::string_view what);

}  // namespace services::approval::approval::lib
