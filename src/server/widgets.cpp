#include "server/widgets.h"

#include <utility>
#include <vector>

#include "components/widgets/widgets.h"
#include "platform/logger/log.h"

namespace server {

std::shared_ptr<const components::widgets::Widgets> BuildWidgets(db::Pool pool,
                                                                 const middleware::deps::Clients& clients,
                                                                 const std::map<std::string, std::string>& general) {
  namespace widgets = components::widgets;
  auto settings = widgets::ReadSettings(general);
  if (!settings) logger::Fatal(settings.error().Text());
  widgets::Widgets::Handles h{.pool = std::move(pool), .settings = *settings};
  if (auto calendar = clients.calendar) {
    h.prev_workday = [calendar](const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
      auto [day, ok] = calendar->GetPrevWorkday(at);
      if (!ok) return std::unexpected(ok.error());
      return day;
    };
    h.next_workday = [calendar](const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
      auto [day, ok] = calendar->GetNextWorkday(at);
      if (!ok) return std::unexpected(ok.error());
      return day;
    };
  }
  if (auto subdivisions = clients.subdivisions)
    h.users_down = [subdivisions](std::uint64_t organization, std::uint64_t subdivision, std::uint64_t rows,
                                  std::uint64_t page) -> base::Result<std::vector<std::uint64_t>> {
      auto users = subdivisions->GetUsersDown(organization, subdivision, "", rows, page);
      if (!users) return std::unexpected(users.error());
      std::vector<std::uint64_t> ids;
      ids.reserve(users->Users.Items.size());
      for (const auto& u : users->Users.Items) ids.push_back(u.UserID);
      return ids;
    };
  return std::make_shared<const widgets::Widgets>(std::move(h));
}

}  // namespace server
