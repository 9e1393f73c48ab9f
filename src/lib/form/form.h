// Typed forms: fields fixed in code, each an element of a numbered kind with a typed value,
// the page fragment that draws it, the parser that reads it back from a post and the
// checks it must pass. Pages build the same form on every request (same title and salt),
// show it through Context, and on a post read it with ParseForm, IsValid and GetValue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/form/elements/elements.h"
#include "lib/form/form_parser/form_parser.h"
#include "lib/form/validator/validator.h"
#include "lib/vezede/form.h"
#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/record/record.h"

namespace lib::form {

struct ContextView;

using GroupID = std::uint8_t;
using ElementType = std::uint64_t;

struct Group {
  GroupID ID = 0;
  std::string Name;
  std::int16_t Order = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Group;
    return record::Describe(TOLM_FIELD(ID).Json("i"), TOLM_FIELD(Name).Json("n"),
                            TOLM_FIELD(Order).Json("o").OmitEmpty());
  }
  friend bool operator==(const Group&, const Group&) = default;
};

// The settings of a generic field.
struct Options {
  std::string Name;
  std::string Label;
  std::string Description;
  std::string Placeholder;
  lib::form::GroupID GroupID = 0;
  std::int16_t Order = 0;
  std::uint64_t ReferenceID = 0;
  bool Required = false;
};

struct Element {
  ElementType Type = 0;
  std::string Name;
  std::string HashName;  // the posted input's name
  std::string Label;
  std::string Description;
  std::string Placeholder;
  lib::form::GroupID GroupID = 0;
  std::int16_t Order = 0;
  elements::Value Value;
  std::vector<validator::Box> ValidatorsBox;  // the checks given when the element was added
  std::uint64_t ReferenceID = 0;
  bool Disabled = false;
  bool Required = false;
  std::string Template;  // the fragment's name; empty when the kind has none
  std::string Error;     // the message of the last failing check; never cleared
  form_parser::Parser parser = nullptr;
  validator::List validators;
  std::map<std::string, std::uint64_t> Extra;  // such as "lotId" and "procedureId"

  // Adds checks without changing ValidatorsBox, so the written form does not show them.
  void AppendValidators(const validator::List& more) { validators.insert(validators.end(), more.begin(), more.end()); }
};

// The users who hold a role in an organisation, as (user id, full name).
using UsersWithRoleLoader = std::function<base::Result<std::vector<elements::SimpleSelectOption>>(
    std::uint64_t organization, std::uint64_t role)>;

// Every source a typed form reads besides the request. Start-up fills the slots it has
// sources for; the others keep their defaults, which find nothing.
struct Hooks {
  elements::Hooks elements;
  form_parser::Hooks parsers;
  UsersWithRoleLoader UsersWithRoleOptionsLoader = [](std::uint64_t, std::uint64_t) {
    return base::Result<std::vector<elements::SimpleSelectOption>>(std::vector<elements::SimpleSelectOption>{});
  };
};

// The fragment name of a kind; empty when the kind has none.
std::string_view TemplateName(ElementType type);
// The input name: MD5 of the text as 32 lower-case hex digits.
std::string Hash(std::string_view text);

class Form {
 public:
  // salt: mixed into every input name (pages pass the session id); organization: whose
  // data the parsers may read (pages pass the signed-in user's); hooks: null for defaults.
  Form(std::string title, std::string salt, std::uint64_t organization = 0,
       std::shared_ptr<const Hooks> hooks = nullptr);

  std::string Title;
  std::vector<Group> Groups;
  std::vector<std::unique_ptr<lib::form::Element>> Elements;

  void AddGroups(const std::vector<Group>& groups) { Groups.insert(Groups.end(), groups.begin(), groups.end()); }

  // Reads every element's input in order; stops at the first parser error, whose value the
  // element keeps; later elements keep theirs. Elements without a parser are passed over.
  base::Result<> ParseForm(const http::Request& request);
  base::Result<> ParseForm(const lib::vezede::Form& values);
  // Runs every check of every element; a failing one's message goes to the element.
  bool IsValid();
  std::vector<std::string> Errors() const;
  // Sorts groups and elements by order and gives the data a page template draws.
  ContextView Context();
  std::vector<const lib::form::Element*> GroupElements(GroupID id) const;
  // The first element of the name: its value, or "Element not found".
  base::Result<elements::Value> GetValue(std::string_view name) const;
  lib::form::Element* Element(std::string_view name);

  base::Result<std::string> MarshalJSON() const;
  // Reads a written form. A title set before stays; the elements take this form's salt.
  base::Result<> UnmarshalJSON(std::string_view text);

  const Hooks& hooks() const { return *hooks_; }
  std::uint64_t organization() const { return organization_; }

  // Generic fields.
  void Text(std::string value, const Options& o, validator::List v = {});
  void Textarea(std::string value, const Options& o, validator::List v = {});
  void Checkbox(bool value, const Options& o, validator::List v = {});
  void SimpleSelect(elements::SimpleSelect value, const Options& o, validator::List v = {});
  void Date(elements::DateTime value, const Options& o, validator::List v = {});
  void Datetime(elements::DateTime value, const Options& o, validator::List v = {});
  void Hidden(std::string value, const Options& o, validator::List v = {});

