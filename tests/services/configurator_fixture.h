// The configurator service on a free loopback port over a scratch database: a typed client,
// raw calls where the JSON keys matter, and rows made directly where no method makes them.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace configuratortest {

// Made once, on first use, and shared for the whole run. Service and client must scramble with the
// same key, or the ids one sends could not be read by the other.
inline const lib::crypto::url::Scrambler& Ids() {
  static const auto ids = *lib::crypto::url::Scrambler::New("configurator-test-key");
  return ids;
}

// Passed to ServiceSuite as a plain function, so it can capture nothing and takes the scrambler
// from Ids().
inline void StartConfigurator(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  services::configurator::InitServer({.pool = std::move(pool), .ids = Ids()}, listener, options);
}

// The base class runs the service and holds the typed client. This one gives each test an
// organisation of its own and helpers that write rows straight into the tables, past the service's
// checks.
class Suite : public testsupport::ServiceSuite<services::configurator::Client> {
 protected:
  Suite() : ServiceSuite("configurator", &StartConfigurator) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    // A fatal failure or skip inside the base SetUp only returns from that function, so it has to
    // be checked here before going on.
    if (HasFatalFailure() || IsSkipped()) return;
    static std::atomic<std::uint64_t> next{1};
    // Gives 8000, 9000 and so on. The gap of 1000 leaves room for the ids tests derive from it,
    // such as unit org_ + 1 and the stranger org_ + 500, without reaching the next test's
    // organisation.
    org_ = 7000 + 1000 * next++;
    user_ = Acting(org_, 1);
  }

  // An acting user of the organisation; the subdivision is org + sub.
  static lib::auth::User Acting(std::uint64_t org, std::uint64_t user_id, std::uint64_t sub = 1) {
    lib::auth::User u;
    u.UserID = user_id;
    u.OrganizationID = org;
    u.SubdivisionID = org + sub;
    return u;
  }

  // A subdivision of the organisation with a user in it; answers the user's id.
  std::uint64_t PassportUser(std::uint64_t org, const std::string& login, const std::string& first = "",
                             const std::string& middle = "", const std::string& last = "") {
    // The same unit Acting gives by default, so a user made here shares the subdivision of user_.
    const std::uint64_t sub = org + 1;
    // The conflict clause lets several users of one organisation share the row. The placeholders
    // are not in column order: $1 is the organisation, $2 the subdivision.
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES ($2, $1, 'Отдел', $3::ltree) ON CONFLICT DO NOTHING",
        db::Args(org, sub, std::to_string(sub)));
    // Value gives the returned id as text, and stoull throws if that text is not a number.
    return std::stoull(Value(
        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_middlename,"
        " user_lastname) VALUES ($1, $2, $3, $4, $5, $6) RETURNING user_id",
        db::Args(org, sub, login, first, middle, last)));
  }

  // This table's key is called id, while the demand and contract tables use template_id.
  static std::uint64_t ProcedureTemplate(std::uint64_t org, const std::string& name, const nlohmann::json& meta) {
    return std::stoull(
        Value("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
              " VALUES ($1, $2, $3::jsonb) RETURNING id",
              db::Args(name, org, meta.dump())));
  }

  static std::uint64_t DemandTemplate(std::uint64_t org, const std::string& name, const nlohmann::json& meta,
                                      bool deleted = false) {
    return std::stoull(
        Value("INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info, is_deleted)"
              " VALUES ($1, $2, $3::jsonb, $4) RETURNING template_id",
              db::Args(name, org, meta.dump(), deleted)));
  }

  static std::uint64_t ContractTemplateRow(std::uint64_t org, const std::string& name, const nlohmann::json& meta,
                                           bool deleted = false) {
    return std::stoull(
        Value("INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info, is_deleted)"
              " VALUES ($1, $2, $3::jsonb, $4) RETURNING template_id",
              db::Args(name, org, meta.dump(), deleted)));
  }

  // Used for roles of other organisations too, with no acting user needed.
  static std::uint64_t Role(std::uint64_t org, const std::string& name) {
    return std::stoull(
        Value("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, $2) RETURNING role_id",
              db::Args(org, name)));
  }

  // Takes the roles as a Postgres array literal such as {3,4}. A second call for the same user and
  // organisation replaces the list instead of adding to it.
  static void UserRoles(std::uint64_t user, std::uint64_t org, const std::string& roles) {
    Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, $3::bigint[])"
        " ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = excluded.roles",
        db::Args(user, org, roles));
  }

  // Stays 0 until SetUp has run, so it must not be used in a constructor.
  std::uint64_t org_ = 0;
  lib::auth::User user_;
};

}  // namespace configuratortest
