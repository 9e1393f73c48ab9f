// The task engine: tasks set on documents from templates, the settings record both carry, the
// per-task rights matrix, and the lists of tasks. Start-up builds one Engine from its handles
// and hands it to services and controllers; every call runs SQL on the shared pool.
#pragma once

#include <nlohmann/json.hpp>

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/event_log/event_log.h"
#include "components/personal_tasks/feed/feed.h"
#include "components/procedure/documents/documents.h"
#include "components/workgroup/workgroup.h"
#include "lib/auth/user.h"
#include "lib/business_events/business_events.h"
#include "lib/business_events/event.h"
#include "lib/contract/contract.h"
#include "lib/files/file.h"
#include "lib/jvezede/jvezede.h"
#include "lib/paginator/paginator.h"
#include "lib/procedure/entity.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/json.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"

namespace tmpl {
class Set;
class Template;
}  // namespace tmpl

namespace components::personal_tasks::tasks2 {

// Right labels of the matrix.
inline constexpr std::string_view kRightView = "right_view";
inline constexpr std::string_view kRightEdit = "right_edit";
inline constexpr std::string_view kRightReopen = "right_reopen";
inline constexpr std::string_view kRightFeed = "right_feed";
inline constexpr std::string_view kRightAssign = "right_assign";
inline constexpr std::string_view kRightClose = "right_close";
inline constexpr std::string_view kRightCancel = "right_cancel";

// Task states.
inline constexpr std::string_view kStateNew = "new";
inline constexpr std::string_view kStateComplete = "complete";
inline constexpr std::string_view kStateCanceled = "canceled";

// A user as the passport service stores it; a task keeps its assignees and author so.
struct PassportUser {
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string Login;
  std::string Email;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::string UserJobTitle;
  std::string UserPhone;
  bool IsAdmin = false;
  std::uint8_t TimezoneID = 0;
  std::uint64_t ChangerID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PassportUser;
    return record::Describe(
        TOLM_FIELD(UserID).Json("q"), TOLM_FIELD(OrganizationID).Json("w"), TOLM_FIELD(SubdivisionID).Json("e"),
        TOLM_FIELD(Login).Json("y").OmitEmpty(), TOLM_FIELD(Email).Json("u").OmitEmpty(),
        TOLM_FIELD(UserFirstname).Json("o").OmitEmpty(), TOLM_FIELD(UserLastname).Json("p").OmitEmpty(),
        TOLM_FIELD(UserMiddlename).Json("a").OmitEmpty(), TOLM_FIELD(UserJobTitle).Json("s").OmitEmpty(),
        TOLM_FIELD(UserPhone).Json("d").OmitEmpty(), TOLM_FIELD(IsAdmin).Json("f").OmitEmpty(),
        TOLM_FIELD(TimezoneID).Json("h"), TOLM_FIELD(ChangerID).Json("g"));
  }
};
TOLM_RECORD_JSON(PassportUser);

// Default assignees or the limit on reassignment: {"rule": "role"|"user", "Context": ids}.
// The key of the list is read in any letter case and written "Context".
struct Assignees {
  std::string Rule;
  std::vector<std::uint64_t> Context;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Assignees;
    return record::Describe(TOLM_FIELD(Rule).Json("rule"), TOLM_FIELD(Context).Json("Context"));
  }
};

// An approval step as a task keeps it; its JSON keys are the field names.
struct AwfStep {
  std::string Guid;
  std::uint64_t Deadline = 0;
  std::string Entity;
  std::uint64_t UserID = 0;
  std::string Name;

  // A JSON column; NULL fails with "Incompatible type for AwfStep".
  base::Result<> Scan(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    using Self = AwfStep;
    return record::Describe(TOLM_FIELD(Guid), TOLM_FIELD(Deadline), TOLM_FIELD(Entity),
                            TOLM_FIELD(UserID).Db("object_id"), TOLM_FIELD(Name));
  }
};
TOLM_RECORD_JSON(AwfStep);

// Guard conditions by event alias: {"alias", "context"} each.
using ConditionMap = std::map<std::string, std::vector<components::event_lib::Condition>>;

