#include "lib/criticalnotify/criticalnotify.h"

#include <unistd.h>

#include <cstdlib>

#include "lib/discovery/resource/resource.h"
#include "lib/errors/errors.h"
#include "lib/redis2/timefmt.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace lib::criticalnotify {

namespace {

constexpr std::string_view kQueue = "critical-notify";

}  // namespace

std::shared_ptr<const Notifier> Notifier::FromProvider(lib::discovery::resource::Provider& provider) {
  if (!provider.HasRedisMQ(kQueue)) {
    logger::Print("critical-notify redismq not set, will not send data to monitor");
    return std::make_shared<const Notifier>();
  }
  return std::make_shared<const Notifier>(provider.RedisMQ(kQueue)());
}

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

std::string Encode(const lib::criticalnotify::protocols::Message& m) { return record::MarshalString(m); }

void Notifier::Notify(int level, std::string_view info, const nlohmann::json& data) const {
  if (!queue_) return;
  lib::criticalnotify::protocols::Message m;
  m.MessageType = static_cast<std::int8_t>(level);
  m.Owner = Owner();
  m.Info = std::string(info);
  m.Time = lib::redis2::NowRFC3339Nano();
  m.Data = data.is_array() ? data : nlohmann::json::array({data});
  // A message that cannot be written or queued is dropped: the caller goes on.
  auto text = record::Marshal(m);
  if (!text) return;
  [[maybe_unused]] auto put = queue_->Put(*text);
}

void Notifier::NotifyPanic(std::string_view value, std::string_view stack) const {
  Notify(1, "Internal server error", nlohmann::json::array({std::string(value), std::string(stack)}));
}

__attribute__((noinline)) std::string CallStack() {
  // Skip the stack writer and this frame; the statement after the call keeps
  // it from becoming a jump that would drop this frame.
  std::string out = lib::errors::Stack(2);
  asm volatile("" ::: "memory");
  return out;
}

}  // namespace lib::criticalnotify
