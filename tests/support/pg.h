// Test databases on the private PostgreSQL that scripts/test starts: each suite works in a
// database of its own, cloned from the migrated template and dropped afterwards.
//
// Environment: TOLM_TEST_PG_HOST, TOLM_TEST_PG_PORT, TOLM_TEST_PG_USER, TOLM_TEST_PG_PASSWORD (the
// application's role, no superuser: the suites run with its rights and it owns their databases),
// TOLM_TEST_PG_ADMIN_USER, TOLM_TEST_PG_ADMIN_PASSWORD (the superuser, for making databases and
// roles; default the same account), TOLM_TEST_PG_TEMPLATE (default "tolm_template"). Without them
// a test fails, or is skipped when TOLM_ALLOW_NO_DB=1.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/db/conninfo.h"
#include "platform/db/db.h"

namespace testsupport {

struct PgEnv {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string admin_user;
  std::string admin_password;
  std::string template_db;

  static std::optional<PgEnv> Read() {
    auto get = [](const char* name) -> std::optional<std::string> {
      const char* v = std::getenv(name);
      if (v == nullptr || *v == '\0') return std::nullopt;
      return std::string(v);
    };
    auto host = get("TOLM_TEST_PG_HOST");
    auto port = get("TOLM_TEST_PG_PORT");
    auto user = get("TOLM_TEST_PG_USER");
    auto password = get("TOLM_TEST_PG_PASSWORD");
    if (!host || !port || !user || !password) return std::nullopt;
    PgEnv env{.host = *host,
              .port = *port,
              .user = *user,
              .password = *password,
              .admin_user = *user,
              .admin_password = *password,
              .template_db = get("TOLM_TEST_PG_TEMPLATE").value_or("tolm_template")};
    auto admin_user = get("TOLM_TEST_PG_ADMIN_USER");
    auto admin_password = get("TOLM_TEST_PG_ADMIN_PASSWORD");
    if (admin_user && admin_password) {
      env.admin_user = *admin_user;
      env.admin_password = *admin_password;
    }
    return env;
  }

  std::string Address() const {
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  }

  std::string ConnInfo(std::string_view database) const {
    return db::ConnInfo(Address(), user, password, database).value();
  }

  // A connection text for another role on the same server.
  std::string ConnInfoAs(std::string_view role, std::string_view role_password, std::string_view database) const {
    return db::ConnInfo(Address(), role, role_password, database).value();
  }
};

inline bool AllowNoDb() {
  const char* v = std::getenv("TOLM_ALLOW_NO_DB");
  return v != nullptr && std::string_view(v) == "1";
}

inline constexpr std::string_view kNoDbMessage =
    "TOLM_TEST_PG_* is not set: run the tests through scripts/test, or export the variables "
    "from scripts/services env (TOLM_ALLOW_NO_DB=1 skips database tests instead)";

// A unique name: prefix, process id and a random part, within PostgreSQL's 63 bytes.
inline std::string UniqueName(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  std::string out = "t_";
  for (char c : prefix.substr(0, 30)) {
    out += (std::isalnum(static_cast<unsigned char>(c)) != 0)
               ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
               : '_';
  }
  out += "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 1000000);
  return out;
}

// One database cloned from the template, dropped (with its sessions) on destruction.
class ScratchDatabase {
 public:
  static db::Result<std::unique_ptr<ScratchDatabase>> Create(const PgEnv& env, std::string_view label) {
    auto admin =
        db::Pool::Open(env.ConnInfoAs(env.admin_user, env.admin_password, "postgres"), {.max_open = 1, .max_idle = 1});
    if (!admin) return std::unexpected(admin.error());
    std::string name = UniqueName(label);
    // Names cannot be bound; these are ours and quoted as identifiers.
    auto created =
        admin->Exec("CREATE DATABASE \"" + name + "\" TEMPLATE \"" + env.template_db + "\" OWNER \"" + env.user + "\"");
    if (!created) return std::unexpected(created.error());
    return std::unique_ptr<ScratchDatabase>(new ScratchDatabase(env, std::move(*admin), name));
  }

  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  ~ScratchDatabase() {
    auto dropped = admin_.Exec("DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)");
    if (!dropped) ADD_FAILURE() << "dropping " << name_ << ": " << dropped.error().Text();
  }

