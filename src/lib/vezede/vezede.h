// HTML form binding. A form is built over a described record: every field
// whose form tag (under the form's tag key) names it becomes a Field with an
// input name derived from its name and the form's salt. ParseForm reads the
// fields from a request through the mapper of each field's type, IsValid runs
// the validators and copies the values into the record only when every field
// passed. The mappers and the input-name function come from a Binder, which
// start-up builds once and hands to the pages.
//
//   struct Login {
//     std::string Username;
//     template <class = void>
//     static constexpr auto Fields() {
//       using Self = Login;
//       return record::Describe(TOLM_FIELD(Username).With("form", "login,strict"));
//     }
//   };
//   Login l;
//   auto form = lib::vezede::New(l, binder, session_id);
//   form.SetValidators({{"login", {lib::vezede::NotEmpty("Поле не должно быть пустым")}}});
//   if (auto e = form.ParseForm(c.Request.HTTP); !e) ...;
//   if (form.IsValid()) ...save l...;
//
// The tag value is "name" or "name,strict"; "" or "-" leaves a field unbound.
// Under the key "db" a field without a "db" tag takes its database column.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/vezede/form.h"
#include "lib/vezede/mappers/mappers.h"
#include "lib/vezede/value.h"
#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/record/record.h"

namespace lib::vezede {

class Field;

class Validator {
 public:
  virtual ~Validator() = default;
  virtual bool IsValid(const Field& f) const = 0;
  virtual std::string Error() const = 0;
};

using ValidatorPtr = std::shared_ptr<const Validator>;
using Validators = std::map<std::string, std::vector<ValidatorPtr>, std::less<>>;

// Mapper (lib/vezede/mappers): reads one field's value from (input name, parsed
// request, strict). A value without content (Value{}) leaves the record field unchanged.

using HashFunc = std::string (*)(std::string_view);

// What binding needs besides the record: the mapper of each field type and the
// function that turns a salted field name into its input name. Start-up builds
// one (server::NewBinder) into the dependencies record; after that it is only read,
// so pages share it without locks.
class Binder {
 public:
  // The mappers of the basic types; an input name is the salted name unchanged.
  Binder() : Binder(nullptr) {}
  // As above with the given input-name function; nullptr keeps the names unchanged.
  explicit Binder(HashFunc hash);

  // Adds or replaces the mapper of a type.
  void Register(std::type_index type, Mapper mapper);
  template <class M>
  void Register(Mapper mapper) {
    Register(std::type_index(typeid(M)), mapper);
  }
  // The mapper of a type; nullptr when none is registered.
  Mapper Map(std::type_index type) const;
  template <class M>
  Mapper Map(const M&) const {
    return Map(std::type_index(typeid(M)));
  }

  // The input name of a field name with its salt appended.
  std::string Hash(std::string_view text) const { return hash_(text); }

 private:
  std::unordered_map<std::type_index, Mapper> mappers_;
  HashFunc hash_;
};

struct Option {
  std::string Value;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Option;
    return record::Describe(TOLM_FIELD(Value), TOLM_FIELD(Label));
  }
};

class Field {
 public:
  std::string Name;
  std::string HashName;
  lib::vezede::Value Value;
  std::string Error;
  bool Required = false;
  std::vector<Option> Options;  // choices a page may attach; the binder never fills them

  // True when the value is a list with an element of the same text form.
  template <class V>
  bool In(const V& v) const {
    return InText(TextForm(v));
  }
  bool InText(std::string_view text) const;

  // Maps the field from the parsed request; on an error the value is kept.
  base::Result<> ParseForm(const Form& form);
  // Runs the validators in order; the first failure sets Error.
  bool IsValid();

  bool Strict() const { return strict_; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Field;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(HashName), TOLM_FIELD(Value), TOLM_FIELD(Error),
                            TOLM_FIELD(Required), TOLM_FIELD(Options));
  }

 private:
  friend class Vezede;
  std::vector<ValidatorPtr> validators_;
  std::function<void(const lib::vezede::Value&)> parent_;  // writes into the record
  Mapper mapper_ = nullptr;
  bool strict_ = false;
};

