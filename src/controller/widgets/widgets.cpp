#include "controller/widgets/widgets.h"

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "components/widgets/widgets.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::widgets {

base::Result<tmpl::Context> Counters(const components::widgets::Widgets* widgets, const lib::auth::User& user) {
  if (widgets == nullptr) return base::Fail(base::Code::kUnavailable, "widgets: not started");
  // The three counts are independent: each runs on a pooled connection of its own, the tasks
  // and the documents beside the workload, so the page waits for the longest, not for the sum.
  auto tasks_running = std::async(std::launch::async, [&] { return widgets->UsersTasksGet(user); });
  auto documents_running = std::async(std::launch::async, [&] { return widgets->DocumentsGet(user); });
  auto workload = widgets->UsersWorkloadGet(user);
  auto tasks = tasks_running.get();
  auto documents = documents_running.get();
  if (!tasks) return std::unexpected(tasks.error());
  if (!workload) return std::unexpected(workload.error());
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
