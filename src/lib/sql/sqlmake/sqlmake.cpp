/*
 * Collects ranking elements and turns them into one PostgreSQL statement that orders a lot's
 * proposals by form values. Append checks an element and stores its direction in canonical form;
 * SQL() then builds a sort expression, a usability check and an output value for it, and Params()
 * supplies the alias. Both walk elems_ in the same order with aliases counted from $3, so the text
 * and the parameters match only if nothing is appended between the two calls.
 */
#include "lib/sql/sqlmake/sqlmake.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lib::sql::sqlmake {

namespace {

constexpr std::size_t kMaxAlias = 64;
// The proposal's number and participant, fields every proposal form has.
constexpr std::string_view kNumberAlias = "q52TCw6yP1E5k5sZyVX7";

bool IsAlias(std::string_view s) {
  if (s.empty() || s.size() > kMaxAlias) return false;
  for (char ch : s) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    if (!ok) return false;
  }
  return true;
}

// "ASC" or "DESC" for either in any letter case, else empty.
std::string_view Direction(std::string_view d) {
  std::string upper;
  for (char ch : d) upper += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  // Literals are returned, not views of upper, which dies with the call.
  if (upper == "ASC") return "ASC";
  if (upper == "DESC") return "DESC";
  return {};
}

// The field's value as JSON, and as text ("v" of the form value under the alias parameter).
std::string JsonValue(std::size_t param) { return fmt::format("(meta_info->'form'->${}::text->'v')", param); }
std::string TextValue(std::size_t param) { return fmt::format("(meta_info->'form'->${}::text->>'v')", param); }

// The JSON text with quotes and blanks removed; empty or absent as "0". A JSON null stays "null".
std::string CleanNumber(std::size_t param) {
  // The JSON text of a string keeps its quotes, so "1 200" becomes 1200. A text left empty turns
  // into 0 through the '^$' pattern, an absent field through the coalesce.
  return fmt::format("coalesce(regexp_replace(regexp_replace({}::text, '[\" ]', '', 'g'), '^$', '0'), '0')",
                     JsonValue(param));
}

std::string Timestamp(std::size_t param) {
  // An absent or empty value becomes '', which to_timestamp reads as the first day of 1 BC; the
  // check in Build compares with that moment.
  return fmt::format("to_timestamp(coalesce(replace({}, '%!s(<nil>)', ''), ''), 'DD.MM.YYYY HH24:MI:SS')",
                     TextValue(param));
}

struct Fragments {
  std::string order;
  std::string check;
};

Fragments Build(const El& e, std::size_t param) {
  if (e.Type == kNumeric)
    return {.order = fmt::format("{}::numeric {}", CleanNumber(param), e.Direction),
            .check = fmt::format("{} <> 'null'", CleanNumber(param))};
  if (e.Type == kDate)
    return {.order = fmt::format("{} {}", Timestamp(param), e.Direction),
            .check = fmt::format("{}::timestamp <> '0001-01-01 00:00:00 BC'::timestamp", Timestamp(param))};
  // Append lets in three types only, so what remains here is kDefault.
  const std::string v = TextValue(param);
  return {.order = fmt::format("{} {}", v, e.Direction),
          .check = fmt::format("({0} <> '0' AND {0} <> '' AND {0} IS NOT NULL)", v)};
}

// The first alias parameter: $1 and $2 are the procedure and the lot.
constexpr std::size_t kFirstAlias = 3;

}  // namespace

base::Result<> SqlMake::Append(El e) {
  if (e.Type != kNumeric && e.Type != kDate && e.Type != kDefault)
    return base::Fail(base::Code::kInvalid, std::string(kUnknownType));
  const std::string_view direction = Direction(e.Direction);
  if (direction.empty()) return base::Fail(base::Code::kInvalid, std::string(kUnknownDirection));
  if (!IsAlias(e.Field)) return base::Fail(base::Code::kInvalid, std::string(kBadField));
  // Build writes this word into the statement as it stands, so a spelling such as "desc" is
  // replaced by "DESC" before the element is stored.
  e.Direction = std::string(direction);
  elems_.push_back(std::move(e));
  return {};
}

base::Result<std::string> SqlMake::SQL() const {
  if (elems_.empty()) return base::Fail(base::Code::kInvalid, "no ranking elements");
  std::vector<std::string> orders;
  std::vector<std::string> values;
  std::vector<std::string> checks;
  for (std::size_t i = 0; i < elems_.size(); ++i) {
    // Element i owns parameter $(3 + i) in its order, check and value alike: the second element is
    // $4.
    auto f = Build(elems_[i], kFirstAlias + i);
    orders.push_back(std::move(f.order));
    checks.push_back(std::move(f.check));
    values.push_back(JsonValue(kFirstAlias + i));
  }
  return fmt::format(
      "SELECT id, json_build_array({})::text AS ord_fields,"
      " (meta_info->'form'->'counteragent'->'i')::text AS counteragent,"
      " coalesce(meta_info->'form'->'{}'->>'v', '') AS number,"
      " coalesce(({}), false) AS valid"
      " FROM procedure_1.proposals"
      " WHERE procedure_id = $1 AND lot_id = $2 AND meta_info->>'state' = 'state_proposal_approved' AND NOT deleted"
      " ORDER BY {}, id",
      fmt::join(values, ", "), kNumberAlias, fmt::join(checks, " AND "), fmt::join(orders, ", "));
}

db::Params SqlMake::Params(std::uint64_t procedure_id, std::uint64_t lot_id) const {
  db::Params p;
  p.Uint(procedure_id).Uint(lot_id);
  for (const El& e : elems_) p.Text(e.Field);
  return p;
}

}  // namespace lib::sql::sqlmake
