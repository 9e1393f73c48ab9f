// The custom setters: templates whose settings depend on the occasion (an approval stage, the
// head of a contract tree, a scheduled event) are adjusted in memory before a task is set.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/crypto/url/url.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"

namespace components::personal_tasks::tasks2 {

namespace {

using lib::business_events::Event;

// Runs the setter a template names, letting it change the template and the events it receives by
// reference. ByApproval does the most: it takes the approval and its step from the event data,
// loads the step's rows, then fills in title, assignees, deadline and link. The others move the
// event to the head of a contract tree or complete the title with the object's name. A setter that
// fails may already have changed its arguments, so they are fit for use only after success.
std::string_view ApprovalPage(std::string_view kind) {
  // These patterns are formatted at run time with two arguments, so a third placeholder would
  // compile and then throw. Lots share the page of procedures, and plan items that of plans.
  static const std::map<std::string_view, std::string_view> pages = {
      {"gpz", "/object_approval/gpz/{}/{}/"},
      {"gpz_item", "/object_approval/gpz/{}/{}/"},
      {"procedure", "/object_approval/procedure/{}/{}/"},
      {"procedure_lot", "/object_approval/procedure/{}/{}/"},
      {"contract", "/object_approval/contract/{}/{}/"},
      {"demand", "/object_approval/demand_item/{}/{}/"},
      {"doc_container", "/object_approval/doc_container/{}/{}/"},
  };
  auto it = pages.find(kind);
  return it == pages.end() ? std::string_view{} : it->second;
}

// Lies below 2^63, so a double under it converts to a 64-bit integer without overflow; a cast out
// of range would be undefined.
constexpr double kMaxWholeId = 9.2e18;

}  // namespace

// The name must match exactly. An empty one is an error too, so this is only for templates that
// name a setter. A new setter needs this signature and an entry in the table.
base::Result<> Engine::AddTaskByCustomSetter(TaskTemplate& t, Event& e, Event& pe) const {
  using Setter = base::Result<> (Engine::*)(TaskTemplate&, Event&, Event&) const;
  static const std::map<std::string_view, Setter> setters = {
      {"ByApproval", &Engine::ByApproval},
      {"OnContractTreeHead", &Engine::OnContractTreeHead},
      {"ByUpcomingContractFulfilment", &Engine::ByUpcomingContractFulfilment},
      {"ByLotProposalEnded", &Engine::ByLotProposalEnded},
  };
  auto it = setters.find(t.MetaInfo.Setter);
  if (it == setters.end())
    return base::Fail(base::Code::kInvalid, fmt::format("Method not found {}", t.MetaInfo.Setter));
  return (this->*(it->second))(t, e, pe);
}

// e carries the approval data, while pe names the document whose kind decides the title.
// Everything up to reading the steps leaves the arguments alone; a container or link error after
// that comes with the template partly changed.
base::Result<> Engine::ByApproval(TaskTemplate& t, Event& e, Event& pe) const {
  const nlohmann::json* context = nullptr;
  const nlohmann::json* approval = nullptr;
  if (e.EventData) {
    if (auto it = e.EventData->find("context"); it != e.EventData->end()) context = &it->second;
    if (auto it = e.EventData->find("approval_id"); it != e.EventData->end()) approval = &it->second;
  }
  if (context == nullptr || !context->is_object()) return base::Fail(base::Code::kInvalid, "Cannot get event context");
  if (approval == nullptr || !approval->is_number()) return base::Fail(base::Code::kInvalid, "Cannot get approval id");
  std::uint64_t approval_id = 0;
  // Taken directly, since a double holds whole numbers exactly only up to 2^53.
  if (approval->is_number_unsigned()) {
    approval_id = approval->get<std::uint64_t>();
  } else {
    // A negative, fractional or huge id names no approval: refused, never cut.
    const double f = approval->get<double>();
    // 42.0 passes as 42, while 42.5 fails the trunc test and -1 the sign test. The test must stay
    // ahead of the cast.
    if (!std::isfinite(f) || f < 0 || f != std::trunc(f) || f >= kMaxWholeId)
      return base::Fail(base::Code::kInvalid, "Cannot get approval id");
    approval_id = static_cast<std::uint64_t>(f);
  }
  auto target = context->find("Target");
  if (target == context->end() || !target->is_string())
    return base::Fail(base::Code::kInvalid, "Cannot get next approval step guid");
  const std::string guid = target->get<std::string>();
  // This target ends the approval and is no step to work on, so the error keeps a task from being
  // set.
  if (guid == "accepted-block") return base::Fail(base::Code::kInvalid, "Do net set tasks when last step");

  // One step can have several rows, one for each object_id. The order by id fixes the order of the
  // assignees and which row comes last below.
  auto rows = h_.pool.Exec(
      "SELECT guid, deadline, entity, name, object_id FROM approval.approval_workflow"
      " WHERE approval_id = $1 AND guid = $2 ORDER BY id",
      db::Args(approval_id, guid));
  if (!rows) {
    logger::Stdout(fmt::format("get wfstep error: {}", rows.error().Text()));
    return std::unexpected(lib::sql::Error(rows.error()));
  }
  std::vector<AwfStep> steps;
  for (const auto& row : *rows) {
    AwfStep s;
    s.Guid = row.Text("guid");
    s.Entity = row.Text("entity");
    s.Name = row.Text("name");
    if (auto r = lib::sql::Column(row["deadline"], s.Deadline); !r) return std::unexpected(r.error());
    if (auto r = lib::sql::Column(row["object_id"], s.UserID); !r) return std::unexpected(r.error());
    steps.push_back(std::move(s));
  }

  TaskMeta& m = t.MetaInfo;
  m.TaskObject = e.Object;
  // An approval of a "contract" is titled "Согласовать Договор/ДС"; a kind without a name gets the
  // general word for a document.
  std::string_view accusative = EntityNameAccusativ(pe.Object);
  if (accusative.empty()) {
    logger::Stdout(fmt::format("entityNamesAccusativ empty for {}", pe.Object));
    accusative = "документ";
  }
  m.DefaultTitle = fmt::format("Согласовать {}", accusative);
  if (pe.Object == "doc_container") {
    if (!h_.get_container) return base::Fail(base::Code::kUnavailable, "document containers are not served");
    auto c = h_.get_container(pe.ObjectId);
    if (!c) {
      logger::Stdout(fmt::format("documents.GetContainer: {} {}", c.error().Text(), pe.ObjectId));
      return std::unexpected(c.error());
    }
    // From here e stands for the container, so the page lookup and the encrypted id below use it.
    // The settings instead point at the object the container belongs to, and the title gains that
    // object's name: "Согласовать контейнер документов Договора/ДС".
    e.Object = "doc_container";
    e.ObjectId = c->ID;
    m.TaskObject = c->Entity;
    m.TaskObjectID = {c->MetaInfo.ObjectID};
    m.ApplyToContainers = {c->TypeID};
    m.Components["use_doc_containers"] = true;
    if (auto genitive = EntityNameGenitiv(c->Entity); !genitive.empty()) m.DefaultTitle += " " + std::string(genitive);
  }
  // Makes the list in Context one of user ids rather than roles, matching what the loop below
  // adds.
  m.Assignees.Rule = "user";

  std::string link;
  if (auto page = ApprovalPage(e.Object); !page.empty()) {
    // Created only for a kind with a page, so unusable scrambler settings do not fail the other
    // kinds, whose link stays empty.
    auto scrambler = lib::crypto::url::Scrambler::FromGeneral(h_.general);
    if (!scrambler) return std::unexpected(scrambler.error());
    const std::string first = scrambler->EncryptURL(std::to_string(e.ObjectId));
    // Plans and plan items repeat the encrypted id in the second place; the other kinds put an
    // encrypted "0" there.
    const std::string second = (e.Object == "gpz" || e.Object == "gpz_item") ? first : scrambler->EncryptURL("0");
    link = fmt::format(fmt::runtime(page), first, second);
  }
  // Every row adds its user, but step and deadline are overwritten, so the last row decides them.
  // Rows for users 5 and 8 add both as assignees and keep the step of 8. The deadline counts in
  // work days.
  for (const auto& s : steps) {
    m.Assignees.Context.push_back(s.UserID);
    m.ApprovalStep = s;
    m.DaysToComplete = s.Deadline;
    m.Workdays = true;
    m.ApprovalLink = link;
  }
  m.ApprovalID = approval_id;
  return {};
}

// Moves the event from its contract to the first node of that contract's tree, read for the
// organisation of the event's user. The template is not touched.
base::Result<> Engine::OnContractTreeHead(TaskTemplate&, Event& e, Event&) const {
  auto user = EventUser(e);
  if (!user) return std::unexpected(user.error());
  if (!h_.contract_tree) return base::Fail(base::Code::kUnavailable, "Cannot get contract tree: no contract client");
  auto tree = h_.contract_tree(user->OrganizationID, e.ObjectId, "0");
  if (!tree) return base::Fail(tree.error().code(), fmt::format("Cannot get contract tree: {}", tree.error().Text()));
  if (auto scrambler = lib::crypto::url::Scrambler::FromGeneral(h_.general))
    tree->SortAndPopulate(*scrambler);
  else
    return std::unexpected(scrambler.error());
  // front() on an empty vector is undefined, hence the test before it.
  if (tree->T.empty()) return base::Fail(base::Code::kNotFound, "Contract tree empty");
  e.ObjectId = tree->T.front().Id;
  return {};
}

// Adds the genitive name to the template's default title: for "contract_payments" it gains " Этапа
// графика платежей". An unknown kind leaves the title as it was.
base::Result<> Engine::ByUpcomingContractFulfilment(TaskTemplate& t, Event& e, Event&) const {
  t.MetaInfo.TaskObject = e.Object;
  if (auto name = EntityNameGenitiv(e.Object); !name.empty()) t.MetaInfo.DefaultTitle += " " + std::string(name);
  return {};
}

// Like the setter above but with the accusative: "procedure_lot" adds " Лот процедуры".
base::Result<> Engine::ByLotProposalEnded(TaskTemplate& t, Event& e, Event&) const {
  t.MetaInfo.TaskObject = e.Object;
  if (auto name = EntityNameAccusativ(e.Object); !name.empty()) t.MetaInfo.DefaultTitle += " " + std::string(name);
  return {};
}

}  // namespace components::personal_tasks::tasks2
