/*
 * Wires the routes of the user pages to their handlers and supplies the checks, choices and
 * answers those handlers share. Routes packs the service clients, the account lookup and the
 * background pool into one constant Pages object, and the bound handlers share ownership of it. A
 * form request goes through Serve, which calls the validators built here before it lets the save
 * callback run. Accounts and MayActOn answer questions of scope straight from the database. The
 * pool's queue is the one piece of state that changes between requests, and its mutex guards it.
 */
#include "controller/configurator/users/users.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "controller/configurator/users/pages.h"
#include "lib/sql/scan.h"
#include "lib/vezede/validator/validator.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::configurator::users {

namespace detail {

// A scrambled zero and a parameter that does not unscramble look the same to the caller, so 0 has
// to be treated as "no id".
std::uint64_t Pages::ID(const diverere::Context& c, std::string_view param) const {
  return ids.DecryptURLUint(c.Request.Param(param)).value_or(0);
}

// Both ids are in the WHERE clause, so an account of another organisation gives the same NOT_FOUND
// as one that does not exist.
base::Result<Account> Accounts::Find(std::uint64_t organization_id, std::uint64_t user_id) const {
  if (!pool_) return base::Fail(base::Code::kUnavailable, "no database");
  db::Pool pool = *pool_;
  return lib::sql::One<Account>(
      pool.Exec("SELECT organization_id, subdivision_id, is_admin, is_blocked, is_deleted FROM passport.users"
                " WHERE organization_id = $1 AND user_id = $2",
                db::Args(organization_id, user_id)));
}

namespace {

// One role or group the rights cover.
struct GrantRow {
  std::string Kind;  // "r" role, "g" group
  std::uint64_t ID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GrantRow;
    // The names here must match the column aliases of the query in Within.
    return record::Describe(TOLM_FIELD(Kind).Db("kind"), TOLM_FIELD(ID).Db("id"));
  }
};

}  // namespace

// Lets the database compare sets: <@ holds when the left array lies wholly inside the right one.
// With rights {1,2,3}, a role of {1,2} is covered and a role of {1,4} is not; a role with an empty
// array is covered by any rights. A group is covered when none of its roles in this organisation
// exceeds the rights, so a group without roles is covered too.
base::Result<Grantable> Accounts::Within(std::uint64_t organization_id,
                                         const std::vector<std::uint64_t>& rights) const {
  if (!pool_) return base::Fail(base::Code::kUnavailable, "no database");
  db::Pool pool = *pool_;
  // The column names of a UNION come from its first SELECT, which is why the second one needs no
  // aliases.
  auto rows = lib::sql::All<GrantRow>(pool.Exec(
      "SELECT 'r' AS kind, R.role_id AS id FROM rights.roles R"
      " WHERE R.organization_id = $1 AND R.role_rights <@ $2::bigint[]"
      " UNION ALL"
      " SELECT 'g', G.group_id FROM rights.groups G WHERE G.organization_id = $1"
      " AND NOT EXISTS (SELECT 1 FROM rights.roles R WHERE R.organization_id = $1 AND R.role_id = ANY (G.group_roles)"
      " AND NOT R.role_rights <@ $2::bigint[])",
      db::Args(organization_id, lib::sql::Ids(rights))));
  if (!rows) return std::unexpected(rows.error());
  Grantable out;
  // The query yields just the kinds "r" and "g", so whatever is not a role is a group.
  for (const auto& r : *rows) (r.Kind == "r" ? out.roles : out.groups).insert(r.ID);
  return out;
}

// The thread starts while worker_ is being initialised and at once uses the mutex, the condition
// and the queue. That works because worker_ is declared last in the class; keep it last when
// adding members.
BackgroundPool::BackgroundPool(std::size_t capacity)
    : capacity_(capacity), worker_([this](const std::stop_token& stop) { Run(stop); }) {}

// The join is done by the destructor of worker_, which runs before those of the other members
// because worker_ is declared last. It can take as long as the jobs still queued.
BackgroundPool::~BackgroundPool() {
  worker_.request_stop();
  ready_.notify_all();
}

