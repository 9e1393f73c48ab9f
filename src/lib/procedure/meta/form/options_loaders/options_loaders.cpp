/*
 * Turns a loader kind and a context of named numbers into selectable options, labels for stored
 * values and, for kind 7, extra details. Make builds one KindLoader per request; it does not
 * change afterwards, and callers pass the context anew with each call. Labels and Options first
 * ask FixedList, whose lists are shared by all loaders, and only then switch on the kind to reach
 * a hook. Some kinds get labels from a hook of their own, others by matching the values against
 * what Options returns at that moment. An unset hook or a failed result ends in an empty answer.
 */
#include "lib/procedure/meta/form/options_loaders/options_loaders.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <utility>

#include "lib/procedure/text.h"
#include "lib/static/codes.h"
#include "lib/static/okei.h"
#include "lib/static/static.h"
#include "lib/static/tender.h"
#include "platform/logger/log.h"

namespace lib::procedure::meta::form::options_loaders {

namespace {

using element::Options;
using OptionList = std::vector<Options>;
using LabelList = std::vector<std::string>;

// The ID becomes the option's value as decimal text, because stored form values are strings and
// are matched as such in ByValue and ByOption.
OptionList FromItems(const std::vector<lib::static_::Item>& items) {
  OptionList out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(Options{i.Name, std::to_string(i.ID), 0});
  return out;
}

// Flattens the groups into one list in table order; nothing of the group itself reaches the
// options.
OptionList FromGroups(const std::vector<lib::static_::Group>& groups) {
  OptionList out;
  for (const auto& g : groups)
    for (const auto& i : g.Items) out.push_back(Options{i.Name, std::to_string(i.ID), 0});
  return out;
}

// The fixed lists: built on first use, read-only afterwards.
const OptionList& Timezones() {
  // A function-local static is initialised once even when several threads make the first call
  // together, so the lists below need no lock.
  static const OptionList list = FromItems(lib::static_::TimeZones());
  return list;
}
const OptionList& LegalForms() {
  static const OptionList list = FromGroups(lib::static_::LegalForms());
  return list;
}
const OptionList& ConfigurationProperty() {
  static const OptionList list = FromGroups(lib::static_::ConfigurationsProperty());
  return list;
}
const OptionList& SmallMediumBusinesses() {
  static const OptionList list = {{"Малый бизнес", "1", 0}, {"Средний бизнес", "2", 0}, {"Не субъект МСП", "3", 0}};
  return list;
}
const OptionList& Okei() {
  // The lambda fills the list in the initialiser, so it can be const and the three nested loops
  // run once, not on every call.
  static const OptionList list = [] {
    OptionList out;
    for (const auto& c : lib::static_::OKEIClasses())
      for (const auto& g : c.Groups)
        for (const auto& u : g.Items)
          out.push_back(Options{u.Code + " " + u.Name + " " + u.RuName, std::to_string(u.ID), 0});
    return out;
  }();
  return list;
}
const OptionList& CurrencyCodes() {
  static const OptionList list = FromItems(lib::static_::CurrencyCodes());
  return list;
}
const OptionList& EisIntegrated() {
  static const OptionList list = FromItems(lib::static_::EisIntegrated());
  return list;
}

// A non-null result marks a fixed kind. Labels and Options test it before their own switches,
// which is why those have no cases for the kinds listed here. The pointer stays valid because it
// refers to a static list.
const OptionList* FixedList(element::OptionsLoader kind) {
  switch (kind) {
    case 2:
      return &Timezones();
    case 3:
      return &LegalForms();
    case 4:
      return &ConfigurationProperty();
    case 5:
      return &SmallMediumBusinesses();
    case 9:
      return &Okei();
    case 13:
      return &CurrencyCodes();
    case 15:
      return &EisIntegrated();
    default:
      return nullptr;
  }
}

// An absent key and a stored 0 look the same to the caller. The callers that need an organisation
// treat 0 as "not given" and return empty without calling the hook.
std::uint64_t Key(const element::OptionsLoaderContext& context, const std::string& key) {
  auto it = context.find(key);
  return it == context.end() ? 0 : it->second;
}

// Each value, in order, labelled by every option of the list holding it byte for byte.
LabelList ByValue(const OptionList& list, const std::vector<std::string>& values) {
  // The order follows the values: with the business sizes above, {"3", "1"} gives the label of 3
  // and then that of 1. A value that matches no option is dropped, so the result can be shorter
  // than the input.
  LabelList out;
  for (const auto& v : values)
    for (const auto& o : list)
      if (o.Value == v) out.push_back(o.Label);
  return out;
}

// In option order: an option's label once per stored value equal to its value.
LabelList ByOption(const OptionList& list, const std::vector<std::string>& values) {
  // The order follows the list: for options 1 and 2 and the values {"2", "1", "2"} the result is
  // the label of 1 once, then the label of 2 twice.
  LabelList out;
  for (const auto& o : list)
    for (const auto& v : values)
      if (o.Value == v) out.push_back(o.Label);
  return out;
}

// The first value as a decimal unsigned number.
std::optional<std::uint64_t> FirstId(const std::vector<std::string>& values) {
  // Only the first value counts, later ones are ignored. "12" gives 12 and "0" gives 0, while
  // "12a", "-1", " 12" and a number beyond 64 bits give nothing: the end pointer must reach the
  // end of the text, or a numeric prefix would pass as an id.
  if (values.empty()) return std::nullopt;
  const std::string& v = values.front();
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), id);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return id;
}

