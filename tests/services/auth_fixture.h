// The auth service on a free loopback port over a scratch database and the shared test
// Redis, the web layer's client on it, and a small organisation to sign in to:
//
//   head (1, no type) ── dept (2, typed) ── team (3, typed)
//                     └─ other (4, typed)
//
// Users: "admin" (administrator in head), "clerk" (in dept: own role + two groups),
// "plain" (in team: no roles, no groups), "outsider" (in other).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/redis2/redis2.h"
#include "support/matchers.h"
#include "services/auth/client.h"
#include "services/auth/server.h"
#include "support/pg.h"
#include "support/redis.h"
#include "support/service.h"

namespace authtest {

// MakeOrganisation registers this key in the database and SetUpTestSuite hands the same one to the
// client.
inline constexpr std::string_view kAppKey = "k3y0app1";
inline constexpr std::string_view kCookieKey = "cookiek";
inline constexpr std::string_view kPassword = "correct horse";

// Ids of the rows MakeOrganisation inserts; a 0 means that the insert gave no id.
struct Org {
  std::uint64_t org = 0, head = 0, dept = 0, team = 0, other = 0;
  std::uint64_t admin = 0, clerk = 0, plain = 0, outsider = 0;
};

// Database, Redis, service and client are built once per suite and shared by its tests through the
// static accessors at the end. Data that one test changes is therefore still changed for the next.
class AuthSuite : public testsupport::PgSuite {
 protected:
  // Builds from the bottom up: database, Redis, organisation, service, client. A missing piece
  // ends the set-up quietly and leaves the later accessors null; SetUp reports that for each test.
  static void SetUpTestSuite() {
    PgSuite::SetUpTestSuite();
    if (!testsupport::PgEnv::Read()) return;
    auto options = testsupport::SharedRedis();
    if (!options) return;
    auto client = lib::redis2::RedisClient::NewClient(*options);
    if (!client) return;
    Redis() = *client;
    // A second, raw connection pool to the same Redis, for commands a test sends itself, such as
    // the one in Ttl.
    RawRedis() = std::make_unique<lib::redis2::Pool>(*options);
    Organisation() = MakeOrganisation(Pool());

    Services() = std::make_unique<testsupport::Loopback>();
    auto started = Services()->Serve("auth", [](lib::rpc::Listener& l) {
      // The service gets a callback that reads Redis() when it is called, and a reference to the
      // suite's pool, so both must outlive it.
      services::auth::InitServer(Pool(), [] { return std::shared_ptr<lib::redis2::Client>(Redis()); }, l, {});
    });
    if (!started) return;
    auto c = services::auth::Client::New(std::string(kAppKey), std::string(kCookieKey), Services()->Rpc("auth"));
    if (c) Client() = *c;
  }

  // Runs against the order of construction: the client goes before the service it calls, and the
  // service before the Redis client and the database pool it uses.
  static void TearDownTestSuite() {
    Client().reset();
    Services().reset();
    RawRedis().reset();
    Redis().reset();
    PgSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PgSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A null client means that set-up stopped at Redis or before it. The test is skipped only
    // where running without backing stores is allowed; otherwise it fails, so a missing server
    // cannot pass unnoticed.
    if (Redis() == nullptr) {
      if (testsupport::AllowNoDb()) GTEST_SKIP() << "no test Redis";
      FAIL() << testsupport::kNoRedisMessage;
    }
    ASSERT_TRUE(Client()) << "auth client";
  }

  // Inserts follow their dependencies: type, units from the head down, roles, groups, and last the
  // users that refer to them by id.
  static Org MakeOrganisation(db::Pool& pool) {
    Org o;
    // Runs a statement and returns the first column of its first row as a number. A failed
    // statement is recorded as a test failure and yields 0; an empty result or a null yields 0
    // without one. Any other value must start with digits, or std::stoull throws.
    auto one = [&](std::string_view sql, const db::Params& p = {}) -> std::uint64_t {
      auto rows = pool.Exec(sql, p);
      EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Text());
      if (!rows || rows->Empty() || (*rows)[0].Size() == 0) return 0;
      return std::stoull(std::string((*rows)[0][0].value_or("0")));
    };
    one("SELECT auth.add_app_key($1)::text", db::Args(kAppKey));
    // The id comes from the sequence, so each suite that calls this gets an organisation of its
    // own.
    o.org = one("SELECT nextval('subdivisions.organization_id_seq')");
    auto type =
        one("INSERT INTO subdivisions.types (organization_id, type_name, subdivision_type) "
            "VALUES ($1, 'Отдел', 'structural_subdivision') RETURNING type_id",
            db::Args(o.org));
    // Adds one unit and returns its id. The path is the parent's path plus the new id: with head
    // 5, dept 12 and team 13 the paths are "5", "5.12" and "5.12.13". An untyped unit is written
    // as the head, with a null type.
    auto unit = [&](std::string_view name, std::uint64_t parent, bool typed) {
      // The head carries the organisation's id.
      auto id = parent == 0
                    ? o.org
                    : one("SELECT nextval(pg_get_serial_sequence('subdivisions.subdivisions', 'subdivision_id'))");
      std::string path = std::to_string(id);
      if (parent != 0) {
        // The path is read back from the parent's row, so a parent has to be inserted before its
        // children.
        auto rows = pool.Exec("SELECT subdivision_path::text FROM subdivisions.subdivisions WHERE subdivision_id = $1",
                              db::Args(parent));
        path = std::string((*rows)[0][0].value()) + "." + path;
      }
      one("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_type_id, "
          "subdivision_name, subdivision_path, parent_id, is_head) VALUES ($1, $2, $3, $4, $5::ltree, $6, $7) "
          "RETURNING subdivision_id",
          db::Args(id, o.org, typed ? std::optional<std::uint64_t>(type) : std::nullopt, name, path, parent, !typed));
      return id;
    };
    o.head = unit("Головная", 0, false);
    o.dept = unit("Отдел закупок", o.head, true);
    o.team = unit("Группа", o.dept, true);
    o.other = unit("Склад", o.head, true);

