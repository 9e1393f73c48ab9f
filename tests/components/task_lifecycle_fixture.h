// Tasks through their life: an engine on the real feed, event log, business-event queue and
// containers, with documents its clients know and a calendar that may be stopped.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/personal_tasks/feed/feed.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/business_events/business_events.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "support/matchers.h"
#include "support/redis.h"
#include "task_notices_fixture.h"

namespace task_lifecycle_fixture {

namespace tasks2 = components::personal_tasks::tasks2;
using lib::business_events::Event;

// Passed to Wired as the "url-id-key" setting, and named here so that a test can work with the
// same value as the engine.
inline constexpr std::string_view kUrlKey = "lifecycle-url-key-0123456789abcdef";

// Documents, queue and executor are held by shared pointers, which the engine's callbacks copy
// where they need them. A document registered with Know after Engine() is therefore visible to an
// engine already built.
class LifecycleSuite : public task_notices_fixture::NoticesSuite {
 protected:
  // A document the clients answer for: its viewers and, for a lot, its procedure.
  struct Doc {
    // Users who receive "right_view" when they ask for the document; others still get the
    // document, without that right.
    std::set<std::uint64_t> viewers;
    // Returned as ProcId; 0 stands for a document without a procedure.
    std::uint64_t procedure = 0;
    std::uint64_t template_id = 0;
  };

  void SetUp() override {
    NoticesSuite::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked again
    // before Redis is touched.
    if (IsSkipped()) return;
    auto client = lib::redis2::RedisClient::NewClient(*testsupport::SharedRedis());
    ASSERT_TRUE(client.has_value());
    redis_ = *client;
    // The unique name gives each test a queue key of its own, so Fired does not pick up events
    // left by another test.
    events_ = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("task-events"), redis_);
  }
  // GoogleTest runs this even after a skipped or failed SetUp, when the pointers may still be
  // empty. A delete that fails does not fail the test.
  void TearDown() override {
    if (redis_ && events_) [[maybe_unused]]
      auto gone = redis_->Del({events_->Key()});
  }

  // Registering the same kind and id again replaces the earlier document. The lock is the one the
  // document clients take when they read.
  void Know(const std::string& kind, std::uint64_t id, std::set<std::uint64_t> viewers, std::uint64_t procedure = 0,
            std::uint64_t template_id = 0) {
    std::lock_guard lock(docs_->mu);
    docs_->docs[{kind, id}] = Doc{std::move(viewers), procedure, template_id};
  }

  // The engine; `calendar` false: the calendar answers with an error.
  std::shared_ptr<const tasks2::Engine> Engine(bool calendar = true) {
    // The engine is built in two steps: Wired gives a complete one, its collaborators are taken
    // over, and the parts under test are replaced before a second engine is made from them.
    auto base = Wired({{"url-id-key", std::string(kUrlKey)}});
    tasks2::Engine::Handles h = base->Collaborators();
    // Kinds outside this list keep whatever client Wired gave them. Each callback holds its own
    // copy of the kind and shares the document table.
    for (const std::string kind : {"demand", "contract", "gpz", "gpz_item", "procedure", "procedure_lot", "lot"})
      h.document_clients[kind].GetObject =
          [docs = docs_, kind](std::uint64_t id, std::uint64_t user,
                               std::initializer_list<bool> flags) -> base::Result<lib::procedure::ApprovalEntity> {
        std::lock_guard lock(docs->mu);
        auto it = docs->docs.find({kind, id});
        if (it == docs->docs.end()) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
        lib::procedure::ApprovalEntity e;
        e.Object = kind;
        e.ProcId = it->second.procedure;
        e.TemplateId = it->second.template_id;
        e.Entity_number = kind + "-" + std::to_string(id);
        // A call with exactly one flag, set to true, counts as a system read. It gets the document
        // with no rights filled in, even when the user is among the viewers.
        const bool system = flags.size() == 1 && *flags.begin();
        if (!system && it->second.viewers.contains(user)) e.Rights = {"right_view"};
        return e;
      };
    // The calendar is replaced either way. With false, a caller gets kUnavailable in place of a
    // date, for tests of a due date that cannot be computed.
    if (calendar)
      h.add_workdays = [](std::uint64_t days, const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
        // Work days as calendar days plus one: enough to tell the calendar's answer apart.
        return lib::sql::Date(at.At() + std::chrono::hours(24 * static_cast<long>(days + 1)));
      };
    else
      h.add_workdays = [](std::uint64_t, const lib::sql::Date&) -> base::Result<lib::sql::Date> {
        return base::Fail(base::Code::kUnavailable, "calendar is down");
      };
    // The callback copies the shared pointer, so the queue object lives as long as the firer does.
    // Events arrive through the executor, which is why Fired waits for them.
    h.firer = lib::business_events::Firer::New([q = events_] { return q; }, executor_, std::chrono::milliseconds(5));
    h.log.emplace(Pool());
    auto engine = tasks2::Engine::New(std::move(h));
    EXPECT_TRUE(engine.has_value());
    // A failed build is recorded as a test failure and gives null, so a caller that goes on must
    // not dereference it.
    return engine ? *engine : nullptr;
  }

