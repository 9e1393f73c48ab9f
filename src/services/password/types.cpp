/*
 * Converts Constraints to and from the JSON text exchanged with the database.
 */
#include "services/password/types.h"

#include <nlohmann/json.hpp>

#include "platform/record/json_decode.h"

namespace services::password::types {

std::string Constraints::Value() const { return record::MarshalString(*this); }

base::Result<> Constraints::Scan(std::optional<std::string_view> source) {
  if (!source) return base::Fail(std::string(kIncompatibleConstraints));
  // With exceptions switched off, malformed text comes back as a discarded value.
  auto parsed = nlohmann::json::parse(*source, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return base::Fail(std::string(kIncompatibleConstraints));
  // Decoding into a fresh record keeps a half-read one out of *this.
  Constraints read;
  if (auto ok = record::Decode(parsed, read, "Constraints"); !ok) return ok;
  *this = read;
  return {};
}

}  // namespace services::password::types
