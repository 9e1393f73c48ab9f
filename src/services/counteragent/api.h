// The methods of the counteragents service, shared by its server and its client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/rpc/method.h"
#include "services/counteragent/request.h"
#include "services/counteragent/response.h"
#include "services/counteragent/types.h"

namespace services::counteragent::api {

// The type ties a method's name to its parameters and result, and the client passes it to Call as
// a template argument. A new method must also join the Api list, on which the client's stub is
// built.
struct AddCounteragent : lib::rpc::Method<"AddCounteragent", types::Counteragent, std::uint64_t> {};
struct UpdateCounteragent : lib::rpc::Method<"UpdateCounteragent", types::Counteragent, lib::rpc::NoResult> {};
struct DeleteCounteragent : lib::rpc::Method<"DeleteCounteragent", request::DeleteCounteragent, lib::rpc::NoResult> {};
struct GetCounteragent : lib::rpc::Method<"GetCounteragent", request::GetCounteragent, types::Counteragent> {};
// A search without a match is an error, not an empty Counteragent; the client recognises it by its
// text.
struct FindByINNKPP : lib::rpc::Method<"FindByINNKPP", request::FindByINNKPP, types::Counteragent> {};
// Shares its request type with GetCounteragent, so a change to that request affects both.
struct GetCounteragent1CUID : lib::rpc::Method<"GetCounteragent1CUID", request::GetCounteragent, std::string> {};
struct GetCounteragentsPaginator : lib::rpc::Method<"GetCounteragentsPaginator", request::GetCounteragentsPaginator,
                                                    response::CounteragentsPaginator> {};
struct GetElementOptions
    : lib::rpc::Method<"GetElementOptions", request::GetElementOptions, std::vector<response::Option>> {};
// The answer holds names without ids, so it does not show which id a name belongs to.
struct CounteragentsGetLabels
    : lib::rpc::Method<"CounteragentsGetLabels", request::CounteragentsGetLabels, std::vector<std::string>> {};

using Api = lib::rpc::Service<"counteragent", AddCounteragent, UpdateCounteragent, DeleteCounteragent, GetCounteragent,
                              FindByINNKPP, GetCounteragent1CUID, GetCounteragentsPaginator, GetElementOptions,
                              CounteragentsGetLabels>;

}  // namespace services::counteragent::api
