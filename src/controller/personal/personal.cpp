#include "controller/personal/personal.h"

#include <vector>

#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::personal {

namespace {

void Dashboard(diverere::Context& c, const lib::auth::User&) {
  // Procedure types, alerts, tasks and the three widgets come with their services.
  const std::vector<tmpl::Value> none;
  middleware::render::HTML(
      c, "personal/index.html",
      tmpl::Context{{"templates", none}, {"Alerts", none}, {"Tasks", none}, {"w1", none}, {"w2", none}, {"w3", none}});
}

}  // namespace

std::vector<diverere::Route> Routes(const middleware::deps::Deps&) {
  return {middleware::authentication::SignedIn(diverere::Methods::kGet, "/dashboard/", Dashboard)};
}

}  // namespace controller::personal
