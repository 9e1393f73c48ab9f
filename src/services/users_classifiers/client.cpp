#include "services/users_classifiers/client.h"

#include <charconv>
#include <string_view>

#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace services::users_classifiers {

namespace element = lib::procedure::meta::element;

namespace {

bool ParseId(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

base::Result<std::uint64_t> Client::AddClassifierList(const request::AddClassifierList& p) const {
  return rpc_.Call<api::AddClassifierList>(p);
}

base::Result<> Client::UpdateClassifier(const request::UpdateClassifier& p) const {
  return rpc_.Call<api::UpdateClassifier>(p);
}

base::Result<> Client::DeleteClassifier(std::uint64_t classifierID, std::uint64_t organizationID,
                                        std::uint64_t changerID) const {
  return rpc_.Call<api::DeleteClassifier>(request::DeleteClassifier{
      .OrganizationID = organizationID, .ClassifierID = classifierID, .ChangerID = changerID});
}

base::Result<types::Classifier> Client::GetClassifier(std::uint64_t classifierID, std::uint64_t organizationID) const {
  return rpc_.Call<api::GetClassifier>(request::GetClassifier{.OrganizationID = organizationID, .ID = classifierID});
}

base::Result<std::vector<response::GetClassifiers>> Client::GetClassifiers(std::uint64_t organizationID, bool isDeleted,
                                                                           const std::string& query) const {
  return rpc_.Call<api::GetClassifiers>(
      request::GetClassifiers{.OrganizationID = organizationID, .IsDeleted = isDeleted, .Query = query});
}

base::Result<std::uint64_t> Client::AddClassifierField(std::uint64_t classifierID, std::uint64_t organizationID,
                                                       std::uint64_t changerID, std::uint64_t fieldID,
                                                       std::int16_t order, bool dl) const {
  return rpc_.Call<api::AddClassifierField>(request::AddClassifierField{.OrganizationID = organizationID,
                                                                        .FieldID = fieldID,
                                                                        .Order = order,
                                                                        .ClassifierID = classifierID,
                                                                        .ChangerID = changerID,
                                                                        .DisplayLabel = dl});
}

base::Result<std::uint64_t> Client::EditClassifierField(std::uint64_t classifierID, std::uint64_t organizationID,
                                                        std::uint64_t changerID, std::uint64_t fieldID,
                                                        std::int16_t order, bool dl) const {
  request::EditClassifierField p;
  p.OrganizationID = organizationID;
  p.FieldID = fieldID;
  p.Order = order;
  p.ClassifierID = classifierID;
  p.ChangerID = changerID;
  p.DisplayLabel = dl;
  return rpc_.Call<api::EditClassifierField>(p);
}

base::Result<> Client::DeleteClassifierField(std::uint64_t classifierID, std::uint64_t fieldID,
                                             std::uint64_t organizationID, std::uint64_t changerID) const {
  return rpc_.Call<api::DeleteClassifierField>(request::DeleteClassifierField{
      .OrganizationID = organizationID, .ClassifierID = classifierID, .ID = fieldID, .ChangerID = changerID});
}

base::Result<types::Field> Client::GetClassifierField(std::uint64_t classifierID, std::uint64_t fieldID,
                                                      std::uint64_t organizationID) const {
  return rpc_.Call<api::GetClassifierField>(
      request::GetClassifierField{.OrganizationID = organizationID, .ClassifierID = classifierID, .ID = fieldID});
}

base::Result<std::vector<types::Field>> Client::GetClassifierFields(std::uint64_t classifierID,
                                                                    std::uint64_t organizationID) const {
  return rpc_.Call<api::GetClassifierFields>(
      request::GetClassifierFields{.OrganizationID = organizationID, .ClassifierID = classifierID});
}

base::Result<FieldsIDs> Client::GetClassifierFieldsIDs(std::uint64_t classifierID, std::uint64_t organizationID) const {
  request::GetClassifierFieldsIDs p;
  p.OrganizationID = organizationID;
  p.ClassifierID = classifierID;
  auto ids = rpc_.Call<api::GetClassifierFieldsIDs>(p);
  if (!ids) return std::unexpected(ids.error());
  auto shown = rpc_.Call<api::GetClassifierFieldsDisabled>(p);
  if (!shown) return std::unexpected(shown.error());
  return FieldsIDs{.IDs = std::move(*ids), .Shown = std::move(*shown)};
}

base::Result<> Client::ApplyFields(std::uint64_t classifierID, const std::vector<element::Element>& elements,
                                   std::uint64_t organizationID, std::uint64_t changerID) const {
  return rpc_.Call<api::ApplyFields>(request::ApplyFields{.OrganizationID = organizationID,
                                                          .ClassifierID = classifierID,
                                                          .ElementsMeta = record::MarshalString(elements),
                                                          .ChangerID = changerID});
}

base::Result<std::string> Client::GetFormElements(std::uint64_t classifierID, std::uint64_t organizationID) const {
  request::GetFormElements p;
  p.OrganizationID = organizationID;
  p.ClassifierID = classifierID;
  return rpc_.Call<api::GetFormElements>(p);
}

base::Result<> Client::AddListItem(std::uint64_t classifierID, std::uint64_t organizationID, std::uint64_t changerID,
                                   const std::string& meta, const std::string& ts) const {
  auto added = rpc_.Call<api::AddListItem>(request::AddListItem{.ViewMeta = meta,
                                                                .TsString = ts,
                                                                .OrganizationID = organizationID,
                                                                .ClassifierID = classifierID,
                                                                .ChangerID = changerID});
  if (!added) return std::unexpected(added.error());
  return {};
}

base::Result<> Client::UpdateListItem(std::uint64_t classifierID, std::uint64_t itemID, std::uint64_t organizationID,
                                      std::uint64_t changerID, const std::string& meta, const std::string& ts) const {
  request::UpdateListItem p;
  p.ID = itemID;
  p.ViewMeta = meta;
  p.TsString = ts;
  p.OrganizationID = organizationID;
  p.ClassifierID = classifierID;
  p.ChangerID = changerID;
  return rpc_.Call<api::UpdateListItem>(p);
}

base::Result<> Client::DeleteListItem(std::uint64_t classifierID, std::uint64_t itemID, std::uint64_t organizationID,
                                      std::uint64_t changerID) const {
  return rpc_.Call<api::DeleteListItem>(request::DeleteListItem{
      .OrganizationID = organizationID, .ClassifierID = classifierID, .ID = itemID, .ChangerID = changerID});
}

base::Result<types::Item> Client::GetListItem(std::uint64_t classifierID, std::uint64_t itemID,
                                              std::uint64_t organizationID) const {
  return rpc_.Call<api::GetListItem>(
      request::GetListItem{.OrganizationID = organizationID, .ClassifierID = classifierID, .ItemID = itemID});
}

base::Result<response::ListItemsPaginator> Client::ListItemsPaginator(std::uint64_t classifierID,
                                                                      std::uint64_t organizationID,
                                                                      const std::string& query,
                                                                      std::uint64_t currentPage) const {
  return rpc_.Call<api::ListItemsPaginator>(
      request::ListItemsPaginator{.OrganizationID = organizationID,
                                  .ClassifierID = classifierID,
                                  .Query = query,
                                  .Limiter = {.RowsLimit = kRowsLimit, .Current = currentPage}});
}

base::Result<response::ListItemsPaginator> Client::GetAllItems(std::uint64_t classifierID) const {
  return rpc_.Call<api::GetAllItems>(request::GetAllItems{.ClassifierID = classifierID});
}

std::vector<std::string> Client::GetLabels(std::uint64_t reference, std::uint64_t version,
                                           const std::vector<std::string>& values) const {
  if (values.empty()) return {};
  request::GetLabels p{.ClassifierID = reference, .VersionID = version};
  for (const std::string& v : values) {
    std::uint64_t id = 0;
    if (ParseId(v, id)) p.Values.Items().push_back(id);
  }
  auto labels = rpc_.Call<api::GetLabels>(p);
  if (!labels) return {};
  return std::move(*labels);
}

base::Result<std::vector<element::Options>> Client::GetXHROption(std::uint64_t reference, std::uint64_t version,
                                                                 std::uint64_t itemID, const std::string& q,
                                                                 std::uint64_t organizationID) const {
  auto options = rpc_.Call<api::GetXHROption>(request::GetXHROption{
      .ClassifierID = reference, .VersionID = version, .Query = q, .ItemID = itemID, .OrganizationID = organizationID});
  if (!options) logger::Stdout("Classifier.GetXHROption error " + options.error().Text());
  return options;
}

std::vector<element::Options> Client::DirectLoader(std::uint64_t reference, std::uint64_t version) const {
  auto options = rpc_.Call<api::DirectLoader>(request::DirectLoader{.ClassifierID = reference, .VersionID = version});
  if (!options) return {};
  return std::move(*options);
}

}  // namespace services::users_classifiers
