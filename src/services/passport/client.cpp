/*
 * Turns the plain arguments of the passport client's methods into request structs and sends them
 * through the RPC stub. Three small templates fill the ids that many requests share, and Items
 * unpacks the answers that wrap a list. Methods that take a whole types struct send it as the
 * caller filled it, except that the two list updates write the given ids into every element first.
 * Nothing is validated or retried here; errors come back in the base::Result.
 */
#include "services/passport/client.h"

#include "services/passport/request.h"

namespace services::passport {

namespace {

// The items of a list answer.
template <class L>
base::Result<decltype(L::Items)> Items(base::Result<L> list) {
  // A failed call passes its error on unchanged; reading list->Items below is valid only after
  // this check.
  if (!list) return std::unexpected(list.error());
  // The parameter is held by value, so its vector can be given away. Without std::move the vector
  // would be copied, because a member of a local is not moved on return by itself.
  return std::move(list->Items);
}

// Fills a request that changes one user and records who asked for it. All four arguments have the
// same type, so a swapped pair compiles unnoticed: Action<request::BlockUser>(1, 2, 3, 4) gives
// organisation 1, subdivision 2, user 3 and changer 4, although the assignments below start with
// the user.
template <class P>
P Action(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID, std::uint64_t changerID) {
  P p;
  p.UserID = userID;
  p.OrganizationID = organizationID;
  p.SubdivisionID = subdivisionID;
  p.ChangerID = changerID;
  return p;
}

// The form for reading one user's data: the same order of arguments as Action, but without a
// changer, so P needs no ChangerID member.
template <class P>
P Key(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID) {
  P p;
  p.UserID = userID;
  p.OrganizationID = organizationID;
  p.SubdivisionID = subdivisionID;
  return p;
}

// For data that belongs to a subdivision and not to a single user, such as addresses, codes and
// phones.
template <class P>
P Subdivision(std::uint64_t organizationID, std::uint64_t subdivisionID) {
  P p;
  p.OrganizationID = organizationID;
  p.SubdivisionID = subdivisionID;
  return p;
}

}  // namespace

// The ids must already be inside the struct, since nothing is added to it on the way.
base::Result<> Client::AddUser(const types::User& user) const { return rpc_.Call<api::AddUser>(user); }
base::Result<> Client::UpdateUser(const types::User& user) const { return rpc_.Call<api::UpdateUser>(user); }

base::Result<types::User> Client::GetUser(std::uint64_t organizationID, std::uint64_t subdivisionID,
                                          std::uint64_t userID) const {
  return rpc_.Call<api::GetUser>(Key<request::GetUser>(organizationID, subdivisionID, userID));
}

base::Result<std::vector<types::User>> Client::GetUsers(std::uint64_t organizationID,
                                                        const std::vector<std::uint64_t>& uids) const {
  // Built by hand because none of the helpers takes a list. UserID holds all the wanted ids
  // despite its singular name, and no subdivision is given, unlike in GetUser. An empty uids is
  // still sent as a request.
  request::GetUsers p;
  p.UserID = uids;
  p.OrganizationID = organizationID;
  return rpc_.Call<api::GetUsers>(p);
}

base::Result<> Client::BlockUser(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                                 std::uint64_t changerID) const {
  // Both template arguments must name the same method: the api type selects the remote method, and
  // the request type is what Action builds for it.
  return rpc_.Call<api::BlockUser>(Action<request::BlockUser>(organizationID, subdivisionID, userID, changerID));
}

base::Result<> Client::UnblockUser(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                                   std::uint64_t changerID) const {
  return rpc_.Call<api::UnblockUser>(Action<request::UnblockUser>(organizationID, subdivisionID, userID, changerID));
}

base::Result<> Client::DeleteUser(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                                  std::uint64_t changerID) const {
  return rpc_.Call<api::DeleteUser>(Action<request::DeleteUser>(organizationID, subdivisionID, userID, changerID));
}

base::Result<> Client::RestoreUser(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                                   std::uint64_t changerID) const {
  return rpc_.Call<api::RestoreUser>(Action<request::RestoreUser>(organizationID, subdivisionID, userID, changerID));
}

base::Result<types::UserEmail> Client::GetUserEmail(std::uint64_t organizationID, std::uint64_t subdivisionID,
                                                    std::uint64_t userID) const {
  return rpc_.Call<api::GetUserEmail>(Key<request::GetUserEmail>(organizationID, subdivisionID, userID));
}

base::Result<> Client::UpdateUserEmail(const types::UserEmail& email) const {
  return rpc_.Call<api::UpdateUserEmail>(email);
}

base::Result<> Client::ConfirmEmail(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t userID,
                                    std::uint64_t changerID) const {
  // Confirming goes through Action, not Key, because it changes the user's record and so needs the
  // changer.
  return rpc_.Call<api::ConfirmEmail>(Action<request::ConfirmEmail>(organizationID, subdivisionID, userID, changerID));
}

base::Result<types::UserPassport> Client::GetUserPassport(std::uint64_t organizationID, std::uint64_t subdivisionID,
                                                          std::uint64_t userID) const {
  return rpc_.Call<api::GetUserPassport>(Key<request::GetUserPassport>(organizationID, subdivisionID, userID));
}

base::Result<> Client::UpdateUserPassport(const types::UserPassport& passport) const {
  return rpc_.Call<api::UpdateUserPassport>(passport);
}

base::Result<std::vector<std::string>> Client::GetUserTrustedIP(std::uint64_t organizationID,
                                                                std::uint64_t subdivisionID,
                                                                std::uint64_t userID) const {
  // The answer is a struct around the list; Items returns just the list, or the call's error.
  return Items(rpc_.Call<api::GetUserTrustedIP>(Key<request::GetUserTrustedIP>(organizationID, subdivisionID, userID)));
}

base::Result<> Client::UpdateUserTrustedIP(std::uint64_t organizationID, std::uint64_t subdivisionID,
                                           std::uint64_t userID, const std::vector<std::string>& trustedIP,
                                           std::uint64_t changerID) const {
  // Action could fill the four ids but has no room for the addresses, so every member is set here.
  request::UpdateUserTrustedIP p;
  p.UserID = userID;
  p.OrganizationID = organizationID;
  p.SubdivisionID = subdivisionID;
  // The list is sent whole, and an empty one is sent as well.
  p.TrustedIP = trustedIP;
  p.ChangerID = changerID;
  return rpc_.Call<api::UpdateUserTrustedIP>(p);
}

base::Result<std::vector<types::Address>> Client::GetAddresses(std::uint64_t organizationID,
                                                               std::uint64_t subdivisionID) const {
  return Items(rpc_.Call<api::GetAddresses>(Subdivision<request::GetAddresses>(organizationID, subdivisionID)));
}

base::Result<> Client::UpdateAddresses(std::uint64_t organizationID, std::uint64_t subdivisionID,
                                       std::uint64_t changerID, const std::vector<types::Address>& addresses) const {
  // Copies the caller's vector, which is const, so that the ids can be written into the copy.
  types::Addresses list{addresses};
  // The loop must take each element by reference, or the ids would land in temporaries and be
  // lost. Ids already present are overwritten: an address that holds organisation 9 goes out with
  // organisation 1 when organizationID is 1. For an empty list the loop does nothing and the empty
  // list is sent.
  for (auto& a : list.Items) {
    a.OrganizationID = organizationID;
    a.SubdivisionID = subdivisionID;
    a.ChangerID = changerID;
  }
  return rpc_.Call<api::UpdateAddresses>(list);
}

base::Result<types::BankingInfo> Client::GetBankingInfo(std::uint64_t organizationID,
                                                        std::uint64_t subdivisionID) const {
  // Returned as the whole struct, with no Items step, because this is one record and not a list.
  return rpc_.Call<api::GetBankingInfo>(Subdivision<request::GetBankingInfo>(organizationID, subdivisionID));
}

base::Result<> Client::UpdateBankingInfo(const types::BankingInfo& req) const {
  return rpc_.Call<api::UpdateBankingInfo>(req);
}

base::Result<types::Codes> Client::GetCodes(std::uint64_t organizationID, std::uint64_t subdivisionID) const {
  return rpc_.Call<api::GetCodes>(Subdivision<request::GetCodes>(organizationID, subdivisionID));
}

base::Result<> Client::UpdateCodes(const types::Codes& req) const { return rpc_.Call<api::UpdateCodes>(req); }

base::Result<types::CommonInfo> Client::GetCommonInfo(std::uint64_t organizationID, std::uint64_t subdivisionID) const {
  return rpc_.Call<api::GetCommonInfo>(Subdivision<request::GetCommonInfo>(organizationID, subdivisionID));
}

base::Result<> Client::UpdateCommonInfo(const types::CommonInfo& req) const {
  return rpc_.Call<api::UpdateCommonInfo>(req);
}

base::Result<std::vector<types::Phone>> Client::GetPhones(std::uint64_t organizationID,
                                                          std::uint64_t subdivisionID) const {
  return Items(rpc_.Call<api::GetPhones>(Subdivision<request::GetPhones>(organizationID, subdivisionID)));
}

// A single phone goes out untouched, so the caller sets its organisation, subdivision and changer;
// UpdatePhones does that for its callers.
base::Result<> Client::AddPhone(const types::Phone& req) const { return rpc_.Call<api::AddPhone>(req); }

base::Result<> Client::UpdatePhones(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t changerID,
                                    const std::vector<types::Phone>& phones) const {
  // Works on a copy, as UpdateAddresses does. The loop replaces three members of each phone; the
  // others, its id among them, go out as the caller set them.
  types::Phones list{phones};
  for (auto& ph : list.Items) {
    ph.OrganizationID = organizationID;
    ph.SubdivisionID = subdivisionID;
    ph.ChangerID = changerID;
  }
  return rpc_.Call<api::UpdatePhones>(list);
}

base::Result<> Client::DeletePhone(std::uint64_t organizationID, std::uint64_t subdivisionID, std::uint64_t phoneID,
                                   std::uint64_t changerID) const {
  // A phone is found by its own id, so no user id is sent and neither Key nor Action fits.
  request::DeletePhone p;
  p.PhoneID = phoneID;
  p.OrganizationID = organizationID;
  p.SubdivisionID = subdivisionID;
  p.ChangerID = changerID;
  return rpc_.Call<api::DeletePhone>(p);
}

}  // namespace services::passport
