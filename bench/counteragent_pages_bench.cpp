// The counteragent register pages as a signed-in administrator gets them over HTTP: the web
// server with the session middleware, the guards and the page templates, in front of the auth
// and counteragents services, over 100,000 counteragents of the seeded organisation.
//
//   counteragent_pages_bench   "/configurator/counteragents/?q=<two words>&l=50" (rendered page)
//                              and "/configurator/counteragents/options/?q=<word>&v=<id>" (JSON).
//
// Each measured case is one request per repetition; the median and p95 are over the
// repetitions. Needs TOLM_BENCH_PG (a libpq connection text of a migrated database) and
// TOLM_BENCH_REDIS (host:port; TOLM_BENCH_REDIS_PASSWORD when Redis asks for one);
// TOLM_BENCH_PORT (default 18090) is where the web server listens. The data are generated
// once, on the first run against that database.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller/configurator/counteragents/counteragents.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "middleware/version/version.h"
#include "server/seed/seed.h"
#include "services/counteragent/client.h"
#include "services/counteragent/server.h"

#include "pages_support.h"
#include "support.h"

namespace bench::counteragent_pages_bench {

using bench::Die;
using bench::Env;
using bench::Exec;
using bench::P95;
using bench::Repeated;

// The seed and ServeAuth both take kAppKey, and the seed and the later sign-in both take kLogin
// and kPassword. Build passes them from here to each side, so the administrator that is created is
// the one that signs in.
constexpr std::string_view kAppKey = "bench0k2";
constexpr std::string_view kCookieKey = "benchk";
constexpr std::string_view kLogin = "bench-pages-admin";
constexpr std::string_view kPassword = "bench password";
// BM_RegisterFirstPage looks for this total as literal text, "Всего: 100000", so a new value here
// needs the same change there.
constexpr int kCounteragents = 100'000;

// Names from 40 roots and 20 trades: a root with a trade matches 1 in 800; INNs of ten digits.
void Fill(db::Pool& pool, std::uint64_t organization) {
  // 7 and 40 share no factor, so any 40 consecutive g take each root once, while the trade moves
  // on every 40; the pairs repeat after 800. For g = 1 the indexes are 8 and 1, "Заря-Строй 1";
  // for g = 40 they are 1 and 2, "Альфа-Торг 40". The number g at the end keeps names distinct,
  // and a higher g gives an older row.
  Exec(pool, R"SQL(
INSERT INTO counteragent.counteragents (organization_id, counteragent_name, counteragent_full_name, description,
                                        small_medium_businesses_id, changer_id, created_at, updated_at)
SELECT $1, N.name || ' ' || g, 'Общество с ограниченной ответственностью «' || N.name || ' ' || g || '»',
       'поставщик ' || g, g % 4, 1, now() - g * interval '1 minute', now() - g * interval '1 minute'
  FROM generate_series(1, $2::int) g,
       LATERAL (SELECT (ARRAY['Альфа','Бета','Вега','Гранит','Дельта','Енисей','Жемчуг','Заря','Исток','Кедр',
                              'Лидер','Меридиан','Нева','Омега','Прогресс','Радуга','Сигма','Титан','Урал','Феникс',
                              'Хронос','Циркон','Эталон','Юпитер','Янтарь','Атлант','Байкал','Восток','Гелиос',
                              'Двина','Электрон','Зенит','Иволга','Кристалл','Луч','Магистраль','Норд','Олимп',
                              'Полюс','Рубин'])[1 + (g * 7) % 40] || '-' ||
                       (ARRAY['Строй','Торг','Снаб','Сервис','Трейд','Пром','Тех','Комплект','Логистик','Энерго',
                              'Маш','Хим','Агро','Инвест','Софт','Мед','Транс','Монтаж','Проект','Ресурс'])
                       [1 + (g / 40) % 20] AS name) N
)SQL",
       db::Args(organization, kCounteragents));
  // The child rows take their ids by reading the new counteragents back by organisation. The
  // addresses below spell the clause out, because their CROSS JOIN has to stand between FROM and
  // WHERE.
  const std::string mine = " FROM counteragent.counteragents C WHERE C.organization_id = $1";
  // The modulus keeps the product within ten digits and lpad fills it from the left: id 1 gives
  // 7919, stored as '0000007919'.
  Exec(pool,
       "INSERT INTO counteragent.codes (counteragent_id, code_inn, code_kpp, changer_id)"
       " SELECT C.counteragent_id, lpad(((C.counteragent_id * 7919) % 10000000000)::text, 10, '0'), '770101001', 1" +
           mine,
       db::Args(organization));
  Exec(pool,
       "INSERT INTO counteragent.banking_information (counteragent_id, name_of_bank, changer_id)"
       " SELECT C.counteragent_id, 'ПАО Банк', 1" +
           mine,
       db::Args(organization));
  // The join with the three types makes three rows per counteragent, 300,000 in all.
  Exec(pool,
       "INSERT INTO counteragent.addresses (counteragent_id, type, address, changer_id)"
       " SELECT C.counteragent_id, T.type, 'г. Москва, д. ' || C.counteragent_id, 1"
       " FROM counteragent.counteragents C"
       " CROSS JOIN unnest(ARRAY['juridical_address', 'physical_address', 'postal_address']) T(type)"
       " WHERE C.organization_id = $1",
       db::Args(organization));
  // A bulk load leaves the planner without fresh statistics; gathering them here keeps the plans,
  // and so the timings, from depending on when autovacuum comes by.
  for (const char* table : {"counteragents", "codes", "banking_information", "addresses"})
    Exec(pool, std::string("VACUUM ANALYZE counteragent.") + table);
}

