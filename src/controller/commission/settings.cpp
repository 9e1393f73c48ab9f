// The settings of the current session (place, dates, form, commission; the members present)
// as JSON forms, and the parameter form and removal of one agenda decision.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/commission/pages.h"
#include "diverere/tools/tools.h"
#include "lib/jvezede/jvezede.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/sql/sqltypes.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace controller::commission::detail {

namespace {

namespace render = middleware::render;
using lib::commission::Session;

constexpr std::string_view kEmpty = "Поле не должно быть пустым";
// The headline of a refused settings form; the actual reason travels beside it in the Debug field.
constexpr std::string_view kPrepareFailed = "Ошибка подготовки формы 1";
constexpr std::string_view kNoAgendaRight = "Нет прав для редактирования повестки";
// The members item of the check list: once complete, the commission is fixed.
constexpr std::size_t kMembersItem = 1;

// The general settings as the form binds them; copied into the session on saving.
struct General {
  // The micros fields hold the zero time for an unset date, which TimeOf and DateOf translate in
  // both directions.
  std::string SessionPlace;
  lib::sql::Micros DateStart{};
  lib::sql::Micros DateTill{};
  std::uint64_t SessionForm = 0;
  std::uint64_t CommissionID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = General;
    // These names tie the members to the form: the element names in Map and the keys in
    // SetValidators have to be the same texts.
    return record::Describe(
        TOLM_FIELD(SessionPlace).With("form", "session_place"), TOLM_FIELD(DateStart).With("form", "date_start"),
        TOLM_FIELD(DateTill).With("form", "date_till"), TOLM_FIELD(SessionForm).With("form", "session_form"),
        TOLM_FIELD(CommissionID).With("form", "commission"));
  }
};

// A stored date as the form's time; none is the zero time, shown empty.
lib::sql::Micros TimeOf(const lib::sql::Date& d) { return d == lib::sql::Date{} ? lib::sql::Micros{} : d.At(); }
// The reverse of TimeOf. A date left empty in the form comes back as the zero time and is stored
// as no date, not as the epoch.
lib::sql::Date DateOf(lib::sql::Micros at) { return at == lib::sql::Micros{} ? lib::sql::Date{} : lib::sql::Date(at); }

// The session the settings may change: the current one, in preparation, of a procedure the
// user may prepare sessions of. The refusal is the form's error reply.
base::Result<Session> Editable(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // The checks go from the procedure to the right, then to the session and its state, so a user
  // without the right learns nothing about the session.
  auto procedure = p.Procedure(c, user);
  if (!procedure) return std::unexpected(procedure.error());
  if (!procedure->HasAccess(kSessionStart))
    return base::Fail(base::Code::kForbidden, "Нет прав для редактирования заседания");
  auto session = p.CurrentSession(user, p.ProcedureID(c));
  if (!session) return session;
  // CurrentSession reports a missing session as an empty one without an error, so it has to be
  // refused here. Otherwise the form would open on a session with id 0.
  if (session->SessionID == 0) return base::Fail(base::Code::kNotFound, "Нет текущего заседания");
  // State 1 is preparation; in any other state the settings are refused with a conflict.
  if (session->State.StateID != 1)
    return base::Fail(base::Code::kConflict, "Заседание можно настраивать только при подготовке");
  return session;
}

// Puts a general message in front and the reason in Debug, whereas Refusal shows the reason itself
// in both fields.
lib::jvezede::ErrorReply FormError(const diverere::Context& c, std::string_view message, const base::Error& e) {
  return {.Success = false, .Error = std::string(message), .Debug = ShownText(c, e)};
}

lib::jvezede::ErrorReply Refusal(const diverere::Context& c, const base::Error& e) {
  const std::string text = ShownText(c, e);
  return {.Success = false, .Error = text, .Debug = text};
}

