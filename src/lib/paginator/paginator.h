// Paging of lists: the request side (Limiter, sent inside service requests)
// and the page links a template draws (Paginator).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record/json.h"
#include "platform/record/record.h"

namespace diverere {
class Context;
}

namespace lib::paginator {

struct Limiter {
  std::uint64_t RowsLimit = 0;
  std::uint64_t Current = 0;

  // 1 to 999 rows per page.
  bool IsValid() const { return RowsLimit >= 1 && RowsLimit <= 999; }
  std::uint64_t Limit() const { return RowsLimit; }
  // Rows before the current page; capped so that it always fits a signed
  // 64-bit SQL offset.
  std::uint64_t Offset() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Limiter;
    return record::Describe(TOLM_FIELD(RowsLimit).Json("l"), TOLM_FIELD(Current).Json("c").OmitEmpty());
  }
};
TOLM_RECORD_JSON(Limiter);

struct Page {
  std::uint64_t Number = 0;
  std::string URL;
  bool Current = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Page;
    return record::Describe(TOLM_FIELD(Number), TOLM_FIELD(URL), TOLM_FIELD(Current));
  }
};

struct Paginator {
  std::uint64_t Current = 0;
  std::string Prev;
  std::string Next;
  std::uint64_t TotalPages = 0;
  std::uint64_t TotalItems = 0;
  std::vector<Page> List;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Paginator;
    return record::Describe(TOLM_FIELD(Current), TOLM_FIELD(Prev), TOLM_FIELD(Next), TOLM_FIELD(TotalPages),
                            TOLM_FIELD(TotalItems), TOLM_FIELD(List));
  }
};

// Query values: name to its values in order, as a form or URL query carries them.
using Values = std::map<std::string, std::vector<std::string>>;

// The "page" route parameter; 1 when absent or not an unsigned decimal number.
std::uint64_t CurrentPage(const diverere::Context& c);

// Page links below base_path (which ends with "/"), at most 10 around the
// current page, each carrying the query values when there are any. A
// rows_per_page of 0 gives no pages.
Paginator NewPaginator(std::uint64_t current, std::uint64_t total_items, std::uint64_t rows_per_page,
                       std::string_view base_path, const Values& query = {});

// The standard URL query form: names sorted, names and values escaped with
// "+" for a space, pairs joined by "&".
std::string EncodeQuery(const Values& values);

}  // namespace lib::paginator
