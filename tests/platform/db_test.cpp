/*
 * Checks the database layer from connection strings and parameter texts, which need no server, up
 * to queries, transactions, pooling and migrations on PostgreSQL. DbTest cases use the suite's
 * pool, each with its own table names, or open a pool of their own when limits or broken
 * connections matter. A connection goes back to its pool when its Conn is destroyed, so the inner
 * blocks decide when that happens, and backend pids tell which connection came out again.
 * MigrateTest gives each case a new scratch database and a folder of migration files, and runs the
 * migrator over both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/db/conninfo.h"
#include "platform/db/db.h"
#include "platform/db/migrate.h"
#include "support/pg.h"
#include "support/matchers.h"

namespace {

using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsErrorWith;
using testsupport::IsOk;

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ConnInfo, QuotesValuesAndSplitsAddresses) {
  struct Case {
    std::string address, user, password, database, want;
  };
  // Appended to each expected string, so the cases spell out only what depends on the input.
  const std::string tail = " sslmode=disable connect_timeout=5";
  const Case cases[] = {
      {"db.local:5433", "u", "p", "d", "host='db.local' port='5433' user='u' password='p' dbname='d'"},
      {"db.local", "u", "p", "d", "host='db.local' user='u' password='p' dbname='d'"},
      {"[::1]:5432", "u", "p", "d", "host='::1' port='5432' user='u' password='p' dbname='d'"},
      {"[::1]", "u", "p", "d", "host='::1' user='u' password='p' dbname='d'"},
      {"::1", "u", "p", "d", "host='::1' user='u' password='p' dbname='d'"},
      {"", "u", "p", "d", "user='u' password='p' dbname='d'"},
      // Characters that broke the URL form, and the two that need escaping here.
      {"h:1", "us er", "p@ss:w/o%rd 'q' \\x", "d b",
       "host='h' port='1' user='us er' password='p@ss:w/o%rd \\'q\\' \\\\x' dbname='d b'"},
      {"h:1", "u", "", "d", "host='h' port='1' user='u' password='' dbname='d'"},
  };
  for (const auto& c : cases) {
    // A colon separates a port only where it cannot belong to the host: "db.local:5433" splits,
    // "::1" is a host as a whole, and an IPv6 address with a port needs brackets, which are
    // dropped. An empty address leaves out both host and port. Inside the quotes, a quote and a
    // backslash each get a backslash in front.
    auto got = db::ConnInfo(c.address, c.user, c.password, c.database);
    ASSERT_THAT(got, IsOk()) << c.address;
    EXPECT_EQ(*got, c.want + tail) << c.address;
  }
}

TEST(ConnInfo, RejectsMalformedAddresses) {
  // In turn: an empty port, letters, zero, one above the largest port 65535, digits followed by a
  // letter, an unclosed bracket, digits after the bracket without a colon, and an empty port after
  // the bracket.
  for (std::string_view address : {"h:", "h:abc", "h:0", "h:65536", "h:54x", "[::1", "[::1]5432", "[::1]:"}) {
    EXPECT_FALSE(db::ConnInfo(address, "u", "p", "d").has_value()) << address;
  }
}

TEST(Params, TextForms) {
  std::optional<int> none;
  std::optional<std::string> some = "x";
  // The unsigned value is the largest 64-bit one, which a detour through a signed type would turn
  // into -1. An empty optional and a plain nullopt both become NULL, while a filled optional
  // becomes its value.
  auto p = db::Args(std::int64_t{-5}, std::uint64_t{18446744073709551615ULL}, true, false, 0.1, "lit",
                    std::string("str"), std::string_view("view"), std::nullopt, none, some);
  std::vector<std::optional<std::string>> want = {
      "-5", "18446744073709551615", "true", "false", "0.1", "lit", "str", "view", std::nullopt, std::nullopt, "x"};
  EXPECT_EQ(p.Values(), want);
  // Bytes are sent in PostgreSQL's hex form, so 0x00 0xff becomes \x00ff. The explicit length is
  // needed because the leading zero byte would end a C string.
  EXPECT_EQ(db::Params().Bytes(std::string_view("\0\xff", 2)).Values()[0], "\\x00ff");
}

class DbTest : public testsupport::PgSuite {};

TEST_F(DbTest, ValuesTravelOnlyAsParametersAndReadBackAsText) {
  // Pasted into the SQL text, this would close the literal and start a second statement. As a
  // parameter it has to come back letter for letter.
  const std::string hostile = "x'); DROP TABLE t; --";
  // Bytes appends to the parameters Args has built, so the raw value is $5. Its two bytes, zero
  // and the letter a, read back as \x0061.
  auto rows = Pool().Exec(
      "SELECT $1::text AS s, $2::bigint AS n, $3::boolean AS b, $4::text AS nothing, "
      "$5::bytea AS raw",
      db::Args(hostile, std::int64_t{-42}, true, std::nullopt).Bytes(std::string_view("\0a", 2)));
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->Size(), 1u);
  EXPECT_THAT(rows->Columns(), ElementsAre("s", "n", "b", "nothing", "raw"));
  auto row = (*rows)[0];
  EXPECT_EQ(row["s"], hostile);
  EXPECT_EQ(row["n"], "-42");
  // The server prints a boolean as "t", although it was sent as "true".
  EXPECT_EQ(row[2], "t");
  EXPECT_EQ(row["nothing"], std::nullopt);
  EXPECT_TRUE(row.IsNull("nothing"));
  // Text turns NULL into an empty string; where the difference matters, IsNull or the optional
  // from the brackets has to be used.
  EXPECT_EQ(row.Text("nothing"), "");
  EXPECT_EQ(row["raw"], "\\x0061");
  EXPECT_EQ(rows->Column("b"), 2u);
  // Column answers an unknown name with nullopt, while reading a row by that name throws.
  EXPECT_EQ(rows->Column("missing"), std::nullopt);
  EXPECT_THROW((void)row["missing"], std::out_of_range);
  EXPECT_THROW((void)(*rows)[1], std::out_of_range);
}

// Whatever zone the server or the database defaults to, the pool's sessions run in UTC: a
// timestamp reads back, and SQL prints and cuts days, the same everywhere.
TEST_F(DbTest, SessionsRunInUtc) {
  Sql("ALTER DATABASE \"" + Database().Name() + "\" SET timezone = 'Asia/Tokyo'");
  // A database's default applies to sessions that start after the change, so the test needs a new
  // pool to meet it.
  auto pool = Database().OpenPool();
  ASSERT_THAT(pool, IsOk());
  struct Case {
    std::string sql, want;
  };
  // Tokyo is nine hours ahead of UTC, so with that default the last case would fall on 2027-01-01.
  // In UTC, 22:30 at +03 is 19:30 and the day stays 2026-12-31.
  const Case cases[] = {
      {"SHOW TimeZone", "UTC"},
      {"SELECT '2026-12-31 22:30:00+03'::timestamptz::text", "2026-12-31 19:30:00+00"},
      {"SELECT to_char('2026-12-31 22:30:00+00'::timestamptz, 'DD.MM.YYYY HH24:MI')", "31.12.2026 22:30"},
      {"SELECT ('2026-12-31 22:30:00+00'::timestamptz)::date::text", "2026-12-31"},
  };
  for (const auto& c : cases) {
    auto rows = pool->Exec(c.sql);
    ASSERT_THAT(rows, IsOk()) << c.sql;
    // The column's name differs from query to query, so the first name is taken from the result.
    EXPECT_EQ((*rows)[0].Text(rows->Columns()[0]), c.want) << c.sql;
  }
}

TEST_F(DbTest, AffectedRowsAndIteration) {
  ASSERT_TRUE(Pool().Exec("CREATE TABLE counted (n int)").has_value());
  auto inserted = Pool().Exec("INSERT INTO counted SELECT generate_series(1, $1::int)", db::Args(3));
  ASSERT_THAT(inserted, IsOk());
  EXPECT_EQ(inserted->Affected(), 3u);
  // Of 1, 2 and 3, two are greater than 1; they become 20 and 30, which is also what the select
  // below finds.
  auto updated = Pool().Exec("UPDATE counted SET n = n * 10 WHERE n > $1", db::Args(1));
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->Affected(), 2u);
  auto rows = Pool().Exec("SELECT n FROM counted ORDER BY n");
  ASSERT_TRUE(rows.has_value());
  std::vector<std::string> seen;
  for (auto row : *rows) seen.push_back(row.Text("n"));
  EXPECT_THAT(seen, ElementsAre("1", "20", "30"));
}

// Each value is found by its row and column, NULLs and empty texts included, and a row read on
// after its result is gone still reads its own values.
TEST_F(DbTest, EveryRowReadsItsOwnColumns) {
  // Lives outside the block so that the row can be read after the result it came from has been
  // destroyed.
  std::optional<db::Row> last;
  {
    // For n from 0 to 3, xs grows from empty to three letters, and odd alternates between NULL and
    // an empty text. A reader that mixed up rows, columns or the two kinds of nothing would fail
    // on one of them.
    auto rows = Pool().Exec(
        "SELECT n, repeat('x', n) AS xs, CASE WHEN n % 2 = 0 THEN NULL ELSE '' END AS odd"
        " FROM generate_series(0, 3) n ORDER BY n");
    ASSERT_THAT(rows, IsOk());
    ASSERT_EQ(rows->Size(), 4u);
    std::size_t n = 0;
    for (auto row : *rows) {
      EXPECT_EQ(row["n"], std::to_string(n));
      EXPECT_EQ(row[1], std::string(n, 'x'));
      EXPECT_EQ(row["odd"], n % 2 == 0 ? std::nullopt : std::optional<std::string_view>(""));
      // The columns are numbered 0 to 2, so 3 is the first index past the end.
      EXPECT_THROW((void)row[3], std::out_of_range);
      ++n;
    }
    last = (*rows)[3];
  }
  EXPECT_EQ((*last)["xs"], "xxx");
  EXPECT_EQ((*last)["odd"], "");
}

TEST_F(DbTest, ErrorsCarryThePrimaryMessageSqlStateAndCode) {
  ASSERT_TRUE(Pool().Exec("CREATE TABLE uniq (k int PRIMARY KEY)").has_value());
  ASSERT_TRUE(Pool().Exec("INSERT INTO uniq VALUES (1)").has_value());
  // The reference gives the foreign key case something to break: uniq holds only the key 1, so a
  // child with 7 has no parent.
  ASSERT_TRUE(Pool().Exec("CREATE TABLE child (k int REFERENCES uniq (k))").has_value());
  struct Case {
    std::string sql, text, sqlstate;
    base::Code code;
  };
  const Case cases[] = {
      {"DO $$ BEGIN RAISE EXCEPTION 'boom'; END $$", "boom", "P0001", base::Code::kInternal},
      // A text raised by our own functions keeps the code of its wire text.
      {"DO $$ BEGIN RAISE EXCEPTION 'NOT_FOUND' USING DETAIL = 'd', HINT = 'h'; END $$", "NOT_FOUND", "P0001",
       base::Code::kNotFound},
      {"DO $$ BEGIN RAISE EXCEPTION 'USED_PASSWORD'; END $$", "USED_PASSWORD", "P0001", base::Code::kConflict},
      {"SELEC 1", "syntax error at or near \"SELEC\"", "42601", base::Code::kInternal},
      {"SELECT 1/0", "division by zero", "22012", base::Code::kInternal},
      {"INSERT INTO uniq VALUES (1)", "duplicate key value violates unique constraint \"uniq_pkey\"", "23505",
       base::Code::kConflict},
      {"INSERT INTO child VALUES (7)",
       "insert or update on table \"child\" violates foreign key constraint \"child_k_fkey\"", "23503",
       base::Code::kConflict},
  };
  for (const auto& c : cases) {
    auto r = Pool().Exec(c.sql);
    ASSERT_FALSE(r.has_value()) << c.sql;
    EXPECT_THAT(r, IsErrorWith(c.code, c.text)) << c.sql;
    EXPECT_EQ(r.error().SqlState(), c.sqlstate) << c.sql;
    // Converting to the base result keeps code and text, so callers above can tell a conflict from
    // a fault without knowing SQLSTATE values.
    base::Result<db::Rows> as_base = r;  // what callers above this layer hold
    EXPECT_THAT(as_base, IsErrorWith(c.code, c.text));
  }
}

TEST_F(DbTest, TransactionCommitsOnValueAndRollsBackOnErrorOrThrow) {
  ASSERT_TRUE(Pool().Exec("CREATE TABLE tx_rows (v text)").has_value());
  auto insert = [](db::Conn& c, std::string_view v) { return c.Exec("INSERT INTO tx_rows VALUES ($1)", db::Args(v)); };

  // Returning a value commits, and the value passes through to the caller.
  auto ok = Pool().Transaction([&](db::Conn& c) -> base::Result<int> {
    if (auto r = insert(c, "kept"); !r) return std::unexpected(r.error());
    return 7;
  });
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(*ok, 7);

  // The insert succeeds, but the returned error undoes it and comes out with its text unchanged.
  auto failed = Pool().Transaction([&](db::Conn& c) -> base::Result<void> {
    (void)insert(c, "rolled back");
    return base::Fail("NOT_ALLOWED");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed, IsError("NOT_ALLOWED"));

  // The remaining cases share one connection, so each also shows that the transaction before it
  // was properly ended.
  auto conn = Pool().Acquire();
  ASSERT_TRUE(conn.has_value());
  // The exception has to reach the caller after the rollback, leaving the connection outside any
  // transaction.
  EXPECT_THROW((void)conn->Transaction([&](db::Conn& c) -> db::Result<void> {
    (void)insert(c, "thrown away");
    throw std::runtime_error("bug");
  }),
               std::runtime_error);
  EXPECT_FALSE(conn->InTransaction());

  // A failing inner transaction rolls back to its savepoint only.
  auto nested = conn->Transaction([&](db::Conn& c) -> db::Result<void> {
    if (auto r = insert(c, "outer"); !r) return std::unexpected(r.error());
    // A transaction inside another works with a savepoint. The division error puts the whole
    // transaction into the failed state; rolling back to the savepoint lifts it, so "outer" can
    // still be committed.
    auto inner = c.Transaction([&](db::Conn& c2) -> db::Result<void> {
      (void)insert(c2, "inner");
      auto bad = c2.Exec("SELECT 1/0");
      if (!bad) return std::unexpected(bad.error());
      return {};
    });
    EXPECT_FALSE(inner.has_value());
    return {};
  });
  ASSERT_THAT(nested, IsOk());

  // Success claimed after an ignored failed statement must not look committed.
  auto ignored = conn->Transaction([&](db::Conn& c) -> db::Result<void> {
    (void)insert(c, "lost");
    (void)c.Exec("SELECT 1/0");
    return {};
  });
  ASSERT_FALSE(ignored.has_value());
  // PostgreSQL answers COMMIT in a failed transaction with a rollback and raises no error, so the
  // lost work has to be reported here, with the SQLSTATE of a failed transaction.
  EXPECT_EQ(ignored.error().SqlState(), "25P02");

  auto rows = conn->Exec("SELECT v FROM tx_rows ORDER BY v");
  ASSERT_TRUE(rows.has_value());
  std::vector<std::string> seen;
  for (auto row : *rows) seen.push_back(row.Text("v"));
  // The rows of the four undone bodies, "rolled back", "thrown away", "inner" and "lost", have to
  // be absent.
  EXPECT_THAT(seen, ElementsAre("kept", "outer"));
}

TEST_F(DbTest, AcquireWaitsForAFreeConnectionAndTimesOut) {
  // Two connections at most and a short wait, so the timeout below costs a tenth of a second.
  auto pool = Database().OpenPool({.max_open = 2, .max_idle = 1, .acquire_timeout = 100ms});
  ASSERT_THAT(pool, IsOk());
  auto a = pool->Acquire();
  auto b = pool->Acquire();
  ASSERT_TRUE(a.has_value() && b.has_value());

  // a and b hold both connections, so this call waits its 100 ms and then fails without opening a
  // third.
  auto timed_out = pool->Acquire();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_THAT(timed_out, IsErrorMatching(HasSubstr("no connection free")));
  EXPECT_THAT(timed_out, IsErrorCode(base::Code::kUnavailable));
  EXPECT_EQ(pool->Stats().open, 2);

  // The longer limit given here replaces the pool's 100 ms, so the waiter is still waiting when a
  // is released.
  auto waiter = std::async(std::launch::async, [&] { return pool->Acquire(30s); });
  // Read before the connection is moved out of a. The block that follows takes it over and gives
  // it back as the block ends.
  int pid_a = a->BackendPid();
  { auto released = std::move(*a); }
  auto got = waiter.get();
  ASSERT_THAT(got, IsOk());
  // The same pid shows that the waiter got the released connection and not a new one; b is still
  // held throughout.
  EXPECT_EQ(got->BackendPid(), pid_a);
  EXPECT_EQ(pool->Stats().open, 2);
}

TEST_F(DbTest, ReturnedConnectionsStayIdleUpToTheLimit) {
  auto pool = Database().OpenPool();  // 10 open, 5 idle
  ASSERT_TRUE(pool.has_value());
  std::set<int> first_pids;
  {
    // Holding all seven at once forces seven different connections; released one by one, a single
    // connection could serve each round.
    std::vector<db::Conn> held;
    for (int i = 0; i < 7; ++i) {
      auto c = pool->Acquire();
      ASSERT_THAT(c, IsOk());
      first_pids.insert(c->BackendPid());
      held.push_back(std::move(*c));
    }
    EXPECT_EQ(pool->Stats().open, 7);
  }
  // Leaving the block returns all seven. Five stay idle and the two above the limit are closed.
  EXPECT_EQ(pool->Stats().open, 5);
  EXPECT_EQ(pool->Stats().idle, 5);

  // Keeps each connection in use, so the five calls have to take five different idle ones. Each
  // pid has to be among the first seven.
  std::vector<db::Conn> again;
  for (int i = 0; i < 5; ++i) {
    auto c = pool->Acquire();
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(first_pids.contains(c->BackendPid()));
    again.push_back(std::move(*c));
  }
  EXPECT_EQ(pool->Stats().idle, 0);
}

// Waits until the server has finished ending a backend (pg_terminate_backend only signals it).
void TerminateBackend(db::Pool& admin, int pid) {
  auto r = admin.Exec("SELECT pg_terminate_backend($1)", db::Args(pid));
  ASSERT_THAT(r, IsOk());
  for (int i = 0; i < 500; ++i) {
    auto left = admin.Exec("SELECT 1 FROM pg_stat_activity WHERE pid = $1", db::Args(pid));
    ASSERT_TRUE(left.has_value());
    if (left->Empty()) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "backend " << pid << " did not end";
}

// Ends, from the server's side, the connection the pool holds idle; answers its backend's pid.
int EndIdleConnection(db::Pool& pool, db::Pool& admin) {
  int pid = 0;
  {
    auto c = pool.Acquire();
    EXPECT_TRUE(c.has_value());
    if (c) pid = c->BackendPid();
  }
  TerminateBackend(admin, pid);
  return pid;
}

TEST_F(DbTest, BrokenConnectionsAreNeverHandedOutAgain) {
  auto pool = Database().OpenPool({.max_open = 2, .max_idle = 2});
  ASSERT_TRUE(pool.has_value());

  // Killed while idle in the pool.
  const int idle_pid = EndIdleConnection(*pool, Database().Admin());
  {
    auto c = pool->Acquire();
    ASSERT_TRUE(c.has_value());
    // A different pid shows that the pool noticed the dead connection before handing one out.
    EXPECT_NE(c->BackendPid(), idle_pid);
    EXPECT_TRUE(c->Exec("SELECT 1").has_value());
  }

  // Killed while in use: the statement fails as a lost connection and the pool drops it.
  {
    auto c = pool->Acquire();
    ASSERT_TRUE(c.has_value());
    int pid = c->BackendPid();
    // The client learns nothing of this until it next uses the connection, so the following
    // statement is the one that has to report the loss.
    TerminateBackend(Database().Admin(), pid);
    auto r = c->Exec("SELECT 1");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().ConnectionLost()) << r.error().SqlState() << " " << r.error().Text();
    EXPECT_THAT(r, IsErrorCode(base::Code::kUnavailable));
  }

  // Killed inside a transaction: the statement fails as a lost connection, and ending the
  // transaction asks nothing more of the dead session (a rollback sent there leaked its answer).
  {
    auto c = pool->Acquire();
    ASSERT_TRUE(c.has_value());
    const int pid = c->BackendPid();
    auto r = c->Transaction([&](db::Conn& tx) -> db::Result<void> {
      // Runs over the admin pool, since the session being ended cannot watch its own end.
      TerminateBackend(Database().Admin(), pid);
      auto rows = tx.Exec("SELECT 1");
      if (!rows) return std::unexpected(rows.error());
      return {};
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().ConnectionLost()) << r.error().SqlState() << " " << r.error().Text();
  }
  // The connections of the last two blocks were both killed and dropped on return, which leaves
  // none idle. Ping therefore needs a new one.
  EXPECT_EQ(pool->Stats().idle, 0);
  EXPECT_TRUE(db::Ping(*pool).has_value());
}

// How many statements of that name the connection's server session holds prepared.
int PreparedCount(db::Conn& c, std::string_view name) {
  auto rows = c.Exec("SELECT count(*) AS n FROM pg_prepared_statements WHERE name = $1", db::Args(name));
  return rows && !rows->Empty() ? std::stoi((*rows)[0].Text("n")) : -1;
}

// Each connection prepares the statement on its first run and reuses it after: a second
// PREPARE of the name on one session would fail, a missing one on another would too.
TEST_F(DbTest, PreparedStatementsArePreparedOncePerConnection) {
  auto pool = Database().OpenPool({.max_open = 2, .max_idle = 2});
  ASSERT_TRUE(pool.has_value());
  constexpr std::string_view kSql = "SELECT $1::int * 2 AS n";
  for (int round = 0; round < 3; ++round) {
    // Holding both at once makes sure that two connections take part. Later rounds get them back
    // from the idle ones with the statement already prepared.
    auto a = pool->Acquire();
    auto b = pool->Acquire();
    ASSERT_TRUE(a.has_value() && b.has_value());
    for (db::Conn* c : {&*a, &*b}) {
      // The parameter changes with the round, giving 2, 4 and 6, so a result kept from an earlier
      // run would show.
      auto rows = c->ExecPrepared("double", kSql, db::Args(round + 1));
      ASSERT_THAT(rows, IsOk());
      ASSERT_EQ(rows->Size(), 1u);
      EXPECT_EQ((*rows)[0].Text("n"), std::to_string(2 * (round + 1)));
      EXPECT_EQ(PreparedCount(*c, "double"), 1);
    }
  }
  // Through the pool, as a service calls it.
  auto rows = pool->ExecPrepared("double", kSql, db::Args(21));
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ((*rows)[0].Text("n"), "42");

  // A connection the server ended is replaced; the new one prepares the statement anew.
  EndIdleConnection(*pool, Database().Admin());
  auto c = pool->Acquire();
  ASSERT_TRUE(c.has_value());
  EXPECT_THAT(c->ExecPrepared("double", kSql, db::Args(5)), IsOk());
  EXPECT_EQ(PreparedCount(*c, "double"), 1);
  // An empty name is refused. In PostgreSQL it stands for the unnamed statement, which the next
  // unnamed one replaces, so it could not be counted on later.
  EXPECT_THAT(c->ExecPrepared("", kSql, db::Args(5)), IsErrorCode(base::Code::kInternal));
}

// A prepared statement fails as the same text run plainly does, and one failed run leaves it
// usable; inside a transaction it runs in the transaction.
TEST_F(DbTest, PreparedStatementsFailAndRollBackAsPlainOnes) {
  ASSERT_TRUE(Pool().Exec("CREATE TABLE prepared_rows (v int)").has_value());
  struct Case {
    std::string name, sql, text, sqlstate;
  };
  // The two cases fail at different moments: "divide" prepares well and fails when it runs with 0,
  // while "missing" already fails when it is prepared.
  const Case cases[] = {
      {"divide", "SELECT 1 / $1::int AS q", "division by zero", "22012"},
      {"missing", "SELECT no_such_function($1::int)", "function no_such_function(integer) does not exist", "42883"},
  };
  for (const auto& c : cases) {
    auto plain = Pool().Exec(c.sql, db::Args(0));
    auto prepared = Pool().ExecPrepared(c.name, c.sql, db::Args(0));
    ASSERT_FALSE(plain.has_value()) << c.sql;
    ASSERT_FALSE(prepared.has_value()) << c.sql;
    EXPECT_THAT(prepared, IsErrorWith(base::Code::kInternal, c.text)) << c.sql;
    // Compared with the plain run's own text, so preparing may not add wording to the error.
    EXPECT_THAT(prepared, IsError(plain.error().Text())) << c.sql;
    EXPECT_EQ(prepared.error().SqlState(), c.sqlstate) << c.sql;
  }
  // The same name and text with a divisor of 1: the failed run must have left a usable statement
  // behind.
  auto again = Pool().ExecPrepared("divide", "SELECT 1 / $1::int AS q", db::Args(1));
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ((*again)[0].Text("q"), "1");

  auto conn = Pool().Acquire();
  ASSERT_TRUE(conn.has_value());
  constexpr std::string_view kInsert = "INSERT INTO prepared_rows VALUES ($1::int)";
  auto undone = conn->Transaction([&](db::Conn& tx) -> db::Result<void> {
    // The statement's first run, and so its preparation, takes place inside the transaction that
    // is about to be undone.
    if (auto r = tx.ExecPrepared("insert_row", kInsert, db::Args(1)); !r) return std::unexpected(r.error());
    auto seen = tx.Exec("SELECT v FROM prepared_rows");
    EXPECT_TRUE(seen.has_value() && seen->Size() == 1u);
    return db::Fail("undo");
  });
  EXPECT_THAT(undone, IsError("undo"));
  // PostgreSQL keeps prepared statements through a rollback, so the statement is still there
  // although its row is gone. Preparing the name again would fail.
  EXPECT_THAT(conn->ExecPrepared("insert_row", kInsert, db::Args(2)), IsOk());
  auto rows = conn->Exec("SELECT v FROM prepared_rows");
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->Size(), 1u);
  EXPECT_EQ((*rows)[0].Text("v"), "2");
}

TEST_F(DbTest, PasswordsWithAnyCharacterConnect) {
  // Holds characters with a meaning in URLs, and the space, quote and backslash that matter in a
  // quoted connection string.
  auto role = testsupport::ScratchRole::Create(Database().Admin(), "role", "p@ss:w/o%rd 'q' \\x");
  ASSERT_THAT(role, IsOk());

  const auto& env = Database().Env();
  {
    auto pool = db::Pool::Open(env.ConnInfoAs(role->Name(), role->Password(), Database().Name()));
    ASSERT_THAT(pool, IsOk());
    auto who = pool->Exec("SELECT current_user AS u");
    ASSERT_TRUE(who.has_value());
    EXPECT_EQ((*who)[0]["u"], role->Name());
  }
  // Shows that the server really checks the password; if it let anyone in, the success above would
  // say nothing about the escaping. Open itself fails, so it has to connect at once.
  auto wrong = db::Pool::Open(env.ConnInfoAs(role->Name(), role->Password() + "!", Database().Name()));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_THAT(wrong, IsErrorMatching(HasSubstr("password authentication failed")));
}

// A folder of migration files for one test.
class MigrationDir {
 public:
  MigrationDir() : path_(std::filesystem::temp_directory_path() / testsupport::UniqueName("mig")) {
    std::filesystem::create_directories(path_);
  }
  ~MigrationDir() { std::filesystem::remove_all(path_); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(path_ / name) << text; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class MigrateTest : public testsupport::PgSuite {
 protected:
  // Each case starts from a fresh clone of the template.
  void SetUp() override {
    PgSuite::SetUp();
    // The base SetUp may have skipped or failed the test, and a return there does not end this
    // method, so it has to be asked before Database() is used.
    if (IsSkipped() || HasFatalFailure()) return;
    auto created = testsupport::ScratchDatabase::Create(Database().Env(), "migrate");
    ASSERT_THAT(created, IsOk());
    scratch_ = std::move(*created);
    auto pool = scratch_->OpenPool();
    ASSERT_THAT(pool, IsOk());
    pool_ = std::move(*pool);
  }
  void TearDown() override {
    // The connections are closed first, because PostgreSQL by default refuses to drop a database
    // with open sessions. After an early return from SetUp both are empty and the resets do
    // nothing.
    pool_.reset();
    scratch_.reset();
  }

  // Passes each progress line on to the caller's vector, or drops it when none is given. The
  // concurrent runs give none, so they share no vector.
  db::Result<int> Run(std::vector<std::string>* lines = nullptr) {
    return db::Migrate(*pool_, dir_.Path(), [&](std::string_view line) {
      if (lines) lines->emplace_back(line);
    });
  }

  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    auto rows = pool_->Exec(sql);
    // Not fatal: after a failed query the list is empty and the caller's comparison fails as well.
    EXPECT_THAT(rows, IsOk()) << sql;
    if (rows) {
      for (auto row : *rows) out.push_back(row.Text(rows->Columns()[0]));
    }
    return out;
  }

  // The cloned template already records the project's own migrations, so the names are narrowed to
  // those with "_t_", which the tests use. The backslashes make the underscores literal; in LIKE a
  // bare one matches any character.
  std::vector<std::string> Applied() {
    return Column("SELECT name FROM public.schema_migrations WHERE name LIKE '%\\_t\\_%' ORDER BY name");
  }

  MigrationDir dir_;
  std::unique_ptr<testsupport::ScratchDatabase> scratch_;
  std::optional<db::Pool> pool_;
};

TEST_F(MigrateTest, AppliesInNumericOrderOnce) {
  dir_.Write("0001_t_create.sql",
             "CREATE TABLE steps (id serial, step text);\n"
             "INSERT INTO steps (step) VALUES ('create');");
  // In text order "10_" would come before "9_", so this pair shows that the numbers are compared
  // as numbers. The file also holds two statements, and both have to run.
  dir_.Write("9_t_nine.sql",
             "INSERT INTO steps (step) VALUES ('nine'); INSERT INTO steps (step) VALUES ('nine again');");
  dir_.Write("README.txt", "not a migration");
  dir_.Write("10_t_ten.sql", "INSERT INTO steps (step) VALUES ('ten');");

  std::vector<std::string> lines;
  auto first = Run(&lines);
  ASSERT_THAT(first, IsOk());
  // The result is the number of files applied in this run; README.txt is passed over and not
  // counted.
  EXPECT_EQ(*first, 3);
  EXPECT_THAT(lines, ElementsAre("apply 0001_t_create.sql", "apply 9_t_nine.sql", "apply 10_t_ten.sql"));
  // The serial id follows the order of insertion, so this is the order in which the files really
  // ran.
  EXPECT_THAT(Column("SELECT step FROM steps ORDER BY id"), ElementsAre("create", "nine", "nine again", "ten"));

  lines.clear();
  auto second = Run(&lines);
  ASSERT_THAT(second, IsOk());
  // Applied files are remembered in the database, so a second run has nothing to do and reports no
  // lines.
  EXPECT_EQ(*second, 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(Column("SELECT count(*) FROM steps"), std::vector<std::string>{"4"});
}

TEST_F(MigrateTest, FailingFileStopsWithItsNameAndKeepsEarlierFiles) {
  dir_.Write("0001_t_a.sql", "CREATE TABLE a (n int);");
  // Creates the table before it fails. Since b is missing afterwards, a file's statements take
  // effect together or not at all.
  dir_.Write("0002_t_b.sql", "CREATE TABLE b (n int);\nSELECT 1/0;");
  dir_.Write("0003_t_c.sql", "CREATE TABLE c (n int);");

  auto failed = Run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed, IsError("migration 0002_t_b.sql: division by zero"));
  EXPECT_EQ(failed.error().SqlState(), "22012");
  EXPECT_THAT(Applied(), ElementsAre("0001_t_a.sql"));
  // The third file was not run either: the migrator stops at the failure and does not skip past
  // it.
  EXPECT_THAT(Column("SELECT relname::text FROM pg_class WHERE relname IN ('a', 'b', 'c') ORDER BY 1"),
              ElementsAre("a"));

  // A failed file was not recorded as applied, so its text may change. The next run applies it and
  // the third, which makes two.
  dir_.Write("0002_t_b.sql", "CREATE TABLE b (n int);");
  auto fixed = Run();
  ASSERT_THAT(fixed, IsOk());
  EXPECT_EQ(*fixed, 2);
  EXPECT_THAT(Applied(), ElementsAre("0001_t_a.sql", "0002_t_b.sql", "0003_t_c.sql"));
}

TEST_F(MigrateTest, ChangedAppliedFileIsReportedBeforeAnythingRuns) {
  dir_.Write("0001_t_a.sql", "CREATE TABLE a (n int);");
  ASSERT_TRUE(Run().has_value());
  // The name stays and the text changes, which the migrator has to notice by comparing contents.
  dir_.Write("0001_t_a.sql", "CREATE TABLE a (n bigint);");
  dir_.Write("0002_t_b.sql", "CREATE TABLE b (n int);");
  auto r = Run();
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r, IsErrorMatching(HasSubstr("0001_t_a.sql was changed after it was applied")));
  // The second file was new and valid, yet it was not applied, so the comparison comes before the
  // first statement runs.
  EXPECT_THAT(Applied(), ElementsAre("0001_t_a.sql"));
}

TEST_F(MigrateTest, BadFolderContentsAreErrors) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  };
  // A file ending in .sql has to carry a number and a name, unlike README.txt above. The last pair
  // shares the number 1, since leading zeros do not count, and would have no defined order.
  const Case cases[] = {
      {{"init.sql"}, "init.sql is not named NNNN_<name>.sql"},
      {{"0001_.sql"}, "0001_.sql is not named"},
      {{"0001_t_a.sql", "1_t_b.sql"}, "share a number"},
  };
  for (const auto& c : cases) {
    // A folder for each case, so the bad names of one do not show up in the next.
    MigrationDir dir;
    for (const auto& name : c.names) dir.Write(name, "SELECT 1;");
    auto r = db::Migrate(*pool_, dir.Path());
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r, IsErrorMatching(HasSubstr(c.want)));
  }
  // A missing folder is an error and does not count as one without migrations.
  auto missing = db::Migrate(*pool_, dir_.Path() / "absent");
  EXPECT_FALSE(missing.has_value());
}

TEST_F(MigrateTest, ConcurrentRunsApplyEachFileOnce) {
  dir_.Write("0001_t_a.sql", "CREATE TABLE once (n int);");
  dir_.Write("0002_t_b.sql", "INSERT INTO once VALUES (1);");
  // Both runs start on the same empty record and each takes its own connection from the pool.
  // Without a lock between them, both could try to create the table.
  auto a = std::async(std::launch::async, [&] { return Run(); });
  auto b = std::async(std::launch::async, [&] { return Run(); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_THAT(ra, IsOk());
  ASSERT_THAT(rb, IsOk());
  // Either run may apply both files, or each may apply one; what matters is that together they
  // make two.
  EXPECT_EQ(*ra + *rb, 2);
  EXPECT_EQ(Column("SELECT count(*) FROM once"), std::vector<std::string>{"1"});
}

TEST_F(MigrateTest, TemplateHoldsTheProjectMigrations) {
  // The test needs the source tree to read the project's migrations, and the environment has to
  // say where it is.
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  auto r = db::Migrate(*pool_, std::filesystem::path(source) / "db" / "migrations");
  ASSERT_THAT(r, IsOk());
  // The scratch database is a clone of the template, so a count above 0 means that migrations were
  // added after the template was built.
  EXPECT_EQ(*r, 0) << "the template database is behind db/migrations";
  EXPECT_EQ(Column("SELECT extname::text FROM pg_extension WHERE extname IN ('ltree', 'pgcrypto') ORDER BY 1"),
            (std::vector<std::string>{"ltree", "pgcrypto"}));
}

}  // namespace