// Whether the decision is on the agenda of the current session of the path's procedure.
base::Result<> OnThisAgenda(const lib::auth::User& user, const Pages& p, std::uint64_t procedure,
                            std::uint64_t decision) {
  // The decision id comes from the address, so it is looked up among the decisions of the current
  // session before it is used. Both the id and the procedure have to match: decision 7 of
  // procedure 3 is not found under the address of procedure 4. Having no current session ends in
  // the same NOT_FOUND, while failures of the service are passed on as they are.
  auto session = p.CurrentSession(user, procedure);
  if (!session) return std::unexpected(session.error());
  if (session->SessionID != 0) {
    auto context = p.commission->GetSessionContext(user, session->SessionID);
    if (!context) return std::unexpected(context.error());
    for (const auto& d : context->Decisions)
      if (d.ID == decision && d.ProcedureID == procedure) return {};
  }
  return base::Fail(base::Code::kNotFound, "NOT_FOUND");
}

// Reuses the path texts as they were received, so the ids in the result are still scrambled. Only
// the page segment differs between the save address and the removal address.
std::string DecisionPath(const diverere::Context& c, std::string_view page) {
  return fmt::format("/sessions/{}/{}/{}/{}/", c.Request.Param("ProcedureID"), page, c.Request.Param("Decision"),
                     c.Request.Param("DecisionId"));
}

void Blank(diverere::Context& c, std::string error) {
  render::HTML(c, "procedure/form_blank_plain.html", {{"error", tmpl::Value(std::move(error))}});
}

}  // namespace

// Called after the posted form is parsed, so the element values are those the user sent.
lib::commission::decisions::DecisionMetaValues DecisionParams(const lib::procedure::meta::form::Form& f) {
  constexpr lib::procedure::meta::element::Type kUserList = 1000;
  lib::commission::decisions::DecisionMetaValues out;
  for (const auto& e : f.Elements) {
    std::string label;
    // The emptiness test has to come first, because front() on an empty value is undefined. Only
    // the first value is matched: with "7" chosen and an option "7" labelled "North", the stored
    // label is "North". Without a matching option it stays empty.
    if (e->Type == kUserList && !e->Value.empty())
      for (const auto& option : e->Options())
        if (option.Value == e->Value.front()) label = option.Label;
    // Label is a list with exactly one text, even when that text is empty.
    out.Items.push_back({.Label = {std::move(label)}, .Value = e->Value, .Title = e->Label, .Name = e->Name});
  }
  return out;
}

namespace {

// The reply to a saved decision form, filled from what the commission service returned.
struct SavedAnswer {
  std::string error;
  bool reload = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SavedAnswer;
    return record::Describe(TOLM_FIELD(error), TOLM_FIELD(reload));
  }
};

}  // namespace

