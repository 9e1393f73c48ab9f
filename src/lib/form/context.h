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
    return record::Describe(record::F("ID", &OptionView::ID), record::F("Label", &OptionView::Label),
                            record::F("Selected", &OptionView::Selected));
  }
};

// A chosen classifier entry.
struct ItemView {
  std::uint64_t ID = 0;
  std::string Code;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("ID", &ItemView::ID), record::F("Code", &ItemView::Code),
                            record::F("Name", &ItemView::Name));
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
    using E = ElementView;
    return record::Describe(
        record::F("Type", &E::Type), record::F("Name", &E::Name), record::F("HashName", &E::HashName),
        record::F("Label", &E::Label), record::F("Description", &E::Description),
        record::F("Placeholder", &E::Placeholder), record::F("Template", &E::Template),
        record::F("Fragment", &E::Fragment), record::F("Error", &E::Error), record::F("GroupID", &E::GroupID),
        record::F("Order", &E::Order), record::F("ReferenceID", &E::ReferenceID), record::F("Required", &E::Required),
        record::F("Disabled", &E::Disabled), record::F("Text", &E::Text), record::F("Checked", &E::Checked),
        record::F("Options", &E::Options), record::F("Labels", &E::Labels), record::F("Items", &E::Items),
        record::F("Chosen", &E::Chosen), record::F("ChosenLabel", &E::ChosenLabel), record::F("Price", &E::Price),
        record::F("NDS", &E::NDS), record::F("Currency", &E::Currency), record::F("From", &E::From),
        record::F("To", &E::To), record::F("Picker", &E::Picker), record::F("Extra", &E::Extra));
  }
};

struct GroupView {
  std::uint64_t ID = 0;
  std::string Name;
  std::int64_t Order = 0;
  std::vector<ElementView> Elements;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("ID", &GroupView::ID), record::F("Name", &GroupView::Name),
                            record::F("Order", &GroupView::Order), record::F("Elements", &GroupView::Elements));
  }
};

struct ContextView {
  std::string Title;
  std::vector<GroupView> Groups;       // each with its elements, in order
  std::vector<ElementView> Elements;   // every element, in order
  std::vector<ElementView> Ungrouped;  // the elements of no listed group

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Title", &ContextView::Title), record::F("Groups", &ContextView::Groups),
                            record::F("Elements", &ContextView::Elements),
                            record::F("Ungrouped", &ContextView::Ungrouped));
  }
};

}  // namespace lib::form
