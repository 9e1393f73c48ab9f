// The contract type's meta: its four form sections and the rights read back from JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib/contract/template.h"
#include "support/matchers.h"

namespace {

using testsupport::IsOk;

// Covers both directions: Unmarshal fills MetaInfo from RawMeta, and Marshal writes it back over
// RawMeta.
TEST(ContractTemplateUnmarshal, SectionsAbsentStartEmptyNullStaysAbsent) {
  lib::contract::Template t;
  // Only f, pf and im are given, so the remaining sections test what an absent key becomes.
  t.RawMeta = R"({"f": {"sum": {"o": 1, "ul": true, "g": 3}}, "pf": null, "im": {"price": {"Alias": "contract.sum"}}})";
  ASSERT_THAT(t.Unmarshal(), IsOk());
  const auto& m = t.MetaInfo;
  ASSERT_TRUE(m.Form);
  EXPECT_EQ(m.Form->at("sum").Group, 3u);
  EXPECT_TRUE(m.Form->at("sum").UseLists);
  EXPECT_FALSE(m.PaymentsForm) << "a null section stays absent";
  // Stops the test before the optional sections are dereferenced on the next line.
  ASSERT_TRUE(m.ShipmentsForm && m.ClDocsForm && m.Rights);
  EXPECT_TRUE(m.ShipmentsForm->empty() && m.ClDocsForm->empty() && m.Rights->empty());
  EXPECT_EQ(m.IntegrationMap.at("price").Alias, "contract.sum");

  ASSERT_THAT(t.Marshal(), IsOk());
  const auto stored = nlohmann::json::parse(t.RawMeta);
  // The difference survives storing: an absent section is written as null, an empty one as {}.
  EXPECT_TRUE(stored["pf"].is_null());
  EXPECT_EQ(stored["cf"], nlohmann::json::object()) << "shipments keep the key \"cf\"";
  EXPECT_EQ(stored["f"]["sum"]["g"], 3);

  // An array that is never closed, so parsing itself fails.
  t.RawMeta = "[";
  EXPECT_FALSE(t.Unmarshal());
}

}  // namespace
