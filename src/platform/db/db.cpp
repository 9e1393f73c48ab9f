#include "platform/db/db.h"

#include <fmt/format.h>
#include <poll.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <pqxx/pqxx>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/base/blocking.h"
#include "platform/base/hex.h"
#include "platform/logger/log.h"

namespace db {

namespace detail {

struct ResultData {
  // One value of the result, pointing into it.
  struct Cell {
    const char* text;
    std::uint32_t size;
    bool null;
  };

  pqxx::result result;
  std::vector<std::string> columns;
  // Row by row. Looking a value up through the result copies its handle twice (a row, then a
  // field), which costs more than reading the value when a listing reads thousands of rows;
  // the values are found once here, reading each through its iterator (dereferencing one would
  // copy the handle again), so that only a row's first field copies it.
  std::vector<Cell> cells;

  explicit ResultData(pqxx::result r) : result(std::move(r)) {
    auto n = static_cast<std::size_t>(result.columns());
    columns.reserve(n);
    for (pqxx::row::size_type i = 0; i < static_cast<pqxx::row::size_type>(n); ++i) {
      columns.emplace_back(result.column_name(i));
    }
    cells.reserve(static_cast<std::size_t>(result.size()) * n);
    const auto last = result.end();
    for (auto row = result.begin(); row != last; ++row) {
      auto field = row->begin();
      for (std::size_t i = 0; i < n; ++i, ++field) {
        cells.push_back(Cell{field->c_str(), static_cast<std::uint32_t>(field->size()), field->is_null()});
      }
    }
  }

  std::optional<std::size_t> Find(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == name) return i;
    }
    return std::nullopt;
  }

  std::size_t Require(std::string_view name) const {
    if (auto i = Find(name)) return *i;
    throw std::out_of_range(fmt::format("result has no column \"{}\"", name));
  }

  std::optional<std::string_view> Value(std::size_t row, std::size_t column) const {
    if (column >= columns.size()) {
      throw std::out_of_range(fmt::format("result has no column {}", column));
    }
    const Cell& cell = cells[row * columns.size() + column];
    if (cell.null) return std::nullopt;
    return std::string_view(cell.text, cell.size);
  }
};

// Server notices (IF NOT EXISTS skips and the like) are dropped; warnings go to the log.
class NoticeFilter final : public pqxx::errorhandler {
 public:
  explicit NoticeFilter(pqxx::connection_base& c) : pqxx::errorhandler(c) {}
  bool operator()(const char msg[]) noexcept override {
    if (std::strncmp(msg, "WARNING", 7) == 0) {
      std::string_view text(msg);
      while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      logger::Printf("postgres: {}", text);
    }
    return false;
  }
};

struct Session {
  std::unique_ptr<pqxx::connection> connection;
  std::unique_ptr<NoticeFilter> notices;  // declared after the connection: goes first
  std::unique_ptr<pqxx::work> transaction;
  int savepoints = 0;  // depth of nested transactions inside `transaction`
  // A statement failed inside the transaction and no savepoint rollback has undone it: the
  // server would answer COMMIT with a silent ROLLBACK.
  bool failed = false;
  bool broken = false;
  // Names of the statements registered with the driver on this connection.
  std::set<std::string, std::less<>> prepared;
};

}  // namespace detail

base::Code Error::CodeOfSqlState(std::string_view sqlstate, std::string_view message) {
  if (sqlstate.starts_with("08")) return base::Code::kUnavailable;
  if (sqlstate == kUniqueViolation || sqlstate == kForeignKeyViolation) return base::Code::kConflict;
  if (sqlstate == kRaiseException) return base::CodeOfText(message);
  return base::Code::kInternal;
}

namespace {

using detail::Session;

std::string TrimNewlines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

// With terse verbosity libpq formats a server error as "SEVERITY:  primary[ at character N]\n";
// callers compare the primary message alone.
std::string PrimaryMessage(std::string_view text) {
  std::string out = TrimNewlines(text);
  if (auto sep = out.find(":  "); sep != std::string::npos) out.erase(0, sep + 3);
  if (auto at = out.rfind(" at character "); at != std::string::npos) {
    auto digits = std::string_view(out).substr(at + 14);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
      out.erase(at);
    }
  }
  return out;
}

