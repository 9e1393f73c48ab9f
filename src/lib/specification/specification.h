// Specification lines as stored and edited, as listed with where their quantity came from or
// went, and the classifier records that travel with a line. Records without JSON keys of their
// own travel with their field names as keys.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/decimal.h"
#include "lib/form/elements/elements.h"
#include "lib/specification/list.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace record {
class TapeView;
}

namespace lib::specification {

// The owners of specifications.
inline constexpr std::string_view kDemand = "demand";
inline constexpr std::string_view kGpz = "gpz";
inline constexpr std::string_view kLot = "procedure_lot";
inline constexpr std::string_view kProposal = "proposal";
inline constexpr std::string_view kContract = "contract";

// The unit of measure of a line: the fields of the forms' unit, so a chosen unit is copied
// unchanged.
struct OkeiMeta {
  std::uint64_t Value = 0;
  std::uint8_t CategoryID = 0;
  std::string Name;
  std::string Code;
  std::string RuName;
  std::string EngName;
  std::string RuCodeName;
  std::string EngCodeName;
  std::uint64_t Nominal = 0;

  static OkeiMeta From(const lib::form::elements::OKEI& unit);
  // A JSON column; NULL fails with "Incompatible type for OkeiMeta".
  base::Result<> Scan(std::optional<std::string_view> column);
  std::string ToJson() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OkeiMeta;
    return record::Describe(
        TOLM_FIELD(Value).Json("unit_id"), TOLM_FIELD(CategoryID).Json("category_id"), TOLM_FIELD(Name).Json("name"),
        TOLM_FIELD(Code).Json("code"), TOLM_FIELD(RuName).Json("ru_name").OmitEmpty(),
        TOLM_FIELD(EngName).Json("eng_name").OmitEmpty(), TOLM_FIELD(RuCodeName).Json("ru_code_name").OmitEmpty(),
        TOLM_FIELD(EngCodeName).Json("eng_code_name").OmitEmpty(), TOLM_FIELD(Nominal).Json("nominal").OmitEmpty());
  }
  friend bool operator==(const OkeiMeta&, const OkeiMeta&) = default;
};

// The OKPD2 (Tag 1) or OKVED2 (Tag 2) entries chosen for a line, {"i": [...]}.
template <int Tag>
struct ClassifierMeta {
  std::vector<lib::form::elements::ClassifierItem> Items;

  // A JSON column; NULL fails with "Incompatible type for OkdpMeta" (OkvedMeta).
  base::Result<> Scan(std::optional<std::string_view> column);
  std::string ToJson() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ClassifierMeta;
    return record::Describe(TOLM_FIELD(Items).Json("i").OmitEmpty());
  }
  friend bool operator==(const ClassifierMeta&, const ClassifierMeta&) = default;
};
using OkdpMeta = ClassifierMeta<1>;
using OkvedMeta = ClassifierMeta<2>;

// OKPD2 (Tag 1) or OKVED2 (Tag 2) ids, a JSON array of numbers on the wire and in queries.
template <int Tag>
struct ClassifierIds {
  std::vector<std::uint16_t> Items;

  // NULL fails with "Incompatible type for OKDPID" (OKVEDID).
  base::Result<> Scan(std::optional<std::string_view> column);
  // The ids as a database array literal: "{1,23}", "{}" for none.
  std::string Literal() const;
  friend bool operator==(const ClassifierIds&, const ClassifierIds&) = default;
};
using OKDPID = ClassifierIds<1>;
using OKVEDID = ClassifierIds<2>;
template <int Tag>
void JsonEncode(::json::Writer& w, const ClassifierIds<Tag>& ids);
template <int Tag>
base::Result<> JsonDecode(const nlohmann::json& j, ClassifierIds<Tag>& ids);

// A date and time of a line; RFC 3339 text on the wire, the zero instant for none.
struct Time {
  lib::form::elements::DateTime at;
  // A column as the queries write it (RFC 3339 in UTC).
  base::Result<> Scan(std::optional<std::string_view> column);
  friend bool operator==(const Time&, const Time&) = default;
};
void JsonEncode(::json::Writer& w, const Time& t);
base::Result<> JsonDecode(const nlohmann::json& j, Time& t);

