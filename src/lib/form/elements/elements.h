// The values typed form elements hold: selects, classifier choices, units, nomenclature
// items, prices, a date range and specification-line references. Forms write them into
// their JSON, stored forms read them back, and JSON columns fill them through Scan.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace lib::form::elements {

// An instant in UTC, to the microsecond, from 1 January of year 1 (the zero instant, a date
// not given) on. JSON carries it as RFC 3339 text.
struct DateTime {
  using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;
  static constexpr TimePoint kZero{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

  TimePoint at = kZero;

  bool IsZero() const { return at == kZero; }
  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// "2018-03-05T09:07:00Z"; fractions of a second only when there are some.
std::string Rfc3339(const DateTime& t);
// RFC 3339 text with any offset; the instant it names.
base::Result<DateTime> ParseRfc3339(std::string_view text);
// The default text of a time: "2018-03-05 09:07:00 +0000 UTC".
std::string TimeText(const DateTime& t);
// "05.03.2018" and "05.03.2018 09:07", as the date inputs show a value.
std::string DateText(const DateTime& t);
std::string DatetimeText(const DateTime& t);
void JsonEncode(::json::Writer& w, const DateTime& t);
base::Result<> JsonDecode(const nlohmann::json& j, DateTime& t);

struct SimpleSelectOption {
  std::uint64_t ID = 0;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SimpleSelectOption;
    return record::Describe(TOLM_FIELD(ID).Json("i"), TOLM_FIELD(Label).Json("l"));
  }
  friend bool operator==(const SimpleSelectOption&, const SimpleSelectOption&) = default;
};

struct SimpleSelect {
  std::vector<SimpleSelectOption> Options;
  std::uint64_t Value = 0;

  // The chosen option's label; empty when no option has the id.
  std::string Label() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SimpleSelect;
    return record::Describe(TOLM_FIELD(Options).Json("o"), TOLM_FIELD(Value).Json("v").OmitEmpty());
  }
  friend bool operator==(const SimpleSelect&, const SimpleSelect&) = default;
};

struct MultipleSelect {
  std::vector<SimpleSelectOption> Options;
  std::vector<std::uint64_t> Value;  // in posted order

  // Labels in option order, one per chosen entry equal to the option's id.
  std::vector<std::string> Label() const;
  void AppendOptions(const std::vector<SimpleSelectOption>& options);

  template <class = void>
  static constexpr auto Fields() {
    using Self = MultipleSelect;
    return record::Describe(TOLM_FIELD(Options).Json("o"), TOLM_FIELD(Value).Json("v").OmitEmpty());
  }
  friend bool operator==(const MultipleSelect&, const MultipleSelect&) = default;
};

struct RefProcedureMethodOption {
  std::string Label;
  std::uint64_t Value = 0;
  bool Selected = false;
};

struct RefProcedureMethod {
  std::string Label;
  std::uint64_t Value = 0;

  // One empty option: the methods have no source yet.
  std::vector<RefProcedureMethodOption> Options() const { return {RefProcedureMethodOption{}}; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = RefProcedureMethod;
    return record::Describe(TOLM_FIELD(Label).Json("l"), TOLM_FIELD(Value).Json("v"));
  }
  friend bool operator==(const RefProcedureMethod&, const RefProcedureMethod&) = default;
};

// One unit of measure.
struct OKEI {
  std::uint64_t Value = 0;  // unit id
  std::uint8_t CategoryID = 0;
  std::string Name;
  std::string Code;
  std::string RuName;
  std::string EngName;
  std::string RuCodeName;
  std::string EngCodeName;
  std::uint64_t Nominal = 0;

  // A JSON column: text decodes; NULL is refused.
  base::Result<> Scan(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    using Self = OKEI;
    return record::Describe(TOLM_FIELD(Value).Json("unit_id").Db("unit_id"),
                            TOLM_FIELD(CategoryID).Json("category_id").Db("category_id"),
                            TOLM_FIELD(Name).Json("name").Db("name"), TOLM_FIELD(Code).Json("code").Db("code"),
                            TOLM_FIELD(RuName).Json("ru_name").OmitEmpty().Db("ru_name"),
                            TOLM_FIELD(EngName).Json("eng_name").OmitEmpty().Db("eng_name"),
                            TOLM_FIELD(RuCodeName).Json("ru_code_name").OmitEmpty().Db("ru_code_name"),
                            TOLM_FIELD(EngCodeName).Json("eng_code_name").OmitEmpty().Db("eng_code_name"),
                            TOLM_FIELD(Nominal).Json("nominal").OmitEmpty().Db("nominal"));
  }
  friend bool operator==(const OKEI&, const OKEI&) = default;
};

// One chosen classifier entry; OKPD2 and OKVED2 share the shape.
struct ClassifierItem {
  std::uint16_t ID = 0;
  std::string Code;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ClassifierItem;
    return record::Describe(TOLM_FIELD(ID).Json("item_id"), TOLM_FIELD(Code).Json("code"),
                            TOLM_FIELD(Name).Json("name"));
  }
  friend bool operator==(const ClassifierItem&, const ClassifierItem&) = default;
};

