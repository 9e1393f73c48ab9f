// PostgreSQL access: a bounded connection pool, statements with bound text parameters,
// text-format results read by column name, and transactions. The driver stays in db.cpp.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace db {

namespace detail {
struct ResultData;
struct Session;
struct PoolState;
}  // namespace detail

// A failed database call. Text() is the server's primary message alone (RAISE EXCEPTION 'boom'
// gives "boom"); SqlState() is the five-character SQLSTATE, "08006" when the connection broke,
// and empty for failures of this layer itself (pool wait, malformed use). The code follows from
// the SQLSTATE (see CodeOfSqlState). Converts to base::Error by slicing, so db::Result<T>
// converts to base::Result<T>.
class Error : public base::Error {
 public:
  Error() = default;
  Error(std::string message, std::string sqlstate)
      : base::Error(CodeOfSqlState(sqlstate, message), message), sqlstate_(std::move(sqlstate)) {}
  // A failure of this layer with a code of its own (the pool gave no connection in time).
  Error(base::Code code, std::string message) : base::Error(code, std::move(message)) {}

  const std::string& SqlState() const { return sqlstate_; }
  bool ConnectionLost() const { return sqlstate_.starts_with("08"); }

  // By what the caller does next: a lost connection may work on retry, a unique or foreign-key
  // violation is a conflict with the stored data, a text raised by our own functions keeps the
  // code of its wire text ("USED_PASSWORD"), anything else is internal.
  static base::Code CodeOfSqlState(std::string_view sqlstate, std::string_view message);

 private:
  std::string sqlstate_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message, std::string sqlstate = {}) {
  return std::unexpected<Error>(Error(std::move(message), std::move(sqlstate)));
}

// SQLSTATEs that callers commonly branch on.
inline constexpr std::string_view kUniqueViolation = "23505";
inline constexpr std::string_view kForeignKeyViolation = "23503";
inline constexpr std::string_view kSerializationFailure = "40001";
inline constexpr std::string_view kRaiseException = "P0001";

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Statement parameters $1, $2, ... in text form; nullopt is SQL NULL. Values reach the
// server only as bound parameters, never inside the statement text.
class Params {
 public:
  Params() = default;

  template <class... A>
  static Params Of(const A&... values) {
    Params p;
    (p.Add(values), ...);
    return p;
  }

  Params& Null() { return Push(std::nullopt); }
  Params& Text(std::string_view v) { return Push(std::string(v)); }
  Params& Int(std::int64_t v) { return Push(std::to_string(v)); }
  Params& Uint(std::uint64_t v) { return Push(std::to_string(v)); }
  Params& Bool(bool v) { return Push(v ? "true" : "false"); }
  // Shortest text that reads back to the same double.
  Params& Float(double v);
  // A bytea value (any bytes, NUL included), sent in the hex input form.
  Params& Bytes(std::string_view raw);

  // Picks the form by type: bool, integers, floating point, text, optional (nullopt is NULL).
  template <class T>
  Params& Add(const T& v) {
    if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
      return Null();
    } else if constexpr (std::is_same_v<T, bool>) {
      return Bool(v);
    } else if constexpr (std::is_same_v<T, char>) {
      static_assert(!std::is_same_v<T, char>, "pass text, not a single char");
      return *this;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return Int(v);
    } else if constexpr (std::is_integral_v<T>) {
      return Uint(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      return Float(v);
    } else if constexpr (kIsOptional<T>) {
      return v ? Add(*v) : Null();
    } else {
      static_assert(std::is_convertible_v<const T&, std::string_view>, "no database text form for this type");
      return Text(std::string_view(v));
    }
  }

  std::size_t Size() const { return values_.size(); }
  const std::vector<std::optional<std::string>>& Values() const { return values_; }

 private:
  Params& Push(std::optional<std::string> v) {
    values_.push_back(std::move(v));
    return *this;
  }
  std::vector<std::optional<std::string>> values_;
};

// db::Args(id, name, std::nullopt) == Params().Int(id).Text(name).Null()
template <class... A>
Params Args(const A&... values) {
  return Params::Of(values...);
}

// One row of a result. Values are text as the server sends them; NULL is nullopt. The views
// stay valid while any Row or Rows of the same result lives. Asking for a column the result
// does not have is a programming fault and throws std::out_of_range.
class Row {
 public:
  std::optional<std::string_view> operator[](std::string_view column) const;
  std::optional<std::string_view> operator[](std::size_t index) const;
  // The value, or "" for NULL.
  std::string Text(std::string_view column) const;
  bool IsNull(std::string_view column) const { return !(*this)[column].has_value(); }
  std::size_t Size() const;

