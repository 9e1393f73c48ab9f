/*
 * Turns amounts into printable text, adds up the annual contract-type lines, and moves a legal
 * form between its database code, its name and its JSON string. Printing works on the decimal's
 * text from start to end, so no binary floating point comes in: the point is shifted if thousands
 * are wanted, the text is rounded to two decimals, and the point becomes a comma. The totals are
 * computed anew on each call, and a failed addition goes back to the caller instead of a partial
 * sum.
 */
#include "services/report/response.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <string>

#include "lib/static/static.h"
#include "platform/json/writer.h"

namespace services::report::response {

namespace {

// A decimal text with its point moved `places` to the left ("1234567.5", 3 gives "1234.5675").
std::string ShiftLeft(std::string text, int places) {
  // The sign is taken off first, so that the padding zeros go between it and the digits.
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.erase(0, 1);
  auto point = text.find('.');
  if (point == std::string::npos) {
    point = text.size();
    text += '.';
  }
  // For "-5" and 3 places the digits "5" are padded to "0005", and the cut falls after the first
  // one: "-0.005".
  std::string digits = text.substr(0, point) + text.substr(point + 1);
  std::size_t int_digits = point;
  while (int_digits < static_cast<std::size_t>(places) + 1) {
    digits.insert(0, "0");
    ++int_digits;
  }
  int_digits -= static_cast<std::size_t>(places);
  return (negative ? "-" : "") + digits.substr(0, int_digits) + "." + digits.substr(int_digits);
}

std::string WithComma(std::string text) {
  for (auto& ch : text)
    if (ch == '.') ch = ',';
  return text;
}

}  // namespace

base::Result<> LF::Scan(std::optional<std::string_view> column) {
  std::int64_t code = 0;
  if (!column) return base::Fail("Incompatible type for LF <nil>");
  // The whole column must be the number: "12a" stops at the letter and fails.
  const auto [end, ec] = std::from_chars(column->data(), column->data() + column->size(), code);
  if (ec != std::errc() || end != column->data() + column->size())
    return base::Fail(fmt::format("Incompatible type for LF {}", *column));
  // Cleared before the search, so a code without a form does not keep the name of an earlier scan.
  Text.clear();
  for (const auto& group : lib::static_::LegalForms())
    for (const auto& item : group.Items)
      if (item.ID == code) {
        Text = item.Name;
        return {};
      }
  return {};
}

void JsonEncode(json::Writer& w, const LF& lf) { w.String(lf.Text); }

base::Result<> JsonDecode(const nlohmann::json& j, LF& lf) {
  if (!j.is_string()) return base::Fail(base::Code::kInvalid, "json: cannot unmarshal into LF");
  lf.Text = j.get<std::string>();
  return {};
}

std::string ContractsCommon::Thousands() const { return response::Thousands(Total()); }

std::uint64_t AnnualReportOfProcurementEntitiesHaveSMPParts1::Count() const {
  std::uint64_t n = 0;
  for (const auto& line : Lines) n += line.Count;
  return n;
}

base::Result<helper::Decimal> AnnualReportOfProcurementEntitiesHaveSMPParts1::TotalPrice() const {
  helper::Decimal sum;
  for (const auto& line : Lines) {
    auto next = sum.Plus(line.Total());
    if (!next) return next;
    sum = *next;
  }
  return sum;
}

base::Result<std::string> AnnualReportOfProcurementEntitiesHaveSMPParts1::Thousands() const {
  auto sum = TotalPrice();
  if (!sum) return std::unexpected(sum.error());
  return response::Thousands(*sum);
}

std::string Money(const helper::Decimal& d) { return WithComma(helper::RoundText(d.Text(), 2).value_or("0.00")); }

// The shift must come before the rounding: 1004.996 gives 1.004996 and "1,00", while rounding
// first would give 1005.00 and then "1,01".
std::string Thousands(const helper::Decimal& d) {
  return WithComma(helper::RoundText(ShiftLeft(d.Text(), 3), 2).value_or("0.00"));
}

}  // namespace services::report::response
