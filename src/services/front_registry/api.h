// The methods of the front registry, shared by its server and its client. Each registry is a
// part of its own: its methods register as "GPZ.SelectByFilter" and the like, without the
// service's name.
#pragma once

#include "lib/registry/registry.h"
#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/front_registry/filters2/filters2.h"

namespace services::front_registry::api {

struct ProvideFilterSet
    : lib::rpc::Method<"ProvideFilterSet", lib::rpc::EmptyParams, services::front_registry::filters2::FilterSet> {};
// The asking user travels in the params, so no relay of outside requests may pass it on.
struct SelectByFilter : lib::rpc::Method<"SelectByFilter", services::front_registry::filters2::FilterParams,
                                         lib::registry::RegistryResult, lib::rpc::Reach::kInProcess> {};

using Gpz = lib::rpc::ServicePart<"front-registry", "GPZ", ProvideFilterSet, SelectByFilter>;
using Procedure = lib::rpc::ServicePart<"front-registry", "Procedure", ProvideFilterSet, SelectByFilter>;
using Contracts = lib::rpc::ServicePart<"front-registry", "Contracts", ProvideFilterSet, SelectByFilter>;
using Demands = lib::rpc::ServicePart<"front-registry", "Demands", ProvideFilterSet, SelectByFilter>;

}  // namespace services::front_registry::api
