// The methods of the classifier service, shared by its server and its client.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/users_classifiers/request.h"
#include "services/users_classifiers/response.h"
#include "services/users_classifiers/types.h"

namespace services::users_classifiers::api {

namespace element = lib::procedure::meta::element;

struct AddClassifierList : lib::rpc::Method<"AddClassifierList", request::AddClassifierList, std::uint64_t> {};
struct UpdateClassifier : lib::rpc::Method<"UpdateClassifier", request::UpdateClassifier, lib::rpc::NoResult> {};
struct DeleteClassifier : lib::rpc::Method<"DeleteClassifier", request::DeleteClassifier, lib::rpc::NoResult> {};
struct GetClassifier : lib::rpc::Method<"GetClassifier", request::GetClassifier, types::Classifier> {};
struct GetClassifiers
    : lib::rpc::Method<"GetClassifiers", request::GetClassifiers, std::vector<response::GetClassifiers>> {};
struct AddClassifierField : lib::rpc::Method<"AddClassifierField", request::AddClassifierField, std::uint64_t> {};
struct EditClassifierField : lib::rpc::Method<"EditClassifierField", request::EditClassifierField, std::uint64_t> {};
struct DeleteClassifierField
    : lib::rpc::Method<"DeleteClassifierField", request::DeleteClassifierField, lib::rpc::NoResult> {};
struct GetClassifierField : lib::rpc::Method<"GetClassifierField", request::GetClassifierField, types::Field> {};
struct GetClassifierFields
    : lib::rpc::Method<"GetClassifierFields", request::GetClassifierFields, std::vector<types::Field>> {};
struct GetClassifierFieldsIDs
    : lib::rpc::Method<"GetClassifierFieldsIDs", request::GetClassifierFieldsIDs, std::vector<std::uint64_t>> {};
struct GetClassifierFieldsDisabled
    : lib::rpc::Method<"GetClassifierFieldsDisabled", request::GetClassifierFieldsIDs, std::map<std::string, bool>> {};
struct ApplyFields : lib::rpc::Method<"ApplyFields", request::ApplyFields, lib::rpc::NoResult> {};
struct GetFormElements : lib::rpc::Method<"GetFormElements", request::GetFormElements, std::string> {};
struct AddListItem : lib::rpc::Method<"AddListItem", request::AddListItem, std::uint64_t> {};
struct UpdateListItem : lib::rpc::Method<"UpdateListItem", request::UpdateListItem, lib::rpc::NoResult> {};
struct DeleteListItem : lib::rpc::Method<"DeleteListItem", request::DeleteListItem, lib::rpc::NoResult> {};
struct GetListItem : lib::rpc::Method<"GetListItem", request::GetListItem, types::Item> {};
struct ListItemsPaginator
    : lib::rpc::Method<"ListItemsPaginator", request::ListItemsPaginator, response::ListItemsPaginator> {};
struct GetAllItems : lib::rpc::Method<"GetAllItems", request::GetAllItems, response::ListItemsPaginator> {};
struct GetLabels : lib::rpc::Method<"GetLabels", request::GetLabels, std::vector<std::string>> {};
struct GetXHROption : lib::rpc::Method<"GetXHROption", request::GetXHROption, std::vector<element::Options>> {};
struct DirectLoader : lib::rpc::Method<"DirectLoader", request::DirectLoader, std::vector<element::Options>> {};

using Api =
    lib::rpc::Service<"users-classifiers", AddClassifierList, UpdateClassifier, DeleteClassifier, GetClassifier,
                      GetClassifiers, AddClassifierField, EditClassifierField, DeleteClassifierField,
                      GetClassifierField, GetClassifierFields, GetClassifierFieldsIDs, GetClassifierFieldsDisabled,
                      ApplyFields, GetFormElements, AddListItem, UpdateListItem, DeleteListItem, GetListItem,
                      ListItemsPaginator, GetAllItems, GetLabels, GetXHROption, DirectLoader>;

}  // namespace services::users_classifiers::api
