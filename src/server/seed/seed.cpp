#include "server/seed/seed.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "components/okei/okei.h"
#include "components/okpd2/okpd2.h"
#include "lib/random/random.h"
#include "services/subdivisions/types.h"

namespace server::seed {

namespace {

constexpr std::size_t kGeneratedPasswordLength = 20;

std::uint64_t ToUint(std::string_view text) {
  std::uint64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

base::Result<> Fail(const db::Error& e) { return base::Fail(e.Text()); }

base::Result<Report> Seed(db::Conn& conn, const Options& options) {
  Report report;
  if (auto locked = conn.Exec("SELECT pg_advisory_xact_lock(hashtext('tolm seed'))"); !locked)
    return std::unexpected(Fail(locked.error()).error());
  if (auto units = components::okei::SeedUnits(conn); !units) return std::unexpected(units.error());
  for (auto schema : {components::okpd2::Schema::kOKPD2, components::okpd2::Schema::kOKVED2}) {
    if (options.classifiers_dir.empty()) break;
    if (auto shipped = components::okpd2::SeedShipped(conn, schema, options.classifiers_dir); !shipped)
      return std::unexpected(shipped.error());
  }
  if (!options.app_key.empty()) {
    if (auto added = conn.Exec("SELECT auth.add_app_key($1)", db::Args(options.app_key)); !added)
      return std::unexpected(Fail(added.error()).error());
  }

  auto head = conn.Exec(
      "SELECT organization_id, subdivision_id FROM subdivisions.subdivisions"
      " WHERE is_head AND NOT is_deleted ORDER BY subdivision_id LIMIT 1");
  if (!head) return std::unexpected(Fail(head.error()).error());
  if (head->Empty()) {
    head = conn.Exec(
        "WITH ids AS (SELECT nextval('subdivisions.organization_id_seq') AS o)"
        " INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
        "                                        subdivision_full_name, subdivision_path, is_head)"
        " SELECT o, o, $1, $1, text2ltree(o::text), true FROM ids"
        " RETURNING organization_id, subdivision_id",
        db::Args(options.organization_name));
    if (!head) return std::unexpected(Fail(head.error()).error());
    report.organization_created = true;
  }
  report.organization_id = ToUint((*head)[0].Text("organization_id"));
  report.head_subdivision_id = ToUint((*head)[0].Text("subdivision_id"));
  // A token set by an administrator stays theirs.
  if (!options.bridge_token.empty()) {
    if (options.bridge_token.size() > services::subdivisions::types::kMaxBridgeToken ||
        options.bridge_token.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
      return base::Fail(base::Code::kInvalid, "seed: the bridge token holds a line break or is too long");
    auto token = conn.Exec(
        "UPDATE subdivisions.subdivisions SET bridge_token = $2"
        " WHERE subdivision_id = $1 AND coalesce(bridge_token, '') = ''",
        db::Args(report.head_subdivision_id, options.bridge_token));
    if (!token) return std::unexpected(Fail(token.error()).error());
  }

  // A new organisation starts with accounts that lock after failed sign-ins: the picture
  // code alone slows guessing down but never stops it. Administrators may change it; an
  // existing policy is theirs and stays as it is.
  auto policy =
      report.organization_created
          ? conn.Exec(
                "INSERT INTO password.policy (organization_id, lock_on_errors, max_login_attempts, lock_interval)"
                " VALUES ($1, true, $2, $3::interval) ON CONFLICT (organization_id) DO UPDATE"
                " SET lock_on_errors = EXCLUDED.lock_on_errors, max_login_attempts = EXCLUDED.max_login_attempts,"
                " lock_interval = EXCLUDED.lock_interval",
                db::Args(report.organization_id, kLockAfterFailures, std::string(kLockInterval)))
          : conn.Exec("INSERT INTO password.policy (organization_id) VALUES ($1) ON CONFLICT DO NOTHING",
                      db::Args(report.organization_id));
  if (!policy) return std::unexpected(Fail(policy.error()).error());

  report.admin_login = options.admin_login.empty() ? std::string(kDefaultAdminLogin) : options.admin_login;
  auto admin = conn.Exec(
      "SELECT user_id, user_login FROM passport.users"
      " WHERE organization_id = $1 AND is_admin AND NOT is_deleted ORDER BY user_id LIMIT 1",
      db::Args(report.organization_id));
  if (!admin) return std::unexpected(Fail(admin.error()).error());
  if (!admin->Empty()) {
    report.admin_user_id = ToUint((*admin)[0].Text("user_id"));
    report.admin_login = (*admin)[0].Text("user_login");
    return report;
  }

  std::string password = options.admin_password;
  if (password.empty()) {
    password = ::lib::random::String(kGeneratedPasswordLength);
    report.generated_password = password;
  }
  auto created = conn.Exec(
      "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname,"
      "                            is_admin, email_is_confirmed, password_expiration_date)"
      " VALUES ($1, $2, $3, 'Администратор', '', true, false, now() + interval '1 year')"
      " RETURNING user_id",
      db::Args(report.organization_id, report.head_subdivision_id, report.admin_login));
  if (!created) return std::unexpected(Fail(created.error()).error());
  report.admin_user_id = ToUint((*created)[0].Text("user_id"));
  if (auto set = conn.Exec("SELECT auth.set_password($1, $2, 0)", db::Args(report.admin_user_id, password)); !set)
    return std::unexpected(Fail(set.error()).error());
  report.admin_created = true;
  return report;
}

}  // namespace

Options FromEnvironment(std::string app_key) {
  Options o;
  o.app_key = std::move(app_key);
  if (const char* login = std::getenv(kAdminLoginVariable)) o.admin_login = login;
  if (const char* password = std::getenv(kAdminPasswordVariable)) o.admin_password = password;
  if (const char* token = std::getenv(kBridgeTokenVariable)) o.bridge_token = token;
  return o;
}

base::Result<Report> Run(db::Pool& pool, const Options& options) {
  return pool.Transaction([&](db::Conn& conn) { return Seed(conn, options); });
}

}  // namespace server::seed
