/*
 * Builds the decision form of an approval sheet, carries a posted decision through its checks to
 * the approval client and assembles the decision part of the page data. A Sheet holds one
 * request's state: New leaves the id, view, events, routes and stage empty, and BuildForm needs
 * the routes and stage filled in before it runs. BuildForm records the decision field names that
 * Decide later walks, so it has to come first. Decide either answers the request or returns a
 * value asking for the sheet to be drawn again. DecisionData reads the same form last, so the
 * choice and messages left there reach the page.
 */
#include "controller/approval/sheet.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "controller/approval/approval.h"
#include "diverere/tools/tools.h"
#include "lib/hdates/hdates.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"

namespace controller::approval::sheet {

namespace {

namespace render = middleware::render;
namespace form = lib::procedure::meta::form;
namespace ao = services::approval_object;

constexpr std::string_view kEvent = "approval-event";
constexpr std::string_view kStep = "approval-step";
constexpr std::string_view kComment = "approval-comment";
constexpr std::string_view kWorkflow = "approval-workflow";
// Sent to Approve in place of a route or stage guid that is absent; the error for a start without
// a route quotes it too.
constexpr std::string_view kNil = "<nil>";
constexpr std::string_view kEmptyEvent = "Поле не должно быть пустым или 0";
constexpr std::string_view kRequiredForDecision = "Поле не должно быть пустым при выбранном решении";
// This text and the next are compared with the beginning of a failed Approve's error. Words put in
// front of that error would stop the match, and the person would get the error page instead of a
// message on the form.
constexpr std::string_view kSettingsInvalid = "Approval start error , setupWF error, WF_SETTINGS_INVALID";
constexpr std::string_view kNoUsers = "Approval start error , setupWF error, Нет пользователей для этапа";
constexpr std::string_view kSettingsInvalidText =
    "Невозможно построить маршрут согласования, проверьте настройки текущего согласования";
constexpr std::string_view kNoUsersText =
    "Невозможно построить маршрут согласования, проверьте настройки команды документа";

// The separator goes between parts only: "3" and "7" with ", " give "3, 7", a single part is
// returned unchanged and an empty list gives "".
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Strips spaces but not tabs or line breaks. The result is a view into the caller's text, so that
// text has to outlive it.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A decision row with its moment as the reader sees it.
struct RowView : ao::Approval_history {
  std::string DecidedAt;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RowView;
    return record::Join(ao::Approval_history::Fields(), record::Describe(TOLM_FIELD(DecidedAt)));
  }
};

// An approval as the sheet shows it: its context and its rows.
struct ArchiveView {
  ao::ApprovalContext ArchiveApproval;
  std::vector<RowView> History;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ArchiveView;
    return record::Describe(TOLM_FIELD(ArchiveApproval), TOLM_FIELD(History));
  }
};

// Works on a copy and leaves the archive as it was. The users that FillUsers puts into the rows
// come along with the copy, so FillUsers has to run before this.
ArchiveView Shown(const ao::ApprovalsArchive& a, const lib::auth::User& reader) {
  ArchiveView out{.ArchiveApproval = a.ArchiveApproval, .History = {}};
  out.History.reserve(a.History.size());
  for (const auto& row : a.History) {
    RowView v;
    // Assigns the base part alone; DecidedAt stays empty unless the row turns out to be decided.
    static_cast<ao::Approval_history&>(v) = row;
    // A waiting row's date is the zero date: it has no moment yet.
    if (row.State != 0) v.DecidedAt = DecisionTime(row.Date_decision, reader);
    out.History.push_back(std::move(v));
  }
  return out;
}

// The posted users of the stages chosen at start; refused past the bound.
base::Result<std::vector<std::string>> StageSettings(const diverere::Context& c) {
  auto posted = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!posted) return std::unexpected(posted.error());
  auto all = posted->BodyAll("stages[]");
  // The bound itself is accepted, one value more is refused with kInvalid, and an empty list
  // passes.
  if (all.size() > kMaxStageSettings)
    return base::Fail(base::Code::kInvalid, fmt::format("more than {} stages[] values", kMaxStageSettings));
  return all;
}

}  // namespace

// Without a database pool the log pointer is null, so users of it have to test it.
Pages SharedPages(const middleware::deps::Deps& deps,
                  std::shared_ptr<const components::event_lib::Conditions> conditions) {
  return Pages{
      .approval = deps.clients.approval_object,
      .elements = deps.clients.elements,
      .procedure = deps.clients.procedure,
      .users = deps.clients.users,
      .user_limit = deps.settings.user_options_limit,
      .conditions = std::move(conditions),
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .ids = deps.ids,
      .hooks = deps.loader_hooks,
  };
}

