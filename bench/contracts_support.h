// The contracts of a large organisation that the contract benchmarks work on.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/db/db.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::contracts_support {

inline constexpr int kContracts = 100'000;
inline constexpr int kOfSecondType = 10'000;  // the last ones, of the type whose forms are re-applied

// A type meta: the rights of the role in two states and a card form of 40 fields.
inline std::string TypeMeta(std::uint64_t role_id) {
  const std::string role = std::to_string(role_id);
  std::string form;
  for (int i = 0; i < 40; ++i)
    form += (i ? "," : "") + std::string("\"field_") + std::to_string(i) + R"(": {"o": )" + std::to_string(i) +
            R"(, "v": ["state_initial", "state_contract_not_actual"], "a": ["state_initial"], "i": )" +
            std::to_string(i + 1) + "}";
  return R"({"f": {)" + form + R"(}, "r": {"state_initial": [")" + role + R"(.contract_view", ")" + role +
         R"(.contract_edit"], "state_contract_not_actual": [")" + role + R"(.contract_view"]}})";
}

// Two types of the organisation and 100,000 contracts with metas of about 30 KB (the last
// 10,000 of the second type), each with 5 payment and 5 shipment stages and 10 closing
// documents; the user holds the role, and the contracts grant him editing and reading.
inline void Fill(db::Pool& pool, std::uint64_t organization, std::uint64_t user, std::uint64_t role) {
  std::cerr << "writing " << kContracts << " contracts with their stages and closing documents...\n";
  Exec(pool, "INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, $3::bigint[])",
       db::Args(user, organization, "{" + std::to_string(role) + "}"));
  for (const char* name : {"Поставка", "Услуги"})
    Exec(pool,
         "INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info)"
         " VALUES ($1, $2, $3::jsonb)",
         db::Args(name, organization, TypeMeta(role)));
  // About 30 KB of form values per contract, its number among them.
  Exec(pool,
       "INSERT INTO contracts.contracts (template_id, organization_id, user_id, meta_info, current_rights)"
       " SELECT CASE WHEN n > $3 THEN (SELECT max(template_id) FROM configurator.contract_templates"
       "   WHERE organization_id = $1) ELSE (SELECT min(template_id) FROM configurator.contract_templates"
       "   WHERE organization_id = $1) END, $1, $2::bigint,"
       " jsonb_build_object('cs', jsonb_build_object('ID', 1, 'Title', 'Проект', 'Alias', 'state_initial'),"
       "   'f', (SELECT meta_info -> 'f' FROM configurator.contract_templates WHERE organization_id = $1 LIMIT 1),"
       "   'form_values', jsonb_build_object('contract_number', jsonb_build_object('v', 'К-' || n || '/2026 поставка'),"
       "     'contract_object', jsonb_build_object('v', 'Бумага'),"
       "     'notes', jsonb_build_object('v', repeat('Условия поставки и оплаты. ', 530)))),"
       " jsonb_build_object($2::bigint::text, jsonb_build_array('contract_edit', 'contract_view'))"
       " FROM generate_series(1, $4::int) n",
       db::Args(organization, user, kContracts - kOfSecondType, kContracts));
  Exec(pool,
       "INSERT INTO contracts.contract_rights (item_id, user_id, rights) SELECT contracts_id, $2,"
       " '{contract_edit,contract_view}' FROM contracts.contracts WHERE organization_id = $1",
       db::Args(organization, user));
  for (const char* table : {"payments", "shipments"})
    Exec(pool,
         std::string("INSERT INTO contracts.") + table +
             " (contracts_id, ord, \"number\", meta_info) SELECT C.contracts_id, s, s::text,"
             " jsonb_build_object('form_values', jsonb_build_object('step_number', jsonb_build_object('v', s)))"
             " FROM contracts.contracts C, generate_series(1, 5) s WHERE C.organization_id = $1",
         db::Args(organization));
  // Ten documents a contract, each bound to one of its payment stages, two a stage.
  Exec(pool,
       "INSERT INTO contracts.cl_docs (contracts_id, ord, \"number\", meta_info) SELECT C.contracts_id, d, 'А-' || d,"
       " '{\"form_values\": {}}' FROM contracts.contracts C, generate_series(1, 10) d WHERE C.organization_id = $1",
       db::Args(organization));
  Exec(pool,
       "INSERT INTO contracts.cl_docs_references (cl_docs_id, contracts_id) SELECT D.id, D.contracts_id"
       " FROM contracts.cl_docs D JOIN contracts.contracts C USING (contracts_id) WHERE C.organization_id = $1",
       db::Args(organization));
  Exec(pool,
       "INSERT INTO contracts.cl_docs_references_payments (cl_docs_id, payments_id) SELECT D.id, P.id"
       " FROM contracts.cl_docs D JOIN contracts.contracts C USING (contracts_id)"
       " JOIN contracts.payments P ON P.contracts_id = D.contracts_id AND P.ord = (D.ord + 1) / 2"
       " WHERE C.organization_id = $1",
       db::Args(organization));
  Exec(pool,
       "INSERT INTO contracts.cl_docs_counts (contracts_id, object, object_id, counter_value)"
       " SELECT P.contracts_id, 'payments', P.id, 2 FROM contracts.payments P JOIN contracts.contracts C"
       " USING (contracts_id) WHERE C.organization_id = $1",
       db::Args(organization));
  for (const char* table : {"contracts", "contract_rights", "payments", "shipments", "cl_docs", "cl_docs_references",
                            "cl_docs_references_payments", "cl_docs_counts", "registry"})
    Exec(pool, std::string("VACUUM ANALYZE contracts.") + table);
}

// A new organisation signing in with app_key, whose one user holds the contract routes and
// role and sees the contracts of Fill.
inline Holder FillOrganisation(db::Pool& p, std::string_view app_key, const RoleHolder& who, std::string_view password,
                               std::uint64_t role) {
  Holder h = NewHolder(p, app_key, who, password);
  Fill(p, h.org, h.user, role);
  return h;
}

}  // namespace bench::contracts_support
