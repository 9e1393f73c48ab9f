// The methods of the subdivisions service, shared by its server and its client. The methods
// whose answer carries a unit's bridge token are in-process only: a relay of outside requests
// never passes them on.
#pragma once

#include <string>
#include <vector>

#include "lib/rpc/method.h"
#include "services/subdivisions/request.h"
#include "services/subdivisions/response.h"
#include "services/subdivisions/types.h"

namespace services::subdivisions::api {

using lib::rpc::Method;
using lib::rpc::NoResult;
using lib::rpc::Reach;

struct GetSubdivisions : Method<"GetSubdivisions", request::GetSubdivisions, std::vector<types::Subdivision>> {};
struct GetTop : Method<"GetTop", request::GetTop, std::vector<types::Subdivision>, Reach::kInProcess> {};
struct GetHead : Method<"GetHead", request::GetHead, types::Subdivision, Reach::kInProcess> {};
struct GetChild : Method<"GetChild", request::GetChild, std::vector<types::Subdivision>> {};
struct GetSubdivisionsDown
    : Method<"GetSubdivisionsDown", request::GetSubdivisionsDown, std::vector<types::Subdivision>> {};
struct GetElementOptions : Method<"GetElementOptions", request::GetElementOptions, std::vector<response::Option>> {};
struct GetSubdivisionLabels : Method<"GetSubdivisionLabels", request::GetSubdivisionLabels, std::vector<std::string>> {
};
struct GetSubdivisionInfo
    : Method<"GetSubdivisionInfo", request::GetSubdivisionInfo, response::Info, Reach::kInProcess> {};
struct GetSubdivisionToken
    : Method<"GetSubdivisionToken", request::GetSubdivisionInfo, std::string, Reach::kInProcess> {};
struct GetSubdivisionUsers : Method<"GetSubdivisionUsers", request::GetSubdivisionUsers, response::UsersList> {};
struct GetUsersDown : Method<"GetUsersDown", request::GetUsersDown, response::UsersList> {};
struct GetUsersUp : Method<"GetUsersUp", request::GetUsersUp, response::UsersList> {};
struct GetShef : Method<"GetShef", request::GetShef, response::User> {};
struct AddSubdivisionFormData
    : Method<"AddSubdivisionFormData", request::AddSubdivisionFormData, response::AddSubdivisionFormData> {};
struct EditSubdivisionFormData : Method<"EditSubdivisionFormData", request::EditSubdivisionFormData,
                                        response::EditSubdivisionFormData, Reach::kInProcess> {};
struct EditHeadFormData
    : Method<"EditHeadFormData", request::EditHeadFormData, response::EditHeadFormData, Reach::kInProcess> {};
struct AddSubdivision : Method<"AddSubdivision", types::Subdivision, NoResult> {};
struct UpdateSubdivision : Method<"UpdateSubdivision", types::Subdivision, NoResult> {};
struct UpdateHead : Method<"UpdateHead", types::Subdivision, NoResult> {};
struct DeleteSubdivision : Method<"DeleteSubdivision", request::DeleteSubdivision, NoResult> {};
struct GetTypes : Method<"GetTypes", request::GetTypes, std::vector<types::Type>> {};
struct GetType : Method<"GetType", request::GetType, types::Type> {};
struct AddType : Method<"AddType", types::Type, NoResult> {};
struct UpdateType : Method<"UpdateType", types::Type, NoResult> {};
struct DeleteType : Method<"DeleteType", request::DeleteType, NoResult> {};
struct MoveUserToSubdivision : Method<"MoveUserToSubdivision", request::MoveUserToSubdivision, NoResult> {};

using Api =
    lib::rpc::Service<"subdivisions", GetSubdivisions, GetTop, GetHead, GetChild, GetSubdivisionsDown,
                      GetElementOptions, GetSubdivisionLabels, GetSubdivisionInfo, GetSubdivisionToken,
                      GetSubdivisionUsers, GetUsersDown, GetUsersUp, GetShef, AddSubdivisionFormData,
                      EditSubdivisionFormData, EditHeadFormData, AddSubdivision, UpdateSubdivision, UpdateHead,
                      DeleteSubdivision, GetTypes, GetType, AddType, UpdateType, DeleteType, MoveUserToSubdivision>;

}  // namespace services::subdivisions::api
