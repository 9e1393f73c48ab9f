// The typed client of the counteragents service: the register pages, the form engine's
// labels and pickers, the integration formatters and the intake of platform proposals reach
// the register only through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/rpc/client.h"
#include "services/counteragent/api.h"
#include "services/counteragent/response.h"
#include "services/counteragent/types.h"

namespace services::counteragent {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // The new counteragent's id.
  base::Result<std::uint64_t> AddCounteragent(const types::Counteragent& counteragent) const;
  base::Result<> UpdateCounteragent(const types::Counteragent& counteragent) const;
  // One page of the register; smb_id 0 lists every category.
  base::Result<response::CounteragentsPaginator> GetCounteragentsPaginator(std::uint64_t organization_id,
                                                                           std::uint64_t current_page,
                                                                           std::uint64_t rows_limit,
                                                                           std::uint64_t smb_id,
                                                                           std::string_view query) const;
  base::Result<types::Counteragent> GetCounteragent(std::uint64_t organization_id, std::uint64_t counteragent_id) const;
  // The 1C master id; "NOT_FOUND" when the counteragent has none.
  base::Result<std::string> GetCounteragent1CUID(std::uint64_t organization_id, std::uint64_t counteragent_id) const;
  // The organisation comes last. No match fails with code not found and the text
  // "sql: no rows in result set", by which the intake of proposals knows to offer a new one.
  base::Result<types::Counteragent> FindByINNKPP(std::string_view inn, std::string_view kpp,
                                                 std::uint64_t organization_id) const;
  base::Result<> DeleteCounteragent(std::uint64_t organization_id, std::uint64_t counteragent_id,
                                    std::uint64_t changer_id) const;
  // Names of the organisation's counteragents named by decimal ids; texts that are not such
  // an id are dropped. Never fails: an empty list when nothing can be read.
  std::vector<std::string> CounteragentsGetLabels(std::uint64_t organization_id,
                                                  const std::vector<std::string>& ids) const;
  // Picker choices: the selected counteragent (0 for none) and matches of the query.
  base::Result<std::vector<response::Option>> GetElementOptions(std::uint64_t organization_id,
                                                                std::uint64_t selected_id,
                                                                std::string_view query) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::counteragent
