// The document builder service's steps around the engine: the template fetch over HTTP, the
// render context, and the report client against a loopback back end and the stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/archive/zip.h"
#include "services/docx/client.h"
#include "lib/procedure/states/states.h"
#include "services/docx/readers.h"
#include "services/docx/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "tools/standins/backend/standin.h"

namespace docx_service_test {
namespace {

namespace dx = services::docx;
using ::testing::HasSubstr;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsErrorWith;

// Entries go into the zip in the order given, so a reader's index 0 is the first pair. A failed
// Add is recorded but doesn't stop the build, and a failed Finish gives an empty string, which
// then shows up where the archive is opened.
std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  archive::Writer w;
  for (const auto& [n, b] : entries) EXPECT_TRUE(w.Add(n, b).has_value());
  return w.Finish().value_or("");
}

std::string Peer(const testsupport::BackendPeer& p) {
  const std::string url = p.Url();  // http://127.0.0.1:PORT/rpc
  return url.substr(7, url.find('/', 7) - 7);
}

TEST(DocxFetch, RefusedLinksNeverLeave) {
  const dx::FetchSettings s{.storage_server = "files.example.org"};
  // Each link breaks one rule: a different host, a path outside the two folders, a climb with
  // "..", the expected host placed before an @, a folder whose name merely begins with "public",
  // percent-encoded dots, an added port, and no link at all. The code expected is kInvalid; a link
  // that was followed and timed out would give kUnavailable, as the last step of the next test
  // shows.
  for (const char* link : {"other.example.org/protected/a.docx", "files.example.org/etc/passwd",
                           "files.example.org/protected/../etc/passwd", "files.example.org@evil.org/protected/a",
                           "files.example.org/publicity/a.docx", "files.example.org/protected/%2e%2e/a",
                           "files.example.org:444/public/a.docx", ""}) {
    EXPECT_THAT(dx::FetchTemplate(s, link), IsErrorCode(base::Code::kInvalid)) << link;
  }
  // Settings that name no storage server refuse even a link to the host used above, so an unset
  // configuration does not mean "allow every host".
  EXPECT_THAT(dx::FetchTemplate({}, "files.example.org/public/a.docx"), IsErrorCode(base::Code::kInvalid));
  // The query carries the link's md5 and expires values, so the form meant for the log stops
  // before the question mark.
  EXPECT_EQ(dx::LinkForLog("h/protected/a.docx?md5=x&expires=1"), "h/protected/a.docx");
}

TEST(DocxFetch, StatusSizeAndTimeLimits) {
  testsupport::BackendPeer peer;
  // The limits are small so that the test can cross them quickly: 1001 bytes against 1000, and a
  // 1500 ms answer against 500 ms. The scheme is set to http because the loopback peer speaks no
  // TLS.
  const dx::FetchSettings s{
      .storage_server = Peer(peer), .scheme = "http", .timeout = std::chrono::milliseconds(500), .max_template = 1000};
  const std::string base = Peer(peer) + "/protected/t.docx";
  peer.Answer([](http::Response& w, const http::Request&) { w.Write("PK-template"); });
  EXPECT_EQ(dx::FetchTemplate(s, base + "?md5=x").value_or("failed"), "PK-template");
  peer.Answer([](http::Response& w, const http::Request&) { w.WriteHeader(403); });
  // The message names the link without its "?md5=x", although the request was made with it, and it
  // gives the status with both number and reason text.
  EXPECT_THAT(
      dx::FetchTemplate(s, base + "?md5=x"),
      IsErrorWith(base::Code::kForbidden, "Error while getting template from " + base + ", http status 403 Forbidden"));
  // One byte over max_template. The result is an error rather than the first 1000 bytes, since a
  // shortened archive would be useless to the renderer.
  peer.Answer([](http::Response& w, const http::Request&) { w.Write(std::string(1001, 'x')); });
  EXPECT_THAT(dx::FetchTemplate(s, base), IsErrorCode(base::Code::kInvalid));
  peer.Answer([](http::Response& w, const http::Request&) {
    // Three times the timeout, so the client gives up while the handler is still asleep and "late"
    // is never returned as a template.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    w.Write("late");
  });
  EXPECT_THAT(dx::FetchTemplate(s, base), IsErrorCode(base::Code::kUnavailable));
}

// A service whose neighbours answer from tables in the test.
class DocxContext : public ::testing::Test {
 protected:
  // The sources installed here are defaults. Render builds a new Server from h_ on each call, so a
  // test may replace a source between two renders and the next one uses the replacement.
  DocxContext() {
    h_.env = std::make_shared<dx::GettersEnv>();
    h_.sources.knows = [](std::string_view e) { return e == "procedure" || e == "procedure_lot"; };
    h_.sources.document = [](std::string_view, std::uint64_t id,
                             const lib::auth::User&) -> base::Result<lib::procedure::ApprovalEntity> {
      // Id 404 stands for a document that doesn't exist. Any other id gives an entity numbered
      // after it, so the id 7 set by Req prints as "П-7".
      if (id == 404) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
      lib::procedure::ApprovalEntity e;
      e.Entity_number = "П-" + std::to_string(id);
      // One label is a list and the other is null, the two shapes that FormValuesAreRekeyed
      // prints.
      e.Meta_info["price"] = {.Value = "10", .Label = nlohmann::json::array({"a", "b"})};
      e.Meta_info["note"] = {.Value = "n", .Label = nullptr};
      return e;
    };
    h_.sources.session = [](std::uint64_t id, const lib::auth::User&) -> base::Result<tmpl::Map> {
      // Totals holds a text of its own, so the output shows whether the list came from the
      // session, from the request's c or from the defaults.
      return tmpl::Map{{"Session", tmpl::Map{{"SessionID", static_cast<std::int64_t>(id)}}},
                       {"Decisions", tmpl::List{"d1", "d2"}},
                       {"Totals", tmpl::List{"from session"}},
                       {"ProtocolDecisions", tmpl::List{}}};
    };
    h_.sources.commission = [](std::uint64_t id, const lib::auth::User&) -> base::Result<tmpl::Map> {
      return tmpl::Map{{"Commission", tmpl::Map{{"Name", "К-" + std::to_string(id)}}}, {"Members", tmpl::List{"m"}}};
    };
  }

