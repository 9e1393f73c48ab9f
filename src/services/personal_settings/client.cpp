/*
 * Gives callers one typed function per service call: it fills the parameter record from the
 * signed-in user and the arguments, sends it through the stub rpc_ and hands back the answer.
 * Failures come back in three ways: the flag methods put the text into Error, the widget lists
 * turn empty, and the others return the error itself. Page requests enter through Request, which
 * picks SetFlag or GetFlag by name; both decode the raw parameters with BrowserParams before they
 * call the service.
 */
#include "services/personal_settings/client.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/personal_settings/request.h"

namespace services::personal_settings {

namespace {

void LogRpcError(const base::Error& e) { logger::Printf("RPC error: {}", e.Text()); }

// The page's parameters for the signed-in user, whatever "user_id" the page sent.
base::Result<request::RequestParams> BrowserParams(const lib::auth::User& user, std::string_view raw_params) {
  // Decoding has to come first: the page may send "user" and "user_id" as well, and the
  // assignments below replace both. A page of user 42 that sends "user_id": 7 still goes out as
  // 42.
  request::RequestParams p;
  if (auto decoded = record::Unmarshal(raw_params, p); !decoded) {
    LogRpcError(decoded.error());
    return std::unexpected(decoded.error());
  }
  p.User = user;
  // This record keeps the number signed. One above the signed range would turn negative here, and
  // the server's SetFlag refuses negative numbers.
  p.UserId = static_cast<std::int64_t>(user.UserID);
  return p;
}

// Goes through the record's JSON text, so the keys are the ones its Fields declare and need no
// second mapping here.
template <class R>
nlohmann::json AsJson(const R& r) {
  return nlohmann::json::parse(record::MarshalString(r));
}

}  // namespace

// ObjectId stays empty, which the request allows. Empty Flags alone can also mean that the user
// has set none, so a caller tells a failure by Error.
response::FlagsResult Client::GetFlags(const lib::auth::User& user, std::string_view object) const {
  auto answer = rpc_.Call<api::GetFlags>({.UserId = user.UserID, .Object = std::string(object)});
  if (!answer) {
    LogRpcError(answer.error());
    return {.Error = answer.error().Text()};
  }
  return std::move(*answer);
}

response::SetResult Client::SetFlag(const lib::auth::User& user, std::string_view raw_params) const {
  auto p = BrowserParams(user, raw_params);
  // BrowserParams has already logged this error, so it is only passed on. Result keeps its
  // default, false.
  if (!p) return {.Error = p.error().Text()};
  auto answer = rpc_.Call<api::SetFlag>(*p);
  if (!answer) {
    LogRpcError(answer.error());
    return {.Error = answer.error().Text()};
  }
  return std::move(*answer);
}

// The page sends the same record as for SetFlag, but only Object and ObjectId travel on. The
// server selects by user and object kind, so the answer holds the flags of the whole kind.
response::FlagsResult Client::GetFlag(const lib::auth::User& user, std::string_view raw_params) const {
  auto p = BrowserParams(user, raw_params);
  if (!p) return {.Error = p.error().Text()};
  auto answer = rpc_.Call<api::GetFlags>(
      {.UserId = user.UserID, .Object = std::move(p->Object), .ObjectId = std::move(p->ObjectId)});
  if (!answer) {
    LogRpcError(answer.error());
    return {.Error = answer.error().Text()};
  }
  return std::move(*answer);
}

nlohmann::json Client::Request(const lib::auth::User& user, std::string_view method,
                               std::string_view raw_params) const {
  // Names match exactly, letter case included. A failed call still gives an object with an Error
  // key, while an unknown name gives one with no keys at all.
  if (method == "SetFlag") return AsJson(SetFlag(user, raw_params));
  if (method == "GetFlag") return AsJson(GetFlag(user, raw_params));
  logger::Printf("Method not found {}", method);
  return nlohmann::json::object();
}

base::Result<std::vector<std::string>> Client::RegistrySettings(const lib::auth::User& user, std::string entity) const {
  auto answer = rpc_.Call<api::RegistrySettings>({.UserID = user.UserID, .Entity = std::move(entity)});
  // Logged here and returned as well, so the caller need not log it again but still has to handle
  // it.
  if (!answer) LogRpcError(answer.error());
  return answer;
}

base::Result<response::RSResponse> Client::SaveRegistrySettings(const lib::auth::User& user, std::string entity,
                                                                std::vector<std::string> settings) const {
  auto answer = rpc_.Call<api::SaveRegistrySettings>(
      {.UserID = user.UserID, .Entity = std::move(entity), .Settings = std::move(settings)});
  if (!answer) LogRpcError(answer.error());
  return answer;
}

// The form travels as text in Params; the server stores Values, after its prepare step has run on
// the record. A failure is returned without being logged here.
base::Result<> Client::SaveUserFilters(std::string form, const lib::auth::User& user, std::string entity) const {
  return rpc_.Call<api::SaveUserFilters>({.Params = std::move(form), .User = user, .Object = std::move(entity)});
}

base::Result<std::vector<response::UserFilterList>> Client::UserFilterList(const lib::auth::User& user,
                                                                           std::string entity) const {
  return rpc_.Call<api::UserFiltersList>({.UserID = user.UserID, .Entity = std::move(entity)});
}

// Both numbers are sent because the server looks for a row that matches both; the id of another
// user's set finds nothing.
base::Result<front_registry::filters2::FilterValues> Client::UserFilter(std::uint64_t id,
                                                                        const lib::auth::User& user) const {
  auto answer = rpc_.Call<api::UserFilter>({.ID = id, .UserID = user.UserID});
  if (!answer) logger::Print(answer.error().Text());
  return answer;
}

base::Result<> Client::DeleteUserFilter(std::uint64_t id, const lib::auth::User& user) const {
  return rpc_.Call<api::DeleteUserFilter>({.ID = id, .UserID = user.UserID});
}

// Calls GetUserWidgets, the user's own widgets, not the catalogue that GetWidgets below reads.
// After a failure the list looks the same as that of a user without widgets; only the log tells
// them apart.
std::vector<response::Widget> Client::GetWidgetList(const lib::auth::User& user) const {
  auto answer = rpc_.Call<api::GetUserWidgets>({.UserId = user.UserID, .User = user});
  if (!answer) {
    LogRpcError(answer.error());
    return {};
  }
  return std::move(*answer);
}

// The catalogue is the same for everyone, but UserId must still be set, as WidgetRequest is not
// valid with 0.
std::vector<response::Widget> Client::GetWidgets(const lib::auth::User& user) const {
  auto answer = rpc_.Call<api::GetWidgets>({.UserId = user.UserID, .User = user});
  if (!answer) {
    LogRpcError(answer.error());
    return {};
  }
  return std::move(*answer);
}

base::Result<> Client::SaveWidgetRights(const lib::auth::User& user, std::uint64_t target_user,
                                        std::vector<std::uint64_t> widget_ids) const {
  // UserId is the user whose list is replaced and User the one who acts; the server compares their
  // organisations, so the two must not be swapped. The list is replaced as a whole: sending 3 and
  // 5 leaves just these two.
  auto answer =
      rpc_.Call<api::SetWidgetRights>({.UserId = target_user, .WidgetIds = std::move(widget_ids), .User = user});
  if (!answer) {
    LogRpcError(answer.error());
    return std::unexpected(answer.error());
  }
  // The server's answer carries nothing beyond success, so it is dropped.
  return {};
}

base::Result<response::RenderedWidget> Client::Widget(const lib::auth::User& user, std::uint64_t widget_id,
                                                      std::uint64_t filter_id, std::uint64_t organization_id) const {
  // The widget is looked up among those of User, so this has to be the user who will see it. The
  // filter's number goes on to the widget's data method.
  auto answer = rpc_.Call<api::RenderWidget>({.User = user,
                                              .WidgetId = widget_id,
                                              .Params = nlohmann::json(""),
                                              .FilterId = filter_id,
                                              .OrganizationId = organization_id});
  if (!answer) LogRpcError(answer.error());
  return answer;
}

base::Result<> IsUserLoggedIn(const lib::auth::User& user) {
  // Number 0 stands for nobody signed in, the same value that GetFlagRequestParams and
  // WidgetRequest refuse.
  if (user.UserID == 0) return base::Fail(base::Code::kForbidden, std::string(base::kNotAuthorised));
  return {};
}

}  // namespace services::personal_settings
