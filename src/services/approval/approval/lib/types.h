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
    using Self = Route_consumers;
    return record::Describe(TOLM_FIELD(Organization_id).Db("organization_id"), TOLM_FIELD(Routes_id).Db("routes_id"));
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
    using Self = Routes;
    return record::Describe(
        TOLM_FIELD(Id).Db("id"), TOLM_FIELD(Organization_id).Db("organization_id"), TOLM_FIELD(Name).Db("name"),
        TOLM_FIELD(Date_update).Db("date_update"), TOLM_FIELD(Active).Db("active"), TOLM_FIELD(Urgent).Db("urgent"),
        TOLM_FIELD(ObjectList), TOLM_FIELD(ObjectSettings), TOLM_FIELD(ObjectSettings_json).Db("object_settings_json"),
        TOLM_FIELD(Object_list_json).Db("object_list_json"), record::F("Route_consumers", &Self::Consumers),
        TOLM_FIELD(Route_conditions).Db("route_conditions"), TOLM_FIELD(ActionsOnSuccess), TOLM_FIELD(ActionsOnFail),
        TOLM_FIELD(On_approval_success).Db("on_approval_success"), TOLM_FIELD(On_approval_fail).Db("on_approval_fail"));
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
    using Self = RouteStageMeta;
    return record::Describe(TOLM_FIELD(Form).Json("form"), TOLM_FIELD(Decisions).Json("decisions"),
                            TOLM_FIELD(CanBePaused).Json("can_be_paused"), TOLM_FIELD(FormAccess).Json("fa"),
                            TOLM_FIELD(FormLUA).Json("l"), TOLM_FIELD(Conditions).Json("cond"));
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
    using Self = Route_stages;
    return record::Describe(
        TOLM_FIELD(Guid).Db("guid"), TOLM_FIELD(Routes_id).Db("routes_id"), TOLM_FIELD(Name).Db("name"),
        TOLM_FIELD(Deadline).Db("deadline"), TOLM_FIELD(Entity).Db("entity"), TOLM_FIELD(Temp_rights),
        TOLM_FIELD(MetaInfo).Db("meta_info"), TOLM_FIELD(Top).Db("top"), TOLM_FIELD(Left).Db("left"));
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
    using Self = Route_stage_users;
    return record::Describe(TOLM_FIELD(Route_stages_id).Db("route_stages_id"), TOLM_FIELD(Object_id).Db("object_id"),
                            TOLM_FIELD(Entity).Db("entity"), TOLM_FIELD(Meta).Db("meta"));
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
    using Self = Connection;
    return record::Describe(TOLM_FIELD(Out).Db("out"), TOLM_FIELD(In).Db("in"), TOLM_FIELD(Route_id).Db("route_id"),
                            TOLM_FIELD(Type).Db("type"));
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
    using Self = ApprovalFormValues;
    return record::Describe(TOLM_FIELD(Value), TOLM_FIELD(Label), TOLM_FIELD(FieldName), TOLM_FIELD(FieldLabel),
                            TOLM_FIELD(Ord));
  }
};

}  // namespace services::approval::approval::lib
