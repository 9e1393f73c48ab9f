// The values templates work on: nil, flag, integer, float, text (with a "safe"
// mark that exempts it from autoescaping), time, list, map, record (a view over
// a described record), callable and dynamic JSON.
//
// Heavy values are held through shared pointers, so copying a Value is cheap.
// Value::From makes an owned copy of its argument; Value::Ref borrows it and the
// caller keeps the original alive for as long as the value is used.
//
// A record joins in by describing its fields (record::Describe) and, if it has
// argument-less methods templates may call, by a static Methods() table:
//   static constexpr auto Methods() {
//     return std::tuple{std::pair{"Label", &User::Label}};
//   }
// Each entry is callable with `const T&` and returns anything From accepts,
// or base::Result of it (an error stops rendering). Methods that take arguments
// (`Getters.Hyperlink("a", "b")`) are listed the same way in ArgMethods(); each
// is callable with `const T&` and `const tmpl::List&` (the evaluated arguments). Other types join in by a
// function found by argument-dependent lookup: `tmpl::Value ToTemplateValue(const T&)`.
//
// A list may answer the methods of a record besides its indexes (`Proposals.SortByRank`):
// Value::ListWithMethods pairs the two.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/record/record.h"

// GCC 12 reports members of variant alternatives as maybe uninitialized when they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tmpl {

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;
// The data a template renders with: name to value.
using Context = Map;

// An instant with the zone it is shown in.
struct Time {
  std::chrono::sys_time<std::chrono::nanoseconds> at{};  // the instant (UTC)
  std::int32_t offset = 0;                               // seconds east of UTC
  std::string zone;  // abbreviation ("MSK"); empty gives "UTC" at offset 0, else "+0300"
};

// Ways of reading one record type, made once per type.
struct RecordType {
  // Field or method by name: true when found; an error from a method.
  base::Result<bool> (*get)(const void* rec, const std::shared_ptr<const void>& owner, std::string_view name,
                            Value& out);
  void (*text)(const void* rec, std::string& out);
  // Method with arguments by name: true when found; an error from the method.
  base::Result<bool> (*call)(const void* rec, std::string_view name, const std::vector<Value>& args, Value& out);
};

struct RecordRef {
  const void* ptr = nullptr;
  const RecordType* type = nullptr;
  std::shared_ptr<const void> owner;  // empty when borrowed
};

// A list and, optionally, the record whose methods it answers.
struct ListRef {
  std::shared_ptr<const List> items;
  std::shared_ptr<const RecordRef> methods;
};

// A value computed when a template reaches it (an argument-less function).
using Callable = std::function<base::Result<Value>()>;

struct Str {
  std::shared_ptr<const std::string> s;
  bool safe = false;
};

namespace detail {
using record::detail::IsOptional;
using record::detail::IsSharedPtr;
using record::detail::IsStringMap;
using record::detail::IsSysTime;
using record::detail::IsVector;
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<base::Result<T>> : std::true_type {};

template <class T>
concept HasMethods = requires {
  T::Methods();
};
template <class T>
concept HasArgMethods = requires {
  T::ArgMethods();
};
template <class T>
concept HasHook = requires(const T& v) {
  { ToTemplateValue(v) } -> std::same_as<Value>;
};

template <class T>
consteval bool Convertible() {
  if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, std::nullptr_t> || std::is_arithmetic_v<T>)
    return true;
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                     std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
    return true;
  else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>)
    return true;
  else if constexpr (std::is_same_v<T, Time> || IsSysTime<T>::value)
    return true;
  else if constexpr (std::is_same_v<T, List> || std::is_same_v<T, Map> || std::is_same_v<T, nlohmann::json>)
    return true;
  else if constexpr (IsVector<T>::value || IsOptional<T>::value)
    return Convertible<std::remove_cv_t<typename T::value_type>>();
  else if constexpr (IsStringMap<T>::value)
    return Convertible<std::remove_cv_t<typename T::mapped_type>>();
  else if constexpr (IsSharedPtr<T>::value)
    return Convertible<std::remove_cv_t<typename T::element_type>>();
  else if constexpr (HasHook<T>)
    return true;
  else if constexpr (record::Described<T> || HasMethods<T> || HasArgMethods<T>)
    return true;
  else
    return false;
}
}  // namespace detail

