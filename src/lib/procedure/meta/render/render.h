// Stored forms into pages: the configured elements of a document type joined
// with a document's stored values give the grouped context of an editable form
// (Render), of a read-only card (RenderView) and the header and rows of a table
// (RenderTable); ParseForm turns a submitted form back into stored values and
// MapValuesToElement puts one JSON-posted value into an element. SetupElem and
// the portal marking prepare library fields the way the field library shows them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/values.h"
#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/tmpl/value.h"

namespace lib::procedure::meta::render {

// Field alias to order; a missing alias gets 0, which adoption turns into 1.
using Orders = std::map<std::string, std::int16_t, std::less<>>;
// Form groups; only the values are read.
using Groups = std::map<std::string, form::Group, std::less<>>;

// What the renderers need besides their arguments.
struct Env {
  std::uint64_t OrganizationID = 0;  // the acting organisation, put into every loader context
  form::LoaderHooks Loaders;         // null: loaders that reach services answer nothing
};

// The acting user as ParseForm needs it (copied from the signed-in user).
struct User {
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string SessionID;  // the input-name salt of the user's pages
};

// A counteragent as a form value shows it: name and INN label it, Record is kept as information.
struct Counteragent {
  std::string Name;
  std::string INN;
  nlohmann::json Record;
};
// Reads a counteragent of the organisation; unset or failing, the value stays as posted.
using CounteragentReader = std::function<base::Result<Counteragent>(std::uint64_t organization, std::uint64_t id)>;
// Reads the stored form of a list-classifier item of the organisation.
using ListItemReader =
    std::function<base::Result<std::string>(std::uint64_t organization, std::uint64_t classifier, std::uint64_t item)>;

// One extra column of a table: the stored value under N, captioned L.
struct TextColumn {
  std::string N;
  std::string L;
};

// A table of several documents' values.
struct Table {
  std::vector<std::string> Header;
  std::vector<std::vector<nlohmann::json>> Rows;
};

// What ParseForm answers.
struct Parsed {
  EntityValues Values;
  bool Valid = false;
};

// The editable form: every element gets the text of its stored "v", is adopted
// and validated, and the form is grouped.
form::GroupPageContext Render(form::ElementList& elements, const EntityValues& values, const Orders& orders,
                              std::string_view salt, const Groups& groups, const Env& env);
// The read-only card: label kinds show their stored label, the others their stored value.
form::GroupPageContext RenderView(form::ElementList& elements, const EntityValues& values, const Orders& orders,
                                  std::string_view salt, const Groups& groups, const Env& env);
// Columns by group and order, one row per value map; with an actions key a last
// column "Действия" holds each row's stored label under that key. Text columns
// come after the element columns. More than kMaxRows rows are refused.
base::Result<Table> RenderTable(form::ElementList& elements, const std::vector<EntityValues>& rows,
                                const Orders& orders, std::string_view salt, const Groups& groups,
                                std::string_view actions_key, const Env& env,
                                std::span<const TextColumn> text_columns = {});
// The table template's context: "rows", "cols", "actions" and "actionsIndex"
// (the cell count of the first row).
tmpl::Map TableContext(const Table& table, std::string_view actions_key);

// Reads the posted form under the user's salt into stored values. A post that
// cannot be parsed (or holds more than kMaxRows values) is not valid and gives
// no values.
Parsed ParseForm(form::ElementList& elements, const http::Request& request, const User& user,
                 const CounteragentReader& counteragents, const ListItemReader& list_items,
                 form::LoaderHooks loaders = nullptr);

// Sets the element's values from the value posted under its input name (none
// when absent or null). Prices and numbers (formats 1 and 4) lose their spaces
// and take "." for ","; a list-classifier field takes a list, at most kMaxRows long.
base::Result<> MapValuesToElement(element::Element& element, const nlohmann::json& posted);

// How a library field is placed on one form.
struct Placement {
  std::uint64_t GroupID = 0;
  bool Disabled = false;
  bool Required = false;
  bool EisRequired = false;  // the portal message needs it
  std::vector<std::string> Tags;
};

// Prepares a library field for an editable form: group, loader context (the
// given entries win), flags (a disabled field is never required) and the
// stored validators its kind needs. With check the required-value and
// lot-access checks are added; lots reads a lot for that check (unset, the
// check fails with "Не удалось получить данные лота").
void SetupElem(element::Element& element, const Placement& placement, const element::OptionsLoaderContext& context,
               bool check, const element::LotLoader& lots);

// The member of a template's integration mapping that a portal message reads:
// "protocol", "gpz" or "procedure".
std::string_view EisMappingKey(std::string_view schema);
// The aliases of the required entries of an integration mapping (a JSON object
// of dotted paths to {Alias, Label, Required}; "" reads as "{}"). With a node,
// only entries whose path starts with that node and a dot.
base::Result<std::set<std::string>> EisRequiredAliases(std::string_view mapping, std::string_view node);

}  // namespace lib::procedure::meta::render
