/*
 * Brings a database to a usable starting state and can be run again over one already seeded. Run
 * opens one transaction and Seed works through it in a fixed order: lock, reference data,
 * application key, head subdivision, password policy, approval templates, administrator. The
 * organisation id found or made midway feeds the steps after it, and the Report collects what was
 * found and what was made. The first error ends the sequence and is returned to the caller.
 * ApprovalTemplates is also an entry point of its own, so it takes its own lock for the
 * organisation.
 */
#include "server/seed/seed.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "components/okei/okei.h"
#include "components/okpd2/okpd2.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/random/random.h"
#include "lib/sql/scan.h"
#include "services/subdivisions/types.h"

namespace server::seed {

namespace {

constexpr std::size_t kGeneratedPasswordLength = 20;

// from_chars leaves v untouched when nothing parses or the number overflows, so empty or
// non-numeric text gives 0. It stops at the first non-digit: "12ab" gives 12.
std::uint64_t ToUint(std::string_view text) {
  std::uint64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// Keeps only the text of the database error. The result has no value type, so functions returning
// another Result take .error() out of it and wrap that in std::unexpected.
base::Result<> Fail(const db::Error& e) { return base::Fail(e.Text()); }

// The live types of a document kind in the organisation.
std::string_view TypesQuery(std::string_view object) {
  // Every branch answers a single column called id, whatever the table calls it, because Types
  // reads that name.
  if (object == "demand")
    return "SELECT template_id AS id FROM configurator.demand_templates"
           " WHERE organization_id = $1 AND NOT is_deleted ORDER BY template_id";
  if (object == "contract")
    return "SELECT template_id AS id FROM configurator.contract_templates"
           " WHERE organization_id = $1 AND NOT is_deleted ORDER BY template_id";
  // The kinds gpz_item and procedure both end up here and so cover the same list of ids. A new
  // kind added to ApprovalKinds without its own branch would get procedure templates too.
  return "SELECT id FROM configurator.procedure_templates WHERE organization_id = $1 ORDER BY id";
}

// The template of a stage's task: the stage's participants get it when the stage opens, it
// closes when their own stage is decided (a decision on a parallel stage fires the same event)
// or the approval succeeds, and is cancelled when the approval ends otherwise; its assigned
// notice carries the decision links.
std::string ApprovalMeta(const ApprovalKind& kind, const std::vector<std::uint64_t>& types) {
  namespace tasks2 = components::personal_tasks::tasks2;
  tasks2::TaskMeta m;
  m.Title = std::string(kind.title);
  m.Setter = "ByApproval";
  m.Event = {std::string(kApprovalEvent)};
  // The success event carries the kind, for example approval_finished_success_demand, so a
  // finished contract approval does not match a demand task. The two cancel events below have no
  // such suffix.
  m.EventClose = {std::string(kStageDecided), "approval_finished_success_" + std::string(kind.object)};
  m.EventCancel = {"approval_finished_fail", "approval_withdrawn"};
  // Only the stage event gets a condition. The success event has no entry here and closes the task
  // without one.
  m.ConditionsClose[std::string(kStageDecided)] = {{.Alias = std::string(kOwnStage)}};
  m.Unique = {{"if_exists", "CREATE"}, {"if_closed", "CREATE"}, {"if_canceled", "CREATE"}};
  m.Assignees.Rule = "user";
  m.AssigneesRestrict.Rule = "user";
  m.ManualClose = true;
  m.TaskObject = std::string(kind.object);
  // May be empty when the organisation has no types of this kind yet; the template is still made,
  // and ApprovalTemplates adds ids to this list on later runs.
  m.TaskObjectID = types;
  m.DefaultTitle = "Согласовать";
  m.DefaultDescription = "Примите решение по этапу согласования.";
  m.DaysToComplete = 2;
  m.Workdays = true;
  m.MailTemplateAssigned = std::string(kApprovalMail);
  m.MailTemplateUnassigned = "mail/tasks/unassigned.html";
  m.MailTemplateClosed = "mail/tasks/closed.html";
  m.MailTemplateCanceled = "mail/tasks/canceled.html";
  m.MailTemplateReopen = "mail/tasks/reopened.html";
  m.MailTemplateFeedAdded = "mail/tasks/feed_added.html";
  return m.ToString();
}

// Gives the ids in ascending order, as the query sorts them. No types is an empty vector and not
// an error.
base::Result<std::vector<std::uint64_t>> Types(db::Conn& conn, std::string_view object, std::uint64_t organization) {
  auto rows = conn.Exec(std::string(TypesQuery(object)), db::Args(organization));
  if (!rows) return std::unexpected(Fail(rows.error()).error());
  std::vector<std::uint64_t> out;
  for (const db::Row& row : *rows) out.push_back(ToUint(row.Text("id")));
  return out;
}

base::Result<Report> Seed(db::Conn& conn, const Options& options) {
  Report report;
  // Taken before anything is read, because the steps below look for a row and insert it when
  // missing. A second start waits here until the first transaction ends and then finds its rows.
  // PostgreSQL releases the lock by itself on commit or rollback.
  if (auto locked = conn.Exec("SELECT pg_advisory_xact_lock(hashtext('tolm seed'))"); !locked)
    return std::unexpected(Fail(locked.error()).error());
  if (auto units = components::okei::SeedUnits(conn); !units) return std::unexpected(units.error());
  for (auto schema : {components::okpd2::Schema::kOKPD2, components::okpd2::Schema::kOKVED2}) {
    // With no folder given the loop ends on its first pass, so neither classifier is loaded and
    // the seed goes on.
    if (options.classifiers_dir.empty()) break;
    if (auto shipped = components::okpd2::SeedShipped(conn, schema, options.classifiers_dir); !shipped)
      return std::unexpected(shipped.error());
  }
  if (!options.app_key.empty()) {
    if (auto added = conn.Exec("SELECT auth.add_app_key($1)", db::Args(options.app_key)); !added)
      return std::unexpected(Fail(added.error()).error());
  }

  // The order makes the choice repeatable: with live heads 4 and 9 every run works on 4. The other
  // organisations are not touched by this run.
  auto head = conn.Exec(
      "SELECT organization_id, subdivision_id FROM subdivisions.subdivisions"
      " WHERE is_head AND NOT is_deleted ORDER BY subdivision_id LIMIT 1");
  if (!head) return std::unexpected(Fail(head.error()).error());
  if (head->Empty()) {
    // The sequence is read once in the WITH, so one number serves as both ids and as the path: a
    // next value of 7 gives organisation 7, subdivision 7 and path 7. RETURNING names the same
    // columns as the lookup above, so the code below reads either result alike.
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
    // Checked before the update, so a malformed token fails the whole run even when the
    // subdivision already has one. The explicit length 3 is needed because the set begins with a
    // NUL, which would otherwise end the literal at once.
    if (options.bridge_token.size() > services::subdivisions::types::kMaxBridgeToken ||
        options.bridge_token.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
      return base::Fail(base::Code::kInvalid, "seed: the bridge token holds a line break or is too long");
    // NULL and the empty string both count as no token. When one is already stored the update
    // matches no row, which is not an error, so a changed setting does not replace it on a later
    // run.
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
  // Either statement leaves the organisation with a policy row. For a new organisation a row
  // already there is overwritten with 5 failures and 30 minutes; for an existing one only a
  // missing row is added, with the column defaults.
  if (!policy) return std::unexpected(Fail(policy.error()).error());

  // Must stay ahead of the administrator lookup, which returns early when one exists. Placed after
  // it, later runs would no longer add missing templates or join new types.
  auto templates = ApprovalTemplates(conn, report.organization_id);
  if (!templates) return std::unexpected(templates.error());
  report.approval_templates_created = *templates;

  report.admin_login = options.admin_login.empty() ? std::string(kDefaultAdminLogin) : options.admin_login;
  auto admin = conn.Exec(
      "SELECT user_id, user_login FROM passport.users"
      " WHERE organization_id = $1 AND is_admin AND NOT is_deleted ORDER BY user_id LIMIT 1",
      db::Args(report.organization_id));
  if (!admin) return std::unexpected(Fail(admin.error()).error());
  // With an administrator present the configured login and password are ignored: the report names
  // the stored login, and admin_created and generated_password keep their empty defaults.
  if (!admin->Empty()) {
    report.admin_user_id = ToUint((*admin)[0].Text("user_id"));
    report.admin_login = (*admin)[0].Text("user_login");
    return report;
  }

  std::string password = options.admin_password;
  // Only a generated password is copied to the report, so a configured one is not handed back for
  // printing.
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
  // The user row comes first because the password is set by its id. Both are in one transaction,
  // so an error here reaches Run before admin_created is set.
  if (auto set = conn.Exec("SELECT auth.set_password($1, $2, 0)", db::Args(report.admin_user_id, password)); !set)
    return std::unexpected(Fail(set.error()).error());
  report.admin_created = true;
  return report;
}

}  // namespace

// The array is static, so the span stays valid after the return. The object string is also the key
// in seed.approval_task_templates: renaming one makes the next run find no known template and
// create another.
std::span<const ApprovalKind> ApprovalKinds() {
  static constexpr ApprovalKind kKinds[] = {
      {"demand", "Согласование потребности"},
      {"gpz_item", "Согласование позиции плана"},
      {"procedure", "Согласование процедуры"},
      {"contract", "Согласование договора"},
  };
  return kKinds;
}

// Needs an open transaction: the lock is tied to it and would otherwise end with its own
// statement, leaving the lookups and inserts below unguarded.
base::Result<int> ApprovalTemplates(db::Conn& conn, std::uint64_t organization_id) {
  // The remainder fits the id into the signed 32-bit second key: 2147483650 becomes 3.
  // Organisations sharing a remainder only wait for each other. PostgreSQL keeps two-key locks
  // apart from single-key ones, so this does not clash with the lock of Seed.
  if (auto locked = conn.Exec("SELECT pg_advisory_xact_lock(hashtext('tolm seed approval templates'), $1::int)",
                              db::Args(static_cast<std::int32_t>(organization_id % 2147483647)));
      !locked)
    return std::unexpected(Fail(locked.error()).error());
  int created = 0;
  for (const ApprovalKind& kind : ApprovalKinds()) {
    auto types = Types(conn, kind.object, organization_id);
    if (!types) return std::unexpected(types.error());
    // The join makes a remembered template count only while its task template still exists in the
    // same organisation. If that was removed, the kind is treated as new.
    auto known = conn.Exec(
        "SELECT S.template_id FROM seed.approval_task_templates S JOIN configurator.task_templates T"
        " ON T.id = S.template_id AND T.organization_id = S.organization_id"
        " WHERE S.organization_id = $1 AND S.object = $2",
        db::Args(organization_id, std::string(kind.object)));
    if (!known) return std::unexpected(Fail(known.error()).error());
    // Stored ["5", "x", 8] with types 8 and 11 becomes [5, 8, 11]: non-numbers are dropped,
    // duplicates merge in the UNION, and the 18-digit limit keeps the bigint cast from
    // overflowing. A value that is not an array counts as empty. The WHERE skips the write when
    // all types are already listed.
    if (!known->Empty()) {
      // Types made since join the template; ids already listed stay, an administrator's too.
      auto joined = conn.Exec(
          "UPDATE configurator.task_templates T SET meta_info = jsonb_set(T.meta_info, '{task_object_id}',"
          " (SELECT coalesce(jsonb_agg(v ORDER BY v), '[]') FROM ("
          "   SELECT e::bigint AS v FROM jsonb_array_elements_text(CASE jsonb_typeof(T.meta_info -> 'task_object_id')"
          "     WHEN 'array' THEN T.meta_info -> 'task_object_id' ELSE '[]' END) e WHERE e ~ '^[0-9]{1,18}$'"
          "   UNION SELECT unnest($2::bigint[])) ids))"
          " WHERE T.id = $1 AND NOT coalesce(T.meta_info -> 'task_object_id' @> to_jsonb($2::bigint[]), false)",
          db::Args(ToUint((*known)[0].Text("template_id")), lib::sql::Ids(*types)));
      if (!joined) return std::unexpected(Fail(joined.error()).error());
      continue;
    }
    auto made = conn.Exec(
        "INSERT INTO configurator.task_templates (organization_id, title, event, meta_info)"
        " VALUES ($1, $2, ARRAY[$3::text], $4::jsonb) RETURNING id",
        db::Args(organization_id, std::string(kind.title), std::string(kApprovalEvent), ApprovalMeta(kind, *types)));
    if (!made) return std::unexpected(Fail(made.error()).error());
    // The conflict branch serves a record whose task template is gone: it is pointed at the new
    // one instead of breaking the unique key.
    auto noted = conn.Exec(
        "INSERT INTO seed.approval_task_templates (organization_id, object, template_id) VALUES ($1, $2, $3)"
        " ON CONFLICT (organization_id, object) DO UPDATE SET template_id = EXCLUDED.template_id",
        db::Args(organization_id, std::string(kind.object), ToUint((*made)[0].Text("id"))));
    if (!noted) return std::unexpected(Fail(noted.error()).error());
    ++created;
  }
  return created;
}

// For callers without a transaction of their own; it supplies the one that the lock depends on.
base::Result<int> ApprovalTemplates(db::Pool& pool, std::uint64_t organization_id) {
  return pool.Transaction([&](db::Conn& conn) { return ApprovalTemplates(conn, organization_id); });
}

// A variable that is unset and one set to nothing both end as an empty string, which Seed treats
// as not given. The organisation name keeps its default and classifiers_dir stays empty unless the
// caller fills them in.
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