template <class T>
concept Convertible = detail::Convertible<std::remove_cvref_t<T>>();

class Value {
 public:
  enum class Kind : std::uint8_t { kNil, kBool, kInt, kFloat, kString, kTime, kList, kMap, kRecord, kCallable, kJson };

  Value() = default;
  // Any convertible value: numbers, texts, flags, lists, maps, records, JSON, times.
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value> && Convertible<T>) Value(T&& x)
      : Value(From(std::forward<T>(x))) {}  // NOLINT(google-explicit-constructor)

  // An owned copy of x.
  template <class T>
  static Value From(T&& x);
  // A borrowed view of x: x must outlive every use of the value.
  template <class T>
  static Value Ref(const T& x) {
    return FromRef(x, nullptr);
  }
  // A view of x kept alive by owner (which may be empty: borrowed).
  template <class T>
  static Value FromRef(const T& x, const std::shared_ptr<const void>& owner);

  static Value Safe(std::string s);
  static Value Text(std::string s, bool safe = false);
  static Value Func(Callable f);
  // items answering, besides its indexes, the fields and methods of the record value methods
  // (a list when methods is no record).
  static Value ListWithMethods(std::shared_ptr<const List> items, const Value& methods);
  // The same text marked safe (or not); other kinds unchanged.
  Value WithSafe(bool safe) const {
    if (const auto* s = std::get_if<tmpl::Str>(&data_)) return Value(Data(tmpl::Str{s->s, safe}));
    return *this;
  }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool IsNil() const { return kind() == Kind::kNil; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsInteger() const { return kind() == Kind::kInt; }
  bool IsFloat() const { return kind() == Kind::kFloat; }
  bool IsNumber() const { return IsInteger() || IsFloat(); }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsSafe() const { return IsString() && std::get<tmpl::Str>(data_).safe; }
  bool IsTime() const { return kind() == Kind::kTime; }
  bool IsList() const { return kind() == Kind::kList; }
  bool IsMap() const { return kind() == Kind::kMap; }
  bool IsRecord() const { return kind() == Kind::kRecord; }
  bool IsCallable() const { return kind() == Kind::kCallable; }
  bool IsJson() const { return kind() == Kind::kJson; }
  // A list, a text or a JSON array: something a filter may index and slice.
  bool CanSlice() const;

  bool Bool() const { return IsBool() && std::get<bool>(data_); }
  // Integer form: a number (floats truncated), a text read as a decimal number, else 0.
  std::int64_t Int() const;
  // Floating-point form, by the same rules.
  double Float() const;
  // The text of a text value; empty for every other kind.
  std::string_view Str() const;
  // Truth as templates see it: nil, false, 0, empty text, list or map are false.
  bool Truth() const;
  // Text form as a template prints it (True/False, floats without exponent, lists as [a b]).
  std::string String() const;
  void AppendString(std::string& out) const;

  const List* AsList() const;
  const Map* AsMap() const;
  const Time* AsTime() const;
  const RecordRef* AsRecord() const;
  const nlohmann::json* AsJson() const;
  const Callable* AsCallable() const;

  // Characters of a text, elements of a list or map; 0 otherwise.
  std::size_t Len() const;
  // Element i of a list or JSON array, character i of a text; nil outside.
  Value Index(std::int64_t i) const;
  // Dotted access: map key, record field or method, JSON key, list index ("0").
  base::Result<Value> Member(std::string_view name) const;
  // Substring, element or key ("in").
  bool Contains(const Value& needle) const;
  // Equality as "==": numbers by value, texts by text, others by kind and content.
  bool Equals(const Value& other) const;
  // Calls a callable value; others are returned as they are.
  base::Result<Value> Resolve() const;
  // Calls a record's method that takes arguments; an error for anything else.
  base::Result<Value> CallMember(std::string_view name, const List& args) const;
  // A JSON value turned into the plain kind where it is a scalar.
  static Value FromJsonRef(const nlohmann::json& j, const std::shared_ptr<const void>& owner);

 private:
  using Data = std::variant<std::monostate, bool, std::int64_t, double, tmpl::Str, std::shared_ptr<const Time>, ListRef,
                            std::shared_ptr<const Map>, RecordRef, std::shared_ptr<const Callable>,
                            std::shared_ptr<const nlohmann::json>>;
  explicit Value(Data d) : data_(std::move(d)) {}

  Data data_;
};

