// What the task pages share: their handles, the document view check and the answers of the
// JSON routes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "components/event_log/event_log.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/procedure/documents/documents.h"
#include "controller/common/header.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/hdates/hdates.h"
#include "lib/jvezede/jvezede.h"
#include "lib/procedure/entity.h"
#include "lib/vezede/vezede.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "platform/tmpl/value.h"
#include "services/personal_tasks/client.h"

namespace controller::tasks::detail {

namespace tasks2 = components::personal_tasks::tasks2;

struct Pages {
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> documents;
  std::shared_ptr<const tasks2::Engine> tasks;
  std::shared_ptr<const services::personal_tasks::Client> personal_tasks;
  std::shared_ptr<components::event_log::Store> log;  // null: visits are not logged
  std::optional<components::procedure::documents::Store> containers;
  common::DocumentGUIData header;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  lib::auth::AccessCheckerFunc rights = nullptr;

  const middleware::deps::ObjectClient* Client(std::string_view entity) const;
  std::uint64_t ID(const diverere::Context& c, std::string_view name) const;
  bool FullAccess(const lib::auth::User& user) const;
  // One "view" entry of the document's event log; a failure is only printed.
  void LogView(const lib::auth::User& user, std::string_view kind, std::uint64_t id, std::string_view comment) const;
};

// The document view check: the document read for the user through its kind's client, then
// the kind's view right among the document's rights.
struct Checked {
  enum class Outcome { kOk, kNoClient, kReadFailed, kRefused };
  Outcome outcome = Outcome::kOk;
  lib::procedure::ApprovalEntity doc;
  std::optional<base::Error> error;  // the read's, with kReadFailed

  explicit operator bool() const { return outcome == Outcome::kOk; }
};
Checked CheckView(const Pages& p, std::string_view entity, std::uint64_t id, const lib::auth::User& user);

// The JSON answers: the error answer with the failure's public text as detail, and the
// check's refusal in that form.
std::string Detail(const diverere::Context& c, const base::Error& e);
void JsonError(diverere::Context& c, std::string_view message, const std::optional<base::Error>& e = std::nullopt);
void JsonRefusal(diverere::Context& c, const Checked& checked);

// A task as the view page sees it: its fields and rights, and the texts the engine gives of it.
struct TaskView : tasks2::Task2 {
  std::shared_ptr<const tasks2::Engine> engine;
  lib::hdates::Zone zone = lib::hdates::SystemZone();  // the reader's

  TaskView() = default;
  TaskView(tasks2::Task2 task, std::shared_ptr<const tasks2::Engine> e, lib::hdates::Zone reader)
      : tasks2::Task2(std::move(task)), engine(std::move(e)), zone(reader) {}

  // The condition sentences of an action by event label, marked safe: the engine escapes every
  // text it puts into them.
  tmpl::Value CallTextConditions(const tmpl::List& args) const;
  tmpl::Value CallTextEvents(const tmpl::List& args) const;
  tmpl::Value CallHasAccess(const tmpl::List& args) const;
  std::string ReceiverDescription() const;
  // The deadline and the creation as "02.01.2006 15:04" in the reader's zone; "" when unset.
  std::string DueText() const;
  std::string CreatedText() const;
  // The reader's zone by its database name, for the page's scripts.
  std::string ZoneName() const { return std::string(zone.Name()); }

  template <class = void>
  static constexpr auto Fields() {
    return tasks2::Task2::Fields();
  }
  static constexpr auto Methods() {
    return std::make_tuple(std::pair{"RestrictReceiverDescription", &TaskView::ReceiverDescription},
                           std::pair{"DueText", &TaskView::DueText}, std::pair{"CreatedText", &TaskView::CreatedText},
                           std::pair{"ZoneName", &TaskView::ZoneName});
  }
  static constexpr auto ArgMethods() {
    return std::make_tuple(std::pair{"TextConditions", &TaskView::CallTextConditions},
                           std::pair{"TextEvents", &TaskView::CallTextEvents},
                           std::pair{"HasAccess", &TaskView::CallHasAccess});
  }
};

void ActiveTasks(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void DocumentTasks(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void Task(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void TaskAct(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void TasksAdd(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void TaskEdit(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void TaskReassign(diverere::Context& c, const lib::auth::User& user, const Pages& p);

}  // namespace controller::tasks::detail
