// The central bank's rate feed: the declared character set, the XML and its fields. Property:
// a feed that reads, written back as UTF-8 XML, reads to the same feed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/http/http.h"
#include "services/currency/cbr.h"
#include "support/target.h"

namespace fuzz::currency_feed_fuzz {

// The declaration names utf-8 whatever character set the input declared, and the date goes out
// padded, so 1 March 2024 becomes 01.03.2024.
std::string Write(const services::currency::CbrFeed& feed) {
  std::string out = fmt::format("<?xml version=\"1.0\" encoding=\"utf-8\"?><ValCurs Date=\"{:02}.{:02}.{:04}\">",
                                static_cast<unsigned>(feed.Date.day()), static_cast<unsigned>(feed.Date.month()),
                                static_cast<int>(feed.Date.year()));
  for (const auto& v : feed.Valutes) {
    // Text fields pass through HtmlEscape because they come from the input: a bare '&' or '<' in
    // one would be read back as markup.
    out += fmt::format("<Valute><NumCode>{}</NumCode><CharCode>{}</CharCode><Nominal>{}</Nominal>", v.NumCode,
                       http::HtmlEscape(v.CharCode), v.Nominal);
    out +=
        fmt::format("<Name>{}</Name><Value>{}</Value></Valute>", http::HtmlEscape(v.Name), http::HtmlEscape(v.Value));
  }
  return out + "</ValCurs>";
}

bool Same(const services::currency::CbrFeed& a, const services::currency::CbrFeed& b) {
  // Equal sizes let the loop below index b by a's positions. Order counts: the same currencies in
  // another order make another feed.
  if (a.Date != b.Date || a.Valutes.size() != b.Valutes.size()) return false;
  for (std::size_t i = 0; i < a.Valutes.size(); ++i) {
    const auto& x = a.Valutes[i];
    const auto& y = b.Valutes[i];
    // Value is compared as it was written, so "1,5" and "1,50" differ.
    if (x.NumCode != y.NumCode || x.CharCode != y.CharCode || x.Nominal != y.Nominal || x.Value != y.Value ||
        x.Name != y.Name)
      return false;
  }
  return true;
}

TOLM_FUZZ_TARGET(currency_feed, fuzz::Bound{1 << 20, 64}) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto feed = services::currency::ParseCbrFeed(body);
  if (!feed) return;
  const std::string again = Write(*feed);
  auto reread = services::currency::ParseCbrFeed(again);
  // This check stands before the next one, which dereferences reread.
  fuzz::Check(reread.has_value(), "a feed written back does not read");
  fuzz::Check(Same(*feed, *reread), "a feed written back reads to another feed");
}

}  // namespace fuzz::currency_feed_fuzz