namespace detail {

template <class T>
const RecordType& RecordTypeOf();

inline const std::shared_ptr<const void> kNoOwner;

}  // namespace detail

template <class T>
Value Value::FromRef(const T& x, const std::shared_ptr<const void>& owner) {
  using D = std::remove_cvref_t<T>;
  static_assert(detail::Convertible<D>(), "type cannot become a template value");
  if constexpr (std::is_same_v<D, Value>)
    return x;
  else if constexpr (std::is_same_v<D, std::nullptr_t>)
    return Value();
  else if constexpr (std::is_same_v<D, bool>)
    return Value(Data(x));
  else if constexpr (std::is_integral_v<D>)
    return Value(Data(static_cast<std::int64_t>(x)));
  else if constexpr (std::is_floating_point_v<D>)
    return Value(Data(static_cast<double>(x)));
  else if constexpr (std::is_same_v<D, std::string>)
    return Value(Data(tmpl::Str{std::shared_ptr<const std::string>(owner, &x), false}));
  else if constexpr (std::is_same_v<D, std::string_view> || std::is_array_v<D>)
    return Text(std::string(std::string_view(x)));
  else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
    return Text(std::string(x != nullptr ? std::string_view(x) : std::string_view()));
  else if constexpr (std::is_same_v<D, Time>)
    return Value(Data(std::shared_ptr<const Time>(owner, &x)));
  else if constexpr (detail::IsSysTime<D>::value)
    return Value(
        Data(std::make_shared<const Time>(Time{std::chrono::time_point_cast<std::chrono::nanoseconds>(x), 0, {}})));
  else if constexpr (std::is_same_v<D, List>)
    return Value(Data(ListRef{std::shared_ptr<const List>(owner, &x), nullptr}));
  else if constexpr (std::is_same_v<D, Map>)
    return Value(Data(std::shared_ptr<const Map>(owner, &x)));
  else if constexpr (std::is_same_v<D, nlohmann::json>)
    return FromJsonRef(x, owner);
  else if constexpr (detail::IsOptional<D>::value)
    return x ? FromRef(*x, owner) : Value();
  else if constexpr (detail::IsSharedPtr<D>::value)
    return x ? FromRef(*x, x) : Value();
  else if constexpr (detail::IsVector<D>::value) {
    auto list = std::make_shared<List>();
    list->reserve(x.size());
    if constexpr (std::is_same_v<D, std::vector<bool>>)
      for (bool b : x) list->push_back(Value(Data(b)));
    else
      for (const auto& e : x) list->push_back(FromRef(e, owner));
    return Value(Data(ListRef{std::shared_ptr<const List>(std::move(list)), nullptr}));
  } else if constexpr (detail::IsStringMap<D>::value) {
    auto map = std::make_shared<Map>();
    for (const auto& [k, v] : x) map->emplace(k, FromRef(v, owner));
    return Value(Data(std::shared_ptr<const Map>(std::move(map))));
  } else if constexpr (detail::HasHook<D>)
    return ToTemplateValue(x);
  else
    return Value(Data(RecordRef{&x, &detail::RecordTypeOf<D>(), owner}));
}

template <class T>
Value Value::From(T&& x) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, std::string>)
    return Value(Data(tmpl::Str{std::make_shared<const std::string>(std::forward<T>(x)), false}));
  else if constexpr (std::is_same_v<D, Time> || std::is_same_v<D, List> || std::is_same_v<D, Map> ||
                     std::is_same_v<D, nlohmann::json> || detail::IsVector<D>::value || detail::IsStringMap<D>::value ||
                     ((record::Described<D> || detail::HasMethods<D> ||
                       detail::HasArgMethods<D>)&&!detail::HasHook<D>)) {
    auto owned = std::make_shared<const D>(std::forward<T>(x));
    return FromRef(*owned, owned);
  } else if constexpr (detail::IsOptional<D>::value) {
    return x ? From(*std::forward<T>(x)) : Value();
  } else {
    return FromRef(x, detail::kNoOwner);
  }
}