using FieldMap = std::map<std::string, Field, std::less<>>;

// A form bound over one record, which must outlive it.
class Vezede {
 public:
  Vezede(std::string salt, std::string tag) : tag_(std::move(tag)), salt_(std::move(salt)) {}

  void SetValidators(const Validators& validators);
  void ExcludeNames(std::vector<std::string> names) { exclude_ = std::move(names); }
  const FieldMap& Fields() const { return fields_; }
  FieldMap& Fields() { return fields_; }
  // The field, or nullptr.
  const Field* GetField(std::string_view name) const;
  Field* GetField(std::string_view name);

  // Parses the request's query and body and maps every field not excluded; the
  // first error is returned unchanged and the remaining fields stay unparsed.
  base::Result<> ParseForm(const http::Request& r);
  base::Result<> ParseForm(const Form& form);
  // Validates every field not excluded; when all pass, copies their values into
  // the record.
  bool IsValid();

  const std::string& Tag() const { return tag_; }
  const std::string& Salt() const { return salt_; }

  // Binds one record field through the binder's table; used by New.
  template <class M>
  void Bind(const Binder& binder, std::string_view tag_value, M& member);

 private:
  bool Excluded(std::string_view name) const;

  std::string tag_;
  std::string salt_;
  std::vector<std::string> exclude_;
  FieldMap fields_;
};

// Builds the form over obj with the binder's mappers and input names: salt
// appended to every name before hashing, tag the key that names the fields. A
// bound field of a type without a mapper is a programming error and throws
// std::logic_error. The form keeps nothing of the binder.
template <class T>
Vezede New(T& obj, const Binder& binder, std::string salt = {}, std::string tag = "form") {
  static_assert(record::Described<T>, "a form binds a described record");
  Vezede v(std::move(salt), std::move(tag));
  record::ForEach(obj, [&](const auto& f, auto& member) {
    std::string_view value = f.TagValue(v.Tag());
    if (!f.HasTag(v.Tag()) && v.Tag() == "db") value = f.column;
    v.Bind(binder, value, member);
  });
  return v;
}

class NotEmptyValidator final : public Validator {
 public:
  NotEmptyValidator(std::string message, bool zero_check) : message_(std::move(message)), zero_check_(zero_check) {}
  bool IsValid(const Field& f) const override;
  std::string Error() const override { return message_; }

 private:
  std::string message_;
  bool zero_check_;
};

// Passes a non-empty text form; with checkZero also refuses "0".
ValidatorPtr NotEmpty(std::string message, bool checkZero = false);

namespace detail {
struct TagSpec {
  std::string name;
  bool strict = false;
};
TagSpec SplitTag(std::string_view tag_value);
[[noreturn]] void NoMapper(std::string_view field, const char* type);
}  // namespace detail

template <class M>
void Vezede::Bind(const Binder& binder, std::string_view tag_value, M& member) {
  if constexpr (std::is_pointer_v<M>) {
    if (member == nullptr) detail::NoMapper(tag_value, "null pointer");
    Bind(binder, tag_value, *member);
  } else {
    detail::TagSpec spec = detail::SplitTag(tag_value);
    if (spec.name.empty() || spec.name == "-") return;
    Mapper mapper = binder.Map(member);
    if (mapper == nullptr) detail::NoMapper(spec.name, typeid(M).name());
    Field f;
    f.Name = spec.name;
    f.HashName = binder.Hash(spec.name + salt_);
    f.Value = Value::Of<M>(member);
    f.mapper_ = mapper;
    f.strict_ = spec.strict;
    f.parent_ = [target = &member](const lib::vezede::Value& v) {
      if (const M* p = v.As<M>()) *target = *p;
    };
    fields_.insert_or_assign(f.Name, std::move(f));
  }
}

}  // namespace lib::vezede
