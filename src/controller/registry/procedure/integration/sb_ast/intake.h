// Proposals filed on the trading platform: one platform proposal as the form values a local
// proposal would receive (by the procedure type's "proposal_sb" mapping and the stored schema
// "SBPurchaseSO"), and the download of a taken proposal's files into storage. Downloads come
// only from the listed platform origins, within a time and size limit, and every outcome goes
// to the proposal's event log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_messages/sb_ast/tender/tender.h"
#include "components/integration/formatter/values.h"
#include "components/integration/mapping/mapping.h"
#include "lib/auth/user.h"
#include "lib/files/fetch.h"
#include "lib/procedure/entity.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"
#include "services/counteragent/types.h"
#include "services/elements/types/field.h"

namespace components::event_log {
class Store;
}
namespace lib::business_events {
class DelayedExecutor;
}
namespace services::storage {
class Client;
}

namespace controller::registry::procedure::integration::sb_ast {

using bridge_messages::sb_ast::tender::SbFileMRO;
using bridge_messages::sb_ast::tender::SbLotMRO;
using bridge_messages::sb_ast::tender::SbParticipantMRO;
using bridge_messages::sb_ast::tender::SbProposalMRO;

// The key of the proposal mapping under the procedure type's "integration" settings, and the
// schema node listing the platform proposal's fields.
inline constexpr std::string_view kProposalMappingKey = "proposal_sb";
inline constexpr std::string_view kProposalNode = "SbProposalMRO";
// The element kind of the counteragents field.
inline constexpr std::uint64_t kCounteragentsKind = 23;

// One proposed value of a local proposal field.
struct UserMapValue {
  std::string Label;
  std::string Value;
  bool CounteragentCreate = false;
  std::optional<SbParticipantMRO> CreateData;
  std::optional<services::counteragent::types::Counteragent> CounteragentUse;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserMapValue;
    return record::Describe(TOLM_FIELD(Label), TOLM_FIELD(Value), TOLM_FIELD(CounteragentCreate),
                            TOLM_FIELD(CreateData), TOLM_FIELD(CounteragentUse));
  }
};
// Local field alias to its proposed value.
using ProposalValues = std::map<std::string, UserMapValue, std::less<>>;

// The procedure type's proposal mapping and the organisation that owns the type (whose
// schema and field library the mapping speaks of).
struct ProposalMapping {
  ::components::integration::mapping::Mapping entries;
  std::uint64_t organization_id = 0;
};

// Reads "integration" → "proposal_sb" of the procedure type; there is no default: a type
// without it (or with JSON null) is not found, text that is not a mapping is invalid.
base::Result<ProposalMapping> ReadProposalMapping(db::Pool pool, std::uint64_t template_id);

// What the mapping reads beside the proposal: the field library and the register.
struct ProposalSources {
  std::function<base::Result<services::elements::types::Field>(std::string_view alias, std::uint64_t organization_id)>
      field;
  std::function<base::Result<services::counteragent::types::Counteragent>(std::string_view inn, std::string_view kpp,
                                                                          std::uint64_t organization_id)>
      counteragent;
};

struct MappedProposal {
  ProposalValues values;             // what was mapped before a failure too
  std::optional<base::Error> error;  // a failed field or counteragent read
};

// The proposal by the mapping: only keys the schema node "SbProposalMRO" lists and the
// platform record has. Times as "02.01.2006 15:04" (nothing for an absent one), the
// participant by the local field's kind, anything else in its default text form. The
// register is that of the user's organisation.
MappedProposal MapProposal(const ::components::integration::formatter::Schema& schema, const ProposalMapping& mapping,
                           const SbProposalMRO& proposal, const lib::auth::User& user, const ProposalSources& src);

// The sources one page's mappings share: each field alias is read once, and when the mapping
// puts the participant into a counteragents field, the register entries of all the participants
// are read up front, side by side (one call after another added up to seconds on a purchase of
// thousands of proposals). Anything not read up front goes to `live`.
ProposalSources PrefetchedSources(const ProposalSources& live,
                                  const ::components::integration::formatter::Schema& schema,
                                  const ProposalMapping& mapping,
                                  const std::vector<const SbParticipantMRO*>& participants,
                                  const lib::auth::User& user);

// A date-time as the intake page shows it: "02.01.2006 15:04" in its own zone.
std::string ProposalTime(const bridge_messages::response::DateTime& t);

// What follows the last full stop with something after it; empty without one.
std::string FileExtension(std::string_view name);

// A platform file name as stored: its last path component, without control characters;
// "file" when nothing is left.
std::string SafeFileName(std::string_view name);

// A proposal's files in the order they are fetched, one per address (a later file of the same
// address replaces the earlier one in its place).
class ProposalFiles {
 public:
  void Add(const SbFileMRO& file);
  const std::vector<std::pair<std::string, SbFileMRO>>& Items() const { return items_; }
  bool Empty() const { return items_.empty(); }

 private:
  std::vector<std::pair<std::string, SbFileMRO>> items_;
};

// Bank guarantees, proposal files, then the participant's founding, principal authority,
// representative authority and state registration documents.
ProposalFiles FilesOf(const SbProposalMRO& proposal);

class Downloads {
 public:
  struct Handles {
    std::shared_ptr<const services::storage::Client> storage;
    std::shared_ptr<::components::event_log::Store> events;
    std::shared_ptr<lib::business_events::DelayedExecutor> executor;  // null: run in the caller
  };
  Downloads(Handles h, lib::files::FetchOptions options) : h_(std::move(h)), options_(std::move(options)) {}

  // Queues the proposal's files, fetched one after another; a full queue is a failed
  // download of each file. Never waits for the fetches.
  void Start(std::uint64_t proposal_id, std::uint64_t procedure_id, ProposalFiles files,
             const lib::auth::User& user) const;

  // Fetches and stores every file of the proposal in order; each failure is logged and
  // written to the proposal's event log, and the next file is tried.
  void DownloadFilesToObject(std::uint64_t proposal_id, std::uint64_t procedure_id, const ProposalFiles& files,
                             const lib::auth::User& user) const;

  const lib::files::FetchOptions& Options() const { return options_; }

 private:
  void Failed(const lib::auth::User& user, std::uint64_t proposal_id, std::string_view comment) const;
  void Entry(const lib::auth::User& user, std::string_view type, std::uint64_t proposal_id, std::string_view comment,
             const std::vector<std::string>& tags) const;

  Handles h_;
  lib::files::FetchOptions options_;
};

inline constexpr std::string_view kIntakeTag = "ИнтеграцияCЭТП";  // a Latin C, as the log has it
inline constexpr std::string_view kErrorTag = "Ошибка";

}  // namespace controller::registry::procedure::integration::sb_ast
