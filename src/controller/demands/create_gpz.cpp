// The plan position from a demand and its automatic consolidation.
#include "controller/demands/create_gpz.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "components/fsm_conditions/conditions.h"
#include "controller/demands/pages.h"
#include "diverere/tools/tools.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "lib/references/xrefs.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::demands::detail {

namespace {

namespace form = lib::procedure::meta::form;
namespace render = middleware::render;

// The page that both show and refuse put out, so the form and a refusal share one template.
constexpr std::string_view kGpzPage = "procedure/demands/gpz.html";
constexpr std::string_view kTitle = "Создание позиции плана на основании потребности";
// These two names tie the form together: CreationForm gives them to the fields, and CreateGpz
// reads the posted values and sets field errors by the same names.
constexpr std::string_view kPlanField = "gpz_id";
constexpr std::string_view kGpzTypeField = "template_id";
constexpr std::string_view kPlanMessage = "Необходимо указать план закупок";
constexpr std::string_view kTypeMessage = "Необходимо указать шаблон документа";
constexpr std::string_view kLinked =
    "С потребностью уже связана как минимум одна позиция плана. Создание позиции плана на основании данных "
    "потребности невозможно.";
constexpr std::string_view kNoCustomer = "В потребности должно быть заполнено поле \"Внутренний заказчик\"";
// The object type under which LogOn writes its entries. The entries therefore belong to the new
// position, while the demand's own entries use "demand".
constexpr std::string_view kPosition = "gpz_item";
constexpr std::string_view kConsolidationTag = "Консолидация";
// Begins with a full stop because it is glued straight onto an error text. The append, read and
// consolidate failures carry it; a failed start does not, as there is no session to leave open.
constexpr std::string_view kOpenSession =
    ". Сессия консолдиации останется открытой для проведения консолидации вручную";

// Name stays empty unless the demand's "tender_object" value is a string.
lib::references::XRefs Refs(const lib::demands::DemandItem& item) {
  lib::references::XRefs refs{
      .Type = "demand", .Id = item.Id, .Number = item.MetaInfo.Number, .Name = {}, .TypeName = item.MetaInfo.TypeName};
  // The type test comes before get, which throws in nlohmann::json when the value is not a string.
  if (const auto it = item.MetaInfo.FormValues.find("tender_object");
      it != item.MetaInfo.FormValues.end() && it->second.Value.is_string())
    refs.Name = it->second.Value.get<std::string>();
  return refs;
}

// Decides whether the customer field counts as filled. A missing field, null, "", [] and {} count
// as empty; a number or a boolean counts as filled, even 0 or false.
bool HasInternalCustomer(const lib::demands::DemandItem& item) {
  const auto it = item.MetaInfo.FormValues.find(std::string(services::gpz::client::kInternalCustomerAlias));
  if (it == item.MetaInfo.FormValues.end()) return false;
  const auto& v = it->second.Value;
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Builds one drop-down with nothing chosen at first. Its validator carries the message, which
// CreateGpz also sets by hand when the posted id was not among the options.
form::ElementRef Choice(std::string_view name, std::string_view label, std::int16_t order,
                        const std::map<std::string, std::uint64_t>& options, std::string_view message) {
  form::E e{.Name = std::string(name), .Label = std::string(label), .Value = "", .Order = order};
  e.OptionsLoader = 1;  // the static list: option label to id
  e.OptionsLoaderContext = {options.begin(), options.end()};
  return form::Select(e, {form::validator::NewEmpty(std::string(message))});
}

// The option maps passed here must be the ones later given to Offered, or a choice shown to the
// user could be turned down after the post.
form::Form CreationForm(std::string_view salt, const std::map<std::string, std::uint64_t>& plans,
                        const std::map<std::string, std::uint64_t>& types, form::LoaderHooks hooks) {
  auto f = form::New(std::string(kTitle), std::string(salt), std::move(hooks));
  f.OverrideTitle = std::string(kTitle);
  f.Fields({Choice(kPlanField, "План", 1, plans, kPlanMessage),
            Choice(kGpzTypeField, "Тип документа", 2, types, kTypeMessage)});
  return f;
}

// The posted option's id when the form offered it.
std::optional<std::uint64_t> Offered(std::string_view text, const std::map<std::string, std::uint64_t>& options) {
  // The whole text must be a decimal number: "12" gives 12, while "12a" stops at the letter and
  // "-1" or " 12" does not parse at all, so these give nullopt. A number too large for 64 bits
  // fails through ec.
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The map is keyed by label, so the id has to be searched for among the values.
  if (!std::ranges::any_of(options, [id](const auto& o) { return o.second == id; })) return std::nullopt;
  return id;
}

// Copies the head subdivision field by field into the type that CreateByDemand takes for the
// organizer. A field left out here would reach the new position with its default value.
services::subdivisions::response::Info Organizer(const services::subdivisions::types::Subdivision& head) {
  return {.OrganizationID = head.OrganizationID,
          .SubdivisionID = head.SubdivisionID,
          .TypeName = head.TypeName,
          .Type = head.Type,
          .Name = head.Name,
          .FullName = head.FullName,
          .IsHead = head.IsHead,
          .ShefID = head.ShefID,
          .LegalFormID = head.LegalFormID,
          .SmallMediumBusinessesID = head.SmallMediumBusinessesID,
          .ConfigurationPropertyID = head.ConfigurationPropertyID};
}

// Logging is best effort: without a store nothing happens, and a failed write is printed and does
// not stop the caller. The pointer flag picks LogAddPointer over LogAdd, with the same arguments.
void LogOn(components::event_log::Store* log, const lib::auth::User& user, std::string_view type, std::uint64_t id,
           std::string_view comment, std::vector<std::string> tags, bool pointer = false) {
  if (log == nullptr) return;
  auto written = pointer ? log->LogAddPointer(user.OrganizationID, user.UserID, type, kPosition, id, comment, tags, {})
                         : log->LogAdd(user.OrganizationID, user.UserID, type, kPosition, id, comment, tags, {});
  if (!written) logger::Print(fmt::format("plan position {} log entry failed: {}", id, written.error().Text()));
}

}  // namespace

// The steps run in a fixed order and the first failure ends the run, so later steps can rely on
// the earlier ones. Nothing is rolled back: the position and whatever the session already holds
// stay.
base::Result<> AutoConsolidate(const lib::auth::User& user, std::uint64_t position, std::uint64_t demand,
                               const services::demands::Client& demands,
                               const services::specification::Client& specification,
                               components::event_log::Store* log) {
  const std::vector<std::string> tags{std::string(kConsolidationTag)};
  // The failed step's entry carries its text; the session stays as the step left it.
  auto failed = [&](std::string comment, const base::Error& e, const std::vector<std::string>& entry_tags) {
    // The entry is written before the error is returned, so the caller must not log the same
    // failure again.
    LogOn(log, user, "action", position, comment, entry_tags);
    return std::unexpected(e);
  };
  if (auto started = demands.ConsolidationStart(user, position); !started)
    return failed("Не удалось автоматически начать сессию консолидации " + started.error().Text(), started.error(),
                  tags);
  // The start and stop entries are the two written with the pointer flag; failures go through the
  // plain form.
  LogOn(log, user, "action", position, "Начата сессия консолидации (автоматически)", tags, true);
  // The demand joins the session before its lines are consolidated there.
  if (auto appended = demands.AppendItemToConsolidationSession(demand, position, user); !appended)
    return failed(fmt::format("Не удалось добавить исходную потребность в сессию консолидации {}{}",
                              appended.error().Text(), kOpenSession),
                  appended.error(), tags);
  auto lines = specification.SpecList(user, "demand", demand);
  if (!lines)
    return failed(fmt::format("Не удалось получить список позиций спецификации потребности {}{}", lines.error().Text(),
                              kOpenSession),
                  lines.error(), {std::string(kConsolidationTag), "Спецификация"});
  // Consolidate takes line ids, so the rest of each line is dropped. A demand without lines would
  // give an empty list here; CreateGpz turns such a demand away earlier with ItemHasSpecification.
  std::vector<std::uint64_t> ids;
  ids.reserve(lines->size());
  for (const auto& line : *lines) ids.push_back(line.ID);
  if (auto consolidated = demands.Consolidate(user, position, ids, helper::Decimal(), false, true); !consolidated)
    return failed(fmt::format("Не удалось консолидировать исходную потребность в сессию консолидации {}{}",
                              consolidated.error().Text(), kOpenSession),
                  consolidated.error(), tags);
  // By now the lines are consolidated, yet a failed stop still returns an error, so the caller
  // does not log the consolidation as done.
  if (auto stopped = demands.ConsolidationStop(user, position); !stopped)
    return failed("Не удалось автоматически завершить сессию консолидации " + stopped.error().Text(), stopped.error(),
                  tags);
  LogOn(log, user, "action", position, "Завершена сессия консолидации (автоматически)", tags, true);
  return {};
}

// Runs in three stages: checks on the demand, the form, then the creation. A GET ends at the form.
// A POST repeats the checks first, since the demand may have changed after the form was shown.
void CreateGpz(diverere::Context& c, const lib::auth::User& user, const Pages& p, const GpzPages& g) {
  // These members may be unset, and the code below dereferences them without looking again,
  // including *g.guards.
  if (!g.gpz || !g.refs || !g.specification || !g.subdivisions || !g.guards)
    return render::Error(c, base::Error(base::Code::kUnavailable, "the plan position page is not wired"));
  auto item = p.demands->GetItem(p.ID(c), user);
  if (!item) return render::Error(c, item.error());
  if (!item->HasAccess("demand_create_gpz")) return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
  auto refs = g.refs->GetDemandRefs(user, item->Id);
  if (!refs) return render::Error(c, refs.error());

  // Not to be confused with refs above: xrefs describes the demand for the template, refs holds
  // what is linked to it.
  const auto xrefs = Refs(*item);
  auto links = item->Menu(p.ids);
  const std::uint64_t id = item->Id;
  tmpl::Context page{{"xrefs", tmpl::Value::From(xrefs)},
                     {"links", tmpl::Value::From(links)},
                     {"entity", tmpl::Value(std::string("demand"))},
                     {"entityId", tmpl::Value(id)}};
  // Works once per request, because it moves page into the renderer. Each path that calls it
  // returns straight after. Keys in more replace those already in page.
  auto show = [&](tmpl::Context more) {
    for (auto& [k, v] : more) page.insert_or_assign(k, std::move(v));
    page.insert_or_assign("demand", tmpl::Value::From(*item));
    render::HTML(c, kGpzPage, std::move(page));
  };
  // A refusal is a normal page with an "error" text and no form, unlike render::Error, which is
  // kept for failed calls and missing rights.
  auto refuse = [&](std::string reason) { show({{"error", tmpl::Value(std::move(reason))}}); };

  // One linked position is enough to refuse, whoever posts and whatever the form says.
  if (!refs->GpzItems.empty()) return refuse(std::string(kLinked));
  // The context keeps the address of user, so it must not outlive this call.
  components::fsm_conditions::Context check{.ObjectId = id, .Object = "demand", .User = &user};
  if (auto has = components::fsm_conditions::ItemHasSpecification(*g.guards, check); !has)
    return refuse(has.error().Text());
  if (auto valid = components::fsm_conditions::DemandItemSpecificationFormValid(*g.guards, check); !valid)
    return refuse(valid.error().Text());
  if (!HasInternalCustomer(*item)) return refuse(std::string(kNoCustomer));

  auto types = p.configurator->ListTemplates(user.OrganizationID, user.UserID, {"gpz_create"});
  if (!types) return render::Error(c, types.error());
  auto plans = g.gpz->GetAllowedGpz(user);
  if (!plans) return render::Error(c, plans.error());
  // Options are keyed by name, so of two templates with the same name the later one in the list is
  // offered and the earlier cannot be chosen.
  std::map<std::string, std::uint64_t> type_options;
  for (const auto& t : *types) type_options.insert_or_assign(t.Name, t.Id);
  const auto plan_options = plans->Context();
  // The form is built for GET and POST alike: the post is parsed into it, and on failure the same
  // object is shown again with its messages.
  auto f = CreationForm(user.SessionID, plan_options, type_options, p.loader_hooks);
  auto show_form = [&] { show({{"form", tmpl::Value::From(f.GroupContext())}}); };
  if (!c.Request.IsPost()) return show_form();
  (void)f.ParseForm(c.Request.HTTP);  // an unreadable post leaves the fields empty and fails below
  if (!f.IsValid()) return show_form();
  // Only a plan and a type the form offered: any other posted id gets the field's message.
  const auto plan_id = Offered(f.GetValue(kPlanField), plan_options);
  const auto type_id = Offered(f.GetValue(kGpzTypeField), type_options);
  // Both ids are looked up before this test, so a post with two bad choices gets both messages in
  // one answer.
  if (!plan_id || !type_id) {
    if (auto e = f.Element(kPlanField); e && !plan_id) (*e)->Error = std::string(kPlanMessage);
    if (auto e = f.Element(kGpzTypeField); e && !type_id) (*e)->Error = std::string(kTypeMessage);
    return show_form();
  }

  // Read before the creation, so that a failure here leaves no position behind.
  auto head = g.subdivisions->GetHead(user.OrganizationID);
  if (!head) return render::Error(c, head.error());
  // The type goes before the plan. Both are plain 64-bit ids, so swapping them would still
  // compile.
  auto created = g.gpz->CreateByDemand(user, *type_id, *plan_id, Organizer(*head), *item);
  if (!created) return render::Error(c, created.error());
  const std::uint64_t position = *created;
  LogOn(p.log.get(), user, "create", position,
        fmt::format("Создана на основании потребности №{}", item->MetaInfo.Number), {"Карточка"});
  // The position exists already, so a failed consolidation does not fail the request.
  // AutoConsolidate has logged the reason, and the user is sent to the position either way.
  if (AutoConsolidate(user, position, id, *p.demands, *g.specification, p.log.get()))
    LogOn(p.log.get(), user, "action", position, "Консолидация проведена автоматически",
          {std::string(kConsolidationTag)});
  // The redirect turns the finished POST into a GET, so reloading the page does not create a
  // second position.
  diverere::tools::Redirect(c, "/gpz/edit_item/" + p.ids.EncryptURLUint(position), 302);
}

}  // namespace controller::demands::detail
