// Guards on the lots and contracts linked to a document and on closing documents.
#include <fmt/format.h>

#include <string>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/shared.h"
#include "components/fsm_conditions/texts.h"

namespace components::fsm_conditions {

namespace {

using detail::Unmet;
using detail::Wrap;

// Yields a plain yes or no so that the two guards built on it can read it in opposite ways. A
// failed lookup stays an error, so it satisfies neither of them.
base::Result<bool> LotLinked(const Deps& d, const Context& c) {
  auto refs = detail::GetRefs(d, c.ObjectId, c.Object);
  if (!refs) return Wrap(texts::kCheckError, refs.error());
  for (const auto& r : *refs)
    if (r.ObjectType == "procedure_lot") return true;
  return false;
}

// Whether a linked lot's state is set and is (closed true) or is not one of the closed states.
base::Result<std::optional<bool>> LotInClosedStates(const Deps& d, const Context& c, bool closed) {
  // These are the lots BoundedLots picks, which for a doc_container or a procedure_lot are the
  // ones linked to its parent.
  auto lots = detail::BoundedLots(d, c);
  if (!lots) return Wrap(texts::kCheckError1, lots.error());
  // The empty optional means "no lots at all" and is kept apart from false, because the two
  // callers treat that case differently.
  if (lots->empty()) return std::optional<bool>();
  // The two queries are not opposites. With one lot in state_lot_canceled and another in a state
  // outside the closed list, both give true. A lot whose meta_info has no state counts in neither:
  // the second query excludes it by IS NOT NULL, and in the first a comparison with NULL does not
  // hold.
  const std::string_view sql = closed ? "SELECT EXISTS (SELECT 1 FROM procedure_1.lots WHERE id = ANY($1::bigint[]) "
                                        "AND (meta_info ->> 'state') = ANY($2::text[]))"
                                      : "SELECT EXISTS (SELECT 1 FROM procedure_1.lots WHERE id = ANY($1::bigint[]) "
                                        "AND (meta_info ->> 'state') IS NOT NULL "
                                        "AND NOT ((meta_info ->> 'state') = ANY($2::text[])))";
  auto found = detail::Exists(d, sql, db::Args(detail::TextArray(*lots), detail::TextArray(detail::ClosedLotStates())));
  if (!found) return Wrap(texts::kCheckError2, found.error());
  return std::optional<bool>(*found);
}

// With no link of the type the result is empty. An id compared with ANY of an empty array matches
// no row, so the queries fed from here then answer false without a special case.
std::vector<std::uint64_t> LinkedIds(const std::vector<detail::Ref>& refs, std::string_view type) {
  std::vector<std::uint64_t> ids;
  for (const auto& r : refs)
    if (r.ObjectType == type) ids.push_back(r.ObjectId);
  return ids;
}

}  // namespace

base::Result<> ItemBoundedLotExists(const Deps& d, const Context& c) {
  auto linked = LotLinked(d, c);
  if (!linked) return detail::Same(linked.error());
  if (*linked) return {};
  return Unmet(std::string(texts::kLotMustExist));
}

base::Result<> ItemBoundedLotNotExists(const Deps& d, const Context& c) {
  auto linked = LotLinked(d, c);
  if (!linked) return detail::Same(linked.error());
  if (*linked) return Unmet(std::string(texts::kLotMustNotExist));
  return {};
}

// Met when there are no linked lots or when none of them has a set state outside the closed list.
// One such lot is enough to fail it.
base::Result<> ItemBoundedLotsNotFinished(const Deps& d, const Context& c) {
  auto open = LotInClosedStates(d, c, false);
  if (!open) return detail::Same(open.error());
  // The first test asks whether the optional holds a value, the second reads that value. The order
  // matters, since reading an empty optional is undefined.
  if (!*open || !**open) return {};
  return Unmet(std::string(texts::kFailed));
}

// Unlike ItemBoundedLotsNotFinished, having no lots fails here with its own reason. One lot in a
// closed state is enough to meet it, whatever states the others have.
base::Result<> ItemBoundedLotsFinished(const Deps& d, const Context& c) {
  auto finished = LotInClosedStates(d, c, true);
  if (!finished) return detail::Same(finished.error());
  if (!*finished) return Unmet(std::string(texts::kNoLots));
  if (**finished) return {};
  return Unmet(std::string(texts::kFailed));
}

// The accepted states come from the "states" setting instead of the fixed closed list, and one
// linked lot in one of them is enough. An empty "states" list passes the checks but matches
// nothing, so the guard is then unmet.
base::Result<> ItemBoundedLotsHaveStates(const Deps& d, const Context& c) {
  auto refs = detail::GetRefs(d, c.ObjectId, c.Object);
  if (!refs) return Wrap(texts::kCheckError, refs.error());
  const auto ids = LinkedIds(*refs, "procedure_lot");
  const nlohmann::json* states = detail::SettingList(c, "states");
  if (states == nullptr) return Unmet(std::string(texts::kNoStatesLots));
  std::vector<std::string> wanted;
  for (const auto& s : *states) {
    // The whole list is checked before the query runs, so one entry that is not a string fails the
    // guard even if another entry would have matched.
    if (!s.is_string()) return Unmet(std::string(texts::kNoStatesLots));
    wanted.push_back(s.get<std::string>());
  }
  auto found = detail::Exists(d,
                              "SELECT EXISTS (SELECT 1 FROM procedure_1.lots WHERE id = ANY($1::bigint[]) "
                              "AND (meta_info ->> 'state') = ANY($2::text[]))",
                              db::Args(detail::IdArray(ids), detail::TextArray(wanted)));
  if (!found) return Wrap(texts::kCheckError, found.error());
  if (*found) return {};
  return Unmet(std::string(texts::kLotsMustBeFinished));
}

base::Result<> ItemBoundedContractFinished(const Deps& d, const Context& c) {
  auto refs = detail::GetRefs(d, c.ObjectId, c.Object);
  if (!refs) return Wrap(texts::kCheckError, refs.error());
  // The state is compared by its alias, nested under "cs" in meta_info. One linked contract with
  // that alias is enough, and with no linked contracts the query gives false.
  auto found = detail::Exists(d,
                              "SELECT EXISTS (SELECT 1 FROM contracts.contracts WHERE contracts_id = ANY($1::bigint[]) "
                              "AND (meta_info -> 'cs' ->> 'Alias') = $2)",
                              db::Args(detail::IdArray(LinkedIds(*refs, "contract")), "state_contract_finished"));
  if (!found) return Wrap(texts::kCheckError, found.error());
  if (*found) return {};
  return Unmet(std::string(texts::kLotsMustBeFinished));
}

base::Result<> ContractLastFFDocExists(const Deps& d, const Context& c) {
  // ObjectId is used below as contracts_id, so the kind has to be settled first: the same number
  // under another kind would pick an unrelated contract.
  if (c.Object != "contract") return Unmet(std::string(texts::kNotContract));
  auto found = detail::Exists(
      d, "SELECT EXISTS (SELECT 1 FROM contracts.cl_docs WHERE contracts_id = $1 AND is_final AND NOT is_deleted)",
      db::Args(c.ObjectId));
  if (!found) return Wrap(texts::kContractSqlError, found.error());
  if (*found) return {};
  return Unmet(std::string(texts::kNeedFinalDoc));
}

// Looks from the event's side: the fulfilment's references are fetched, and the task's payment or
// shipment must be among them.
base::Result<> EventObjRefsContractPSIsObjTask(const Deps& d, const Context& c) {
  if (c.EventObject != "contract_fulfilment") return Unmet(std::string(texts::kNotFulfilment));
  if (c.Object != "contract_payments" && c.Object != "contract_shipments")
    return Unmet(std::string(texts::kNotScheduleStep));
  // The lookup is an optional dependency. Its absence is reported as kUnavailable, which keeps it
  // apart from the kInvalid of an unmet condition.
  if (!d.fulfilment_refs) return base::Fail(base::Code::kUnavailable, std::string(texts::kNoReferences));
  auto refs = d.fulfilment_refs(c.User, c.EventObject, c.EventObjectId);
  if (!refs) return detail::Same(refs.error());
  // Both id and kind must agree, because a payment and a shipment may carry the same number.
  for (const auto& r : *refs)
    if (r.ObjectId == c.ObjectId && r.ObjectType == c.Object) return {};
  return Unmet(std::string(texts::kFailed));
}

}  // namespace components::fsm_conditions
