/*
 * Checks sign-ins in the database, keeps each session as JSON in Redis and turns a session id back
 * into a user. A stored session carries the generation its user had at sign-in, and the user query
 * receives both numbers, so an ended session yields no user even while its key is still in Redis.
 * Login and KeepSession write the key with a full expiry, while GetAuthUser leaves the renewal to
 * the shared Renewals object.
 */
#include "services/auth/server.h"

#include <string>

#include "lib/sql/scan.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::auth {

namespace {

// The signed-in user (see auth.session_user): the account, its subdivision and type, the
// rights over roles and groups, and the subtree. Kept in the database so that its plan is
// made once per connection rather than on every request; the statement itself is prepared
// on each connection for the same reason.
constexpr std::string_view kUserQueryName = "auth_session_user";
// $1 is the user id and $2 the session's generation, in the order LoadUser passes them.
constexpr std::string_view kUserQuery =
    "SELECT user_id, user_login, user_email, email_is_not_confirmed, user_firstname, user_lastname,"
    " user_middlename, is_admin, password_expiration_date, organization_id, subdivision_id, subdivision_name,"
    " subdivision_type, is_head, timezone_id, rights, childs, user_phone FROM auth.session_user($1, $2)";

// "SESSION_NOT_FOUND" when the key is missing or Redis fails; a value that does not decode
// is deleted and answers "SESSION_DECODE_ERROR".
base::Result<response::Session> ReadSession(lib::redis2::Client& redis, const std::string& id) {
  auto value = redis.Get(id);
  if (!value) return base::Fail(std::string(kSessionNotFound));
  response::Session session;
  // Parsing is asked not to throw: broken text comes back as a discarded value, which has to be
  // ruled out before Decode.
  auto parsed = nlohmann::json::parse(*value, nullptr, false);
  if (parsed.is_discarded() || !record::Decode(parsed, session, "Session")) {
    (void)redis.Del({id});
    return base::Fail(std::string(kSessionDecodeError));
  }
  return session;
}

}  // namespace

base::Result<lib::auth::User> LoadUser(db::Pool& pool, std::uint64_t user_id, std::uint64_t generation) {
  return lib::sql::One<lib::auth::User>(pool.ExecPrepared(kUserQueryName, kUserQuery, db::Args(user_id, generation)));
}

base::Result<response::Login> Server::Login(const request::Login& r) const {
  db::Pool pool = Db();
  auto rows = pool.Exec("SELECT user_id, error, vc, session_generation FROM auth.sign_in($1, $2, $3, $4, $5)",
                        db::Args(r.AppKey, r.IPAddress, r.Login, r.Password, r.VerificationCode));
  // The row is read into the record that is stored later. Error and VerificationCode have a column
  // but no JSON name, so they reach this function and stay out of Redis.
  auto session = lib::sql::One<response::Session>(rows);
  if (!session) return std::unexpected(session.error());

  response::Login answer;
  if (!session->Error.empty()) {
    // A refusal of the sign-in (wrong password, blocked, unknown key); known texts keep their own code.
    if (session->Error != kInvalidVerificationCode) {
      // A text without a code of its own comes out as kInternal; kForbidden replaces it so that a
      // wrong password does not look like a server failure.
      base::Error refusal(session->Error);
      return std::unexpected(refusal.Is(base::Code::kInternal) ? base::Error(base::Code::kForbidden, session->Error)
                                                               : refusal);
    }
    // This is a successful answer with no cookie and nothing stored, so callers must look at
    // Untrusted before they expect a CookieValue.
    answer.Untrusted = true;
    answer.VerificationCode = session->VerificationCode;
    return answer;
  }
  auto cookie = cookie::Cookie::New(r.CookieOptions);
  if (!cookie) return std::unexpected(cookie.error());
  cookie::CookieValue pair = cookie->GenerateValues();
  auto redis = redis_();
  if (!redis) return base::Fail(base::Code::kUnavailable, "redis: no client");
  // The session is written before the cookie goes into the answer, so no caller receives a cookie
  // whose session failed to be stored.
  if (auto stored = redis->SetEx(pair.Mpop, record::MarshalString(*session), kSessionSeconds); !stored)
    return std::unexpected(stored.error());
  answer.CookieValue = std::move(pair);
  return answer;
}

base::Result<lib::auth::User> Server::GetAuthUser(const request::GetAuthUser& r) const {
  auto redis = redis_();
  if (!redis) return base::Fail(std::string(kSessionNotFound));
  auto stored = ReadSession(*redis, r.SessionID);
  if (!stored) return std::unexpected(stored.error());

  db::Pool pool = Db();
  auto user = LoadUser(pool, stored->UserID, stored->Generation);
  if (!user) return user;
  // Reached only when the query gave a user, so an ended session is not kept alive by further
  // requests.
  renewals_->Add(r.SessionID);
  return user;
}

base::Result<lib::rpc::NoResult> Server::Logout(const request::Logout& r) const {
  // The result of the delete is ignored: a repeated logout, or one without a Redis client, answers
  // the same success.
  if (auto redis = redis_()) (void)redis->Del({r.SessionID});
  return lib::rpc::NoResult{};
}

base::Result<lib::rpc::NoResult> Server::KeepSession(const request::KeepSession& r) const {
  auto redis = redis_();
  if (!redis) return base::Fail(std::string(kSessionNotFound));
  auto stored = ReadSession(*redis, r.SessionID);
  if (!stored) return std::unexpected(stored.error());

  db::Pool pool = Db();
  auto rows = pool.Exec("SELECT session_generation FROM auth.users WHERE user_id = $1", db::Args(stored->UserID));
  auto current = lib::sql::One<response::Session>(rows);
  if (!current) return std::unexpected(current.error());
  // Exactly one step is accepted. A session stored at 4 moves if the user is now at 5; at 6
  // another change has followed, and at 4 there is nothing to carry over.
  if (current->Generation != stored->Generation + 1) return base::Fail(std::string(kSessionNotFound));
  stored->Generation = current->Generation;
  // The same key is overwritten, so the session id the user holds goes on working.
  if (auto kept = redis->SetEx(r.SessionID, record::MarshalString(*stored), kSessionSeconds); !kept)
    return std::unexpected(kept.error());
  return lib::rpc::NoResult{};
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::GetAuthUser>(*this, &Server::GetAuthUser),
      Bind<api::KeepSession>(*this, &Server::KeepSession),
      Bind<api::Login>(*this, &Server::Login),
      Bind<api::Logout>(*this, &Server::Logout),
  };
}

void InitServer(db::Pool pool, RedisGetter redis, lib::rpc::Listener& listener,
                const lib::rpc::server::Options& options) {
  // When the last copy of the service goes, so does its Renewals object, whose destructor sends
  // what is waiting and joins its thread.
  Server service(std::move(pool), std::move(redis));
  Serve(service, listener, options);
}

}  // namespace services::auth
