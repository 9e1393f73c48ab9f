/*
 * Every call follows one path: the arguments are packed into a single request record, the record
 * goes to the RPC stub under an api method type, and the stub's result is returned as it came,
 * errors included. The api type alone picks the remote method, while the record only carries
 * parameters. Nothing is checked or remembered here; the accepted ids, page sizes and texts are
 * stated by IsValid of the records in request.h. Designated initializers name each id because
 * nearly all are plain 64-bit numbers, and they must follow the declaration order of the record's
 * fields.
 */
#include "services/integration/client.h"

#include "services/integration/request.h"

namespace services::integration {

// ClassifierData is held by value, so the whole catalog is copied and the caller's rows stay
// untouched. Success carries no value; a caller that wants the stored row reads it with
// GetPurchaseMethodsClassifier.
base::Result<> Client::UpdatePurchaseMethodsClassifier(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                       const bm::PurchaseMethodsResponse& rows) const {
  return rpc_.Call<api::UpdatePurchaseMethodsClassifier>(request::UpdatePurchaseMethodsClassifier{
      .OrganizationID = organization_id, .SubdivisionID = subdivision_id, .ClassifierData = rows});
}

// All four catalog reads send the same GetClassifier record. The rows are looked up for an
// organisation and unit pair; PurchaseMethodsOf, for example, passes the organisation's id as
// both.
base::Result<response::PurchaseMethodsClassifier> Client::GetPurchaseMethodsClassifier(
    std::uint64_t organization_id, std::uint64_t subdivision_id) const {
  return rpc_.Call<api::GetPurchaseMethodsClassifier>(
      request::GetClassifier{.OrganizationID = organization_id, .SubdivisionID = subdivision_id});
}

// Protocol types have a request record of their own because their row type differs from that of
// the other catalogs.
base::Result<> Client::UpdateProtocolTypesClassifier(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                     const bm::ProtocolTypesResponse& rows) const {
  return rpc_.Call<api::UpdateProtocolTypesClassifier>(request::UpdateProtocolTypesClassifier{
      .OrganizationID = organization_id, .SubdivisionID = subdivision_id, .ClassifierData = rows});
}

base::Result<response::ProtocolTypesClassifier> Client::GetProtocolTypesClassifier(std::uint64_t organization_id,
                                                                                   std::uint64_t subdivision_id) const {
  return rpc_.Call<api::GetProtocolTypesClassifier>(
      request::GetClassifier{.OrganizationID = organization_id, .SubdivisionID = subdivision_id});
}

// This catalog shares UpdateSimpleClassifier with UpdatesbPurchaseGroups. Only the api type tells
// the two apart, so naming the wrong one still compiles and sends these rows to the other
// catalog's method.
base::Result<> Client::UpdateContractDocumentTypes(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                   const bm::SimpleCatalog& rows) const {
  return rpc_.Call<api::UpdateContractDocumentTypesClassifier>(request::UpdateSimpleClassifier{
      .OrganizationID = organization_id, .SubdivisionID = subdivision_id, .ClassifierData = rows});
}

// The answer has the same C++ type as that of GetsbPurchaseGroups, so the compiler can't notice
// when the two results are mixed up.
base::Result<response::SimpleClassifier> Client::GetContractDocumentTypes(std::uint64_t organization_id,
                                                                          std::uint64_t subdivision_id) const {
  return rpc_.Call<api::GetContractDocumentTypesClassifier>(
      request::GetClassifier{.OrganizationID = organization_id, .SubdivisionID = subdivision_id});
}

// Takes the same row type as UpdateContractDocumentTypes; the api type must stay the one for this
// catalog.
base::Result<> Client::UpdatesbPurchaseGroups(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                              const bm::SimpleCatalog& rows) const {
  return rpc_.Call<api::UpdatesbPurchaseGroupsClassifier>(request::UpdateSimpleClassifier{
      .OrganizationID = organization_id, .SubdivisionID = subdivision_id, .ClassifierData = rows});
}

base::Result<response::SimpleClassifier> Client::GetsbPurchaseGroups(std::uint64_t organization_id,
                                                                     std::uint64_t subdivision_id) const {
  return rpc_.Call<api::GetsbPurchaseGroupsClassifier>(
      request::GetClassifier{.OrganizationID = organization_id, .SubdivisionID = subdivision_id});
}

// The map is copied with its keys, one entry per schema. Unlike in the other calls, the
// organisation comes last. An empty map still satisfies the record's IsValid, which looks only at
// the organisation.
base::Result<> Client::StoreSchemas(const std::map<std::string, bm::SchemaResponse>& schemas,
                                    std::uint64_t organization_id) const {
  return rpc_.Call<api::StoreSchemas>(request::StoreSchemas{.OrganizationID = organization_id, .Schemas = schemas});
}

// The view is copied into a string owned by the record, so the caller's text has to live only for
// the duration of the call. An empty name doesn't satisfy the record's IsValid.
base::Result<response::Schema> Client::GetSchema(std::uint64_t organization_id, std::string_view name) const {
  return rpc_.Call<api::GetSchema>(
      request::GetSchema{.OrganizationID = organization_id, .SchemaName = std::string(name)});
}

base::Result<std::vector<response::Schema>> Client::GetOrganizationSchemas(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetOrganizationSchemas>(request::GetOrganizationSchemas{.OrganizationID = organization_id});
}

base::Result<> Client::CreateImportCounteragentsTask(std::uint64_t organization_id, std::uint64_t changer_id) const {
  return rpc_.Call<api::CreateImportCounteragentsTask>(
      request::CreateImportCounteragentsTask{.OrganizationID = organization_id, .ChangerID = changer_id});
}

// external_id and changer_id have the same type and swapping them at a call site compiles, so keep
// the order when adding parameters.
base::Result<> Client::CreateImportCounteragentTask(std::uint64_t organization_id, std::uint64_t external_id,
                                                    std::uint64_t changer_id) const {
  return rpc_.Call<api::CreateImportCounteragentTask>(request::CreateImportCounteragentTask{
      .OrganizationID = organization_id, .ExternalID = external_id, .ChangerID = changer_id});
}

// The contract's id travels as ObjectID, and the record declares it after Context, hence the order
// below. The context must be a JSON object: {} satisfies IsValid, null or an array doesn't.
base::Result<> Client::CreateExportContractTask(std::uint64_t organization_id, std::uint64_t changer_id,
                                                std::uint64_t contract_id, const nlohmann::json& context) const {
  return rpc_.Call<api::CreateExportContractTask>(request::CreateExportContractTask{
      .OrganizationID = organization_id, .ChangerID = changer_id, .Context = context, .ObjectID = contract_id});
}

base::Result<> Client::Requeue(std::uint64_t organization_id, std::uint64_t task_id, std::uint64_t changer_id) const {
  return rpc_.Call<api::Requeue>(
      request::Requeue{.OrganizationID = organization_id, .TaskID = task_id, .ChangerID = changer_id});
}

// The page comes before the row count in the arguments, but after it in the record. With
// current_page 3 and rows_limit 50, the record's Offset gives 100.
base::Result<response::TasksPaginator> Client::GetTasksPaginator(std::uint64_t organization_id,
                                                                 std::uint64_t current_page, std::uint64_t rows_limit,
                                                                 const std::vector<std::string>& names) const {
  return rpc_.Call<api::GetTasksPaginator>(request::GetTasksPaginator{
      .OrganizationID = organization_id, .RowsLimit = rows_limit, .Current = current_page, .Types = names});
}

// Adds an object and its id to the paging of GetTasksPaginator; IsValid wants both filled, so this
// call can't stand in for the unfiltered one.
base::Result<response::TasksPaginator> Client::GetTasksPaginatorByObject(
    std::uint64_t organization_id, std::uint64_t current_page, std::uint64_t rows_limit, std::uint64_t object_id,
    std::string_view object, const std::vector<std::string>& names) const {
  return rpc_.Call<api::GetTasksPaginatorByObject>(request::GetTasksPaginatorByObject{.OrganizationID = organization_id,
                                                                                      .RowsLimit = rows_limit,
                                                                                      .Current = current_page,
                                                                                      .Types = names,
                                                                                      .Object = std::string(object),
                                                                                      .ObjectID = object_id});
}

base::Result<std::vector<response::Log>> Client::GetTaskLogs(std::uint64_t organization_id,
                                                             std::uint64_t task_id) const {
  return rpc_.Call<api::GetTaskLogs>(request::GetTaskLogs{.OrganizationID = organization_id, .TaskID = task_id});
}

// Reads what the exchange recorded for the contract: its GUID in 1C and the time of the update.
base::Result<response::ExportContractData> Client::GetContractOnecData(std::uint64_t organization_id,
                                                                       std::uint64_t contract_id) const {
  return rpc_.Call<api::GetContractOnecData>(
      request::GetContractOnecData{.OrganizationID = organization_id, .ContractID = contract_id});
}

}  // namespace services::integration
