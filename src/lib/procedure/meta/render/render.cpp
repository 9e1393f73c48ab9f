/*
 * Fills form elements from stored values for a read-only view, an editable form or a table, and
 * turns a posted form back into stored values. The elements are changed in place, so the caller's
 * list carries the values, orders and loader contexts afterwards. The render functions share
 * Adopt, which writes order and organisation before an element joins the form, and GroupsOf, which
 * picks the groups to show. SetupElem gives an element its placement and validator descriptors.
 * The functions at the end pick out the field aliases that an integration mapping marks as
 * required.
 */
#include "lib/procedure/meta/render/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "lib/procedure/text.h"
#include "lib/vezede/form.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::procedure::meta::render {

namespace {

constexpr std::string_view kZeroGroupName = "Общая информация";

// These kinds are shown by their stored label; for the others the stored value is the text to
// show.
bool IsViewLabelKind(element::Type t) {
  switch (t) {
    case 23:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 32:
    case 33:
    case 1000:
      return true;
    default:
      return false;
  }
}

// Kind 1001 shows its label only in tables; in RenderView it goes by its value.
bool IsTableLabelKind(element::Type t) { return t == 1001 || IsViewLabelKind(t); }

// Null when the alias has no entry. The pointer leads into values and is good while that entry
// stays.
const MetaValue* Stored(const EntityValues& values, std::string_view alias) {
  auto it = values.find(alias);
  return it == values.end() ? nullptr : &it->second;
}

// The text of the stored value or label; "" when there is none.
std::string StoredText(const EntityValues& values, std::string_view alias, bool label) {
  const MetaValue* v = Stored(values, alias);
  if (v == nullptr) return {};
  return GeneralText(label ? v->Label : v->Value);
}

std::int16_t OrderOf(const Orders& orders, std::string_view alias) {
  auto it = orders.find(alias);
  // An alias without an order gets 0 and so sorts ahead of those with positive orders.
  return it == orders.end() ? 0 : it->second;
}

// The render form: history on, each element adopted alone after taking its
// order and the acting organisation.
form::Form Adopt(form::ElementList& elements, const Orders& orders, std::string_view salt, const Env& env) {
  auto f = form::New("", std::string(salt), env.Loaders);
  f.UseHistory();
  for (const auto& e : elements) {
    if (!e) continue;
    e->Order = OrderOf(orders, e->Name);
    // The acting organisation overwrites one already in the context, so options are loaded for the
    // organisation in env.
    if (e->OptionsLoader != 0) e->OptionsLoaderContext["organization_id"] = env.OrganizationID;
    f.Fields({e});
  }
  return f;
}

// Every group but group 0 in the map's order, then group 0 when an element is in it.
std::vector<form::Group> GroupsOf(const form::ElementList& elements, const Groups& groups) {
  std::vector<form::Group> out;
  for (const auto& [key, g] : groups) {
    // An entry for group 0 in the map is passed over; when that group is needed it is added below
    // under its fixed name.
    if (g.GroupID != 0) out.push_back(g);
  }
  if (std::any_of(elements.begin(), elements.end(), [](const form::ElementRef& e) { return e && e->GroupID == 0; }))
    out.push_back(form::Group{0, std::string(kZeroGroupName), 0});
  return out;
}

std::optional<std::uint64_t> ParseId(std::string_view text) {
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be digits: "", "12a", "-1" and a number beyond 64 bits all give nothing.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::string JoinLabels(const std::vector<std::string>& labels) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ", ";
    out += labels[i];
  }
  return out;
}

// The value of one list-classifier item: alias to {"v", "l", "i"} of its stored form.
nlohmann::json ListItemInfo(std::string_view view_meta) {
  auto item = form::New("", "");
  item.Unserialize(view_meta);
  nlohmann::json out = nlohmann::json::object();
  for (const auto& e : item.Elements) {
    if (!e) continue;
    // Empty info is written as null, not as an empty object.
    nlohmann::json info = e->Info.empty() ? nlohmann::json() : nlohmann::json(e->Info);
    out[e->Name] = {{"v", e->GetValue()}, {"l", JoinLabels(e->Labels)}, {"i", std::move(info)}};
  }
  return out;
}