 private:
  friend class Rows;
  Row(std::shared_ptr<const detail::ResultData> data, std::size_t index) : data_(std::move(data)), index_(index) {}
  std::shared_ptr<const detail::ResultData> data_;
  std::size_t index_;
};

// The result of one statement: rows, column names and the affected-row count.
class Rows {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Row operator*() const { return (*rows_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    friend class Rows;
    Iterator(const Rows* rows, std::size_t index) : rows_(rows), index_(index) {}
    const Rows* rows_ = nullptr;
    std::size_t index_ = 0;
  };

  Rows() = default;
  explicit Rows(std::shared_ptr<const detail::ResultData> data) : data_(std::move(data)) {}

  std::size_t Size() const;
  bool Empty() const { return Size() == 0; }
  // Throws std::out_of_range past the end.
  Row operator[](std::size_t index) const;
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, Size()); }

  const std::vector<std::string>& Columns() const;
  std::optional<std::size_t> Column(std::string_view name) const;
  // Rows inserted, updated, deleted, selected... as the server counts them.
  std::uint64_t Affected() const;

 private:
  std::shared_ptr<const detail::ResultData> data_;
};

// A connection taken from a Pool; goes back (or is closed) when the handle dies. One thread
// at a time.
class Conn {
 public:
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // One statement with parameters $1..$n; inside Transaction it runs in the transaction.
  Result<Rows> Exec(std::string_view sql, const Params& params = {});
  // As Exec, for a statement run on every request: prepared under name on each connection the
  // first time it runs there, so the server parses and plans it once per connection. One name
  // always stands for one statement text.
  Result<Rows> ExecPrepared(std::string_view name, std::string_view sql, const Params& params = {});
  // Several statements in one text, no parameters: schema scripts only.
  Result<void> Script(std::string_view sql);

  // Runs fn(conn) in a transaction: commits when fn's result holds a value, rolls back when
  // it holds an error or fn throws. fn returns a std::expected (base::Result or db::Result);
  // its error is passed through, a failed BEGIN or COMMIT comes back as a db::Error. A value
  // returned after a statement of the transaction failed is not committed either: the result
  // is an error with SQLSTATE 25P02. Nested calls use a savepoint.
  template <class F>
  auto Transaction(F&& fn) -> std::invoke_result_t<F&, Conn&>;

  bool InTransaction() const;
  // The server process id, for diagnostics and tests.
  int BackendPid() const;

 private:
  friend class Pool;
  Conn(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<detail::Session> session);
  // Returns false when body asked for a rollback.
  Result<bool> RunTransaction(const std::function<bool(Conn&)>& body);
  Result<bool> RunNested(const std::function<bool(Conn&)>& body);
  // Exec's checks and call; prepared names the statement kept on the connection, empty: none.
  Result<Rows> Run(std::string_view name, std::string_view sql, const Params& params);

  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<detail::Session> session_;
};

struct PoolOptions {
  int max_open = 10;
  int max_idle = 5;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
};

struct PoolStats {
  int open = 0;  // idle plus handed out
  int idle = 0;
};

// A bounded pool: at most max_open connections exist; returned connections stay idle up to
// max_idle, the rest are closed; a connection found broken is closed, never handed out again.
// A cheap handle: copies share one pool. Safe for concurrent use.
class Pool {
 public:
  // Connects once to check the address and credentials; that connection stays idle.
  static Result<Pool> Open(std::string conninfo, PoolOptions options = {});

  // Waits up to the pool's acquire_timeout (or the one given) for a connection.
  Result<Conn> Acquire();
  Result<Conn> Acquire(std::chrono::milliseconds timeout);

  Result<Rows> Exec(std::string_view sql, const Params& params = {});
  Result<Rows> ExecPrepared(std::string_view name, std::string_view sql, const Params& params = {});

  template <class F>
  auto Transaction(F&& fn) -> std::invoke_result_t<F&, Conn&> {
    auto conn = Acquire();
    if (!conn) return std::unexpected(conn.error());
    return conn->Transaction(std::forward<F>(fn));
  }

  PoolStats Stats() const;
  const PoolOptions& Options() const;

 private:
  explicit Pool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::PoolState> state_;
};

// Checks that the server answers a trivial query on a pooled connection.
Result<void> Ping(Pool& pool);

template <class F>
auto Conn::Transaction(F&& fn) -> std::invoke_result_t<F&, Conn&> {
  using R = std::invoke_result_t<F&, Conn&>;
  std::optional<R> out;
  auto committed = RunTransaction([&](Conn& conn) {
    out.emplace(fn(conn));
    return out->has_value();
  });
  if (out && !out->has_value()) return std::move(*out);
  if (!committed) return std::unexpected(committed.error());
  return std::move(*out);
}

}  // namespace db
