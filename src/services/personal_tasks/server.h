// The service "personal-tasks": a user's open tasks with a short description of each
// document, their count, the tasks set by a group of users, the user's alerts with their
// per-document settings, and the user's mail subscriptions.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/crypto/url/url.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/personal_tasks/api.h"
#include "services/personal_tasks/request.h"
#include "services/personal_tasks/response.h"

namespace components::personal_tasks::tasks2 {
class Engine;
}
namespace services::procedure {
class LotClient;
}

namespace services::personal_tasks {

inline constexpr std::string_view kNoSubject = "Не могу определить предмет закупки или договора";
inline constexpr std::string_view kNoLot = "Не удалось определить лот: ";

struct Handles {
  db::Pool pool;
  // The task lists; null: GetUserTasks answers unavailable.
  std::shared_ptr<const components::personal_tasks::tasks2::Engine> tasks;
  // The outside back end's lots; null: a lot's number reads as its read error.
  std::shared_ptr<const services::procedure::LotClient> lots;
  lib::crypto::url::Scrambler ids;
  // The catalogues; nothing fills them, so they are empty.
  std::map<std::string, response::BusinessEvent> business_events;
  std::vector<response::TaskType> task_types;
};

class Server {
 public:
  explicit Server(Handles handles) : h_(std::move(handles)) {}

  base::Result<response::TasksResult> GetUserTasks(const request::RequestParams& p) const;
  base::Result<response::TasksCountResult> CountUserTasks(const request::RequestParams& p) const;
  base::Result<response::FollowerTasksResult> GetFollowersTasks(const request::FollowersTasksParams& p) const;
  base::Result<std::optional<std::vector<response::TaskType>>> ListTaskTypes(const request::EmptyParams& p) const;
  base::Result<std::vector<response::BusinessEvent>> ListBusinessEvents(const request::EmptyParams& p) const;
  base::Result<std::vector<std::string>> UserListBusinessEvents(const request::RequestParams& p) const;
  base::Result<std::vector<std::string>> UserListSmtpBusinessEvents(const request::RequestParams& p) const;
  base::Result<std::map<std::string, std::vector<std::string>>> UserListSmtpTasks(
      const request::RequestParams& p) const;
  base::Result<std::string> SaveSubscription(const request::SubscriptionParams& p) const;
  base::Result<response::AlertsResult> CurrentAlerts(const request::RequestParams& p) const;
  base::Result<response::AlertsResult> CurrentObjectAlerts(const request::RequestParams& p) const;
  base::Result<response::AlertsResult> SetViewedAlert(const request::RequestParams& p) const;
  base::Result<response::AlertsResult> SetViewedAllAlerts(const request::RequestParams& p) const;
  base::Result<response::TasksCountResult> CountUserAlerts(const request::RequestParams& p) const;
  base::Result<response::BusinessEventSettings> CurrentObjectSettings(const request::AlertsSettingsParams& p) const;
  base::Result<response::SetResult> SaveCurrentObjectSettings(const request::AlertsSettingsParams& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

  // The catalogue entries of one document kind.
  std::map<std::string, response::BusinessEvent> BusinessEventGroup(std::string_view kind) const;

 private:
  // The settings request with its document id unscrambled; refused like a failed check when
  // the id does not unscramble.
  base::Result<request::AlertsSettingsParams> Unscrambled(const request::AlertsSettingsParams& p) const;

  mutable Handles h_;
};

}  // namespace services::personal_tasks
