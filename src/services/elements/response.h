// Answers of the field-library service.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"
#include "services/elements/types/field.h"

namespace services::elements::response {

struct FieldAsOption {
  std::uint64_t ID = 0;
  std::string Label;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FieldAsOption;
    return record::Describe(TOLM_FIELD(ID).Json("i").Db("field_id"), TOLM_FIELD(Label).Json("l").Db("field_label"),
                            TOLM_FIELD(Name).Json("n").Db("field_name"));
  }
};

// A kind that may be chosen for a new field: a system kind (reference 0) or kind 1000 with
// the list classifier it shows.
struct Option {
  lib::procedure::meta::element::Type Type = 0;
  std::uint64_t Reference = 0;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Option;
    return record::Describe(TOLM_FIELD(Type).Json("t").Db("field_type"),
                            TOLM_FIELD(Reference).Json("r").OmitEmpty().Db("field_reference"),
                            TOLM_FIELD(Label).Json("l").Db("field_label"));
  }
};

struct OptionsGroup {
  std::vector<Option> System;
  std::vector<Option> Users;

  // The kind a new field of this reference gets: a system kind below 1000, kind 1000 for one
  // of the list classifiers offered; 0 for anything not offered.
  lib::procedure::meta::element::Type GetTypeByReference(std::uint64_t reference) const;
  static bool IsUserType(lib::procedure::meta::element::Type kind) { return kind > 999; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = OptionsGroup;
    return record::Describe(TOLM_FIELD(System).Json("s"), TOLM_FIELD(Users).Json("u"));
  }
};

// The system kinds offered for new fields, in kind order, without user classifiers.
OptionsGroup NewOptionsGroup();

struct Field : types::Field {
  std::string ClassifierName;  // of the classifier the reference names

  template <class = void>
  static constexpr auto Fields() {
    using Self = Field;
    return record::Join(types::Field::Fields(), record::Describe(TOLM_FIELD(ClassifierName).Json("cn").OmitEmpty()));
  }
};

// A page of fields; a JSON array, also read from a column holding one.
struct Fields {
  static constexpr std::string_view kTypeName = "response.Fields";
  std::vector<Field> Items;

  // NULL fails with "Incompatible type for Fields".
  base::Result<> Scan(std::optional<std::string_view> source);
};

void JsonEncode(::json::Writer& w, const Fields& v);
base::Result<> JsonDecode(const nlohmann::json& j, Fields& v);

struct FieldsPaginator {
  std::uint64_t Total = 0;
  response::Fields List;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FieldsPaginator;
    return record::Describe(TOLM_FIELD(Total).Json("t").Db("total"), TOLM_FIELD(List).Json("f").Db("fields"));
  }
};

// What SaveForm answers for one field; the keys are the member names.
struct SavedField {
  std::string Value;  // the first value; "[3,7]" for a list-classifier field with several
  bool Valid = false;
  lib::procedure::meta::element::Element Element;
  std::vector<std::string> Label;  // display labels; null when none
  nlohmann::json Info;             // the loader's information, a counteragent or an item's values

  template <class = void>
  static constexpr auto Fields() {
    using Self = SavedField;
    return record::Describe(TOLM_FIELD(Value).Json("Value"), TOLM_FIELD(Valid).Json("Valid"),
                            TOLM_FIELD(Element).Json("Element"), TOLM_FIELD(Label).Json("Label").NullEmpty(),
                            TOLM_FIELD(Info).Json("Info"));
  }
};

}  // namespace services::elements::response
