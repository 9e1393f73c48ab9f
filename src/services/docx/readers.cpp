#include "services/docx/readers.h"

#include <utility>

namespace services::docx {

tmpl::Map SessionValues(services::commission::response::SessionContext ctx) {
  return tmpl::Map{{"Session", tmpl::Value::From(std::move(ctx.Session))},
                   {"Decisions", tmpl::Value::From(std::move(ctx.Decisions))},
                   {"Totals", tmpl::Value::From(std::move(ctx.Totals))},
                   {"ProtocolDecisions", tmpl::Value::From(std::move(ctx.ProtocolDecisions))}};
}

std::function<base::Result<tmpl::Map>(std::uint64_t, const lib::auth::User&)> CommissionReader(
    std::shared_ptr<const services::configurator::Client> configurator) {
  if (!configurator) return nullptr;
  return [configurator = std::move(configurator)](std::uint64_t id,
                                                  const lib::auth::User& user) -> base::Result<tmpl::Map> {
    auto commission = configurator->GetCommission(user, id);
    if (!commission) return std::unexpected(commission.error());
    auto members = configurator->ListCommissionMembers(user, id);
    if (!members) return std::unexpected(members.error());
    return tmpl::Map{{"Commission", tmpl::Value::From(std::move(*commission))},
                     {"Members", tmpl::Value::From(std::move(*members))}};
  };
}

std::function<base::Result<tmpl::Map>(std::uint64_t, const lib::auth::User&)> SessionReader(
    std::shared_ptr<const services::commission::Client> commission) {
  if (!commission) return nullptr;
  return [commission = std::move(commission)](std::uint64_t id,
                                              const lib::auth::User& user) -> base::Result<tmpl::Map> {
    auto ctx = commission->GetSessionContext(user, id);
    if (!ctx) return std::unexpected(ctx.error());
    return SessionValues(std::move(*ctx));
  };
}

}  // namespace services::docx
