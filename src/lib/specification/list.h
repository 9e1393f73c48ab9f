// A specification line as the listing functions of the database answer it: the shape the
// consolidation's combination check, the editors and the outside messages share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/decimal.h"
#include "platform/record/record.h"

namespace lib::specification {

// A field of record B described for a record T derived from it.
template <class T, class B, class M>
constexpr record::Field<T, M> FieldOf(std::string_view name, M B::*member) {
  // Naming a base member through T still yields a pointer typed to B, so the cast turns it into
  // one typed to T. This lets a single macro describe ListItem and the records derived from it.
  // C++ refuses the cast when B is a virtual or ambiguous base of T.
  return record::F(name, static_cast<M T::*>(member));
}

// The names used outside differ from the member names and are set in TOLM_LIST_ITEM_FIELDS:
// StockListLabel, for example, is "nomenclature" in JSON and "stock_list_label" as a column. A new
// member needs an entry there, or neither this record's Fields() nor those built on the macro will
// list it.
struct ListItem {
  std::uint64_t ID = 0;
  std::string StockListLabel;
  // Goes by four names: "numeric" in JSON, "quantity" as a column, "Qty" in purchase_plan_row and
  // contract_item, and "Quantity" in sb_position_item.
  helper::Decimal Quantity;
  std::string OKEI;
  // Of the unit's two fields only the code has names for purchase_plan_row, contract_item and
  // sb_position_item; the label in OKEI has just a JSON key and a column.
  std::string OKEICode;
  std::string OKDP;
  std::string OKVED;
  std::string OKDPCode;
  std::string OKVEDCode;
  // Both dates stay text here, while Specification reads columns of the same names into Time. This
  // record neither parses nor checks them, so code that needs an instant must parse the text
  // first.
  std::string DatePurchaseStart;
  std::string DatePurchaseEnd;
  std::string Comment;
  // The only one of the four amounts with a name for sb_position_item ("Price"); the price without
  // VAT and both costs have just a JSON key and a column.
  helper::Decimal PriceVat;
  helper::Decimal PriceNoVat;
  // A cost is a "sum" in JSON: CostVat travels as "sumWithVat" and CostNoVat as "sumNoVat", while
  // the columns are cost_vat and cost_no_vat.
  helper::Decimal CostVat;
  helper::Decimal CostNoVat;
  // Text here, filled from the column "nds"; Specification holds a column of that name as a whole
  // number in NDS, so moving the rate between the two records takes a conversion.
  std::string VAT;
  // This field and OKVEDEIS, not OKDPCode and OKVEDCode, supply the classifier codes of the three
  // outside records: "Okpd2" in purchase_plan_row and contract_item, "OKPD2_Code" in
  // sb_position_item. In JSON the pair is just "e1" and "e2".
  std::string OKPD2EIS;
  std::string OKVEDEIS;
  // The default is the text of an empty array, so a line built in code still holds valid JSON; an
  // empty string would not parse.
  std::string SrcItems = "[]";    // JSON array of the source lines' ids
  std::string SrcObjects = "[]";  // JSON array of the source lines' owners

  // A derived record inherits this name unless it declares its own, as OwnedListItem does below.
  static constexpr std::string_view kTypeName = "specification.ListItem";
  // A listing answers thousands of lines: the client reads them straight from the reply's text.
  static constexpr bool kReadFromText = true;

