// A specification line as the listing functions of the database answer it: the shape the
// consolidation's combination check and the specification lists share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/decimal.h"
#include "platform/record/record.h"

namespace lib::specification {

struct ListItem {
  std::uint64_t ID = 0;
  std::string StockListLabel;
  helper::Decimal Quantity;
  std::string OKEI;
  std::string OKEICode;
  std::string OKDP;
  std::string OKVED;
  std::string OKDPCode;
  std::string OKVEDCode;
  std::string DatePurchaseStart;
  std::string DatePurchaseEnd;
  std::string Comment;
  helper::Decimal PriceVat;
  helper::Decimal PriceNoVat;
  helper::Decimal CostVat;
  helper::Decimal CostNoVat;
  std::string VAT;
  std::string OKPD2EIS;
  std::string OKVEDEIS;
  std::string SrcItems = "[]";    // JSON array of the source lines' ids
  std::string SrcObjects = "[]";  // JSON array of the source lines' owners

  static constexpr std::string_view kTypeName = "specification.ListItem";

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("ID", &ListItem::ID).Json("id").Db("id"),
        F("StockListLabel", &ListItem::StockListLabel).Json("nomenclature").Db("stock_list_label"),
        F("Quantity", &ListItem::Quantity).Json("numeric").Db("quantity"),
        F("OKEI", &ListItem::OKEI).Json("okei").Db("okei_label"),
        F("OKEICode", &ListItem::OKEICode).Json("okei_code").Db("okei_code"),
        F("OKDP", &ListItem::OKDP).Json("okpd2").Db("okdp_label"),
        F("OKVED", &ListItem::OKVED).Json("okved").Db("okved_label"),
        F("OKDPCode", &ListItem::OKDPCode).Json("okpd2Code").Db("okdp_code"),
        F("OKVEDCode", &ListItem::OKVEDCode).Json("okvedCode").Db("okved_code"),
        F("DatePurchaseStart", &ListItem::DatePurchaseStart).Json("DateStartDelivery").Db("date_purchase_start"),
        F("DatePurchaseEnd", &ListItem::DatePurchaseEnd).Json("DateEndDelivery").Db("date_purchase_end"),
        F("Comment", &ListItem::Comment).Json("comment").Db("comment"),
        F("PriceVat", &ListItem::PriceVat).Json("priceWithVat").Db("price_vat"),
        F("PriceNoVat", &ListItem::PriceNoVat).Json("priceNoVat").Db("price_no_vat"),
        F("CostVat", &ListItem::CostVat).Json("sumWithVat").Db("cost_vat"),
        F("CostNoVat", &ListItem::CostNoVat).Json("sumNoVat").Db("cost_no_vat"),
        F("VAT", &ListItem::VAT).Json("vatRate").Db("nds"),
        F("OKPD2EIS", &ListItem::OKPD2EIS).Json("e1").Db("okpd2_eis"),
        F("OKVEDEIS", &ListItem::OKVEDEIS).Json("e2").Db("okved_eis"),
        F("SrcItems", &ListItem::SrcItems).Json("src_item_ids").Db("src_item_ids"),
        F("SrcObjects", &ListItem::SrcObjects).Json("src_object_ids").Db("src_object_ids"));
  }
};

// The lines of one document in the listing's order; an owner without lines lists none.
using List = std::vector<ListItem>;

}  // namespace lib::specification
