// Decision links of approval mails: a token decides only the address and the user it was
// signed for, by the key that signed it, until it expires; the mail tag writes both links of a
// stage, and nothing without a stage or a key.
#include "lib/mail_links/token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/crypto/url/url.h"
#include "lib/mail_links/tag.h"
#include "platform/tmpl/template.h"
#include "support/matchers.h"

namespace mail_links_test {
namespace {

using lib::mail_links::Address;
using lib::mail_links::Signer;
using testsupport::IsErrorCode;
using testsupport::IsOk;
using namespace std::chrono_literals;

// 32 bytes is the shortest length these tests see accepted; 31 is refused in KeysAndLifetimes.
const std::string kKey(32, 'k');
const std::string kOtherKey(40, 'o');
constexpr std::uint64_t kUser = 41, kApproval = 9001;

// The address the tokens are signed for. The refusal cases start from a copy of it, so each
// differs from a valid link in a known way.
Address Link() { return {.Object = "contract", .ObjectID = "AbC", .Guid = "stage-1", .Decision = "approve"}; }

// A signer whose clock the case moves.
struct Clocked {
  // Shared, because the signer's clock function copies the pointer and not the time: moving *now
  // after Make changes what an existing signer reads.
  std::shared_ptr<std::chrono::system_clock::time_point> now =
      std::make_shared<std::chrono::system_clock::time_point>(std::chrono::sys_days{std::chrono::year{2026} / 12 / 17});
  Signer Make(const std::string& key = kKey, std::chrono::seconds lifetime = 3600s) const {
    auto s = Signer::New(key, lifetime, [now = now] { return *now; });
    EXPECT_THAT(s, IsOk());
    // Two steps: the first * opens the result, the second the optional inside it. That optional is
    // empty for an empty key, so Make needs a key that is not empty.
    return **s;
  }
};

// Two kinds of refusal are told apart: a token that cannot be decoded is kInvalid, while one that
// decodes but does not match its signature or address is kForbidden.
TEST(MailLinkToken, DecidesOnlyWhatItWasSignedFor) {
  Clocked clock;
  const Signer signer = clock.Make();
  const std::string token = signer.Token(kUser, kApproval, Link());
  std::string flipped = token;
  // Swapping in 'A' or 'B' always changes the character and stays within the Base64 alphabet, so
  // the token still decodes and it is the signature check that refuses it.
  flipped[token.size() / 3] = flipped[token.size() / 3] == 'A' ? 'B' : 'A';
  // 'A' is 000000 and 'Q' is 010000: the low bits are zero in both, so the changed text still
  // decodes and the case ends as kForbidden, not kInvalid.
  std::string flipped_mac = token;
  // The last character carries padding bits too: 'A' and 'Q' differ in the MAC's own bits.
  flipped_mac.back() = flipped_mac.back() == 'A' ? 'Q' : 'A';
  struct Case {
    std::string name;
    std::string token;
    Address address;
    std::optional<base::Code> refused;  // nullopt: verifies
  };
  auto with = [](auto change) {
    Address a = Link();
    change(a);
    return a;
  };
  const std::vector<Case> cases = {
      {"as signed", token, Link(), std::nullopt},
      {"a byte of the claims changed", flipped, Link(), base::Code::kForbidden},
      {"a byte of the signature changed", flipped_mac, Link(), base::Code::kForbidden},
      {"another decision", token, with([](Address& a) { a.Decision = "decline"; }), base::Code::kForbidden},
      {"another stage", token, with([](Address& a) { a.Guid = "stage-2"; }), base::Code::kForbidden},
      {"another kind", token, with([](Address& a) { a.Object = "demand_item"; }), base::Code::kForbidden},
      {"another document", token, with([](Address& a) { a.ObjectID = "AbD"; }), base::Code::kForbidden},
      {"values moved between segments", token, with([](Address& a) {
         // "contract" + "AbC" and "contractA" + "bC" both join to "contractAbC". A signature over
         // the bare joined text would accept this address, so the boundaries between the fields
         // have to count.
         a.Object = "contractA";
         a.ObjectID = "bC";
       }),
       base::Code::kForbidden},
      {"no token", "", Link(), base::Code::kInvalid},
      {"no dot", "abc", Link(), base::Code::kInvalid},
      {"not Base64", "a*c.def", Link(), base::Code::kInvalid},
      {"cut short", token.substr(0, token.size() - 4), Link(), base::Code::kInvalid},
      {"padded", token + "=", Link(), base::Code::kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = signer.Verify(c.token, c.address);
    if (!c.refused) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->UserID, kUser);
      EXPECT_EQ(got->ApprovalID, kApproval);
      // The clock has not moved since signing, so the expiry is the present time plus the 3600 s
      // lifetime that Make gives by default.
      EXPECT_EQ(got->ExpiresAt(), *clock.now + 3600s);
      EXPECT_EQ(got->NonceDigest().size(), 64u);
      // Rows that verify stop here: their refused is empty and must not be dereferenced below.
      continue;
    }
    ASSERT_THAT(got, IsErrorCode(*c.refused));
    // The reason is logged: it never repeats the token.
    if (!c.token.empty()) {
      // An empty text is found at position 0 of any string, so the row with no token would fail
      // this check without the guard.
      EXPECT_EQ(got.error().Text().find(c.token), std::string::npos);
    }
  }
}

TEST(MailLinkToken, AnotherKeyAndTheEndOfItsLifeRefuse) {
  Clocked clock;
  const Signer signer = clock.Make();
  const std::string token = signer.Token(kUser, kApproval, Link());
  // Same clock and same address, so the key is the one difference that can cause the refusal.
  EXPECT_THAT(clock.Make(kOtherKey).Verify(token, Link()), IsErrorCode(base::Code::kForbidden));
  *clock.now += 3599s;
  // With a lifetime of 3600 s the token still verifies at 3599 s. One second later, at exactly
  // 3600 s, it is refused: the moment of expiry is already outside its life. That refusal is
  // kConflict, which keeps an expired link apart from a forged one.
  EXPECT_THAT(signer.Verify(token, Link()), IsOk());
  *clock.now += 1s;
  EXPECT_THAT(signer.Verify(token, Link()), IsErrorCode(base::Code::kConflict));
}

TEST(MailLinkToken, EveryTokenHasItsOwnNonce) {
  Clocked clock;
  const Signer signer = clock.Make();
  const std::string a = signer.Token(kUser, kApproval, Link());
  const std::string b = signer.Token(kUser, kApproval, Link());
  // The user, approval, address and time are all equal, so the nonce is what sets the two tokens
  // apart.
  EXPECT_NE(a, b);
  auto ca = signer.Verify(a, Link());
  auto cb = signer.Verify(b, Link());
  ASSERT_THAT(ca, IsOk());
  ASSERT_THAT(cb, IsOk());
  EXPECT_NE(ca->NonceDigest(), cb->NonceDigest());
}

TEST(MailLinkToken, KeysAndLifetimes) {
  // An empty key is not an error: the result is a success holding no signer. A key that is present
  // but too short is an error.
  auto empty = Signer::New("");
  ASSERT_THAT(empty, IsOk());
  EXPECT_FALSE(empty->has_value());
  EXPECT_THAT(Signer::New(std::string(31, 'k')), IsErrorCode(base::Code::kInvalid));
  auto ok = Signer::New(kKey);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ((*ok)->Lifetime(), lib::mail_links::kDefaultLifetime);
  struct Case {
    std::string text;
    std::optional<std::chrono::seconds> seconds;
  };
  // An empty text selects the default. The number is in plain seconds, without a unit, and 60
  // passes where 59 does not. The twenty-digit value exceeds 64 bits and must be refused, not
  // wrapped into a small lifetime.
  const std::vector<Case> cases = {
      {"", lib::mail_links::kDefaultLifetime},
      {"3600", 3600s},
      {"60", 60s},
      {"59", std::nullopt},
      {"-3600", std::nullopt},
      {"7d", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"31622401", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = lib::mail_links::ParseLifetime(c.text);
    if (c.seconds) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, *c.seconds);
    } else {
      EXPECT_THAT(got, IsErrorCode(base::Code::kInvalid));
    }
  }
}

