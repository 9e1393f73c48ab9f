// What the contract pages work with besides the request and its user.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "controller/contracts/contracts.h"
#include "controller/contracts/onec.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/business_events/business_events.h"
#include "lib/contract/contract.h"
#include "lib/crypto/url/url.h"
#include "lib/files/file.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/references/xrefs.h"
#include "platform/record/json.h"
#include "platform/tmpl/value.h"
#include "services/configurator/client.h"
#include "services/contract/client.h"
#include "services/counteragent/client.h"
#include "services/procedure/client.h"
#include "services/storage/client.h"
#include "services/users_classifiers/client.h"

namespace controller::contracts::detail {

inline constexpr std::string_view kObject = "contract";

struct Pages {
  std::shared_ptr<const services::contract::Client> contracts;
  std::shared_ptr<const services::configurator::Client> configurator;     // contract types and form groups
  std::shared_ptr<const services::storage::Client> storage;               // null: no files shown
  std::shared_ptr<const services::procedure::Client> procedures;          // null: no contract from a lot
  std::shared_ptr<const services::counteragent::Client> counteragents;    // null: posted as they are
  std::shared_ptr<const services::users_classifiers::Client> list_items;  // null: posted as they are
  lib::crypto::url::Scrambler ids;
  lib::procedure::meta::form::LoaderHooks loader_hooks;
  std::shared_ptr<components::event_log::Store> log;  // null: nothing logged
  std::optional<lib::business_events::Firer> firer;   // none: nothing announced
  WorkGroups work_groups;
  OneC onec;  // the contract's 1C page

  // A scrambled id of the path; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c, std::string_view name) const;
  // The contract of ":contractId" with the user's rights on it.
  base::Result<lib::contract::Contract> Load(const diverere::Context& c, const lib::auth::User& user) const;
  lib::contract::FormEnv Env(const lib::auth::User& user) const;
  // The form groups; none when they cannot be read.
  std::vector<lib::procedure::meta::form::Group> Groups() const;
  // The contract's own files; none when they cannot be read.
  lib::files::FilesList Files(std::uint64_t id) const;
  // The files of another object of the contract (a stage, a closing document).
  lib::files::FilesList Files(std::string_view object, std::uint64_t id) const;
  // An entry of the contract's event log; a failure is only printed.
  void Log(const lib::auth::User& user, std::string_view type, std::uint64_t id, std::string_view comment,
           const std::vector<std::string>& tags, const components::event_log::Rows& rows = {}) const;
  // The same in the log of another object.
  void LogOn(const lib::auth::User& user, std::string_view type, std::string_view object, std::uint64_t id,
             std::string_view comment, std::string_view tag, const components::event_log::Rows& rows = {}) const;
  // Registers a new object under the contract in the event log; a failure is only printed.
  void Register(const lib::auth::User& user, std::string_view object, std::string_view title, std::uint64_t id,
                std::uint64_t contract_id) const;
  // A business event about the contract; a failure is only printed.
  void Fire(const lib::auth::User& user, std::uint64_t id, std::string_view event,
            std::map<std::string, nlohmann::json> data) const;
};

// The reference block of the contract's pages.
lib::references::XRefs Refs(const lib::contract::Contract& c);

// GET and POST "/contract/add/" and "/contract/add/:procedureId/:lotId".
void Add(diverere::Context& c, const lib::auth::User& user, const Pages& p);

// The changed fields as event-log rows.
components::event_log::Rows LogRows(std::vector<lib::contract::DiffRow> diff);
// A record as the JSON it travels as.
nlohmann::json AsJson(const auto& record) {
  return nlohmann::json::parse(record::MarshalString(record), nullptr, false);
}

// "Ord" of a stage or closing document: the plain text of the value read as a decimal
// number; any other text (a sign, letters, a number past 64 bits) gives 0.
std::uint64_t OrdOf(const nlohmann::json& value);
// Puts the section's default values into the fields left absent or empty, never into the
// ordinal and the number.
void Defaults(const lib::contract::DFS& section, lib::procedure::EntityValues& values);
// The contract, its card menu and its reference block, as every card page shows them.
tmpl::Context CardKeys(lib::contract::Contract contract, const Pages& p);

// The two schedules: list, add, view, edit and delete of a stage.
enum class Schedule { kPayments, kShipments };
void ListStages(diverere::Context& c, const lib::auth::User& user, const Pages& p, Schedule s);
void AddStage(diverere::Context& c, const lib::auth::User& user, const Pages& p, Schedule s);
void ViewStage(diverere::Context& c, const lib::auth::User& user, const Pages& p, Schedule s);
void EditStage(diverere::Context& c, const lib::auth::User& user, const Pages& p, Schedule s);
void DeleteStage(diverere::Context& c, const lib::auth::User& user, const Pages& p, Schedule s);

// The closing documents: the lists, view, delete, "finish", add, edit and the file-list callback.
void ListClDocs(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ViewClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void DeleteClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void FinishClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void AddClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void EditClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void UpdateClDocFiles(diverere::Context& c, const lib::auth::User& user, const Pages& p);

// GET and POST "/contract/integration/onec/:contractId/".
void OnecSend(diverere::Context& c, const lib::auth::User& user, const Pages& p);

}  // namespace controller::contracts::detail