  // Starts after the fetch: the body becomes the single entry of an archive handed to
  // RenderFetched, so no HTTP is involved. Because there is one entry, index 0 of the result is
  // the rendered main part. Errors from the service and from opening the result come back alike,
  // so a test that checks a code should use one that only the service would give.
  base::Result<std::string> Render(dx::request::RenderRequest p, const std::string& body) {
    dx::Server s(h_);
    auto out = s.RenderFetched(p, Archive({{"word/document.xml", body}}));
    if (!out) return std::unexpected(out.error());
    auto r = archive::Reader::Open(Decoded(out->Result));
    if (!r) return std::unexpected(r.error());
    EXPECT_EQ(out->Result, out->Document);
    return r->Read(0);
  }

  // Base64 decoding by a bit counter. It starts at -8 and gains 6 per character, so the first byte
  // is ready after the second character. For "UEs=", U is 20 and E is 4: val is 1284, bits is 4,
  // and 1284 >> 4 is 80, 'P'. Then s is 44: val is 82220, bits is 2, and the low byte of 82220 >>
  // 2 is 75, 'K'.
  static std::string Decoded(const std::string& b64) {
    std::string out;
    int val = 0;
    int bits = -8;
    for (unsigned char c : b64) {
      int d = -1;
      if (c >= 'A' && c <= 'Z') d = c - 'A';
      if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
      if (c >= '0' && c <= '9') d = c - '0' + 52;
      if (c == '+') d = 62;
      if (c == '/') d = 63;
      // Padding has no value in the table, so the first '=' ends the loop, as would any other
      // character outside the alphabet.
      if (d < 0) break;
      val = (val << 6) + d;
      bits += 6;
      if (bits >= 0) {
        // At most 13 low bits of val are read here, so older bits moving out at the top of a long
        // input don't affect the result.
        out.push_back(static_cast<char>((val >> bits) & 0xFF));
        bits -= 8;
      }
    }
    return out;
  }

