// A PostgreSQL notification listener that reconnects by itself, waiting
// between attempts from the minimum interval, doubling up to the maximum.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/error.h"

namespace lib::discovery::resource {

enum class Event { kConnected, kDisconnected, kReconnected, kConnectionAttemptFailed };

// Called from the listener's thread; the error is set for kDisconnected and
// kConnectionAttemptFailed.
using EventCallback = std::function<void(Event, const base::Error*)>;

struct Notification {
  int BePid = 0;
  std::string Channel;
  std::string Extra;
};

class Listener {
 public:
  Listener(std::string conninfo, std::chrono::milliseconds min_reconnect, std::chrono::milliseconds max_reconnect,
           EventCallback callback, std::size_t capacity = 32);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Channels are listened to on every connection the listener makes.
  void Listen(std::string_view channel);
  void Unlisten(std::string_view channel);
  // The next notification, or none when the wait ends first. When the queue
  // is full the listener stops reading until there is room.
  std::optional<Notification> Receive(std::chrono::milliseconds wait);
  void Close();

 private:
  void Run(std::stop_token stop);
  void Wake();

  std::string conninfo_;
  std::chrono::milliseconds min_reconnect_;
  std::chrono::milliseconds max_reconnect_;
  EventCallback callback_;
  std::size_t capacity_;
  int wake_fd_ = -1;

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::set<std::string, std::less<>> channels_;
  bool channels_changed_ = false;
  std::deque<Notification> queue_;
  std::jthread thread_;
};

}  // namespace lib::discovery::resource