// The settings of a template and of every task made from it.
struct TaskMeta {
  std::string Title;
  std::string Setter;
  std::map<std::string, bool> Components;
  std::vector<std::string> Event;
  std::vector<std::string> EventClose;
  std::vector<std::string> EventCancel;
  ConditionMap Conditions;
  ConditionMap ConditionsClose;
  ConditionMap ConditionsCancel;
  std::map<std::string, std::string> Unique;
  tasks2::Assignees Assignees;
  tasks2::Assignees AssigneesRestrict;
  std::vector<std::uint64_t> Visibility;
  std::vector<std::uint64_t> Access;
  bool ManualClose = false;
  bool ManualCancel = false;
  std::vector<std::uint64_t> ManualCloseRestrict;
  std::vector<std::uint64_t> ManualCancelRestrict;
  std::vector<std::string> AssigneeChanger;
  std::string AssigneeReceiver;
  bool ManualAssignRestrict = false;
  std::string TaskObject;
  std::vector<std::uint64_t> TaskObjectID;
  std::vector<std::uint64_t> ApplyToContainers;
  std::string DefaultTitle;
  std::string DefaultDescription;
  std::uint64_t DaysToComplete = 0;
  bool Workdays = false;
  std::uint64_t OrganizationID = 0;
  std::optional<lib::procedure::ApprovalEntity> ObjectMetaInfo;
  std::uint64_t ApprovalID = 0;
  AwfStep ApprovalStep;
  std::string ApprovalLink;
  std::string ObjectLink;
  std::optional<nlohmann::json> ObjectContext;
  std::string MailTemplateAssigned;
  std::string MailTemplateUnassigned;
  std::string MailTemplateClosed;
  std::string MailTemplateCanceled;
  std::string MailTemplateReopen;
  std::string MailTemplateFeedAdded;

  // A switch of "components"; absent is off.
  bool Component(std::string_view name) const;
  // The record's JSON text.
  std::string ToString() const;
  // A JSON column; NULL fails with "Incompatible type for taskMeta".
  base::Result<> Scan(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    using Self = TaskMeta;
    return record::Describe(
        TOLM_FIELD(Title).Json("title"), TOLM_FIELD(Setter).Json("setter").OmitEmpty(),
        TOLM_FIELD(Components).Json("components"), TOLM_FIELD(Event).Json("event"),
        TOLM_FIELD(EventClose).Json("event_close"), TOLM_FIELD(EventCancel).Json("event_cancel"),
        TOLM_FIELD(Conditions).Json("conditions"), TOLM_FIELD(ConditionsClose).Json("conditions_close"),
        TOLM_FIELD(ConditionsCancel).Json("conditions_cancel"), TOLM_FIELD(Unique).Json("unique_in_document"),
        TOLM_FIELD(Assignees).Json("assignees"), TOLM_FIELD(AssigneesRestrict).Json("assignees_restrict"),
        TOLM_FIELD(Visibility).Json("visibility"), TOLM_FIELD(Access).Json("access"),
        TOLM_FIELD(ManualClose).Json("manual_close"), TOLM_FIELD(ManualCancel).Json("manual_cancel"),
        TOLM_FIELD(ManualCloseRestrict).Json("manual_close_restrict"),
        TOLM_FIELD(ManualCancelRestrict).Json("manual_cancel_restrict"),
        TOLM_FIELD(AssigneeChanger).Json("assignee_changer"), TOLM_FIELD(AssigneeReceiver).Json("assignee_receiver"),
        TOLM_FIELD(ManualAssignRestrict).Json("manual_assign_restrict"), TOLM_FIELD(TaskObject).Json("task_object"),
        TOLM_FIELD(TaskObjectID).Json("task_object_id"), TOLM_FIELD(ApplyToContainers).Json("doc_container_type_ids"),
        TOLM_FIELD(DefaultTitle).Json("default_title"), TOLM_FIELD(DefaultDescription).Json("default_description"),
        TOLM_FIELD(DaysToComplete).Json("days_to_complete"), TOLM_FIELD(Workdays).Json("workdays"),
        TOLM_FIELD(OrganizationID).Json("organization_id").OmitEmpty(),
        TOLM_FIELD(ObjectMetaInfo).Json("object_meta").OmitEmpty(), TOLM_FIELD(ApprovalID).Json("approval_id"),
        TOLM_FIELD(ApprovalStep).Json("approval_step"), TOLM_FIELD(ApprovalLink).Json("approval_link"),
        TOLM_FIELD(ObjectLink).Json("object_link"), TOLM_FIELD(ObjectContext).Json("ocntx").OmitEmpty(),
        TOLM_FIELD(MailTemplateAssigned).Json("mail_template_assigned"),
        TOLM_FIELD(MailTemplateUnassigned).Json("mail_template_unassigned"),
        TOLM_FIELD(MailTemplateClosed).Json("mail_template_closed"),
        TOLM_FIELD(MailTemplateCanceled).Json("mail_template_canceled"),
        TOLM_FIELD(MailTemplateReopen).Json("mail_template_reopen"),
        TOLM_FIELD(MailTemplateFeedAdded).Json("mail_template_feed_added"));
  }
};
TOLM_RECORD_JSON(TaskMeta);

