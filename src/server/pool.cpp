#include <filesystem>

#include "components/okpd2/okpd2.h"
#include "platform/db/migrate.h"
#include "platform/logger/log.h"
#include "server/seed/seed.h"
#include "services/integration/server.h"
#include "server/startup.h"

namespace server {

db::Pool OpenPoolOrDie(const Config& config) {
  auto conninfo = ConnectString(config.database);
  if (!conninfo) logger::Fatal(conninfo.error().Text());
  // Every connection may stay idle: with fewer, each burst of more than that many requests
  // closed connections only to open new ones (a server process each) moments later.
  auto pool = db::Pool::Open(*conninfo, kServerPool);
  if (!pool) logger::Fatal(pool.error().Text());
  if (auto ok = db::Ping(*pool); !ok) logger::Fatal(ok.error().Text());
  return std::move(*pool);
}

// tolm migrate [DIR]: applies the numbered SQL files of DIR (default db/migrations).
int Migrate(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : "db/migrations";
  Config config = LoadConfigOrDie();
  db::Pool pool = OpenPoolOrDie(config);
  auto applied = db::Migrate(pool, dir, [](std::string_view line) { logger::Stdout(line); });
  if (!applied) {
    logger::Print(applied.error().Text());
    return 1;
  }
  logger::Stdout(fmt::format("migrations applied: {}", *applied));
  return 0;
}

// tolm seed: the first organisation, its head subdivision and the administrator; idempotent.
int Seed() {
  Config config = LoadConfigOrDie();
  db::Pool pool = OpenPoolOrDie(config);
  auto options = seed::FromEnvironment(config.General("app-key"));
  options.classifiers_dir = "deploy/classifiers";  // run from the checkout, as scripts/run does
  auto report = seed::Run(pool, options);
  if (!report) {
    logger::Print(report.error().Text());
    return 1;
  }
  if (report->organization_created)
    logger::Stdout(fmt::format("seed: organisation {} created", report->organization_id));
  if (report->approval_templates_created > 0)
    logger::Stdout(fmt::format("seed: {} approval task templates created (their notice: {})",
                               report->approval_templates_created, seed::kApprovalMail));
  if (report->admin_created) logger::Stdout(fmt::format("seed: administrator \"{}\" created", report->admin_login));
  if (!report->generated_password.empty())
    logger::Stdout(fmt::format("seed: administrator password (shown once): {}", report->generated_password));
  return 0;
}

// tolm import-classifier okpd2|okved2 FILE: replaces the classifier's positions.
int ImportClassifier(int argc, char** argv) {
  Config config = LoadConfigOrDie();
  db::Pool pool = OpenPoolOrDie(config);
  return components::okpd2::ImportCommand(pool, argc, argv);
}

int ImportSchema(int argc, char** argv) {
  Config config = LoadConfigOrDie();
  db::Pool pool = OpenPoolOrDie(config);
  return services::integration::ImportSchemaCommand(pool, argc, argv);
}

}  // namespace server
