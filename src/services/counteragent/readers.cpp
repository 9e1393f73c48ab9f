/*
 * Adapts the counteragent client to the function type that form rendering reads through. The
 * returned function shares ownership of the client, which therefore lives as long as the function
 * does.
 */
#include "services/counteragent/readers.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "platform/record/json.h"

namespace services::counteragent {

lib::procedure::meta::render::CounteragentReader Counteragents(std::shared_ptr<const Client> client) {
  if (!client) return nullptr;
  return [client = std::move(client)](std::uint64_t organization,
                                      std::uint64_t id) -> base::Result<lib::procedure::meta::render::Counteragent> {
    auto read = client->GetCounteragent(organization, id);
    if (!read) return std::unexpected(read.error());
    // The whole record goes through JSON text to become a json value. With exceptions turned off,
    // unparsable text gives a discarded value instead of a throw.
    return lib::procedure::meta::render::Counteragent{
        .Name = read->Name,
        .INN = read->INN,
        .Record = nlohmann::json::parse(record::MarshalString(*read), nullptr, false)};
  };
}

}  // namespace services::counteragent