// Nothing is put between m.path and the first id, so m.path must end with its own slash. Redirects
// use the result as it is, while the page data adds the closing "/".
std::string Sheet::Own() const {
  return fmt::format("{}{}/{}", m.path, PathEscape(object_text), PathEscape(extra_text));
}

// The sheet keeps references to m and user, not copies, so both must live at least as long as the
// sheet.
Sheet New(const Member& m, const lib::auth::User& user, const diverere::Context& c, const Pages& p) {
  return Sheet{.m = m,
               .user = user,
               .object_text = c.Request.Param("ObjectID"),
               .extra_text = c.Request.Param("ExtraID"),
               .id = 0,
               .view = {},
               .events = {},
               .doc = {},
               .routes = {},
               .stage = std::nullopt,
               .f = form::New("Форма", user.SessionID, p.hooks),
               .decision_fields = {},
               .condition_errors = {}};
}

// A number, list or other non-text value reads as "" here, just like an absent one; StoredValue is
// the variant that keeps it.
std::string TextValue(const lib::procedure::EntityValues& values, std::string_view alias) {
  const auto it = values.find(std::string(alias));
  if (it == values.end() || !it->second.Value.is_string()) return {};
  return it->second.Value.get<std::string>();
}

std::string StoredValue(const lib::procedure::EntityValues& values, std::string_view alias) {
  const auto it = values.find(std::string(alias));
  if (it == values.end() || it->second.Value.is_null()) return {};
  // Text is returned directly because dump would wrap it in quotes. A stored number 5 and a stored
  // text "5" therefore both come back as 5.
  if (it->second.Value.is_string()) return it->second.Value.get<std::string>();
  return it->second.Value.dump();
}

// A row that can't be read is logged and left with an empty user, so one bad record doesn't stop
// the sheet. Repeating the call gives the same result, since each user is reset first.
void FillUsers(std::vector<ao::Approval_history>& rows) {
  for (auto& row : rows) {
    row.Meta.User = lib::auth::User{};
    // With exceptions turned off, a parse failure comes back as a discarded value, which has to be
    // tested before anything is read from it.
    const auto meta = nlohmann::json::parse(row.Meta_info, nullptr, false);
    if (meta.is_discarded() || !meta.is_object()) {
      logger::Stdout(fmt::format("approval history {}: meta is not JSON", row.Id));
      continue;
    }
    const auto user = meta.find("user");
    // A row without a user is an ordinary case and isn't logged.
    if (user == meta.end() || user->is_null()) continue;
    // Decoded into a local first, so a decode that fails halfway leaves the row's user empty
    // rather than partly filled.
    lib::auth::User u;
    if (auto read = record::Unmarshal(user->dump(), u); !read) {
      logger::Stdout(fmt::format("approval history {}: {}", row.Id, read.error().Text()));
      continue;
    }
    row.Meta.User = std::move(u);
  }
}

// Without a waiting stage the form asks for a comment and a route; with one it asks for the fields
// that stage lists. The event and step inputs stay out of decision_fields, so Decide doesn't send
// them among the form values. Run it once per sheet: the stage branch appends to decision_fields.
base::Result<> BuildForm(Sheet& s, const Pages& p) {
  form::ElementList fields;
  form::E event{.Name = std::string(kEvent), .Value = "", .Order = 2};
  // The validator makes a post without a decision fail the form's own check, so it returns as a
  // message on the form instead of reaching the test of offered events.
  fields.push_back(form::Hidden(event, {form::validator::NewEmpty(std::string(kEmptyEvent))}));
  form::E step{.Name = std::string(kStep), .Label = "Этап согласования", .Value = 1};
  fields.push_back(form::Hidden(step));
  if (!s.stage) {
    form::E comment{.Name = std::string(kComment),
                    .Label = "Комментарий к решению",
                    .Placeholder = "Введите комментарий или пояснения",
                    .Value = "",
                    .Order = 1};
    fields.push_back(form::Textarea(comment));
    form::E route{.Name = std::string(kWorkflow),
                  .Label = "Маршрут согласования",
                  .Value = 0,
                  .OptionsLoader = 1,
                  .OptionsLoaderContext = s.routes};
    fields.push_back(form::Select(route));
    s.decision_fields = {std::string(kComment), std::string(kWorkflow)};
  } else {
    std::vector<std::uint64_t> ids;
    for (const auto& field : s.stage->MetaInfo.Form) ids.push_back(field.ID);
    std::vector<lib::procedure::meta::element::Element> mapped;
    // A stage may list no fields; the lookup is then skipped and the form holds just the event and
    // the step.
    if (!ids.empty()) {
      auto got = p.elements->MapFields(s.user.OrganizationID, ids);
      if (!got) return std::unexpected(base::Error(got.error().code(), "MapFields: " + got.error().Text()));
      mapped = std::move(*got);
    }
    for (auto& e : mapped) {
      // The name has to be copied before the next line moves the element away.
      s.decision_fields.push_back(e.Name);
      fields.push_back(std::make_shared<lib::procedure::meta::element::Element>(std::move(e)));
    }
  }
  s.f.Fields(fields);
  return {};
}

