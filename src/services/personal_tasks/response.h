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
    using Self = UserTasks;
    return record::Describe(TOLM_FIELD(Id).Db("id"), TOLM_FIELD(CryptId), TOLM_FIELD(Object).Db("object"),
                            TOLM_FIELD(Object_id).Db("object_id"), TOLM_FIELD(Due_date).Json("dd").Db("due_date"),
                            TOLM_FIELD(Meta_info).Db("meta_info"),
                            TOLM_FIELD(Current_task_state).Db("current_task_state"),
                            TOLM_FIELD(Type_name).Db("type_name"), TOLM_FIELD(CryptObjectId), TOLM_FIELD(CryptLink),
                            TOLM_FIELD(MetaParsed), TOLM_FIELD(FormatedDate).Json("Due_date"), TOLM_FIELD(Overdue));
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
    using Self = FollowersTasks;
    return record::Join(
        UserTasks::Fields(),
        record::Describe(TOLM_FIELD(UserID).Db("user_id"), TOLM_FIELD(SubdivisionID).Db("subdivision_id"),
                         TOLM_FIELD(UserName).Db("user_name"), TOLM_FIELD(SubdivisionName).Db("subdivision_name"),
                         TOLM_FIELD(DateUpdated).Db("date_updated")));
  }
};

struct TasksResult {
  std::vector<UserTasks> Result;
  static constexpr bool kReadFromText = true;  // a desk of a thousand tasks with their meta values
  template <class = void>
  static constexpr auto Fields() {
    using Self = TasksResult;
    return record::Describe(TOLM_FIELD(Result));
  }
};

// The client's reading of TasksResult.
struct GetUserTaskResult {
  std::vector<UserTasks> Result;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = GetUserTaskResult;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Error));
  }
};

struct FollowerTasksResult {
  std::uint64_t Total = 0;
  std::vector<FollowersTasks> Tasks;
  template <class = void>
  static constexpr auto Fields() {
    using Self = FollowerTasksResult;
    return record::Describe(TOLM_FIELD(Total), TOLM_FIELD(Tasks));
  }
};

struct TasksCountResult {
  std::int64_t Result = 0;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = TasksCountResult;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Error));
  }
};

struct TaskConsumer {
  std::string Type;
  std::vector<std::uint64_t> ConsumerIds;
  template <class = void>
  static constexpr auto Fields() {
    using Self = TaskConsumer;
    return record::Describe(TOLM_FIELD(Type), TOLM_FIELD(ConsumerIds));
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
    using Self = TaskMeta;
    return record::Describe(TOLM_FIELD(Template).Json("t"), TOLM_FIELD(DeadlineDays).Json("d"),
                            TOLM_FIELD(IsDeadlineWorkdays).Json("w"), TOLM_FIELD(Consumer).Json("c"),
                            TOLM_FIELD(FileTypes).Json("ft").OmitEmpty());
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
    using Self = TaskType;
    return record::Describe(TOLM_FIELD(ID).Db("id"), TOLM_FIELD(Alias).Db("type_name"), TOLM_FIELD(Name).Db("name"),
                            TOLM_FIELD(MetaInfo), TOLM_FIELD(Template));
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
    using Self = BusinessEvent;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(Pgchannel), TOLM_FIELD(CommonName), TOLM_FIELD(Mood),
                            TOLM_FIELD(Group), TOLM_FIELD(Template));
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
    using Self = Alert;
    return record::Describe(TOLM_FIELD(Id).Db("id"), TOLM_FIELD(User_id).Db("user_id"), TOLM_FIELD(Object).Db("object"),
                            TOLM_FIELD(Object_id).Db("object_id"), TOLM_FIELD(Event).Db("event"),
                            TOLM_FIELD(BusinessEvent), TOLM_FIELD(Meta_info).Db("meta_info"),
                            TOLM_FIELD(State).Db("state"), TOLM_FIELD(Date_created).Db("date_created"),
                            TOLM_FIELD(Mood).Db("mood"), TOLM_FIELD(HumanDate), TOLM_FIELD(CryptLink),
                            TOLM_FIELD(MetaParsed));
  }
};

struct AlertsResult {
  std::vector<Alert> Result;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = AlertsResult;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Error));
  }
};

struct BusinessEventSettings {
  std::optional<std::map<std::string, BusinessEvent>> Result;  // null while the catalogue is empty
  std::vector<std::string> Selected;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = BusinessEventSettings;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Selected), TOLM_FIELD(Error));
  }
};

struct SetResult {
  bool Result = false;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = SetResult;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Error));
  }
};

}  // namespace services::personal_tasks::response
