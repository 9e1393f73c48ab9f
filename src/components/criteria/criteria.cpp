/*
 * Runs the SQL behind a procedure's criteria tree and the proposals' scores on it, each statement
 * as its own pool call with no transaction opened around them here. Reads select numerics as text,
 * and DecimalColumn turns them into exact decimals for ReadCriteria and ReadRanks, so the aliases
 * in the queries must match the names these readers ask for. Writes send decimals as text and cast
 * them to numeric in the statement. Pool errors pass through lib::sql::Error before they reach the
 * caller. UpdateRanks chains several statements, and a failure in a later one leaves the earlier
 * ones in place.
 */
#include "components/criteria/criteria.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"

namespace components::criteria {

namespace {

// The columns every read gives, by the names the record reads.
constexpr std::string_view kColumns =
    "c.criteria_id, c.name, c.weight::text AS weight, c.procedure_id, nlevel(c.lpath) AS level,"
    " ltree2text(c.lpath) AS tree, c.children_weight::text AS level_weight, c.is_node";
// Siblings by id as numbers, not as the text of path labels ("10" after "9").
constexpr std::string_view kTreeOrder = "string_to_array(ltree2text(c.lpath), '.')::bigint[], c.criteria_id";

// A NULL column becomes a default Decimal instead of an error, so callers can't tell a missing
// number from that default. Text that doesn't parse fails with both the column and the value in
// the message.
base::Result<helper::Decimal> DecimalColumn(const db::Row& row, std::string_view column) {
  const auto v = row[column];
  if (!v) return helper::Decimal();
  auto d = helper::Decimal::Parse(*v);
  if (!d) return base::Fail(fmt::format("converting column {} value \"{}\" to a decimal", column, *v));
  return d;
}

// kColumns selects no parent, so Parent isn't read from the row; the parent has to be taken from
// Tree, where "12.15" is criterion 15 under 12.
base::Result<Criteria> ReadCriteria(const db::Row& row, const db::Rows& rows) {
  Criteria c;
  if (auto read = lib::sql::Row(row, rows, c); !read) return std::unexpected(read.error());
  auto weight = DecimalColumn(row, "weight");
  if (!weight) return std::unexpected(weight.error());
  auto level_weight = DecimalColumn(row, "level_weight");
  if (!level_weight) return std::unexpected(level_weight.error());
  c.Weight = *weight;
  c.LevelWeight = *level_weight;
  return c;
}

// The queries behind this select no proposal id either, so a caller that needs ProposalID sets it
// afterwards, as GetRank does.
base::Result<CriteriaRanks> ReadRanks(const db::Row& row, const db::Rows& rows) {
  auto c = ReadCriteria(row, rows);
  if (!c) return std::unexpected(c.error());
  auto rank = DecimalColumn(row, "rank");
  if (!rank) return std::unexpected(rank.error());
  auto resulting = DecimalColumn(row, "resulting_rank");
  if (!resulting) return std::unexpected(resulting.error());
  return CriteriaRanks{.Criteria = std::move(*c), .Rank = *rank, .ResultingRank = *resulting};
}

// For statements whose rows carry nothing the caller needs: the rows are dropped and only success
// or the translated error is kept.
base::Result<> Done(const db::Result<db::Rows>& done) {
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return {};
}

}  // namespace

// The opening quote is part of the match and matters: "children_weight_boundaries_0_100" itself
// ends with "weight_boundaries_0_100", and without the quote a violation of the first would also
// count as one of the second. Any text after the closing quote makes this false.
bool Violates(const base::Error& e, std::string_view constraint) {
  return e.Text().ends_with(fmt::format("violates check constraint \"{}\"", constraint));
}

base::Result<std::uint64_t> Store::Add(const Criteria& c) const {
  auto added = pool_.Exec("SELECT procedure_1.criteria_add($1, $2, $3, $4::numeric) AS id",
                          db::Args(c.ProcedureID, c.Parent, c.Label, c.Weight.Text()));
  if (!added) {
    // Logs the database's own text, before lib::sql::Error converts the error for the caller.
    logger::Print(fmt::format("criteria add: {}", added.error().Text()));
    return std::unexpected(lib::sql::Error(added.error()));
  }
  std::uint64_t id = 0;
  // Index 0 rests on criteria_add being a scalar function: a SELECT without FROM then gives
  // exactly one row.
  if (auto read = lib::sql::Column((*added)[0]["id"], id); !read) return std::unexpected(read.error());
  return id;
}

// Only the id, name and weight are sent; changes to other fields of c, such as Parent, are
// ignored.
base::Result<> Store::Update(const Criteria& c) const {
  return Done(
      pool_.Exec("SELECT procedure_1.update_criteria($1, $2, $3::numeric)", db::Args(c.ID, c.Label, c.Weight.Text())));
}

base::Result<> Store::Delete(const Criteria& c) const {
  return Done(pool_.Exec("SELECT procedure_1.delete_criteria($1)", db::Args(c.ID)));
}

base::Result<std::vector<Criteria>> Store::GetTree(std::uint64_t procedure_id) const {
  // PostgreSQL compares arrays element by element and puts a prefix first, so the paths 10, 9.12
  // and 9 come back as 9, 9.12, 10. That is what places a parent directly before its subtree.
  auto rows = pool_.Exec(fmt::format("SELECT {} FROM procedure_1.criteria c"
                                     " WHERE c.procedure_id = $1 AND NOT c.is_deleted ORDER BY {}",
                                     kColumns, kTreeOrder),
                         db::Args(procedure_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<Criteria> out;
  out.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    auto c = ReadCriteria(row, *rows);
    // One unreadable row fails the whole read, so a caller never gets a partial tree.
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

base::Result<std::vector<CriteriaRanks>> Store::GetTreeWithRanks(std::uint64_t procedure_id,
                                                                 std::uint64_t proposal_id) const {
  // The proposal is matched in the ON clause, not in WHERE: there it would drop the criteria this
  // proposal has no score on, which the left join keeps and coalesce turns into 0.
  auto rows =
      pool_.Exec(fmt::format("SELECT {}, coalesce(pc.rank, 0)::text AS rank, coalesce(pc.resulting_rank, 0)::text AS"
                             " resulting_rank FROM procedure_1.criteria c LEFT JOIN procedure_1.proposal_criteria pc"
                             " ON pc.criteria_id = c.criteria_id AND pc.proposal_id = $2"
                             " WHERE c.procedure_id = $1 AND NOT c.is_deleted ORDER BY {}",
                             kColumns, kTreeOrder),
                 db::Args(procedure_id, proposal_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<CriteriaRanks> out;
  out.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    auto r = ReadRanks(row, *rows);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

base::Result<Criteria> Store::Get(std::uint64_t id) const {
  auto rows =
      pool_.Exec(fmt::format("SELECT {} FROM procedure_1.criteria c WHERE c.criteria_id = $1", kColumns), db::Args(id));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return ReadCriteria(*row, *rows);
}

base::Result<CriteriaRanks> Store::GetRank(std::uint64_t id, std::uint64_t proposal_id) const {
  auto rows =
      pool_.Exec(fmt::format("SELECT {}, coalesce(pc.rank, 0)::text AS rank, coalesce(pc.resulting_rank, 0)::text AS"
                             " resulting_rank FROM procedure_1.criteria c LEFT JOIN procedure_1.proposal_criteria pc"
                             " ON pc.criteria_id = c.criteria_id AND pc.proposal_id = $2 WHERE c.criteria_id = $1",
                             kColumns),
                 db::Args(id, proposal_id));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  auto r = ReadRanks(*row, *rows);
  if (!r) return std::unexpected(r.error());
  // Taken from the argument because the query doesn't select it.
  r->ProposalID = proposal_id;
  return r;
}

base::Result<> Store::UpdateRanks(const CriteriaRanks& r, const lib::auth::User& user) const {
  // r.ResultingRank isn't sent; only the score itself is.
  if (auto stored = Done(pool_.Exec("SELECT procedure_1.update_criteria_rank($1, $2, $3, $4::numeric)",
                                    db::Args(r.Criteria.ID, r.Criteria.ProcedureID, r.ProposalID, r.Rank.Text())));
      !stored)
    return stored;
  // A lot deleted since counts as none.
  auto lot_rows = pool_.Exec(
      "SELECT l.id FROM procedure_1.proposals p JOIN procedure_1.lots l ON l.id = p.lot_id AND NOT l.deleted"
      " WHERE p.id = $1",
      db::Args(r.ProposalID));
  auto lot_row = lib::sql::One(lot_rows);
  // The inner join gives no row for a deleted lot, so the call ends here, after the score is
  // stored but before anything is flushed, logged or fired.
  if (!lot_row) return std::unexpected(lib::sql::Error(lot_row.error()));
  std::uint64_t lot_id = 0;
  if (auto read = lib::sql::Column((*lot_row)["id"], lot_id); !read) return read;
  // Takes the lot rather than the proposal, which is why the lookup above has to come first.
  if (auto flushed = Done(pool_.Exec("SELECT procedure_1.flush_ranking_results($1)", db::Args(lot_id))); !flushed)
    return flushed;
  // By now the score and the flush are done, so a failed entry is only printed; returning it would
  // report stored data as a failure.
  if (auto logged = log_.LogAdd(user.OrganizationID, user.UserID, "action", "procedure_lot", lot_id, kFlushComment,
                                {"КритерииОценки", "ЗаявкиУчастников"}, {});
      !logged)
    logger::Print(fmt::format("lot {} log entry failed: {}", lot_id, logged.error().Text()));
  if (firer_) {
    lib::business_events::Event e{
        .Object = std::string(kEventObject),
        .ObjectId = r.Criteria.ID,
        .BusinessEvent = std::string(kEvent),
        .EventData = std::map<std::string, nlohmann::json>{
            {"proposal_id", r.ProposalID}, {"procedure_id", r.Criteria.ProcedureID}, {"lot_id", lot_id}}};
    // The user has to be set before Fire for the event to carry it.
    e.SetUser(user);
    if (auto fired = firer_->Fire(e); !fired)
      logger::Print(fmt::format("criterion {} event lost: {}", r.Criteria.ID, fired.error().Text()));
  }
  return {};
}

base::Result<helper::Decimal> Store::GetCriteriasSum(std::uint64_t proposal_id) const {
  // The total is read as stored, not added up here from the criteria. A missing proposal is an
  // error, while a proposal with a NULL total gives a default Decimal.
  auto rows = pool_.Exec("SELECT criterial_rank::text AS total FROM procedure_1.proposals WHERE id = $1",
                         db::Args(proposal_id));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return DecimalColumn(*row, "total");
}

base::Result<std::map<std::uint64_t, helper::Decimal>> Store::GetProcedureSums(std::uint64_t procedure_id) const {
  // Deleted proposals are left out here, whereas GetCriteriasSum reads any proposal by its id.
  auto rows = pool_.Exec(
      "SELECT id, criterial_rank::text AS total FROM procedure_1.proposals WHERE procedure_id = $1 AND NOT deleted",
      db::Args(procedure_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::map<std::uint64_t, helper::Decimal> out;
  for (const db::Row& row : *rows) {
    std::uint64_t id = 0;
    if (auto read = lib::sql::Column(row["id"], id); !read) return std::unexpected(read.error());
    auto total = DecimalColumn(row, "total");
    if (!total) return std::unexpected(total.error());
    // A proposal with a NULL total still gets an entry, so an absent key means that the proposal
    // is deleted or not one of this procedure's.
    out.emplace(id, *total);
  }
  return out;
}

}  // namespace components::criteria
