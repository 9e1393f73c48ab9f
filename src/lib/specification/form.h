// The line forms of the five owners' specifications, and the mappings that copy a parsed form
// back into a line. The service builds the same forms for the labels of its change log.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/auth/user.h"
#include "lib/form/form.h"
#include "lib/specification/specification.h"
#include "platform/base/error.h"

namespace lib::specification {

using FormHooks = std::shared_ptr<const lib::form::Hooks>;

// The title every line form has.
inline constexpr std::string_view kFormTitle = "multiform-template";

// The plain line form (lot lines; the service's change rows of plain saves and deletions).
lib::form::Form Form(const Specification& line, const lib::auth::User& user, FormHooks hooks = nullptr);
// A demand line: the comment is the subject of the purchase; classifiers are optional.
lib::form::Form FormDemand(const Specification& line, const lib::auth::User& user, FormHooks hooks = nullptr);
// A plan-position line: once demands passed quantity into it, its nomenclature and unit are
// fixed and its quantity may not fall below what they passed.
lib::form::Form FormGPZ(const SpecificationWithConsolidation& line, const lib::auth::User& user,
                        FormHooks hooks = nullptr);
// A proposal line answering a line of the lot (second: the proposal or procedure id the page
// passes on to the line choice). Elements stay in the order they are added.
lib::form::Form FormProposal(const SpecificationWithDistribution& line, const lib::auth::User& user,
                             std::uint64_t lot_id, std::uint64_t second_id, FormHooks hooks = nullptr);
// A contract line; without a proposal (id 0) it has no choice of the proposal line.
lib::form::Form FormContract(const SpecificationWithDistribution& line, const lib::auth::User& user,
                             std::uint64_t proposal_id, std::uint64_t procedure_id, std::uint64_t contract_id,
                             FormHooks hooks = nullptr);

// Fill the line from the form's elements. A number the line cannot hold exactly (more than 15
// significant digits or six decimals) is refused with kInvalid and the line is left unchanged.
base::Result<> MapForm(const lib::form::Form& form, Specification& line);
base::Result<> MapProposalForm(const lib::form::Form& form, SpecificationWithDistribution& line);
base::Result<> MapContractForm(const lib::form::Form& form, SpecificationWithDistribution& line);

// The minimum check of a quantity, exact in decimals: "Значение не должно быть меньше %f" with
// the bound in six decimals.
std::shared_ptr<const lib::form::validator::Validator> MinQuantity(const helper::Decimal& bound);

}  // namespace lib::specification