// A posted value as text; callers post texts, anything else in its general text form.
std::string PostedText(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : GeneralText(v); }

}  // namespace

// Label kinds get the stored label as both label and value, so the view shows it without looking
// up options. A field with nothing stored gets one empty text, not an empty list.
form::GroupPageContext RenderView(form::ElementList& elements, const EntityValues& values, const Orders& orders,
                                  std::string_view salt, const Groups& groups, const Env& env) {
  for (const auto& e : elements) {
    if (!e) continue;
    if (IsViewLabelKind(e->Type)) {
      std::string label = StoredText(values, e->Name, true);
      // The label is copied here and moved on the next line, so the two lines must keep this
      // order.
      e->Labels = {label};
      e->Value = {std::move(label)};
    } else {
      e->Value = {StoredText(values, e->Name, false)};
    }
  }
  auto f = Adopt(elements, orders, salt, env);
  f.Groups = GroupsOf(elements, groups);
  return f.GroupContext();
}

// Fills the elements with raw stored values, label kinds included, because the form is for
// editing.
form::GroupPageContext Render(form::ElementList& elements, const EntityValues& values, const Orders& orders,
                              std::string_view salt, const Groups& groups, const Env& env) {
  // IsValid takes a span of plain pointers; the elements stay owned by the list.
  std::vector<element::Element*> all;
  for (const auto& e : elements) {
    if (e) all.push_back(e.get());
  }
  for (const auto& e : elements) {
    if (e) e->Value = {StoredText(values, e->Name, false)};
  }
  auto f = Adopt(elements, orders, salt, env);
  // Checks run once all values are filled, since IsValid is given the whole set and may look at
  // other fields. The verdict is dropped, so an invalid stored value does not stop the form from
  // being shown.
  for (auto* e : all) (void)e->IsValid(all);
  f.Groups = GroupsOf(elements, groups);
  return f.GroupContext();
}

// Lays the fields out as columns, by group order and then by element order, and makes one row of
// cells for each set of values. Too many rows are refused before any element is touched.
base::Result<Table> RenderTable(form::ElementList& elements, const std::vector<EntityValues>& rows,
                                const Orders& orders, std::string_view salt, const Groups& groups,
                                std::string_view actions_key, const Env& env,
                                std::span<const TextColumn> text_columns) {
  if (rows.size() > form::kMaxRows)
    return base::Fail(base::Code::kInvalid, fmt::format("render: a table shows at most {} rows", form::kMaxRows));
  // Adopt writes the Order of the elements, which the sort below reads.
  auto f = Adopt(elements, orders, salt, env);
  auto shown = GroupsOf(elements, groups);
  auto sorted = elements;
  // Empty entries must go before sorting, because the comparison dereferences both sides.
  std::erase(sorted, nullptr);
  auto by_order = [](const auto& a, const auto& b) { return a->Order < b->Order; };
  // A stable sort keeps fields of equal order in the caller's sequence, which matters as missing
  // orders are all 0.
  std::stable_sort(sorted.begin(), sorted.end(), by_order);
  std::stable_sort(shown.begin(), shown.end(),
                   [](const form::Group& a, const form::Group& b) { return a.Order < b.Order; });

  form::ElementList columns;
  for (const auto& g : shown) {
    for (const auto& e : sorted) {
      // A field whose group is not among those shown gets no column. With group A at order 2 and
      // group B at order 1, the fields of B come first whatever their own orders.
      if (e->GroupID == g.GroupID) columns.push_back(e);
    }
  }

  Table out;
  // Headings go in as fields, then text columns, then actions; the cells of a row below must keep
  // that sequence to stay aligned.
  for (const auto& e : columns) out.Header.push_back(e->Label);
  for (const auto& c : text_columns) out.Header.push_back(c.L);
  if (!actions_key.empty()) out.Header.emplace_back("Действия");

  for (const auto& row : rows) {
    std::vector<nlohmann::json> cells;
    for (const auto& e : columns) {
      const MetaValue* stored = Stored(row, e->Name);
      if (IsTableLabelKind(e->Type)) {
        cells.emplace_back(stored == nullptr ? std::string() : GeneralText(stored->Label));
      } else if (e->Type == 31) {
        // This kind takes its list from the stored label, the next one from the stored value; both
        // give null when nothing is stored.
        cells.push_back({{"type", "file_list"}, {"values", stored == nullptr ? nlohmann::json() : stored->Label}});
      } else if (e->Type == 34) {
        cells.push_back({{"type", "ff_list"}, {"values", stored == nullptr ? nlohmann::json() : stored->Value}});
      } else {
        // An absent value shows as an empty cell, whatever the kind would make of nothing.
        if (stored == nullptr || stored->Value.is_null()) {
          e->Value = {std::string()};
          cells.emplace_back(std::string());
        } else {
          // Formatting works on the element itself, so one element is reused for all rows and ends
          // up holding the value of the last row.
          e->Value = {GeneralText(stored->Value)};
          cells.emplace_back(e->Formatting());
        }
      }
    }
    for (const auto& c : text_columns) {
      const MetaValue* stored = Stored(row, c.N);
      // The stored JSON goes in unchanged, without conversion to text, and a missing alias gives
      // null.
      cells.push_back(stored == nullptr ? nlohmann::json() : stored->Value);
    }
    if (!actions_key.empty()) {
      const MetaValue* stored = Stored(row, actions_key);
      // The actions cell comes from the label of the entry, not from its value.
      cells.push_back(stored == nullptr ? nlohmann::json() : stored->Label);
    }
    out.Rows.push_back(std::move(cells));
  }
  return out;
}

