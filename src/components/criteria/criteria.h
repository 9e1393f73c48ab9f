// A procedure's evaluation criteria and the participants' scores on them. The tree, the derived
// ranks and the clean-up are kept by stored functions of procedure_1; this store sends them their
// parameters and reads back what they keep. Weights and scores are exact decimals. A stored
// score makes the ranking of the proposal's lot obsolete: UpdateRanks withdraws it and announces
// the change on the "commission-session-events" queue.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "helper/decimal.h"
#include "lib/auth/user.h"
#include "lib/business_events/business_events.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace components::criteria {

// The constraint names a violated weight ends with.
inline constexpr std::string_view kWeightConstraint = "weight_boundaries_0_100";
inline constexpr std::string_view kChildrenWeightConstraint = "children_weight_boundaries_0_100";
// A score on a criterion that has sub-criteria.
inline constexpr std::string_view kIsNode = "CRITERIA_IS_NODE";
// The largest score.
inline constexpr std::int64_t kMaxRank = 100'000;

struct Criteria {
  std::uint64_t ID = 0;
  std::string Label;
  helper::Decimal Weight;  // percent within its level
  std::uint64_t ProcedureID = 0;
  std::uint64_t Level = 0;      // 1 for a top-level criterion
  std::string Tree;             // the path of ids, "12.15"
  helper::Decimal LevelWeight;  // the sum of the sub-criteria's weights
  std::uint64_t Parent = 0;     // only when adding: 0 is the top level
  bool IsNode = false;          // has sub-criteria

  template <class = void>
  static constexpr auto Fields() {
    using Self = Criteria;
    return record::Describe(
        TOLM_FIELD(ID).Db("criteria_id"), TOLM_FIELD(Label).Db("name"), TOLM_FIELD(Weight).Db("weight"),
        TOLM_FIELD(ProcedureID).Db("procedure_id"), TOLM_FIELD(Level).Db("level"), TOLM_FIELD(Tree).Db("tree"),
        TOLM_FIELD(LevelWeight).Db("level_weight"), TOLM_FIELD(Parent), TOLM_FIELD(IsNode).Db("is_node"));
  }
};

// A criterion with one proposal's score on it; 0 and 0 where the proposal has none.
struct CriteriaRanks {
  components::criteria::Criteria Criteria;
  helper::Decimal Rank;
  helper::Decimal ResultingRank;
  std::uint64_t ProposalID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = CriteriaRanks;
    return record::Describe(TOLM_FIELD(Criteria), TOLM_FIELD(Rank).Db("rank"),
                            TOLM_FIELD(ResultingRank).Db("resulting_rank"), TOLM_FIELD(ProposalID).Db("proposal_id"));
  }
};

// The event-log entry and business event of a score change.
inline constexpr std::string_view kFlushComment = "Сброс результатов ранжирования заявок";
inline constexpr std::string_view kEvent = "event_criteria_updated";
inline constexpr std::string_view kEventObject = "criteria_proposal";

// The store on one pool; safe for concurrent use.
class Store {
 public:
  // firer: the "commission-session-events" firer; none: score changes are not announced.
  Store(db::Pool pool, std::optional<lib::business_events::Firer> firer)
      : pool_(pool), log_(pool), firer_(std::move(firer)) {}

  // A new criterion under Parent (0: top level) of ProcedureID; its id. A parent of another
  // procedure, or deleted, is "NOT_FOUND"; a weight out of bounds fails with the database's text
  // ending in the constraint's name.
  base::Result<std::uint64_t> Add(const Criteria& c) const;
  // New name and weight of a criterion that is not deleted.
  base::Result<> Update(const Criteria& c) const;
  // Soft deletion of the criterion and its sub-criteria.
  base::Result<> Delete(const Criteria& c) const;

  // The procedure's criteria that are not deleted, each after its parent and before its
  // parent's next sibling, siblings in the order they were made.
  base::Result<std::vector<Criteria>> GetTree(std::uint64_t procedure_id) const;
  // The same rows with the proposal's scores; ProposalID stays 0.
  base::Result<std::vector<CriteriaRanks>> GetTreeWithRanks(std::uint64_t procedure_id,
                                                            std::uint64_t proposal_id) const;
  // One criterion, deleted or not; "NOT_FOUND" when there is none.
  base::Result<Criteria> Get(std::uint64_t id) const;
  base::Result<CriteriaRanks> GetRank(std::uint64_t id, std::uint64_t proposal_id) const;

  // Stores the score r.Rank of r.ProposalID on r.Criteria (of r.Criteria.ProcedureID), then
  // withdraws the ranking of the proposal's lot, logs that on the lot and fires
  // "event_criteria_updated". A failure of the score is returned and nothing else happens; a
  // proposal whose lot is gone keeps the stored score and fails with "NOT_FOUND", unannounced.
  // The log entry and the event never fail the call.
  base::Result<> UpdateRanks(const CriteriaRanks& r, const lib::auth::User& user) const;
  // The proposal's total.
  base::Result<helper::Decimal> GetCriteriasSum(std::uint64_t proposal_id) const;
  // The totals of the procedure's proposals by proposal id.
  base::Result<std::map<std::uint64_t, helper::Decimal>> GetProcedureSums(std::uint64_t procedure_id) const;

 private:
  mutable db::Pool pool_;
  mutable event_log::Store log_;
  std::optional<lib::business_events::Firer> firer_;
};

// Whether a failure is the violation of the named check constraint.
bool Violates(const base::Error& e, std::string_view constraint);

}  // namespace components::criteria
