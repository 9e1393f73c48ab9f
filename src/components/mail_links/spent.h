// The spent decision links of approval mails: a link decides once, since its nonce can be
// entered only once; rows past their link's expiry are dropped as new links are spent.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::mail_links {

// Expired rows dropped at most per spend, so that no one request pays for a long backlog.
inline constexpr std::size_t kDropBatch = 100;

class Spent {
 public:
  explicit Spent(db::Pool pool) : pool_(std::move(pool)) {}

  // Enters the nonce's digest: true when it was not there, false when the link was spent
  // before. Expired rows are dropped first, up to kDropBatch of them.
  base::Result<bool> Spend(std::string_view nonce_digest, std::chrono::system_clock::time_point expires,
                           std::chrono::system_clock::time_point now) const;

 private:
  mutable db::Pool pool_;
};

}  // namespace components::mail_links
