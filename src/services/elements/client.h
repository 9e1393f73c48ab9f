// The typed client of the field-library service: the library-field pages, the designers of
// document types, the registries, the workflow conditions and the list-classifier pages reach
// the library only through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/auth/user.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/values.h"
#include "lib/rpc/client.h"
#include "services/elements/api.h"
#include "services/elements/response.h"
#include "services/elements/types/field.h"

namespace services::elements {

class Client {
 public:
  // Fields on one page of GetFieldsPaginator.
  static constexpr std::uint64_t kRowsLimit = 10;

  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // The new field's id; the field's own alias is ignored.
  base::Result<std::uint64_t> AddField(const types::Field& field, std::uint64_t organization_id,
                                       std::uint64_t changer_id) const;
  base::Result<> UpdateField(const types::Field& field, std::uint64_t organization_id, std::uint64_t changer_id) const;
  base::Result<types::Field> GetField(std::uint64_t field_id, std::uint64_t organization_id) const;
  base::Result<types::Field> GetFieldByAlias(std::string_view alias, std::uint64_t organization_id) const;
  base::Result<> DeleteField(std::uint64_t field_id, std::uint64_t organization_id, std::uint64_t changer_id) const;
  base::Result<std::vector<response::FieldAsOption>> GetFieldsAsOptions(std::uint64_t organization_id) const;
  // The live fields with one of the tags; "s" marks those required in the first context given.
  base::Result<std::vector<types::Field>> GetFiledsByTags(std::uint64_t organization_id,
                                                          const std::vector<std::string>& tags,
                                                          const std::vector<std::string>& contexts = {}) const;
  base::Result<std::vector<std::string>> GetOrganizationFieldsTags(std::uint64_t organization_id) const;
  // Ten fields a page; page 0 and 1 are the first.
  base::Result<response::FieldsPaginator> GetFieldsPaginator(std::uint64_t organization_id, bool deleted,
                                                             std::string_view query, std::uint64_t current_page) const;
  // One element per id, in the order of the ids.
  base::Result<std::vector<lib::procedure::meta::element::Element>> MapFields(
      std::uint64_t organization_id, const std::vector<std::uint64_t>& field_ids) const;
  base::Result<response::OptionsGroup> GetOptionsGroup(std::uint64_t organization_id) const;
  // A table of the fields over several value sets; "" without rows.
  base::Result<std::string> RenderTable(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                        const std::vector<types::ProcField>& fields,
                                        const std::vector<lib::procedure::EntityValues>& values,
                                        std::string_view actions_key) const;
  // One field by the element's alias, with its value (absent: empty).
  base::Result<std::string> RenderElement(const lib::auth::User& user,
                                          const lib::procedure::meta::element::Element& element,
                                          const lib::procedure::MetaValue& value = {}) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::elements
