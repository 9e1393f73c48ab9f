// The ranking of the approved proposals of one lot by the rules of the procedure's type, and
// the overview of a procedure's lots with their proposal counts and stored outcomes. A rule
// names a proposal form field, its direction and how its value is read (lib/sql/sqlmake).
// A lot's outcome is kept with the lot as {"dt", "r"} and each ranked proposal gets its place;
// a ranking attempt, or a changed score, withdraws the previous outcome first.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "lib/auth/user.h"
#include "lib/procedure/entity.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace components::procedure::ranking {

inline constexpr std::string_view kNoRules = "Для данного типа закупки не определены правила ранжирования";
inline constexpr std::string_view kNotValid = "NOT_VALID";
inline constexpr std::string_view kApproved = "state_proposal_approved";

// One approved proposal as the ranking query returns it.
struct RResult {
  std::uint64_t Id = 0;
  std::string Ord_fields;       // the rules' values, a JSON array text in rule order
  nlohmann::json Counteragent;  // the participant's record; null when the form has none
  std::string Number;
  bool Valid = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RResult;
    return record::Describe(TOLM_FIELD(Id).Db("id"), TOLM_FIELD(Ord_fields).Db("ord_fields"),
                            TOLM_FIELD(Counteragent).Db("counteragent"), TOLM_FIELD(Number).Db("number"),
                            TOLM_FIELD(Valid).Db("valid"));
  }
};
TOLM_RECORD_JSON(RResult);

// A lot's stored outcome.
struct RankingResult {
  std::string Date;             // RFC 3339 with fractional seconds and the zone offset
  std::vector<RResult> Result;  // place 1 first; [] when the lot had no approved proposal

  // The stored text; NULL is refused.
  base::Result<> Scan(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    using Self = RankingResult;
    return record::Describe(TOLM_FIELD(Date).Json("dt"), TOLM_FIELD(Result).Json("r"));
  }
};
TOLM_RECORD_JSON(RankingResult);

// One lot of the overview: a lot with at least one approved proposal of the procedure.
struct RankingLotList {
  std::uint64_t LotID = 0;
  std::uint64_t ProposalsCount = 0;     // of any state
  std::uint64_t ProposalsAccepted = 0;  // approved
  std::uint64_t ProposalsRanked = 0;    // not kept: always 0
  std::optional<RankingResult> RankResult;
  std::optional<lib::procedure::Lot> Lot;  // the overview page attaches it

  template <class = void>
  static constexpr auto Fields() {
    using Self = RankingLotList;
    return record::Describe(TOLM_FIELD(LotID).Db("lot_id"), TOLM_FIELD(ProposalsCount).Db("pt"),
                            TOLM_FIELD(ProposalsAccepted).Db("pa"), TOLM_FIELD(ProposalsRanked), TOLM_FIELD(RankResult),
                            TOLM_FIELD(Lot));
  }
};

// The ranking on one pool; safe for concurrent use.
class Ranking {
 public:
  explicit Ranking(db::Pool pool) : pool_(pool), log_(pool) {}

  // Ranks the approved proposals of the lot of the procedure and logs the places on the lot.
  // Refusals: kNoRules (no rule for the procedure's type, or no such procedure), the builder's
  // texts for a rule it cannot read, kNotValid (two or more proposals and one fails a rule's
  // check: the lot's earlier ranking is withdrawn all the same), "NOT_FOUND" (no such lot of the
  // procedure); a failing query (a number that is no number) is the database's text and
  // changes nothing.
  base::Result<> RangeProposals(std::uint64_t lot_id, std::uint64_t procedure_id, const lib::auth::User& user) const;
  // The procedure's lots that have an approved proposal, by lot id.
  base::Result<std::vector<RankingLotList>> GetDataForLots(std::uint64_t procedure_id) const;

 private:
  mutable db::Pool pool_;
  mutable event_log::Store log_;
};

// The current time in RFC 3339 with microseconds and the local offset.
std::string Now();

}  // namespace components::procedure::ranking
