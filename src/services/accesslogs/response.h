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
    return record::Describe(record::F("LogID", &Log::LogID).Json("i"),
                            record::F("OrganizationID", &Log::OrganizationID).Json("o"),
                            record::F("UserID", &Log::UserID).Json("u"), record::F("UserIP", &Log::UserIP).Json("p"),
                            record::F("UserAgent", &Log::UserAgent).Json("a"), record::F("URL", &Log::URL).Json("r"),
                            record::F("Created", &Log::Created).Json("d"));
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
    return record::Describe(record::F("Total", &UserLogs::Total).Json("t").Db("total"),
                            record::F("Logs", &UserLogs::Logs).Json("l").Db("logs"));
  }
};

}  // namespace services::accesslogs::response
