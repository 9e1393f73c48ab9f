// Signed, single-use decision links of approval mails. A token names one recipient, one
// approval and the link's four path values (kind, scrambled id, stage guid, decision), expires,
// and carries a nonce that is spent when the link decides. A changed key voids every link.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace lib::mail_links {

// The shortest key accepted (general.mail-link-key): a short one is found by trying.
inline constexpr std::size_t kMinKeySize = 32;
// How long a link stays valid unless general.mail-link-lifetime says otherwise.
inline constexpr std::chrono::seconds kDefaultLifetime{7 * 24 * 3600};
// The query name of the token.
inline constexpr std::string_view kQueryName = "t";

// The four path values of a decision link, as they stand in the address.
struct Address {
  std::string Object;
  std::string ObjectID;  // scrambled
  std::string Guid;
  std::string Decision;

  // "/simple_approval/:Object/:ObjectID/:Guid/:Decision/", each value escaped.
  std::string Path() const;
};

// What a verified token says.
struct Claims {
  std::uint64_t UserID = 0;
  std::uint64_t ApprovalID = 0;
  std::int64_t Expires = 0;  // seconds since the epoch
  std::array<std::uint8_t, 16> Nonce{};

  // The nonce's SHA-256 as hex: what the spent list keeps.
  std::string NonceDigest() const;
  std::chrono::system_clock::time_point ExpiresAt() const;
};

class Signer {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // nullopt for an empty key (no decision links); a key shorter than kMinKeySize fails.
  static base::Result<std::optional<Signer>> New(std::string key, std::chrono::seconds lifetime = kDefaultLifetime,
                                                 Clock now = {});

  // A fresh token for the user's decision on the approval at the address.
  std::string Token(std::uint64_t user_id, std::uint64_t approval_id, const Address& address) const;
  // The address with "?t=" and a fresh token.
  std::string Link(std::uint64_t user_id, std::uint64_t approval_id, const Address& address) const;

  // The claims of a token made by this key for this address and not yet expired. Failures are
  // kInvalid (not a token), kForbidden (signed for something else or by another key) and
  // kConflict (expired); their texts never repeat the token.
  base::Result<Claims> Verify(std::string_view token, const Address& address) const;

  std::chrono::system_clock::time_point Now() const;
  std::chrono::seconds Lifetime() const { return lifetime_; }

 private:
  Signer(std::string key, std::chrono::seconds lifetime, Clock now)
      : key_(std::move(key)), lifetime_(lifetime), now_(std::move(now)) {}
  std::string Mac(std::string_view payload, const Address& address) const;

  std::string key_;
  std::chrono::seconds lifetime_;
  Clock now_;
};

// general.mail-link-lifetime: whole seconds from 60 to a year; empty gives the default.
base::Result<std::chrono::seconds> ParseLifetime(std::string_view text);

// URL-safe Base64 without padding, and its strict reading (nullopt on any other text).
std::string Base64URL(std::string_view bytes);
std::optional<std::string> FromBase64URL(std::string_view text);

}  // namespace lib::mail_links
