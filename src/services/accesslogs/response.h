// Answers of the access-log service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/record/record.h"

namespace services::accesslogs::response {

// One stored visit; the keys are also those the database writes into its JSON list.
struct Log {
  std::uint64_t LogID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t UserID = 0;
  std::string UserIP;
  std::string UserAgent;
  std::string URL;
  std::string Created;  // as the database formats it

  template <class = void>
  static constexpr auto Fields() {
    using Self = Log;
    return record::Describe(TOLM_FIELD(LogID).Json("i"), TOLM_FIELD(OrganizationID).Json("o"),
                            TOLM_FIELD(UserID).Json("u"), TOLM_FIELD(UserIP).Json("p"), TOLM_FIELD(UserAgent).Json("a"),
                            TOLM_FIELD(URL).Json("r"), TOLM_FIELD(Created).Json("d"));
  }
};

using Logs = std::vector<Log>;

// The logs column: a JSON array of Log. NULL fails with "Incompatible type for Logs", text
// that does not decode with the decoder's message; on failure out is unchanged.
base::Result<> ScanLogs(std::optional<std::string_view> source, Logs& out);

struct UserLogs {
  std::uint64_t Total = 0;  // visits in the period
  response::Logs Logs;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserLogs;
    return record::Describe(TOLM_FIELD(Total).Json("t").Db("total"), TOLM_FIELD(Logs).Json("l").Db("logs"));
  }
};

}  // namespace services::accesslogs::response
