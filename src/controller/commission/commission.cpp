/*
 * Builds the commission pages of a procedure and the route table that leads to them. Handlers
 * share one constant Pages object holding the service clients, the id unscrambler and the log.
 * They load the procedure, check the user's right on it, work with the commission service, and
 * then render a template or redirect to the session card. The helpers in the detail namespace,
 * such as the reading of the current session and the error replies, also serve the settings
 * handlers. Sessions that do not exist are told apart from real failures by the error's code and
 * text together.
 */
#include "controller/commission/commission.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "controller/commission/pages.h"
#include "diverere/tools/tools.h"
#include "lib/procedure/xlinks/xlinks.h"
#include "lib/references/xrefs.h"
#include "lib/sql/sqltypes.h"
#include "lib/vezede/value.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::commission {

namespace {

namespace render = middleware::render;
using lib::commission::Session;
using lib::procedure::ApprovalEntity;

constexpr std::string_view kLogTag = "ЗаседанияКомиссий";

// A form value printed as text: a text as it is, nothing for anything else.
std::string Text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Index and Archive call this while the procedure is still whole, because they move it into the
// template values afterwards. The fields set here come straight from the procedure, and Fill then
// works from its meta information with the id scrambler.
lib::procedure::xlinks::XProcLinks XLinks(const ApprovalEntity& procedure, const detail::Pages& p) {
  lib::procedure::xlinks::XProcLinks links{.GpzId = procedure.Gpz_item_id,
                                           .ProcNumber = procedure.Entity_number,
                                           .GpzNumber = procedure.GpzNumber,
                                           .GpzPosNumber = std::to_string(procedure.GpzPosNumber)};
  links.Fill(procedure.Meta_info, p.ids);
  return links;
}

// The object name is empty when the stored value is not a text. The type name is taken from the
// label of the meta entry, not from its value, and stays empty when there is no such entry.
lib::references::XRefs XRefs(const ApprovalEntity& procedure) {
  lib::references::XRefs refs{.Type = "procedure",
                              .Id = procedure.ProcId,
                              .Number = procedure.ProcNumber,
                              .Name = Text(procedure.Meta_info.ValueOf("tender_object")),
                              .TypeName = {}};
  if (const auto it = procedure.Meta_info.find("procedure_type_name"); it != procedure.Meta_info.end())
    refs.TypeName = Text(it->second.Label);
  return refs;
}

// The procedure id goes into the links as the text received in the address, so it is not
// unscrambled and scrambled again. The active argument is the address of the menu entry to mark.
lib::procedure::Actions Links(const diverere::Context& c, const ApprovalEntity& procedure, std::string_view active) {
  return lib::procedure::PrepareLinks(procedure.LinksSlice, {{"procedureId", c.Request.Param("ProcedureID")}}, active);
}

// Serves both the session card and the view of one archived session. A SessionID in the path
// selects the archive branch; without it the procedure's current session is read.
void Index(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  const std::uint64_t procedure_id = p.ProcedureID(c);
  const std::string session_text = c.Request.Param("SessionID");
  const bool archive = !session_text.empty();
  // A session text that does not unscramble is looked up as id 0.
  base::Result<Session> read = archive
                                   ? p.commission->GetSessionById(user, p.ids.DecryptURLUint(session_text).value_or(0))
                                   : p.commission->GetCurrentSession(user, procedure_id);
  // Stays empty when there is no such row, so the card is still rendered for a procedure without a
  // session. Other read failures end the request below.
  Session session;
  if (read) {
    session = std::move(*read);
  } else if (!detail::IsNoRows(read.error())) {
    return render::Error(c, read.error());
  }
  // A closed session is shown only under its own procedure's address.
  if (archive && session.SessionID != 0 && session.ProcedureID != procedure_id)
    return render::Error(c, base::Error(base::Code::kNotFound, "NOT_FOUND"));
  auto procedure = p.Procedure(c, user);
  if (!procedure) return render::Error(c, procedure.error());
  // The session has been read by now, but nothing of it is rendered before this right is
  // confirmed.
  if (!procedure->HasAccess(detail::kSessionView)) return detail::Forbidden(c);
  auto links = Links(c, *procedure, c.Request.HTTP.path);
  auto lots = p.procedures->GetLotList(procedure_id, user.UserID);
  if (!lots) return render::Error(c, lots.error());
  // These values are computed before the template map is built, because the session is moved into
  // it there.
  const bool ready = session.CheckList.Ready();
  const bool votes_ready = detail::VotesReady(session);
  std::string form = detail::SessionFormTitle(session);
  // Dates as the settings form shows them; none is empty.
  auto date = [](const lib::sql::Date& d) {
    return d == lib::sql::Date{} ? std::string() : lib::vezede::TextForm(d.At());
  };
  // An unset date is passed as an empty text, so the template gets both keys in any case.
  nlohmann::json dates = {{"start", date(session.DateStart)}, {"till", date(session.DateTill)}};
  // The list travels in its column's own form; the template reads its items.
  auto check_list = session.CheckList.Items;
  p.Log(user, procedure->ProcId, "Просмотр текущего заседания комиссии");
  auto xlinks = XLinks(*procedure, p);
  auto xrefs = XRefs(*procedure);
  // The procedure, the session and the lots are given up to the template here. Anything derived
  // from them has to be computed above this call, as the links, the form title and the two ready
  // flags are.
  render::HTML(c, "procedure/commission/index.html",
               {{"sessionForm", tmpl::Value(std::move(form))},
                {"dates", tmpl::Value::From(std::move(dates))},
                {"checkList", tmpl::Value::From(std::move(check_list))},
                {"session", tmpl::Value::From(std::move(session))},
                {"procedure", tmpl::Value::From(std::move(*procedure))},
                {"procId", tmpl::Value(c.Request.Param("ProcedureID"))},
                {"xlinks", tmpl::Value::From(std::move(xlinks))},
                {"xrefs", tmpl::Value::From(std::move(xrefs))},
                {"links", tmpl::Value::From(std::move(links))},
                {"sessionReady", tmpl::Value(ready)},
                {"lots", tmpl::Value::From(std::move(*lots))},
                {"archive", tmpl::Value(archive)},
                {"sessionVotesReady", tmpl::Value(votes_ready)}});
}

// Lists the closed sessions of the procedure. The right is checked before the sessions are read,
// and having none gives an empty list and not an error page.
void Archive(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto procedure = p.Procedure(c, user);
  if (!procedure) return render::Error(c, procedure.error());
  if (!procedure->HasAccess(detail::kSessionArchive)) return detail::Forbidden(c);
  std::vector<Session> sessions;
  if (auto read = p.commission->GetInactiveSessions(user, p.ProcedureID(c))) {
    sessions = std::move(*read);
  } else if (!detail::IsNoRows(read.error())) {
    return render::Error(c, read.error());
  }
  const std::string text = c.Request.Param("ProcedureID");
  // The active address is the procedure's card and not the archive page itself, unlike in Index,
  // which passes the path of the request.
  auto links = Links(c, *procedure, "/sessions/" + text + "/");
  auto xlinks = XLinks(*procedure, p);
  auto xrefs = XRefs(*procedure);
  p.Log(user, procedure->ProcId, "Просмотр архива заседаний комиссий");
  // Viewing the archive and starting sessions are separate rights, so the page is told whether the
  // user has the second. It is read before the procedure is moved away.
  const bool can_edit = procedure->HasAccess(detail::kSessionStart);
  render::HTML(c, "procedure/commission/archive.html",
               {{"sessions", tmpl::Value::From(std::move(sessions))},
                {"procedure", tmpl::Value::From(std::move(*procedure))},
                {"canEditSession", tmpl::Value(can_edit)},
                {"procId", tmpl::Value(text)},
                {"xlinks", tmpl::Value::From(std::move(xlinks))},
                {"xrefs", tmpl::Value::From(std::move(xrefs))},
                {"links", tmpl::Value::From(std::move(links))}});
}

// Creates a session on a GET request and redirects to the card, so reloading the page the user
// lands on does not repeat the creation.
void Add(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto procedure = p.Procedure(c, user);
  if (!procedure) return render::Error(c, procedure.error());
  if (!procedure->HasAccess(detail::kSessionStart)) return detail::Forbidden(c);
  if (auto added = p.commission->AddSession(user, p.ProcedureID(c)); !added) return detail::Refused(c, added.error());
  diverere::tools::Redirect(c, detail::CardPath(c), 302);
}

// Moves the current session by the action named in the path. The alias is handed to the commission
// service as received; no list of permitted actions is kept here. A procedure that cannot be
// loaded is reported in the blank form template, while a refused action goes through Refused like
// in Add.
void SessionAction(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto procedure = p.Procedure(c, user);
  if (!procedure)
    return render::HTML(c, "procedure/form_blank_plain.html",
                        {{"error", tmpl::Value(render::Public(c, procedure.error()).Text())}});
  if (!procedure->HasAccess(detail::kSessionStart)) return detail::Forbidden(c);
  const std::string action = c.Request.Param("ActionAlias");
  if (auto done = p.commission->CurrentSessionAction(user, p.ProcedureID(c), action); !done) {
    // Printed with the alias, since the reply to the user does not name the action that failed.
    logger::Print(fmt::format("session action {}: {}", action, done.error().Text()));
    return detail::Refused(c, done.error());
  }
  diverere::tools::Redirect(c, detail::CardPath(c), 302);
}

}  // namespace

