// The service "contract": stores contracts, their payment and shipment stages and closing
// documents, moves contracts through their states and announces each committed change in the
// event log and with a business event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "lib/business_events/business_events.h"
#include "lib/business_events/delayed.h"
#include "lib/contract/contract.h"
#include "lib/contract/states.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/contract/api.h"
#include "services/contract/request.h"

namespace services::contract {

// The most stages per schedule and closing documents per contract (general.contract-stages-limit).
inline constexpr std::size_t kDefaultStagesLimit = 1000;
// Contracts re-saved per transaction when a type's forms are applied again.
inline constexpr std::size_t kFormsBatch = 500;

// What a Server needs from outside, as a plain aggregate: members left out of a braced initializer
// keep their defaults, which means no event firer, an unset clock function and the default limit.
struct Handles {
  db::Pool pool;
  std::optional<lib::business_events::Firer> firer;            // "business-events"; none: no events
  lib::contract::GuardLookup guards;                           // the catalogue's guards
  // Calling an empty std::function throws std::bad_function_call, so test it before use. Setting
  // it to a fixed time makes time-dependent results repeatable.
  std::function<std::chrono::system_clock::time_point()> now;  // unset: the clock
  // The limit is per schedule, not per contract: with the default, one contract may hold 1000
  // payment stages and 1000 shipment stages.
  std::size_t stages_limit = kDefaultStagesLimit;
};

// Request handlers are const and report failure through base::Result. They work from the handles
// and one event log store. Public payment and shipment methods come in matching pairs, with
// private stage methods that take the schedule as an extra argument.
class Server {
 public:
  explicit Server(Handles h);

  base::Result<std::uint64_t> AddContract(const request::AddContractRequestParams& p) const;
  base::Result<lib::rpc::NoResult> SaveContract(const request::SaveContractRequest& p) const;
  // GetContract, DelContract and Unblock take the same request type, so a field added to
  // request::GetContract reaches all three.
  base::Result<lib::contract::Contract> GetContract(const request::GetContract& p) const;
  base::Result<lib::rpc::NoResult> DelContract(const request::GetContract& p) const;
  base::Result<request::FSMResponse> FSM(const request::ContractFSMRequest& p) const;
  base::Result<std::vector<lib::contract::ContractsTree>> GetContractTree(const request::GetContractTree& p) const;
  base::Result<std::vector<lib::contract::Option>> ListContractsOptions(const request::GetElementOptions& p) const;
  base::Result<lib::rpc::NoResult> Unblock(const request::GetContract& p) const;
  // With kFormsBatch contracts per transaction, 1200 contracts need three transactions (500, 500
  // and 200), so a whole run is not one atomic change.
  base::Result<std::vector<lib::contract::Contract>> UpdateForms(const request::UpdateContractForms& p) const;

  // Payments use the shipment request types, so the method called, not the request, tells which
  // schedule is meant. Adding and editing share one type too.
  base::Result<std::uint64_t> AddPayment(const request::SaveShipmentRequest& p) const;
  base::Result<lib::rpc::NoResult> EditPayment(const request::SaveShipmentRequest& p) const;
  base::Result<lib::rpc::NoResult> DelPayment(const request::GetFulfilmentRequest& p) const;
  base::Result<std::vector<lib::contract::Fulfilment>> ListPayments(const request::ListFulfilmentsRequest& p) const;
  base::Result<lib::contract::Fulfilment> GetPayment(const request::GetFulfilmentRequest& p) const;
  base::Result<std::uint64_t> AddShipment(const request::SaveShipmentRequest& p) const;
  base::Result<lib::rpc::NoResult> EditShipment(const request::SaveShipmentRequest& p) const;
  base::Result<lib::rpc::NoResult> DelShipment(const request::GetFulfilmentRequest& p) const;
  base::Result<std::vector<lib::contract::Fulfilment>> ListShipments(const request::ListFulfilmentsRequest& p) const;
  base::Result<lib::contract::Fulfilment> GetShipment(const request::GetFulfilmentRequest& p) const;

  base::Result<std::uint64_t> AddClDoc(const request::SaveClDocRequest& p) const;
  base::Result<lib::rpc::NoResult> EditClDoc(const request::SaveClDocRequest& p) const;
  base::Result<lib::rpc::NoResult> DelClDoc(const request::GetFulfilmentRequest& p) const;
  base::Result<std::vector<lib::contract::ClDocs>> ListClDocs(const request::ListFulfilmentsRequest& p) const;
  base::Result<std::vector<lib::contract::ClDocs>> ListClDocsByEntity(
      const request::ListFulfilmentsByEntityRequest& p) const;
  base::Result<lib::contract::ClDocs> GetClDoc(const request::GetFulfilmentRequest& p) const;
  // Hands back no document: success or an error is the whole answer. GetClDoc takes the same
  // request and returns the document.
  base::Result<lib::rpc::NoResult> LastClDoc(const request::GetFulfilmentRequest& p) const;

  // Typed on api::Api, so a method declared only in this class is not callable over RPC; it must
  // also be in that list.
  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // One schedule: its table (and counter object) and its business-event object.
  struct Schedule {
    // Both members are views and own nothing: their texts must outlive the Schedule, as string
    // literals do.
    std::string_view table;
    std::string_view object;
  };
  base::Result<std::uint64_t> AddStage(const Schedule& s, const request::SaveShipmentRequest& p) const;
  base::Result<lib::rpc::NoResult> EditStage(const Schedule& s, const request::SaveShipmentRequest& p) const;
  base::Result<lib::rpc::NoResult> DelStage(const Schedule& s, const request::GetFulfilmentRequest& p) const;
  base::Result<std::vector<lib::contract::Fulfilment>> ListStages(const Schedule& s,
                                                                  const request::ListFulfilmentsRequest& p) const;
  base::Result<lib::contract::Fulfilment> GetStage(const Schedule& s, const request::GetFulfilmentRequest& p) const;
  // Takes plain values instead of a request, so callers with different request types can use it.
  // Both ids have the same type, so swapping them still compiles.
  base::Result<std::vector<lib::contract::ClDocs>> Documents(const lib::auth::User& user, std::uint64_t contract_id,
                                                             std::string_view entity, std::uint64_t entity_id) const;

  db::Pool Db() const { return h_.pool; }
  // Returns nothing, so a caller cannot learn from it whether the event went out, and must not let
  // its own result depend on that.
  void Fire(lib::business_events::Event e, const lib::auth::User& user) const;
  void Log(const lib::auth::User& user, std::string_view type, std::uint64_t id, std::string_view comment,
           const std::vector<std::string>& tags, const components::event_log::Rows& rows = {}) const;

  Handles h_;
  // Mutable because the const methods write through it. It is declared after h_ and so initialized
  // after it, which lets the constructor build it from the handles; keep that order.
  mutable components::event_log::Store log_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::contract
