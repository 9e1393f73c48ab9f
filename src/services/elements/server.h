// The service "Elements": each organisation's library of form fields, kept in the schema
// elements. It lists, searches and pages the library, tells the configurator which kinds
// a new field may take, and turns library fields into configurable form elements.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/elements/api.h"
#include "services/elements/request.h"
#include "services/elements/response.h"
#include "services/elements/types/field.h"

namespace services::elements {

// A new field's alias: 20 characters from 0-9, a-z, A-Z.
using AliasSource = std::function<std::string()>;
AliasSource RandomAliases();

// What the service is built from at start-up.
struct Handles {
  db::Pool pool;
  AliasSource aliases = RandomAliases();
};

class Server {
 public:
  explicit Server(Handles handles) : h_(std::move(handles)) {}

  // The new field's id. The alias sent is ignored: the field gets a fresh one, drawn again
  // when it is taken.
  base::Result<std::uint64_t> AddField(const request::AddField& p) const;
  // Caption, help, hint, default and tags of a live field; kind, alias and reference stay.
  base::Result<lib::rpc::NoResult> UpdateField(const request::UpdateField& p) const;
  // Marks the field deleted; its row stays for the forms that place it.
  base::Result<lib::rpc::NoResult> DeleteField(const request::DeleteField& p) const;
  base::Result<types::Field> GetField(const request::GetField& p) const;
  base::Result<types::Field> GetFieldByAlias(const request::GetFieldByAlias& p) const;
  base::Result<std::vector<types::Field>> GetFiledsByTags(const request::GetFiledsByTags& p) const;
  base::Result<std::vector<response::FieldAsOption>> GetFiledsByTagsAsOptions(const request::GetFiledsByTags& p) const;
  base::Result<std::vector<std::string>> GetOrganizationFieldsTags(const request::GetOrganizationFieldsTags& p) const;
  base::Result<response::FieldsPaginator> GetFieldsPaginator(const request::GetFieldsPaginator& p) const;
  base::Result<std::vector<response::FieldAsOption>> GetFieldsAsOptions(const request::Organization& p) const;
  // One element per id, in the order of the ids; "Маловато будет" when a field is missing
  // or of a kind without an element.
  base::Result<std::vector<lib::procedure::meta::element::Element>> MapFields(const request::MapFields& p) const;
  // The same by alias, counted against the ids.
  base::Result<std::vector<lib::procedure::meta::element::Element>> MapFieldsByNames(
      const request::MapFields& p) const;
  // Never fails: without the classifiers the user part is empty.
  base::Result<response::OptionsGroup> GetOptionsGroup(const request::Organization& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  db::Pool Db() const { return h_.pool; }
  base::Result<std::vector<lib::procedure::meta::element::Element>> Map(const request::MapFields& p,
                                                                        bool by_names) const;

  Handles h_;
};

// The text of a missing element in a mapping.
inline constexpr std::string_view kTooFew = "Маловато будет";

// Registers a Server under "Elements" and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::elements
