/*
 * Checks the paginator library with GoogleTest. Page arithmetic is tested by building a Paginator
 * from the current page, item count, rows per page and base address, then reading back its page
 * count, link window and neighbour links. The Limiter test covers the step from page number to row
 * offset, the accepted row limits and the short JSON; the last test covers how a page number is
 * read from route parameters. Two helpers turn a link list and an expected span into number
 * vectors, so a whole window is compared at once.
 */
#include "lib/paginator/paginator.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "diverere/context.h"
#include "platform/record/json.h"

namespace {

std::vector<std::uint64_t> Numbers(const lib::paginator::Paginator& p) {
  std::vector<std::uint64_t> out;
  for (const auto& page : p.List) out.push_back(page.Number);
  return out;
}

// Both ends are included, so Range(1, 1) is {1}; a start above the end gives an empty vector.
std::vector<std::uint64_t> Range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (auto i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST(NewPaginator, NoItems) {
  const auto p = lib::paginator::NewPaginator(1, 0, 10, "/list/");
  EXPECT_EQ(p.TotalPages, 0u);
  EXPECT_TRUE(p.List.empty());
  EXPECT_EQ(p.Prev, "");
  EXPECT_EQ(p.Next, "");
}

TEST(NewPaginator, ZeroRowsPerPageGivesNoPages) {
  const auto p = lib::paginator::NewPaginator(2, 25, 0, "/list/");
  EXPECT_EQ(p.TotalPages, 0u);
  EXPECT_TRUE(p.List.empty());
  EXPECT_EQ(p.Prev, "");
  EXPECT_EQ(p.Next, "");
}

TEST(NewPaginator, ThreePagesWithoutQuery) {
  // 25 items at 10 a page round up to 3 pages. In the list, page 1 is linked by the bare base
  // address, while Prev spells out page 1.
  const auto p = lib::paginator::NewPaginator(2, 25, 10, "/a/");
  EXPECT_EQ(p.Current, 2u);
  EXPECT_EQ(p.TotalPages, 3u);
  EXPECT_EQ(p.TotalItems, 25u);
  ASSERT_EQ(p.List.size(), 3u);
  EXPECT_EQ(p.List[0].URL, "/a/");
  EXPECT_EQ(p.List[1].URL, "/a/page/2/");
  EXPECT_EQ(p.List[2].URL, "/a/page/3/");
  EXPECT_FALSE(p.List[0].Current);
  EXPECT_TRUE(p.List[1].Current);
  EXPECT_FALSE(p.List[2].Current);
  EXPECT_EQ(p.Prev, "/a/page/1");  // no closing "/": the router's redirect adds it
  EXPECT_EQ(p.Next, "/a/page/3");
}

TEST(NewPaginator, WindowOfTenLinks) {
  struct Case {
    std::uint64_t current, first, last;
  };
  // From page 6 on the window starts five before the current page: 17 gives 12 to 21. Near the end
  // it is shifted back to stay ten links long, so 29 gives 21 to 30.
  const std::vector<Case> cases = {
      {1, 1, 10},   {3, 1, 10},   {5, 1, 10},   {6, 1, 10},   {7, 2, 11},
      {17, 12, 21}, {29, 21, 30}, {30, 21, 30}, {50, 21, 30},  // beyond the end: last ten, none current
  };
  for (const auto& c : cases) {
    const auto p = lib::paginator::NewPaginator(c.current, 300, 10, "/l/");
    EXPECT_EQ(p.TotalPages, 30u);
    EXPECT_EQ(Numbers(p), Range(c.first, c.last)) << "page " << c.current;
  }
  const auto beyond = lib::paginator::NewPaginator(50, 300, 10, "/l/");
  for (const auto& page : beyond.List) EXPECT_FALSE(page.Current);
  EXPECT_EQ(beyond.Prev, "/l/page/49");
  EXPECT_EQ(beyond.Next, "");
  EXPECT_EQ(lib::paginator::NewPaginator(30, 300, 10, "/l/").Next, "");
  EXPECT_EQ(lib::paginator::NewPaginator(1, 300, 10, "/l/").Prev, "");
}

TEST(NewPaginator, OnePageHasNoNeighbours) {
  const auto p = lib::paginator::NewPaginator(1, 7, 10, "/l/");
  EXPECT_EQ(Numbers(p), Range(1, 1));
  EXPECT_EQ(p.Prev, "");
  EXPECT_EQ(p.Next, "");
}

TEST(NewPaginator, QueryInEveryLinkSorted) {
  // Keys come out sorted, a before b, while the values of one key keep their order. With a query
  // the neighbour links do have a slash before the question mark, unlike the bare ones.
  const lib::paginator::Values q = {{"b", {"x y", "2"}}, {"a", {"&=é"}}};
  const auto p = lib::paginator::NewPaginator(2, 25, 10, "/s/", q);
  const std::string query = "a=%26%3D%C3%A9&b=x+y&b=2";
  ASSERT_EQ(p.List.size(), 3u);
  EXPECT_EQ(p.List[0].URL, "/s/?" + query);
  EXPECT_EQ(p.List[1].URL, "/s/page/2/?" + query);
  EXPECT_EQ(p.Prev, "/s/page/1/?" + query);
  EXPECT_EQ(p.Next, "/s/page/3/?" + query);
  // Values without any pair encode to nothing: no query at all.
  const auto empty = lib::paginator::NewPaginator(2, 25, 10, "/s/", {{"a", {}}});
  EXPECT_EQ(empty.List[1].URL, "/s/page/2/");
  EXPECT_EQ(empty.Prev, "/s/page/1");
}

TEST(Limiter, OffsetValidityAndJson) {
  struct Case {
    std::uint64_t current, rows, offset;
  };
  // The offset is (current - 1) * rows, so page 3 of 20 gives 40. Page 0 counts as the first page
  // and must not wrap below zero, and a product too large is capped at the signed 64-bit maximum.
  const std::vector<Case> cases = {{3, 20, 40},
                                   {0, 20, 0},
                                   {1, 20, 0},
                                   {2, 999, 999},
                                   {std::numeric_limits<std::uint64_t>::max(), 999,
                                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())}};
  for (const auto& c : cases) {
    lib::paginator::Limiter l{.RowsLimit = c.rows, .Current = c.current};
    EXPECT_EQ(l.Offset(), c.offset) << c.current;
    EXPECT_EQ(l.Limit(), c.rows);
  }
  EXPECT_FALSE((lib::paginator::Limiter{.RowsLimit = 0}.IsValid()));
  EXPECT_TRUE((lib::paginator::Limiter{.RowsLimit = 1}.IsValid()));
  EXPECT_TRUE((lib::paginator::Limiter{.RowsLimit = 999}.IsValid()));
  EXPECT_FALSE((lib::paginator::Limiter{.RowsLimit = 1000}.IsValid()));

  EXPECT_EQ(record::MarshalString(lib::paginator::Limiter{.RowsLimit = 20, .Current = 0}), R"({"l":20})");
  EXPECT_EQ(record::MarshalString(lib::paginator::Limiter{.RowsLimit = 20, .Current = 3}), R"({"l":20,"c":3})");
}

TEST(CurrentPage, ReadsTheRouteParameter) {
  struct Case {
    std::vector<router::Param> params;
    std::uint64_t want;
  };
  // Text that does not parse as an unsigned 64-bit number falls back to 1. A plain 0 does parse
  // and is passed on, and Limiter::Offset then treats it like page 1.
  const std::vector<Case> cases = {
      {{}, 1},
      {{{"page", "7"}}, 7},
      {{{"page", "0"}}, 0},
      {{{"page", "abc"}}, 1},
      {{{"page", "-2"}}, 1},
      {{{"page", "+2"}}, 1},
      {{{"page", "18446744073709551615"}}, 18446744073709551615ULL},
      {{{"page", "18446744073709551616"}}, 1},  // beyond 64 bits
      {{{"other", "4"}}, 1},
  };
  for (const auto& c : cases) {
    http::Response w;
    http::Request r;
    diverere::Context ctx(w, r, router::Params(c.params), std::make_shared<const diverere::Chain>());
    EXPECT_EQ(lib::paginator::CurrentPage(ctx), c.want);
  }
}

}  // namespace
