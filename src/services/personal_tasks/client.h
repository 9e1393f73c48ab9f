// The typed client of the personal-tasks service, and its browser entry for "/xhr/".
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/auth/user.h"
#include "lib/files/file.h"
#include "lib/rpc/client.h"
#include "lib/sql/sqltypes.h"
#include "platform/record/record.h"
#include "services/personal_tasks/api.h"
#include "services/personal_tasks/response.h"

namespace components::personal_tasks::tasks2 {
class Engine;
}

namespace services::personal_tasks {

inline constexpr std::string_view kForbidden = "FORBIDDEN";
// Files one comment may attach.
inline constexpr std::size_t kMaxFeedFiles = 20;

// A feed line's author as browsers see it: id and names only.
struct FeedAuthor {
  std::uint64_t UserID = 0;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FeedAuthor;
    return record::Describe(TOLM_FIELD(UserID).Json("i"), TOLM_FIELD(UserFirstname).Json("f"),
                            TOLM_FIELD(UserLastname).Json("l").OmitEmpty(),
                            TOLM_FIELD(UserMiddlename).Json("m").OmitEmpty());
  }
};

// One feed line as browsers see it.
struct FeedLine {
  std::uint64_t ID = 0;
  std::uint64_t TaskID = 0;
  lib::sql::Date DT;
  FeedAuthor User;
  std::string Feed;
  lib::files::Files Files;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FeedLine;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(TaskID), TOLM_FIELD(DT), TOLM_FIELD(User), TOLM_FIELD(Feed),
                            TOLM_FIELD(Files));
  }
};

class Client {
 public:
  using Engine = components::personal_tasks::tasks2::Engine;

  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  std::vector<std::string> UserBusinessEventsList(const lib::auth::User& user) const;
  std::vector<std::string> UserSmtpBusinessEventsList(const lib::auth::User& user) const;
  std::map<std::string, std::vector<std::string>> UserSmtpTasksList(const lib::auth::User& user) const;
  std::vector<response::BusinessEvent> BusinessEventsList() const;
  std::vector<response::TaskType> TaskTypeList() const;
  base::Result<> SaveSubscription(std::map<std::string, std::vector<std::string>> subscription,
                                  std::vector<std::string> smtp_events, const lib::auth::User& user) const;
  response::FollowerTasksResult GetFollowersTasks(std::vector<std::uint64_t> user_ids, bool active, std::uint64_t rows,
                                                  std::uint64_t page) const;

  // The browser methods: always for the signed-in user, whatever the raw parameters say.
  std::vector<response::UserTasks> GetUserTasks(const lib::auth::User& user, std::string_view raw = {}) const;
  response::TasksCountResult CountUserTasks(const lib::auth::User& user, std::string_view raw = {}) const;
  response::TasksCountResult CountUserAlerts(const lib::auth::User& user, std::string_view raw = {}) const;
  response::AlertsResult CurrentAlerts(const lib::auth::User& user, std::string_view raw = {}) const;
  response::AlertsResult SetViewedAllAlerts(const lib::auth::User& user, std::string_view raw = {}) const;
  response::AlertsResult SetViewedAlert(const lib::auth::User& user, std::string_view raw) const;
  response::BusinessEventSettings CurrentObjectSettings(const lib::auth::User& user, std::string_view raw) const;
  response::SetResult SaveCurrentObjectSettings(const lib::auth::User& user, std::string_view raw) const;
  // {"err", "result"}: the task's feed lines after "after", for a user who may view the task.
  nlohmann::json TaskFeeds(const lib::auth::User& user, std::string_view raw, const Engine* tasks) const;
  // {"err", "result"}: a comment with files of the task's documents or of the user's own
  // uploads, by a user who may view the task and write in its feed; the assignees are mailed.
  nlohmann::json AddTaskFeed(const lib::auth::User& user, std::string_view raw, const Engine* tasks) const;

  // The browser entry: the ten methods above by their exact names; any other name logs
  // "Method not found " and answers an empty object.
  nlohmann::json Request(const lib::auth::User& user, std::string_view method, std::string_view raw,
                         const Engine* tasks) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::personal_tasks
