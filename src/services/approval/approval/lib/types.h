// The records of approval routes: a route with its consumers, its stages with their settings
// and participants, and the arrows of its graph. Answers write them under their field names;
// only the stage settings carry JSON names of their own.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/record/record.h"
#include "services/elements/types/field.h"

namespace services::approval::approval::lib {

// The fixed blocks every route starts and ends at; they have no stage row.
inline constexpr std::string_view kStartedBlock = "started-block";
inline constexpr std::string_view kAcceptedBlock = "accepted-block";
// Every stored arrow has this type.
inline constexpr std::string_view kSuccess = "success";

// Participant kinds of a stage.
inline constexpr std::string_view kEvUser = "ev_user";
inline constexpr std::string_view kEvOrganization = "ev_organization";
inline constexpr std::string_view kEvCommission = "ev_commission";
inline constexpr std::string_view kEvRole = "ev_role";
inline constexpr std::string_view kEvNotDefined = "ev_not_defined";
bool IsParticipantKind(std::string_view kind);

// White space cut from both ends.
std::string Trim(std::string_view text);

struct Route_consumers {
  std::uint32_t Organization_id = 0;
  std::uint32_t Routes_id = 0;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Organization_id", &Route_consumers::Organization_id).Db("organization_id"),
                            record::F("Routes_id", &Route_consumers::Routes_id).Db("routes_id"));
  }
};
using ConsumerList = std::vector<Route_consumers>;

struct Routes {
  std::uint32_t Id = 0;
  std::uint32_t Organization_id = 0;
  std::string Name;
  ::lib::sql::Date Date_update;
  std::uint32_t Active = 0;
  bool Urgent = false;
  std::vector<std::string> ObjectList;
  std::map<std::string, nlohmann::json> ObjectSettings;
  std::string ObjectSettings_json;
  std::string Object_list_json;
  ConsumerList Consumers;
  std::string Route_conditions;
  std::vector<std::string> ActionsOnSuccess;
  std::vector<std::string> ActionsOnFail;
  std::string On_approval_success;
  std::string On_approval_fail;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("Id", &Routes::Id).Db("id"), F("Organization_id", &Routes::Organization_id).Db("organization_id"),
        F("Name", &Routes::Name).Db("name"), F("Date_update", &Routes::Date_update).Db("date_update"),
        F("Active", &Routes::Active).Db("active"), F("Urgent", &Routes::Urgent).Db("urgent"),
        F("ObjectList", &Routes::ObjectList), F("ObjectSettings", &Routes::ObjectSettings),
        F("ObjectSettings_json", &Routes::ObjectSettings_json).Db("object_settings_json"),
        F("Object_list_json", &Routes::Object_list_json).Db("object_list_json"),
        F("Route_consumers", &Routes::Consumers),
        F("Route_conditions", &Routes::Route_conditions).Db("route_conditions"),
        F("ActionsOnSuccess", &Routes::ActionsOnSuccess), F("ActionsOnFail", &Routes::ActionsOnFail),
        F("On_approval_success", &Routes::On_approval_success).Db("on_approval_success"),
        F("On_approval_fail", &Routes::On_approval_fail).Db("on_approval_fail"));
  }
};

// The settings of a stage, kept as JSON in "meta_info".
struct RouteStageMeta {
  std::vector<services::elements::types::Field> Form;
  std::vector<std::string> Decisions;
  bool CanBePaused = false;
  std::map<std::string, std::vector<std::string>> FormAccess;
  std::string FormLUA;
  std::vector<components::event_lib::Condition> Conditions;

  // The column reader: text holding the JSON; NULL fails with "Incompatible type for RouteStageMeta".
  base::Result<> Scan(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("Form", &RouteStageMeta::Form).Json("form"), F("Decisions", &RouteStageMeta::Decisions).Json("decisions"),
        F("CanBePaused", &RouteStageMeta::CanBePaused).Json("can_be_paused"),
        F("FormAccess", &RouteStageMeta::FormAccess).Json("fa"), F("FormLUA", &RouteStageMeta::FormLUA).Json("l"),
        F("Conditions", &RouteStageMeta::Conditions).Json("cond"));
  }
};

struct Route_stages {
  std::string Guid;
  std::uint32_t Routes_id = 0;
  std::string Name;
  std::uint32_t Deadline = 0;
  std::string Entity;
  std::vector<std::string> Temp_rights;
  RouteStageMeta MetaInfo;
  std::uint32_t Top = 0;
  std::uint32_t Left = 0;

  // Trims the guid, kind and name as read.
  void AfterFind();
  // The "temp_rights" array column into Temp_rights; an empty array gives one empty text.
  base::Result<> MapRights(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("Guid", &Route_stages::Guid).Db("guid"), F("Routes_id", &Route_stages::Routes_id).Db("routes_id"),
        F("Name", &Route_stages::Name).Db("name"), F("Deadline", &Route_stages::Deadline).Db("deadline"),
        F("Entity", &Route_stages::Entity).Db("entity"), F("Temp_rights", &Route_stages::Temp_rights),
        F("MetaInfo", &Route_stages::MetaInfo).Db("meta_info"), F("Top", &Route_stages::Top).Db("top"),
        F("Left", &Route_stages::Left).Db("left"));
  }
};

// The participants posted with a stage, by kind.
struct RouteStageRow {
  std::string Entity;
  std::vector<std::uint32_t> EntUsers;
  std::vector<std::uint32_t> EntOrganizations;
  std::vector<std::uint32_t> EntCommissions;
  std::vector<std::uint32_t> EntRoles;
  std::vector<std::uint32_t> EntND;

  // The ids stored for the stage: commissions, organisations, users, then roles; the ones
  // chosen at start are never stored.
  std::vector<std::uint32_t> Stored() const;
};

struct Route_stage_users {
  std::string Route_stages_id;
  std::uint32_t Object_id = 0;
  std::string Entity;
  std::string Meta;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Route_stages_id", &Route_stage_users::Route_stages_id).Db("route_stages_id"),
                            F("Object_id", &Route_stage_users::Object_id).Db("object_id"),
                            F("Entity", &Route_stage_users::Entity).Db("entity"),
                            F("Meta", &Route_stage_users::Meta).Db("meta"));
  }
};

struct Connection {
  std::string Out;
  std::string In;
  std::uint32_t Route_id = 0;
  std::string Type;

  // Trims both guids and the type as read.
  void AfterFind();

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Out", &Connection::Out).Db("out"), F("In", &Connection::In).Db("in"),
                            F("Route_id", &Connection::Route_id).Db("route_id"),
                            F("Type", &Connection::Type).Db("type"));
  }
};

// One value a participant filled in a stage form.
struct ApprovalFormValues {
  std::string Value;
  std::string Label;
  std::string FieldName;
  std::string FieldLabel;
  std::int16_t Ord = 0;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Value", &ApprovalFormValues::Value), F("Label", &ApprovalFormValues::Label),
                            F("FieldName", &ApprovalFormValues::FieldName),
                            F("FieldLabel", &ApprovalFormValues::FieldLabel), F("Ord", &ApprovalFormValues::Ord));
  }
};

}  // namespace services::approval::approval::lib
