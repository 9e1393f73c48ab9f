// The typed client of the passport service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/rpc/client.h"
#include "services/passport/api.h"
#include "services/passport/types.h"

namespace services::passport {

// Each method makes one call through the stub and reports failure in its base::Result. The methods
// are const and keep nothing between calls, so a second Get asks the service again.
class Client {
 public:
  // Takes a share of the rpc client, so several typed clients can be built over one and it lives
  // as long as the last of them.
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // User accounts.
  base::Result<> AddUser(const types::User& user) const;
  // Takes the full struct that GetUser returns, so read the user first if just one field is to
  // change.
  base::Result<> UpdateUser(const types::User& user) const;
  // The ids go organisation, subdivision, user throughout this class; being of one type, they are
  // not checked by the compiler.
  base::Result<types::User> GetUser(std::uint64_t organizationID, std::uint64_t subdivisionID,
                                    std::uint64_t userID) const;
  // Looks up many users of one organisation at once, without naming a subdivision.
  base::Result<std::vector<types::User>> GetUsers(std::uint64_t organizationID,
                                                  const std::vector<std::uint64_t>& uids) const;
  // changerID is the user on whose behalf the change is made, not the one being blocked.
  base::Result<> BlockUser(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                           std::uint64_t changerID) const;
  base::Result<> UnblockUser(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                             std::uint64_t changerID) const;
  base::Result<> DeleteUser(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                            std::uint64_t changerID) const;
  // Takes the same ids as DeleteUser, the call it is the counterpart of.
  base::Result<> RestoreUser(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                             std::uint64_t changerID) const;
  base::Result<types::UserEmail> GetUserEmail(std::uint64_t organizationID, std::uint64_t subdivisionID,
                                              std::uint64_t userID) const;
  // The user and changer are not separate arguments here; whatever the service needs must be in
  // the struct.
  base::Result<> UpdateUserEmail(const types::UserEmail& email) const;
  // Takes no address, just the ids of the user and the changer.
  base::Result<> ConfirmEmail(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                              std::uint64_t changerID) const;
  base::Result<types::UserPassport> GetUserPassport(std::uint64_t organizationID, std::uint64_t subdivisionID,
                                                    std::uint64_t userID) const;
  base::Result<> UpdateUserPassport(const types::UserPassport& passport) const;
  // An empty list when none was ever set.
  base::Result<std::vector<std::string>> GetUserTrustedIP(std::uint64_t organizationID, std::uint64_t subdivisionID,
                                                          std::uint64_t userID) const;
  // Sends the complete list given here, with no merging on the client: to add one address, read
  // the list, append to it and send it all. The changer comes last, after the list, whereas
  // UpdateAddresses and UpdatePhones take it before theirs.
  base::Result<> UpdateUserTrustedIP(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                                     const std::vector<std::string>& trustedIP, std::uint64_t changerID) const;

  // Subdivision data.
  base::Result<std::vector<types::Address>> GetAddresses(std::uint64_t organizationID,
                                                         std::uint64_t subdivisionID) const;
  // Every address is sent with the given organisation, subdivision and changer.
  base::Result<> UpdateAddresses(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t changerID,
                                 const std::vector<types::Address>& addresses) const;
  base::Result<types::BankingInfo> GetBankingInfo(std::uint64_t organizationID, std::uint64_t subdivisionID) const;
  // Unlike UpdateAddresses, this has no id arguments: req must already name its organisation and
  // subdivision.
  base::Result<> UpdateBankingInfo(const types::BankingInfo& req) const;
  base::Result<types::Codes> GetCodes(std::uint64_t organizationID, std::uint64_t subdivisionID) const;
  base::Result<> UpdateCodes(const types::Codes& req) const;
  base::Result<types::CommonInfo> GetCommonInfo(std::uint64_t organizationID, std::uint64_t subdivisionID) const;
  base::Result<> UpdateCommonInfo(const types::CommonInfo& req) const;
  base::Result<std::vector<types::Phone>> GetPhones(std::uint64_t organizationID, std::uint64_t subdivisionID) const;
  // The phone is sent exactly as given, ids included.
  base::Result<> AddPhone(const types::Phone& req) const;
  // Every phone is sent with the given organisation, subdivision and changer and its own id.
  base::Result<> UpdatePhones(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t changerID,
                              const std::vector<types::Phone>& phones) const;
  // The third id is the phone's, in the place where BlockUser and its like take a user's.
  base::Result<> DeletePhone(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t phoneID,
                             std::uint64_t changerID) const;

 private:
  // Typed by the api list that the server's bindings also use, so both sides work from one set of
  // method types.
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::passport
