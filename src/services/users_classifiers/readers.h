// The classifier client as the form engine's hooks take it: the labels and the direct option
// list of kind-1000 fields, and the stored form of a chosen item.
#pragma once

#include <memory>

#include "lib/procedure/meta/form/options_loaders/options_loaders.h"
#include "lib/procedure/meta/render/render.h"
#include "services/users_classifiers/client.h"

namespace services::users_classifiers {

// Sets GetLabels and UCLDirectLoader of hooks to the client's.
void FillLoaderHooks(lib::procedure::meta::form::options_loaders::Hooks& hooks, std::shared_ptr<const Client> client);

// Reads an item row of a classifier of the organisation (GetListItem), as its stored form.
lib::procedure::meta::render::ListItemReader ListItems(std::shared_ptr<const Client> client);

}  // namespace services::users_classifiers
