// A watcher keeps one resource fresh: it asks again at every poll and, when the fingerprint
// changed, takes the new record and hands one notice to a listener that asked for them,
// waiting until the listener takes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/base/error.h"
#include "services/manager/resource/resource.h"

namespace services::manager::client {

// The notice channel of one watcher: empty messages, each handed from the watcher to one
// waiting listener (nothing is buffered).
class Notices {
 public:
  // Takes the next notice, waiting at most the limit; false when none came in time or the
  // watcher has stopped.
  bool Wait(std::chrono::milliseconds limit);
  // Watcher side: offers one notice and waits until it is taken; false when stopped first.
  bool Post(std::stop_token stop);
  // The watcher is gone: waiting listeners return at once.
  void Close();
  bool Closed();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool offered_ = false;
  bool closed_ = false;
};

template <resource::Resource R>
class Watcher {
 public:
  using Fetch = std::function<base::Result<R>(std::stop_token)>;

  Watcher(R first, Fetch fetch, std::chrono::milliseconds interval)
      : result_(std::move(first)), fetch_(std::move(fetch)), interval_(interval) {}
  ~Watcher() { Stop(); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts polling in a thread of its own.
  void Start() {
    thread_ = std::jthread([this](std::stop_token stop) { Poll(stop); });
  }

  // Ends polling and waits for the thread; a listener waiting for a notice returns.
  void Stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (channel_) channel_->Close();
  }

  R Result() const {
    std::lock_guard lock(mu_);
    return result_;
  }

  // The notice channel; the first call marks the watcher as listened to.
  std::shared_ptr<Notices> Notice() {
    std::lock_guard lock(mu_);
    if (!channel_) {
      listen_ = true;
      channel_ = std::make_shared<Notices>();
      if (stopped_) channel_->Close();
    }
    return channel_;
  }

 private:
  void Poll(std::stop_token stop) {
    std::mutex sleep_mu;
    std::condition_variable_any sleep;
    while (true) {
      {
        std::unique_lock lock(sleep_mu);
        if (sleep.wait_for(lock, stop, interval_, [] { return false; }) || stop.stop_requested()) break;
      }
      auto fetched = fetch_(stop);
      // A failed poll keeps the last good result; the fetch has logged it.
      if (!fetched) continue;
      std::shared_ptr<Notices> channel;
      {
        std::lock_guard lock(mu_);
        if (fetched->GetHash() == result_.GetHash()) continue;
        result_ = std::move(*fetched);
        if (listen_) channel = channel_;
      }
      if (channel && !channel->Post(stop)) break;
    }
  }

  mutable std::mutex mu_;
  R result_;
  Fetch fetch_;
  std::chrono::milliseconds interval_;
  bool listen_ = false;
  bool stopped_ = false;
  std::shared_ptr<Notices> channel_;
  std::jthread thread_;
};

}  // namespace services::manager::client
