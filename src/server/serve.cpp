#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "diverere/app.h"
#include "components/event_log/event_log.h"
#include "diverere/render/render.h"
#include "lib/crypto/url/url.h"
#include "middleware/render/render.h"
#include "server/filters/filters.h"
#include "server/vezede/vezede.h"
#include "lib/criticalnotify/criticalnotify.h"
#include "lib/net/ip/ip.h"
#include "lib/rights/rights.h"
#include "middleware/log/log.h"
#include "services/auth/user.h"
#include "middleware/client/client.h"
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

const char* ConfigPath() {
  const char* path = std::getenv("CONFIG");
  return path ? path : "";
}

}  // namespace

Config LoadConfigOrDie() {
  auto config = LoadConfig(ConfigPath());
  if (!config) logger::Fatal(config.error().Text());
  return std::move(*config);
}

Handles StartUp() {
  Handles h;
  h.config_path = ConfigPath();
  h.config = LoadConfigOrDie();                                             // 1, 2
  const Config& config = h.config;
  if (auto ok = url::InitFromGeneral(config.general); !ok) logger::Fatal(ok.error().Text());
  h.pool = OpenPoolOrDie(config);                                           // 3
  if (auto ok = ip::SetTrustedProxies(config.General("trusted-proxies", ip::kDefaultTrustedProxies)); !ok)
    logger::Fatal(ok.error().Text());
  auto provider = resource::Provider::FromConfigFile(h.config_path);        // 4
  if (!provider) logger::Fatal(provider.error().Text());
  h.provider = *provider;
  h.notifier = criticalnotify::Notifier::FromProvider(*h.provider);
  services::auth::SetAccessChecker(rights::AccessChecker);                  // 5
  filters::filters();                                                       // 6
  h.firer = business_events::Firer::New(h.provider->RedisMQ("business-events"));  // 7
  h.commission_firer = business_events::Firer::New(h.provider->RedisMQ("commission-session-events"));
  event_log::Connect(*h.pool);                                              // 8
  h.locator = discovery::InitLocator();                                     // 12
  if (auto bridge = config.General("integration-bridge"); !bridge.empty()) {  // 13
    h.locator->Add("bridge", bridge);
  } else {
    logger::Print("WARNING! Bridge address not found, check general:integration-bridge settings in config.yml");
  }
  if (auto ok = client::Up(*h.locator, {config.General("app-key"), config.General("cookie-hash-key")},
                           {.notifier = h.notifier});
      !ok)  // 14
    logger::Fatal(ok.error().Text());
  middleware::log::Init(client::AccessLogs);
  h.services = services::launcher::Start(ServiceRows(h), {.server = {.notifier = h.notifier}});  // 15
  initVezede();                                                             // 16
  filters::initTags();                                                      // 17
  version::InitVersion();                                                   // 18
  render::AddUserType<services::auth::User>();
  const char* templates = std::getenv("TEMPLATE");                          // 22
  if (auto ok = diverere::render::ParseHTMLTemplates(templates ? templates : ""); !ok)
    logger::Fatal(ok.error().Text());
  logger::Printf("\n\nApplication {} running...", version::Version());    // 23
  return h;
}

int Serve() {
  Handles handles = StartUp();
  const Config& config = handles.config;

  diverere::CollectRequestsStat = false;                                   // 24
  router::Router r;                                                         // 25
  r.redirect_trailing_slash = true;
  r.redirect_fixed_path = true;
  r.handle_method_not_allowed = true;
  diverere::App app(std::move(r));

  RegisterRoutes(app, handles);                                             // 26, 27

  auto Notify = [notifier = handles.notifier](int level, const std::string& info, const nlohmann::json& data) {
    notifier->Notify(level, info, data);
  };

  std::thread([address = config.DiagnosticsAddress()] { RunDiagnostics(address); }).detach();  // 28
  auto watchdog = std::make_shared<Watchdog>(ProcessSampler(), Notify, Watchdog::Timing{});    // 29
  std::thread([watchdog] { watchdog->Run(); }).detach();

  app.PanicHandler = MakePanicHandler(Notify);                              // 30

  auto options = config.HttpOptions();
  if (!options) logger::Fatal(options.error().Text());
  app.Run(config.ListenAddress(), *options);                                // 32
  return 1;
}

}  // namespace server
