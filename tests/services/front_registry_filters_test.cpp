// A registry's filter set built from the field library on a loopback port, its column headers,
// and the filter values a query's form becomes.
#include "services/front_registry/filters2/filters2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/procedure/meta/form/form.h"
#include "platform/record/json_decode.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace {

namespace f2 = services::front_registry::filters2;
namespace el = services::elements;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// Library aliases: 20 letters and digits.
const std::string kA = "aliasA00000000000001";
const std::string kB = "aliasB00000000000002";
const std::string kC = "aliasC00000000000003";
const std::string kD = "aliasD00000000000004";

// A hidden column gets a trailing "-", so a single list comparison checks order and visibility
// together.
std::vector<std::string> Names(const std::vector<f2::Field>& header) {
  std::vector<std::string> out;
  for (const auto& f : header) out.push_back(f.Name + (f.Hidden ? "-" : ""));
  return out;
}

// Fixture for filter sets read from a real database through the elements service. The client
// exists from SetUp on, but nothing answers it until a test calls Start, which lets a test choose
// whether the library is up when the filters are built.
class RegistryFilterSetTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that call. Without this check
    // the statements below would run with no usable database.
    if (HasFatalFailure() || IsSkipped()) return;
    // The database outlives a single test, so the fields of organisation 1 are cleared to leave
    // each test only the rows it inserts.
    Sql("DELETE FROM elements.fields WHERE organization_id = 1");
    library_ = std::make_shared<const el::Client>(services_.Rpc("elements"));
  }

  // Call this after inserting fields and before Filters::New when the first load should succeed.
  // The ASSERT inside leaves only this function, so a failed start shows up again in the caller's
  // own expectations.
  void Start() {
    const char* source = std::getenv("TOLM_SOURCE_DIR");
    el::Handles handles{
        .pool = Pool(), .salt = "test_salt", .templates = std::string(source ? source : ".") + "/web/templates/"};
    // The handles are moved into the lambda, so the callback owns them and does not depend on this
    // function's locals.
    auto started = services_.Serve(
        "elements", [handles = std::move(handles)](lib::rpc::Listener& l) { el::InitServer(handles, l, {}); });
    ASSERT_THAT(started, IsOk());
  }

  // A library field of organisation 1, written as an import may leave it; its alias is given.
  static void Field(const std::string& alias, const std::string& tags, std::uint64_t kind = 2) {
    // Tags arrive as a PostgreSQL array literal such as "{use_in_procedure,use_in_contract}" and
    // are cast in the statement. Writing straight to the table bypasses the service, so the test
    // can store rows that the service itself might not accept.
    Sql("INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label,"
        " field_tags) VALUES (1, $1, 0, $2, $3, $4::varchar[])",
        db::Args(kind, alias, "Поле " + alias, tags));
  }

  // Declared before the client so that it is destroyed after it: members go in reverse order, and
  // the fixture's hold on the client ends while the loopback services still exist.
  testsupport::Loopback services_;
  std::shared_ptr<const el::Client> library_;
};

TEST_F(RegistryFilterSetTest, PlanPositionHeaderFromTheLibrary) {
  Field(kA, "{use_in_procedure,use_in_registry_gpz}");
  // Tagged for the filters but not for the registry, so it becomes a filter key and never a
  // column. It shows that the two tags are read independently.
  Field(kB, "{use_in_procedure}", 15);
  Field(kC, "{use_in_registry_gpz}");  // no filter of the set, so no column
  // An alias the library's own check would refuse, as a library written before the check holds.
  Sql("ALTER TABLE elements.fields DROP CONSTRAINT IF EXISTS fields_alias_format");
  Field("bad'alias", "{use_in_procedure,use_in_registry_gpz}");
  Field(kD, "{use_in_procedure,use_in_registry_gpz}", 8);
  Start();
  // New loads the library at once, so the server must already be running here. The name "gpz" is
  // looked up to find the tag that selects the filters.
  auto set = f2::Filters::New("gpz", library_);
  auto current = set->Current();
  EXPECT_EQ(current->Tag, "use_in_procedure");
  // The alias with a quote never makes a filter, so it never stands in SQL text.
  EXPECT_THAT(current->Keys(), ElementsAre(kA, kB, kD));
  EXPECT_EQ(current->KindOf(kB), 15u);

  // With no chosen columns nothing is hidden. The library fields stand between the fixed columns,
  // before "procedure", in the order in which they were inserted.
  const auto header = current->RegistryHeader({});
  EXPECT_THAT(Names(header), ElementsAre("state", "gpz_number", "number", "procedure_type", "organizer",
                                         "eis_integration_status", kA, kD, "procedure", "days_until_purchase_start"));
  // The alias is written between quotes inside an SQL expression, not bound as a parameter. That
  // is why an alias holding a quote must never get as far as a field.
  EXPECT_EQ(header[6].RegField, "reg.form_data->'" + kA + "'");
  EXPECT_EQ(header[7].BaseType, 8u);
  EXPECT_EQ(header[4].BaseType, 21u);

  // Chosen columns come first in the given order, the others follow hidden in header order, and a
  // name that matches no column is ignored instead of producing an empty one.
  const std::vector<std::string> chosen = {kD, "state", "nowhere"};
  EXPECT_THAT(Names(current->RegistryHeader(chosen)),
              ElementsAre(kD, "state", "gpz_number-", "number-", "procedure_type-", "organizer-",
                          "eis_integration_status-", kA + "-", "procedure-", "days_until_purchase_start-"));

  auto demands = f2::Filters::New("demands", library_);  // no table entry: the empty tag
  EXPECT_EQ(demands->Tag(), "");
}

