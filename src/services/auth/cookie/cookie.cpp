#include "services/auth/cookie/cookie.h"

#include <openssl/crypto.h>

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "lib/hash/hash.h"
#include "lib/random/random.h"
#include "lib/redis2/timefmt.h"
#include "platform/base/ascii.h"

namespace services::auth::cookie {

namespace {

// Attributes of both cookies: they end with the browser session and never leave for
// another site's requests except top-level navigation.
constexpr std::string_view kAttributes = "; Path=/; HttpOnly; Secure; SameSite=Lax";

std::string HttpDateNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string Hash::HashString(std::string_view value, std::string_view salt) const {
  std::string text;
  text.reserve(secret_key_.size() + salt.size() + value.size());
  text.append(secret_key_).append(salt).append(value);
  return lib::hash::FromString(text);
}

bool Hash::CheckHash(std::string_view value, std::string_view hash, std::string_view salt) const {
  std::string expected = HashString(value, salt);
  return hash.size() == expected.size() && CRYPTO_memcmp(hash.data(), expected.data(), expected.size()) == 0;
}

std::string Hash::GetSalt() { return ::lib::random::String(10); }

std::string Hash::Uniq() const {
  std::string s1 = GetSalt();
  std::string t = lib::redis2::NowRFC3339Nano();
  std::string s2 = GetSalt();
  return HashString(s1 + "_" + t, s2);
}

base::Result<Cookie> Cookie::New(const CookieOptions& options) {
  if (options.SdcKey.empty()) return base::Fail(std::string(kEmptyKey));
  return Cookie(options.MpopName.empty() ? std::string(kDefaultMpopName) : options.MpopName,
                options.SdcName.empty() ? std::string(kDefaultSdcName) : options.SdcName, options.SdcKey);
}

CookieValue Cookie::GenerateValues() const {
  CookieValue v;
  v.Mpop = hash_.Uniq();
  v.Sdc = hash_.HashString(sdc_name_, v.Mpop);
  return v;
}

bool Cookie::IsValid(const CookieValue& value) const {
  return !value.Mpop.empty() && hash_.CheckHash(sdc_name_, value.Sdc, value.Mpop);
}

void Cookie::Set(http::Response& w, const CookieValue& value) const {
  w.Header().Add("Set-Cookie", mpop_name_ + "=" + value.Mpop + std::string(kAttributes));
  w.Header().Add("Set-Cookie", sdc_name_ + "=" + value.Sdc + std::string(kAttributes));
}

void Cookie::Rm(http::Response& w) const {
  std::string expires = "; Expires=" + HttpDateNow();
  for (const std::string* name : {&mpop_name_, &sdc_name_})
    w.Header().Add("Set-Cookie", *name + "=" + "; Path=/" + expires + "; HttpOnly; Secure; SameSite=Lax");
}

base::Result<CookieValue> Cookie::Get(const http::Request& r) const {
  CookieValue v{RequestCookie(r, mpop_name_), RequestCookie(r, sdc_name_)};
  if (!IsValid(v)) return base::Fail(std::string(kInvalidCookie));
  return v;
}

std::string RequestCookie(const http::Request& r, std::string_view name) {
  for (const auto& [field, value] : r.header.All()) {
    if (!base::EqualFold(field, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view part = Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos || Trim(part.substr(0, eq)) != name) continue;
      std::string_view v = Trim(part.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return {};
}

}  // namespace services::auth::cookie
