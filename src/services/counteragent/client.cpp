/*
 * Packs plain arguments into the request types and sends each through one stub, where the method
 * type fixes both parameters and result. Errors reach the caller as they came, with two
 * exceptions: a lookup without a match gets its error code back, and the label lookup turns a
 * failure into an empty list. The methods store nothing between calls, so they need no order.
 */
#include "services/counteragent/client.h"

#include <charconv>

#include "lib/sql/pq.h"
#include "services/counteragent/request.h"

namespace services::counteragent {

base::Result<std::uint64_t> Client::AddCounteragent(const types::Counteragent& counteragent) const {
  return rpc_.Call<api::AddCounteragent>(counteragent);
}

base::Result<> Client::UpdateCounteragent(const types::Counteragent& counteragent) const {
  return rpc_.Call<api::UpdateCounteragent>(counteragent);
}

// The four numbers share a type, so swapped arguments still compile. The page comes before the row
// limit here but after it in the Limiter: page 3 of 20 rows becomes RowsLimit 20, Current 3.
base::Result<response::CounteragentsPaginator> Client::GetCounteragentsPaginator(std::uint64_t organization_id,
                                                                                 std::uint64_t current_page,
                                                                                 std::uint64_t rows_limit,
                                                                                 std::uint64_t smb_id,
                                                                                 std::string_view query) const {
  request::GetCounteragentsPaginator p;
  p.OrganizationID = organization_id;
  p.Query = std::string(query);
  p.SmbID = smb_id;
  p.Limiter = lib::paginator::Limiter{.RowsLimit = rows_limit, .Current = current_page};
  return rpc_.Call<api::GetCounteragentsPaginator>(p);
}

base::Result<types::Counteragent> Client::GetCounteragent(std::uint64_t organization_id,
                                                          std::uint64_t counteragent_id) const {
  return rpc_.Call<api::GetCounteragent>(
      request::GetCounteragent{.OrganizationID = organization_id, .CounteragentID = counteragent_id});
}

base::Result<std::string> Client::GetCounteragent1CUID(std::uint64_t organization_id,
                                                       std::uint64_t counteragent_id) const {
  return rpc_.Call<api::GetCounteragent1CUID>(
      request::GetCounteragent{.OrganizationID = organization_id, .CounteragentID = counteragent_id});
}

// The organisation is last here but first in the request. An empty INN or KPP makes the request
// invalid under its IsValid.
base::Result<types::Counteragent> Client::FindByINNKPP(std::string_view inn, std::string_view kpp,
                                                       std::uint64_t organization_id) const {
  auto found = rpc_.Call<api::FindByINNKPP>(
      request::FindByINNKPP{.OrganizationID = organization_id, .INN = std::string(inn), .KPP = std::string(kpp)});
  // The wire carries the text alone; its code is put back here.
  if (!found && found.error().Text() == lib::sql::kNoRows) return std::unexpected(lib::sql::NoRows());
  // Other failures keep their own error, so a broken connection is not taken for an unknown
  // counteragent. The text must match exactly; a prefix added to it on the way would defeat the
  // comparison.
  return found;
}

base::Result<> Client::DeleteCounteragent(std::uint64_t organization_id, std::uint64_t counteragent_id,
                                          std::uint64_t changer_id) const {
  return rpc_.Call<api::DeleteCounteragent>(request::DeleteCounteragent{
      .OrganizationID = organization_id, .CounteragentID = counteragent_id, .ChangerID = changer_id});
}

// From "12", "+5", "12a" and "" only 12 is sent, so names cannot be matched to the input by
// position. More than kMaxLabelIDs usable ids make the request invalid as a whole; it is not cut
// down to the first 1000.
std::vector<std::string> Client::CounteragentsGetLabels(std::uint64_t organization_id,
                                                        const std::vector<std::string>& ids) const {
  request::CounteragentsGetLabels p{.OrganizationID = organization_id};
  for (const auto& text : ids) {
    std::uint64_t id = 0;
    // Overflow or a missing digit shows in ec, while trailing characters show only in end: "12a"
    // parses as 12 without an error. Both must be tested.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // No sign, space or other character; an id too large for a counteragent names none.
    if (ec == std::errc() && end == text.data() + text.size() && types::FitsBigint(id)) p.IDS.push_back(id);
  }
  auto labels = rpc_.Call<api::CounteragentsGetLabels>(p);
  if (!labels) return {};
  // The list sits inside the result object, so without the move it would be copied.
  return std::move(*labels);
}

base::Result<std::vector<response::Option>> Client::GetElementOptions(std::uint64_t organization_id,
                                                                      std::uint64_t selected_id,
                                                                      std::string_view query) const {
  return rpc_.Call<api::GetElementOptions>(request::GetElementOptions{
      .OrganizationID = organization_id, .ItemID = selected_id, .Query = std::string(query)});
}

}  // namespace services::counteragent
