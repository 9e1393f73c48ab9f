// The methods of the passport service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/passport/request.h"
#include "services/passport/response.h"
#include "services/passport/types.h"

namespace services::passport::api {

struct AddUser : rpc::Method<"AddUser", types::User, rpc::NoResult> {};
struct UpdateUser : rpc::Method<"UpdateUser", types::User, rpc::NoResult> {};
struct GetUser : rpc::Method<"GetUser", request::GetUser, types::User> {};
struct GetUsers : rpc::Method<"GetUsers", request::GetUsers, std::vector<types::User>> {};
struct BlockUser : rpc::Method<"BlockUser", request::BlockUser, rpc::NoResult> {};
struct UnblockUser : rpc::Method<"UnblockUser", request::UnblockUser, rpc::NoResult> {};
struct DeleteUser : rpc::Method<"DeleteUser", request::DeleteUser, rpc::NoResult> {};
struct RestoreUser : rpc::Method<"RestoreUser", request::RestoreUser, rpc::NoResult> {};
struct GetUserEmail : rpc::Method<"GetUserEmail", request::GetUserEmail, types::UserEmail> {};
struct UpdateUserEmail : rpc::Method<"UpdateUserEmail", types::UserEmail, rpc::NoResult> {};
struct ConfirmEmail : rpc::Method<"ConfirmEmail", request::ConfirmEmail, rpc::NoResult> {};
struct GetUserPassport : rpc::Method<"GetUserPassport", request::GetUserPassport, types::UserPassport> {};
struct UpdateUserPassport : rpc::Method<"UpdateUserPassport", types::UserPassport, rpc::NoResult> {};
struct GetUserTrustedIP : rpc::Method<"GetUserTrustedIP", request::GetUserTrustedIP, response::TrustedIP> {};
struct UpdateUserTrustedIP : rpc::Method<"UpdateUserTrustedIP", request::UpdateUserTrustedIP, rpc::NoResult> {};
struct GetAddresses : rpc::Method<"GetAddresses", request::GetAddresses, types::Addresses> {};
struct UpdateAddresses : rpc::Method<"UpdateAddresses", types::Addresses, rpc::NoResult> {};
struct GetBankingInfo : rpc::Method<"GetBankingInfo", request::GetBankingInfo, types::BankingInfo> {};
struct UpdateBankingInfo : rpc::Method<"UpdateBankingInfo", types::BankingInfo, rpc::NoResult> {};
struct GetCodes : rpc::Method<"GetCodes", request::GetCodes, types::Codes> {};
struct UpdateCodes : rpc::Method<"UpdateCodes", types::Codes, rpc::NoResult> {};
struct GetCommonInfo : rpc::Method<"GetCommonInfo", request::GetCommonInfo, types::CommonInfo> {};
struct UpdateCommonInfo : rpc::Method<"UpdateCommonInfo", types::CommonInfo, rpc::NoResult> {};
struct GetPhones : rpc::Method<"GetPhones", request::GetPhones, types::Phones> {};
struct AddPhone : rpc::Method<"AddPhone", types::Phone, rpc::NoResult> {};
struct UpdatePhones : rpc::Method<"UpdatePhones", types::Phones, rpc::NoResult> {};
struct DeletePhone : rpc::Method<"DeletePhone", request::DeletePhone, rpc::NoResult> {};

using Api =
    rpc::Service<"passport", AddUser, UpdateUser, GetUser, GetUsers, BlockUser, UnblockUser, DeleteUser, RestoreUser,
                 GetUserEmail, UpdateUserEmail, ConfirmEmail, GetUserPassport, UpdateUserPassport, GetUserTrustedIP,
                 UpdateUserTrustedIP, GetAddresses, UpdateAddresses, GetBankingInfo, UpdateBankingInfo, GetCodes,
                 UpdateCodes, GetCommonInfo, UpdateCommonInfo, GetPhones, AddPhone, UpdatePhones, DeletePhone>;

}  // namespace services::passport::api
