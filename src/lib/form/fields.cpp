// The catalogue of element kinds and the field methods that add one element each.
#include <array>
#include <string>
#include <utility>

#include "lib/form/form.h"
#include "platform/logger/log.h"

namespace lib::form {

namespace fp = form_parser;
namespace el = elements;

namespace {

// Ties one element type number to the name of the template that draws it. The name is a view, so
// it must point at text that lives as long as the table, as the literals below do.
struct TemplateRow {
  ElementType type;
  std::string_view name;
};

// Rows are grouped by template, not sorted by number, so lookup has to scan. Many types share a
// template: 100 and 107 both draw as "textarea". Keep each type in one row only, because the first
// match wins.
constexpr auto kTemplates = std::to_array<TemplateRow>({
    {1, "text"},
    {101, "text"},
    {201, "text"},
    {401, "text"},
    {403, "text"},
    {404, "text"},
    {406, "text"},
    {407, "text"},
    {408, "text"},
    {415, "text"},
    {1001, "text"},
    {1003, "text"},
    {2, "textarea"},
    {100, "textarea"},
    {107, "textarea"},
    {108, "textarea"},
    {200, "textarea"},
    {3, "checkbox"},
    {106, "checkbox"},
    {4, "simple_select"},
    {5, "date"},
    {402, "date"},
    {409, "date"},
    {410, "date"},
    {413, "date"},
    {414, "date"},
    {600, "date"},
    {601, "date"},
    {6, "datetime"},
    {102, "datetime"},
    {103, "datetime"},
    {104, "datetime"},
    {1004, "datetime"},
    {7, "numeric"},
    {411, "numeric"},
    {1006, "numeric"},
    {1200, "numeric"},
    {8, "hidden"},
    {105, "procedure_initial_price"},
    {400, "contract_date_sign_plan"},
    {405, "contract_price"},
    {412, "contract_advance_absolute"},
    {800, "ref_procedure_method"},
    {801, "ref_procedure_customer"},
    {802, "ref_procedure_organizer"},
    {803, "okei"},
    {804, "okved2"},
    {805, "okpd2"},
    {806, "nomenclature"},
    {807, "spec_lot_item"},
    {808, "spec_proposal_item"},
    {1000, "participant_offer_price"},
    {1002, "vat_rate"},
    {1005, "integer"},
    {1008, "multiple_select"},
    {1201, "price_with_vat"},
    {1202, "price_no_vat"},
    {1203, "sum_with_vat"},
    {1204, "sum_no_vat"},
});
// Adding or dropping a row stops the build until this count is changed too. It checks the number
// of rows only, not that the types are distinct.
static_assert(kTemplates.size() == 59);

}  // namespace

// A type with no row gives an empty name, not an error, so callers must allow for it. The returned
// view stays valid for the whole run.
std::string_view TemplateName(ElementType type) {
  for (const auto& row : kTemplates)
    if (row.type == type) return row.name;
  return {};
}

// Each option's id is the percentage itself, so a select's Value can be read directly as the rate:
// 18 is labelled "18%". Rate 0 is a real option here, not a mark for nothing chosen.
std::vector<el::SimpleSelectOption> VATRateOptions() { return {{0, "0%"}, {10, "10%"}, {18, "18%"}}; }

// The shared path of the catalogue fields with a fixed name and caption. It turns its arguments
// into an Options and hands over to AppendElement, as the general kinds below do directly. Which
// alternative el::Value holds follows from the static type of the argument, so a caller's
// parameter type matters as much as its type number.
void Form::AddNamed(ElementType type, std::string_view name, std::string_view label, el::Value value, fp::Parser parser,
                    GroupID g, std::int16_t order, validator::List v) {
  // Only these four options are set; the rest keep the defaults of Options. Name and label are
  // copied, so the views need not outlive the call.
  AppendElement(std::move(value), type, parser,
                Options{.Name = std::string(name), .Label = std::string(label), .GroupID = g, .Order = order},
                std::move(v));
}

// The general kinds, from here to Hidden, take the caller's Options whole, so any option can be
// set, unlike the catalogue fields that go through AddNamed.
void Form::Text(std::string value, const Options& o, validator::List v) {
  AppendElement(std::move(value), 1, fp::String, o, std::move(v));
}
void Form::Textarea(std::string value, const Options& o, validator::List v) {
  AppendElement(std::move(value), 2, fp::String, o, std::move(v));
}
void Form::Checkbox(bool value, const Options& o, validator::List v) {
  AppendElement(value, 3, fp::Checkbox, o, std::move(v));
}
// The el:: prefix is needed in the parameter list's type as well as elsewhere in Form: the bare
// name SimpleSelect is also this method.
void Form::SimpleSelect(el::SimpleSelect value, const Options& o, validator::List v) {
  AppendElement(std::move(value), 4, fp::SimpleSelect, o, std::move(v));
}
void Form::Date(el::DateTime value, const Options& o, validator::List v) {
  AppendElement(value, 5, fp::Date, o, std::move(v));
}
// Holds the same DateTime value as Date; the type number and the parser are what tell the two
// apart.
void Form::Datetime(el::DateTime value, const Options& o, validator::List v) {
  AppendElement(value, 6, fp::Datetime, o, std::move(v));
}
// Stores and parses its value just as Text does. Type 8 alone makes it draw with the "hidden"
// template.
void Form::Hidden(std::string value, const Options& o, validator::List v) {
  AppendElement(std::move(value), 8, fp::String, o, std::move(v));
}

// #method makes the method's own name the element's Name, so renaming a method here also renames
// its element.
#define TOLM_TEXT_FIELD(method, kind, caption)                                              \
  void Form::method(std::string value, GroupID g, std::int16_t order, validator::List v) {  \
    AddNamed(kind, #method, caption, std::move(value), fp::String, g, order, std::move(v)); \
  }
// All of these parse as plain strings, yet they draw differently by number: 100 has the "textarea"
// template and 101 the "text" one.
TOLM_TEXT_FIELD(ProcedureObject, 100, "Предмет закупки")
TOLM_TEXT_FIELD(ProcedureNumber, 101, "Номер процедуры")
TOLM_TEXT_FIELD(ProcedureFailReason, 107, "Причина признания процедуры несостоявшейся")
TOLM_TEXT_FIELD(ProcedureCancelReason, 108, "Причина отмены процедуры закупки")
TOLM_TEXT_FIELD(LotObject, 200, "Предмет лота")
TOLM_TEXT_FIELD(LotNumber, 201, "Номер лота")
TOLM_TEXT_FIELD(ContractPaymentDateAndConditions, 401, "Сроки и условия оплаты")
TOLM_TEXT_FIELD(ContractPlace, 403, "Место исполнения договора/контракта")
TOLM_TEXT_FIELD(GuaranteeContract, 404, "Обеспечение исполнения обязательств по договору/контракту")
TOLM_TEXT_FIELD(ContractObject, 406, "Предмет контракта/договора")
TOLM_TEXT_FIELD(ContractNumber, 407, "Номер договора/контракта")
TOLM_TEXT_FIELD(ContractSignReason, 408, "Основание заключения договора")
TOLM_TEXT_FIELD(ContractCancelReason, 415, "Причина расторжения договора/контракта")
TOLM_TEXT_FIELD(ProposalNumber, 1001, "Номер заявки участника")
TOLM_TEXT_FIELD(GuaranteeProposal, 1003, "Обеспечение заявки на участие")
#undef TOLM_TEXT_FIELD

#define TOLM_DATE_FIELD(method, kind, caption, parser)                                      \
  void Form::method(el::DateTime value, GroupID g, std::int16_t order, validator::List v) { \
    AddNamed(kind, #method, caption, value, fp::parser, g, order, std::move(v));            \
  }
TOLM_DATE_FIELD(ProcedureDateProposalStart, 102, "Дата начала приема заявок", Datetime)
TOLM_DATE_FIELD(ProcedureDateProposalFinish, 103, "Дата окончания приема заявок", Datetime)
TOLM_DATE_FIELD(ProcedureDateSummingUp, 104, "Дата подведения итогов", Datetime)
TOLM_DATE_FIELD(ContractDateFinish, 402, "Сроки исполнения договора/контракта", Date)
TOLM_DATE_FIELD(ContractDateStart, 409, "Дата начала исполнения договора/контракта", Date)
TOLM_DATE_FIELD(ContractDateEnd, 410, "Дата окончания исполнения договора/контракта", Date)
TOLM_DATE_FIELD(ContractDateAdvance, 413, "Дата перечисления авансового платежа по договору/контракту", Date)
TOLM_DATE_FIELD(ContractDateCancel, 414, "Дата расторжения договора/контракта", Date)
TOLM_DATE_FIELD(DateStartDelivery, 600, "Дата начала поставки", Date)
TOLM_DATE_FIELD(DateEndDelivery, 601, "Дата окончания поставки", Date)
TOLM_DATE_FIELD(ProposalDateSend, 1004, "Дата и время подачи заявки участником", Datetime)
#undef TOLM_DATE_FIELD

void Form::ContractDateSignPlan(el::DateTime from, el::DateTime to, GroupID g, std::int16_t order, validator::List v) {
  // Two dates travel as one element with one value, From before To in the braces. Nothing here
  // checks that from is the earlier one.
  AddNamed(400, "ContractDateSignPlan", "Планируемая дата заключения договора", el::ContractDateSignPlan{from, to},
           fp::ContractDateSignPlan, g, order, std::move(v));
}

// The parameter is a double so that the value lands in the double alternative of el::Value,
// alongside the Float64 parser.
#define TOLM_NUMBER_FIELD(method, kind, caption)                                      \
  void Form::method(double value, GroupID g, std::int16_t order, validator::List v) { \
    AddNamed(kind, #method, caption, value, fp::Float64, g, order, std::move(v));     \
  }
// Types 411, 1006 and 1200 share the "numeric" template, while 1201 to 1204 each have their own,
// though storage and parsing are the same for all seven.
TOLM_NUMBER_FIELD(ContractAdvancePercent, 411, "Размер авансового платежа (в процентах) по договору/контракту")
TOLM_NUMBER_FIELD(ProposalPoints, 1006, "Суммарное количество баллов, присвоенное участнику")
TOLM_NUMBER_FIELD(TRUQuantity, 1200, "Количество единиц ТРУ")
TOLM_NUMBER_FIELD(PriceWithVat, 1201, "Цена за ед. с учетом налогов")
TOLM_NUMBER_FIELD(PriceNoVat, 1202, "Цена за ед без НДС")
TOLM_NUMBER_FIELD(SumWithVat, 1203, "Цена общая с учетом налогов")
TOLM_NUMBER_FIELD(SumNoVat, 1204, "Цена общая без НДС")
#undef TOLM_NUMBER_FIELD

void Form::ProposalPosition(std::uint64_t value, GroupID g, std::int16_t order, validator::List v) {
  // Stays outside the number macro because a position is whole: it is held as std::uint64_t and
  // parsed with Uint64, not Float64.
  AddNamed(1005, "ProposalPosition", "Место, присвоенное участнику", value, fp::Uint64, g, order, std::move(v));
}

// One spelling serves four purposes: the method, the element's Name, the value type in el and the
// parser in fp. A new price needs all of them under the same name. The braces follow the member
// order of PriceRecord: price, VAT rate, currency.
#define TOLM_PRICE_FIELD(method, kind, caption)                                                             \
  void Form::method(double price, std::uint8_t nds, std::uint16_t currency, GroupID g, std::int16_t order,  \
                    validator::List v) {                                                                    \
    AddNamed(kind, #method, caption, el::method{price, nds, currency}, fp::method, g, order, std::move(v)); \
  }
// Each number equals the Kind of its PriceRecord alias. Kind makes the four prices distinct types,
// without which el::Value could not tell which alternative to take.
TOLM_PRICE_FIELD(ProcedureInitialPrice, 105, "НМЦ процедуры")
TOLM_PRICE_FIELD(ContractPrice, 405, "Цена контракта/договора")
TOLM_PRICE_FIELD(ContractAdvanceAbsolute, 412, "Размер авансового платежа (абсолютный) по договору/контракту")
TOLM_PRICE_FIELD(ParticipantOfferPrice, 1000, "Ценовое предложение участника")
#undef TOLM_PRICE_FIELD

void Form::IsProcedureClose(bool value, GroupID g, std::int16_t order, validator::List v) {
  AddNamed(106, "IsProcedureClose", "Закрытая форма проведения процедуры", value, fp::Checkbox, g, order, std::move(v));
}
void Form::IsSMP(bool value, GroupID g, std::int16_t order, validator::List v) {
  AddNamed(1007, "IsSMP", "Контрагент принадлежит к СМП", value, fp::Checkbox, g, order, std::move(v));
}

// Only the method's id is filled in; the value's Label stays empty.
void Form::RefProcedureMethod(std::uint64_t method, GroupID g, std::int16_t order, validator::List v) {
  AddNamed(800, "RefProcedureMethod", "Наименование способа размещения", el::RefProcedureMethod{.Value = method},
           fp::RefProcedureMethod, g, order, std::move(v));
}

// The value carries the unit id alone, so its names, code and category keep their defaults.
void Form::OKEI(std::uint64_t unit, GroupID g, std::int16_t order, validator::List v) {
  AddNamed(803, "OKEI", "ОКЕИ", el::OKEI{.Value = unit}, fp::OKEI, g, order, std::move(v));
}

void Form::OKVED2(const std::vector<std::uint16_t>& ids, GroupID g, std::int16_t order, validator::List v) {
  el::OKVED2 value;
  // A failed load is not reported: the element is still added, with no items. Compare
  // UsersWithRole, which adds nothing when its loader fails.
  if (auto items = hooks_->parsers.OKVED2Loader(ids)) value.Items = std::move(*items);
  AddNamed(804, "OKVED", "ОКВЭД", std::move(value), fp::OKVED2, g, order, std::move(v));
}

void Form::OKPD2(const std::vector<std::uint16_t>& ids, GroupID g, std::int16_t order, validator::List v) {
  el::OKPD2 value;
  // The ids are resolved to full entries before the element is added, since the value stores id,
  // code and name together. On failure Items stays empty and the element is added all the same.
  if (auto items = hooks_->parsers.OKPD2Loader(ids)) value.Items = std::move(*items);
  AddNamed(805, "OKDP2", "ОКДП2", std::move(value), fp::OKPD2, g, order, std::move(v));
}

void Form::Nomenclature(std::uint64_t item, GroupID g, std::int16_t order, validator::List v) {
  AddNamed(806, "Nomenclature", "Номенклатура", el::Nomenclature{.ID = item}, fp::Nomenclature, g, order, std::move(v));
}

// Item, lot and procedure are all plain integers, so swapped arguments still compile; note that
// lot comes before procedure, after order.
void Form::SpecLotItems(std::uint64_t item, GroupID g, std::int16_t order, std::uint64_t lot, std::uint64_t procedure,
                        validator::List v) {
  AddNamed(807, "SpecLotItem", "Позиция спецификации лота", el::SpecLotItems{item}, fp::SpecLotItem, g, order,
           std::move(v));
  // AddNamed has no parameter for Extra, so it is set afterwards on the last element. This must
  // directly follow the call, before anything else is appended. Lot 12 of procedure 7 gives lotId
  // 12 and procedureId 7.
  Elements.back()->Extra = {{"lotId", lot}, {"procedureId", procedure}};
}

void Form::SpecProposalItems(std::uint64_t item, GroupID g, std::int16_t order, std::uint64_t proposal,
                             std::uint64_t procedure, validator::List v) {
  AddNamed(808, "SpecProposalItem", "Позиция спецификации заявки участника", el::SpecProposalItems{item},
           fp::SpecProposalItem, g, order, std::move(v));
  // Works as in SpecLotItems, with the first key naming the proposal in place of the lot.
  Elements.back()->Extra = {{"proposalId", proposal}, {"procedureId", procedure}};
}

void Form::VATRates(std::uint64_t rate, GroupID g, std::int16_t order, validator::List v) {
  // Stored and parsed as an ordinary select, but type 1002 draws it with "vat_rate". A rate
  // outside VATRateOptions is kept as Value and has an empty Label().
  AddNamed(1002, "VatRate", "Ставка НДС", el::SimpleSelect{VATRateOptions(), rate}, fp::SimpleSelect, g, order,
           std::move(v));
}

// Takes no group, so the element keeps the default GroupID of Options.
void Form::UsersWithRole(const std::vector<std::uint64_t>& chosen, std::uint64_t organization, std::uint64_t role,
                         std::string role_name, std::int16_t order, validator::List v) {
  auto options = hooks_->UsersWithRoleOptionsLoader(organization, role);
  // On failure the form gets no element and the caller is told nothing beyond the log line, so
  // code after this call must not assume that the last element is this one.
  if (!options) {
    logger::Print("Error getting options UsersWithRoleOptionsLoader: " + options.error().Text());
    return;
  }
  // The role id keeps names apart: role 7 gives "user_role_7", and a second call for the same role
  // would repeat that name. The chosen ids are not checked against the options; one that matches
  // none simply yields no label.
  AppendElement(el::MultipleSelect{std::move(*options), chosen}, 1008, fp::MultipleSelect,
                Options{.Name = "user_role_" + std::to_string(role), .Label = std::move(role_name), .Order = order},
                std::move(v));
}

}  // namespace lib::form
