// A plan's settings for the national procurement portal (gpz.eis) with the two values the
// plan row itself holds: whether the plan goes to the portal and its organisation.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace components::gpz {

// Ids past the bigint columns' range name no row.
inline constexpr std::uint64_t kMaxId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

struct EisConf {
  bool UseInEis = false;  // of the plan row; never written here
  std::string Title;
  std::string PlanType;
  lib::sql::Date BeginAt;
  lib::sql::Date EndAt;
  bool DontSendPositionOver100k = false;
  bool DontSendPositionOver500k = false;
  std::uint64_t OrganizationID = 0;  // of the plan row; never written here
  std::uint64_t EisOrdNumSerial = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = EisConf;
    return record::Describe(
        TOLM_FIELD(UseInEis).Db("use_in_eis"), TOLM_FIELD(Title).Db("title"), TOLM_FIELD(PlanType).Db("plan_type"),
        TOLM_FIELD(BeginAt).Db("begin_at"), TOLM_FIELD(EndAt).Db("end_at"),
        TOLM_FIELD(DontSendPositionOver100k).Db("dont_send_position_over_100k"),
        TOLM_FIELD(DontSendPositionOver500k).Db("dont_send_position_over_500k"),
        TOLM_FIELD(OrganizationID).Db("organization_id"), TOLM_FIELD(EisOrdNumSerial).Db("eis_ord_number"));
  }
};

class Eis {
 public:
  explicit Eis(db::Pool pool) : pool_(std::move(pool)) {}

  // The plan's settings. A plan without a settings row gives the plan row's two values and
  // empty settings; an unknown plan an empty record. Neither is an error.
  base::Result<EisConf> GetEisConf(std::uint64_t plan_id) const;
  // Writes the settings (not UseInEis, not OrganizationID) into the plan's settings row when the
  // plan belongs to the organisation. No such row changes nothing and is no error.
  base::Result<> UpdateEisConf(std::uint64_t plan_id, std::uint64_t organization_id, const EisConf& conf) const;

 private:
  db::Pool Db() const { return pool_; }
  db::Pool pool_;
};

}  // namespace components::gpz
