/*
 * Checks the members of an assembled message and collects Russian texts for the user, with a flag
 * that says whether the message may go out. Each factory at the end builds one immutable rule
 * behind the Validator interface; the rules share a base that holds the schema and looks up the
 * fields of a record type. A rule picks members by key, often through helpers that yield null for
 * a wrong shape, and then reports findings. Findings usually clear the flag, but some rules return
 * texts with a message that stays valid, so callers must read the two parts separately.
 */
#include "components/integration/validator/validator.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace components::integration::validator {

namespace {

using formatter::Any;
using formatter::DefaultText;
using namespace std::chrono_literals;

// A list whose every element is a record (an empty list is one).
const formatter::List* RecordList(const Any* v) {
  // Null stands for a missing value, a non-list and a list with even one non-record, so callers
  // can't tell these apart. The pointer refers into v and lives no longer than the message.
  if (v == nullptr || !v->IsList()) return nullptr;
  for (const auto& e : v->AsList())
    if (!e.IsRecord()) return nullptr;
  return &v->AsList();
}

// Null means that the key isn't there; a key holding JSON null still gives a pointer. Rules that
// treat both alike go through Missing.
const Any* Member(const Record& r, std::string_view key) {
  auto it = r.find(key);
  return it == r.end() ? nullptr : &it->second;
}

// Absent covers both a missing member and JSON null.
bool Missing(const Any* v) { return v == nullptr || v->Absent(); }

// The test is on the text, so a value written "0" counts as unfilled while "0.00" counts as
// filled.
bool EmptyOrZero(const Any& v) {
  const std::string t = DefaultText(v);
  return t.empty() || t == "0";
}

// Rules judge the whole message unless they override IsPerItem, as the plan date and currency
// rules do.
class Rule : public Validator {
 public:
  explicit Rule(std::shared_ptr<const Schema> s) : schema_(std::move(s)) {}
  bool IsPerItem() const override { return false; }

 protected:
  // Null without a schema. Callers then have no required fields to check and raise no finding from
  // the schema.
  const std::map<std::string, bridge_messages::response::SchemaItem>* Fields(std::string_view record) const {
    return schema_ ? formatter::SchemaFields(*schema_, record) : nullptr;
  }

 private:
  std::shared_ptr<const Schema> schema_;
};

// Walks the schema's fields rather than the message's members, so a member unknown to the schema
// is passed over and a required one that is missing gets noticed.
class NotEmptyRule final : public Rule {
 public:
  using Rule::Rule;
  Answer IsValid(std::string_view node, const Record& items) const override {
    Answer a;
    const auto* fields = Fields(node);
    // Without field descriptions the answer stays valid.
    if (fields == nullptr) return a;
    for (const auto& [name, item] : *fields) {
      if (!item.Required) continue;
      const Any* v = Member(items, name);
      if (v == nullptr) {
        a.messages.push_back(fmt::format("Не найден элемент {}", item.Label));
        continue;
      }
      const std::string t = DefaultText(*v);
      // The text "0001-01-01" is a date nobody filled in, the same day as kZeroDate, and counts as
      // empty.
      if (v->Absent() || t.empty() || t == "0001-01-01")
        a.messages.push_back(fmt::format("Поле {} не должно быть пустым", item.Label));
    }
    a.valid = a.messages.empty();
    return a;
  }
};

// Needs at least one position: a missing "Items", an empty list and a list with a non-record
// element all block the message with the same text.
class PlanNotEmptyRule final : public Rule {
 public:
  using Rule::Rule;
  Answer IsValid(std::string_view, const Record& items) const override {
    const auto* list = RecordList(Member(items, "Items"));
    if (list != nullptr && !list->empty()) return {};
    return {false, {"Нет ни одной подходящей для отправки позиции плана"}};
  }
};

// The date of a text member; the zero date (1 January of year 1) when absent, not a text or
// not a date.
std::optional<Time> DateOf(const Record& items, std::string_view key) {
  // All three cases give nullopt, which lets a caller report the unreadable date first and then
  // put in kZeroDate through value_or.
  const Any* v = Member(items, key);
  if (v == nullptr || !v->IsText()) return std::nullopt;
  auto t = ParseDate(v->AsText());
  if (!t) return std::nullopt;
  return *t;
}

// Stands in for an unreadable date so that the comparisons can still run; it lies before any
// realistic period or current time.
constexpr Time kZeroDate =
    std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::sys_days{std::chrono::year{1} / 1 / 1});

