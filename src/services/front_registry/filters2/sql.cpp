/*
 * Turns the filter values of a registry query into SQL fragments: text with placeholders counted
 * from $1, plus the values they stand for. SqlMake walks the values, tries a condition by filter
 * name first and by element kind alias when no name fits, and joins the results; other builders
 * write the lot, sort and widget parts. A Resolver decides how a member of a row is written in
 * SQL, so the conditions do not depend on where the row comes from. Fragments must be joined with
 * Append, which renumbers placeholders, and not by gluing their texts together.
 */
#include "services/front_registry/filters2/sql.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "helper/decimal.h"
#include "lib/contract/states.h"
#include "lib/demands/item.h"
#include "lib/gpz/gpz.h"
#include "lib/procedure/states/states.h"
#include "lib/registry/registry.h"
#include "platform/logger/log.h"

namespace services::front_registry::filters2 {

namespace {

// Compared with what FilterSet::KindOf returns, so these must match the kind numbers of the field
// library.
constexpr element::Type kCheckbox = 6;
constexpr element::Type kDate = 8;
constexpr element::Type kDatetime = 9;
constexpr element::Type kNumber = 15;

// Builds one fragment: fixed text, members through the resolver, values as placeholders.
class Sql {
 public:
  // Keeps a reference, so the resolver must outlive the builder.
  explicit Sql(const Resolver& r) : r_(r) {}

  // Text goes in as it is: anything the user typed belongs in V instead. A "$" followed by digits
  // would be taken for a placeholder and renumbered by a later Append.
  Sql& T(std::string_view text) {
    f_.Text += text;
    return *this;
  }
  Sql& V(std::string value) {
    // The value is stored before its number is written, because placeholders count from 1: the
    // first value gives $1, the third $3.
    f_.Values.push_back(std::move(value));
    f_.Text += fmt::format("${}", f_.Values.size());
    return *this;
  }
  // The member's JSON, or a JSON null of SQL when the row does not carry it.
  Sql& M(std::string_view name) {
    // The NULL passes through -> and #>>, so a comparison with a member that is not there holds
    // for no row unless the expression gives a default with coalesce.
    auto m = r_.member ? r_.member(name) : std::nullopt;
    if (!m) return T("(NULL::json)");
    T("(");
    f_.Append(*m);
    return T(")");
  }
  // A list bound as one JSON array, read back as a set of texts.
  Sql& List(const std::vector<std::string>& values) {
    // One placeholder serves a list of any length, so the statement text does not change with the
    // number of values: "a" and "b" are bound as the single text ["a","b"]. An empty list makes an
    // empty array, and = ANY over it matches no row.
    T("ARRAY(SELECT json_array_elements_text(");
    V(nlohmann::json(values).dump());
    return T("::json))");
  }
  Sql& A(const Fragment& other) {
    f_.Append(other);
    return *this;
  }
  // Moves the fragment out, so it is the last call on a builder.
  Fragment Take() { return std::move(f_); }

