/*
 * Builds the choices a user must make before a route starts. BuildRouteInitForm resolves the
 * document id once, then walks the listed stages in order, adds form elements to those that need a
 * choice and leaves the others out. A commission stage asks its sources one after another, and the
 * first that fails or is unset ends the whole walk with its text in the answer's Error.
 */
#include "services/approval_object/form.h"

#include <string>
#include <utility>

#include "lib/jvezede/jvezede.h"

namespace services::approval_object {

namespace {

lib::jvezede::Element UserElement(const std::string& guid) {
  return {.Label = "Добавить пользователя", .Type = "users[]", .Name = guid + "_user_id"};
}

base::Result<> MissingSource(std::string_view what) {
  return base::Fail(base::Code::kUnavailable, std::string(what) + " is not available");
}

// The session and user elements of a commission stage.
base::Result<> AddCommissionElements(const lib::auth::User& user, const RouteInitRequest& request,
                                     std::uint64_t document, const FormSources& sources, RouteStep& step,
                                     std::string& error) {
  std::uint64_t owner = document;
  // Sessions for a doc_container are looked up under its top parent; other kinds use the
  // document's own id.
  if (request.Object == "doc_container") {
    auto top = sources.top_parent ? sources.top_parent(document)
                                  : base::Result<components::fsm_conditions::TopParent>(
                                        std::unexpected(MissingSource("the document-container store").error()));
    if (!top) {
      // The failure is told twice: this text goes into the answer's Error, while the returned
      // error only makes the caller stop.
      error = "approval-object.GetRouteStepSettings send error:" + top.error().Text();
      return std::unexpected(top.error());
    }
    owner = top->ID;
  }
  auto sessions = sources.inactive_sessions ? sources.inactive_sessions(user, owner)
                                            : base::Result<std::vector<CommissionSession>>(
                                                  std::unexpected(MissingSource("the commission service").error()));
  if (!sessions) {
    error = "commission.GetInactiveSessions send error:" + sessions.error().Text();
    return std::unexpected(sessions.error());
  }
  auto commissions = sources.commissions ? sources.commissions(user)
                                         : base::Result<std::vector<lib::commission::Commission>>(
                                               std::unexpected(MissingSource("the configurator").error()));
  if (!commissions) {
    error = "configurator.ListCommissions send error:" + commissions.error().Text();
    return std::unexpected(commissions.error());
  }
  lib::jvezede::Element session{
      .Label = "Заседание комиссии", .Type = "commission_session", .Name = step.Guid + "_session_id"};
  // The value's prefix keeps ids from the two lists apart: session 12 gives "session_12",
  // commission 12 gives "commission_12".
  for (const CommissionSession& s : *sessions)
    session.Options.push_back({.Name = "Заседание №" + std::to_string(s.ID) + " от " + s.DateStart.Format("02.01.2006"),
                               .Value = "session_" + std::to_string(s.ID)});
  for (const lib::commission::Commission& c : *commissions)
    session.Options.push_back({.Name = "Комиссия " + c.Name, .Value = "commission_" + std::to_string(c.ID)});
  // Elements are added only after every lookup has succeeded, so a failure leaves the step's form
  // as it was.
  step.Form.push_back(std::move(session));
  step.Form.push_back(UserElement(step.Guid));
  return {};
}

}  // namespace

// 0 stands for both a missing scrambler and text that does not decrypt. The form is still built,
// and a commission stage then asks its sources about document 0.
std::uint64_t DocumentId(const FormSources& sources, std::string_view scrambled) {
  if (!sources.ids) return 0;
  return sources.ids->DecryptURLUint(scrambled).value_or(0);
}

RouteInitAnswer BuildRouteInitForm(const lib::auth::User& user, const RouteInitRequest& request,
                                   const base::Result<std::vector<RouteStep>>& steps, const FormSources& sources) {
  RouteInitAnswer out;
  if (!steps) {
    out.Error = "approval-object.GetRouteStepSettings send error:" + steps.error().Text();
    return out;
  }
  const std::uint64_t document = DocumentId(sources, request.ObjectID);
  // Each step is copied because the caller's list is const and form elements are added to the
  // step.
  for (RouteStep step : *steps) {
    if (step.Type == "ev_commission") {
      // The stages before a failed one stay in the answer.
      if (!AddCommissionElements(user, request, document, sources, step, out.Error)) return out;
    } else if (step.Type == "ev_not_defined") {
      step.Form.push_back(UserElement(step.Guid));
    } else {
      continue;
    }
    out.Result.push_back(std::move(step));
  }
  return out;
}

}  // namespace services::approval_object
