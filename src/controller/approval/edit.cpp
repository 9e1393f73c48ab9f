/*
 * Replaces the approvers of one approval stage through a JSON form and hands the stage's open task
 * to the new ones. A request first resolves the approval to the document whose rights decide,
 * following a container to its owner, and builds the form only when the user may edit. A valid
 * POST changes the approval step first and then, if the stage is current, the matching task. These
 * are separate calls with no rollback, so an error after the first one leaves the new approvers in
 * place.
 */
#include "controller/approval/edit.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/procedure/documents/documents.h"
#include "controller/approval/approval.h"
#include "controller/approval/doc_container.h"
#include "lib/jvezede/jvezede.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/record.h"
#include "services/approval_object/client.h"
#include "services/users/client.h"

namespace controller::approval {

namespace {

namespace render = middleware::render;
namespace documents = components::procedure::documents;
namespace tasks2 = components::personal_tasks::tasks2;

constexpr std::string_view kLoadFailed = "Ошибка получения данных";
constexpr std::string_view kNoRight = "Недостаточно прав для редактирования текущего согласования";
constexpr std::string_view kEditFailed = "Ошибка изменения согласующих";
// This and the next two messages begin by saying that the approvers were changed, so they may be
// used only after EditApprovalStep has succeeded.
constexpr std::string_view kTasksFailed =
    "Согласующие изменены, но не получилось изменить задачи, ошибка получения задач";
constexpr std::string_view kAssignFailed = "Согласующие изменены, но не получилось назначить ответственных в задаче";
constexpr std::string_view kSaveFailed = "Согласующие изменены, но не получилось сохранить задачу";
constexpr std::string_view kEmpty = "Поле не должно быть пустым";

// The chosen approvers.
struct Approvers {
  std::vector<std::uint64_t> A;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Approvers;
    // The form name "a" must match the element's Name and the validator key in EditApproval;
    // otherwise the choice is neither filled nor checked.
    return record::Describe(TOLM_FIELD(A).With("form", "a"));
  }
};

// Fails an empty choice, which the plain not-empty check passes as "[]".
class Chosen final : public lib::vezede::Validator {
 public:
  // A value that cannot be read as a list fails as well. "[]" has no elements and fails, "[7]" has
  // one and passes.
  bool IsValid(const lib::vezede::Field& f) const override {
    auto items = f.Value.Elements();
    return items && !items->empty();
  }
  std::string Error() const override { return std::string(kEmpty); }
};

// Built once by EditApprovalRoute and shared as const by its requests.
struct Editing {
  std::shared_ptr<const services::approval_object::Client> approval;
  std::optional<documents::Store> containers;
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> clients;
  std::shared_ptr<const services::users::Client> users;
  std::size_t user_limit = 0;
  std::shared_ptr<const tasks2::Engine> tasks;
  lib::vezede::Binder binder;
  lib::crypto::url::Scrambler ids;
};

// Strips spaces only, not tabs or line breaks: "  ab " gives "ab", and a text of spaces gives "".
// The result is a view into the argument, which must outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Every outcome is answered as JSON: the form, the form with an error, or a redirect. The document
// and right checks run before the GET/POST split, so both methods are held to the same right.
void EditApproval(diverere::Context& c, const lib::auth::User& user, const Editing& p) {
  const std::string guid = c.Request.Param("GUID");
  const std::uint64_t approval_id = p.ids.DecryptURLUint(c.Request.Param("ApprovalID")).value_or(0);
  Approvers chosen;
  auto f = lib::jvezede::New(chosen, p.binder, user.SessionID, "form");
  auto fail = [&](std::string_view message, const std::optional<base::Error>& e) {
    render::JSON(c, f.Error(std::string(message), e));
  };
  if (!p.approval || !p.users)
    return fail(kLoadFailed, base::Error(base::Code::kUnavailable, "approver edit: services not available"));

  auto approval = p.approval->GetApprovalByID(approval_id, user);
  if (!approval) return fail(kLoadFailed, approval.error());
  // Trimmed because it is compared exactly, with "doc_container" and with map keys; a padded value
  // would match nothing.
  std::string kind(Trim(approval->Object));
  std::uint64_t id = approval->Object_id;
  std::string_view right;
  // A container's approval is judged on the document that owns it.
  if (kind == "doc_container") {
    if (!p.containers)
      return fail(kLoadFailed, base::Error(base::Code::kUnavailable, "document containers are not served"));
    auto container = p.containers->GetContainer(id, user);
    if (!container) return fail(kLoadFailed, container.error());
    // From here kind and id name the owning document. The client lookup, the right and the later
    // task search all use them, while approval still describes the container.
    kind = container->Entity;
    id = container->EntityID;
    right = doc_container::EditDCRights(kind);
  } else {
    right = EditRights(kind);
  }
  const auto client = p.clients.find(kind);
  if (client == p.clients.end() || !client->second)
    return fail(kLoadFailed, base::Error(base::Code::kNotFound, fmt::format("no document client for {}", kind)));
  auto doc = client->second->GetObject(id, user.UserID);
  if (!doc) return fail(kLoadFailed, doc.error());
  // A kind without a label is refused before the record is asked, so an empty label can never
  // count as held.
  if (right.empty() || !doc->HasAccess(right)) return fail(kNoRight, std::nullopt);

  // One more than offered tells a cut list.
  auto users = p.users->GetElementOptions(user.OrganizationID, p.user_limit + 1, true);
  if (!users) return fail(kLoadFailed, users.error());
  // With a limit of 2, three users are requested: three returned means the list was cut, and the
  // third is dropped; two returned means it is complete.
  if (users->size() > p.user_limit) {
    logger::Printf("approver edit: the organisation {} has more than {} users, the rest are not offered",
                   user.OrganizationID, p.user_limit);
    users->resize(p.user_limit);
  }
  lib::jvezede::Element element{.Label = "Пользователи", .Type = "select[]", .Name = "a"};
  element.Options.reserve(users->size());
  for (const auto& u : *users)
    element.Options.push_back({.Name = fmt::format("{} {} {}", u.UserLastname, u.UserFirstname, u.UserMiddlename),
                               .Value = std::to_string(u.UserID)});
  // Set before ParseForm and IsValid, which need it to turn down an empty choice.
  f.SetValidators({{"a", {std::make_shared<const Chosen>()}}});
  // Moved in whole: a braced list would copy every option.
  std::vector<lib::jvezede::Element> elements;
  elements.push_back(std::move(element));
  f.Map("Согласующие", "Изменить", std::move(elements));
  if (!c.Request.IsPost()) return render::JSON(c, f.Form());
  if (auto parsed = f.ParseForm(c.Request.HTTP); !parsed) return fail(parsed.error().Text(), parsed.error());
  if (!f.IsValid()) return render::JSON(c, f.Form());

  // The participants change first; what follows only brings the task list along.
  auto failed = [&](std::string_view message, const base::Error& e) {
    logger::Stdoutf("Изменение согласования {} {} {} {} {} {}", approval->Id, approval->Object, approval->Object_id,
                    guid, message, e.Text());
    fail(message, e);
  };
  // Gets the GUID as it came in the address; the trimmed form below serves only the comparisons.
  if (auto edited = p.approval->EditApprovalStep(approval_id, guid, chosen.A, user); !edited)
    return failed(kEditFailed, edited.error());
  const std::string_view stage = Trim(guid);
  bool open = false;
  // The stage is open when its GUID is among the approval's current states, read before the edit.
  // For any other stage no task is touched and the request ends as a success.
  for (const auto& state : approval->Current_states_a)
    if (Trim(state) == stage) open = true;
  if (!open) return render::JSON(c, lib::jvezede::Redirect(""));

  if (!p.tasks) return failed(kTasksFailed, base::Error(base::Code::kUnavailable, "tasks are not served"));
  // Tasks of a plan document are searched under "gpz_item", so "gpz" is translated here, the
  // reverse of PageKind.
  auto tasks = p.tasks->GetListByParentObject(kind == "gpz" ? std::string("gpz_item") : kind, id);
  if (!tasks) return failed(kTasksFailed, tasks.error());
  for (auto& task : *tasks) {
    // All three must match: the same approval, a task still "new", and the same stage. A document
    // can have tasks of other approvals or stages, and those must keep their assignees.
    if (task.MetaInfo.ApprovalID != approval->Id || task.State != "new" ||
        Trim(task.MetaInfo.ApprovalStep.Guid) != stage)
      continue;
    // Assign works on the loaded task and Edit then stores it. They fail with different messages,
    // so the user learns which half is missing.
    if (auto assigned = p.tasks->Assign(task, chosen.A, user); !assigned)
      return failed(kAssignFailed, assigned.error());
    if (auto saved = p.tasks->Edit(task); !saved) return failed(kSaveFailed, saved.error());
    // Only the first matching task is handed over. Finding none is no error.
    break;
  }
  render::JSON(c, lib::jvezede::Redirect(""));
}

}  // namespace

