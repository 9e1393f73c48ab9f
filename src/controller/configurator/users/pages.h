// What the handlers of the user pages share: their dependencies, the account lookup that
// scopes them, the form cycle, the choice check and the background pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controller/configurator/users/users.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/vezede/vezede.h"
#include "platform/db/db.h"
#include "platform/record/record.h"
#include "services/accesslogs/client.h"
#include "services/configurator/client.h"
#include "services/passport/client.h"
#include "services/password/client.h"
#include "services/rights/client.h"
#include "services/subdivisions/client.h"
#include "services/users/client.h"

namespace controller::configurator::users::detail {

inline constexpr std::string_view kBasePath = "/configurator/users/";
inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
inline constexpr std::string_view kNotAnOption = "Недопустимое значение";
inline constexpr std::string_view kLoadFailed = "Ошибка получения данных";
inline constexpr std::string_view kPostUnreadable = "Ошибка разбора POST-данных";
inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";
inline constexpr std::string_view kUsersLoadFailed = "Ошибка получения списка пользователей";
inline constexpr std::string_view kGroupsFailed =
    "Ошибка сохранения данных при попытке заменить пользователя в командах";
inline constexpr std::string_view kTasksFailed = "Ошибка сохранения данных при попытке заменить пользователя в задачах";
inline constexpr std::string_view kAccepted = "Изменение данных может занять несколько минут.";
inline constexpr std::string_view kControlCharacters = "Недопустимые управляющие символы";
// Additions waiting for the pool at most; more are refused, never queued without end.
inline constexpr std::size_t kPoolQueue = 64;

// The flags of a stored account the scoping decisions read; no service answers them.
struct Account {
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  bool IsAdmin = false;
  bool IsBlocked = false;
  bool IsDeleted = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Account;
    return record::Describe(TOLM_FIELD(OrganizationID).Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Db("subdivision_id"), TOLM_FIELD(IsAdmin).Db("is_admin"),
                            TOLM_FIELD(IsBlocked).Db("is_blocked"), TOLM_FIELD(IsDeleted).Db("is_deleted"));
  }
};

// The roles and groups of an organisation whose every right a set of rights holds.
struct Grantable {
  std::set<std::uint64_t> roles;
  std::set<std::uint64_t> groups;
};

// Reads accounts of passport.users and the rights of roles; null pool: every lookup fails.
class Accounts {
 public:
  explicit Accounts(std::optional<db::Pool> pool) : pool_(std::move(pool)) {}
  // The account of the organisation; "NOT_FOUND" when it has none of that id.
  base::Result<Account> Find(std::uint64_t organization_id, std::uint64_t user_id) const;
  // The roles and groups of the organisation that give nothing beyond rights; a group's
  // roles of another organisation give nothing, as at sign-in.
  base::Result<Grantable> Within(std::uint64_t organization_id, const std::vector<std::uint64_t>& rights) const;

 private:
  std::optional<db::Pool> pool_;
};

// One worker thread over a bounded queue: work handed over runs after the request has been
// answered. The destructor lets the queued jobs run out, then joins.
class BackgroundPool {
 public:
  explicit BackgroundPool(std::size_t capacity);
  ~BackgroundPool();
  BackgroundPool(const BackgroundPool&) = delete;
  BackgroundPool& operator=(const BackgroundPool&) = delete;

  // Queues the job; false when the queue is full.
  bool Post(std::function<void()> job);

 private:
  void Run(const std::stop_token& stop);

  std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> jobs_;
  std::jthread worker_;
};

struct Pages {
  std::shared_ptr<const services::users::Client> users;
  std::shared_ptr<const services::accesslogs::Client> access_logs;
  std::shared_ptr<const services::passport::Client> passport;
  std::shared_ptr<const services::password::Client> password;
  std::shared_ptr<const services::rights::Client> rights;
  std::shared_ptr<const services::subdivisions::Client> subdivisions;
  std::shared_ptr<const services::configurator::Client> configurator;
  Accounts accounts;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  WorkGroups work_groups;
  std::size_t options_limit = 10'000;    // element options and the replacement list
  std::shared_ptr<BackgroundPool> pool;  // runs additions; null without UserWGsAdd

  // The id in a route parameter; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c, std::string_view param) const;
};

using Handler = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);

// Accepts an empty or zero choice and any of the offered values; for lists, every element.
class OneOf final : public lib::vezede::Validator {
 public:
  explicit OneOf(std::set<std::string, std::less<>> values) : values_(std::move(values)) {}
  bool IsValid(const lib::vezede::Field& f) const override;
  std::string Error() const override { return std::string(kNotAnOption); }

 private:
  bool Allowed(std::string_view value) const;
  std::set<std::string, std::less<>> values_;
};

// The check that a posted choice of the element is one of its options.
lib::vezede::ValidatorPtr AmongOptions(const lib::jvezede::Element& element);

// Accepts an empty or zero choice and ids of the set; for lists, every element.
class AmongIDs final : public lib::vezede::Validator {
 public:
  AmongIDs(std::set<std::uint64_t> ids, std::string message) : ids_(std::move(ids)), message_(std::move(message)) {}
  bool IsValid(const lib::vezede::Field& f) const override;
  std::string Error() const override { return message_; }

 private:
  bool Allowed(std::string_view value) const;
  std::set<std::uint64_t> ids_;
  std::string message_;
};

lib::vezede::ValidatorPtr NotEmpty(bool zero_check = false);
lib::vezede::ValidatorPtr AtMost(std::int64_t characters);  // "Не более <n>"

// The subdivision options of the acting user's subtree: an indent of "&nbsp;" by level.
base::Result<std::vector<lib::jvezede::Options>> SubdivisionOptions(const lib::auth::User& user, const Pages& pages);

// Who the route user may be for the acting user: a non-administrator may not act on an
// administrator, nor, with own_rights, on himself. The answer is kForbidden or a lookup failure.
base::Result<> MayActOn(const lib::auth::User& user, const Pages& pages, std::uint64_t target, bool own_rights = false);

// The users of the acting user's organisation offered as choices, deleted ones too unless
// skip_deleted, at most the setting's number (the earliest users); a longer list is cut and
// the cut logged under `what`.
base::Result<std::vector<services::users::response::Option>> UserChoices(const lib::auth::User& user,
                                                                         const Pages& pages, std::string_view what,
                                                                         bool skip_deleted = false);
// "Last First Middle".
std::string FullName(const services::users::response::Option& u);

// Answers: the JSON error record, the guard's JSON refusal, the page guard's 403.
void Fail(diverere::Context& c, std::string_view message, const base::Error& e);
void FormForbidden(diverere::Context& c);
void PageForbidden(diverere::Context& c);

// The form cycle of the seven forms and the move: GET answers the form; a POST is parsed
// (a failure answers parse_message), checked (the form again) and saved.
void Serve(diverere::Context& c, lib::jvezede::JVezede& form, std::string_view parse_message,
           const std::function<base::Result<>()>& save);

namespace list {
void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Activity(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void ElementOptions(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
}  // namespace list

namespace forms {
void Add(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void EditIP(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void EditEmail(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void EditRights(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void EditPassport(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void EditSpecialRights(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
// The pieces of a trusted-address text between runs of white space.
std::vector<std::string> SplitAddresses(std::string_view text);
}  // namespace forms

namespace actions {
void MoveUser(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void ConfirmEmail(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void ResetPassword(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Block(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Unblock(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Delete(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Restore(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void UpdateInDocs(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void AddToDocs(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
}  // namespace actions

}  // namespace controller::configurator::users::detail
