/*
 * Defines the JSON code of the field records and the tag test behind UseDirectLoader.
 */
#include "services/elements/types/field.h"

#include <algorithm>

#include "platform/record/json_decode.h"

namespace services::elements::types {

bool Field::UseDirectLoader() const {
  const auto words = Tags.Words();
  // Whole words are compared, so "static_select2" does not match.
  return std::find(words.begin(), words.end(), "static_select") != words.end();
}

TOLM_RECORD_JSON_DEFINE(Field)
TOLM_RECORD_JSON_DEFINE(ProcField)

}  // namespace services::elements::types
