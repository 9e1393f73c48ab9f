// POST "/xhr/": page scripts call the browser methods of a few services with one small
// JSON envelope, always as the signed-in user, and get one JSON object back.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"
#include "middleware/xhr/xhr.h"
#include "platform/record/record.h"

namespace controller::xhr {

inline constexpr std::string_view kPath = "/xhr/";
inline constexpr std::string_view kTooLarge = "request body too large";

// The answer of every call.
struct Resp {
  std::string Error;                // empty on success
  nlohmann::json Result = nullptr;  // the method's result; null on failure

  static constexpr auto Fields() {
    return record::Describe(record::F("Error", &Resp::Error), record::F("Result", &Resp::Result));
  }
};

// The browser clients of the services whose clients exist; the other names of
// middleware::xhr::kServices answer that they are not available.
middleware::xhr::ClientMap Clients(const middleware::deps::Deps& deps);

// POST "/xhr/" for any signed-in user; bodies above deps.settings.body_limit get 413.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::xhr
