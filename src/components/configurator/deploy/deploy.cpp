/*
 * Turns rows of the database into JSON texts and packs them into one ZIP held in memory. GetConf
 * walks Entries() in order and calls Dump for those that name a table; Dump asks GetColumns for
 * names and types, then has AppendValue write each non-null cell from the text the server sent.
 * The helpers above them parse that text strictly, so a form they don't know ends the export with
 * an error instead of a doubtful value. One size limit covers the uncompressed JSON of all entries
 * together, and each dump gets what the earlier entries left of it.
 */
#include "components/configurator/deploy/deploy.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/sql/pq.h"
#include "platform/archive/zip.h"
#include "platform/json/writer.h"
#include "platform/logger/log.h"

namespace components::configurator::deploy {

namespace {

// Names the type and the reason but not the value, so row contents stay out of the error text.
base::Error Unwritable(std::string_view type, std::string_view reason) {
  return base::Error(base::Code::kInvalid, "export: a value of type " + std::string(type) + " " + std::string(reason));
}

std::string Base64(std::string_view bytes) {
  // Four characters for every started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8,
  // padding included. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
  // terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea in the server's hex output form "\x0a1b...".
std::optional<std::string> Unhex(std::string_view text) {
  // The prefix takes two characters, so an even length means whole digit pairs and keeps text[i +
  // 1] in range below. The prefix alone is valid and gives no bytes.
  if (!text.starts_with("\\x") || text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2 - 1);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Empty input counts as no number, which callers rely on to reject a lone "-" or a lone ".". The
// plain range test does not depend on the locale.
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2006-01-02" with a four-digit year; other years cannot be written in RFC 3339.
bool IsDate(std::string_view s) {
  // The length test comes first and keeps the later indexes in range. Only the shape is checked;
  // "infinity" fails on its length.
  return s.size() == 10 && Digits(s.substr(0, 4)) && s[4] == '-' && Digits(s.substr(5, 2)) && s[7] == '-' &&
         Digits(s.substr(8, 2));
}

// "15:04:05" with an optional fraction, written with its trailing zeros dropped.
std::optional<std::string> TimeOfDay(std::string_view s) {
  if (s.size() < 8 || !Digits(s.substr(0, 2)) || s[2] != ':' || !Digits(s.substr(3, 2)) || s[5] != ':' ||
      !Digits(s.substr(6, 2)))
    return std::nullopt;
  std::string out(s.substr(0, 8));
  if (s.size() == 8) return out;
  std::string_view frac = s.substr(8);
  // A point with no digits after it fails, since Digits rejects an empty text.
  if (frac.front() != '.' || !Digits(frac.substr(1))) return std::nullopt;
  frac.remove_prefix(1);
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  // "10:20:30.120" becomes "10:20:30.12", and "10:20:30.000" loses the point as well.
  if (!frac.empty()) out += "." + std::string(frac);
  return out;
}

// "+03", "+05:30" or "-03:30:00" as "+03:00", "+05:30", "-03:30"; a zero offset is "Z".
std::optional<std::string> Offset(std::string_view s) {
  if (s.size() < 3 || (s[0] != '+' && s[0] != '-') || !Digits(s.substr(1, 2))) return std::nullopt;
  std::string minutes = "00";
  if (s.size() >= 6) {
    if (s[3] != ':' || !Digits(s.substr(4, 2))) return std::nullopt;
    minutes = std::string(s.substr(4, 2));
  } else if (s.size() != 3) {
    return std::nullopt;
  }
  // Seconds of an offset must be well formed but are not written: an RFC 3339 offset has hours and
  // minutes only.
  if (s.size() > 6 && (s.size() != 9 || s[6] != ':' || !Digits(s.substr(7, 2)))) return std::nullopt;
  if (s.substr(1, 2) == "00" && minutes == "00") return "Z";
  return std::string(1, s[0]) + std::string(s.substr(1, 2)) + ":" + minutes;
}

// The server's ISO text of a date or time type in RFC 3339; a time of day lies on 0000-01-01.
std::optional<std::string> Rfc3339(std::string_view type, std::string_view text) {
  // The defaults fill the half a type lacks: midnight for a date, the fixed day for a time. For
  // example, timestamptz "2024-05-06 07:08:09.50+03" splits into date, clock and zone and comes
  // out as "2024-05-06T07:08:09.5+03:00".
  std::string_view date = "0000-01-01", clock = "00:00:00", zone;
  if (type == "date") {
    date = text;
  } else if (type == "timestamp" || type == "timestamptz") {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    date = text.substr(0, space);
    clock = text.substr(space + 1);
  } else {
    clock = text;
  }
  if (type == "timestamptz" || type == "timetz") {
    // The sign is looked for in the clock, after the date is cut off, because the date has hyphens
    // of its own.
    const auto sign = clock.find_first_of("+-");
    if (sign == std::string_view::npos) return std::nullopt;
    zone = clock.substr(sign);
    clock = clock.substr(0, sign);
  }
  if (!IsDate(date)) return std::nullopt;
  auto time = TimeOfDay(clock);
  if (!time) return std::nullopt;
  // A type without a zone is written with "Z", its clock unchanged.
  std::optional<std::string> offset = zone.empty() ? std::optional<std::string>("Z") : Offset(zone);
  if (!offset) return std::nullopt;
  return std::string(date) + "T" + *time + *offset;
}

// A 32-bit float as its shortest text, in exponent form below 1e-6 and from 1e21.
std::string Float32Text(float v) {
  char buf[64];
  const float abs = std::fabs(v);
  // Zero is below 1e-6 too and has to be excluded, or it would be written with an exponent.
  const bool exponent = abs != 0 && (abs < 1e-6f || abs >= 1e21f);
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, v, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string out(buf, ec == std::errc() ? end : buf);
  // "1e-07" is written "1e-7".
  const std::size_t n = out.size();
  // Only small values need this: positive exponents start at 21 and have no leading zero, and
  // "1e-10" keeps both digits.
  if (exponent && n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
  return out;
}

// Identifiers cannot be passed as query parameters, so they are quoted into the SQL text, with
// inner quotes doubled: a"b becomes "a""b".
std::string Quote(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// A table named here must be in schema "configurator" and have an organization_id column, or Dump
// fails and the whole export with it.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries{
      {"configurator.templates.sql", "procedure_templates"},
      {"configurator.groups.sql", ""},
      {"configurator.roles.sql", "roles"},
      {"configurator.template_forms.sql", ""},
      {"elements.fields.sql", ""},
      {"elements.fields_counter.sql", ""},
      {"personal_settings.widgets.sql", ""},
      {"user_classifiers.sql", ""},
      {"files.calendar.json", ""},
  };
  return entries;
}

// Each branch checks the text before it appends, so on failure out is as it was.
base::Result<> AppendValue(std::string& out, std::string_view type, std::string_view text) {
  if (type == "int2" || type == "int4" || type == "int8") {
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (!Digits(digits)) return std::unexpected(Unwritable(type, "is not a number"));
    // Copied digit for digit, so a large int8 does not lose precision by passing through a double.
    out += text;
  } else if (type == "float8") {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be consumed. from_chars accepts "NaN" and "Infinity", but JSON has no
    // number for them, hence the isfinite test.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
      return std::unexpected(Unwritable(type, "is not a finite number"));
    out += json::FormatFloat(v);
  } else if (type == "float4") {
    // Parsed as a float, not a double, so that 0.1 is written as 0.1 and not with the extra digits
    // of its double value.
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
      return std::unexpected(Unwritable(type, "is not a finite number"));
    out += Float32Text(v);
  } else if (type == "bool") {
    if (text != "t" && text != "f") return std::unexpected(Unwritable(type, "is not a flag"));
    out += text == "t" ? "true" : "false";
  } else if (type == "text" || type == "varchar") {
    json::AppendString(out, text);
  } else if (type == "date" || type == "time" || type == "timetz" || type == "timestamp" || type == "timestamptz") {
    auto at = Rfc3339(type, text);
    if (!at) return std::unexpected(Unwritable(type, "has no RFC 3339 form"));
    json::AppendString(out, *at);
  } else if (type == "bytea") {
    auto bytes = Unhex(text);
    if (!bytes) return std::unexpected(Unwritable(type, "is not in hex form"));
    // Base64 characters need no JSON escaping, so plain quotes are enough.
    out += '"' + Base64(*bytes) + '"';
  } else {
    // Types not listed above end up here, numeric and jsonb among them: a numeric 1.5 is written
    // as "MS41". A reader has to decode it to get the text back.
    out += '"' + Base64(text) + '"';
  }
  return {};
}

// An unknown table gives an empty list, not an error. The condition on attnum leaves out the
// system columns.
base::Result<std::vector<Column>> Export::GetColumns(std::string_view table, std::string_view schema) const {
  // Dropped columns stay in the catalogue under a made-up name until the table is rewritten.
  auto rows = Db().Exec(
      "SELECT a.attname::text, CASE WHEN t.typtype = 'd' THEN b.typname ELSE t.typname END::text"
      " FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid"
      " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN pg_catalog.pg_type t ON t.oid = a.atttypid"
      " LEFT JOIN pg_catalog.pg_type b ON b.oid = t.typbasetype"
      " WHERE c.relname = $1 AND n.nspname = $2 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      db::Args(table, schema));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<Column> out;
  for (const auto& row : *rows) out.push_back({std::string(row[0].value_or("")), std::string(row[1].value_or(""))});
  return out;
}

base::Result<std::string> Export::Dump(std::string_view table, std::uint64_t organization_id,
                                       std::size_t budget) const {
  auto columns = GetColumns(table, "configurator");
  if (!columns) return std::unexpected(columns.error());
  // The query below filters on this column, which keeps other organisations' rows out. The test
  // also catches an unknown table, whose column list is empty.
  if (std::none_of(columns->begin(), columns->end(), [](const Column& c) { return c.Name == "organization_id"; }))
    return base::Fail(base::Code::kInternal, "export: configurator." + std::string(table) + " has no organization_id");
  std::string select;
  // Columns are listed by name in the order of the vector, so index i of a row matches index i of
  // columns; Dump relies on this for both value and type.
  for (const auto& c : *columns) select += (select.empty() ? "" : ", ") + Quote(c.Name);
  auto rows = Db().Exec("SELECT " + select + " FROM configurator." + Quote(table) + " WHERE organization_id = $1",
                        db::Args(organization_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  // Keys in byte order; each keeps its index in the result.
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < columns->size(); ++i) keys.emplace_back((*columns)[i].Name, i);
  // Names are unique within a table, so the index never decides the order. Columns id, Name sort
  // to Name (index 1), id (index 0), as capitals come first in byte order.
  std::sort(keys.begin(), keys.end());
  std::string out = "[";
  for (const auto& row : *rows) {
    // A length of 1 means only the opening bracket is there, so no comma is due.
    if (out.size() > 1) out += ',';
    out += '{';
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) out += ',';
      json::AppendString(out, keys[k].first);
      out += ':';
      const auto value = row[keys[k].second];
      if (!value) {
        out += "null";
      } else if (auto written = AppendValue(out, (*columns)[keys[k].second].Type, *value); !written) {
        return std::unexpected(written.error());
      }
    }
    out += '}';
    // The 1 is for the closing bracket. The check runs after a row is written, so the text may
    // pass the budget by up to one row before the dump stops; with no rows it does not run, and
    // GetConf checks the size itself.
    if (out.size() + 1 > budget)
      return base::Fail(base::Code::kInvalid, "export: larger than general.export-max-size allows");
  }
  out += ']';
  return out;
}

base::Result<std::string> Export::GetConf(std::uint64_t organization_id) const {
  archive::Writer zip;
  std::size_t used = 0;
  for (const auto& entry : Entries()) {
    std::string body = "[]";
    if (!entry.Table.empty()) {
      // The subtraction cannot wrap: used grows only after the check below has shown that the body
      // fits in the rest.
      auto dumped = Dump(entry.Table, organization_id, max_size_ - used);
      if (!dumped) return std::unexpected(dumped.error());
      body = std::move(*dumped);
    }
    // Covers what Dump does not check: the constant "[]" bodies and a dump without rows.
    if (body.size() > max_size_ - used)
      return base::Fail(base::Code::kInvalid, "export: larger than general.export-max-size allows");
    used += body.size();
    // The size alone: the rows hold the organisation's configuration.
    logger::Printf("export: {} {} bytes", entry.Name, body.size());
    if (auto added = zip.Add(entry.Name, body); !added) return std::unexpected(added.error());
  }
  return zip.Finish();
}

}  // namespace components::configurator::deploy
