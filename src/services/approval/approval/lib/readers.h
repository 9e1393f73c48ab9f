// The read-only views of the route tables that the approval runtime offers document pages:
// the routes a document may use, one route with its conditions, and a route's stages for the
// start form.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "lib/jvezede/jvezede.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace services::approval::approval::lib {

// One condition of a route as the route keeps it.
struct ApprovalConditionMeta {
  std::string ID;
  std::string Name;
  nlohmann::json Context;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalConditionMeta;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Context));
  }
};

struct Route {
  std::string ID;  // decimal
  std::string Name;
  std::uint32_t OrganizationID = 0;
  std::vector<ApprovalConditionMeta> Conditions;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Route;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(OrganizationID), TOLM_FIELD(Conditions));
  }
};

// A stage as the start form offers it; the caller fills UserIds and Form.
struct RouteStepSetting {
  std::string StepName;
  std::string Guid;
  std::string Type;  // the participant kind
  std::vector<std::uint64_t> UserIds;
  bool Parallel = false;
  // The start form's elements, written by the caller; the service sends none.
  std::vector<::lib::jvezede::Element> Form;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RouteStepSetting;
    return record::Describe(TOLM_FIELD(StepName), TOLM_FIELD(Guid), TOLM_FIELD(Type), TOLM_FIELD(UserIds),
                            TOLM_FIELD(Parallel), TOLM_FIELD(Form));
  }
};

struct GetRouteParams {
  static constexpr std::string_view kTypeName = "approvalFSM.GetRouteParams";
  std::uint64_t ID = 0;
  std::uint64_t OrganizationID = 0;

  // Route ids are 32-bit signed in the tables, organisations unsigned.
  bool IsValid() const {
    return ID != 0 && OrganizationID != 0 && ID <= std::numeric_limits<std::int32_t>::max() &&
           OrganizationID <= std::numeric_limits<std::uint32_t>::max();
  }
  template <class = void>
  static constexpr auto Fields() {
    using Self = GetRouteParams;
    return record::Describe(TOLM_FIELD(ID).Json("id"), TOLM_FIELD(OrganizationID).Json("oid"));
  }
};

// An active route of an organisation that serves a document kind, as the route list reads it.
struct RouteOffer {
  std::uint32_t Id = 0;
  std::string Name;
  bool Urgent = false;
  std::string ObjectSettings;  // the JSON text of object_settings_json
};

// Routes an organisation may hold for one kind; the list refuses to grow past it.
inline constexpr std::size_t kMaxOffers = 10'000;

// The active routes of the organisation whose object list names the kind, by id.
base::Result<std::vector<RouteOffer>> RouteOffers(db::Pool pool, std::string_view kind, std::uint64_t organization_id);
// The active route of that id and organisation; "Db GetRouteByID error , ..." otherwise.
base::Result<Route> GetRouteByID(db::Pool pool, const GetRouteParams& p);
// The stages of the route when it belongs to the organisation (else none), by guid.
base::Result<std::vector<RouteStepSetting>> GetRouteStepSettings(db::Pool pool, const GetRouteParams& p);

}  // namespace services::approval::approval::lib