  static Event Ev(const std::string& alias, const std::string& object, std::uint64_t id, const lib::auth::User& user,
                  const std::string& data = "{}") {
    Event e;
    e.Object = object;
    e.ObjectId = id;
    e.BusinessEvent = alias;
    e.EventData = nlohmann::json::parse(data).get<std::map<std::string, nlohmann::json>>();
    // User id 0 means an event without a user; SetUser is then not called at all.
    if (user.UserID != 0) e.SetUser(user);
    return e;
  }

  // Makes a template in memory and stores no row. Settings that do not parse are recorded as a
  // failure with their text, and the template is still returned.
  static tasks2::TaskTemplate Template(std::uint64_t id, const std::string& meta) {
    tasks2::TaskTemplate t;
    t.ID = id;
    EXPECT_TRUE(t.MetaInfo.Scan(meta).has_value()) << meta;
    return t;
  }

  // Returns the task's feed texts in the order the store gives them. A failed read is recorded and
  // looks like an empty feed to the caller.
  static std::vector<std::string> Lines(std::uint64_t task) {
    auto lines = components::personal_tasks::feed::Store(Pool()).Feed(task, 0);
    EXPECT_TRUE(lines.has_value());
    std::vector<std::string> out;
    if (lines)
      for (const auto& l : *lines) out.push_back(l.Feed);
    return out;
  }

  // The organisation's log entries, oldest first: "<object name> <id>: <comment> <tags>".
  static std::vector<std::string> Logged(std::uint64_t org) {
    // Entries are joined to their objects to filter by organisation, and sorted by log_id so that
    // expectations can rely on order.
    auto rows = Pool().Exec(
        "SELECT o.object_name || ' ' || o.object_value || ': ' || e.comment || ' ' || e.log_tags::text AS line"
        " FROM event_log.log_entries e JOIN event_log.log_objects o USING (object_id)"
        " WHERE o.organization_id = $1 ORDER BY e.log_id",
        db::Args(org));
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> out;
    if (rows)
      for (const auto& r : *rows) out.push_back(r.Text("line"));
    return out;
  }

  // The business events queued, oldest first, as "<alias> <object> <id>"; waits for `want`.
  std::vector<std::string> Fired(std::size_t want, long long seconds = 3) {
    std::vector<std::string> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Stops as soon as enough events are read or the time is up, so a short result means a
    // timeout. Events are removed as they are read, and a second call continues after them. Asking
    // for 0 returns without looking at the queue.
    while (out.size() < want && std::chrono::steady_clock::now() < until) {
      // The queue puts on the left; the oldest is on the right.
      auto got = Raw()->Do({"RPOP", events_->Key()});
      // An empty list gives an empty reply, which here means "not yet": pause briefly and try
      // again.
      if (!got || got->str.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      // Parsed twice because the queue wraps the event: the outer JSON has a Payload that is
      // itself a string of JSON.
      auto e = nlohmann::json::parse(nlohmann::json::parse(got->str)["Payload"].get<std::string>());
      out.push_back(e["BusinessEvent"].get<std::string>() + " " + e["Object"].get<std::string>() + " " +
                    std::to_string(e["ObjectId"].get<std::uint64_t>()));
      // Keeps the last event read in full, for checks on fields that the short line leaves out.
      last_event_ = e;
    }
    return out;
  }

  // The table and its mutex travel together, so whoever shares the documents also shares the lock
  // that guards them.
  struct Docs {
    std::mutex mu;
    std::map<std::pair<std::string, std::uint64_t>, Doc> docs;
  };
  std::shared_ptr<Docs> docs_ = std::make_shared<Docs>();
  std::shared_ptr<lib::business_events::DelayedExecutor> executor_ =
      std::make_shared<lib::business_events::DelayedExecutor>();
  std::shared_ptr<lib::redis2::Client> redis_;
  std::shared_ptr<lib::redis2::mq::Queue> events_;
  nlohmann::json last_event_;
};

}  // namespace task_lifecycle_fixture
