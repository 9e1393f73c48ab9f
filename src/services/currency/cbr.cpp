/*
 * Downloads the rate feed, turns it into UTF-8, parses it and sends each rate whose letter code is
 * listed in the database to the currency service. The work runs in that order within
 * GetCBRCurrencies, and a failure up to the reading of the currency list ends the run with nothing
 * stored. After that point failures concern single rates and are only logged. The parsing half,
 * ParseCbrFeed, needs neither network nor database and works on any body given to it.
 */
#include "services/currency/cbr.h"

#include <curl/curl.h>
#include <iconv.h>
#include <pugixml.hpp>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"

namespace services::currency {

namespace {

// Shared by Download and Collect through libcurl's write pointer. The flag is needed because
// libcurl reports a body cut off by Collect as a plain write error.
struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool over_limit = false;
};

// libcurl calls this once per piece of the body, and a return other than the piece's size stops
// the transfer. With a limit of 1000 and 900 bytes held, a piece of 100 still fits, while one of
// 101 sets the flag and stops.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* t = static_cast<Transfer*>(target);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->limit) {
    t->over_limit = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  t->body.append(data, n);
  return n;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// The feed's body; a transport failure, a status other than 2xx, a time-out or a body over the
// cap fails (kUnavailable).
base::Result<std::string> Download(const CbrOptions& o) {
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return base::Fail(base::Code::kInternal, "curl: cannot make a handle");
  Transfer transfer{.limit = o.body_limit};
  CURL* h = easy.get();
  // The whole list is evaluated before the loop looks at the first code, so all options are tried
  // and the earliest failure is the one reported. Nothing is sent before curl_easy_perform. The
  // file size option refuses a body whose announced length is too big; Collect covers a body that
  // announces none.
  for (CURLcode code : {
           curl_easy_setopt(h, CURLOPT_URL, o.url.c_str()),
           curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"),
           curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
           curl_easy_setopt(h, CURLOPT_HTTPGET, 1L),
           curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L),
           curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L),
           curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count())),
           curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count())),
           curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.body_limit)),
           curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect),
           curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer),
       }) {
    if (code != CURLE_OK)
      return base::Fail(base::Code::kInternal, fmt::format("curl options: {}", curl_easy_strerror(code)));
  }
  const CURLcode done = curl_easy_perform(h);
  // Tested before the general error below, which would otherwise report a body over the cap as a
  // write error.
  if (transfer.over_limit || done == CURLE_FILESIZE_EXCEEDED)
    return base::Fail(base::Code::kUnavailable, fmt::format("GET {}: body over {} bytes", o.url, o.body_limit));
  if (done != CURLE_OK)
    return base::Fail(base::Code::kUnavailable, fmt::format("GET {}: {}", o.url, curl_easy_strerror(done)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 301 ends here as a failure too.
  if (status < 200 || status > 299)
    return base::Fail(base::Code::kUnavailable, fmt::format("GET {}: status {}", o.url, status));
  return std::move(transfer.body);
}

// The encoding the XML declaration names; empty when there is none.
base::Result<std::string> DeclaredEncoding(std::string_view body) {
  // The declaration counts only at the very first byte; after a leading space or byte order mark
  // the body is taken as having none.
  if (!body.starts_with("<?xml")) return std::string();
  const std::size_t end = body.find("?>");
  if (end == std::string_view::npos) return base::Fail(base::Code::kInvalid, "xml: unterminated declaration");
  // The search stays inside the declaration, so the word "encoding" in the document's content
  // cannot match.
  const std::string_view decl = body.substr(0, end);
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return std::string();
  std::size_t i = decl.find_first_of("\"'", at);
  if (i == std::string_view::npos) return base::Fail(base::Code::kInvalid, "xml: malformed encoding");
  // Single and double quotes are both legal in XML, and the closing one must be of the same kind
  // as the opening one.
  const char quote = decl[i];
  const std::size_t close = decl.find(quote, i + 1);
  if (close == std::string_view::npos) return base::Fail(base::Code::kInvalid, "xml: malformed encoding");
  std::string name(decl.substr(i + 1, close - i - 1));
  if (name.empty() || name.size() > 40) return base::Fail(base::Code::kInvalid, "xml: malformed encoding");
  // The name goes to iconv_open and into error texts. A slash is refused, which keeps out iconv
  // suffixes such as "//IGNORE" that would change how bad bytes are treated.
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':'))
      return base::Fail(base::Code::kInvalid, "xml: malformed encoding");
  return name;
}

using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, decltype(&iconv_close)>;

base::Result<std::string> ToUtf8(std::string_view body, const std::string& from) {
  iconv_t raw = iconv_open("UTF-8", from.c_str());
  // iconv_open reports failure as -1 and not as null, so this test must come before the smart
  // pointer takes the handle and would close it.
  if (raw == reinterpret_cast<iconv_t>(-1))
    return base::Fail(base::Code::kInvalid, fmt::format("xml: unknown encoding \"{}\"", from));
  Iconv cd(raw, &iconv_close);
  // iconv wants a pointer to non-const input, hence the copy.
  std::string in(body);
  std::string out(in.size() * 4 + 16, '\0');  // a byte of a single-byte set is at most 4 in UTF-8
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  // iconv moves both pointers and lowers both counts as it goes, so after a full buffer the next
  // call resumes where the last one stopped.
  while (src_left > 0) {
    if (iconv(cd.get(), &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        // Resizing may move the buffer, so the write position is rebuilt from the count of bytes
        // used. With 98 of 100 bytes used, the buffer grows to 200, writing resumes at byte 98 and
        // 102 are left.
        const std::size_t used = out.size() - dst_left;
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dst_left = out.size() - used;
        continue;
      }
      // Reached for a byte sequence that is invalid in the named set or cut short at the end; the
      // count of bytes consumed so far gives its position.
      return base::Fail(base::Code::kInvalid, fmt::format("xml: not {} at byte {}", from, in.size() - src_left));
    }
  }
  out.resize(out.size() - dst_left);
  return out;
}