using OKPD2Item = ClassifierItem;
using OKVED2Item = ClassifierItem;
using ClassifierItems = std::vector<ClassifierItem>;

// A list of chosen entries as a JSON column holds it; Tag only tells OKPD2 from OKVED2.
template <int Tag>
struct ItemList {
  ClassifierItems items;

  base::Result<> Scan(std::optional<std::string_view> source);
  friend bool operator==(const ItemList&, const ItemList&) = default;
};
using OKPD2Items = ItemList<805>;
using OKVED2Items = ItemList<804>;

template <int Tag>
void JsonEncode(::json::Writer& w, const ItemList<Tag>& v) {
  w.BeginArray();
  for (const auto& item : v.items) {
    w.BeginObject();
    w.Key("item_id");
    w.Uint(item.ID);
    w.Key("code");
    w.String(item.Code);
    w.Key("name");
    w.String(item.Name);
    w.EndObject();
  }
  w.EndArray();
}

// The value of an OKPD2 (Tag 805) or OKVED2 (804) field.
template <int Tag>
struct Classifier {
  ClassifierItems Items;

  // The items by ascending id.
  ClassifierItems SelectedItems() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Classifier;
    return record::Describe(TOLM_FIELD(Items).Json("i").OmitEmpty());
  }
  friend bool operator==(const Classifier&, const Classifier&) = default;
};
using OKPD2 = Classifier<805>;
using OKVED2 = Classifier<804>;

// One nomenclature item of an organisation.
struct Nomenclature {
  std::uint64_t ID = 0;
  std::string Name;
  std::string Reference;
  std::string ExternalID;
  ClassifierItems OKPD2;
  OKEI Okei;
  ClassifierItems OKVED2;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Nomenclature;
    return record::Describe(
        TOLM_FIELD(ID).Json("q").Db("item_id"), TOLM_FIELD(Name).Json("w").Db("name"),
        TOLM_FIELD(Reference).Json("r").Db("reference"), TOLM_FIELD(ExternalID).Json("t").OmitEmpty().Db("external_id"),
        TOLM_FIELD(OKPD2).Json("y").Db("okpd2"), record::F("OKEI", &Self::Okei).Json("u").Db("okei"),
        TOLM_FIELD(OKVED2).Json("i").Db("okved2"));
  }
  friend bool operator==(const Nomenclature&, const Nomenclature&) = default;
};

// A reference to one specification line of a lot (Tag 807) or of a proposal (808).
template <int Tag>
struct SpecItems {
  std::uint64_t Value = 0;

  base::Result<> Scan(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    using Self = SpecItems;
    return record::Describe(TOLM_FIELD(Value).Json("spec_id"));
  }
  friend bool operator==(const SpecItems&, const SpecItems&) = default;
};
using SpecLotItems = SpecItems<807>;
using SpecProposalItems = SpecItems<808>;

// A price with its VAT rate (percent) and currency; Kind tells the four fields apart.
template <int Kind>
struct PriceRecord {
  double Price = 0;
  std::uint8_t NDS = 0;
  std::uint16_t Currency = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PriceRecord;
    return record::Describe(TOLM_FIELD(Price).Json("p"), TOLM_FIELD(NDS).Json("n"), TOLM_FIELD(Currency).Json("c"));
  }
  friend bool operator==(const PriceRecord&, const PriceRecord&) = default;
};
using ProcedureInitialPrice = PriceRecord<105>;
using ContractPrice = PriceRecord<405>;
using ContractAdvanceAbsolute = PriceRecord<412>;
using ParticipantOfferPrice = PriceRecord<1000>;

// The planned signing period; a zero end stands for a date not given.
struct ContractDateSignPlan {
  DateTime From;
  DateTime To;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ContractDateSignPlan;
    return record::Describe(TOLM_FIELD(From).Json("f"), TOLM_FIELD(To).Json("t"));
  }
  friend bool operator==(const ContractDateSignPlan&, const ContractDateSignPlan&) = default;
};

// An element's value: none, or one of the kinds.
using Value = std::variant<std::monostate, std::string, bool, double, std::uint64_t, DateTime, SimpleSelect,
                           MultipleSelect, RefProcedureMethod, OKEI, OKPD2, OKVED2, Nomenclature, SpecLotItems,
                           SpecProposalItems, ProcedureInitialPrice, ContractPrice, ContractAdvanceAbsolute,
                           ParticipantOfferPrice, ContractDateSignPlan>;

// The sources the value kinds read options from; each slot keeps its default (no options)
// until start-up sets it.
struct Hooks {
  std::function<std::vector<OKEI>()> OKEILoader = [] { return std::vector<OKEI>{}; };
  std::function<std::vector<SpecLotItems>()> SpecLotLoader = [] { return std::vector<SpecLotItems>{}; };
  std::function<std::vector<SpecProposalItems>()> SpecProposalLoader = [] { return std::vector<SpecProposalItems>{}; };
};

}  // namespace lib::form::elements
