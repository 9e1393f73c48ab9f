/*
 * Moves the list wrappers Pts and BSDDocConts between database columns, JSON and their Items, and
 * cleans stored labels for the deals report. The two Scan methods treat NULL differently: one
 * fails, the other yields an empty list.
 */
#include "services/report/inside.h"

#include <nlohmann/json.hpp>

#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::report::response {

namespace {

// Trims every leading and trailing byte found in `set`.
std::string_view Trim(std::string_view text, std::string_view set) {
  const auto first = text.find_first_not_of(set);
  // Empty text, or text wholly of trimmed bytes, ends here; substr at npos would throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// The byte length of the first `n` UTF-8 characters, or none when the text holds fewer.
std::optional<std::size_t> CharactersPrefix(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < n; ++count) {
    // Text of exactly n characters still succeeds, with its full size.
    if (at >= text.size()) return std::nullopt;
    // Steps over the lead byte, then its continuation bytes (10xxxxxx): three two-byte Cyrillic
    // letters give 6.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

}  // namespace

base::Result<> Pts::Scan(std::optional<std::string_view> column) {
  if (!column) return base::Fail("Incompatible type for user");
  // Decoded aside, so a failure leaves the old Items intact.
  std::vector<Pt> read;
  if (auto decoded = record::Unmarshal(*column, read); !decoded) return decoded;
  Items = std::move(read);
  return {};
}

void JsonEncode(json::Writer& w, const Pts& p) { record::Encode(w, p.Items); }

base::Result<> JsonDecode(const nlohmann::json& j, Pts& p) { return record::Decode(j, p.Items, "pt"); }

bool JsonDecodeTape(const record::TapeView& j, Pts& p) { return record::DecodeTape(j, p.Items); }

base::Result<> BSDDocConts::Scan(std::optional<std::string_view> column) {
  // Cleared first, so after NULL or a failed decode no containers of an earlier scan remain.
  Items.clear();
  if (!column) return {};
  std::vector<BSDDocCont> read;
  if (auto decoded = record::Unmarshal(*column, read); !decoded) return decoded;
  Items = std::move(read);
  return {};
}

void JsonEncode(json::Writer& w, const BSDDocConts& d) { record::Encode(w, d.Items); }

base::Result<> JsonDecode(const nlohmann::json& j, BSDDocConts& d) {
  return record::Decode(j, d.Items, "DocContainers");
}

bool JsonDecodeTape(const record::TapeView& j, BSDDocConts& d) { return record::DecodeTape(j, d.Items); }

// For ["USD"] the inner trim stops at the leading bracket and leaves ["USD, then the outer one
// removes the rest.
std::string CutLabel(std::string_view label) { return std::string(Trim(Trim(label, "\"]"), "[\"")); }

std::string CurrencyCode(std::string_view label) {
  const std::string cut = CutLabel(label);
  // by characters, not bytes: a Cyrillic label keeps whole letters
  const auto prefix = CharactersPrefix(cut, 3);
  // The fallback is the untrimmed label: ["US"] comes back with its brackets and quotes.
  return prefix ? cut.substr(0, *prefix) : std::string(label);
}

}  // namespace services::report::response