// The column readers of a task row: JSON text; NULL fails with "Incompatible type for " and
// the reader's name.
base::Result<> ScanAssign(std::optional<std::string_view> source, std::vector<std::uint64_t>& out);  // "assign"
base::Result<> ScanUsers(std::optional<std::string_view> source, std::vector<PassportUser>& out);    // "users"
base::Result<> ScanRights(std::optional<std::string_view> source, std::vector<std::string>& out);    // "tr"
base::Result<> ScanMatrix(std::optional<std::string_view> source,                                    // "rm"
                          std::map<std::string, std::vector<std::string>>& out);

// One task, one row of personal_tasks.tasks.
struct Task2 {
  std::uint64_t ID = 0;
  std::uint64_t UserID = 0;
  std::vector<std::uint64_t> Assignees;
  std::vector<PassportUser> AssigneesMeta;
  lib::sql::Date DateCreated;
  lib::sql::Date DateUpdated;
  lib::sql::Date DueDate;
  std::string Object;
  std::uint64_t ObjectID = 0;
  std::string ParentObject;
  std::uint64_t ParentObjectID = 0;
  std::uint64_t TmplID = 0;
  std::string State;
  TaskMeta MetaInfo;
  std::vector<std::string> Rights;                               // the loading user's own labels
  std::map<std::string, std::vector<std::string>> RightsMatrix;  // user id (decimal) to labels
  std::vector<std::string> ConditionErrors;
  PassportUser Author;
  std::string EventObject;
  std::uint64_t EventObjectID = 0;
  std::string EventParentObject;
  std::uint64_t EventParentObjectID = 0;

  // Whether the loading user's own labels hold the label; no exception for administrators.
  bool HasAccess(std::string_view right) const;
  // The deadline and the creation as template times (nil when unset), for the time filters:
  // {{ t.DueTime|UserTime:CurrentUser }}.
  tmpl::Value DueTime() const;
  tmpl::Value CreatedTime() const;
  static constexpr auto Methods() {
    return std::make_tuple(std::pair{"DueTime", &Task2::DueTime}, std::pair{"CreatedTime", &Task2::CreatedTime});
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Task2;
    return record::Describe(
        TOLM_FIELD(ID).Db("id"), TOLM_FIELD(UserID).Db("user_id"), TOLM_FIELD(Assignees).Db("assignees"),
        TOLM_FIELD(AssigneesMeta).Db("assignees_meta"), TOLM_FIELD(DateCreated).Db("date_created"),
        TOLM_FIELD(DateUpdated).Db("date_updated"), TOLM_FIELD(DueDate).Db("due_date"), TOLM_FIELD(Object).Db("object"),
        TOLM_FIELD(ObjectID).Db("object_id"), TOLM_FIELD(ParentObject).Db("parent_object"),
        TOLM_FIELD(ParentObjectID).Db("parent_object_id"), TOLM_FIELD(TmplID).Db("task_type"),
        TOLM_FIELD(State).Db("current_task_state"), TOLM_FIELD(MetaInfo).Db("meta_info"),
        TOLM_FIELD(Rights).Db("rights"), TOLM_FIELD(RightsMatrix).Db("rm"), TOLM_FIELD(ConditionErrors),
        TOLM_FIELD(Author).Db("author"), TOLM_FIELD(EventObject).Db("event_object"),
        TOLM_FIELD(EventObjectID).Db("event_object_id"), TOLM_FIELD(EventParentObject).Db("event_parent_object"),
        TOLM_FIELD(EventParentObjectID).Db("event_parent_object_id"));
  }
};

