#include "services/users/client.h"

#include "services/users/request.h"

namespace services::users {

base::Result<std::vector<response::User>> Client::GetUsersById(const std::vector<std::uint64_t>& ids) const {
  return rpc_.Call<api::GetUsersById>(request::GetUsersById{.IDS = ids});
}

base::Result<response::PersonalUsersList> Client::GetPersonalUsersList(
    std::uint64_t organizationID, std::uint64_t subdivisionID, bool isDeleted, std::string_view query,
    std::uint64_t subdivisionIDFilter, std::uint64_t rowsLimit, std::uint64_t currentPage) const {
  request::GetPersonalUsersList p;
  p.OrganizationID = organizationID;
  p.SubdivisionID = subdivisionID;
  p.IsDeleted = isDeleted;
  p.Query = std::string(query);
  p.SubdivisionIDFilter = subdivisionIDFilter;
  p.Limiter = lib::paginator::Limiter{.RowsLimit = rowsLimit, .Current = currentPage};
  return rpc_.Call<api::GetPersonalUsersList>(p);
}

base::Result<std::vector<response::Option>> Client::GetElementOptions(std::uint64_t organizationID, std::uint64_t limit,
                                                                      bool skip_deleted) const {
  return rpc_.Call<api::GetElementOptions>(
      request::GetElementOptions{.OrganizationID = organizationID, .Limit = limit, .SkipDeleted = skip_deleted});
}

std::vector<std::string> Client::GetElementLabels(std::uint64_t userID) const {
  auto users = GetUsersById({userID});
  if (!users || users->size() != 1) return {};
  const auto& u = users->front();
  return {u.UserLastname, u.UserFirstname, u.UserMiddlename};
}

}  // namespace services::users
