// The service "personal-settings": each user's colour flags on registry rows, registry
// columns, saved filter sets and dashboard widgets, all kept in the schema personal_settings.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/crypto/url/url.h"
#include "lib/redis2/redis2.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/personal_settings/api.h"
#include "services/personal_settings/request.h"
#include "services/personal_settings/response.h"

namespace services::personal_settings {

namespace filters2 = services::front_registry::filters2;

// Bounds of what a user may store; beyond them the call answers kNotValid and stores nothing.
inline constexpr std::size_t kMaxFilterNameChars = 255;
inline constexpr std::size_t kMaxFilterBytes = 64 * 1024;
inline constexpr std::size_t kMaxFilterSets = 200;  // per user and registry
inline constexpr std::size_t kMaxColumns = 200;
inline constexpr std::size_t kMaxFlagChars = 255;

inline constexpr std::string_view kNotValid = "NOT_VALID";
inline constexpr std::string_view kWidgetNotFound = "Widget not found";
inline constexpr std::string_view kNoWidget = "DB error or no widget found, ";
inline constexpr std::string_view kWidgetDataError = "Widget data error, ";
inline constexpr std::string_view kRightSaveError = "Right save error: ";

// The plan-approval widget.
inline constexpr std::string_view kGpzPlanTemplate = "gpz_approval.html";
inline constexpr std::string_view kGpzPlanFilterEntity = "gpz_approval_counters";

using RedisGetter = std::function<std::shared_ptr<lib::redis2::Client>()>;

struct Handles {
  db::Pool pool;
  // The store "personal-settings": held, never used.
  RedisGetter redis;
  lib::crypto::url::Scrambler ids;
  // None: a saved filter set keeps the filter values as sent.
  filters2::Prepare prepare;
};

class Server {
 public:
  explicit Server(Handles handles) : h_(std::move(handles)) {}

  base::Result<response::FlagsResult> GetFlags(const request::GetFlagRequestParams& p) const;
  base::Result<response::SetResult> SetFlag(const request::RequestParams& p) const;
  base::Result<response::RSResponse> SaveRegistrySettings(const request::SaveRegistrySettingsParams& p) const;
  base::Result<std::vector<std::string>> RegistrySettings(const request::RegistrySettingsParams& p) const;
  base::Result<lib::rpc::NoResult> SaveUserFilters(const filters2::FilterParams& p) const;
  base::Result<std::vector<response::UserFilterList>> UserFiltersList(const request::UserFilterListParams& p) const;
  base::Result<filters2::FilterValues> UserFilter(const request::UserFilterParams& p) const;
  base::Result<lib::rpc::NoResult> DeleteUserFilter(const request::DeleteUserFilterParams& p) const;
  base::Result<std::vector<response::Widget>> GetUserWidgets(const request::WidgetRequest& p) const;
  base::Result<std::vector<response::Widget>> GetWidgets(const request::WidgetRequest& p) const;
  base::Result<response::SetResult> SetWidgetRights(const request::SetWidgetRequest& p) const;
  base::Result<response::RenderedWidget> RenderWidget(const request::RenderWidgetRequest& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // A handle of the shared pool for one call.
  db::Pool Db() const { return h_.pool; }

  Handles h_;
};

// The widget data methods by their Widget_call: the widget's row (whose Filters a method
// fills) and the request give the rendered data.
using DataMethod = base::Result<response::RenderedWidget> (*)(db::Pool& pool, response::Widget& widget,
                                                              const request::RenderWidgetRequest& p);
std::optional<DataMethod> FindDataMethod(std::string_view widget_call);

}  // namespace services::personal_settings
