// Params records of the classifier service's methods. Each IsValid also bounds what outside
// input can grow and refuses NUL text, so nothing unchecked reaches a statement.
#pragma once

#include <cstddef>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "lib/paginator/paginator.h"
#include "lib/sql/sqltypes.h"
#include "platform/record/record.h"
#include "services/users_classifiers/types.h"

namespace services::users_classifiers::request {

// The limits count bytes, not characters, so multi-byte text reaches them sooner: 600 two-byte
// letters are 1200 bytes and are refused.
inline constexpr std::size_t kMaxNameBytes = 1000;
// The classifier dialog's own limit, kept here so that no other caller stores more.
inline constexpr std::size_t kMaxDescriptionBytes = 255;
// Shared by the classifier list, the item page and the option search, the three requests that
// carry a Query.
inline constexpr std::size_t kMaxQueryBytes = 1000;
// A serialised item form or element list.
inline constexpr std::size_t kMaxMetaBytes = std::size_t{1} << 20;
// Bounds how many ids one label look-up puts into its array parameter: 1000 pass, 1001 are
// refused.
inline constexpr std::size_t kMaxLabelValues = 1000;

// Ids are bigint columns: one above its range is refused, not wrapped.
inline constexpr std::uint64_t kMaxId = std::numeric_limits<std::int64_t>::max();

// Ids that must be given: each set and in range.
constexpr bool Given(std::same_as<std::uint64_t> auto... ids) { return ((ids != 0 && ids <= kMaxId) && ...); }
// Ids that may be 0: each in range.
constexpr bool InRange(std::same_as<std::uint64_t> auto... ids) { return ((ids <= kMaxId) && ...); }

// Text that may be stored: no NUL and at most max bytes.
constexpr bool Fits(std::string_view text, std::size_t max) {
  // Empty text passes, so a record that needs text tests empty() itself, as ApplyFields and
  // AddListItem do. The NUL test matters because PostgreSQL text cannot hold that character.
  return text.size() <= max && text.find('\0') == std::string_view::npos;
}

struct AddClassifierList {
  static constexpr std::string_view kTypeName = "request.AddClassifierList";

  std::uint64_t OrganizationID = 0;
  std::string Name;
  std::string Description;
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    // There is no classifier id to check: the database hands one out and the call answers it.
    return Given(OrganizationID, ChangerID) && Fits(Name, kMaxNameBytes) && Fits(Description, kMaxDescriptionBytes);
  }

  // Being a template, the field table is compiled only where something asks for it. The other
  // records follow the same pattern.
  template <class = void>
  static constexpr auto Fields() {
    using Self = AddClassifierList;
    // The Json letters belong to this record alone: c is the changer here but the classifier in
    // DeleteClassifier. The form tag carries a separate, longer name for the same field.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"),
                            TOLM_FIELD(Name).Json("n").With("form", "classifier_name"),
                            TOLM_FIELD(Description).Json("d").OmitEmpty().With("form", "classifier_description"),
                            TOLM_FIELD(ChangerID).Json("c"));
  }
};

// The update is handed both texts together. A Description left at its default goes to it as empty
// text, and nothing in the record marks it as unchanged.
struct UpdateClassifier {
  static constexpr std::string_view kTypeName = "request.UpdateClassifier";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ID = 0;
  std::string Name;
  std::string Description;
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    // ID 0 fails Given, so a record that names no classifier is invalid.
    return Given(OrganizationID, ID, ChangerID) && Fits(Name, kMaxNameBytes) && Fits(Description, kMaxDescriptionBytes);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateClassifier;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(ID).Json("i").Db("classifier_id"),
                            TOLM_FIELD(Name).Json("n").Db("classifier_name").With("form", "classifier_name"),
                            TOLM_FIELD(Description)
                                .Json("d")
                                .OmitEmpty()
                                .Db("classifier_description")
                                .With("form", "classifier_description"),
                            TOLM_FIELD(ChangerID).Json("c").Db("changer_id"));
  }
};

