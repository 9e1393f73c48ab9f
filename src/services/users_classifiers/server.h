// The service "Classifier": the organisations' own list classifiers, their attributes, the
// applied item form and the versioned items, with the option lists and labels that forms use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/users_classifiers/api.h"
#include "services/users_classifiers/request.h"
#include "services/users_classifiers/response.h"
#include "services/users_classifiers/types.h"

namespace services::users_classifiers {

// Options answered by one search, besides the chosen row.
inline constexpr std::size_t kOptionsLimit = 20;

// The label of an item: the display texts of its form's elements that are not disabled,
// joined by one space; an unreadable form gives the empty text.
std::string ItemLabel(std::string_view view_meta);

class Server {
 public:
  explicit Server(db::Pool pool) : pool_(std::move(pool)) {}

  base::Result<std::uint64_t> AddClassifierList(const request::AddClassifierList& p) const;
  base::Result<lib::rpc::NoResult> UpdateClassifier(const request::UpdateClassifier& p) const;
  base::Result<lib::rpc::NoResult> DeleteClassifier(const request::DeleteClassifier& p) const;
  base::Result<types::Classifier> GetClassifier(const request::GetClassifier& p) const;
  base::Result<std::vector<response::GetClassifiers>> GetClassifiers(const request::GetClassifiers& p) const;
  base::Result<std::uint64_t> AddClassifierField(const request::AddClassifierField& p) const;
  base::Result<std::uint64_t> EditClassifierField(const request::EditClassifierField& p) const;
  base::Result<lib::rpc::NoResult> DeleteClassifierField(const request::DeleteClassifierField& p) const;
  base::Result<types::Field> GetClassifierField(const request::GetClassifierField& p) const;
  base::Result<std::vector<types::Field>> GetClassifierFields(const request::GetClassifierFields& p) const;
  base::Result<std::vector<std::uint64_t>> GetClassifierFieldsIDs(const request::GetClassifierFieldsIDs& p) const;
  base::Result<std::map<std::string, bool>> GetClassifierFieldsDisabled(const request::GetClassifierFieldsIDs& p) const;
  base::Result<lib::rpc::NoResult> ApplyFields(const request::ApplyFields& p) const;
  base::Result<std::string> GetFormElements(const request::GetFormElements& p) const;
  base::Result<std::uint64_t> AddListItem(const request::AddListItem& p) const;
  base::Result<lib::rpc::NoResult> UpdateListItem(const request::UpdateListItem& p) const;
  base::Result<lib::rpc::NoResult> DeleteListItem(const request::DeleteListItem& p) const;
  base::Result<types::Item> GetListItem(const request::GetListItem& p) const;
  base::Result<response::ListItemsPaginator> ListItemsPaginator(const request::ListItemsPaginator& p) const;
  base::Result<response::ListItemsPaginator> GetAllItems(const request::GetAllItems& p) const;
  base::Result<std::vector<std::string>> GetLabels(const request::GetLabels& p) const;
  base::Result<std::vector<lib::procedure::meta::element::Options>> GetXHROption(const request::GetXHROption& p) const;
  base::Result<std::vector<lib::procedure::meta::element::Options>> DirectLoader(const request::DirectLoader& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::users_classifiers
