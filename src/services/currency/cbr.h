// The central bank's daily rates: one run downloads the XML feed and stores, for the feed's
// date, the rate of every currency listed in "currency.currencies", through the currency
// service like a rate typed by hand (changer 1). libcurl, iconv and pugixml stay behind this
// header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/db/db.h"
#include "services/currency/client.h"

namespace services::currency {

inline constexpr std::string_view kDefaultCbrUrl = "https://www.cbr.ru/scripts/XML_daily.asp";

// The settings "cbr-url", "cbr-connect-timeout", "cbr-timeout" (milliseconds) and
// "cbr-body-limit" (bytes). A stalled feed ends at the time-out; a longer body ends the run.
struct CbrOptions {
  std::string url = std::string(kDefaultCbrUrl);
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds timeout{60000};  // the whole download
  std::size_t body_limit = 1024 * 1024;      // the feed is some ten kilobytes
};

// One "Valute" of the feed.
struct CbrValute {
  std::uint64_t NumCode = 0;
  std::string CharCode;
  double Nominal = 0;
  std::string Value;  // decimal comma
  std::string Name;
};

struct CbrFeed {
  std::chrono::year_month_day Date;
  std::vector<CbrValute> Valutes;  // in document order
};

// The document in its declared character set (the feed declares windows-1251), read as
// strict XML: a malformed document, a "Date" of the root that is not "dd.mm.yyyy" or a
// "NumCode" or "Nominal" that is not a number fails.
base::Result<CbrFeed> ParseCbrFeed(std::string_view body);

class CbrImport {
 public:
  CbrImport(db::Pool pool, std::shared_ptr<const Client> client, CbrOptions options)
      : pool_(std::move(pool)), client_(std::move(client)), options_(std::move(options)) {}

  // One run: no error when it completed, else the first fatal error (download, document,
  // reading the currencies), before anything is stored. A rate that does not read or that
  // the service refuses is logged and skipped.
  base::Result<> GetCBRCurrencies() const;

 private:
  db::Pool pool_;
  std::shared_ptr<const Client> client_;
  CbrOptions options_;
};

}  // namespace services::currency
