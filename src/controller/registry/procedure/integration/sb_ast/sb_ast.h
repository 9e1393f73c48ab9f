// The trading-platform pages of a procedure: the purchase message page, the protocol page of
// a document container on the procedure or one of its lots, and the two state refreshes. A
// send writes its message-log row first, then the sender uploads the chosen files and sends
// while the page waits for the outcome. Schema and bridge token are the user's organisation's,
// whose procedures the back end alone answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/common/header.h"
#include "controller/registry/integration/schemas.h"
#include "controller/registry/integration/texts.h"
#include "diverere/route.h"
#include "lib/commission/session.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"

namespace controller::registry::procedure::integration::sb_ast {

inline constexpr std::string_view kViewRight = "procedure_etp_integration_view";
inline constexpr std::string_view kLogTag = "ИнтеграцияЭТП";
using registry::integration::kEmptyField;
inline constexpr std::string_view kNotSigned = "Процедура не подписана на ЭТП";
inline constexpr std::string_view kNotSignedText = "Для отправки протокола процедура должна быть подписана на ЭТП";
// A form value of a counteragent that is created once its proposal is taken.
inline constexpr std::string_view kNewCounteragent = "NEW_COUNTERAGENT_VALUE";
inline constexpr std::string_view kUnknownSession = "Заседание не найдено среди закрытых заседаний процедуры";

struct Handles {
  // The organisation's stored message schema of that name.
  registry::integration::SchemaReader GetSchema;
};

// The session's option label: "Заседаие №12 от 05.03.2019".
std::string SessionOption(const lib::commission::Session& s);

// The platform's "CreatedAt" of a stored file's "Created" text (read as UTC); the current
// date when it does not read.
std::string CreatedDate(std::string_view created);

// The intake page of the platform's proposals; Route registers it.
diverere::Route ProposalsRoute(const middleware::deps::Deps& deps, common::DocumentGUIData header, Handles handles);

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, common::DocumentGUIData header, Handles handles);

}  // namespace controller::registry::procedure::integration::sb_ast
