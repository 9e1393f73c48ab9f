// A field of an organisation's field library, the same field as placed on one
// form, and as the library's mapping answers it with its classifier version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "platform/record/record.h"
#include "services/elements/types/tags.h"
#include "platform/record/json.h"

namespace services::elements::types {

struct Field {
  std::uint64_t ID = 0;
  lib::procedure::meta::element::Type Type = 0;  // 1000 for a field backed by a list classifier
  std::string Name;  // the alias: 20 characters from 0-9, a-z, A-Z, the key of its form values
  std::string Label;
  std::string Description;
  std::string Placeholder;
  std::string DefaultValue;
  types::Tags Tags;
  std::uint64_t Reference = 0;  // kind 1000: the user list classifier
  bool IsSystem = false;        // required in the context the request names; never written

  // One of the tags is exactly "static_select".
  bool UseDirectLoader() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Field;
    return record::Describe(
        TOLM_FIELD(ID).Json("i").OmitEmpty().Db("field_id"), TOLM_FIELD(Type).Json("t").Db("field_type"),
        TOLM_FIELD(Name).Json("n").Db("field_name"),
        TOLM_FIELD(Label).Json("l").Db("field_label").With("form", "field_label"),
        TOLM_FIELD(Description).Json("d").Db("field_description").With("form", "field_description"),
        TOLM_FIELD(Placeholder).Json("p").Db("field_placeholder").With("form", "field_placeholder"),
        TOLM_FIELD(DefaultValue).Json("v").Db("field_default_value").With("form", "field_default_value"),
        TOLM_FIELD(Tags).Json("tg").Db("field_tags").With("form", "field_tags"),
        TOLM_FIELD(Reference).Json("r").OmitEmpty().Db("field_reference"),
        TOLM_FIELD(IsSystem).Json("s").OmitEmpty().Db("is_required"));
  }
};
TOLM_RECORD_JSON(Field);

// A library field as placed on one form: the field's own members and keys first.
struct ProcField : Field {
  std::int16_t Order = 0;
  std::vector<std::string> Value;
  bool Disabled = false;  // shown read-only
  std::string Group;      // decimal id of the form group; anything else means none
  bool Required = false;
  bool Hidden = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ProcField;
    return record::Join(Field::Fields(),
                        record::Describe(TOLM_FIELD(Order).Json("o"), TOLM_FIELD(Value).Json("vv").NullEmpty(),
                                         TOLM_FIELD(Disabled).Json("di"), TOLM_FIELD(Group).Json("g"),
                                         TOLM_FIELD(Required).Json("fr"), TOLM_FIELD(Hidden).Json("h").OmitEmpty()));
  }
};
TOLM_RECORD_JSON(ProcField);

// What the library's mapping answers: the field and the version of the user
// classifier a kind-1000 field shows.
struct MapField : Field {
  std::uint64_t VersionID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MapField;
    return record::Join(Field::Fields(), record::Describe(TOLM_FIELD(VersionID).Db("version_id")));
  }
};

}  // namespace services::elements::types
