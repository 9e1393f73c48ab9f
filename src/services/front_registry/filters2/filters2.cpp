/*
 * Turns the serialized filter form of a query into filter values, and holds for a registry the set
 * of library fields it can filter by and show. PrepareParams does the first, refusing forms past
 * the bounds. Filters does the second: Rebuild asks the field library, makes a new immutable
 * FilterSet and swaps it in under a lock, while Current hands out the snapshot that readers work
 * on. The header methods of a FilterSet combine fixed columns with the library fields that carry a
 * column tag, then hide and order them by the user's choice.
 */
#include "services/front_registry/filters2/filters2.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "lib/procedure/meta/form/form.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"
#include "platform/tmpl/text.h"
#include "services/elements/client.h"

namespace services::front_registry::filters2 {

namespace {

// Every registry's filters come from the library of the first organisation.
constexpr std::uint64_t kLibraryOrganization = 1;

// The refusals over bounds and NUL share this one error, so the caller is not told which rule the
// form broke.
base::Result<> Refused() { return base::Fail(base::Code::kInvalid, "Invalid params: filters2.FilterParams"); }

// A text never has more characters than bytes, so the cheap byte test comes first: 1,024 bytes fit
// without counting, while 1,500 bytes of two-byte letters need the count and fit with 750
// characters.
bool TextFits(const std::string& v) {
  return v.find('\0') == std::string::npos &&
         (v.size() <= kMaxValueChars || tmpl::text::RuneCount(v) <= kMaxValueChars);
}

bool ElementFits(const element::Element& e) {
  if (e.Value.size() > kMaxValues || e.Labels.size() > kMaxValues) return false;
  return std::all_of(e.Value.begin(), e.Value.end(), TextFits) &&
         std::all_of(e.Labels.begin(), e.Labels.end(), TextFits) && TextFits(e.Name);
}

// Splits at single blanks and keeps empty parts: "a  b" with two blanks gives "a", "" and "b", and
// an empty text gives one empty tag.
std::vector<std::string> SplitTags(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto space = text.find(' ', start);
    out.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return out;
}

// A column that no library field backs, so Type, the element id in Header's library columns, stays
// at its default.
Field Fixed(std::string label, std::string name, std::string reg_field, element::Type kind) {
  return {.Label = std::move(label), .Name = std::move(name), .RegField = std::move(reg_field), .BaseType = kind};
}

constexpr element::Type kText = 2;
constexpr element::Type kUsers = 21;

}  // namespace

std::string FilterType::GetValue() const {
  std::string out;
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (i > 0) out += ", ";
    out += Values[i];
  }
  return out;
}

base::Result<> PrepareParams(FilterParams& p) {
  // The form is looked at before it is read, so that a value the form reader would drop
  // silently (one holding NUL) refuses the query instead of losing the user's filter.
  auto form = lib::procedure::meta::form::New("Фильтры", p.User ? p.User->SessionID : std::string());
  if (!p.Params.empty()) {
    auto parsed = record::detail::Parse(p.Params);
    if (parsed) {
      if (!record::RefuseNul(*parsed, "filterSet")) return Refused();
      if (parsed->is_object()) {
        // The raw array is counted before the form reader runs, so that an oversized form is
        // refused before elements are made from it.
        if (auto e = parsed->find("e"); e != parsed->end() && e->is_array() && e->size() > kMaxElements)
          return Refused();
      }
      form.UnserializeJson(*parsed);
    }
  }
  // Counted again on what the reader made, since the test above looks only at an array under "e".
  if (form.Elements.size() > kMaxElements) return Refused();
  // Collected apart and moved into p at the very end, so that a refusal halfway through the
  // elements leaves p.Values as it was.
  FilterValues values;
  for (const auto& e : form.Elements) {
    if (!e) continue;
    if (!ElementFits(*e)) return Refused();
    FilterType f{.Values = e->Value, .Labels = e->Labels, .Element = *e};
    // A kind that the table does not know keeps an empty Type; its values are still taken, and the
    // SQL builder then falls back to its list overlap.
    if (auto info = element::Info().find(e->Type); info != element::Info().end()) {
      f.Type = {.Label = std::string(info->second.Label),
                .TPL = std::string(info->second.TPL),
                .Alias = std::string(info->second.Alias),
                .IsActive = info->second.IsActive};
    }
    values.insert_or_assign(e->Name, std::move(f));
  }
  p.Values = std::move(values);
  return {};
}

