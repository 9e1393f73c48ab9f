// The session cookie pair shared by the auth service and its client: "uid" holds the
// session id, "sid" a keyed hash that binds it to this system. The service mints the
// pair at sign-in; the client writes, reads, checks and clears it.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/record/record.h"

namespace services::auth::cookie {

inline constexpr std::string_view kDefaultMpopName = "uid";
inline constexpr std::string_view kDefaultSdcName = "sid";
inline constexpr std::string_view kInvalidCookie = "Invalid cookie";
inline constexpr std::string_view kEmptyKey = "Empty options SdcKey";

struct CookieOptions {
  std::string MpopName;  // name of the session-id cookie
  std::string SdcKey;    // the cookie-hash key, a private setting
  std::string SdcName;   // name of the hash cookie
  template <class = void>
  static constexpr auto Fields() {
    using Self = CookieOptions;
    return record::Describe(TOLM_FIELD(MpopName).Json("mn"), TOLM_FIELD(SdcKey).Json("sk"),
                            TOLM_FIELD(SdcName).Json("sn"));
  }
};

struct CookieValue {
  std::string Mpop;  // the session id
  std::string Sdc;   // its keyed hash
  template <class = void>
  static constexpr auto Fields() {
    using Self = CookieValue;
    return record::Describe(TOLM_FIELD(Mpop).Json("m"), TOLM_FIELD(Sdc).Json("s"));
  }
};

// Keyed SHA-256 digests: hex of key + salt + value.
class Hash {
 public:
  explicit Hash(std::string secret_key) : secret_key_(std::move(secret_key)) {}

  std::string HashString(std::string_view value, std::string_view salt) const;
  // Compares in constant time.
  bool CheckHash(std::string_view value, std::string_view hash, std::string_view salt) const;
  // Ten characters of 0-9a-zA-Z from the cryptographic source.
  static std::string GetSalt();
  // A new session id: the keyed digest of a salt, "_", the current time, salted again.
  std::string Uniq() const;

 private:
  std::string secret_key_;
};

class Cookie {
 public:
  // An empty key is refused with "Empty options SdcKey"; empty names keep "uid" and "sid".
  static base::Result<Cookie> New(const CookieOptions& options);

  CookieOptions Options() const { return {mpop_name_, sdc_key_, sdc_name_}; }
  const std::string& MpopName() const { return mpop_name_; }
  const std::string& SdcName() const { return sdc_name_; }

  CookieValue GenerateValues() const;
  bool IsValid(const CookieValue& value) const;
  // Two Set-Cookie headers: the session id, then its hash.
  void Set(http::Response& w, const CookieValue& value) const;
  // The same two cookies, empty and expired now.
  void Rm(http::Response& w) const;
  // The pair of the request when it checks out, else "Invalid cookie".
  base::Result<CookieValue> Get(const http::Request& r) const;

 private:
  Cookie(std::string mpop_name, std::string sdc_name, std::string sdc_key)
      : mpop_name_(std::move(mpop_name)),
        sdc_name_(std::move(sdc_name)),
        sdc_key_(sdc_key),
        hash_(std::move(sdc_key)) {}

  std::string mpop_name_;
  std::string sdc_name_;
  std::string sdc_key_;
  Hash hash_;
};

// The value of the first cookie of that name in the request's Cookie headers; "" when absent.
std::string RequestCookie(const http::Request& r, std::string_view name);

}  // namespace services::auth::cookie
