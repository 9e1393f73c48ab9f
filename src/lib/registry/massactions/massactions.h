// Registry mass actions: what a registry page offers for its ticked rows, and the records the
// mass-start pages answer with. An action changes no document; it answers what the page script
// does next: show a form and post it to an address, or open an address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/vezede/vezede.h"
#include "platform/base/error.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace lib::registry::massactions {

// The ids one request may name at most, unless the setting says otherwise.
inline constexpr std::size_t kDefaultLimit = 500;

inline constexpr std::string_view kActionNotFound = "Action not found";
inline constexpr std::string_view kFormTitle = "Выбор маршрута";
inline constexpr std::string_view kSendButton = "Отправить";
inline constexpr std::string_view kCommentLabel = "Комментарий к согласованию";
inline constexpr std::string_view kRouteLabel = "Маршрут согласования";
inline constexpr std::string_view kProcedureFromGpz = "/gpz/procedure_from_gpz_items_mass/";
// The most characters a start comment may have.
inline constexpr std::size_t kMaxComment = 10'000;

// The refusal of more ids than the limit allows.
std::string TooMany(std::size_t limit);

// One document's outcome.
struct ItemResult {
  std::string ObjectName;
  std::string Message;
  bool Complete = false;

  friend bool operator==(const ItemResult&, const ItemResult&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ItemResult;
    return record::Describe(TOLM_FIELD(ObjectName), TOLM_FIELD(Message), TOLM_FIELD(Complete));
  }
};

// The answer of a mass action and of the mass-start pages. "Result" is null until the
// mass-start pages fill it; "Form" is the zero form unless Action is "form".
struct MassActionResult {
  std::string Action;
  std::vector<ItemResult> Result;
  std::string Url;
  lib::jvezede::Form Form{.Success = false};

  template <class = void>
  static constexpr auto Fields() {
    using Self = MassActionResult;
    return record::Describe(TOLM_FIELD(Action), TOLM_FIELD(Result).NullEmpty(), TOLM_FIELD(Url), TOLM_FIELD(Form));
  }
};
TOLM_RECORD_JSON(MassActionResult);

// The mass approval start form.
struct AORoute {
  std::uint64_t RouteID = 0;
  std::string Comment;
  std::string Ids;  // the scrambled ids joined with "/"

  template <class = void>
  static constexpr auto Fields() {
    using Self = AORoute;
    return record::Describe(TOLM_FIELD(RouteID).With("f", "ao_route_id"), TOLM_FIELD(Comment).With("f", "ao_comment"),
                            TOLM_FIELD(Ids).With("f", "ao_ids"));
  }
};

// Where the routes come from: the approval runtime in the application, anything in tests.
class RouteSource {
 public:
  virtual ~RouteSource() = default;
  // Label to id of the routes of the user's organisation usable for the kind.
  virtual base::Result<std::map<std::string, std::uint64_t>> ListRoutes(const lib::auth::User& user,
                                                                        std::string_view kind) const = 0;
  // The participant kinds of the route's stages, in their order; called from several threads at once.
  virtual base::Result<std::vector<std::string>> StageKinds(std::uint64_t route_id,
                                                            std::uint64_t organization_id) const = 0;
};

// What an action works with: the signed-in user and the handles of the web process.
struct Env {
  const lib::auth::User& user;
  const RouteSource* routes = nullptr;  // null: every approval start fails
  lib::crypto::url::Scrambler ids;
  const lib::vezede::Binder& binder;
  std::size_t limit = kDefaultLimit;
};

using Action = std::function<base::Result<MassActionResult>(const Env&, const std::vector<std::uint64_t>&)>;

struct MassAction {
  std::string_view Alias;
  std::string_view Label;
  Action Run;
};

// An action as a page lists it.
struct Offered {
  std::string Alias;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Offered;
    return record::Describe(TOLM_FIELD(Alias), TOLM_FIELD(Label));
  }
};
std::vector<Offered> Offer(std::span<const MassAction> actions);

// The lists each registry page offers, in their order.
std::span<const MassAction> MassActionsProcedure();
std::span<const MassAction> MassActionsGpz();
std::span<const MassAction> MassActionsContract();
std::span<const MassAction> MassActionsDemand();

// Runs the action of the alias, looked up exactly in the four lists in the order above,
// whichever page sent it, with the ids as given. An unknown alias is "Action not found"; more
// ids than env.limit are refused before anything is called.
base::Result<MassActionResult> HandleMassAction(const Env& env, std::string_view alias,
                                                const std::vector<std::uint64_t>& ids);

// The elements of the start form over a bound AORoute, in their order; the route choice offers
// the options given.
std::vector<lib::jvezede::Element> StartFormElements(std::vector<lib::jvezede::Options> routes);

// The route choices of a kind: its routes without a commission stage or one whose participants
// are chosen at the start; a route whose stages cannot be read is left out and logged. In the
// order of their labels.
base::Result<std::vector<lib::jvezede::Options>> StartableRoutes(const Env& env, std::string_view kind);

}  // namespace lib::registry::massactions