  // Only declared here, because the field macro is defined after the struct. With an auto return
  // type the body must have been seen before the first call.
  template <class = void>
  static constexpr auto Fields();
};

// The fields of ListItem for T (ListItem or a record extending it), in listed order.
#define TOLM_LIST_ITEM_FIELDS(T)                                                                                   \
  FieldOf<T>("ID", &ListItem::ID).Json("id").Db("id").With("purchase_plan_row", "Id").With("contract_item", "Id"), \
      FieldOf<T>("StockListLabel", &ListItem::StockListLabel)                                                      \
          .Json("nomenclature")                                                                                    \
          .Db("stock_list_label")                                                                                  \
          .With("purchase_plan_row", "AdditionalInfo")                                                             \
          .With("contract_item", "Name")                                                                           \
          .With("sb_position_item", "Name"),                                                                       \
      FieldOf<T>("Quantity", &ListItem::Quantity)                                                                  \
          .Json("numeric")                                                                                         \
          .Db("quantity")                                                                                          \
          .With("purchase_plan_row", "Qty")                                                                        \
          .With("contract_item", "Qty")                                                                            \
          .With("sb_position_item", "Quantity"),                                                                   \
      FieldOf<T>("OKEI", &ListItem::OKEI).Json("okei").Db("okei_label"),                                           \
      FieldOf<T>("OKEICode", &ListItem::OKEICode)                                                                  \
          .Json("okei_code")                                                                                       \
          .Db("okei_code")                                                                                         \
          .With("purchase_plan_row", "Okei")                                                                       \
          .With("contract_item", "Okei")                                                                           \
          .With("sb_position_item", "OKEI_Code"),                                                                  \
      FieldOf<T>("OKDP", &ListItem::OKDP).Json("okpd2").Db("okdp_label"),                                          \
      FieldOf<T>("OKVED", &ListItem::OKVED).Json("okved").Db("okved_label"),                                       \
      FieldOf<T>("OKDPCode", &ListItem::OKDPCode).Json("okpd2Code").Db("okdp_code"),                               \
      FieldOf<T>("OKVEDCode", &ListItem::OKVEDCode).Json("okvedCode").Db("okved_code"),                            \
      FieldOf<T>("DatePurchaseStart", &ListItem::DatePurchaseStart)                                                \
          .Json("DateStartDelivery")                                                                               \
          .Db("date_purchase_start"),                                                                              \
      FieldOf<T>("DatePurchaseEnd", &ListItem::DatePurchaseEnd).Json("DateEndDelivery").Db("date_purchase_end"),   \
      FieldOf<T>("Comment", &ListItem::Comment).Json("comment").Db("comment"),                                     \
      FieldOf<T>("PriceVat", &ListItem::PriceVat)                                                                  \
          .Json("priceWithVat")                                                                                    \
          .Db("price_vat")                                                                                         \
          .With("sb_position_item", "Price"),                                                                      \
      FieldOf<T>("PriceNoVat", &ListItem::PriceNoVat).Json("priceNoVat").Db("price_no_vat"),                       \
      FieldOf<T>("CostVat", &ListItem::CostVat).Json("sumWithVat").Db("cost_vat"),                                 \
      FieldOf<T>("CostNoVat", &ListItem::CostNoVat).Json("sumNoVat").Db("cost_no_vat"),                            \
      FieldOf<T>("VAT", &ListItem::VAT).Json("vatRate").Db("nds"),                                                 \
      FieldOf<T>("OKPD2EIS", &ListItem::OKPD2EIS)                                                                  \
          .Json("e1")                                                                                              \
          .Db("okpd2_eis")                                                                                         \
          .With("purchase_plan_row", "Okpd2")                                                                      \
          .With("contract_item", "Okpd2")                                                                          \
          .With("sb_position_item", "OKPD2_Code"),                                                                 \
      FieldOf<T>("OKVEDEIS", &ListItem::OKVEDEIS)                                                                  \
          .Json("e2")                                                                                              \
          .Db("okved_eis")                                                                                         \
          .With("purchase_plan_row", "Okved2")                                                                     \
          .With("contract_item", "Okved2")                                                                         \
          .With("sb_position_item", "OKVED2_Code"),                                                                \
      FieldOf<T>("SrcItems", &ListItem::SrcItems).Json("src_item_ids").Db("src_item_ids"),                         \
      FieldOf<T>("SrcObjects", &ListItem::SrcObjects).Json("src_object_ids").Db("src_object_ids")

// The parameter's default argument stands in the class, and C++ does not let it be repeated here.
template <class>
constexpr auto ListItem::Fields() {
  // The macro ends without a comma, so a derived record can put its own fields after it in the
  // same Describe call.
  return record::Describe(TOLM_LIST_ITEM_FIELDS(ListItem));
}

// The lines of one document in the listing's order; an owner without lines lists none.
using List = std::vector<ListItem>;

// A line listed for several owners at once, with the owner it is of.
struct OwnedListItem : ListItem {
  // The owner of this line itself; SrcObjects, by contrast, lists the owners of the lines it came
  // from.
  std::uint64_t OwnerID = 0;

  static constexpr std::string_view kTypeName = "specification.OwnedListItem";

  // Hides ListItem's Fields(), which would describe the base type and leave owner_id out.
  template <class = void>
  static constexpr auto Fields() {
    using Self = OwnedListItem;
    using T = OwnedListItem;
    // The shared fields come first with the keys and columns they have in ListItem, so a query for
    // several owners supplies the same columns plus owner_id.
    return record::Describe(TOLM_LIST_ITEM_FIELDS(T), TOLM_FIELD(OwnerID).Json("owner_id").Db("owner_id"));
  }
};

// The lines of several owners, owner by owner in the order asked, each owner's in its listing's order.
using OwnedList = std::vector<OwnedListItem>;

}  // namespace lib::specification
