// The registries' spreadsheet downloads: each registry's rows as its filter form selects them,
// read a chunk at a time and written into a workbook on disk, with the progress the page
// script polls. Exports take one of a few slots, one per session.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "controller/registry/pages.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace controller::registry {

inline constexpr std::string_view kExportBusy = "Выгрузка уже выполняется, повторите позже";
inline constexpr std::string_view kProgressPath = "/registry/export/progress/";

// What the page script reads of one export.
struct ExportState {
  std::uint64_t rows = 0;
  std::uint64_t total = 0;
  bool done = false;
  std::string error;

  friend bool operator==(const ExportState&, const ExportState&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ExportState;
    return record::Describe(TOLM_FIELD(rows), TOLM_FIELD(total), TOLM_FIELD(done), TOLM_FIELD(error));
  }
};

struct ExportOptions {
  std::optional<db::Pool> pool;
  std::string dir = "/tmp";  // where the workbooks are written
  std::size_t chunk = 2000;
  std::size_t slots = 2;
  std::uint64_t max_rows = 999'999;
  std::chrono::milliseconds statement_timeout{20'000};
  std::chrono::seconds keep{600};  // how long a progress entry is kept after its last change
  std::size_t max_entries = 10'000;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The running exports and the progress of recent ones, by session and export id.
class Exports {
 public:
  explicit Exports(ExportOptions options) : o_(std::move(options)) {}
  const ExportOptions& Options() const { return o_; }

  // A running export's hold on its slot; the slot is free again when it is dropped.
  class Slot {
   public:
    Slot(Exports* owner, std::string session) : owner_(owner), session_(std::move(session)) {}
    Slot(Slot&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), session_(std::move(o.session_)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    Exports* owner_;
    std::string session_;
  };
  // None when every slot is taken or the session already runs an export.
  std::optional<Slot> Take(const std::string& session);

  // A new entry (an id already known to the session starts over).
  void Start(const std::string& session, const std::string& xid);
  void Update(const std::string& session, const std::string& xid, const ExportState& state);
  // The session's own entry; none for an unknown, expired or another session's id.
  std::optional<ExportState> Get(const std::string& session, const std::string& xid);

 private:
  void Sweep(std::chrono::steady_clock::time_point now);

  ExportOptions o_;
  std::mutex mu_;
  std::set<std::string> running_;  // sessions
  struct Entry {
    ExportState state;
    std::chrono::steady_clock::time_point changed;
  };
  std::map<std::pair<std::string, std::string>, Entry> entries_;
};

// An export id: 8 to 32 ASCII letters and digits.
bool ValidExportID(std::string_view xid);

// The download of the registry's rows; the handler of "/registry/contracts/xls/" and its kin.
void Export(diverere::Context& c, const lib::auth::User& user, const Env& env, Registry r);
// "/registry/export/progress/?xid=": the session's export's ExportState as JSON.
void ExportProgress(diverere::Context& c, const lib::auth::User& user, const Env& env);

}  // namespace controller::registry