// Any JSON value, kept as its text ("{}" when none was given).
struct Meta {
  std::string text = "{}";
  base::Result<> Scan(std::optional<std::string_view> column);
  friend bool operator==(const Meta&, const Meta&) = default;
};
void JsonEncode(::json::Writer& w, const Meta& m);
base::Result<> JsonDecode(const nlohmann::json& j, Meta& m);

struct Specification {
  std::uint64_t SpecID = 0;  // 0: a line not yet stored
  std::string Entity;
  std::uint64_t EntityID = 0;
  std::uint64_t StockListId = 0;
  std::string StockListData;  // the nomenclature position's name
  std::uint64_t OKEIID = 0;
  OkeiMeta OKEIData;
  specification::OKDPID OKDPID;
  OkdpMeta OKDPData;
  specification::OKVEDID OKVEDID;
  OkvedMeta OKVEDData;
  std::uint64_t NDS = 0;
  helper::Decimal Quantity;
  helper::Decimal CostVat;
  helper::Decimal CostNoVat;
  helper::Decimal PriceVat;
  helper::Decimal PriceNoVat;
  Time DatePurchaseStart;
  Time DatePurchaseEnd;
  std::string Comment;
  Meta MetaInfo;
  std::string StockListFName;  // the supplier's own name of the position

  static constexpr std::string_view kTypeName = "specification.Specification";
  // Read straight from the reply's text: a computed quantity keeps every digit.
  static constexpr bool kReadFromText = true;

  template <class = void>
  static constexpr auto Fields();
};

#define TOLM_SPECIFICATION_FIELDS(T)                                                                \
  FieldOf<T>("SpecID", &Specification::SpecID).Db("item_id"),                                       \
      FieldOf<T>("Entity", &Specification::Entity).Db("entity"),                                    \
      FieldOf<T>("EntityID", &Specification::EntityID).Db("entity_id"),                             \
      FieldOf<T>("StockListId", &Specification::StockListId).Db("stock_list_id"),                   \
      FieldOf<T>("StockListData", &Specification::StockListData).Db("stock_list_label"),            \
      FieldOf<T>("OKEIID", &Specification::OKEIID).Db("okei_id"),                                   \
      FieldOf<T>("OKEIData", &Specification::OKEIData).Db("okei_meta"),                             \
      FieldOf<T>("OKDPID", &Specification::OKDPID).Db("okdp_id"),                                   \
      FieldOf<T>("OKDPData", &Specification::OKDPData).Db("okdp_meta"),                             \
      FieldOf<T>("OKVEDID", &Specification::OKVEDID).Db("okved_id"),                                \
      FieldOf<T>("OKVEDData", &Specification::OKVEDData).Db("okved_meta"),                          \
      FieldOf<T>("NDS", &Specification::NDS).Db("nds"),                                             \
      FieldOf<T>("Quantity", &Specification::Quantity).Db("quantity"),                              \
      FieldOf<T>("CostVat", &Specification::CostVat).Db("cost_vat"),                                \
      FieldOf<T>("CostNoVat", &Specification::CostNoVat).Db("cost_no_vat"),                         \
      FieldOf<T>("PriceVat", &Specification::PriceVat).Db("price_vat"),                             \
      FieldOf<T>("PriceNoVat", &Specification::PriceNoVat).Db("price_no_vat"),                      \
      FieldOf<T>("DatePurchaseStart", &Specification::DatePurchaseStart).Db("date_purchase_start"), \
      FieldOf<T>("DatePurchaseEnd", &Specification::DatePurchaseEnd).Db("date_purchase_end"),       \
      FieldOf<T>("Comment", &Specification::Comment).Db("comment"),                                 \
      FieldOf<T>("MetaInfo", &Specification::MetaInfo).Db("meta_info"),                             \
      FieldOf<T>("StockListFName", &Specification::StockListFName).Db("stock_list_fname")

template <class>
constexpr auto Specification::Fields() {
  return record::Describe(TOLM_SPECIFICATION_FIELDS(Specification));
}

// A plan-position line with the demand lines consolidated into it.
struct SpecificationWithConsolidation : Specification {
  std::string LinkedTo = "[0]";  // JSON array of the source line ids
  helper::Decimal DQuantity;     // the quantity passed in from them

  static constexpr std::string_view kTypeName = "specification.SpecificationWithConsolidation";

