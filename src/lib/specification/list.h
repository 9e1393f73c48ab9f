// A specification line as the listings answer it: labels, codes, dates and the VAT rate as
// texts, quantities and money as exact decimals, and where the line's quantity came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/decimal.h"
#include "platform/record/record.h"

namespace lib::specification {

struct ListItem {
  static constexpr std::string_view kTypeName = "specification.ListItem";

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
  std::string SrcObjects = "[]";  // JSON array of their owners' ids

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using L = ListItem;
    return record::Describe(
        F("ID", &L::ID).Json("id"), F("StockListLabel", &L::StockListLabel).Json("nomenclature"),
        F("Quantity", &L::Quantity).Json("numeric"), F("OKEI", &L::OKEI).Json("okei"),
        F("OKEICode", &L::OKEICode).Json("okei_code"), F("OKDP", &L::OKDP).Json("okpd2"),
        F("OKVED", &L::OKVED).Json("okved"), F("OKDPCode", &L::OKDPCode).Json("okpd2Code"),
        F("OKVEDCode", &L::OKVEDCode).Json("okvedCode"),
        F("DatePurchaseStart", &L::DatePurchaseStart).Json("DateStartDelivery"),
        F("DatePurchaseEnd", &L::DatePurchaseEnd).Json("DateEndDelivery"), F("Comment", &L::Comment).Json("comment"),
        F("PriceVat", &L::PriceVat).Json("priceWithVat"), F("PriceNoVat", &L::PriceNoVat).Json("priceNoVat"),
        F("CostVat", &L::CostVat).Json("sumWithVat"), F("CostNoVat", &L::CostNoVat).Json("sumNoVat"),
        F("VAT", &L::VAT).Json("vatRate"), F("OKPD2EIS", &L::OKPD2EIS).Json("e1"),
        F("OKVEDEIS", &L::OKVEDEIS).Json("e2"), F("SrcItems", &L::SrcItems).Json("src_item_ids"),
        F("SrcObjects", &L::SrcObjects).Json("src_object_ids"));
  }
};

// The lines in the order the listing gives them; an owner without lines has an empty list.
using List = std::vector<ListItem>;

}  // namespace lib::specification