    auto role = [&](std::uint64_t org, std::string_view rights) {
      return one(
          "INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES ($1, 'r', $2::bigint[]) "
          "RETURNING role_id",
          db::Args(org, rights));
    };
    // Right 7000 is in both r1 and r2, so "clerk" reaches it through two groups and a merged list
    // can be checked for repeats.
    auto own = role(o.org, "{5000,5001}");
    auto r1 = role(o.org, "{7000,7006}");
    auto r2 = role(o.org, "{7000,7011}");
    auto foreign = role(o.org + 1000, "{9000,9001}");  // another organisation's role
    auto group = [&](std::string roles) {
      return one(
          "INSERT INTO rights.groups (organization_id, group_name, group_roles) VALUES ($1, 'g', $2::bigint[]) "
          "RETURNING group_id",
          db::Args(o.org, roles));
    };
    auto g1 = group("{" + std::to_string(r1) + "}");
    // This group mixes a role of the organisation with one of another, so a test can see whether
    // 9000 and 9001 leak into the rights of "clerk".
    auto g2 = group("{" + std::to_string(r2) + "," + std::to_string(foreign) + "}");

    // Roles and groups are passed as array literals such as "{3,4}" and cast in SQL; "{}" stands
    // for none.
    auto user = [&](std::string_view login, std::uint64_t unit, bool admin, std::string roles, std::string groups) {
      auto id =
          one("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, "
              "user_firstname, user_lastname, is_admin, user_roles, user_groups, timezone_id) "
              "VALUES ($1, $2, $3, $3 || '@example.org', 'Имя', 'Фамилия', $4, $5::bigint[], $6::bigint[], 3) "
              "RETURNING user_id",
              db::Args(o.org, unit, login, admin, roles, groups));
      // The password is set by id, so the user row has to exist first.
      one("SELECT auth.set_password($1, $2, 0)::text", db::Args(id, kPassword));
      return id;
    };
    o.admin = user("admin", o.head, true, "{}", "{}");
    o.clerk = user("clerk", o.dept, false, "{" + std::to_string(own) + "}",
                   "{" + std::to_string(g1) + "," + std::to_string(g2) + "}");
    o.plain = user("plain", o.team, false, "{}", "{}");
    o.outsider = user("outsider", o.other, false, "{}", "{}");
    return o;
  }

  // Signs in through the client; the cookie header a browser would send next, or "".
  static std::string SignIn(std::string_view login, std::string_view password = kPassword,
                            std::string_view ip = "192.0.2.10", std::string_view code = "") {
    http::Response w;
    auto answer = Client()->Login(login, password, ip, code, w);
    // An answer marked Untrusted counts as not signed in, just like a failed call, so "" covers
    // both.
    if (!answer || answer->Untrusted) return "";
    return CookieHeader(w);
  }

  // "uid=...; sid=..." from the Set-Cookie headers of a response.
  static std::string CookieHeader(const http::Response& w) {
    std::string out;
    for (const auto& [name, value] : w.Header().All()) {
      if (name != "Set-Cookie") continue;
      if (!out.empty()) out += "; ";
      // Keeps the name=value part and drops attributes such as Path or HttpOnly; a header without
      // a semicolon is taken whole.
      out += value.substr(0, value.find(';'));
    }
    return out;
  }

  // Builds a request as a server would have parsed it: "/a?b=1" becomes path "/a" and raw query
  // "b=1". Empty cookies add no header at all, which differs from sending an empty one.
  static http::Request WithCookies(std::string cookies, std::string method = "GET", std::string target = "/") {
    http::Request r;
    r.method = std::move(method);
    r.target = target;
    r.path = target.substr(0, target.find('?'));
    if (target.find('?') != std::string::npos) r.raw_query = target.substr(target.find('?') + 1);
    if (!cookies.empty()) r.header.Add("Cookie", cookies);
    r.remote_addr = "127.0.0.1:40000";
    return r;
  }

  // Cuts the value of the uid cookie out of a header made by CookieHeader: "uid=abc; sid=x" gives
  // "abc". The text must contain "uid=", so check that the sign-in succeeded before calling this.
  static std::string SessionOf(const std::string& cookies) {
    auto start = cookies.find("uid=") + 4;
    return cookies.substr(start, cookies.find(';', start) - start);
  }

  static long long Ttl(const std::string& key) {
    auto r = RawRedis()->Do({"TTL", key});
    // Redis itself answers -1 for a key without expiry and -2 for a missing key; -100 keeps a
    // failed command apart from both.
    return r ? r->integer : -100;
  }

  // The accessors hold function-local statics, created on first use, and return references so that
  // set-up can fill them and tear-down can reset them.
  static std::shared_ptr<lib::redis2::RedisClient>& Redis() {
    static std::shared_ptr<lib::redis2::RedisClient> r;
    return r;
  }
  static std::unique_ptr<lib::redis2::Pool>& RawRedis() {
    static std::unique_ptr<lib::redis2::Pool> r;
    return r;
  }
  static Org& Organisation() {
    static Org o;
    return o;
  }
  // The auth service and any a derived suite adds; one locator names them all.
  static std::unique_ptr<testsupport::Loopback>& Services() {
    static std::unique_ptr<testsupport::Loopback> s;
    return s;
  }
  static std::shared_ptr<const services::auth::Client>& Client() {
    static std::shared_ptr<const services::auth::Client> c;
    return c;
  }
};

}  // namespace authtest
