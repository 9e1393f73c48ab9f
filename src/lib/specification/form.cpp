/*
 * Builds the editing forms for specification lines and maps submitted forms back into lines.
 * Builders append an element and then adjust it through Figure and MarkLast, which act on the last
 * element, so those calls must directly follow the append and precede any sorting. A figure is
 * shown as decimal text and becomes a double once a number is entered; the mappers read only
 * doubles, so an untouched figure keeps the line's exact value. Each mapper works on a copy and
 * assigns it at the end, so a failure leaves the caller's line unchanged.
 */
#include "lib/specification/form.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lib::specification {

namespace {

namespace el = lib::form::elements;
namespace va = lib::form::validator;

constexpr std::string_view kEmptyMessage = "Поле не должно быть пустым";
constexpr std::string_view kNomenclatureMessage = "Необходимо указать позицию по справочнику номенклатуры";
constexpr std::string_view kZeroMessage = "Поле не должно быть равным 0";
constexpr std::string_view kDatesMessage = "Дата окончания поставки не может быть раньше даты начала поставки";

// Refuses an element that holds nothing: empty text, nothing chosen (id 0), no entries, no
// date. A number always holds a value.
class Holds final : public va::Validator {
 public:
  // Copies the text, so the view passed in need not outlive the validator.
  explicit Holds(std::string_view message) : message_(message) {}
  va::Box GetBox() const override { return va::Box{.Type = va::kEmpty, .Message = message_}; }
  std::string Error() const override { return message_; }
  bool IsValid(const el::Value& value, const va::Values&) const override {
    // Alternatives not named here count as held, so a new kind of value that can be empty needs
    // its own branch. The number 0 passes, which is why FilledNonZero adds a second check.
    return std::visit(
        [](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>)
            return false;
          else if constexpr (std::is_same_v<V, std::string>)
            return !v.empty();
          else if constexpr (std::is_same_v<V, el::Nomenclature>)
            return v.ID != 0;
          else if constexpr (std::is_same_v<V, el::OKEI>)
            return v.Value != 0;
          else if constexpr (std::is_same_v<V, el::OKPD2> || std::is_same_v<V, el::OKVED2>)
            return !v.Items.empty();
          else if constexpr (std::is_same_v<V, el::SpecLotItems> || std::is_same_v<V, el::SpecProposalItems>)
            return v.Value != 0;
          else if constexpr (std::is_same_v<V, el::DateTime>)
            return !v.IsZero();
          else
            return true;
        },
        value);
  }

 private:
  std::string message_;
};

class AtLeast final : public va::Validator {
 public:
  explicit AtLeast(helper::Decimal bound)
      : bound_(bound), message_("Значение не должно быть меньше " + bound.Fixed()) {}
  va::Box GetBox() const override { return va::Box{.Type = va::kMinValue, .Message = message_}; }
  std::string Error() const override { return message_; }
  bool IsValid(const el::Value& value, const va::Values&) const override {
    // The shown figure by its digits; an entered number by its shortest text: 0.3 is 0.3,
    // whatever the bound's sum was in binary.
    if (const auto* shown = std::get_if<std::string>(&value)) {
      // Text that does not parse as a decimal is refused with the same message as a value that is
      // too small.
      auto held = helper::Decimal::ParseHeld(*shown);
      return held && *held >= bound_;
    }
    const double* number = std::get_if<double>(&value);
    // Neither text nor a number, for example an element with no value, cannot meet a bound.
    if (number == nullptr) return false;
    // A double that has no decimal form within the limits is refused as well.
    auto entered = helper::Decimal::FromDouble(*number);
    return entered && *entered >= bound_;
  }

 private:
  helper::Decimal bound_;
  std::string message_;
};

va::List Nothing() { return {}; }
va::List Filled(std::string_view message = kEmptyMessage) { return {std::make_shared<const Holds>(message)}; }
// The emptiness check comes first and the zero check second, each with its own message.
va::List FilledNonZero() {
  return {std::make_shared<const Holds>(kEmptyMessage), va::NonZero(std::string(kZeroMessage))};
}

lib::form::Form NewForm(const lib::auth::User& user, FormHooks hooks) {
  return lib::form::Form(std::string(kFormTitle), user.SessionID, user.OrganizationID, std::move(hooks));
}

