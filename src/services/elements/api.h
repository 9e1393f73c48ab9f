// The methods of the field-library service, shared by its server and its client.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/rpc/method.h"
#include "services/elements/request.h"
#include "services/elements/response.h"
#include "services/elements/types/field.h"

namespace services::elements::api {

namespace element = lib::procedure::meta::element;

struct AddField : lib::rpc::Method<"AddField", request::AddField, std::uint64_t> {};
struct UpdateField : lib::rpc::Method<"UpdateField", request::UpdateField, lib::rpc::NoResult> {};
struct DeleteField : lib::rpc::Method<"DeleteField", request::DeleteField, lib::rpc::NoResult> {};
struct GetField : lib::rpc::Method<"GetField", request::GetField, types::Field> {};
struct GetFieldByAlias : lib::rpc::Method<"GetFieldByAlias", request::GetFieldByAlias, types::Field> {};
struct GetFiledsByTags : lib::rpc::Method<"GetFiledsByTags", request::GetFiledsByTags, std::vector<types::Field>> {};
struct GetFiledsByTagsAsOptions
    : lib::rpc::Method<"GetFiledsByTagsAsOptions", request::GetFiledsByTags, std::vector<response::FieldAsOption>> {};
struct GetOrganizationFieldsTags
    : lib::rpc::Method<"GetOrganizationFieldsTags", request::GetOrganizationFieldsTags, std::vector<std::string>> {};
struct GetFieldsPaginator
    : lib::rpc::Method<"GetFieldsPaginator", request::GetFieldsPaginator, response::FieldsPaginator> {};
struct GetFieldsAsOptions
    : lib::rpc::Method<"GetFieldsAsOptions", request::Organization, std::vector<response::FieldAsOption>> {};
struct MapFields : lib::rpc::Method<"MapFields", request::MapFields, std::vector<element::Element>> {};
struct MapFieldsByNames : lib::rpc::Method<"MapFieldsByNames", request::MapFields, std::vector<element::Element>> {};
struct GetOptionsGroup : lib::rpc::Method<"GetOptionsGroup", request::Organization, response::OptionsGroup> {};

struct RenderForm : lib::rpc::Method<"RenderForm", request::RenderFields, std::string> {};
struct RenderView : lib::rpc::Method<"RenderView", request::RenderFields, std::string> {};
struct RenderTable : lib::rpc::Method<"RenderTable", request::RenderTable, std::string> {};
struct RenderElement : lib::rpc::Method<"RenderElement", request::RenderElement, std::string> {};
struct SaveForm : lib::rpc::Method<"SaveForm", request::SaveFields, std::map<std::string, response::SavedField>> {};

using Api = lib::rpc::Service<"elements", AddField, UpdateField, DeleteField, GetField, GetFieldByAlias,
                              GetFiledsByTags, GetFiledsByTagsAsOptions, GetOrganizationFieldsTags, GetFieldsPaginator,
                              GetFieldsAsOptions, MapFields, MapFieldsByNames, GetOptionsGroup, RenderForm, RenderView,
                              RenderTable, RenderElement, SaveForm>;

}  // namespace services::elements::api
