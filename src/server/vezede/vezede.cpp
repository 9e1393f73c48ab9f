#include "server/vezede/vezede.h"

#include <chrono>
#include <stdexcept>

#include "controller/vezede/mappers.h"
#include "lib/hash/hash.h"
#include "lib/sql/sqltypes.h"
#include "lib/vezede/vezede.h"
#include "services/counteragent/types.h"
#include "services/elements/types/tags.h"
#include "services/password/types.h"

namespace server {

std::string MD5Hex(std::string_view text) {
  std::string hex = lib::hash::MD5(text);
  if (hex.empty()) throw std::runtime_error("MD5 digest is not available");
  return hex;
}

lib::vezede::Binder NewBinder() {
  lib::vezede::Binder binder(&MD5Hex);
  binder.Register<std::chrono::system_clock::time_point>(
      &controller::vezede::DateTime<std::chrono::system_clock::time_point>);
  binder.Register<lib::sql::Micros>(&controller::vezede::DateTime<lib::sql::Micros>);
  binder.Register<lib::sql::Date>(&controller::vezede::Date);
  binder.Register<lib::sql::SliceUint>(&controller::vezede::SliceUint);
  binder.Register<lib::sql::SliceUint16>(&controller::vezede::SliceUint16);
  binder.Register<services::elements::types::Tags>(&controller::vezede::Tags);
  binder.Register<services::password::types::Password>(
      &controller::vezede::PasswordChange<services::password::types::Password>);
  binder.Register<services::password::types::Constraints>(
      &controller::vezede::PasswordRules<services::password::types::Constraints>);
  binder.Register<services::counteragent::types::BankingInformation>(
      &controller::vezede::BankDetails<services::counteragent::types::BankingInformation>);
  binder.Register<services::counteragent::types::Phones>(
      &controller::vezede::ContactPhoneItems<services::counteragent::types::Phones>);
  // The records of the other composite mappers join here with the pages that post
  // them: BankDetails and ContactPhones (counteragents), Addresses and UnitPhones
  // (subdivision data).
  return binder;
}

}  // namespace server
