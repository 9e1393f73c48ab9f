// Params records of the route designer's service. The designer posts loosely typed maps, so
// every record is valid as decoded; the methods read the maps themselves.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record/record.h"
#include "services/elements/types/field.h"

namespace services::approval::approval::request {

// "conditions": the map that carries the method's arguments.
struct ApprovalParams {
  static constexpr std::string_view kTypeName = "approval.ApprovalParams";
  nlohmann::json Conditions;

  bool IsValid() const { return true; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalParams;
    return record::Describe(TOLM_FIELD(Conditions).Json("conditions"));
  }
};

// A stage as the designer saves it: its settings here, its members in "conditions".
struct ApprovalRouteStepParams {
  static constexpr std::string_view kTypeName = "approval.ApprovalRouteStepParams";
  std::vector<services::elements::types::Field> Form;
  std::vector<std::string> Decisions;
  bool CanBePaused = false;
  nlohmann::json Conditions;

  bool IsValid() const { return true; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalRouteStepParams;
    return record::Describe(TOLM_FIELD(Form).Json("form"), TOLM_FIELD(Decisions).Json("decisions"),
                            TOLM_FIELD(CanBePaused).Json("can_be_paused"), TOLM_FIELD(Conditions).Json("conditions"));
  }
};

// A stage's form access ("v": field name to decisions) and form script ("l").
struct StepFormSettings {
  static constexpr std::string_view kTypeName = "approval.StepFormSettings";
  std::string Id;
  std::map<std::string, std::vector<std::string>> V;
  std::string L;

  bool IsValid() const { return true; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = StepFormSettings;
    return record::Describe(TOLM_FIELD(Id).Json("id"), TOLM_FIELD(V).Json("v"), TOLM_FIELD(L).Json("l"));
  }
};

// A stage's conditions: "v" maps a condition alias to {"context": JSON text of its settings}.
struct StepCondSettings {
  static constexpr std::string_view kTypeName = "approval.StepCondSettings";
  std::string Id;
  nlohmann::json V;

  bool IsValid() const { return true; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = StepCondSettings;
    return record::Describe(TOLM_FIELD(Id).Json("id"), TOLM_FIELD(V).Json("v"));
  }
};

}  // namespace services::approval::approval::request
