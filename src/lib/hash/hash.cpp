/*
 * Hashes text through OpenSSL's EVP interface and returns hex digits; FromString, MD5 and Uniq all
 * go through HexDigest, the last by way of FromString.
 */
#include "lib/hash/hash.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "lib/random/random.h"
#include "platform/base/hex.h"
#include "lib/redis2/timefmt.h"

namespace lib::hash {

namespace {

// The digest's bytes as lower-case hex digits; empty when the digest is not available.
std::string HexDigest(const EVP_MD* md, std::string_view text) {
  // The buffer fits the largest digest, and size tells how much was filled: 32 bytes for SHA-256,
  // giving 64 digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Checks run in order, so a failed step stops the later ones.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) {
    return {};
  }
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

}  // namespace

std::string FromString(std::string_view text) { return HexDigest(EVP_sha256(), text); }

std::string MD5(std::string_view text) { return HexDigest(EVP_md5(), text); }

std::string Uniq() { return FromString(lib::random::String(20) + lib::redis2::NowRFC3339Nano()); }

}  // namespace lib::hash
