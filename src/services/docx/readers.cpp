/*
 * Builds the readers that fill a render's context with commission, session and lot data. Each
 * factory captures its clients in a closure and returns an empty function when one is missing,
 * which the caller must test for before calling. LotReader wraps its clients in LotSources, so
 * LotValues depends on plain functions alone. A lot's proposals end up in a ContextProposals,
 * whose list and sort methods share one vector.
 */
#include "services/docx/readers.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "lib/procedure/states/states.h"

namespace services::docx {

// The context is taken by value so that its parts can be moved into the map. The keys become
// top-level names in the template context.
tmpl::Map SessionValues(services::commission::response::SessionContext ctx) {
  return tmpl::Map{{"Session", tmpl::Value::From(std::move(ctx.Session))},
                   {"Decisions", tmpl::Value::From(std::move(ctx.Decisions))},
                   {"Totals", tmpl::Value::From(std::move(ctx.Totals))},
                   {"ProtocolDecisions", tmpl::Value::From(std::move(ctx.ProtocolDecisions))}};
}

std::function<base::Result<tmpl::Map>(std::uint64_t, const lib::auth::User&)> CommissionReader(
    std::shared_ptr<const services::configurator::Client> configurator) {
  if (!configurator) return nullptr;
  // The closure owns a share of the client, which therefore lives as long as the reader. Both
  // calls must succeed; a commission whose members cannot be read fails as a whole.
  return [configurator = std::move(configurator)](std::uint64_t id,
                                                  const lib::auth::User& user) -> base::Result<tmpl::Map> {
    auto commission = configurator->GetCommission(user, id);
    if (!commission) return std::unexpected(commission.error());
    auto members = configurator->ListCommissionMembers(user, id);
    if (!members) return std::unexpected(members.error());
    return tmpl::Map{{"Commission", tmpl::Value::From(std::move(*commission))},
                     {"Members", tmpl::Value::From(std::move(*members))}};
  };
}

std::function<base::Result<tmpl::Map>(std::uint64_t, const lib::auth::User&)> SessionReader(
    std::shared_ptr<const services::commission::Client> commission) {
  if (!commission) return nullptr;
  return
      [commission = std::move(commission)](std::uint64_t id, const lib::auth::User& user) -> base::Result<tmpl::Map> {
        auto ctx = commission->GetSessionContext(user, id);
        if (!ctx) return std::unexpected(ctx.error());
        return SessionValues(std::move(*ctx));
      };
}

// Each view entry refers to a slot of items_ rather than to a copy of the proposal. The vector
// must therefore not grow or shrink after this point, or the entries would refer to the wrong
// place.
ContextProposals::ContextProposals(std::vector<ContextProposal> items)
    : items_(std::make_shared<std::vector<ContextProposal>>(std::move(items))) {
  auto view = std::make_shared<tmpl::List>();
  view->reserve(items_->size());
  for (const auto& p : *items_) view->push_back(tmpl::Value::FromRef(p, items_));
  view_ = std::move(view);
}

// Const although it reorders, because the vector sits behind a shared pointer; copies of this
// object see the new order too. Equal ranks keep their present order: A 2, B 1, C 2 becomes B, A,
// C.
tmpl::Value ContextProposals::SortByRank() const {
  std::stable_sort(items_->begin(), items_->end(), [](const ContextProposal& a, const ContextProposal& b) {
    return a.Proposal.Rank < b.Proposal.Rank;
  });
  return AsValue();
}

// The copy of this object placed in the value shares items_ and view_, so a sort called from a
// template acts on the list that template is reading.
tmpl::Value ContextProposals::AsValue() const { return tmpl::Value::ListWithMethods(view_, tmpl::Value::From(*this)); }

// The proposals source takes the lot and procedure ids in encrypted form, while ranks, files and
// tree take the plain numbers. Results are assembled proposal by proposal, and the first failure
// other than missing files ends the call.
base::Result<tmpl::Map> LotValues(const LotSources& src, const lib::procedure::ApprovalEntity& lot,
                                  std::uint64_t lot_id, const lib::auth::User& user) {
  auto proposals = src.proposals(src.ids.EncryptURLUint(lot_id), src.ids.EncryptURLUint(lot.ProcId), user.UserID);
  if (!proposals) return std::unexpected(proposals.error());
  const auto& names = lib::procedure::states::ProposalStateNames();
  std::vector<ContextProposal> out;
  out.reserve(proposals->size());
  for (auto& p : *proposals) {
    ContextProposal cp;
    auto ranks = src.ranks(lot.ProcId, p.ID);
    if (!ranks) return std::unexpected(ranks.error());
    cp.CriterialRank = std::move(*ranks);
    auto files = src.files(p.ID);
    // Having no files is normal and leaves Files unset. It is recognised by code or by text, so an
    // error with another code but the not-found text counts as well.
    if (files) {
      cp.Files = std::move(*files);
    } else if (!files.error().Is(base::Code::kNotFound) && files.error().Text() != base::kNotFound) {
      return base::Fail(files.error().code(), "GetObjectFiles error: " + files.error().Text());
    }
    // An unknown state gives an empty name instead of an error. The name is set before p is moved
    // into cp, and p must not be read after that move.
    auto name = names.find(p.Values.State);
    p.State = name == names.end() ? std::string() : name->second;
    cp.Proposal = std::move(p);
    out.push_back(std::move(cp));
  }
  // The tree belongs to the procedure, not to one proposal, so it is read once after the loop,
  // even when the lot has no proposals.
  auto tree = src.tree(lot.ProcId);
  if (!tree) return std::unexpected(tree.error());
  return tmpl::Map{{"Proposals", ContextProposals(std::move(out)).AsValue()},
                   {"Criteria", tmpl::Value::From(std::move(*tree))}};
}

std::function<base::Result<tmpl::Map>(const lib::procedure::ApprovalEntity&, std::uint64_t, const lib::auth::User&)>
LotReader(std::shared_ptr<const services::procedure::Client> procedures,
          std::shared_ptr<const components::criteria::Store> criteria,
          std::shared_ptr<const services::storage::Client> storage, lib::crypto::url::Scrambler ids) {
  if (!procedures || !criteria || !storage) return nullptr;
  // Each function holds its own share of a client, so the returned reader does not depend on the
  // caller keeping the clients.
  LotSources src{
      .proposals = [procedures](std::string_view lot, std::string_view procedure,
                                std::uint64_t user_id) { return procedures->GetLotProposals(lot, procedure, user_id); },
      .ranks = [criteria](std::uint64_t procedure,
                          std::uint64_t proposal) { return criteria->GetTreeWithRanks(procedure, proposal); },
      .tree = [criteria](std::uint64_t procedure) { return criteria->GetTree(procedure); },
      .files =
          [storage](std::uint64_t proposal) {
            return storage->GetAllObjectFiles("procedure_proposal", proposal, 999, 1);
          },
      .ids = std::move(ids)};
  return [src = std::move(src)](const lib::procedure::ApprovalEntity& lot, std::uint64_t lot_id,
                                const lib::auth::User& user) { return LotValues(src, lot, lot_id, user); };
}

}  // namespace services::docx