struct DeleteClassifier {
  static constexpr std::string_view kTypeName = "request.DeleteClassifier";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ClassifierID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return Given(OrganizationID, ClassifierID, ChangerID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteClassifier;
    // Here c is the classifier and r the changer, whereas c is the changer in AddClassifierList
    // and UpdateClassifier. Both are plain numbers, so a mix-up would still decode.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(ClassifierID).Json("c").Db("classifier_id"),
                            TOLM_FIELD(ChangerID).Json("r").Db("changer_id"));
  }
};

struct GetClassifier {
  static constexpr std::string_view kTypeName = "request.GetClassifier";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ID = 0;

  // Both ids are needed because the look-up is made by organisation and classifier together.
  bool IsValid() const { return Given(OrganizationID, ID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetClassifier;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ID).Json("i"));
  }
};

struct GetClassifiers {
  static constexpr std::string_view kTypeName = "request.GetClassifiers";

  std::uint64_t OrganizationID = 0;
  // Picks one side rather than widening the list: true answers just the deleted classifiers, false
  // just the others.
  bool IsDeleted = false;
  std::string Query;

  // An empty Query is valid and means no name filter.
  bool IsValid() const { return Given(OrganizationID) && Fits(Query, kMaxQueryBytes); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetClassifiers;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(IsDeleted).Json("d").OmitEmpty(),
                            TOLM_FIELD(Query).Json("q").OmitEmpty());
  }
};

// Adding an attribute; editing one takes the same record with FieldID the attribute's id.
struct AddClassifierField {
  static constexpr std::string_view kTypeName = "request.AddClassifierField";

  std::uint64_t OrganizationID = 0;
  // For an add this is the id of a field in the library; for an edit it is matched against
  // c_field_id, the id of the attribute itself.
  std::uint64_t FieldID = 0;
  // Not covered by IsValid. Attributes sort by this number, then by attribute id, so equal orders
  // are allowed and a negative one comes before 0.
  std::int16_t Order = 0;
  std::uint64_t ClassifierID = 0;
  std::uint64_t ChangerID = 0;
  // Whether the attribute is shown in lists. ApplyFields stores the opposite as the element's
  // Disabled flag, so false here ends as Disabled true.
  bool DisplayLabel = false;

  bool IsValid() const { return Given(ClassifierID, ChangerID, OrganizationID, FieldID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddClassifierField;
    // The classifier is ci and the changer u in this record, unlike the single letters used for
    // them elsewhere.
    return record::Describe(
        TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(FieldID).Json("f").With("form", "field_id"),
        TOLM_FIELD(Order).Json("r").With("form", "field_order"), TOLM_FIELD(ClassifierID).Json("ci"),
        TOLM_FIELD(ChangerID).Json("u"), TOLM_FIELD(DisplayLabel).Json("dl").With("form", "label_display"));
  }
};

// Shares data, checks and JSON keys with the add, yet is a distinct type, so the edit method has a
// signature of its own.
struct EditClassifierField : AddClassifierField {
  // Hides the inherited name; without it the record would report itself as
  // request.AddClassifierField.
  static constexpr std::string_view kTypeName = "request.EditClassifierField";
};

struct DeleteClassifierField {
  static constexpr std::string_view kTypeName = "request.DeleteClassifierField";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ClassifierID = 0;
  std::uint64_t ID = 0;  // the attribute id
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return Given(OrganizationID, ClassifierID, ID, ChangerID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteClassifierField;
    // The Db name field_id labels the attribute id here, not the library field id that
    // GetClassifierFieldsIDs reads from a column of the same name.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(ClassifierID).Json("c").Db("classifier_id"),
                            TOLM_FIELD(ID).Json("i").Db("field_id"), TOLM_FIELD(ChangerID).Json("r").Db("changer_id"));
  }
};

struct GetClassifierField {
  static constexpr std::string_view kTypeName = "request.GetClassifierField";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ClassifierID = 0;
  std::uint64_t ID = 0;  // the attribute id

  bool IsValid() const { return Given(OrganizationID, ClassifierID, ID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetClassifierField;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ClassifierID).Json("c"),
                            TOLM_FIELD(ID).Json("i"));
  }
};

// Also the request of GetClassifierFieldsIDs, GetClassifierFieldsDisabled and GetFormElements.
struct GetClassifierFields {
  static constexpr std::string_view kTypeName = "request.GetClassifierFields";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ClassifierID = 0;

