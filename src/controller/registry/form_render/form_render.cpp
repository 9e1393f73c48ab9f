/*
 * Builds the element lists of the registries' filter forms and the options of the sort control.
 * SourcesOf wraps the clients as functions, and Builder calls those without depending on the
 * clients. Each form starts from Common, adds the registry's fixed elements and those Configurable
 * picks by tag, and ends with QuickSearch. A missing client for quick search, demand groups or
 * plans fails the form, while missing users or classifier items only shorten it. Init changes
 * eis_states_, which the const methods read without a lock, so it has to finish before threads
 * share the builder.
 */
#include "controller/registry/form_render/form_render.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "bridge_messages/response/readable_states.h"
#include "lib/contract/states.h"
#include "lib/demands/item.h"
#include "lib/form/form_parser/form_parser.h"
#include "lib/gpz/gpz.h"
#include "lib/procedure/state.h"
#include "middleware/deps/deps.h"
#include "services/demands/client.h"
#include "services/elements/client.h"
#include "services/gpz/client/client.h"
#include "services/users/client.h"
#include "services/users_classifiers/client.h"

namespace controller::registry::form_render {

namespace {

namespace kvs = lib::registry::kvs;

// The loader is set only when there are options, so a caller that needs it regardless, as Multiple
// does, sets it itself. The value starts as an empty array; Common replaces it for sortby.
form::E Descriptor(std::string name, std::string label, std::int16_t order, OptionsMap options = {}) {
  form::E e;
  e.Name = std::move(name);
  e.Label = std::move(label);
  e.Value = nlohmann::json::array();
  e.Order = order;
  if (!options.empty()) {
    e.OptionsLoader = 1;
    e.OptionsLoaderContext = std::move(options);
  }
  return e;
}

form::ElementRef Multiple(std::string name, std::string label, std::int16_t order, OptionsMap options) {
  auto e = Descriptor(std::move(name), std::move(label), order, std::move(options));
  // A select without options still takes the simple loader.
  e.OptionsLoader = 1;
  return form::MultipleSelect(e);
}

form::ElementRef TextOf(std::string name, std::string label, std::int16_t order) {
  auto e = Descriptor(std::move(name), std::move(label), order);
  return form::Text(e);
}

bool HasTag(const std::vector<std::string>& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// A filter's position is its order; positions past the order's range keep the largest.
std::int16_t OrderOf(std::size_t position) {
  // Without the cap the cast would wrap, and position 40000 would become the negative order
  // -25536; with it the order is 32767.
  return static_cast<std::int16_t>(std::min<std::size_t>(position, INT16_MAX));
}

}  // namespace

// A label's index is the option value that Common puts in the form, so "Согласовано" is 1.
// Reordering the labels or inserting one in the middle changes what a submitted value means.
const std::vector<std::string>& ApprovalDecisions() {
  static const std::vector<std::string> labels{"На согласовании",           "Согласовано",
                                               "Согласовано с замечаниями", "Отклонено",
                                               "Требуется согласование",    "Отозвано инициатором"};
  return labels;
}

// An absent client leaves its function empty, and Builder tests for that before calling. The
// lambdas capture the client handle by value and never refer to deps itself.
Sources SourcesOf(const middleware::deps::Deps& deps, std::shared_ptr<kvs::KVS> view_state) {
  Sources s;
  if (auto elements = deps.clients.elements)
    s.fields_by_tags = [elements](std::uint64_t organization, const std::vector<std::string>& tags) {
      return elements->GetFiledsByTags(organization, tags);
    };
  if (auto users = deps.clients.users)
    s.users = [users](std::uint64_t organization, std::size_t limit) {
      return users->GetElementOptions(organization, limit);
    };
  if (auto classifiers = deps.clients.users_classifiers)
    s.classifier = [classifiers](std::uint64_t classifier, std::uint64_t version) {
      return classifiers->GetXHROption(classifier, version, 0, "");
    };
  if (auto demands = deps.clients.demands)
    s.demand_groups = [demands](const lib::auth::User& user) { return demands->AvailableGroups(user, false); };
  if (auto gpz = deps.clients.gpz)
    s.allowed_gpz = [gpz](const lib::auth::User& user) -> base::Result<OptionsMap> {
      auto plans = gpz->GetAllowedGpz(user);
      if (!plans) return std::unexpected(plans.error());
      return plans->Context();
    };
  s.view_state = std::move(view_state);
  s.user_options_limit = deps.settings.user_options_limit;
  return s;
}

// Until Init runs, the integration status options hold just this entry, with value 0.
Builder::Builder(Sources s) : s_(std::move(s)), eis_states_{{"Отправка не производилась", 0}} {}

void Builder::Init() {
  for (const auto& [code, label] : bridge_messages::response::ReadableStates())
    eis_states_.insert_or_assign(label, static_cast<std::uint64_t>(code));
}

OptionsMap Builder::Users(const lib::auth::User& user) const {
  OptionsMap out;
  // Authors are optional: with no client or a failed read the list is empty and the form is still
  // built.
  if (!s_.users) return out;
  auto users = s_.users(user.OrganizationID, s_.user_options_limit);
  if (!users) return out;
  std::size_t n = 0;
  for (const auto& u : *users) {
    // Caps the list even if the source returns more than it was asked for: with a limit of 2, the
    // third user makes n 3 and ends the loop.
    if (++n > s_.user_options_limit) break;
    out.insert_or_assign(fmt::format("{} {} {}", u.UserLastname, u.UserFirstname, u.UserMiddlename), u.UserID);
  }
  return out;
}

form::ElementList Builder::Common(const lib::auth::User& user, std::string_view letter) const {
  // The sort order is looked up by session and registry letter; with no store the defaults take
  // its place.
  const kvs::Values view = s_.view_state ? s_.view_state->Get(user.SessionID, letter) : kvs::Defaults();
  form::ElementList out;
  auto filter_action = Descriptor("filterAction", "", 1000);
  out.push_back(form::Hidden(filter_action));
  auto filter_name = Descriptor("filterName", "", 1001);
  out.push_back(form::Hidden(filter_name));
  auto sortby = Descriptor("sortby", "", 1002);
  sortby.Value = view.OrderBy;
  out.push_back(form::Hidden(sortby));
  auto flags = Descriptor("flags", "Флажки", 1);
  out.push_back(form::Flags(flags));
  OptionsMap decisions;
  for (std::size_t i = 0; i < ApprovalDecisions().size(); ++i) decisions.emplace(ApprovalDecisions()[i], i);
  out.push_back(Multiple("state_approval", "Статус согласования", 2, std::move(decisions)));
  return out;
}

// A filter needs both "filter_left" and the registry's tag. Its order is its position in the full
// set, so skipped filters leave gaps: if the second of three is skipped, the others get 0 and 2.
void Builder::Configurable(form::ElementList& out, const std::vector<Filter>& filters, std::string_view tag) const {
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const Filter& f = filters[i];
    if (!HasTag(f.Tags, "filter_left") || !HasTag(f.Tags, tag)) continue;
    auto e = Descriptor(f.Name, f.Label, OrderOf(i));
    const bool multiple = HasTag(f.Tags, "filter_render_multiple_select");
    // The base type is tested before the render tags, so a filter of type 6 becomes this three-way
    // select whatever those tags say.
    if (f.BaseType == 6) {
      e.OptionsLoader = 1;
      e.OptionsLoaderContext = {{"Не важно", 0}, {"Да", 1}, {"Нет", 2}};
      out.push_back(form::Select(e));
    } else if (multiple || HasTag(f.Tags, "filter_render_checkbox_group")) {
      auto reference = f.Options.find("reference");
      auto version = f.Options.find("version_id");
      // A filter whose classifier cannot be read is left out, and the rest of the form is still
      // built. A missing reference or version is passed on as 0.
      if (!s_.classifier) continue;
      auto items = s_.classifier(reference == f.Options.end() ? 0 : reference->second,
                                 version == f.Options.end() ? 0 : version->second);
      if (!items) continue;
      OptionsMap options;
      // An item value that does not parse as an unsigned number gets the option value 0.
      for (const auto& item : *items)
        options.insert_or_assign(item.Label, lib::form::form_parser::ReadUnsigned(item.Value, 32).value_or(0));
      e.OptionsLoader = 1;
      e.OptionsLoaderContext = std::move(options);
      // The multiple-select tag wins when a filter has both render tags.
      out.push_back(multiple ? form::MultipleSelect(e) : form::MultipleCheckbox(e));
    } else if (HasTag(f.Tags, "filter_render_interval_date")) {
      out.push_back(form::DatetimeRange(e));
    } else if (HasTag(f.Tags, "filter_render_interval_text")) {
      e.Description = "от";
      out.push_back(form::TextRange(e));
    } else {
      out.push_back(form::Text(e));
    }
  }
}

// Both failures return before out is touched, so the caller's list never holds part of the
// quick-search fields.
base::Result<> Builder::QuickSearch(form::ElementList& out, std::uint64_t organization, std::string_view mask,
                                    bool skip_present) const {
  if (!s_.fields_by_tags) return base::Fail(base::Code::kUnavailable, "field library: no client");
  auto fields = s_.fields_by_tags(organization, {"filter_top"});
  if (!fields) return std::unexpected(fields.error());
  for (const auto& field : *fields) {
    // This is a substring test on the tags' text, so a mask also matches a longer tag that
    // contains it. Keep that in mind when adding a tag or a mask.
    if (field.Tags.Text().find(mask) == std::string::npos) continue;
    // out grows inside this loop, so the check also drops a second library field of the same name,
    // not just those matching elements the caller had added.
    if (skip_present && std::any_of(out.begin(), out.end(), [&](const auto& e) { return e->Name == field.Name; }))
      continue;
    out.push_back(TextOf(field.Name, field.Label, 9999));
  }
  return {};
}

base::Result<form::ElementList> Builder::ProcedureFilterElements(const std::vector<Filter>& filters,
                                                                 const lib::auth::User& user,
                                                                 const services::procedure::AllStates& states) const {
  auto out = Common(user, kvs::kProcedure);
  OptionsMap procedure_states;
  for (const auto& s : states.ProcedureStates) procedure_states.insert_or_assign(s.Name, s.Id);
  out.push_back(Multiple("state", "Статус", 3, std::move(procedure_states)));
  out.push_back(Multiple("lot_state", "Статус лота", 4, lib::procedure::LotStates()));
  out.push_back(TextOf("number", "Номер процедуры", 1));
  // eis_states_ is passed by value, so this element and state_eis each get a copy and the
  // builder's map stays whole.
  out.push_back(Multiple("state_protocol_eis", "Статус интеграции протокола ЕИС", 9, eis_states_));
  out.push_back(Multiple("organizer", "Автор", 10, Users(user)));
  out.push_back(Multiple("state_eis", "Статус интеграции ЕИС", 8, eis_states_));
  Configurable(out, filters, "use_in_registry_procedure");
  if (auto r = QuickSearch(out, user.OrganizationID, "use_in_procedure", false); !r) return std::unexpected(r.error());
  return out;
}

base::Result<form::ElementList> Builder::ContractsFilterElements(const std::vector<Filter>& filters,
                                                                 const lib::auth::User& user) const {
  auto out = Common(user, kvs::kContracts);
  out.push_back(Multiple("state", "Статус", 2, lib::contract::ContractStatesOptionsLoader()));
  out.push_back(Multiple("state_eis", "Статус интеграции ЕИС", 4, eis_states_));
  Configurable(out, filters, "use_in_registry_contract");
  // The contract's own number, which quick search fills, unless the library offers a field of
  // that alias.
  if (std::none_of(out.begin(), out.end(), [](const auto& e) { return e->Name == kContractNumber; }))
    out.push_back(TextOf(std::string(kContractNumber), "Номер договора", 3));
  // skip_present is true because contract_number is already in out, from Configurable or from the
  // fallback above, and a quick-search field of that name would add a second element. Export looks
  // the element up by this name to put q in it.
  if (auto r = QuickSearch(out, user.OrganizationID, "use_in_contract", true); !r) return std::unexpected(r.error());
  return out;
}

base::Result<form::ElementList> Builder::DemandsFilterElements(const std::vector<Filter>& filters,
                                                               const lib::auth::User& user) const {
  // The groups are required and read first, so a missing client or a failed call returns before
  // the view state and the users are read.
  if (!s_.demand_groups) return base::Fail(base::Code::kUnavailable, "demands: no client");
  auto groups = s_.demand_groups(user);
  if (!groups) return std::unexpected(groups.error());
  auto out = Common(user, kvs::kDemands);
  OptionsMap states;
  for (const auto& [alias, state] : lib::demands::States()) states.insert_or_assign(state.Title, state.ID);
  out.push_back(Multiple("state", "Статус", 1, std::move(states)));
  OptionsMap group_options;
  for (const auto& g : *groups) group_options.insert_or_assign(g.Name, g.DemandGroupID);
  out.push_back(Multiple("group_id", "Группа потребностей", 2, std::move(group_options)));
  out.push_back(Multiple("organizer", "Автор", 10, Users(user)));
  Configurable(out, filters, "use_in_registry_demand");
  // 9998 places the number just below the 9999 that QuickSearch gives its fields.
  out.push_back(TextOf("number", "Номер потребности", 9998));
  if (auto r = QuickSearch(out, user.OrganizationID, "use_in_demands", false); !r) return std::unexpected(r.error());
  return out;
}

base::Result<form::ElementList> Builder::GpzFilterElements(const std::vector<Filter>& filters,
                                                           const lib::auth::User& user) const {
  // As with the demand groups, the plans are required: without them no form is returned.
  if (!s_.allowed_gpz) return base::Fail(base::Code::kUnavailable, "gpz: no client");
  auto plans = s_.allowed_gpz(user);
  if (!plans) return std::unexpected(plans.error());
  auto out = Common(user, kvs::kGpz);
  out.push_back(Multiple("state", "Статус", 1, lib::gpz::StatesOptionsLoader()));
  // The map is moved out of plans here, so plans must not be read below.
  out.push_back(Multiple("gpz_number", "План закупок", 2, std::move(*plans)));
  out.push_back(Multiple("organizer", "Автор", 10, Users(user)));
  out.push_back(TextOf("number", "Номер позиции плана", 1));
  out.push_back(Multiple("state_eis", "Статус интеграции ЕИС", 4, eis_states_));
  auto days = Descriptor("days_until_purchase_start", "Дней до плановой даты публикации извещения", 999);
  out.push_back(form::TextRange(days));
  Configurable(out, filters, "use_in_registry_gpz");
  if (auto r = QuickSearch(out, user.OrganizationID, "use_in_procedure", false); !r) return std::unexpected(r.error());
  return out;
}

// Fields are chosen by the same substring test as in QuickSearch. A field named "price" gives two
// entries, both with the Name "price", one "ASC" and one "DESC". No match gives an empty list,
// while a missing client or a failed read is an error.
base::Result<std::vector<SortControlOptions>> Builder::SortControlList(std::uint64_t organization,
                                                                       std::string_view mask) const {
  if (!s_.fields_by_tags) return base::Fail(base::Code::kUnavailable, "field library: no client");
  auto fields = s_.fields_by_tags(organization, {"registry_sortable"});
  if (!fields) return std::unexpected(fields.error());
  std::vector<SortControlOptions> out;
  for (const auto& field : *fields) {
    if (field.Tags.Text().find(mask) == std::string::npos) continue;
    out.push_back({fmt::format("По возрастанию {}", field.Label), field.Name, "ASC"});
    out.push_back({fmt::format("По убыванию {}", field.Label), field.Name, "DESC"});
  }
  return out;
}

}  // namespace controller::registry::form_render
