/*
 * Carries out the password methods as SQL and reads the rows back into the answer records. Change,
 * Confirm and ResetPassword go through stored functions, while GetPolicy and UpdatePolicy work on
 * the table password.policy directly. ResetPassword alone opens a transaction, because it has to
 * join a database step with a queue step. InitServer ties it together: it builds the Server and
 * passes it to Serve.
 */
#include "services/password/server.h"

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/serve.h"

namespace services::password {

namespace {

// Shared by Change and Confirm. The names match the Db names in response::Outcome, so a renamed
// column has to change in both places.
constexpr std::string_view kOutcomeColumns = "SELECT is_valid, p_min, p_letters, p_number, p_upper, p_special";

}  // namespace

base::Result<response::Change> Server::Change(const request::Change& r) const {
  db::Pool pool = Db();
  auto rows = pool.Exec(std::string(kOutcomeColumns) + " FROM password.change($1, $2, $3, $4, $5)",
                        db::Args(r.AppKey, r.OrganizationID, r.UserID, r.Password.Old, r.Password.New));
  return lib::sql::One<response::Change>(rows);
}

base::Result<response::Confirm> Server::Confirm(const request::Confirm& r) const {
  db::Pool pool = Db();
  auto rows = pool.Exec(std::string(kOutcomeColumns) + " FROM password.confirm($1, $2, $3)",
                        db::Args(r.AppKey, r.TokenID, r.Password));
  return lib::sql::One<response::Confirm>(rows);
}

base::Result<types::Policy> Server::GetPolicy(const request::GetPolicy& r) const {
  db::Pool pool = Db();
  // Intervals are cast to text because Policy keeps them as strings. The constraints composite
  // becomes JSON text, the form Constraints::Scan parses; without its alias that column would be
  // named after to_json.
  auto rows = pool.Exec(
      "SELECT organization_id, token_lifetime::text AS token_lifetime, lock_on_errors,"
      " lock_interval::text AS lock_interval, max_login_attempts, max_used_passwords,"
      " password_lifetime::text AS password_lifetime, to_json(constraints)::text AS constraints"
      " FROM password.policy WHERE organization_id = $1",
      db::Args(r.OrganizationID));
  return lib::sql::One<types::Policy>(rows);
}

base::Result<lib::rpc::NoResult> Server::UpdatePolicy(const types::Policy& p) const {
  db::Pool pool = Db();
  // The reverse of GetPolicy's casts: NULL::password.constraints only supplies the row type, and
  // json_populate_record fills it by key, so {"min":8,...} sets the field min. An organisation
  // without a row gets none, since this is a plain UPDATE.
  return lib::sql::Done(
      pool.Exec("UPDATE password.policy SET token_lifetime = $1::interval, lock_on_errors = $2,"
                " lock_interval = $3::interval, max_login_attempts = $4, max_used_passwords = $5,"
                " password_lifetime = $6::interval,"
                " constraints = json_populate_record(NULL::password.constraints, $7::json),"
                " changer_id = $8, updated_at = now() WHERE organization_id = $9",
                db::Args(p.TokenLifetime, p.LockOnErrors, p.LockInterval, p.MaxLoginAttempts, p.MaxUsedPasswords,
                         p.PasswordLifetime, p.Constraints.Value(), p.ChangerID, p.OrganizationID)));
}

base::Result<response::ResetPassword> Server::ResetPassword(const request::ResetPassword& r) const {
  // An empty std::function would throw when called, hence the test first. Checking the queue
  // before the transaction means that no token is made when there is nowhere to send it.
  auto queue = mail_.queue ? mail_.queue() : nullptr;
  if (!queue) return base::Fail("sendmail queue is not configured");
  db::Pool pool = Db();
  auto done = pool.Transaction([&](db::Conn& conn) -> base::Result<response::ResetPassword> {
    // btrim removes the joining space when one part of the name is empty: 'A' and '' give 'A', and
    // two empty parts give '', which ResetMail greets without a name.
    auto rows = conn.Exec(
        "SELECT token_id, user_email, user_login, btrim(user_firstname || ' ' || user_middlename) AS name,"
        " to_char(expires_at AT TIME ZONE 'UTC', 'DD.MM.YYYY HH24:MI') AS expires_at"
        " FROM password.reset_password(organization_id => $1, subdivision_id => $2, user_id => $3,"
        " changer_id => $4)",
        db::Args(r.OrganizationID, r.SubdivisionID, r.UserID, r.ChangerID));
    auto row = lib::sql::One(rows);
    if (!row) return std::unexpected(lib::sql::Error(row.error()));
    // Filled by position in the order of ResetLetter, which differs from the SELECT's; all five
    // are strings, so a mix-up would compile.
    ResetLetter letter{row->Text("user_email"), row->Text("user_login"), row->Text("name"), row->Text("token_id"),
                       row->Text("expires_at")};
    MailMessage mail = ResetMail(letter, mail_.public_url);
    // Logs the address and subject but not the body, which contains the token.
    logger::Stdout("Put message to a queue [" + letter.email + "] " + mail.Subject);
    // The token is kept only when its mail is on the queue.
    if (auto put = queue->Put(record::MarshalString(mail)); !put) return std::unexpected(put.error());
    return response::ResetPassword{.Email = letter.email};
  });
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return *done;
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::Change>(*this, &Server::Change),
      Bind<api::Confirm>(*this, &Server::Confirm),
      Bind<api::GetPolicy>(*this, &Server::GetPolicy),
      Bind<api::ResetPassword>(*this, &Server::ResetPassword),
      Bind<api::UpdatePolicy>(*this, &Server::UpdatePolicy),
  };
}

void InitServer(db::Pool pool, ResetMailOptions mail, lib::rpc::Listener& listener,
                const lib::rpc::server::Options& options) {
  // The bindings refer to this local object, so it has to outlive the serving; it does, as Serve
  // runs inside this scope.
  Server service(std::move(pool), std::move(mail));
  Serve(service, listener, options);
}

}  // namespace services::password