tmpl::Map TableContext(const Table& table, std::string_view actions_key) {
  tmpl::Map out;
  out.emplace("rows", tmpl::Value::From(table.Rows));
  out.emplace("cols", tmpl::Value::From(table.Header));
  out.emplace("actions", tmpl::Value::From(std::string(actions_key)));
  // This counts the cells of the first row, the actions cell included: three fields, one text
  // column and actions give 5. Without rows it is 0.
  const std::int64_t index = table.Rows.empty() ? 0 : static_cast<std::int64_t>(table.Rows.front().size());
  out.emplace("actionsIndex", tmpl::Value::From(index));
  return out;
}

// Gives the elements their loader contexts, reads the post into them, then builds one stored value
// for each element of the form. Values are returned even when validation fails, so the caller must
// look at Valid.
Parsed ParseForm(form::ElementList& elements, const http::Request& request, const User& user,
                 const CounteragentReader& counteragents, const ListItemReader& list_items, form::LoaderHooks loaders) {
  auto f = form::New("Proc_title", user.SessionID, std::move(loaders));
  for (const auto& e : elements) {
    if (!e) continue;
    // The whole context is replaced here, not extended, and only when it names no organisation
    // yet.
    if (e->Type == 32 && !e->OptionsLoaderContext.contains("organization_id"))
      e->OptionsLoaderContext = {{"organization_id", user.OrganizationID}, {"subdivision_id", user.SubdivisionID}};
    if (e->OptionsLoader != 0) e->OptionsLoaderContext["organization_id"] = user.OrganizationID;
    f.Fields({e});
  }

  // An unreadable post is refused rather than stored with the values it came with.
  auto posted = lib::vezede::ParseRequest(request, {.max_values = form::kMaxRows});
  // The result has no values and is marked invalid, so it looks like a failed check to the caller.
  if (!posted) return Parsed{{}, false};
  (void)f.ParseForm(*posted);

  Parsed out;
  for (const auto& e : f.Elements) {
    const element::Element& field = *e;
    MetaValue v;
    const std::string first = field.GetValue();
    v.Value = first;
    // A multiple select keeps its full list of values; any other field is stored as the single
    // text from GetValue.
    if (field.TplType() == "multiple_select") v.Value = field.Value;
    if (field.Loader) {
      auto info = field.Loader->Info(field.OptionsLoaderContext, field.Value);
      v.Info = info.empty() ? nlohmann::json() : nlohmann::json(std::move(info));
    }
    if (!field.Labels.empty()) v.Label = field.Labels;
    // For this kind the counteragent's name and INN replace the label, and its record replaces the
    // info. If the id cannot be read or the reader finds nothing, what the loader gave stays.
    if (field.Type == 23 && counteragents) {
      if (auto id = ParseId(first)) {
        if (auto loaded = counteragents(user.OrganizationID, *id)) {
          v.Label = nlohmann::json::array({loaded->Name + " " + loaded->INN});
          v.Info = loaded->Record;
        }
      }
    }
    if (field.Type == 1000 && list_items) {
      if (auto id = ParseId(first)) {
        auto& context = e->OptionsLoaderContext;
        // The context belongs to the element, so an organisation added here remains in it after
        // the call.
        if (!context.contains("organization_id")) context["organization_id"] = user.OrganizationID;
        const auto reference = context.contains("reference") ? context.at("reference") : 0;
        // The item is looked up by organisation, reference and id, with reference 0 when the
        // context names none; its fields then replace the loader's info.
        if (auto meta = list_items(context.at("organization_id"), reference, *id)) v.Info = ListItemInfo(*meta);
      }
    }
    // When two elements share a name, the later one wins.
    out.Values.insert_or_assign(field.Name, std::move(v));
  }
  out.Valid = f.IsValid();
  return out;
}

