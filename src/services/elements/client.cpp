#include "services/elements/client.h"

#include "services/elements/request.h"

namespace services::elements {

namespace {

template <class P>
P WithField(const types::Field& field, std::uint64_t organization_id, std::uint64_t changer_id) {
  P p;
  static_cast<types::Field&>(p) = field;
  p.OrganizationID = organization_id;
  p.ChangerID = changer_id;
  return p;
}

}  // namespace

base::Result<std::uint64_t> Client::AddField(const types::Field& field, std::uint64_t organization_id,
                                             std::uint64_t changer_id) const {
  return rpc_.Call<api::AddField>(WithField<request::AddField>(field, organization_id, changer_id));
}

base::Result<> Client::UpdateField(const types::Field& field, std::uint64_t organization_id,
                                   std::uint64_t changer_id) const {
  return rpc_.Call<api::UpdateField>(WithField<request::UpdateField>(field, organization_id, changer_id));
}

base::Result<types::Field> Client::GetField(std::uint64_t field_id, std::uint64_t organization_id) const {
  return rpc_.Call<api::GetField>(request::GetField{.ID = field_id, .OrganizationID = organization_id});
}

base::Result<types::Field> Client::GetFieldByAlias(std::string_view alias, std::uint64_t organization_id) const {
  return rpc_.Call<api::GetFieldByAlias>(
      request::GetFieldByAlias{.Alias = std::string(alias), .OrganizationID = organization_id});
}

base::Result<> Client::DeleteField(std::uint64_t field_id, std::uint64_t organization_id,
                                   std::uint64_t changer_id) const {
  return rpc_.Call<api::DeleteField>(
      request::DeleteField{.ID = field_id, .OrganizationID = organization_id, .ChangerID = changer_id});
}

base::Result<std::vector<response::FieldAsOption>> Client::GetFieldsAsOptions(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetFieldsAsOptions>(request::Organization{.OrganizationID = organization_id});
}

base::Result<std::vector<types::Field>> Client::GetFiledsByTags(std::uint64_t organization_id,
                                                                const std::vector<std::string>& tags,
                                                                const std::vector<std::string>& contexts) const {
  return rpc_.Call<api::GetFiledsByTags>(request::GetFiledsByTags{
      .OrganizationID = organization_id, .Tags = tags, .RequiredIn = contexts.empty() ? "" : contexts.front()});
}

base::Result<std::vector<std::string>> Client::GetOrganizationFieldsTags(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetOrganizationFieldsTags>(
      request::GetOrganizationFieldsTags{.OrganizationID = organization_id});
}

base::Result<response::FieldsPaginator> Client::GetFieldsPaginator(std::uint64_t organization_id, bool deleted,
                                                                   std::string_view query,
                                                                   std::uint64_t current_page) const {
  return rpc_.Call<api::GetFieldsPaginator>(
      request::GetFieldsPaginator{.OrganizationID = organization_id,
                                  .IsDeleted = deleted,
                                  .Query = std::string(query),
                                  .Limiter = {.RowsLimit = kRowsLimit, .Current = current_page}});
}

base::Result<std::vector<lib::procedure::meta::element::Element>> Client::MapFields(
    std::uint64_t organization_id, const std::vector<std::uint64_t>& field_ids) const {
  return rpc_.Call<api::MapFields>(request::MapFields{.OrganizationID = organization_id, .IDs = field_ids});
}

base::Result<response::OptionsGroup> Client::GetOptionsGroup(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetOptionsGroup>(request::Organization{.OrganizationID = organization_id});
}

base::Result<std::string> Client::RenderTable(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                              const std::vector<types::ProcField>& fields,
                                              const std::vector<lib::procedure::EntityValues>& values,
                                              std::string_view actions_key) const {
  return rpc_.Call<api::RenderTable>(request::RenderTable{.OrganizationID = organization_id,
                                                          .SubdivisionID = subdivision_id,
                                                          .Fields_ = fields,
                                                          .Values = values,
                                                          .WithActions = std::string(actions_key)});
}

base::Result<std::string> Client::RenderElement(const lib::auth::User& user,
                                                const lib::procedure::meta::element::Element& element,
                                                const lib::procedure::MetaValue& value) const {
  return rpc_.Call<api::RenderElement>(request::RenderElement{.User = user,
                                                              .OrganizationID = user.OrganizationID,
                                                              .SubdivisionID = user.SubdivisionID,
                                                              .Element = element,
                                                              .Values = value});
}

}  // namespace services::elements
