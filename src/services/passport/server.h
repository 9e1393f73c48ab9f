// The service "Passport": user accounts (names, e-mail, identity document, trusted
// addresses, blocking and deletion through the passport schema's functions) and the
// registration data of subdivisions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/passport/request.h"
#include "services/passport/types.h"

namespace services::passport {

inline constexpr std::string_view kServiceName = "Passport";

// The list of trusted addresses; written as null when empty.
struct TrustedIP {
  std::vector<std::string> Items;
  static constexpr auto Fields() { return record::Describe(); }
};
void JsonEncode(json::Writer& w, const TrustedIP& v);
base::Result<> JsonDecode(const nlohmann::json& j, TrustedIP& v);

// "31.12.2015" as "2015-12-31"; any other text unchanged.
std::string IssueDateForDatabase(std::string_view text);

class Server {
 public:
  explicit Server(std::function<db::Pool()> postgres) : Postgres(std::move(postgres)) {}

  // User accounts.
  base::Result<rpc::NoResult> AddUser(const types::User& p) const;
  base::Result<rpc::NoResult> UpdateUser(const types::User& p) const;
  base::Result<types::User> GetUser(const request::GetUser& p) const;
  base::Result<std::vector<types::User>> GetUsers(const request::GetUsers& p) const;
  base::Result<rpc::NoResult> BlockUser(const request::BlockUser& p) const;
  base::Result<rpc::NoResult> UnblockUser(const request::UnblockUser& p) const;
  base::Result<rpc::NoResult> DeleteUser(const request::DeleteUser& p) const;
  base::Result<rpc::NoResult> RestoreUser(const request::RestoreUser& p) const;
  base::Result<types::UserEmail> GetUserEmail(const request::GetUserEmail& p) const;
  base::Result<rpc::NoResult> UpdateUserEmail(const types::UserEmail& p) const;
  base::Result<rpc::NoResult> ConfirmEmail(const request::ConfirmEmail& p) const;
  base::Result<types::UserPassport> GetUserPassport(const request::GetUserPassport& p) const;
  base::Result<rpc::NoResult> UpdateUserPassport(const types::UserPassport& p) const;
  base::Result<TrustedIP> GetUserTrustedIP(const request::GetUserTrustedIP& p) const;
  base::Result<rpc::NoResult> UpdateUserTrustedIP(const request::UpdateUserTrustedIP& p) const;

  // Subdivision data.
  base::Result<types::Addresses> GetAddresses(const request::GetAddresses& p) const;
  base::Result<rpc::NoResult> UpdateAddresses(const types::Addresses& p) const;
  base::Result<types::BankingInfo> GetBankingInfo(const request::GetBankingInfo& p) const;
  base::Result<rpc::NoResult> UpdateBankingInfo(const types::BankingInfo& p) const;
  base::Result<types::Codes> GetCodes(const request::GetCodes& p) const;
  base::Result<rpc::NoResult> UpdateCodes(const types::Codes& p) const;
  base::Result<types::CommonInfo> GetCommonInfo(const request::GetCommonInfo& p) const;
  base::Result<rpc::NoResult> UpdateCommonInfo(const types::CommonInfo& p) const;
  base::Result<types::Phones> GetPhones(const request::GetPhones& p) const;
  base::Result<rpc::NoResult> AddPhone(const types::Phone& p) const;
  base::Result<rpc::NoResult> UpdatePhones(const types::Phones& p) const;
  base::Result<rpc::NoResult> DeletePhone(const request::DeletePhone& p) const;

  std::vector<rpc::server::Method> Methods() const;

  // The shared pool; asked once per call.
  std::function<db::Pool()> Postgres;
};

// Registers a Server under "Passport" and serves the listener; returns only when serving ends.
void InitServer(std::function<db::Pool()> postgres, rpc::Listener& listener);
void InitServer(db::Pool pool, rpc::Listener& listener);

}  // namespace services::passport