// One row of configurator.task_templates.
struct TaskTemplate {
  std::uint64_t ID = 0;
  std::string Title;
  std::string Event;  // the matching event when the query selects one, else the column's text
  TaskMeta MetaInfo;
  bool IsDeleted = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TaskTemplate;
    return record::Describe(TOLM_FIELD(ID).Db("id"), TOLM_FIELD(Title).Db("title"), TOLM_FIELD(Event).Db("event"),
                            TOLM_FIELD(MetaInfo).Db("meta_info"), TOLM_FIELD(IsDeleted).Db("is_deleted"));
  }
};

// Entity names in the accusative and the genitive case; "" for a kind not in the tables.
std::string_view EntityNameAccusativ(std::string_view entity);
std::string_view EntityNameGenitiv(std::string_view entity);

struct Vv {
  std::string_view Name;
  std::string_view Value;
};
// The object kinds offered as a filter of task lists, in their order.
const std::vector<Vv>& ObjectOptions();

// A list filter's value: text from a query string, or a number.
using FilterValue = std::variant<std::string, std::uint64_t>;
using Filters = std::map<std::string, FilterValue, std::less<>>;

// ListAllAvailable's answer.
struct Page {
  std::vector<Task2> Tasks;
  std::uint64_t Total = 0;  // tasks of the list the user may view
  std::uint64_t All = 0;    // tasks of the list in the user's organisation
};

// The rows ListUsers, ListByEntity and GetListByParentObject read at most, from
// general.task-list-limit: default 1000, a whole number from 1 to 100000.
inline constexpr std::size_t kDefaultListLimit = 1000;
base::Result<std::size_t> ListLimit(const std::map<std::string, std::string>& general);

// A document client: the document for a user (one true flag: without the rights check), and
// a move of it by the business event the value holds.
struct DocumentClient {
  std::function<base::Result<lib::procedure::ApprovalEntity>(std::uint64_t id, std::uint64_t user_id,
                                                             std::initializer_list<bool> flags)>
      GetObject;
  std::function<base::Result<>(const std::any& event, std::uint64_t id)> MoveObjectState;
};

class Engine;

// A receiver restrictor: the users the signed-in user may hand the task on to.
using ReceiverFn = base::Result<std::vector<lib::jvezede::Options>> (Engine::*)(const lib::auth::User& user,
                                                                                const Task2& task) const;
struct Rr {
  ReceiverFn F = nullptr;
  std::string_view Description;
};
// The five restrictors by name; built once, only read.
const std::map<std::string, Rr, std::less<>>& TaskReceivers();
inline constexpr std::string_view kReceiverDefault = "RestrictReceiverDefault";
// The task's restrictor ("assignee_receiver"; empty or unknown: the default) and its text.
ReceiverFn ReceiverRestrictor(const Task2& task);
std::string_view RestrictReceiverDescription(const Task2& task);

// The one error text of assignment.
inline constexpr std::string_view kNoAssignee = "NO_ASSIGNEE";

// Adds the assignee labels of the user to the matrix: "right_view" (and "right_feed" with
// the chat) only for a new entry, "right_assign" unless assigning is restricted; no repeats.
void UpdAssigneeRights(Task2& task, std::uint64_t user);

// The limit on reassignment: the users, whether they limit, and the error beside them.
struct AssigneeLimit {
  std::vector<std::uint64_t> Users;
  bool Restricted = false;
  std::optional<base::Error> Error;
};

// The acting user of automatic assignment: nothing but the last name "TOLM".
lib::auth::User AutomaticUser();

// A user who joins or leaves a task's assignees: the feed line and notice owed for it.
struct AssignNotice {
  PassportUser User;
  bool Joined = true;
};

// The wire text of a state change the task's state does not allow.
inline constexpr std::string_view kNotAllowed = "NOT_ALLOWED";
inline constexpr std::string_view kRestrictedByConditions = "RESTRICTED BY CONDITIONS";

// After a close or cancel: everybody keeps "right_view", and "right_reopen" if held.
void TakeAwayRights(Task2& task);

// The acting user an event carries; the system (id 0) when it carries none.
base::Result<lib::auth::User> EventUser(const lib::business_events::Event& e);

