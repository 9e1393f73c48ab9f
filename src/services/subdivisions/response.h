// Answers of the subdivisions service.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"
#include "services/subdivisions/types.h"

namespace services::subdivisions::response {

// A unit as a picker entry.
struct Option {
  std::uint64_t SubdivisionID = 0;
  std::string Name;
  std::uint8_t Level = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Option;
    return record::Describe(TOLM_FIELD(SubdivisionID).Json("i").Db("subdivision_id"),
                            TOLM_FIELD(Name).Json("n").Db("subdivision_name"), TOLM_FIELD(Level).Json("l").Db("level"));
  }
};

// One live unit with its registration codes. Every key is always sent.
struct Info {
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string TypeName;
  std::string Type;
  std::string Name;
  std::string FullName;
  bool IsHead = false;
  std::uint64_t ShefID = 0;
  std::int64_t LegalFormID = 0;
  std::int64_t SmallMediumBusinessesID = 0;
  std::int64_t ConfigurationPropertyID = 0;
  std::string INN;
  std::string KPP;
  std::string OGRN;
  std::string IKO;
  std::string BridgeToken;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Info;
    return record::Describe(
        TOLM_FIELD(OrganizationID).Json("q").Db("organization_id"),
        TOLM_FIELD(SubdivisionID).Json("w").Db("subdivision_id"), TOLM_FIELD(TypeName).Json("e").Db("type_name"),
        TOLM_FIELD(Type).Json("r").Db("subdivision_type"), TOLM_FIELD(Name).Json("t").Db("subdivision_name"),
        TOLM_FIELD(FullName).Json("y").Db("subdivision_full_name"), TOLM_FIELD(IsHead).Json("u").Db("is_head"),
        TOLM_FIELD(ShefID).Json("i").Db("shef_id"), TOLM_FIELD(LegalFormID).Json("o").Db("legal_form_id"),
        TOLM_FIELD(SmallMediumBusinessesID).Json("p").Db("small_medium_businesses_id"),
        TOLM_FIELD(ConfigurationPropertyID).Json("a").Db("configuration_property_id"),
        TOLM_FIELD(INN).Json("s").Db("code_inn"), TOLM_FIELD(KPP).Json("d").Db("code_kpp"),
        TOLM_FIELD(OGRN).Json("f").Db("code_ogrn"), TOLM_FIELD(IKO).Json("ik").Db("code_iko"),
        TOLM_FIELD(BridgeToken).Json("bt").Db("bridge_token"));
  }
};

// A user row of the user lists and of the form lists (which carry the id and the names only).
struct User {
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string SubdivisionName;
  std::string Email;
  bool EmailIsConfirmed = false;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::string UserJobTitle;
  std::string UserPhone;
  bool IsAdmin = false;
  bool IsBlocked = false;
  bool IsDeleted = false;
  bool IsShef = false;  // heads the own unit

  template <class = void>
  static constexpr auto Fields() {
    using Self = User;
    return record::Describe(TOLM_FIELD(UserID).Json("u").Db("user_id"),
                            TOLM_FIELD(OrganizationID).Json("o").OmitEmpty().Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("s").OmitEmpty().Db("subdivision_id"),
                            TOLM_FIELD(SubdivisionName).Json("sn").OmitEmpty().Db("subdivision_name"),
                            TOLM_FIELD(Email).Json("e").OmitEmpty().Db("user_email"),
                            TOLM_FIELD(EmailIsConfirmed).Json("c").OmitEmpty().Db("email_is_confirmed"),
                            TOLM_FIELD(UserFirstname).Json("f").Db("user_firstname"),
                            TOLM_FIELD(UserLastname).Json("l").Db("user_lastname"),
                            TOLM_FIELD(UserMiddlename).Json("m").Db("user_middlename"),
                            TOLM_FIELD(UserJobTitle).Json("j").OmitEmpty().Db("user_job_title"),
                            TOLM_FIELD(UserPhone).Json("p").OmitEmpty().Db("user_phone"),
                            TOLM_FIELD(IsAdmin).Json("a").OmitEmpty().Db("is_admin"),
                            TOLM_FIELD(IsBlocked).Json("b").OmitEmpty().Db("is_blocked"),
                            TOLM_FIELD(IsDeleted).Json("d").OmitEmpty().Db("is_deleted"),
                            TOLM_FIELD(IsShef).Json("h").OmitEmpty().Db("is_shef"));
  }
};

// A unit as the forms offer it for a parent.
struct FormUnit {
  std::uint64_t SubdivisionID = 0;
  std::string Name;
  std::uint8_t Level = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FormUnit;
    return record::Describe(TOLM_FIELD(SubdivisionID).Json("w"), TOLM_FIELD(Name).Json("y"),
                            TOLM_FIELD(Level).Json("p"));
  }
};

