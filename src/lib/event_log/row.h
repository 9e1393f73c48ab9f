// A changed field of a document as its log entry records it: below the log's store so that the
// libraries that work out what changed need not reach up to it.
#pragma once

#include <string>
#include <vector>

#include "platform/record/record.h"

namespace lib::event_log {

// One changed field of a document.
struct Row {
  std::string Label;
  std::string CurrentValue;
  std::string LastValue;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Label", &Row::Label).Json("label"),
                            record::F("CurrentValue", &Row::CurrentValue).Json("current_value"),
                            record::F("LastValue", &Row::LastValue).Json("last_value"));
  }
};
using Rows = std::vector<Row>;

}  // namespace lib::event_log