// "gpz" and "procedure" share one tag and so draw on the same library fields; what sets their
// columns apart is the column tag given to Header.
std::string_view TagByEntity(std::string_view entity) {
  if (entity == "gpz" || entity == "procedure") return "use_in_procedure";
  if (entity == "contract") return "use_in_contract";
  if (entity == "demand") return "use_in_demands";
  return {};
}

// Plain ASCII ranges, so the answer does not depend on the locale: "field_1" passes, while an
// empty name, a hyphen, a quote or a Cyrillic letter does not.
bool IsSafeAlias(std::string_view alias) {
  if (alias.empty()) return false;
  return std::all_of(alias.begin(), alias.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
}

// The index holds positions, not pointers, so it stays right when the set is copied or moved.
// Filters must not be changed afterwards, as nothing updates the index.
FilterSet::FilterSet(std::string tag, std::vector<Filter> filters) : Filters(std::move(filters)), Tag(std::move(tag)) {
  for (std::size_t i = 0; i < Filters.size(); ++i) index_.insert_or_assign(Filters[i].Name, i);
}

const Filter* FilterSet::Find(std::string_view name) const {
  // Sets decoded from the wire have no index.
  if (index_.empty()) {
    for (const Filter& f : Filters)
      if (f.Name == name) return &f;
    return nullptr;
  }
  // The result points into Filters, so the caller must keep the set, usually a snapshot from
  // Current, alive while using it.
  const auto it = index_.find(name);
  return it == index_.end() ? nullptr : &Filters[it->second];
}

// A filter whose own kind is 0 cannot be told from a missing one here; Find tells them apart.
element::Type FilterSet::KindOf(std::string_view name) const {
  const Filter* f = Find(name);
  return f == nullptr ? 0 : f->BaseType;
}

std::vector<std::string> FilterSet::Keys() const {
  std::vector<std::string> out;
  out.reserve(Filters.size());
  for (const Filter& f : Filters) out.push_back(f.Name);
  return out;
}

// Without a choice the header is returned as built and Hidden is not touched. With one, unchosen
// columns are flagged but stay in the list, so the number of columns is the same either way.
std::vector<Field> FilterSet::Header(std::vector<Field> columns, std::string_view column_tag,
                                     std::vector<Field> trailing, std::span<const std::string> shown) const {
  for (const Filter& f : Filters) {
    if (std::find(f.Tags.begin(), f.Tags.end(), column_tag) == f.Tags.end()) continue;
    // Only aliases that may stand in SQL text make it into a set; checked again, as a set
    // may also come from the wire.
    if (!IsSafeAlias(f.Name)) continue;
    // The alias goes into the SQL text between quotes, which is why it was tested above: "abc"
    // becomes reg.form_data->'abc'.
    columns.push_back({.Label = f.Label,
                       .Name = f.Name,
                       .Type = f.ElementId,
                       .RegField = fmt::format("reg.form_data->'{}'", f.Name),
                       .BaseType = f.BaseType});
  }
  for (Field& f : trailing) columns.push_back(std::move(f));
  if (shown.empty()) return columns;
  for (Field& c : columns) c.Hidden = std::find(shown.begin(), shown.end(), c.Name) == shown.end();
  return SortColumns(std::move(columns), shown);
}

// Plain row columns are wrapped with json_build_object into "v" and "l" members, so that they have
// the shape of a form value, whose "v" the filter SQL reads.
std::vector<Field> FilterSet::RegistryHeader(std::span<const std::string> shown) const {
  return Header({Fixed("Статус позиции плана", "state", "reg.state->'state'", kText),
                 Fixed("План закупок", "gpz_number", "json_build_object('v', reg.gpz_id, 'l', reg.gpz_number)", kText),
                 Fixed("Номер позиции", "number", "json_build_object('v', reg.pos_number, 'l', null)", kText),
                 Fixed("Тип процедуры", "procedure_type", "reg.template_data->'template'", kText),
                 Fixed("Автор", "organizer", "reg.organizer", kUsers),
                 Fixed("Статус интеграции с ЕИС", "eis_integration_status", "reg.eis_integration_status", kText)},
                "use_in_registry_gpz",
                {Fixed("Процедура", "procedure", "reg.procedure_data", kText),
                 // A planned date that does not read as a date gives no day count instead of failing
                 // the page.
                 Fixed("Дней до плановой даты публикации извещения", "days_until_purchase_start",
                       "extract('days' from registry.to_date(coalesce(reg.form_data->'sQdCckuzbW8Lgy2uV9qv'->>'v', "
                       "'01.01.0001')) - current_timestamp)",
                       kText)},
                shown);
}

// The state comes from contract_state here, but the column keeps the name "state" that the other
// headers use too.
std::vector<Field> FilterSet::RegistryHeaderContracts(std::span<const std::string> shown) const {
  return Header({Fixed("Статус договора", "state", "reg.contract_state->'state'", kText),
                 Fixed("Статус интеграции с ЕИС", "eis_integration_status", "reg.eis_integration_status", kText)},
                "use_in_registry_contract", {}, shown);
}

// The group column is named group_data because that is the member the "group_id" filter looks up.
std::vector<Field> FilterSet::RegistryHeaderDemands(std::span<const std::string> shown) const {
  return Header({Fixed("Статус потребности", "state", "reg.state->'state'", kText),
                 Fixed("Номер", "number", "reg.number->'number'", 0), Fixed("Автор", "organizer", "reg.organizer", 0),
                 Fixed("Группа потребностей", "group_data", "reg.group_data->'group_id'", 0)},
                "use_in_registry_demand", {}, shown);
}

// Number and state are taken out of procedure_data and wrapped as "v"; the "state" filter of this
// registry reads exactly that member.
std::vector<Field> FilterSet::RegistryHeaderProcedure(std::span<const std::string> shown) const {
  return Header(
      {Fixed("Номер", "number", "json_build_object('v', reg.procedure_data->>'procedure_number', 'l', null)", kText),
       Fixed("Тип процедуры", "procedure_type", "reg.template_data->'template'", kText),
       Fixed("Статус", "state", "json_build_object('v', reg.procedure_data->>'procedure_state', 'l', null)", kText),
       Fixed("Автор", "organizer", "reg.organizer", kUsers),
       Fixed("Статус интеграции с ЕИС", "eis_integration_status", "reg.eis_integration_status", kText),
       Fixed("Статус интеграции протокола с ЕИС", "eis_protocol_integration_status",
             "reg.eis_protocol_integration_status", kText)},
      "use_in_registry_procedure", {}, shown);
}

// Starts with an empty set instead of null, so Current has a set to give before the first build.
// It is made from the member tag_, as the parameter has been moved from by then; tag_ must
// therefore stay declared before current_.
Filters::Filters(Key, std::string tag, Library library)
    : tag_(std::move(tag)),
      library_(std::move(library)),
      current_(std::make_shared<const FilterSet>(tag_, std::vector<Filter>{})) {}

// Key is private, which lets make_shared call the public constructor while code outside the class
// cannot name the argument. A failed first build is logged only, and the caller gets the object
// all the same.
std::shared_ptr<Filters> Filters::New(std::string_view entity, Library library) {
  logger::Stdout(fmt::format("Building filters for {}...\n", entity));
  auto set = std::make_shared<Filters>(Key{}, std::string(TagByEntity(entity)), std::move(library));
  if (auto built = set->Rebuild(); !built) logger::Printf("Cannot build filters {}", built.error().Text());
  logger::Stdout("Done building filters\n");
  return set;
}

// Works on local data until the swap at the end, so an early return leaves the current set in
// place and readers never wait for the library calls.
base::Result<> Filters::Rebuild() {
  if (!library_) return base::Fail(base::Code::kUnavailable, "no field library");
  auto fields = library_->GetFiledsByTags(kLibraryOrganization, {tag_});
  if (!fields) {
    logger::Stdout(fmt::format("Cannot build filters: {}\n", fields.error().Text()));
    return std::unexpected(fields.error());
  }
  std::vector<std::uint64_t> ids;
  ids.reserve(fields->size());
  for (const auto& f : *fields) ids.push_back(f.ID);
  auto elements = library_->MapFields(kLibraryOrganization, ids);
  if (!elements) {
    logger::Stdout(fmt::format("Cannot map filter elements: {}\n", elements.error().Text()));
    return std::unexpected(elements.error());
  }
  // Fields and elements are paired by position below; with unequal counts the loop could read past
  // the end or give a field another field's kind.
  if (elements->size() != fields->size()) {
    auto error = base::Fail(base::Code::kInternal, "Маловато будет");
    logger::Stdout(fmt::format("Cannot map filter elements: {}\n", error.error().Text()));
    return error;
  }
  std::vector<Filter> filters;
  filters.reserve(fields->size());
  for (std::size_t i = 0; i < fields->size(); ++i) {
    const auto& f = (*fields)[i];
    const auto& e = (*elements)[i];
    // The alias names a member in SQL text (columns, row objects): anything else stays out.
    if (!IsSafeAlias(f.Name)) {
      logger::Printf("Filter left out: field {} has the alias {}", f.ID, f.Name);
      continue;
    }
    filters.push_back({.Name = f.Name,
                       .Label = f.Label,
                       .ElementId = f.ID,
                       .Tags = SplitTags(f.Tags.Text()),
                       .Options = e.OptionsLoaderContext,
                       .Loader = e.OptionsLoader,
                       .BaseType = e.Type});
  }
  auto next = std::make_shared<const FilterSet>(tag_, std::move(filters));
  // The lock covers just the pointer swap. A reader that took the old set keeps it alive through
  // its own shared pointer.
  std::lock_guard lock(mu_);
  current_ = std::move(next);
  return {};
}

std::shared_ptr<const FilterSet> Filters::Current() const {
  // The pointer must be copied under the lock, since Rebuild may be replacing it at the same
  // moment.
  std::lock_guard lock(mu_);
  return current_;
}

std::vector<Field> SortColumns(std::vector<Field> columns, std::span<const std::string> order) {
  std::map<std::string, std::size_t, std::less<>> keys;
  for (std::size_t i = 0; i < columns.size(); ++i) keys.insert_or_assign(columns[i].Name, i);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Columns state, number, organizer with the order organizer, state get the keys 1, 1 and 0,
    // which gives organizer, state, number. A listed name that is no column is skipped.
    if (auto it = keys.find(order[i]); it != keys.end()) it->second = i;
  }
  std::stable_sort(columns.begin(), columns.end(),
                   [&](const Field& a, const Field& b) { return keys.at(a.Name) < keys.at(b.Name); });
  return columns;
}

void MapScan(std::vector<ScannedRow>& target, const db::Rows& rows) {
  const auto& names = rows.Columns();
  for (const db::Row& row : rows) {
    ScannedRow m;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The text is copied out of the row, so the target may outlive the rows. If two columns
      // share a name, the later one stays.
      auto v = row[i];
      m.insert_or_assign(names[i], v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
    }
    target.push_back(std::move(m));
  }
}

}  // namespace services::front_registry::filters2
