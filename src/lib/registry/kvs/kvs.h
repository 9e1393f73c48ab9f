// How each sign-in session last looked at each registry: rows per page, sort order, lots
// switch, widget filter. Kept in memory only, under the session id followed by the registry's
// letter; a key lives from its last write until a sweep finds it older than the expiry.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace lib::registry::kvs {

// The registries' letters.
inline constexpr std::string_view kProcedure = "p";
inline constexpr std::string_view kGpz = "g";
inline constexpr std::string_view kContracts = "c";
inline constexpr std::string_view kDemands = "d";

struct Values {
  std::uint32_t CurrentPage = 0;
  std::uint32_t RowsPerPage = 20;
  std::string OrderBy = "date_procedure_create DESC";
  std::uint32_t ShowLots = 1;
  std::string WidgetFilter;

  friend bool operator==(const Values&, const Values&) = default;
};

// The state of a key nothing was written under.
inline const Values& Defaults() {
  static const Values defaults;
  return defaults;
}

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Options {
  std::chrono::seconds expiry{3600};
  std::chrono::seconds sweep_every{600};
  // The most keys kept; a write of a new key past it evicts the oldest written.
  std::size_t max_keys = 200'000;
  // Null: the steady clock.
  Clock clock;
};

class KVS {
 public:
  explicit KVS(Options o = {});
  ~KVS();
  KVS(const KVS&) = delete;
  KVS& operator=(const KVS&) = delete;

  // Starts the sweeper; it ends with the store.
  void Init();

  void Put(std::string_view session, std::string_view letter, const Values& v);
  // The stored values or the defaults; never renews the key.
  Values Get(std::string_view session, std::string_view letter) const;
  // Drops every key written longer ago than the expiry.
  void Sweep();
  std::size_t Size() const;

 private:
  using Time = std::chrono::steady_clock::time_point;
  struct Entry {
    Values values;
    Time written;
    std::multimap<Time, std::string>::iterator age;
  };

  Time Now() const;

  Options o_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  // Keys by last write, oldest first: the sweep and the eviction walk only the old end.
  std::multimap<Time, std::string> ages_;

  std::mutex stop_mu_;
  std::condition_variable_any stop_cv_;
  std::jthread sweeper_;
};

}  // namespace lib::registry::kvs