// Sets both flags on the element appended last. Leaving out disabled clears that flag, so a second
// call on the same element replaces the first one's choice instead of adding to it.
void MarkLast(lib::form::Form& f, bool required, bool disabled = false) {
  // Calling back() on an empty list would be undefined behaviour.
  if (f.Elements.empty()) return;
  f.Elements.back()->Required = required;
  f.Elements.back()->Disabled = disabled;
}

// Reduces classifier entries to their ids, keeping their order, because the form's classifier
// elements are built from ids alone.
std::vector<std::uint16_t> EntryIds(const std::vector<el::ClassifierItem>& entries) {
  std::vector<std::uint16_t> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.ID);
  return out;
}

// Appends a text element and marks it in one step, so callers need no MarkLast of their own. The
// required flag and the checks are independent: passing true with Nothing() marks the element
// without adding a validator.
void TextElement(lib::form::Form& f, std::string value, std::string_view name, std::string_view label,
                 std::int16_t order, va::List v, bool required) {
  f.Text(std::move(value), lib::form::Options{.Name = std::string(name), .Label = std::string(label), .Order = order},
         std::move(v));
  MarkLast(f, required);
}

void SortByOrder(lib::form::Form& f) {
  // Elements with equal order stay as they were added. After this call the last element may be a
  // different one, so Figure and MarkLast must be done by now.
  std::stable_sort(f.Elements.begin(), f.Elements.end(),
                   [](const auto& a, const auto& b) { return a->Order < b->Order; });
}

// A figure of the line shown by its own digits: the last element holds the decimal's text
// until a post replaces it with the number entered.
void Figure(lib::form::Form& f, const helper::Decimal& d) {
  // Assigning text switches the value from a double to a string, and that switch is how AtLeast
  // and the mappers tell a shown figure from an entered one.
  if (!f.Elements.empty()) f.Elements.back()->Value = d.Text();
}

// The typed number of an element as an exact decimal, refused past its limits.
base::Result<helper::Decimal> Exact(const lib::form::Element& e, double v) {
  auto d = helper::Decimal::FromDouble(v);
  // The label goes in front so that the message says which element was refused.
  if (!d) return base::Fail(base::Code::kInvalid, e.Label + ": " + d.error().Text());
  return d;
}

// The elements MapForm knows, into the line. Elements named in `skip` are passed over.
base::Result<> MapCommon(const lib::form::Form& form, Specification& line, bool classifiers, bool nomenclature,
                         bool quantity) {
  // The three flags switch off groups of elements for callers that treat them differently. All
  // changes go to this copy, because a number past its limits can end the loop after other fields
  // have been set.
  Specification out = line;
  // The first classifier element replaces the line's stored ids and a further one of the same name
  // adds to them: stored 5 and 7 with elements holding 1 and then 2 give 1 and 2.
  bool okdp_reset = false, okved_reset = false;
  for (const auto& e : form.Elements) {
    const std::string& name = e->Name;
    const el::Value& v = e->Value;
    if (name == "Nomenclature" && nomenclature) {
      if (const auto* n = std::get_if<el::Nomenclature>(&v)) {
        out.StockListId = n->ID;
        out.StockListData = n->Name;
      }
    } else if (name == "TRUQuantity" || name == "PriceWithVat" || name == "PriceNoVat" || name == "SumWithVat" ||
               name == "SumNoVat") {
      const auto* number = std::get_if<double>(&v);
      // A figure nobody changed is still text, so the line keeps its decimal without a trip
      // through double.
      if (number == nullptr) continue;
      // Skipped before conversion, so a quantity the caller handles itself cannot fail here.
      if (name == "TRUQuantity" && !quantity) continue;
      auto d = Exact(*e, *number);
      if (!d) return std::unexpected(d.error());
      // The last arm takes every remaining name, so a name added to the condition above needs its
      // own arm here or it would be written to CostNoVat.
      helper::Decimal& target = name == "TRUQuantity"    ? out.Quantity
                                : name == "PriceWithVat" ? out.PriceVat
                                : name == "PriceNoVat"   ? out.PriceNoVat
                                : name == "SumWithVat"   ? out.CostVat
                                                         : out.CostNoVat;
      target = *d;
    } else if (name == "OKEI") {
      if (const auto* u = std::get_if<el::OKEI>(&v)) {
        // The id and its descriptive data are set together so that they keep naming the same unit.
        out.OKEIID = u->Value;
        out.OKEIData = OkeiMeta::From(*u);
      }
    } else if (name == "OKDP2" && classifiers) {
      if (const auto* c = std::get_if<el::OKPD2>(&v)) {
        // An element with no entries still clears the stored ids, which is how a classifier is
        // emptied.
        if (!okdp_reset) out.OKDPID.Items.clear();
        okdp_reset = true;
        for (const auto& item : c->Items) out.OKDPID.Items.push_back(item.ID);
        out.OKDPData.Items = c->Items;
      }
    } else if (name == "OKVED" && classifiers) {
      if (const auto* c = std::get_if<el::OKVED2>(&v)) {
        if (!okved_reset) out.OKVEDID.Items.clear();
        okved_reset = true;
        for (const auto& item : c->Items) out.OKVEDID.Items.push_back(item.ID);
        out.OKVEDData.Items = c->Items;
      }
    } else if (name == "VatRate") {
      if (const auto* s = std::get_if<el::SimpleSelect>(&v)) out.NDS = s->Value;
    } else if (name == "comment") {
      if (const auto* s = std::get_if<std::string>(&v)) out.Comment = *s;
    } else if (name == "DateStartDelivery") {
      if (const auto* d = std::get_if<el::DateTime>(&v)) out.DatePurchaseStart.at = *d;
    } else if (name == "DateEndDelivery") {
      if (const auto* d = std::get_if<el::DateTime>(&v)) out.DatePurchaseEnd.at = *d;
    }
  }
  // Reached only when every number has converted.
  line = std::move(out);
  return {};
}