  // Zero for s or z means that the request names no session or commission. The entity is procedure
  // 7 unless the test changes it afterwards.
  static dx::request::RenderRequest Req(std::string c, std::uint64_t s = 0, std::uint64_t z = 0) {
    dx::request::RenderRequest p;
    p.Context = std::move(c);
    p.SessionId = s;
    p.CommissionId = z;
    p.Entity = "procedure";
    p.EntityId = 7;
    return p;
  }

  dx::Handles h_;
};

TEST_F(DocxContext, KeysInTheirOrder) {
  // Every key of the context is printed between bars, so one string shows which source supplied
  // each of them.
  const std::string body =
      "{{ Session.SessionID|default:\"-\" }}|{{ Decisions|length }}|{{ Totals|join:\",\" }}|"
      "{{ Commission.Commission.Name|default:\"-\" }}/{{ Commission.Members|length }}|{{ Object.Entity_number }}|"
      "{{ Getters.Object }}:{{ Getters.ObjectID }}|{{ Workgroup|length }}|{{ Extra }}";
  struct Case {
    std::string name;
    dx::request::RenderRequest req;
    std::string want;
  };
  // The cases fix the order of precedence: c replaces a default, a session replaces c, and Object
  // and Getters come from the service whatever c says. In "set", session 3 gives "3", two
  // decisions and "from session", and commission 9 gives "К-9" with one member. Without a session
  // Decisions still has length 1, while Totals is empty.
  const Case cases[] = {
      {"defaults", Req("{}"), "-|1||-/0|П-7|procedure:7|0|"},
      {"set", Req("{}", 3, 9), "3|2|from session|К-9/1|П-7|procedure:7|0|"},
      {"c replaces a default", Req(R"({"Totals": ["from c"], "Extra": 1.5})"), "-|1|from c|-/0|П-7|procedure:7|0|1.5"},
      {"a session replaces c", Req(R"({"Totals": ["from c"]})", 3), "3|2|from session|-/0|П-7|procedure:7|0|"},
      {"Object never from c", Req(R"({"Object": {"Entity_number": "forged"}, "Getters": 1})"),
       "-|1||-/0|П-7|procedure:7|0|"},
  };
  for (const auto& c : cases) {
    auto out = Render(c.req, body);
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().Text();
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

TEST_F(DocxContext, FormValuesAreRekeyed) {
  // The rewriting of a main part turns Object.Meta_info.price into Object.Meta_info.ph_price, so
  // the context must hold the value under the prefixed key for "10" to appear. A list label prints
  // its items with a blank between them, and a null label prints nothing between the brackets.
  auto out = Render(Req("{}"),
                    "{{ Object.Meta_info.price.Label }}|{{ Object.Meta_info.price.Value }}|"
                    "[{{ Object.Meta_info.note.Label }}]");
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, "a b|10|[]");
}

TEST_F(DocxContext, Refusals) {
  struct Case {
    std::string name;
    dx::request::RenderRequest req;
    base::Code code;
  };
  auto other = Req("{}");
  // The fixture's knows function accepts "procedure" and "procedure_lot" only, so this kind is
  // refused as invalid input and not reported as a missing document.
  other.Entity = "contract";
  auto missing = Req("{}");
  missing.EntityId = 404;
  // c has to be a JSON object. Null and a list are valid JSON but have no keys to put into the
  // context, so they are refused like broken text.
  const Case cases[] = {
      {"c empty", Req(""), base::Code::kInvalid},
      {"c not JSON", Req("{"), base::Code::kInvalid},
      {"c null", Req("null"), base::Code::kInvalid},
      {"c a list", Req("[1]"), base::Code::kInvalid},
      {"kind without a client", other, base::Code::kInvalid},
      {"document not found", missing, base::Code::kNotFound},
  };
  for (const auto& c : cases) EXPECT_THAT(Render(c.req, "x"), IsErrorCode(c.code)) << c.name;
  // An unset source counts as an unavailable service, not as a bad request. It matters here
  // because the request names session 3.
  h_.sources.session = nullptr;
  EXPECT_THAT(Render(Req("{}", 3), "x"), IsErrorCode(base::Code::kUnavailable));
}

// The session context as the commission service answers it reaches templates under its
// four keys; without the services' clients a render naming a session or commission is refused.
TEST_F(DocxContext, SessionContextFromTheCommissionService) {
  // Goes through the commission service's own response type and SessionValues, so the four key
  // names come from the conversion and not from this test. The lists have different lengths, 2, 1
  // and 0, so that swapped keys would change the output.
  h_.sources.session = [](std::uint64_t id, const lib::auth::User&) -> base::Result<tmpl::Map> {
    services::commission::response::SessionContext ctx;
    ctx.Session.SessionID = id;
    ctx.Decisions.resize(2);
    ctx.Totals.resize(1);
    return dx::SessionValues(std::move(ctx));
  };
  const std::string body =
      "{{ Session.SessionID|default:\"-\" }}|{{ Decisions|length }}|{{ Totals|length }}|{{ ProtocolDecisions|length }}";
  struct Case {
    std::string name;
    std::uint64_t s;
    std::string want;
  };
  const Case cases[] = {{"no session", 0, "-|1|0|0"}, {"session 5", 5, "5|2|1|0"}};
  for (const auto& c : cases) {
    auto out = Render(Req("{}", c.s), body);
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().Text();
    EXPECT_EQ(*out, c.want) << c.name;
  }

  // Readers made without a client can still be installed; the refusal comes when a render needs
  // them. The last line shows that a request with neither id renders normally.
  h_.sources.session = dx::SessionReader(nullptr);
  h_.sources.commission = dx::CommissionReader(nullptr);
  EXPECT_THAT(Render(Req("{}", 5), "x"), IsErrorCode(base::Code::kUnavailable));
  EXPECT_THAT(Render(Req("{}", 0, 9), "x"), IsErrorCode(base::Code::kUnavailable));
  EXPECT_TRUE(Render(Req("{}"), "x").has_value());
}

// A lot's proposals in the order received, with their state names and scores; a proposal
// whose files the storage does not know has none, any other storage failure ends the call.
TEST_F(DocxContext, LotProposals) {
  auto ids = lib::crypto::url::Scrambler::New("lot-key");
  ASSERT_TRUE(ids.has_value());
  // Takes whichever state comes first in the table, so the test needs no particular alias or name.
  const auto& [alias, state_name] = *lib::procedure::states::ProposalStateNames().begin();
  std::string asked;
  // Captured by reference in the files source, so the assignment near the end of the test changes
  // what proposal 21 gets without rebuilding src.
  base::Result<lib::files::FilesList> files_of_21 = base::Fail(base::Code::kNotFound, "NOT_FOUND");
  dx::LotSources src{
      .proposals = [&](std::string_view lot, std::string_view procedure,
                       std::uint64_t) -> base::Result<std::vector<lib::procedure::Proposal>> {
        asked = std::string(lot) + "/" + std::string(procedure);
        std::vector<lib::procedure::Proposal> out(3);
        // Proposals 20, 21 and 22 get ranks 2, 0 and 1. Received order and rank order therefore
        // differ, which the plain listing and the sorts below both rely on.
        const std::uint64_t ranks[] = {2, 0, 1};
        for (std::size_t i = 0; i < out.size(); ++i) {
          out[i].ID = 20 + i;
          out[i].Rank = ranks[i];
        }
        // One known state, one unknown and one left unset: only the first prints a name, and the
        // other two print nothing rather than fail.
        out[0].Values.State = alias;
        out[1].Values.State = "no such state";
        return out;
      },
      .ranks = [](std::uint64_t procedure,
                  std::uint64_t proposal) -> base::Result<std::vector<components::criteria::CriteriaRanks>> {
        EXPECT_EQ(procedure, 70u);
        // Gives 1, 2 and 3 rows for proposals 20, 21 and 22, so rows attached to the wrong
        // proposal would be noticed.
        return std::vector<components::criteria::CriteriaRanks>(proposal - 19);
      },
      .tree = [](std::uint64_t) -> base::Result<std::vector<components::criteria::Criteria>> {
        return std::vector<components::criteria::Criteria>(4);
      },
      .files = [&](std::uint64_t proposal) -> base::Result<lib::files::FilesList> {
        if (proposal == 21) return files_of_21;
        lib::files::FilesList l;
        l.Total = proposal;
        return l;
      },
      .ids = *ids};
  h_.sources.document = [](std::string_view, std::uint64_t,
                           const lib::auth::User&) -> base::Result<lib::procedure::ApprovalEntity> {
    lib::procedure::ApprovalEntity e;
    // The lot's procedure id: it must reach the ranks source as the plain number 70 and the
    // proposals source in encrypted form.
    e.ProcId = 70;
    return e;
  };
  h_.sources.lot = [&](const lib::procedure::ApprovalEntity& lot, std::uint64_t id, const lib::auth::User& user) {
    return dx::LotValues(src, lot, id, user);
  };
  auto req = Req("{}");
  req.Entity = "procedure_lot";
  const std::string body =
      "{% for p in Proposals %}{{ p.Proposal.Rank }}:{{ p.Proposal.State }}:{{ p.CriterialRank|length }}:"
      "{{ p.Files.Total|default:\"none\" }};{% endfor %}{{ Criteria|length }}";
  auto out = Render(req, body);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  // Reads as rank, state, number of criteria rows and file total for each proposal, then the size
  // of the criteria tree. Proposal 21 prints "none" because its files were not found, while the
  // call as a whole succeeds.
  EXPECT_EQ(*out, "2:" + state_name + ":1:20;0::2:none;1::3:22;4");
  // Both ids leave scrambled with the key in src.ids: 7 is the request's EntityId and 70 the lot's
  // ProcId.
  EXPECT_EQ(asked, ids->EncryptURLUint(7) + "/" + ids->EncryptURLUint(70));

  // Either sort orders by rank and sorts the context's list itself: later reads see it sorted.
  for (const char* sort : {"SortByRank", "SortByNumber()"}) {
    const std::string ranks = "{% for p in Proposals %}{{ p.Proposal.Rank }}{% endfor %}";
    const std::string sorted =
        std::string("{% for p in Proposals.") + sort + " %}{{ p.Proposal.Rank }}:{{ p.Proposal.ID }}{% endfor %}";
    // Prints the ranks, the sorted list as rank:id, the ranks again and the first id. That gives
    // "201", then 0:21, 1:22 and 2:20 run together, then "012" and 21. Each pass renders from a
    // newly built list, so the second sort also starts from "201".
    auto got = Render(req, ranks + "|" + sorted + "|" + ranks + "|{{ Proposals.0.Proposal.ID }}");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, "201|0:211:222:20|012|21") << sort;
  }

  // Not found was tolerated above; this code ends the render, and its text gets the prefix naming
  // the failed step.
  files_of_21 = base::Fail(base::Code::kUnavailable, "storage down");
  EXPECT_THAT(Render(req, body), IsErrorWith(base::Code::kUnavailable, "GetObjectFiles error: storage down"));
}

// One exchange on a raw socket: the answer's head promises more body than it sends.
class CutShortPeer {
 public:
  CutShortPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back. The socket listens
    // before the thread starts, so a client may connect before accept is reached.
    a.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      // The head promises 1000 bytes, ten follow, and then the connection closes. The start looks
      // like a zip, so the client can only tell from the length that the body is incomplete.
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000\r\n\r\nPK\x03\x04 short";
      (void)::send(c, head.data(), head.size(), 0);
      ::close(c);
    });
  }
  ~CutShortPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The shutdown before this wakes an accept that no client ever reached; without it the join
    // could wait forever.
    if (thread_.joinable()) thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rpc"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(DocxReport, BackEndReplies) {
  testsupport::BackendPeer peer;
  dx::PHPClient php(peer.Locator(), "docx.backend", {});
  const nlohmann::json report = {{"h", {{"t", "2026-01-01"}}}, {"r", nlohmann::json::array()}};

  // The status is 500 on purpose: a reply of type application/octet-stream is taken as the
  // document whatever its status.
  peer.Answer([](http::Response& w, const http::Request&) {
    w.Header().Set("Content-Type", "application/octet-stream");
    w.WriteHeader(500);
    w.Write("PK-bytes");
  });
  EXPECT_EQ(php.GenerateI4Report(report).value_or("failed"), "PK-bytes");
  const auto seen = peer.Seen().back();
  // The request body is checked as the back end sees it: the report must arrive unchanged under
  // p.Report, beside the method, version and id members.
  const auto envelope = nlohmann::json::parse(seen.body);
  EXPECT_EQ(envelope["m"], "Docx\\Docx.generateI4DocxReport");
  EXPECT_EQ(envelope["v"], "2.0");
  EXPECT_EQ(envelope["id"], "\uFFFD");
  EXPECT_EQ(envelope["p"]["Report"], report);

  struct Case {
    std::string name;
    std::string reply;
    std::string error;
  };
  // None of these replies sets the octet-stream type, so they are read as JSON. The message is
  // taken from "error" or from "e"; JSON with neither and no document gives kNoDocument, and a
  // body that doesn't parse gets a text of its own.
  const Case cases[] = {
      {"error member", R"({"error": {"code": 1, "message": "x"}})", "x"},
      {"e member", R"({"e": {"code": 2, "message": "y"}})", "y"},
      {"neither", R"({"Result": {"Result": null}})", std::string(dx::kNoDocument)},
      {"not JSON", "<html>", "docx: the back end's reply is not JSON"},
  };
  for (const auto& c : cases) {
    peer.Answer([&](http::Response& w, const http::Request&) { w.Write(c.reply); });
    EXPECT_THAT(php.GenerateI4Report(report), IsError(c.error)) << c.name;
  }

  CutShortPeer cut;
  auto locator = lib::discovery::locator::Locator::New();
  locator->Init();
  // The client finds its back end under this name, so setting it directs the call to the socket
  // that cuts its answer short.
  locator->Set("php-balancer", cut.Url());
  dx::PHPClient cut_php(*locator, "docx.backend", {});
  // Ten bytes of a promised 1000 must come back as an error and not as a short document.
  EXPECT_THAT(cut_php.GenerateI4Report(report), IsErrorCode(base::Code::kUnavailable));
}

