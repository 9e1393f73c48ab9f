// The spent list of mail decision links on a real database: a nonce is entered once, however
// many openings race for it, and rows past their link's expiry leave in bounded batches.
#include "components/mail_links/spent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/matchers.h"
#include "support/pg.h"

namespace mail_links_spent_test {
namespace {

using testsupport::IsErrorCode;
using testsupport::IsOk;
using namespace std::chrono_literals;

// A fixed time is passed to Spend as its current time, so no expiry check here depends on the wall
// clock.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::sys_days{std::chrono::year{2026} / 12 / 17});

// Builds a value shaped like a SHA-256 digest in hex: 64 characters, with letters from a to f.
// Different letters give different nonces.
std::string Digest(char c) { return std::string(64, c); }

class MailLinksSpent : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // The base class may skip or fail without throwing, so the flags are checked here before any
    // SQL runs.
    if (IsSkipped() || HasFatalFailure()) return;
    // Some tests count the whole table, so rows left by an earlier test would break their totals.
    Sql("DELETE FROM approval.mail_links_spent");
  }
  // Returns a new store over the suite's pool at every call, so two stores have nothing but the
  // database in common.
  components::mail_links::Spent Store() { return components::mail_links::Spent(Pool()); }
};

TEST_F(MailLinksSpent, ANonceIsSpentOnce) {
  auto spent = Store();
  auto first = spent.Spend(Digest('a'), kNow + 1h, kNow);
  ASSERT_THAT(first, IsOk());
  EXPECT_TRUE(*first);
  // One second later the link is still valid for almost an hour, so the false comes from the
  // earlier entry and not from expiry. A repeat is a successful result holding false, not an
  // error.
  auto again = spent.Spend(Digest('a'), kNow + 1h, kNow + 1s);
  ASSERT_THAT(again, IsOk());
  EXPECT_FALSE(*again);
  auto other = spent.Spend(Digest('b'), kNow + 1h, kNow);
  ASSERT_THAT(other, IsOk());
  EXPECT_TRUE(*other);
}

TEST_F(MailLinksSpent, RacingOpeningsDecideOnce) {
  std::atomic<int> fresh{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Each thread makes its own store, which leaves the database to pick the single winner.
      auto got = Store().Spend(Digest('c'), kNow + 1h, kNow);
      if (!got)
        ++failed;
      else if (*got)
        ++fresh;
    });
  for (auto& t : threads) t.join();
  // Checked after the joins: a call that failed would also leave fresh at 1, so failures are
  // counted apart from plain refusals.
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(fresh.load(), 1);
}

TEST_F(MailLinksSpent, ExpiredRowsLeaveInBatches) {
  // Adds 250 rows with distinct digests, all expired one second before kNow.
  Sql("INSERT INTO approval.mail_links_spent (nonce_digest, expires_at)"
      " SELECT encode(sha256(g::text::bytea), 'hex'), to_timestamp($1) FROM generate_series(1, 250) g",
      db::Args(std::chrono::duration_cast<std::chrono::seconds>((kNow - 1s).time_since_epoch()).count()));
  // One Spend both enters its own row and removes one batch of expired ones, hence 250 -
  // kDropBatch + 1 below.
  ASSERT_THAT(Store().Spend(Digest('d'), kNow + 1h, kNow), IsOk());
  EXPECT_EQ(Value("SELECT count(*) FROM approval.mail_links_spent"),
            std::to_string(250 - components::mail_links::kDropBatch + 1));
  // Rows still valid stay whatever happens to the others.
  for (int i = 0; i < 3; ++i) ASSERT_THAT(Store().Spend(std::string(63, 'e') + char('0' + i), kNow + 1h, kNow), IsOk());
  // The four valid rows are 'd' and the three 'e' digests. The same total below means four calls
  // cleared all 250 expired rows, which needs a kDropBatch of at least 63.
  EXPECT_EQ(Value("SELECT count(*) FROM approval.mail_links_spent WHERE expires_at > to_timestamp($1)",
                  db::Args(std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count())),
            "4");
  EXPECT_EQ(Value("SELECT count(*) FROM approval.mail_links_spent"), "4");
}

TEST_F(MailLinksSpent, WhatIsNotADigestIsRefused) {
  EXPECT_THAT(Store().Spend("not-a-digest", kNow + 1h, kNow), IsErrorCode(base::Code::kInvalid));
}

}  // namespace
}  // namespace mail_links_spent_test
