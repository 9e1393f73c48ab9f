// The menu of a document's card: rows offered by the document's own rights.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lib::rights {

// One entry: its address with "%s" for the document's scrambled id, its caption, its submenu
// key, and the rights any one of which offers it.
struct MenuRow {
  std::string_view href;
  std::string_view value;
  std::string_view submenu;
  std::vector<std::string_view> rights;
};

using MenuItems = std::vector<std::map<std::string, std::string>>;

// The rows of which the document grants a right, as {"Href", "Value", "submenu"}; `shown`,
// when given, drops the addresses it refuses.
MenuItems CardMenu(std::span<const MenuRow> rows, std::string_view id,
                   const std::function<bool(std::string_view right)>& held,
                   const std::function<bool(std::string_view href)>& shown = nullptr);

}  // namespace lib::rights
