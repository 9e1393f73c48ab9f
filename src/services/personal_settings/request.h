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

  bool IsValid() const { return UserId != 0 && !Object.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserId", &GetFlagRequestParams::UserId).Json("user_id"),
                            record::F("Object", &GetFlagRequestParams::Object).Json("object"),
                            record::F("ObjectId", &GetFlagRequestParams::ObjectId).Json("object_id"));
  }
};

// A flag to set. The object's number is read from ItemId; ObjectId only has to be there.
struct RequestParams {
  static constexpr std::string_view kTypeName = "personal_settings.RequestParams";
  std::int64_t UserId = 0;
  std::string Object;
  std::string ObjectId;
  std::string Flag;
  std::string ItemId;
  std::optional<lib::auth::User> User;

  bool IsValid() const { return UserId != 0 && !Object.empty() && !ObjectId.empty(); }
  // The object's number scrambled in ItemId; an error when it does not unscramble to a
  // decimal number.
  base::Result<std::uint64_t> DecryptObjectId(const lib::crypto::url::Scrambler& ids) const;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserId", &RequestParams::UserId).Json("user_id"),
                            record::F("Object", &RequestParams::Object).Json("object"),
                            record::F("ObjectId", &RequestParams::ObjectId).Json("object_id"),
                            record::F("Flag", &RequestParams::Flag).Json("flag").OmitEmpty(),
                            record::F("ItemId", &RequestParams::ItemId).Json("item_id").OmitEmpty(),
                            record::F("User", &RequestParams::User).Json("user").OmitEmpty());
  }
};

struct SaveRegistrySettingsParams {
  static constexpr std::string_view kTypeName = "personal_settings.SaveRegistrySettingsParams";
  std::uint64_t UserID = 0;
  std::string Entity;
  std::vector<std::string> Settings;

  bool IsValid() const { return UserID != 0 && IsRegistryEntity(Entity); }
  // The settings as the database's array text: {"a","b \"c\""}.
  std::string SettingsToString() const;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserID", &SaveRegistrySettingsParams::UserID).Json("u"),
                            record::F("Entity", &SaveRegistrySettingsParams::Entity).Json("e"),
                            record::F("Settings", &SaveRegistrySettingsParams::Settings).Json("s"));
  }
};

// A user's own list of one registry: column settings or saved filter sets.
template <class Tag>
struct UserEntity {
  static constexpr std::string_view kTypeName = Tag::kTypeName;
  std::uint64_t UserID = 0;
  std::string Entity;

  bool IsValid() const { return UserID != 0 && !Entity.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserID", &UserEntity::UserID).Json("u"),
                            record::F("Entity", &UserEntity::Entity).Json("e"));
  }
};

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
  std::uint64_t UserID = 0;

  bool IsValid() const { return ID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("ID", &UserFilterId::ID).Json("i"),
                            record::F("UserID", &UserFilterId::UserID).Json("u"));
  }
};

struct UserFilterTag {
  static constexpr std::string_view kTypeName = "personal_settings.UserFilterParams";
};
struct DeleteUserFilterTag {
  static constexpr std::string_view kTypeName = "personal_settings.DeleteUserFilterParams";
};
using UserFilterParams = UserFilterId<UserFilterTag>;
using DeleteUserFilterParams = UserFilterId<DeleteUserFilterTag>;

struct WidgetRequest {
  static constexpr std::string_view kTypeName = "personal_settings.WidgetRequest";
  std::uint64_t UserId = 0;
  std::optional<lib::auth::User> User;

  bool IsValid() const { return UserId != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserId", &WidgetRequest::UserId).Json("user_id"),
                            record::F("User", &WidgetRequest::User).Json("user"));
  }
};

// The widget list of the user UserId, set by the acting User.
struct SetWidgetRequest {
  static constexpr std::string_view kTypeName = "personal_settings.SetWidgetRequest";
  std::uint64_t UserId = 0;
  std::vector<std::uint64_t> WidgetIds;
  std::optional<lib::auth::User> User;

  bool IsValid() const { return UserId != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserId", &SetWidgetRequest::UserId).Json("user_id"),
                            record::F("WidgetIds", &SetWidgetRequest::WidgetIds).Json("widget_ids"),
                            record::F("User", &SetWidgetRequest::User).Json("user"));
  }
};

struct RenderWidgetRequest {
  static constexpr std::string_view kTypeName = "personal_settings.RenderWidgetRequest";
  std::optional<lib::auth::User> User;
  std::uint64_t WidgetId = 0;
  nlohmann::json Params;  // for data methods; the plan-approval widget reads none
  std::uint64_t FilterId = 0;
  std::uint64_t OrganizationId = 0;

  bool IsValid() const { return User.has_value() && User->UserID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &RenderWidgetRequest::User).Json("user"),
                            record::F("WidgetId", &RenderWidgetRequest::WidgetId).Json("widget_id"),
                            record::F("Params", &RenderWidgetRequest::Params),
                            record::F("FilterId", &RenderWidgetRequest::FilterId).Json("f"),
                            record::F("OrganizationId", &RenderWidgetRequest::OrganizationId).Json("oid"));
  }
};

}  // namespace services::personal_settings::request
