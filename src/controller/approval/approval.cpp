#include "controller/approval/approval.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/text.h"
#include "components/event_lib/event_lib.h"
#include "components/event_log/event_log.h"
#include "controller/approval/simple.h"
#include "diverere/tools/tools.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "lib/procedure/xlinks/xlinks.h"
#include "lib/references/xrefs.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"
#include "services/approval_object/client.h"
#include "services/elements/client.h"
#include "services/procedure/client.h"
#include "services/users/client.h"

namespace controller::approval {

namespace {

namespace render = middleware::render;
namespace form = lib::procedure::meta::form;
namespace ao = services::approval_object;
using lib::procedure::ApprovalEntity;

constexpr std::string_view kEvent = "approval-event";
constexpr std::string_view kStep = "approval-step";
constexpr std::string_view kComment = "approval-comment";
constexpr std::string_view kWorkflow = "approval-workflow";
constexpr std::string_view kNil = "<nil>";
constexpr std::string_view kEmptyEvent = "Поле не должно быть пустым или 0";
constexpr std::string_view kRequiredForDecision = "Поле не должно быть пустым при выбранном решении";
constexpr std::string_view kSettingsInvalid = "Approval start error , setupWF error, WF_SETTINGS_INVALID";
constexpr std::string_view kNoUsers = "Approval start error , setupWF error, Нет пользователей для этапа";
constexpr std::string_view kSettingsInvalidText =
    "Невозможно построить маршрут согласования, проверьте настройки текущего согласования";
constexpr std::string_view kNoUsersText =
    "Невозможно построить маршрут согласования, проверьте настройки команды документа";

using Loader = std::function<base::Result<ApprovalEntity>(std::uint64_t id, std::uint64_t user_id)>;

enum class HeaderFrom : std::uint8_t { kHook, kPage, kHookByProcedure };
enum class StartCheck : std::uint8_t { kNone, kCatalogue, kProcedure };

// What one kind of document does differently on its sheet.
struct Member {
  std::string_view kind;  // the approval runtime's word for it
  std::string_view path;  // the sheet's address, up to its two ids
  bool id_from_extra;     // the document id is the second path value
  std::string_view view_right, start_right, withdraw_right, edit_right;
  std::string_view routes_error;  // what a failed route list is shown under
  std::string_view parse_error;   // what an unreadable decision is shown under
  std::string_view title;         // of the breadcrumb
  std::string_view bclink;        // the document's own page
  HeaderFrom header;
  std::string_view header_kind;
  std::string_view log_object;
  StartCheck start;
  bool condition_list;  // "conditionErrors" is on every rendering
  std::string_view page;
};

constexpr Member kContract{"contract",
                           "/object_approval/contract/",
                           false,
                           "contract_approval_view",
                           "contract_approve_start",
                           "contract_approval_withdraw",
                           "contract_approval_edit",
                           "error ListRoutes:",
                           "error:",
                           "Договор №",
                           "/contract/view/{}/",
                           HeaderFrom::kHook,
                           "contract",
                           "contract",
                           StartCheck::kNone,
                           false,
                           "approval/layout/contract.html"};
constexpr Member kDemand{"demand",
                         "/object_approval/demand_item/",
                         false,
                         "demand_approval_view",
                         "demand_approve_start",
                         "demand_approval_withdraw",
                         "demand_approve_edit",
                         "error ListRoutes:",
                         "error:",
                         "Потребность",
                         "/demand_item/view/{}/",
                         HeaderFrom::kHook,
                         "demand",
                         "demand",
                         StartCheck::kCatalogue,
                         false,
                         "approval/layout/demand.html"};
// The card of a position is its own edit page, addressed by the position's id.
constexpr Member kGpz{"gpz",
                      "/object_approval/gpz/",
                      true,
                      "gpz_approval_view",
                      "gpz_approval_start",
                      "gpz_approval_withdraw",
                      "gpz_approval_edit",
                      "error ListRoutes:",
                      "error",
                      "Заявка на закупку",
                      "/gpz/edit_item/{}/",
                      HeaderFrom::kPage,
                      "gpz_item",
                      "gpz_item",
                      StartCheck::kNone,
                      false,
                      "approval/layout/gpz.html"};
constexpr Member kProcedure{"procedure",
                            "/object_approval/procedure/",
                            false,
                            "procedure_approval_view",
                            "procedure_approval_start",
                            "procedure_approval_withdraw",
                            "procedure_approval_edit",
                            "error:",
                            "error",
                            "Процедура",
                            "/procedure/view/{}/",
                            HeaderFrom::kHookByProcedure,
                            "procedure",
                            "procedure",
                            StartCheck::kProcedure,
                            true,
                            "approval/layout/index.html"};

struct Pages {
  std::shared_ptr<const ao::Client> approval;
  std::shared_ptr<const services::elements::Client> elements;
  std::shared_ptr<const services::procedure::Client> procedure;
  std::shared_ptr<const services::users::Client> users;  // null: no users to choose at start
  std::size_t user_limit = 0;
  std::shared_ptr<const components::event_lib::Conditions> conditions;
  std::shared_ptr<components::event_log::Store> log;
  common::DocumentGUIData header;
  lib::crypto::url::Scrambler ids;
  form::LoaderHooks hooks;
};

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// A failure shown under the member's key; the plain key "error" adds nothing.
base::Error Under(std::string_view key, const base::Error& e) {
  if (key == "error") return e;
  return base::Error(e.code(), fmt::format("{} {}", key, e.Text()));
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> NonEmpty(std::vector<std::string> parts) {
  std::erase(parts, std::string());
  return parts;
}

// The value of a form value when it is text; "" otherwise.
std::string TextValue(const lib::procedure::EntityValues& values, std::string_view alias) {
  const auto it = values.find(std::string(alias));
  if (it == values.end() || !it->second.Value.is_string()) return {};
  return it->second.Value.get<std::string>();
}

// Everything one request of a sheet works with.
struct Sheet {
  const Member& m;
  const lib::auth::User& user;
  std::string object_text;  // the "ObjectID" of the page, links and redirects
  std::string extra_text;   // the path's second id as received
  std::uint64_t id = 0;     // the document
  ao::ViewResponse view;
  ao::Event events;
  ApprovalEntity doc;
  std::map<std::string, std::uint64_t> routes;
  std::optional<ao::ApprovalMap> stage;  // the first stage waiting for the user
  form::Form f;
  std::vector<std::string> decision_fields;

  // The sheet's own address, both ids escaped.
  std::string Own() const { return fmt::format("{}{}/{}", m.path, PathEscape(object_text), PathEscape(extra_text)); }
};

// Each decision row's deciding user from its meta text.
void FillUsers(std::vector<ao::Approval_history>& rows) {
  for (auto& row : rows) {
    row.Meta.User = lib::auth::User{};
    const auto meta = nlohmann::json::parse(row.Meta_info, nullptr, false);
    if (meta.is_discarded() || !meta.is_object()) {
      logger::Stdout(fmt::format("approval history {}: meta is not JSON", row.Id));
      continue;
    }
    const auto user = meta.find("user");
    if (user == meta.end() || user->is_null()) continue;
    lib::auth::User u;
    if (auto read = record::Unmarshal(user->dump(), u); !read) {
      logger::Stdout(fmt::format("approval history {}: {}", row.Id, read.error().Text()));
      continue;
    }
    row.Meta.User = std::move(u);
  }
}

// The card menu of a plan position: placeholders filled, the entries the position's rights show.
std::vector<common::HeaderLink> PositionLinks(const Sheet& s, std::string_view current) {
  const auto prepared = lib::procedure::PrepareLinks(
      s.doc.LinksSlice, {{"procedureId", s.extra_text}, {"itemId", s.extra_text}, {"gpzId", s.object_text}}, current);
  std::function<common::HeaderLink(const lib::procedure::Action&)> link = [&](const lib::procedure::Action& a) {
    common::HeaderLink out{.Href = a.Href, .Value = a.Value, .Active = a.Active, .Sub = {}};
    for (const auto& sub : a.Sub)
      if (sub) out.Sub.push_back(link(*sub));
    return out;
  };
  std::vector<common::HeaderLink> out;
  for (const auto& a : prepared) {
    const bool shown = std::any_of(a.Rights.begin(), a.Rights.end(), [&](const auto& r) { return s.doc.HasAccess(r); });
    if (shown) out.push_back(link(a));
  }
  return out;
}

// Renders the sheet. A conditions-failed rendering carries their messages, has no edit flag
// (nor, on a procedure, the document) and writes no view entry.
void Render(diverere::Context& c, Sheet& s, const Pages& p,
            const std::optional<std::vector<std::string>>& condition_errors = std::nullopt) {
  FillUsers(s.view.Current.History);
  for (auto& earlier : s.view.History) FillUsers(earlier.History);
  const bool starting = s.events.Events.contains(std::string(ao::kStart));
  std::string button = starting ? "Отправить на согласование" : "Отправить решение";

  common::DocumentHeader header;
  bool with_xlinks = false;
  switch (s.m.header) {
    case HeaderFrom::kHook:
      header = p.header(c, s.m.header_kind, s.id, s.doc, s.user);
      break;
    case HeaderFrom::kHookByProcedure:
      header = p.header(c, s.m.header_kind, s.doc.ProcId, s.doc, s.user);
      with_xlinks = true;
      break;
    case HeaderFrom::kPage: {
      header.xlinks = lib::procedure::xlinks::XProcLinks{.GpzId = s.doc.GpzID,
                                                         .ProcNumber = s.doc.ProcNumber,
                                                         .GpzLink = {},
                                                         .GpzNumber = s.doc.GpzNumber,
                                                         .GpzPosNumber = s.doc.Entity_number,
                                                         .ProcLink = {},
                                                         .ProcId = s.doc.ProcId,
                                                         .TenderObject = {}};
      header.xlinks.Fill(s.doc.Meta_info, p.ids);
      header.links = PositionLinks(s, c.Request.HTTP.path);
      header.xrefs = lib::references::XRefs{.Type = "gpz_item",
                                            .Id = s.id,
                                            .Number = fmt::format("{}/{}", s.doc.GpzNumber, s.doc.Entity_number),
                                            .Name = TextValue(s.doc.Meta_info, "tender_object"),
                                            .TypeName = "Позиция плана"};
      with_xlinks = true;
      break;
    }
  }
  // The header answered with its own error page.
  if (c.Stopped()) return;

  if (!condition_errors && p.log) {
    const std::uint64_t log_id = s.m.header == HeaderFrom::kHookByProcedure ? s.doc.ProcId : s.id;
    if (auto logged = p.log->LogAdd(s.user.OrganizationID, s.user.UserID, "view", s.m.log_object, log_id,
                                    "Просмотр листа согласования", {"Согласование"}, {});
        !logged)
      logger::Print(fmt::format("approval sheet log: {}", logged.error().Text()));
  }

  const std::string value = s.m.kind == "demand" ? TextValue(s.doc.Meta_info, "tender_object") : s.doc.Entity_number;
  const bool show_decision = !s.events.Events.empty();
  const bool edit = s.doc.HasAccess(s.m.edit_right) && s.doc.ApprovalState == "approving";
  // The route-start form is asked for the document, which the gpz sheet has as its second id.
  const std::string doc_key = s.m.id_from_extra ? s.extra_text : s.object_text;
  // The event's input: the page draws it as the choice of decisions.
  std::string event_input, chosen_event, event_error;
  if (auto ev = s.f.Element(kEvent); ev) {
    event_input = (*ev)->HashName;
    chosen_event = (*ev)->GetValue();
    event_error = (*ev)->Error;
  }
  std::vector<std::pair<std::string, std::string>> offered;
  for (const auto& name : s.events.Order)
    if (const auto it = s.events.Events.find(name); it != s.events.Events.end()) offered.emplace_back(name, it->second);
  for (const auto& [name, label] : s.events.Events)
    if (std::find(s.events.Order.begin(), s.events.Order.end(), name) == s.events.Order.end())
      offered.emplace_back(name, label);
  std::vector<std::map<std::string, std::string>> decisions;
  for (auto& [name, label] : offered) decisions.push_back({{"Name", name}, {"Label", label}});

  // The users a stage chosen at start may be given; only while a start is offered.
  std::vector<std::map<std::string, std::string>> stage_users;
  if (starting && p.users && !s.routes.empty()) {
    auto options = p.users->GetElementOptions(s.user.OrganizationID, p.user_limit, true);
    if (!options) logger::Print(fmt::format("approval sheet users: {}", options.error().Text()));
    if (options)
      for (const auto& u : *options)
        stage_users.push_back({{"id", std::to_string(u.UserID)},
                               {"label", Join(NonEmpty({u.UserLastname, u.UserFirstname, u.UserMiddlename}), " ")}});
  }
  tmpl::Context data{
      {"history", tmpl::Value::From(s.view.History)},
      {"currentWF", tmpl::Value::From(s.view.Current)},
      {"events", tmpl::Value::From(s.events)},
      {"form", tmpl::Value::From(s.f.Context())},
      {"btnTitle", tmpl::Value(std::move(button))},
      {"showDecision", tmpl::Value(show_decision)},
      {"number", tmpl::Value(s.doc.Entity_number)},
      {"obj", tmpl::Value(std::string(s.m.kind))},
      {"ObjectID", tmpl::Value(s.object_text)},
      {"breadcrumb", tmpl::Value(fmt::format("{} {}", s.m.title, value))},
      {"bclink", tmpl::Value(fmt::format(fmt::runtime(s.m.bclink),
                                         s.m.id_from_extra ? PathEscape(s.extra_text) : PathEscape(s.object_text)))},
      {"links", tmpl::Value::From(std::move(header.links))},
      {"xrefs", tmpl::Value::From(std::move(header.xrefs))},
      {"decisions", tmpl::Value::From(std::move(decisions))},
      {"eventInput", tmpl::Value(std::move(event_input))},
      {"eventChosen", tmpl::Value(std::move(chosen_event))},
      {"eventError", tmpl::Value(std::move(event_error))},
      {"docKey", tmpl::Value(doc_key)},
      {"sheetPath", tmpl::Value(s.Own() + "/")},
      {"stageUsers", tmpl::Value::From(std::move(stage_users))},
  };
  if (with_xlinks) data.emplace("xlinks", tmpl::Value::From(std::move(header.xlinks)));
  if (condition_errors) {
    data.emplace("conditionErrors", tmpl::Value::From(*condition_errors));
    if (s.m.header != HeaderFrom::kHookByProcedure) data.emplace("object", tmpl::Value::From(s.doc));
  } else {
    data.emplace("hasEditAccess", tmpl::Value(edit));
    data.emplace("object", tmpl::Value::From(s.doc));
    if (s.m.condition_list) data.emplace("conditionErrors", tmpl::Value::From(std::vector<std::string>{}));
  }
  render::HTML(c, s.m.page, std::move(data));
}

// The decision form: the event and the step, then the start fields or the waiting stage's.
base::Result<> BuildForm(Sheet& s, const Pages& p) {
  form::ElementList fields;
  form::E event{.Name = std::string(kEvent), .Value = "", .Order = 2};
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
    if (!ids.empty()) {
      auto got = p.elements->MapFields(s.user.OrganizationID, ids);
      if (!got) return std::unexpected(base::Error(got.error().code(), "MapFields: " + got.error().Text()));
      mapped = std::move(*got);
    }
    for (auto& e : mapped) {
      s.decision_fields.push_back(e.Name);
      fields.push_back(std::make_shared<lib::procedure::meta::element::Element>(std::move(e)));
    }
  }
  s.f.Fields(fields);
  return {};
}

// The posted users of the stages chosen at start; refused past the bound.
base::Result<std::vector<std::string>> StageSettings(const diverere::Context& c) {
  auto posted = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!posted) return std::unexpected(posted.error());
  auto all = posted->BodyAll("stages[]");
  if (all.size() > kMaxStageSettings)
    return base::Fail(base::Code::kInvalid, fmt::format("more than {} stages[] values", kMaxStageSettings));
  return all;
}

enum class Next : std::uint8_t { kDone, kRender };

// A posted decision: checked, handed to the runtime and redirected back, or the sheet again.
Next Decide(diverere::Context& c, Sheet& s, const Pages& p) {
  if (!s.f.ParseForm(c.Request.HTTP)) {
    render::Error(c, Under(s.m.parse_error, base::Error(base::Code::kInvalid, "Error: ParseForm")));
    return Next::kDone;
  }
  const std::string event = s.f.GetValue(kEvent);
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
    if (deciding && s.stage && !s.stage->MetaInfo.FormLUA.empty() && !lines_added) {
      s.f.AddCustomValidators({s.stage->MetaInfo.FormLUA});
      lines_added = true;
    }
    if (s.stage) {
      if (const auto access = s.stage->MetaInfo.FormAccess.find(name); access != s.stage->MetaInfo.FormAccess.end()) {
        for (const auto& decision : access->second) {
          if (decision != event) continue;
          lib::procedure::meta::element::ValidatorContext required;
          required.Set("message", std::string(kRequiredForDecision));
          el.VBoxes.push_back({.Type = 1, .Context = required});
          el.Validators = form::validator::Make(el.VBoxes);
          el.Required = true;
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
  for (const auto& [label, id] : s.routes)
    if (s.f.EMap.contains(std::string(kWorkflow)) && std::to_string(id) == posted_route) route = id;

  if (!s.events.Events.contains(event)) {
    diverere::tools::Redirect(c, s.Own(), 303);
    return Next::kDone;
  }

  if (event == ao::kStart) {
    std::vector<std::string> failures;
    bool passed = true;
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
      auto check = p.procedure->CheckApprovalConditions(route.value_or(0), s.id, s.user);
      if (!check) {
        render::Error(c, check.error());
        return Next::kDone;
      }
      failures = std::move(check->Errors);
      passed = check->Passed;
    }
    if (!passed) {
      Render(c, s, p, failures);
      return Next::kDone;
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
  if (done || done.error().Is(base::Code::kNotFound)) {
    diverere::tools::Redirect(c, s.Own(), 302);
    return Next::kDone;
  }
  const std::string& text = done.error().Text();
  std::string_view message;
  if (text.starts_with(kSettingsInvalid)) message = kSettingsInvalidText;
  if (text.starts_with(kNoUsers)) message = kNoUsersText;
  if (message.empty()) {
    render::Error(c, done.error());
    return Next::kDone;
  }
  if (auto field = s.f.Element(kWorkflow); field) (*field)->Error = std::string(message);
  return Next::kRender;
}

void Index(diverere::Context& c, const lib::auth::User& user, const Member& m, const Pages& p, const Loader& load) {
  Sheet s{.m = m,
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
          .decision_fields = {}};
  s.id = p.ids.DecryptURLUint(m.id_from_extra ? s.extra_text : s.object_text).value_or(0);
  auto [view, viewed] = p.approval->ApprovalView(user, m.kind, s.id);
  if (!viewed) return render::Error(c, viewed.error());
  s.view = std::move(view);
  auto events = p.approval->ListEvents(user, m.kind, s.id);
  if (!events) return render::Error(c, events.error());
  s.events = std::move(events->Event);
  if (!load) return render::Error(c, base::Error(base::Code::kUnavailable, fmt::format("no {} client", m.kind)));
  auto doc = load(s.id, user.UserID);
  if (!doc) return render::Error(c, doc.error());
  s.doc = std::move(*doc);
  if (!s.doc.HasAccess(m.view_right)) return Forbidden(c);
  if (m.id_from_extra) s.object_text = p.ids.EncryptURLUint(s.doc.GpzID);
  auto routes = p.approval->ListRoutes(user, m.kind, s.doc);
  if (!routes) return render::Error(c, Under(m.routes_error, routes.error()));
  s.routes = std::move(*routes);
  if (!s.events.Workflow.empty()) s.stage = s.events.Workflow.front();
  if (auto built = BuildForm(s, p); !built) return render::Error(c, built.error());
  if (!s.doc.HasAccess(m.start_right)) s.events.Events.erase(std::string(ao::kStart));
  if (!s.doc.HasAccess(m.withdraw_right)) s.events.Events.erase(std::string(ao::kWithdraw));
  if (c.Request.IsPost() && Decide(c, s, p) == Next::kDone) return;
  Render(c, s, p);
}

// Query text as it may follow a Location: bytes a target may not hold are escaped.
std::string QueryText(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : raw) {
    const auto b = static_cast<unsigned char>(ch);
    if (b > 0x20 && b < 0x7f && ch != '#' && ch != '"' && ch != '<' && ch != '>' && ch != '\\') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// An old sheet address: the same ids, the query kept.
void Legacy(diverere::Context& c, std::string_view prefix, bool single) {
  std::string target = fmt::format("{}{}/{}/", prefix, PathEscape(c.Request.Param("ObjectID")),
                                   single ? std::string(kNoId) : PathEscape(c.Request.Param("ExtraID")));
  if (!c.Request.HTTP.raw_query.empty()) target += "?" + QueryText(c.Request.HTTP.raw_query);
  render::NoCache(c);
  diverere::tools::Redirect(c, target, 302);
}

}  // namespace

std::string PathEscape(std::string_view value) { return helper::PercentEncode(value); }

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, Sources sources) {
  using diverere::Methods;
  namespace auth = middleware::authentication;
  auto pages = std::make_shared<const Pages>(Pages{
      .approval = deps.clients.approval_object,
      .elements = deps.clients.elements,
      .procedure = deps.clients.procedure,
      .users = deps.clients.users,
      .user_limit = deps.settings.user_options_limit,
      .conditions = std::move(sources.conditions),
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .header = std::move(sources.header),
      .ids = deps.ids,
      .hooks = deps.loader_hooks,
  });
  auto loader = [&deps](std::string_view kind) -> Loader {
    const auto& c = deps.clients;
    if (kind == "contract" && c.contract)
      return [client = c.contract](std::uint64_t id, std::uint64_t user) { return client->GetObject(id, user); };
    if (kind == "demand" && c.demands)
      return [client = c.demands](std::uint64_t id, std::uint64_t user) { return client->GetObject(id, user); };
    if (kind == "gpz" && c.gpz)
      return [client = c.gpz](std::uint64_t id, std::uint64_t user) { return client->GetObject(id, user); };
    if (kind == "procedure" && c.procedure)
      return [client = c.procedure](std::uint64_t id, std::uint64_t user) { return client->GetObject(id, user); };
    return nullptr;
  };
  auto sheet = [&](const Member& m) {
    return [pages, &m, load = loader(m.kind)](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->approval)
        return render::Error(c, base::Error(base::Code::kUnavailable, "approval sheets: no approval client"));
      if (!pages->elements)
        return render::Error(c, base::Error(base::Code::kUnavailable, "approval sheets: no elements client"));
      Index(c, u, m, *pages, load);
    };
  };
  auto legacy = [](std::string_view prefix, bool single) {
    return [prefix, single](diverere::Context& c, const lib::auth::User&) { Legacy(c, prefix, single); };
  };
  const std::string right(kRight);
  return {
      auth::Page(Methods::kForm, "/object_approval/gpz/:ObjectID/:ExtraID/", right, sheet(kGpz)),
      auth::Page(Methods::kForm, "/object_approval/2/:ObjectID/:ExtraID/", right,
                 legacy("/object_approval/gpz/", false)),
      auth::Page(Methods::kForm, "/object_approval/procedure/:ObjectID/:ExtraID/", right, sheet(kProcedure)),
      auth::Page(Methods::kForm, "/object_approval/1/:ObjectID/:ExtraID/", right,
                 legacy("/object_approval/procedure/", false)),
      auth::Page(Methods::kForm, "/object_approval/procedure/:ObjectID/", right,
                 legacy("/object_approval/procedure/", true)),
      auth::Page(Methods::kForm, "/object_approval/contract/:ObjectID/:ExtraID/", right, sheet(kContract)),
      auth::Page(Methods::kForm, "/object_approval/demand_item/:ObjectID/:ExtraID/", right, sheet(kDemand)),
      auth::Page(Methods::kForm, "/object_approval/demand/:ObjectID/:ExtraID/", right,
                 legacy("/object_approval/demand_item/", false)),
      SimpleApprovalRoute(deps),
  };
}

}  // namespace controller::approval