// The checks run in order: readable form, valid fields, an offered event, the start conditions,
// the fields required for this decision, the stage settings. Approve comes last, so a post stopped
// earlier records no decision. kDone means that c already holds an answer, so the caller must not
// write another.
Next Decide(diverere::Context& c, Sheet& s, const Pages& p) {
  if (!s.f.ParseForm(c.Request.HTTP)) {
    const base::Error e(base::Code::kInvalid, "Error: ParseForm");
    // A parse_error of "error" leaves the text bare. Another value is put in front: "x" gives "x
    // Error: ParseForm".
    render::Error(
        c, s.m.parse_error == "error" ? e : base::Error(e.code(), fmt::format("{} {}", s.m.parse_error, e.Text())));
    return Next::kDone;
  }
  const std::string event = s.f.GetValue(kEvent);
  // Collected before the loop because each IsValid call below receives the whole set, later fields
  // included. The pointers refer to elements held by the form.
  std::vector<lib::procedure::meta::element::Element*> context;
  for (const auto& name : s.decision_fields)
    if (auto el = s.f.Element(name); el) context.push_back(el->get());
  std::vector<ao::ApprovalFormValues> values;
  bool lines_added = false;
  bool checks_failed = false;
  const bool deciding = event == ao::kNext || event == ao::kFail;
  for (const auto& name : s.decision_fields) {
    auto found = s.f.Element(name);
    if (!found) continue;
    auto& el = **found;
    // The stage's FormLUA belongs to the form, not to one field, so lines_added lets it in once
    // however many fields the loop visits. Events other than kNext and kFail don't use it.
    if (deciding && s.stage && !s.stage->MetaInfo.FormLUA.empty() && !lines_added) {
      s.f.AddCustomValidators({s.stage->MetaInfo.FormLUA});
      lines_added = true;
    }
    if (s.stage) {
      // FormAccess lists, per field, the decisions that make it mandatory. If a field's entry
      // holds just kFail, it becomes required when event is kFail and stays as it was for kNext.
      if (const auto access = s.stage->MetaInfo.FormAccess.find(name); access != s.stage->MetaInfo.FormAccess.end()) {
        for (const auto& decision : access->second) {
          if (decision != event) continue;
          lib::procedure::meta::element::ValidatorContext required;
          required.Set("message", std::string(kRequiredForDecision));
          el.VBoxes.push_back({.Type = 1, .Context = required});
          // Rebuilt from the whole box list, so the field's earlier checks stay in force beside
          // the new one.
          el.Validators = form::validator::Make(el.VBoxes);
          el.Required = true;
          // The failure is noted rather than returned, so the remaining fields are still marked
          // required and their values collected.
          if (!checks_failed && !el.IsValid(context)) checks_failed = true;
        }
      }
    }
    ao::ApprovalFormValues v;
    v.Value = Join(el.Value, ", ");
    v.Label = Join(el.Labels, ", ");
    v.FieldName = el.Name;
    v.FieldLabel = el.Label;
    v.Ord = el.Order;
    values.push_back(std::move(v));
  }
  if (!s.f.IsValid()) return Next::kRender;

  std::optional<std::uint64_t> route;
  const std::string posted_route = s.f.GetValue(kWorkflow);
  // The posted text is compared with the ids of the offered routes, and an id that isn't among
  // them leaves route empty. With a single offered id 12, "12" selects it, while "13" and "012"
  // select nothing.
  for (const auto& [label, id] : s.routes)
    if (s.f.EMap.contains(std::string(kWorkflow)) && std::to_string(id) == posted_route) route = id;

  // The event comes from the browser, so it is accepted only if it is among the events loaded for
  // this sheet.
  if (!s.events.Events.contains(event)) {
    diverere::tools::Redirect(c, s.Own(), s.m.refused_status);
    return Next::kDone;
  }

  if (event == ao::kStart) {
    std::vector<std::string> failures;
    bool passed = true;
    // Here the conditions are read from the chosen route, so a start without a route can't be
    // checked and ends with an error.
    if (s.m.start == StartCheck::kCatalogue) {
      if (!route) {
        render::Error(c, base::Error(base::Code::kInvalid, fmt::format("route id \"{}\": not a number", kNil)));
        return Next::kDone;
      }
      auto found = p.approval->GetRouteByID(s.user, *route);
      if (!found) {
        render::Error(c, found.error());
        return Next::kDone;
      }
      if (!p.conditions) {
        render::Error(c, base::Error(base::Code::kUnavailable, "approval conditions: no catalogue"));
        return Next::kDone;
      }
      std::vector<std::string> names;
      // The catalogue is asked by condition ID; the document's values in s.doc and the user are
      // what it checks them against.
      for (const auto& condition : found->Conditions) names.push_back(condition.ID);
      auto check = p.conditions->CheckApprovalConditions(s.doc, names, &s.user);
      if (!check) {
        render::Error(c, check.error());
        return Next::kDone;
      }
      failures = std::move(check->failures);
      passed = check->passed;
    } else if (s.m.start == StartCheck::kProcedure) {
      if (!p.procedure) {
        render::Error(c, base::Error(base::Code::kUnavailable, "procedure client: not available"));
        return Next::kDone;
      }
      // Unlike the catalogue branch, a missing route isn't refused here but passed on as 0.
      auto check = p.procedure->CheckApprovalConditions(route.value_or(0), s.id, s.user);
      if (!check) {
        render::Error(c, check.error());
        return Next::kDone;
      }
      failures = std::move(check->Errors);
      passed = check->Passed;
    }
    // For StartCheck::kNone neither branch runs, so passed is still true and the start goes on.
    if (!passed) {
      s.condition_errors = std::move(failures);
      return Next::kConditions;
    }
  }
  if (checks_failed) return Next::kRender;

  auto stages = StageSettings(c);
  if (!stages) {
    render::Error(c, stages.error());
    return Next::kDone;
  }
  const std::string route_text = route ? std::to_string(*route) : std::string(kNil);
  const std::string comment = s.f.EMap.contains(std::string(kComment)) ? s.f.GetValue(kComment) : std::string();
  const std::string guid = s.stage ? s.stage->Guid : std::string(kNil);
  auto done = p.approval->Approve(s.user, s.m.kind, s.id, route_text, event, comment, guid, values, *stages);
  // kNotFound gets the same redirect as success. Answering a post with a redirect means that
  // reloading the sheet doesn't send the decision again.
  if (done || done.error().Is(base::Code::kNotFound)) {
    diverere::tools::Redirect(c, s.Own(), 302);
    return Next::kDone;
  }
  const std::string& text = done.error().Text();
  std::string_view message;
  // Both prefixes open with the same words and differ after "setupWF error, ", so at most one of
  // them can match.
  if (text.starts_with(kSettingsInvalid)) message = kSettingsInvalidText;
  if (text.starts_with(kNoUsers)) message = kNoUsersText;
  if (message.empty()) {
    render::Error(c, done.error());
    return Next::kDone;
  }
  // The message is attached to the route select, the field BuildForm adds when no stage is
  // waiting.
  if (auto field = s.f.Element(kWorkflow); field) (*field)->Error = std::string(message);
  return Next::kRender;
}

