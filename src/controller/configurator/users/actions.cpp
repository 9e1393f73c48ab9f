// The actions on one user: the move to another subdivision, the one-click links, and the
// two forms that hand document-wide work to the work-group and task operations.
#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/users/pages.h"
#include "diverere/tools/tools.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "services/subdivisions/request.h"

namespace controller::configurator::users::detail::actions {

namespace {

using services::users::request::UpdateUserInDocs;

// The refusal of the scoping check as the guard answers it.
void RefuseForm(diverere::Context& c, const base::Error& e) {
  // Only kForbidden becomes the forbidden answer. Any other code, such as a lookup that failed, is
  // reported as a load error, so an outage does not read as a lack of rights.
  if (e.code() == base::Code::kForbidden) return FormForbidden(c);
  Fail(c, kLoadFailed, e);
}

// A one-click action: the call on the route user, then back to the list.
void OneClick(diverere::Context& c, const lib::auth::User& user, const Pages& pages, std::string_view redirect,
              const std::function<base::Result<>(std::uint64_t unit, std::uint64_t target)>& call) {
  // The target is read once and given to both MayActOn and call, so the user who was checked is
  // the user acted on.
  const std::uint64_t target = pages.ID(c, "UserID");
  if (auto may = MayActOn(user, pages, target); !may) {
    if (may.error().code() == base::Code::kForbidden) return PageForbidden(c);
    return middleware::render::Error(c, may.error());
  }
  // The redirect follows only a successful call; a failed one ends in the error page, so landing
  // on the list means the action was done.
  if (auto done = call(pages.ID(c, "SubdivisionID"), target); !done) return middleware::render::Error(c, done.error());
  diverere::tools::Redirect(c, redirect, 302);
}

using PassportCall = base::Result<> (services::passport::Client::*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                                                    std::uint64_t) const;

// Adapts a passport method to OneClick. The methods passed here share one signature of four
// std::uint64_t values: organisation, subdivision, target, changer. The compiler cannot notice two
// of them swapped, so the order below must be kept. The lambda refers to locals, which holds
// because OneClick calls it before returning.
void PassportAction(diverere::Context& c, const lib::auth::User& user, const Pages& pages, PassportCall fn,
                    std::string_view redirect) {
  OneClick(c, user, pages, redirect, [&](std::uint64_t unit, std::uint64_t target) {
    // The outer parentheses are required: a call binds tighter than .*, so without them fn itself
    // would be called.
    return ((*pages.passport).*fn)(user.OrganizationID, unit, target, user.UserID);
  });
}

// The form that tells the work was accepted.
lib::jvezede::Form Message(std::string text) {
  return {.Success = true,
          .Title = "Сообщение",
          .ButtonText = "Ok",
          .Elements = {{.Label = "", .Type = "message", .Value = lib::vezede::Value::Of(std::move(text)), .Name = ""}}};
}

// Names a work-group or task operation that is not set. The forms below test the operation first
// and answer with this error instead of calling it.
base::Error Missing(std::string_view what) {
  return base::Error(base::Code::kUnavailable, fmt::format("{} is not available", what));
}

// The new user of a replacement must be able to take the work over.
class LiveUser final : public lib::vezede::Validator {
 public:
  // Keeps a reference to the accounts, so they must outlive the validator.
  LiveUser(const Accounts& accounts, std::uint64_t organization_id)
      : accounts_(accounts), organization_id_(organization_id) {}
  // Looks the account up when the posted value is checked, not when the choices were built, so a
  // user blocked while the dialog stood open is still refused. A value that is not an unsigned id
  // and a failed lookup are refused too, with the same message.
  bool IsValid(const lib::vezede::Field& f) const override {
    const auto* id = f.Value.As<std::uint64_t>();
    if (id == nullptr) return false;
    auto account = accounts_.Find(organization_id_, *id);
    return account && !account->IsDeleted && !account->IsBlocked;
  }
  std::string Error() const override { return "Пользователь удалён или заблокирован"; }

