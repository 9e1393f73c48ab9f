/*
 * Prepares for display what the integration log, a message check or a schema read returned.
 * NewestOnPortal turns a missing log row into an empty message and MessageRow recognises that
 * message by its zero ID, so the two must agree on it.
 */
#include "controller/registry/integration/messages.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "bridge_messages/response/readable_states.h"
#include "lib/sql/pq.h"

namespace controller::registry::integration {

namespace ci = ::components::integration;

base::Result<ci::PlanIntegrationMessage> NewestOnPortal(const ci::Log& log, std::uint64_t id, std::string_view entity) {
  auto row = log.GetIntegrationMessage(id, entity, ci::kEIS);
  // Absence is recognised by the error's text, so it must be compared before the text is wrapped
  // below. Any other failure keeps its code and gains a prefix naming the call.
  if (!row && row.error().Text() == lib::sql::kNoRows) return ci::PlanIntegrationMessage{};
  if (!row)
    return std::unexpected(
        base::Error(row.error().code(), fmt::format("GetIntegrationMessage error: {}", row.error().Text())));
  return row;
}

base::Error SchemaFailure(std::string_view name, const base::Error& e) {
  if (e.code() != base::Code::kNotFound) return e;
  return base::Error(base::Code::kConflict,
                     fmt::format("Для организации не загружена схема сообщения «{}». Загрузите схемы сообщений:"
                                 " Конфигуратор → Интеграция с ЕИС → Схемы сообщений → «Загрузить схемы из шлюза».",
                                 name));
}

tmpl::Value MessageRow(const ci::PlanIntegrationMessage& r) {
  // A state that the table does not know is shown as its number, so a new code, say 57, appears as
  // "57" and does not break the page.
  const auto& states = bridge_messages::response::ReadableStates();
  const auto state = states.find(r.MessageState);
  tmpl::List violations;
  for (const auto& v : r.ResponseMessage.Violations) violations.push_back(tmpl::Value(v));
  // ID 0 marks the empty row; its time is left blank because there was no sending to date.
  return tmpl::Value(tmpl::Map{
      {"ID", tmpl::Value(r.ID)},
      {"SentAt", tmpl::Value(r.ID == 0 ? std::string() : r.SentAt.Format("02.01.2006 15:04:05"))},
      {"MessageState", tmpl::Value(static_cast<std::int64_t>(r.MessageState))},
      {"State", tmpl::Value(state == states.end() ? std::to_string(r.MessageState) : state->second)},
      {"MessageId", tmpl::Value(r.MessageId)},
      {"Url", tmpl::Value(r.ResponseMessage.Url)},
      {"Violations", tmpl::Value(std::move(violations))},
  });
}

tmpl::Value Findings(const ci::mapping::PlanErrors& errors) {
  tmpl::List out;
  for (const auto& e : errors)
    out.push_back(tmpl::Value(tmpl::Map{{"Field", tmpl::Value(e.Field)}, {"Err", tmpl::Value(e.Err)}}));
  return tmpl::Value(std::move(out));
}

}  // namespace controller::registry::integration
