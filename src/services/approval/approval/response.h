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
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &RouteList::Result).Json("result"),
                            record::F("Error", &RouteList::Error).Json("error").OmitEmpty());
  }
};

struct Route {
  lib::Routes Result;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &Route::Result).Json("result"),
                            record::F("Error", &Route::Error).Json("error").OmitEmpty());
  }
};

struct SavedRoute {
  lib::Routes Result;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &SavedRoute::Result).Json("result"));
  }
};

struct RouteSteps {
  std::vector<lib::Route_stages> Result;
  std::vector<lib::Connection> Connections;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &RouteSteps::Result).Json("result"),
                            record::F("Connections", &RouteSteps::Connections).Json("connections"),
                            record::F("Error", &RouteSteps::Error).Json("error").OmitEmpty());
  }
};

struct RouteStep {
  lib::Route_stages Route;
  std::vector<lib::Route_stage_users> EntityValues;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Route", &RouteStep::Route).Json("route"),
                            record::F("EntityValues", &RouteStep::EntityValues).Json("entityValues"),
                            record::F("Error", &RouteStep::Error).Json("error").OmitEmpty());
  }
};

}  // namespace services::approval::approval::response
