#include "controller/configurator/counteragents/counteragents.h"

#include <charconv>
#include <system_error>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "controller/configurator/counteragents/form.h"
#include "controller/configurator/handlers/handlers.h"
#include "diverere/tools/tools.h"
#include "lib/jvezede/jvezede.h"
#include "lib/paginator/paginator.h"
#include "lib/static/static.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "services/counteragent/client.h"

namespace controller::configurator::counteragents {

namespace {

namespace types = services::counteragent::types;
using middleware::render::Public;

// Rows of a register page when the query does not say; tasks the register shows.
constexpr std::uint64_t kDefaultRows = 10;
constexpr std::uint64_t kShownTasks = 10;

// The queued import's answer: the page to open next.
struct ImportQueued {
  std::string Redirect;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ImportQueued;
    return record::Describe(TOLM_FIELD(Redirect).Json("redirect"));
  }
};

// A category of small and medium business as the pages name it.
struct Category {
  std::uint64_t ID = 0;
  std::string Value;  // the id as the filter's query value compares
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Category;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Value), TOLM_FIELD(Name));
  }
};

std::vector<Category> Categories() {
  return {{1, "1", "Малый бизнес"}, {2, "2", "Средний бизнес"}, {3, "3", "Не субъект МСП"}};
}

std::string CategoryName(std::uint64_t id) {
  for (auto& c : Categories())
    if (c.ID == id) return std::move(c.Name);
  return "N/A";
}

std::string NameOrEmpty(std::optional<std::string_view> name) { return name ? std::string(*name) : std::string(); }

// What the handlers work with besides the request and its user.
struct Pages {
  std::shared_ptr<const services::counteragent::Client> client;
  std::shared_ptr<const Exchange> exchange;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  lib::auth::AccessCheckerFunc rights = nullptr;

  // The id in a route parameter; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c, std::string_view param) const {
    return ids.DecryptURLUint(c.Request.Param(param)).value_or(0);
  }
};

// A whole unsigned decimal number, nothing else.
std::optional<std::uint64_t> Decimal(std::string_view text) {
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::string query = c.Request.Get("q"), smb = c.Request.Get("s"), rows = c.Request.Get("l");
  const std::uint64_t smb_id = Decimal(smb).value_or(0), limit = Decimal(rows).value_or(kDefaultRows);
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  auto answer = pages.client->GetCounteragentsPaginator(user.OrganizationID, page, limit, smb_id, query);
  if (!answer) return middleware::render::Error(c, answer.error());

  // Without the task list the register still shows.
  tmpl::Value tasks;
  auto loaded = pages.exchange->GetTasksPaginator(
      user.OrganizationID, 1, kShownTasks, {std::string(kImportCounteragents), std::string(kReplyCounteragents)});
  if (loaded) tasks = tmpl::Value(std::move(loaded->Tasks));

  // Every page link keeps the search, the page size and the filter as they were given.
  lib::paginator::Values kept;
  for (const auto& [name, value] : c.Request.HTTP.QueryValues())
    if ((name == "q" || name == "l" || name == "s") && !kept.contains(name)) kept[name] = {value};
  auto pager = lib::paginator::NewPaginator(page, answer->Total, limit, kBasePath, kept);

  middleware::render::HTML(c, "configurator/counteragents/index.html",
                           {{"counteragents", tmpl::Value(std::move(answer->Counteragents.Items))},
                            {"query", tmpl::Value(query)},
                            {"smbID", tmpl::Value(smb)},
                            {"limit", tmpl::Value(static_cast<std::int64_t>(limit))},
                            {"paginator", tmpl::Value(std::move(pager))},
                            {"tasks", std::move(tasks)},
                            {"categories", tmpl::Value(Categories())}});
}