// Answers the form on GET, and on POST parses it, validates it and saves the session. Editable
// runs for both, so a session that has left preparation in the meantime is refused on saving too.
void GeneralSettings(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto session = Editable(c, user, p);
  if (!session) return render::JSON(c, FormError(c, kPrepareFailed, session.error()));
  auto commissions = p.configurator->ListCommissions(user, false);
  if (!commissions) return render::JSON(c, Refusal(c, commissions.error()));
  std::vector<lib::jvezede::Options> choices;
  for (const auto& com : *commissions) choices.push_back({.Name = com.Name, .Value = com.ID});
  std::vector<lib::jvezede::Options> forms;
  for (const auto& opt : lib::commission::SessionTypeOpts()) forms.push_back({.Name = opt.Name, .Value = opt.Value});
  const auto& items = session->CheckList.Items;
  // The size is tested before the index, so a check list with fewer than two items leaves the
  // commission open to change.
  const bool fixed = items.size() > kMembersItem && items[kMembersItem].Complete;

  // Filled from the stored session so that the form opens with the current values. The form is
  // bound to this object, and after parsing the posted values are read from it, so it has to
  // outlive the form.
  General g{.SessionPlace = session->SessionPlace,
            .DateStart = TimeOf(session->DateStart),
            .DateTill = TimeOf(session->DateTill),
            .SessionForm = session->SessionForm,
            .CommissionID = session->CommissionID};
  auto f = lib::jvezede::New(g, p.binder, user.SessionID, "form");
  f.SetValidators({{"session_place", {lib::vezede::NotEmpty(std::string(kEmpty))}},
                   {"commission", {lib::vezede::NotEmpty(std::string(kEmpty), true)}}});
  // Disabled only affects how the commission field is shown. The rule itself is enforced after
  // parsing.
  f.Map(
      "Информация о заседании комиссии", "Сохранить",
      {{.Label = "Место заседания комиссии", .Type = "text", .Name = "session_place"},
       {.Label = "Дата и время проведения заседания", .Type = "datetimepicker", .Name = "date_start"},
       {.Label = "Провести заседание до указанного времени", .Type = "datetimepicker", .Name = "date_till"},
       {.Label = "Форма проведения заседания", .Type = "radio[]", .Name = "session_form", .Options = forms},
       {.Label = "Выберите комиссию", .Type = "select", .Name = "commission", .Options = choices, .Disabled = fixed}});
  if (!c.Request.IsPost()) return render::JSON(c, f.Form());
  if (auto parsed = f.ParseForm(c.Request.HTTP); !parsed) return render::JSON(c, Refusal(c, parsed.error()));
  // Entries that fail the validators are answered with the form itself, and the session is not
  // touched.
  if (!f.IsValid()) return render::JSON(c, f.Form());
  // A fixed commission stays: its members' marks are what the quorum was counted on.
  if (fixed && g.CommissionID != session->CommissionID) {
    // The error is attached to a copy of the form by comparing labels, so the text here has to
    // stay equal to the commission label given in Map. With commission 4 stored and 9 posted, the
    // form comes back with this error and nothing is saved.
    auto form = f.Form();
    for (auto& e : form.Elements)
      if (e.Label == "Выберите комиссию") e.Error = "Комиссию нельзя сменить после отметки присутствующих";
    return render::JSON(c, form);
  }
  // Only these five fields are taken from the form. The rest of the session goes back to the
  // service as Editable read it.
  session->SessionPlace = g.SessionPlace;
  session->DateStart = DateOf(g.DateStart);
  session->DateTill = DateOf(g.DateTill);
  session->SessionForm = g.SessionForm;
  session->CommissionID = g.CommissionID;
  if (auto saved = p.commission->SaveSession(user, *session); !saved) return render::JSON(c, Refusal(c, saved.error()));
  render::JSON(c, lib::jvezede::Redirect(""));
}

// Shows the members of the session's commission and stores who is present, who may veto and who
// has the resolving vote.
void MembersSettings(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto session = Editable(c, user, p);
  if (!session) return render::JSON(c, FormError(c, kPrepareFailed, session.error()));
  // The marks are posted under plain names: the form binds nothing (no field has this tag).
  General none;
  auto f = lib::jvezede::New(none, p.binder, user.SessionID, "members");
  // The members are written to JSON text and read back to get a generic value for the form
  // element. With exceptions switched off, an unreadable text yields a discarded value and does
  // not throw.
  auto members = nlohmann::json::parse(record::MarshalString(session->CommissionInstance.Members), nullptr, false);
  f.Map("Присутствующие члены комиссии", "Сохранить",
        {{.Label = "", .Type = "com_member_list", .Name = "session_members", .VarData = std::move(members)}});
  f.Large();
  if (!c.Request.IsPost()) return render::JSON(c, f.Form());
  // Since the form object binds no fields, the posted lists are read from the request directly.
  auto posted = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!posted) return render::JSON(c, Refusal(c, posted.error()));
  const auto present = posted->BodyAll("session_members[]");
  const auto veto = posted->BodyAll("veto");
  const auto resolving = posted->BodyAll("resolving");
  // The loop runs over the known members, so posted ids that belong to nobody here are ignored.
  // All three marks are set anew for each member: one who is missing from the posted lists loses
  // the mark.
  for (auto& m : session->CommissionInstance.Members) {
    // Ids are compared as text, so a posted "012" does not match member 12.
    const std::string id = std::to_string(m.ID);
    m.ActiveInSession = std::ranges::find(present, id) != present.end();
    // The veto goes to at most one id. A single posted "12" marks member 12, while two posted
    // values mark nobody; the resolving vote follows the same rule.
    m.CanUseVeto = veto.size() == 1 && veto.front() == id;
    m.HasResolvingVote = resolving.size() == 1 && resolving.front() == id;
  }
  if (auto saved = p.commission->SaveMembers(user, *session); !saved) return render::JSON(c, Refusal(c, saved.error()));
  render::JSON(c, lib::jvezede::Redirect(""));
}

