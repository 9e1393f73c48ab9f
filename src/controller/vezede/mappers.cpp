#include "controller/vezede/mappers.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/sqltypes.h"
#include "lib/vezede/mappers/mappers.h"
#include "services/elements/types/tags.h"

namespace controller::vezede {

namespace {

bool Digits(std::string_view s, int& out) {
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

bool ParseDateTime(std::string_view t, std::chrono::sys_time<std::chrono::minutes>& out) {
  // 02.01.2006 15:04
  if (t.size() != 16 || t[2] != '.' || t[5] != '.' || t[10] != ' ' || t[13] != ':') return false;
  int d, m, y, hh, mm;
  if (!Digits(t.substr(0, 2), d) || !Digits(t.substr(3, 2), m) || !Digits(t.substr(6, 4), y) ||
      !Digits(t.substr(11, 2), hh) || !Digits(t.substr(14, 2), mm))
    return false;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || hh > 23 || mm > 59) return false;
  out = std::chrono::sys_days(ymd) + std::chrono::hours(hh) + std::chrono::minutes(mm);
  return true;
}

base::Result<Value> Date(std::string_view h, const Form& form, bool) {
  std::string text = form.BodyFirst(h);
  lib::sql::Date date;
  if (text.empty()) return Value::Of(date);
  if (!date.Scan(text))
    return base::Fail(base::Code::kInvalid, "parsing time \"" + text + "\" as \"02.01.2006\": cannot parse");
  return Value::Of(date);
}

base::Result<Value> SliceUint(std::string_view h, const Form& form, bool strict) {
  auto v = lib::vezede::mappers::SliceUint(h, form, strict);
  if (!v) return v;
  return Value::Of(lib::sql::SliceUint(*v->As<std::vector<std::uint64_t>>()));
}

base::Result<Value> SliceUint16(std::string_view h, const Form& form, bool strict) {
  auto v = lib::vezede::mappers::SliceUint16(h, form, strict);
  if (!v) return v;
  return Value::Of(lib::sql::SliceUint16(*v->As<std::vector<std::uint16_t>>()));
}

base::Result<Value> Tags(std::string_view h, const Form& form, bool strict) {
  auto v = lib::vezede::mappers::String(h, form, strict);
  if (!v) return v;
  return Value::Of(services::elements::types::Tags(*v->As<std::string>()));
}

std::uint8_t RuleCount(std::string_view text) {
  if (text.empty() || text.find(' ') != std::string_view::npos) return 0;
  auto n = lib::vezede::mappers::ParseInteger<std::uint8_t>(text, true);
  return n ? *n : 0;
}

}  // namespace controller::vezede
