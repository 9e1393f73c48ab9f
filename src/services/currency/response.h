// Answers of the currency service.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/record/record.h"
#include "services/currency/types.h"

namespace json {
class Writer;
}

namespace services::currency::response {

// A list of rates, as the database writes it into a JSON column.
struct Courses {
  std::vector<types::Course> Items;
  // From a text or bytes column; anything else fails with "Incompatible type for Courses".
  base::Result<> Scan(std::optional<std::string_view> source);
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};
void JsonEncode(::json::Writer& w, const Courses& v);
base::Result<> JsonDecode(const nlohmann::json& j, Courses& v);

// One page of a currency's rates, newest first, and how many it has in all.
struct CurrencyCourses {
  std::uint64_t Total = 0;
  response::Courses Courses;

  template <class = void>
  static constexpr auto Fields() {
    using Self = CurrencyCourses;
    return record::Describe(TOLM_FIELD(Total).Json("t").Db("total"), TOLM_FIELD(Courses).Json("c").Db("courses"));
  }
};

}  // namespace services::currency::response