// Runs a driver call, turning its exceptions into errors and marking lost connections.
template <class F>
auto Guard(Session& s, F&& f) -> Result<decltype(f())> {
  base::WillWait();
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const pqxx::sql_error& e) {
    if (!s.connection->is_open()) s.broken = true;
    if (s.transaction) s.failed = true;
    return Fail(PrimaryMessage(e.what()), e.sqlstate());
  } catch (const pqxx::in_doubt_error& e) {
    s.broken = true;
    return Fail(TrimNewlines(e.what()), "08007");
  } catch (const pqxx::broken_connection& e) {
    s.broken = true;
    return Fail(PrimaryMessage(e.what()), "08006");
  } catch (const std::exception& e) {
    if (!s.connection->is_open()) s.broken = true;
    return Fail(TrimNewlines(e.what()));
  }
}

Result<std::unique_ptr<Session>> Connect(const std::string& conninfo) {
  try {
    auto s = std::make_unique<Session>();
    s->connection = std::make_unique<pqxx::connection>(conninfo);
    s->connection->set_verbosity(pqxx::connection_base::terse);
    s->notices = std::make_unique<detail::NoticeFilter>(*s->connection);
    // Every session runs in UTC, whatever the server's or the process's zone: timestamps read
    // back carry no zone by accident, and SQL that cuts days or prints times gets one answer.
    s->connection->set_variable("TimeZone", "'UTC'");
    return s;
  } catch (const pqxx::broken_connection& e) {
    return Fail(TrimNewlines(e.what()), "08001");
  } catch (const std::exception& e) {
    return Fail(TrimNewlines(e.what()), "08001");
  }
}

// An idle connection has nothing to read; anything readable is the server's goodbye
// (administrator shutdown, terminated backend) or a closed socket.
bool LooksHealthy(const Session& s) {
  if (s.broken || !s.connection->is_open()) return false;
  pollfd p{.fd = s.connection->sock(), .events = POLLIN, .revents = 0};
  if (p.fd < 0) return false;
  return ::poll(&p, 1, 0) == 0;
}

// Between statements the server sends nothing unasked; pending input means it has ended the
// session. Checking first also keeps the driver from leaking the result of a dead connection.
Result<void> Usable(Session& s) {
  if (!s.broken && !LooksHealthy(s)) s.broken = true;
  if (s.broken) return Fail("database: the connection was lost", "08006");
  return {};
}

std::vector<const char*> Pointers(const Params& params) {
  std::vector<const char*> out;
  out.reserve(params.Size());
  for (const auto& v : params.Values()) out.push_back(v ? v->c_str() : nullptr);
  return out;
}

}  // namespace

namespace detail {

struct PoolState {
  std::string conninfo;
  PoolOptions options;
  std::mutex mu;
  std::condition_variable freed;
  std::vector<std::unique_ptr<Session>> idle;
  int open = 0;

  Result<std::unique_ptr<Session>> Take(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mu);
    for (;;) {
      while (!idle.empty()) {
        auto s = std::move(idle.back());
        idle.pop_back();
        // The check is a system call and every statement of every service takes this lock:
        // looked at outside it, as closing is (which may block on the socket).
        lock.unlock();
        if (LooksHealthy(*s)) return s;
        s.reset();
        lock.lock();
        --open;
      }
      if (open < options.max_open) {
        ++open;
        lock.unlock();
        auto s = Connect(conninfo);
        if (!s) {
          lock.lock();
          --open;
          freed.notify_one();
        }
        return s;
      }
      if (freed.wait_until(lock, deadline) == std::cv_status::timeout && idle.empty() && open >= options.max_open) {
        return std::unexpected(
            Error(base::Code::kUnavailable,
                  fmt::format("database pool: no connection free within {} ms ({} open)", timeout.count(), open)));
      }
    }
  }

  void Give(std::unique_ptr<Session> s) {
    bool keep = !s->broken && s->transaction == nullptr && s->connection->is_open();
    {
      std::lock_guard lock(mu);
      if (keep && static_cast<int>(idle.size()) < options.max_idle) {
        idle.push_back(std::move(s));
      } else {
        --open;
      }
    }
    s.reset();  // closes the connection when it was not kept, outside the lock
    freed.notify_one();
  }
};

}  // namespace detail

Params& Params::Float(double v) { return Push(fmt::format("{}", v)); }