namespace detail {

template <class T, class Entry>
bool CallMethod(const T& r, const Entry& m, std::string_view name, Value& out, base::Result<bool>& res) {
  if (std::string_view(m.first) != name) return false;
  auto ret = std::invoke(m.second, r);
  if constexpr (IsResult<decltype(ret)>::value) {
    if (!ret) {
      res = std::unexpected(ret.error());
      return true;
    }
    if constexpr (!std::is_void_v<typename decltype(ret)::value_type>) out = Value::From(std::move(*ret));
  } else {
    out = Value::From(std::move(ret));
  }
  res = true;
  return true;
}

template <class T>
base::Result<bool> RecordCall(const void* p, std::string_view name, const std::vector<Value>& args, Value& out);

template <class T>
base::Result<bool> RecordGet(const void* p, const std::shared_ptr<const void>& owner, std::string_view name,
                             Value& out) {
  const T& r = *static_cast<const T*>(p);
  if constexpr (record::Described<T>) {
    bool found = false;
    record::ForEach(r, [&](const auto& f, const auto& v) {
      if (found || f.name != name) return;
      found = true;
      using M = std::remove_cvref_t<decltype(v)>;
      if constexpr (Convertible<M>())
        out = Value::FromRef(v, owner);
      else
        out = Value();
    });
    if (found) return true;
  }
  if constexpr (HasMethods<T>) {
    static const auto methods = T::Methods();
    base::Result<bool> res = false;
    std::apply([&](const auto&... m) { (CallMethod(r, m, name, out, res) || ...); }, methods);
    if (!res || *res) return res;
  }
  if constexpr (HasArgMethods<T>) {
    // Named without arguments (a.Method or a.Method()): a call with none.
    static const auto methods = T::ArgMethods();
    bool known = false;
    std::apply([&](const auto&... m) { ((known = known || std::string_view(m.first) == name), ...); }, methods);
    if (known) {
      out = Value::Func([p, owner, n = std::string(name)]() -> base::Result<Value> {
        Value v;
        auto res = RecordCall<T>(p, n, {}, v);
        if (!res) return std::unexpected(res.error());
        return v;
      });
      return true;
    }
  }
  return false;
}

template <class T, class Entry>
bool CallArgMethod(const T& r, const Entry& m, std::string_view name, const std::vector<Value>& args, Value& out,
                   base::Result<bool>& res) {
  if (std::string_view(m.first) != name) return false;
  auto ret = std::invoke(m.second, r, args);
  if constexpr (IsResult<decltype(ret)>::value) {
    if (!ret) {
      res = std::unexpected(ret.error());
      return true;
    }
    if constexpr (!std::is_void_v<typename decltype(ret)::value_type>) out = Value::From(std::move(*ret));
  } else {
    out = Value::From(std::move(ret));
  }
  res = true;
  return true;
}

template <class T>
base::Result<bool> RecordCall(const void* p, std::string_view name, const std::vector<Value>& args, Value& out) {
  if constexpr (HasArgMethods<T>) {
    const T& r = *static_cast<const T*>(p);
    static const auto methods = T::ArgMethods();
    base::Result<bool> res = false;
    std::apply([&](const auto&... m) { (CallArgMethod(r, m, name, args, out, res) || ...); }, methods);
    return res;
  } else {
    return false;
  }
}

// Go's %v of a struct: "{a b c}".
template <class T>
void RecordText(const void* p, std::string& out) {
  const T& r = *static_cast<const T*>(p);
  out += '{';
  if constexpr (record::Described<T>) {
    bool first = true;
    record::ForEach(r, [&](const auto&, const auto& v) {
      if (!first) out += ' ';
      first = false;
      using M = std::remove_cvref_t<decltype(v)>;
      if constexpr (Convertible<M>()) Value::Ref(v).AppendString(out);
    });
  }
  out += '}';
}

template <class T>
const RecordType& RecordTypeOf() {
  static constexpr RecordType type{&RecordGet<T>, &RecordText<T>, &RecordCall<T>};
  return type;
}

}  // namespace detail

// HTML escaping of & < > " ' as &amp; &lt; &gt; &quot; &#39;.
void AppendEscaped(std::string& out, std::string_view text);
std::string Escape(std::string_view text);

}  // namespace tmpl

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
