#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "diverere/app.h"
#include "middleware/version/version.h"
#include "platform/log/log.h"
#include "server/config.h"
#include "server/diagnostics.h"
#include "server/main.h"
#include "server/panic.h"
#include "server/startup.h"
#include "server/watchdog.h"

namespace server {

namespace {

// Monitor messages go to the log until critical notifications are wired.
void LogNotify(int level, const std::string& info, const nlohmann::json& data) {
  logger::Printf("monitor level {}: {} {}", level, info, data.dump());
}

}  // namespace

Config LoadConfigOrDie() {
  const char* path = std::getenv("CONFIG");
  auto config = LoadConfig(path ? path : "");
  if (!config) logger::Fatal(config.error().Text());
  return std::move(*config);
}

int Serve() {
  Config config = LoadConfigOrDie();
  Handles handles;
  handles.pool = OpenPoolOrDie(config);

  logger::Printf("\n\nApplication {} running...", version::kVersion);

  diverere::CollectRequestsStat = false;
  router::Router r;
  r.redirect_trailing_slash = true;
  r.redirect_fixed_path = true;
  r.handle_method_not_allowed = true;
  diverere::App app(std::move(r));

  RegisterRoutes(app, handles);

  std::thread([address = config.DiagnosticsAddress()] { RunDiagnostics(address); }).detach();
  auto watchdog = std::make_shared<Watchdog>(ProcessSampler(), LogNotify, Watchdog::Timing{});
  std::thread([watchdog] { watchdog->Run(); }).detach();

  app.PanicHandler = MakePanicHandler(LogNotify);

  auto options = config.HttpOptions();
  if (!options) logger::Fatal(options.error().Text());
  app.Run(config.ListenAddress(), *options);
  return 1;
}

}  // namespace server