// The mail notices: subscription key, subject format and the settings' template name.
struct Notice {
  std::string_view Key;
  std::string_view Subject;  // the default title, then the task id
  std::string TaskMeta::*Template;
};
inline constexpr Notice kMailAssigned{"smtp_task_user_assigned", "На вас задача: {} (Задача №{})",
                                      &TaskMeta::MailTemplateAssigned};
inline constexpr Notice kMailUnassigned{"smtp_task_user_unassigned", "С вас снята задача: {} (Задача №{})",
                                        &TaskMeta::MailTemplateUnassigned};
inline constexpr Notice kMailClosed{"smtp_task_closed", "Задача закрыта: {} (Задача №{})",
                                    &TaskMeta::MailTemplateClosed};
inline constexpr Notice kMailCanceled{"smtp_task_cancelled", "Задача отменена: {} (Задача №{})",
                                      &TaskMeta::MailTemplateCanceled};
inline constexpr Notice kMailReopen{"smtp_task_reopened", "Задача открыта: {} (Задача №{})",
                                    &TaskMeta::MailTemplateReopen};
inline constexpr Notice kMailFeedAdded{"smtp_task_feed_added", "Новый комментарий в задаче {} (Задача №{})",
                                       &TaskMeta::MailTemplateFeedAdded};

// The rows of a procedure task's file groups, of each lot's, and of any other object's.
inline constexpr std::uint64_t kMailFilesRows = 999;

// "general" as mail templates see it: no key, salt, secret, token or password; every key also
// with "_" for "-", since a template cannot name a key with a hyphen.
std::map<std::string, std::string> MailGeneral(const std::map<std::string, std::string>& general);

// A condition sentence as plain text for the feed: the list and break marks become dashes
// and the escaped characters their own.
std::string ConditionPlainText(std::string_view sentence);

class Engine {
 public:
  // The collaborators start-up hands over; each unset one fails the operations that need it.
  struct Handles {
    db::Pool pool;
    std::map<std::string, DocumentClient, std::less<>> document_clients;
    std::shared_ptr<const components::workgroup::Store> work_groups;
    // The passport's live users of an organisation among the ids.
    std::function<base::Result<std::vector<PassportUser>>(std::uint64_t organization_id,
                                                          const std::vector<std::uint64_t>& ids)>
        passport_users;
    // That many work days after the moment, at its time of day.
    std::function<base::Result<lib::sql::Date>(std::uint64_t days, const lib::sql::Date& at)> add_workdays;
    std::optional<lib::business_events::Firer> firer;
    // Queues one mail: recipients, subject, body, HTML, type.
    std::function<base::Result<>(const std::vector<std::string>& to, std::string_view subject, std::string body,
                                 bool is_html, std::string_view type)>
        send_mail;
    // The contract tree: organisation, contract, node id as decimal text.
    std::function<base::Result<lib::contract::TreeSorter>(std::uint64_t organization_id, std::uint64_t contract_id,
                                                          std::string_view node)>
        contract_tree;
    // An object's stored files: kind, id, rows per page, page from 1.
    std::function<base::Result<lib::files::FilesList>(std::string_view kind, std::uint64_t id, std::uint64_t rows,
                                                      std::uint64_t page)>
        object_files;
    // A procedure's lots for a user.
    std::function<base::Result<std::vector<lib::procedure::Lot>>(std::uint64_t procedure_id, std::uint64_t user_id)>
        procedure_lots;
    std::map<std::string, std::string> general;
    // The feed that assignment writes its lines to; none: no lines.
    std::optional<components::personal_tasks::feed::Store> feed;
    // The condition catalogue with its guards bound.
    std::shared_ptr<const components::event_lib::Conditions> conditions;
    // The TEMPLATE folder of the mail templates.
    std::string templates;
    // A document container as the system reads it.
    std::function<base::Result<components::procedure::documents::DocContainer>(std::uint64_t id)> get_container;
    // The document event log; none: no entries.
    std::optional<components::event_log::Store> log;
    // Adds the tags mail templates may use (the decision links of approval mails); none: none.
    std::function<void(tmpl::Set&)> mail_tags;
  };

  // Fails when a setting of "general" it reads does not read.
  static base::Result<std::shared_ptr<const Engine>> New(Handles h);

  const Handles& Collaborators() const { return h_; }

