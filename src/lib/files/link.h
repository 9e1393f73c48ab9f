// Download links of stored files: plain for public files, signed and expiring for protected
// ones. The front server checks the signature with its own copy of the secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/files/file.h"
#include "platform/base/error.h"

namespace lib::files {

// How long a signed link stays valid.
inline constexpr std::chrono::seconds kLinkLifetime{12600};
// The shortest secret accepted: a short one is found by trying, from a single link.
inline constexpr std::size_t kMinSecretSize = 32;

class Links {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The secret (general.link-secret) must be at least kMinSecretSize letters or digits, so
  // that it is hard to guess and can be written into the front server's configuration as is.
  static base::Result<Links> New(std::string secret, Clock now = {});

  // The link without scheme: address, path and "?name=" with the name as it is; a protected
  // file's link also carries "&expires=" and "&md5=" (the padded URL-safe Base64 of
  // MD5(secret, expires, path)).
  std::string URL(const File& file) const;

  // The digest of a path valid until expires (seconds since the epoch).
  std::string Digest(std::int64_t expires, std::string_view path) const;

 private:
  Links(std::string secret, Clock now) : secret_(std::move(secret)), now_(std::move(now)) {}
  std::string secret_;
  Clock now_;
};

}  // namespace lib::files