// The classifiers (required), price, sum, delivery dates and comment, as the general and the
// plan-position forms both have them after the quantity and unit.
void ClassifiersAndTerms(lib::form::Form& f, const Specification& line) {
  // This block uses orders 4, 5, 6, 8, 11, 12 and 13, leaving 1 to 3 for the caller's leading
  // elements and 14 for a trailing one.
  f.OKPD2(EntryIds(line.OKDPData.Items), 0, 4, Filled());
  MarkLast(f, true);
  f.OKVED2(EntryIds(line.OKVEDData.Items), 0, 5, Filled());
  MarkLast(f, true);
  // The 0 is a placeholder that Figure replaces with the decimal's text on the next line; the same
  // pairing is used for the other figures.
  f.PriceWithVat(0, 0, 6, Nothing());
  Figure(f, line.PriceVat);
  f.SumWithVat(0, 0, 8, Nothing());
  Figure(f, line.CostVat);
  f.DateStartDelivery(line.DatePurchaseStart.at, 0, 11, Nothing());
  f.DateEndDelivery(line.DatePurchaseEnd.at, 0, 12, Nothing());
  TextElement(f, line.Comment, "comment", "Комментарий", 13, Nothing(), false);
}

}  // namespace

// Hands out AtLeast through its base type, since the class itself is visible only in this file.
std::shared_ptr<const va::Validator> MinQuantity(const helper::Decimal& bound) {
  return std::make_shared<const AtLeast>(bound);
}

// The general form: position, quantity, unit and both classifiers are required, while price, sum,
// dates and comment may stay empty.
lib::form::Form Form(const Specification& line, const lib::auth::User& user, FormHooks hooks) {
  auto f = NewForm(user, std::move(hooks));
  f.Nomenclature(line.StockListId, 0, 1, Filled(kNomenclatureMessage));
  MarkLast(f, true);
  f.TRUQuantity(0, 0, 2, FilledNonZero());
  Figure(f, line.Quantity);
  MarkLast(f, true);
  f.OKEI(line.OKEIID, 0, 3, Filled());
  MarkLast(f, true);
  ClassifiersAndTerms(f, line);
  SortByOrder(f);
  return f;
}