 private:
  const Resolver& r_;
  Fragment f_;
};

// Appends " and <expr(member)> = ANY(values)" where expr wraps the member's SQL. The member
// text is spliced into expr after it is built, so members stay bound.
template <class Wrap>
void OneOf(Sql& s, std::string_view name, Wrap wrap, const std::vector<std::string>& values) {
  // Conditions start with " and ", so they can be appended in any number, none included, to a
  // WHERE that already has a first condition.
  s.T(" and ");
  wrap(s, name);
  s.T(" = ANY(").List(values).T(")");
}

// Literal containment in any letter case: the typed text finds itself, whatever characters
// it holds (a regular expression made of it failed on "(" and cost the database on crafted
// ones); several texts match when any of them is contained. The patterns are made once per
// statement and the test stays a plain condition of the scan: a subquery per row was joined
// after the sort, so every row's sort key was computed before a single row was dropped.
template <class Wrap>
void ContainsAny(Sql& s, std::string_view name, Wrap wrap, const std::vector<std::string>& values) {
  // Only the row's side is lowered here; LikeAnyContained lowers the typed texts itself.
  s.T(" and lower(");
  wrap(s, name);
  s.T(")").A(LikeAnyContained(values));
}

// The list overlap: the JSON text of x without quotes and brackets, split at commas, shares an
// element with the values joined by "," and split again. The database writes a blank after
// each comma of a stored list, so blanks around the commas go: else only the first element of
// a row's list could ever match.
template <class Wrap>
void Overlap(Sql& s, std::string_view name, Wrap wrap, const std::vector<std::string>& values) {
  // A stored ["a", "b"] loses quotes and brackets, then the blank after the comma, and splits into
  // a and b; the chosen values "b" and "c" are bound as "b,c" and split likewise, so the two share
  // b. A value that holds a comma counts as several elements.
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) joined += (i > 0 ? "," : "") + values[i];
  s.T(" and string_to_array(regexp_replace(translate(");
  wrap(s, name);
  s.T(", '\"[]', ''), ' *, *', ',', 'g'), ',') && string_to_array(").V(joined).T("::text, ',')");
}

// Expression writers over a member: each writes SQL into s.
void V(Sql& s, std::string_view name) { s.T("(").M(name).T("->'v')"); }
// The cast keeps the JSON form, so a JSON null reads as the text null here, while the #>> in the
// next writer turns it into an SQL NULL.
void UnquotedJsonTextOfV(Sql& s, std::string_view name) {
  s.T("replace((");
  V(s, name);
  s.T(")::text, '\"', '')");
}
void UnquotedTextOfV(Sql& s, std::string_view name) {
  s.T("replace(((");
  V(s, name);
  s.T(") #>> '{}'), '\"', '')");
}

// A position past the end reads as "", so a range sent with one bound looks the same as one whose
// second bound was left empty.
std::string Value(const std::vector<std::string>& values, std::size_t i) {
  return i < values.size() ? values[i] : std::string();
}

// A whole-number bound as the user typed it; nullopt when it is none.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // from_chars takes no leading plus, so it is dropped by hand: "+30" reads as 30.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The text must be used up to its end: "30d", an empty text and a number too large for 64 bits
  // all give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A number bound: spaces dropped, decimal comma read as a point, six decimals. What does not
// read is printed and counts as 0.
std::string NumberBound(std::string_view typed) {
  // "1 000,50" reaches the rounding as "1000.50". Other characters are passed on unchanged and
  // left for it to judge.
  std::string text;
  for (char ch : typed) {
    if (ch == ' ') continue;
    text += ch == ',' ? '.' : ch;
  }
  if (auto rounded = helper::RoundText(text, 6)) return *rounded;
  logger::Printf("strconv.ParseFloat: parsing {}: invalid syntax", nlohmann::json(text).dump());
  return "0";
}

// Looks at digits only, which covers any number of decimals: "0" and "0.000000" are zero, "0.5" is
// not. It is meant for the output of NumberBound, not for typed text.
bool IsZero(std::string_view number) {
  return std::none_of(number.begin(), number.end(), [](char ch) { return ch >= '1' && ch <= '9'; });
}

// The default is the first minute of year 1 with zero set, which lets DatetimeRange use an unread
// lower bound as the earliest moment without a special case.
struct Moment {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0;
  bool zero = true;
};

// Takes exactly n digits, with no sign or blank. On failure out may already be overwritten, so the
// caller must drop what it was filling.
bool Digits(std::string_view s, std::size_t n, int& out) {
  if (s.size() != n) return false;
  out = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    out = out * 10 + (ch - '0');
  }
  return true;
}

// month must lie in 1 to 12, as it indexes the table; ReadMoment tests that first. By the leap
// rule 2000 and 2024 have 29 days in February, 1900 has 28.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "02.01.2006" or "02.01.2006 15:04", exactly; the zero moment otherwise.
Moment ReadMoment(std::string_view s) {
  Moment m;
  // The length is settled first, so that the fixed positions read below exist.
  if (s.size() != 10 && s.size() != 16) return {};
  if (s[2] != '.' || s[5] != '.') return {};
  if (!Digits(s.substr(0, 2), 2, m.day) || !Digits(s.substr(3, 2), 2, m.month) || !Digits(s.substr(6, 4), 4, m.year))
    return {};
  if (s.size() == 16) {
    if (s[10] != ' ' || s[13] != ':') return {};
    if (!Digits(s.substr(11, 2), 2, m.hour) || !Digits(s.substr(14, 2), 2, m.minute)) return {};
  }
  // Digits alone are not enough: "31.02.2024" gets this far and is turned down, while "29.02.2024"
  // passes. The month is tested before DaysIn is called with it.
  if (m.year < 1 || m.month < 1 || m.month > 12 || m.day < 1 || m.day > DaysIn(m.year, m.month) || m.hour > 23 ||
      m.minute > 59)
    return {};
  // Cleared only once all tests have passed; the failing paths return a fresh Moment, so half-read
  // parts do not get out.
  m.zero = false;
  return m;
}