  // Text fields.
  void ProcedureObject(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void ProcedureNumber(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void ProcedureFailReason(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void ProcedureCancelReason(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void LotObject(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void LotNumber(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractPaymentDateAndConditions(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractPlace(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void GuaranteeContract(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractObject(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractNumber(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractSignReason(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractCancelReason(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void ProposalNumber(std::string value, GroupID g, std::int16_t order, validator::List v = {});
  void GuaranteeProposal(std::string value, GroupID g, std::int16_t order, validator::List v = {});

  // Date fields.
  void ProcedureDateProposalStart(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void ProcedureDateProposalFinish(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void ProcedureDateSummingUp(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractDateFinish(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractDateStart(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractDateEnd(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractDateAdvance(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractDateCancel(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void DateStartDelivery(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void DateEndDelivery(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void ProposalDateSend(elements::DateTime value, GroupID g, std::int16_t order, validator::List v = {});
  void ContractDateSignPlan(elements::DateTime from, elements::DateTime to, GroupID g, std::int16_t order,
                            validator::List v = {});

  // Number fields.
  void ContractAdvancePercent(double value, GroupID g, std::int16_t order, validator::List v = {});
  void ProposalPoints(double value, GroupID g, std::int16_t order, validator::List v = {});
  void TRUQuantity(double value, GroupID g, std::int16_t order, validator::List v = {});
  void PriceWithVat(double value, GroupID g, std::int16_t order, validator::List v = {});
  void PriceNoVat(double value, GroupID g, std::int16_t order, validator::List v = {});
  void SumWithVat(double value, GroupID g, std::int16_t order, validator::List v = {});
  void SumNoVat(double value, GroupID g, std::int16_t order, validator::List v = {});
  void ProposalPosition(std::uint64_t value, GroupID g, std::int16_t order, validator::List v = {});

  // Price fields: amount, VAT rate in percent, currency id.
  void ProcedureInitialPrice(double price, std::uint8_t nds, std::uint16_t currency, GroupID g, std::int16_t order,
                             validator::List v = {});
  void ContractPrice(double price, std::uint8_t nds, std::uint16_t currency, GroupID g, std::int16_t order,
                     validator::List v = {});
  void ContractAdvanceAbsolute(double price, std::uint8_t nds, std::uint16_t currency, GroupID g, std::int16_t order,
                               validator::List v = {});
  void ParticipantOfferPrice(double price, std::uint8_t nds, std::uint16_t currency, GroupID g, std::int16_t order,
                             validator::List v = {});

  // Checkbox fields.
  void IsProcedureClose(bool value, GroupID g, std::int16_t order, validator::List v = {});
  void IsSMP(bool value, GroupID g, std::int16_t order, validator::List v = {});

  // Reference and choice fields.
  void RefProcedureMethod(std::uint64_t method, GroupID g, std::int16_t order, validator::List v = {});
  void OKEI(std::uint64_t unit, GroupID g, std::int16_t order, validator::List v = {});
  // The entries are looked up once; a failed lookup leaves the choice empty.
  void OKVED2(const std::vector<std::uint16_t>& ids, GroupID g, std::int16_t order, validator::List v = {});
  void OKPD2(const std::vector<std::uint16_t>& ids, GroupID g, std::int16_t order, validator::List v = {});
  void Nomenclature(std::uint64_t item, GroupID g, std::int16_t order, validator::List v = {});
  void SpecLotItems(std::uint64_t item, GroupID g, std::int16_t order, std::uint64_t lot, std::uint64_t procedure,
                    validator::List v = {});
  void SpecProposalItems(std::uint64_t item, GroupID g, std::int16_t order, std::uint64_t proposal,
                         std::uint64_t procedure, validator::List v = {});
  void VATRates(std::uint64_t rate, GroupID g, std::int16_t order, validator::List v = {});
  // A multiple choice of the role's users, named "user_role_<role>"; nothing is added when
  // the users cannot be read.
  void UsersWithRole(const std::vector<std::uint64_t>& chosen, std::uint64_t organization, std::uint64_t role,
                     std::string role_name, std::int16_t order, validator::List v = {});

 private:
  lib::form::Element& AppendElement(elements::Value value, ElementType type, form_parser::Parser parser,
                                    const Options& o, validator::List v);
  void AddNamed(ElementType type, std::string_view name, std::string_view label, elements::Value value,
                form_parser::Parser parser, GroupID g, std::int16_t order, validator::List v);

  std::string salt_;
  std::uint64_t organization_ = 0;
  std::shared_ptr<const Hooks> hooks_;
};

// The VAT rates offered: 0%, 10%, 18%.
std::vector<elements::SimpleSelectOption> VATRateOptions();

}  // namespace lib::form