// A query value as a form encodes it: letters, digits and "-_.~" stay, a space is "+".
std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Cyrillic bytes are negative where char is signed: isalnum is undefined for such values, and
    // the shift below would index before kHex.
    const auto b = static_cast<unsigned char>(ch);
    if (std::isalnum(b) != 0 || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      // Each byte is encoded by itself, so a Cyrillic letter in UTF-8 takes two groups: "к" is D0
      // BA and becomes "%D0%BA", and "кедр 770" becomes "%D0%BA%D0%B5%D0%B4%D1%80+770".
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// libcurl may call this several times for one body, so it appends. It must return the full byte
// count: another number makes libcurl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One keep-alive connection of the "browser".
class Browser {
 public:
  explicit Browser(std::string cookies) : curl_(curl_easy_init()), cookies_(std::move(cookies)) {
    if (curl_ == nullptr) Die("curl_easy_init failed");
  }
  ~Browser() { curl_easy_cleanup(curl_); }
  // The object owns its curl handle; a copy would clean the same handle up twice.
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // The status; the body in body.
  long Get(const std::string& url, std::string& body) {
    // Collect only appends, so without this the previous answer would stay in front of the new one
    // and could satisfy a text check.
    body.clear();
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_COOKIE, cookies_.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
    // 0 is no HTTP status, so callers that compare with 200 treat a refused connection like any
    // other failed answer.
    if (curl_easy_perform(curl_) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  CURL* curl_;
  std::string cookies_;
};

struct Stack : bench::PageStack {
  std::string base;  // http://127.0.0.1:PORT
  std::uint64_t selected = 0;
  // Non-null means the stack is built; Build tests it first.
  std::unique_ptr<Browser> browser;
};

Stack& Build() {
  static Stack s;
  // Every benchmark function calls Build, and each repetition enters the function again; only the
  // first call pays for the seed, the fill and the servers.
  if (s.browser) return s;
  s.Open("counteragent_pages");

  server::seed::Options so;
  so.app_key = kAppKey;
  so.admin_login = kLogin;
  so.admin_password = kPassword;
  auto seeded = server::seed::Run(*s.pool, so);
  if (!seeded) Die(seeded.error().Text());
  const std::uint64_t org = seeded->organization_id;
  // max over no rows is NULL, hence the coalesce. With rows present, this id is already the one
  // the picker needs.
  auto have = s.pool->Exec(
      "SELECT count(*) AS n, coalesce(max(counteragent_id), 0) AS id FROM counteragent.counteragents"
      " WHERE organization_id = $1",
      db::Args(org));
  if (!have) Die(have.error().Text());
  if ((*have)[0].Text("n") == "0") {
    std::cerr << "filling " << kCounteragents << " counteragents...\n";
    Fill(*s.pool, org);
    // The first answer was taken before the fill, so the highest id has to be read again.
    have = s.pool->Exec("SELECT max(counteragent_id) AS id FROM counteragent.counteragents WHERE organization_id = $1",
                        db::Args(org));
    if (!have) Die(have.error().Text());
  }
  s.selected = std::stoull((*have)[0].Text("id"));

  s.ServeAuth(kAppKey, kCookieKey);
  db::Pool p = *s.pool;
  s.Serve("counteragent", [p](lib::rpc::Listener& l) { services::counteragent::InitServer(p, l, {}); });
  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(lib::crypto::url::Scrambler::New("bench").value(), templates, assets->PageValues());
  // The client finds the service through the locator by name, which must match the name given to
  // Serve above.
  deps.clients.counteragent =
      std::make_shared<const services::counteragent::Client>(lib::rpc::client::New("counteragent", *s.locator));
  s.Start(deps,
          controller::configurator::counteragents::Routes(deps, controller::configurator::counteragents::NoExchange()));
  const std::string address = "127.0.0.1:" + Env("TOLM_BENCH_PORT", "18090");
  s.base = "http://" + address;
  // The thread outlives this call, so it takes the address by value; app belongs to the static
  // Stack.
  std::thread([app = s.app.get(), address] { app->Run(address, {}); }).detach();

  const std::string cookies = bench::SignInCookies(*s.auth, std::string(kLogin), kPassword);
  s.browser = std::make_unique<Browser>(cookies);
  std::string body;
  // The server starts on another thread, so the first requests may find no listener. After each
  // failure the loop sleeps 50 ms, 100 times at most, about 5 seconds plus the requests
  // themselves; the next failure ends the run with the start of the last body.
  for (int i = 0; s.browser->Get(s.base + "/configurator/counteragents/", body) != 200; ++i) {
    if (i == 100) Die("the web server does not answer the register: " + body.substr(0, 300));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return s;
}

void Measure(benchmark::State& state, const std::string& url, std::string_view expect) {
  Stack& s = Build();
  std::string body;
  for (auto _ : state) {
    const long status = s.browser->Get(url, body);
    // The status alone would let a different page answered with 200 be timed as the register. The
    // text search runs inside the timed loop and is part of the measured time.
    if (status != 200 || body.find(expect) == std::string::npos) {
      state.SkipWithError(("answer " + std::to_string(status) + ": " + body.substr(0, 200)).c_str());
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
}

// Two words as people type them: a name and a trade, a name and some digits of the INN.
const std::vector<std::string>& TwoWordQueries() {
  static const std::vector<std::string> queries = {"гранит строй", "кедр 770", "Вега торг",  "омега 123",
                                                   "рубин софт",   "заря 501", "НЕВА ТРАНС", "титан 999"};
  return queries;
}

void BM_RegisterTwoWords(benchmark::State& state) {
  // Static, so the turn passes from one repetition to the next: eight calls go through the eight
  // queries, the ninth starts over. The query is picked before the timed loop, so all iterations
  // of one call ask the same one.
  static std::size_t next = 0;
  Stack& s = Build();
  const std::string& q = TwoWordQueries()[next++ % TwoWordQueries().size()];
  // The total differs from query to query, so only its caption is expected.
  Measure(state, s.base + "/configurator/counteragents/?l=50&q=" + Escape(q), "Всего:");
}

void BM_RegisterFirstPage(benchmark::State& state) {
  Stack& s = Build();
  // The exact total also shows that the whole fill is visible to the signed-in user.
  Measure(state, s.base + "/configurator/counteragents/?l=50", "Всего: 100000");
}

void BM_PickerOptionsPage(benchmark::State& state) {
  Stack& s = Build();
  // The highest counteragent id goes along as v, next to a one-word search; an answer without
  // "label" counts as a failure.
  Measure(state,
          s.base + "/configurator/counteragents/options/?q=" + Escape("кедр") + "&v=" + std::to_string(s.selected),
          "label");
}

BENCHMARK(BM_RegisterTwoWords)->Apply(Repeated);
BENCHMARK(BM_RegisterFirstPage)->Apply(Repeated);
BENCHMARK(BM_PickerOptionsPage)->Apply(Repeated);

}  // namespace bench::counteragent_pages_bench