// For approvals held directly by a document; containers use doc_container::EditDCRights. The table
// is static, so the returned view stays valid after the call. "procedure_lot" is not listed and
// gives "", which EditApproval refuses.
std::string_view EditRights(std::string_view kind) {
  static const std::map<std::string, std::string, std::less<>> kRights = {
      {"demand", "demand_approve_edit"},
      {"demand_item", "demand_approve_edit"},
      {"gpz", "gpz_approval_edit"},
      {"gpz_item", "gpz_approval_edit"},
      {"procedure", "procedure_approval_edit"},
      {"contract", "contract_approval_edit"},
  };
  const auto it = kRights.find(kind);
  return it == kRights.end() ? std::string_view() : std::string_view(it->second);
}

// Copies the services into one shared object that the handler keeps alive. Without a pool, only
// approvals of containers are refused.
diverere::Route EditApprovalRoute(const middleware::deps::Deps& deps) {
  auto p = std::make_shared<const Editing>(Editing{
      .approval = deps.clients.approval_object,
      .containers = deps.pool ? std::optional<documents::Store>(documents::Store(*deps.pool)) : std::nullopt,
      .clients = deps.clients.document_entity_clients,
      .users = deps.clients.users,
      .user_limit = deps.settings.user_options_limit,
      .tasks = deps.tasks,
      .binder = deps.binder,
      .ids = deps.ids,
  });
  return middleware::authentication::Page(
      diverere::Methods::kForm, "/approval_edit/:ApprovalID/:GUID/", std::string(kRight),
      [p](diverere::Context& c, const lib::auth::User& user) { EditApproval(c, user, *p); });
}

}  // namespace controller::approval
