#include "controller/configurator/root/root.h"

#include <charconv>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "controller/classifiers/options/options.h"
#include "controller/configurator/classifiers/currency/currency.h"
#include "controller/configurator/classifiers/nomenclature/nomenclature.h"
#include "controller/configurator/commission/commission.h"
#include "controller/configurator/counteragents/counteragents.h"
#include "controller/configurator/demands/demands.h"
#include "controller/configurator/deploy/deploy.h"
#include "controller/configurator/elements/elements.h"
#include "controller/configurator/form_groups/form_groups.h"
#include "controller/configurator/procedure/procedure.h"
#include "controller/configurator/rights/rights.h"
#include "controller/configurator/specialroles/specialroles.h"
#include "controller/configurator/subdivisions/subdivisions.h"
#include "controller/configurator/user_classifiers/user_classifiers.h"
#include "controller/configurator/users/users.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "services/calendar/client.h"

namespace controller::configurator::root {

namespace {

namespace render = middleware::render;
using diverere::Methods;

// One entry of the approval placeholder.
struct Item {
  std::uint64_t ID = 0;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Item;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name));
  }
};

const std::vector<Item>& Items() {
  static const std::vector<Item> items{{1, "1"}, {2, "2"}, {3, "3"}};
  return items;
}

constexpr std::int64_t kFirstYear = 2014;
// Years past this cannot be written as dates.
constexpr std::int64_t kLastYear = 9999;

// The calendar as the page draws it: each day a date text and its number, a blank cell none.
struct Day {
  std::string Date;  // "02.01.2006"; empty for a blank cell
  std::int64_t Number = 0;
  bool IsHoliday = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Day;
    return record::Describe(TOLM_FIELD(Date), TOLM_FIELD(Number), TOLM_FIELD(IsHoliday));
  }
};

struct Week {
  std::int64_t Number = 0;
  std::vector<Day> Dates;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Week;
    return record::Describe(TOLM_FIELD(Number), TOLM_FIELD(Dates));
  }
};

struct Month {
  std::string Name;
  std::vector<Week> Dates;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Month;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Dates));
  }
};

std::int64_t CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<std::int64_t>(local.tm_year) + 1900;
}

// "y" as an unsigned decimal number; the current year when it is absent or not one.
std::int64_t ChosenYear(std::string_view y, std::int64_t current) {
  std::uint64_t year = 0;
  const auto [end, ec] = std::from_chars(y.data(), y.data() + y.size(), year);
  if (y.empty() || ec != std::errc() || end != y.data() + y.size() || year > kLastYear) return current;
  return static_cast<std::int64_t>(year);
}

std::vector<Month> Shown(const std::vector<services::calendar::Month>& months) {
  std::vector<Month> out;
  out.reserve(months.size());
  for (const auto& m : months) {
    Month month{.Name = m.Name, .Dates = {}};
    for (const auto& w : m.Dates) {
      Week week{.Number = w.Number, .Dates = {}};
      for (const auto& cell : w.Dates) {
        Day day;
        if (!cell.Date.IsZero()) {
          day.Date = cell.Date.Format("02.01.2006");
          day.Number = std::stoll(day.Date.substr(0, 2));
          day.IsHoliday = cell.IsHoliday;
        }
        week.Dates.push_back(std::move(day));
      }
      month.Dates.push_back(std::move(week));
    }
    out.push_back(std::move(month));
  }
  return out;
}

void Front(diverere::Context& c, const lib::auth::User&) { render::HTML(c, "configurator/index.html"); }

}  // namespace

std::span<const Package> Packages() {
  static constexpr Package kPackages[] = {
      {"approval", "/configurator/approval/"},
      {"calendar", "/configurator/calendar/"},
      {"classifiers", "/configurator/classifiers/"},
      {"commission", "/configurator/commission/"},
      {"elements", "/configurator/elements/"},
      {"gpz", "/configurator/gpz/"},
      {"procedure", "/configurator/procedure/"},
      {"specialroles", "/configurator/specialroles/"},
      {"users", "/configurator/users/"},
      {"rights", "/configurator/rights/"},
      {"subdivisions", "/configurator/subdivisions/"},
      {"counteragents", "/configurator/counteragents/"},
      {"contracts", "/configurator/contracts/"},
      {"integration", "/configurator/integration/"},
      {"formgroups", "/configurator/elements/formgroups/"},
      {"deploy", "/configurator/deploy/"},
      {"demands", "/configurator/demands/"},
      {"tasks", "/configurator/tasks/"},
  };
  return kPackages;
}