// The job that is running has already left the queue and does not count: with a capacity of 64,
// one may run while 64 wait, and the next is refused. A refused job is dropped, so the caller has
// to act on false.
bool BackgroundPool::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    // The size check and the push share one lock, so two callers cannot both take the last place.
    if (jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken worker does not run into a mutex still held
  // here.
  ready_.notify_one();
  return true;
}

void BackgroundPool::Run(const std::stop_token& stop) {
  for (;;) {
    // Declared inside the loop so that whatever a finished job captured is released before the
    // next wait.
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      // The wait returns the predicate's value, also after a stop request. With jobs left it is
      // true and they still run; it is false once a stop was requested and the queue is empty, and
      // that ends the thread.
      if (!ready_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs outside the lock, so Post stays usable meanwhile. An exception leaving a thread
    // function would terminate the process; here it is logged and the worker takes the next job.
    try {
      job();
    } catch (const std::exception& e) {
      logger::Printf("users: background work failed: {}", e.what());
    }
  }
}

// Empty and "0" mean that nothing was chosen, so this check does not make a field required.
bool OneOf::Allowed(std::string_view value) const { return value.empty() || value == "0" || values_.contains(value); }

bool OneOf::IsValid(const lib::vezede::Field& f) const {
  // An empty list has no element to refuse and passes.
  if (auto elements = f.Value.Elements()) {
    for (const auto& e : *elements)
      if (!Allowed(e)) return false;
    return true;
  }
  return Allowed(f.Value.Text());
}

// Copies the values, so the element's options must be filled in before this call. Option values
// are JSON: the number 17 is dumped as 17 and matches the posted text, while a string is taken as
// it is because dump would put quotes around it.
lib::vezede::ValidatorPtr AmongOptions(const lib::jvezede::Element& element) {
  std::set<std::string, std::less<>> values;
  for (const auto& o : element.Options)
    values.insert(o.Value.is_string() ? o.Value.get<std::string>() : o.Value.dump());
  return std::make_shared<const OneOf>(std::move(values));
}

// The whole text must be a number: "12x" stops before its end, "-1" does not parse as unsigned,
// and a value beyond 64 bits reports a range error. Comparison is by number, so "007" matches the
// id 7, whereas OneOf compares text.
bool AmongIDs::Allowed(std::string_view value) const {
  if (value.empty() || value == "0") return true;
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
  return ec == std::errc() && end == value.data() + value.size() && ids_.contains(id);
}

bool AmongIDs::IsValid(const lib::vezede::Field& f) const {
  if (auto elements = f.Value.Elements()) {
    for (const auto& e : *elements)
      if (!Allowed(e)) return false;
    return true;
  }
  return Allowed(f.Value.Text());
}

lib::vezede::ValidatorPtr NotEmpty(bool zero_check) {
  return lib::vezede::NotEmpty(std::string(kEmptyField), zero_check);
}

// The lower bound is 0, so an empty text passes; combine it with NotEmpty where a value is
// required.
lib::vezede::ValidatorPtr AtMost(std::int64_t characters) {
  return std::make_shared<const lib::vezede::validator::LenMinMax>("Не более " + std::to_string(characters), 0,
                                                                   characters);
}

base::Result<std::vector<lib::jvezede::Options>> SubdivisionOptions(const lib::auth::User& user, const Pages& pages) {
  auto units = pages.subdivisions->GetSubdivisionsDown(user.OrganizationID, user.SubdivisionID);
  if (!units) return std::unexpected(units.error());
  std::vector<lib::jvezede::Options> out;
  out.reserve(units->size());
  for (const auto& u : *units) {
    // Levels up to 1 get no indent; level 2 gets 6 "&nbsp;" and level 3 gets 9.
    const std::size_t indent = u.Level <= 1 ? 0 : 3 * static_cast<std::size_t>(u.Level);
    std::string label;
    for (std::size_t i = 0; i < indent; ++i) label += "&nbsp;";
    label += u.Name;
    out.push_back({.Name = std::move(label), .Value = u.SubdivisionID});
  }
  return out;
}

// The cheap answers come first: an administrator passes without a lookup, even on his own rights,
// and the check for oneself needs just the ids. The database is asked for the remaining cases.
base::Result<> MayActOn(const lib::auth::User& user, const Pages& pages, std::uint64_t target, bool own_rights) {
  if (user.IsAdmin) return {};
  if (own_rights && target == user.UserID) return base::Fail(base::Code::kForbidden, "FORBIDDEN");
  auto account = pages.accounts.Find(user.OrganizationID, target);
  if (!account) {
    // An unknown user is left to the service, which refuses him in its own words.
    if (account.error().code() == base::Code::kNotFound) return {};
    // Without an answer from the database the action is not allowed; the caller gets the lookup's
    // error instead of kForbidden.
    return std::unexpected(account.error());
  }
  if (account->IsAdmin) return base::Fail(base::Code::kForbidden, "FORBIDDEN");
  return {};
}

base::Result<std::vector<services::users::response::Option>> UserChoices(const lib::auth::User& user,
                                                                         const Pages& pages, std::string_view what,
                                                                         bool skip_deleted) {
  // One more than the setting tells a cut list from a full one.
  auto users = pages.users->GetElementOptions(user.OrganizationID, pages.options_limit + 1, skip_deleted);
  // With a limit of 10000 the service is asked for 10001: if 10001 come back, the list is cut to
  // 10000 and logged, while exactly 10000 pass untouched. An error is handed on as it is.
  if (users && users->size() > pages.options_limit) {
    logger::Printf("users: {} of organisation {} cut at {} users", what, user.OrganizationID, pages.options_limit);
    users->resize(pages.options_limit);
  }
  return users;
}

std::string FullName(const services::users::response::Option& u) {
  return u.UserLastname + " " + u.UserFirstname + " " + u.UserMiddlename;
}

// The message is meant for the user; Debug carries what Public makes of the error for this
// request, not the raw error.
void Fail(diverere::Context& c, std::string_view message, const base::Error& e) {
  middleware::render::JSON(
      c, lib::jvezede::ErrorReply{
             .Success = false, .Error = std::string(message), .Debug = middleware::render::Public(c, e).Text()});
}

namespace {

// The JSON guard's refusal.
struct Refusal {
  bool Success = false;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Refusal;
    // The record goes out with the short keys "s" and "e"; renaming them changes what the client
    // receives.
    return record::Describe(TOLM_FIELD(Success).Json("s"), TOLM_FIELD(Error).Json("e"));
  }
};

}  // namespace

