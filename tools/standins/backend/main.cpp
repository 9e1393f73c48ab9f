// The outside back end's stand-in as a process: serves the envelope on a loopback address
// over the database of the configuration file, calls "GoGpz" through the loopback locator and
// fires its events on the configuration's "business-events" queue. With --pages it also serves
// the back end's pages on a second loopback address, which nginx proxies; the envelope's
// address is never reachable from a browser.
//
//   backend_standin --config var/config.yml --listen 127.0.0.1:8090 [--pages 127.0.0.1:8092]
//                   [--templates web/templates] [--page-templates tools/standins/backend/templates]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/deps.h"
#include "lib/business_events/business_events.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/discovery.h"
#include "lib/discovery/locator/local.h"
#include "lib/discovery/resource/resource.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "platform/http/address.h"
#include "platform/http/server.h"
#include "server/config.h"
#include "services/auth/client.h"
#include "services/gogpz/client.h"
#include "services/subdivisions/client.h"
#include "services/users_classifiers/client.h"
#include "services/users_classifiers/readers.h"
#include "tools/standins/backend/pages.h"
#include "tools/standins/backend/standin.h"

namespace {

// The forms' pickers read the organisation's units and its list classifiers through the system's
// services.
std::shared_ptr<const lib::procedure::meta::form::options_loaders::Hooks> FormHooks(
    std::shared_ptr<const services::subdivisions::Client> s,
    std::shared_ptr<const services::users_classifiers::Client> classifiers) {
  // Filled while still mutable and returned as const. The lambdas below hold their own shared
  // pointer to the subdivisions client, so it lives as long as the hooks do.
  auto hooks = std::make_shared<lib::procedure::meta::form::options_loaders::Hooks>();
  // Runs before the three assignments below, which therefore have the last word on their own
  // hooks.
  services::users_classifiers::FillLoaderHooks(*hooks, std::move(classifiers));
  hooks->ListSubdivisions = [s](std::uint64_t organization) {
    std::vector<lib::procedure::meta::element::Options> out;
    auto units = s->GetSubdivisions(organization);
    // A failed lookup gives an empty list, so the picker offers no units and the caller sees no
    // error.
    if (!units) return out;
    // Levels count from 1 while the option's depth starts at 0: level 1 becomes 0 and level 3
    // becomes 2. Level 0 also stays 0 instead of wrapping round.
    for (const auto& u : *units)
      out.push_back(
          {u.Name, std::to_string(u.SubdivisionID), static_cast<std::uint8_t>(u.Level > 0 ? u.Level - 1 : 0)});
    return out;
  };
  hooks->GetSubdivisionLabels = [s](std::uint64_t organization, std::uint64_t unit) {
    return s->GetSubdivisionLabels(organization, unit);
  };
  // Documents keep this map, so it is the one without the unit's bridge token.
  hooks->GetSubdivisionInfo = [s](std::uint64_t organization, std::uint64_t unit) {
    const auto info = s->InfoLoader(organization, unit);
    return lib::procedure::meta::element::InfoMap(info.begin(), info.end());
  };
  return hooks;
}

// Returns the exit status so that main can report and leave in one statement.
int Fail(std::string_view text) {
  std::cerr << "backend_standin: " << text << "\n";
  return 1;
}

}  // namespace