class DocxReportStandin : public testsupport::PgSuite {};

TEST_F(DocxReportStandin, RendersTheRowsOrRefusesWithoutAHeader) {
  standins::backend::Handles h{.pool = Pool(), .ids = *lib::crypto::url::Scrambler::New("docx-report-test-key")};
  auto standin = std::make_shared<standins::backend::Standin>(std::move(h));
  testsupport::BackendPeer peer;
  peer.Answer([standin](http::Response& w, const http::Request& r) { standin->Serve(w, r); });
  dx::PHPClient php(peer.Locator(), "docx.backend", {});
  // The angle brackets in the name check escaping: they must reach the main part as &lt; and &gt;,
  // or the XML would break.
  const nlohmann::json report = {{"h", {{"t", "2026-01-01"}, {"pt", "2026-01-02"}}},
                                 {"r", {{{"n", "Сделка <1>"}}}},
                                 {"e", nlohmann::json::array()}};
  auto doc = php.GenerateI4Report(report);
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  auto r = archive::Reader::Open(*doc);
  ASSERT_TRUE(r.has_value());
  auto i = r->FindLast("word/document.xml");
  ASSERT_TRUE(i.has_value());
  EXPECT_THAT(r->Read(*i).value_or(""), HasSubstr("Сделка &lt;1&gt;"));
  EXPECT_THAT(php.GenerateI4Report({{"r", nlohmann::json::array()}}), IsError("error"));
}

}  // namespace
}  // namespace docx_service_test