  bool IsValid() const { return Given(OrganizationID, ClassifierID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetClassifierFields;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ClassifierID).Json("c"));
  }
};

// Same data under another type; the server takes it for both GetClassifierFieldsIDs and
// GetClassifierFieldsDisabled.
struct GetClassifierFieldsIDs : GetClassifierFields {
  static constexpr std::string_view kTypeName = "request.GetClassifierFieldsIDs";
};

// Fields and IsValid are inherited, so its JSON has the same two keys, o and c.
struct GetFormElements : GetClassifierFields {
  static constexpr std::string_view kTypeName = "request.GetFormElements";
};

struct ApplyFields {
  static constexpr std::string_view kTypeName = "request.ApplyFields";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ClassifierID = 0;
  // The server parses this, reorders and renumbers the elements and stores its own serialisation,
  // so the text sent is not stored as it stands.
  std::string ElementsMeta;  // JSON text of a list of elements
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    // Empty text is no JSON document and is refused here; an empty list has to be sent as "[]",
    // which passes.
    return Given(OrganizationID, ClassifierID, ChangerID) && !ElementsMeta.empty() && Fits(ElementsMeta, kMaxMetaBytes);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ApplyFields;
    // In this record i is the classifier and c the changer.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(ClassifierID).Json("i").Db("classifier_id"),
                            TOLM_FIELD(ElementsMeta).Json("m").Db("elements_meta"),
                            TOLM_FIELD(ChangerID).Json("c").Db("changer_id"));
  }
};

// Adding an item; updating one takes the same record with ID the row to replace.
struct AddListItem {
  static constexpr std::string_view kTypeName = "request.AddListItem";

  // Stays 0 for an add and is left out of this record's IsValid; UpdateListItem is where it must
  // be given.
  std::uint64_t ID = 0;
  // The item's serialised form, from which ItemLabel later builds the label shown in options.
  std::string ViewMeta;
  // The text that searches match: the queries compare its lower-cased form with the search
  // pattern, not ViewMeta.
  std::string TsString;
  std::uint64_t OrganizationID = 0;
  std::uint64_t ClassifierID = 0;
  std::uint64_t ChangerID = 0;

  // ViewMeta must hold something, while TsString may be empty. Each has its own limit of 1048576
  // bytes, so a record can carry about twice that.
  bool IsValid() const {
    return Given(ClassifierID, ChangerID, OrganizationID) && !ViewMeta.empty() && Fits(ViewMeta, kMaxMetaBytes) &&
           Fits(TsString, kMaxMetaBytes);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddListItem;
    // Two-letter keys keep the organisation (oi), classifier (ci) and changer (ca) apart from the
    // item's own i.
    return record::Describe(TOLM_FIELD(ID).Json("i").Db("item_id"), TOLM_FIELD(ViewMeta).Json("m").Db("item_view_meta"),
                            TOLM_FIELD(TsString).Json("t").Db("item_ts_string"),
                            TOLM_FIELD(OrganizationID).Json("oi").Db("organization_id"),
                            TOLM_FIELD(ClassifierID).Json("ci").Db("classifier_id"),
                            TOLM_FIELD(ChangerID).Json("ca").Db("changer_id"));
  }
};

struct UpdateListItem : AddListItem {
  static constexpr std::string_view kTypeName = "request.UpdateListItem";

  // Hides the base check and does not override it, as nothing here is virtual: called through an
  // AddListItem reference, IsValid would accept ID 0.
  bool IsValid() const { return Given(ID) && AddListItem::IsValid(); }
};

struct DeleteListItem {
  static constexpr std::string_view kTypeName = "request.DeleteListItem";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ClassifierID = 0;
  // The id of one row, that is of one version of an item, not an id shared by its versions.
  std::uint64_t ID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return Given(OrganizationID, ClassifierID, ID, ChangerID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteListItem;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(ClassifierID).Json("c").Db("classifier_id"),
                            TOLM_FIELD(ID).Json("i").Db("item_id"), TOLM_FIELD(ChangerID).Json("r").Db("changer_id"));
  }
};

struct GetListItem {
  static constexpr std::string_view kTypeName = "request.GetListItem";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ClassifierID = 0;
  // A row id, as in DeleteListItem, though named differently there; the JSON key is i in both.
  std::uint64_t ItemID = 0;