// Here the comment comes first and is required, along with quantity, price, sum and both dates.
// Position, unit and classifiers carry no checks, so the form can be submitted without them.
lib::form::Form FormDemand(const Specification& line, const lib::auth::User& user, FormHooks hooks) {
  auto f = NewForm(user, std::move(hooks));
  TextElement(f, line.Comment, "comment", "Педмет закупки", 1, Filled(), true);
  f.Nomenclature(line.StockListId, 0, 2, Nothing());
  f.TRUQuantity(0, 0, 3, FilledNonZero());
  Figure(f, line.Quantity);
  MarkLast(f, true);
  f.OKEI(line.OKEIID, 0, 4, Nothing());
  f.OKPD2(EntryIds(line.OKDPData.Items), 0, 5, Nothing());
  f.OKVED2(EntryIds(line.OKVEDData.Items), 0, 6, Nothing());
  f.PriceWithVat(0, 0, 7, Filled());
  Figure(f, line.PriceVat);
  MarkLast(f, true);
  f.SumWithVat(0, 0, 8, Filled());
  Figure(f, line.CostVat);
  MarkLast(f, true);
  f.DateStartDelivery(line.DatePurchaseStart.at, 0, 11, Filled());
  MarkLast(f, true);
  auto end_checks = Filled();
  // The check finds the start date by its element name, so it depends on that name staying the
  // same as the one MapCommon reads. It comes after the emptiness check.
  end_checks.push_back(va::DatetimeNotLess(std::string(kDatesMessage), "DateStartDelivery"));
  f.DateEndDelivery(line.DatePurchaseEnd.at, 0, 12, std::move(end_checks));
  MarkLast(f, true);
  SortByOrder(f);
  return f;
}

lib::form::Form FormGPZ(const SpecificationWithConsolidation& line, const lib::auth::User& user, FormHooks hooks) {
  // A positive DQuantity locks the position and unit and sets a floor for the quantity. With zero,
  // both stay editable and there is no floor.
  const bool consolidated = line.DQuantity.Sign() > 0;
  auto f = NewForm(user, std::move(hooks));
  f.Nomenclature(line.StockListId, 0, 1, Filled(kNomenclatureMessage));
  MarkLast(f, true, consolidated);
  auto quantity_checks = FilledNonZero();
  // With a DQuantity of 40, an entered quantity of 40 passes and 39.9 is refused.
  if (consolidated) quantity_checks.push_back(MinQuantity(line.DQuantity));
  f.TRUQuantity(0, 0, 2, std::move(quantity_checks));
  Figure(f, line.Quantity);
  MarkLast(f, true);
  f.OKEI(line.OKEIID, 0, 3, Filled());
  MarkLast(f, true, consolidated);
  ClassifiersAndTerms(f, line);
  // Carries the quantity along as text for display or scripts on the form; MapCommon has no branch
  // for this name, so a posted value does not reach the line.
  f.Hidden(line.DQuantity.Fixed(),
           lib::form::Options{.Name = "dc_quantity", .Label = "Распределенное количество", .Order = 14});
  MarkLast(f, false, consolidated);
  SortByOrder(f);
  return f;
}

// This builder does not call SortByOrder, so elements stay in the order they are appended,
// whatever their order numbers: the sum with 8 is added before the price with 7.
lib::form::Form FormProposal(const SpecificationWithDistribution& line, const lib::auth::User& user,
                             std::uint64_t lot_id, std::uint64_t second_id, FormHooks hooks) {
  auto f = NewForm(user, std::move(hooks));
  TextElement(f, line.StockListFName, "stock_list_fname", "Наименвание в номенклатуре поставщика", 1, Nothing(), true);
  // The choice starts at 1, not at the line's source: the page offers the lot's lines.
  f.SpecLotItems(1, 0, 2, lot_id, second_id, Filled());
  MarkLast(f, true);
  f.TRUQuantity(0, 0, 3, FilledNonZero());
  Figure(f, line.Quantity);
  MarkLast(f, true);
  f.OKEI(line.OKEIID, 0, 4, Filled());
  MarkLast(f, true);
  f.SumWithVat(0, 0, 8, Filled());
  Figure(f, line.CostVat);
  MarkLast(f, true);
  f.PriceWithVat(0, 0, 7, Filled());
  Figure(f, line.PriceVat);
  MarkLast(f, true);
  f.DateStartDelivery(line.DatePurchaseStart.at, 0, 11, Nothing());
  f.DateEndDelivery(line.DatePurchaseEnd.at, 0, 12, Nothing());
  TextElement(f, line.Comment, "comment", "Комментарий", 10, Nothing(), false);
  return f;
}

