// The configurator's root: its front page, the approval and plan placeholders, the year
// calendar, and the mounting of every configurator page package in its fixed order.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "controller/configurator/contracts/contracts.h"
#include "controller/configurator/counteragents/exchange.h"
#include "controller/configurator/integration/integration.h"
#include "controller/configurator/subdivisions/catalogs.h"
#include "controller/configurator/tasks/tasks.h"
#include "controller/configurator/users/users.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::root {

inline constexpr std::string_view kCalendarRight = "configurator/calendar";
inline constexpr std::string_view kPlanRight = "configurator/procedure";
inline constexpr std::string_view kNotYet = "Not yet implemented!";

// One configurator package in mounting order, with the prefix of the pages it serves.
struct Package {
  std::string_view name;
  std::string_view prefix;
};

// The eighteen packages in the order they are mounted.
std::span<const Package> Packages();

// What the packages that reach the integration service, the work groups and the task engine
// are handed; each is required.
struct Mounts {
  std::shared_ptr<const counteragents::Exchange> exchange;  // the register's 1C exchange
  contracts::Integration integration;                       // the contract type's mapping page
  integration::Handles schemas;                             // the schema pages
  tasks::ListTemplates task_templates;                      // the task-template list
  std::shared_ptr<const subdivisions::Catalogs> catalogs;   // the unit page's catalog refresh
  users::WorkGroups user_handover;                          // the users' hand-over forms
};

// GET "/configurator/" first, then the rows of each package in order.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, Mounts mounts);

// The three small pages, each a package of the table.
std::vector<diverere::Route> Approval(const middleware::deps::Deps& deps);
std::vector<diverere::Route> Calendar(const middleware::deps::Deps& deps);
std::vector<diverere::Route> Gpz(const middleware::deps::Deps& deps);

}  // namespace controller::configurator::root