// Checks one plan position: the planned date must lie within begin_ to end_, both included, and
// the contract must not end before it. All the checks run, so one position can collect several
// messages.
class PlanDatesRule final : public Rule {
 public:
  PlanDatesRule(std::shared_ptr<const Schema> s, Time begin, Time end) : Rule(std::move(s)), begin_(begin), end_(end) {}
  bool IsPerItem() const override { return true; }
  Answer IsValid(std::string_view, const Record& items) const override {
    Answer a;
    auto planned = DateOf(items, "PurchasePlannedDate");
    if (!planned) a.messages.emplace_back("Не могу разобрать планируемую дату размещения");
    const Time p = planned.value_or(kZeroDate);
    // Times are whole seconds, so adding one second turns "later than" into "not earlier than".
    // With begin_ at midnight of 2024-01-01, that same date passes and 2023-12-31 fails. An
    // unreadable planned date becomes the zero date and normally fails here too, giving a second
    // message.
    if (!(p + 1s > begin_))
      a.messages.emplace_back(
          "Планируемая дата размещения извещения о закупке не может быть ранее даты начала периода планирования");
    if (!(end_ + 1s > p))
      a.messages.emplace_back(
          "Планируемая дата размещения извещения о закупке не может быть позднее даты окончания периода "
          "планирования");
    auto contract_end = DateOf(items, "ContractEndDate");
    if (!contract_end) a.messages.emplace_back("Не могу разобрать планируемую дату исполнения договора");
    // A contract ending on the planned day passes. An unreadable end date fails here as well if
    // the planned date was read; if both are unreadable, the two zero dates are equal and this
    // check adds nothing.
    if (!(contract_end.value_or(kZeroDate) + 1s > p))
      a.messages.emplace_back(
          "Срок исполнения договора не может быть раньше планируемой даты размещения извещения о закупке");
    a.valid = a.messages.empty();
    return a;
  }

 private:
  Time begin_;
  Time end_;
};

// A 64-bit floating-point number in full: an optional sign, then what from_chars reads.
bool ParsesAsFloat(std::string_view t) {
  // from_chars accepts a minus but no plus, so one leading plus is dropped first. "+12.5" is read
  // as 12.5, whereas "12,5" stops at the comma and is refused, as is a number too large for a
  // double.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+') return false;
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  return ec == std::errc() && end == t.data() + t.size();
}

// Demands an exchange rate and its date for a position in a foreign currency. A missing rate or
// date ends the check at once, while bad contents of the two are gathered into one answer.
class CCSRule final : public Rule {
 public:
  CCSRule(std::shared_ptr<const Schema> s, std::function<Time()> now) : Rule(std::move(s)), now_(std::move(now)) {}
  bool IsPerItem() const override { return true; }
  Answer IsValid(std::string_view, const Record& items) const override {
    const Any* currency = Member(items, "Currency");
    // This currency code needs no rate, so the position passes whatever the other two members
    // hold.
    if (DefaultText(currency ? *currency : Any()) == "643") return {};
    const Any* rate_date = Member(items, "ExchangeRateDate");
    if (rate_date == nullptr || !rate_date->IsText())
      return {false, {"Для иностранных валют необходимо указать дату курса"}};
    const Any* rate = Member(items, "ExchangeRate");
    if (rate == nullptr) return {false, {"Для иностранных валют необходимо указать курс"}};
    Answer a;
    auto date = ParseDate(rate_date->AsText());
    if (!date) a.messages.emplace_back("Для иностранных валют необходимо указать дату курса (указана не дата)");
    // The clock is asked anew at each check, so a long-lived rule keeps up with the time.
    const Time now =
        now_ ? now_() : std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // The date is midnight UTC, so today's UTC date passes. An unreadable date becomes the zero
    // date, which isn't in the future, and so gets just the message above.
    if (date.value_or(kZeroDate) > now) a.messages.emplace_back("Нельзя указывать дату курса в будущем");
    if (!ParsesAsFloat(DefaultText(*rate)))
      a.messages.emplace_back("Для иностранных валют необходимо указать курс (указано не число)");
    a.valid = a.messages.empty();
    return a;
  }

