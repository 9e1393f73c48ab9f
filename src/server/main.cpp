/*
 * Picks a subcommand from the first argument, serving when there is none, and returns that
 * command's result as the exit code.
 */
#include "server/main.h"

#include <cstdio>
#include <string_view>

#include "server/demo/demo.h"
#include "server/startup.h"
#include "server/tasks.h"
#include "server/workgroups.h"

namespace server {

int Main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "serve";
  if (command == "serve") return Serve();
  // Shifting by one makes the command name argv[0]: "tolm migrate sql" arrives as argc 2 with
  // argv[1] "sql".
  if (command == "migrate") return Migrate(argc - 1, argv + 1);
  if (command == "seed") return Seed();
  if (command == "demo") return demo::Command();
  if (command == "import-classifier") return ImportClassifier(argc - 1, argv + 1);
  if (command == "import-schema") return ImportSchema(argc - 1, argv + 1);
  if (command == "workgroups") return WorkGroupsCommand(argc - 1, argv + 1);
  if (command == "task-templates") return TaskTemplatesCommand(argc - 1, argv + 1);
  std::fprintf(stderr,
               "usage: tolm [serve | migrate [DIR] | seed | demo | import-classifier okpd2|okved2 FILE | "
               "import-schema ORG NAME FILE | workgroups sweep [--simulate] | task-templates import ORG FILE]\n");
  // An unknown command gets the usage text and exit code 2.
  return 2;
}

}  // namespace server
