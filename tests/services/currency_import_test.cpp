// The central bank's rate import against a stand-in feed on a loopback port: what it stores for
// each shape of feed, and that a feed that fails, stalls or grows too large stores nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/currency/cbr.h"
#include "services/currency/client.h"
#include "services/currency/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace currency = services::currency;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// Answers every GET on 127.0.0.1 with one fixed answer: a body with its status, a body that
// never ends (a stalled feed), or nothing at all after the headers.
class CbrStandIn {
 public:
  // kAnswer sends the whole body and closes; kStall promises more bytes than it sends and holds
  // the connection open.
  enum class Mode { kAnswer, kStall };

  // The port in addr stays 0, so the kernel picks a free one and getsockname reads it back. On
  // failure port_ remains 0 and no thread starts, which Listening reports to the fixture.
  CbrStandIn() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // The order matters: stop_ lets Run leave its loops, the join waits for that, and the listening
  // socket is closed once no thread polls it.
  ~CbrStandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  CbrStandIn(const CbrStandIn&) = delete;
  CbrStandIn& operator=(const CbrStandIn&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/scripts/XML_daily.asp"; }
  bool Listening() const { return port_ != 0; }
  // Set before the run that reads it.
  void Answer(std::string body, int status = 200) {
    // body_ is a plain string shared with the server thread. mode_ is stored last and Run loads it
    // before reading body_, so the new body is visible by then.
    body_ = std::move(body);
    status_ = status;
    mode_ = Mode::kAnswer;
  }
  void Stall() { mode_ = Mode::kStall; }

 private:
  bool Wait(int fd) const {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    while (!stop_)
      if (::poll(&p, 1, 50) > 0) return true;
    return false;
  }

  // Serves one connection at a time. The request's content is ignored; it is read up to the blank
  // line before answering.
  void Run() {
    while (Wait(fd_)) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      // The search runs over everything received so far, since the blank line may be split between
      // two reads.
      while (request.find("\r\n\r\n") == std::string::npos && Wait(c)) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string head = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/xml\r\n";
      if (mode_ == Mode::kStall) {
        // Declares 100000 bytes but sends the 21 of the XML declaration, so the client keeps
        // waiting for the rest.
        head += "Content-Length: 100000\r\n\r\n<?xml version=\"1.0\"?>";
        Send(c, head);
        while (!stop_ && Wait(c) && ::read(c, buf, sizeof buf) > 0) {
        }
      } else {
        head += "Content-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
        Send(c, head + body_);
      }
      ::close(c);
    }
  }

