/*
 * Starts approval of many documents along one chosen route and reports an outcome for each. Four
 * POST addresses share MassApproval, and a constant Member per kind supplies the right, the
 * startable states and the kind of condition check. The form is validated and the route's needs
 * are checked before the first document, then the documents are handled in order. A document that
 * does not qualify gets a message and the loop goes on, while a failed lookup ends the request
 * with an error and leaves earlier starts in force.
 */
#include "controller/approval/mass.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "controller/approval/approval.h"
#include "lib/jvezede/jvezede.h"
#include "lib/registry/massactions/massactions.h"
#include "lib/vezede/validator/validator.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/record/record.h"
#include "services/approval_object/client.h"
#include "services/procedure/client.h"

namespace controller::approval::mass {

namespace {

namespace render = middleware::render;
namespace ma = lib::registry::massactions;
namespace ao = services::approval_object;

// How route conditions are tested: not at all, here against the event catalogue, or by a call to
// the procedure service.
enum class Check : std::uint8_t { kNone, kCatalogue, kProcedure };

// What one kind does differently.
struct Member {
  std::string_view kind;
  std::string_view url;
  bool declined_startable;  // a declined approval may be started again
  std::string_view start_right;
  bool plan_number;  // the outcome names the plan and the position
  Check check;
};

constexpr Member kGpz{"gpz", "/mass_approval/gpz/", true, "gpz_approval_start", true, Check::kNone};
// The only kind whose declined approval cannot be started again here; such a document is reported
// as busy.
constexpr Member kProcedure{"procedure",      "/mass_approval/procedure/", false, "procedure_approval_start", false,
                            Check::kProcedure};
constexpr Member kDemand{"demand", "/mass_approval/demand/", true, "demand_approve_start", false, Check::kCatalogue};
constexpr Member kContract{"contract", "/mass_approval/contract/", true, "contract_approve_start", false, Check::kNone};

// The documents processed, one outcome each in the order of the ids.
struct Done {
  std::string Action = "form";
  std::string Url;
  std::string Form;
  std::vector<ma::ItemResult> Result;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Done;
    return record::Describe(TOLM_FIELD(Action), TOLM_FIELD(Url), TOLM_FIELD(Form), TOLM_FIELD(Result));
  }
};

// The answer when the request as a whole fails: an object with nothing but the error text.
struct Failed {
  std::string error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Failed;
    return record::Describe(TOLM_FIELD(error));
  }
};

// The failure's public text; the rest goes to the log.
void Fail(diverere::Context& c, const base::Error& e) {
  render::JSON(c, Failed{std::string(render::Public(c, e).Text())});
}

// "a/b/c" in its pieces; the empty text is one empty piece.
std::vector<std::string_view> Pieces(std::string_view text) {
  // The views refer to chosen.Ids, which MassApproval leaves unchanged while it uses them.
  std::vector<std::string_view> out;
  for (;;) {
    const auto slash = text.find('/');
    // On the last round slash is npos, and substr(0, npos) takes the whole rest.
    out.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    text.remove_prefix(slash + 1);
  }
}

