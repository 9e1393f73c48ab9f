// The data a page template draws a typed form from: every element with its input name,
// fragment, marks and its value already turned into what the inputs show.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/record/record.h"

namespace lib::form {

// One option of a select, with whether it is chosen.
struct OptionView {
  std::uint64_t ID = 0;
  std::string Label;
  bool Selected = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OptionView;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Label), TOLM_FIELD(Selected));
  }
};

// A chosen classifier entry.
struct ItemView {
  std::uint64_t ID = 0;
  std::string Code;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ItemView;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Code), TOLM_FIELD(Name));
  }
};

struct ElementView {
  std::uint64_t Type = 0;
  std::string Name;
  std::string HashName;
  std::string Label;
  std::string Description;
  std::string Placeholder;
  std::string Template;
  std::string Fragment;  // the fragment's file under the template folder; empty when none
  std::string Error;
  std::uint64_t GroupID = 0;
  std::int64_t Order = 0;
  std::uint64_t ReferenceID = 0;
  bool Required = false;
  bool Disabled = false;
  // What the value shows as: the input's text, a flag, the options with the chosen ones
  // marked, the chosen labels, the chosen entries by id, one chosen id with its label, the
  // parts of a price and of a period, and the picker that chooses the entries.
  std::string Text;
  bool Checked = false;
  std::vector<OptionView> Options;
  std::vector<std::string> Labels;
  std::vector<ItemView> Items;
  std::uint64_t Chosen = 0;
  std::string ChosenLabel;
  std::string Price;
  std::string NDS;
  std::string Currency;
  std::string From;
  std::string To;
  std::string Picker;
  std::map<std::string, std::uint64_t> Extra;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ElementView;
    return record::Describe(
        TOLM_FIELD(Type), TOLM_FIELD(Name), TOLM_FIELD(HashName), TOLM_FIELD(Label), TOLM_FIELD(Description),
        TOLM_FIELD(Placeholder), TOLM_FIELD(Template), TOLM_FIELD(Fragment), TOLM_FIELD(Error), TOLM_FIELD(GroupID),
        TOLM_FIELD(Order), TOLM_FIELD(ReferenceID), TOLM_FIELD(Required), TOLM_FIELD(Disabled), TOLM_FIELD(Text),
        TOLM_FIELD(Checked), TOLM_FIELD(Options), TOLM_FIELD(Labels), TOLM_FIELD(Items), TOLM_FIELD(Chosen),
        TOLM_FIELD(ChosenLabel), TOLM_FIELD(Price), TOLM_FIELD(NDS), TOLM_FIELD(Currency), TOLM_FIELD(From),
        TOLM_FIELD(To), TOLM_FIELD(Picker), TOLM_FIELD(Extra));
  }
};

struct GroupView {
  std::uint64_t ID = 0;
  std::string Name;
  std::int64_t Order = 0;
  std::vector<ElementView> Elements;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GroupView;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Order), TOLM_FIELD(Elements));
  }
};

struct ContextView {
  std::string Title;
  std::vector<GroupView> Groups;       // each with its elements, in order
  std::vector<ElementView> Elements;   // every element, in order
  std::vector<ElementView> Ungrouped;  // the elements of no listed group

  template <class = void>
  static constexpr auto Fields() {
    using Self = ContextView;
    return record::Describe(TOLM_FIELD(Title), TOLM_FIELD(Groups), TOLM_FIELD(Elements), TOLM_FIELD(Ungrouped));
  }
};

}  // namespace lib::form