// Takes a field's value from posted JSON, where it is keyed by HashName, and refreshes the labels.
// A missing or null entry, or a post that is not an object, clears the value.
base::Result<> MapValuesToElement(element::Element& element, const nlohmann::json& posted) {
  const nlohmann::json* value = nullptr;
  if (posted.is_object()) {
    if (auto it = posted.find(element.HashName); it != posted.end()) value = &*it;
  }
  std::vector<std::string> values;
  if (value != nullptr && !value->is_null()) {
    // These formats hold numbers typed with group spaces and a decimal comma: "1 234,50" becomes
    // "1234.50".
    if (element.Format == 1 || element.Format == 4) {
      const std::string text = PostedText(*value);
      std::string number;
      for (std::size_t i = 0; i < text.size();) {
        if (std::size_t space = SpaceWidth(text, i); space > 0) {
          // A space may take several bytes, so the index moves by its full width instead of by
          // one.
          i += space;
          continue;
        }
        number.push_back(text[i] == ',' ? '.' : text[i]);
        ++i;
      }
      values.push_back(std::move(number));
    } else if (element.Type == 1000 && value->is_array()) {
      // The limit is tested before the members are copied.
      if (value->size() > form::kMaxRows)
        return base::Fail(base::Code::kInvalid,
                          fmt::format("render: field {} takes at most {} values", element.Name, form::kMaxRows));
      for (const auto& member : *value) values.push_back(PostedText(member));
    } else {
      // An array posted for any other kind becomes a single text.
      values.push_back(PostedText(*value));
    }
  }
  for (const auto& v : values) {
    // This check comes before the assignment, so a refused value leaves the element as it was.
    if (record::detail::HasNul(v))
      return base::Fail(base::Code::kInvalid, fmt::format("render: field {} holds U+0000", element.Name));
  }
  element.Value = std::move(values);
  // Labels are computed from element.Value, so this must follow the assignment above.
  if (element.Loader) element.Labels = element.Loader->Labels(element.OptionsLoaderContext, element.Value);
  return {};
}

