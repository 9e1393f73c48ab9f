/*
 * Adapts four service clients to the single lookup interface that the message formatters use. A
 * lookup first tests that its client is present, then forwards the call and, where the types
 * differ, moves the reply into the formatter's own structs. Most errors pass through as
 * base::Result, but the unit lookup has no error channel and falls back to empty texts. The
 * adapter is built once by NewDirectory and holds no state besides the clients.
 */
#include "services/integration/formatter/directory.h"

#include <string>
#include <utility>
#include <vector>

namespace services::integration::formatter {

namespace {

namespace cf = components::integration::formatter;

// Returns std::unexpected, which converts to a failed base::Result of whatever value type the
// calling method has. NoClient("users") gives the text "no users client".
std::unexpected<base::Error> NoClient(std::string_view name) {
  return base::Fail(base::Code::kUnavailable, std::string("no ") + std::string(name) + " client");
}

// A missing key and a value that isn't a string both give an empty text, so a number stored under
// "INN" reads as empty instead of throwing from get.
std::string Text(const subdivisions::InfoMap& info, const char* key) {
  auto it = info.find(key);
  return it != info.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

class Directory final : public cf::Directory {
 public:
  explicit Directory(Clients clients) : c_(std::move(clients)) {}

  base::Result<cf::Counteragent> GetCounteragent(std::uint64_t organization_id, std::uint64_t id) const override {
    if (!c_.counteragents) return NoClient("counteragents");
    auto read = c_.counteragents->GetCounteragent(organization_id, id);
    if (!read) return std::unexpected(std::move(read.error()));
    // The reply is a local value, so its texts can be moved out. Phones starts empty since the
    // reply holds phone records, of which only the number is kept; those are filled in after this
    // step.
    cf::Counteragent out{.Name = std::move(read->Name),
                         .INN = std::move(read->INN),
                         .KPP = std::move(read->KPP),
                         .OGRN = std::move(read->OGRN),
                         .OKPO = std::move(read->OKPO),
                         .LegalFormID = read->LegalFormID,
                         .Email = std::move(read->Email),
                         .Phones = {},
                         .JuridicalAddress = std::move(read->JuridicalAddress),
                         .PostCode = std::move(read->PostCode),
                         .Physical = read->Physical,
                         .Resident = read->Resident};
    out.Phones.reserve(read->Phones.Items.size());
    for (auto& phone : read->Phones.Items) out.Phones.push_back(std::move(phone.Number));
    return out;
  }

  base::Result<std::string> GetCounteragent1CUID(std::uint64_t organization_id, std::uint64_t id) const override {
    if (!c_.counteragents) return NoClient("counteragents");
    return c_.counteragents->GetCounteragent1CUID(organization_id, id);
  }

  // Empty codes can mean an absent client as well as a unit without these texts; callers can't
  // tell which.
  cf::UnitCodes GetSubdivisionInfo(std::uint64_t organization_id, std::uint64_t subdivision_id) const override {
    if (!c_.subdivisions) return {};
    const auto info = c_.subdivisions->GetSubdivisionInfo(organization_id, subdivision_id);
    return cf::UnitCodes{.Name = Text(info, "Name"),
                         .INN = Text(info, "INN"),
                         .KPP = Text(info, "KPP"),
                         .OGRN = Text(info, "OGRN"),
                         .IKO = Text(info, "IKO")};
  }

  base::Result<std::vector<cf::Person>> GetUsersById(const std::vector<std::uint64_t>& ids) const override {
    if (!c_.users) return NoClient("users");
    auto read = c_.users->GetUsersById(ids);
    if (!read) return std::unexpected(std::move(read.error()));
    std::vector<cf::Person> out;
    // The people come in the order and number of the reply, so match them by UserID and not by
    // position in ids.
    out.reserve(read->size());
    for (auto& u : *read)
      out.push_back(cf::Person{.UserID = u.UserID,
                               .OrganizationID = u.OrganizationID,
                               .UserFirstname = std::move(u.UserFirstname),
                               .UserMiddlename = std::move(u.UserMiddlename),
                               .UserLastname = std::move(u.UserLastname),
                               .UserJobTitle = std::move(u.UserJobTitle),
                               .SubdivisionName = std::move(u.SubdivisionName)});
    return out;
  }

  base::Result<lib::specification::List> SpecList(const lib::auth::User& user, std::string_view entity,
                                                  std::uint64_t owner_id) const override {
    if (!c_.specification) return NoClient("specification");
    return c_.specification->SpecList(user, entity, owner_id);
  }

  std::vector<base::Result<lib::specification::List>> SpecLists(
      const lib::auth::User& user, std::string_view entity,
      const std::vector<std::uint64_t>& owner_ids) const override {
    // The qualified name calls the base class version directly. An unqualified call would dispatch
    // back to this override and recurse without end.
    if (!c_.specification) return cf::Directory::SpecLists(user, entity, owner_ids);
    return c_.specification->SpecLists(user, entity, owner_ids);
  }

 private:
  Clients c_;
};

}  // namespace

// The concrete class stays hidden in this file; callers hold it only through the interface.
std::shared_ptr<const cf::Directory> NewDirectory(Clients clients) {
  return std::make_shared<const Directory>(std::move(clients));
}

}  // namespace services::integration::formatter