 private:
  std::function<Time()> now_;
};

class ContractSupplierRule final : public Rule {
 public:
  using Rule::Rule;
  Answer IsValid(std::string_view, const Record& items) const override {
    const auto* suppliers = RecordList(Member(items, "SupplierInfo"));
    // The one blocking case: no supplier list, or one with a non-record element. An empty list
    // passes without a message.
    if (suppliers == nullptr) return {false, {"Не указаны данные о поставщиках"}};
    Answer a;
    // The order of this table is the order of the messages for each supplier.
    static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
        {"PostCode", "Требуется почтовый индекс поставщика"},
        {"Okpo", "Требуется ОКПО поставщика"},
        {"Inn", "Требуется ИНН поставщика"}};
    for (const auto& s : *suppliers)
      for (const auto& [key, message] : kCodes) {
        const Any* v = s.Find(key);
        // Messages carry no supplier name, so two suppliers without "Inn" give the same text
        // twice.
        if (v == nullptr || DefaultText(*v).empty()) a.messages.emplace_back(message);
      }
    return a;  // findings once the list exists do not block the send
  }
};

// The placeholder takes a field's key. The text is formatted through fmt::runtime, which skips the
// compile-time check, so a second placeholder would throw when a finding is reported.
constexpr std::string_view kDocSectionText = "Не заполнено поле {} раздела Информация о предоставлении документации";

// An absent section is allowed, but one that is present must have every field filled. "Payment"
// may be left out as a whole; once given, it must be complete too.
class DocPaymentFullRule final : public Rule {
 public:
  using Rule::Rule;
  Answer IsValid(std::string_view, const Record& items) const override {
    const Any* section = Member(items, "DocumentationDelivery");
    if (Missing(section)) return {};
    Answer a;
    if (!section->IsRecord()) {
      a.messages.push_back(fmt::format(fmt::runtime(kDocSectionText), "DocumentationDelivery"));
      a.valid = false;
      return a;
    }
    for (const auto& [key, v] : section->AsRecord()) {
      // Payment is a record with its own rule and its own text, so it is judged after the plain
      // fields.
      if (key == "Payment") continue;
      if (EmptyOrZero(v)) a.messages.push_back(fmt::format(fmt::runtime(kDocSectionText), key));
    }
    const Any* payment = section->Find("Payment");
    if (!Missing(payment)) {
      if (!payment->IsRecord()) {
        a.messages.push_back(fmt::format(fmt::runtime(kDocSectionText), "Payment"));
      } else {
        // The text is added once per unfilled field: a payment with two of them yields it twice. A
        // payment record without fields yields nothing.
        for (const auto& [key, v] : payment->AsRecord())
          if (EmptyOrZero(v))
            a.messages.emplace_back(
                "Должны быть заполнены все поля, имеющие отношение к взиманию платы за предоставление "
                "документации (сумма, валюта, порядок взимания). Если плата не предусмотрена, поля необходимо "
                "оставить пустыми");
      }
    }
    a.valid = a.messages.empty();
    return a;
  }
};

