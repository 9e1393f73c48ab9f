// The rows of a document's transition table, as the document types store and the state
// machines read them: each row is taken on the business event it names.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/record/record.h"

namespace lib::business_events {

// A guard a row names, with the row's own settings for it.
struct ActionCondition {
  std::string Alias;
  nlohmann::json Context = nlohmann::json::object();

  template <class = void>
  static constexpr auto Fields() {
    using Self = ActionCondition;
    return record::Describe(TOLM_FIELD(Alias).Json("alias"), TOLM_FIELD(Context).Json("context"));
  }
};

// The state-machine event of a row: its name, the states it leaves from and where it leads.
struct Transition {
  std::string Name;
  std::vector<std::string> Src;
  std::string Dst;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Transition;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Src).NullEmpty(), TOLM_FIELD(Dst));
  }
};

// One row: a manual one has a button caption; the others are taken on the business event
// OnEvent names. Every guard must hold, in order.
struct Action {
  std::string Title;
  Transition Event;
  std::string OnEvent;
  std::vector<ActionCondition> Conditions;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Action;
    return record::Describe(TOLM_FIELD(Title), TOLM_FIELD(Event), TOLM_FIELD(OnEvent),
                            TOLM_FIELD(Conditions).NullEmpty());
  }
};

}  // namespace lib::business_events
