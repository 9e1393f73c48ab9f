// The methods of the personal-tasks service, shared by its server and its callers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/rpc/method.h"
#include "services/personal_tasks/request.h"
#include "services/personal_tasks/response.h"

namespace services::personal_tasks::api {

using request::AlertsSettingsParams;
using request::EmptyParams;
using request::FollowersTasksParams;
using request::RequestParams;
using request::SubscriptionParams;
namespace r = response;

// The name string, parameter type and answer type stand together, so code that names the struct in
// a Call gets the matching answer type at compile time. Api below lists the structs again, so a
// new method needs an entry in both places.
struct GetUserTasks : lib::rpc::Method<"GetUserTasks", RequestParams, r::TasksResult> {};
struct CountUserTasks : lib::rpc::Method<"CountUserTasks", RequestParams, r::TasksCountResult> {};
struct GetFollowersTasks : lib::rpc::Method<"GetFollowersTasks", FollowersTasksParams, r::FollowerTasksResult> {};
// The optional keeps "no list" apart from an empty list on the wire; Client::TaskTypeList turns
// both into an empty vector.
struct ListTaskTypes : lib::rpc::Method<"ListTaskTypes", EmptyParams, std::optional<std::vector<r::TaskType>>> {};
struct ListBusinessEvents : lib::rpc::Method<"ListBusinessEvents", EmptyParams, std::vector<r::BusinessEvent>> {};
struct UserListBusinessEvents : lib::rpc::Method<"UserListBusinessEvents", RequestParams, std::vector<std::string>> {};
struct UserListSmtpBusinessEvents
    : lib::rpc::Method<"UserListSmtpBusinessEvents", RequestParams, std::vector<std::string>> {};
struct UserListSmtpTasks
    : lib::rpc::Method<"UserListSmtpTasks", RequestParams, std::map<std::string, std::vector<std::string>>> {};
// Client::SaveSubscription drops the answered string and tells its caller only whether the call
// succeeded.
struct SaveSubscription : lib::rpc::Method<"SaveSubscription", SubscriptionParams, std::string> {};
struct CurrentAlerts : lib::rpc::Method<"CurrentAlerts", RequestParams, r::AlertsResult> {};
struct CurrentObjectAlerts : lib::rpc::Method<"CurrentObjectAlerts", RequestParams, r::AlertsResult> {};
// The alert's id travels in TaskId of the shared RequestParams; Client::SetViewedAlert fills it
// from the browser's Id.
struct SetViewedAlert : lib::rpc::Method<"SetViewedAlert", RequestParams, r::AlertsResult> {};
struct SetViewedAllAlerts : lib::rpc::Method<"SetViewedAllAlerts", RequestParams, r::AlertsResult> {};
// Shares its answer type with CountUserTasks, so an Error text can come back in place of a count.
struct CountUserAlerts : lib::rpc::Method<"CountUserAlerts", RequestParams, r::TasksCountResult> {};
struct CurrentObjectSettings
    : lib::rpc::Method<"CurrentObjectSettings", AlertsSettingsParams, r::BusinessEventSettings> {};
// Takes the same parameters as CurrentObjectSettings; for browser calls the client overwrites
// UserId in both with the signed-in user.
struct SaveCurrentObjectSettings : lib::rpc::Method<"SaveCurrentObjectSettings", AlertsSettingsParams, r::SetResult> {};

using Api = lib::rpc::Service<"personal-tasks", GetUserTasks, CountUserTasks, GetFollowersTasks, ListTaskTypes,
                              ListBusinessEvents, UserListBusinessEvents, UserListSmtpBusinessEvents, UserListSmtpTasks,
                              SaveSubscription, CurrentAlerts, CurrentObjectAlerts, SetViewedAlert, SetViewedAllAlerts,
                              CountUserAlerts, CurrentObjectSettings, SaveCurrentObjectSettings>;

}  // namespace services::personal_tasks::api
