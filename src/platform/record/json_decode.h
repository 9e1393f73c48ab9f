// Decoding JSON into described records: unknown keys are ignored, an exact key is preferred
// and a key equal but for letter case is the fall-back, and a null value leaves a field
// unchanged (an optional is reset). Outside text is checked here: text holding U+0000 (the
// database cuts it there) and a number that does not fit its field are refused as invalid
// input (base::Code::kInvalid), never cut or clamped. Include it only where decoding happens:
// it brings in the whole of nlohmann/json.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/base/error.h"
#include "platform/record/json.h"
#include "platform/record/json_tape.h"
#include "platform/record/record.h"

namespace record {

namespace detail {

template <class T>
concept CustomDecode = requires(const nlohmann::json& j, T& v) {
  { JsonDecode(j, v) } -> std::same_as<base::Result<>>;
};

}  // namespace detail

namespace detail {

std::string TypeError(const nlohmann::json& j, std::string_view where, std::string_view type);
// A number that does not fit the field: invalid input.
std::unexpected<base::Error> DoesNotFit(const nlohmann::json& j, std::string_view where, std::string_view type);
// Text holding U+0000 in the field: invalid input.
std::unexpected<base::Error> HoldsNul(std::string_view where);
inline bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
// A number literal beyond the range of a double ("1e400", thousands of digits) fails as
// invalid input; other failures read like Go's.
base::Result<nlohmann::json> Parse(std::string_view text);
// The value under the key; failing an exact match, under a key equal but for letter case
// that is not itself the exact key of another field of the record.
const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key,
                              std::span<const std::string_view> record_keys = {});

// The JSON keys of a record's fields, in declaration order.
template <Described T>
const std::array<std::string_view, FieldCount<T>()>& JsonKeys() {
  static const auto keys = [] {
    std::array<std::string_view, FieldCount<T>()> out{};
    std::size_t i = 0;
    record::Apply([&](const auto&... f) { ((out[i++] = f.JsonKey()), ...); }, T::Fields());
    return out;
  }();
  return keys;
}

}  // namespace detail

// Refuses a value with U+0000 in any string or key, at any depth; the error names where
// ("request.Login.p", "value.items[2]").
base::Result<> RefuseNul(const nlohmann::json& j, std::string_view where);

template <class T>
base::Result<> Decode(const nlohmann::json& j, T& v, std::string_view where = "value");

template <Described T>
base::Result<> DecodeRecord(const nlohmann::json& j, T& r) {
  if (j.is_null()) return {};
  if (!j.is_object()) return base::Fail(detail::TypeError(j, "record", "object"));
  base::Result<> result;
  ForEach(r, [&](const auto& f, auto& value) {
    using M = std::decay_t<decltype(value)>;
    if (f.skip_json) return;
    const nlohmann::json* e = detail::FindKey(j, f.JsonKey(), detail::JsonKeys<T>());
    if (e == nullptr) return;
    base::Result<> one;
    if constexpr (std::is_arithmetic_v<M>) {
      if (f.as_string && e->is_string()) {
        auto inner = detail::Parse(e->template get_ref<const std::string&>());
        one = inner ? Decode(*inner, value, f.JsonKey()) : base::Result<>(std::unexpected(inner.error()));
      } else {
        one = Decode(*e, value, f.JsonKey());
      }
    } else {
      one = Decode(*e, value, f.JsonKey());
    }
    // The first failure is reported; the remaining fields are still read.
    if (!one && result) result = std::move(one);
  });
  return result;
}

