// Records of the user list classifiers: a classifier, one of its attributes and one stored
// row of an item.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/procedure/meta/element/element.h"
#include "platform/record/record.h"

namespace services::users_classifiers::types {

// Every list classifier has this type; the field library offers only these as field kinds.
inline constexpr std::string_view kListType = "list";

struct Classifier {
  static constexpr std::string_view kTypeName = "types.Classifier";

  std::uint64_t ID = 0;
  std::string Name;
  std::string Description;
  std::string Type;
  std::uint64_t Version = 0;  // no method fills it
  bool CanEditFields = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Classifier;
    return record::Describe(
        TOLM_FIELD(ID).Json("i").Db("classifier_id"), TOLM_FIELD(Name).Json("n").Db("classifier_name"),
        TOLM_FIELD(Description).Json("d").OmitEmpty().Db("classifier_description"),
        TOLM_FIELD(Type).Json("t").Db("classifier_type"), TOLM_FIELD(Version).Json("v").OmitEmpty().Db("version_id"),
        TOLM_FIELD(CanEditFields).Json("e").OmitEmpty().Db("can_edit_fields"));
  }
};

// One attribute: a library field of the organisation with its position and whether its
// value is part of an item's label.
struct Field {
  static constexpr std::string_view kTypeName = "types.Field";

  std::uint64_t ID = 0;  // the attribute's own id, not the library field's
  lib::procedure::meta::element::Type Type = 0;
  std::string TypeName;  // the kind's label, filled by the service
  std::uint64_t Reference = 0;
  std::uint64_t VersionID = 0;
  std::string Name;
  std::string Label;
  std::string Description;
  std::string Placeholder;
  std::string DefaultValue;
  std::int16_t Order = 0;
  bool DisplayLabel = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Field;
    return record::Describe(TOLM_FIELD(ID).Json("i").Db("field_id"), TOLM_FIELD(Type).Json("t").Db("field_type"),
                            TOLM_FIELD(TypeName).Json("tn"),
                            TOLM_FIELD(Reference).Json("r").OmitEmpty().Db("field_reference"),
                            TOLM_FIELD(VersionID).Json("x").OmitEmpty().Db("version_id"),
                            TOLM_FIELD(Name).Json("n").Db("field_name"), TOLM_FIELD(Label).Json("l").Db("field_label"),
                            TOLM_FIELD(Description).Json("d").OmitEmpty().Db("field_description"),
                            TOLM_FIELD(Placeholder).Json("p").OmitEmpty().Db("field_placeholder"),
                            TOLM_FIELD(DefaultValue).Json("v").OmitEmpty().Db("field_default_value"),
                            TOLM_FIELD(Order).Json("o").Db("field_order").With("form", "field_order"),
                            TOLM_FIELD(DisplayLabel).Json("dn").Db("display_label").With("form", "label_display"));
  }
};

// One stored row of an item: every version of an item has a row of its own.
struct Item {
  static constexpr std::string_view kTypeName = "types.Item";

  std::uint64_t ID = 0;
  std::string ViewMeta;  // the item's form serialised with its values
  std::string TsString;  // its search text

  template <class = void>
  static constexpr auto Fields() {
    using Self = Item;
    return record::Describe(TOLM_FIELD(ID).Json("i").Db("item_id"), TOLM_FIELD(ViewMeta).Json("m").Db("item_view_meta"),
                            TOLM_FIELD(TsString).Json("t").Db("item_ts_string"));
  }
};

}  // namespace services::users_classifiers::types
