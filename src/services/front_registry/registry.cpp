/*
 * Answers one page of a registry by planning SQL from a prepared query and running it in one
 * transaction. SelectByFilter checks the query and takes one filter set. PlanPage turns both into
 * a statement for the page's ids and, where needed, one for the total; RowsOf then fetches the
 * rows behind those ids and RowsInOrder puts them back into page order. A filter uses a stored
 * column when the header reads the very expression that column stands for, and otherwise the
 * generic condition over the expressions kept in Members. The user id is bound first in the
 * statements here, so fixed text may name it as $1.
 */
#include "services/front_registry/registry.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include "lib/criticalnotify/criticalnotify.h"
#include "lib/hash/hash.h"
#include "lib/sql/sqltypes.h"
#include "platform/logger/log.h"

namespace services::front_registry {

namespace {

using filters2::Fragment;

// Reads compares this text character for character with the header's RegField, so a change of
// spacing on one side alone turns off the planned-date narrowing. A row without the date is read
// as 01.01.0001 and so lies far in the past instead of giving NULL.
constexpr std::string_view kDaysField =
    "extract('days' from registry.to_date(coalesce(reg.form_data->'sQdCckuzbW8Lgy2uV9qv'->>'v', "
    "'01.01.0001')) - current_timestamp)";

// A name as an SQL string literal; header names are library aliases or fixed names, quoted
// all the same.
std::string Literal(std::string_view text) {
  // A quote inside the name is doubled, so a'b becomes 'a''b' and cannot end the literal early.
  std::string out = "'";
  for (char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out + "'";
}

// Appends SQL text with one value as its next placeholder.
struct Builder {
  Fragment f;
  Builder& T(std::string_view text) {
    f.Text += text;
    return *this;
  }
  // The placeholder number is the count after the push: the first value becomes $1, the third $3.
  // Callers that want the user as $1 inside fixed text call V first and then assign f.Text, which
  // drops the written placeholder but keeps the value in its place.
  Builder& V(std::string value) {
    f.Values.push_back(std::move(value));
    f.Text += fmt::format("${}", f.Values.size());
    return *this;
  }
  // A $1 in the other fragment means that fragment's own first value; appended behind two values
  // it becomes $3. Text added with T is not renumbered.
  Builder& A(const Fragment& other) {
    f.Append(other);
    return *this;
  }
};

// A query the registries do not take; the protocol's prefix tells callers so.
std::unexpected<base::Error> Refuse(std::string_view why) {
  return base::Fail(base::Code::kInvalid, fmt::format("Invalid params: filters2.FilterParams: {}", why));
}

// The search goes on after a match, so the last field of a repeated name wins, the same choice
// Members::Find makes. The pointer leads into header and is null when no field has the name.
const Field* Last(std::span<const Field> header, std::string_view name) {
  const Field* found = nullptr;
  for (const Field& f : header)
    if (f.Name == name) found = &f;
  return found;
}

// RowObject and MembersOf put these members behind the header's fields. As the last member of a
// name wins, a header field with one of these names is not the one that gets read.
bool Closing(const Kind& kind, std::string_view name) {
  return name == "approval_data" || (kind.initiators && name == "initiators");
}

// Whether the row object's member is the one the stored reading was computed from.
bool Reads(const Kind& kind, std::span<const Field> header, std::string_view member, std::string_view reg_field) {
  // An empty reg_field means the kind has no stored reading for the member; kProcedure, for one,
  // sets no days_field. The comparison is textual, so an equivalent expression written differently
  // counts as another one and the filter falls back to its generic condition.
  if (reg_field.empty() || Closing(kind, member)) return false;
  const Field* f = Last(header, member);
  return f != nullptr && f->RegField == reg_field;
}

// The result is only compared with a RegField and never sent to the database, so the name goes in
// without quoting.
std::string ElementField(std::string_view name) { return fmt::format("reg.form_data->'{}'", name); }

// A missing position reads like an empty value, so a range given as one bound has an open second
// bound.
std::string Value(const std::vector<std::string>& values, std::size_t i) {
  return i < values.size() ? values[i] : std::string();
}

std::optional<std::int64_t> WholeNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // from_chars does not accept a leading plus, so it is taken off first: " +12 " gives 12. "12.5",
  // an empty text and a number beyond 64 bits give nothing, because the whole text has to be
  // consumed without an error.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// LIKE pattern of a literal text anywhere.
std::string Anywhere(std::string_view text) {
  // LIKE treats % and _ as wildcards and the backslash as its escape, so each gets a backslash in
  // front: 50% becomes %50\%%, which finds the literal text 50% anywhere.
  std::string out = "%";
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

// Counts the characters of UTF-8 text.
std::size_t Runes(std::string_view text) {
  // Continuation bytes of UTF-8 have the form 10xxxxxx and are skipped. Two Cyrillic letters take
  // four bytes but count as 2, so a byte length would wrongly let them pass the three-character
  // test.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// The condition of one filter value on the stored readings, or none when it has no stored
// reading (or the header's member is not the one it was computed from).
std::optional<Fragment> IndexedCondition(const Kind& kind, std::span<const Field> header, const std::string& name,
                                         const filters2::FilterType& f) {
  // The result has three meanings: nothing sends the caller to the generic condition, an empty
  // fragment says the filter is settled and adds no condition, and a filled one replaces the
  // generic condition. The values must not be empty, or the number branch would write " and ()";
  // Conditions skips such filters beforehand.
  const auto& values = f.Values;
  Builder b;
  if (name == "number") {
    if (!Reads(kind, header, "number", kind.number_field)) return std::nullopt;
    // The trigram index finds candidates when every text is long enough to have trigrams.
    const bool indexable =
        std::all_of(values.begin(), values.end(), [](const std::string& v) { return Runes(v) >= 3; });
    // The ILIKE group only helps the index. The condition on lower(reg.number_text) is added in
    // either case and decides, so for the values "12" and "3456" the group is left out and that
    // condition works alone.
    if (indexable) {
      b.T(" and (");
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) b.T(" OR ");
        b.T("reg.number_text ILIKE ").V(Anywhere(values[i])).T("::text");
      }
      b.T(")");
    }
    b.T(" and lower(reg.number_text)").A(filters2::LikeAnyContained(values));
    return b.f;
  }
  if (name == "group_id") {
    if (!Reads(kind, header, "group_data", "reg.group_data->'group_id'")) return std::nullopt;
    // The database splits the joined text again, so one value "3,4" counts as two ids. A single
    // empty value gives an empty array, and an overlap with an empty array is false, so no row is
    // kept.
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) joined += (i > 0 ? "," : "") + values[i];
    b.T(" and reg.group_ids && string_to_array(").V(joined).T("::text, ',')");
    return b.f;
  }
  if (name == "state_eis" || name == "state_protocol_eis") {
    const bool eis = name == "state_eis";
    // The filter and the member it reads have different names, so Reads has to be asked about the
    // member and not about the filter.
    const std::string_view member = eis ? "eis_integration_status" : "eis_protocol_integration_status";
    if (!Reads(kind, header, member, fmt::format("reg.{}", member))) return std::nullopt;
    b.T(eis ? " and reg.eis_status = ANY(" : " and reg.eis_protocol_status = ANY(")
        .V(lib::sql::ArrayLiteral(values))
        .T("::text[])");
    return b.f;
  }
  if (name == "organizer") {
    if (!Reads(kind, header, "organizer", "reg.organizer")) return std::nullopt;
    b.T(" and reg.author = ANY(").V(lib::sql::ArrayLiteral(values)).T("::text[])");
    return b.f;
  }
  // Reads is not asked here, so no header column can switch this stored reading off.
  if (name == "state_approval") {
    b.T(" and reg.approval_code = ANY(").V(lib::sql::ArrayLiteral(values)).T("::text[])");
    return b.f;
  }
  // These names leave before their kind is looked at, because the digest conditions below do not
  // apply to them. For days_until_purchase_start, Conditions adds its own narrowing beside the
  // generic condition.
  if (name == "lot_state" || name == "days_until_purchase_start" || name == "counteragent") return std::nullopt;
  // The kind table, for library columns only.
  if (!Reads(kind, header, name, ElementField(name))) return std::nullopt;
  const auto& alias = f.Type.Alias;
  if (alias == "flags") {
    // An empty first value settles the filter without a condition; returning nothing here would
    // make the caller build the generic one.
    if (Value(values, 0).empty()) return Fragment{};
    std::vector<std::string> digests;
    // The element's name is part of the digest, so the same label chosen in two different elements
    // gives two digests and one element's filter cannot match the other's value.
    for (const auto& label : f.Labels) digests.push_back(lib::hash::MD5(name + "=" + label));
    b.T(" and reg.form_texts && ").V(lib::sql::ArrayLiteral(digests)).T("::text[]");
    return b.f;
  }
  if (alias == "text" || alias == "hidden" || alias == "select" || alias == "text_range" || alias == "datetime_range")
    return std::nullopt;
  // The values joined with "," and split again, as the database splits: nothing of "".
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) joined += (i > 0 ? "," : "") + values[i];
  std::vector<std::string> digests;
  // The values "a,b" and "c" are joined to "a,b,c" and give three digests, while "a" and "" give
  // "a," and so digests for "a" and for an empty text. A single empty value gives no digest at
  // all, and the overlap then keeps no row.
  if (!joined.empty()) {
    for (std::size_t start = 0;;) {
      const auto comma = joined.find(',', start);
      digests.push_back(
          lib::hash::MD5(name + "=" + joined.substr(start, comma == std::string::npos ? comma : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  b.T(" and reg.form_elems && ").V(lib::sql::ArrayLiteral(digests)).T("::text[]");
  return b.f;
}

// The candidates of a library text filter from the index of the members' three-character keys,
// when every typed text has such keys; the filter's own condition still decides.
std::optional<Fragment> TextCandidates(const Kind& kind, std::span<const Field> header, const std::string& name,
                                       const filters2::FilterType& f) {
  // A filter with one of these names is turned away even when its kind is text. Returning nothing
  // from this function costs only speed, since the caller adds the filter's own condition in any
  // case.
  constexpr std::string_view kByName[] = {"number",       "group_id",       "state_eis", "state_protocol_eis",
                                          "organizer",    "state_approval", "lot_state", "days_until_purchase_start",
                                          "counteragent", "state"};
  if (f.Type.Alias != "text" || Value(f.Values, 0).empty()) return std::nullopt;
  if (std::find(std::begin(kByName), std::end(kByName), name) != std::end(kByName)) return std::nullopt;
  if (!Reads(kind, header, name, ElementField(name))) return std::nullopt;
  // The texts are joined with OR, so a single text under three characters, having no key to search
  // by, would leave the whole group unable to narrow anything.
  if (!std::all_of(f.Values.begin(), f.Values.end(), [](const std::string& v) { return Runes(v) >= 3; }))
    return std::nullopt;
  Builder b;
  b.T(" and (");
  for (std::size_t i = 0; i < f.Values.size(); ++i) {
    // Holding the keys is weaker than holding the text: for "abcd" a row with "abc" and "bcd" in
    // separate places passes too. The result must therefore never stand without the filter's own
    // condition.
    b.T(i > 0 ? " OR " : "").T("registry.form_grams(reg.form_data) @> registry.text_grams(").V(name);
    b.T("::text, ").V(f.Values[i]).T("::text)");
  }
  b.T(")");
  return b.f;
}

// The resolver keeps references to both arguments, so they must outlive it. flags turns true once
// a condition or an order asks for that member, so its value is final only after both have been
// built.
filters2::Resolver ColumnResolver(const Members& members, bool& flags) {
  return {.member = [&members, &flags](std::string_view name) -> std::optional<Fragment> {
            const std::string* sql = members.Find(name);
            if (sql == nullptr) return std::nullopt;
            if (name == "flags") flags = true;
            return Fragment{*sql, {}};
          },
          .id = "reg.id",
          .lot = "ld.ld"};
}

// The filter conditions on the relation's columns: each filter through its stored reading
// where it has one, the others with the same conditions over the members' own expressions.
// states: the state aliases when the state filter is the only condition; lot_state: the lot
// state when a lot-state filter of that one state is.
base::Result<Fragment> Conditions(const Kind& kind, const filters2::FilterSet& set, const filters2::FilterParams& p,
                                  std::span<const Field> header, const filters2::Resolver& r,
                                  std::optional<std::string>& states, std::optional<std::string>& lot_state) {
  // others notes whether a condition beyond the stored state filter was added. It decides at the
  // end whether the total may come from a table of ready sums.
  Fragment out;
  bool others = false;
  // A widget filter takes the place of the value filters and is not combined with them, though the
  // lot conditions below still apply. kDemands has no widget, so there a widget name is ignored
  // and the values are used.
  if (!kind.widget.empty() && !p.WidgetFilter.empty()) {
    const std::string entity =
        kind.widget == "wfp" ? filters2::WidgetEntity(p.WidgetFilterParam) : std::string(kind.widget);
    auto made = filters2::SqlMakeByWidgetFilter(p, set, entity, p.WidgetFilter, r);
    if (!made) return std::unexpected(made.error());
    // The planned date finds the candidates of the days' bound.
    if (p.WidgetFilter == "upcomingPurchase" && Reads(kind, header, "days_until_purchase_start", kind.days_field))
      out.Text += " and reg.planned_date <= current_date + 32";
    out.Append(*made);
    others = true;
  } else {
    for (const auto& [name, f] : p.Values) {
      if (f.Values.empty()) continue;
      // The generic maker gets a query holding this one filter, so its condition can stand beside
      // the stored ones without repeating the other filters.
      filters2::FilterParams one{.User = p.User, .Object = p.Object};
      one.Values.emplace(name, f);
      if (name == "state" && Reads(kind, header, "state", kind.state_field)) {
        // "other" stands for every object except the three named here. When the query's object
        // does not fit the kind, the stored alias is not used and the filter goes on to the paths
        // below.
        const bool other = p.Object != "gpz" && p.Object != "demand" && p.Object != "contract";
        const bool matches = kind.state_object == "other" ? other : p.Object == kind.state_object;
        if (matches) {
          // others stays false on this path, so a state filter on its own can be counted from the
          // state totals.
          states = lib::sql::ArrayLiteral(filters2::StateAliases(p.Object, f.Values));
          Builder b;
          b.T(" and reg.state_alias = ANY(").V(*states).T("::text[])");
          out.Append(b.f);
          continue;
        }
      }
      if (auto indexed = IndexedCondition(kind, header, name, f)) {
        // An empty fragment restricts nothing, so a state filter beside an empty flags filter
        // keeps its ready total.
        others = others || !indexed->Empty();
        out.Append(*indexed);
        continue;
      }
      // This comes before the day narrowing so that a bound that is no whole number refuses the
      // query instead of merely skipping the narrowing.
      auto generic = filters2::SqlMake(one, set, r);
      if (!generic) return std::unexpected(generic.error());
      if (name == "days_until_purchase_start" && !generic->Empty() &&
          Reads(kind, header, "days_until_purchase_start", kind.days_field)) {
        // Whole days to the planned date lie within a day of its distance in dates.
        const auto lo = Value(f.Values, 0).empty() ? std::optional<std::int64_t>(-9999) : WholeNumber(f.Values[0]);
        // An empty lower bound counts as -9999 days and an empty upper one as 9999. With the
        // bounds "5" and "10" the planned date must lie from current_date + 3 to current_date +
        // 12, and the generic condition then picks the exact rows. A lower bound under -100000 or
        // an upper one over 100000 adds no narrowing.
        const auto hi = Value(f.Values, 1).empty() ? std::optional<std::int64_t>(9999) : WholeNumber(f.Values[1]);
        if (lo && hi && *lo >= -100000 && *hi <= 100000) {
          Builder b;
          b.T(" and reg.planned_date BETWEEN current_date + ")
              .V(std::to_string(*lo - 2))
              .T("::int AND current_date + ")
              .V(std::to_string(*hi + 2))
              .T("::int");
          out.Append(b.f);
        }
      }
      // Candidates are added only beside a real condition; on their own they would let rows
      // through that do not contain the text.
      if (!generic->Empty())
        if (auto candidates = TextCandidates(kind, header, name, f)) out.Append(*candidates);
      others = others || !generic->Empty();
      out.Append(*generic);
    }
  }
  bool lots = false;
  std::optional<std::string> lot;
  if (kind.lots) {
    if (auto aliases = filters2::LotStateAliases(p)) {
      Builder b;
      b.T(" and reg.lot_states && ").V(lib::sql::ArrayLiteral(*aliases)).T("::text[]");
      out.Append(b.f);
      lots = true;
      // A row may hold lots in several states, so adding the totals of two states could count it
      // twice. Only one distinct state qualifies, and the same alias given more than once still
      // counts as one.
      if (std::all_of(aliases->begin(), aliases->end(), [&](const std::string& a) { return a == aliases->front(); }))
        lot = aliases->front();
    }
  }
  // This test must come before states is reset. With both a state and a lot-state filter the reset
  // would make states look absent, and the total would then be taken by lot state alone, ignoring
  // the state filter. As it stands, at most one of the two outputs is set, and with both filters
  // neither is.
  if (!others && !states) lot_state = std::move(lot);
  if (others || lots) states.reset();
  return out;
}

}  // namespace

const Kind kGpz{.name = "GPZ",
                .entity = "gpz",
                .relation = "gpz.registry",
                .flag_object = "gpz_item",
                .code = 1,
                .object = "gpz",
                .widget = "gpz_item",
                .initiators = true,
                .notify_sort = true,
                .header = &filters2::FilterSet::RegistryHeader,
                .number_field = "json_build_object('v', reg.pos_number, 'l', null)",
                .state_field = "reg.state->'state'",
                .state_object = "gpz",
                .days_field = kDaysField};

// No object is fixed here, so the query's own Object stays and the state filter is matched through
// "other".
const Kind kProcedure{.name = "Procedure",
                      .entity = "procedure",
                      .relation = "procedure_1.registry",
                      .flag_object = "procedure",
                      .code = 2,
                      .widget = "wfp",
                      .lots = true,
                      .header = &filters2::FilterSet::RegistryHeaderProcedure,
                      .number_field = "json_build_object('v', reg.procedure_data->>'procedure_number', 'l', null)",
                      .state_field = "json_build_object('v', reg.procedure_data->>'procedure_state', 'l', null)",
                      .state_object = "other"};

// search_name adds a member that filters can read by name but that RowObject does not put into the
// row.
const Kind kContracts{.name = "Contracts",
                      .entity = "contract",
                      .relation = "contracts.registry",
                      .flag_object = "contract",
                      .code = 3,
                      .object = "contract",
                      .widget = "contract",
                      .initiators = true,
                      .header = &filters2::FilterSet::RegistryHeaderContracts,
                      .number_field = "reg.form_data->'number'",
                      .state_field = "reg.contract_state->'state'",
                      .state_object = "contract",
                      .search_name = "contract_number",
                      .search_field = "reg.form_data->'contract_number'"};

const Kind kDemands{.name = "Demands",
                    .entity = "demand",
                    .relation = "demand.registry",
                    .flag_object = "demand",
                    .code = 4,
                    .object = "demand",
                    .header = &filters2::FilterSet::RegistryHeaderDemands,
                    .number_field = "reg.number->'number'",
                    .state_field = "reg.state->'state'",
                    .state_object = "demand"};

// The pointer leads into members and holds only while this object lives unchanged; null means the
// name is unknown.
const std::string* Members::Find(std::string_view name) const {
  // A later member of the same name is the one the object's readers see.
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

// The order has to follow RowObject: flags, header fields, approval data, initiators. With another
// order a repeated name could make a filter test a different value than the row shows.
Members MembersOf(const Kind& kind, std::span<const Field> header) {
  Members m;
  m.members.emplace_back("flags", "json_build_object('v', flags.color, 'l', null)");
  // Ahead of the header: a column of the same name is the one read.
  if (!kind.search_name.empty())
    m.members.emplace_back(std::string(kind.search_name),
                           fmt::format("coalesce(to_json({}), 'null'::json)", kind.search_field));
  // What the row object holds: a NULL of SQL is a JSON null there.
  for (const Field& f : header)
    m.members.emplace_back(f.Name, fmt::format("coalesce(to_json({}), 'null'::json)", f.RegField));
  m.members.emplace_back("approval_data", "coalesce(to_json(reg.approval_data), 'null'::json)");
  if (kind.initiators) m.members.emplace_back("initiators", "coalesce(to_json(reg.initiators), 'null'::json)");
  return m;
}

std::string RowObject(const Kind& kind, std::span<const Field> header) {
  std::vector<std::pair<std::string, std::string>> members;
  members.emplace_back("flags", "json_build_object('v', flags.color, 'l', null)");
  for (const Field& f : header) members.emplace_back(f.Name, f.RegField);
  members.emplace_back("approval_data", "reg.approval_data");
  if (kind.initiators) members.emplace_back("initiators", "reg.initiators");
  std::vector<std::string> pieces;
  // PostgreSQL takes at most 100 arguments in a call by default and each member uses two, so a
  // long header is split into several calls. The flags member is there even for an empty header,
  // so pieces[0] exists.
  for (std::size_t i = 0; i < members.size(); i += kPiece) {
    std::string piece = "json_build_object(";
    for (std::size_t j = i; j < std::min(members.size(), i + kPiece); ++j) {
      if (j > i) piece += ", ";
      piece += Literal(members[j].first) + ", " + members[j].second;
    }
    pieces.push_back(piece + ")::text");
  }
  // The pieces' texts joined into one object: each without its closing or opening brace.
  std::string out = pieces[0];
  // From {"a" : 1} and {"b" : 2} the first loses its closing brace and the second its opening one,
  // which gives {"a" : 1, "b" : 2}. No piece is empty, so no stray comma can arise.
  for (std::size_t i = 1; i < pieces.size(); ++i)
    out = fmt::format("left({}, -1) || ', ' || substr({}, 2)", out, pieces[i]);
  return "(" + out + ")";
}

base::Result<Fragment> OrderBy(const Kind& kind, const filters2::FilterSet& set, const filters2::FilterParams& p,
                               std::span<const Field> header, const filters2::Resolver& r,
                               const lib::criticalnotify::Notifier* notifier) {
  // A missing sort, an unknown field or a bad direction falls back to this order without an error.
  // PlanPage compares this exact text to recognise the default order, so the two must change
  // together.
  const Fragment none{fmt::format(" order by {} DESC", r.id), {}};
  const auto sort = p.Values.find("sortby");
  if (sort == p.Values.end() || sort->second.Values.empty() || sort->second.Values[0].empty()) return none;
  std::vector<std::string_view> parts;
  const std::string& value = sort->second.Values[0];
  // Each single space separates parts: "price DESC" gives a field and a direction, while two
  // spaces give an empty direction and so the default order. Parts after the second are ignored.
  // The views point into the query's value and copy nothing.
  for (std::size_t start = 0; start <= value.size();) {
    const auto space = value.find(' ', start);
    parts.push_back(
        std::string_view(value).substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  if (parts.size() < 2) return none;
  const std::string_view field = parts[0];
  const std::string_view direction = parts[1];
  if (direction != "ASC" && direction != "DESC") return none;
  // This check comes ahead of the notifier, so a name that neither the set nor the header knows
  // causes no notification.
  const bool known = set.Find(field) != nullptr ||
                     std::any_of(header.begin(), header.end(), [&](const Field& f) { return f.Name == field; });
  if (!known) return none;
  const auto element = p.Values.find(std::string(field));
  const lib::procedure::meta::element::Element* e = nullptr;
  // The element is taken from the query's own entry for the sorted field. Without such an entry e
  // stays null, the clause comes back empty and the default order is used.
  if (element == p.Values.end()) {
    if (kind.notify_sort && notifier != nullptr)
      notifier->Notify(0, "OrderSQLByElementType init data warning (gpz)",
                       nlohmann::json::array({"sort", sort->second.Values}));
  } else if (element->second.Element) {
    e = &*element->second.Element;
  }
  auto clause = filters2::OrderSQLByElementType(e == nullptr ? nullptr : &set, e, direction, r);
  if (!clause) return std::unexpected(clause.error());
  if (clause->Empty()) return none;
  // Rows with equal sort values would otherwise have no fixed order, and a row could show up on
  // two pages or on none.
  clause->Text += fmt::format(", {}", r.id);
  return *clause;
}

base::Result<Page> PlanPage(const Kind& kind, const filters2::FilterSet& set, const filters2::FilterParams& p,
                            std::span<const Field> header, std::uint64_t offset, std::uint64_t limit,
                            const lib::criticalnotify::Notifier* notifier) {
  const std::uint64_t user = p.User ? p.User->UserID : 0;
  const Members members = MembersOf(kind, header);
  bool flags = false;
  const auto r = ColumnResolver(members, flags);
  std::optional<std::string> states, lot_state;
  auto conditions = Conditions(kind, set, p, header, r, states, lot_state);
  if (!conditions) return std::unexpected(conditions.error());
  auto order = OrderBy(kind, set, p, header, r, notifier);
  if (!order) return std::unexpected(order.error());
  // Only without conditions and in the default order can the ids be read from registry.viewers
  // alone. page.count then stays unset and TotalOf takes the ready total.
  const bool plain = conditions->Empty() && order->Text == " order by reg.id DESC";

  Page page;
  if (plain) {
    // The viewer's own rows, newest first, straight from the index of the view right.
    Builder b;
    b.V(std::to_string(user));
    b.f.Text = fmt::format("SELECT id FROM registry.viewers WHERE kind = {} AND user_id = $1::bigint", kind.code);
    b.T(" ORDER BY id DESC LIMIT ")
        .V(std::to_string(limit))
        .T("::bigint OFFSET ")
        .V(std::to_string(offset))
        .T("::bigint");
    page.ids = std::move(b.f);
    return page;
  }
  // The id statement and the count share this part, so both see the same rows. The inner join
  // keeps only what the user may view. Both put text without values in front of it, so $1 remains
  // the user.
  Builder from;
  from.V(std::to_string(user));
  from.f.Text = fmt::format(
      " FROM {} AS reg JOIN registry.viewers AS v ON v.kind = {} AND v.user_id = $1::bigint"
      " AND v.id = reg.id",
      kind.relation, kind.code);
  // The join is needed exactly when some expression names flags.color, as the alias would be
  // unknown without it. It is a left join, so rows without a flag of this user stay in.
  if (flags)
    from.T(" LEFT JOIN personal_settings.flags AS flags ON flags.object = ")
        .V(std::string(kind.flag_object))
        .T("::text AND flags.object_id = reg.id AND flags.user_id = $1::bigint");
  // The fragments begin with " and ", so they need the leading true to attach to.
  from.T(" WHERE true").A(*conditions);

  Builder ids;
  ids.T("SELECT reg.id").A(from.f).A(*order);
  ids.T(" LIMIT ").V(std::to_string(limit)).T("::bigint OFFSET ").V(std::to_string(offset)).T("::bigint");
  page.ids = std::move(ids.f);
  // Ready sums are tried before a real count(*). With a chosen sort but no condition none of the
  // branches applies, and the unset count leads TotalOf to the user's total for the kind.
  if (states) {
    // The viewer's totals per state, kept with the view right.
    Builder count;
    count.V(std::to_string(user));
    count.f.Text = fmt::format(
        "SELECT coalesce(sum(total), 0) AS n FROM registry.state_totals WHERE kind = {} AND user_id = $1::bigint"
        " AND state = ANY(",
        kind.code);
    count.V(*states).T("::text[])");
    page.count = std::move(count.f);
  } else if (lot_state) {
    // This table is not asked by kind, since kProcedure is the one kind here with lots.
    Builder count;
    count.V(std::to_string(user));
    count.f.Text =
        "SELECT coalesce(sum(total), 0) AS n FROM registry.lot_state_totals"
        " WHERE user_id = $1::bigint AND lot_state = ";
    count.V(*lot_state).T("::text");
    page.count = std::move(count.f);
  } else if (!conditions->Empty()) {
    Builder count;
    count.T("SELECT count(*) AS n").A(from.f);
    page.count = std::move(count.f);
  }
  return page;
}

Fragment RowsOf(const Kind& kind, const filters2::FilterParams& p, std::span<const Field> header, std::uint64_t user,
                std::span<const std::uint64_t> ids) {
  // The view right is not tested here, so ids must come from the page's id statement, which joins
  // registry.viewers. The statement has no order by; RowsInOrder restores the order.
  Builder b;
  b.V(std::to_string(user));
  std::string list = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) list += (i > 0 ? "," : "") + std::to_string(ids[i]);
  list += "}";
  b.f.Text = "SELECT reg.id, " + RowObject(kind, header) + " AS data";
  if (kind.lots) {
    // The lots of the row (those the query keeps), [{}] when it has none.
    b.T(", coalesce((SELECT json_agg(coalesce(e.l, '{}') ORDER BY e.o) FROM json_array_elements(reg.lot_data)"
        " WITH ORDINALITY AS e(l, o) WHERE e.l->>'procedure_id' = reg.id::text");
    // Only the lot name is changed, to the element alias of this subquery. member is an empty
    // std::function, so a lot condition calling it would throw.
    const filters2::Resolver lot{.lot = "e.l"};
    b.A(filters2::LSqlMake(p, lot));
    b.T("), '[{}]')::text AS lot_data, reg.lot_form::text AS lot_form");
  }
  b.T(fmt::format(" FROM {} AS reg LEFT JOIN personal_settings.flags AS flags ON flags.object = ", kind.relation))
      .V(std::string(kind.flag_object))
      .T("::text AND flags.object_id = reg.id AND flags.user_id = $1::bigint WHERE reg.id = ANY(")
      .V(list)
      .T("::bigint[])");
  return b.f;
}

// The log line carries the SQLSTATE without the statement or its values, and the error still goes
// back to the caller.
base::Result<db::Rows> RunStatement(db::Conn& tx, std::string_view what, const Fragment& f) {
  db::Params params;
  f.BindTo(params);
  auto rows = tx.Exec(f.Text, params);
  if (!rows) logger::Print(fmt::format("{} registry statement failed: SQLSTATE {}", what, rows.error().SqlState()));
  return rows;
}

// The true arguments limit both settings to the current transaction, so this must run inside it
// and ahead of the other statements; the pooled connection is not left with them. The timeout is
// sent as bare milliseconds, and 0 would switch it off.
base::Result<> BeginStatements(db::Conn& tx, std::chrono::milliseconds statement_timeout) {
  auto set = tx.Exec("SELECT set_config('statement_timeout', $1, true), set_config('jit', 'off', true)",
                     db::Args(std::to_string(statement_timeout.count())));
  if (!set) return std::unexpected(set.error());
  return {};
}

base::Result<std::uint64_t> TotalOf(db::Conn& tx, const Kind& kind, const Page& page, std::uint64_t user) {
  auto counted = page.count
                     ? RunStatement(tx, kind.name, *page.count)
                     : RunStatement(tx, kind.name,
                                    Fragment{fmt::format("SELECT coalesce((SELECT total FROM registry.view_totals"
                                                         " WHERE kind = {} AND user_id = $1::bigint), 0) AS n",
                                                         kind.code),
                                             {std::to_string(user)}});
  if (!counted) return std::unexpected(counted.error());
  return counted->Empty() ? 0 : std::stoull((*counted)[0].Text("n"));
}

std::vector<std::uint64_t> IdsOf(const db::Rows& rows) {
  std::vector<std::uint64_t> ids;
  ids.reserve(rows.Size());
  for (const db::Row& row : rows) ids.push_back(std::stoull(row.Text("id")));
  return ids;
}

base::Result<std::vector<lib::registry::Row>> RowsInOrder(const Kind& kind, const db::Rows& rows,
                                                          std::span<const std::uint64_t> ids) {
  // The id array does not fix the order in which rows come back, so they are looked up by id.
  // emplace keeps the first of any rows with the same id.
  std::map<std::uint64_t, std::size_t> at;
  for (std::size_t i = 0; i < rows.Size(); ++i) at.emplace(std::stoull(rows[i].Text("id")), i);
  std::vector<lib::registry::Row> out;
  out.reserve(ids.size());
  for (std::uint64_t id : ids) {
    const auto it = at.find(id);
    // An id whose row did not come back is left out, so the page may hold fewer rows than ids.
    // Lots that cannot be read fail the whole page instead.
    if (it == at.end()) continue;
    const db::Row row = rows[it->second];
    lib::registry::Row value{.ID = id, .Data = row.Text("data")};
    if (kind.lots) {
      auto lots = lib::registry::MakeLots(row.Text("lot_data"), row.Text("lot_form"));
      if (!lots) return std::unexpected(lots.error());
      value.Lots = std::move(*lots);
    }
    out.push_back(std::move(value));
  }
  return out;
}

Registry::Registry(const Kind& kind, db::Pool pool, std::shared_ptr<filters2::Filters> filters, Limits limits,
                   std::shared_ptr<const lib::criticalnotify::Notifier> notifier)
    : kind_(kind),
      pool_(std::move(pool)),
      filters_(std::move(filters)),
      limits_(limits),
      notifier_(std::move(notifier)) {}

// The caller gets its own copy, which a later rebuild does not change.
filters2::FilterSet Registry::CurrentSet() const { return *filters_->Current(); }

// A failed rebuild ends in a log line and is not reported to the caller. Any kind name other than
// the three tested gets the Contracts text, so a new kind needs its own case.
void Registry::UpdateFilters() const {
  if (auto built = filters_->Rebuild(); !built) {
    logger::Print(kind_.name == "Demands"     ? "Filters in Demand not updated"
                  : kind_.name == "Procedure" ? "Filters in Procedure not updated"
                  : kind_.name == "GPZ"       ? "Filters in GPZ not updated"
                                              : "Filters in Contracts not updated");
  }
}

base::Result<lib::registry::RegistryResult> Registry::SelectByFilter(filters2::FilterParams p) const {
  if (!p.User) return Refuse("no user");
  if (auto prepared = filters2::PrepareParams(p); !prepared) return std::unexpected(prepared.error());
  // One snapshot for the whole call.
  const std::shared_ptr<const filters2::FilterSet> set = filters_->Current();
  lib::registry::RegistryResult result;
  result.Header = ((*set).*kind_.header)(p.Columns);
  // With no filters in the set the answer is the header alone, given before the page numbers are
  // checked.
  if (set->Filters.empty()) return result;
  if (p.Page == 0) return Refuse("pages count from 1");
  if (p.Per == 0 || p.Per > limits_.rows) return Refuse(fmt::format("rows per page from 1 to {}", limits_.rows));
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Both zero checks must come first: Page - 1 would wrap around and the division would fail. The
  // offset is bound as a signed bigint, so the limit is the largest int64 and not the largest
  // uint64.
  if (p.Page - 1 > kMax / p.Per) return Refuse("the page lies beyond any registry");
  const std::uint64_t offset = (p.Page - 1) * p.Per;
  // A kind's fixed object overrides the one in the query, and must do so before PlanPage, which
  // compares it when choosing the state condition.
  if (!kind_.object.empty()) p.Object = std::string(kind_.object);

  auto page = PlanPage(kind_, *set, p, result.Header, offset, p.Per, notifier_.get());
  if (!page) return std::unexpected(page.error());
  const std::uint64_t user = p.User->UserID;

  // For a kind with notify_sort a failure also logs the statement text, which shows placeholders
  // in place of the bound values.
  auto run = [&](db::Conn& tx, const Fragment& f) -> base::Result<db::Rows> {
    auto rows = RunStatement(tx, kind_.name, f);
    if (!rows && kind_.notify_sort) logger::Print(f.Text);
    return rows;
  };

  db::Pool pool = pool_;
  auto answered = pool.Transaction([&](db::Conn& tx) -> base::Result<lib::registry::RegistryResult> {
    if (auto begun = BeginStatements(tx, limits_.statement_timeout); !begun) return std::unexpected(begun.error());
    auto id_rows = run(tx, page->ids);
    if (!id_rows) return std::unexpected(id_rows.error());
    const std::vector<std::uint64_t> ids = IdsOf(*id_rows);
    auto total = TotalOf(tx, kind_, *page, user);
    if (!total) return std::unexpected(total.error());
    result.Total = *total;
    // A page past the end still reports the total, with no rows, and the row statement is not run.
    if (ids.empty()) return result;

    auto rows = run(tx, RowsOf(kind_, p, result.Header, user, ids));
    if (!rows) return std::unexpected(rows.error());
    auto values = RowsInOrder(kind_, *rows, ids);
    if (!values) return std::unexpected(values.error());
    result.Values = std::move(*values);
    return result;
  });
  if (!answered) return std::unexpected(answered.error());
  // A row that is no object is logged by the mapping; the page is answered all the same.
  (void)answered->MapFields();
  return std::move(*answered);
}

}  // namespace services::front_registry
