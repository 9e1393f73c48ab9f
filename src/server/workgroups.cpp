#include "server/workgroups.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "lib/business_events/business_events.h"
#include "lib/business_events/delayed.h"
#include "lib/discovery/resource/resource.h"
#include "platform/logger/log.h"
#include "server/startup.h"

namespace server {

services::approval_object::WorkGroupUsers ApprovalWorkGroup(WorkGroups store) {
  if (!store) return {};  // unset: the hook says work groups are not served
  return [store = std::move(store)](
             std::string_view kind, std::uint64_t id,
             std::uint64_t role) -> base::Result<std::vector<services::approval_object::WorkGroupOption>> {
    std::vector<services::approval_object::WorkGroupOption> out;
    for (auto& o : store->DocumentWGUsersOptionsByRoles(kind, id, {static_cast<std::int64_t>(role)}))
      out.push_back({.Value = std::move(o.Value), .Name = std::move(o.Name)});
    return out;
  };
}

services::configurator::AppendByRefs ConfiguratorAppendByRefs(WorkGroups store) {
  if (!store) return {};  // unset: the hook says work groups are not served
  return [store = std::move(store)](const services::configurator::UpdateProcedureWorkGroupByGpzParams& p) {
    return store->AppendByRefs(p.Source, p.Target, p.SourceIDs, p.TargetID, p.TemplateID, p.User);
  };
}

services::demands::AppendByRefs DemandsAppendByRefs(WorkGroups store) {
  if (!store) return {};  // unset: the hook says work groups are not served
  return [store = std::move(store)](std::string_view source_kind, std::string_view target_kind,
                                    const std::vector<std::uint64_t>& source_ids, std::uint64_t target_id,
                                    std::uint64_t target_template_id, const lib::auth::User& user) {
    return store->AppendByRefs(source_kind, target_kind, source_ids, target_id, target_template_id, user);
  };
}

controller::contracts::WorkGroups ContractWorkGroups(WorkGroups store) {
  if (!store) return {};
  return {.AppendByRefs = ConfiguratorAppendByRefs(std::move(store))};
}

decltype(services::docx::Sources::workgroup) DocxWorkGroup(WorkGroups store) {
  if (!store) return {};  // unset: the hook says work groups are not served
  return [store = std::move(store)](std::string_view entity, std::uint64_t id) -> base::Result<tmpl::Value> {
    auto wg = store->DocumentWorkGroup(entity, id);
    if (!wg) return std::unexpected(wg.error());
    return wg->ToValue();
  };
}

decltype(services::docx::ContextSources::workgroup_users) DocxWorkGroupUsers(WorkGroups store) {
  if (!store) return {};  // unset: the hook says work groups are not served
  return [store = std::move(store)](
             std::string_view object, std::uint64_t id,
             const std::vector<std::int64_t>& roles) -> base::Result<std::vector<lib::jvezede::Options>> {
    return store->DocumentWGUsersOptionsByRoles(object, id, roles);
  };
}

int WorkGroupsCommand(int argc, char** argv) {
  const bool sweep = argc > 1 && std::string_view(argv[1]) == "sweep";
  const bool simulate = argc > 2 && std::string_view(argv[2]) == "--simulate";
  if (!sweep || argc > 3 || (argc == 3 && !simulate)) {
    std::fprintf(stderr, "usage: tolm workgroups sweep [--simulate]\n");
    return 2;
  }
  Config config = LoadConfigOrDie();
  db::Pool pool = OpenPoolOrDie(config);
  auto provider =
      lib::discovery::resource::Provider::FromConfigFile(std::getenv("CONFIG") ? std::getenv("CONFIG") : "");
  if (!provider) logger::Fatal(provider.error().Text());
  auto executor = std::make_shared<lib::business_events::DelayedExecutor>();
  auto firer =
      lib::business_events::Firer::New((*provider)->RedisMQ("business-events"), executor, std::chrono::milliseconds(0));
  components::workgroup::Store store({.pool = pool, .firer = firer, .log = components::event_log::Store(pool)});
  lib::auth::User system;  // user 0: the system acts
  auto report = store.CleanDoubleUsersInWGs(simulate, system);
  // The events of the saves are put before the process ends.
  for (int i = 0; i < 600 && executor->Pending() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  logger::Stdout(fmt::format("workgroups sweep: {} corrected, {} changed meanwhile and left{}", report.corrected,
                             report.skipped, simulate ? " (simulated: nothing saved)" : ""));
  return report.complete ? 0 : 1;
}

}  // namespace server
