// Requests of the personal-settings service.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace services::personal_settings::request {

// The entities whose registries keep column settings.
bool IsRegistryEntity(std::string_view entity);

struct GetFlagRequestParams {
  static constexpr std::string_view kTypeName = "personal_settings.GetFlagRequestParams";
  std::uint64_t UserId = 0;
  std::string Object;
  std::string ObjectId;

  // ObjectId may be empty, as it is when the client asks for all flags of an object kind.
  bool IsValid() const { return UserId != 0 && !Object.empty(); }

  // Being a template, the body is compiled only where it is used. The names given to Json are the
  // keys on the wire, so both sides must change together.
  template <class = void>
  static constexpr auto Fields() {
    using Self = GetFlagRequestParams;
    return record::Describe(TOLM_FIELD(UserId).Json("user_id"), TOLM_FIELD(Object).Json("object"),
                            TOLM_FIELD(ObjectId).Json("object_id"));
  }
};

// A flag to set. The object's number is read from ItemId; ObjectId only has to be there.
struct RequestParams {
  static constexpr std::string_view kTypeName = "personal_settings.RequestParams";
  // Signed, unlike the user numbers of the other requests, so a negative value can arrive; the
  // server's SetFlag checks for it.
  std::int64_t UserId = 0;
  std::string Object;
  std::string ObjectId;
  std::string Flag;
  std::string ItemId;
  std::optional<lib::auth::User> User;

  // A negative UserId passes here and is refused by the server. ItemId is not looked at either;
  // DecryptObjectId reports a bad one.
  bool IsValid() const { return UserId != 0 && !Object.empty() && !ObjectId.empty(); }
  // The object's number scrambled in ItemId; an error when it does not unscramble to a
  // decimal number.
  base::Result<std::uint64_t> DecryptObjectId(const lib::crypto::url::Scrambler& ids) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RequestParams;
    // Flag, ItemId and User are left out of the JSON when empty, so a reader has to take a missing
    // key as the empty value.
    return record::Describe(TOLM_FIELD(UserId).Json("user_id"), TOLM_FIELD(Object).Json("object"),
                            TOLM_FIELD(ObjectId).Json("object_id"), TOLM_FIELD(Flag).Json("flag").OmitEmpty(),
                            TOLM_FIELD(ItemId).Json("item_id").OmitEmpty(), TOLM_FIELD(User).Json("user").OmitEmpty());
  }
};

struct SaveRegistrySettingsParams {
  static constexpr std::string_view kTypeName = "personal_settings.SaveRegistrySettingsParams";
  std::uint64_t UserID = 0;
  std::string Entity;
  // Kept in the order given, which is also the order in the array text. The server limits how many
  // there may be.
  std::vector<std::string> Settings;

  // Saving takes only the names that IsRegistryEntity knows. An empty Settings is valid and is
  // written as {}.
  bool IsValid() const { return UserID != 0 && IsRegistryEntity(Entity); }
  // The settings as the database's array text: {"a","b \"c\""}.
  std::string SettingsToString() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveRegistrySettingsParams;
    return record::Describe(TOLM_FIELD(UserID).Json("u"), TOLM_FIELD(Entity).Json("e"), TOLM_FIELD(Settings).Json("s"));
  }
};

// A user's own list of one registry: column settings or saved filter sets.
template <class Tag>
struct UserEntity {
  // The tag supplies the name, so two requests with the same fields stay separate types, each with
  // a type name of its own.
  static constexpr std::string_view kTypeName = Tag::kTypeName;
  std::uint64_t UserID = 0;
  std::string Entity;

  // Any name that is not empty will do for reading; only saving checks it against the known
  // registries.
  bool IsValid() const { return UserID != 0 && !Entity.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserEntity;
    return record::Describe(TOLM_FIELD(UserID).Json("u"), TOLM_FIELD(Entity).Json("e"));
  }
};