  // send may take part of the data, hence the loop. A client that hangs up early, as one may on
  // reaching its body limit, makes send fail; MSG_NOSIGNAL keeps that from killing the test
  // process with SIGPIPE.
  static void Send(int c, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(c, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Mode> mode_{Mode::kAnswer};
  std::string body_;
  std::atomic<int> status_{200};
  std::thread thread_;
};

// "Евро" and "Японских иен" as windows-1251 bytes.
constexpr const char* kEuroName = "\xC5\xE2\xF0\xEE";
constexpr const char* kYenName = "\xDF\xEF\xEE\xED\xF1\xEA\xE8\xF5 \xE8\xE5\xED";

// All fields are text so that tests can put non-numbers where the feed has numbers.
std::string Valute(const std::string& num, const std::string& code, const std::string& nominal,
                   const std::string& value, const std::string& name) {
  return "<Valute ID=\"R01\"><NumCode>" + num + "</NumCode><CharCode>" + code + "</CharCode><Nominal>" + nominal +
         "</Nominal><Name>" + name + "</Name><Value>" + value + "</Value></Valute>";
}

std::string Feed(const std::string& date, const std::string& valutes) {
  return "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ValCurs Date=\"" + date +
         "\" name=\"Foreign Currency Market\">" + valutes + "</ValCurs>";
}

// The day's feed: euro 45,3658 (a decimal comma), yen 54,12 for 100, dollar with a point.
std::string DailyFeed(const std::string& date = " 05.10.2017 ") {
  return Feed(date, Valute("978", "EUR", "1", "45,3658", kEuroName) + Valute("392", "JPY", "100", "54,12", kYenName) +
                        Valute("840", "USD", "1", "57.7706", "USD"));
}

class CurrencyImportTest : public testsupport::ServiceSuite<currency::Client> {
 protected:
  CurrencyImportTest() : ServiceSuite("currency", &currency::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    // A fatal failure or skip in the base SetUp returns from that function alone, so it is checked
    // here before the database is used.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(feed_.Listening());
    Sql("TRUNCATE currency.courses, currency.currencies");
    Sql("INSERT INTO currency.currencies (currency_id, currency_code) VALUES (978, 'EUR'), (392, 'JPY'),"
        " (840, 'usd'), (643, 'RUB')");
  }

  // Runs one import over HTTP. The same timeout bounds connecting and the whole request; limit is
  // in bytes, 1048576 by default. The shared_ptr has an empty deleter because client_ stays the
  // owner and outlives the import.
  base::Result<> Run(std::chrono::milliseconds timeout = std::chrono::seconds(10), std::size_t limit = 1 << 20) {
    currency::CbrImport import(
        Pool(), std::shared_ptr<const currency::Client>(client_.get(), [](auto*) {}),
        {.url = feed_.Url(), .connect_timeout = timeout, .timeout = timeout, .body_limit = limit});
    return import.GetCBRCurrencies();
  }

  // Every stored rate as "id code date value changer", by id and date.
  std::string Stored() {
    // string_agg yields NULL over no rows; coalesce turns that into the empty string the tests
    // compare with.
    return Value(
        "SELECT coalesce(string_agg(concat_ws(' ', currency_id, currency_code, course_date, course_value, changer_id),"
        " '; ' ORDER BY currency_id, course_date), '') FROM currency.courses");
  }

  CbrStandIn feed_;
};

// Rates as the feed states them: the comma read as a point, the yen for its nominal of 100, the
// blanks around the date ignored; a stored code in lower case gets no rate, nor does the ruble,
// which the feed does not list.
TEST_F(CurrencyImportTest, StoresTheFeedsRatesForItsDate) {
  feed_.Answer(DailyFeed());
  ASSERT_THAT(Run(), IsOk());
  // The yen is stored as 54.12, not divided by its nominal to 0.5412. The trailing 1 is the
  // changer id the import writes.
  EXPECT_EQ(Stored(), "392 JPY 2017-10-05 54.12 1; 978 EUR 2017-10-05 45.3658 1");
  auto euro = client_->GetCurrencyCourseOnDate(978, "2017-10-05");
  ASSERT_THAT(euro, IsOk());
  EXPECT_EQ(euro->CourseValue.value, 45.3658f);
}

TEST_F(CurrencyImportTest, ARunReplacesARateTypedByHandAndFeedsEveryRowOfACode) {
  Sql("INSERT INTO currency.currencies (currency_id, currency_code) VALUES (999, 'EUR')");
  Sql("INSERT INTO currency.courses VALUES (978, 'EUR', '2017-10-05', 1.5, 42)");
  feed_.Answer(Feed("05.10.2017", Valute("978", "EUR", "1", "45,3658", kEuroName) +
                                      Valute("756", "CHF", "1", "", "bad") + Valute("392", "JPY", "100", "x", "bad")));
  ASSERT_THAT(Run(), IsOk());
  // One EUR entry fills both rows with that code, and the hand-typed 1.5 by changer 42 is
  // overwritten. The unreadable yen value costs the yen its rate without failing the run.
  EXPECT_EQ(Stored(), "978 EUR 2017-10-05 45.3658 1; 999 EUR 2017-10-05 45.3658 1");
}

TEST_F(CurrencyImportTest, ParsesTheFeedInItsDeclaredCharacterSet) {
  auto feed = currency::ParseCbrFeed(DailyFeed());
  ASSERT_THAT(feed, IsOk());
  EXPECT_EQ(feed->Date,
            std::chrono::year_month_day(std::chrono::year(2017), std::chrono::October, std::chrono::day(5)));
  ASSERT_EQ(feed->Valutes.size(), 3u);
  EXPECT_EQ(feed->Valutes[0].Name, "Евро");
  EXPECT_EQ(feed->Valutes[1].Name, "Японских иен");
  EXPECT_EQ(feed->Valutes[1].NumCode, 392u);
  EXPECT_EQ(feed->Valutes[1].Nominal, 100.0);
  // The value is still text after parsing, comma included, whereas the number code and nominal are
  // already numbers.
  EXPECT_EQ(feed->Valutes[1].Value, "54,12");
}

TEST_F(CurrencyImportTest, AFeedWithoutRatesCompletesAndStoresNothing) {
  // A dated feed with an empty list is a success, unlike the broken feeds below.
  feed_.Answer(Feed("05.10.2017", ""));
  ASSERT_THAT(Run(), IsOk());
  EXPECT_EQ(Stored(), "");
}

// Whatever goes wrong with the feed, the run fails before a single rate is stored.
TEST_F(CurrencyImportTest, AFeedThatFailsStoresNothing) {
  const std::string valid = DailyFeed();
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  // Cutting 12 characters removes the 10 of the closing ValCurs tag and the last 2 of the final
  // Valute tag, so the XML is broken. The server error case carries a valid body, leaving the
  // status as the sole reason to fail.
  const std::vector<Case> cases = {
      {"malformed", valid.substr(0, valid.size() - 12), 200},
      {"not xml", "Service unavailable", 200},
      {"date with hyphens", DailyFeed("2017-10-05"), 200},
      {"no date", Feed("", Valute("978", "EUR", "1", "45,3658", kEuroName)), 200},
      {"no such day", DailyFeed("30.02.2017"), 200},
      {"number code not a number", Feed("05.10.2017", Valute("x", "EUR", "1", "45,3658", kEuroName)), 200},
      {"nominal not a number", Feed("05.10.2017", Valute("978", "EUR", "one", "45,3658", kEuroName)), 200},
      {"unknown character set", "<?xml version=\"1.0\" encoding=\"x-none\"?><ValCurs Date=\"05.10.2017\"/>", 200},
      {"server error", valid, 500},
  };
  for (const Case& c : cases) {
    feed_.Answer(c.body, c.status);
    // EXPECT rather than ASSERT lets the remaining cases run after one fails; the case name tells
    // which.
    EXPECT_FALSE(Run()) << c.what;
    EXPECT_EQ(Stored(), "") << c.what;
  }
}

TEST_F(CurrencyImportTest, AStalledOrOversizedFeedStoresNothing) {
  feed_.Answer(DailyFeed());
  // 64 bytes is less than the feed's opening lines, so the limit is hit although the feed itself
  // is valid.
  EXPECT_THAT(Run(std::chrono::seconds(10), 64), IsErrorCode(base::Code::kUnavailable));
  EXPECT_EQ(Stored(), "");

  feed_.Stall();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(Run(std::chrono::milliseconds(300)), IsErrorCode(base::Code::kUnavailable));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // bounded, not hung
  EXPECT_EQ(Stored(), "");
}

TEST_F(CurrencyImportTest, AnUnreachableFeedFails) {
  currency::CbrImport import(Pool(), std::shared_ptr<const currency::Client>(client_.get(), [](auto*) {}),
                             {.url = "http://127.0.0.1:1/", .timeout = std::chrono::seconds(5)});
  EXPECT_THAT(import.GetCBRCurrencies(), IsErrorCode(base::Code::kUnavailable));
  EXPECT_EQ(Stored(), "");
}

}  // namespace
