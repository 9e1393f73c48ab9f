// The service "Elements": each organisation's library of form fields, kept in the schema
// elements. It lists, searches and pages the library, tells the configurator which kinds
// a new field may take, and turns library fields into configurable form elements.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <map>
#include <memory>

#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/meta/render/render.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/counteragent/client.h"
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
  // The input-name salt of every form the service renders and reads back.
  std::string salt;
  // The page-template folder, ending with "/".
  std::string templates;
  std::shared_ptr<const services::counteragent::Client> counteragents;
  // The stored form of a list-classifier item; unset, a saved value keeps what it has.
  lib::procedure::meta::render::ListItemReader list_items;
  // The lot reader of the lot-access check; unset, the check fails.
  lib::procedure::meta::element::LotLoader lots;
  lib::procedure::meta::form::LoaderHooks loaders;
};

// The four form templates, parsed once.
class Templates;

class Server {
 public:
  // Loads the templates; a missing or broken one, or a malformed salt, is an error.
  static base::Result<Server> New(Handles handles);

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
  base::Result<std::vector<lib::procedure::meta::element::Element>> MapFieldsByNames(const request::MapFields& p) const;
  // Never fails: without the classifiers the user part is empty.
  base::Result<response::OptionsGroup> GetOptionsGroup(const request::Organization& p) const;

  // The editable form of the placed fields with their values; needs the user.
  base::Result<std::string> RenderForm(const request::RenderFields& p) const;
  // The read-only card.
  base::Result<std::string> RenderView(const request::RenderFields& p) const;
  // A table of several value sets; "" without rows.
  base::Result<std::string> RenderTable(const request::RenderTable& p) const;
  // One library field by its alias; needs the user.
  base::Result<std::string> RenderElement(const request::RenderElement& p) const;
  // Reads a posted form back: every enabled field's value, validity, labels and information.
  // Stores nothing; needs the user.
  base::Result<std::map<std::string, response::SavedField>> SaveForm(const request::SaveFields& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  Server(Handles handles, std::shared_ptr<const Templates> templates)
      : h_(std::move(handles)), templates_(std::move(templates)) {}

  db::Pool Db() const { return h_.pool; }
  base::Result<std::vector<lib::procedure::meta::element::Element>> Map(const request::MapFields& p,
                                                                        bool by_names) const;
  // The placed fields as elements, by alias and in placement order.
  base::Result<lib::procedure::meta::form::ElementList> Place(std::uint64_t organization_id,
                                                              const std::vector<types::ProcField>& fields) const;
  // The aliases the portal message needs, from the template's integration mapping.
  base::Result<std::set<std::string>> EisRequired(const request::RenderFields& p) const;
  lib::procedure::meta::render::Env Env(std::uint64_t organization_id) const {
    return {.OrganizationID = organization_id, .Loaders = h_.loaders};
  }

  Handles h_;
  std::shared_ptr<const Templates> templates_;
};

// The text of a missing element in a mapping.
inline constexpr std::string_view kTooFew = "Маловато будет";

// Builds the Server (a failure ends the process: it cannot serve without its templates),
// registers it under "Elements" and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::elements
