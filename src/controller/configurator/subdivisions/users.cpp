// The users of a unit, the units as select options and the refresh of a unit's portal catalogs.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/subdivisions/pages.h"
#include "lib/paginator/paginator.h"
#include "middleware/render/render.h"
#include "services/users/response.h"

namespace controller::configurator::subdivisions::detail::users {

namespace {

struct UsersPage {
  std::vector<services::users::response::User> Users;
  std::uint64_t Total = 0;
  std::vector<services::users::response::Subdivision> Subdivisions;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UsersPage;
    return record::Describe(TOLM_FIELD(Users), TOLM_FIELD(Total), TOLM_FIELD(Subdivisions));
  }
};

// A unit as a select option of the configurable forms: the id in plain decimal.
struct ElementOption {
  std::string Name;
  std::string Value;
  std::uint8_t Level = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ElementOption;
    return record::Describe(TOLM_FIELD(Name).Json("k"), TOLM_FIELD(Value).Json("v"),
                            TOLM_FIELD(Level).Json("l").OmitEmpty());
  }
};

struct Updated {
  std::vector<PurchaseMethod> PurchaseMethods;
  std::vector<ProtocolType> ProtocolTypes;
  std::vector<CatalogRow> ContractDocumentTypes;
  std::vector<CatalogRow> SBPurchaseGroups;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Updated;
    return record::Describe(TOLM_FIELD(PurchaseMethods), TOLM_FIELD(ProtocolTypes),
                            record::F("contractDocumentTypes", &Self::ContractDocumentTypes),
                            record::F("sbPurchaseGroups", &Self::SBPurchaseGroups));
  }
};

std::string TextAt(const services::subdivisions::InfoMap& info, std::string_view key) {
  auto it = info.find(key);
  return it != info.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

// Fetches one catalog and stores it; the first failure ends the refresh.
template <class Row>
base::Result<> Refresh(std::vector<Row>& into, const Catalogs& catalogs, const BridgeParty& party,
                       base::Result<std::vector<Row>> (Catalogs::*fetch)(const BridgeParty&) const,
                       base::Result<> (Catalogs::*store)(std::uint64_t, std::uint64_t, const std::vector<Row>&) const,
                       std::uint64_t organization_id, std::uint64_t unit) {
  auto rows = (catalogs.*fetch)(party);
  if (!rows) return std::unexpected(rows.error());
  into = std::move(*rows);
  return (catalogs.*store)(organization_id, unit, into);
}

}  // namespace

void List(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::string q = c.Request.Get("q");
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  const std::string segment = c.Request.Param("SubdivisionID");
  auto list = pages.users->GetPersonalUsersList(user.OrganizationID, pages.ids.DecryptURLUint(segment).value_or(0),
                                                false, q, 0, kUsersPerPage, page);
  if (!list) return middleware::render::Error(c, list.error());
  auto pager = lib::paginator::NewPaginator(page, list->Total, kUsersPerPage,
                                            std::string(kBasePath) + "users/" + segment + "/", {{"q", {q}}});
  UsersPage shown{
      .Users = std::move(list->Users.Items), .Total = list->Total, .Subdivisions = std::move(list->Subdivisions.Items)};
  middleware::render::HTML(
      c, "configurator/subdivisions/users.html",
      {{"users", tmpl::Value(std::move(shown))}, {"q", tmpl::Value(q)}, {"paginator", tmpl::Value(std::move(pager))}});
}

void ElementOptions(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto units = pages.units->GetElementOptions(user.OrganizationID);
  if (!units) return Fail(c, kLoadFailed, units.error());
  std::vector<ElementOption> out;
  out.reserve(units->size());
  for (const auto& u : *units)
    out.push_back({.Name = u.Name, .Value = std::to_string(u.SubdivisionID), .Level = u.Level});
  middleware::render::JSON(c, out);
}

void UpdateClassifiers(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t unit = pages.ID(c, "SubdivisionID");
  const auto info = pages.units->GetSubdivisionInfo(user.OrganizationID, unit);
  auto owner = info.find("OrganizationID");
  if (user.OrganizationID == 0 || owner == info.end() || !owner->second.is_number_unsigned() ||
      owner->second.get<std::uint64_t>() != user.OrganizationID)
    return middleware::render::Error(c, base::Error(base::Code::kNotFound, "NOT_FOUND"));
  const BridgeParty party{.Token = TextAt(info, services::subdivisions::kBridgeTokenKey),
                          .INN = TextAt(info, "INN"),
                          .KPP = TextAt(info, "KPP"),
                          .OGRN = TextAt(info, "OGRN")};
  const Catalogs& catalogs = *pages.catalogs;
  Updated updated;
  const std::uint64_t org = user.OrganizationID;
  base::Result<> done = Refresh(updated.PurchaseMethods, catalogs, party, &Catalogs::PurchaseMethods,
                                &Catalogs::UpdatePurchaseMethodsClassifier, org, unit);
  if (done)
    done = Refresh(updated.ProtocolTypes, catalogs, party, &Catalogs::ProtocolTypes,
                   &Catalogs::UpdateProtocolTypesClassifier, org, unit);
  if (done)
    done = Refresh(updated.ContractDocumentTypes, catalogs, party, &Catalogs::ContractDocumentTypes,
                   &Catalogs::UpdateContractDocumentTypes, org, unit);
  if (done)
    done = Refresh(updated.SBPurchaseGroups, catalogs, party, &Catalogs::SBPurchaseGroups,
                   &Catalogs::UpdatesbPurchaseGroups, org, unit);
  if (!done) return middleware::render::Error(c, done.error());
  middleware::render::HTML(c, "configurator/subdivisions/update_report.html",
                           {{"updated", tmpl::Value(std::move(updated))}});
}

}  // namespace controller::configurator::subdivisions::detail::users