constexpr std::string_view kPlacingText = "Не заполнено поле {} раздела Порядок проведения процедуры";

// The section may be absent; if present, it must be a record whose fields are filled, apart from
// the one skipped in the loop.
class PlacementProcedureFullRule final : public Rule {
 public:
  using Rule::Rule;
  Answer IsValid(std::string_view, const Record& items) const override {
    const Any* section = Member(items, "PlacingProcedure");
    if (Missing(section)) return {};
    if (!section->IsRecord()) return {false, {fmt::format(fmt::runtime(kPlacingText), "PlacingProcedure")}};
    Answer a;
    for (const auto& [key, v] : section->AsRecord()) {
      // This field may stay empty without a finding.
      if (key == "SummingupPlace") continue;
      if (EmptyOrZero(v)) a.messages.push_back(fmt::format(fmt::runtime(kPlacingText), key));
    }
    a.valid = a.messages.empty();
    return a;
  }
};

// Requires "ElectronicPlaceInfo" when the catalog marks the purchase method as electronic. The
// catalog function is called at each check that finds a method code.
class ElectronicPlaceInfoRule final : public Rule {
 public:
  ElectronicPlaceInfoRule(std::shared_ptr<const Schema> s, PurchaseMethods methods)
      : Rule(std::move(s)), methods_(std::move(methods)) {}
  Answer IsValid(std::string_view, const Record& items) const override {
    const Any* code = Member(items, "PurchaseMethodCode");
    if (code == nullptr) return {false, {"Не указан способ закупки по справочнику ЕИС"}};
    const std::string text = DefaultText(*code);
    // Stays false when there is no catalog function, the catalog can't be had or the code isn't in
    // it; the message then passes without the place. If a code occurs twice, the last entry
    // decides.
    bool electronic = false;
    if (methods_) {
      if (auto catalog = methods_(); catalog)
        for (const auto& m : *catalog)
          if (std::to_string(m.Code) == text) electronic = m.IsElectronic;
    }
    if (!electronic || !Missing(Member(items, "ElectronicPlaceInfo"))) return {};
    // The text is the one users know, misspelling included.
    return {false,
            {"Для электронного сопособа закупки, указанного по справочнику способов закупки ЕИС, необходимо указать "
             "ЭТП, на которой размещается закупка"}};
  }

 private:
  PurchaseMethods methods_;
};

// Checks the participants of the offers in each lot against the schema's required fields. A
// message without usable lots passes with a remark, whereas an offer without any participant
// blocks it.
class ProtocolSupplierRule final : public Rule {
 public:
  using Rule::Rule;
  Answer IsValid(std::string_view, const Record& items) const override {
    const auto* lots = RecordList(Member(items, "Lots"));
    if (lots == nullptr) return {true, {"Нет данных лота"}};
    Answer a;
    for (const auto& lot : *lots) {
      const auto* offers = RecordList(lot.Find("Offers"));
      if (offers == nullptr) {
        a.messages.emplace_back("Нет данных заявок лота");
        a.valid = true;
        return a;
      }
      for (const auto& offer : *offers) {
        const Any* number = offer.Find("Number");
        const std::string num = DefaultText(number ? *number : Any());
        const Any* supplier = offer.Find("SupplierInfo");
        const Any* nonresident = offer.Find("NonResidentInfo");
        const bool has_supplier = supplier != nullptr && supplier->IsRecord();
        const bool has_nonresident = nonresident != nullptr && nonresident->IsRecord();
        // One kind of participant is enough. With neither, the walk ends here, and later offers
        // and lots aren't looked at.
        if (!has_supplier && !has_nonresident) {
          a.messages.push_back(fmt::format("Нет данных участников заявки №{}", num));
          a.valid = false;
          return a;
        }
        // An offer that carries both kinds has both checked.
        if (has_supplier)
          Check(*supplier, "SupplierInfo", "Не заполнено обязательное поле {} участника заявки №{}", num, a.messages);
        if (has_nonresident)
          Check(*nonresident, "NonResidentInfo", "Не заполнено обязательное поле {} участника (нерезидента) заявки №{}",
                num, a.messages);
      }
    }
    a.valid = a.messages.empty();
    return a;
  }

