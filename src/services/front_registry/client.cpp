/*
 * Turns each call into a request to one of four registries. The registries share the same two
 * method names, so the stub a call goes through is what decides which registry answers. Row
 * requests are put together by Query, while filter-set requests carry no parameters. Errors and
 * results of the stubs go back to the caller as they are.
 */
#include "services/front_registry/client.h"

#include <utility>

namespace services::front_registry {

namespace {

// Builds the parameters common to the four row requests. Page and size pass through without a
// check or an offset calculation: page 3 with 20 rows travels as Page 3 and Per 20.
// WidgetFilterParam is not set here and keeps its default.
filters2::FilterParams Query(std::string filter_set, const lib::auth::User& user, std::uint64_t page, std::uint64_t per,
                             std::vector<std::string> columns, std::string widget) {
  return filters2::FilterParams{.Params = std::move(filter_set),
                                .User = user,
                                .Page = page,
                                .Per = per,
                                .Columns = std::move(columns),
                                .WidgetFilter = std::move(widget)};
}

}  // namespace

base::Result<lib::registry::RegistryResult> Client::Procedure(std::string filter_set, const lib::auth::User& user,
                                                              std::uint64_t page, std::uint64_t per,
                                                              std::vector<std::string> columns, std::string widget,
                                                              nlohmann::json widget_param) const {
  auto q = Query(std::move(filter_set), user, page, per, std::move(columns), std::move(widget));
  // Only this registry takes a parameter for its widget filter, so it is added to the finished
  // query before the call.
  q.WidgetFilterParam = std::move(widget_param);
  return procedure_.Call<api::SelectByFilter>(q);
}

base::Result<lib::registry::RegistryResult> Client::Gpz(std::string filter_set, const lib::auth::User& user,
                                                        std::uint64_t page, std::uint64_t per,
                                                        std::vector<std::string> columns, std::string widget) const {
  return gpz_.Call<api::SelectByFilter>(
      Query(std::move(filter_set), user, page, per, std::move(columns), std::move(widget)));
}

base::Result<lib::registry::RegistryResult> Client::Contracts(std::string filter_set, const lib::auth::User& user,
                                                              std::uint64_t page, std::uint64_t per,
                                                              std::vector<std::string> columns,
                                                              std::string widget) const {
  return contracts_.Call<api::SelectByFilter>(
      Query(std::move(filter_set), user, page, per, std::move(columns), std::move(widget)));
}

base::Result<lib::registry::RegistryResult> Client::Demands(std::string filter_set, const lib::auth::User& user,
                                                            std::uint64_t page, std::uint64_t per,
                                                            std::vector<std::string> columns) const {
  // The empty last argument becomes an empty WidgetFilter, which keeps the request the same shape
  // as for the other registries.
  return demands_.Call<api::SelectByFilter>(Query(std::move(filter_set), user, page, per, std::move(columns), {}));
}

// The request names no user, so the answer cannot depend on who asks through it. Each filter-set
// method must use the same stub as its row method, or the filters offered would belong to another
// registry than the rows.
base::Result<filters2::FilterSet> Client::GpzFilterSet() const {
  return gpz_.Call<api::ProvideFilterSet>(lib::rpc::EmptyParams{});
}
base::Result<filters2::FilterSet> Client::ProcedureFilterSet() const {
  return procedure_.Call<api::ProvideFilterSet>(lib::rpc::EmptyParams{});
}
base::Result<filters2::FilterSet> Client::ContractsFilterSet() const {
  return contracts_.Call<api::ProvideFilterSet>(lib::rpc::EmptyParams{});
}
base::Result<filters2::FilterSet> Client::DemandsFilterSet() const {
  return demands_.Call<api::ProvideFilterSet>(lib::rpc::EmptyParams{});
}

}  // namespace services::front_registry
