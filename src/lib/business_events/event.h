// A business event: something that happened to a document, told to readers
// outside the process through a Redis queue.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"

namespace lib::business_events {

using EventType = std::string;

// The user who caused an event, already written as JSON; null when absent.
struct UserJson {
  std::string text;
};

inline void JsonEncode(::json::Writer& w, const UserJson& u) {
  if (u.text.empty())
    w.Null();
  else
    w.Raw(u.text);
}

// Keeps the user as the JSON it came in; null reads as absent.
inline base::Result<> JsonDecode(const nlohmann::json& j, UserJson& u) {
  u.text = j.is_null() ? std::string() : j.dump();
  return {};
}

struct Event {
  std::string Object;
  std::uint64_t ObjectId = 0;
  EventType BusinessEvent;
  std::optional<std::map<std::string, nlohmann::json>> EventData;
  UserJson User;

  // Any described user record, written with its own JSON keys.
  template <class U>
  void SetUser(const U& user) {
    User.text = record::MarshalString(user);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Event;
    return record::Describe(TOLM_FIELD(Object), TOLM_FIELD(ObjectId), TOLM_FIELD(BusinessEvent), TOLM_FIELD(EventData),
                            TOLM_FIELD(User));
  }
};

}  // namespace lib::business_events