 private:
  // Appends its findings to out, and IsValid derives the flag from that list. The record name is
  // the schema type to look up, and text takes the field's label and then the offer number.
  void Check(const Any& party, std::string_view record, std::string_view text, const std::string& num,
             std::vector<std::string>& out) const {
    const auto* fields = Fields(record);
    if (fields == nullptr) return;
    for (const auto& [name, item] : *fields) {
      if (!item.Required) continue;
      const Any* v = party.Find(name);
      // Missing has to come first, since it guards the dereference of a null v.
      if (Missing(v) || DefaultText(*v).empty()) out.push_back(fmt::format(fmt::runtime(text), item.Label, num));
    }
  }
};

// Reads exactly n digits from position at, or gives -1 at the first other character. The caller
// must make sure that at + n lies within the text, and n must stay small enough for an int.
int Digits(std::string_view t, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return -1;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

}  // namespace

base::Result<Time> ParseDate(std::string_view text) {
  const auto bad = [&] { return base::Fail(base::Code::kInvalid, fmt::format("cannot parse \"{}\" as a date", text)); };
  // The length check comes first because the indexing here and in Digits relies on ten characters.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad();
  const int y = Digits(text, 0, 4), m = Digits(text, 5, 2), d = Digits(text, 8, 2);
  if (y < 0 || m < 0 || d < 0) return bad();
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  // Digits alone don't make a date: "2023-02-29" and "2024-13-01" get this far and are refused
  // here, while "2024-02-29" passes.
  if (!ymd.ok()) return bad();
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::sys_days{ymd});
}

// The rule classes are private to this source, so these factories are how other code gets them.
// The rules are const and shared, and each keeps its schema alive.
std::shared_ptr<const Validator> NotEmpty(std::shared_ptr<const Schema> s) {
  return std::make_shared<const NotEmptyRule>(std::move(s));
}
std::shared_ptr<const Validator> PlanNotEmpty(std::shared_ptr<const Schema> s) {
  return std::make_shared<const PlanNotEmptyRule>(std::move(s));
}
// Both bounds are fixed when the rule is built, so another planning period needs another rule.
std::shared_ptr<const Validator> PlanDates(std::shared_ptr<const Schema> s, Time begin, Time end) {
  return std::make_shared<const PlanDatesRule>(std::move(s), begin, end);
}
std::shared_ptr<const Validator> CCS(std::shared_ptr<const Schema> s, std::function<Time()> now) {
  return std::make_shared<const CCSRule>(std::move(s), std::move(now));
}
std::shared_ptr<const Validator> ContractSupplier(std::shared_ptr<const Schema> s) {
  return std::make_shared<const ContractSupplierRule>(std::move(s));
}
std::shared_ptr<const Validator> DocPaymentFull(std::shared_ptr<const Schema> s) {
  return std::make_shared<const DocPaymentFullRule>(std::move(s));
}
std::shared_ptr<const Validator> PlacementProcedureFull(std::shared_ptr<const Schema> s) {
  return std::make_shared<const PlacementProcedureFullRule>(std::move(s));
}
// The rule keeps the function and not the catalog, so whatever the function captures must live as
// long as the rule.
std::shared_ptr<const Validator> ElectronicPlaceInfo(std::shared_ptr<const Schema> s, PurchaseMethods methods) {
  return std::make_shared<const ElectronicPlaceInfoRule>(std::move(s), std::move(methods));
}
std::shared_ptr<const Validator> ProtocolSupplier(std::shared_ptr<const Schema> s) {
  return std::make_shared<const ProtocolSupplierRule>(std::move(s));
}

}  // namespace components::integration::validator
