#include "services/references/server.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::references {

namespace {

// The query that finds the asking document within an organisation, by kind.
std::string_view OwnerQuery(std::string_view kind) {
  if (kind == "procedure") return "SELECT 1 FROM procedure_1.procedures WHERE id = $1 AND organization_id = $2";
  if (kind == "procedure.lot")
    return "SELECT 1 FROM procedure_1.lots L JOIN procedure_1.procedures P ON P.id = L.procedure_id"
           " WHERE L.id = $1 AND P.organization_id = $2";
  if (kind == "gpz_item") return "SELECT 1 FROM gpz.gpz_items WHERE id = $1 AND organization_id = $2";
  if (kind == "demand_item") return "SELECT 1 FROM demand.items WHERE id = $1 AND organization_id = $2";
  if (kind == "contract")
    return "SELECT 1 FROM contracts.contracts WHERE contracts_id = $1 AND organization_id = $2 AND NOT is_deleted";
  return {};
}

// The list and the page of a linked kind; kinds outside the four go into no list.
struct Target {
  std::vector<request::Entity> request::GetRefsResponse::*list;
  std::string_view page;
};

std::optional<Target> TargetOf(std::string_view kind) {
  using R = request::GetRefsResponse;
  if (kind == "gpz_item") return Target{&R::GpzItems, "/gpz/edit_item/"};
  if (kind == "procedure") return Target{&R::Procedures, "/procedure/view/"};
  if (kind == "contract") return Target{&R::Contracts, "/contract/view/"};
  if (kind == "demand_item") return Target{&R::Demands, "/demand_item/view/"};
  return std::nullopt;
}

std::string NumberOf(std::string_view kind, const request::ReferenceMeta& m) {
  if (kind == "gpz_item") return m.GpzNumber + "/" + std::to_string(m.GpzPosNumber);
  if (kind == "procedure") return m.ProcedureNumber;
  if (kind == "contract") return m.ContractNumber;
  return m.DemandItemNumber;
}

}  // namespace

std::optional<Asking> AskingOf(const request::GetRefsRequest& p) {
  if (p.ProcedureId != 0) return Asking{"procedure", p.ProcedureId};
  if (p.ProcId2 != 0) return Asking{"procedure", p.ProcId2};
  if (p.LotId != 0) return Asking{"procedure.lot", p.LotId};
  if (p.ContractId != 0) return Asking{"contract", p.ContractId};
  if (p.GpzItemId != 0) return Asking{"gpz_item", p.GpzItemId};
  if (p.DemandId != 0) return Asking{"demand_item", p.DemandId};
  return std::nullopt;
}

base::Result<> Server::CheckOwner(const Asking& a, std::uint64_t organization_id) const {
  const std::string_view sql = OwnerQuery(a.kind);
  if (sql.empty() || organization_id == 0) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  auto pool = h_.pool;
  auto rows = pool.Exec(sql, db::Args(a.id, organization_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  if (rows->Empty()) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return {};
}

base::Result<request::GetRefsResponse> Server::Get(const request::GetRefsRequest& p) const {
  const auto asking = AskingOf(p);
  if (!asking) return base::Fail(base::Code::kInvalid, "Bad call");
  if (auto owned = CheckOwner(*asking, p.User.OrganizationID); !owned) return std::unexpected(owned.error());
  auto pool = h_.pool;
  auto rows = pool.Exec(
      "SELECT object_id, object_type, refs_meta::text AS refs_meta FROM refs.get_references($1::text, $2)"
      " WHERE object_type IS DISTINCT FROM $1::text",
      db::Args(asking->kind, asking->id));
  if (!rows) {
    logger::Print("Error getting refs 1 " + rows.error().Text());
    return std::unexpected(lib::sql::Error(rows.error()));
  }
  request::GetRefsResponse out;
  for (const auto& row : *rows) {
    const std::string kind = row.Text("object_type");
    const auto target = TargetOf(kind);
    if (!target) continue;
    request::ReferenceMeta meta;
    if (!row.IsNull("refs_meta")) {
      if (auto read = record::Unmarshal(row.Text("refs_meta"), meta); !read)
        return base::Fail(base::Code::kInternal,
                          fmt::format("Wrong type for Reference {} -> {}", row.Text("refs_meta"), read.error().Text()));
    }
    std::uint64_t id = 0;
    const std::string text = row.Text("object_id");
    if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        ec != std::errc() || end != text.data() + text.size())
      return base::Fail(base::Code::kInternal, "a link row without an object id: " + text);
    (out.*(target->list))
        .push_back(request::Entity{
            .Number = NumberOf(kind, meta), .Url = std::string(target->page) + h_.ids.EncryptURLUint(id), .ID = id});
  }
  return out;
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {Bind<api::Get>(*this, &Server::Get)};
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(handles));
  services::Serve(service, listener, options);
}

}  // namespace services::references
