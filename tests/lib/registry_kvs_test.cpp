// The registry view state on a clock the test moves: defaults, expiry by sweep, reads that do
// not renew, keys per session and per registry, and the cap on keys.
#include "lib/registry/kvs/kvs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

namespace kvs = lib::registry::kvs;
using std::chrono::seconds;

// Stores built here read the time as start_ plus now_ through the fixture, so changing now_ moves
// the clock of a store that already exists. A store must not outlive the fixture, because its
// clock holds this.
class RegistryKvsTest : public ::testing::Test {
 protected:
  std::unique_ptr<kvs::KVS> Store(std::size_t max_keys = 200'000) {
    return std::make_unique<kvs::KVS>(kvs::Options{.max_keys = max_keys, .clock = [this] { return start_ + now_; }});
  }
  // Values that differ from the defaults only in RowsPerPage, so the number tells which write was
  // read back.
  static kvs::Values Per(std::uint32_t n) {
    kvs::Values v;
    v.RowsPerPage = n;
    return v;
  }

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  seconds now_{0};
};

TEST_F(RegistryKvsTest, FirstVisitGivesTheDefaults) {
  auto s = Store();
  const kvs::Values v = s->Get("sess", kvs::kContracts);
  EXPECT_EQ(v.RowsPerPage, 20u);
  EXPECT_EQ(v.OrderBy, "date_procedure_create DESC");
  EXPECT_EQ(v.ShowLots, 1u);
  EXPECT_EQ(v.CurrentPage, 0u);
  EXPECT_EQ(v.WidgetFilter, "");
}

TEST_F(RegistryKvsTest, ExpiresOnlyAtASweepAfterAnHourWithoutAWrite) {
  struct Case {
    int age;
    bool sweep;
    std::uint32_t rows;
  };
  // The limit is 3600 seconds. At 3599 a sweep leaves the 50 in place; at 3601 the 50 is still
  // read as long as no sweep has run, since Get does not look at the age; after a sweep the
  // default 20 comes back.
  for (const Case c : {Case{3599, true, 50}, Case{3601, false, 50}, Case{3601, true, 20}}) {
    SCOPED_TRACE(::testing::Message() << c.age << (c.sweep ? " swept" : ""));
    auto s = Store();
    // All cases share the clock, so it goes back to zero before the write.
    now_ = seconds(0);
    s->Put("sess", kvs::kContracts, Per(50));
    now_ = seconds(c.age);
    if (c.sweep) s->Sweep();
    EXPECT_EQ(s->Get("sess", kvs::kContracts).RowsPerPage, c.rows);
  }
}

TEST_F(RegistryKvsTest, ReadsDoNotRenewWritesDo) {
  auto s = Store();
  s->Put("read", kvs::kProcedure, Per(50));
  s->Put("written", kvs::kProcedure, Per(50));
  for (int minute = 1; minute <= 61; ++minute) {
    now_ = seconds(minute * 60);
    (void)s->Get("read", kvs::kProcedure);
    // Renewed at minute 30, this entry is 31 minutes old at the end, while the other is 61 minutes
    // old despite a read every minute.
    if (minute == 30) s->Put("written", kvs::kProcedure, Per(100));
    s->Sweep();
  }
  EXPECT_EQ(s->Get("read", kvs::kProcedure), kvs::Defaults());
  EXPECT_EQ(s->Get("written", kvs::kProcedure).RowsPerPage, 100u);
}

TEST_F(RegistryKvsTest, SessionsAndRegistriesAreIndependent) {
  auto s = Store();
  s->Put("one", kvs::kDemands, Per(50));
  EXPECT_EQ(s->Get("one", kvs::kDemands).RowsPerPage, 50u);
  EXPECT_EQ(s->Get("two", kvs::kDemands), kvs::Defaults());
  for (auto letter : {kvs::kContracts, kvs::kGpz, kvs::kProcedure})
    EXPECT_EQ(s->Get("one", letter), kvs::Defaults()) << letter;
  // The key is the session id and the letter without a separator.
  EXPECT_EQ(s->Get("on", "ed"), s->Get("one", kvs::kDemands));
}

TEST_F(RegistryKvsTest, TheCapEvictsTheOldestWritten) {
  auto s = Store(3);
  // One second apart, so the order of writing is clear: s0, s1, s2.
  for (int i = 0; i < 3; ++i) {
    now_ = seconds(i);
    s->Put("s" + std::to_string(i), kvs::kGpz, Per(10 + i));
  }
  now_ = seconds(10);
  s->Put("s0", kvs::kGpz, Per(99));  // renewed: s1 is now the oldest
  s->Put("s3", kvs::kGpz, Per(13));
  // The second write of s0 replaced its entry and evicted nothing; only the new key s3 pushed one
  // out.
  EXPECT_EQ(s->Size(), 3u);
  EXPECT_EQ(s->Get("s1", kvs::kGpz), kvs::Defaults());
  EXPECT_EQ(s->Get("s0", kvs::kGpz).RowsPerPage, 99u);
  EXPECT_EQ(s->Get("s2", kvs::kGpz).RowsPerPage, 12u);
  EXPECT_EQ(s->Get("s3", kvs::kGpz).RowsPerPage, 13u);
}

TEST_F(RegistryKvsTest, TheSweeperStopsWithTheStore) {
  auto s = std::make_unique<kvs::KVS>(kvs::Options{.sweep_every = seconds(600)});
  s->Init();
  s->Put("sess", kvs::kContracts, Per(50));
  s.reset();  // must not wait out the 600 s
  SUCCEED();
}

}  // namespace
