// The commission and session readers of a render, served by the commission services.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "components/criteria/criteria.h"
#include "lib/files/file.h"
#include "lib/procedure/entity.h"
#include "services/commission/client.h"
#include "services/commission/response.h"
#include "services/configurator/client.h"
#include "services/docx/server.h"
#include "services/procedure/client.h"
#include "platform/tmpl/value.h"
#include "services/storage/client.h"

namespace services::docx {

// {"Session", "Decisions", "Totals", "ProtocolDecisions"} of a session's context.
tmpl::Map SessionValues(services::commission::response::SessionContext ctx);

// The commission with its members, read for the acting user; an unset client leaves the
// reader unset, so a render naming a commission fails as unavailable.
std::function<base::Result<tmpl::Map>(std::uint64_t, const lib::auth::User&)> CommissionReader(
    std::shared_ptr<const services::configurator::Client> configurator);

std::function<base::Result<tmpl::Map>(std::uint64_t, const lib::auth::User&)> SessionReader(
    std::shared_ptr<const services::commission::Client> commission);

// One proposal of a lot as templates see it; Files is absent when it has none.
struct ContextProposal {
  lib::procedure::Proposal Proposal;
  std::vector<components::criteria::CriteriaRanks> CriterialRank;
  std::optional<lib::files::FilesList> Files;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ContextProposal;
    return record::Describe(TOLM_FIELD(Proposal), TOLM_FIELD(CriterialRank), TOLM_FIELD(Files));
  }
};

// A lot's proposals as templates see them: a list that also answers SortByRank and
// SortByNumber. Both sort the proposals in place by rank, smallest first, and answer the
// list; the context's "Proposals" reads sorted from then on too.
class ContextProposals {
 public:
  explicit ContextProposals(std::vector<ContextProposal> items);

  tmpl::Value SortByRank() const;
  tmpl::Value SortByNumber() const { return SortByRank(); }
  // The list with its methods.
  tmpl::Value AsValue() const;

  static constexpr auto Methods() {
    return std::tuple{std::pair{"SortByRank", &ContextProposals::SortByRank},
                      std::pair{"SortByNumber", &ContextProposals::SortByNumber}};
  }

 private:
  // The view holds a value per slot of items_, so sorting the slots reorders the view.
  std::shared_ptr<std::vector<ContextProposal>> items_;
  std::shared_ptr<const tmpl::List> view_;
};

// Where a lot render reads its proposals, their scores and files, and the criteria tree.
struct LotSources {
  std::function<base::Result<std::vector<lib::procedure::Proposal>>(std::string_view lot, std::string_view procedure,
                                                                    std::uint64_t user_id)>
      proposals;
  std::function<base::Result<std::vector<components::criteria::CriteriaRanks>>(std::uint64_t procedure,
                                                                               std::uint64_t proposal)>
      ranks;
  std::function<base::Result<std::vector<components::criteria::Criteria>>(std::uint64_t procedure)> tree;
  std::function<base::Result<lib::files::FilesList>(std::uint64_t proposal)> files;
  lib::crypto::url::Scrambler ids;
};

// {"Proposals", "Criteria"} of a lot, proposals in the order received with their state names.
base::Result<tmpl::Map> LotValues(const LotSources& src, const lib::procedure::ApprovalEntity& lot,
                                  std::uint64_t lot_id, const lib::auth::User& user);

// The lot reader over the services' clients and the criteria store; unset without them.
std::function<base::Result<tmpl::Map>(const lib::procedure::ApprovalEntity&, std::uint64_t, const lib::auth::User&)>
LotReader(std::shared_ptr<const services::procedure::Client> procedures,
          std::shared_ptr<const components::criteria::Store> criteria,
          std::shared_ptr<const services::storage::Client> storage, lib::crypto::url::Scrambler ids);

}  // namespace services::docx
