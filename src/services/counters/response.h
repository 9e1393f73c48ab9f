// Answers of the counters service.
#pragma once

#include <string>

#include "platform/record/record.h"

namespace services::counters::response {

struct CounterResponse {
  std::string Title;
  double Value = 0;
  template <class = void>
  static constexpr auto Fields() {
    using Self = CounterResponse;
    // Neither field is given a Json name, unlike those of the request, so they travel as "Title"
    // and "Value".
    return record::Describe(TOLM_FIELD(Title), TOLM_FIELD(Value));
  }
};

}  // namespace services::counters::response