TEST_F(RegistryFilterSetTest, FixedHeadersOfTheOtherRegistries) {
  // Built by hand, without library or server. The field "x" carries two registry tags and so shows
  // up in both headers, while "y'--" has a matching tag but is dropped because its name could
  // break out of quoted SQL.
  const f2::FilterSet set("t", {{.Name = "x", .Tags = {"use_in_registry_contract", "use_in_registry_procedure"}},
                                {.Name = "y'--", .Tags = {"use_in_registry_contract"}}});
  EXPECT_THAT(Names(set.RegistryHeaderContracts({})), ElementsAre("state", "eis_integration_status", "x"));
  EXPECT_THAT(Names(set.RegistryHeaderDemands({})), ElementsAre("state", "number", "organizer", "group_data"));
  EXPECT_THAT(Names(set.RegistryHeaderProcedure({})),
              ElementsAre("number", "procedure_type", "state", "organizer", "eis_integration_status",
                          "eis_protocol_integration_status", "x"));
}

TEST(RegistrySortColumnsTest, ChosenColumnsComeFirstInTheUsersOrder) {
  std::vector<f2::Field> columns;
  for (const char* n : {"A", "B", "C", "D", "E"}) columns.push_back({.Name = n});
  // A listed column takes its place in this list as its key, an unlisted one keeps its own index.
  // D gets 0 and A gets 1, while B stays 1, C 2 and E 4. A and B tie, so the sort has to be stable
  // to keep A first.
  const std::vector<std::string> order = {"D", "A"};
  // Keys A 1, B 1, C 2, D 0, E 4; equal keys keep the header order.
  EXPECT_THAT(Names(f2::SortColumns(columns, order)), ElementsAre("D", "A", "B", "C", "E"));
  // A name that matches nothing changes no key, so every column stays at its index.
  const std::vector<std::string> unknown = {"Z"};
  EXPECT_THAT(Names(f2::SortColumns(columns, unknown)), ElementsAre("A", "B", "C", "D", "E"));
}

TEST_F(RegistryFilterSetTest, ALibraryDownAtStartIsFilledByALaterRebuild) {
  Field(kA, "{use_in_contract}");
  // Nothing listens yet, and New still returns a usable object: an empty filter set whose headers
  // hold just the fixed columns. A library outage at start therefore does not stop the registry.
  auto set = f2::Filters::New("contract", library_);
  EXPECT_THAT(set->Current()->Filters, IsEmpty());
  EXPECT_THAT(Names(set->Current()->RegistryHeaderContracts({})), ElementsAre("state", "eis_integration_status"));
  Start();
  // Rebuild works on the same object, so holders of the pointer see the new filters at their next
  // call to Current.
  ASSERT_THAT(set->Rebuild(), IsOk());
  EXPECT_THAT(set->Current()->Keys(), ElementsAre(kA));
}

TEST_F(RegistryFilterSetTest, AFailingRebuildKeepsTheSetReadersHold) {
  Field(kA, "{use_in_procedure,use_in_registry_procedure}");
  Field(kB, "{use_in_procedure,use_in_registry_procedure}");
  Start();
  auto set = f2::Filters::New("procedure", library_);
  // The readers below count anything but these two filters as wrong, so the test has to stop here
  // if the first load did not succeed.
  ASSERT_THAT(set->Current()->Keys(), ElementsAre(kA, kB));

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        // Current is taken once per round and kept, so the size and the header are read from the
        // same set even if a rebuild swaps it in between.
        auto current = set->Current();
        // Eight columns are the six fixed ones of the procedure registry plus the two library
        // fields. An emptied or half-built set would give fewer.
        if (current->Filters.size() != 2 || current->RegistryHeaderProcedure({}).size() != 8) ++wrong;
      }
    });
  services_.Stop();
  // EXPECT is used because an ASSERT would return while the readers still run, and destroying a
  // joinable thread ends the process.
  for (int i = 0; i < 3; ++i) EXPECT_THAT(set->Rebuild(), IsErrorCode(base::Code::kUnavailable));
  stop = true;
  // Joining comes before the count is read and before the locals the threads captured by reference
  // go away.
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_THAT(set->Current()->Keys(), ElementsAre(kA, kB));
}

// A filter form as the pages serialize it.
std::string FilterForm(const nlohmann::json& elements) {
  return nlohmann::json{{"t", "Фильтры"}, {"e", elements}}.dump();
}

