// JSON encoding of described records on the conventions of ::json::Writer. Decoding, which
// needs the whole of nlohmann/json, is in platform/record/json_decode.h.
//
// Types other than the built-in ones join in by a function found by argument-dependent
// lookup:
//   void JsonEncode(::json::Writer&, const T&);
// and, for decoding, base::Result<> JsonDecode(const nlohmann::json&, T&); such a type may add
//   bool JsonDecodeTape(const record::TapeView&, T&)
// to be read straight from the text (false sends the whole text the slower way).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace record {

class TapeView;

namespace detail {

template <class T>
concept CustomEncode = requires(::json::Writer& w, const T& v) {
  JsonEncode(w, v);
};

template <class T>
constexpr bool kInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Map keys travel as text; integer keys as their decimal form.
template <class K>
std::string KeyText(const K& k) {
  if constexpr (kInteger<K>)
    return std::to_string(k);
  else
    return std::string(k);
}

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == 0;
  else if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else if constexpr (IsVector<T>::value || IsMap<T>::value)
    return v.empty();
  else if constexpr (IsOptional<T>::value)
    return !v.has_value();
  else if constexpr (std::is_same_v<T, nlohmann::json>)
    return v.is_null();
  else
    return false;  // records are never empty
}

}  // namespace detail

template <class T>
void Encode(::json::Writer& w, const T& v);

template <Described T>
void EncodeRecord(::json::Writer& w, const T& r) {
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
        ::json::Writer inner(s);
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
void Encode(::json::Writer& w, const T& v) {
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
    if (v)
      Encode(w, *v);
    else
      w.Null();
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

// A record that many files write or read declares its JSON coding next to the record and
// defines it in one source, so that its field walk is compiled once rather than in every
// file that codes it. In the record's namespace:
//   header:  TOLM_RECORD_JSON(User);
//   source:  TOLM_RECORD_JSON_DEFINE(User)   (with platform/record/json_decode.h)
// The coding is the same as for any described record. The deleted templates keep a record
// derived from this one from being coded as its base: it is walked field by field.
#define TOLM_RECORD_JSON(T)                                                                                        \
  void JsonEncode(::json::Writer& w, const T& value);                                                              \
  ::base::Result<> JsonDecode(const ::nlohmann::json& j, T& value);                                                \
  bool JsonDecodeTape(const ::record::TapeView& j, T& value);                                                      \
  template <class D>                                                                                               \
  requires(std::derived_from<D, T> && !std::same_as<D, T>) void JsonEncode(::json::Writer&, const D&) = delete;    \
  template <class D>                                                                                               \
  requires(std::derived_from<D, T> && !std::same_as<D, T>)::base::Result<> JsonDecode(const ::nlohmann::json&, D&) \
  = delete;                                                                                                        \
  template <class D>                                                                                               \
  requires(std::derived_from<D, T> && !std::same_as<D, T>) bool JsonDecodeTape(const ::record::TapeView&, D&) = delete

#define TOLM_RECORD_JSON_DEFINE(T)                                                                              \
  void JsonEncode(::json::Writer& w, const T& value) { ::record::EncodeRecord(w, value); }                      \
  ::base::Result<> JsonDecode(const ::nlohmann::json& j, T& value) { return ::record::DecodeRecord(j, value); } \
  bool JsonDecodeTape(const ::record::TapeView& j, T& value) { return ::record::DecodeRecordTape(j, value); }

// The JSON text of a value; fails only for NaN or infinite numbers.
template <class T>
base::Result<std::string> Marshal(const T& v, bool escape_html = true) {
  std::string out;
  ::json::Writer w(out, escape_html);
  Encode(w, v);
  if (w.Failed()) return base::Fail("json: unsupported value: NaN or Inf");
  return out;
}

// Like Marshal, for values that hold no floating-point numbers.
template <class T>
std::string MarshalString(const T& v, bool escape_html = true) {
  std::string out;
  ::json::Writer w(out, escape_html);
  Encode(w, v);
  return out;
}

}  // namespace record
