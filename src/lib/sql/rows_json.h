// A listing's rows written straight into its reply: the JSON text of the rows read as records
// (as lib::sql::All reads them) and marshalled, without a record, and a copy of each text, in
// between. A listing of thousands of rows spends more on those records than on the database.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/sql/scan.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace lib::sql {

namespace detail {

// One field of a record as record::EncodeRecord writes it.
template <class Field, class M>
void EncodeField(::json::Writer& w, const Field& f, const M& value) {
  if (f.omit_empty && record::detail::IsEmpty(value)) return;
  w.Key(f.JsonKey());
  if constexpr (record::detail::IsVector<M>::value) {
    if (f.null_empty && value.empty()) {
      w.Null();
      return;
    }
  }
  if constexpr (std::is_arithmetic_v<M>) {
    if (f.as_string) {
      std::string text;
      ::json::Writer inner(text);
      record::Encode(inner, value);
      w.String(text);
      return;
    }
  }
  record::Encode(w, value);
}

}  // namespace detail

// The text record::Marshal writes for All<T>(rows), or the error All<T> answers. Each field's
// column is looked up once for the result. A text goes from the row into the reply as it is;
// a field of another type is read into a value of its own as the record's would be, so it
// fails where reading the records fails and is written as the record writes it.
template <record::Described T>
base::Result<std::string> RowsJson(const db::Rows& rows) {
  static const T kBlank{};
  std::array<std::optional<std::size_t>, record::FieldCount<T>()> columns{};
  // A row's keys and punctuation, as written at most.
  std::size_t row_bytes = 2;
  {
    std::size_t i = 0;
    record::ForEach(kBlank, [&](const auto& f, const auto&) {
      if (!f.column.empty()) columns[i] = rows.Column(f.column);
      // Quotes, colon and comma; a field without a column writes its blank value.
      if (!f.skip_json) row_bytes += f.JsonKey().size() + 6 + (columns[i] ? 0 : 24);
      ++i;
    });
  }
  // The answer runs to megabytes: it is sized once from the values' texts instead of growing
  // through copies of itself into fresh memory. Escapes may still make it grow.
  std::size_t bytes = 2 + 8;  // the brackets, and the reply's wrapping
  for (const db::Row& row : rows) {
    bytes += row_bytes;
    for (const auto& column : columns)
      if (column) bytes += row[*column].value_or(std::string_view()).size();
  }
  std::string out;
  out.reserve(bytes);
  ::json::Writer w(out);
  w.BeginArray();
  base::Result<> read;
  for (const db::Row& row : rows) {
    w.BeginObject();
    std::size_t i = 0;
    record::ForEach(kBlank, [&](const auto& f, const auto& blank) {
      using M = std::decay_t<decltype(blank)>;
      const std::optional<std::size_t> column = columns[i++];
      if (!read) return;
      if constexpr (std::is_same_v<M, std::string>) {
        if (f.skip_json) return;
        const std::string_view text = column ? row[*column].value_or(std::string_view()) : std::string_view(blank);
        if (f.omit_empty && text.empty()) return;
        w.Key(f.JsonKey());
        w.String(text);
      } else {
        M value = blank;
        if constexpr (Scannable<M>) {
          if (column) read = Column(row[*column], value);
        }
        if (read && !f.skip_json) detail::EncodeField(w, f, value);
      }
    });
    if (!read) return std::unexpected(read.error());
    w.EndObject();
  }
  w.EndArray();
  if (w.Failed()) return base::Fail("json: unsupported value: NaN or Inf");
  return out;
}

}  // namespace lib::sql
