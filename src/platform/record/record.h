// One declarative description per record: field name as the code spells it,
// JSON key and flags, database column and form tags. JSON coding, row reading,
// template access and form binding all walk this one list.
//
//   struct Limiter {
//     std::uint64_t RowsLimit = 0;
//     std::uint64_t Current = 0;
//     template <class = void>
//     static constexpr auto Fields() {
//       using Self = Limiter;
//       return record::Describe(TOLM_FIELD(RowsLimit).Json("l"), TOLM_FIELD(Current).Json("c").OmitEmpty());
//     }
//   };
//
// TOLM_FIELD names a field once, as its member; a field whose name differs from its member says
// both: record::F("Fields", &Self::Fields_).
// Fields() is a template only so that its list is built where a record is coded, not in every
// file that includes the record's header: with several hundred records that was seconds per file.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace record {

// A "key:value" pair of a field, such as ("form", "login") or ("vezede", "notempty").
struct Tag {
  std::string_view key;
  std::string_view value;
};

inline constexpr std::size_t kMaxTags = 4;

template <class T, class M>
struct Field {
  using Record = T;
  using Member = M;

  std::string_view name;
  M T::*member;
  std::string_view json{};    // JSON key; the field name when empty
  bool omit_empty = false;    // left out when false, 0, "", empty list or map, or absent
  bool null_empty = false;    // an empty list is written as null (a list never filled)
  bool as_string = false;     // a number or flag travels as a JSON string
  bool skip_json = false;     // never written or read as JSON
  std::string_view column{};  // database column; none when empty
  std::array<Tag, kMaxTags> tags{};
  std::size_t tag_count = 0;

  constexpr Field Json(std::string_view key) const {
    auto f = *this;
    f.json = key;
    return f;
  }
  constexpr Field OmitEmpty() const {
    auto f = *this;
    f.omit_empty = true;
    return f;
  }
  constexpr Field NullEmpty() const {
    auto f = *this;
    f.null_empty = true;
    return f;
  }
  constexpr Field AsString() const {
    auto f = *this;
    f.as_string = true;
    return f;
  }
  constexpr Field NoJson() const {
    auto f = *this;
    f.skip_json = true;
    return f;
  }
  constexpr Field Db(std::string_view c) const {
    auto f = *this;
    f.column = c;
    return f;
  }
  constexpr Field With(std::string_view key, std::string_view value) const {
    auto f = *this;
    f.tags[f.tag_count++] = Tag{key, value};
    return f;
  }

  constexpr std::string_view JsonKey() const { return json.empty() ? name : json; }
  // The value of a tag, or an empty view when the field has none.
  constexpr std::string_view TagValue(std::string_view key) const {
    for (std::size_t i = 0; i < tag_count; ++i)
      if (tags[i].key == key) return tags[i].value;
    return {};
  }
  constexpr bool HasTag(std::string_view key) const {
    for (std::size_t i = 0; i < tag_count; ++i)
      if (tags[i].key == key) return true;
    return false;
  }

  const M& Get(const T& r) const { return r.*member; }
  M& Get(T& r) const { return r.*member; }
};

template <class T, class M>
constexpr Field<T, M> F(std::string_view name, M T::*member) {
  return Field<T, M>{name, member};
}

// TOLM_FIELD(User) is F("User", &Self::User): Self is the record, named once at the top of its
// Fields(). A macro because only the preprocessor turns a member into its name for free: a name
// parsed from the member pointer at compile time made the test build slower.
#define TOLM_FIELD(member) ::record::F(#member, &Self::member)

namespace detail {

template <std::size_t I, class F>
struct Slot {
  F field;
};

template <std::size_t I, class F>
constexpr const F& At(const Slot<I, F>& slot) {
  return slot.field;
}

}  // namespace detail

// A record's fields in declaration order. A plain aggregate rather than std::tuple: every file
// that includes a record builds its list, and std::tuple's constructors cost the compiler
// several times more to pick.
template <class Seq, class... Fs>
struct FieldList;

template <std::size_t... Is, class... Fs>
struct FieldList<std::index_sequence<Is...>, Fs...> : detail::Slot<Is, Fs>... {
  static constexpr std::size_t kSize = sizeof...(Fs);
};

template <class... Fs>
constexpr auto Describe(Fs... fields) {
  return FieldList<std::index_sequence_for<Fs...>, Fs...>{{fields}...};
}

// Calls fn(fields...) with every field of the list, as std::apply does for a tuple.
template <class Fn, std::size_t... Is, class... Fs>
constexpr decltype(auto) Apply(Fn&& fn, const FieldList<std::index_sequence<Is...>, Fs...>& list) {
  return std::forward<Fn>(fn)(detail::At<Is>(list)...);
}

// The field at a position.
template <std::size_t I, class List>
constexpr const auto& Get(const List& list) {
  return detail::At<I>(list);
}

// The fields of a base record followed by a derived record's own.
template <class A, class B>
constexpr auto Join(const A& base, const B& own) {
  return record::Apply(
      [&](const auto&... a) { return record::Apply([&](const auto&... b) { return Describe(a..., b...); }, own); },
      base);
}

// A record is a type that describes its fields.
template <class T>
concept Described = requires {
  T::Fields();
};

// Calls fn(field, value) for each field in declaration order.
template <Described T, class Fn>
void ForEach(T& r, Fn&& fn) {
  static constexpr auto fields = T::Fields();
  record::Apply([&](const auto&... f) { (fn(f, f.Get(r)), ...); }, fields);
}

template <Described T, class Fn>
void ForEach(const T& r, Fn&& fn) {
  static constexpr auto fields = T::Fields();
  record::Apply([&](const auto&... f) { (fn(f, f.Get(r)), ...); }, fields);
}

// Calls fn(value) for the field of the given name; false when there is none.
template <Described T, class Fn>
bool Visit(T& r, std::string_view name, Fn&& fn) {
  bool found = false;
  ForEach(r, [&](const auto& f, auto& value) {
    if (!found && f.name == name) {
      found = true;
      fn(value);
    }
  });
  return found;
}

template <Described T>
constexpr std::size_t FieldCount() {
  return decltype(T::Fields())::kSize;
}

// What kind of container a field holds: the one set of traits that JSON coding,
// template values and form values all branch on.
namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
// A map whose keys are text.
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
// A point in time on the system clock, of any precision.
template <class T>
struct IsSysTime : std::false_type {};
template <class D>
struct IsSysTime<std::chrono::sys_time<D>> : std::true_type {};

}  // namespace detail

}  // namespace record
