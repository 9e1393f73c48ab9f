/*
 * Records a link's nonce digest in approval.mail_links_spent and reports whether this call was the
 * one that entered it. Spend checks the digest's form, deletes a batch of expired rows, then
 * inserts; a database error at either statement ends the call with that error.
 */
#include "components/mail_links/spent.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/sql/pq.h"

namespace components::mail_links {

namespace {

// Whole seconds since the epoch for to_timestamp; the cast drops the fraction, so 12.9 s becomes
// 12.
std::int64_t Seconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

}  // namespace

base::Result<bool> Spent::Spend(std::string_view nonce_digest, std::chrono::system_clock::time_point expires,
                                std::chrono::system_clock::time_point now) const {
  const bool digest =
      nonce_digest.size() == 64 && nonce_digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if (!digest) return base::Fail(base::Code::kInvalid, "a spent link is named by the SHA-256 of its nonce");
  auto dropped = pool_.Exec(
      "DELETE FROM approval.mail_links_spent WHERE nonce_digest IN (SELECT nonce_digest FROM"
      " approval.mail_links_spent WHERE expires_at < to_timestamp($1) LIMIT $2)",
      db::Args(Seconds(now), static_cast<std::uint64_t>(kDropBatch)));
  if (!dropped) return std::unexpected(lib::sql::Error(dropped.error()));
  // The conflict clause lets the database settle concurrent spends of one digest: one insert
  // affects 1 row, the other 0 without an error.
  auto entered = pool_.Exec(
      "INSERT INTO approval.mail_links_spent (nonce_digest, expires_at) VALUES ($1, to_timestamp($2))"
      " ON CONFLICT (nonce_digest) DO NOTHING",
      db::Args(std::string(nonce_digest), Seconds(expires)));
  if (!entered) return std::unexpected(lib::sql::Error(entered.error()));
  return entered->Affected() == 1;
}

}  // namespace components::mail_links
