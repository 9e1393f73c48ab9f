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
    return record::Describe(record::F("Title", &CounterResponse::Title), record::F("Value", &CounterResponse::Value));
  }
};

}  // namespace services::counters::response
