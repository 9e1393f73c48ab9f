/*
 * Holds the parameter checks that walk lists or serve several requests, and the decoder of the one
 * request sent as a bare number. They look only at the values passed in, so a true answer does not
 * mean that an id exists.
 */
#include "services/elements/request.h"

#include <nlohmann/json.hpp>

namespace services::elements::request {

namespace {

// No NUL either: the database would cut the text at it.
constexpr bool Bounded(std::string_view text, std::size_t max_bytes) {
  return text.size() <= max_bytes && text.find('\0') == std::string_view::npos;
}

}  // namespace

bool IsValidContent(const types::Field& f) {
  // Sizes are bytes, not characters: 4096 bytes of UTF-8 hold 2048 Cyrillic letters.
  return Bounded(f.Label, kMaxText) && Bounded(f.Description, kMaxText) && Bounded(f.Placeholder, kMaxText) &&
         Bounded(f.DefaultValue, kMaxText) && Bounded(f.Tags.Text(), kMaxTags) && f.Tags.Words().size() <= kMaxTagCount;
}

bool GetFiledsByTags::IsValid() const {
  if (OrganizationID == 0 || !FitsBigint(OrganizationID) || Tags.empty() || Tags.size() > kMaxTagCount ||
      RequiredIn.size() > kMaxName)
    return false;
  for (const auto& t : Tags)
    if (t.empty() || t.size() > kMaxName) return false;
  return true;
}

base::Result<> JsonDecode(const nlohmann::json& j, GetOrganizationFieldsTags& p) {
  // False for -5, 5.0 and "5", so the read below cannot wrap or truncate. Zero passes here and is
  // refused by IsValid.
  if (!j.is_number_unsigned()) return base::Fail(base::Code::kInvalid, "json: the params must be an organisation id");
  p.OrganizationID = j.get<std::uint64_t>();
  return {};
}

bool MapFields::IsValid() const {
  // Ids are required even for a lookup by name, because Server::Map compares the number of
  // elements with IDs.size().
  if (OrganizationID == 0 || !FitsBigint(OrganizationID) || IDs.empty() || IDs.size() > kMaxBatch ||
      Names.size() > kMaxBatch)
    return false;
  for (std::uint64_t id : IDs)
    if (!FitsBigint(id)) return false;
  for (const auto& n : Names)
    if (n.size() > kMaxName) return false;
  return true;
}

bool IsValidPlacement(const std::vector<types::ProcField>& fields) {
  if (fields.empty() || fields.size() > kMaxBatch) return false;
  // The alias is what a placed field must have: an ID of 0 passes, an empty Name does not.
  for (const auto& f : fields)
    if (f.Name.empty() || f.Name.size() > kMaxName || !FitsBigint(f.ID) || f.Group.size() > kMaxName) return false;
  return true;
}

bool IsValidUser(const std::optional<lib::auth::User>& user, std::uint64_t organization_id) {
  return !user || (user->OrganizationID == organization_id && FitsBigint(user->UserID));
}

}  // namespace services::elements::request
