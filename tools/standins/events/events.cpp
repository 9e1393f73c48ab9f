/*
 * Turns a queue envelope into an event and applies it in two separate ways, to tasks and to
 * document states. Decode yields the event; DeliverTasks sets, closes or cancels tasks through the
 * task engine, while Deliver looks the event up in a fixed route table and runs the handler found
 * there. One handler moves the event's own document, the other offers the event to the demands
 * linked to it. Errors met on the way are collected as text in the outcome. The two host helpers
 * at the end work on the text alone and resolve no names.
 */
#include "tools/standins/events/events.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace standins::events {

namespace {

using lib::business_events::Event;

// An absent user comes as empty text or as the JSON literal null, and both are refused before
// parsing. Both ids must be nonzero: the link lookups run as this user, and PlanPositions filters
// by its organisation.
base::Result<lib::auth::User> ActorOf(const Event& e) {
  if (e.User.text.empty() || e.User.text == "null")
    return base::Fail(base::Code::kInvalid, "the event carries no user");
  lib::auth::User user;
  if (auto read = record::Unmarshal(e.User.text, user); !read) return std::unexpected(read.error());
  if (user.UserID == 0 || user.OrganizationID == 0)
    return base::Fail(base::Code::kInvalid, "the event's user has no id or organisation");
  return user;
}

// The document's own move: the approval's end moves the approved document.
Outcome MoveDocument(const Handles& h, const Event& e) {
  Outcome out;
  const auto client = h.documents.find(e.Object);
  // A kind without an entry and an entry holding a null client end the same way, as a failure
  // line, so the call below never goes through a null pointer.
  if (client == h.documents.end() || !client->second) {
    out.failures.push_back(fmt::format("{} {}: no client of this kind", e.Object, e.ObjectId));
    return out;
  }
  // The event travels as a copy inside std::any, so a client that reads it has to cast to exactly
  // Event.
  if (auto moved = client->second->MoveObjectState(std::any(e), e.ObjectId); !moved)
    out.failures.push_back(fmt::format("{} {}: {}", e.Object, e.ObjectId, moved.error().Text()));
  else
    out.moved.push_back(e.ObjectId);
  return out;
}

// Another document changed its state: every demand linked to it is offered the event; the
// demand's state machine decides.
Outcome MoveLinkedDemands(const Handles& h, const Event& e) {
  Outcome out;
  auto actor = ActorOf(e);
  if (!actor) {
    out.failures.push_back(fmt::format("{} {}: {}", e.Object, e.ObjectId, actor.error().Text()));
    return out;
  }
  // LinkedDemands gives the whole list or an error, so a failed lookup ends here with no demand
  // moved.
  auto demands = LinkedDemands(h, *actor, e.Object, e.ObjectId);
  if (!demands) {
    out.failures.push_back(fmt::format("{} {}: {}", e.Object, e.ObjectId, demands.error().Text()));
    return out;
  }
  // Demands are tried independently: with ids 7, 9 and 12 and a refusal from 9, moved holds 7 and
  // 12 and failures has one line for 9.
  for (const std::uint64_t id : *demands) {
    if (auto moved = h.demands->MoveState(e, id); !moved)
      out.failures.push_back(fmt::format("demand {}: {}", id, moved.error().Text()));
    else
      out.moved.push_back(id);
  }
  return out;
}

// Keeps the order of first sight, at the price of a linear search for each id added.
void AddOnce(std::vector<std::uint64_t>& ids, std::uint64_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// A plan must not be passed here, as LinkedDemands sends kind gpz to PlanPositions instead. An
// unlisted kind is an error, not an empty result.
base::Result<services::references::request::GetRefsResponse> RefsOf(const Handles& h, const lib::auth::User& user,
                                                                    std::string_view kind, std::uint64_t id) {
  if (kind == "procedure_lot") return h.refs->GetLotRefs(user, id);
  if (kind == "procedure") return h.refs->GetProcedureRefs(user, id);
  if (kind == "gpz_item") return h.refs->GetGpzRefs(user, id);
  if (kind == "contract") return h.refs->GetContractRefs(user, id);
  return base::Fail(base::Code::kInvalid, fmt::format("no references of kind {}", kind));
}

base::Result<std::vector<std::uint64_t>> PlanPositions(const Handles& h, const lib::auth::User& user,
                                                       std::uint64_t plan) {
  if (!h.pool) return base::Fail(base::Code::kUnavailable, "no database to read a plan's positions");
  auto pool = *h.pool;
  // Deleted rows and those of another organisation are left out. The limit keeps the lowest ids:
  // at the default of 10,000, a plan with 10,050 matching rows yields the first 10,000.
  auto rows = pool.Exec(
      "SELECT id FROM gpz.gpz_items WHERE gpz_id = $1 AND organization_id = $2 AND NOT deleted ORDER BY id LIMIT $3",
      db::Args(plan, user.OrganizationID, static_cast<std::int64_t>(h.positions_limit)));
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::uint64_t> out;
  for (const auto& row : *rows) {
    const std::string text = row.Text("id");
    std::uint64_t id = 0;
    std::from_chars(text.data(), text.data() + text.size(), id);
    out.push_back(id);
  }
  return out;
}

}  // namespace

const std::vector<Route>& Routes() {
  // Built on the first call and kept until the process ends, which keeps the pointers handed out
  // by RouteFor valid.
  static const std::vector<Route> routes{
      {"the demand's approval ended", "approval_finished_success_demand", {"demand"}, MoveDocument},
      {"the plan position's approval ended", "approval_finished_success_gpz_item", {"gpz_item"}, MoveDocument},
      // A closed task moves its document when the document's machine waits for that.
      {"a task of the document closed", "task_complete", {}, MoveDocument},
      // A demand's own change is never fed back: its kind is not among these.
      {"a linked document changed state",
       "document_changed_state",
       {"procedure_lot", "procedure", "gpz", "gpz_item", "contract"},
       MoveLinkedDemands},
  };
  return routes;
}

// The first matching row wins, so the order of the table counts. For example, task_complete on a
// contract finds MoveDocument through the empty kind list, while document_changed_state on a
// demand finds nothing.
const Route* RouteFor(const Event& e) {
  for (const auto& r : Routes()) {
    if (r.event != e.BusinessEvent) continue;
    if (r.objects.empty() || std::find(r.objects.begin(), r.objects.end(), e.Object) != r.objects.end()) return &r;
  }
  return nullptr;
}

Outcome Deliver(const Handles& h, const Event& e) {
  const Route* route = RouteFor(e);
  if (route == nullptr) return {};
  Outcome out = route->handler(h, e);
  // Handlers do not know which row called them, so the name is added after they return; a failed
  // move carries its route as well.
  out.route = std::string(route->name);
  return out;
}

TaskOutcome DeliverTasks(const Handles& h, const Event& e) {
  namespace tasks2 = components::personal_tasks::tasks2;
  TaskOutcome out;
  if (!h.tasks) return out;
  auto fail = [&](std::string what) { out.failures.push_back(fmt::format("{} {}: {}", e.Object, e.ObjectId, what)); };
  // An event without a user is the system's.
  auto actor = tasks2::EventUser(e);
  if (!actor) {
    fail(actor.error().Text());
    return out;
  }
  const auto& clients = h.tasks->Collaborators().document_clients;
  // Zero stands for an unknown type. A kind without a usable client, a failed read or a TemplateId
  // of 0 leaves it so, and then no tasks are set, but the closing part below still runs.
  std::uint64_t document_type = 0;
  if (auto client = clients.find(e.Object); client != clients.end() && client->second.GetObject) {
    // Read without a rights check, as the event's user: the demands service names a reader.
    auto doc = client->second.GetObject(e.ObjectId, actor->UserID, {true});
    if (doc) document_type = doc->TemplateId;
  }
  if (document_type != 0) {
    auto templates = h.tasks->TemplatesByEventManual(e.Object, e.BusinessEvent, *actor, document_type);
    if (!templates) fail(templates.error().Text());
    // After a failed lookup this runs over an empty list, so the open tasks are still dealt with.
    for (auto& t : templates ? *templates : std::vector<tasks2::TaskTemplate>{}) {
      // Fresh copies for every template: whatever a custom setter changes in them can reach this
      // template's AddTask but not the next template's.
      Event te = e;
      Event pe = e;
      if (!t.MetaInfo.Setter.empty()) {
        if (auto set = h.tasks->AddTaskByCustomSetter(t, te, pe); !set) {
          fail(fmt::format("template {}: {}", t.ID, set.error().Text()));
          continue;
        }
      }
      auto id = h.tasks->AddTask(te, pe, t, *actor);
      if (id)
        out.set.push_back(*id);
      else
        fail(fmt::format("template {}: {}", t.ID, id.error().Text()));
    }
  }
  auto open = h.tasks->GetListByParentObject(e.Object, e.ObjectId);
  if (!open) {
    // Not found is the normal case of a document without tasks, so it leaves no failure line.
    if (open.error().code() != base::Code::kNotFound) fail(open.error().Text());
    return out;
  }
  auto lists = [&](const std::vector<std::string>& events) {
    return std::find(events.begin(), events.end(), e.BusinessEvent) != events.end();
  };
  for (auto& task : *open) {
    // Closing is looked up before cancelling, so a task that lists the event under both is
    // completed. The state check below passes over tasks that are no longer new.
    const char* action = lists(task.MetaInfo.EventClose)    ? "complete"
                         : lists(task.MetaInfo.EventCancel) ? "cancel"
                                                            : nullptr;
    if (action == nullptr || task.State != tasks2::kStateNew) continue;
    if (auto closed = h.tasks->Close(task, e, e, *actor, action, ""); closed)
      out.closed.push_back(task.ID);
    else
      fail(fmt::format("task {}: {}", task.ID, closed.error().Text()));
  }
  return out;
}

// A lot with demand 7 and positions 3 and 4, where 3 names demand 7 and 4 names demand 9, gives 7,
// 9. Every position costs one more call, and the first call that fails discards what was gathered.
base::Result<std::vector<std::uint64_t>> LinkedDemands(const Handles& h, const lib::auth::User& user,
                                                       std::string_view kind, std::uint64_t id) {
  std::vector<std::uint64_t> positions;
  std::vector<std::uint64_t> demands;
  if (kind == "gpz") {
    auto listed = PlanPositions(h, user, id);
    if (!listed) return std::unexpected(listed.error());
    positions = std::move(*listed);
  } else {
    auto refs = RefsOf(h, user, kind, id);
    if (!refs) return std::unexpected(refs.error());
    for (const auto& d : refs->Demands) AddOnce(demands, d.ID);
    // For a plan position the demands just read are the full answer; other positions in its
    // references are not followed.
    if (kind != "gpz_item")
      for (const auto& p : refs->GpzItems) AddOnce(positions, p.ID);
  }
  for (const std::uint64_t position : positions) {
    auto refs = h.refs->GetGpzRefs(user, position);
    if (!refs) return std::unexpected(refs.error());
    for (const auto& d : refs->Demands) AddOnce(demands, d.ID);
  }
  return demands;
}

base::Result<Event> Decode(std::string_view envelope) {
  // The payload is JSON text inside a JSON string, hence a second parse below. With exceptions
  // off, malformed input gives a discarded value, which must be ruled out before find is used.
  const auto outer = nlohmann::json::parse(envelope, nullptr, false);
  if (outer.is_discarded() || !outer.is_object())
    return base::Fail(base::Code::kInvalid, "the envelope is no JSON object");
  const auto payload = outer.find("Payload");
  if (payload == outer.end() || !payload->is_string())
    return base::Fail(base::Code::kInvalid, "the envelope carries no payload");
  Event e;
  if (auto read = record::Unmarshal(payload->get<std::string>(), e); !read) return std::unexpected(read.error());
  return e;
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 as four decimal parts, never a name that only begins so.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  while (!host.empty()) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() || value > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
    // A trailing dot leaves nothing to read, and the text is refused even after four good parts.
    if (host.empty()) return false;
  }
  return parts == 4;
}

std::string HostOf(std::string_view address) {
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find('/'));
  if (const auto at = address.rfind('@'); at != std::string_view::npos) address.remove_prefix(at + 1);
  // An IPv6 host has to come in brackets, because its own colons would otherwise be taken for the
  // start of a port.
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    return std::string(address.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(address.substr(0, address.find(':')));
}

}  // namespace standins::events
