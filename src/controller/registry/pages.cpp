/*
 * Builds the filter form of one of four registries and serves its list page. The filter set is
 * loaded first, the form elements are made from it, and the form then gathers the posted values, a
 * saved set and the quick search before it is serialized into the query. What differs between
 * registries comes from the KindOf table and from switches on the registry. Rows per page, sort
 * order, widget and lot display live in a per-session view state, which the page copies, changes
 * and stores back before it queries. The rows that come back get their flags, and for two of the
 * registries further values, before the template is rendered.
 */
#include "controller/registry/pages.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/form/form_parser/form_parser.h"
#include "lib/gpz/gpz.h"
#include "lib/paginator/paginator.h"
#include "lib/procedure/states/states.h"
#include "lib/registry/massactions/massactions.h"
#include "lib/registry/registry.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/tmpl/value.h"
#include "services/front_registry/client.h"
#include "services/personal_settings/client.h"
#include "services/procedure/client.h"

namespace controller::registry {

namespace {

namespace render = middleware::render;
namespace form = lib::procedure::meta::form;
namespace kvs = lib::registry::kvs;
using nlohmann::json;

// Nothing comes back for text that does not read as a number of 32 bits, and the callers then keep
// the stored value. The cast relies on that width: raising the 32 would let it cut numbers off.
std::optional<std::uint32_t> ReadU32(std::string_view text) {
  auto n = lib::form::form_parser::ReadUnsigned(text, 32);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// A value outside the enum falls through the switch and gets an empty list, so the page still
// renders, without mass actions.
std::vector<lib::registry::massactions::Offered> MassActions(Registry r) {
  namespace ma = lib::registry::massactions;
  switch (r) {
    case Registry::kContracts:
      return ma::Offer(ma::MassActionsContract());
    case Registry::kDemands:
      return ma::Offer(ma::MassActionsDemand());
    case Registry::kGpz:
      return ma::Offer(ma::MassActionsGpz());
    case Registry::kProcedure:
      return ma::Offer(ma::MassActionsProcedure());
  }
  return {};
}

// The answer is a 400 although it uses the template of the 500 page; the status is set before the
// body is rendered.
void Unreadable(diverere::Context& c) {
  c.WriteHeader(400);
  render::HTML(c, "errors/500.html", {{"error", tmpl::Value(std::string(kUnreadableForm))}});
}

// The filter set of the registry: its filters, and for procedures the state lists.
struct Set {
  services::front_registry::filters2::FilterSet filters;
  // Filled for procedures only; for the other registries it stays as default-constructed.
  services::procedure::AllStates states;
};

base::Result<Set> LoadSet(const Env& env, Registry r) {
  Set s;
  // Starts as a failure, so a registry that no case handles ends in an error and not in an empty
  // filter set.
  base::Result<services::front_registry::filters2::FilterSet> fs = base::Fail(base::Code::kInternal, "no registry");
  switch (r) {
    case Registry::kContracts:
      fs = env.registry->ContractsFilterSet();
      break;
    case Registry::kDemands:
      fs = env.registry->DemandsFilterSet();
      break;
    case Registry::kGpz:
      fs = env.registry->GpzFilterSet();
      break;
    case Registry::kProcedure:
      fs = env.registry->ProcedureFilterSet();
      break;
  }
  if (!fs) return std::unexpected(fs.error());
  s.filters = std::move(*fs);
  if (r == Registry::kProcedure) {
    // Only procedures need this client; the other three registries load their sets without it.
    if (!env.procedure) return base::Fail(base::Code::kUnavailable, "procedure: no client");
    auto states = env.procedure->GetAllStates();
    if (!states) return std::unexpected(states.error());
    s.states = std::move(*states);
  }
  return s;
}

// The set must come from LoadSet for the same registry: the procedure builder also reads the
// states, which are loaded for that registry alone.
base::Result<form::ElementList> Elements(const Env& env, Registry r, const Set& s, const lib::auth::User& user) {
  switch (r) {
    case Registry::kContracts:
      return env.builder->ContractsFilterElements(s.filters.Filters, user);
    case Registry::kDemands:
      return env.builder->DemandsFilterElements(s.filters.Filters, user);
    case Registry::kGpz:
      return env.builder->GpzFilterElements(s.filters.Filters, user);
    case Registry::kProcedure:
      return env.builder->ProcedureFilterElements(s.filters.Filters, user, s.states);
  }
  return base::Fail(base::Code::kInternal, "no registry");
}

}  // namespace

// Expects the state as a text alias. A state that is missing, is not text or has no entry in the
// colour table gives "0", so colorNumber is set on every row passed in.
void ProcedureRow(lib::registry::Row& row) {
  std::uint64_t color = 0;
  if (auto state = row.FieldValues.find("state"); state != row.FieldValues.end() && state->second.is_string()) {
    const auto& colors = lib::procedure::states::ProcedureStatesColor();
    if (auto found = colors.find(state->second.get<std::string>()); found != colors.end()) color = found->second;
  }
  row.FieldValues["colorNumber"] = std::to_string(color);
  std::vector<json> columns;
  for (const auto& [name, entry] : row.Lots.Header) {
    // Works on a copy, so the "hidden" and "o" keys set below never reach the row's own lot
    // header.
    json copy = entry.Element;
    // The lot number stays among the columns and is only marked hidden, so code that reads the
    // columns can still find it.
    if (copy.is_object() && copy.value("n", std::string()) == "lot_number") copy["hidden"] = true;
    for (const auto& use : entry.Use) {
      if (use != "list") continue;
      json listed = copy;
      if (listed.is_object()) listed["o"] = entry.Ord;
      columns.push_back(std::move(listed));
    }
  }
  // The header comes from a map: the columns go by their order, as the lot form places them.
  std::stable_sort(columns.begin(), columns.end(), [](const json& a, const json& b) {
    // An item that is not an object, or has no "o", counts as 0 and goes to the front. Orders 20,
    // 5, 20 become 5, 20, 20, and the stable sort leaves the two equal ones as the map gave them.
    auto order = [](const json& j) { return j.is_object() ? j.value("o", std::uint64_t{0}) : std::uint64_t{0}; };
    return order(a) < order(b);
  });
  row.Lots.RegistryHeader = std::move(columns);
}

// A second call on the same row changes nothing, because the state is then an object and fails the
// text test. An alias missing from the table also stays as it was.
void GpzRow(lib::registry::Row& row) {
  auto state = row.FieldValues.find("state");
  if (state == row.FieldValues.end() || !state->second.is_string()) return;
  const auto& states = lib::gpz::States();
  auto found = states.find(state->second.get<std::string>());
  if (found == states.end()) return;
  state->second = json{{"ID", found->second.ID}, {"Title", found->second.Title}, {"Alias", found->second.Alias}};
}

// The records are static, so the returned reference stays valid for the whole run. They are filled
// by position and all their fields are string views: a field added or moved in Kind shifts the
// values here without a compile error.
const Kind& KindOf(Registry r) {
  static const Kind contracts{"c",
                              "contract",
                              "contract",
                              "use_in_contract",
                              "contract_number",
                              "contracts",
                              "/registry/contracts/",
                              "registry/contracts/index.html"};
  static const Kind demands{"d",
                            "demand",
                            "demand",
                            "use_in_demands",
                            "number",
                            "demands",
                            "/registry/demands/",
                            "registry/demands/index.html"};
  // Shares the sort tag "use_in_procedure" with the procedure registry, so both ask for their sort
  // controls under the same tag.
  static const Kind gpz{"g",      "gpz", "gpz_item",       "use_in_procedure",
                        "number", "gpz", "/registry/gpz/", "registry/gpz/index.html"};
  static const Kind procedure{"p",
                              "procedure",
                              "procedure",
                              "use_in_procedure",
                              "number",
                              "procedure",
                              "/registry/procedure/",
                              "registry/procedure/index.html"};
  return ByRegistry(r, contracts, demands, gpz, procedure);
}

// Takes the same steps as LoadFilterForm but drops the filter set and the states, for callers that
// need the form alone.
base::Result<form::Form> FilterForm(const Env& env, Registry r, const lib::auth::User& user) {
  auto set = LoadSet(env, r);
  if (!set) return std::unexpected(set.error());
  auto elements = Elements(env, r, *set, user);
  if (!elements) return std::unexpected(elements.error());
  auto f = form::New(std::string(kFormTitle), user.SessionID, env.hooks);
  f.Fields(*elements);
  return f;
}

base::Result<LoadedForm> LoadFilterForm(const Env& env, Registry r, const lib::auth::User& user) {
  auto set = LoadSet(env, r);
  if (!set) return std::unexpected(set.error());
  auto elements = Elements(env, r, *set, user);
  if (!elements) return std::unexpected(elements.error());
  auto f = form::New(std::string(kFormTitle), user.SessionID, env.hooks);
  f.Fields(*elements);
  // The set is moved out only now, after Elements has read the filters and states from it.
  return LoadedForm{.filters = std::move(set->filters), .states = std::move(set->states), .form = std::move(f)};
}

// Later sources win over earlier ones: the posted form is applied first, then a saved set replaces
// it, then the quick search fills its one element. Every failed load answers with an error and
// ends the request, so the template is rendered only with complete data.
void Page(diverere::Context& c, const lib::auth::User& user, const Env& env, Registry r) {
  const Kind& kind = KindOf(r);
  const bool post = c.Request.IsPost();
  // The request's values; a body that does not read is refused on a POST, a query that does
  // not read leaves no values.
  auto posted = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!posted && post) return Unreadable(c);
  const lib::vezede::Form values = posted ? std::move(*posted) : lib::vezede::Form{};
  const std::string q = values.First("q");
  if (q.size() > kMaxQuery)
    return render::Error(c, base::Error(base::Code::kInvalid, "Строка поиска длиннее 256 символов"));

