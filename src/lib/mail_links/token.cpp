/*
 * Makes and checks the tokens of decision links. Token packs the user, the approval, the expiry
 * and a random nonce into a payload and adds a keyed hash over it and the address. Verify undoes
 * the Base64, computes the hash again for the address it is given, and reads the fields only once
 * the two agree. Both directions use the same Mac, so a change to what it covers voids links
 * already sent. Verify records nothing and accepts a token again until it expires, so single use
 * depends on its caller keeping the NonceDigest.
 */
#include "lib/mail_links/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "helper/text.h"
#include "platform/base/hex.h"

namespace lib::mail_links {

namespace {

// A character's position is its six-bit value, for encoder and decoder alike. The last two replace
// the "+" and "/" of plain Base64, which have a meaning of their own in a URL.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// User id, approval id, expiry and nonce, in that order; Verify reads them at offsets 0, 8, 16 and
// 24.
constexpr std::size_t kPayloadSize = 8 + 8 + 8 + 16;
constexpr std::size_t kMacSize = 32;
constexpr std::int64_t kMaxLifetime = 366LL * 24 * 3600;

// Most significant byte first, whatever the machine: 258 becomes six zero bytes, then 1 and 2.
void PutUint(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Reads eight bytes without a length check, so the caller must have made one. The cast to unsigned
// char matters where char is signed: a byte from 0x80 up would set all the higher bits of the
// result.
std::uint64_t GetUint(std::string_view in) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

std::string Escape(std::string_view value) { return helper::PercentEncode(value); }

base::Error Refused(base::Code code, std::string_view why) { return base::Error(code, std::string(why)); }

}  // namespace

std::string Address::Path() const {
  return fmt::format("/simple_approval/{}/{}/{}/{}/", Escape(Object), Escape(ObjectID), Escape(Guid), Escape(Decision));
}

std::string Claims::NonceDigest() const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(Nonce.data(), Nonce.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

std::chrono::system_clock::time_point Claims::ExpiresAt() const {
  return std::chrono::system_clock::time_point(std::chrono::seconds(Expires));
}

// The whole text has to be the number: "3600" passes, while "3600s" stops before the end and is
// refused. The upper limit is 366 days, or 31622400 seconds.
base::Result<std::chrono::seconds> ParseLifetime(std::string_view text) {
  if (text.empty()) return kDefaultLifetime;
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 60 || seconds > kMaxLifetime)
    return base::Fail(base::Code::kInvalid,
                      fmt::format("general.mail-link-lifetime must be whole seconds from 60 to {}", kMaxLifetime));
  return std::chrono::seconds(seconds);
}

// There are three outcomes to tell apart: an error, a success holding no Signer, and a success
// holding one. The constructor is private, so outside code cannot build a Signer with a short key
// or a lifetime of zero.
base::Result<std::optional<Signer>> Signer::New(std::string key, std::chrono::seconds lifetime, Clock now) {
  if (key.empty()) return std::optional<Signer>();
  if (key.size() < kMinKeySize)
    return base::Fail(
        base::Code::kInvalid,
        fmt::format("general.mail-link-key must be at least {} bytes, or empty for no decision links", kMinKeySize));
  if (lifetime.count() <= 0) return base::Fail(base::Code::kInvalid, "a mail link's lifetime must be positive");
  // A copy, not a move: GCC 12 at -O2 warns of an out-of-bounds copy when the checked key is moved.
  return std::optional<Signer>(Signer(key, lifetime, std::move(now)));
}

std::chrono::system_clock::time_point Signer::Now() const { return now_ ? now_() : std::chrono::system_clock::now(); }

// Over the payload and every path value, each preceded by its length, so that no two
// addresses sign alike.
std::string Signer::Mac(std::string_view payload, const Address& address) const {
  std::string text = "tolm-mail-link-v1";
  for (std::string_view part : {payload, std::string_view(address.Object), std::string_view(address.ObjectID),
                                std::string_view(address.Guid), std::string_view(address.Decision)}) {
    // Without the lengths, Object "ab" with ObjectID "c" would hash the same as "a" with "bc", and
    // one token would fit both addresses.
    PutUint(text, part.size());
    text += part;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(), &size) == nullptr ||
      size != kMacSize)
    throw std::runtime_error("HMAC-SHA-256 is not available");
  return std::string(reinterpret_cast<const char*>(mac.data()), size);
}

// Each call draws its own nonce, so two links for the same user, approval and address differ and
// have different digests.
std::string Signer::Token(std::uint64_t user_id, std::uint64_t approval_id, const Address& address) const {
  std::array<std::uint8_t, 16> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    throw std::runtime_error("no random bytes for a mail link");
  // The fraction of a second is cut off, so a link can lapse up to one second short of the full
  // lifetime.
  const auto expires = std::chrono::duration_cast<std::chrono::seconds>((Now() + lifetime_).time_since_epoch());
  std::string payload;
  PutUint(payload, user_id);
  PutUint(payload, approval_id);
  PutUint(payload, static_cast<std::uint64_t>(expires.count()));
  payload.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  // The dot is not in the alphabet, so the first one found is the border between the halves. 40
  // and 32 bytes become 54 and 43 characters, 98 with the dot.
  return Base64URL(payload) + "." + Base64URL(Mac(payload, address));
}

std::string Signer::Link(std::uint64_t user_id, std::uint64_t approval_id, const Address& address) const {
  // The token needs no escaping, as the alphabet and the dot may stand in a query as they are.
  return address.Path() + "?" + std::string(kQueryName) + "=" + Token(user_id, approval_id, address);
}

base::Result<Claims> Signer::Verify(std::string_view token, const Address& address) const {
  const auto dot = token.find('.');
  if (token.empty()) return std::unexpected(Refused(base::Code::kInvalid, "no token"));
  if (dot == std::string_view::npos) return std::unexpected(Refused(base::Code::kInvalid, "not a token"));
  const auto payload = FromBase64URL(token.substr(0, dot));
  const auto mac = FromBase64URL(token.substr(dot + 1));
  // These sizes must be settled first: the comparison reads 32 bytes of the mac, and the fields
  // are cut from fixed places in the payload.
  if (!payload || !mac || payload->size() != kPayloadSize || mac->size() != kMacSize)
    return std::unexpected(Refused(base::Code::kInvalid, "not a token"));
  const std::string expected = Mac(*payload, address);
  // Takes the same time wherever the first difference lies, so the timing does not tell how many
  // bytes matched.
  if (CRYPTO_memcmp(expected.data(), mac->data(), kMacSize) != 0)
    return std::unexpected(Refused(base::Code::kForbidden, "signature does not match"));
  Claims c;
  const std::string_view p(*payload);
  c.UserID = GetUint(p.substr(0, 8));
  c.ApprovalID = GetUint(p.substr(8, 8));
  c.Expires = static_cast<std::int64_t>(GetUint(p.substr(16, 8)));
  std::memcpy(c.Nonce.data(), p.data() + 24, c.Nonce.size());
  // Comes after the signature, so "expired" is said only of a token that this key signed for this
  // address. The end is exclusive: at the very second of expiry the token is already refused.
  if (Now() >= c.ExpiresAt()) return std::unexpected(Refused(base::Code::kConflict, "expired"));
  return c;
}

std::string Base64URL(std::string_view bytes) {
  std::string out;
  // The exact length without padding: 4 bytes give (16 + 2) / 3 = 6 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over gives two characters and two bytes give three. The unused low bits stay
  // zero, as FromBase64URL demands.
  if (rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// "Zg" reads as "f", but "Zh" is refused, because its last four bits belong to no byte and are not
// zero.
std::optional<std::string> FromBase64URL(std::string_view text) {
  // A single character after the groups of four holds six bits, too few for a byte, so no encoding
  // has this length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : text) {
    const auto at = kAlphabet.find(ch);
    if (at == std::string_view::npos) return std::nullopt;
    // Old bits fall off the top of the unsigned value without harm, since at most the lowest 12
    // are still in use.
    acc = (acc << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero: one text per byte string.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace lib::mail_links
