// The typed client of the subdivisions service, with the argument orders its callers use. Two
// operations are shaped for the option loaders of the configurable forms: the unit labels and
// the unit-information map, which never fail.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/rpc/client.h"
#include "services/subdivisions/api.h"
#include "services/subdivisions/request.h"
#include "services/subdivisions/response.h"
#include "services/subdivisions/types.h"

namespace services::subdivisions {

// A unit and its registration codes under 16 keys, the field names of response::Info, each
// always present with a value of its type: unsigned ids, signed classifier ids, "IsHead" a
// flag, the rest texts.
using InfoMap = std::map<std::string, nlohmann::json, std::less<>>;

inline constexpr std::string_view kBridgeTokenKey = "BridgeToken";

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // The live units of the organisation in tree order.
  base::Result<std::vector<types::Subdivision>> GetSubdivisions(std::uint64_t organization_id) const;
  // The head and the units on level 2, with their tokens.
  base::Result<std::vector<types::Subdivision>> GetTop(std::uint64_t organization_id) const;
  // The head with its token.
  base::Result<types::Subdivision> GetHead(std::uint64_t organization_id) const;
  // The live children of a live unit.
  base::Result<std::vector<types::Subdivision>> GetChild(std::uint64_t organization_id,
                                                         std::uint64_t subdivision_id) const;
  // A live unit and the live units below it.
  base::Result<std::vector<types::Subdivision>> GetSubdivisionsDown(std::uint64_t organization_id,
                                                                    std::uint64_t subdivision_id) const;
  base::Result<std::vector<response::Option>> GetElementOptions(std::uint64_t organization_id) const;

  // One page of users by user id: of the unit itself, of the live units below it, of those above it.
  base::Result<response::UsersList> GetSubdivisionUsers(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                        std::string query, std::uint64_t rows_limit,
                                                        std::uint64_t current) const;
  base::Result<response::UsersList> GetUsersDown(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                 std::string query, std::uint64_t rows_limit,
                                                 std::uint64_t current) const;
  base::Result<response::UsersList> GetUsersUp(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                               std::string query, std::uint64_t rows_limit,
                                               std::uint64_t current) const;
  // The head person of the nearest unit at or above the unit that has one; "NOT_FOUND" when none has.
  base::Result<response::User> GetShef(std::uint64_t organization_id, std::uint64_t subdivision_id) const;

  base::Result<response::AddSubdivisionFormData> AddSubdivisionFormData(std::uint64_t organization_id) const;
  base::Result<response::EditSubdivisionFormData> EditSubdivisionFormData(std::uint64_t organization_id,
                                                                          std::uint64_t subdivision_id) const;
  base::Result<response::EditHeadFormData> EditHeadFormData(std::uint64_t organization_id) const;
  base::Result<> AddSubdivision(const types::Subdivision& unit) const;
  base::Result<> UpdateSubdivision(const types::Subdivision& unit) const;
  base::Result<> UpdateHead(const types::Subdivision& head) const;
  base::Result<> DeleteSubdivision(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                   std::uint64_t changer_id) const;

  base::Result<std::vector<types::Type>> GetTypes(std::uint64_t organization_id) const;
  // The type id comes first.
  base::Result<types::Type> GetType(std::uint64_t type_id, std::uint64_t organization_id) const;
  base::Result<> AddType(const types::Type& type) const;
  base::Result<> UpdateType(const types::Type& type) const;
  base::Result<> DeleteType(std::uint64_t type_id, std::uint64_t organization_id, std::uint64_t changer_id) const;

  base::Result<> MoveUserToSubdivision(const request::MoveUserToSubdivision& move) const;

  // The unit's bridge token, for the integration bridge only.
  base::Result<std::string> GetSubdivisionToken(std::uint64_t organization_id, std::uint64_t subdivision_id) const;
  // The unit's short name, deleted or not; empty when the call fails.
  std::vector<std::string> GetSubdivisionLabels(std::uint64_t organization_id, std::uint64_t subdivision_id) const;
  // The live unit and its codes; every key with its zero value when the call fails.
  InfoMap GetSubdivisionInfo(std::uint64_t organization_id, std::uint64_t subdivision_id) const;
  // The map the option loaders store with documents: GetSubdivisionInfo without the bridge token.
  InfoMap InfoLoader(std::uint64_t organization_id, std::uint64_t subdivision_id) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

// The map of an info record.
InfoMap ToInfoMap(const response::Info& info);

}  // namespace services::subdivisions