  // This is a working copy. The changes below reach the session only through the Put, so a request
  // refused before it leaves the stored view as it was.
  kvs::Values view = env.view_state->Get(user.SessionID, kind.letter);
  lib::paginator::Values link;
  const std::string from = c.Request.Get("from");
  const std::string to = c.Request.Get("to");
  if (auto per = ReadU32(c.Request.Get("per")); per && *per >= 1 && *per <= kMaxRowsPerPage) view.RowsPerPage = *per;
  const std::uint64_t page = lib::paginator::CurrentPage(c);

  auto set = LoadSet(env, r);
  if (!set) return render::Error(c, set.error());
  auto elements = Elements(env, r, *set, user);
  if (!elements) return render::Error(c, elements.error());
  auto f = form::New(std::string(kFormTitle), user.SessionID, env.hooks);
  f.Fields(*elements);

  // A GET skips this block, so the sort order and lot display then come from the stored view.
  if (post) {
    if (!f.ParseForm(values)) return Unreadable(c);
    if (r == Registry::kProcedure)
      if (auto lots = ReadU32(values.First("with_lot"))) view.ShowLots = *lots;
    // An empty sort value passes the length test and clears the stored order; one that is too long
    // leaves it alone.
    if (std::string sort = f.GetValue("sortby"); sort.size() <= kMaxOrderBy) view.OrderBy = std::move(sort);
  }

