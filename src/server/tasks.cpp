#include "server/tasks.h"

#include <fmt/format.h>

#include <any>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/personal_tasks/tasks2/import.h"
#include "components/procedure/documents/documents.h"
#include "lib/mail_links/tag.h"
#include "platform/logger/log.h"
#include "services/sendmail/sendmail.h"

namespace server {

namespace tasks2 = components::personal_tasks::tasks2;

TaskEngine BuildTaskEngine(const Handles& h) {
  const middleware::deps::Clients& clients = h.deps->clients;
  tasks2::Engine::Handles e{
      .pool = *h.pool, .work_groups = h.work_groups, .firer = h.firer, .general = h.config.general};
  e.feed.emplace(*h.pool);
  e.log = h.event_log;
  e.conditions = h.conditions;
  if (const char* templates = std::getenv("TEMPLATE")) e.templates = templates;
  e.get_container = [containers = components::procedure::documents::Store(*h.pool)](std::uint64_t id) {
    // As the system: no user's rights narrow the read.
    return containers.GetContainer(id, lib::auth::User{});
  };
  for (const auto& [entity, client] : clients.document_entity_clients)
    e.document_clients[entity] = tasks2::DocumentClient{
        .GetObject = [client](std::uint64_t id, std::uint64_t user_id,
                              std::initializer_list<bool> flags) { return client->GetObject(id, user_id, flags); },
        .MoveObjectState = [client](const std::any& event,
                                    std::uint64_t id) { return client->MoveObjectState(event, id); }};
  if (auto passport = clients.passport)
    e.passport_users = [passport](
                           std::uint64_t organization,
                           const std::vector<std::uint64_t>& ids) -> base::Result<std::vector<tasks2::PassportUser>> {
      auto users = passport->GetUsers(organization, ids);
      if (!users) return std::unexpected(users.error());
      std::vector<tasks2::PassportUser> out;
      out.reserve(users->size());
      for (const auto& u : *users)
        out.push_back({.UserID = u.UserID,
                       .OrganizationID = u.OrganizationID,
                       .SubdivisionID = u.SubdivisionID,
                       .Login = u.Login,
                       .Email = u.Email,
                       .UserFirstname = u.UserFirstname,
                       .UserLastname = u.UserLastname,
                       .UserMiddlename = u.UserMiddlename,
                       .UserJobTitle = u.UserJobTitle,
                       .UserPhone = u.UserPhone,
                       .IsAdmin = u.IsAdmin,
                       .TimezoneID = u.TimezoneID,
                       .ChangerID = u.ChangerID});
      return out;
    };
  if (auto calendar = clients.calendar)
    e.add_workdays = [calendar](std::uint64_t days, const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
      auto [date, ok] = calendar->AddWorkdaysPreserveTime(days, at);
      if (!ok) return std::unexpected(ok.error());
      return date;
    };
  auto mail = std::make_shared<const services::sendmail::Client>(h.provider->RedisMQ(services::sendmail::kQueue));
  e.send_mail = [mail](const std::vector<std::string>& to, std::string_view subject, std::string body, bool is_html,
                       std::string_view type) { return mail->Send(to, subject, std::move(body), is_html, type); };
  if (auto contract = clients.contract)
    e.contract_tree = [contract](std::uint64_t organization, std::uint64_t id, std::string_view node) {
      return contract->Tree(organization, id, node);
    };
  if (auto storage = clients.storage)
    e.object_files = [storage](std::string_view kind, std::uint64_t id, std::uint64_t rows, std::uint64_t page) {
      return storage->GetAllObjectFiles(kind, id, rows, page);
    };
  if (auto procedure = clients.procedure)
    e.procedure_lots = [procedure](std::uint64_t id, std::uint64_t user) { return procedure->GetLotList(id, user); };
  e.mail_tags = [sources = lib::mail_links::TagSources{.signer = h.deps->mail_links,
                                                       .public_url = h.deps->settings.public_url,
                                                       .ids = h.deps->ids}](tmpl::Set& set) {
    lib::mail_links::RegisterTag(set, sources);
  };
  auto engine = tasks2::Engine::New(std::move(e));
  if (!engine) logger::Fatal(engine.error().Text());
  return *engine;
}

controller::configurator::tasks::ListTemplates TaskTemplates(TaskEngine engine) {
  if (!engine) return {};
  namespace page = controller::configurator::tasks;
  return [engine](const lib::auth::User& user) -> base::Result<std::vector<page::TaskTemplate>> {
    auto templates = engine->ListTemplates(user);
    if (!templates) return std::unexpected(templates.error());
    std::vector<page::TaskTemplate> out;
    out.reserve(templates->size());
    for (auto& t : *templates) {
      const tasks2::TaskMeta& m = t.MetaInfo;
      out.push_back({.ID = t.ID,
                     .Title = std::move(t.Title),
                     .Event = std::move(t.Event),
                     .MetaInfo = {.DocContainerTypeIDs = m.ApplyToContainers,
                                  .TaskObject = m.TaskObject,
                                  .TaskObjectID = m.TaskObjectID,
                                  .Visibility = m.Visibility,
                                  .Access = m.Access,
                                  .ManualCloseRestrict = m.ManualCloseRestrict,
                                  .ManualCancelRestrict = m.ManualCancelRestrict},
                     .IsDeleted = t.IsDeleted});
    }
    return out;
  };
}

int TaskTemplatesCommand(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr, "usage: tolm task-templates import ORG FILE\n");
    return 2;
  };
  if (argc != 4 || std::string_view(argv[1]) != "import") return usage();
  auto organization = tasks2::ParseOrganization(argv[2]);
  if (!organization) return usage();
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "task-templates: cannot read %s\n", argv[3]);
    return 1;
  }
  std::string text;
  text.resize(tasks2::kMaxTemplateFile + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  Config config = LoadConfigOrDie();
  db::Pool pool = OpenPoolOrDie(config);
  const components::event_lib::Conditions catalogue;
  auto loaded = tasks2::ImportTemplates(pool, *organization, text, catalogue);
  if (!loaded) {
    std::fprintf(stderr, "task-templates: %s; nothing was loaded\n", loaded.error().Text().c_str());
    return 1;
  }
  logger::Stdout(fmt::format("task-templates: {} templates loaded for organisation {}", *loaded, *organization));
  return 0;
}

}  // namespace server
