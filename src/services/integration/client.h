// The typed client of the integration service ("Integration").
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/client.h"
#include "services/integration/api.h"
#include "services/integration/response.h"

namespace services::integration {

namespace bm = bridge_messages::response;

// Offers the integration service's remote methods as typed C++ calls, covering catalogs, message
// schemas, exchange tasks and contract data. Each call is const and yields a base::Result, so one
// instance can be shared through a pointer to const, as the formatters do. Its only state is the
// RPC stub, and no call depends on an earlier one having been made on the same object. The Update
// and Store calls and the task calls without a payload report just success or an error; the Get
// calls return records from response.h.
class Client {
 public:
  // Shares ownership of the RPC client by moving the pointer into the stub, so the caller need not
  // keep its own copy. Being explicit, it keeps a bare RPC pointer from turning into a Client
  // unnoticed.
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // Both ids must be non-zero to satisfy the request's IsValid; the same holds for the other
  // catalog calls below.
  base::Result<> UpdatePurchaseMethodsClassifier(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                 const bm::PurchaseMethodsResponse& rows) const;
  // An answer may hold a catalog with no items, which is a success and not an error.
  base::Result<response::PurchaseMethodsClassifier> GetPurchaseMethodsClassifier(std::uint64_t organization_id,
                                                                                 std::uint64_t subdivision_id) const;
  base::Result<> UpdateProtocolTypesClassifier(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                               const bm::ProtocolTypesResponse& rows) const;
  base::Result<response::ProtocolTypesClassifier> GetProtocolTypesClassifier(std::uint64_t organization_id,
                                                                             std::uint64_t subdivision_id) const;
  base::Result<> UpdateContractDocumentTypes(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                             const bm::SimpleCatalog& rows) const;
  base::Result<response::SimpleClassifier> GetContractDocumentTypes(std::uint64_t organization_id,
                                                                    std::uint64_t subdivision_id) const;
  base::Result<> UpdatesbPurchaseGroups(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                        const bm::SimpleCatalog& rows) const;
  base::Result<response::SimpleClassifier> GetsbPurchaseGroups(std::uint64_t organization_id,
                                                               std::uint64_t subdivision_id) const;

  // The keys of the map are strings and its values whole schemas; all belong to the one
  // organisation.
  base::Result<> StoreSchemas(const std::map<std::string, bm::SchemaResponse>& schemas,
                              std::uint64_t organization_id) const;
  base::Result<response::Schema> GetSchema(std::uint64_t organization_id, std::string_view name) const;
  base::Result<std::vector<response::Schema>> GetOrganizationSchemas(std::uint64_t organization_id) const;

  // This task names no counteragent, while the next one needs an external id.
  base::Result<> CreateImportCounteragentsTask(std::uint64_t organization_id, std::uint64_t changer_id) const;
  base::Result<> CreateImportCounteragentTask(std::uint64_t organization_id, std::uint64_t external_id,
                                              std::uint64_t changer_id) const;
  // context is sent as JSON and must be an object, possibly empty.
  base::Result<> CreateExportContractTask(std::uint64_t organization_id, std::uint64_t changer_id,
                                          std::uint64_t contract_id, const nlohmann::json& context) const;
  base::Result<> Requeue(std::uint64_t organization_id, std::uint64_t task_id, std::uint64_t changer_id) const;
  // names holds task types, at most 100 of them, and rows_limit runs from 1 to 999. Pages 0 and 1
  // are the same first page.
  base::Result<response::TasksPaginator> GetTasksPaginator(std::uint64_t organization_id, std::uint64_t current_page,
                                                           std::uint64_t rows_limit,
                                                           const std::vector<std::string>& names) const;
  base::Result<response::TasksPaginator> GetTasksPaginatorByObject(std::uint64_t organization_id,
                                                                   std::uint64_t current_page, std::uint64_t rows_limit,
                                                                   std::uint64_t object_id, std::string_view object,
                                                                   const std::vector<std::string>& names) const;
  base::Result<std::vector<response::Log>> GetTaskLogs(std::uint64_t organization_id, std::uint64_t task_id) const;
  base::Result<response::ExportContractData> GetContractOnecData(std::uint64_t organization_id,
                                                                 std::uint64_t contract_id) const;

 private:
  // Bound to api::Api, the set of method types that the calls in client.cpp name.
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::integration