  // An id that is absent or does not decrypt becomes 0, which means no saved set was chosen.
  if (const std::uint64_t chosen = env.ids.DecryptURLUint(c.Request.Get("with_filter")).value_or(0); chosen != 0) {
    auto saved = env.settings->UserFilter(chosen, user);
    if (!saved) return render::Error(c, saved.error());
    for (const auto& e : f.Elements) {
      if (auto it = saved->find(e->Name); it != saved->end()) {
        e->Value = it->second.Values;
        e->Labels = it->second.Labels;
      } else {
        // Elements the saved set does not name are emptied, so it replaces the form and does not
        // mix with it. If number 5 was posted and the set holds only a state, the search runs on
        // the state alone.
        e->Value.clear();
        e->Labels.clear();
      }
    }
  }

  // Demands ignore the widget. The query below uses this value from the request, not the
  // WidgetFilter kept in the view, so a request without "w" is not narrowed by an earlier widget.
  const std::string widget = r == Registry::kDemands ? std::string() : c.Request.Get("w");
  std::uint64_t widget_param = 0;
  if (r == Registry::kGpz || r == Registry::kProcedure) {
    if (!widget.empty()) {
      link["w"] = {widget};
      view.WidgetFilter = widget;
    }
    if (r == Registry::kProcedure) {
      // A parameter that does not decrypt becomes 0 and is left out of the links. When it is kept,
      // the link carries the encrypted text as it came, not the number.
      widget_param = env.ids.DecryptURLUint(c.Request.Get("wfp")).value_or(0);
      // The links keep the widget's parameter with the widget, so every page shows one set.
      if (!widget.empty() && widget_param != 0) link["wfp"] = {c.Request.Get("wfp")};
    }
  }

  auto columns = env.settings->RegistrySettings(user, std::string(kind.entity));
  if (!columns) return render::Error(c, columns.error());