// Shows the parameter form of one agenda decision and saves it on POST. Refusals on the way are
// shown as a text in the blank form template.
void DecisionSettings(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto procedure = p.Procedure(c, user);
  if (!procedure) return Blank(c, ShownText(c, procedure.error()));
  if (!procedure->HasAccess(kSessionStart)) return Blank(c, std::string(kNoAgendaRight));
  const std::uint64_t id = p.ids.DecryptURLUint(c.Request.Param("DecisionId")).value_or(0);
  // Done before the decision is read or saved, because the calls below take only the user and the
  // decision id and not the procedure. An id that does not unscramble arrives here as 0.
  if (auto mine = OnThisAgenda(user, p, p.ProcedureID(c), id); !mine) return Blank(c, ShownText(c, mine.error()));
  auto decision = p.commission->GetSessionDecision(user, id);
  if (!decision) {
    logger::Print(fmt::format("decision {}: {}", id, decision.error().Text()));
    return Blank(c, ShownText(c, decision.error()));
  }
  auto f = lib::procedure::meta::form::New("Данные решения", user.SessionID);
  lib::procedure::meta::form::ElementList elements;
  // The elements are moved out of the decision, so its Form must not be read after this loop.
  for (auto& e : decision->Form)
    elements.push_back(std::make_shared<lib::procedure::meta::element::Element>(std::move(e)));
  f.Fields(elements);
  if (c.Request.IsPost()) {
    if (!f.ParseForm(c.Request.HTTP)) return Blank(c, "Ошибка обработки формы");
    auto saved = p.commission->SaveSessionDecisionParams(user, id, DecisionParams(f));
    if (!saved) return Blank(c, ShownText(c, saved.error()));
    // The service can accept the call and still report an error text, which is passed to the page
    // script together with the reload flag.
    return render::JSON(c, SavedAnswer{.error = saved->Error, .reload = saved->Reload});
  }
  // The form posts back to its own address, and the delete button leads to the removal of the same
  // decision.
  render::HTML(c, "procedure/form_blank_plain.html",
               {{"action", tmpl::Value(DecisionPath(c, "decision_settings"))},
                {"delButton", tmpl::Value(DecisionPath(c, "decision_exterminate"))},
                {"form", tmpl::Value::From(f.Context())}});
}

// Applies the same checks as DecisionSettings, but answers with error pages and a redirect because
// it is opened as a plain link.
void DecisionExterminate(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto procedure = p.Procedure(c, user);
  if (!procedure) return render::Error(c, procedure.error());
  if (!procedure->HasAccess(kSessionStart)) return Forbidden(c);
  const std::uint64_t id = p.ids.DecryptURLUint(c.Request.Param("DecisionId")).value_or(0);
  // Without this check, a decision id of another procedure could be removed under the rights held
  // on this one.
  if (auto mine = OnThisAgenda(user, p, p.ProcedureID(c), id); !mine) return render::Error(c, mine.error());
  if (auto removed = p.commission->ExterminateSessionDecision(user, id); !removed) {
    logger::Print(fmt::format("decision {} removal: {}", id, removed.error().Text()));
    return Refused(c, removed.error());
  }
  diverere::tools::Redirect(c, CardPath(c), 302);
}

}  // namespace controller::commission::detail
