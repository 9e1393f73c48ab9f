/*
 * Reads the configuration and the environment, runs the demo setup against the database and turns
 * the outcome into text and an exit code. A failed run gives 1; a fresh run and an organisation
 * configured before both give 0, so repeating the command after a success still exits with 0.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/logger/log.h"
#include "server/demo/demo.h"
#include "server/startup.h"

namespace server::demo {

namespace {

// An empty variable counts as unset, so TEMPLATE set to nothing still yields web/templates/.
std::string Environment(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::move(fallback);
}

}  // namespace

int Command() {
  Config config = LoadConfigOrDie();
  db::Pool pool = OpenPoolOrDie(config);
  Options options;
  options.general = config.general;
  options.templates = Environment("TEMPLATE", "web/templates/");
  options.storage_dir = Environment("STORAGE_DIR");
  // Run from the checkout, as scripts/run does.
  options.docx_file = Environment("TOLM_DEMO_DOCX", "deploy/demo/contract.docx");
  // The struct's own default is the fallback, read before it is overwritten.
  options.mail_domain = Environment("TOLM_DEMO_MAIL_DOMAIN", options.mail_domain);
  auto report = Run(pool, options);
  if (!report) {
    logger::Print(report.error().Text());
    return 1;
  }
  if (!report->applied) {
    logger::Stdout(fmt::format("demo: organisation {} has the demo configuration already; nothing changed",
                               report->organization_id));
    return 0;
  }
  logger::Stdout(fmt::format("demo: configuration made for organisation {}", report->organization_id));
  // Shown once: the passwords are kept nowhere else.
  std::printf("demo users (passwords shown once):\n");
  for (const auto& a : report->accounts)
    std::printf("  %-18s %s  %s\n", a.login.c_str(), a.password.c_str(), a.duty.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace server::demo
