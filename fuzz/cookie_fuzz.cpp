// Cookie parsing: the session pair read from a request's Cookie headers. The input is the
// header values, one per piece. Properties: a value read is a part of a header; the pair the
// service mints is read back from among any other cookies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "services/auth/cookie/cookie.h"
#include "support/target.h"

namespace fuzz::cookie_fuzz {

// Every two input bytes can be a header field of its own (two strings, in a
// vector that may have doubled), held twice: the bound is the target's, not the parser's.
TOLM_FUZZ_TARGET(cookie, fuzz::Bound{1 << 20, 256}) {
  using services::auth::cookie::Cookie;
  static const Cookie cookie = [] {
    auto made = Cookie::New({"", "fuzz-key", ""});
    fuzz::Check(made.has_value(), "a cookie of a key");
    return std::move(*made);
  }();
  fuzz::Input in(data, size);
  http::Request fuzzed;
  std::size_t longest = 0;
  while (!in.Empty()) {
    const std::string_view value = in.Piece();
    longest = std::max(longest, value.size());
    fuzzed.header.Add(in.Byte() % 8 == 0 ? "cOOKIE" : "Cookie", value);
  }
  for (std::string_view name : {cookie.MpopName(), cookie.SdcName()})
    fuzz::Check(services::auth::cookie::RequestCookie(fuzzed, name).size() <= longest,
                "a cookie value longer than its header");
  if (auto got = cookie.Get(fuzzed)) fuzz::Check(cookie.IsValid(*got), "a pair read that does not check out");

  // The minted pair in front of the fuzzed cookies is the one read.
  const auto minted = cookie.GenerateValues();
  http::Response w;
  cookie.Set(w, minted);
  http::Request r;
  std::string sent;
  for (const auto& [name, value] : w.Header().All()) {
    if (name != "Set-Cookie") continue;
    if (!sent.empty()) sent += "; ";
    sent += value.substr(0, value.find(';'));
  }
  r.header.Add("Cookie", sent);
  for (const auto& [name, value] : fuzzed.header.All()) r.header.Add(name, value);
  auto got = cookie.Get(r);
  fuzz::Check(got.has_value() && got->Mpop == minted.Mpop && got->Sdc == minted.Sdc,
              "the minted pair is not read back");
}

}  // namespace fuzz::cookie_fuzz
