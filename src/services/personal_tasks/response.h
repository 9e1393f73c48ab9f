// Answers of the personal-tasks service; JSON keys are the field names unless given.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/crypto/url/url.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace services::personal_tasks::response {

// A moment whose JSON is text: "2019-12-31T18:05:00.5 +0300" (the fraction without trailing
// zeros, none when zero; the zone as its numeric offset). Read back only from that form.
struct JsonDateTime {
  lib::sql::Date Time;

  std::string Text() const;
  static base::Result<JsonDateTime> Parse(std::string_view text);
  // A timestamp column; NULL leaves the zero moment.
  base::Result<> Scan(std::optional<std::string_view> source) { return Time.ScanTime(source); }

  friend bool operator==(const JsonDateTime&, const JsonDateTime&) = default;
};
void JsonEncode(::json::Writer& w, const JsonDateTime& d);
base::Result<> JsonDecode(const nlohmann::json& j, JsonDateTime& d);

// One task as a user's list shows it.
struct UserTasks {
  std::uint64_t Id = 0;
  std::string CryptId;
  std::string Object;
  std::uint64_t Object_id = 0;
  JsonDateTime Due_date;
  std::string Meta_info;
  std::string Current_task_state;
  std::string Type_name;
  std::string CryptObjectId;
  std::string CryptLink;
  std::map<std::string, nlohmann::json> MetaParsed;
  std::string FormatedDate;
  bool Overdue = false;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using T = UserTasks;
    return record::Describe(F("Id", &T::Id).Db("id"), F("CryptId", &T::CryptId), F("Object", &T::Object).Db("object"),
                            F("Object_id", &T::Object_id).Db("object_id"),
                            F("Due_date", &T::Due_date).Json("dd").Db("due_date"),
                            F("Meta_info", &T::Meta_info).Db("meta_info"),
                            F("Current_task_state", &T::Current_task_state).Db("current_task_state"),
                            F("Type_name", &T::Type_name).Db("type_name"), F("CryptObjectId", &T::CryptObjectId),
                            F("CryptLink", &T::CryptLink), F("MetaParsed", &T::MetaParsed),
                            F("FormatedDate", &T::FormatedDate).Json("Due_date"), F("Overdue", &T::Overdue));
  }
};

// A task of a followed user: the task's keys, then whose it is.
struct FollowersTasks : UserTasks {
  std::uint64_t UserID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string UserName;
  std::string SubdivisionName;
  lib::sql::Date DateUpdated;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using T = FollowersTasks;
    return record::Join(UserTasks::Fields(),
                        record::Describe(F("UserID", &T::UserID).Db("user_id"),
                                         F("SubdivisionID", &T::SubdivisionID).Db("subdivision_id"),
                                         F("UserName", &T::UserName).Db("user_name"),
                                         F("SubdivisionName", &T::SubdivisionName).Db("subdivision_name"),
                                         F("DateUpdated", &T::DateUpdated).Db("date_updated")));
  }
};

struct TasksResult {
  std::vector<UserTasks> Result;
  static constexpr bool kReadFromText = true;  // a desk of a thousand tasks with their meta values
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &TasksResult::Result));
  }
};

// The client's reading of TasksResult.
struct GetUserTaskResult {
  std::vector<UserTasks> Result;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &GetUserTaskResult::Result),
                            record::F("Error", &GetUserTaskResult::Error));
  }
};

struct FollowerTasksResult {
  std::uint64_t Total = 0;
  std::vector<FollowersTasks> Tasks;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Total", &FollowerTasksResult::Total),
                            record::F("Tasks", &FollowerTasksResult::Tasks));
  }
};

struct TasksCountResult {
  std::int64_t Result = 0;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &TasksCountResult::Result),
                            record::F("Error", &TasksCountResult::Error));
  }
};

struct TaskConsumer {
  std::string Type;
  std::vector<std::uint64_t> ConsumerIds;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Type", &TaskConsumer::Type),
                            record::F("ConsumerIds", &TaskConsumer::ConsumerIds));
  }
};