// A unit type as the forms offer it.
struct FormType {
  std::uint64_t TypeID = 0;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FormType;
    return record::Describe(TOLM_FIELD(TypeID).Json("q"), TOLM_FIELD(Name).Json("e"));
  }
};

// The lists the database builds as JSON arrays under the records' keys. The service reads such
// a column (NULL fails with "Incompatible type for <name>") and passes it on as the database
// wrote it, without taking it apart: the forms' lists run to thousands of rows. The client
// decodes the items.
template <class Item>
struct DbList {
  std::vector<Item> Items;
  std::string Json;  // the column, on the service's side

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};

struct Subdivisions : DbList<FormUnit> {
  base::Result<> Scan(std::optional<std::string_view> source);
};
void JsonEncode(::json::Writer& w, const Subdivisions& v);
base::Result<> JsonDecode(const nlohmann::json& j, Subdivisions& v);

struct Types : DbList<FormType> {
  base::Result<> Scan(std::optional<std::string_view> source);
};
void JsonEncode(::json::Writer& w, const Types& v);
base::Result<> JsonDecode(const nlohmann::json& j, Types& v);

struct Users : DbList<User> {
  base::Result<> Scan(std::optional<std::string_view> source);
};
void JsonEncode(::json::Writer& w, const Users& v);
base::Result<> JsonDecode(const nlohmann::json& j, Users& v);

struct UsersList {
  response::Users Users;  // one page, by user id
  std::uint64_t Total = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UsersList;
    return record::Describe(TOLM_FIELD(Users).Json("u").Db("users"), TOLM_FIELD(Total).Json("t").Db("total"));
  }
};

// The most users a unit form offers as chiefs: an organisation's users are many, and a form
// answer stays small. The unit's own chief is always among them.
inline constexpr std::uint64_t kMaxFormUsers = 1000;

// The lists of the new-unit form: units {"w","y","p"}, types {"q","e"}, users {"u","f","l","m"}.
struct AddSubdivisionFormData {
  response::Subdivisions Subdivisions;
  response::Types Types;
  response::Users Users;

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddSubdivisionFormData;
    return record::Describe(TOLM_FIELD(Subdivisions).Json("s").Db("subdivisions"),
                            TOLM_FIELD(Types).Json("t").Db("types"), TOLM_FIELD(Users).Json("u").Db("users"));
  }
};

namespace detail {

// The positions of R's fields, but those of the dropped names, in their order.
template <class R, std::size_t N>
consteval auto KeptFields(std::array<std::string_view, N> dropped) {
  std::array<std::size_t, record::FieldCount<R>() - N> kept{};
  std::size_t next = 0, at = 0, found = 0;
  record::Apply(
      [&](const auto&... f) {
        (
            [&] {
              bool drop = false;
              for (std::string_view name : dropped) drop = drop || f.name == name;
              if (drop)
                ++found;
              else
                kept[next++] = at;
              ++at;
            }(),
            ...);
      },
      R::Fields());
  if (found != N) throw "a dropped field is not a field of the record";
  return kept;
}

// The fields at those positions.
template <auto kPositions, class List>
constexpr auto FieldsAt(const List& fields) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return record::Describe(record::Get<kPositions[I]>(fields)...);
  }
  (std::make_index_sequence<kPositions.size()>());
}

}  // namespace detail

// A unit with the lists of its edit form at its own top level: the lists take the keys of the
// unit's level ("p"), head flag ("a") and is_dir ("s"), which are not carried. The parents
// offered are the live units outside the unit's own subtree, so no choice makes a cycle.
struct EditSubdivisionFormData : types::Subdivision {
  response::Subdivisions Subdivisions;
  response::Types Types;
  response::Users Users;

  template <class = void>
  static constexpr auto Fields() {
    using Self = EditSubdivisionFormData;
    constexpr auto kUnit = detail::KeptFields<types::Subdivision, 3>({"Level", "IsHead", "IsDir"});
    return record::Join(
        detail::FieldsAt<kUnit>(types::Subdivision::Fields()),
        record::Describe(TOLM_FIELD(Subdivisions).Json("p").Db("subdivisions"), TOLM_FIELD(Types).Json("a").Db("types"),
                         TOLM_FIELD(Users).Json("s").Db("users")));
  }
};

// The head with the users of its edit form under the key of is_dir ("s"), which is not carried.
struct EditHeadFormData : types::Subdivision {
  response::Users Users;

  template <class = void>
  static constexpr auto Fields() {
    using Self = EditHeadFormData;
    constexpr auto kUnit = detail::KeptFields<types::Subdivision, 1>({"IsDir"});
    return record::Join(detail::FieldsAt<kUnit>(types::Subdivision::Fields()),
                        record::Describe(TOLM_FIELD(Users).Json("s").Db("users")));
  }
};

}  // namespace services::subdivisions::response