// "05.03.2024 14:30", once read, prints as 2024-03-05 14:30:00. The padding keeps year 1 at four
// digits, 0001.
std::string Timestamp(const Moment& m) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:00", m.year, m.month, m.day, m.hour, m.minute);
}

// The form holds state ids, while rows are compared by alias. Text that is no number is looked up
// as id 0, and an object other than the three named ones uses the procedure table, where an
// unknown id gives "".
std::string StateAlias(std::string_view object, std::string_view value) {
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
  if (ec != std::errc() || end != value.data() + value.size()) id = 0;
  if (object == "gpz") return lib::gpz::GetStateById(id).Alias;
  if (object == "demand") return lib::demands::GetStateById(id).Alias;
  if (object == "contract") return lib::contract::GetStateById(id).Alias;
  const auto& aliases = lib::procedure::states::ProcedureAliases();
  const auto it = aliases.find(id);
  return it == aliases.end() ? std::string() : it->second;
}

// An open side is filled with a wide limit: "" and "30" become BETWEEN -9999 AND 30. A bound that
// does not read refuses the whole query, unlike NumberBound, which falls back to 0. The member is
// read whole, without "v", as the column is a computed number.
base::Result<> DaysRange(Sql& s, std::string_view name, std::string_view first, std::string_view second) {
  if (first.empty() && second.empty()) return {};
  const auto lo = first.empty() ? std::optional<std::int64_t>(-9999) : WholeNumber(first);
  const auto hi = second.empty() ? std::optional<std::int64_t>(9999) : WholeNumber(second);
  if (!lo || !hi) return base::Fail(base::Code::kInvalid, "Invalid params: filters2.FilterParams");
  s.T(" and registry.to_int((").M(name).T(" #>> '{}')) BETWEEN ").V(std::to_string(*lo));
  s.T("::bigint AND ").V(std::to_string(*hi)).T("::bigint");
  return {};
}

// "01.02.2024" with no second bound runs from 2024-02-01 00:00:00 to 9999-12-31 23:59:00. Text
// that does not read as a date is treated like a missing bound, and both ends are included.
void DatetimeRange(Sql& s, std::string_view name, std::string_view first, std::string_view second) {
  Moment from = ReadMoment(first);
  Moment to = ReadMoment(second);
  if (to.zero) to = {.year = 9999, .month = 12, .day = 31, .hour = 23, .minute = 59, .zero = false};
  s.T(" and registry.to_timestamp((");
  V(s, name);
  s.T(" #>> '{}')) >= ").V(Timestamp(from)).T("::timestamp");
  s.T(" and registry.to_timestamp((");
  V(s, name);
  s.T(" #>> '{}')) <= ").V(Timestamp(to)).T("::timestamp");
}

