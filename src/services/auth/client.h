// The web layer's side of the session scheme: signs a user in, reads the session cookie
// pair of a request and asks the auth service for the session's user, and signs out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/auth/user.h"
#include "lib/rpc/client.h"
#include "platform/http/http.h"
#include "services/auth/api.h"
#include "services/auth/cookie/cookie.h"
#include "services/auth/response.h"

namespace services::auth {

class Client {
 public:
  // The application key and the cookie-hash key are private settings; an empty cookie key
  // is refused with "Empty options SdcKey".
  static base::Result<std::shared_ptr<const Client>> New(std::string app_key, std::string sdc_key,
                                                         std::shared_ptr<const lib::rpc::client::Client> rpc);

  // Calls "Auth.Login"; when the answer is trusted, writes the cookie pair to w. The caller
  // reads Untrusted and VerificationCode from the answer.
  base::Result<response::Login> Login(std::string_view login, std::string_view password, std::string_view ip,
                                      std::string_view code, http::Response& w) const;
  // Ends the session when the request carries a valid pair, and clears both cookies always.
  base::Result<> Logout(const http::Request& r, http::Response& w) const;
  // The session's user with SessionID filled; "Invalid cookie" without a call when the pair
  // is missing or forged; the service's errors unchanged.
  base::Result<lib::auth::User> GetAuthUser(const http::Request& r, http::Response& w) const;
  // Carries the session over to its user's new generation; only for the session a
  // successful change of the user's own password came through. "SESSION_NOT_FOUND" when it
  // cannot be (it had ended, or the user changed since).
  base::Result<> KeepSession(std::string_view session_id) const;

  const cookie::Cookie& Cookie() const { return cookie_; }
  const std::string& AppKey() const { return app_key_; }

 private:
  Client(std::string app_key, std::shared_ptr<const lib::rpc::client::Client> rpc, cookie::Cookie cookie)
      : app_key_(std::move(app_key)), rpc_(std::move(rpc)), cookie_(std::move(cookie)) {}

  std::string app_key_;
  lib::rpc::client::Stub<api::Api> rpc_;
  cookie::Cookie cookie_;
};

}  // namespace services::auth
