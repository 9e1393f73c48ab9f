#include "lib/registry/kvs/kvs.h"

#include <iostream>
#include <stop_token>
#include <utility>

namespace lib::registry::kvs {

namespace {

std::string Key(std::string_view session, std::string_view letter) {
  std::string key(session);
  key += letter;
  return key;
}

}  // namespace

KVS::KVS(Options o) : o_(std::move(o)) {
  if (o_.max_keys == 0) o_.max_keys = 1;
}

KVS::~KVS() {
  if (sweeper_.joinable()) {
    sweeper_.request_stop();
    stop_cv_.notify_all();
  }
}

void KVS::Init() {
  std::cout << "Init registry Settings Storage" << std::endl;
  if (sweeper_.joinable()) return;
  sweeper_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(stop_mu_);
    while (!stop.stop_requested()) {
      if (stop_cv_.wait_for(lock, stop, o_.sweep_every, [] { return false; })) break;
      if (stop.stop_requested()) break;
      Sweep();
    }
  });
}

KVS::Time KVS::Now() const { return o_.clock ? o_.clock() : std::chrono::steady_clock::now(); }

void KVS::Put(std::string_view session, std::string_view letter, const Values& v) {
  const Time now = Now();
  std::string key = Key(session, letter);
  std::unique_lock lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    ages_.erase(it->second.age);
    it->second.values = v;
    it->second.written = now;
    it->second.age = ages_.emplace(now, key);
    return;
  }
  while (entries_.size() >= o_.max_keys && !ages_.empty()) {
    entries_.erase(ages_.begin()->second);
    ages_.erase(ages_.begin());
  }
  auto age = ages_.emplace(now, key);
  entries_.emplace(std::move(key), Entry{.values = v, .written = now, .age = age});
}

Values KVS::Get(std::string_view session, std::string_view letter) const {
  const std::string key = Key(session, letter);
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? Defaults() : it->second.values;
}

void KVS::Sweep() {
  const Time now = Now();
  std::unique_lock lock(mu_);
  while (!ages_.empty() && now - ages_.begin()->first > o_.expiry) {
    entries_.erase(ages_.begin()->second);
    ages_.erase(ages_.begin());
  }
}

std::size_t KVS::Size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

}  // namespace lib::registry::kvs