 private:
  const Accounts& accounts_;
  std::uint64_t organization_id_;
};

// The document-wide forms work on a user the passport finds in the route subdivision.
base::Result<> InRouteUnit(diverere::Context& c, const lib::auth::User& user, const Pages& pages,
                           std::uint64_t target) {
  // MayActOn goes first, so a target beyond the actor's reach is refused before the passport is
  // asked about him.
  if (auto may = MayActOn(user, pages, target); !may) return may;
  // The record itself is not needed; the call only proves that the user stands in the subdivision
  // named by the route. Its error is passed on unchanged for RefuseForm to sort.
  auto found = pages.passport->GetUser(user.OrganizationID, pages.ID(c, "SubdivisionID"), target);
  if (!found) return std::unexpected(found.error());
  return {};
}

}  // namespace

void ConfirmEmail(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  PassportAction(c, user, pages, &services::passport::Client::ConfirmEmail, kBasePath);
}

// A reset says where its letter went: the page of the list would tell nothing.
void ResetPassword(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  // Repeats the checks of OneClick instead of using it, because the page needs the address from
  // the reply and OneClick drops everything but success or failure.
  const std::uint64_t target = pages.ID(c, "UserID");
  if (auto may = MayActOn(user, pages, target); !may) {
    if (may.error().code() == base::Code::kForbidden) return PageForbidden(c);
    return middleware::render::Error(c, may.error());
  }
  auto reset = pages.password->ResetPassword(user.OrganizationID, pages.ID(c, "SubdivisionID"), target, user.UserID);
  if (!reset) return middleware::render::Error(c, reset.error());
  middleware::render::HTML(c, "configurator/users/reset.html", {{"email", tmpl::Value(reset->Email)}});
}

void Block(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  PassportAction(c, user, pages, &services::passport::Client::BlockUser, kBasePath);
}

void Unblock(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  PassportAction(c, user, pages, &services::passport::Client::UnblockUser, kBasePath);
}

// Returns to the list of deleted users, where the user now belongs: Index shows that list for a
// non-empty d.
void Delete(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  PassportAction(c, user, pages, &services::passport::Client::DeleteUser, "/configurator/users/?d=1");
}

void Restore(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  PassportAction(c, user, pages, &services::passport::Client::RestoreUser, kBasePath);
}

// Passes four gates before the form is built: MayActOn, an existing account, that account's
// present subdivision within the actor's reach, and a readable list of destinations. They run on
// the post as well as on opening, so a right lost in between stops the move.
void MoveUser(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t target = pages.ID(c, "UserID");
  if (auto may = MayActOn(user, pages, target); !may) return RefuseForm(c, may.error());
  // The route subdivision is only where the move starts from; the user must stand in the
  // actor's subtree now, or the move would take him from out of reach into it.
  auto account = pages.accounts.Find(user.OrganizationID, target);
  // An unknown id gets the same answer as a user out of reach, so the reply does not tell which of
  // the two it was.
  if (!account) {
    if (account.error().code() == base::Code::kNotFound) return FormForbidden(c);
    return Fail(c, kLoadFailed, account.error());
  }
  if (!user.HoldsSubdivision(account->SubdivisionID)) return FormForbidden(c);
  auto units = SubdivisionOptions(user, pages);
  if (!units) return Fail(c, kLoadFailed, units.error());
  // The record starts with the route subdivision, which the form's one field then replaces with
  // the chosen one. The other ids come from the route and the session, and their names are
  // excluded from the form below.
  services::subdivisions::request::MoveUserToSubdivision record{.UserID = target,
                                                                .OrganizationID = user.OrganizationID,
                                                                .SubdivisionID = pages.ID(c, "SubdivisionID"),
                                                                .ChangerID = user.UserID};
  lib::jvezede::Element choice{
      .Label = "Подразделение", .Type = "select", .Name = "subdivision_id", .Options = std::move(*units)};
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"changer_id", "user_id", "organization_id"});
  // The checks are made before Map, which takes choice by move; after that AmongOptions would have
  // no options to read.
  form.SetValidators({{"subdivision_id", {NotEmpty(), AmongOptions(choice)}}});
  form.Map("В подразделение", "Перевести", {std::move(choice)});
  // The closure reads record by reference, so the service gets the subdivision that was posted and
  // not the initial one.
  Serve(c, form, kParseFailed, [&] { return pages.subdivisions->MoveUserToSubdivision(record); });
}

