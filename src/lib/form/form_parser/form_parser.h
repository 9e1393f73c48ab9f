// Readers of posted typed form inputs: one per value kind. Each takes the element's input
// name, its current value and the request's values, and gives the new value together with
// the error that stops the reading of the form, if any.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/form/elements/elements.h"
#include "lib/vezede/form.h"
#include "platform/base/error.h"

namespace lib::form::form_parser {

// The classifier sources the parsers read chosen entries from; each slot keeps its default
// until start-up sets it.
struct Hooks {
  using ItemsLoader = std::function<base::Result<elements::ClassifierItems>(const std::vector<std::uint16_t>& ids)>;

  ItemsLoader OKPD2Loader = [](const std::vector<std::uint16_t>&) {
    return base::Result<elements::ClassifierItems>(elements::ClassifierItems{});
  };
  ItemsLoader OKVED2Loader = [](const std::vector<std::uint16_t>&) {
    return base::Result<elements::ClassifierItems>(elements::ClassifierItems{});
  };
  std::function<base::Result<elements::OKEI>(std::uint64_t unit)> OKEIFormParserLoader = [](std::uint64_t) {
    return base::Result<elements::OKEI>(elements::OKEI{});
  };
  // An item of the organisation's nomenclature; an item of another organisation is not
  // the caller's to read.
  std::function<base::Result<elements::Nomenclature>(std::uint64_t organization, std::uint64_t item)>
      NomenclatureLoader =
          [](std::uint64_t, std::uint64_t) { return base::Result<elements::Nomenclature>(elements::Nomenclature{}); };
  std::function<base::Result<elements::SpecLotItems>(std::uint64_t id)> SpecLotItemFormParserLoader =
      [](std::uint64_t id) { return base::Result<elements::SpecLotItems>(elements::SpecLotItems{id}); };
  std::function<base::Result<elements::SpecProposalItems>(std::uint64_t id)> SpecProposalItemFormParserLoader =
      [](std::uint64_t id) { return base::Result<elements::SpecProposalItems>(elements::SpecProposalItems{id}); };
};

// What a parser reads: the element's input name and value, the request's values, the
// hooks and the organisation the form is built for.
struct Input {
  std::string_view hash_name;
  const elements::Value& last;
  const lib::vezede::Form& request;
  const Hooks& hooks;
  std::uint64_t organization = 0;
};

// The new value, kept by the element even when status is an error.
struct Parsed {
  elements::Value value;
  base::Result<> status;
};

using Parser = Parsed (*)(const Input&);

Parsed String(const Input& in);
Parsed Checkbox(const Input& in);
Parsed Uint64(const Input& in);
Parsed Float64(const Input& in);
Parsed Date(const Input& in);
Parsed Datetime(const Input& in);
Parsed ContractDateSignPlan(const Input& in);
Parsed ProcedureInitialPrice(const Input& in);
Parsed ContractPrice(const Input& in);
Parsed ContractAdvanceAbsolute(const Input& in);
Parsed ParticipantOfferPrice(const Input& in);
Parsed SimpleSelect(const Input& in);
Parsed MultipleSelect(const Input& in);
Parsed OKPD2(const Input& in);
Parsed OKVED2(const Input& in);
Parsed OKEI(const Input& in);
Parsed Nomenclature(const Input& in);
Parsed SpecLotItem(const Input& in);
Parsed SpecProposalItem(const Input& in);
Parsed RefProcedureMethod(const Input& in);

// Decimal digits only, at most 2^bits - 1.
base::Result<std::uint64_t> ReadUnsigned(std::string_view text, int bits);
// Optional sign, digits with an optional point, optional exponent; no comma, no words.
base::Result<double> ReadFloat(std::string_view text);
// "02.01.2006" and "02.01.2006 15:04" (the hour may have one digit), in UTC.
base::Result<elements::DateTime> ReadDate(std::string_view text);
base::Result<elements::DateTime> ReadDatetime(std::string_view text);

}  // namespace lib::form::form_parser
