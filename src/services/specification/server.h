// The service "specification": lists, reads, saves and deletes the specification lines of
// demands, plan positions, lots, proposals and contracts, logs each change on the owning
// document, and refills a lot's lines from plan positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "components/event_log/event_log.h"
#include "lib/business_events/delayed.h"
#include "lib/rpc/net.h"
#include "lib/rpc/protocol.h"
#include "lib/rpc/server.h"
#include "lib/specification/list.h"
#include "lib/specification/specification.h"
#include "platform/db/db.h"
#include "services/specification/api.h"
#include "services/specification/request.h"

namespace lib::form {
class Form;
}

namespace services::specification {

// The most live lines one document holds by default (general.specification-lines-limit).
inline constexpr std::size_t kDefaultLinesLimit = 20'000;

struct Handles {
  db::Pool pool;
  // Live lines one document may hold; a save or copy past it answers "LINES_LIMIT". A listing
  // is refused rather than cut past the same number.
  std::size_t lines_limit = kDefaultLinesLimit;
  // Writes the refill's log entry after its commit; none: written before the call answers.
  std::shared_ptr<lib::business_events::DelayedExecutor> executor;
};

class Server {
 public:
  explicit Server(Handles h) : h_(std::move(h)), log_(h_.pool) {}

  base::Result<lib::rpc::server::Encoded<lib::specification::List>> SpecList(const request::ListRequest& p) const;
  // SpecList of each owner asked, in one statement; fails as a whole past the lines limit.
  base::Result<lib::rpc::server::Encoded<lib::specification::OwnedList>> SpecLists(
      const request::ListsRequest& p) const;
  base::Result<lib::rpc::server::Encoded<lib::specification::ListConsolidated>> SpecListConsolidated(
      const request::ListRequest& p) const;
  base::Result<lib::rpc::server::Encoded<lib::specification::ListProposal>> SpecListProposal(
      const request::ListRequest& p) const;
  base::Result<lib::rpc::server::Encoded<lib::specification::ListContract>> SpecListContract(
      const request::ListRequest& p) const;
  base::Result<lib::specification::Specification> SpecItem(const request::ItemRequest& p) const;
  base::Result<lib::specification::SpecificationWithConsolidation> SpecItemGpz(const request::ItemRequest& p) const;
  base::Result<lib::specification::SpecificationWithDistribution> SpecItemProposal(const request::ItemRequest& p) const;
  base::Result<std::uint64_t> EditSpecItem(const request::EditRequest& p) const;
  base::Result<std::uint64_t> EditSpecItemProposal(const request::EditProposalRequest& p) const;
  base::Result<std::uint64_t> EditSpecItemContract(const request::EditProposalRequest& p) const;
  base::Result<lib::rpc::NoResult> DeleteSpecItem(const request::ItemRequest& p) const;
  base::Result<lib::rpc::NoResult> UpdateLotByGPZ(const request::UpdateLotByGPZRequest& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // The lines a listing query answers, written as the reply's JSON. The query takes the
  // organisation, the owners' kind, the owner (or owners) and the row limit.
  template <class Line>
  base::Result<lib::rpc::server::Encoded<std::vector<Line>>> Listed(std::string_view sql,
                                                                    const request::ListRequest& p) const;
  template <class Line>
  base::Result<lib::rpc::server::Encoded<std::vector<Line>>> Listed(std::string_view sql, db::Params args) const;
  void Log(const lib::auth::User& user, std::string_view type, std::string_view entity, std::uint64_t owner,
           std::string_view comment, const components::event_log::Rows& rows) const;
  // The stored line a save replaces; none for a new one (id 0). One that cannot be read counts
  // as empty, so that the entry lists every field saved.
  std::optional<lib::specification::Specification> Replaced(const lib::auth::User& user, std::uint64_t line_id) const;
  // The entry of a save on its owner: the fields of the form that differ from the replaced line.
  void LogSave(const lib::auth::User& user, std::string_view entity, std::uint64_t owner,
               const std::optional<lib::specification::Specification>& old,
               const lib::specification::Specification& now, const lib::form::Form& form) const;

  Handles h_;
  mutable components::event_log::Store log_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);
// The same with the defaults and the shared pool alone.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::specification
