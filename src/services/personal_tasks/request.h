// Requests of the personal-tasks service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/paginator/paginator.h"
#include "platform/record/record.h"

namespace services::personal_tasks::request {

// What one request may carry at most; more is refused as invalid params.
inline constexpr std::size_t kMaxFollowedUsers = 1000;
inline constexpr std::size_t kMaxListItems = 1000;
inline constexpr std::size_t kMaxKeys = 100;
inline constexpr std::size_t kMaxItemBytes = 200;

// Whether every text is non-empty and short and the list itself is bounded.
bool BoundedTexts(const std::vector<std::string>& items);

struct RequestParams {
  static constexpr std::string_view kTypeName = "personal_tasks.RequestParams";
  std::uint64_t UserId = 0;
  std::uint64_t TaskId = 0;  // SetViewedAlert's alert id
  std::string Object;
  std::string ObjectId;
  bool Active = false;
  std::int64_t TimezoneID = 0;  // the asking user's "t": the zone answers' times are written in

  bool IsValid() const { return UserId != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = RequestParams;
    return record::Describe(TOLM_FIELD(UserId).Json("UserID"), TOLM_FIELD(TaskId).Json("task_id"),
                            TOLM_FIELD(Object).Json("o"), TOLM_FIELD(ObjectId).Json("i"), TOLM_FIELD(Active).Json("a"),
                            TOLM_FIELD(TimezoneID).Json("t").OmitEmpty());
  }
};

struct FollowersTasksParams {
  static constexpr std::string_view kTypeName = "personal_tasks.FollowersTasksParams";
  std::vector<std::uint64_t> UserIds;
  bool Active = false;  // open tasks; false: completed ones
  lib::paginator::Limiter Limiter;
  std::int64_t TimezoneID = 0;  // the asking user's "t"

  bool IsValid() const {
    return !UserIds.empty() && UserIds.size() <= kMaxFollowedUsers && Limiter.IsValid() && Limiter.Current <= kMaxPage;
  }
  // Pages beyond this are refused: the offset must stay a sane number.
  static constexpr std::uint64_t kMaxPage = 1'000'000;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FollowersTasksParams;
    return record::Describe(TOLM_FIELD(UserIds).Json("u"), TOLM_FIELD(Active).Json("st"), TOLM_FIELD(Limiter).Json("l"),
                            TOLM_FIELD(TimezoneID).Json("t").OmitEmpty());
  }
};

struct EmptyParams {
  static constexpr std::string_view kTypeName = "personal_tasks.EmptyParams";
  bool IsValid() const { return true; }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};

// A user's three subscription lists, always stored together.
struct SubscriptionParams {
  static constexpr std::string_view kTypeName = "personal_tasks.SubscriptionParams";
  std::uint64_t UserID = 0;
  std::map<std::string, std::vector<std::string>> Subscription;  // task notice kind to template ids
  std::vector<std::string> SMTPEvents;
  std::vector<std::string> SysEvents;

  bool IsValid() const;
  // The task notices as stored: every "[]" removed from the keys, a JSON object with sorted
  // keys; "{}" when empty.
  std::string SubscriptionStr() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SubscriptionParams;
    return record::Describe(TOLM_FIELD(UserID).Json("u"), TOLM_FIELD(Subscription).Json("t"),
                            TOLM_FIELD(SMTPEvents).Json("se").NullEmpty(), TOLM_FIELD(SysEvents).Json("e").NullEmpty());
  }
};

// One document's alert settings of a user. ObjectId never comes from the request: the
// service unscrambles it from CryptObjectId and refuses the request when that gives 0.
struct AlertsSettingsParams {
  static constexpr std::string_view kTypeName = "personal_tasks.AlertsSettingsParams";
  std::string Object;
  std::string CryptObjectId;
  std::uint64_t UserId = 0;
  std::uint64_t ObjectId = 0;
  std::vector<std::string> Settings;

  bool IsValid() const {
    return UserId != 0 && !Object.empty() && Object.size() <= kMaxItemBytes && CryptObjectId.size() <= kMaxItemBytes &&
           Settings.size() <= kMaxKeys && (Settings.empty() || BoundedTexts(Settings));
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AlertsSettingsParams;
    return record::Describe(TOLM_FIELD(Object).Json("o"), TOLM_FIELD(CryptObjectId).Json("i"),
                            TOLM_FIELD(UserId).Json("u"), TOLM_FIELD(ObjectId).NoJson(),
                            TOLM_FIELD(Settings).Json("s").OmitEmpty());
  }
};

}  // namespace services::personal_tasks::request
