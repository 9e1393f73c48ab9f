#include "services/subdivisions/client.h"

namespace services::subdivisions {

namespace {

template <class P>
P Of(std::uint64_t organization_id) {
  P p;
  p.OrganizationID = organization_id;
  return p;
}

template <class P>
P Of(std::uint64_t organization_id, std::uint64_t subdivision_id) {
  P p;
  p.OrganizationID = organization_id;
  p.SubdivisionID = subdivision_id;
  return p;
}

template <class P>
P Page(std::uint64_t organization_id, std::uint64_t subdivision_id, std::string query, std::uint64_t rows_limit,
       std::uint64_t current) {
  P p = Of<P>(organization_id, subdivision_id);
  p.Query = std::move(query);
  p.Limiter = {.RowsLimit = rows_limit, .Current = current};
  return p;
}

}  // namespace

base::Result<std::vector<types::Subdivision>> Client::GetSubdivisions(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetSubdivisions>(Of<request::GetSubdivisions>(organization_id));
}

base::Result<std::vector<types::Subdivision>> Client::GetTop(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetTop>(Of<request::GetTop>(organization_id));
}

base::Result<types::Subdivision> Client::GetHead(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetHead>(Of<request::GetHead>(organization_id));
}

base::Result<std::vector<types::Subdivision>> Client::GetChild(std::uint64_t organization_id,
                                                               std::uint64_t subdivision_id) const {
  return rpc_.Call<api::GetChild>(Of<request::GetChild>(organization_id, subdivision_id));
}

base::Result<std::vector<types::Subdivision>> Client::GetSubdivisionsDown(std::uint64_t organization_id,
                                                                          std::uint64_t subdivision_id) const {
  return rpc_.Call<api::GetSubdivisionsDown>(Of<request::GetSubdivisionsDown>(organization_id, subdivision_id));
}

base::Result<std::vector<response::Option>> Client::GetElementOptions(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetElementOptions>(Of<request::GetElementOptions>(organization_id));
}

base::Result<response::UsersList> Client::GetSubdivisionUsers(std::uint64_t organization_id,
                                                              std::uint64_t subdivision_id, std::string query,
                                                              std::uint64_t rows_limit, std::uint64_t current) const {
  return rpc_.Call<api::GetSubdivisionUsers>(
      Page<request::GetSubdivisionUsers>(organization_id, subdivision_id, std::move(query), rows_limit, current));
}

base::Result<response::UsersList> Client::GetUsersDown(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                       std::string query, std::uint64_t rows_limit,
                                                       std::uint64_t current) const {
  return rpc_.Call<api::GetUsersDown>(
      Page<request::GetUsersDown>(organization_id, subdivision_id, std::move(query), rows_limit, current));
}

base::Result<response::UsersList> Client::GetUsersUp(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                     std::string query, std::uint64_t rows_limit,
                                                     std::uint64_t current) const {
  return rpc_.Call<api::GetUsersUp>(
      Page<request::GetUsersUp>(organization_id, subdivision_id, std::move(query), rows_limit, current));
}

base::Result<response::User> Client::GetShef(std::uint64_t organization_id, std::uint64_t subdivision_id) const {
  return rpc_.Call<api::GetShef>(Of<request::GetShef>(organization_id, subdivision_id));
}

base::Result<response::AddSubdivisionFormData> Client::AddSubdivisionFormData(std::uint64_t organization_id) const {
  return rpc_.Call<api::AddSubdivisionFormData>(Of<request::AddSubdivisionFormData>(organization_id));
}

base::Result<response::EditSubdivisionFormData> Client::EditSubdivisionFormData(std::uint64_t organization_id,
                                                                                std::uint64_t subdivision_id) const {
  return rpc_.Call<api::EditSubdivisionFormData>(Of<request::EditSubdivisionFormData>(organization_id, subdivision_id));
}

base::Result<response::EditHeadFormData> Client::EditHeadFormData(std::uint64_t organization_id) const {
  return rpc_.Call<api::EditHeadFormData>(Of<request::EditHeadFormData>(organization_id));
}

base::Result<> Client::AddSubdivision(const types::Subdivision& unit) const {
  return rpc_.Call<api::AddSubdivision>(unit);
}

base::Result<> Client::UpdateSubdivision(const types::Subdivision& unit) const {
  return rpc_.Call<api::UpdateSubdivision>(unit);
}

base::Result<> Client::UpdateHead(const types::Subdivision& head) const { return rpc_.Call<api::UpdateHead>(head); }

base::Result<> Client::DeleteSubdivision(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                         std::uint64_t changer_id) const {
  return rpc_.Call<api::DeleteSubdivision>(request::DeleteSubdivision{
      .SubdivisionID = subdivision_id, .OrganizationID = organization_id, .ChangerID = changer_id});
}

base::Result<std::vector<types::Type>> Client::GetTypes(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetTypes>(Of<request::GetTypes>(organization_id));
}

base::Result<types::Type> Client::GetType(std::uint64_t type_id, std::uint64_t organization_id) const {
  return rpc_.Call<api::GetType>(request::GetType{.OrganizationID = organization_id, .TypeID = type_id});
}

base::Result<> Client::AddType(const types::Type& type) const { return rpc_.Call<api::AddType>(type); }

base::Result<> Client::UpdateType(const types::Type& type) const { return rpc_.Call<api::UpdateType>(type); }

base::Result<> Client::DeleteType(std::uint64_t type_id, std::uint64_t organization_id,
                                  std::uint64_t changer_id) const {
  return rpc_.Call<api::DeleteType>(
      request::DeleteType{.OrganizationID = organization_id, .TypeID = type_id, .ChangerID = changer_id});
}

base::Result<> Client::MoveUserToSubdivision(const request::MoveUserToSubdivision& move) const {
  return rpc_.Call<api::MoveUserToSubdivision>(move);
}

base::Result<std::string> Client::GetSubdivisionToken(std::uint64_t organization_id,
                                                      std::uint64_t subdivision_id) const {
  return rpc_.Call<api::GetSubdivisionToken>(Of<request::GetSubdivisionInfo>(organization_id, subdivision_id));
}

std::vector<std::string> Client::GetSubdivisionLabels(std::uint64_t organization_id,
                                                      std::uint64_t subdivision_id) const {
  auto labels =
      rpc_.Call<api::GetSubdivisionLabels>(Of<request::GetSubdivisionLabels>(organization_id, subdivision_id));
  if (!labels) return {};
  return std::move(*labels);
}

InfoMap Client::GetSubdivisionInfo(std::uint64_t organization_id, std::uint64_t subdivision_id) const {
  auto info = rpc_.Call<api::GetSubdivisionInfo>(Of<request::GetSubdivisionInfo>(organization_id, subdivision_id));
  return ToInfoMap(info ? *info : response::Info{});
}

InfoMap Client::InfoLoader(std::uint64_t organization_id, std::uint64_t subdivision_id) const {
  InfoMap info = GetSubdivisionInfo(organization_id, subdivision_id);
  info.erase(std::string(kBridgeTokenKey));
  return info;
}

InfoMap ToInfoMap(const response::Info& info) {
  return {
      {"OrganizationID", info.OrganizationID},
      {"SubdivisionID", info.SubdivisionID},
      {"TypeName", info.TypeName},
      {"Type", info.Type},
      {"Name", info.Name},
      {"FullName", info.FullName},
      {"IsHead", info.IsHead},
      {"ShefID", info.ShefID},
      {"LegalFormID", info.LegalFormID},
      {"SmallMediumBusinessesID", info.SmallMediumBusinessesID},
      {"ConfigurationPropertyID", info.ConfigurationPropertyID},
      {"INN", info.INN},
      {"KPP", info.KPP},
      {"OGRN", info.OGRN},
      {"IKO", info.IKO},
      {std::string(kBridgeTokenKey), info.BridgeToken},
  };
}

}  // namespace services::subdivisions
