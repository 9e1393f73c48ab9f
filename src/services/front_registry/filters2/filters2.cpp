#include "services/front_registry/filters2/filters2.h"

#include <cstddef>

namespace services::front_registry::filters2 {

std::string FilterType::GetValue() const {
  std::string out;
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (i > 0) out += ", ";
    out += Values[i];
  }
  return out;
}

}  // namespace services::front_registry::filters2
