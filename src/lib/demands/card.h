// A demand on its card: the editable form and the read-only view of the fields its current
// state shows, the posted form read back, and the rows an edit changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/demands/item.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/meta/render/render.h"
#include "lib/procedure/values.h"
#include "platform/base/error.h"
#include "platform/http/http.h"

namespace lib::demands {

namespace render = lib::procedure::meta::render;

// One changed field of an edit.
struct DiffRow {
  std::string Label;
  std::string CurrentValue;
  std::string LastValue;
};

// The fields shown in the current state; those not editable there are disabled.
lib::procedure::meta::form::GroupPageContext CardForm(const DemandItem& item, std::string_view salt,
                                                      const render::Env& env);
// The same fields read-only.
lib::procedure::meta::form::GroupPageContext CardView(const DemandItem& item, std::string_view salt,
                                                      const render::Env& env);
// Reads the fields shown and editable in the current state into the form values (whether or
// not the post is valid); a number field of kind 15 must hold a number, a required one a value.
// Fails when the post is not valid.
base::Result<> ParseCard(DemandItem& item, const http::Request& request, const render::User& user,
                         const render::CounteragentReader& counteragents, const render::ListItemReader& list_items,
                         lib::procedure::meta::form::LoaderHooks loaders = nullptr);
// The fields shown and editable in the current state whose value differs from `old`.
std::vector<DiffRow> MetaDiff(const DemandItem& item, const lib::procedure::EntityValues& old);

}  // namespace lib::demands
