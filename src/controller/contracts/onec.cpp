// The 1C page of a contract: the counterparty-contract record as 1C would get it, with what is
// wrong in it, the contract's exports and what 1C answered last; a POST queues an export. All
// of it in the contract's own organisation.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/contracts/onec.h"
#include "controller/contracts/pages.h"
#include "controller/registry/integration/messages.h"
#include "diverere/tools/tools.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::contracts::detail {

namespace {

namespace render = middleware::render;

// Used twice: as the name of the schema to fetch and as the node inside it that the record is
// validated against.
constexpr std::string_view kNode = "OnecContract";
constexpr std::uint64_t kShownTasks = 10;

// The answer 1C gave: the members the context holds with the right kind; the others empty.
OnecAnswer Answer(std::string_view context) {
  OnecAnswer out;
  // Exceptions are off, so malformed or empty text gives a discarded value, which is not an object
  // and leads to the empty answer below.
  const auto j = nlohmann::json::parse(context, nullptr, false);
  if (!j.is_object()) return out;
  // The kind is checked before reading because get would throw on a mismatch: a "Номер" sent as
  // the number 15 leaves Number empty.
  auto text = [&](const char* key, std::string& into) {
    if (const auto it = j.find(key); it != j.end() && it->is_string()) into = it->get<std::string>();
  };
  auto flag = [&](const char* key, bool& into) {
    if (const auto it = j.find(key); it != j.end() && it->is_boolean()) into = it->get<bool>();
  };
  text("UID", out.UID);
  text("Владелец", out.Owner);
  text("Дата", out.Date);
  text("Номер", out.Number);
  flag("Обновлен", out.Updated);
  text("ОписаниеОшибки", out.ErrorText);
  flag("Создан", out.Created);
  return out;
}

}  // namespace

// The record is assembled from the contract on each request, and a POST queues that record rather
// than anything from its body. The history of tasks is read only for the page.
void OnecSend(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const OneC& onec = p.onec;
  // Must come before any use of the handles, as calling an empty std::function throws.
  if (!onec.Ready()) return render::Error(c, base::Error(base::Code::kUnavailable, "1C integration is not served"));
  auto contract = p.Load(c, user);
  if (!contract) return render::Error(c, contract.error());
  // The route asks only for the right to read contracts, so this check is what limits both the
  // page and the export.
  if (!contract->HasAccess("contract_integration_1c"))
    return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
  const std::uint64_t id = contract->ContractId;
  // Taken from the contract, not from the user, and used for each integration call below.
  const std::uint64_t org = contract->OrganizationId;

  auto schema = onec.GetSchema(org, kNode);
  if (!schema) return render::Refusal(c, ::controller::registry::integration::SchemaFailure(kNode, schema.error()));
  OnecMapped mapped = onec.MapContract(*schema, *contract, user);
  // The list joins three sources in order: field errors, the failure of the whole under its own
  // title, then validator messages with an empty Field. Two field errors, a failure and three
  // messages make a total of 6. The plan stays in mapped until the validator has read it.
  std::vector<PlanError> errors = std::move(mapped.Errors);
  if (mapped.Failure) errors.push_back({.Field = "Ошибки при сборке данных", .Err = *mapped.Failure});
  for (auto& message : onec.Validate(*schema, kNode, mapped.Plan)) errors.push_back({.Err = std::move(message)});
  OnecExport conf{.Plan = std::move(mapped.Plan), .OrganizationID = org};

  if (c.Request.IsPost()) {
    if (auto queued = onec.CreateExportContractTask(org, user.UserID, id, conf.Plan); !queued)
      return render::Error(c, queued.error());
    // The path parameter is reused as it came, still scrambled, so the address matches the one
    // posted to.
    return diverere::tools::Redirect(c, fmt::format("/contract/integration/onec/{}/", c.Request.Param("contractId")),
                                     301);
  }

  auto tasks = onec.GetTasksPaginatorByObject(org, 0, kShownTasks, id, "contract", {"export_contract"});
  if (!tasks) return render::Error(c, tasks.error());
  if (tasks->Tasks.size() > kShownTasks) tasks->Tasks.resize(kShownTasks);
  std::string status;
  OnecLog latest;
  OnecAnswer answer;
  // Without tasks the status, the log line and the answer stay empty, and the page shows a
  // contract never exported.
  if (!tasks->Tasks.empty()) {
    status = tasks->Tasks.front().Status;
    auto logs = onec.GetTaskLogs(org, tasks->Tasks.front().TaskID);
    if (!logs) return render::Error(c, logs.error());
    // Tasks come newest first and log lines oldest first, hence front() for the task and back()
    // for the line.
    if (!logs->empty()) latest = std::move(logs->back());
    // Other lines are not decoded; with no log lines Message is empty and the answer stays empty
    // too.
    if (latest.Message == "response") answer = Answer(latest.Context);
  }
  OnecIdentity exported;
  // Unlike the tasks and logs, a failed read here is only printed, and the page goes on with an
  // empty identity.
  if (auto read = onec.GetContractOnecData(org, id); read) {
    exported = std::move(*read);
  } else {
    logger::Print(fmt::format("contract {} 1C identity: {}", id, read.error().Text()));
  }

  // Counted before the errors are moved into the page data; likewise the states are taken before
  // CardKeys consumes the contract.
  const auto total = static_cast<std::int64_t>(errors.size());
  auto states = contract->UsedContractStatesSorted();
  auto data = CardKeys(std::move(*contract), p);
  data.emplace("states", tmpl::Value::From(std::move(states)));
  data.emplace("conf", tmpl::Value::From(std::move(conf)));
  data.emplace("planErrors", tmpl::Value::From(std::move(errors)));
  data.emplace("totalErrors", tmpl::Value::From(total));
  data.emplace("tasks", tmpl::Value::From(std::move(tasks->Tasks)));
  data.emplace("latestTaskStatus", tmpl::Value(std::move(status)));
  data.emplace("latestLog", tmpl::Value::From(std::move(latest)));
  data.emplace("parsedMessage", tmpl::Value::From(std::move(answer)));
  data.emplace("exported", tmpl::Value::From(std::move(exported)));
  render::HTML(c, "procedure/contract/onec.html", std::move(data));
}

}  // namespace controller::contracts::detail
