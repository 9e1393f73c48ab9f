#include "services/manager/resource/resource.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "platform/db/conninfo.h"
#include "platform/record/json_decode.h"

namespace services::manager::resource {

namespace {

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// "host:port" and "[v6]:port" are split; a bare IPv6 address or a lone host is all host.
HostPort Split(std::string_view address) {
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close != std::string_view::npos) {
      std::string_view rest = address.substr(close + 1);
      return {address.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : std::string_view{}};
    }
  }
  if (auto colon = address.find(':'); colon != std::string_view::npos && colon == address.rfind(':'))
    return {address.substr(0, colon), address.substr(colon + 1)};
  return {address, {}};
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string PostgreSQL::GetHash() const {
  return fmt::format("{}_{}_{}_{}_{}", Address, Username, Password, Database, ShardID);
}

std::string PostgreSQL::ConnectString() const {
  const HostPort address = Split(Address);
  std::string out;
  if (!address.host.empty()) out += "host=" + db::QuoteConnValue(address.host) + " ";
  if (!address.port.empty()) out += "port=" + db::QuoteConnValue(address.port) + " ";
  out += "user=" + db::QuoteConnValue(Username);
  out += " password=" + db::QuoteConnValue(Password);
  out += " dbname=" + db::QuoteConnValue(Database);
  out += " sslmode=disable connect_timeout=1";
  return out;
}

std::string PostgreSQLShards::GetHash() const {
  std::vector<std::string> hashes;
  hashes.reserve(Shards.size());
  for (const auto& shard : Shards) hashes.push_back(shard.GetHash());
  std::sort(hashes.begin(), hashes.end());
  return Join(hashes, ":");
}

void JsonEncode(json::Writer& w, const PostgreSQLShards& v) { record::Encode(w, v.Shards); }

base::Result<> JsonDecode(const nlohmann::json& j, PostgreSQLShards& v) {
  return record::Decode(j, v.Shards, "PostgreSQLShards");
}

std::string Redis::GetHash() const {
  std::vector<std::string> sentinels = SentinelAddrs;
  std::sort(sentinels.begin(), sentinels.end());
  return fmt::format("{}_{}_{}", Address, MasterName, Join(sentinels, ","));
}

bool Redis::IsFailover() const { return !MasterName.empty() && !SentinelAddrs.empty(); }

}  // namespace services::manager::resource