// Applies the placement to an element and appends the validator descriptors its kind needs, in the
// codes that validator::Make understands. Descriptors already present are kept, and a second call
// appends again.
void SetupElem(element::Element& element, const Placement& placement, const element::OptionsLoaderContext& context,
               bool check, const element::LotLoader& lots) {
  element.GroupID = placement.GroupID;
  // Values given here replace those already set. The merge must come before the lot check below,
  // which reads ids from the merged context.
  for (const auto& [key, value] : context) element.OptionsLoaderContext.insert_or_assign(key, value);
  element.Disabled = placement.Disabled;
  element.Tags = placement.Tags;
  // A disabled field cannot be filled in, so it is not required even when the placement says so.
  element.Required = placement.Required && !placement.Disabled;
  element.EisRequired = placement.EisRequired;

  auto box = [](element::Validator kind, nlohmann::json values) {
    return element::VBox{kind, element::ValidatorContext(std::move(values))};
  };
  auto number_of = [&](std::string_view key) -> nlohmann::json {
    auto it = element.OptionsLoaderContext.find(std::string(key));
    // A missing id is passed on as 0.
    return it == element.OptionsLoaderContext.end() ? nlohmann::json(0) : nlohmann::json(it->second);
  };
  if (element.Required && check) element.VBoxes.push_back(box(1, {{"message", "Поле не должно быть пустым"}}));
  if (element.Type == 25 && check) {
    auto lot = box(7, {{"message", "Недостаточно прав для добавления заявки в указанный лот"},
                       {"procedure_id", number_of("procedure_id")},
                       {"user_id", number_of("user_id")},
                       {"right_id", "proposal_add"}});
    // The loader is a function and cannot travel in the JSON values, so it is attached separately;
    // the lot validator fails without it.
    lot.Context.SetFunc(lots);
    element.VBoxes.push_back(std::move(lot));
  }
  // The format checks from here on are added whatever check says, unlike the required-value and
  // lot checks above.
  if (element.Type == 15 || element.Type == 37)
    element.VBoxes.push_back(box(3, {{"message", "Значение должно быть числом"}}));
  if (element.Type == 8)
    element.VBoxes.push_back(box(5, {{"message", "Значение должно быть датой в формате дд.мм.гггг"}}));
  if (element.Type == 9)
    element.VBoxes.push_back(box(6, {{"message", "Значение должно быть датой в формате дд.мм.гггг чч:мм"}}));
}

std::string_view EisMappingKey(std::string_view schema) {
  if (schema == "ProtocolRequest") return "protocol";
  if (schema == "PurchasePlanRequest") return "gpz";
  // Any schema not named above, an empty one included, falls to this key.
  return "procedure";
}

// Collects the aliases of mapping entries marked required, limited to one node when node is given.
// An empty mapping yields an empty set, while malformed JSON or a wrong member type is an error.
base::Result<std::set<std::string>> EisRequiredAliases(std::string_view mapping, std::string_view node) {
  auto parsed = record::detail::Parse(mapping.empty() ? std::string_view("{}") : mapping);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object())
    return base::Fail(base::Code::kInvalid, record::detail::TypeError(*parsed, "integration mapping", "object"));
  // Member names are matched without regard to case.
  auto member = [](const nlohmann::json& entry, std::string_view name) -> const nlohmann::json* {
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      const std::string& key = it.key();
      // Comparing sizes first keeps std::equal from reading past name. The cast to unsigned char
      // is needed because tolower is undefined for negative values.
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return &it.value();
    }
    return nullptr;
  };
  std::set<std::string> out;
  for (const auto& [path, entry] : parsed->items()) {
    const std::string where = "integration mapping." + path;
    if (!entry.is_object()) return base::Fail(base::Code::kInvalid, record::detail::TypeError(entry, where, "object"));
    const auto* required = member(entry, "Required");
    const auto* alias = member(entry, "Alias");
    // Null counts as absent. Types are checked before the node filter, so a bad entry under
    // another node also fails the whole call.
    if (required != nullptr && !required->is_null() && !required->is_boolean())
      return base::Fail(base::Code::kInvalid, record::detail::TypeError(*required, where + ".Required", "bool"));
    if (alias != nullptr && !alias->is_null() && !alias->is_string())
      return base::Fail(base::Code::kInvalid, record::detail::TypeError(*alias, where + ".Alias", "string"));
    if (required == nullptr || !required->is_boolean() || !required->get<bool>()) continue;
    if (alias == nullptr || !alias->is_string()) continue;
    if (!node.empty()) {
      const std::size_t dot = path.find('.');
      // The node must match the whole first part of the path: for node "lot", "lot.price" is kept,
      // while "lots.price" and a bare "lot" are passed over.
      if (dot == std::string::npos || std::string_view(path).substr(0, dot) != node) continue;
    }
    out.insert(alias->get<std::string>());
  }
  return out;
}

}  // namespace lib::procedure::meta::render
