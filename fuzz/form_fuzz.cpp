// Form and query decoding: the query string, form-encoded and multipart bodies, and binding
// the values to a record through start-up's binder, whose input names are the salted MD5
// names the pages write. The first byte picks the method and the body's type; then come the
// query, the salt and the body. Properties: decoded names and values escape back to a text
// that decodes to the same; nothing past the limits is kept.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/sqltypes.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "platform/http/http.h"
#include "platform/record/record.h"
#include "server/vezede/vezede.h"
#include "services/counteragent/types.h"
#include "services/elements/types/tags.h"
#include "services/password/types.h"
#include "support/target.h"

namespace fuzz::form_fuzz {

// Every kind of field the pages bind, named "a".."t" (the seed corpus holds their input names).
struct Posted {
  // The integers differ in width and sign so that one posted number can fit some fields and not
  // others: 300 fits C but neither B nor D, and -1 fits B but not D.
  long long A = 0;
  std::int8_t B = 0;
  std::int16_t C = 0;
  std::uint8_t D = 0;
  std::uint64_t E = 0;
  float F = 0;
  double G = 0;
  bool H = false;
  std::string I;
  std::vector<std::string> J;
  std::vector<std::int64_t> K;
  std::vector<std::uint16_t> L;
  std::vector<float> M;
  // No initialiser is needed: a time_point made by default stands at its clock's epoch.
  std::chrono::system_clock::time_point N;
  lib::sql::Date O;
  lib::sql::SliceUint P;
  services::elements::types::Tags Q;
  services::password::types::Password R;
  services::counteragent::types::BankingInformation S;
  services::counteragent::types::Phones T;
  lib::sql::Micros U;

  // As a template the body is instantiated only when used, by which time Posted is complete.
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    // B, D, G and K carry "strict" after the input name, while C, E, F and L are numeric fields
    // without it, so both ways of binding numbers are run. A new member is bound only once it is
    // described here too.
    return record::Describe(F("A", &Posted::A).With("form", "a"), F("B", &Posted::B).With("form", "b,strict"),
                            F("C", &Posted::C).With("form", "c"), F("D", &Posted::D).With("form", "d,strict"),
                            F("E", &Posted::E).With("form", "e"), F("F", &Posted::F).With("form", "f"),
                            F("G", &Posted::G).With("form", "g,strict"), F("H", &Posted::H).With("form", "h"),
                            F("I", &Posted::I).With("form", "i"), F("J", &Posted::J).With("form", "j"),
                            F("K", &Posted::K).With("form", "k,strict"), F("L", &Posted::L).With("form", "l"),
                            F("M", &Posted::M).With("form", "m"), F("N", &Posted::N).With("form", "n"),
                            F("O", &Posted::O).With("form", "o"), F("P", &Posted::P).With("form", "p"),
                            F("Q", &Posted::Q).With("form", "q"), F("R", &Posted::R).With("form", "r"),
                            F("S", &Posted::S).With("form", "s"), F("T", &Posted::T).With("form", "t"),
                            F("U", &Posted::U).With("form", "u"));
  }
};

constexpr std::size_t kMaxValues = 64;

void QueryRoundTrip(std::string_view text) {
  lib::vezede::Values values;
  if (!lib::vezede::ParseQuery(text, values, kMaxValues)) return;
  fuzz::Check(values.Size() <= kMaxValues, "more values kept than the limit");
  std::string again;
  for (const auto& [name, value] : values.Items()) {
    // Every pair adds at least its '=', so the text is empty only before the first pair; two pairs
    // of empty strings still come out as "=&=".
    if (!again.empty()) again += '&';
    // Without the escaping, a value such as "x&y" would be split into two pairs on the second
    // reading.
    again += lib::vezede::QueryEscape(name) + "=" + lib::vezede::QueryEscape(value);
  }
  lib::vezede::Values reread;
  // The same limit serves both readings, as no more pairs are written than the first one kept.
  fuzz::Check(lib::vezede::ParseQuery(again, reread, kMaxValues).has_value(), "escaped values do not decode");
  fuzz::Check(reread.Items() == values.Items(), "escaped values decode to other values");
}

TOLM_FUZZ_TARGET(form, fuzz::Bound{1 << 20, 64}) {
  // Built on the first input and shared by all later ones, hence const.
  static const lib::vezede::Binder binder = server::NewBinder();
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  http::Request r;
  static constexpr const char* kMethods[] = {"POST", "GET", "PUT", "PATCH"};
  // The low two bits of mode pick the method and the next two the body's type: 6 gives PUT (6 % 4
  // = 2) and multipart (6 >> 2 = 1).
  r.method = kMethods[mode % 4];
  const std::string_view query = in.Piece(4096);
  const std::string salt(in.Piece(64));
  // The request is put together by hand, so target, path and raw_query must be kept in agreement
  // here.
  r.target = "/f/?" + std::string(query);
  r.path = "/f/";
  r.raw_query = std::string(query);
  switch ((mode >> 2) % 4) {
    case 0:
      r.header.Set("Content-Type", "application/x-www-form-urlencoded");
      break;
    case 1:
      // The boundary is fixed so that an input can delimit its parts with "--B" without having to
      // match a boundary of its own.
      r.header.Set("Content-Type", "multipart/form-data; boundary=B");
      break;
    case 2:
      r.header.Set("Content-Type", std::string(in.Piece(128)));
      break;
    default:
      break;
  }
  // Rest comes after the switch because case 2 still takes a piece for its header; read earlier,
  // the body would swallow it.
  r.body = std::string(in.Rest());

  QueryRoundTrip(query);
  if (r.header.Get("Content-Type") == "application/x-www-form-urlencoded") QueryRoundTrip(r.body);
  // Decoding never lengthens: "%41" shrinks from three bytes to one, and '+' stays one byte.
  for (const auto& [name, value] : r.QueryValues())
    fuzz::Check(name.size() + value.size() <= query.size(), "a query value longer than its query");

  lib::vezede::Limits limits;
  limits.max_values = kMaxValues;
  limits.max_files = 4;
  auto form = lib::vezede::ParseRequest(r, limits);
  if (!form) return;
  // The limit covers query and body together: 40 values from one and 30 from the other would fail,
  // though each is under 64.
  fuzz::Check(form->query.Size() + form->body.Size() <= kMaxValues && form->files.size() <= limits.max_files,
              "more values or files kept than the limits");
  Posted posted;
  auto bound = lib::vezede::New(posted, binder, salt);
  // Validation runs only on a form that was bound; its verdict is dropped, since either answer is
  // acceptable here.
  if (!bound.ParseForm(*form)) return;
  (void)bound.IsValid();
}

}  // namespace fuzz::form_fuzz
