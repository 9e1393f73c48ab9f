// Parameters of the field-library service.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <map>
#include <optional>

#include "lib/paginator/paginator.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/values.h"
#include "lib/auth/user.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"
#include "services/elements/types/field.h"

namespace services::elements::request {

// The most fields, ids, aliases or value rows one call names.
inline constexpr std::size_t kMaxBatch = 1000;
// The longest caption, help text, hint or default value, in bytes.
inline constexpr std::size_t kMaxText = 4096;
// The longest tag text, search text, alias or context name taken, in bytes.
inline constexpr std::size_t kMaxTags = 1024;
inline constexpr std::size_t kMaxQuery = 256;
// One limit for aliases, tags and context names alike. The aliases drawn by RandomAliases are 20
// characters long and so stay within it.
inline constexpr std::size_t kMaxName = 64;
// The most tags a field or a tag search carries.
inline constexpr std::size_t kMaxTagCount = 64;

// Ids are bigint columns: a larger number names nothing and must not wrap.
constexpr bool FitsBigint(std::uint64_t id) {
  // The bound is 2^63 - 1: 9223372036854775807 passes and 9223372036854775808 fails. Zero passes
  // too, so a request that needs an id tests for zero separately.
  return id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// The members a caller writes: bounded, and a tag list that stays small.
bool IsValidContent(const types::Field& f);

// The members of the new field come from the base. An ID the caller sends along is neither checked
// here nor read by Server::AddField, which also draws the alias itself.
struct AddField : types::Field {
  static constexpr std::string_view kTypeName = "request.AddField";
  std::uint64_t OrganizationID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    // Only presence, range and text size are tested. Whether Type is offered and fits Reference is
    // decided in Server::AddField, which needs the database for it. Reference may be 0, as it is
    // for the system kinds.
    return OrganizationID != 0 && ChangerID != 0 && Type != 0 && !Label.empty() && FitsBigint(OrganizationID) &&
           FitsBigint(ChangerID) && FitsBigint(Type) && FitsBigint(Reference) && IsValidContent(*this);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddField;
    // The two keys are added to those of types::Field, so neither o nor c may be in use there.
    return record::Join(types::Field::Fields(),
                        record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                                         TOLM_FIELD(ChangerID).Json("c").Db("changer_id")));
  }
};

// Server::UpdateField passes on the id, the texts, the tags, the organisation and the changer. A
// Type or Reference sent here is dropped, which is why IsValid does not look at them.
struct UpdateField : types::Field {
  static constexpr std::string_view kTypeName = "request.UpdateField";
  std::uint64_t OrganizationID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    // The caption is the one text that may not be empty; the description, hint, default value and
    // tags are only bounded.
    return OrganizationID != 0 && ChangerID != 0 && ID != 0 && !Label.empty() && FitsBigint(OrganizationID) &&
           FitsBigint(ChangerID) && FitsBigint(ID) && IsValidContent(*this);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateField;
    return record::Join(types::Field::Fields(),
                        record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                                         TOLM_FIELD(ChangerID).Json("c").Db("changer_id")));
  }
};

struct DeleteField {
  static constexpr std::string_view kTypeName = "request.DeleteField";
  std::uint64_t ID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    // The organisation and the changer are as necessary as the id, since the database function
    // receives all three.
    return ID != 0 && OrganizationID != 0 && ChangerID != 0 && FitsBigint(ID) && FitsBigint(OrganizationID) &&
           FitsBigint(ChangerID);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteField;
    return record::Describe(TOLM_FIELD(ID).Json("i"), TOLM_FIELD(OrganizationID).Json("o"),
                            TOLM_FIELD(ChangerID).Json("c"));
  }
};

// RequiredIn names the context ("contract", "demand") whose required marks are answered.
struct GetField {
  static constexpr std::string_view kTypeName = "request.GetField";
  std::uint64_t ID = 0;
  std::uint64_t OrganizationID = 0;
  std::string RequiredIn;

  bool IsValid() const {
    // RequiredIn is optional: only its length is bounded, and the field is answered whether or not
    // a required mark exists for it.
    return ID != 0 && OrganizationID != 0 && FitsBigint(ID) && FitsBigint(OrganizationID) &&
           RequiredIn.size() <= kMaxName;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetField;
    return record::Describe(TOLM_FIELD(ID).Json("i"), TOLM_FIELD(OrganizationID).Json("o"),
                            TOLM_FIELD(RequiredIn).Json("r"));
  }
};

struct GetFieldByAlias {
  static constexpr std::string_view kTypeName = "request.GetFieldByAlias";
  std::string Alias;
  std::uint64_t OrganizationID = 0;
  std::string RequiredIn;

  bool IsValid() const {
    return !Alias.empty() && Alias.size() <= kMaxName && OrganizationID != 0 && FitsBigint(OrganizationID) &&
           RequiredIn.size() <= kMaxName;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetFieldByAlias;
    // The alias travels under i, the key GetField uses for a numeric id. Both requests have the
    // same three keys, so only the method called tells which type i must have.
    return record::Describe(TOLM_FIELD(Alias).Json("i"), TOLM_FIELD(OrganizationID).Json("o"),
                            TOLM_FIELD(RequiredIn).Json("r"));
  }
};