// The settings of a task type.
struct TaskMeta {
  std::string Template;
  std::uint64_t DeadlineDays = 0;
  bool IsDeadlineWorkdays = false;
  TaskConsumer Consumer;
  std::vector<std::string> FileTypes;

  // A JSON column: NULL, or text that is no JSON object, fails with
  // "Incompatible type for TaskMeta" and leaves the record as it was.
  base::Result<> Scan(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("Template", &TaskMeta::Template).Json("t"), F("DeadlineDays", &TaskMeta::DeadlineDays).Json("d"),
        F("IsDeadlineWorkdays", &TaskMeta::IsDeadlineWorkdays).Json("w"), F("Consumer", &TaskMeta::Consumer).Json("c"),
        F("FileTypes", &TaskMeta::FileTypes).Json("ft").OmitEmpty());
  }
};

// An entry of the task-type catalogue.
struct TaskType {
  std::uint64_t ID = 0;
  std::string Alias;
  std::string Name;
  std::optional<TaskMeta> MetaInfo;
  std::string Template;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ID", &TaskType::ID).Db("id"), F("Alias", &TaskType::Alias).Db("type_name"),
                            F("Name", &TaskType::Name).Db("name"), F("MetaInfo", &TaskType::MetaInfo),
                            F("Template", &TaskType::Template));
  }
};

// An entry of the business-event catalogue.
struct BusinessEvent {
  std::string Id;
  std::string Pgchannel;
  std::string CommonName;
  std::string Mood;
  std::string Group;
  std::string Template;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using T = BusinessEvent;
    return record::Describe(F("Id", &T::Id), F("Pgchannel", &T::Pgchannel), F("CommonName", &T::CommonName),
                            F("Mood", &T::Mood), F("Group", &T::Group), F("Template", &T::Template));
  }
};

// The catalogue's entries ordered by CommonName.
std::vector<BusinessEvent> SortBusinessEvents(const std::map<std::string, BusinessEvent>& events);

// One alert of a user, a row of personal_tasks.alerts with what a read adds.
struct Alert {
  std::uint64_t Id = 0;
  std::uint64_t User_id = 0;
  std::string Object;
  std::uint64_t Object_id = 0;
  std::string Event;
  std::optional<response::BusinessEvent> BusinessEvent;
  std::string Meta_info;
  std::string State;
  lib::sql::Date Date_created;
  std::string Mood;
  std::string HumanDate;
  std::string CryptLink;
  nlohmann::json MetaParsed;

  // CryptLink from the meta's "object_link" with each ":id:" replaced by the scrambled
  // "object_id" (keys in any letter case); an error, and no change, when the meta is not a
  // JSON object.
  base::Result<> CreateLink(const lib::crypto::url::Scrambler& ids);

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using T = Alert;
    return record::Describe(F("Id", &T::Id).Db("id"), F("User_id", &T::User_id).Db("user_id"),
                            F("Object", &T::Object).Db("object"), F("Object_id", &T::Object_id).Db("object_id"),
                            F("Event", &T::Event).Db("event"), F("BusinessEvent", &T::BusinessEvent),
                            F("Meta_info", &T::Meta_info).Db("meta_info"), F("State", &T::State).Db("state"),
                            F("Date_created", &T::Date_created).Db("date_created"), F("Mood", &T::Mood).Db("mood"),
                            F("HumanDate", &T::HumanDate), F("CryptLink", &T::CryptLink),
                            F("MetaParsed", &T::MetaParsed));
  }
};

struct AlertsResult {
  std::vector<Alert> Result;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &AlertsResult::Result), record::F("Error", &AlertsResult::Error));
  }
};

struct BusinessEventSettings {
  std::optional<std::map<std::string, BusinessEvent>> Result;  // null while the catalogue is empty
  std::vector<std::string> Selected;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &BusinessEventSettings::Result),
                            record::F("Selected", &BusinessEventSettings::Selected),
                            record::F("Error", &BusinessEventSettings::Error));
  }
};

struct SetResult {
  bool Result = false;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &SetResult::Result), record::F("Error", &SetResult::Error));
  }
};

}  // namespace services::personal_tasks::response
