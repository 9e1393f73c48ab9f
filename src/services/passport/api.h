// The methods of the passport service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/passport/request.h"
#include "services/passport/response.h"
#include "services/passport/types.h"

namespace services::passport::api {

// Most data travels in the same struct both ways: what GetUser returns is what AddUser and
// UpdateUser take. A caller can therefore read a record, change it and send it back, and a change
// to types::User touches all three methods.
struct AddUser : lib::rpc::Method<"AddUser", types::User, lib::rpc::NoResult> {};
struct UpdateUser : lib::rpc::Method<"UpdateUser", types::User, lib::rpc::NoResult> {};
struct GetUser : lib::rpc::Method<"GetUser", request::GetUser, types::User> {};
// The result is a bare vector, in contrast to GetPhones and GetAddresses, whose lists come wrapped
// in a struct.
struct GetUsers : lib::rpc::Method<"GetUsers", request::GetUsers, std::vector<types::User>> {};
// Blocking, unblocking, deleting and restoring have separate request types, though the client
// fills them with the same four ids.
struct BlockUser : lib::rpc::Method<"BlockUser", request::BlockUser, lib::rpc::NoResult> {};
struct UnblockUser : lib::rpc::Method<"UnblockUser", request::UnblockUser, lib::rpc::NoResult> {};
struct DeleteUser : lib::rpc::Method<"DeleteUser", request::DeleteUser, lib::rpc::NoResult> {};
struct RestoreUser : lib::rpc::Method<"RestoreUser", request::RestoreUser, lib::rpc::NoResult> {};
struct GetUserEmail : lib::rpc::Method<"GetUserEmail", request::GetUserEmail, types::UserEmail> {};
struct UpdateUserEmail : lib::rpc::Method<"UpdateUserEmail", types::UserEmail, lib::rpc::NoResult> {};
// The client fills this request with ids alone; the address being confirmed is not passed along.
struct ConfirmEmail : lib::rpc::Method<"ConfirmEmail", request::ConfirmEmail, lib::rpc::NoResult> {};
struct GetUserPassport : lib::rpc::Method<"GetUserPassport", request::GetUserPassport, types::UserPassport> {};
struct UpdateUserPassport : lib::rpc::Method<"UpdateUserPassport", types::UserPassport, lib::rpc::NoResult> {};
// An exception to the shared struct: the answer is a response type and the update below has its
// own request type, so the two must be changed separately.
struct GetUserTrustedIP : lib::rpc::Method<"GetUserTrustedIP", request::GetUserTrustedIP, response::TrustedIP> {};
struct UpdateUserTrustedIP : lib::rpc::Method<"UpdateUserTrustedIP", request::UpdateUserTrustedIP, lib::rpc::NoResult> {
};
// Addresses wraps the list in a member named Items, which the client unpacks before returning it.
struct GetAddresses : lib::rpc::Method<"GetAddresses", request::GetAddresses, types::Addresses> {};
struct UpdateAddresses : lib::rpc::Method<"UpdateAddresses", types::Addresses, lib::rpc::NoResult> {};
// Banking details, codes and common info are each read and written as one whole struct.
struct GetBankingInfo : lib::rpc::Method<"GetBankingInfo", request::GetBankingInfo, types::BankingInfo> {};
struct UpdateBankingInfo : lib::rpc::Method<"UpdateBankingInfo", types::BankingInfo, lib::rpc::NoResult> {};
struct GetCodes : lib::rpc::Method<"GetCodes", request::GetCodes, types::Codes> {};
struct UpdateCodes : lib::rpc::Method<"UpdateCodes", types::Codes, lib::rpc::NoResult> {};
struct GetCommonInfo : lib::rpc::Method<"GetCommonInfo", request::GetCommonInfo, types::CommonInfo> {};
struct UpdateCommonInfo : lib::rpc::Method<"UpdateCommonInfo", types::CommonInfo, lib::rpc::NoResult> {};
struct GetPhones : lib::rpc::Method<"GetPhones", request::GetPhones, types::Phones> {};
// Takes a single phone, while UpdatePhones takes the list wrapper that GetPhones returns.
struct AddPhone : lib::rpc::Method<"AddPhone", types::Phone, lib::rpc::NoResult> {};
struct UpdatePhones : lib::rpc::Method<"UpdatePhones", types::Phones, lib::rpc::NoResult> {};
// Names the phone by its own id, within an organisation and subdivision.
struct DeletePhone : lib::rpc::Method<"DeletePhone", request::DeletePhone, lib::rpc::NoResult> {};

using Api = lib::rpc::Service<"passport", AddUser, UpdateUser, GetUser, GetUsers, BlockUser, UnblockUser, DeleteUser,
                              RestoreUser, GetUserEmail, UpdateUserEmail, ConfirmEmail, GetUserPassport,
                              UpdateUserPassport, GetUserTrustedIP, UpdateUserTrustedIP, GetAddresses, UpdateAddresses,
                              GetBankingInfo, UpdateBankingInfo, GetCodes, UpdateCodes, GetCommonInfo, UpdateCommonInfo,
                              GetPhones, AddPhone, UpdatePhones, DeletePhone>;

}  // namespace services::passport::api
