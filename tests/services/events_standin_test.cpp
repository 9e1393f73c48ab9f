// The queue stand-in's own rules: which events it takes, how it reads the queue's envelopes
// and which addresses count as this machine's loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/business_events/event.h"
#include "support/matchers.h"
#include "tools/standins/events/events.h"

namespace events_standin_test {
namespace {

using testsupport::IsErrorCode;
using testsupport::IsOk;

// A route is chosen by event name and object kind together: "approval_finished_success_demand"
// finds its row for a demand but none for a gpz_item. Both halves must match, so a new route needs
// its pair listed here.
TEST(EventsStandinRoutes, EachEventTakesItsRowOrNone) {
  struct Case {
    std::string_view event;
    std::string_view object;
    std::string_view route;  // empty: left alone
  };
  const Case cases[] = {
      {"approval_finished_success_demand", "demand", "the demand's approval ended"},
      {"approval_finished_success_gpz_item", "gpz_item", "the plan position's approval ended"},
      {"document_changed_state", "procedure_lot", "a linked document changed state"},
      {"document_changed_state", "procedure", "a linked document changed state"},
      {"document_changed_state", "gpz", "a linked document changed state"},
      {"document_changed_state", "gpz_item", "a linked document changed state"},
      {"document_changed_state", "contract", "a linked document changed state"},
      // A demand's own move is never fed back, nor are kinds no demand follows.
      {"document_changed_state", "demand", ""},
      {"document_changed_state", "proposal", ""},
      {"approval_finished_success_contract", "contract", ""},
      {"approval_finished_success_demand", "gpz_item", ""},
      {"approval_finished_fail", "demand", ""},
      {"document_data_changed", "demand", ""},
  };
  for (const auto& c : cases) {
    lib::business_events::Event e{
        .Object = std::string(c.object), .ObjectId = 1, .BusinessEvent = std::string(c.event)};
    // RouteFor answers with a null pointer when no row fits. The comparison turns null into an
    // empty view, so one expectation covers both routed and unrouted events.
    const auto* route = standins::events::RouteFor(e);
    EXPECT_EQ(route == nullptr ? std::string_view() : route->name, c.route) << c.event << " " << c.object;
  }
}

TEST(EventsStandinRoutes, AnUnroutedEventIsDeliveredNowhere) {
  // No clients at all: a route would fail on them, none is taken.
  lib::business_events::Event e{.Object = "demand", .ObjectId = 5, .BusinessEvent = "document_changed_state"};
  const auto outcome = standins::events::Deliver({}, e);
  EXPECT_TRUE(outcome.route.empty());
  EXPECT_TRUE(outcome.moved.empty());
  EXPECT_TRUE(outcome.failures.empty());
}

TEST(EventsStandinRoutes, AnEventWithoutAUserMovesNothing) {
  lib::business_events::Event e{.Object = "procedure_lot", .ObjectId = 5, .BusinessEvent = "document_changed_state"};
  // The user is checked only after the route is picked, which is why the outcome names the route
  // and still moves nothing. With empty clients, the recorded failure also shows that the check
  // comes before a client is needed.
  const auto outcome = standins::events::Deliver({}, e);
  EXPECT_EQ(outcome.route, "a linked document changed state");
  EXPECT_TRUE(outcome.moved.empty());
  EXPECT_THAT(outcome.failures, ::testing::ElementsAre("procedure_lot 5: the event carries no user"));
}

TEST(EventsStandinDecode, ReadsTheFirersEnvelopeAndRefusesOthers) {
  // The payload is JSON kept as a string inside the JSON envelope. Dumping the envelope escapes
  // its quotes, so Decode has to parse twice: first the envelope, then the text under "Payload".
  const std::string payload = R"({"Object":"procedure_lot","ObjectId":12,"BusinessEvent":"document_changed_state",)"
                              R"("EventData":{"object":{"state":"state_lot_bidding"}},"User":{"i":3,"o":4}})";
  nlohmann::json envelope{{"Payload", payload}, {"CreatedAt", "2026-01-01T00:00:00Z"}};
  auto e = standins::events::Decode(envelope.dump());
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(e->Object, "procedure_lot");
  EXPECT_EQ(e->ObjectId, 12u);
  EXPECT_EQ(e->BusinessEvent, "document_changed_state");
  // EventData is optional, so the test must stop here if it is empty; the next expectation
  // dereferences it.
  ASSERT_TRUE(e->EventData.has_value());
  EXPECT_EQ(e->EventData->at("object").at("state"), "state_lot_bidding");
  EXPECT_THAT(e->User.text, ::testing::HasSubstr("\"i\":3"));

  // Each input stops decoding at a different step: no text, an envelope that is an array, no
  // payload, a payload that is a number, and a payload string that does not parse.
  for (std::string_view bad : {"", "[]", R"({"CreatedAt":"x"})", R"({"Payload":5})", R"({"Payload":"not json"})"})
    EXPECT_THAT(standins::events::Decode(bad), ::testing::Not(IsOk())) << bad;
}

TEST(EventsStandinLoopback, OnlyThisMachinesAddressesCount) {
  struct Case {
    std::string_view address;
    std::string_view host;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8090/", "127.0.0.1", true},
      {"http://localhost:8090/", "localhost", true},
      {"http://[::1]:8090/", "::1", true},
      {"127.0.0.1:6379", "127.0.0.1", true},
      {"127.1.2.3", "127.1.2.3", true},
      {"http://user@127.0.0.1/", "127.0.0.1", true},
      {"http://10.0.0.5:8090/", "10.0.0.5", false},
      // A name that only begins like a loopback address is someone else's.
      {"http://127.0.0.1.example.com/", "127.0.0.1.example.com", false},
      {"http://127.evil.example/", "127.evil.example", false},
      {"127.0.0.256:1", "127.0.0.256", false},
      {"127.0.0:1", "127.0.0", false},
      {"http://localhost.example.com/", "localhost.example.com", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(standins::events::HostOf(c.address), c.host) << c.address;
    EXPECT_EQ(standins::events::IsLoopbackHost(standins::events::HostOf(c.address)), c.loopback) << c.address;
  }
}

}  // namespace
}  // namespace events_standin_test
