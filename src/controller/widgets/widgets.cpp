#include "controller/widgets/widgets.h"

#include <memory>
#include <string>
#include <utility>

#include "components/widgets/widgets.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::widgets {

base::Result<tmpl::Context> Counters(const components::widgets::Widgets* widgets, const lib::auth::User& user) {
  if (widgets == nullptr) return base::Fail(base::Code::kUnavailable, "widgets: not started");
  auto tasks = widgets->UsersTasksGet(user);
  if (!tasks) return std::unexpected(tasks.error());
  auto workload = widgets->UsersWorkloadGet(user);
  if (!workload) return std::unexpected(workload.error());
  auto documents = widgets->DocumentsGet(user);
  if (!documents) return std::unexpected(documents.error());
  return tmpl::Context{{"w1", tmpl::Value::From(std::move(*tasks))},
                       {"w2", tmpl::Value::From(std::move(*workload))},
                       {"w3", tmpl::Value::From(std::move(*documents))}};
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  auto handler = [widgets = deps.widgets](diverere::Context& c, const lib::auth::User& user) {
    auto data = Counters(widgets.get(), user);
    if (!data) return middleware::render::Error(c, data.error());
    middleware::render::HTML(c, "widget/index.html", std::move(*data));
  };
  return {middleware::authentication::Page(diverere::Methods::kGet, "/widget/", std::string(kRight), handler)};
}

}  // namespace controller::widgets
