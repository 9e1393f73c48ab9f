// Column types the database layer does not map by itself: a date and arrays
// of texts and unsigned numbers. Values travel as text: Value gives the
// statement parameter, Scan reads a result column (NULL is nullopt).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"

namespace lib::sql {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

class Date {
 public:
  Date() = default;
  Date(Micros at, int offset_seconds = 0) : at_(at), offset_(offset_seconds) {}
  static Date Civil(int year, unsigned month, unsigned day, int offset_seconds = 0);

  Micros At() const { return at_; }
  int Offset() const { return offset_; }
  bool IsZero() const { return at_ == Zero(); }

  // A timestamp with its zone, as the statement parameter; the zero date too.
  std::string Value() const;
  // From a text column: "dd.mm.yyyy" at midnight UTC; other shapes fail and leave the
  // date unchanged. NULL leaves it unchanged without error.
  base::Result<> Scan(std::optional<std::string_view> source);
  // From a date or timestamp column in the server's ISO output; NULL leaves it unchanged.
  base::Result<> ScanTime(std::optional<std::string_view> source);

  // RFC 3339 with the fraction when not zero, in double quotes; fails outside years 0 to 9999.
  base::Result<std::string> MarshalJSON() const;
  // A quoted RFC 3339 time; null and anything else fail and leave the date unchanged.
  base::Result<> UnmarshalJSON(std::string_view text);
  // The date in its own zone, by a Go reference-time layout ("02.01.2006").
  std::string Format(std::string_view layout) const;

  friend bool operator==(const Date&, const Date&) = default;

 private:
  static Micros Zero();
  Micros at_ = Zero();
  int offset_ = 0;
};

void JsonEncode(::json::Writer& w, const Date& d);
base::Result<> JsonDecode(const nlohmann::json& j, Date& d);

// The text of a one-dimensional array literal, quoting elements that need it.
std::string ArrayLiteral(const std::vector<std::string>& elements);
// The elements of an array literal; NULL elements are nullopt.
base::Result<std::vector<std::optional<std::string>>> ParseArray(std::string_view literal);

template <class T>
class Slice {
 public:
  Slice() = default;
  Slice(std::vector<T> v) : items_(std::move(v)) {}
  Slice(std::initializer_list<T> v) : items_(v) {}

  const std::vector<T>& Items() const { return items_; }
  std::vector<T>& Items() { return items_; }
  bool Empty() const { return items_.empty(); }
  std::size_t Size() const { return items_.size(); }

  // The array literal; never fails.
  std::string Value() const;
  // NULL fails with "Incompatible type for ..." and leaves the list unchanged.
  base::Result<> Scan(std::optional<std::string_view> source);

  friend bool operator==(const Slice&, const Slice&) = default;

 private:
  std::vector<T> items_;
};

using SliceString = Slice<std::string>;
using SliceUint = Slice<std::uint64_t>;
using SliceUint16 = Slice<std::uint16_t>;

// Written as JSON arrays; an empty list is null.
template <class T>
void JsonEncode(::json::Writer& w, const Slice<T>& s) {
  if (s.Empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& e : s.Items()) {
    if constexpr (std::is_same_v<T, std::string>)
      w.String(e);
    else
      w.Uint(e);
  }
  w.EndArray();
}

base::Result<> JsonDecode(const nlohmann::json& j, SliceString& s);
base::Result<> JsonDecode(const nlohmann::json& j, SliceUint& s);
base::Result<> JsonDecode(const nlohmann::json& j, SliceUint16& s);

}  // namespace lib::sql
