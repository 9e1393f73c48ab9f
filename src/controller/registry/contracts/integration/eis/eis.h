// The portal pages of a contract and of its closing documents: the message that would be sent
// with what is wrong in it, the newest message-log row and the files that may go with it. An
// accepted form writes the row with its send plan and hands it to the sender; the page
// redirects at once. The refreshes run the contract polls. Schema and bridge token are those
// of the contract's own organisation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/registry/integration/schemas.h"
#include "controller/registry/integration/texts.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"

namespace controller::registry::contracts::integration::eis {

inline constexpr std::string_view kRight = "contract_integration";
inline constexpr std::string_view kLogTag = registry::integration::kPortalLogTag;
inline constexpr std::string_view kClDocTag = "ЗакрывающиеДокументы";
using registry::integration::kEmptyField;
inline constexpr std::string_view kUnknownDocument = "Документ не найден";
inline constexpr std::string_view kNoLotField = "Ошибка при получении данных соответствующей заявки участника";
inline constexpr std::string_view kNoLotText = "Договор не привязан к заявке";
using registry::integration::kMapFailed;

struct Handles {
  // The organisation's stored message schema of that name.
  registry::integration::SchemaReader GetSchema;
};

// The confirming-document date as the portal takes it ("2019-03-01"): today's, in UTC.
std::string Today();

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, Handles handles);

}  // namespace controller::registry::contracts::integration::eis