bool IsUtf8Name(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "utf-8" || lower == "utf8";
}

// A missing or empty element reads as zero without an error. Otherwise the whole text must be a
// number: "036" gives 36, while "12x", " 12" and, for a double, "1,5" fail.
template <class T>
base::Result<T> Number(const pugi::xml_node& valute, const char* name) {
  std::string_view text = valute.child(name).text().get();
  T out{};
  if (text.empty()) return out;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size())
    return base::Fail(base::Code::kInvalid, fmt::format("xml: {} \"{}\" is not a number", name, text));
  return out;
}

// "45,3658" as 45.3658; nothing for a text that does not read.
std::optional<double> ReadValue(std::string text) {
  // from_chars knows only the decimal point, whatever the locale. A text with two separators
  // fails: "1.234,5" becomes "1.234.5" and reading stops at the second point.
  for (char& c : text)
    if (c == ',') c = '.';
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

struct Listed {
  std::uint16_t id = 0;
  std::string code;
};

}  // namespace

base::Result<CbrFeed> ParseCbrFeed(std::string_view body) {
  auto encoding = DeclaredEncoding(body);
  if (!encoding) return std::unexpected(encoding.error());
  std::string utf8;
  // An absent declaration means UTF-8, the default of XML, so the body is taken as it is.
  if (encoding->empty() || IsUtf8Name(*encoding)) {
    utf8 = std::string(body);
  } else {
    auto converted = ToUtf8(body, *encoding);
    if (!converted) return std::unexpected(converted.error());
    utf8 = std::move(*converted);
  }
  pugi::xml_document doc;
  // After a conversion the declaration still names the old character set, so the parser is told
  // the real encoding.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  if (!parsed)
    return base::Fail(base::Code::kInvalid, fmt::format("xml: {} at byte {}", parsed.description(), parsed.offset));
  const pugi::xml_node root = doc.document_element();
  if (!root) return base::Fail(base::Code::kInvalid, "xml: no root element");
  const char* date_text = root.attribute("Date").value();
  auto date = types::ParseDayMonthYear(date_text, true);
  if (!date) return base::Fail(base::Code::kInvalid, fmt::format("xml: Date \"{}\" is not dd.mm.yyyy", date_text));
  CbrFeed feed{.Date = *date};
  // Only direct children of the root are read. One bad number rejects the whole feed, while a feed
  // without any "Valute" is a valid, empty one.
  for (const pugi::xml_node& v : root.children("Valute")) {
    auto num = Number<std::uint64_t>(v, "NumCode");
    if (!num) return std::unexpected(num.error());
    auto nominal = Number<double>(v, "Nominal");
    if (!nominal) return std::unexpected(nominal.error());
    feed.Valutes.push_back(CbrValute{.NumCode = *num,
                                     .CharCode = v.child("CharCode").text().get(),
                                     .Nominal = *nominal,
                                     .Value = v.child("Value").text().get(),
                                     .Name = v.child("Name").text().get()});
  }
  return feed;
}

base::Result<> CbrImport::GetCBRCurrencies() const {
  logger::Printf("Getting currency rates from {}", options_.url);
  auto body = Download(options_);
  if (!body) return std::unexpected(body.error());
  auto feed = ParseCbrFeed(*body);
  if (!feed) return std::unexpected(feed.error());

  db::Pool pool = pool_;  // a handle of the shared pool for this run
  // Read once, before the first rate is stored, so a failure here leaves the database as it was.
  auto rows = pool.Exec("SELECT currency_id, currency_code FROM currency.currencies ORDER BY currency_id");
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<Listed> listed;
  for (const db::Row& row : *rows) {
    Listed l;
    if (auto read = lib::sql::Column(row["currency_id"], l.id); !read) return std::unexpected(read.error());
    if (auto read = lib::sql::Column(row["currency_code"], l.code); !read) return std::unexpected(read.error());
    listed.push_back(std::move(l));
  }

  const std::string date = types::IsoDate(feed->Date);
  for (const CbrValute& v : feed->Valutes) {
    // The loop does not stop at the first match: two rows with the same code both get the rate. A
    // code that no row carries is passed over silently, and its value is never even read.
    for (const Listed& l : listed) {
      if (l.code != v.CharCode) continue;  // letter case counts
      auto value = ReadValue(v.Value);
      if (!value) {
        logger::Printf("Currency rate {} \"{}\" is not a number", v.CharCode, v.Value);
        continue;
      }
      types::Course course{.CurrencyID = l.id,
                           .CurrencyCode = l.code,
                           .CourseDate = date,
                           .CourseValue = types::Rate{static_cast<float>(*value)},
                           .ChangerID = 1};
      // A refusal does not end the run, so some rates may be stored and others not. Running again
      // for the same date is harmless, since the server overwrites the row of that currency and
      // date.
      if (auto added = client_->AddCourse(course); !added)
        logger::Printf("Add failed: {} {} {}: {}", v.CharCode, date, v.Value, added.error().Text());
    }
  }
  logger::Print("Done");
  return {};
}

}  // namespace services::currency