  const std::string& Name() const { return name_; }
  const PgEnv& Env() const { return env_; }
  std::string ConnInfo() const { return env_.ConnInfo(name_); }
  db::Result<db::Pool> OpenPool(db::PoolOptions options = {}) const { return db::Pool::Open(ConnInfo(), options); }
  // Superuser connection to the "postgres" database, for roles and server state.
  db::Pool& Admin() { return admin_; }

 private:
  ScratchDatabase(PgEnv env, db::Pool admin, std::string name)
      : env_(std::move(env)), admin_(std::move(admin)), name_(std::move(name)) {}

  PgEnv env_;
  db::Pool admin_;
  std::string name_;
};

// A login role whose password may hold any character, dropped on destruction; `admin` is a
// superuser pool (ScratchDatabase::Admin) that outlives the role.
class ScratchRole {
 public:
  static db::Result<ScratchRole> Create(db::Pool& admin, std::string_view label, std::string password) {
    std::string name = UniqueName(label);
    // format() quotes the name and the password, whatever they hold.
    auto ddl = admin.Exec("SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', $1::text, $2::text) AS q",
                          db::Args(name, password));
    if (!ddl) return std::unexpected(ddl.error());
    auto created = admin.Exec((*ddl)[0].Text("q"));
    if (!created) return std::unexpected(created.error());
    return ScratchRole(admin, std::move(name), std::move(password));
  }

  ScratchRole(ScratchRole&& o) noexcept
      : admin_(o.admin_), name_(std::move(o.name_)), password_(std::move(o.password_)) {
    o.name_.clear();
  }
  ScratchRole& operator=(ScratchRole&&) = delete;
  ~ScratchRole() {
    if (name_.empty()) return;
    auto dropped = admin_.Exec("DROP ROLE IF EXISTS \"" + name_ + "\"");
    if (!dropped) ADD_FAILURE() << "dropping role " << name_ << ": " << dropped.error().Text();
  }

  const std::string& Name() const { return name_; }
  const std::string& Password() const { return password_; }

 private:
  ScratchRole(db::Pool& admin, std::string name, std::string password)
      : admin_(admin), name_(std::move(name)), password_(std::move(password)) {}

  db::Pool& admin_;
  std::string name_;
  std::string password_;
};

// Base fixture: one scratch database for the whole suite and a pool on it.
class PgSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto env = PgEnv::Read();
    if (!env) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_suite();
    auto created = ScratchDatabase::Create(*env, info != nullptr ? info->name() : "suite");
    if (!created) {
      SetupError() = created.error().Text();
      return;
    }
    Scratch() = std::move(*created);
    auto pool = Scratch()->OpenPool();
    if (!pool) {
      SetupError() = pool.error().Text();
      return;
    }
    SuitePool() = std::move(*pool);
  }

  static void TearDownTestSuite() {
    SuitePool().reset();
    Scratch().reset();
    SetupError().clear();
  }

  void SetUp() override {
    if (!PgEnv::Read()) {
      if (AllowNoDb()) GTEST_SKIP() << kNoDbMessage;
      FAIL() << kNoDbMessage;
    }
    ASSERT_TRUE(SetupError().empty()) << "test database: " << SetupError();
    ASSERT_TRUE(Scratch() && SuitePool());
  }

  static ScratchDatabase& Database() { return *Scratch(); }
  static db::Pool& Pool() { return *SuitePool(); }

  // A statement that must succeed.
  static void Sql(const std::string& sql, const db::Params& params = {}) {
    auto done = Pool().Exec(sql, params);
    ASSERT_TRUE(done) << sql << ": " << done.error().Text();
  }

  // The first column of the first row as text; "<none>" for no row or an error.
  static std::string Value(const std::string& sql, const db::Params& params = {}) {
    auto rows = Pool().Exec(sql, params);
    if (!rows || rows->Empty()) return "<none>";
    return (*rows)[0].Text((*rows).Columns()[0]);
  }

 private:
  static std::unique_ptr<ScratchDatabase>& Scratch() {
    static std::unique_ptr<ScratchDatabase> scratch;
    return scratch;
  }
  static std::optional<db::Pool>& SuitePool() {
    static std::optional<db::Pool> pool;
    return pool;
  }
  static std::string& SetupError() {
    static std::string error;
    return error;
  }
};

}  // namespace testsupport
