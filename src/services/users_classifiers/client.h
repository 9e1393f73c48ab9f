// The typed client of the classifier service ("Classifier", locator name "users-classifiers").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/rpc/client.h"
#include "services/users_classifiers/api.h"
#include "services/users_classifiers/request.h"
#include "services/users_classifiers/response.h"
#include "services/users_classifiers/types.h"

namespace services::users_classifiers {

// What applying attributes needs: the library field ids of the attributes, ordered by their
// position, and each attribute's alias with whether it is shown in lists.
struct FieldsIDs {
  std::vector<std::uint64_t> IDs;
  std::map<std::string, bool> Shown;
};

class Client {
 public:
  // Items on one page of ListItemsPaginator.
  static constexpr std::uint64_t kRowsLimit = 10;

  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  base::Result<std::uint64_t> AddClassifierList(const request::AddClassifierList& p) const;
  base::Result<> UpdateClassifier(const request::UpdateClassifier& p) const;
  base::Result<> DeleteClassifier(std::uint64_t classifierID, std::uint64_t organizationID,
                                  std::uint64_t changerID) const;
  base::Result<types::Classifier> GetClassifier(std::uint64_t classifierID, std::uint64_t organizationID) const;
  base::Result<std::vector<response::GetClassifiers>> GetClassifiers(std::uint64_t organizationID, bool isDeleted,
                                                                     const std::string& query) const;

  base::Result<std::uint64_t> AddClassifierField(std::uint64_t classifierID, std::uint64_t organizationID,
                                                 std::uint64_t changerID, std::uint64_t fieldID, std::int16_t order,
                                                 bool dl) const;
  // fieldID is the attribute's id; answers 0.
  base::Result<std::uint64_t> EditClassifierField(std::uint64_t classifierID, std::uint64_t organizationID,
                                                  std::uint64_t changerID, std::uint64_t fieldID, std::int16_t order,
                                                  bool dl) const;
  base::Result<> DeleteClassifierField(std::uint64_t classifierID, std::uint64_t fieldID, std::uint64_t organizationID,
                                       std::uint64_t changerID) const;
  base::Result<types::Field> GetClassifierField(std::uint64_t classifierID, std::uint64_t fieldID,
                                                std::uint64_t organizationID) const;
  base::Result<std::vector<types::Field>> GetClassifierFields(std::uint64_t classifierID,
                                                              std::uint64_t organizationID) const;
  // Two calls; a failure of either fails the whole.
  base::Result<FieldsIDs> GetClassifierFieldsIDs(std::uint64_t classifierID, std::uint64_t organizationID) const;
  base::Result<> ApplyFields(std::uint64_t classifierID,
                             const std::vector<lib::procedure::meta::element::Element>& elements,
                             std::uint64_t organizationID, std::uint64_t changerID) const;
  // The applied element list as JSON text.
  base::Result<std::string> GetFormElements(std::uint64_t classifierID, std::uint64_t organizationID) const;

  base::Result<> AddListItem(std::uint64_t classifierID, std::uint64_t organizationID, std::uint64_t changerID,
                             const std::string& meta, const std::string& ts) const;
  base::Result<> UpdateListItem(std::uint64_t classifierID, std::uint64_t itemID, std::uint64_t organizationID,
                                std::uint64_t changerID, const std::string& meta, const std::string& ts) const;
  base::Result<> DeleteListItem(std::uint64_t classifierID, std::uint64_t itemID, std::uint64_t organizationID,
                                std::uint64_t changerID) const;
  base::Result<types::Item> GetListItem(std::uint64_t classifierID, std::uint64_t itemID,
                                        std::uint64_t organizationID) const;
  // Pages of 10 rows of the current items matching query.
  base::Result<response::ListItemsPaginator> ListItemsPaginator(std::uint64_t classifierID,
                                                                std::uint64_t organizationID, const std::string& query,
                                                                std::uint64_t currentPage) const;
  base::Result<response::ListItemsPaginator> GetAllItems(std::uint64_t classifierID) const;

  // Labels of stored values (item row ids as text); values that are not ids are dropped, and
  // any failure answers no labels.
  std::vector<std::string> GetLabels(std::uint64_t reference, std::uint64_t version,
                                     const std::vector<std::string>& values) const;
  // At most 20 items matching q plus the chosen row; with organizationID set, a classifier of
  // another organisation answers "NOT_FOUND".
  base::Result<std::vector<lib::procedure::meta::element::Options>> GetXHROption(
      std::uint64_t reference, std::uint64_t version, std::uint64_t itemID, const std::string& q,
      std::uint64_t organizationID = 0) const;
  // Every item at the version; empty on any failure.
  std::vector<lib::procedure::meta::element::Options> DirectLoader(std::uint64_t reference,
                                                                   std::uint64_t version) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::users_classifiers
