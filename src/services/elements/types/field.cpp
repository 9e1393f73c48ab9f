#include "services/elements/types/field.h"

#include <algorithm>

namespace services::elements::types {

bool Field::UseDirectLoader() const {
  const auto words = Tags.Words();
  return std::find(words.begin(), words.end(), "static_select") != words.end();
}

}  // namespace services::elements::types
