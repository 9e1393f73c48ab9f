// The methods of the contracts service, shared by its server and its client.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/contract/contract.h"
#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/contract/request.h"

namespace services::contract::api {

namespace r = request;
using lib::rpc::Method;
using lib::rpc::NoResult;
using Contracts = std::vector<lib::contract::Contract>;
using Stages = std::vector<lib::contract::Fulfilment>;
using Documents = std::vector<lib::contract::ClDocs>;

// The string is the method's name in a call, followed by the request and result types. Changing
// any of the three changes the contract between server and client, so both must be built from the
// same version. A new method needs its struct here and an entry in Api below, the list that types
// the client's stub.
struct AddContract : Method<"AddContract", r::AddContractRequestParams, std::uint64_t> {};
struct SaveContract : Method<"SaveContract", r::SaveContractRequest, NoResult> {};
// The request record of the same name also serves DelContract and Unblock; the client fills
// different fields of it for each.
struct GetContract : Method<"GetContract", r::GetContract, lib::contract::Contract> {};
struct DelContract : Method<"DelContract", r::GetContract, NoResult> {};
// The client passes on success or failure and drops the FSMResponse.
struct FSM : Method<"FSM", r::ContractFSMRequest, r::FSMResponse> {};
// Answers a plain vector, which the client wraps in a TreeSorter.
struct GetContractTree : Method<"GetContractTree", r::GetContractTree, std::vector<lib::contract::ContractsTree>> {};
struct ListContractsOptions : Method<"ListContractsOptions", r::GetElementOptions, std::vector<lib::contract::Option>> {
};
struct Unblock : Method<"Unblock", r::GetContract, NoResult> {};
// Answers the contracts, though the client's UpdateContractForms reports just success or failure.
struct UpdateForms : Method<"UpdateForms", r::UpdateContractForms, Contracts> {};

// Payments and shipments use the same request and result types. Only the method name says which
// kind is meant, so a swapped pair compiles.
struct AddPayment : Method<"AddPayment", r::SaveShipmentRequest, std::uint64_t> {};
struct EditPayment : Method<"EditPayment", r::SaveShipmentRequest, NoResult> {};
struct DelPayment : Method<"DelPayment", r::GetFulfilmentRequest, NoResult> {};
struct ListPayments : Method<"ListPayments", r::ListFulfilmentsRequest, Stages> {};
struct GetPayment : Method<"GetPayment", r::GetFulfilmentRequest, lib::contract::Fulfilment> {};
struct AddShipment : Method<"AddShipment", r::SaveShipmentRequest, std::uint64_t> {};
struct EditShipment : Method<"EditShipment", r::SaveShipmentRequest, NoResult> {};
struct DelShipment : Method<"DelShipment", r::GetFulfilmentRequest, NoResult> {};
struct ListShipments : Method<"ListShipments", r::ListFulfilmentsRequest, Stages> {};
struct GetShipment : Method<"GetShipment", r::GetFulfilmentRequest, lib::contract::Fulfilment> {};

struct AddClDoc : Method<"AddClDoc", r::SaveClDocRequest, std::uint64_t> {};
struct EditClDoc : Method<"EditClDoc", r::SaveClDocRequest, NoResult> {};
// Reuses the fulfilment request, whose ID here is that of a closing document.
struct DelClDoc : Method<"DelClDoc", r::GetFulfilmentRequest, NoResult> {};
struct ListClDocs : Method<"ListClDocs", r::ListFulfilmentsRequest, Documents> {};
struct ListClDocsByEntity : Method<"ListClDocsByEntity", r::ListFulfilmentsByEntityRequest, Documents> {};
struct GetClDoc : Method<"GetClDoc", r::GetFulfilmentRequest, lib::contract::ClDocs> {};
// Takes a single id like GetClDoc but returns no document, only whether the call succeeded.
struct LastClDoc : Method<"LastClDoc", r::GetFulfilmentRequest, NoResult> {};

using Api =
    lib::rpc::Service<"contract", AddContract, SaveContract, GetContract, DelContract, FSM, GetContractTree,
                      ListContractsOptions, Unblock, UpdateForms, AddPayment, EditPayment, DelPayment, ListPayments,
                      GetPayment, AddShipment, EditShipment, DelShipment, ListShipments, GetShipment, AddClDoc,
                      EditClDoc, DelClDoc, ListClDocs, ListClDocsByEntity, GetClDoc, LastClDoc>;

}  // namespace services::contract::api