// Shared by two methods: GetFiledsByTags uses RequiredIn for the required marks, while
// GetFiledsByTagsAsOptions ignores it.
struct GetFiledsByTags {
  static constexpr std::string_view kTypeName = "request.GetFiledsByTags";
  std::uint64_t OrganizationID = 0;
  std::vector<std::string> Tags;
  std::string RequiredIn;

  bool IsValid() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetFiledsByTags;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(Tags).Json("t").NullEmpty(),
                            TOLM_FIELD(RequiredIn).Json("r"));
  }
};

// The organisation id alone: on the wire the params are the bare number.
struct GetOrganizationFieldsTags {
  static constexpr std::string_view kTypeName = "request.GetOrganizationFieldsTags";
  std::uint64_t OrganizationID = 0;

  bool IsValid() const { return OrganizationID != 0 && FitsBigint(OrganizationID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetOrganizationFieldsTags;
    return record::Describe(TOLM_FIELD(OrganizationID));
  }
};

// Encoder and decoder must stay a pair: the id 42 is written as 42, not as an object with a key,
// and the decoder refuses an object. A member added to the struct would not travel until both are
// changed.
inline void JsonEncode(::json::Writer& w, const GetOrganizationFieldsTags& p) { w.Uint(p.OrganizationID); }
base::Result<> JsonDecode(const nlohmann::json& j, GetOrganizationFieldsTags& p);

struct GetFieldsPaginator {
  static constexpr std::string_view kTypeName = "request.GetFieldsPaginator";
  std::uint64_t OrganizationID = 0;
  // Chooses one side, not both: false lists the live fields, true the deleted ones alone.
  bool IsDeleted = false;
  std::string Query;
  lib::paginator::Limiter Limiter;

  bool IsValid() const {
    // The limiter checks itself here because Server::GetFieldsPaginator binds its limit and offset
    // into the statement without a further test.
    return OrganizationID != 0 && FitsBigint(OrganizationID) && Limiter.IsValid() && Query.size() <= kMaxQuery;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetFieldsPaginator;
    // d and q are left out when false or empty, so a request for the plain list carries just o and
    // l.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(IsDeleted).Json("d").OmitEmpty(),
                            TOLM_FIELD(Query).Json("q").OmitEmpty(), TOLM_FIELD(Limiter).Json("l"));
  }
};

// Params of GetFieldsAsOptions and GetOptionsGroup.
struct Organization {
  // Has the same content as GetOrganizationFieldsTags but another wire form: here the id 42
  // travels in an object under the key o, there as the bare number.
  static constexpr std::string_view kTypeName = "request.Organization";
  std::uint64_t OrganizationID = 0;

  bool IsValid() const { return OrganizationID != 0 && FitsBigint(OrganizationID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Organization;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"));
  }
};

// Fields by id, or by alias with one id per alias (0 where the id is not known): the answer
// must hold one element for every id.
struct MapFields {
  // For the aliases "a" and "b", where only the id of "b" is known to be 7, a caller sends IDs {0,
  // 7} and Names {"a", "b"}. In a lookup by name the ids are counted, not matched, so their order
  // and values do not affect which fields are found.
  static constexpr std::string_view kTypeName = "request.MapFields";
  std::uint64_t OrganizationID = 0;
  std::vector<std::uint64_t> IDs;
  std::vector<std::string> Names;

  bool IsValid() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MapFields;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(IDs).Json("f").NullEmpty(),
                            TOLM_FIELD(Names).Json("n").NullEmpty());
  }
};

// The placed fields of one form: present, at most kMaxBatch, each named by a valid alias.
bool IsValidPlacement(const std::vector<types::ProcField>& fields);
// The acting user, when sent, works in the request's organisation.
bool IsValidUser(const std::optional<lib::auth::User>& user, std::uint64_t organization_id);

using Groups = std::map<std::string, lib::procedure::meta::form::Group, std::less<>>;

// Params of RenderForm and RenderView; RenderForm needs the user.
struct RenderFields {
  static constexpr std::string_view kTypeName = "request.RenderFields";
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  // The underscore is needed because a class cannot have a data member and a member function both
  // called Fields. The description below gives it the plain name again through record::F, which is
  // why TOLM_FIELD is not used for it.
  std::vector<types::ProcField> Fields_;
  lib::procedure::EntityValues Values;
  // The type is qualified because the member has the same name; an unqualified Groups would change
  // its meaning within the class, which C++ does not allow.
  request::Groups Groups;
  lib::procedure::meta::element::OptionsLoaderContext Context;
  // Optional because RenderView takes this record too, so IsValid cannot demand a user on behalf
  // of RenderForm. A user that is sent must still match OrganizationID.
  std::optional<lib::auth::User> User;
  bool CheckIfValid = false;
  std::string CheckEisSchema;  // the portal message whose required fields are marked
  std::uint64_t TemplateId = 0;
  std::string EisSchemaNode;

