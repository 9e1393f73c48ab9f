// JSON coding of described records, both ways, on the conventions of json::Writer.
// Decoding ignores unknown keys, prefers an exact key and falls back to a key
// equal but for letter case, and leaves a field unchanged when its value is null
// (an optional is reset).
//
// Types other than the built-in ones join in by two functions found by
// argument-dependent lookup:
//   void JsonEncode(json::Writer&, const T&);
//   base::Result<> JsonDecode(const nlohmann::json&, T&);
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace record {

namespace detail {

template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class K, class V, class C, class A> struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
concept CustomEncode = requires(json::Writer& w, const T& v) { JsonEncode(w, v); };
template <class T>
concept CustomDecode = requires(const nlohmann::json& j, T& v) {
  { JsonDecode(j, v) } -> std::same_as<base::Result<>>;
};

template <class T>
constexpr bool kInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Map keys travel as text; integer keys as their decimal form.
template <class K>
std::string KeyText(const K& k) {
  if constexpr (kInteger<K>) return std::to_string(k);
  else return std::string(k);
}

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (IsVector<T>::value || IsMap<T>::value) return v.empty();
  else if constexpr (IsOptional<T>::value) return !v.has_value();
  else if constexpr (std::is_same_v<T, nlohmann::json>) return v.is_null();
  else return false;  // records are never empty
}

}  // namespace detail

template <class T>
void Encode(json::Writer& w, const T& v);

template <Described T>
void EncodeRecord(json::Writer& w, const T& r) {
  w.BeginObject();
  ForEach(r, [&](const auto& f, const auto& value) {
    using M = std::decay_t<decltype(value)>;
    if (f.skip_json) return;
    if (f.omit_empty && detail::IsEmpty(value)) return;
    w.Key(f.JsonKey());
    if constexpr (detail::IsVector<M>::value) {
      if (f.null_empty && value.empty()) {
        w.Null();
        return;
      }
    }
    if constexpr (std::is_arithmetic_v<M>) {
      if (f.as_string) {
        std::string s;
        json::Writer inner(s);
        Encode(inner, value);
        w.String(s);
        return;
      }
    }
    Encode(w, value);
  });
  w.EndObject();
}

template <class T>
void Encode(json::Writer& w, const T& v) {
  if constexpr (detail::CustomEncode<T>) {
    JsonEncode(w, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (detail::kInteger<T> && std::is_signed_v<T>) {
    w.Int(static_cast<std::int64_t>(v));
  } else if constexpr (detail::kInteger<T>) {
    w.Uint(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Float(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(std::string_view(v));
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    w.Value(v);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v) Encode(w, *v); else w.Null();
  } else if constexpr (detail::IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) Encode(w, e);
    w.EndArray();
  } else if constexpr (detail::IsMap<T>::value) {
    using K = typename T::key_type;
    w.BeginObject();
    if constexpr (detail::kInteger<K>) {
      // Keys are sorted as text, so 10 comes before 9.
      std::map<std::string, const typename T::mapped_type*> sorted;
      for (const auto& [k, e] : v) sorted.emplace(detail::KeyText(k), &e);
      for (const auto& [k, e] : sorted) {
        w.Key(k);
        Encode(w, *e);
      }
    } else {
      for (const auto& [k, e] : v) {
        w.Key(k);
        Encode(w, e);
      }
    }
    w.EndObject();
  } else if constexpr (Described<T>) {
    EncodeRecord(w, v);
  } else {
    static_assert(sizeof(T) == 0, "type cannot be written as JSON");
  }
}

// The JSON text of a value; fails only for NaN or infinite numbers.
template <class T>
base::Result<std::string> Marshal(const T& v, bool escape_html = true) {
  std::string out;
  json::Writer w(out, escape_html);
  Encode(w, v);
  if (w.Failed()) return base::Fail("json: unsupported value: NaN or Inf");
  return out;
}

// Like Marshal, for values that hold no floating-point numbers.
template <class T>
std::string MarshalString(const T& v, bool escape_html = true) {
  std::string out;
  json::Writer w(out, escape_html);
  Encode(w, v);
  return out;
}

namespace detail {

std::string TypeError(const nlohmann::json& j, std::string_view where, std::string_view type);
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
    std::apply([&](const auto&... f) { ((out[i++] = f.JsonKey()), ...); }, T::Fields());
    return out;
  }();
  return keys;
}

}  // namespace detail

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
      if (j.is_number_unsigned()) {
        auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return base::Fail(detail::TypeError(j, where, "integer in range"));
        v = static_cast<T>(u);
      } else if (j.is_number_integer()) {
        auto s = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
          if (s < 0) return base::Fail(detail::TypeError(j, where, "unsigned integer"));
          if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return base::Fail(detail::TypeError(j, where, "integer in range"));
        } else {
          if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
              s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return base::Fail(detail::TypeError(j, where, "integer in range"));
        }
        v = static_cast<T>(s);
      } else {
        return base::Fail(detail::TypeError(j, where, "integer"));
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) return base::Fail(detail::TypeError(j, where, "number"));
      v = j.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return base::Fail(detail::TypeError(j, where, "string"));
      v = j.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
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
          try {
            std::size_t used = 0;
            long long n = std::stoll(k, &used);
            if (used != k.size()) throw std::invalid_argument(k);
            key = static_cast<K>(n);
          } catch (const std::exception&) {
            return base::Fail(detail::TypeError(j, where, "object with number keys"));
          }
        } else {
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

// Reads JSON text into v; fields absent from the text keep their values.
template <class T>
base::Result<> Unmarshal(std::string_view text, T& v) {
  auto j = detail::Parse(text);
  if (!j) return std::unexpected(j.error());
  return Decode(*j, v);
}

}  // namespace record
