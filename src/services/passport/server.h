// The service "Passport": user accounts (names, e-mail, identity document, trusted
// addresses, blocking and deletion through the passport schema's functions) and the
// registration data of subdivisions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/passport/api.h"
#include "services/passport/request.h"
#include "services/passport/response.h"
#include "services/passport/types.h"

namespace services::passport {

// "31.12.2015" as "2015-12-31"; any other text unchanged.
std::string IssueDateForDatabase(std::string_view text);

// Holds nothing but the pool: every method is const and takes what it needs from its params, so no
// call depends on an earlier one except through the database.
class Server {
 public:
  explicit Server(db::Pool pool) : pool_(std::move(pool)) {}

  // User accounts.
  base::Result<lib::rpc::NoResult> AddUser(const types::User& p) const;
  // Changes names, job title, phone and time zone only. Fails if no live user matches the three
  // ids.
  base::Result<lib::rpc::NoResult> UpdateUser(const types::User& p) const;
  base::Result<types::User> GetUser(const request::GetUser& p) const;
  // Searches all subdivisions of the organisation and also fills in the e-mail, which GetUser
  // leaves empty.
  base::Result<std::vector<types::User>> GetUsers(const request::GetUsers& p) const;
  base::Result<lib::rpc::NoResult> BlockUser(const request::BlockUser& p) const;
  base::Result<lib::rpc::NoResult> UnblockUser(const request::UnblockUser& p) const;
  base::Result<lib::rpc::NoResult> DeleteUser(const request::DeleteUser& p) const;
  // The counterpart of DeleteUser; until it succeeds, the other calls about one user do not find a
  // deleted account.
  base::Result<lib::rpc::NoResult> RestoreUser(const request::RestoreUser& p) const;
  base::Result<types::UserEmail> GetUserEmail(const request::GetUserEmail& p) const;
  // Also marks the address as unconfirmed, so ConfirmEmail has to follow.
  base::Result<lib::rpc::NoResult> UpdateUserEmail(const types::UserEmail& p) const;
  base::Result<lib::rpc::NoResult> ConfirmEmail(const request::ConfirmEmail& p) const;
  base::Result<types::UserPassport> GetUserPassport(const request::GetUserPassport& p) const;
  // Needs an existing passport row; it does not create one.
  base::Result<lib::rpc::NoResult> UpdateUserPassport(const types::UserPassport& p) const;
  base::Result<response::TrustedIP> GetUserTrustedIP(const request::GetUserTrustedIP& p) const;
  // Replaces the stored list as a whole. To add one address, send the current ones along with it.
  base::Result<lib::rpc::NoResult> UpdateUserTrustedIP(const request::UpdateUserTrustedIP& p) const;

  // Subdivision data.
  base::Result<types::Addresses> GetAddresses(const request::GetAddresses& p) const;
  // All or nothing, and every address must already have its row.
  base::Result<lib::rpc::NoResult> UpdateAddresses(const types::Addresses& p) const;
  base::Result<types::BankingInfo> GetBankingInfo(const request::GetBankingInfo& p) const;
  base::Result<lib::rpc::NoResult> UpdateBankingInfo(const types::BankingInfo& p) const;
  base::Result<types::Codes> GetCodes(const request::GetCodes& p) const;
  base::Result<lib::rpc::NoResult> UpdateCodes(const types::Codes& p) const;
  base::Result<types::CommonInfo> GetCommonInfo(const request::GetCommonInfo& p) const;
  base::Result<lib::rpc::NoResult> UpdateCommonInfo(const types::CommonInfo& p) const;
  base::Result<types::Phones> GetPhones(const request::GetPhones& p) const;
  // Adds the phone as not primary and does not return its new id; GetPhones shows it.
  base::Result<lib::rpc::NoResult> AddPhone(const types::Phone& p) const;
  // All or nothing; cannot change which phone is primary.
  base::Result<lib::rpc::NoResult> UpdatePhones(const types::Phones& p) const;
  base::Result<lib::rpc::NoResult> DeletePhone(const request::DeletePhone& p) const;

  // The table of calls with the methods that answer them, for the RPC server.
  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // A handle of the shared pool for one call.
  db::Pool Db() const { return pool_; }

  // Handed out by value through Db(), so a const method gets its own handle and this one is never
  // replaced.
  db::Pool pool_;
};

// Registers a Server under "Passport" and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::passport
