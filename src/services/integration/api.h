// The methods of the integration service, shared by its server and its client.
#pragma once

#include <vector>

#include "lib/rpc/method.h"
#include "services/integration/request.h"
#include "services/integration/response.h"

namespace services::integration::api {

namespace rq = request;
namespace rs = response;
using lib::rpc::Method;
using lib::rpc::NoResult;

// Each method is its own type, made of its name, its request and its result. The Api list at the
// end names these types one by one, so a new method has to be declared here and added there.
struct UpdatePurchaseMethodsClassifier
    : Method<"UpdatePurchaseMethodsClassifier", rq::UpdatePurchaseMethodsClassifier, NoResult> {};
// rq::GetClassifier is the request of all five classifier getters, so a change to it reaches each
// of them.
struct GetPurchaseMethodsClassifier
    : Method<"GetPurchaseMethodsClassifier", rq::GetClassifier, rs::PurchaseMethodsClassifier> {};
struct UpdateProtocolTypesClassifier
    : Method<"UpdateProtocolTypesClassifier", rq::UpdateProtocolTypesClassifier, NoResult> {};
struct GetProtocolTypesClassifier
    : Method<"GetProtocolTypesClassifier", rq::GetClassifier, rs::ProtocolTypesClassifier> {};
// Shares rq::UpdateSimpleClassifier with UpdatesbPurchaseGroupsClassifier; the method, not the
// request type, tells which classifier is replaced or read.
struct UpdateContractDocumentTypesClassifier
    : Method<"UpdateContractDocumentTypesClassifier", rq::UpdateSimpleClassifier, NoResult> {};
struct GetContractDocumentTypesClassifier
    : Method<"GetContractDocumentTypesClassifier", rq::GetClassifier, rs::SimpleClassifier> {};
struct UpdatesbPurchaseGroupsClassifier
    : Method<"UpdatesbPurchaseGroupsClassifier", rq::UpdateSimpleClassifier, NoResult> {};
struct GetsbPurchaseGroupsClassifier
    : Method<"GetsbPurchaseGroupsClassifier", rq::GetClassifier, rs::SimpleClassifier> {};
// This classifier can only be read through the Api: no update method stands beside it.
struct GetsbPurchaseTypesClassifier : Method<"GetsbPurchaseTypesClassifier", rq::GetClassifier, rs::SimpleClassifier> {
};
struct StoreSchemas : Method<"StoreSchemas", rq::StoreSchemas, NoResult> {};
struct GetSchema : Method<"GetSchema", rq::GetSchema, rs::Schema> {};
// Answers with a list of the same rs::Schema that GetSchema returns singly.
struct GetOrganizationSchemas : Method<"GetOrganizationSchemas", rq::GetOrganizationSchemas, std::vector<rs::Schema>> {
};
// Differs by one letter from CreateImportCounteragentTask below, yet takes another request type,
// so mixing up the two requests does not compile unnoticed.
struct CreateImportCounteragentsTask
    : Method<"CreateImportCounteragentsTask", rq::CreateImportCounteragentsTask, NoResult> {};
struct CreateImportCounteragentTask
    : Method<"CreateImportCounteragentTask", rq::CreateImportCounteragentTask, NoResult> {};
// NoResult, as with the other task-creating methods: the caller learns of success or failure but
// gets no task id back.
struct CreateExportContractTask : Method<"CreateExportContractTask", rq::CreateExportContractTask, NoResult> {};
struct Requeue : Method<"Requeue", rq::Requeue, NoResult> {};
struct GetTasksPaginator : Method<"GetTasksPaginator", rq::GetTasksPaginator, rs::TasksPaginator> {};
// Returns the same rs::TasksPaginator as GetTasksPaginator, so both page types change together.
struct GetTasksPaginatorByObject
    : Method<"GetTasksPaginatorByObject", rq::GetTasksPaginatorByObject, rs::TasksPaginator> {};
struct GetTaskLogs : Method<"GetTaskLogs", rq::GetTaskLogs, std::vector<rs::Log>> {};
struct GetContractOnecData : Method<"GetContractOnecData", rq::GetContractOnecData, rs::ExportContractData> {};

using Api = lib::rpc::Service<
    "integration", UpdatePurchaseMethodsClassifier, GetPurchaseMethodsClassifier, UpdateProtocolTypesClassifier,
    GetProtocolTypesClassifier, UpdateContractDocumentTypesClassifier, GetContractDocumentTypesClassifier,
    UpdatesbPurchaseGroupsClassifier, GetsbPurchaseGroupsClassifier, GetsbPurchaseTypesClassifier, StoreSchemas,
    GetSchema, GetOrganizationSchemas, CreateImportCounteragentsTask, CreateImportCounteragentTask,
    CreateExportContractTask, Requeue, GetTasksPaginator, GetTasksPaginatorByObject, GetTaskLogs, GetContractOnecData>;

}  // namespace services::integration::api