  // The task if the user's matrix entry holds "right_view"; otherwise, or when there is no
  // such task, "NOT_FOUND" with base::Code::kNotFound.
  base::Result<Task2> GetTask(std::uint64_t id, const lib::auth::User& user) const;
  // The task whoever may see it, with an empty label list.
  base::Result<Task2> GetAnyTask(std::uint64_t id) const;

  // Templates of the user's organisation.
  base::Result<TaskTemplate> TemplateById(std::uint64_t id, const lib::auth::User& user, std::string_view event) const;
  base::Result<std::vector<TaskTemplate>> ListTemplates(const lib::auth::User& user) const;
  base::Result<std::vector<TaskTemplate>> TemplatesByEventManual(std::string_view object, std::string_view event,
                                                                 const lib::auth::User& user,
                                                                 std::uint64_t document_type) const;
  std::vector<lib::jvezede::Options> TemplateOptionsByEntity(const lib::auth::User& user,
                                                             std::string_view entity) const;
  std::vector<lib::jvezede::Options> TemplateOptions(const lib::auth::User& user) const;
  // Titles of the templates with these ids (decimal texts), by id.
  std::vector<std::string> TemplateTitles(const std::vector<std::string>& ids) const;

  // Writes the entries of the visibility and access users of the parent's work group.
  base::Result<> MakeTaskRights(Task2& task) const;

  // Inserts the task for the user; its new id. The row's organisation is the user's, or the
  // settings' when the user has none.
  base::Result<std::uint64_t> Set(const Task2& task, const lib::auth::User& user) const;
  // Rewrites the settings, deadline, assignees and matrix of the task's row.
  base::Result<> Edit(const Task2& task) const;

  // The tasks of a document the user may see, newest first, at most the list limit.
  base::Result<std::vector<Task2>> ListByEntity(std::string_view entity, std::uint64_t id, const lib::auth::User& user,
                                                const Filters& filters) const;
  // The open tasks assigned to the user that he may see, newest first, at most the list limit.
  base::Result<std::vector<Task2>> ListUsers(std::uint64_t user_id) const;
  // A page of the tasks of the user's organisation he may see, by last change; with the counts.
  base::Result<Page> ListAllAvailable(const lib::auth::User& user, const Filters& filters,
                                      const lib::paginator::Limiter& limiter, std::int64_t pwd, std::int64_t nwd) const;
  // The open tasks below the document, whoever asks, newest first, at most the list limit.
  base::Result<std::vector<Task2>> GetListByParentObject(std::string_view kind, std::uint64_t id) const;

  std::size_t ListLimitRows() const { return list_limit_; }

  // --- handing a user's tasks over ---

  // What replacing an assignee in one task came to.
  struct Replacement {
    bool replaced = false;    // false and no error: the task is no longer open or his
    std::string_view failed;  // "" , "assign" or "save"
    std::optional<base::Error> error;
    std::string meta;  // the task's settings as JSON text
  };
  // Operators' notices: level (1 a failure, -1 a final report), info, data.
  using Notify = std::function<void(int level, std::string_view info, const nlohmann::json& data)>;
  // The open tasks of the organisation that list the user as assignee: one count.
  base::Result<std::uint64_t> CountAssigned(std::uint64_t user_id, std::uint64_t organization_id) const;
  // Their ids below `before` (0: from the newest), newest first, at most limit.
  base::Result<std::vector<std::uint64_t>> AssignedIds(std::uint64_t user_id, std::uint64_t organization_id,
                                                       std::uint64_t before, std::uint64_t limit) const;
  // Replaces the user by another in the task's assignees under the row's lock, in the acting
  // user's name; the feed lines and notices follow the commit.
  Replacement ReplaceAssigneeIn(std::uint64_t task_id, std::uint64_t old_user, std::uint64_t new_user,
                                const lib::auth::User& acting) const;
  // Replaces the user in every open task of the acting user's organisation, a batch of ids at
  // a time, one task saved at a time; failures are reported and passed over, and a final
  // report is sent. A stop leaves the rest unchanged and unreported.
  void ReplaceAssignees(std::uint64_t old_user, std::uint64_t new_user, const lib::auth::User& acting,
                        const Notify& notify, const std::stop_token& stop = {}) const;

  // --- assignees ---