Params& Params::Bytes(std::string_view raw) { return Push("\\x" + base::HexEncode(raw)); }

std::optional<std::string_view> Row::operator[](std::string_view column) const {
  return data_->Value(index_, data_->Require(column));
}

std::optional<std::string_view> Row::operator[](std::size_t index) const { return data_->Value(index_, index); }

std::string Row::Text(std::string_view column) const {
  auto v = (*this)[column];
  return v ? std::string(*v) : std::string();
}

std::size_t Row::Size() const { return data_->columns.size(); }

std::size_t Rows::Size() const { return data_ ? static_cast<std::size_t>(data_->result.size()) : 0; }

Row Rows::operator[](std::size_t index) const {
  if (index >= Size()) throw std::out_of_range(fmt::format("result has no row {}", index));
  return Row(data_, index);
}

const std::vector<std::string>& Rows::Columns() const {
  static const std::vector<std::string> kNone;
  return data_ ? data_->columns : kNone;
}

std::optional<std::size_t> Rows::Column(std::string_view name) const {
  return data_ ? data_->Find(name) : std::nullopt;
}

std::uint64_t Rows::Affected() const { return data_ ? static_cast<std::uint64_t>(data_->result.affected_rows()) : 0; }

Conn::Conn(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<detail::Session> session)
    : pool_(std::move(pool)), session_(std::move(session)) {}

Conn::Conn(Conn&&) noexcept = default;

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    if (session_) pool_->Give(std::move(session_));
    pool_ = std::move(other.pool_);
    session_ = std::move(other.session_);
  }
  return *this;
}

Conn::~Conn() {
  if (session_) pool_->Give(std::move(session_));
}

bool Conn::InTransaction() const { return session_ && session_->transaction != nullptr; }

int Conn::BackendPid() const { return session_ ? session_->connection->backendpid() : 0; }

Result<Rows> Conn::Exec(std::string_view sql, const Params& params) { return Run({}, sql, params); }

Result<Rows> Conn::ExecPrepared(std::string_view name, std::string_view sql, const Params& params) {
  if (name.empty()) return Fail("database: a prepared statement needs a name");
  return Run(name, sql, params);
}

Result<Rows> Conn::Run(std::string_view name, std::string_view sql, const Params& params) {
  if (!session_) return Fail("database: use of a moved-from connection");
  Session& s = *session_;
  if (auto ok = Usable(s); !ok) return std::unexpected(ok.error());
  // Parameters travel as C strings: one holding U+0000 would reach the server cut short.
  for (std::size_t i = 0; i < params.Size(); ++i)
    if (const auto& v = params.Values()[i]; v && v->find('\0') != std::string::npos)
      return std::unexpected(Error(base::Code::kInvalid, fmt::format("database: parameter ${} holds U+0000", i + 1)));
  auto values = Pointers(params);
  return Guard(s, [&] {
    auto bound = pqxx::prepare::make_dynamic_params(values);
    std::string text(sql);
    if (!name.empty() && !s.prepared.contains(name)) {
      // Registered with the driver, which sends the PREPARE at its first run on this connection.
      s.connection->prepare(std::string(name), text);
      s.prepared.emplace(name);
    }
    auto run = [&](pqxx::transaction_base& tx) {
      return name.empty() ? tx.exec_params(text, bound) : tx.exec_prepared(std::string(name), bound);
    };
    if (s.transaction != nullptr) return Rows(std::make_shared<const detail::ResultData>(run(*s.transaction)));
    pqxx::nontransaction tx(*s.connection);
    auto r = run(tx);
    tx.commit();
    return Rows(std::make_shared<const detail::ResultData>(std::move(r)));
  });
}

Result<void> Conn::Script(std::string_view sql) {
  if (!session_) return Fail("database: use of a moved-from connection");
  Session& s = *session_;
  if (auto ok = Usable(s); !ok) return std::unexpected(ok.error());
  return Guard(s, [&] {
    std::string text(sql);
    if (s.transaction != nullptr) {
      s.transaction->exec(text);
      return;
    }
    pqxx::nontransaction tx(*s.connection);
    tx.exec(text);
    tx.commit();
  });
}

