// What the message benchmarks build alike: a contract of many specification lines and the
// schema of one line as the bridge describes it.
#pragma once

#include <cstdint>
#include <iostream>
#include <utility>

#include "components/integration/formatter/values.h"
#include "platform/db/db.h"

#include "support.h"

namespace bench::integration_support {

// `lines` specification lines of the contract, each with its unit, two OKPD2 codes and an OKVED2 code.
inline void FillContractLines(db::Pool& pool, std::uint64_t contract, std::uint64_t organization, int lines) {
  std::cerr << "filling " << lines << " contract lines...\n";
  Exec(pool,
       "INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, okdp_id,"
       " okdp_meta, okved_meta, quantity, price_vat)"
       " SELECT specification.get_working_object('contract', $1, $2), n, 'Позиция ' || n, 796,"
       " '{\"name\": \"шт\", \"code\": \"796\"}', '{17, 18}',"
       " '{\"i\": [{\"code\": \"17.12\", \"name\": \"Бумага\"}, {\"code\": \"17.23\", \"name\": \"Тетради\"}]}',"
       " '{\"i\": [{\"code\": \"46.49\", \"name\": \"Торговля\"}]}', 10 + (n % 7) * 1000, 12.5"
       " FROM generate_series(1, $3) n",
       db::Args(contract, organization, lines));
  Exec(pool, "VACUUM ANALYZE specification.items");
}

// The record "ContractItem" of a contract message.
inline void AddContractItem(components::integration::formatter::Schema& schema) {
  for (const auto& [name, type] : {std::pair{"Id", "uint64"},
                                   {"Name", "string"},
                                   {"Qty", "float64"},
                                   {"Okei", "uint"},
                                   {"Okpd2", "string"},
                                   {"Okved2", "string"}})
    schema["ContractItem"].Schema[name] = bridge_messages::response::SchemaItem{.Type = type};
}

}  // namespace bench::integration_support
