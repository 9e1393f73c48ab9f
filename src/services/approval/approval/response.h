// What the route designer's service answers; the keys are the designer's.
#pragma once

#include <string>
#include <vector>

#include "platform/record/record.h"
#include "services/approval/approval/lib/types.h"

namespace services::approval::approval::response {

// A failed read comes back under "error" beside what could be read.
struct RouteList {
  std::vector<lib::Routes> Result;
  // Empty after a clean read, and the key is then left out of the answer; text here does not mean
  // that Result is empty, since a list whose JSON partly fails to decode still comes back.
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RouteList;
    return record::Describe(TOLM_FIELD(Result).Json("result"), TOLM_FIELD(Error).Json("error").OmitEmpty());
  }
};

// When the store's read fails, Result holds the record as it was asked for, so the id comes back
// next to the error.
struct Route {
  lib::Routes Result;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Route;
    return record::Describe(TOLM_FIELD(Result).Json("result"), TOLM_FIELD(Error).Json("error").OmitEmpty());
  }
};

// Has no error member: a failed save is returned as the failure of the method itself.
struct SavedRoute {
  lib::Routes Result;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SavedRoute;
    return record::Describe(TOLM_FIELD(Result).Json("result"));
  }
};

// Both lists stay empty when Error is set, because they are filled together from one read of the
// store.
struct RouteSteps {
  std::vector<lib::Route_stages> Result;
  std::vector<lib::Connection> Connections;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RouteSteps;
    return record::Describe(TOLM_FIELD(Result).Json("result"), TOLM_FIELD(Connections).Json("connections"),
                            TOLM_FIELD(Error).Json("error").OmitEmpty());
  }
};

struct RouteStep {
  // Holds the stage, not a route, despite its name and key.
  lib::Route_stages Route;
  std::vector<lib::Route_stage_users> EntityValues;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RouteStep;
    return record::Describe(TOLM_FIELD(Route).Json("route"), TOLM_FIELD(EntityValues).Json("entityValues"),
                            TOLM_FIELD(Error).Json("error").OmitEmpty());
  }
};

}  // namespace services::approval::approval::response
