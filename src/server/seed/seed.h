// The seed of a fresh installation: one organisation with its head subdivision and password
// policy (accounts lock after failed sign-ins), an administrator, the application key that
// sign-in checks, and the approval task templates whose assigned notice is the decision mail.
// Idempotent: what exists is left as it is, so running it on every start changes nothing
// after the first. A type made later joins its kind's approval task template as it is made
// (a trigger of the seed's migrations); one the template misses joins on the next run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/db/db.h"

namespace server::seed {

inline constexpr const char* kAdminLoginVariable = "TOLM_ADMIN_LOGIN";
inline constexpr const char* kAdminPasswordVariable = "TOLM_ADMIN_PASSWORD";
inline constexpr const char* kBridgeTokenVariable = "TOLM_BRIDGE_TOKEN";
inline constexpr std::string_view kDefaultAdminLogin = "admin";
// The first organisation's lock-out: this many failed sign-ins in a row lock an account
// for this long (an interval of the database).
inline constexpr int kLockAfterFailures = 5;
inline constexpr std::string_view kLockInterval = "30 minutes";

// The mail of an approval stage's task: its two decision links, signed for the recipient.
inline constexpr std::string_view kApprovalMail = "mail/tasks/approval_assigned.html";
inline constexpr std::string_view kApprovalEvent = "approval_new_step";
// A stage was decided; its task closes on it only when the stage is the task's own.
inline constexpr std::string_view kStageDecided = "approval_finished_step";
inline constexpr std::string_view kOwnStage = "cnd_obj_evnt_appr__eq_task_appr";

// The document kinds whose approval stages set a task, and the task template's title.
struct ApprovalKind {
  std::string_view object;
  std::string_view title;
};
std::span<const ApprovalKind> ApprovalKinds();

struct Options {
  std::string app_key;  // registered for sign-in; empty: none registered
  std::string organization_name = "Организация";
  std::string admin_login;     // empty: "admin"
  std::string admin_password;  // empty: a generated one, reported once
  // Where okpd2.csv and okved2.csv lie, loaded into empty classifiers; empty: not loaded.
  std::string classifiers_dir;
  // The head subdivision's integration bridge token when it has none yet; empty: left as it is.
  std::string bridge_token;
};

// Options with the administrator's login and password from TOLM_ADMIN_LOGIN and
// TOLM_ADMIN_PASSWORD and the head subdivision's bridge token from TOLM_BRIDGE_TOKEN (any may be unset).
Options FromEnvironment(std::string app_key);

struct Report {
  std::uint64_t organization_id = 0;
  std::uint64_t head_subdivision_id = 0;
  std::uint64_t admin_user_id = 0;
  std::string admin_login;
  bool organization_created = false;
  bool admin_created = false;
  // Approval task templates made by this run (one a kind the organisation had none of).
  int approval_templates_created = 0;
  // Set only when the administrator was created with a generated password: print it once.
  std::string generated_password;
};

// Runs in one transaction under an advisory lock, so two starts at once seed once.
base::Result<Report> Run(db::Pool& pool, const Options& options);

// The organisation's approval task template of each kind, made once, covering every live type
// of its kind (types made since the last run join it); answers how many templates it made.
base::Result<int> ApprovalTemplates(db::Conn& conn, std::uint64_t organization_id);
base::Result<int> ApprovalTemplates(db::Pool& pool, std::uint64_t organization_id);

}  // namespace server::seed