TEST(RegistryPrepareTest, FilterValuesComeFromTheForm) {
  lib::auth::User user;
  user.UserID = 3;
  user.SessionID = "sid-1";
  // The name "a" appears twice with different kinds, and the later element replaces the earlier
  // one completely: values, labels and type. "k" has a kind number without a table row, which
  // leaves its type blank but keeps the filter.
  f2::FilterParams p{.Params = FilterForm({{{"n", "a"}, {"t", 2}, {"v", {"first"}}},
                                           {{"n", "k"}, {"t", 31}, {"v", {"x"}}},
                                           {{"n", "a"}, {"t", 4}, {"v", {"later"}}, {"b", {"Позже"}}}}),
                     .User = user};
  p.Values["sent"] = {.Values = {"taken as sent"}};
  ASSERT_THAT(f2::PrepareParams(p), IsOk());
  // Two entries are "a" and "k". The value set under "sent" is gone, because the form is the only
  // source of filter values.
  ASSERT_EQ(p.Values.size(), 2u);
  const auto& a = p.Values.at("a");
  EXPECT_THAT(a.Values, ElementsAre("later"));
  EXPECT_THAT(a.Labels, ElementsAre("Позже"));
  EXPECT_EQ(a.Type.Alias, "select");
  ASSERT_TRUE(a.Element.has_value());
  // The element's hashed name is derived from the user's session id and the plain name, so the
  // user must be set before PrepareParams runs.
  EXPECT_EQ(a.Element->HashName, lib::procedure::meta::form::Hash("sid-1", "a"));
  const auto& k = p.Values.at("k");  // a kind the table lacks
  EXPECT_EQ(k.Type.Alias, "");
  EXPECT_EQ(k.Type.Label, "");
  EXPECT_FALSE(k.Type.IsActive);

  // Text that does not parse counts as a form without filters, not as an error. The values sent
  // along are still cleared, so they cannot take the place of the unreadable form.
  f2::FilterParams garbage{.Params = "{not json"};
  garbage.Values["sent"] = {};
  ASSERT_THAT(f2::PrepareParams(garbage), IsOk());
  EXPECT_THAT(garbage.Values, IsEmpty());
}

TEST(RegistryPrepareTest, FormsPastTheBoundsAreRefused) {
  nlohmann::json many = nlohmann::json::array();
  // The names differ from e0 to e200, so this form is refused for its 201 elements and not for
  // repeats.
  for (int i = 0; i < 201; ++i) many.push_back({{"n", "e" + std::to_string(i)}, {"t", 2}});
  nlohmann::json values = nlohmann::json::array();
  for (int i = 0; i < 1001; ++i) values.push_back("v");
  // Each form breaks one rule: too many elements, too many values in one element, a value one
  // character too long, and a value with a zero byte. The last needs an explicit length, since a
  // plain C string would end at the zero; PostgreSQL text cannot hold that byte.
  const std::string forms[] = {
      FilterForm(many),
      FilterForm({{{"n", "a"}, {"t", 2}, {"v", values}}}),
      FilterForm({{{"n", "a"}, {"t", 2}, {"v", {std::string(1025, 'x')}}}}),
      FilterForm({{{"n", "a"}, {"t", 2}, {"v", {std::string("a\0b", 3)}}}}),
  };
  for (const auto& text : forms) {
    f2::FilterParams p{.Params = text};
    EXPECT_THAT(f2::PrepareParams(p), IsErrorCode(base::Code::kInvalid)) << text.substr(0, 80);
  }
  // At the bounds: taken, 1,024 characters counted as characters, not bytes.
  f2::FilterParams edge{.Params = FilterForm({{{"n", "a"}, {"t", 2}, {"v", {std::string(1024, 'x')}}},
                                              {{"n", "b"}, {"t", 2}, {"v", {[] {
                                                                        std::string s;
                                                                        // The letter takes two bytes in UTF-8, so 1,024 of
                                                                        // them make 2,048 bytes. A limit that counted bytes
                                                                        // would refuse this value.
                                                                        for (int i = 0; i < 1024; ++i) s += "я";
                                                                        return s;
                                                                      }()}}}})};
  EXPECT_THAT(f2::PrepareParams(edge), IsOk());
}

TEST(RegistryPrepareTest, ValuesSentAlongAreReplaced) {
  f2::FilterParams p;
  // The request carries values under "fv" beside an empty form. They decode without error, and
  // PrepareParams then drops them, because an empty form means no filters.
  ASSERT_THAT(record::Unmarshal(R"({"filterSet": "", "fv": {"x": {"Values": ["1"]}}, "pg": 2, "pgp": 20,
                                    "fs": ["a"], "o": "gpz", "wf": "activeProcs", "wfp": 1234567})",
                                p),
              IsOk());
  EXPECT_EQ(p.Page, 2u);
  EXPECT_EQ(p.WidgetFilterParam, 1234567);
  ASSERT_THAT(f2::PrepareParams(p), IsOk());
  EXPECT_THAT(p.Values, IsEmpty());
}

}  // namespace
