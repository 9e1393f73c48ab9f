// The methods of the personal-settings service, shared by its server and its callers.
#pragma once

#include <string>
#include <vector>

#include "lib/rpc/method.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/personal_settings/request.h"
#include "services/personal_settings/response.h"

namespace services::personal_settings::api {

namespace filters2 = services::front_registry::filters2;

// Each struct here ties a method's name to the record it takes and the one it answers. The client
// calls through these types and the server binds its functions to the same ones, so a changed type
// has to fit both sides.
struct GetFlags : lib::rpc::Method<"GetFlags", request::GetFlagRequestParams, response::FlagsResult> {};
struct SetFlag : lib::rpc::Method<"SetFlag", request::RequestParams, response::SetResult> {};
struct SaveRegistrySettings
    : lib::rpc::Method<"SaveRegistrySettings", request::SaveRegistrySettingsParams, response::RSResponse> {};
struct RegistrySettings
    : lib::rpc::Method<"RegistrySettings", request::RegistrySettingsParams, std::vector<std::string>> {};
// The parameters are the registry's own filter record, which the server may still prepare before
// storing its values.
struct SaveUserFilters : lib::rpc::Method<"SaveUserFilters", filters2::FilterParams, lib::rpc::NoResult> {};
// Lists only the number and name of each saved set; the values of one set come from UserFilter.
struct UserFiltersList
    : lib::rpc::Method<"UserFiltersList", request::UserFilterListParams, std::vector<response::UserFilterList>> {};
struct UserFilter : lib::rpc::Method<"UserFilter", request::UserFilterParams, filters2::FilterValues> {};
struct DeleteUserFilter : lib::rpc::Method<"DeleteUserFilter", request::DeleteUserFilterParams, lib::rpc::NoResult> {};
// Takes and answers the same types as GetWidgets, but reads the widgets of UserId, while
// GetWidgets reads the active catalogue.
struct GetUserWidgets : lib::rpc::Method<"GetUserWidgets", request::WidgetRequest, std::vector<response::Widget>> {};
struct GetWidgets : lib::rpc::Method<"GetWidgets", request::WidgetRequest, std::vector<response::Widget>> {};
struct SetWidgetRights : lib::rpc::Method<"SetWidgetRights", request::SetWidgetRequest, response::SetResult> {};
struct RenderWidget : lib::rpc::Method<"RenderWidget", request::RenderWidgetRequest, response::RenderedWidget> {};

using Api = lib::rpc::Service<"personal-settings", GetFlags, SetFlag, SaveRegistrySettings, RegistrySettings,
                              SaveUserFilters, UserFiltersList, UserFilter, DeleteUserFilter, GetUserWidgets,
                              GetWidgets, SetWidgetRights, RenderWidget>;

}  // namespace services::personal_settings::api
