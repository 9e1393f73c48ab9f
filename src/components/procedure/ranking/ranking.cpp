/*
 * Ranks a lot's proposals with a query built from the rules of the procedure's template, and reads
 * stored outcomes back for the overview. RangeProposals loads the rules, runs the query and
 * encodes the outcome first; one transaction then withdraws the old ranking and writes the places
 * and the new outcome. The event log is written after the commit. GetDataForLots decodes the same
 * stored text through RankingResult::Scan, so both sides depend on one JSON layout.
 */
#include "components/procedure/ranking/ranking.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "lib/sql/sqlmake/sqlmake.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace components::procedure::ranking {

TOLM_RECORD_JSON_DEFINE(RResult)
TOLM_RECORD_JSON_DEFINE(RankingResult)

namespace {

namespace sqlmake = lib::sql::sqlmake;

// The join goes through the procedure's template, so an unknown procedure and a template without
// rules both end in kNoRules. Rules are appended by ord, with rule_id settling equal ord values,
// which keeps the order repeatable between runs.
base::Result<sqlmake::SqlMake> Rules(db::Pool& pool, std::uint64_t procedure_id) {
  auto rows = pool.Exec(
      "SELECT r.field_sort, r.direction, r.order_type FROM configurator.ranking_rules r"
      " JOIN procedure_1.procedures p ON p.template_id = r.template_id WHERE p.id = $1 ORDER BY r.ord, r.rule_id",
      db::Args(procedure_id));
  if (!rows) {
    logger::Print(fmt::format("GetRules error {}", rows.error().Text()));
    return std::unexpected(lib::sql::Error(rows.error()));
  }
  if (rows->Empty()) return base::Fail(base::Code::kInvalid, std::string(kNoRules));
  sqlmake::SqlMake make;
  for (const db::Row& row : *rows) {
    auto added = make.Append(
        {.Field = row.Text("field_sort"), .Direction = row.Text("direction"), .Type = row.Text("order_type")});
    if (!added) return std::unexpected(added.error());
  }
  return make;
}

// The order of the returned vector is the ranking itself: RangeProposals takes index 0 as place 1,
// so nothing between here and there may reorder the rows.
base::Result<std::vector<RResult>> Ranked(db::Pool& pool, const sqlmake::SqlMake& make, std::uint64_t procedure_id,
                                          std::uint64_t lot_id) {
  auto sql = make.SQL();
  if (!sql) return std::unexpected(sql.error());
  auto rows = pool.Exec(*sql, make.Params(procedure_id, lot_id));
  if (!rows) {
    logger::Print(fmt::format("{} error {}", *sql, rows.error().Text()));
    return std::unexpected(lib::sql::Error(rows.error()));
  }
  std::vector<RResult> out;
  out.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    RResult r;
    if (auto read = lib::sql::Row(row, *rows, r); !read) return std::unexpected(read.error());
    if (auto c = row["counteragent"]) {
      // Parsing without exceptions yields a discarded value on malformed text. It becomes null, so
      // one bad participant record costs only the name in the log and does not stop the ranking.
      r.Counteragent = nlohmann::json::parse(*c, nullptr, false);
      if (r.Counteragent.is_discarded()) r.Counteragent = nullptr;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// "Заявка №12, участник: ООО Ромашка"; without the participant when the form names none.
std::string PlaceText(const RResult& r) {
  std::string text = "Заявка №" + r.Number;
  if (r.Counteragent.is_object())
    if (auto w = r.Counteragent.find("w"); w != r.Counteragent.end() && w->is_string())
      text += ", участник: " + w->get<std::string>();
  return text;
}

}  // namespace

base::Result<> RankingResult::Scan(std::optional<std::string_view> source) {
  if (!source) return base::Fail("Incompatible type for RankingResult");
  // Decoding goes into a temporary, so text that fails to decode leaves the current object
  // unchanged.
  RankingResult decoded;
  if (auto read = record::Unmarshal(*source, decoded); !read) return read;
  *this = std::move(decoded);
  return {};
}

std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // Only the part below one second is kept, zero-padded to six digits and then stripped of
  // trailing zeros: 120300 gives ".1203", and 0 drops the dot as well.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1'000'000;
  const long offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  // The sign is split off first so that hours and minutes are both computed from a positive value:
  // an offset of -12600 seconds gives "-03:30", and UTC gives "+00:00".
  const long abs = offset < 0 ? -offset : offset;
  std::string fraction = fmt::format("{:06d}", micros);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{}{}{:02d}:{:02d}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     fraction.empty() ? "" : ".", fraction, sign, abs / 3600, abs % 3600 / 60);
}