  bool IsValid() const { return Given(OrganizationID, ClassifierID, ItemID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetListItem;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ClassifierID).Json("c"),
                            TOLM_FIELD(ItemID).Json("i"));
  }
};

struct ListItemsPaginator {
  static constexpr std::string_view kTypeName = "request.ListItemsPaginator";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ClassifierID = 0;
  std::string Query;
  // The server takes LIMIT and OFFSET from this. The member has the name of its type, hence the
  // qualified type in the declaration.
  lib::paginator::Limiter Limiter;

  bool IsValid() const {
    // The paging is checked by the limiter's own rule, the rest by the rules of this header.
    return Limiter.IsValid() && Given(OrganizationID, ClassifierID) && Fits(Query, kMaxQueryBytes);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListItemsPaginator;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ClassifierID).Json("c"),
                            TOLM_FIELD(Query).Json("q").OmitEmpty(), TOLM_FIELD(Limiter).Json("l"));
  }
};

// Carries neither a query nor paging: the answer holds the visible items of the classifier in one
// piece.
struct GetAllItems {
  static constexpr std::string_view kTypeName = "request.GetAllItems";

  std::uint64_t ClassifierID = 0;

  bool IsValid() const { return Given(ClassifierID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetAllItems;
    return record::Describe(TOLM_FIELD(ClassifierID).Json("c"));
  }
};

struct GetLabels {
  static constexpr std::string_view kTypeName = "request.GetLabels";

  std::uint64_t ClassifierID = 0;
  // Range-checked but not used to narrow the look-up, since a row id already fixes the version.
  std::uint64_t VersionID = 0;
  lib::sql::SliceUint Values;  // item row ids

  bool IsValid() const {
    // The size is tested before the loop, so an oversized list is refused without walking it. An
    // empty list is valid and answers no labels.
    if (!Given(ClassifierID) || !InRange(VersionID) || Values.Size() > kMaxLabelValues) return false;
    // Ids are held to the bigint range, but 0 passes, unlike the classifier id above.
    for (std::uint64_t id : Values.Items())
      if (!InRange(id)) return false;
    return true;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetLabels;
    return record::Describe(TOLM_FIELD(ClassifierID).Json("c"), TOLM_FIELD(VersionID).Json("v"),
                            TOLM_FIELD(Values).Json("vs"));
  }
};

struct GetXHROption {
  static constexpr std::string_view kTypeName = "request.GetXHROption";

  std::uint64_t ClassifierID = 0;
  std::uint64_t VersionID = 0;  // 0: the newest row of each item
  std::string Query;
  std::uint64_t ItemID = 0;  // the row already chosen, offered whatever its version
  // When set, only a classifier of this organisation answers; the option search of the pages
  // sends the signed-in user's.
  std::uint64_t OrganizationID = 0;

  bool IsValid() const {
    // Just the classifier is mandatory. In the other ids 0 has a meaning: newest rows, no row
    // chosen yet, no organisation check.
    return Given(ClassifierID) && InRange(VersionID, ItemID, OrganizationID) && Fits(Query, kMaxQueryBytes);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetXHROption;
    // Query, ItemID and OrganizationID are marked to be left out when empty; VersionID is not, so
    // v is written even when it is 0.
    return record::Describe(TOLM_FIELD(ClassifierID).Json("c"), TOLM_FIELD(VersionID).Json("v"),
                            TOLM_FIELD(Query).Json("q").OmitEmpty(), TOLM_FIELD(ItemID).Json("i").OmitEmpty(),
                            TOLM_FIELD(OrganizationID).Json("o").OmitEmpty());
  }
};

struct DirectLoader {
  static constexpr std::string_view kTypeName = "request.DirectLoader";

  std::uint64_t ClassifierID = 0;
  // As in GetXHROption, 0 asks for the open rows instead of those of a given version.
  std::uint64_t VersionID = 0;

  // Unlike the option search there is no text or limit to check.
  bool IsValid() const { return Given(ClassifierID) && InRange(VersionID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DirectLoader;
    return record::Describe(TOLM_FIELD(ClassifierID).Json("c"), TOLM_FIELD(VersionID).Json("v"));
  }
};

}  // namespace services::users_classifiers::request
