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
    using Self = Row;
    return record::Describe(TOLM_FIELD(Label).Json("label"), TOLM_FIELD(CurrentValue).Json("current_value"),
                            TOLM_FIELD(LastValue).Json("last_value"));
  }
};
using Rows = std::vector<Row>;

}  // namespace lib::event_log
