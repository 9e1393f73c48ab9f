// Monitor messages for conditions an operator must see, put on the Redis
// queue "critical-notify" when that queue is configured. Levels: -1
// maintenance reports, 0 warnings, 1 errors, 2 the gravest failures.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/redis2/queue.h"
#include "platform/record/record.h"

namespace lib::discovery::resource {
class Provider;
}

namespace lib::criticalnotify::protocols {

struct Message {
  std::int8_t MessageType = 0;
  std::string Owner;
  std::string Info;
  std::string Time;  // RFC 3339 with fractional seconds
  nlohmann::json Data = nlohmann::json::array();

  void SetMonitorId(std::string id) { monitorId = std::move(id); }
  const std::string& MonitorId() const { return monitorId; }

  std::string monitorId;  // the monitor's own; never written

  template <class = void>
  static constexpr auto Fields() {
    using Self = Message;
    return record::Describe(TOLM_FIELD(monitorId).NoJson(), TOLM_FIELD(MessageType), TOLM_FIELD(Owner),
                            TOLM_FIELD(Info), TOLM_FIELD(Time), TOLM_FIELD(Data));
  }
};

}  // namespace lib::criticalnotify::protocols

namespace lib::criticalnotify {

// Start-up builds one and hands it to whoever notifies (the service protocol's servers and
// clients, the panic handler, the watchdog). A notifier without a queue drops everything.
class Notifier {
 public:
  Notifier() = default;
  explicit Notifier(std::shared_ptr<lib::redis2::mq::Queue> queue) : queue_(std::move(queue)) {}

  // On the queue "critical-notify" of the provider's "redismq" section, or, when there is
  // none, one that drops everything (and says so in the log).
  static std::shared_ptr<const Notifier> FromProvider(lib::discovery::resource::Provider& provider);

  // Sends one message; never fails towards the caller. data is a JSON array of the values
  // (a single value is sent as a one-element array).
  void Notify(int level, std::string_view info, const nlohmann::json& data) const;
  // For the web layer's panic handler: level 1, "Internal server error", [value, stack].
  void NotifyPanic(std::string_view value, std::string_view stack) const;

 private:
  std::shared_ptr<lib::redis2::mq::Queue> queue_;
};

// The calling thread's stack, one frame per line.
std::string CallStack();

// The program's file name, or "unknown".
std::string Owner();

// The JSON text of a message.
std::string Encode(const lib::criticalnotify::protocols::Message& m);

}  // namespace lib::criticalnotify