template <class T>
base::Result<> Decode(const nlohmann::json& j, T& v, std::string_view where) {
  using nlohmann::json;
  if constexpr (detail::IsOptional<T>::value) {
    if (j.is_null()) {
      v.reset();
      return {};
    }
    typename T::value_type inner = v ? *v : typename T::value_type{};
    auto r = Decode(j, inner, where);
    if (r) v = std::move(inner);
    return r;
  } else {
    if (j.is_null()) return {};
    if constexpr (detail::CustomDecode<T>) {
      return JsonDecode(j, v);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return base::Fail(detail::TypeError(j, where, "bool"));
      v = j.get<bool>();
    } else if constexpr (detail::kInteger<T>) {
      // Numbers of the wrong sign, beyond the type or with a fraction (2^64 is read as a
      // double) are invalid input; other kinds of value keep Go's type error.
      if (j.is_number_unsigned()) {
        auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return detail::DoesNotFit(j, where, "integer in range");
        v = static_cast<T>(u);
      } else if (j.is_number_integer()) {
        auto s = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
          if (s < 0) return detail::DoesNotFit(j, where, "unsigned integer");
          if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return detail::DoesNotFit(j, where, "integer in range");
        } else {
          if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
              s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return detail::DoesNotFit(j, where, "integer in range");
        }
        v = static_cast<T>(s);
      } else if (j.is_number_float()) {
        return detail::DoesNotFit(j, where, "integer");
      } else {
        return base::Fail(detail::TypeError(j, where, "integer"));
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) return base::Fail(detail::TypeError(j, where, "number"));
      const double d = j.get<double>();
      if (d > static_cast<double>(std::numeric_limits<T>::max()) ||
          d < static_cast<double>(std::numeric_limits<T>::lowest()))
        return detail::DoesNotFit(j, where, "number in range");
      v = static_cast<T>(d);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return base::Fail(detail::TypeError(j, where, "string"));
      const auto& text = j.get_ref<const std::string&>();
      if (detail::HasNul(text)) return detail::HoldsNul(where);
      v = text;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
      if (auto clean = RefuseNul(j, where); !clean) return clean;
      v = j;
    } else if constexpr (detail::IsVector<T>::value) {
      if (!j.is_array()) return base::Fail(detail::TypeError(j, where, "array"));
      T out;
      out.reserve(j.size());
      for (const auto& e : j) {
        typename T::value_type item{};
        if (auto r = Decode(e, item, where); !r) return r;
        out.push_back(std::move(item));
      }
      v = std::move(out);
    } else if constexpr (detail::IsMap<T>::value) {
      using K = typename T::key_type;
      if (!j.is_object()) return base::Fail(detail::TypeError(j, where, "object"));
      T out;
      for (const auto& [k, e] : j.items()) {
        K key{};
        if constexpr (detail::kInteger<K>) {
          long long n = 0;
          try {
            std::size_t used = 0;
            n = std::stoll(k, &used);
            if (used != k.size()) throw std::invalid_argument(k);
          } catch (const std::out_of_range&) {
            return detail::DoesNotFit(j, where, "object with number keys in range");
          } catch (const std::exception&) {
            return base::Fail(detail::TypeError(j, where, "object with number keys"));
          }
          if (!std::in_range<K>(n)) return detail::DoesNotFit(j, where, "object with number keys in range");
          key = static_cast<K>(n);
        } else {
          if (detail::HasNul(k)) return detail::HoldsNul(where);
          key = k;
        }
        typename T::mapped_type item{};
        if (auto r = Decode(e, item, where); !r) return r;
        out.emplace(std::move(key), std::move(item));
      }
      v = std::move(out);
    } else if constexpr (Described<T>) {
      return DecodeRecord(j, v);
    } else {
      static_assert(sizeof(T) == 0, "type cannot be read from JSON");
    }
    return {};
  }
}

// Reading straight from a tape, with the same outcome as Decode. These give no error text:
// false sends the whole text the slower way, which reads it again and names the fault. What
// was written into the value by then is written again the same way, as decoding only ever
// replaces what the text holds.
namespace detail {

template <class T>
concept TapeDecode = requires(const TapeView& j, T& v) {
  { JsonDecodeTape(j, v) } -> std::same_as<bool>;
};

inline constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();

template <Described T>
inline constexpr auto kJsonKeys = [] {
  std::array<std::string_view, FieldCount<T>()> out{};
  std::size_t i = 0;
  record::Apply([&](const auto&... f) { ((out[i++] = f.JsonKey()), ...); }, T::Fields());
  return out;
}();

// The value of the object's entry whose key equals key but for letter case and is none of the
// record's keys; of several, the first in byte order, as the tree keeps them. kNoEntry when none.
std::uint32_t FoldedEntry(const TapeView& object, std::string_view key, std::span<const std::string_view> record_keys);

// A number or flag carried as JSON text inside a string.
template <class M>
bool DecodeQuotedTape(const TapeView& j, M& value, std::string_view where);

}  // namespace detail

template <class T>
bool DecodeTape(const TapeView& j, T& v);

template <Described T>
bool DecodeRecordTape(const TapeView& j, T& r) {
  if (j.IsNull()) return true;
  if (j.Kind() != TapeKind::kObject) return false;
  constexpr auto& keys = detail::kJsonKeys<T>;
  std::array<std::uint32_t, FieldCount<T>()> at;
  at.fill(detail::kNoEntry);
  bool unmatched = false;
  std::string unescaped;
  // Keys usually come in declaration order: the field after the last one is tried first.
  std::size_t hint = 0;
  TapeView k = j.First();
  for (std::uint32_t e = 0; e < j.Size(); ++e) {
    std::string_view key = k.Raw();
    if (k.Node().escaped) {
      k.Text(unescaped);
      key = unescaped;
    }
    const TapeView value = k.After();
    std::size_t i = hint < keys.size() && keys[hint] == key ? hint : keys.size();
    for (std::size_t n = 0; i == keys.size() && n < keys.size(); ++n)
      if (keys[n] == key) i = n;
    if (i == keys.size()) {
      unmatched = true;
    } else {
      at[i] = value.index();  // a repeated key: the last one counts
      hint = i + 1;
    }
    k = value.After();
  }
  bool ok = true;
  std::size_t index = 0;
  ForEach(r, [&](const auto& f, auto& value) {
    using M = std::decay_t<decltype(value)>;
    const std::uint32_t found = at[index++];
    if (!ok || f.skip_json) return;
    const std::uint32_t entry =
        found != detail::kNoEntry ? found : (unmatched ? detail::FoldedEntry(j, f.JsonKey(), keys) : found);
    if (entry == detail::kNoEntry) return;
    const TapeView e(j.tape(), entry);
    if constexpr (std::is_arithmetic_v<M>) {
      if (f.as_string && e.Kind() == TapeKind::kString) {
        ok = detail::DecodeQuotedTape(e, value, f.JsonKey());
        return;
      }
    }
    ok = DecodeTape(e, value);
  });
  return ok;
}