namespace detail {

std::uint64_t Pages::ProcedureID(const diverere::Context& c) const {
  return ids.DecryptURLUint(c.Request.Param("ProcedureID")).value_or(0);
}

// Asks the procedure service on each call and keeps nothing, so handlers call it once and reuse
// the result.
base::Result<ApprovalEntity> Pages::Procedure(const diverere::Context& c, const lib::auth::User& user) const {
  return procedures->GetObject(ProcedureID(c), user.UserID);
}

// Only the missing row is turned into an empty session, other errors pass through. Callers
// therefore have to test SessionID for 0 before they treat the result as an existing session.
base::Result<Session> Pages::CurrentSession(const lib::auth::User& user, std::uint64_t procedure) const {
  auto read = commission->GetCurrentSession(user, procedure);
  if (!read && IsNoRows(read.error())) return Session{};
  return read;
}

// Handlers ignore the outcome, so a log that is absent or fails does not stop the page.
void Pages::Log(const lib::auth::User& user, std::uint64_t procedure, std::string_view comment) const {
  if (!log) return;
  if (auto written = log->LogAdd(user.OrganizationID, user.UserID, "view", "procedure", procedure, comment,
                                 {std::string(kLogTag)}, {});
      !written)
    logger::Print(fmt::format("procedure {} log entry failed: {}", procedure, written.error().Text()));
}

// Both parts must match. A kNotFound error with the text "NOT_FOUND", as Index gives for a foreign
// session, does not count as a missing row.
bool IsNoRows(const base::Error& e) { return e.code() == base::Code::kNotFound && e.Text() == kNoRows; }

void Refused(diverere::Context& c, const base::Error& e) { render::Refusal(c, e); }

std::string ShownText(const diverere::Context& c, const base::Error& e) { return render::Reason(c, e); }

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

std::string SessionFormTitle(const Session& s) {
  std::string title;
  for (const auto& opt : lib::commission::SessionTypeOpts())
    if (opt.Value == s.SessionForm) title = opt.Name;
  return title;
}

// A list of {0} gives true; {}, {5} and {0, 5} give false.
bool VotesReady(const Session& s) { return s.LotsIncomplete.Items.size() == 1 && s.LotsIncomplete.Items[0] == 0; }

std::string CardPath(const diverere::Context& c) { return "/sessions/" + c.Request.Param("ProcedureID") + "/"; }

}  // namespace detail

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const detail::Pages&);
  // One object serves all the routes. The event log exists only when there is a database pool;
  // otherwise the pointer is null and Pages::Log does nothing.
  auto pages = std::make_shared<const detail::Pages>(detail::Pages{
      .commission = deps.clients.commission,
      .procedures = deps.clients.procedure,
      .configurator = deps.clients.configurator,
      .binder = deps.binder,
      .ids = deps.ids,
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
  });
  // The closure holds its own share of the pages object, which keeps it alive as long as a route
  // refers to it.
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); };
  };
  // The right named here is the general one for the route. The finer right on the particular
  // procedure is checked inside the handler, once the procedure is loaded.
  auto page = [&](Methods m, std::string pattern, std::string_view right, Fn fn) {
    return middleware::authentication::Page(m, std::move(pattern), std::string(right), bind(fn));
  };
  auto json = [&](Methods m, std::string pattern, std::string_view right, Fn fn) {
    return middleware::authentication::JSON(m, std::move(pattern), std::string(right), bind(fn));
  };
  // The rows marked OneClick are the GET addresses that change data: adding a session, removing a
  // decision and moving a session. Index stands behind two patterns and tells them apart by the
  // SessionID parameter.
  return {
      page(Methods::kGet, "/sessions/:ProcedureID/add/", kEditRight, Add).OneClick(),
      page(Methods::kForm, "/sessions/:ProcedureID/vote/", kEditRight, detail::Vote),
      page(Methods::kGet, "/sessions/:ProcedureID/vote_view/", kEditRight, detail::VoteView),
      page(Methods::kGet, "/sessions/:ProcedureID/archive/", kViewRight, Archive),
      page(Methods::kGet, "/sessions/:ProcedureID/archive_view/:SessionID/", kViewRight, Index),
      page(Methods::kForm, "/sessions/:ProcedureID/", kViewRight, Index),
      json(Methods::kForm, "/sessions/:ProcedureID/general_settings/", kEditRight, detail::GeneralSettings),
      json(Methods::kForm, "/sessions/:ProcedureID/members_settings/", kEditRight, detail::MembersSettings),
      page(Methods::kForm, "/sessions/:ProcedureID/decision_settings/:Decision/:DecisionId/", kEditRight,
           detail::DecisionSettings),
      page(Methods::kGet, "/sessions/:ProcedureID/decision_exterminate/:Decision/:DecisionId/", kEditRight,
           detail::DecisionExterminate)
          .OneClick(),
      page(Methods::kGet, "/sessions/:ProcedureID/session_action/:ActionAlias/", kEditRight, SessionAction).OneClick(),
  };
}

}  // namespace controller::commission
