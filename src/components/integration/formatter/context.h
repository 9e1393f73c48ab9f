// What the formatters read outside the form value: the counteragent register, the units'
// codes, users and specification lines, always of the organisation of the document being
// formatted. The typed service clients live above this library; start-up and the tests hand
// them in behind Directory (services/integration/formatter_directory.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/auth/user.h"
#include "lib/specification/list.h"
#include "platform/base/error.h"

namespace components::integration::formatter {

// The counteragent as the supplier records read it.
struct Counteragent {
  std::string Name;
  std::string INN;
  std::string KPP;
  std::string OGRN;
  std::string OKPO;
  std::uint64_t LegalFormID = 0;
  std::string Email;
  std::vector<std::string> Phones;  // the numbers, in the register's order
  std::string JuridicalAddress;
  std::string PostCode;
  bool Physical = false;
  bool Resident = false;
};

// A unit's name and registration codes; every text empty when the unit cannot be read.
struct UnitCodes {
  std::string Name;
  std::string INN;
  std::string KPP;
  std::string OGRN;
  std::string IKO;
};

// A user as the contact records read one.
struct Person {
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::string UserFirstname;
  std::string UserMiddlename;
  std::string UserLastname;
  std::string UserJobTitle;
  std::string SubdivisionName;
};

class Directory {
 public:
  virtual ~Directory() = default;
  virtual base::Result<Counteragent> GetCounteragent(std::uint64_t organization_id, std::uint64_t id) const = 0;
  // The counteragent's id in 1C; code not found when it has none.
  virtual base::Result<std::string> GetCounteragent1CUID(std::uint64_t organization_id, std::uint64_t id) const = 0;
  virtual UnitCodes GetSubdivisionInfo(std::uint64_t organization_id, std::uint64_t subdivision_id) const = 0;
  // The users of these ids that exist, of any organisation, in no fixed order.
  virtual base::Result<std::vector<Person>> GetUsersById(const std::vector<std::uint64_t>& ids) const = 0;
  // The owner's lines for the user's organisation, in line order.
  virtual base::Result<lib::specification::List> SpecList(const lib::auth::User& user, std::string_view entity,
                                                          std::uint64_t owner_id) const = 0;
  // SpecList of each owner, in the order given; a directory that can read many owners at once
  // says so here.
  virtual std::vector<base::Result<lib::specification::List>> SpecLists(
      const lib::auth::User& user, std::string_view entity, const std::vector<std::uint64_t>& owner_ids) const {
    std::vector<base::Result<lib::specification::List>> out;
    out.reserve(owner_ids.size());
    for (std::uint64_t id : owner_ids) out.push_back(SpecList(user, entity, id));
    return out;
  }
};

// The address a contract supplier without an e-mail gets (general.integration-placeholder-email).
inline constexpr std::string_view kDefaultPlaceholderEmail = "noemail@example.com";

// One document's formatting: its organisation, whose register, units, users and lines alone
// are read.
struct Context {
  std::uint64_t organization_id = 0;
  std::shared_ptr<const Directory> directory;
  std::string placeholder_email = std::string(kDefaultPlaceholderEmail);
};

// A value that also comes beside a failure: what was built before it went wrong.
template <class T>
struct [[nodiscard]] Partial {
  T value{};
  std::optional<base::Error> error;

  bool ok() const { return !error.has_value(); }
  // The failure alone, or nothing.
  base::Result<> status() const {
    if (error) return std::unexpected(*error);
    return {};
  }
  // The value alone on success, the failure alone otherwise.
  base::Result<T> Take() && {
    if (error) return std::unexpected(std::move(*error));
    return std::move(value);
  }
};

}  // namespace components::integration::formatter
