#include "services/auth/client.h"

#include "services/auth/request.h"

namespace services::auth {

base::Result<std::shared_ptr<const Client>> Client::New(std::string app_key, std::string sdc_key,
                                                        std::shared_ptr<const lib::rpc::client::Client> rpc) {
  auto cookie = cookie::Cookie::New({"uid", std::move(sdc_key), "sid"});
  if (!cookie) return std::unexpected(cookie.error());
  return std::shared_ptr<const Client>(new Client(std::move(app_key), std::move(rpc), std::move(*cookie)));
}

base::Result<response::Login> Client::Login(std::string_view login, std::string_view password, std::string_view ip,
                                            std::string_view code, http::Response& w) const {
  request::Login req;
  req.Login = login;
  req.Password = password;
  req.IPAddress = ip;
  req.AppKey = app_key_;
  req.VerificationCode = code;
  req.CookieOptions = cookie_.Options();
  auto answer = rpc_.Call<api::Login>(req);
  if (answer && !answer->Untrusted && answer->CookieValue) cookie_.Set(w, *answer->CookieValue);
  return answer;
}

base::Result<> Client::Logout(const http::Request& r, http::Response& w) const {
  if (auto pair = cookie_.Get(r)) (void)rpc_.Call<api::Logout>(request::Logout{pair->Mpop});
  cookie_.Rm(w);
  return {};
}

base::Result<lib::auth::User> Client::GetAuthUser(const http::Request& r, http::Response&) const {
  auto pair = cookie_.Get(r);
  if (!pair) return std::unexpected(pair.error());
  auto user = rpc_.Call<api::GetAuthUser>(request::GetAuthUser{pair->Mpop});
  if (user) user->SessionID = pair->Mpop;
  return user;
}

base::Result<> Client::KeepSession(std::string_view session_id) const {
  return rpc_.Call<api::KeepSession>(request::KeepSession{std::string(session_id)});
}

}  // namespace services::auth
