// Reading result rows into described records: every field that names a column the row has
// is filled from it; fields without a column, or whose column the query did not select, keep
// their values. Every service that reads rows reads them through here.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/rpc/protocol.h"
#include "lib/sql/pq.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/json_decode.h"
#include "platform/record/record.h"

namespace lib::sql {

inline base::Result<> Column(std::optional<std::string_view> v, std::string& out) {
  out = v ? std::string(*v) : std::string();
  return {};
}

inline base::Result<> Column(std::optional<std::string_view> v, bool& out) {
  out = v && (*v == "t" || *v == "true");
  return {};
}

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) base::Result<> Column(std::optional<std::string_view> v,
                                                                                  T& out) {
  if (!v) {
    out = 0;
    return {};
  }
  T parsed{};
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), parsed);
  if (ec != std::errc() || end != v->data() + v->size())
    return base::Fail("converting column value \"" + std::string(*v) + "\" to a number");
  out = parsed;
  return {};
}

// A date column comes in the server's ISO output (date or timestamp), never as the
// "dd.mm.yyyy" text that Date::Scan reads from forms; NULL leaves the date unchanged.
inline base::Result<> Column(std::optional<std::string_view> v, lib::sql::Date& out) { return out.ScanTime(v); }

// Arrays: NULL fails with "Incompatible type for SliceUint" (SliceString).
inline base::Result<> Column(std::optional<std::string_view> v, std::vector<std::uint64_t>& out) {
  lib::sql::SliceUint s;
  if (auto ok = s.Scan(v); !ok) return ok;
  out = std::move(s.Items());
  return {};
}

inline base::Result<> Column(std::optional<std::string_view> v, std::vector<std::string>& out) {
  lib::sql::SliceString s;
  if (auto ok = s.Scan(v); !ok) return ok;
  out = std::move(s.Items());
  return {};
}

// Any other type joins by a member Scan(std::optional<std::string_view>).
template <class T>
requires requires(T& t, std::optional<std::string_view> v) {
  { t.Scan(v) } -> std::same_as<base::Result<>>;
}
base::Result<> Column(std::optional<std::string_view> v, T& out) { return out.Scan(v); }

template <class T>
concept Scannable = requires(std::optional<std::string_view> v, T& out) {
  { Column(v, out) } -> std::same_as<base::Result<>>;
};

// A JSON column (an array of records or one record) into out: NULL fails with the text
// given, a value that does not decode fails too, and either way out keeps its value.
template <class T>
base::Result<> Json(std::optional<std::string_view> v, std::string_view incompatible, T& out) {
  if (!v) return base::Fail(std::string(incompatible));
  T decoded{};
  if (auto read = record::Unmarshal(*v, decoded); !read) return read;
  out = std::move(decoded);
  return {};
}

// Fills every described field whose column the result has.
template <record::Described T>
base::Result<> Row(const db::Row& row, const db::Rows& rows, T& out) {
  base::Result<> result;
  record::ForEach(out, [&](const auto& f, auto& value) {
    using M = std::decay_t<decltype(value)>;
    if constexpr (Scannable<M>) {
      if (f.column.empty() || !result) return;
      auto index = rows.Column(f.column);
      if (!index) return;
      result = Column(row[*index], value);
    }
  });
  return result;
}

// Every row of a result as a record.
template <record::Described T>
base::Result<std::vector<T>> All(const db::Rows& rows) {
  std::vector<T> out;
  out.reserve(rows.Size());
  for (const db::Row& row : rows) {
    T item{};
    if (auto read = Row(row, rows, item); !read) return std::unexpected(read.error());
    out.push_back(std::move(item));
  }
  return out;
}

// Every row of a statement's result, or the database's error.
template <record::Described T>
base::Result<std::vector<T>> All(const db::Result<db::Rows>& rows) {
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  return All<T>(*rows);
}

// The first row of a statement's result as a record: the database's error, or
// "NOT_FOUND" when there is no row.
template <record::Described T>
base::Result<T> One(const db::Result<db::Rows>& rows) {
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  T out{};
  if (auto read = Row(*row, *rows, out); !read) return std::unexpected(read.error());
  return out;
}

// A statement that had to change a row: the database's error, or "NOT_FOUND" when it
// matched none, so that a caller never reports a save that stored nothing.
inline base::Result<lib::rpc::NoResult> Changed(const db::Result<db::Rows>& done) {
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  if (done->Affected() == 0) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return lib::rpc::NoResult{};
}

// A statement whose outcome is its success alone.
inline base::Result<lib::rpc::NoResult> Done(const db::Result<db::Rows>& done) {
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return lib::rpc::NoResult{};
}

// The text of an id list as an array parameter ("{1,2,3}", "{}" when empty).
inline std::string Ids(const std::vector<std::uint64_t>& ids) { return lib::sql::SliceUint(ids).Value(); }

}  // namespace lib::sql
