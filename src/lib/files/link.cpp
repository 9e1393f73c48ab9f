/*
 * Builds download links and signs those of protected files. New checks the secret and fills in a
 * missing clock, after which nothing in the object changes. URL joins address, path and name, and
 * for a protected file reads the clock and has Digest bind the expiry to the path.
 */
#include "lib/files/link.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "lib/crypto/xor/xor.h"

namespace lib::files {

base::Result<Links> Links::New(std::string secret, Clock now) {
  const bool plain = std::all_of(secret.begin(), secret.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (secret.size() < kMinSecretSize || !plain) {
    return base::Fail(base::Code::kInvalid,
                      "general.link-secret must be at least 32 letters or digits, shared with the front server");
  }
  // Calling an empty std::function throws, so a missing clock becomes the system's.
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  return Links(std::move(secret), std::move(now));
}

std::string Links::Digest(std::int64_t expires, std::string_view path) const {
  // Hashed without separators, expires in decimal; the checking side has to join the same bytes in
  // the same order.
  const std::string text = secret_ + std::to_string(expires) + std::string(path);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) {
    return {};
  }
  return lib::crypto::xor_::EncodeBase64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

std::string Links::URL(const File& file) const {
  std::string out = file.ServerAddr + file.Path + "?name=" + file.Name;
  if (!file.IsProtected) return out;
  // Whole seconds: a clock at 1000 gives expires=13600.
  const auto expires =
      std::chrono::duration_cast<std::chrono::seconds>((now_() + kLinkLifetime).time_since_epoch()).count();
  out += "&expires=" + std::to_string(expires) + "&md5=" + Digest(expires, file.Path);
  return out;
}

}  // namespace lib::files
