// The demo configuration a newcomer asks for ("tolm demo"): staff users with generated
// passwords, their rights and document roles, a demand group and a demand type with its
// numbering and rights, a procedure type for plan positions and procedures (criteria scored by
// the commission, proposals ranked by price), a contract type with its rights and a document
// container type with a DOCX template, a commission with members, a plan, library fields for
// the registries, approval routes for demands, plan positions, procedures and contracts, and the
// users' subscriptions to the seed's approval task templates (the decision mail). Everything
// goes through the system's services; the plan and the ranking rules, which no service keeps,
// go into their tables (the plan where the outside back end's stand-in keeps plans). Made once
// per organisation: a second run says so and changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/db/db.h"

namespace server::demo {

struct Options {
  // The configuration's "general" section: the id scrambler's key, the field library's salt,
  // the stored files' link secret and admitted media types.
  std::map<std::string, std::string> general;
  std::string templates;                    // the TEMPLATE folder, with a closing "/"
  std::string storage_dir;                  // STORAGE_DIR
  std::string docx_file;                    // the container type's DOCX template
  std::string mail_domain = "example.org";  // the users' addresses: <login>@<domain>
};

// A staff user made by the demo; the password is shown once and kept nowhere.
struct Account {
  std::string duty;  // what he does in the demo
  std::string login;
  std::string password;
  std::uint64_t user_id = 0;
};

struct Report {
  bool applied = false;  // false: the organisation had the demo already, nothing changed
  std::uint64_t organization_id = 0;
  std::vector<Account> accounts;  // empty when nothing was applied
  std::uint64_t demand_type_id = 0;
  std::uint64_t demand_group_id = 0;
  std::uint64_t procedure_type_id = 0;
  std::uint64_t contract_type_id = 0;
  std::uint64_t container_type_id = 0;
  std::uint64_t commission_id = 0;
  std::uint64_t plan_id = 0;
  std::map<std::string, std::uint32_t> routes;  // document kind to its route
};

// On the first organisation of the installation (seeded before). A run that stopped half-way
// is reported, never repeated over what it made.
base::Result<Report> Run(db::Pool& pool, const Options& options);

// tolm demo: Run with the configuration and environment of the process; prints the users and
// their passwords once.
int Command();

}  // namespace server::demo
