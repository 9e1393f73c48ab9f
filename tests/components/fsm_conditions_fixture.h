// The guard tests' base: a scratch database with the tables the guards read (from
// tests/fixtures/fsm_conditions.sql), one-line row makers, and stand-ins for the handles whose
// subsystems come later (document clients, references, container readers).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "components/fsm_conditions/conditions.h"
#include "lib/auth/user.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace testsupport {

namespace fsm = components::fsm_conditions;

// Reads the script from the source tree, or from the current directory when the variable is unset.
// A file that cannot be opened gives an empty string, which SetUp reports as a failure.
inline std::string GuardFixtureSql() {
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/tests/fixtures/fsm_conditions.sql");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One guard run: the condition, its context and the reason it gives ("" when it holds).
struct ConditionCase {
  const char* name;
  fsm::ConditionFn fn;
  // Carries a pointer to the suite's user, so a case must not outlive the test that made it.
  fsm::Context ctx;
  std::string reason;
};

// Static row makers insert a document and return its id, Ctx turns a kind and an id into a
// context, and Run calls the guard with handles built for that call. Check does this for a table
// of cases.
class GuardSuite : public PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure or a skip in the base SetUp merely returns from that function, so it has to
    // be asked for here before the database is used.
    if (HasFatalFailure() || IsSkipped()) return;
    // Being static, the name outlives the test object, which gtest builds anew for each test. The
    // script therefore runs once per database, and rows of earlier tests remain.
    static std::string loaded;
    if (loaded != Database().Name()) {
      const std::string sql = GuardFixtureSql();
      ASSERT_FALSE(sql.empty()) << "tests/fixtures/fsm_conditions.sql not found";
      auto conn = Pool().Acquire();
      ASSERT_TRUE(conn) << conn.error().Text();
      auto done = conn->Script(sql);
      ASSERT_TRUE(done) << done.error().Text();
      // Set after the script has succeeded, so a failed load is tried again by the next test.
      loaded = Database().Name();
    }
    user_.UserID = 7;
    user_.OrganizationID = 70;
  }

  // The handles with the suite's pool and the stand-ins below.
  std::shared_ptr<const fsm::Deps> Handles() {
    // The lambda captures this copy by value, so the handles stay usable without the suite, and
    // later changes to containers_ reach just the handles built after them.
    auto containers = containers_;
    auto deps = std::make_shared<fsm::Deps>(fsm::Deps{.pool = Pool()});
    deps->get_container = [containers](std::uint64_t id, const lib::auth::User*) -> base::Result<fsm::Container> {
      auto it = containers.find(id);
      if (it == containers.end()) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
      return it->second;
    };
    deps->document_clients = clients_;
    deps->fulfilment_refs = fulfilment_refs_;
    return deps;
  }

  // The temporary handles live until the call has returned.
  base::Result<> Run(fsm::ConditionFn fn, const fsm::Context& c) { return fn(*Handles(), c); }

  void Check(const std::vector<ConditionCase>& cases) {
    for (const auto& c : cases) {
      auto held = Run(c.fn, c.ctx);
      if (c.reason.empty()) {
        EXPECT_THAT(held, IsOk()) << c.name;
      } else {
        EXPECT_THAT(held, IsError(c.reason)) << c.name;
      }
    }
  }

  fsm::Context Ctx(std::string object = "", std::uint64_t id = 0) {
    fsm::Context c;
    // Setting all four roles alike lets a guard find the document whichever role it reads; a test
    // that needs the roles to differ overwrites them afterwards.
    c.Object = c.ParentObject = c.EventObject = c.EventParentObject = std::move(object);
    c.ObjectId = c.ParentObjectId = c.EventObjectId = c.EventParentObjectId = id;
    c.User = &user_;
    return c;
  }

  static std::uint64_t Id(const std::string& sql, const db::Params& params = {}) {
    const std::string v = Value(sql, params);
    // A function that returns a value cannot use ASSERT, so a missing row is recorded as a failure
    // and the id becomes 0.
    EXPECT_NE(v, "<none>") << sql;
    return v == "<none>" ? 0 : std::stoull(v);
  }

  static std::uint64_t Plan(bool use_in_eis) {
    return Id("INSERT INTO gpz.gpz (use_in_eis) VALUES ($1) RETURNING id", db::Args(use_in_eis));
  }
  static std::uint64_t Position(std::uint64_t plan, int status = 0, const std::string& state = "",
                                const std::string& approval = "") {
    // State "a" is stored as {"state": "a"}; an empty one leaves the object without that key.
    return Id(
        "INSERT INTO gpz.gpz_items (gpz_id, eis_integration_status, meta_info, current_approval_state) "
        "VALUES ($1, $2, CASE WHEN $3 = '' THEN '{}'::jsonb ELSE jsonb_build_object('state', $3::text) END, $4) "
        "RETURNING id",
        db::Args(plan, status, state, approval));
  }
  static std::uint64_t Contract(const std::string& alias = "", int status = 0, const std::string& approval = "") {
    // The state of a contract lies one level deeper than that of a position: alias "a" is stored
    // as {"cs": {"Alias": "a"}}.
    return Id(
        "INSERT INTO contracts.contracts (meta_info, eis_integration_status, current_approval_state) "
        "VALUES (CASE WHEN $1 = '' THEN '{}'::jsonb ELSE jsonb_build_object('cs', jsonb_build_object('Alias', "
        "$1::text)) END, $2, $3) RETURNING contracts_id",
        db::Args(alias, status, approval));
  }
  static std::uint64_t Procedure(int status = 0, const std::string& approval = "") {
    return Id(
        "INSERT INTO procedure_1.procedures (eis_integration_status, current_approval_state) VALUES ($1, $2) "
        "RETURNING id",
        db::Args(status, approval));
  }
  static std::uint64_t Lot(std::uint64_t procedure, const nlohmann::json& meta = nlohmann::json::object()) {
    return Id("INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES ($1, $2::jsonb) RETURNING id",
              db::Args(procedure, meta.dump()));
  }
  static std::uint64_t LotIn(std::uint64_t procedure, const std::string& state) {
    return Lot(procedure, {{"state", state}});
  }
  // A container of the owner; its eis_integration "state" is `eis`.
  static std::uint64_t DocContainer(const std::string& owner, std::uint64_t owner_id, int type,
                                    const std::string& approval, bool deleted = false, int eis = 0) {
    // Containers refer to an object id that stands for the kind and the number together, so a
    // procedure and a lot with equal numbers stay apart.
    const auto object = Id("SELECT objects.get_object_id($1, $2, true, 0)", db::Args(owner, owner_id));
    return Id(
        "INSERT INTO document_containers.documents (object_id, type_id, is_deleted, current_approval_state, "
        "eis_integration) VALUES ($1, $2, $3, $4, jsonb_build_object('state', $5::int)) RETURNING id",
        db::Args(object, type, deleted, approval, eis));
  }
  // The document (kind, id) is linked to (object_type, object_id).
  static void Link(const std::string& kind, std::uint64_t id, const std::string& object_type, std::uint64_t object_id) {
    Sql("SELECT refs.fixture_link($1, $2, $3, $4)", db::Args(kind, id, object_type, object_id));
  }

  lib::auth::User user_;
  std::map<std::uint64_t, fsm::Container> containers_;
  // Empty unless a test fills it, so a guard that needs a client reports that there is none.
  std::map<std::string, fsm::ObjectClient, std::less<>> clients_;
  fsm::FulfilmentRefs fulfilment_refs_;
};

}  // namespace testsupport