void FormForbidden(diverere::Context& c) {
  middleware::render::JSON(c, Refusal{.Success = false, .Error = std::string(middleware::authentication::kForbidden)});
}

// The headers are set before the status and the body are written. With nosniff the browser keeps
// to text/plain instead of guessing a type.
void PageForbidden(diverere::Context& c) {
  c.Header().Set("Content-Type", "text/plain; charset=utf-8");
  c.Header().Set("X-Content-Type-Options", "nosniff");
  c.WriteHeader(403);
  c.Write("403 Forbidden\n");
}

// The order matters: save runs after a successful parse and check, so it may rely on the form's
// values being valid. A failed check is not an error answer; the form goes back with its messages.
void Serve(diverere::Context& c, lib::jvezede::JVezede& form, std::string_view parse_message,
           const std::function<base::Result<>()>& save) {
  if (!c.Request.IsPost()) return middleware::render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) return Fail(c, parse_message, parsed.error());
  if (!form.IsValid()) return middleware::render::JSON(c, form.Form());
  if (auto saved = save(); !saved) return Fail(c, kSaveFailed, saved.error());
  middleware::render::JSON(c, lib::jvezede::Redirect(""));
}

}  // namespace detail

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, WorkGroups work_groups) {
  using detail::Handler;
  using diverere::Methods;
  // The worker only runs additions, so it starts only when there is one to run.
  auto pool = work_groups.UserWGsAdd ? std::make_shared<detail::BackgroundPool>(detail::kPoolQueue) : nullptr;
  // The pool has to be decided before this point, because work_groups is moved from here and its
  // functions can no longer be tested.
  auto pages = std::make_shared<const detail::Pages>(detail::Pages{
      .users = deps.clients.users,
      .access_logs = deps.clients.access_logs,
      .passport = deps.clients.passport,
      .password = deps.clients.password,
      .rights = deps.clients.rights,
      .subdivisions = deps.clients.subdivisions,
      .configurator = deps.clients.configurator,
      .accounts = detail::Accounts(deps.pool),
      .ids = deps.ids,
      .binder = deps.binder,
      .work_groups = std::move(work_groups),
      .options_limit = deps.settings.user_options_limit,
      .pool = std::move(pool),
  });
  // The handler captures pages by value, so Pages and its pool live until the last handler is
  // gone.
  auto bind = [pages](Handler fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); };
  };
  const std::string right(kEditRight);
  // Must be spelt like the ":SubdivisionID" parameter in the patterns below.
  const std::string unit = "SubdivisionID";
  // These helpers capture locals by reference, which is fine as long as they are called just while
  // the table is built. The subdivision stays empty for the list and activity pages, whose
  // patterns have no such parameter.
  auto page = [&](Methods m, std::string pattern, Handler fn, std::string subdivision = {}) {
    return middleware::authentication::Page(m, std::move(pattern), right, bind(fn), std::move(subdivision));
  };
  auto form = [&](std::string pattern, Handler fn) {
    return middleware::authentication::JSON(Methods::kForm, std::move(pattern), right, bind(fn), unit);
  };
  auto action = [&](std::string pattern, Handler fn) {
    return page(Methods::kGet, std::move(pattern), fn, unit).OneClick();
  };
  namespace list = detail::list;
  namespace forms = detail::forms;
  namespace actions = detail::actions;

  // Patterns with and without ":page" share a handler. The last route passes an empty right and no
  // subdivision, unlike the editing routes above it.
  return {
      page(Methods::kGet, "/configurator/users/", list::Index),
      page(Methods::kGet, "/configurator/users/page/:page/", list::Index),
      page(Methods::kGet, "/configurator/users/activity/:UserID/", list::Activity),
      page(Methods::kGet, "/configurator/users/activity/:UserID/page/:page/", list::Activity),
      form("/configurator/users/add/:SubdivisionID/", forms::Add),
      form("/configurator/users/edit/:UserID/:SubdivisionID/", forms::Edit),
      form("/configurator/users/edit-ip/:UserID/:SubdivisionID/", forms::EditIP),
      form("/configurator/users/edit-email/:UserID/:SubdivisionID/", forms::EditEmail),
      action("/configurator/users/confirm-email/:UserID/:SubdivisionID/", actions::ConfirmEmail),
      form("/configurator/users/edit-rights/:UserID/:SubdivisionID/", forms::EditRights),
      form("/configurator/users/edit-passport/:UserID/:SubdivisionID/", forms::EditPassport),
      form("/configurator/users/edit-special-rights/:UserID/:SubdivisionID/", forms::EditSpecialRights),
      form("/configurator/users/move-user-to-subdivision/:UserID/:SubdivisionID/", actions::MoveUser),
      action("/configurator/users/reset-password/:UserID/:SubdivisionID/", actions::ResetPassword),
      action("/configurator/users/block/:UserID/:SubdivisionID/", actions::Block),
      action("/configurator/users/unblock/:UserID/:SubdivisionID/", actions::Unblock),
      action("/configurator/users/delete/:UserID/:SubdivisionID/", actions::Delete),
      action("/configurator/users/restore/:UserID/:SubdivisionID/", actions::Restore),
      page(Methods::kForm, "/configurator/users/update-in-docs/:UserID/:SubdivisionID/", actions::UpdateInDocs, unit),
      page(Methods::kForm, "/configurator/users/add-to-docs/:UserID/:SubdivisionID/", actions::AddToDocs, unit),
      middleware::authentication::JSON(Methods::kGet, "/configurator/users/element-options/", "",
                                       bind(list::ElementOptions)),
  };
}

}  // namespace controller::configurator::users
