// The service "Integration": the organisations' message schemas, the cache of the portal's and
// the trading platform's catalogs, and the queue of 1C exchange tasks. It keeps nothing in
// memory: every call is one transaction or statement on the shared pool.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "lib/sql/sqltypes.h"
#include "platform/db/db.h"
#include "services/integration/api.h"
#include "services/integration/request.h"
#include "services/integration/response.h"

namespace services::integration {

class Server {
 public:
  explicit Server(db::Pool pool) : pool_(std::move(pool)) {}

  // Catalogs.
  base::Result<lib::rpc::NoResult> UpdatePurchaseMethodsClassifier(
      const request::UpdatePurchaseMethodsClassifier& p) const;
  base::Result<response::PurchaseMethodsClassifier> GetPurchaseMethodsClassifier(const request::GetClassifier& p) const;
  base::Result<lib::rpc::NoResult> UpdateProtocolTypesClassifier(const request::UpdateProtocolTypesClassifier& p) const;
  base::Result<response::ProtocolTypesClassifier> GetProtocolTypesClassifier(const request::GetClassifier& p) const;
  base::Result<lib::rpc::NoResult> UpdateContractDocumentTypesClassifier(
      const request::UpdateSimpleClassifier& p) const;
  base::Result<response::SimpleClassifier> GetContractDocumentTypesClassifier(const request::GetClassifier& p) const;
  base::Result<lib::rpc::NoResult> UpdatesbPurchaseGroupsClassifier(const request::UpdateSimpleClassifier& p) const;
  base::Result<response::SimpleClassifier> GetsbPurchaseGroupsClassifier(const request::GetClassifier& p) const;
  base::Result<response::SimpleClassifier> GetsbPurchaseTypesClassifier(const request::GetClassifier& p) const;

  // Schemas.
  base::Result<lib::rpc::NoResult> StoreSchemas(const request::StoreSchemas& p) const;
  base::Result<response::Schema> GetSchema(const request::GetSchema& p) const;
  base::Result<std::vector<response::Schema>> GetOrganizationSchemas(const request::GetOrganizationSchemas& p) const;

  // 1C exchange tasks.
  base::Result<lib::rpc::NoResult> CreateImportCounteragentsTask(const request::CreateImportCounteragentsTask& p) const;
  base::Result<lib::rpc::NoResult> CreateImportCounteragentTask(const request::CreateImportCounteragentTask& p) const;
  base::Result<lib::rpc::NoResult> CreateExportContractTask(const request::CreateExportContractTask& p) const;
  base::Result<lib::rpc::NoResult> Requeue(const request::Requeue& p) const;
  base::Result<response::TasksPaginator> GetTasksPaginator(const request::GetTasksPaginator& p) const;
  base::Result<response::TasksPaginator> GetTasksPaginatorByObject(const request::GetTasksPaginatorByObject& p) const;
  base::Result<std::vector<response::Log>> GetTaskLogs(const request::GetTaskLogs& p) const;
  base::Result<response::ExportContractData> GetContractOnecData(const request::GetContractOnecData& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

// A schema entered by hand ("manual") for the organisation, replacing that name's earlier
// hand-entered row; the content is a schema answer as the bridge gives one.
base::Result<> StoreManualSchema(db::Pool& pool, std::uint64_t organization_id, std::string_view name,
                                 const bridge_messages::response::SchemaResponse& schema);

// tolm import-schema ORG NAME FILE; the exit status.
int ImportSchemaCommand(db::Pool& pool, int argc, char** argv);

// "2006-01-02 15:04:05" read as a local time of this process; the zero time when it does not read.
lib::sql::Date LocalTime(std::string_view text);

}  // namespace services::integration
