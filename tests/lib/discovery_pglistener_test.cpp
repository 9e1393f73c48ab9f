/*
 * Runs a Listener against a live PostgreSQL database and checks that it delivers notifications and
 * resumes after its backend is terminated. Connection events come through a callback that appends
 * them to a vector under a mutex, and the test waits for them on a condition variable.
 * Notifications are pulled with Receive instead.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "lib/discovery/resource/pglistener.h"
#include "support/pg.h"

namespace {

using namespace std::chrono_literals;

class PgListenerTest : public testsupport::PgSuite {};

TEST_F(PgListenerTest, DeliversNotificationsAndReconnectsAfterALostConnection) {
  // Declared ahead of the listener, so they are destroyed after it; its callback holds references
  // to all three.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<lib::discovery::resource::Event> events;
  // Searches the whole history, so an event that came before the wait still counts.
  auto seen = [&](lib::discovery::resource::Event e) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
  };
  lib::discovery::resource::Listener listener(Database().ConnInfo(), 50ms, 200ms,
                                              [&](lib::discovery::resource::Event e, const base::Error*) {
                                                std::lock_guard lock(mu);
                                                events.push_back(e);
                                                cv.notify_all();
                                              });
  // The space means the channel must be quoted as an identifier in LISTEN.
  listener.Listen("doc changes");
  ASSERT_TRUE(seen(lib::discovery::resource::Event::kConnected));

  // The LISTEN is issued by the listener's thread: notify until it arrives.
  auto notify_until_received = [&](std::string_view payload) -> std::optional<lib::discovery::resource::Notification> {
    // PostgreSQL drops a notification nobody listens for yet, so each try sends again, for about
    // 10 s in all (50 times 200 ms).
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(Pool().Exec("SELECT pg_notify('doc changes', $1)", db::Args(payload)));
      if (auto n = listener.Receive(200ms)) return n;
    }
    return std::nullopt;
  };
  auto first = notify_until_received("one");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Channel, "doc changes");
  EXPECT_EQ(first->Extra, "one");

  // The listener's own backend is the one listening on the channel.
  auto killed = Pool().Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
      "WHERE datname = current_database() AND query LIKE 'LISTEN%'");
  ASSERT_TRUE(killed) << killed.error().Text();
  ASSERT_TRUE(seen(lib::discovery::resource::Event::kDisconnected));
  ASSERT_TRUE(seen(lib::discovery::resource::Event::kReconnected));
  // Repeated sends may have left extra copies of "one" queued; drain them so the next payload can
  // be "two".
  while (listener.Receive(10ms)) {
  }
  auto again = notify_until_received("two");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Extra, "two");
}

}  // namespace
