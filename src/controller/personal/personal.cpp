#include "controller/personal/personal.h"

#include <vector>

#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::personal {

namespace {

void Dashboard(diverere::Context& c) {
  // Procedure types, alerts, tasks and the three widgets come with their services.
  const std::vector<tmpl::Value> none;
  render::HTML(c, "personal/index.html",
               tmpl::Context{{"templates", none}, {"Alerts", none}, {"Tasks", none}, {"w1", none}, {"w2", none},
                             {"w3", none}});
}

}  // namespace

void Routes(diverere::App& app) { app.Get("/dashboard/", {authentication::Check(), Dashboard}); }

}  // namespace controller::personal
