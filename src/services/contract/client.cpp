/*
 * Turns typed calls into requests of the contracts service and sends them through one RPC stub.
 * Most methods fill a request record and return the answer, or reduce it to success or failure
 * through Done. A few do more: Tree parses its node text before calling, MoveObjectState checks
 * the event and hands it to MoveState, and GetObject builds on GetContract to reshape a contract
 * into an approval document. Errors are returned as values, and a failed check stops the method
 * before anything is sent.
 */
#include "services/contract/client.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "lib/procedure/values.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::contract {

namespace {

namespace lc = lib::contract;
using base::Result;

// The size is tested first because an empty list has no element to read. {} gives false, {true}
// gives true, and {true, true} gives false, since a second flag cancels the first.
bool OneTrueFlag(std::initializer_list<bool> flags) { return flags.size() == 1 && *flags.begin(); }

// Drops the value of an answer and keeps its error, so methods whose callers need no result can
// return Result<>. It works for NoResult as well as for real answers such as FSMResponse.
template <class T>
Result<> Done(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

// The three pointers are optional: null leaves that part of the request at its default. What they
// point to is copied into the request, so the caller keeps ownership.
Result<std::uint64_t> Client::AddContract(const lib::auth::User& user, std::string_view parents,
                                          std::string_view number, std::string_view subject, const lc::Template& type,
                                          const lib::procedure::ApprovalEntity* procedure,
                                          const lib::procedure::Proposal* proposal,
                                          const lib::procedure::Lot* lot) const {
  // Designated initialisers must follow the order in which the record declares its fields. The
  // views become strings because the request owns its text.
  request::AddContractRequestParams p{.User = user,
                                      .ContractObject = std::string(subject),
                                      .Parent = std::string(parents),
                                      .Number = std::string(number),
                                      .Template = type};
  if (procedure != nullptr) p.Procedure = *procedure;
  if (proposal != nullptr) p.Proposal = *proposal;
  if (lot != nullptr) p.Lot = *lot;
  auto id = rpc_.Call<api::AddContract>(p);
  if (!id) return std::unexpected(id.error());
  return id;
}

Result<> Client::SaveContract(const lib::auth::User& user, const lc::Contract& c) const {
  return Done(rpc_.Call<api::SaveContract>(request::SaveContractRequest{.User = user, .Contract = c}));
}

// Sends the user's two ids and not the whole user record, unlike UnblockObject.
Result<> Client::DelContract(const lib::auth::User& user, std::uint64_t id) const {
  return Done(rpc_.Call<api::DelContract>(
      request::GetContract{.ContractID = id, .UserID = user.UserID, .OrganizationID = user.OrganizationID}));
}

// The event carries its user as encoded text, which is decoded here to fill the request. Text that
// can't be decoded ends the call before anything is sent.
Result<> Client::MoveState(const lib::business_events::Event& e, std::uint64_t id) const {
  lib::auth::User user;
  // An event without user text isn't an error: the request then goes out with a
  // default-constructed user.
  if (!e.User.text.empty()) {
    if (auto read = record::Unmarshal(e.User.text, user); !read) return std::unexpected(read.error());
  }
  // The event's business-event name becomes the action, and the whole event travels along with it.
  return Done(rpc_.Call<api::FSM>(
      request::ContractFSMRequest{.User = user, .ContractId = id, .Action = e.BusinessEvent, .E = e}));
}

Result<> Client::MoveObjectState(const std::any& e, std::uint64_t id) const {
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. The match is
  // exact, so an any that holds a pointer to an Event is refused too.
  const auto* event = std::any_cast<lib::business_events::Event>(&e);
  if (event == nullptr) return base::Fail(base::Code::kInvalid, "MoveObjectState: e is not *event.Event");
  // Without this check an event about another kind of object would move the contract that happens
  // to have the same id.
  if (event->Object != "contract")
    return base::Fail(base::Code::kInvalid, "MoveObjectState: e.Object is not \"contract\"");
  return MoveState(*event, id);
}

Result<std::vector<lc::Option>> Client::ListOptions(std::uint64_t organization_id, std::string_view query) const {
  return rpc_.Call<api::ListContractsOptions>(
      request::GetElementOptions{.OrganizationID = organization_id, .Query = std::string(query)});
}

Result<lc::TreeSorter> Client::Tree(std::uint64_t organization_id, std::uint64_t contract_id,
                                    std::string_view node) const {
  std::uint32_t node_id = 0;
  // from_chars accepts neither leading spaces nor a sign for an unsigned type, so " 7", "+7" and
  // "-7" are all refused.
  const auto [end, ec] = std::from_chars(node.data(), node.data() + node.size(), node_id);
  // The end is compared because from_chars stops quietly at the first non-digit: "12a" yields 12
  // without an error, yet is refused here as invalid syntax. "4294967296" is one above the 32-bit
  // maximum and is reported as out of range.
  if (node.empty() || ec != std::errc() || end != node.data() + node.size())
    return base::Fail(base::Code::kInvalid,
                      "strconv.ParseUint: parsing \"" + std::string(node) +
                          "\": " + (ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax"));
  auto nodes = rpc_.Call<api::GetContractTree>(
      request::GetContractTree{.ContractID = contract_id, .OrganizationID = organization_id, .NodeID = node_id});
  if (!nodes) return std::unexpected(nodes.error());
  return lc::TreeSorter{.T = std::move(*nodes)};
}

// The updated contracts in the answer are discarded; a caller that needs them must read them
// again.
Result<> Client::UpdateContractForms(std::uint64_t template_id, const lib::auth::User& user) const {
  return Done(rpc_.Call<api::UpdateForms>(request::UpdateContractForms{.TemplateID = template_id, .User = user}));
}

// The flags are reduced to a single NoRightsCheck value, so passing none leaves the rights check
// on.
Result<lc::Contract> Client::GetContract(std::uint64_t id, const lib::auth::User& user,
                                         std::initializer_list<bool> flags) const {
  auto c = rpc_.Call<api::GetContract>(request::GetContract{.ContractID = id,
                                                            .UserID = user.UserID,
                                                            .OrganizationID = user.OrganizationID,
                                                            .NoRightsCheck = OneTrueFlag(flags)});
  if (!c) return std::unexpected(c.error());
  // Decodes the contract in place after the transfer. GetObject depends on this step, as it reads
  // the form values straight from MetaInfo.
  if (auto read = c->Unmarshal(); !read) return std::unexpected(read.error());
  return c;
}

// Builds the document from the contract's form values and its own fields. Only the user id is
// known here, so the organisation goes out with its default value. The flags are passed on
// unchanged to GetContract.
Result<lib::procedure::ApprovalEntity> Client::GetObject(std::uint64_t id, std::uint64_t user_id,
                                                         std::initializer_list<bool> flags) const {
  auto c = GetContract(id, lib::auth::User{.UserID = user_id}, flags);
  if (!c) return std::unexpected(c.error());
  // A reference into the contract just read: the tender_object added below lands in this map, and
  // must do so before the map is copied into Meta_info.
  lib::procedure::EntityValues& values = c->MetaInfo.FormValues;
  std::string subject;
  // Uses find because operator[] would insert an empty contract_object when the form has none. The
  // subject then stays empty.
  if (auto v = values.find("contract_object"); v != values.end()) subject = lc::PlainText(v->second.Value);
  lib::procedure::MetaValue tender;
  tender.Value = subject;
  tender.Label = "";
  // Written even when the subject is empty, and replaces any tender_object already there, so the
  // key is present in each document returned.
  values["tender_object"] = tender;
  std::string number;
  if (auto v = values.find("contract_number"); v != values.end()) number = lc::PlainText(v->second.Value);
  lib::procedure::ApprovalEntity e;
  // A contract that came without rights gives an empty list, not an error.
  e.Rights = c->MetaInfo.Rights.value_or(std::vector<std::string>{});
  e.Entity_number = number;
  e.ProcId = c->ContractId;
  // The contract number fills both Entity_number and ProcNumber, as the contract id stands in for
  // ProcId.
  e.ProcNumber = number;
  e.Meta_info = values;
  e.ApprovalState = c->ApprovalState;
  e.TemplateId = c->TemplateId;
  e.StateAlias = c->StateAlias();
  return e;
}

// Sends the full user in addition to the two ids that DelContract sends, although both use the
// same request record.
Result<> Client::UnblockObject(std::uint64_t id, const lib::auth::User& user) const {
  return Done(rpc_.Call<api::Unblock>(request::GetContract{
      .ContractID = id, .UserID = user.UserID, .OrganizationID = user.OrganizationID, .User = user}));
}

// The number in the answer is returned as it came, and a failed call comes back as its error.
Result<std::uint64_t> Client::AddPayment(const lib::auth::User& user, const lc::Fulfilment& f) const {
  return rpc_.Call<api::AddPayment>(request::SaveShipmentRequest{.User = user, .FF = f});
}
Result<> Client::EditPayment(const lib::auth::User& user, const lc::Fulfilment& f) const {
  return Done(rpc_.Call<api::EditPayment>(request::SaveShipmentRequest{.User = user, .FF = f}));
}
// The id is that of the payment, not of its contract; ListPayments is the call that takes a
// contract id.
Result<> Client::DelPayment(const lib::auth::User& user, std::uint64_t id) const {
  return Done(rpc_.Call<api::DelPayment>(request::GetFulfilmentRequest{.User = user, .ID = id}));
}
Result<std::vector<lc::Fulfilment>> Client::ListPayments(const lib::auth::User& user, std::uint64_t contract_id) const {
  return rpc_.Call<api::ListPayments>(request::ListFulfilmentsRequest{.User = user, .ContactID = contract_id});
}
Result<lc::Fulfilment> Client::GetPayment(std::uint64_t id, const lib::auth::User& user) const {
  return rpc_.Call<api::GetPayment>(request::GetFulfilmentRequest{.User = user, .ID = id});
}
// Builds the same request as AddPayment. The api type given to Call is all that makes it a
// shipment, so keep it in step with the method name when copying code here.
Result<std::uint64_t> Client::AddShipment(const lib::auth::User& user, const lc::Fulfilment& f) const {
  return rpc_.Call<api::AddShipment>(request::SaveShipmentRequest{.User = user, .FF = f});
}
Result<> Client::EditShipment(const lib::auth::User& user, const lc::Fulfilment& f) const {
  return Done(rpc_.Call<api::EditShipment>(request::SaveShipmentRequest{.User = user, .FF = f}));
}
Result<> Client::DelShipment(const lib::auth::User& user, std::uint64_t id) const {
  return Done(rpc_.Call<api::DelShipment>(request::GetFulfilmentRequest{.User = user, .ID = id}));
}
Result<std::vector<lc::Fulfilment>> Client::ListShipments(const lib::auth::User& user,
                                                          std::uint64_t contract_id) const {
  return rpc_.Call<api::ListShipments>(request::ListFulfilmentsRequest{.User = user, .ContactID = contract_id});
}
Result<lc::Fulfilment> Client::GetShipment(std::uint64_t id, const lib::auth::User& user) const {
  return rpc_.Call<api::GetShipment>(request::GetFulfilmentRequest{.User = user, .ID = id});
}

// The closing document travels in a field named FF, like the stages above, but in a request record
// of its own.
Result<std::uint64_t> Client::AddClDoc(const lib::auth::User& user, const lc::ClDocs& d) const {
  return rpc_.Call<api::AddClDoc>(request::SaveClDocRequest{.User = user, .FF = d});
}
Result<> Client::EditClDoc(const lib::auth::User& user, const lc::ClDocs& d) const {
  return Done(rpc_.Call<api::EditClDoc>(request::SaveClDocRequest{.User = user, .FF = d}));
}
Result<> Client::DelClDoc(const lib::auth::User& user, std::uint64_t id) const {
  return Done(rpc_.Call<api::DelClDoc>(request::GetFulfilmentRequest{.User = user, .ID = id}));
}
// Returns no document: the caller learns only whether the call succeeded.
Result<> Client::LastClDoc(std::uint64_t id, const lib::auth::User& user) const {
  return Done(rpc_.Call<api::LastClDoc>(request::GetFulfilmentRequest{.User = user, .ID = id}));
}
Result<std::vector<lc::ClDocs>> Client::ListClDocs(const lib::auth::User& user, std::uint64_t contract_id) const {
  return rpc_.Call<api::ListClDocs>(request::ListFulfilmentsRequest{.User = user, .ContactID = contract_id});
}
// Narrows the list to one stage of the contract, given by the entity name together with the stage
// id. The name is copied, so the view need not outlive the call.
Result<std::vector<lc::ClDocs>> Client::ListClDocsByEntity(const lib::auth::User& user, std::uint64_t contract_id,
                                                           std::string_view entity, std::uint64_t stage_id) const {
  return rpc_.Call<api::ListClDocsByEntity>(request::ListFulfilmentsByEntityRequest{
      .User = user, .ContactID = contract_id, .Entity = std::string(entity), .EntityId = stage_id});
}
Result<lc::ClDocs> Client::GetClDoc(std::uint64_t id, const lib::auth::User& user) const {
  return rpc_.Call<api::GetClDoc>(request::GetFulfilmentRequest{.User = user, .ID = id});
}

}  // namespace services::contract