Result<bool> Conn::RunTransaction(const std::function<bool(Conn&)>& body) {
  if (!session_) return Fail("database: use of a moved-from connection");
  Session& s = *session_;
  if (auto ok = Usable(s); !ok) return std::unexpected(ok.error());
  if (s.transaction) return RunNested(body);

  auto begun = Guard(s, [&] { s.transaction = std::make_unique<pqxx::work>(*s.connection); });
  if (!begun) return std::unexpected(begun.error());
  s.failed = false;
  // Ends the transaction however the body leaves; an open pqxx::work rolls back when destroyed.
  struct End {
    Session& s;
    ~End() {
      try {
        // A lost session has nothing to roll back, and the driver's rollback sent there leaks
        // the answer it reads; closed first, the transaction ends without asking the server.
        if (s.broken) s.connection->disconnect();
        s.transaction.reset();
      } catch (...) {
        s.broken = true;
      }
      s.savepoints = 0;
      s.failed = false;
    }
  } end{s};

  if (!body(*this)) {
    if (s.broken) return Fail("database: the connection was lost", "08006");
    auto aborted = Guard(s, [&] { s.transaction->abort(); });
    if (!aborted) return std::unexpected(aborted.error());
    return false;
  }
  if (s.failed) {
    // The statement's failure is the one to report; a failed abort marks the connection broken.
    if (!s.broken) (void)Guard(s, [&] { s.transaction->abort(); });
    return Fail("database: a statement of the transaction failed, so it was rolled back", "25P02");
  }
  auto committed = Guard(s, [&] { s.transaction->commit(); });
  if (!committed) return std::unexpected(committed.error());
  return true;
}

Result<bool> Conn::RunNested(const std::function<bool(Conn&)>& body) {
  Session& s = *session_;
  if (s.failed) {
    return Fail("database: the enclosing transaction has a failed statement", "25P02");
  }
  const std::string name = "tolm_nested_" + std::to_string(s.savepoints + 1);
  if (auto r = Script("SAVEPOINT " + name); !r) return std::unexpected(r.error());
  ++s.savepoints;
  struct Depth {
    int& n;
    ~Depth() { --n; }
  } depth{s.savepoints};

  // An exception leaves through the outermost transaction, which rolls everything back.
  bool keep = body(*this);
  if (keep && !s.failed) {
    if (auto r = Script("RELEASE SAVEPOINT " + name); !r) return std::unexpected(r.error());
    return true;
  }
  s.failed = false;  // ROLLBACK TO needs a usable session; the failure is being undone
  if (auto r = Script("ROLLBACK TO SAVEPOINT " + name); !r) {
    s.failed = true;
    return std::unexpected(r.error());
  }
  if (keep) {
    return Fail("database: a statement of the transaction failed, so it was rolled back", "25P02");
  }
  return false;
}

Result<Pool> Pool::Open(std::string conninfo, PoolOptions options) {
  if (options.max_open < 1) options.max_open = 1;
  if (options.max_idle < 0) options.max_idle = 0;
  if (options.max_idle > options.max_open) options.max_idle = options.max_open;
  auto state = std::make_shared<detail::PoolState>();
  state->conninfo = std::move(conninfo);
  state->options = options;
  Pool pool(state);
  auto first = pool.Acquire();
  if (!first) return std::unexpected(first.error());
  return pool;
}

Result<Conn> Pool::Acquire() { return Acquire(state_->options.acquire_timeout); }

Result<Conn> Pool::Acquire(std::chrono::milliseconds timeout) {
  auto s = state_->Take(timeout);
  if (!s) return std::unexpected(s.error());
  return Conn(state_, std::move(*s));
}

Result<Rows> Pool::Exec(std::string_view sql, const Params& params) {
  auto conn = Acquire();
  if (!conn) return std::unexpected(conn.error());
  return conn->Exec(sql, params);
}

Result<Rows> Pool::ExecPrepared(std::string_view name, std::string_view sql, const Params& params) {
  auto conn = Acquire();
  if (!conn) return std::unexpected(conn.error());
  return conn->ExecPrepared(name, sql, params);
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(state_->mu);
  return PoolStats{.open = state_->open, .idle = static_cast<int>(state_->idle.size())};
}

const PoolOptions& Pool::Options() const { return state_->options; }

Result<void> Ping(Pool& pool) {
  auto r = pool.Exec("SELECT 1");
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace db
