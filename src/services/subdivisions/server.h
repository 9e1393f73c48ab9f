// The service "Subdivisions": each organisation's tree of units with their types, head persons,
// codes and bridge tokens, and the placement of users in units. Every method is one statement on
// the shared pool; units are written only through the stored functions of the subdivisions
// schema, which keep the tree whole (db/migrations/0060_subdivisions.sql).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/subdivisions/api.h"
#include "services/subdivisions/request.h"
#include "services/subdivisions/response.h"
#include "services/subdivisions/types.h"

namespace services::subdivisions {

// The refusals of the stored functions; callers branch on their codes (platform/base/error.cpp).
inline constexpr std::string_view kInvalidParent = "INVALID_PARENT";  // missing, deleted, foreign or below the unit
inline constexpr std::string_view kInvalidType = "INVALID_TYPE";      // none, deleted or foreign
inline constexpr std::string_view kInvalidShef = "INVALID_SHEF";      // not a user of the organisation
inline constexpr std::string_view kHeadNotDeletable = "HEAD_NOT_DELETABLE";
inline constexpr std::string_view kHasChildren = "SUBDIVISION_HAS_CHILDREN";  // live units below
inline constexpr std::string_view kHasUsers = "SUBDIVISION_HAS_USERS";        // live users in the unit

class Server {
 public:
  explicit Server(db::Pool pool) : pool_(std::move(pool)) {}

  base::Result<std::vector<types::Subdivision>> GetSubdivisions(const request::GetSubdivisions& p) const;
  base::Result<std::vector<types::Subdivision>> GetTop(const request::GetTop& p) const;
  base::Result<types::Subdivision> GetHead(const request::GetHead& p) const;
  base::Result<std::vector<types::Subdivision>> GetChild(const request::GetChild& p) const;
  base::Result<std::vector<types::Subdivision>> GetSubdivisionsDown(const request::GetSubdivisionsDown& p) const;
  base::Result<std::vector<response::Option>> GetElementOptions(const request::GetElementOptions& p) const;
  base::Result<std::vector<std::string>> GetSubdivisionLabels(const request::GetSubdivisionLabels& p) const;
  base::Result<response::Info> GetSubdivisionInfo(const request::GetSubdivisionInfo& p) const;
  base::Result<std::string> GetSubdivisionToken(const request::GetSubdivisionInfo& p) const;
  base::Result<response::UsersList> GetSubdivisionUsers(const request::GetSubdivisionUsers& p) const;
  base::Result<response::UsersList> GetUsersDown(const request::GetUsersDown& p) const;
  base::Result<response::UsersList> GetUsersUp(const request::GetUsersUp& p) const;
  base::Result<response::User> GetShef(const request::GetShef& p) const;
  base::Result<response::AddSubdivisionFormData> AddSubdivisionFormData(const request::AddSubdivisionFormData& p) const;
  base::Result<response::EditSubdivisionFormData> EditSubdivisionFormData(
      const request::EditSubdivisionFormData& p) const;
  base::Result<response::EditHeadFormData> EditHeadFormData(const request::EditHeadFormData& p) const;
  base::Result<lib::rpc::NoResult> AddSubdivision(const types::Subdivision& p) const;
  base::Result<lib::rpc::NoResult> UpdateSubdivision(const types::Subdivision& p) const;
  base::Result<lib::rpc::NoResult> UpdateHead(const types::Subdivision& p) const;
  base::Result<lib::rpc::NoResult> DeleteSubdivision(const request::DeleteSubdivision& p) const;
  base::Result<std::vector<types::Type>> GetTypes(const request::GetTypes& p) const;
  base::Result<types::Type> GetType(const request::GetType& p) const;
  base::Result<lib::rpc::NoResult> AddType(const types::Type& p) const;
  base::Result<lib::rpc::NoResult> UpdateType(const types::Type& p) const;
  base::Result<lib::rpc::NoResult> DeleteType(const request::DeleteType& p) const;
  // "NOT_FOUND" when the user, the user's unit or the target is not a live one of the
  // organisation's: a move that changed nothing is never reported as done.
  base::Result<lib::rpc::NoResult> MoveUserToSubdivision(const request::MoveUserToSubdivision& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // A handle of the shared pool for one call.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
};

// Registers a Server under "Subdivisions" and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::subdivisions