  bool IsValid() const {
    // SubdivisionID and TemplateId may be 0, as only their range is tested. Values and Groups may
    // be empty and are limited by number of entries, whereas an empty Fields_ makes the request
    // invalid.
    return OrganizationID != 0 && FitsBigint(OrganizationID) && FitsBigint(SubdivisionID) && FitsBigint(TemplateId) &&
           IsValidPlacement(Fields_) && Values.size() <= kMaxBatch && Groups.size() <= kMaxBatch &&
           IsValidUser(User, OrganizationID) && CheckEisSchema.size() <= kMaxName && EisSchemaNode.size() <= kMaxName;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = RenderFields;
    return record::Describe(
        TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"),
        record::F("Fields", &Self::Fields_).Json("i"), TOLM_FIELD(Values).Json("v"), TOLM_FIELD(Groups).Json("g"),
        TOLM_FIELD(Context).Json("c"), TOLM_FIELD(User).Json("u").OmitEmpty(),
        TOLM_FIELD(CheckIfValid).Json("cv").OmitEmpty(), TOLM_FIELD(CheckEisSchema).Json("es").OmitEmpty(),
        TOLM_FIELD(TemplateId).Json("t").OmitEmpty(), TOLM_FIELD(EisSchemaNode).Json("en").OmitEmpty());
  }
};

// One extra text column of a table: the value under N, captioned L.
struct Wtc {
  std::string N;
  std::string L;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Wtc;
    return record::Describe(TOLM_FIELD(N).Json("N"), TOLM_FIELD(L).Json("L"));
  }
};

// Carries a list of value sets where RenderFields has a single one, and the same Fields_ apply to
// each of them. It has no user and no loader context.
struct RenderTable {
  static constexpr std::string_view kTypeName = "request.RenderTable";
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::vector<types::ProcField> Fields_;
  std::vector<lib::procedure::EntityValues> Values;
  std::string WithActions;  // the key of the value that fills the actions column
  std::vector<Wtc> WithTextColumns;
  request::Groups Groups;

  bool IsValid() const {
    // Each list is bounded by itself: 1000 fields with 1000 rows pass, which makes up to a million
    // cells. An empty Values passes, an empty Fields_ does not.
    return OrganizationID != 0 && FitsBigint(OrganizationID) && FitsBigint(SubdivisionID) &&
           IsValidPlacement(Fields_) && Values.size() <= kMaxBatch && WithTextColumns.size() <= kMaxBatch &&
           Groups.size() <= kMaxBatch && WithActions.size() <= kMaxName;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = RenderTable;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"),
                            record::F("Fields", &Self::Fields_).Json("i"), TOLM_FIELD(Values).Json("v"),
                            TOLM_FIELD(WithActions).Json("wa").OmitEmpty(),
                            TOLM_FIELD(WithTextColumns).Json("tc").OmitEmpty(),
                            TOLM_FIELD(Groups).Json("g").OmitEmpty());
  }
};

// One field as the field designer previews it: only the alias of the element is read.
struct RenderElement {
  static constexpr std::string_view kTypeName = "request.RenderElement";
  std::optional<lib::auth::User> User;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::optional<lib::procedure::meta::element::Element> Element;
  lib::procedure::MetaValue Values;

  bool IsValid() const {
    // The order of the tests matters: has_value() has to come before Element->Name, because
    // reading an empty optional is undefined behaviour. The name is held to the same limit as a
    // placed alias, and nothing else in the element is tested.
    return OrganizationID != 0 && FitsBigint(OrganizationID) && FitsBigint(SubdivisionID) && Element.has_value() &&
           !Element->Name.empty() && Element->Name.size() <= kMaxName && IsValidUser(User, OrganizationID);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = RenderElement;
    return record::Describe(TOLM_FIELD(User).Json("u").OmitEmpty(), TOLM_FIELD(OrganizationID).Json("o"),
                            TOLM_FIELD(SubdivisionID).Json("s"), TOLM_FIELD(Element).Json("i"),
                            TOLM_FIELD(Values).Json("v"));
  }
};

// Params of SaveForm: the posted form, a map from input name to a text or a list of texts.
struct SaveFields {
  static constexpr std::string_view kTypeName = "request.SaveFields";
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::vector<types::ProcField> Fields_;
  // Kept as raw JSON because one input may post a text and another a list of texts. IsValid limits
  // the number of inputs to 1000 and does not look at the values, so code that reads one has to
  // test its type first.
  std::map<std::string, nlohmann::json> Data;
  lib::procedure::meta::element::OptionsLoaderContext Context;
  std::optional<lib::auth::User> User;

  bool IsValid() const {
    // User may be absent and Data may be empty, but at least one placed field is required.
    return OrganizationID != 0 && FitsBigint(OrganizationID) && FitsBigint(SubdivisionID) &&
           IsValidPlacement(Fields_) && Data.size() <= kMaxBatch && IsValidUser(User, OrganizationID);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveFields;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"),
                            record::F("Fields", &Self::Fields_).Json("i"), TOLM_FIELD(Data).Json("p"),
                            TOLM_FIELD(Context).Json("c"), TOLM_FIELD(User).Json("u").OmitEmpty());
  }
};

}  // namespace services::elements::request
