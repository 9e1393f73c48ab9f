// The typed client of the contracts service; also the document client of contracts, their
// stages and closing documents.
#pragma once

#include <any>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/business_events/event.h"
#include "lib/contract/contract.h"
#include "lib/contract/template.h"
#include "lib/procedure/entity.h"
#include "lib/rpc/client.h"
#include "services/contract/api.h"

namespace services::contract {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  base::Result<std::uint64_t> AddContract(const lib::auth::User& user, std::string_view parents,
                                          std::string_view number, std::string_view subject,
                                          const lib::contract::Template& type,
                                          const lib::procedure::ApprovalEntity* procedure,
                                          const lib::procedure::Proposal* proposal,
                                          const lib::procedure::Lot* lot) const;
  base::Result<> SaveContract(const lib::auth::User& user, const lib::contract::Contract& c) const;
  base::Result<> DelContract(const lib::auth::User& user, std::uint64_t id) const;
  // Moves the contract by the event's business-event name, as the event's user.
  base::Result<> MoveState(const lib::business_events::Event& e, std::uint64_t id) const;
  // Moves the contract by a business event of object "contract"; anything else is refused.
  base::Result<> MoveObjectState(const std::any& e, std::uint64_t id) const;
  base::Result<std::vector<lib::contract::Option>> ListOptions(std::uint64_t organization_id,
                                                               std::string_view query) const;
  // One level of the contract tree; the node is a decimal number that fits in 32 bits.
  base::Result<lib::contract::TreeSorter> Tree(std::uint64_t organization_id, std::uint64_t contract_id,
                                               std::string_view node) const;
  base::Result<> UpdateContractForms(std::uint64_t template_id, const lib::auth::User& user) const;
  // The contract with the user's rights, decoded; "n" is sent true only for exactly one true flag.
  base::Result<lib::contract::Contract> GetContract(std::uint64_t id, const lib::auth::User& user,
                                                    std::initializer_list<bool> flags = {}) const;
  // The contract as a document of the approval pages and guards, read for the user id alone.
  base::Result<lib::procedure::ApprovalEntity> GetObject(std::uint64_t id, std::uint64_t user_id,
                                                         std::initializer_list<bool> flags = {}) const;
  base::Result<> UnblockObject(std::uint64_t id, const lib::auth::User& user) const;

  base::Result<std::uint64_t> AddPayment(const lib::auth::User& user, const lib::contract::Fulfilment& f) const;
  base::Result<> EditPayment(const lib::auth::User& user, const lib::contract::Fulfilment& f) const;
  base::Result<> DelPayment(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<std::vector<lib::contract::Fulfilment>> ListPayments(const lib::auth::User& user,
                                                                    std::uint64_t contract_id) const;
  base::Result<lib::contract::Fulfilment> GetPayment(std::uint64_t id, const lib::auth::User& user) const;
  base::Result<std::uint64_t> AddShipment(const lib::auth::User& user, const lib::contract::Fulfilment& f) const;
  base::Result<> EditShipment(const lib::auth::User& user, const lib::contract::Fulfilment& f) const;
  base::Result<> DelShipment(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<std::vector<lib::contract::Fulfilment>> ListShipments(const lib::auth::User& user,
                                                                     std::uint64_t contract_id) const;
  base::Result<lib::contract::Fulfilment> GetShipment(std::uint64_t id, const lib::auth::User& user) const;

  base::Result<std::uint64_t> AddClDoc(const lib::auth::User& user, const lib::contract::ClDocs& d) const;
  base::Result<> EditClDoc(const lib::auth::User& user, const lib::contract::ClDocs& d) const;
  base::Result<> DelClDoc(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<> LastClDoc(std::uint64_t id, const lib::auth::User& user) const;
  base::Result<std::vector<lib::contract::ClDocs>> ListClDocs(const lib::auth::User& user,
                                                              std::uint64_t contract_id) const;
  base::Result<std::vector<lib::contract::ClDocs>> ListClDocsByEntity(const lib::auth::User& user,
                                                                      std::uint64_t contract_id,
                                                                      std::string_view entity,
                                                                      std::uint64_t stage_id) const;
  base::Result<lib::contract::ClDocs> GetClDoc(std::uint64_t id, const lib::auth::User& user) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::contract