base::Result<> Ranking::RangeProposals(std::uint64_t lot_id, std::uint64_t procedure_id,
                                       const lib::auth::User& user) const {
  auto make = Rules(pool_, procedure_id);
  if (!make) return std::unexpected(make.error());
  auto rows = Ranked(pool_, *make, procedure_id, lot_id);
  if (!rows) return std::unexpected(rows.error());
  // Valid matters only when there is something to compare. A single proposal takes place 1
  // whatever its flag says, and an empty list also passes, storing an outcome with no places.
  bool valid = true;
  if (rows->size() > 1)
    for (const RResult& r : *rows) valid = valid && r.Valid;

  RankingResult outcome{.Date = Now(), .Result = *rows};
  // Encoding happens before the transaction, so a failure here leaves the earlier ranking in
  // place.
  auto text = record::Marshal(outcome);
  if (!text) return std::unexpected(text.error());
  std::vector<std::uint64_t> ids;
  event_log::Rows places;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    ids.push_back((*rows)[i].Id);
    places.push_back({.Label = fmt::format("{} место", i + 1), .CurrentValue = PlaceText((*rows)[i]), .LastValue = ""});
  }
  auto done = pool_.Transaction([&](db::Conn& tx) -> base::Result<> {
    // The lot's row lock puts rankings of one lot one after another.
    auto lot = lib::sql::One(
        tx.Exec("SELECT id FROM procedure_1.lots WHERE id = $1 AND procedure_id = $2 AND NOT deleted FOR UPDATE",
                db::Args(lot_id, procedure_id)));
    if (!lot) return std::unexpected(lib::sql::Error(lot.error()));
    // The old ranking is withdrawn before validity is looked at, so a refused attempt clears it
    // too.
    if (auto flushed = tx.Exec("SELECT procedure_1.flush_ranking_results($1)", db::Args(lot_id)); !flushed) {
      logger::Print(fmt::format("flush_ranking_results error {}", flushed.error().Text()));
      return std::unexpected(lib::sql::Error(flushed.error()));
    }
    // Returning success here is deliberate: the transaction has to commit the withdrawal. The
    // refusal itself is reported after the commit, since an error returned from inside would bring
    // the old places back.
    if (!valid) return {};
    // WITH ORDINALITY numbers the array from 1 in its own order, so ids {40, 12, 33} get ranks 1,
    // 2 and 3. An empty array updates no rows.
    auto placed = tx.Exec(
        "UPDATE procedure_1.proposals p SET rank = v.place FROM unnest($1::bigint[]) WITH ORDINALITY AS v(id, place)"
        " WHERE p.id = v.id",
        db::Args(lib::sql::Ids(ids)));
    if (!placed) return std::unexpected(lib::sql::Error(placed.error()));
    auto stored = tx.Exec("UPDATE procedure_1.lots SET ranking_result = $2 WHERE id = $1", db::Args(lot_id, *text));
    if (!stored) return std::unexpected(lib::sql::Error(stored.error()));
    return {};
  });
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  if (!valid) return base::Fail(base::Code::kConflict, std::string(kNotValid));
  // The ranking is already committed at this point, so a failed log entry is only printed and the
  // call still succeeds.
  if (auto logged = log_.LogAdd(user.OrganizationID, user.UserID, "action", "procedure_lot", lot_id,
                                "Проведено ранжирование заявок", {"РанжированиеЗаявок", "ЗаявкиУчастников"}, places);
      !logged)
    logger::Print(fmt::format("lot {} log entry failed: {}", lot_id, logged.error().Text()));
  return {};
}

// The first count covers proposals of any state, the second only approved ones: five proposals
// with three approved give 5 and 3. HAVING drops lots with no approved proposal, and deleted lots
// and proposals are not counted at all.
base::Result<std::vector<RankingLotList>> Ranking::GetDataForLots(std::uint64_t procedure_id) const {
  auto rows = pool_.Exec(
      "SELECT l.id AS lot_id, count(*) AS pt,"
      " count(*) FILTER (WHERE r.meta_info->>'state' = 'state_proposal_approved') AS pa, l.ranking_result"
      " FROM procedure_1.proposals r JOIN procedure_1.lots l ON l.id = r.lot_id"
      " WHERE r.procedure_id = $1 AND NOT r.deleted AND NOT l.deleted GROUP BY l.id, l.ranking_result"
      " HAVING count(*) FILTER (WHERE r.meta_info->>'state' = 'state_proposal_approved') > 0 ORDER BY l.id",
      db::Args(procedure_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<RankingLotList> out;
  for (const db::Row& row : *rows) {
    RankingLotList item;
    if (auto read = lib::sql::Row(row, *rows, item); !read) return std::unexpected(lib::sql::Error(read.error()));
    // A lot without a stored outcome keeps RankResult empty. The check is needed because Scan
    // refuses NULL. Stored text that cannot be decoded fails the whole call, not just its lot.
    if (auto stored = row["ranking_result"]) {
      RankingResult result;
      if (auto read = result.Scan(stored); !read) return std::unexpected(read.error());
      item.RankResult = std::move(result);
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace components::procedure::ranking
