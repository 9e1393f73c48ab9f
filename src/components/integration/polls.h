// The status polls: take the due pending rows of the message log, ask the bridge about each
// row's object and apply every answer version in one transaction: the log rows of that
// object, the document's state columns and, when a document has just been published, its
// business event through the outbox. Event-log entries follow each commit. A run takes at most
// `batch` due rows (oldest next_poll_at first) and claims them, so that a scheduled run and a
// page refresh never apply one row at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_messages/sb_ast/tender/tender.h"
#include "components/event_log/event_log.h"
#include "components/integration/bridge.h"
#include "components/integration/log.h"
#include "lib/auth/user.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::integration {

struct PollOptions {
  std::size_t batch = 200;                  // general.integration-poll-batch
  std::chrono::seconds lease{600};          // a claimed row is the run's until then
  std::chrono::seconds backoff_first{60};   // a row whose bridge call failed waits, doubling
  std::chrono::seconds backoff_most{3600};  // up to this
  std::string events_queue = "business-events";
};

class Polls {
 public:
  struct Handles {
    db::Pool pool;
    std::shared_ptr<const Bridge> bridge;
    std::shared_ptr<event_log::Store> log;   // the documents' event log
    std::function<void()> events_committed;  // wakes the outbox relay; may be empty
  };
  Polls(Handles handles, PollOptions options);

  base::Result<> ObjectStatusGpz(const lib::auth::User& user) const;
  base::Result<> ObjectStatusProcedures(const lib::auth::User& user) const;
  base::Result<> ObjectStatusProtocols(const lib::auth::User& user) const;
  base::Result<> ObjectStatusContracts(const lib::auth::User& user) const;
  base::Result<> ObjectStatusContractsClDocsAll(const lib::auth::User& user) const;
  base::Result<> ObjectStatusContractsClDocs(std::uint64_t cl_doc_id, const lib::auth::User& user) const;

  // The platform's purchase record of a procedure published once, with its lots and proposals.
  base::Result<bridge_messages::sb_ast::tender::SbPurchaseMRO> GetSBProposals(std::uint64_t procedure_id) const;

  // The wait of a row whose bridge call failed `failures` times in a row.
  static std::chrono::seconds Backoff(const PollOptions& options, std::uint64_t failures);

  struct Kind;
  struct PPET;

 private:
  base::Result<> PollEis(const Kind& kind, const lib::auth::User& user, std::uint64_t only_id) const;
  // One claimed row: its bridge call and every version of the answer.
  base::Result<> EisRow(const Kind& kind, const lib::auth::User& user, const PPET& row, bool& bridge_failed) const;
  // A platform row's bridge call and answer; sets bridge_failed when the call itself failed.
  using PlatformRow = std::function<base::Result<>(const PPET& row, bool& bridge_failed)>;
  // Claims a batch of the kind (claim_error is printed before a failed claim's error) and polls
  // its rows: portal rows through EisRow, platform rows through platform_row.
  base::Result<> PollPlatform(const Kind& kind, const lib::auth::User& user, std::string_view claim_error,
                              const PlatformRow& platform_row) const;

  Handles h_;
  PollOptions options_;
};

}  // namespace components::integration