// There are no price, sum or date elements here, so mapping this form back leaves those fields of
// the line as they were. Like the proposal form, it is not sorted.
lib::form::Form FormContract(const SpecificationWithDistribution& line, const lib::auth::User& user,
                             std::uint64_t proposal_id, std::uint64_t procedure_id, std::uint64_t /*contract_id*/,
                             FormHooks hooks) {
  auto f = NewForm(user, std::move(hooks));
  f.Nomenclature(line.StockListId, 0, 0, Filled(kNomenclatureMessage));
  TextElement(f, line.StockListFName, "stock_list_fname", "Наименование в номенклатуре поставщика", 1, Nothing(), true);
  // Without a proposal there are no lines to choose from, so the element is left out and its
  // Filled check cannot block the form.
  if (proposal_id != 0) f.SpecProposalItems(1, 0, 2, proposal_id, procedure_id, Filled());
  f.TRUQuantity(0, 0, 3, FilledNonZero());
  Figure(f, line.Quantity);
  MarkLast(f, true);
  f.OKEI(line.OKEIID, 0, 4, Filled());
  MarkLast(f, true);
  f.OKPD2(EntryIds(line.OKDPData.Items), 0, 5, Filled());
  f.OKVED2(EntryIds(line.OKVEDData.Items), 0, 6, Filled());
  TextElement(f, line.Comment, "comment", "Комментарий", 10, Nothing(), false);
  return f;
}

base::Result<> MapForm(const lib::form::Form& form, Specification& line) {
  return MapCommon(form, line, true, true, true);
}

base::Result<> MapProposalForm(const lib::form::Form& form, SpecificationWithDistribution& line) {
  SpecificationWithDistribution out = line;
  // MapCommon assigns through a Specification reference, so only the base part of the copy
  // changes. Classifiers and position are switched off, and the quantity is handled below because
  // it sets two fields.
  if (auto done = MapCommon(form, out, false, false, false); !done) return done;
  for (const auto& e : form.Elements) {
    if (e->Name == "stock_list_fname") {
      if (const auto* s = std::get_if<std::string>(&e->Value)) out.StockListFName = *s;
    } else if (e->Name == "SpecLotItem") {
      if (const auto* s = std::get_if<el::SpecLotItems>(&e->Value)) out.ForeignSpecId = s->Value;
    } else if (e->Name == "TRUQuantity") {
      if (const auto* number = std::get_if<double>(&e->Value)) {
        auto d = Exact(*e, *number);
        if (!d) return std::unexpected(d.error());
        out.Quantity = *d;
        // The entered quantity goes into both fields: 12.5 gives a Quantity and a DQuantity of
        // 12.5. An untouched figure is still text and changes neither.
        out.DQuantity = *d;
      }
    }
  }
  line = std::move(out);
  return {};
}

base::Result<> MapContractForm(const lib::form::Form& form, SpecificationWithDistribution& line) {
  SpecificationWithDistribution out = line;
  // Takes the terms, supplier name and quantity first, including the rule that sets DQuantity
  // along with Quantity.
  if (auto done = MapProposalForm(form, out); !done) return done;
  Specification& plain = out;
  // A second pass fills a separate copy with the groups the proposal mapping leaves out. Only the
  // classifier and position fields are taken from it, ids together with their data.
  Specification classified = plain;
  // The quantity stays switched off because the first pass has already set it.
  if (auto done = MapCommon(form, classified, true, true, false); !done) return done;
  plain.OKDPID = classified.OKDPID;
  plain.OKDPData = classified.OKDPData;
  plain.OKVEDID = classified.OKVEDID;
  plain.OKVEDData = classified.OKVEDData;
  plain.StockListId = classified.StockListId;
  plain.StockListData = classified.StockListData;
  for (const auto& e : form.Elements) {
    if (e->Name != "SpecProposalItem") continue;
    // Runs after the proposal mapping, so a chosen proposal line wins over a ForeignSpecId set
    // there. When the form has no such element, the earlier value stays.
    if (const auto* s = std::get_if<el::SpecProposalItems>(&e->Value)) out.ForeignSpecId = s->Value;
  }
  line = std::move(out);
  return {};
}

}  // namespace lib::specification
