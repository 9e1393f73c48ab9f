/*
 * Turns a page number, a row count and a page size into a row offset and into the links of a list.
 * CurrentPage reads the number from the route, and NewPaginator builds from it a window of at most
 * ten pages and the links to both neighbours. The query is encoded once and added to each link, so
 * filters survive a change of page.
 */
#include "lib/paginator/paginator.h"

#include <limits>

#include "diverere/context.h"
#include "lib/vezede/form.h"
#include "platform/record/json_decode.h"

namespace lib::paginator {

namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kWindow = 10;

// "page/N" under the base; with a query the closing "/" and the query follow.
std::string PageLink(std::string_view base, std::uint64_t n, const std::string& query) {
  // Page 3 gives "page/3" without a query and "page/3/?a=1" with one.
  std::string link = std::string(base) + "page/" + std::to_string(n);
  if (!query.empty()) link += "/?" + query;
  return link;
}

}  // namespace

std::uint64_t Limiter::Offset() const {
  if (Current <= 1) return 0;
  const std::uint64_t pages = Current - 1;
  // Dividing first shows whether the product would pass the cap, so the multiplication cannot
  // wrap. Page 3 of 20 rows gives 40.
  if (RowsLimit != 0 && pages > kMaxOffset / RowsLimit) return kMaxOffset;
  return pages * RowsLimit;
}

std::uint64_t CurrentPage(const diverere::Context& c) {
  const std::string page = c.Request.Param("page");
  // The largest 64-bit number has 20 digits. "0" is let through as 0, which Offset treats like
  // page 1.
  if (page.empty() || page.size() > 20) return 1;
  std::uint64_t n = 0;
  for (const char ch : page) {
    if (ch < '0' || ch > '9') return 1;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // Asks before multiplying whether the next digit still fits: 18446744073709551616, one too
    // many, gives page 1.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 1;
    n = n * 10 + digit;
  }
  return n;
}

std::string EncodeQuery(const Values& values) {
  std::string out;
  for (const auto& [name, list] : values) {  // std::map keeps the names sorted
    // A name with several values is repeated, as in "a=1&a=2"; one with an empty list leaves no
    // trace.
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      out += lib::vezede::QueryEscape(name);
      out += '=';
      out += lib::vezede::QueryEscape(value);
    }
  }
  return out;
}

Paginator NewPaginator(std::uint64_t current, std::uint64_t total_items, std::uint64_t rows_per_page,
                       std::string_view base_path, const Values& query) {
  Paginator p;
  p.Current = current;
  p.TotalItems = total_items;
  // Whole-number ceiling: exact where the floating-point quotient is not.
  p.TotalPages = rows_per_page == 0 ? 0 : total_items / rows_per_page + (total_items % rows_per_page != 0 ? 1 : 0);
  const std::string q = EncodeQuery(query);

  if (p.TotalPages > 0) {
    std::uint64_t start = 1;
    std::uint64_t stop = p.TotalPages;
    if (p.TotalPages > kWindow) {
      // Five pages before the current one and four after: page 12 of 30 shows 7 to 16.
      start = current <= 5 ? 1 : current - 5;
      stop = start + (kWindow - 1) < p.TotalPages ? start + (kWindow - 1) : p.TotalPages;
      // Near the end the window moves back to stay ten wide: page 28 of 30 would start at 23, but
      // shows 21 to 30.
      start = stop - (kWindow - 1);
    }
    p.List.reserve(stop - start + 1);
    for (std::uint64_t i = start; i <= stop; ++i) {
      Page page{.Number = i, .URL = {}, .Current = i == current};
      // The first page lives at the base path itself, without "page/1/".
      if (i == 1) {
        page.URL = std::string(base_path);
        if (!q.empty()) page.URL += "?" + q;
      } else {
        page.URL = std::string(base_path) + "page/" + std::to_string(i) + "/";
        if (!q.empty()) page.URL += "?" + q;
      }
      p.List.push_back(std::move(page));
    }
  }
  if (p.TotalPages > 1 && current > 1) p.Prev = PageLink(base_path, current - 1, q);
  if (p.TotalPages > 1 && current < p.TotalPages) p.Next = PageLink(base_path, current + 1, q);
  return p;
}

TOLM_RECORD_JSON_DEFINE(Limiter)

}  // namespace lib::paginator
