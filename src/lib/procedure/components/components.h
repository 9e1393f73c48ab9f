// Parts of a procedure type that an administrator may switch on in the procedure-type
// designer. There is one: the tender notice.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lib::form {
class Form;
}

namespace lib::procedure::components {

struct Component {
  std::vector<std::string> States;  // procedure state aliases in which it applies
  std::string Alias;                // also the name of the designer's checkbox
  std::string Name;
  nlohmann::json Actions;  // kept for the designer's data; nothing reads it
  std::uint64_t Id = 0;
  std::shared_ptr<const lib::form::Form> Form;  // an empty form at creation

  // A new form titled "default", salted with the alias, with the notice's four fields empty
  // but for the contract's end date, which is now. The values given are not read.
  std::unique_ptr<lib::form::Form> ComponentForm(const nlohmann::json& values) const;
};

// The tender notice: applies in "state_initial", alias "tender_notice", number 100.
Component NewTenderNotice();
// The components the designer offers, built on first use.
const std::vector<Component>& AvailableComponents();

}  // namespace lib::procedure::components