// The separator goes between parts only: "x" and "y" with "; " give "x; y", and an empty list
// gives "".
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void MassApproval(diverere::Context& c, const lib::auth::User& user, const Member& m, const Handles& h,
                  const Loader& load) {
  if (!h.approval || !load)
    return Fail(c, base::Error(base::Code::kUnavailable, fmt::format("mass approval {}: no clients", m.kind)));
  ma::AORoute chosen;
  auto f = lib::jvezede::New(chosen, h.binder, user.SessionID, "f");
  // Asked without a document, this gives the kind's routes for the form. Whether the chosen one
  // suits a particular document is asked again in the loop.
  auto kinds_routes = h.approval->ListRoutes(user, m.kind, std::nullopt);
  if (!kinds_routes) return Fail(c, kinds_routes.error());
  std::vector<lib::jvezede::Options> options;
  for (const auto& [label, id] : *kinds_routes) options.push_back({.Name = label, .Value = std::to_string(id)});
  f.Map(std::string(ma::kFormTitle), std::string(kSaveButton), ma::StartFormElements(std::move(options)));
  f.SetValidators({
      {"ao_route_id", {lib::vezede::NotEmpty(std::string(kEmptyRoute), true)}},
      {"ao_comment",
       {std::make_shared<const lib::vezede::validator::LenMinMax>(std::string(kTooLongComment), 0,
                                                                  static_cast<std::int64_t>(ma::kMaxComment))}},
  });
  if (auto parsed = f.ParseForm(c.Request.HTTP); !parsed) return Fail(c, parsed.error());
  // An invalid form goes back to the user before any document is read or started.
  if (!f.IsValid())
    return render::JSON(
        c, ma::MassActionResult{.Action = "form", .Result = {}, .Url = std::string(m.url), .Form = f.Form()});

  const auto pieces = Pieces(chosen.Ids);
  // Counted before anything is loaded, so a list that is too long starts nothing: with a limit of
  // 500, 501 pieces are refused.
  if (pieces.size() > h.limit) return render::JSON(c, Failed{ma::TooMany(h.limit)});
  const std::string route_text = std::to_string(chosen.RouteID);

  std::vector<std::string> conditions;
  // The route's condition ids are the same for each document, so they are read once, before the
  // loop.
  if (m.check == Check::kCatalogue) {
    if (!h.conditions) return Fail(c, base::Error(base::Code::kUnavailable, "approval conditions: no catalogue"));
    auto route = h.approval->GetRouteByID(user, chosen.RouteID);
    if (!route) return Fail(c, route.error());
    for (const auto& condition : route->Conditions) conditions.push_back(condition.ID);
  }
  // Tested here rather than at the call, so that a missing client fails before the first document
  // is started.
  if (m.check == Check::kProcedure && !h.procedure)
    return Fail(c, base::Error(base::Code::kUnavailable, "procedure client: not available"));

  Done done;
  done.Result.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    const std::uint64_t id = h.ids.DecryptURLUint(piece).value_or(0);
    // Earlier documents stay started: nothing is rolled back.
    auto doc = load(id, user.UserID);
    if (!doc) return Fail(c, doc.error());
    // The outcome is appended before the checks, so each loaded document has exactly one entry in
    // id order. The reference is used only within this round.
    ma::ItemResult& item = done.Result.emplace_back();
    item.ObjectName = m.plan_number ? fmt::format("{}/{}", doc->GpzNumber, doc->Entity_number) : doc->Entity_number;
    // An empty state always qualifies. "declined" qualifies for gpz, demand and contract but not
    // for procedure, and another state, such as "approving", gives kBusy.
    const bool startable = doc->ApprovalState.empty() || (m.declined_startable && doc->ApprovalState == "declined");
    if (!startable) {
      item.Message = kBusy;
      continue;
    }
    if (!doc->HasAccess(m.start_right)) {
      item.Message = kNoRight;
      continue;
    }
    // Asked with the document this time. A route offered in the form may be absent from this list,
    // and then the document is skipped.
    auto usable = h.approval->ListRoutes(user, m.kind, *doc);
    if (!usable) return Fail(c, usable.error());
    const bool suits =
        std::any_of(usable->begin(), usable->end(), [&](const auto& route) { return route.second == chosen.RouteID; });
    if (!suits) {
      item.Message = kRouteUnfit;
      continue;
    }
    if (m.check == Check::kCatalogue) {
      auto check = h.conditions->CheckApprovalConditions(*doc, conditions, &user);
      if (!check) return Fail(c, check.error());
      if (!check->passed) {
        item.Message = fmt::format("{}{}", kConditionsFailed, Join(check->failures, ","));
        continue;
      }
    } else if (m.check == Check::kProcedure) {
      // A failed call here costs only this document, whereas a failed catalogue check above ends
      // the whole request.
      auto check = h.procedure->CheckApprovalConditions(chosen.RouteID, id, user);
      if (!check) {
        item.Message = kConditionsUnchecked;
        continue;
      }
      if (!check->Passed) {
        // kProcedureConditions is a format pattern known only at run time, so it must have a place
        // for the joined errors.
        item.Message = fmt::format(fmt::runtime(kProcedureConditions), Join(check->Errors, "; "));
        continue;
      }
    }
    auto started = h.approval->Approve(user, m.kind, id, route_text, ao::kStart, chosen.Comment, "", {}, {});
    // A refused start is recorded on its document with the public text, and the next one is still
    // tried.
    if (!started) {
      item.Message = render::Public(c, started.error()).Text();
      continue;
    }
    item.Message = kStarted;
    item.Complete = true;
  }
  render::JSON(c, done);
}

}  // namespace

// Moves the handles into one shared object that the four handlers keep alive.
std::vector<diverere::Route> Routes(Handles h) {
  namespace auth = middleware::authentication;
  auto shared = std::make_shared<const Handles>(std::move(h));
  auto row = [&shared](const Member& m) {
    // A kind without a loader gets an empty one. Its address is still registered, and MassApproval
    // answers kUnavailable.
    const auto it = shared->loaders.find(m.kind);
    Loader load = it == shared->loaders.end() ? Loader() : it->second;
    // m is captured by reference, which holds only because the members are namespace constants. A
    // temporary Member passed to row would dangle by the first request.
    return auth::Page(diverere::Methods::kPost, std::string(m.url), std::string(kRight),
                      [shared, &m, load = std::move(load)](diverere::Context& c, const lib::auth::User& user) {
                        MassApproval(c, user, m, *shared, load);
                      });
  };
  return {row(kGpz), row(kProcedure), row(kDemand), row(kContract)};
}

}  // namespace controller::approval::mass