void View(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto counteragent = pages.client->GetCounteragent(user.OrganizationID, pages.ID(c, "CounteragentID"));
  if (!counteragent) return middleware::render::Error(c, counteragent.error());
  const auto legal_form = static_cast<std::int64_t>(counteragent->LegalFormID);
  const auto property = static_cast<std::int64_t>(counteragent->ConfigurationPropertyID);
  const auto timezone = static_cast<std::int64_t>(counteragent->TimezoneID);
  std::string category = CategoryName(counteragent->SmallMediumBusinessesID);
  std::string registered =
      counteragent->DateOfRegistration.IsZero() ? std::string() : counteragent->DateOfRegistration.Format("02.01.2006");
  middleware::render::HTML(
      c, "configurator/counteragents/view.html",
      {{"counteragent", tmpl::Value(std::move(*counteragent))},
       {"legalForm", tmpl::Value(NameOrEmpty(lib::static_::LegalFormName(legal_form)))},
       {"configurationProperty", tmpl::Value(NameOrEmpty(lib::static_::ConfigurationPropertyName(property)))},
       {"timezone", tmpl::Value(NameOrEmpty(lib::static_::TimeZoneName(timezone)))},
       {"category", tmpl::Value(std::move(category))},
       {"registered", tmpl::Value(std::move(registered))}});
}

// Sets the message of a value holding U+0000 on the field posted under each input (a list
// field posts under its name and "["); true when one was set.
bool MarkNul(lib::vezede::Vezede& form, const std::vector<std::string>& inputs) {
  bool marked = false;
  for (auto& [name, field] : form.Fields())
    for (const auto& input : inputs)
      if (input.starts_with(field.HashName) &&
          (input.size() == field.HashName.size() || input[field.HashName.size()] == '[')) {
        field.Error = std::string(checks::kNulMessage);
        marked = true;
      }
  return marked;
}

// The add or edit form over the record: shown on GET; on POST parsed and checked, then
// saved, or shown again with the posted values and the messages.
void ServeForm(diverere::Context& c, const lib::auth::User& user, const Pages& pages, types::Counteragent& record,
               bool add) {
  auto form = BindCounteragent(record, pages.binder, user.SessionID);
  if (c.Request.IsPost()) {
    if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) {
      // A value holding U+0000 stops the reader: its field gets the message and the form
      // comes back with what was stored.
      const auto nul = checks::NulInputs(c.Request.HTTP);
      if (!MarkNul(form, nul)) return middleware::render::Error(c, parsed.error());
    } else if (form.IsValid()) {
      base::Result<> saved;
      if (add) {
        auto id = pages.client->AddCounteragent(record);
        if (!id) saved = std::unexpected(id.error());
      } else {
        record.ChangerID = user.UserID;
        saved = pages.client->UpdateCounteragent(record);
      }
      if (!saved) return middleware::render::Error(c, saved.error());
      return diverere::tools::Redirect(c, kBasePath, 302);
    }
  }
  middleware::render::HTML(c, add ? "configurator/counteragents/add.html" : "configurator/counteragents/edit.html",
                           {{"fields", tmpl::Value::Ref(form.Fields())},
                            {"categories", tmpl::Value(Categories())},
                            {"legalForms", tmpl::Value(lib::static_::LegalForms())},
                            {"configurationsProperty", tmpl::Value(lib::static_::ConfigurationsProperty())},
                            {"timeZones", tmpl::Value(lib::static_::TimeZones())}});
}

void Add(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  types::Counteragent record;
  record.OrganizationID = user.OrganizationID;
  record.ChangerID = user.UserID;
  record.Resident = true;
  record.Phones.Items.emplace_back();  // the empty form starts with one phone row
  ServeForm(c, user, pages, record, true);
}

void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto record = pages.client->GetCounteragent(user.OrganizationID, pages.ID(c, "CounteragentID"));
  if (!record) return middleware::render::Error(c, record.error());
  ServeForm(c, user, pages, *record, false);
}

// The row is one-click: the framework refused a request from another site before this runs.
void Delete(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto done = pages.client->DeleteCounteragent(user.OrganizationID, pages.ID(c, "CounteragentID"), user.UserID);
  if (!done) return middleware::render::Error(c, done.error());
  diverere::tools::Redirect(c, kBasePath, 302);
}