base::Result<> NameCondition(Sql& s, std::string_view name, const FilterType& f, const FilterParams& p, bool& done) {
  // Stays true for a name handled without writing a condition, such as "lot_state", so that
  // SqlMake does not go on to KindCondition for it; only an unknown name sets it back to false.
  done = true;
  const auto& values = f.Values;
  if (name == "number") {
    ContainsAny(
        s, name, [](Sql& q, std::string_view) { q.T("replace((").M("number").T(")::text, '\"', '')"); }, values);
  } else if (name == "group_id") {
    Overlap(
        s, name, [](Sql& q, std::string_view) { q.T("((").M("group_data").T("->'v')::text)"); }, values);
  } else if (name == "state_eis" || name == "state_protocol_eis") {
    const std::string_view member = name == "state_eis" ? "eis_integration_status" : "eis_protocol_integration_status";
    OneOf(
        s, name, [member](Sql& q, std::string_view) { q.T("(").M(member).T(" #>> '{}')"); }, values);
  } else if (name == "organizer") {
    // A row without an author id compares as '0', so the value "0" finds such rows.
    OneOf(
        s, name,
        [](Sql& q, std::string_view) {
          q.T("coalesce(replace((").M("organizer").T("->'i') #>> '{}', '\"', ''), '0')");
        },
        values);
  } else if (name == "state_approval") {
    // A row without an approval value compares as '4', so choosing "4" also finds the rows that
    // have no approval data.
    OneOf(
        s, name,
        [](Sql& q, std::string_view) {
          q.T("coalesce(replace((").M("approval_data").T("->'v') #>> '{}', '\"', ''), '4')");
        },
        values);
  } else if (name == "lot_state") {
    // The procedure registry filters lots with LSqlMake.
  } else if (name == "days_until_purchase_start") {
    return DaysRange(s, name, Value(values, 0), Value(values, 1));
  } else if (name == "counteragent") {
    // Searches the label "l", not the value "v", and uses the first text only. When that is empty
    // there is no condition, since an empty pattern would still drop rows whose label is missing.
    if (Value(values, 0).empty()) return {};
    ContainsAny(
        s, name, [](Sql& q, std::string_view n) { q.T("replace((").M(n).T("->'l') #>> '{}', '\"', '')"); },
        std::vector<std::string>{values[0]});
  } else if (name == "state") {
    const std::vector<std::string> aliases = StateAliases(p.Object, values);
    // The alias sits in a different place in each case: the member itself for "gpz", its "Alias"
    // for demands and contracts, its "v" for procedures. These paths must follow the state columns
    // of the registry headers.
    if (p.Object == "gpz") {
      OneOf(
          s, name, [](Sql& q, std::string_view) { q.T("replace((").M("state").T(" #>> '{}'), '\"', '')"); }, aliases);
    } else if (p.Object == "demand" || p.Object == "contract") {
      OneOf(
          s, name, [](Sql& q, std::string_view) { q.T("replace((").M("state").T("->'Alias') #>> '{}', '\"', '')"); },
          aliases);
    } else {
      OneOf(
          s, name, [](Sql& q, std::string_view) { q.T("replace((").M("state").T("->'v') #>> '{}', '\"', '')"); },
          aliases);
    }
  } else {
    done = false;
  }
  return {};
}

// Writes into s, or into out where WhereSQLByElementType makes a whole fragment of its own; at
// most one of them is filled, and SqlMake appends both. An alias such as "hidden" fills neither.
void KindCondition(Sql& s, const FilterSet& set, std::string_view name, const FilterType& f, const Resolver& r,
                   Fragment& out) {
  const auto& alias = f.Type.Alias;
  const auto& values = f.Values;
  const element::Element* e = f.Element ? &*f.Element : nullptr;
  if (alias == "text") {
    if (Value(values, 0).empty()) return;
    ContainsAny(s, name, UnquotedJsonTextOfV, values);
  } else if (alias == "flags") {
    if (Value(values, 0).empty()) return;
    // The test above looks at the values, but the row's "v" is matched against the chosen labels.
    OneOf(s, name, UnquotedTextOfV, f.Labels);
  } else if (alias == "hidden") {
  } else if (alias == "select") {
    out.Append(WhereSQLByElementType(set, e, name, Value(values, 0), "", r));
  } else if (alias == "text_range") {
    if (Value(values, 0).empty() && Value(values, 1).empty()) return;
    out.Append(WhereSQLByElementType(set, e, name, Value(values, 0), Value(values, 1), r));
  } else if (alias == "datetime_range") {
    if (Value(values, 0).empty() && Value(values, 1).empty()) return;
    DatetimeRange(s, name, Value(values, 0), Value(values, 1));
  } else {
    // Aliases without a branch of their own end here, the empty alias of an unknown kind included.
    Overlap(
        s, name, [](Sql& q, std::string_view n) { q.T("((").M(n).T("->'v')::text)"); }, values);
  }
}

}  // namespace

