/*
 * Reads and writes a plan's portal settings, one gpz.eis row for a plan, always together with the
 * plan's own row in gpz.gpz. Reading starts from the plan row, so a plan without settings still
 * answers; writing goes through the organisation and touches an existing settings row only.
 */
#include "components/gpz/eis.h"

#include <string>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"

namespace components::gpz {

namespace {

// A zero date becomes no value, so the column is cleared and no made-up date is stored.
std::optional<std::string> DateParam(const lib::sql::Date& d) {
  if (d.IsZero()) return std::nullopt;
  return d.Format("2006-01-02");
}

}  // namespace

base::Result<EisConf> Eis::GetEisConf(std::uint64_t plan_id) const {
  if (plan_id == 0 || plan_id > kMaxId) return EisConf{};
  auto rows = lib::sql::All<EisConf>(
      Db().Exec("SELECT g.use_in_eis, g.organization_id, e.title, e.plan_type, e.begin_at, e.end_at,"
                " e.dont_send_position_over_100k, e.dont_send_position_over_500k, e.eis_ord_number"
                " FROM gpz.gpz g LEFT JOIN gpz.eis e ON e.gpz_id = g.id WHERE g.id = $1",
                db::Args(plan_id)));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return EisConf{};
  return std::move(rows->front());
}

base::Result<> Eis::UpdateEisConf(std::uint64_t plan_id, std::uint64_t organization_id, const EisConf& conf) const {
  if (plan_id == 0 || plan_id > kMaxId) return {};
  // The number goes into a signed 64-bit column, so a larger one is refused before the query.
  if (conf.EisOrdNumSerial > kMaxId) return base::Fail(base::Code::kInvalid, "eis_ord_number: out of range");
  // The join to gpz.gpz checks the organisation inside the same statement, so no separate read is
  // needed.
  auto done = Db().Exec(
      "UPDATE gpz.eis e SET title = $3, plan_type = $4, begin_at = $5::date, end_at = $6::date,"
      " dont_send_position_over_100k = $7, dont_send_position_over_500k = $8, eis_ord_number = $9"
      " FROM gpz.gpz g WHERE e.gpz_id = $1 AND g.id = e.gpz_id AND g.organization_id = $2",
      db::Args(plan_id, organization_id, conf.Title, conf.PlanType, DateParam(conf.BeginAt), DateParam(conf.EndAt),
               conf.DontSendPositionOver100k, conf.DontSendPositionOver500k, conf.EisOrdNumSerial));
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return {};
}

}  // namespace components::gpz