// One class serves all kinds and selects by kind_ in each method. The methods are const and keep
// no state between calls.
class KindLoader final : public element::Loader {
 public:
  // Null hooks are replaced by an empty Hooks, so the methods can dereference hooks_ without a
  // check and need to test only the single hook they call.
  KindLoader(element::OptionsLoader kind, OptionList own, std::shared_ptr<const Hooks> hooks)
      : kind_(kind), own_(std::move(own)), hooks_(hooks ? std::move(hooks) : std::make_shared<const Hooks>()) {}

  element::InfoMap Info(const element::OptionsLoaderContext& context,
                        const std::vector<std::string>& values) const override {
    // Kinds other than 7 have no extra information, so they leave before the values are parsed.
    if (kind_ != 7 || !hooks_->GetSubdivisionInfo) return {};
    auto id = FirstId(values);
    const std::uint64_t organization = Key(context, "organization_id");
    if (!id || organization == 0) return {};
    element::InfoMap info = hooks_->GetSubdivisionInfo(organization, *id);
    info.erase("BridgeToken");  // the unit's secret never joins form values
    return info;
  }

  LabelList Labels(const element::OptionsLoaderContext& context,
                   const std::vector<std::string>& values) const override {
    // This must come before the switch: a fixed kind would otherwise fall to the default and lose
    // its labels.
    if (const OptionList* fixed = FixedList(kind_)) return ByValue(*fixed, values);
    const Hooks& h = *hooks_;
    switch (kind_) {
      case 1:
        return ByValue(own_, values);
      case 6:
        if (!h.GetLabels) return {};
        // Here the hook receives all values and does the matching itself, whereas kinds 7 and 8
        // below pass on just the first value as a number.
        return h.GetLabels(Key(context, "reference"), Key(context, "version_id"), values);
      case 7: {
        auto id = FirstId(values);
        const std::uint64_t organization = Key(context, "organization_id");
        if (!id || organization == 0 || !h.GetSubdivisionLabels) return {};
        return h.GetSubdivisionLabels(organization, *id);
      }
      case 8: {
        auto id = FirstId(values);
        if (!id || !h.GetUsersLabels) return {};
        return h.GetUsersLabels(*id);
      }
      case 10: {
        const std::uint64_t organization = Key(context, "organization_id");
        if (organization == 0 || values.empty() || !h.CounteragentsGetLabels) return {};
        return h.CounteragentsGetLabels(organization, values);
      }
      case 11:
        if (!h.SwsGetLabels) return {};
        return h.SwsGetLabels(values);
      case 12:
      case 14:
      case 16:
      case 17:
      case 18:
      case 19:
      case 20:
        // With nothing stored there is nothing to label, and returning here saves the hook call
        // that Options would make.
        if (values.empty()) return {};
        // The labels come from the options as they are now, so a stored value whose option has
        // since gone gets no label.
        return ByOption(Options(context), values);
      default:
        return {};
    }
  }

