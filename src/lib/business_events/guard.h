// What a workflow condition (guard) is asked about and what it answers. Below the condition
// catalogue so that the state machines of the documents can name guards without it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/error.h"

namespace lib::auth {
struct User;
}

namespace lib::business_events {

// What a guard is asked about: the document, its parent, the document and parent of the
// triggering event, the acting user, the data of the event and the document, and the
// condition's own settings. The workflow conditions use this record as their context.
struct Context {
  std::uint64_t ObjectId = 0;
  std::string Object;
  std::uint64_t ParentObjectId = 0;
  std::string ParentObject;
  std::uint64_t EventObjectId = 0;
  std::string EventObject;
  std::uint64_t EventParentObjectId = 0;
  std::string EventParentObject;
  const lib::auth::User* User = nullptr;
  nlohmann::json Data = nlohmann::json::object();
  nlohmann::json ConditionContext = nlohmann::json::object();
};

// Nothing when the condition holds, else the reason shown to the user.
using Guard = std::function<base::Result<>(const Context&)>;

}  // namespace lib::business_events
