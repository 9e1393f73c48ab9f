// The value of a bound form field with its type erased: the record field's
// value when the binder was built, or what the field's mapper read. It knows
// its text form (what validators and templates compare), its list elements,
// its JSON form and its template form.
#pragma once

#include <any>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "lib/sql/sqltypes.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"

namespace lib::vezede {

namespace detail {

using record::detail::IsOptional;
using record::detail::IsSysTime;
using record::detail::IsVector;
template <class T>
struct IsSlice : std::false_type {};
template <class T>
struct IsSlice<lib::sql::Slice<T>> : std::true_type {};

// A type may give its own text form by a function found by argument-dependent lookup.
template <class T>
concept HasFormText = requires(const T& v) {
  { FormText(v) } -> std::convertible_to<std::string>;
};

// "02.01.2006 15:04" in UTC.
std::string TimeText(std::chrono::sys_time<std::chrono::microseconds> at);
// RFC 3339 in UTC with the fraction when not zero, as Go writes times in JSON.
std::string Rfc3339(std::chrono::sys_time<std::chrono::microseconds> at);

}  // namespace detail

// Text form: numbers in decimal, text unchanged, flags "true"/"false", lists as
// "[a b]"; a zero time or date and an absent optional as "" (so that
// NotEmpty refuses them), other times as "02.01.2006 15:04", records as "{a b}".
template <class M>
std::string TextForm(const M& v) {
  if constexpr (detail::HasFormText<M>) {
    return FormText(v);
  } else if constexpr (std::is_same_v<M, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
    return std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_integral_v<M>) {
    return std::to_string(static_cast<unsigned long long>(v));
  } else if constexpr (std::is_floating_point_v<M>) {
    return ::json::FormatFloatV(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const M&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<M, nlohmann::json>) {
    return v.is_string() ? v.template get<std::string>() : v.is_null() ? std::string() : v.dump();
  } else if constexpr (detail::IsSysTime<M>::value) {
    if (v.time_since_epoch().count() == 0) return {};
    return detail::TimeText(std::chrono::floor<std::chrono::microseconds>(v));
  } else if constexpr (std::is_same_v<M, lib::sql::Date>) {
    return v.IsZero() ? std::string() : v.Format("02.01.2006");
  } else if constexpr (detail::IsOptional<M>::value) {
    return v ? TextForm(*v) : std::string();
  } else if constexpr (detail::IsVector<M>::value || detail::IsSlice<M>::value) {
    const auto& items = [&]() -> const auto& {
      if constexpr (detail::IsSlice<M>::value)
        return v.Items();
      else
        return v;
    }
    ();
    std::string out = "[";
    bool first = true;
    for (const auto& e : items) {
      if (!first) out += ' ';
      first = false;
      out += TextForm(e);
    }
    return out + "]";
  } else if constexpr (record::Described<M>) {
    std::string out = "{";
    bool first = true;
    record::ForEach(v, [&](const auto&, const auto& value) {
      if (!first) out += ' ';
      first = false;
      out += TextForm(value);
    });
    return out + "}";
  } else {
    static_assert(sizeof(M) == 0, "type has no form text");
  }
}

class Value {
 public:
  // What a JSON form needs to know to show the value.
  enum class Kind { kNone, kText, kTime, kDate, kOther };

  Value() = default;  // no value: a mapper that read nothing

  template <class M>
  static Value Of(M v) {
    Value out;
    out.v_ = std::move(v);
    out.ops_ = &kOps<M>;
    return out;
  }

  bool HasValue() const { return ops_ != nullptr; }
  Kind kind() const { return ops_ ? ops_->kind : Kind::kNone; }
  std::type_index Type() const { return v_.type(); }
  template <class M>
  const M* As() const {
    return std::any_cast<M>(&v_);
  }

  // "" without a value.
  std::string Text() const { return ops_ ? ops_->text(v_) : std::string(); }
  // The text forms of the elements when the value is a list.
  std::optional<std::vector<std::string>> Elements() const {
    if (!ops_) return std::nullopt;
    return ops_->elements(v_);
  }
  // JSON without a value is null.
  void Encode(::json::Writer& w) const {
    if (ops_)
      ops_->json(w, v_);
    else
      w.Null();
  }
  tmpl::Value Template() const { return ops_ ? ops_->tmpl(v_) : tmpl::Value(); }

 private:
  struct Ops {
    Kind kind;
    std::string (*text)(const std::any&);
    std::optional<std::vector<std::string>> (*elements)(const std::any&);
    void (*json)(::json::Writer&, const std::any&);
    tmpl::Value (*tmpl)(const std::any&);
  };

  template <class M>
  static const M& Get(const std::any& a) {
    return *std::any_cast<M>(&a);
  }

  template <class M>
  static constexpr Kind KindOf() {
    if constexpr (std::is_same_v<M, std::string>)
      return Kind::kText;
    else if constexpr (detail::IsSysTime<M>::value)
      return Kind::kTime;
    else if constexpr (std::is_same_v<M, lib::sql::Date>)
      return Kind::kDate;
    else
      return Kind::kOther;
  }

  template <class M>
  static constexpr Ops kOps{
      KindOf<M>(),
      [](const std::any& a) { return TextForm(Get<M>(a)); },
      [](const std::any& a) -> std::optional<std::vector<std::string>> {
        if constexpr (detail::IsVector<M>::value || detail::IsSlice<M>::value) {
          std::vector<std::string> out;
          const M& v = Get<M>(a);
          if constexpr (detail::IsSlice<M>::value) {
            for (const auto& e : v.Items()) out.push_back(TextForm(e));
          } else {
            for (const auto& e : v) out.push_back(TextForm(e));
          }
          return out;
        } else {
          return std::nullopt;
        }
      },
      [](::json::Writer& w, const std::any& a) {
        if constexpr (detail::IsSysTime<M>::value) {
          w.String(detail::Rfc3339(std::chrono::floor<std::chrono::microseconds>(Get<M>(a))));
        } else {
          record::Encode(w, Get<M>(a));
        }
      },
      [](const std::any& a) -> tmpl::Value {
        if constexpr (tmpl::Convertible<M>)
          return tmpl::Value::From(Get<M>(a));
        else
          return tmpl::Value(TextForm(Get<M>(a)));
      },
  };

  std::any v_;
  const Ops* ops_ = nullptr;
};

// Hooks for the JSON writer and the template engine.
inline void JsonEncode(::json::Writer& w, const Value& v) { v.Encode(w); }
inline tmpl::Value ToTemplateValue(const Value& v) { return v.Template(); }

}  // namespace lib::vezede
