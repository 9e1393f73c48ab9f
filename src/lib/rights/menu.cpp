#include "lib/rights/menu.h"

#include <algorithm>

namespace lib::rights {

MenuItems CardMenu(std::span<const MenuRow> rows, std::string_view id,
                   const std::function<bool(std::string_view right)>& held,
                   const std::function<bool(std::string_view href)>& shown) {
  MenuItems out;
  for (const MenuRow& row : rows) {
    if (!std::ranges::any_of(row.rights, held)) continue;
    std::string href(row.href);
    if (const auto at = href.find("%s"); at != std::string::npos) href.replace(at, 2, id);
    if (shown && !shown(href)) continue;
    out.push_back(
        {{"Href", std::move(href)}, {"Value", std::string(row.value)}, {"submenu", std::string(row.submenu)}});
  }
  return out;
}

}  // namespace lib::rights