void AddToDocs(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t target = pages.ID(c, "UserID");
  if (auto in = InRouteUnit(c, user, pages, target); !in) return RefuseForm(c, in.error());
  // NewUserID stays 0 because nobody is replaced here; the field serves UpdateInDocs, and its name
  // is excluded from this form.
  UpdateUserInDocs record{.UserID = target, .NewUserID = 0, .ChangerID = user.UserID, .Changer = user};
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"changer_id", "user_id", "cu", "new_user_id"});
  form.Map("Добавить пользователя во все документах согласно настройкам ролей и команд документа", "Добавить", {});
  // Opening the dialog stops here, so a missing operation or a full queue shows only on the post.
  if (!c.Request.IsPost()) return middleware::render::JSON(c, form.Form());
  if (!form.ParseForm(c.Request.HTTP) || !form.IsValid()) return middleware::render::JSON(c, form.Form());
  const auto& add = pages.work_groups.UserWGsAdd;
  if (!add) return Fail(c, kSaveFailed, Missing("UserWGsAdd"));
  // Runs after this handler may have returned, so the operation and the record are captured by
  // copy; references to these locals would dangle. Post answers false when the job was not queued,
  // and only then is the user told of a failure. The outcome of add is not reported back.
  if (!pages.pool->Post([add, record] { add(record); })) {
    logger::Printf("users: additions to documents are queued to the limit; user {} not added", target);
    return Fail(c, kSaveFailed, base::Error(base::Code::kUnavailable, "the background queue is full"));
  }
  middleware::render::JSON(c, Message(std::string(kAccepted)));
}

void UpdateInDocs(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t target = pages.ID(c, "UserID");
  if (auto in = InRouteUnit(c, user, pages, target); !in) return RefuseForm(c, in.error());
  // A deleted user takes no work over.
  auto users = UserChoices(user, pages, "replacement list", true);
  if (!users) return Fail(c, kUsersLoadFailed, users.error());
  // This element has to exist before SetValidators, whose AmongOptions reads its options, and is
  // moved away only in Map.
  lib::jvezede::Element choice{.Label = "Новый пользователь", .Type = "select", .Name = "new_user_id"};
  choice.Options.reserve(users->size());
  for (const auto& u : *users) choice.Options.push_back({.Name = FullName(u), .Value = u.UserID});
  UpdateUserInDocs record{.UserID = target, .NewUserID = 0, .ChangerID = user.UserID, .Changer = user};
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"changer_id", "user_id", "cu"});
  // AmongOptions limits the id to the list offered; LiveUser then asks for the account's present
  // state, which that list may not reflect.
  form.SetValidators({{"new_user_id",
                       {NotEmpty(true), AmongOptions(choice),
                        std::make_shared<const LiveUser>(pages.accounts, user.OrganizationID)}}});
  form.Map("Заменить пользователя во всех активных документах и задачах на", "Заменить", {std::move(choice)});
  if (!c.Request.IsPost()) return middleware::render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) return Fail(c, kParseFailed, parsed.error());
  if (!form.IsValid()) return middleware::render::JSON(c, form.Form());
  const auto& groups_step = pages.work_groups.UserWGsUpdate;
  const auto& tasks_step = pages.work_groups.ReplaceAssignee;
  // Nothing starts unless both steps can run.
  if (!groups_step) return Fail(c, kGroupsFailed, Missing("UserWGsUpdate"));
  if (!tasks_step) return Fail(c, kTasksFailed, Missing("ReplaceAssignee"));
  // The steps run one after the other within the request, groups first. Each returns a count for
  // the final message, and a failure of the first means the second is not started.
  auto groups = groups_step(record);
  if (!groups) return Fail(c, kGroupsFailed, groups.error());
  auto tasks = tasks_step(record);
  // By now the groups step has already returned successfully, so the message of this failure
  // speaks of the tasks alone.
  if (!tasks) return Fail(c, kTasksFailed, tasks.error());
  middleware::render::JSON(c, Message(fmt::format("Запрос на изменение данных обрабатывается, всего будут изменены {} "
                                                  "документов и {} задач. Изменение данных может занять несколько "
                                                  "минут.",
                                                  *groups, *tasks)));
}

}  // namespace controller::configurator::users::detail::actions
