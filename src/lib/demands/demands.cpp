/*
 * Converts demand types, group rights and group lists between stored JSON and their structs. A
 * Template keeps both forms, and Marshal and Unmarshal refresh one from the other, so after
 * changing MetaInfo the caller must run Marshal to bring RawMeta up to date. The Scan methods
 * share ScanJson for the NULL check and the decoding.
 */
#include "lib/demands/demands.h"

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::demands {

namespace {

constexpr std::string_view kNone = "none";

// A JSON column into out; NULL fails with the text given and out keeps its value.
template <class T>
base::Result<> ScanJson(std::optional<std::string_view> source, std::string_view incompatible, T& out) {
  if (!source) return base::Fail(std::string(incompatible));
  // Decoding into a local keeps a half-read value out of the caller's object when the text is bad.
  T read;
  if (auto ok = record::Unmarshal(*source, read); !ok) return ok;
  out = std::move(read);
  return {};
}

}  // namespace

base::Result<> Template::Marshal() {
  auto text = record::Marshal(MetaInfo);
  if (!text) return std::unexpected(text.error());
  RawMeta = std::move(*text);
  return {};
}

base::Result<> Template::Unmarshal() {
  // Starts afresh so that nothing of an earlier MetaInfo survives. If the read then fails, the
  // earlier value is already gone.
  MetaInfo = TemplateMeta{.Form = DFS{}, .Rights = std::map<std::string, std::vector<std::string>>{}};
  if (auto read = record::Unmarshal(RawMeta, MetaInfo); !read) return read;
  // After a successful read RightsRestrictions is present, even when the JSON has no "rr".
  if (!MetaInfo.RightsRestrictions) MetaInfo.RightsRestrictions.emplace();
  if (MetaInfo.RightsRestrictions->Model.empty()) MetaInfo.RightsRestrictions->Model = kNone;
  if (MetaInfo.RightsRestrictions->ModelUp.empty()) MetaInfo.RightsRestrictions->ModelUp = kNone;
  return {};
}

base::Result<> Ra::Scan(std::optional<std::string_view> source) {
  return ScanJson(source, "Incompatible type for demand rights", *this);
}

void JsonEncode(json::Writer& w, const Ra& r) {
  // The cast selects the encoder for the plain map instead of the one for Ra.
  record::Encode(w, static_cast<const std::map<std::uint64_t, Rai>&>(r));
}

base::Result<> JsonDecode(const nlohmann::json& j, Ra& r) {
  std::map<std::uint64_t, Rai> read;
  if (auto ok = record::Decode(j, read, "Ra"); !ok) return ok;
  static_cast<std::map<std::uint64_t, Rai>&>(r) = std::move(read);
  return {};
}

base::Result<> DemandGroups::Scan(std::optional<std::string_view> source) {
  return ScanJson(source, "Incompatible type for demand group list", Items);
}

void JsonEncode(json::Writer& w, const DemandGroups& g) { record::Encode(w, g.Items); }

base::Result<> JsonDecode(const nlohmann::json& j, DemandGroups& g) { return record::Decode(j, g.Items, "Groups"); }

}  // namespace lib::demands