void Options(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t selected = Decimal(c.Request.Get("v")).value_or(0);
  auto options = pages.client->GetElementOptions(user.OrganizationID, selected, c.Request.Get("q"));
  if (!options)
    return middleware::render::JSON(
        c, lib::jvezede::ErrorReply{.Error = std::string(kLoadFailed), .Debug = Public(c, options.error()).Text()});
  middleware::render::JSON(c, *options);
}

// Open to anyone at the route: only administrators pass the check of a label the catalogue
// does not hold, and a request with nobody signed in gets the same refusal.
void Import(diverere::Context& c, const Pages& pages) {
  auto signed_in = middleware::authentication::CurrentUser(c);
  const lib::auth::User user = signed_in ? *signed_in : lib::auth::User{};
  auto refuse = [&](std::string_view message, std::string debug = {}) {
    middleware::render::JSON(c, lib::jvezede::ErrorReply{.Error = std::string(message), .Debug = std::move(debug)});
  };
  if (!user.IsAuth() || !user.HasAccess(pages.rights, kImportRight)) return refuse(kNoRight);
  auto queued = pages.exchange->CreateImportCounteragentsTask(user.OrganizationID, user.UserID);
  if (!queued) {
    if (queued.error().code() == base::Code::kConflict) return refuse(kImportWaits);
    return refuse(kImportFailed, Public(c, queued.error()).Text());
  }
  middleware::render::JSON(c, ImportQueued{.Redirect = std::string(kBasePath)});
}

void Sync(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t external_id = pages.ID(c, "ExternalID");
  // A counteragent made here has no exchange id: there is nothing to import again.
  if (external_id == 0)
    return middleware::render::Error(c, base::Error(base::Code::kInvalid, "no exchange id to import"));
  auto queued = pages.exchange->CreateImportCounteragentTask(user.OrganizationID, external_id, user.UserID);
  if (!queued) return middleware::render::Error(c, queued.error());
  diverere::tools::Redirect(c, kBasePath, 302);
}

// A log that cannot be read is no error for the browser: it gets no lines.
void TaskLogs(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  std::vector<Log> lines;
  if (const std::uint64_t task = pages.ID(c, "taskId"); task != 0 && user.OrganizationID != 0) {
    auto logs = pages.exchange->GetTaskLogs(user.OrganizationID, task);
    if (logs) lines = ReadableLogs(std::move(*logs));
  }
  middleware::render::JSON(c, lines);
}

}  // namespace

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, std::shared_ptr<const Exchange> exchange) {
  using diverere::Methods;
  using middleware::authentication::JSON;
  using middleware::authentication::Page;
  auto pages = std::make_shared<const Pages>(Pages{.client = deps.clients.counteragent,
                                                   .exchange = std::move(exchange),
                                                   .ids = deps.ids,
                                                   .binder = deps.binder,
                                                   .rights = deps.rights});
  auto bind = handlers::Bind(pages);
  const std::string base(kBasePath);
  return {
      Page(Methods::kGet, base, std::string(kRight), bind(Index)),
      Page(Methods::kGet, base + "page/:page/", std::string(kRight), bind(Index)),
      Page(Methods::kGet, base + "view/:CounteragentID/", std::string(kRight), bind(View)),
      Page(Methods::kGet, base + "delete/:CounteragentID/", std::string(kDeleteRight), bind(Delete)).OneClick(),
      Page(Methods::kForm, base + "add/", std::string(kEditRight), bind(Add)),
      Page(Methods::kForm, base + "edit/:CounteragentID/", std::string(kEditRight), bind(Edit)),
      middleware::authentication::SignedIn(Methods::kGet, base + "options/", bind(Options)),
      middleware::authentication::Public(Methods::kGet, base + "import/",
                                         [pages](diverere::Context& c) { Import(c, *pages); })
          .OneClick(),
      JSON(Methods::kGet, base + "import_logs/:taskId/", std::string(kRight), bind(TaskLogs)),
      Page(Methods::kGet, base + "sync/:ExternalID/", std::string(kRight), bind(Sync)).OneClick(),
  };
}

}  // namespace controller::configurator::counteragents
