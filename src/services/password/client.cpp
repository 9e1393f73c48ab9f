/*
 * Turns plain C++ calls into remote ones: arguments are packed into a request record, the stub
 * sends it, and its result or error goes straight back to the caller.
 */
#include "services/password/client.h"

namespace services::password {

base::Result<types::Policy> Client::GetPolicy(std::uint64_t organization_id) const {
  request::GetPolicy p;
  p.OrganizationID = organization_id;
  return rpc_.Call<api::GetPolicy>(p);
}

base::Result<> Client::UpdatePolicy(const types::Policy& policy) const { return rpc_.Call<api::UpdatePolicy>(policy); }

base::Result<response::ResetPassword> Client::ResetPassword(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                            std::uint64_t user_id, std::uint64_t changer_id) const {
  // Filled by position, and the four ids share one type: a swapped pair would still compile, so
  // keep the field order of request::ResetPassword.
  request::ResetPassword p{organization_id, subdivision_id, user_id, changer_id};
  return rpc_.Call<api::ResetPassword>(p);
}

base::Result<response::Change> Client::Change(request::Change r) const {
  // r is this method's own copy; a key the caller had set is overwritten here.
  r.AppKey = app_key_;
  return rpc_.Call<api::Change>(r);
}

base::Result<response::Confirm> Client::Confirm(std::string_view token_id, std::string_view password) const {
  request::Confirm p;
  p.AppKey = app_key_;
  p.TokenID = std::string(token_id);
  p.Password = std::string(password);
  return rpc_.Call<api::Confirm>(p);
}

}  // namespace services::password
