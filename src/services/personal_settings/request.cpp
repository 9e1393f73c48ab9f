/*
 * Holds the checks and conversions of the request records that need more than a line: the list of
 * registry names, the unscrambling of an object's number and the array text for column settings.
 */
#include "services/personal_settings/request.h"

#include <array>
#include <charconv>
#include <string>

namespace services::personal_settings::request {

bool IsRegistryEntity(std::string_view entity) {
  static constexpr std::array<std::string_view, 4> kEntities = {"gpz", "procedure", "contract", "demand"};
  for (std::string_view e : kEntities)
    if (e == entity) return true;
  return false;
}

base::Result<std::uint64_t> RequestParams::DecryptObjectId(const lib::crypto::url::Scrambler& ids) const {
  const std::string plain = ids.DecryptURL(ItemId);
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), id);
  // from_chars stops at the first character it cannot read, so "12a" would give 12 without an
  // error; comparing end with the end of the text refuses it.
  if (plain.empty() || ec != std::errc() || end != plain.data() + plain.size())
    return base::Fail(base::Code::kInvalid, ec == std::errc::result_out_of_range ? "parsing item_id: value out of range"
                                                                                 : "parsing item_id: invalid syntax");
  return id;
}

std::string SaveRegistrySettingsParams::SettingsToString() const {
  std::string out = "{";
  for (std::size_t i = 0; i < Settings.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : Settings[i]) {
      // Inside a quoted element only these two characters need a backslash: a"b is written as
      // "a\"b". Commas and braces stay plain, and no settings give {}.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace services::personal_settings::request