  // The first assignees of a new task by its "assignees" rule, as the automatic user. Only a
  // work-group read error or "NO_ASSIGNEE" is answered; a failed assignment is dropped.
  // With `deferred`, the lines and notices are collected there instead of sent.
  base::Result<> DefaultAssignees(Task2& task, const lib::business_events::Event& e,
                                  std::vector<AssignNotice>* deferred = nullptr) const;
  // Replaces the assignee list in memory (the caller saves), writing a feed line and sending
  // a notice for each user who joins or leaves; with `deferred` they are only collected.
  base::Result<> Assign(Task2& task, const std::vector<std::uint64_t>& ids, const lib::auth::User& acting,
                        std::vector<AssignNotice>* deferred = nullptr) const;
  // Writes the lines and sends the notices collected by Assign.
  void Announce(const Task2& task, const std::vector<AssignNotice>& notices, const lib::auth::User& acting) const;
  // The users of the parent's group in the roles of "assignees_restrict".
  AssigneeLimit RestrictAssigneesToUsers(const Task2& task) const;

  base::Result<std::vector<lib::jvezede::Options>> RestrictReceiverDefault(const lib::auth::User& user,
                                                                           const Task2& task) const;
  base::Result<std::vector<lib::jvezede::Options>> RestrictReceiver7(const lib::auth::User& user,
                                                                     const Task2& task) const;
  base::Result<std::vector<lib::jvezede::Options>> RestrictReceiver24(const lib::auth::User& user,
                                                                      const Task2& task) const;
  base::Result<std::vector<lib::jvezede::Options>> RestrictReceiver129(const lib::auth::User& user,
                                                                       const Task2& task) const;
  base::Result<std::vector<lib::jvezede::Options>> RestrictReceiver219(const lib::auth::User& user,
                                                                       const Task2& task) const;

  // --- lifecycle ---

  // Sets a task from the template on e's document, caused by pe, for the user (0: the
  // system). One transaction under a lock on document and template; the feed lines, notices
  // and log entry follow the commit. On failure nothing stays and the id is 0.
  base::Result<std::uint64_t> AddTask(const lib::business_events::Event& e, const lib::business_events::Event& pe,
                                      TaskTemplate tmpl, const lib::auth::User& user) const;
  // The task's object, event object, parent and event parent, then UpdateObjectMeta.
  base::Result<> SetParentObject(Task2& task, const lib::business_events::Event& e,
                                 const lib::business_events::Event& pe, const lib::auth::User& user) const;
  // The parent document's snapshot into the settings, read with the user's rights (0: none).
  base::Result<> UpdateObjectMeta(Task2& task, const lib::auth::User& user) const;
  // The uniqueness rule, read on the creation's connection; a refusal is the error.
  base::Result<> TaskRestricted(db::Conn& conn, const Task2& task, const lib::business_events::Event& e) const;
  // Sets DueDate; an error when it fell back to 48 hours from now.
  base::Result<> Deadline(Task2& task) const;
  // The settings' "object_link" by the task's object kind.
  void SetObjectLink(Task2& task) const;

  // Closes ("complete") or cancels ("cancel", "canceled": without conditions) an open task;
  // e triggered it, oe names its event object; approval is "approve", "decline" or "".
  base::Result<> Close(Task2& task, const lib::business_events::Event& e, const lib::business_events::Event& oe,
                       const lib::auth::User& user, std::string_view action, std::string_view approval) const;
  // Reopens a closed or cancelled task with fresh rights and deadline.
  base::Result<> Reopen(Task2& task, const lib::business_events::Event& e, const lib::auth::User& user) const;
  // Cancels without conditions as the event's user; failures are only logged.
  void ForceCancel(Task2& task, const lib::business_events::Event& e) const;
  // Writes the decision ("approved", "declined") into the task's document.
  base::Result<> ApproveObject(const Task2& task, const lib::auth::User& user, std::string_view decision) const;

  // --- custom setters: each adjusts the template copy and the events in place ---

