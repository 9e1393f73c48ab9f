// The portal pages of a procedure: the purchase message page with the bridge's check, the
// protocol page of a document container on the procedure or one of its lots, and the two state
// refreshes. An accepted form writes the message-log row with its send plan and hands it to the
// sender; the page redirects at once. Schema, protocol-type catalog and bridge token are those
// of the procedure's own organisation.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_messages/response/response.h"
#include "components/integration/validator/validator.h"
#include "controller/common/header.h"
#include "controller/registry/integration/schemas.h"
#include "controller/registry/integration/texts.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"

namespace controller::registry::procedure::integration::eis {

inline constexpr std::string_view kRight = "procedure_eis_integration_view";
inline constexpr std::string_view kLogTag = registry::integration::kPortalLogTag;
inline constexpr std::string_view kContainerTag = "КонтейнерыДокументов";
using registry::integration::kEmptyField;
inline constexpr std::string_view kNotOffered = "Тип протокола не предлагается для способа закупки";
using registry::integration::kMapFailed;
// The procedure's form value holding the portal's purchase-method code.
inline constexpr std::string_view kPurchaseMethodAlias = "VO6fyzrfF4zCu4gEhFTR";

// One protocol type of the portal's catalog and the purchase methods it applies to.
struct ProtocolType {
  std::uint64_t Code = 0;
  std::string Name;
  std::vector<std::uint64_t> PurchaseMethods;
};

struct Handles {
  // The organisation's stored message schema of that name.
  registry::integration::SchemaReader GetSchema;
  // The organisation's cached catalogs.
  std::function<base::Result<std::vector<ProtocolType>>(std::uint64_t organization_id)> ProtocolTypes;
  std::function<base::Result<std::vector<components::integration::validator::PurchaseMethod>>(
      std::uint64_t organization_id)>
      PurchaseMethods;
  // The bridge's check of a purchase message, signed with the organisation's token.
  std::function<base::Result<bridge_messages::response::ValidationResponse>(std::uint64_t organization_id,
                                                                            const nlohmann::json& message)>
      ValidatePurchase;
};

// The handles over the served integration service, bridge and units' tokens; unset where the
// deps lack them (the pages then answer unavailable).
Handles ServedHandles(const middleware::deps::Deps& deps);

// The protocol types offered for a purchase method (the default text of the procedure's value):
// none for "0", else every catalog item listing it, once per listing, in catalog order.
std::vector<ProtocolType> Offered(const std::vector<ProtocolType>& catalog, std::string_view purchase_method);

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, common::DocumentGUIData header, Handles handles);

}  // namespace controller::registry::procedure::integration::eis