// The moment is shown in the reader's own time zone, so two readers may see different hours for
// the same decision.
std::string DecisionTime(const lib::sql::Date& at, const lib::auth::User& reader) {
  return lib::hdates::Format(at, lib::hdates::UserZone(reader.TimezoneID), lib::hdates::kDayTime);
}

// The guid is escaped but not trimmed, so callers have to strip padding first, as DecisionData
// does.
std::string EditAddress(const lib::crypto::url::Scrambler& ids, std::uint64_t approval_id, std::string_view guid) {
  return fmt::format("/approval_edit/{}/{}/", PathEscape(ids.EncryptURLUint(approval_id)), PathEscape(guid));
}

// Changes the sheet it is given, because the deciding users are filled into s.view. When a
// decision was posted, call it after Decide, or the chosen event and its error won't be on the
// page.
tmpl::Context DecisionData(Sheet& s, const Pages& p, bool edit) {
  FillUsers(s.view.Current.History);
  for (auto& earlier : s.view.History) FillUsers(earlier.History);
  const bool starting = s.events.Events.contains(std::string(ao::kStart));

  // The event's input: the page draws it as the choice of decisions.
  std::string event_input, chosen_event, event_error;
  if (auto ev = s.f.Element(kEvent); ev) {
    event_input = (*ev)->HashName;
    chosen_event = (*ev)->GetValue();
    event_error = (*ev)->Error;
  }
  std::vector<std::pair<std::string, std::string>> offered;
  // Names in Order come first and keep that order; events that Order omits follow. A name without
  // an event is dropped: Order b, x with events a, b gives b, a.
  for (const auto& name : s.events.Order)
    if (const auto it = s.events.Events.find(name); it != s.events.Events.end()) offered.emplace_back(name, it->second);
  for (const auto& [name, label] : s.events.Events)
    if (std::find(s.events.Order.begin(), s.events.Order.end(), name) == s.events.Order.end())
      offered.emplace_back(name, label);
  std::vector<std::map<std::string, std::string>> decisions;
  for (auto& [name, label] : offered) decisions.push_back({{"Name", name}, {"Label", label}});
  // A single action is the one the button sends; with several the person still chooses.
  if (chosen_event.empty() && offered.size() == 1) chosen_event = offered.front().first;

  // The users a stage chosen at start may be given; only while a start is offered. The list runs
  // to thousands of options, so they are written here, escaped as the page escapes, rather than
  // looked up field by field by the template.
  std::string stage_users;
  if (starting && p.users && !s.routes.empty()) {
    auto options = p.users->GetElementOptions(s.user.OrganizationID, p.user_limit, true);
    // A failed user list is logged and the sheet is still drawn, with no users to choose from.
    if (!options) logger::Print(fmt::format("approval sheet users: {}", options.error().Text()));
    if (options) {
      for (const auto& u : *options) {
        fmt::format_to(std::back_inserter(stage_users), "<option value=\"{}\">", u.UserID);
        bool first = true;
        // Empty name parts are skipped together with their space, so a last name "A" and a middle
        // name "C" without a first name give "A C".
        for (const std::string* part : {&u.UserLastname, &u.UserFirstname, &u.UserMiddlename}) {
          if (part->empty()) continue;
          if (!first) stage_users += ' ';
          // The finished string is passed on through tmpl::Value::Safe, so names have to be
          // escaped here, while the tags around them are written as they are.
          tmpl::AppendEscaped(stage_users, *part);
          first = false;
        }
        stage_users += "</option>";
      }
    }
  }

  // The running stages, once each, whose approvers the page may offer to replace.
  std::vector<std::map<std::string, std::string>> edit_stages;
  if (edit) {
    std::set<std::string, std::less<>> seen;
    for (const auto& row : s.view.Current.History) {
      // The edit address is built from the approval id, so a row with id 0 can't have one.
      if (!row.Current || row.Approval_id == 0) continue;
      const std::string guid(Trimmed(row.Guid));
      // insert reports false for a guid already seen, so a stage with several approver rows is
      // listed once. Trimming comes first, otherwise "g" and "g " would count as two stages.
      if (guid.empty() || !seen.insert(guid).second) continue;
      edit_stages.push_back(
          {{"Href", EditAddress(p.ids, row.Approval_id, guid)}, {"Guid", guid}, {"Name", row.Meta.StageName}});
    }
  }

  std::vector<ArchiveView> earlier;
  earlier.reserve(s.view.History.size());
  for (const auto& a : s.view.History) earlier.push_back(Shown(a, s.user));

  // The earlier approvals and the current one go out in the same ArchiveView shape, the first as a
  // list and the second as a single value.
  return tmpl::Context{
      {"history", tmpl::Value::From(std::move(earlier))},
      {"currentWF", tmpl::Value::From(Shown(s.view.Current, s.user))},
      {"events", tmpl::Value::From(s.events)},
      {"form", tmpl::Value::From(s.f.Context())},
      {"btnTitle", tmpl::Value(std::string(starting ? "Отправить на согласование" : "Отправить решение"))},
      {"showDecision", tmpl::Value(!s.events.Events.empty())},
      {"decisions", tmpl::Value::From(std::move(decisions))},
      {"eventInput", tmpl::Value(std::move(event_input))},
      {"eventChosen", tmpl::Value(std::move(chosen_event))},
      {"eventError", tmpl::Value(std::move(event_error))},
      {"sheetPath", tmpl::Value(s.Own() + "/")},
      {"stageUsers", tmpl::Value::Safe(std::move(stage_users))},
      {"editStages", tmpl::Value::From(std::move(edit_stages))},
  };
}

}  // namespace controller::approval::sheet