namespace {

// Adds text to out with every placeholder moved up by offset.
void AppendShifted(std::string& out, std::string_view text, std::size_t offset) {
  if (offset == 0) {
    out.append(text);
    return;
  }
  // With an offset of 2, "a = $1 and b = $2" becomes "a = $3 and b = $4". The number is read as a
  // whole, so $12 becomes $14.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto dollar = text.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, dollar + 1 - i));
    std::size_t j = dollar + 1;
    std::size_t n = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') n = n * 10 + static_cast<std::size_t>(text[j++] - '0');
    // A "$" without digits after it is no placeholder and has already been copied as it stands.
    if (j > dollar + 1) {
      // 24 characters are enough, as a 64-bit number has at most 20 digits.
      char digits[24];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n + offset);
      out.append(digits, end);
    }
    i = j;
  }
}

}  // namespace

Fragment LikeAnyContained(const std::vector<std::string>& values) {
  // Typed "50%_A" becomes the pattern %50\%\_a%, so its signs match literally. The backslash must
  // be escaped first, or those added for "%" and "_" would be doubled. The left side has to be
  // lowered by the caller.
  return Fragment{
      " LIKE ANY (ARRAY(SELECT '%' || replace(replace(replace(lower(q.t), '\\', '\\\\'), '%', '\\%'), '_', '\\_')"
      " || '%' FROM json_array_elements_text($1::json) AS q(t)))",
      {nlohmann::json(values).dump()}};
}

Fragment& Fragment::Append(const Fragment& other) {
  // Appending a fragment to itself needs a copy, because the text would otherwise grow while it is
  // being read.
  if (&other == this) return Append(Fragment(other));
  // The text goes first, while Values.size() is still the old count: with two values held, the
  // other fragment's $1 becomes $3. Inserting the values earlier would shift the numbers too far.
  AppendShifted(Text, other.Text, Values.size());
  Values.insert(Values.end(), other.Values.begin(), other.Values.end());
  return *this;
}

// offset is the number of parameters that the statement binds before this fragment. The fragment
// itself stays numbered from $1 and can be used again with another offset.
std::string Fragment::Sql(std::size_t offset) const {
  if (offset == 0) return Text;
  std::string out;
  out.reserve(Text.size() + 8);
  AppendShifted(out, Text, offset);
  return out;
}

// Binds in placeholder order, so params must hold exactly as many values beforehand as the offset
// passed to Sql.
void Fragment::BindTo(db::Params& params) const {
  for (const auto& v : Values) params.Text(v);
}

Resolver RowObject(std::string data, std::string id, std::string lot) {
  return {.member = [data = std::move(data)](std::string_view name) -> std::optional<Fragment> {
            // The name is bound as a value, and the cast picks the key form of ->, which also
            // takes an array index. data is spliced in as SQL, so it must be an expression and not
            // user text. A name the object lacks still gives a fragment, which yields NULL in the
            // database.
            return Fragment{fmt::format("({})::json->$1::text", data), {std::string(name)}};
          },
          .id = std::move(id),
          .lot = std::move(lot)};
}

base::Result<Fragment> SqlMake(const FilterParams& p, const FilterSet& set, const Resolver& r) {
  Fragment out;
  // The map is ordered by name, so equal filters give the same text and numbering whatever order
  // the form had them in.
  for (const auto& [name, f] : p.Values) {
    // A filter with nothing chosen does not narrow the query; without this, an empty list would
    // match no row.
    if (f.Values.empty()) continue;
    Sql s(r);
    bool done = false;
    if (auto made = NameCondition(s, name, f, p, done); !made) return std::unexpected(made.error());
    Fragment inner;
    if (!done) KindCondition(s, set, name, f, r, inner);
    out.Append(s.Take());
    out.Append(inner);
  }
  return out;
}

// Gives one alias per value in the same order, so a value that finds no state does not shorten the
// list.
std::vector<std::string> StateAliases(std::string_view object, const std::vector<std::string>& values) {
  std::vector<std::string> aliases;
  aliases.reserve(values.size());
  for (const auto& v : values) aliases.push_back(StateAlias(object, v));
  return aliases;
}

std::optional<std::vector<std::string>> LotStateAliases(const FilterParams& p) {
  const auto it = p.Values.find("lot_state");
  // nullopt means that lots are not filtered at all. Unknown ids differ from that: they become ""
  // in the list, and the condition stays.
  if (it == p.Values.end() || it->second.Values.empty()) return std::nullopt;
  std::vector<std::string> aliases;
  const auto& table = lib::procedure::states::LotStatesAliases();
  for (const auto& v : it->second.Values) {
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), id);
    if (ec != std::errc() || end != v.data() + v.size()) id = 0;
    const auto alias = table.find(id);
    aliases.push_back(alias == table.end() ? std::string() : alias->second);
  }
  return aliases;
}

