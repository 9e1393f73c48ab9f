#include "controller/personal/personal.h"

#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/widgets/widgets.h"
#include "controller/widgets/widgets.h"
#include "lib/paginator/paginator.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/http/http.h"

namespace controller::personal {

namespace {

namespace tasks2 = components::personal_tasks::tasks2;

struct Pages {
  middleware::deps::Clients clients;
  lib::crypto::url::Scrambler ids;
  std::shared_ptr<const tasks2::Engine> tasks;
  std::shared_ptr<const components::widgets::Widgets> widgets;
};

// The request values "u", "s" and the paging query carry; "wfp" stays out of the links.
constexpr std::string_view kFilterTexts[] = {"st", "type", "doc", "q", "self", "overdue", "w"};
constexpr std::string_view kLinkValues[] = {"u", "s", "c", "st", "type", "doc", "q", "w", "self", "overdue"};

std::uint64_t Unsigned(const std::string& text) {
  if (text.empty() || text.size() > 20) return 0;
  std::uint64_t n = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

tmpl::Value TemplateOptions(const Pages& p, const lib::auth::User& user) {
  if (!p.tasks) return tmpl::List{};
  return tmpl::Value::From(p.tasks->TemplateOptions(user));
}

void Dashboard(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // The counters are the database's and the rest the services': both are asked at once.
  auto counting = std::async(std::launch::async, [&] { return widgets::Counters(p.widgets.get(), user); });
  tmpl::Value templates = tmpl::List{};
  if (p.clients.configurator)
    if (auto listed = p.clients.configurator->ListTemplates(user.OrganizationID, user.UserID, {}))
      templates = tmpl::Value::From(std::move(*listed));
  tmpl::Value alerts = tmpl::List{};
  tmpl::Value tasks = tmpl::List{};
  if (p.clients.personal_tasks) {
    alerts = tmpl::Value::From(p.clients.personal_tasks->CurrentAlerts(user).Result);
    tasks = tmpl::Value::From(p.clients.personal_tasks->GetUserTasks(user));
  }
  auto counters = counting.get();
  if (!counters) return middleware::render::Error(c, counters.error());
  tmpl::Context data = std::move(*counters);
  data.emplace("templates", std::move(templates));
  data.emplace("Alerts", std::move(alerts));
  data.emplace("Tasks", std::move(tasks));
  middleware::render::HTML(c, "personal/index.html", std::move(data));
}

void Subscription(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  std::vector<std::string> approvals;
  std::map<std::string, std::vector<std::string>> task_notices;
  if (p.clients.personal_tasks) {
    approvals = p.clients.personal_tasks->UserSmtpBusinessEventsList(user);
    task_notices = p.clients.personal_tasks->UserSmtpTasksList(user);
  }
  if (c.Request.IsPost()) {
    if (auto form = lib::vezede::ParseRequest(c.Request.HTTP)) {
      // Every field, the address's query ones too, is a notice kind; the service strips "[]".
      std::map<std::string, std::vector<std::string>> values;
      for (const auto* part : {&form->query, &form->body})
        for (const auto& [name, value] : part->Items()) values[name].push_back(value);
      std::vector<std::string> events;
      if (auto it = values.find("smtp_approval"); it != values.end()) {
        events = std::move(it->second);
        values.erase(it);
      }
      if (p.clients.personal_tasks)
        (void)p.clients.personal_tasks->SaveSubscription(std::move(values), std::move(events), user);
      http::Redirect(c.Writer(), c.Request.HTTP, "/personal/", 302);
      return;
    }
  }
  middleware::render::HTML(c, "personal/subscription.html",
                           tmpl::Context{{"taskTypes", TemplateOptions(p, user)},
                                         {"userSmtpTasksSubscribed", tmpl::Value::From(std::move(task_notices))},
                                         {"userSmtpApprovalsSubscribed", tmpl::Value::From(std::move(approvals))}});
}

void FollowersTasks(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  lib::vezede::Values values;
  if (auto form = lib::vezede::ParseRequest(c.Request.HTTP)) {
    for (const auto& [name, value] : form->body.Items()) values.Add(name, value);
    for (const auto& [name, value] : form->query.Items()) values.Add(name, value);
  }
  const std::uint64_t u = Unsigned(values.First("u"));
  const std::uint64_t s = Unsigned(values.First("s"));
  const std::string completed = values.First("c");
  const bool active = completed != "true" && completed != "True";
  const std::uint64_t page = lib::paginator::CurrentPage(c);

  tasks2::Filters filters;
  tmpl::Map filter_values;
  for (const auto name : kFilterTexts) {
    std::string text = values.First(name);
    filter_values.emplace(std::string(name), text);
    filters.emplace(std::string(name), std::move(text));
  }
  const std::uint64_t wfp = p.ids.DecryptURLUint(values.First("wfp")).value_or(0);
  filters.emplace("wfp", wfp);
  filter_values.emplace("wfp", wfp);

  if (!p.widgets) return middleware::render::Error(c, base::Error(base::Code::kUnavailable, "widgets: not started"));
  auto spans = p.widgets->Spans();
  if (!spans) return middleware::render::Error(c, spans.error());
  if (!p.tasks) return middleware::render::Error(c, base::Error(base::Code::kUnavailable, "tasks: not started"));
  auto listed = p.tasks->ListAllAvailable(user, filters, {.RowsLimit = kFollowersRows, .Current = page},
                                          spans->since_prev, spans->since_next);
  if (!listed) return middleware::render::Error(c, listed.error());

  lib::paginator::Values query;
  for (const auto name : kLinkValues) query[std::string(name)] = {values.First(name)};
  auto paginator = lib::paginator::NewPaginator(page, listed->Total, kFollowersRows, "/followers_tasks/", query);

  tmpl::List object_options;
  for (const auto& o : tasks2::ObjectOptions())
    object_options.emplace_back(tmpl::Map{{"Name", std::string(o.Name)}, {"Value", std::string(o.Value)}});

  middleware::render::HTML(c, "personal/followers_tasks.html",
                           tmpl::Context{{"tasks", tmpl::Value::From(std::move(listed->Tasks))},
                                         {"active", active},
                                         {"limit", kFollowersRows},
                                         {"userOpts", tmpl::List{}},
                                         {"subdivOpts", tmpl::List{}},
                                         {"uID", u},
                                         {"sdID", s},
                                         {"taskTypes", TemplateOptions(p, user)},
                                         {"taskObjects", std::move(object_options)},
                                         {"filterValues", std::move(filter_values)},
                                         {"allTasks", listed->All},
                                         {"paginator", tmpl::Value::From(std::move(paginator))}});
}

}  // namespace

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  auto pages = std::make_shared<const Pages>(
      Pages{.clients = deps.clients, .ids = deps.ids, .tasks = deps.tasks, .widgets = deps.widgets});
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); };
  };
  const std::string right(kFollowersRight);
  return {
      middleware::authentication::SignedIn(Methods::kGet, "/dashboard/", bind(Dashboard)),
      middleware::authentication::Page(Methods::kForm, "/personal/", right, bind(Subscription)),
      middleware::authentication::Page(Methods::kGet, "/followers_tasks/", right, bind(FollowersTasks)),
      middleware::authentication::Page(Methods::kGet, "/followers_tasks/page/:page/", right, bind(FollowersTasks)),
  };
}

}  // namespace controller::personal
