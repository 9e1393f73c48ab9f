// Pages that show or change specification lines: stored lines made and read straight in SQL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "controller/page_suite.h"

namespace controllertest {

class SpecificationPageSuite : public PageSuite {
 protected:
  // A stored line of an owner; its id.
  static std::uint64_t Line(std::string_view entity, std::uint64_t owner, std::string_view label = "Бумага А4",
                            std::string_view quantity = "3") {
    return std::stoull(
        One("INSERT INTO specification.items (object, quantity, stock_list_id, stock_list_label, okei_id, okdp_id,"
            " okved_id) VALUES (specification.get_working_object($1, $2, $3), $4::numeric, 1, $5, 796, '{1}', '{1}')"
            " RETURNING item_id",
            db::Args(entity, owner, Organisation().org, quantity, label)));
  }
  // The owner's live lines as "label:quantity", in the order they were made.
  static std::string LiveLines(std::string_view entity, std::uint64_t owner) {
    return One(
        "SELECT coalesce(string_agg(i.stock_list_label || ':' || i.quantity::numeric(20,2), ',' ORDER BY i.item_id),"
        " '') FROM specification.items i JOIN specification.objects o ON o.object_id = i.object"
        " WHERE o.entity = $1 AND o.entity_id = $2 AND NOT i.deleted",
        db::Args(entity, owner));
  }
};

}  // namespace controllertest