std::vector<diverere::Route> Approval(const middleware::deps::Deps&) {
  return {middleware::authentication::Page(
      Methods::kGet, "/configurator/approval/", "", [](diverere::Context& c, const lib::auth::User&) {
        render::HTML(c, "configurator/approval/index.html", {{"items", tmpl::Value::From(Items())}});
      })};
}

std::vector<diverere::Route> Calendar(const middleware::deps::Deps& deps) {
  auto calendar = deps.clients.calendar;
  return {middleware::authentication::Page(Methods::kGet, "/configurator/calendar/", std::string(kCalendarRight),
                                           [calendar](diverere::Context& c, const lib::auth::User&) {
                                             const std::int64_t current = CurrentYear();
                                             std::vector<std::int64_t> years;
                                             for (std::int64_t y = kFirstYear; y <= current + 1; ++y)
                                               years.push_back(y);
                                             const std::int64_t selected = ChosenYear(c.Request.Get("y"), current);
                                             if (!calendar)
                                               return render::Error(c, base::Error(base::Code::kUnavailable,
                                                                                   "calendar client is not set"));
                                             auto months = calendar->BuildYearCalendar(selected);
                                             if (!months) return render::Error(c, months.error());
                                             render::HTML(c, "configurator/calendar/index.html",
                                                          {{"years", tmpl::Value::From(std::move(years))},
                                                           {"selectedYear", tmpl::Value(selected)},
                                                           {"yearCalendar", tmpl::Value::From(Shown(*months))}});
                                           })};
}

std::vector<diverere::Route> Gpz(const middleware::deps::Deps&) {
  return {middleware::authentication::Page(
      Methods::kGet, "/configurator/gpz/", std::string(kPlanRight), [](diverere::Context& c, const lib::auth::User&) {
        c.WriteHeader(501);
        render::HTML(c, "errors/500.html",
                     {{"error", tmpl::Value(std::string(kNotYet))}, {"status", tmpl::Value(501)}});
      })};
}

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, Mounts mounts) {
  namespace cfg = controller::configurator;
  // Both are pointers only to be shared; a page package never runs without them.
  if (!mounts.exchange || !mounts.catalogs)
    logger::Fatal("configurator: the 1C exchange and the catalogs are required");
  std::vector<diverere::Route> rows{middleware::authentication::Page(Methods::kGet, "/configurator/", "", Front)};
  auto add = [&rows](std::vector<diverere::Route> more) {
    for (auto& r : more) rows.push_back(std::move(r));
  };
  add(Approval(deps));
  add(Calendar(deps));
  add(cfg::user_classifiers::Routes(deps));
  add(cfg::classifiers::currency::Routes(deps));
  add(cfg::classifiers::nomenclature::Routes(deps));
  add(controller::classifiers::options::Routes(deps));
  add(cfg::commission::Routes(deps));
  add(cfg::elements::Routes(deps));
  add(Gpz(deps));
  add(cfg::procedure::Routes(deps));
  add(cfg::specialroles::Routes(deps));
  add(cfg::users::Routes(deps, std::move(mounts.user_handover)));
  add(cfg::rights::Routes(deps));
  add(cfg::subdivisions::Routes(deps, std::move(mounts.catalogs)));
  add(cfg::counteragents::Routes(deps, std::move(mounts.exchange)));
  add(cfg::contracts::Routes(deps, std::move(mounts.integration)));
  add(cfg::integration::Routes(deps, std::move(mounts.schemas)));
  add(cfg::form_groups::Routes(deps));
  add(cfg::deploy::Routes(deps));
  add(cfg::demands::Route(deps));
  add(cfg::tasks::Routes(deps, std::move(mounts.task_templates)));
  return rows;
}

}  // namespace controller::configurator::root
