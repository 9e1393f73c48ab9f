// Guards on the kinds, templates and states of the documents and tasks involved.
#include <fmt/format.h>

#include <string>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/shared.h"
#include "components/fsm_conditions/texts.h"
#include "platform/logger/log.h"

namespace components::fsm_conditions {

namespace {

using detail::Unmet;

// Entries are compared by their SettingText form, so a template id stored as 12 or as 12.0 matches
// the text "12" alike.
bool Listed(const nlohmann::json& list, std::string_view text) {
  for (const auto& e : list)
    if (detail::SettingText(e) == text) return true;
  return false;
}

// The "object" setting names the one kind that the template ids belong to. Without this check,
// template 7 of one kind would pass for template 7 of another.
base::Result<> KindMatches(const Context& c, std::string_view kind) {
  auto want = detail::SettingString(c, "object");
  if (!want) return Unmet(std::string(texts::kNoObjects));
  if (*want != kind) return Unmet(fmt::format(fmt::runtime(texts::kWrongObject), *want, kind));
  return {};
}

// Selects which kind in the context is held against the "object" setting, and which reason is
// given when Data has no usable object.
enum class Compared { kObject, kEvent, kParent };

// The template id is taken from Data["object"] in all three cases; `which` changes only the kind
// compared with it. For example, with kEvent, settings of "contract" and [3, 7], EventObject
// "contract" and a record with TemplateId 7, the guard is met.
base::Result<> TypeIsAny(const Context& c, Compared which) {
  const std::string& kind = which == Compared::kObject  ? c.Object
                            : which == Compared::kEvent ? c.EventObject
                                                        : c.ParentObject;
  const nlohmann::json* ids = detail::SettingList(c, "template_ids");
  if (ids == nullptr) return Unmet(std::string(texts::kNoTemplateIds));
  auto object = detail::ReadObject(c);
  if (const auto* entity = std::get_if<lib::procedure::ApprovalEntity>(&object)) {
    if (auto same = KindMatches(c, kind); !same) return same;
    if (Listed(*ids, std::to_string(entity->TemplateId))) return {};
    return Unmet(std::string(texts::kFailed));
  }
  const auto* map = std::get_if<const nlohmann::json*>(&object);
  // A plain map is accepted for the object and the event but not for the parent, which needs a
  // full record and otherwise falls through to the last reason.
  if (map != nullptr && which != Compared::kParent) {
    auto id = (*map)->find("template_id");
    // The absent template id is reported ahead of a kind mismatch, so a map with both problems
    // gives kNoTemplateData.
    if (id == (*map)->end()) return Unmet(std::string(texts::kNoTemplateData));
    if (auto same = KindMatches(c, kind); !same) return same;
    if (Listed(*ids, detail::SettingText(*id))) return {};
    return Unmet(std::string(texts::kFailed));
  }
  // Reached when Data holds neither form, or holds a plain map while the parent is asked for.
  switch (which) {
    case Compared::kObject:
      return Unmet(std::string(texts::kNoObjectData));
    case Compared::kEvent:
      return Unmet(std::string(texts::kNoEventObjectData));
    case Compared::kParent:
      break;
  }
  return Unmet(std::string(texts::kNoTaskObjectData));
}

// Met when one of the "states" texts equals the state that `state_of` gives.
template <class StateOf>
base::Result<> StateIsAny(const Context& c, StateOf state_of) {
  const nlohmann::json* states = detail::SettingList(c, "states");
  if (states == nullptr) return Unmet(std::string(texts::kNoStates));
  // Entries are checked one at a time and the state is asked for inside the loop. With ["a", 5],
  // state "a" is met before the 5 is looked at, while state "b" ends in kNotString. An empty list
  // gives kFailed without asking for the state, so an error from `state_of` does not show then.
  for (const auto& s : *states) {
    if (!s.is_string()) return Unmet(std::string(texts::kNotString));
    auto state = state_of();
    if (!state) return detail::Same(state.error());
    if (*state == s.get_ref<const std::string&>()) return {};
  }
  return Unmet(std::string(texts::kFailed));
}

}  // namespace

base::Result<> EventObjectEqualsTaskObject(const Deps&, const Context& c) {
  logger::Print(fmt::format("{} {} {} {}", c.EventObject, c.Object, c.EventObjectId, c.ObjectId));
  // The id alone does not identify a document, as kinds live in separate tables and can share
  // numbers.
  if (c.EventObject == c.Object && c.EventObjectId == c.ObjectId) return {};
  return Unmet(std::string(texts::kOtherObject));
}

base::Result<> ObjectIsAny(const Deps&, const Context& c) {
  const nlohmann::json* objects = detail::SettingList(c, "objects");
  if (objects == nullptr) return Unmet(std::string(texts::kNoObjects));
  // The kind tested is the one of the event's object, not the one of the task's object.
  if (Listed(*objects, c.EventObject)) return {};
  return Unmet(std::string(texts::kFailed));
}

base::Result<> TaskTypeIsAny(const Deps&, const Context& c) {
  // The template comes from Data and the accepted ones from the settings. Data is checked first,
  // so its reason wins when both are absent.
  const nlohmann::json* id = detail::DataValue(c, "task_template_id");
  if (id == nullptr) return Unmet(std::string(texts::kNoTaskTemplate));
  const nlohmann::json* types = detail::SettingList(c, "task_type");
  if (types == nullptr) return Unmet(std::string(texts::kNoTaskTypes));
  if (Listed(*types, detail::SettingText(*id))) return {};
  return Unmet(std::string(texts::kWrongTask));
}

base::Result<> ObjectTypeIsAny(const Deps&, const Context& c) { return TypeIsAny(c, Compared::kObject); }
base::Result<> EventObjectTypeIsAny(const Deps&, const Context& c) { return TypeIsAny(c, Compared::kEvent); }
base::Result<> ParentObjectTypeIsAny(const Deps&, const Context& c) { return TypeIsAny(c, Compared::kParent); }

// Works on the state carried in Data["object"] and makes no read of its own.
// CurrentObjectStateIsAny asks a client for the document instead.
base::Result<> CurrentStateIsAny(const Deps&, const Context& c) {
  auto object = detail::ReadObject(c);
  // The lambdas here point into the local `object`, which is fine because StateIsAny calls them
  // before this function returns.
  if (const auto* entity = std::get_if<lib::procedure::ApprovalEntity>(&object))
    return StateIsAny(c, [&]() -> base::Result<std::string> { return entity->StateAlias; });
  if (const auto* map = std::get_if<const nlohmann::json*>(&object)) {
    return StateIsAny(c, [&]() -> base::Result<std::string> {
      auto state = (*map)->find("state");
      if (state == (*map)->end()) return Unmet(std::string(texts::kNoState));
      return detail::SettingText(*state);
    });
  }
  return Unmet(std::string(texts::kNoObjectForState));
}

base::Result<> CurrentObjectStateIsAny(const Deps& d, const Context& c) {
  if (c.Object == "doc_container") return Unmet(std::string(texts::kStateOfContainer));
  // Clients are registered by kind. A kind without an entry and an entry holding an empty client
  // are treated the same, so the call below always has a target.
  auto client = d.document_clients.find(c.Object);
  if (client == d.document_clients.end() || !client->second)
    return Unmet(fmt::format(fmt::runtime(texts::kClientError), fmt::format(fmt::runtime(texts::kNoClient), c.Object)));
  auto entity = client->second(c.ObjectId, detail::UserId(c));
  // The client's own error code is dropped here: its text goes into the reason and the result is
  // kInvalid, as for an unmet condition.
  if (!entity) return Unmet(fmt::format(fmt::runtime(texts::kClientError), entity.error().Text()));
  // The document is fetched once, before the loop over the states, so the entries are compared
  // with one and the same state.
  return StateIsAny(c, [&]() -> base::Result<std::string> { return entity->StateAlias; });
}

}  // namespace components::fsm_conditions
