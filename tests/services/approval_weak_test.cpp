// The designer's loosely typed values: the refusal quotes the value, cut short, and stays
// valid UTF-8 so the reply can carry it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "services/approval/approval/weak.h"
#include "support/matchers.h"

namespace {

namespace weak = services::approval::approval::weak;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

TEST(ApprovalWeakValues, RefusalQuotesALongValueWithoutSplittingACharacter) {
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += "я";
  auto n = weak::Uint(nlohmann::json(long_text), "id");
  ASSERT_THAT(
      n, IsErrorMatching(testing::AllOf(testing::StartsWith("'id' expected a number up to 4294967295, got \"\\u044f"),
                                        testing::EndsWith("..."))));
  const std::string text(n.error().Text());
  // The whole reply, text included, serialises: no cut multi-byte character.
  const nlohmann::json reply = {{"error", text}};
  EXPECT_NO_THROW((void)reply.dump());

  auto ok = weak::Uint(nlohmann::json("12"), "id");
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(*ok, 12u);
}

}  // namespace
