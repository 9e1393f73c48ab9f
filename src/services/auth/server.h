// The service "Auth": sign-in through the stored function auth.login, sessions in Redis
// (the session id is the key, {"u": user id, "g": generation} the value, a day's expiry
// renewed by use) and the signed-in user of a session. A session ends when its user's
// generation moves on (password changed or reset, user blocked or deleted).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "lib/auth/user.h"
#include "lib/redis2/redis2.h"
#include "lib/rpc/net.h"
#include "lib/rpc/protocol.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/auth/api.h"
#include "services/auth/renewals.h"
#include "services/auth/request.h"
#include "services/auth/response.h"

namespace services::auth {

inline constexpr long long kSessionSeconds = 86400;
inline constexpr std::string_view kSessionNotFound = "SESSION_NOT_FOUND";
inline constexpr std::string_view kSessionDecodeError = "SESSION_DECODE_ERROR";
inline constexpr std::string_view kInvalidVerificationCode = "INVALID_VERIFICATION_CODE";

class Server {
 public:
  Server(db::Pool pool, RedisGetter redis)
      : pool_(std::move(pool)),
        redis_(std::move(redis)),
        renewals_(std::make_shared<Renewals>(redis_, kSessionSeconds)) {}

  base::Result<response::Login> Login(const request::Login& r) const;
  // One Redis read and one query; the session's renewal goes out with those of other uses.
  base::Result<lib::auth::User> GetAuthUser(const request::GetAuthUser& r) const;
  base::Result<lib::rpc::NoResult> Logout(const request::Logout& r) const;
  // After the user's own password change: the session that made it moves to the new
  // generation. The caller vouches for the session (the change page, for the session the
  // change came through). Only a session of the generation just before is moved, so one
  // that had ended already, or a change by anyone else since, leaves it ended
  // ("SESSION_NOT_FOUND").
  base::Result<lib::rpc::NoResult> KeepSession(const request::KeepSession& r) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // A handle of the shared pool for one call.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
  RedisGetter redis_;
  std::shared_ptr<Renewals> renewals_;
};

// The user of a session of the given generation as the session query reads it;
// "NOT_FOUND" for a blocked, deleted or missing user and for an ended session.
base::Result<lib::auth::User> LoadUser(db::Pool& pool, std::uint64_t user_id, std::uint64_t generation);

// Registers the service and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, RedisGetter redis, lib::rpc::Listener& listener,
                const lib::rpc::server::Options& options);

}  // namespace services::auth