  // Stored after the checks and loads that can refuse the request but before the query, so the
  // user's choices survive a query that fails.
  env.view_state->Put(user.SessionID, kind.letter, view);

  // Must follow the saved set, which would otherwise clear the element again, and precede
  // Serialize, which carries it into the query. A form without the search element ignores the text
  // in the query, though the page still shows it.
  if (!q.empty())
    if (auto target = f.Element(kind.search_element)) (*target)->Value = {q};
  if (r == Registry::kContracts && !widget.empty()) link["w"] = {widget};

  const std::string serialized = f.Serialize();
  base::Result<lib::registry::RegistryResult> result = base::Fail(base::Code::kInternal, "no registry");
  switch (r) {
    case Registry::kContracts:
      result = env.registry->Contracts(serialized, user, page, view.RowsPerPage, *columns, widget);
      break;
    case Registry::kDemands:
      result = env.registry->Demands(serialized, user, page, view.RowsPerPage, *columns);
      break;
    case Registry::kGpz:
      result = env.registry->Gpz(serialized, user, page, view.RowsPerPage, *columns, widget);
      break;
    case Registry::kProcedure:
      result = env.registry->Procedure(serialized, user, page, view.RowsPerPage, *columns, widget, json(widget_param));
      break;
  }
  if (!result) return render::Error(c, result.error());
  if (r == Registry::kGpz) {
    link["from"] = {from};
    link["to"] = {to};
  }
  // Takes the value in force, so the page links repeat the row count even when it came from the
  // stored view and not from this request.
  link["per"] = {std::to_string(view.RowsPerPage)};

  const auto flags = env.settings->GetFlags(user, kind.flag_word).Flags;
  for (auto& row : result->Values) {
    // Flags are keyed by the encrypted row id, so the lookup depends on an id always encrypting to
    // the same text. A row without a flag gets an empty string, so the field is always there.
    auto flag = flags.find(env.ids.EncryptURL(std::to_string(row.ID)));
    row.FieldValues["flag"] = flag == flags.end() ? std::string() : flag->second;
    if (r == Registry::kProcedure) ProcedureRow(row);
  }

  auto sort = env.builder->SortControlList(user.OrganizationID, kind.sort_tag);
  if (!sort) return render::Error(c, sort.error());
  auto saved_sets = env.settings->UserFilterList(user, std::string(kind.entity));
  if (!saved_sets) return render::Error(c, saved_sets.error());
  if (r == Registry::kGpz)
    for (auto& row : result->Values) GpzRow(row);

  // Counts the header entries, not the rows found. This and the paginator's total must be read
  // before the result is moved into the template data.
  const auto num_rows = static_cast<std::uint64_t>(result->Header.size());
  auto paginator = lib::paginator::NewPaginator(page, result->Total, view.RowsPerPage, kind.base_path, link);
  // The result, columns, sort controls, saved sets and filters are moved from here, so nothing
  // below may read them. The form context already holds the saved set and quick search applied
  // above.
  tmpl::Context data{
      {"filters", tmpl::Value::From(f.Context())},
      {"registry", tmpl::Value::From(std::move(*result))},
      {"paginator", tmpl::Value::From(std::move(paginator))},
      {"numRows", tmpl::Value(num_rows)},
      {"perPage", tmpl::Value(static_cast<std::uint64_t>(view.RowsPerPage))},
      {"settings", tmpl::Value::From(std::move(*columns))},
      {"object", tmpl::Value(std::string(kind.object))},
      {"sortOptions", tmpl::Value::From(std::move(*sort))},
      {"userFilters", tmpl::Value::From(std::move(*saved_sets))},
      {"massActions", tmpl::Value::From(MassActions(r))},
      {"fSet", tmpl::Value::From(std::move(set->filters.Filters))},
      {"q", tmpl::Value(q)},
      {"entity", tmpl::Value(std::string(kind.entity))},
      {"perOptions", tmpl::Value::From(std::vector<std::uint64_t>{10, 20, 50, 100})},
      {"orderBy", tmpl::Value(view.OrderBy)},
  };
  // Only the filters were moved out of the set above, so its states are still whole here. The
  // other three registries' templates get neither key.
  if (r == Registry::kProcedure) {
    data.emplace("states", tmpl::Value::From(std::move(set->states.ProcedureStates)));
    data.emplace("withLot", tmpl::Value(static_cast<std::uint64_t>(view.ShowLots)));
  }
  render::HTML(c, kind.template_name, std::move(data));
}

}  // namespace controller::registry
