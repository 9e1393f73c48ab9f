// Answers of the passport service that are not records of types.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/record/record.h"

namespace json {
class Writer;
}

namespace services::passport::response {

// The list of trusted addresses; written as null when empty.
struct TrustedIP {
  std::vector<std::string> Items;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};
void JsonEncode(::json::Writer& w, const TrustedIP& v);
base::Result<> JsonDecode(const nlohmann::json& j, TrustedIP& v);

}  // namespace services::passport::response
