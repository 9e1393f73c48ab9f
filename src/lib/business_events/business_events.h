// The firer: puts business events on its Redis queue one second after they
// are fired, without making the caller wait. The delayed executor belongs to
// start-up, which hands the same one to every firer.
#pragma once

#include <chrono>
#include <memory>

#include "lib/business_events/delayed.h"
#include "lib/business_events/event.h"
#include "lib/discovery/resource/resource.h"
#include "platform/base/error.h"

namespace lib::business_events {

using QueueGetter = lib::discovery::resource::Getter<lib::redis2::mq::Queue>;

class Firer {
 public:
  // Asks the getter once and prints "starting firer <queue name>...".
  static Firer New(QueueGetter queue, std::shared_ptr<DelayedExecutor> executor,
                   std::chrono::milliseconds delay = std::chrono::seconds(1));

  // Encodes the event and schedules its put; the only errors are the encoding
  // error and a full executor. A failed put is logged and dropped.
  base::Result<> Fire(const lib::business_events::Event& e) const;

 private:
  Firer(QueueGetter queue, std::shared_ptr<DelayedExecutor> executor, std::chrono::milliseconds delay)
      : queue_(std::move(queue)), executor_(std::move(executor)), delay_(delay) {}

  QueueGetter queue_;
  // Shared so that the thread outlives every firer that schedules on it.
  std::shared_ptr<DelayedExecutor> executor_;
  std::chrono::milliseconds delay_;
};

}  // namespace lib::business_events
