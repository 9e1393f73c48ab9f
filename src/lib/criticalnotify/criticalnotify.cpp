#include "lib/criticalnotify/criticalnotify.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "lib/discovery/resource/resource.h"
#include "lib/errors/errors.h"
#include "lib/redis2/timefmt.h"
#include "platform/log/log.h"
#include "platform/record/json.h"

namespace criticalnotify {

namespace {

constexpr std::string_view kQueue = "critical-notify";

// Set at start-up; read by every notifier.
std::atomic<std::shared_ptr<redismq::Queue>>& Up() {
  static std::atomic<std::shared_ptr<redismq::Queue>> up;
  return up;
}

}  // namespace

void Init(resource::Provider& provider) {
  if (!provider.HasRedisMQ(kQueue)) {
    logger::Print("critical-notify redismq not set, will not send data to monitor");
    SetQueue(nullptr);
    return;
  }
  SetQueue(provider.RedisMQ(kQueue)());
}

void SetQueue(std::shared_ptr<redismq::Queue> queue) { Up().store(std::move(queue)); }

std::string Owner() {
  static const std::string owner = [] {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string("unknown");
    std::string p(path, static_cast<std::size_t>(n));
    return p.substr(p.rfind('/') + 1);
  }();
  return owner;
}

std::string Encode(const protocols::Message& m) { return record::MarshalString(m); }

void Notify(int level, std::string_view info, const nlohmann::json& data) {
  auto queue = Up().load();
  if (!queue) return;
  protocols::Message m;
  m.MessageType = static_cast<std::int8_t>(level);
  m.Owner = Owner();
  m.Info = std::string(info);
  m.Time = timefmt::NowRFC3339Nano();
  m.Data = data.is_array() ? data : nlohmann::json::array({data});
  // A message that cannot be written or queued is dropped: the caller goes on.
  auto text = record::Marshal(m);
  if (!text) return;
  [[maybe_unused]] auto put = queue->Put(*text);
}

void NotifyPanic(std::string_view value, std::string_view stack) {
  Notify(1, "Internal server error", nlohmann::json::array({std::string(value), std::string(stack)}));
}

__attribute__((noinline)) std::string CallStack() {
  // Skip the stack writer and this frame; the statement after the call keeps
  // it from becoming a jump that would drop this frame.
  std::string out = errors::Stack(2);
  asm volatile("" ::: "memory");
  return out;
}

}  // namespace criticalnotify
