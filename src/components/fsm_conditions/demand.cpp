// Guards on a document's specification, the distribution of a demand and the documents
// linked to a demand.
#include <fmt/format.h>

#include <string>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/shared.h"
#include "components/fsm_conditions/texts.h"

namespace components::fsm_conditions {

namespace {

using detail::Unmet;
using detail::Wrap;

struct Totals {
  double quantity = 0;
  double distributed = 0;
  bool all_distributed = true;
};

base::Result<Totals> Distribution(const Deps& d, const Context& c) {
  auto rows = detail::CurrentDistribution(d, c.ObjectId, detail::OrganizationId(c));
  if (!rows) return Wrap(texts::kCheckError, rows.error());
  Totals t;
  for (const auto& r : *rows) {
    t.quantity += r.Quantity;
    t.distributed += r.Distributed;
    if (r.Intact != 0) t.all_distributed = false;
  }
  return t;
}

// Whether a linked document of the kinds is in a state outside "states".
base::Result<> LinkedStates(const Deps& d, const Context& c, bool contracts) {
  const nlohmann::json* states = detail::SettingList(c, "states");
  if (states == nullptr) return Unmet(std::string(texts::kNoStatesShort));
  auto refs = detail::GetRefs(d, c.ObjectId, c.Object == "demand" ? std::string_view("demand_item") : c.Object);
  if (!refs) return Wrap(texts::kCheckError, refs.error());
  std::vector<std::uint64_t> ids;
  for (const auto& r : *refs) {
    const bool wanted = contracts ? r.ObjectType == "contract" : (r.ObjectType == "gpz" || r.ObjectType == "gpz_item");
    if (wanted) ids.push_back(r.ObjectId);
  }
  if (ids.empty()) return Unmet(std::string(contracts ? texts::kNoContractLink : texts::kNoGpzLink));
  const std::string_view sql =
      contracts ? "SELECT EXISTS (SELECT 1 FROM contracts.contracts WHERE contracts_id = ANY($1::bigint[]) "
                  "AND (meta_info -> 'cs' ->> 'Alias') IS NOT NULL "
                  "AND NOT ((meta_info -> 'cs' ->> 'Alias') = ANY($2::text[])))"
                : "SELECT EXISTS (SELECT 1 FROM gpz.gpz_items WHERE id = ANY($1::bigint[]) "
                  "AND (meta_info ->> 'state') IS NOT NULL AND NOT ((meta_info ->> 'state') = ANY($2::text[])))";
  auto outside = detail::Exists(d, sql, db::Args(detail::IdArray(ids), detail::TextArray(detail::Texts(*states))));
  if (!outside) return Wrap(texts::kCheckErrorQuery, outside.error());
  if (*outside) return Unmet(std::string(texts::kFailed));
  return {};
}

}  // namespace

base::Result<> ItemHasSpecification(const Deps& d, const Context& c) {
  auto count = detail::HasSpecification(d, c.ObjectId, detail::OrganizationId(c), c.Object);
  if (!count) return Wrap(texts::kCheckError, count.error());
  if (*count > 0) return {};
  return Unmet(std::string(texts::kNeedSpecification));
}

base::Result<> DemandItemSpecificationFormValid(const Deps& d, const Context& c) {
  auto incomplete =
      detail::Exists(d,
                     "SELECT EXISTS (SELECT 1 FROM specification.items "
                     "WHERE object = (SELECT specification.get_working_object($1, $2, $3)) AND deleted = false "
                     "AND (stock_list_id = 0 OR okei_id = 0 OR quantity = 0 OR cardinality(okved_id) = 0 "
                     "OR cardinality(okdp_id) = 0))",
                     db::Args(c.Object, c.ObjectId, detail::OrganizationId(c)));
  if (!incomplete) return Wrap(texts::kCheckError, incomplete.error());
  if (*incomplete) return Unmet(std::string(texts::kSpecificationIncomplete));
  return {};
}

base::Result<> DemandItemDistributedFully(const Deps& d, const Context& c) {
  auto t = Distribution(d, c);
  if (!t) return detail::Same(t.error());
  if (t->all_distributed) return {};
  return Unmet(std::string(texts::kMustBeFull));
}

base::Result<> DemandItemDistributedPartially(const Deps& d, const Context& c) {
  auto t = Distribution(d, c);
  if (!t) return detail::Same(t.error());
  if (t->quantity != t->distributed && t->distributed != 0) return {};
  return Unmet(std::string(texts::kMustBePartial));
}

base::Result<> DemandItemConsolidationIntact(const Deps& d, const Context& c) {
  auto t = Distribution(d, c);
  if (!t) return detail::Same(t.error());
  if (t->distributed == 0 && t->quantity != 0) return {};
  return Unmet(std::string(texts::kMustBeIntact));
}

base::Result<> DemandItemRefContractsStatesAny(const Deps& d, const Context& c) { return LinkedStates(d, c, true); }
base::Result<> DemandItemRefGpzStatesAny(const Deps& d, const Context& c) { return LinkedStates(d, c, false); }

}  // namespace components::fsm_conditions
