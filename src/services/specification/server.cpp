#include "services/specification/server.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "lib/sql/pq.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::specification {

base::Result<lib::specification::List> Server::SpecList(const request::ListRequest& p) const {
  auto pool = h_.pool;
  // Each listed line with the lines it came from and their owners' ids; one more row than the
  // limit tells an answer that would be cut.
  auto rows = pool.Exec(
      "WITH w AS (SELECT specification.get_working_object($2, $3, $1) AS o) "
      "SELECT jsonb_build_object("
      "  'id', t.id, 'nomenclature', COALESCE(t.stock_list_label, ''), 'numeric', COALESCE(t.quantity, 0), 'okei', "
      "COALESCE(t.okei_label, ''),"
      "  'okei_code', COALESCE(t.okei_code, ''), 'okpd2', COALESCE(t.okdp_label, ''), 'okved', COALESCE(t.okved_label, "
      "''), 'okpd2Code', COALESCE(t.okdp_code, ''),"
      "  'okvedCode', COALESCE(t.okved_code, ''), 'DateStartDelivery', COALESCE(t.date_purchase_start::text, ''),"
      "  'DateEndDelivery', COALESCE(t.date_purchase_end::text, ''), 'comment', COALESCE(t.comment, ''), "
      "'priceWithVat', COALESCE(t.price_vat, 0),"
      "  'priceNoVat', COALESCE(t.price_no_vat, 0), 'sumWithVat', COALESCE(t.cost_vat, 0), 'sumNoVat', "
      "COALESCE(t.cost_no_vat, 0), 'vatRate', COALESCE(t.nds::text, ''),"
      "  'e1', COALESCE(t.okpd2_eis, ''), 'e2', COALESCE(t.okved_eis, ''),"
      "  'src_item_ids', COALESCE((SELECT jsonb_agg(d.left_id ORDER BY d.left_id)"
      "    FROM specification.distribution d, w WHERE d.right_object_id = w.o AND d.right_id = t.id), "
      "'[]'::jsonb)::text,"
      "  'src_object_ids', COALESCE((SELECT jsonb_agg(o.entity_id ORDER BY d.left_id)"
      "    FROM specification.distribution d CROSS JOIN w"
      "    LEFT JOIN specification.objects o ON o.object_id = d.left_object_id"
      "    WHERE d.right_object_id = w.o AND d.right_id = t.id), '[]'::jsonb)::text"
      ")::text AS line "
      "FROM specification.items_list($1, $2, $3) t LIMIT $4",
      db::Args(p.User.OrganizationID, p.Entity, p.EntityID, static_cast<std::int64_t>(h_.list_limit + 1)));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  if (rows->Size() > h_.list_limit)
    return base::Fail(base::Code::kInvalid, fmt::format("more than {} specification lines", h_.list_limit));
  lib::specification::List out;
  out.reserve(rows->Size());
  for (const auto& row : *rows) {
    lib::specification::ListItem item;
    if (auto read = record::Unmarshal(row.Text("line"), item); !read) return std::unexpected(read.error());
    out.push_back(std::move(item));
  }
  return out;
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {Bind<api::SpecList>(*this, &Server::SpecList)};
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(handles));
  services::Serve(service, listener, options);
}

}  // namespace services::specification
