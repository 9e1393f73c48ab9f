/*
 * Pins the wire format of the service protocol: how versions compare, how a request is decoded and
 * how a response is encoded. Responses are compared with exact JSON text, so the order of members
 * and the omission of empty ones are part of the contract. The tests share no state.
 */
#include "lib/service/protocol/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/record/json.h"
#include "support/matchers.h"

namespace {

namespace sproto = lib::service::protocol;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

TEST(ServiceVersion, ComparesAsTextByteByByte) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // The result is compared exactly, so Compare must return -1, 0 or 1 and not just any number of
  // the right sign. "1.10" sorts before "1.9" because the third byte decides: '1' is below '9'.
  const Case cases[] = {
      {"1.10", "1.9", -1},  // text order, not number order
      {"1.9", "1.10", 1},   {"1.2", "1.2", 0},    {"", "1", -1},
      {"1", "", 1},         {"1.2", "1.2.0", -1}, {"B", "a", -1},  // bytes, not letters
      {"\xc3\xa9", "z", 1},                                        // bytes above 127 sort after ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sproto::Version(c.a).Compare(sproto::Version(c.b)), c.want) << c.a << " vs " << c.b;
  }
}

TEST(ServiceRequest, KeepsTheIdOfARequestThatFailsToDecode) {
  sproto::ServerRequest partial;
  // The bad member comes before the id, so decoding has to go on past the first type error for the
  // id to reach the out-parameter.
  auto read = sproto::ReadServerRequest(R"({"m": 5, "id": "42"})", &partial);
  EXPECT_THAT(read, IsErrorMatching(testing::HasSubstr("cannot unmarshal number")));
  EXPECT_EQ(partial.RequestID, "42");
}

TEST(ServiceRequest, TellsAMissingParamsFromANullOne) {
  auto without = sproto::ReadServerRequest(R"({"m": "A"})");
  ASSERT_THAT(without, IsOk());
  EXPECT_FALSE(without->Params.has_value());

  auto with_null = sproto::ReadServerRequest(R"({"m": "A", "p": null, "v": "1.0"})");
  ASSERT_THAT(with_null, IsOk());
  ASSERT_TRUE(with_null->Params.has_value());
  EXPECT_TRUE(with_null->Params->is_null());
  EXPECT_EQ(with_null->Version, sproto::Version("1.0"));
}

TEST(ServiceResponse, LeavesOutEmptyMembers) {
  using sproto::Response;
  EXPECT_EQ(record::MarshalString(Response{.Status = 405, .Error = sproto::Error{"METHOD_NOT_ALLOWED"}}),
            R"({"s":405,"e":{"m":"METHOD_NOT_ALLOWED"}})");
  EXPECT_EQ(record::MarshalString(Response{.RequestID = "1", .Status = 200}), R"({"id":"1","s":200})");
  // Result holds JSON text that is embedded as it stands; quoting it again would turn the object
  // into a string.
  EXPECT_EQ(record::MarshalString(Response{
                .RequestID = "1", .Status = 200, .Result = sproto::RawMessage{R"({"a":[1]})"}, .Warning = "w"}),
            R"({"id":"1","s":200,"r":{"a":[1]},"w":"w"})");
}

}  // namespace
