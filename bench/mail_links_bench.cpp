// The decision links of approval mails. Each figure is the median and p95 of 300 repetitions.
//
//   MailLinkVerifyAndSpend   one link verified and its nonce entered among 1,000,000 spent ones
//   ApprovalMailRender       the approval mail rendered with its two signed links
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database (see BenchDatabase).
//
// Build with the release preset; run pinned like the other programs here, on a quiet machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/mail_links/spent.h"
#include "lib/crypto/url/url.h"
#include "lib/mail_links/tag.h"
#include "lib/mail_links/token.h"
#include "platform/db/db.h"
#include "platform/tmpl/template.h"

#include "support.h"

namespace bench::mail_links_bench {

using bench::Die;
using bench::Run;

// Times the two ends of an approval link's life: rendering the mail that carries the links, and
// accepting a link by checking its signature and recording its nonce. The accepting side works on
// a static set-up with a filled table and a stock of tokens signed in advance, and uses up one
// token per call. The rendering side opens no database; it has its own template set and signer and
// runs one loaded page over a fixed context.
constexpr std::int64_t kSpent = 1'000'000;
constexpr int kLinks = 400;  // more than the repetitions: every one is fresh

// Tokens are signed for this address and verified against the same one, so both steps have to keep
// using it.
const lib::mail_links::Address kAddress{
    .Object = "contract", .ObjectID = "AbCdEf", .Guid = "stage-1", .Decision = "approve"};

struct Spending {
  std::optional<db::Pool> pool;
  std::shared_ptr<const lib::mail_links::Signer> signer;
  std::vector<std::string> tokens;
  // Position of the first unused token. It lives in the static set-up and is not reset when the
  // benchmark function is entered again, so no token is presented twice.
  std::size_t next = 0;
};

Spending& BuildSpending() {
  static Spending s;
  if (s.pool) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("mail_links"));
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  // The digests are the hex SHA-256 of the texts 1 to 1000000, and each row expires seven days
  // ahead, so the table holds unexpired entries during the run.
  bench::Exec(*s.pool,
              "INSERT INTO approval.mail_links_spent (nonce_digest, expires_at)"
              " SELECT encode(sha256(g::text::bytea), 'hex'), now() + interval '7 days' FROM generate_series(1, $1) g",
              db::Args(kSpent));
  bench::Exec(*s.pool, "VACUUM ANALYZE approval.mail_links_spent");
  auto signer = lib::mail_links::Signer::New(std::string(32, 'b'));
  // Checks both layers, the result and what it holds, before the double dereference below.
  if (!signer || !*signer) Die("signer");
  s.signer = std::make_shared<const lib::mail_links::Signer>(**signer);
  // All tokens have the same arguments, so what lets each one be spent is a nonce of its own.
  for (int i = 0; i < kLinks; ++i) s.tokens.push_back(s.signer->Token(41, 9001, kAddress));
  std::cerr << kSpent << " spent links\n";
  return s;
}

void BM_MailLinkVerifyAndSpend(benchmark::State& state) {
  Spending& s = BuildSpending();
  components::mail_links::Spent spent(*s.pool);
  Run(
      state,
      [&]() -> std::size_t {
        // Running out of tokens returns 0, as does a failed verification, while a spent link
        // returns 1.
        if (s.next >= s.tokens.size()) return 0;
        auto claims = s.signer->Verify(s.tokens[s.next++], kAddress);
        if (!claims) return 0;
        auto fresh = spent.Spend(claims->NonceDigest(), claims->ExpiresAt(), s.signer->Now());
        // A failed call and a nonce that was already entered both count as 0; only a first entry
        // gives 1.
        return fresh && *fresh ? 1 : 0;
      },
      1);
}

void BM_ApprovalMailRender(benchmark::State& state) {
  static const auto set = [] {
    auto made =
        std::make_shared<tmpl::Set>(std::make_shared<const tmpl::FileLoader>(bench::SourcePath("web/templates")));
    auto signer = lib::mail_links::Signer::New(std::string(32, 'b'));
    if (!signer || !*signer) Die("signer");
    // The tag is registered before the set is handed out, and so before FromFile loads the page.
    lib::mail_links::RegisterTag(*made, {.signer = std::make_shared<const lib::mail_links::Signer>(**signer),
                                         .public_url = "https://tolm.example",
                                         .ids = lib::crypto::url::Scrambler::New("bench-key").value()});
    return made;
  }();
  auto page = set->FromFile("mail/tasks/approval_assigned.html");
  if (!page) Die(page.error().Text());
  const tmpl::Context context{
      {"task",
       tmpl::Map{{"ID", 5},
                 {"Object", "contract"},
                 {"ObjectID", 9701},
                 {"DueDate", "2026-12-24 18:00:00"},
                 {"MetaInfo", tmpl::Map{{"DefaultTitle", "Согласование договора Д-1"},
                                        {"ApprovalID", 9001},
                                        {"ObjectLink", "/contract/view/AbC/"},
                                        {"ApprovalLink", "/object_approval/contract/AbC/Qw/"},
                                        {"ApprovalStep", tmpl::Map{{"Guid", "stage-1"}, {"Name", "Юристы"}}}}}}},
      {"user", tmpl::Map{{"UserID", 41}, {"UserFirstname", "Борис"}}},
      {"general", tmpl::Map{{"public_url", "https://tolm.example"}}}};
  Run(
      state,
      [&]() -> std::size_t {
        // Only execution is repeated; the page was loaded once above.
        auto out = (*page)->Execute(context);
        if (!out) return 0;
        std::size_t links = 0;
        // Resumes one character past each hit. With links at offsets 100 and 500 the searches
        // start at 0, 101 and 501, the last finds nothing, and the count is 2.
        for (auto at = out->find("/simple_approval/"); at != std::string::npos;
             at = out->find("/simple_approval/", at + 1))
          ++links;
        return links;
      },
      2);
}

BENCHMARK(BM_MailLinkVerifyAndSpend)->Apply(bench::Repeated);
BENCHMARK(BM_ApprovalMailRender)->Apply(bench::Repeated);

}  // namespace bench::mail_links_bench