// Setup runs from the configuration through the database to the envelope server and then the
// optional pages, and each failing step leaves through Fail. The last such exit lies before
// pages_thread starts, since destroying a joinable thread would terminate the process.
int main(int argc, char** argv) {
  std::string config_path;
  std::string listen = "127.0.0.1:8090";
  std::string pages_listen;
  const char* template_env = std::getenv("TEMPLATE");
  // An empty TEMPLATE counts as unset. The --templates flag is read later and overrides both the
  // variable and the default.
  std::string templates = template_env != nullptr && *template_env != '\0' ? template_env : "web/templates";
  std::string page_templates = "tools/standins/backend/templates";
  // Flags come in pairs of name and value, and the bound keeps argv[i + 1] inside the arguments:
  // with argc 5 the loop visits 1 and 3.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--config") {
      config_path = argv[i + 1];
    } else if (flag == "--listen") {
      listen = argv[i + 1];
    } else if (flag == "--pages") {
      pages_listen = argv[i + 1];
    } else if (flag == "--templates") {
      templates = argv[i + 1];
    } else if (flag == "--page-templates") {
      page_templates = argv[i + 1];
    } else {
      return Fail("unknown flag " + std::string(flag));
    }
  }
  // The configuration file is the one setting without a default.
  if (config_path.empty()) return Fail("usage: backend_standin --config FILE [--listen 127.0.0.1:8090]");
  auto config = server::LoadConfig(config_path);
  if (!config) return Fail(config.error().Text());
  auto ids = lib::crypto::url::Scrambler::FromGeneral(config->general);
  if (!ids) return Fail(ids.error().Text());
  auto conninfo = server::ConnectString(config->database);
  if (!conninfo) return Fail(conninfo.error().Text());
  auto pool = db::Pool::Open(*conninfo, db::PoolOptions{.max_open = 8, .max_idle = 4});
  if (!pool) return Fail(pool.error().Text());
  auto provider = lib::discovery::resource::Provider::FromConfigFile(config_path);
  if (!provider) return Fail(provider.error().Text());

  auto conditions = std::make_shared<components::event_lib::Conditions>();
  auto guards =
      std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = *pool});
  if (auto bound = components::fsm_conditions::BindAll(*conditions, guards); !bound) return Fail(bound.error().Text());
  // Every service client made below goes through this locator: gogpz for the envelope and, with
  // --pages, auth, users-classifiers and subdivisions.
  auto locator = lib::discovery::InitLocator();
  auto executor = std::make_shared<lib::business_events::DelayedExecutor>();
  standins::backend::Handles handles{
      .pool = *pool,
      .ids = *ids,
      .gogpz = std::make_shared<const services::gogpz::Client>(lib::rpc::client::New("gogpz", *locator)),
      .firer = lib::business_events::Firer::New((*provider)->RedisMQ("business-events"), executor),
      .conditions = conditions,
  };
  // Shared by both servers: the envelope's handler holds one reference and the pages, when there
  // are any, hold another.
  auto standin = std::make_shared<const standins::backend::Standin>(std::move(handles));

  http::ServerOptions options;
  options.io_threads = 1;
  options.handler_threads = 8;
  if (auto parsed = http::ParseListenAddress(listen, options); !parsed) return Fail(parsed.error().Text());
  // Checked after parsing has filled in the address and before Listen, so no socket is opened on
  // an outside interface. Only these two spellings pass.
  if (options.address != "127.0.0.1" && options.address != "::1") return Fail("listens on loopback only");
  http::Server server(options, [standin](http::Response& w, const http::Request& r) { standin->Serve(w, r); });
  if (auto listened = server.Listen(); !listened) return Fail(listened.error().Text());
  // Printed only once listening has succeeded, with the server's own port, and flushed by endl, so
  // a process that reads this output can take the line as the sign that connections are accepted.
  std::cout << "backend stand-in on http://" << options.address << ":" << server.Port() << "/" << std::endl;

  // The pages: signed in through the auth service with the system's keys and cookies.
  std::unique_ptr<standins::backend::Pages> pages;
  // Declared after pages and so destroyed before it: the handler keeps a plain pointer to the
  // Pages object, which must outlast the server.
  std::unique_ptr<http::Server> pages_server;
  std::thread pages_thread;
  // Without --pages this whole block is skipped, no auth client or templates are needed, and
  // pages_thread stays unjoinable for the check at the end.
  if (!pages_listen.empty()) {
    auto auth = services::auth::Client::New(config->General("app-key"), config->General("cookie-hash-key"),
                                            lib::rpc::client::New("auth", *locator));
    if (!auth) return Fail(auth.error().Text());
    auto assets = middleware::version::Load(templates);
    if (!assets) return Fail(assets.error().Text());
    auto set = standins::backend::PageTemplates(page_templates, templates);
    // One client serves both the form loaders and the list items.
    auto classifiers = std::make_shared<const services::users_classifiers::Client>(
        lib::rpc::client::New("users-classifiers", *locator));
    // The asset values become template globals before the pages server exists, so no request is
    // rendered without them.
    for (auto& [key, value] : assets->PageValues()) set->SetGlobal(key, value);
    pages = std::make_unique<standins::backend::Pages>(standins::backend::PageHandles{
        .pool = *pool,
        .ids = *ids,
        .standin = standin,
        .session = [auth = *auth](const http::Request& r, http::Response& w) { return auth->GetAuthUser(r, w); },
        .templates = set,
        .loaders = FormHooks(
            std::make_shared<const services::subdivisions::Client>(lib::rpc::client::New("subdivisions", *locator)),
            classifiers),
        .list_items = services::users_classifiers::ListItems(classifiers),
    });
    // The pages get options of their own, with separate threads and address, so slow page requests
    // do not use up the envelope's handlers.
    http::ServerOptions page_options;
    page_options.io_threads = 1;
    page_options.handler_threads = 8;
    if (auto parsed = http::ParseListenAddress(pages_listen, page_options); !parsed) return Fail(parsed.error().Text());
    // The same loopback rule as for the envelope; browsers come in through the proxy.
    if (page_options.address != "127.0.0.1" && page_options.address != "::1")
      return Fail("pages listen on loopback only");
    pages_server = std::make_unique<http::Server>(
        page_options, [p = pages.get()](http::Response& w, const http::Request& r) { p->Serve(w, r); });
    if (auto listened = pages_server->Listen(); !listened) return Fail(listened.error().Text());
    std::cout << "backend pages on http://" << page_options.address << ":" << pages_server->Port() << "/" << std::endl;
    // Serve holds its thread until the server ends, and the main thread is needed for the
    // envelope, so the pages run on a second one. It refers to the local pages_server, which is
    // why main joins it before returning.
    pages_thread = std::thread([&pages_server] { pages_server->Serve(); });
  }
  // Holds the main thread for the life of the envelope server; the pages are shut down only after
  // it returns.
  server.Serve();
  if (pages_thread.joinable()) {
    // Stop has to come before join, which would otherwise wait for a Serve that nobody here has
    // told to end.
    pages_server->Stop();
    pages_thread.join();
  }
  return 0;
}
