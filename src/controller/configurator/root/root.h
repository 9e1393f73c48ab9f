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
  bool built = false;
};

// The eighteen packages in the order they are mounted.
std::span<const Package> Packages();

// What packages that wait for services not built yet are handed.
struct Mounts {
  std::shared_ptr<const counteragents::Exchange> exchange;  // null: the 1C exchange answers unavailable
  contracts::Integration integration;                       // unset: page 6 answers unavailable
  integration::Handles schemas;                             // unset: the schema pages answer unavailable
  tasks::ListTemplates task_templates;                      // unset: the task-template list answers unavailable
  std::shared_ptr<const subdivisions::Catalogs> catalogs;   // null: the catalog refresh answers unavailable
  users::WorkGroups user_handover;                          // unset: the hand-over forms answer an error
};

// GET "/configurator/" first, then the rows of each built package in order; the packages not
// built yet are written to the log once.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, Mounts mounts = {});

// The three small pages, each a package of the table.
std::vector<diverere::Route> Approval(const middleware::deps::Deps& deps);
std::vector<diverere::Route> Calendar(const middleware::deps::Deps& deps);
std::vector<diverere::Route> Gpz(const middleware::deps::Deps& deps);

}  // namespace controller::configurator::root
