#include "lib/registry/massactions/massactions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/parallel.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace lib::registry::massactions {

namespace {

// Stages whose participants are not known before the start: a commission decides, or the
// starter chooses them, which a mass start cannot do.
constexpr std::array<std::string_view, 2> kUnstartable = {"ev_commission", "ev_not_defined"};
// Stage reads of the route form in flight at once.
constexpr std::size_t kStageReaders = 8;

std::string JoinIds(const Env& env, const std::vector<std::uint64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '/';
    out += env.ids.EncryptURLUint(ids[i]);
  }
  return out;
}

Action ApprovalStart(std::string_view kind, std::string_view url) {
  return [kind, url](const Env& env, const std::vector<std::uint64_t>& ids) -> base::Result<MassActionResult> {
    AORoute chosen{.RouteID = 0, .Comment = {}, .Ids = JoinIds(env, ids)};
    auto routes = StartableRoutes(env, kind);
    if (!routes) return std::unexpected(routes.error());
    auto f = lib::jvezede::New(chosen, env.binder, env.user.SessionID, "f");
    f.Map(std::string(kFormTitle), std::string(kSendButton), StartFormElements(std::move(*routes)));
    return MassActionResult{.Action = "form", .Result = {}, .Url = std::string(url), .Form = f.Form()};
  };
}

base::Result<MassActionResult> ProcedureCreateFromGpz(const Env& env, const std::vector<std::uint64_t>& ids) {
  return MassActionResult{.Action = "redirect",
                          .Result = {},
                          .Url = fmt::format("{}{}", kProcedureFromGpz, JoinIds(env, ids)),
                          .Form = {.Success = false}};
}

const std::vector<MassAction>& Procedure() {
  static const std::vector<MassAction> list{{"mass_approval_start_procedure", "Отправить выбранные на согласование",
                                             ApprovalStart("procedure", "/mass_approval/procedure/")}};
  return list;
}
const std::vector<MassAction>& Gpz() {
  static const std::vector<MassAction> list{
      {"mass_approval_start_gpz", "Отправить выбранные на согласование", ApprovalStart("gpz", "/mass_approval/gpz/")},
      {"mass_create_procedure", "Создать процедуру", ProcedureCreateFromGpz}};
  return list;
}
const std::vector<MassAction>& Contract() {
  static const std::vector<MassAction> list{{"mass_approval_start_contract", "Отправить выбранные на согласование",
                                             ApprovalStart("contract", "/mass_approval/contract/")}};
  return list;
}
const std::vector<MassAction>& Demand() {
  static const std::vector<MassAction> list{{"mass_approval_start_demand", "Отправить выбранные на согласование",
                                             ApprovalStart("demand", "/mass_approval/demand/")}};
  return list;
}

}  // namespace

std::string TooMany(std::size_t limit) { return fmt::format("Слишком много документов: не более {}", limit); }

std::span<const MassAction> MassActionsProcedure() { return Procedure(); }
std::span<const MassAction> MassActionsGpz() { return Gpz(); }
std::span<const MassAction> MassActionsContract() { return Contract(); }
std::span<const MassAction> MassActionsDemand() { return Demand(); }

std::vector<Offered> Offer(std::span<const MassAction> actions) {
  std::vector<Offered> out;
  out.reserve(actions.size());
  for (const auto& a : actions) out.push_back({std::string(a.Alias), std::string(a.Label)});
  return out;
}

base::Result<MassActionResult> HandleMassAction(const Env& env, std::string_view alias,
                                                const std::vector<std::uint64_t>& ids) {
  for (const auto list : {MassActionsProcedure(), MassActionsGpz(), MassActionsContract(), MassActionsDemand()}) {
    for (const auto& action : list) {
      if (action.Alias != alias) continue;
      if (ids.size() > env.limit) return base::Fail(base::Code::kInvalid, TooMany(env.limit));
      return action.Run(env, ids);
    }
  }
  return base::Fail(base::Code::kNotFound, std::string(kActionNotFound));
}

std::vector<lib::jvezede::Element> StartFormElements(std::vector<lib::jvezede::Options> routes) {
  return {
      {.Label = std::string(kCommentLabel), .Type = "textarea", .Name = "ao_comment"},
      {.Label = std::string(kRouteLabel), .Type = "select", .Name = "ao_route_id", .Options = std::move(routes)},
      {.Label = "", .Type = "hidden", .Name = "ao_ids"},
  };
}

base::Result<std::vector<lib::jvezede::Options>> StartableRoutes(const Env& env, std::string_view kind) {
  if (env.routes == nullptr) return base::Fail(base::Code::kUnavailable, "approval routes: not available");
  auto routes = env.routes->ListRoutes(env.user, kind);
  if (!routes) return std::unexpected(routes.error());
  // The map keeps its labels in order; each route's stages are one call to the service, made
  // side by side.
  const std::vector<std::pair<std::string, std::uint64_t>> listed(routes->begin(), routes->end());
  std::vector<base::Result<std::vector<std::string>>> kinds(listed.size());
  base::ForEachIndex(listed.size(), kStageReaders, [&](std::size_t i) {
    kinds[i] = env.routes->StageKinds(listed[i].second, env.user.OrganizationID);
  });
  std::vector<lib::jvezede::Options> out;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& [label, id] = listed[i];
    if (!kinds[i]) {
      logger::Stdout(fmt::format("mass approval start: stages of route {}: {}", id, kinds[i].error().Text()));
      continue;
    }
    const bool unstartable = std::any_of(kinds[i]->begin(), kinds[i]->end(), [](const std::string& k) {
      return std::find(kUnstartable.begin(), kUnstartable.end(), k) != kUnstartable.end();
    });
    if (unstartable) continue;
    out.push_back({.Name = label, .Value = std::to_string(id)});
  }
  return out;
}

TOLM_RECORD_JSON_DEFINE(MassActionResult)

}  // namespace lib::registry::massactions
