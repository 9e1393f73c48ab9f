// Parameters of the access-log service's methods.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/paginator/paginator.h"
#include "lib/sql/sqltypes.h"
#include "platform/record/record.h"

// The type names keep the "params." prefix the invalid-params answer shows.
namespace services::accesslogs::request {

// One visited page.
struct NewLog {
  // The JSON letters given in Fields() below are also the column names that the batch statement of
  // Server::AddEach reads with jsonb_to_recordset. A letter changed on one side only arrives there
  // as NULL.
  static constexpr std::string_view kTypeName = "params.NewLog";
  std::uint64_t OrganizationID = 0;
  std::uint64_t UserID = 0;
  std::string UserIP;
  std::string UserAgent;
  std::string URL;
  lib::sql::Date Created;

  // UserIP, UserAgent and URL may be empty; the two ids and the time may not.
  bool IsValid() const { return OrganizationID != 0 && UserID != 0 && !Created.IsZero(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = NewLog;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(UserID).Json("u").Db("user_id"), TOLM_FIELD(UserIP).Json("i").Db("user_ip"),
                            TOLM_FIELD(UserAgent).Json("a").Db("user_agent"), TOLM_FIELD(URL).Json("r").Db("url"),
                            TOLM_FIELD(Created).Json("t").Db("created"));
  }
};

// One page of a user's visits in a period.
struct UserLogs {
  static constexpr std::string_view kTypeName = "params.UserLogs";
  std::uint64_t OrganizationID = 0;
  std::uint64_t UserID = 0;
  lib::sql::Date From;
  lib::sql::Date To;
  lib::paginator::Limiter Limiter;

  bool IsValid() const {
    // The period may be a single instant: From equal to To passes, From one second after To fails.
    // The zero checks come first, so an unset From cannot pass as a very early start.
    return OrganizationID != 0 && UserID != 0 && !From.IsZero() && !To.IsZero() && From.At() <= To.At() &&
           Limiter.IsValid();
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserLogs;
    // No field has a Db name, because Server::UserLogs passes the values by position as $1 to $6,
    // the Limiter giving two of them, limit and offset.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(UserID).Json("u"),
                            TOLM_FIELD(From).Json("f"), TOLM_FIELD(To).Json("t"), TOLM_FIELD(Limiter).Json("l"));
  }
};

}  // namespace services::accesslogs::request