// The lot state is read from the resolver's lot expression rather than through member, and it is
// compared with its JSON quotes removed.
Fragment LSqlMake(const FilterParams& p, const Resolver& r) {
  const auto aliases = LotStateAliases(p);
  if (!aliases) return {};
  Sql s(r);
  s.T(fmt::format(" and replace(({})::json->>'lot_state', '\"', '') = ANY(", r.lot)).List(*aliases).T(")");
  return s.Take();
}

Fragment WhereSQLByElementType(const FilterSet& set, const element::Element* e, std::string_view name,
                               std::string_view first, std::string_view second, const Resolver& r) {
  // The kind comes from the set by the element's name, not from what the form claims; without an
  // element it is 0, which leads to the text comparison at the end.
  const element::Type kind = e == nullptr ? 0 : set.KindOf(e->Name);
  Sql s(r);
  if (kind == kCheckbox) {
    // "1" looks for a "v" of 1, and "2" is bound as "", which only rows without a "v" yield. Any
    // other choice adds no condition.
    if (first != "1" && first != "2") return {};
    // The "v" as unquoted JSON text, "" read as "0"; "" where the "v" is missing.
    s.T(" and coalesce(nullif(replace((");
    V(s, name);
    s.T(")::text, '\"', ''), '') , CASE WHEN (");
    V(s, name);
    s.T(") IS NULL THEN '' ELSE '0' END) = ").V(first == "1" ? "1" : "");
    return s.Take();
  }
  if (kind == kNumber) {
    const std::string lo = NumberBound(first);
    const std::string hi = NumberBound(second);
    // The row's number; a value that is no number (such as "1 000,50") matches no range.
    s.T(" and registry.to_num(coalesce(nullif(replace((");
    V(s, name);
    s.T(")::text, '\"', ''), ''), '0'))");
    // An upper bound of zero counts as no upper bound: 5 and 0 give >= 5, while 5 and 10 give
    // BETWEEN 5 AND 10. The lower bound is written in both cases.
    if (!IsZero(hi)) {
      s.T(" BETWEEN ").V(lo).T("::numeric AND ").V(hi).T("::numeric");
    } else {
      s.T(" >= ").V(lo).T("::numeric");
    }
    return s.Take();
  }
  // The remaining kinds compare as text, with both ends included.
  s.T(" and replace((");
  V(s, name);
  s.T(")::text, '\"', '') BETWEEN ").V(std::string(first)).T("::text AND ").V(std::string(second)).T("::text");
  return s.Take();
}

base::Result<Fragment> OrderSQLByElementType(const FilterSet* set, const element::Element* e,
                                             std::string_view direction, const Resolver& r) {
  // Sorting by something unknown is logged and leaves the page unsorted by this column instead of
  // failing it.
  if (set == nullptr || e == nullptr) {
    logger::Printf("OrderSQLByElementType warning: element {}, Filters {}", e == nullptr ? "none" : e->Name,
                   set == nullptr ? "none" : set->Tag);
    return Fragment{};
  }
  // The direction is a keyword and cannot be bound, so it goes into the text; only these two exact
  // words are let through, and "asc" is refused.
  if (direction != "ASC" && direction != "DESC") return base::Fail(base::Code::kInvalid, "Invalid sort direction");
  // Asked up front because M would write a NULL constant for a missing member, and sorting by that
  // orders nothing.
  if (!r.member || !r.member(e->Name)) return Fragment{};
  Sql s(r);
  const element::Type kind = set->KindOf(e->Name);
  // Values that do not read as a date or a number sort as empty instead of failing the page;
  // the formatter's text for a missing value is no date either.
  if (kind == kDate) {
    s.T(" order by registry.to_date((");
    V(s, e->Name);
    s.T(" #>> '{}'))");
  } else if (kind == kDatetime) {
    s.T(" order by registry.to_timestamp((");
    V(s, e->Name);
    s.T(" #>> '{}'))");
  } else if (kind == kNumber) {
    // translate drops quotes and blanks alike, so "1 000" sorts as 1000. A missing or empty value
    // sorts as 0.
    s.T(" order by registry.to_num(coalesce(nullif(translate((");
    V(s, e->Name);
    s.T(" #>> '{}'), '\" ', ''), ''), '0'))");
  } else {
    s.T(" order by (");
    V(s, e->Name);
    s.T(" #>> '{}')");
  }
  s.T(" ").T(direction);
  return s.Take();
}