template <class T>
bool DecodeTape(const TapeView& j, T& v) {
  if constexpr (detail::IsOptional<T>::value) {
    if (j.IsNull()) {
      v.reset();
      return true;
    }
    typename T::value_type inner = v ? *v : typename T::value_type{};
    if (!DecodeTape(j, inner)) return false;
    v = std::move(inner);
    return true;
  } else {
    const TapeNode& n = j.Node();
    if (n.kind == TapeKind::kNull) return true;
    if constexpr (detail::TapeDecode<T>) {
      return JsonDecodeTape(j, v);
    } else if constexpr (detail::CustomDecode<T>) {
      return static_cast<bool>(JsonDecode(j.Tree(), v));
    } else if constexpr (std::is_same_v<T, bool>) {
      if (n.kind != TapeKind::kTrue && n.kind != TapeKind::kFalse) return false;
      v = n.kind == TapeKind::kTrue;
    } else if constexpr (detail::kInteger<T>) {
      if (n.kind == TapeKind::kUnsigned) {
        if (n.number.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        v = static_cast<T>(n.number.u);
      } else if (n.kind == TapeKind::kInteger) {
        if (!std::in_range<T>(n.number.i)) return false;
        v = static_cast<T>(n.number.i);
      } else {
        return false;
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      double d = 0;
      if (n.kind == TapeKind::kUnsigned)
        d = static_cast<double>(n.number.u);
      else if (n.kind == TapeKind::kInteger)
        d = static_cast<double>(n.number.i);
      else if (n.kind == TapeKind::kFloat)
        d = n.number.d;
      else
        return false;
      if (d > static_cast<double>(std::numeric_limits<T>::max()) ||
          d < static_cast<double>(std::numeric_limits<T>::lowest()))
        return false;
      v = static_cast<T>(d);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (n.kind != TapeKind::kString) return false;
      j.Text(v);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
      v = j.Tree();
    } else if constexpr (detail::IsVector<T>::value) {
      if (n.kind != TapeKind::kArray) return false;
      T out;
      out.reserve(n.len);
      TapeView e = j.First();
      for (std::uint32_t i = 0; i < n.len; ++i) {
        typename T::value_type item{};
        if (!DecodeTape(e, item)) return false;
        out.push_back(std::move(item));
        e = e.After();
      }
      v = std::move(out);
    } else if constexpr (detail::IsMap<T>::value) {
      using K = typename T::key_type;
      if (n.kind != TapeKind::kObject) return false;
      T out;
      std::string key;
      TapeView k = j.First();
      for (std::uint32_t i = 0; i < n.len; ++i) {
        k.Text(key);
        const TapeView e = k.After();
        typename T::mapped_type item{};
        if (!DecodeTape(e, item)) return false;
        if constexpr (detail::kInteger<K>) {
          // Plain decimal keys only; anything else ("+1", " 1") and two keys of one number ("01"
          // and "1") are left to the slower way, which reads keys as the tree orders them.
          long long number = 0;
          const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
          if (ec != std::errc() || end != key.data() + key.size() || !std::in_range<K>(number)) return false;
          if (!out.emplace(static_cast<K>(number), std::move(item)).second) return false;
        } else {
          out.insert_or_assign(K(key), std::move(item));  // a repeated key: the last one counts
        }
        k = e.After();
      }
      v = std::move(out);
    } else if constexpr (Described<T>) {
      return DecodeRecordTape(j, v);
    } else {
      static_assert(sizeof(T) == 0, "type cannot be read from JSON");
    }
    return true;
  }
}

namespace detail {

template <class M>
bool DecodeQuotedTape(const TapeView& j, M& value, std::string_view where) {
  std::string text;
  j.Text(text);
  auto inner = Parse(text);
  return inner && Decode(*inner, value, where);
}

}  // namespace detail

namespace detail {

// Unmarshal through a tree of nlohmann::json values: the exact error for any fault.
template <class T>
base::Result<> UnmarshalTree(std::string_view text, T& v) {
  auto j = detail::Parse(text);
  if (!j) return std::unexpected(j.error());
  if (auto clean = RefuseNul(*j, "value"); !clean) return clean;
  return Decode(*j, v);
}

}  // namespace detail

// Reads JSON text into v; fields absent from the text keep their values. Text holding U+0000
// anywhere is refused before decoding, so types that decode themselves are covered too.
template <class T>
base::Result<> Unmarshal(std::string_view text, T& v) {
  {
    TapeLease tape;
    if (tape->Scan(text) && DecodeTape(TapeView(*tape, 0), v)) return {};
  }
  return detail::UnmarshalTree(text, v);
}

}  // namespace record
