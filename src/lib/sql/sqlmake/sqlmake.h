// The query that ranks the approved proposals of one lot by values of their forms. A ranking
// rule names a form field by its alias; the alias travels as a statement parameter, so no text
// of a rule becomes statement text. Each element reads its field's value "v" as a number, a
// date or plain text, sorts by it and tells whether the value is usable:
//   "numeric": quotes and blanks removed, empty or absent as 0, compared as numeric; a JSON null
//              is unusable, and the number cast makes the whole query fail on it;
//   "date":    "DD.MM.YYYY HH24:MI:SS" (the marker "%!s(<nil>)" removed); empty or absent is
//              unusable;
//   "default": compared as text; "0", empty or absent is unusable.
// Rows that tie on every element come by proposal id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/db/db.h"

namespace lib::sql::sqlmake {

inline constexpr std::string_view kNumeric = "numeric";
inline constexpr std::string_view kDate = "date";
inline constexpr std::string_view kDefault = "default";

inline constexpr std::string_view kUnknownType = "Неизвестный тип правила ранжирования";
inline constexpr std::string_view kUnknownDirection = "Неизвестное направление правила ранжирования";
inline constexpr std::string_view kBadField = "Недопустимое поле правила ранжирования";

// One ordering element: the alias of a proposal form field, "ASC" or "DESC" in any letter
// case, and the kind of value.
struct El {
  std::string Field;
  std::string Direction;
  std::string Type;
};

class SqlMake {
 public:
  // Adds the element after the others; an unknown type or direction, or a field that is not an
  // alias (letters, digits and "_", at most 64), is refused and nothing is added.
  base::Result<> Append(El e);

  const std::vector<El>& Elems() const { return elems_; }

  // The query: $1 the procedure id, $2 the lot id, then one alias per element. Columns "id",
  // "ord_fields" (the values as a JSON array text), "counteragent" (the participant's record,
  // JSON text or NULL), "number" and "valid". Refused without elements.
  base::Result<std::string> SQL() const;
  // The parameters of the query in their order.
  db::Params Params(std::uint64_t procedure_id, std::uint64_t lot_id) const;

 private:
  std::vector<El> elems_;
};

}  // namespace lib::sql::sqlmake
