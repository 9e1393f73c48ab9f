/*
 * Builds two portal messages by going through a schema node's fields and filling each from a form
 * value, an object's own id or a formatter. MapContract sets up callbacks and hands them to
 * mapping::WalkRecord, while MapContractClDoc loops over the fields itself and uses no stored
 * mapping. Both format with a copy of the caller's context that carries the contract's
 * organisation. A problem with a single value is appended to errors and building goes on; a
 * contract type mapping that cannot be read or parsed stops MapContract with error set and the
 * message empty.
 */
#include "components/integration/eis/contract.h"

#include <utility>

#include "components/integration/formatter/parties.h"
#include "components/integration/formatter/spec_items.h"
#include "platform/logger/log.h"

namespace components::integration::eis {

namespace {

using formatter::Any;
using formatter::FormValue;

// An absent alias gives an empty FormValue, not a failure, so a missing value is judged later, by
// the accept rule or by a formatter.
FormValue Of(const lib::procedure::EntityValues& values, std::string_view alias) {
  auto it = values.find(alias);
  return it == values.end() ? FormValue{} : FormValue::From(it->second);
}

// Source word and form-field alias; nullopt unless the alias splits into exactly two parts.
std::optional<std::pair<std::string_view, std::string_view>> Split(std::string_view alias) {
  // "contract.price" gives {"contract", "price"}; "price" and "a.b.c" give nullopt. Both parts are
  // views into alias, so its text must outlive them.
  const auto dot = alias.find('.');
  if (dot == std::string_view::npos || alias.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{alias.substr(0, dot), alias.substr(dot + 1)};
}

// The customer block of the organisation's head unit, whose id is the organisation's.
Any Customer(std::string_view field, const formatter::Context& ctx, PlanErrors& errors) {
  // A failed block is noted under the field's name, and the value the formatter left is still
  // returned, so the field keeps its place in the message.
  auto block = formatter::fmtInfoToCustomer.Format(FormValue::Of(Any::Uint(ctx.organization_id)), ctx);
  if (block.error) errors.Append(std::string(field), block.error->Text());
  return std::move(block.value);
}

formatter::Context OfOrganisation(const formatter::Context& ctx, std::uint64_t organization_id) {
  formatter::Context out = ctx;
  out.organization_id = organization_id;
  return out;
}

}  // namespace

Mapped MapContract(const Schema& s, const lib::contract::Contract& contract, const lib::procedure::Lot& lot,
                   const lib::auth::User& user, const Sources& src) {
  Mapped out;
  auto text = mapping::ContractTypeMapping(src.pool, contract.OrganizationId, contract.TemplateId, "im");
  if (!text) {
    out.error = text.error();
    return out;
  }
  // Stays empty when the procedure cannot be read. That is a recorded problem, not a stop:
  // "procedure." aliases then take their values from the lot.
  lib::procedure::EntityValues procedure;
  // Calling an empty std::function would throw, so a reader that was not supplied is handled
  // first.
  if (!src.procedure) {
    out.errors.Append("Ошибка при получении данных связанной процедуры", "the procedure service is not served");
  } else if (auto read = src.procedure(lot.ProcId, user.UserID); read) {
    procedure = std::move(*read);
  } else {
    out.errors.Append("Ошибка при получении данных связанной процедуры", read.error().Text());
  }
  auto map = mapping::ParseMapping(*text);
  if (!map) {
    out.error = map.error();
    return out;
  }

  const formatter::Context ctx = OfOrganisation(src.ctx, contract.OrganizationId);
  const auto& values = contract.MetaInfo.FormValues;
  const FormValue counteragent = Of(values, "counteragent");
  // The callbacks below capture locals by reference, so w must not be used after this call
  // returns.
  mapping::Walk w{.schema = s, .mapping = *map, .ctx = ctx};
  w.source = [&](const mapping::Entry& e) -> std::optional<FormValue> {
    auto parts = Split(e.Alias);
    if (!parts) return std::nullopt;
    if (parts->first == "contract") return Of(values, parts->second);
    if (parts->first == "procedure") {
      // Presence decides, not content: a field the procedure holds but left blank hides the lot's
      // value of the same alias.
      if (procedure.contains(parts->second)) return Of(procedure, parts->second);
      return Of(lot.Values, parts->second);
    }
    // nullopt means the source word is unknown here; a known source without a value gives an empty
    // FormValue instead.
    return std::nullopt;
  };
  w.accept = [](const mapping::Entry& e, const mapping::SchemaItem& item, const Any& v, PlanErrors& errors) {
    const bool empty = formatter::DefaultText(v).empty();
    // A required empty value is reported and still accepted; an optional empty one is refused
    // without a problem; a non-empty one is accepted.
    if (item.Required && empty)
      errors.Append(e.Label, e.Alias.starts_with("procedure.") ? "Поле процедуры/лота не должно быть пустым"
                                                               : "Поле не должно быть пустым");
    return item.Required || !empty;
  };
  w.log = [](std::string_view t) { logger::Stdout(t); };
  // Fields whose value comes from the contract, the lot or a formatter and not from a mapping
  // entry; nullopt for any other field.
  w.fixed = [&](std::string_view field, const mapping::SchemaItem&, PlanErrors& errors) -> std::optional<Any> {
    if (field == "Id") return Any::Uint(contract.ContractId);
    if (field == "TolmNumber") {
      // A number that is missing or no text goes as "": NotEmpty reports it where required.
      const FormValue n = Of(values, "contract_number");
      return Any::Text(n.Value.IsText() ? n.Value.AsText() : std::string());
    }
    if (field == "ProcedureId") return Any::Uint(contract.MetaInfo.ProcedureId);
    if (field == "LotId") return Any::Uint(lot.ID);
    if (field == "Placer" || field == "Customer") return Customer(field, ctx, errors);
    if (field == "Items") {
      auto items = formatter::SpecContractItems(contract.ContractId, "contract", s, user, ctx);
      if (items.error) errors.Append("Спецификация договора", items.error->Text());
      return Any::Of(std::move(items.value));
    }
    if (field == "NonResidentInfo") return formatter::fmtCounteragentToNonResident.Format(counteragent, ctx).value;
    // Kept as the row is written: a type name, which no schema field carries.
    if (field == "[]request.ContractSupplierInfo")
      return Any::Of(formatter::List{formatter::fmtCounteragentToNonResident.Format(counteragent, ctx).value});
    return std::nullopt;
  };
  out.message = mapping::WalkRecord(w, kContractNode, out.errors);
  return out;
}

Mapped MapContractClDoc(const Schema& s, const lib::contract::Contract& contract, lib::contract::ClDocs doc,
                        const lib::auth::User& user, const Sources& src) {
  Mapped out;
  const formatter::Context ctx = OfOrganisation(src.ctx, contract.OrganizationId);
  const auto* fields = formatter::SchemaFields(s, kClDocNode);
  // A schema without this node yields an empty message and no problem.
  if (fields == nullptr) return out;
  const auto& values = doc.MetaInfo.FormValues;
  // The schema decides what is sent: a branch runs only for a field it lists, and a listed field
  // without a branch stays out of the message.
  for (const auto& [field, item] : *fields) {
    if (field == "Id") {
      out.message.insert_or_assign(field, Any::Uint(doc.ID));
    } else if (field == "ContractId") {
      out.message.insert_or_assign(field, Any::Uint(contract.ContractId));
    } else if (field == "Completed") {
      out.message.insert_or_assign(field, Any::Flag(doc.Final));
    } else if (field == "Placer" || field == "Customer") {
      out.message.insert_or_assign(field, Customer(field, ctx, out.errors));
    } else if (field == "Positions") {
      Record payment;
      // Each row is the message member, then the form alias it is read from and the type name it
      // is converted to.
      static constexpr std::pair<std::string_view, std::pair<std::string_view, std::string_view>> kMembers[] = {
          {"PaymentDate", {kPaymentDateAlias, "request.JsonDate"}},
          {"Price", {kPaymentPriceAlias, "float64"}},
          {"Currency", {kPaymentCurrencyAlias, "string"}},
          {"Prepaid", {kPaymentPrepaidAlias, "bool"}}};
      for (const auto& [member, source] : kMembers) {
        auto v = formatter::Value(Of(values, source.first), source.second, s, ctx);
        if (!v) {
          out.errors.Append("Positions", v.error().Text());
          // A member that cannot be converted is kept with an empty value, so the payment record
          // has the same keys whatever fails, and the remaining members are still read.
          payment.insert_or_assign(std::string(member), Any());
          continue;
        }
        payment.insert_or_assign(std::string(member), std::move(*v));
      }
      auto docs = formatter::SpecClDocItems(contract.ContractId, "contract", user, values, ctx);
      if (docs.error) out.errors.Append("Positions", docs.error->Text());
      payment.insert_or_assign("Docs", Any::Of(std::move(docs.value)));
      // Positions is a list holding exactly one payment record, with the four members above and
      // Docs.
      out.message.insert_or_assign(field, Any::Of(formatter::List{Any::Of(std::move(payment))}));
    }
  }
  return out;
}

}  // namespace components::integration::eis