// Holds nothing but the name; it exists to make its own type out of UserEntity.
struct RegistrySettingsTag {
  static constexpr std::string_view kTypeName = "personal_settings.RegistrySettingsParams";
};
struct UserFilterListTag {
  static constexpr std::string_view kTypeName = "personal_settings.UserFilterListParams";
};
using RegistrySettingsParams = UserEntity<RegistrySettingsTag>;
using UserFilterListParams = UserEntity<UserFilterListTag>;

// One saved filter set of a user.
template <class Tag>
struct UserFilterId {
  static constexpr std::string_view kTypeName = Tag::kTypeName;
  std::uint64_t ID = 0;
  // Part of the server's WHERE clause next to ID, so a set is read or deleted only for the user it
  // belongs to.
  std::uint64_t UserID = 0;

  // Checks ID alone; which user's row it may be is settled by the query, which compares user_id as
  // well.
  bool IsValid() const { return ID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserFilterId;
    return record::Describe(TOLM_FIELD(ID).Json("i"), TOLM_FIELD(UserID).Json("u"));
  }
};

struct UserFilterTag {
  static constexpr std::string_view kTypeName = "personal_settings.UserFilterParams";
};
// Separate from UserFilterTag, so that a request to read a set cannot be passed where one to
// delete it is expected, though both carry the same two numbers.
struct DeleteUserFilterTag {
  static constexpr std::string_view kTypeName = "personal_settings.DeleteUserFilterParams";
};
using UserFilterParams = UserFilterId<UserFilterTag>;
using DeleteUserFilterParams = UserFilterId<DeleteUserFilterTag>;

// The server's widget queries go by UserId or by nothing at all; User only travels along.
struct WidgetRequest {
  static constexpr std::string_view kTypeName = "personal_settings.WidgetRequest";
  std::uint64_t UserId = 0;
  std::optional<lib::auth::User> User;

  bool IsValid() const { return UserId != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = WidgetRequest;
    return record::Describe(TOLM_FIELD(UserId).Json("user_id"), TOLM_FIELD(User).Json("user"));
  }
};

// The widget list of the user UserId, set by the acting User.
struct SetWidgetRequest {
  static constexpr std::string_view kTypeName = "personal_settings.SetWidgetRequest";
  std::uint64_t UserId = 0;
  std::vector<std::uint64_t> WidgetIds;
  // Its organisation limits whose list may be set. When it is missing, the server compares with
  // organisation 0.
  std::optional<lib::auth::User> User;

  // Says nothing of WidgetIds: an empty list is valid, and the server drops repeated numbers and
  // checks the rest against the catalogue.
  bool IsValid() const { return UserId != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SetWidgetRequest;
    return record::Describe(TOLM_FIELD(UserId).Json("user_id"), TOLM_FIELD(WidgetIds).Json("widget_ids"),
                            TOLM_FIELD(User).Json("user"));
  }
};

struct RenderWidgetRequest {
  static constexpr std::string_view kTypeName = "personal_settings.RenderWidgetRequest";
  // The widget must be in this user's list, and its data is read for the same user.
  std::optional<lib::auth::User> User;
  std::uint64_t WidgetId = 0;
  nlohmann::json Params;  // for data methods; the plan-approval widget reads none
  // Handed to the widget's data method, which passes it to its database function.
  std::uint64_t FilterId = 0;
  std::uint64_t OrganizationId = 0;

  // The server reads User->UserID without a check of its own, so a request has to pass this one
  // before RenderWidget or a data method sees it.
  bool IsValid() const { return User.has_value() && User->UserID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = RenderWidgetRequest;
    return record::Describe(TOLM_FIELD(User).Json("user"), TOLM_FIELD(WidgetId).Json("widget_id"), TOLM_FIELD(Params),
                            TOLM_FIELD(FilterId).Json("f"), TOLM_FIELD(OrganizationId).Json("oid"));
  }
};

}  // namespace services::personal_settings::request