base::Result<Fragment> SqlMakeByWidgetFilter(const FilterParams& p, const FilterSet&, std::string_view entity,
                                             std::string_view widget, const Resolver& r) {
  const std::string user = std::to_string(p.User ? p.User->UserID : 0);
  Sql s(r);
  constexpr std::string_view kLeftOut =
      "ARRAY['state_contract_not_actual', 'state_contract_canceled', 'state_contract_finished']";
  if (widget == "upcomingPurchase") {
    // A row whose day count is NULL fails this test and is left out. There is no lower limit, so
    // dates already past count as well.
    s.T(" and registry.to_int((").M("days_until_purchase_start").T(" #>> '{}')) <= 30");
    // An SQL NULL and a JSON null both come out as 'null', so this keeps the rows that have no
    // procedure yet.
    s.T(" and coalesce(json_typeof(").M("procedure").T("), 'null') = 'null'");
    // json_array_elements fails on anything but an array; the CASE without ELSE turns other values
    // into NULL, which gives no elements. Elements are compared as JSON text, so the number 42
    // matches user 42, while the string "42" keeps its quotes and does not.
    s.T(" and EXISTS (SELECT 1 FROM json_array_elements(CASE WHEN json_typeof(")
        .M("initiators")
        .T(") = 'array' THEN ")
        .M("initiators")
        .T(" END) AS i(e) WHERE i.e::text = ")
        .V(user)
        .T(")");
  } else if (widget == "upcomingCloses") {
    // The resolver's id expression is spliced in as SQL, while the user id is bound. End dates
    // already past also qualify, as only the upper limit is set.
    s.T(fmt::format(" and {} IN (SELECT c.id FROM counters.contracts_by_states c WHERE c.user_id = ", r.id))
        .V(user)
        .T(fmt::format("::bigint AND c.template_id = 2 AND c.state <> ALL({})"
                       " AND c.contract_end_date < current_timestamp + interval '30 days')",
                       kLeftOut));
  } else if (widget == "upcomingPayments") {
    s.T(fmt::format(" and {} IN (SELECT c.id FROM counters.contracts_current_payments c WHERE c.user_id = ", r.id))
        .V(user)
        .T(fmt::format("::bigint AND c.close_docs_count = 0 AND c.state <> ALL({})"
                       " AND c.payment_date < current_timestamp + interval '15 days')",
                       kLeftOut));
  } else if (widget == "activeProcs" || widget == "finishedProcs") {
    // Here entity, not the asking user, says whose procedures are meant, and it must be a whole
    // number; the other widgets do not read it.
    const auto who = WholeNumber(entity);
    if (!who) return base::Fail(base::Code::kInvalid, "Invalid params: filters2.FilterParams");
    const bool active = widget == "activeProcs";
    // The column and the state list are both chosen by active from fixed texts, so they must be
    // changed together.
    s.T(fmt::format(" and EXISTS (SELECT 1 FROM counters.procedures_by_states c WHERE {} = ANY(c.current_procedures)"
                    " AND c.{} = ANY({}) AND c.user_id = ",
                    r.id, active ? "procedure_state" : "lot_state",
                    active ? "ARRAY['state_initial', 'state_published']"
                           : "ARRAY['state_lot_finished_fail', 'state_lot_finished_fail_planing_contract',"
                             " 'state_lot_finished_fail_no_planing_contract', 'state_lot_finished_success']"))
        .V(std::to_string(*who))
        .T("::bigint)");
  }
  // A widget name without a branch gives an empty fragment, so the query runs without a widget
  // condition.
  return s.Take();
}

// Both "42" and the number 42 are accepted. Any other JSON type gives "", which the two procedure
// widgets then refuse as no whole number.
std::string WidgetEntity(const nlohmann::json& wfp) {
  if (wfp.is_string()) return wfp.get<std::string>();
  if (wfp.is_number()) return lib::registry::ValueText(wfp);
  return {};
}

}  // namespace services::front_registry::filters2
