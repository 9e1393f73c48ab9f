/*
 * Serves one GET page listing the task templates of the signed-in user's organisation. Routes
 * builds the Pages bundle once and its handler keeps it; each request calls the supplied list
 * function and turns every template into a Row that pairs it with a sample task. The rows of one
 * request share a single Lookups, which Row's Call methods use to turn ids into names. A failed
 * list call ends in an error page, while a failed name lookup is logged and shows the ids in
 * decimal.
 */
#include "controller/configurator/tasks/tasks.h"

#include <string>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::configurator::tasks {

namespace {

namespace render = middleware::render;
using diverere::Methods;

std::vector<std::string> Decimal(const std::vector<std::uint64_t>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (auto id : ids) out.push_back(std::to_string(id));
  return out;
}

// The shared fallback of the lookups: a service that does not answer costs the page its names, not
// its rows.
std::vector<std::string> Failed(std::string_view call, const base::Error& e, const std::vector<std::uint64_t>& ids) {
  logger::Printf("configurator/tasks: {}: {}", call, e.Text());
  return Decimal(ids);
}

// The ids of a template argument: a list of numbers; anything else has none.
std::vector<std::uint64_t> IdsOf(const tmpl::Value& v) {
  std::vector<std::uint64_t> out;
  if (!v.IsList() && !v.IsJson()) return out;
  for (std::size_t i = 0; i < v.Len(); ++i) {
    // Negative numbers are dropped because the cast would turn -1 into 18446744073709551615; 0 is
    // kept.
    const std::int64_t id = v.Index(static_cast<std::int64_t>(i)).Int();
    if (id >= 0) out.push_back(static_cast<std::uint64_t>(id));
  }
  return out;
}

const tmpl::Value& Arg(const tmpl::List& args, std::size_t i) {
  // Static, because the function returns a reference and a local value would be gone by the time
  // the caller reads it. A missing argument thus reads as nil, from which IdsOf makes an empty
  // list.
  static const tmpl::Value nil;
  return i < args.size() ? args[i] : nil;
}

struct EventName {
  std::string Label;
  std::string Alias;

  template <class = void>
  static constexpr auto Fields() {
    using Self = EventName;
    return record::Describe(TOLM_FIELD(Label), TOLM_FIELD(Alias));
  }
};

tmpl::Value EventNames() {
  std::map<std::string, EventName> out;
  for (const auto& [alias, e] : components::event_lib::Events()) out.emplace(alias, EventName{e.Label, e.Alias});
  return tmpl::Value::From(std::move(out));
}

struct Pages {
  std::shared_ptr<const services::configurator::Client> configurator;
  ListTemplates list;
  tmpl::Value events;
};

void List(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // Calling an empty std::function throws, so a missing task engine is answered here as
  // unavailable.
  if (!p.list) return render::Error(c, base::Error(base::Code::kUnavailable, "task engine is not served"));
  auto templates = p.list(user);
  if (!templates) return render::Error(c, templates.error());
  auto lookups = std::make_shared<const Lookups>(p.configurator, user);
  std::vector<Row> rows;
  rows.reserve(templates->size());
  for (auto& t : *templates) {
    // The settings are copied before the next line moves the template away; swapping the two lines
    // would leave the sample task with moved-from settings.
    Task2 task{.TmplID = t.ID, .MetaInfo = t.MetaInfo, .RightsMatrix = {}};
    rows.push_back(Row{.Template = std::move(t), .Task = std::move(task), .lookups = lookups});
  }
  render::HTML(c, "configurator/tasks/index.html",
               {{"task_templates", tmpl::Value::From(std::move(rows))}, {"eventNames", p.events}});
}

}  // namespace

std::vector<std::string> Lookups::GetContainers(const std::vector<std::uint64_t>& ids) const {
  if (!configurator_) return Failed("DocContainerNames", base::Error(base::Code::kUnavailable, "no client"), ids);
  auto names = configurator_->DocContainerNames(user_, ids);
  if (!names) return Failed("DocContainerNames", names.error(), ids);
  return std::move(*names);
}

std::vector<std::string> Lookups::GetTemplates(std::string_view kind, const std::vector<std::uint64_t>& ids) const {
  enum class Source { kNone, kDemand, kContract, kProcedure };
  Source source = Source::kNone;
  if (kind == "demand") source = Source::kDemand;
  if (kind == "contract") source = Source::kContract;
  if (kind == "gpz" || kind == "gpz_item" || kind == "procedure" || kind == "procedure_lot")
    source = Source::kProcedure;
  // An unknown kind returns before the client is looked at, so it gives no names and logs nothing,
  // even without a client.
  if (source == Source::kNone) return {};
  if (!configurator_) return Failed("templates", base::Error(base::Code::kUnavailable, "no client"), ids);
  base::Result<std::vector<services::configurator::Template>> types =
      source == Source::kDemand     ? configurator_->ListDemandTemplates(user_.OrganizationID, user_.UserID, {})
      : source == Source::kContract ? configurator_->ListContractTemplates(user_.OrganizationID)
                                    : configurator_->ListTemplates(user_.OrganizationID, user_.UserID, {});
  if (!types) return Failed("templates", types.error(), ids);
  std::vector<std::string> out;
  // The ids drive the outer loop. With ids 7, 3, 7 and types 3 "A" and 7 "B" the answer is B, A,
  // B; an id without a type is skipped, so the result can be shorter than the ids.
  for (auto id : ids)
    for (const auto& t : *types)
      if (t.Id == id) out.push_back(t.Name);
  return out;
}

std::vector<std::string> Lookups::GetRoleNames(const std::vector<std::uint64_t>& ids) const {
  if (!configurator_) return Failed("RolesAll", base::Error(base::Code::kUnavailable, "no client"), ids);
  auto roles = configurator_->RolesAll(user_.OrganizationID);
  if (!roles) return Failed("RolesAll", roles.error(), ids);
  std::vector<std::string> out;
  // Here the roles drive the outer loop: ids 5, 2, 5 against roles listed as 2, 5 give the name of
  // 2 once, then that of 5 twice.
  for (const auto& r : roles->Roles)
    for (auto id : ids)
      if (r.RoleID == id) out.push_back(r.RoleName);
  return out;
}

// A row without lookups answers an empty list, as do the two methods below.
tmpl::Value Row::CallContainers(const tmpl::List& args) const {
  return tmpl::Value::From(lookups ? lookups->GetContainers(IdsOf(Arg(args, 0))) : std::vector<std::string>{});
}

tmpl::Value Row::CallTemplates(const tmpl::List& args) const {
  const tmpl::Value& kind = Arg(args, 0);
  return tmpl::Value::From(lookups ? lookups->GetTemplates(kind.Str(), IdsOf(Arg(args, 1)))
                                   : std::vector<std::string>{});
}

tmpl::Value Row::CallRoleNames(const tmpl::List& args) const {
  return tmpl::Value::From(lookups ? lookups->GetRoleNames(IdsOf(Arg(args, 0))) : std::vector<std::string>{});
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, ListTemplates list) {
  // The event names are read here, once, and not again per request. The handler's copy of the
  // shared pointer keeps the bundle alive as long as the route.
  auto pages = std::make_shared<const Pages>(
      Pages{.configurator = deps.clients.configurator, .list = std::move(list), .events = EventNames()});
  return {middleware::authentication::Page(
      Methods::kGet, "/configurator/tasks/", std::string(kRight),
      [pages](diverere::Context& c, const lib::auth::User& u) { List(c, u, *pages); })};
}

}  // namespace controller::configurator::tasks