TEST(MailLinkToken, Base64URLRoundTripsAndRefusesOtherTexts) {
  // Lengths 0 to 4 cover every remainder of the three-byte grouping. The last value would be
  // "//79/A==" in standard Base64, so it exercises both the replaced alphabet and the dropped
  // padding. The lone zero byte needs an explicit length, or the string would be empty.
  for (std::string bytes : {std::string(), std::string("\0", 1), std::string("ab"), std::string("abc"),
                            std::string("\xff\xfe\xfd\xfc", 4)}) {
    const std::string text = lib::mail_links::Base64URL(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(lib::mail_links::FromBase64URL(text), bytes);
  }
  // "QR" and "QQ" would both read as "A" if the spare bits were ignored.
  EXPECT_EQ(lib::mail_links::FromBase64URL("QQ"), std::string("A"));
  // 'Q' is 010000 and 'R' is 010001. Two characters carry 12 bits, of which 8 make the byte
  // 01000001; the last four must be zero, and 'R' leaves 0001.
  EXPECT_EQ(lib::mail_links::FromBase64URL("QR"), std::nullopt);
  // One character carries six bits, too few for a byte.
  EXPECT_EQ(lib::mail_links::FromBase64URL("Q"), std::nullopt);
}

// --- the mail tag

const std::filesystem::path kMailTemplates =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "web" / "templates";

// A task as the templates read it. The stage's Guid and the ApprovalID are parameters because the
// tag writes nothing when the first is empty or the second is zero.
tmpl::Value Task(std::string_view guid, std::uint64_t approval) {
  return tmpl::Map{
      {"ID", 5},
      {"Object", "contract"},
      {"ObjectID", 9701},
      {"DueDate", "2026-12-24"},
      {"MetaInfo", tmpl::Map{{"DefaultTitle", "Согласовать договор"},
                             {"ApprovalID", approval},
                             {"ApprovalLink", "/object_approval/contract/x/Qw/"},
                             {"ApprovalStep", tmpl::Map{{"Guid", std::string(guid)}, {"Name", "Юристы"}}}}}};
}

std::string Render(const std::shared_ptr<const Signer>& signer, const tmpl::Value& task, std::string_view source) {
  // The loader's root is three levels above this file, then web/templates, so an include reads the
  // real mail templates.
  tmpl::Set set(std::make_shared<const tmpl::FileLoader>(kMailTemplates.string()));
  // The tag must be registered before FromString, which already parses it. This public_url ends in
  // a slash, while the links expected below have a single slash after the host.
  lib::mail_links::RegisterTag(
      set,
      {.signer = signer, .public_url = "https://tolm.example/", .ids = lib::crypto::url::Scrambler::New("k").value()});
  auto t = set.FromString(source);
  EXPECT_THAT(t, IsOk());
  if (!t) return {};
  auto out = (*t)->Execute({{"task", task},
                            {"user", tmpl::Map{{"UserID", kUser}, {"UserFirstname", "Борис"}}},
                            {"general", tmpl::Map{{"public_url", "https://tolm.example"}}}});
  EXPECT_THAT(out, IsOk());
  return out ? *out : std::string();
}

TEST(MailLinkTag, BothLinksOfAStageVerifyForTheirDecision) {
  Clocked clock;
  auto signer = std::make_shared<const Signer>(clock.Make());
  // Neither the path nor the Base64URL alphabet contains '|', so it safely splits the two links.
  const std::string out = Render(signer, Task("stage-1", kApproval),
                                 R"({% approval_link task user "approve" %}|{% approval_link task user "decline" %})");
  const auto bar = out.find('|');
  ASSERT_NE(bar, std::string::npos) << out;
  // A second scrambler with the key used in Render yields the same text for 9701, which lets the
  // test rebuild the path.
  const auto ids = lib::crypto::url::Scrambler::New("k").value();
  for (const auto& [link, decision] : std::vector<std::pair<std::string, std::string>>{
           {out.substr(0, bar), "approve"}, {out.substr(bar + 1), "decline"}}) {
    SCOPED_TRACE(link);
    const std::string prefix =
        "https://tolm.example/simple_approval/contract/" + ids.EncryptURLUint(9701) + "/stage-1/" + decision + "/?t=";
    // Must stop the test on failure, because the token is cut out by the prefix's length.
    ASSERT_TRUE(link.starts_with(prefix));
    // The signed ObjectID is the scrambled text from the path, not the number 9701.
    const Address a{
        .Object = "contract", .ObjectID = ids.EncryptURLUint(9701), .Guid = "stage-1", .Decision = decision};
    auto claims = signer->Verify(link.substr(prefix.size()), a);
    ASSERT_THAT(claims, IsOk());
    EXPECT_EQ(claims->UserID, kUser);
    EXPECT_EQ(claims->ApprovalID, kApproval);
  }
}

TEST(MailLinkTag, NothingWithoutAStageOrAKey) {
  Clocked clock;
  auto signer = std::make_shared<const Signer>(clock.Make());
  // The brackets tell a tag that wrote nothing, "[]", from a failed render, for which Render
  // returns "".
  const std::string source = R"([{% approval_link task user "approve" %}])";
  EXPECT_EQ(Render(signer, Task("", kApproval), source), "[]");
  EXPECT_EQ(Render(signer, Task("stage-1", 0), source), "[]");
  EXPECT_EQ(Render(nullptr, Task("stage-1", kApproval), source), "[]");
  // A decision the page does not know fails when the template is read.
  tmpl::Set set(std::make_shared<const tmpl::MemoryLoader>());
  lib::mail_links::RegisterTag(
      set, {.signer = signer, .public_url = "", .ids = lib::crypto::url::Scrambler::New("k").value()});
  // The decision is matched by case, so "Approve" is unknown; a missing decision is refused at the
  // same point.
  EXPECT_FALSE(set.FromString(R"({% approval_link task user "Approve" %})"));
  EXPECT_FALSE(set.FromString(R"({% approval_link task user %})"));
}

TEST(MailLinkTag, TheShippedApprovalMailCarriesBothLinksAndTheSheet) {
  Clocked clock;
  auto signer = std::make_shared<const Signer>(clock.Make());
  const std::string out =
      Render(signer, Task("stage-1", kApproval), R"({% include "mail/tasks/approval_assigned.html" %})");
  for (const std::string expected :
       {"Согласовать", "Отклонить", "Юристы", "2026-12-24", "Согласовать договор",
        "https://tolm.example/object_approval/contract/x/Qw/", "/stage-1/approve/?t=", "/stage-1/decline/?t="})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  // Without a key the mail still names the sheet, and offers no decision links.
  const std::string plain =
      Render(nullptr, Task("stage-1", kApproval), R"({% include "mail/tasks/approval_assigned.html" %})");
  // This path segment is part of both decision links, so its absence shows that neither was
  // written.
  EXPECT_EQ(plain.find("simple_approval"), std::string::npos);
  EXPECT_NE(plain.find("https://tolm.example/object_approval/contract/x/Qw/"), std::string::npos);
}

}  // namespace
}  // namespace mail_links_test