  template <class = void>
  static constexpr auto Fields() {
    using Self = SpecificationWithConsolidation;
    using T = SpecificationWithConsolidation;
    return record::Describe(TOLM_SPECIFICATION_FIELDS(T), TOLM_FIELD(LinkedTo).Db("cons_items"),
                            TOLM_FIELD(DQuantity).Db("distribution_quantity"));
  }
};

// A proposal or contract line with the lot or proposal line it answers (0: none).
struct SpecificationWithDistribution : Specification {
  std::uint64_t ForeignSpecId = 0;
  helper::Decimal DQuantity;  // the quantity taken from it

  static constexpr std::string_view kTypeName = "specification.SpecificationWithDistribution";

  template <class = void>
  static constexpr auto Fields() {
    using Self = SpecificationWithDistribution;
    using T = SpecificationWithDistribution;
    return record::Describe(TOLM_SPECIFICATION_FIELDS(T), TOLM_FIELD(ForeignSpecId).Db("spec_lot_item"),
                            TOLM_FIELD(DQuantity).Db("distribution_quantity"));
  }
};

// One plan position that received quantity from a demand line.
struct FE {
  std::uint64_t ItemID = 0;
  std::string Number;  // the plan's number "/" the position's number
  helper::Decimal Quantity;
  std::uint64_t GpzId = 0;
  std::string Link;  // the position's page, filled by the pages

  template <class = void>
  static constexpr auto Fields() {
    using Self = FE;
    return record::Describe(TOLM_FIELD(ItemID).Json("i"), TOLM_FIELD(Number).Json("n"), TOLM_FIELD(Quantity).Json("q"),
                            TOLM_FIELD(GpzId).Json("gi"), TOLM_FIELD(Link).Json("l").OmitEmpty());
  }
  friend bool operator==(const FE&, const FE&) = default;
};

// The receiving positions of a demand line; null in JSON when there are none.
struct SFE {
  std::vector<FE> Items;
  // NULL leaves the list empty; a value of another kind fails with "Incompatible type for FE".
  base::Result<> Scan(std::optional<std::string_view> column);
};
void JsonEncode(::json::Writer& w, const SFE& list);
base::Result<> JsonDecode(const nlohmann::json& j, SFE& list);
bool JsonDecodeTape(const record::TapeView& j, SFE& list);

// A demand line with where its quantity went.
struct ListItemConsolidated : ListItem {
  std::string ForeignSpecId = "[]";  // JSON array of the receiving plan-position lines
  helper::Decimal DQuantity;         // the quantity passed on
  SFE ForeignExtended;

  static constexpr std::string_view kTypeName = "specification.ListItemConsolidated";

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListItemConsolidated;
    using T = ListItemConsolidated;
    return record::Describe(TOLM_LIST_ITEM_FIELDS(T), TOLM_FIELD(ForeignSpecId).Json("spec_items").Db("spec_items"),
                            TOLM_FIELD(DQuantity).Json("distribution_quantity").Db("distribution_quantity"),
                            TOLM_FIELD(ForeignExtended).Json("foreign_extended").Db("foreign_extended"));
  }
};

// A proposal line (Contract false) or contract line (true) as listed: the same columns, the
// source line under "spec_lot_item" or "spec_proposal_item".
template <bool Contract>
struct ListSourcedItem : ListItem {
  std::string StockListFName;
  std::uint64_t ForeignSpecId = 0;
  helper::Decimal DQuantity;

  static constexpr std::string_view kTypeName =
      Contract ? "specification.ListContractItem" : "specification.ListProposalItem";

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListSourcedItem;
    using T = ListSourcedItem;
    return record::Describe(
        TOLM_LIST_ITEM_FIELDS(T), TOLM_FIELD(StockListFName).Json("stock_list_fname").Db("stock_list_fname"),
        TOLM_FIELD(ForeignSpecId).Json(Contract ? "spec_proposal_item" : "spec_lot_item").Db("spec_lot_item"),
        TOLM_FIELD(DQuantity).Json("distribution_quantity").Db("distribution_quantity"));
  }
};
using ListProposalItem = ListSourcedItem<false>;
using ListContractItem = ListSourcedItem<true>;

using ListConsolidated = std::vector<ListItemConsolidated>;
using ListProposal = std::vector<ListProposalItem>;
using ListContract = std::vector<ListContractItem>;

}  // namespace lib::specification
