// The HTTP request reader: request line, header fields, bodies with a length or in chunks, the
// target split into path and query, and the query's decoding. The first byte picks the size of
// the pieces the bytes arrive in. Properties: reading in pieces gives what reading at once
// gives; a request that reads writes back out (framed by its length) to an equal request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/http/http.h"
#include "platform/http/server.h"
#include "support/target.h"

namespace fuzz::http_request_fuzz {

constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;

bool Framing(std::string_view name) {
  return base::EqualFold(name, "Content-Length") || base::EqualFold(name, "Transfer-Encoding");
}

// The request as a client would send it again, its body framed by its length.
std::string Write(const http::Request& r) {
  std::string out = r.method + " " + r.target + (r.version == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  for (const auto& [name, value] : r.header.All()) {
    if (Framing(name)) continue;
    out += name + ": " + value + "\r\n";
  }
  if (!r.body.empty()) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "\r\n";
  return out + r.body;
}

bool SameFields(const http::Headers& a, const http::Headers& b) {
  auto next = [](const auto& all, std::size_t i) {
    while (i < all.size() && Framing(all[i].first)) ++i;
    return i;
  };
  const auto& x = a.All();
  const auto& y = b.All();
  std::size_t i = next(x, 0);
  std::size_t j = next(y, 0);
  while (i < x.size() && j < y.size()) {
    if (x[i] != y[j]) return false;
    i = next(x, i + 1);
    j = next(y, j + 1);
  }
  return i == x.size() && j == y.size();
}

bool Same(const http::Request& a, const http::Request& b) {
  return a.method == b.method && a.target == b.target && a.path == b.path && a.raw_query == b.raw_query &&
         a.version == b.version && a.body == b.body && SameFields(a.header, b.header);
}

TOLM_FUZZ_TARGET(http_request, fuzz::Bound{1 << 20, 32}) {
  if (size == 0) return;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const http::ReadResult whole = http::ReadRequest(bytes, kHeaderLimit, kBodyLimit, bytes.size());
  const http::ReadResult pieces = http::ReadRequest(bytes, kHeaderLimit, kBodyLimit, piece);
  // The parser looks at a header that arrives in pieces again only once it holds an empty line:
  // a fault the whole shows at once, the pieces show when the header's end arrives.
  if (whole.status != 0 && pieces.status == 0 && !pieces.complete) {
    const std::string ended = std::string(bytes) + "\r\n\r\n";
    const http::ReadResult later = http::ReadRequest(ended, kHeaderLimit, kBodyLimit, piece);
    fuzz::Check(later.status == whole.status, "pieces of a refused request read once its header ends");
    return;
  }
  if (whole.status != pieces.status || whole.complete != pieces.complete)
    fuzz::Fail(fmt::format("pieces of {} bytes read to status {} (complete: {}), the whole to {} ({})", piece,
                           pieces.status, pieces.complete, whole.status, whole.complete));
  if (whole.status != 0 || !whole.complete) return;
  fuzz::Check(whole.used == pieces.used && Same(whole.request, pieces.request),
              "pieces read to another request than the whole");
  fuzz::Check(whole.request.body.size() <= kBodyLimit, "a body past its limit was read");
  const std::string again = Write(whole.request);
  const http::ReadResult reread = http::ReadRequest(again, kHeaderLimit + again.size(), kBodyLimit, again.size());
  fuzz::Check(reread.status == 0 && reread.complete && reread.used == again.size(),
              "a request written back does not read");
  fuzz::Check(Same(whole.request, reread.request), "a request written back reads to another request");
  for (const auto& [name, value] : whole.request.QueryValues())
    fuzz::Check(name.size() + value.size() <= whole.request.raw_query.size(), "a query value longer than its query");
}

}  // namespace fuzz::http_request_fuzz