  base::Result<> AddTaskByCustomSetter(TaskTemplate& t, lib::business_events::Event& e,
                                       lib::business_events::Event& pe) const;
  base::Result<> ByApproval(TaskTemplate& t, lib::business_events::Event& e, lib::business_events::Event& pe) const;
  base::Result<> OnContractTreeHead(TaskTemplate& t, lib::business_events::Event& e,
                                    lib::business_events::Event& pe) const;
  base::Result<> ByUpcomingContractFulfilment(TaskTemplate& t, lib::business_events::Event& e,
                                              lib::business_events::Event& pe) const;
  base::Result<> ByLotProposalEnded(TaskTemplate& t, lib::business_events::Event& e,
                                    lib::business_events::Event& pe) const;

  // --- conditions ---

  // Evaluates the list the action and the event select; false with the failed sentences
  // appended to ConditionErrors. An error only for an alias the catalogue lacks.
  base::Result<bool> ChainConditions(Task2& task, const lib::business_events::Event& e, const lib::auth::User& user,
                                     std::string_view action) const;
  // The HTML sentence of a condition entry; every inserted text escaped. "" for an unknown alias.
  std::string CondToText(const components::event_lib::Condition& entry) const;
  // The labels of the step's triggering events joined with " или ".
  std::string TextEvents(const Task2& task, std::string_view action) const;
  // The step's sentences grouped by the label of their event.
  std::map<std::string, std::vector<std::string>> TextConditions(const Task2& task, std::string_view action) const;

  // --- mail ---

  // Whether each recipient subscribed to the notice for the task's template, in the order
  // given; no row or no key is that recipient's error.
  std::vector<base::Result<bool>> Subscribed(const Task2& task, std::span<const PassportUser> recipients,
                                             std::string_view key) const;
  // One notice to one recipient (subscribed ones only).
  base::Result<> Mail(const Notice& notice, const Task2& task, const PassportUser& recipient) const;
  // One notice to each recipient, with one subscription read; an outcome per recipient.
  std::vector<base::Result<>> MailEach(const Notice& notice, const Task2& task,
                                       std::span<const PassportUser> recipients) const;
  base::Result<> MailAssigned(const Task2& task, const PassportUser& u) const { return Mail(kMailAssigned, task, u); }
  base::Result<> MailUnassigned(const Task2& task, const PassportUser& u) const {
    return Mail(kMailUnassigned, task, u);
  }
  base::Result<> MailClosed(const Task2& task, const PassportUser& u) const { return Mail(kMailClosed, task, u); }
  base::Result<> MailCanceled(const Task2& task, const PassportUser& u) const { return Mail(kMailCanceled, task, u); }
  base::Result<> MailReopen(const Task2& task, const PassportUser& u) const { return Mail(kMailReopen, task, u); }
  // The new-comment notice to the subscribed assignees but the author.
  base::Result<> MailFeedAdded(const Task2& task, const lib::auth::User& author, std::string_view msg) const;

 private:
  Engine(Handles h, std::size_t list_limit);
  base::Result<std::uint64_t> SetOn(db::Conn& conn, const Task2& task, const lib::auth::User& user) const;
  base::Result<> EditOn(db::Conn& conn, const Task2& task) const;
  void Log(const lib::auth::User& user, std::string_view type, std::string_view kind, std::uint64_t id,
           std::string_view comment, const std::vector<std::string>& tags) const;
  void Fire(const Task2& task, std::string_view alias, std::map<std::string, nlohmann::json> data,
            const lib::auth::User& user) const;
  void Feed(const Task2& task, std::string_view text, const lib::auth::User& user) const;
  // Restricted to the roles for a user in role 2 of the parent's group, else the default.
  base::Result<std::vector<lib::jvezede::Options>> ReceiversOfRole2(std::string_view name,
                                                                    const std::vector<std::int64_t>& roles,
                                                                    const lib::auth::User& user,
                                                                    const Task2& task) const;
  // The parsed mail template the settings name; "Couldn't render mail template" when it is
  // missing, does not parse or is not a plain name below the folder.
  base::Result<std::shared_ptr<const tmpl::Template>> MailTemplate(std::string_view name) const;
  // Completes the context, renders and queues one message.
  base::Result<> QueueMail(const Task2& task, const PassportUser& recipient, const tmpl::Template& tpl,
                           std::string_view subject, tmpl::Map context) const;

  mutable Handles h_;
  std::size_t list_limit_;
  std::shared_ptr<const tmpl::Set> mail_set_;
  std::map<std::string, std::string> mail_general_;
};

}  // namespace components::personal_tasks::tasks2
