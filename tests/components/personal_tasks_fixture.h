// Tasks on the real tables: rows put in directly where their times matter, an engine on the
// suite's pool, and templates loaded the way installations load them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "components/event_lib/event_lib.h"
#include "components/personal_tasks/tasks2/import.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/workgroup/workgroup.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace personal_tasks_fixture {

namespace tasks2 = components::personal_tasks::tasks2;

// A task row; times are intervals from now ("-1 day"), due "" for none.
struct TaskRow {
  // The defaults give an open task on document demand 1, its own parent, with an empty matrix, so
  // nobody can view it until rights is filled.
  std::uint64_t org = 0;
  std::uint64_t user_id = 0;
  std::string object = "demand";
  std::uint64_t object_id = 1;
  std::string parent_object = "demand";
  std::uint64_t parent_object_id = 1;
  std::uint64_t task_type = 1;
  std::string state = "new";
  // Text in the database's form: rights maps user ids to label arrays, assignees is an array
  // literal such as "{42,44}".
  std::string rights = "{}";
  std::string assignees = "{}";
  std::string meta = "{}";
  std::string created = "0";
  std::string updated = "0";
  std::string due;
};

class TasksSuite : public testsupport::PgSuite {
 protected:
  // The store and the engine share one pool. A failed construction is recorded with EXPECT and
  // answered with nullptr, because ASSERT cannot be used in a function that returns a value.
  static std::shared_ptr<const tasks2::Engine> NewEngine(std::map<std::string, std::string> general = {}) {
    auto store = std::make_shared<const components::workgroup::Store>(
        components::workgroup::Store::Handles{.pool = Pool(), .firer = std::nullopt, .log = std::nullopt});
    auto engine = tasks2::Engine::New({.pool = Pool(), .work_groups = store, .general = std::move(general)});
    EXPECT_TRUE(engine.has_value());
    return engine ? *engine : nullptr;
  }

  static std::uint64_t Id(const std::string& sql, const db::Params& params = {}) {
    const std::string v = Value(sql, params);
    EXPECT_NE(v, "<none>") << sql;
    return v == "<none>" ? 0 : std::stoull(v);
  }

  static std::uint64_t Insert(const TaskRow& r) {
    // The placeholders follow the column list, so a new column must keep both in step with
    // db::Args. The intervals are added to now() in the database, and an empty due becomes NULL.
    return Id(
        "INSERT INTO personal_tasks.tasks (organization_id, user_id, object, object_id, parent_object,"
        " parent_object_id, task_type, current_task_state, rights, assignees, meta_info, date_created, date_updated,"
        " due_date) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::jsonb, $10::bigint[], $11::jsonb,"
        " now() + $12::interval, now() + $13::interval, CASE WHEN $14 = '' THEN NULL ELSE now() + $14::interval END)"
        " RETURNING id",
        db::Args(r.org, r.user_id, r.object, r.object_id, r.parent_object, r.parent_object_id, r.task_type, r.state,
                 r.rights, r.assignees, r.meta, r.created, r.updated, r.due));
  }

  static lib::auth::User User(std::uint64_t id, std::uint64_t org, bool admin = false) {
    lib::auth::User u;
    u.UserID = id;
    u.OrganizationID = org;
    u.IsAdmin = admin;
    return u;
  }

  // The view entry of the users given.
  static std::string Viewers(std::initializer_list<std::uint64_t> users) {
    // For {1, 2} this gives {"1": ["right_view"],"2": ["right_view"]}; a length above 1 means an
    // entry is already there and a comma is due. No users give {}.
    std::string out = "{";
    for (auto u : users)
      out += (out.size() > 1 ? "," : "") + std::string("\"") + std::to_string(u) + "\": [\"right_view\"]";
    return out + "}";
  }

  static base::Result<std::size_t> Import(std::uint64_t org, const std::string& json) {
    // Built on the first call and shared by later ones. A template naming a condition outside this
    // catalogue is refused.
    static const components::event_lib::Conditions catalogue;
    return tasks2::ImportTemplates(Pool(), org, json, catalogue);
  }
};

}  // namespace personal_tasks_fixture