  // Returns a copy, so a caller may change its list without touching the shared fixed one.
  OptionList Options(const element::OptionsLoaderContext& context) const override {
    if (const OptionList* fixed = FixedList(kind_)) return *fixed;
    const Hooks& h = *hooks_;
    switch (kind_) {
      case 1:
        return own_;
      case 6:
        // The list of kind 6 is offered only when the context holds a nonzero "direct_loader".
        // Labels does not look at that key, so stored values can still be labelled without it.
        if (Key(context, "direct_loader") == 0 || !h.UCLDirectLoader) return {};
        return h.UCLDirectLoader(Key(context, "reference"), Key(context, "version_id"));
      case 7: {
        const std::uint64_t organization = Key(context, "organization_id");
        if (organization == 0 || !h.ListSubdivisions) return {};
        return h.ListSubdivisions(organization);
      }
      case 12:
        return Lots(context);
      case 14:
        return Classifier(h.PurchaseMethodEIS, context, true);
      case 16:
        return Classifier(h.ProtocolTypesEIS, context, false);
      case 17:
        return Classifier(h.ContractDocTypesEIS, context, false);
      case 19:
        return Classifier(h.SBPurchaseGroups, context, false);
      case 18:
        return Specification(context);
      case 20: {
        OptionList out;
        const auto& names = lib::static_::TenderTypeNames();
        // The id list sets the order and the table gives the text. Every id needs an entry in the
        // table, since at() throws for a missing one.
        for (std::uint64_t id : lib::static_::TenderTypeIds()) out.push_back({names.at(id), std::to_string(id), 0});
        return out;
      }
      // Kinds 8, 10 and 11 end here: they can label stored values but have no list to choose from.
      default:
        return {};
    }
  }

 private:
  OptionList Lots(const element::OptionsLoaderContext& context) const {
    if (!hooks_->GetLots) return {};
    auto lots = hooks_->GetLots(Key(context, "procedure_id"), Key(context, "user_id"));
    // The error is dropped, and the form shows an empty choice instead of failing.
    if (!lots) return {};
    OptionList out;
    for (const procedure::Lot& lot : *lots) {
      const nlohmann::json& number = lot.Values.ValueOf("lot_number");
      // A lot without a number is named by its id.
      const std::string shown = number.is_null() ? std::to_string(lot.ID) : GeneralText(number);
      // The value is the lot's ID, not its number: ID 15 with number 3 gives "Лот №3" with the
      // value "15". The type name is left out because inside this class Options means the method.
      out.push_back({"Лот №" + shown, std::to_string(lot.ID), 0});
    }
    return out;
  }

  // Shared by kinds 14, 16, 17 and 19, which differ in the hook passed in. Only kind 14 sets the
  // electronic flag, so in the other lists an item's IsElectronic has no effect on the label.
  static OptionList Classifier(const Hooks::Classifier& hook, const element::OptionsLoaderContext& context,
                               bool electronic) {
    if (!hook) return {};
    auto items = hook(Key(context, "organization_id"), Key(context, "subdivision_id"));
    if (!items) return {};
    OptionList out;
    for (const auto& item : *items) {
      std::string label = electronic && item.IsElectronic ? item.Name + " (электронная форма)" : item.Name;
      out.push_back({std::move(label), std::to_string(item.Code), 0});
    }
    return out;
  }

  OptionList Specification(const element::OptionsLoaderContext& context) const {
    if (!hooks_->SpecificationItems) return {};
    auto id = context.find("id");
    // Looked up directly and not through Key, so that a missing id can be told from 0 and is
    // logged.
    if (id == context.end()) {
      logger::Stdout("SpecificationItems optionsloader, wrong document id");
      return {};
    }
    const SpecificationUser user{Key(context, "user_id"), Key(context, "organization_id")};
    auto lines = hooks_->SpecificationItems(user, "contract", id->second);
    if (!lines) return {};
    OptionList out;
    for (const auto& line : *lines) {
      // The quantity is already text and is inserted unchanged: "Болт", "2.5" and "кг" give "Болт
      // (в количестве 2.5 кг)".
      out.push_back({fmt::format("{} (в количестве {} {})", line.StockListLabel, line.Quantity, line.OKEI),
                     std::to_string(line.ID), 0});
    }
    return out;
  }

  // Between 1 and 20, as Make refuses the rest.
  element::OptionsLoader kind_;
  OptionList own_;  // kind 1
  std::shared_ptr<const Hooks> hooks_;
};

}  // namespace

std::shared_ptr<const element::Loader> Make(element::OptionsLoader kind, const element::OptionsLoaderContext& context,
                                            std::shared_ptr<const Hooks> hooks) {
  if (kind == 0 || kind > 20) return nullptr;
  OptionList own;
  // Only kind 1 reads the context here. Its options are fixed at this point, and contexts passed
  // to later calls do not alter them. A key "Да" with the number 1 becomes the label "Да" with the
  // value "1".
  if (kind == 1) {
    // The context's keys in byte order, each valued with its number.
    for (const auto& [label, number] : context) own.push_back(Options{label, std::to_string(number), 0});
  }
  return std::make_shared<KindLoader>(kind, std::move(own), std::move(hooks));
}

}  // namespace lib::procedure::meta::form::options_loaders
