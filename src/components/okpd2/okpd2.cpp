/*
 * Serves the OKPD2 and OKVED2 classifiers from two database schemas with the same functions, and
 * replaces or seeds them from a text file. Reads format the schema name into their SQL and bind
 * the rest as parameters. For writes, the file's bytes go through ParseImport, which settles the
 * encoding and finds each position's parent, and the list then goes to ImportOn, which calls the
 * schema's import function. Import wraps that call in a transaction, while SeedShipped makes it on
 * the caller's connection.
 */
#include "components/okpd2/okpd2.h"

#include <fmt/format.h>
#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "lib/sql/scan.h"
#include "lib/sql/sqltypes.h"

namespace components::okpd2 {

namespace {

using lib::form::tree::Item;
using TreeRows = std::vector<lib::form::tree::Item>;

// Ids 3 and 15 become "{3,15}"; no ids give "{}", an empty array and not NULL.
template <class T>
std::string IdArray(const std::vector<T>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

// Overlong forms and surrogates are not looked for: the point is telling UTF-8 from
// windows-1251, whose Cyrillic letters never form valid sequences for long.
bool IsUtf8(std::string_view s) {
  // Each round takes one character: its first byte tells how many continuation bytes, n, must
  // follow. The bytes 0xD0 0xAF give n = 1 and a step of 2. In windows-1251 text starting 0xCA
  // 0xEE, the first byte also asks for one continuation byte, but 0xEE is not one, so the answer
  // is false.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c >= 0x80) {
      if (c >= 0xC2 && c <= 0xDF) {
        n = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2;
      } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3;
      } else {
        return false;
      }
      // Keeps the loop below inside the text: a sequence cut short at the end, such as a last byte
      // 0xD0, is not UTF-8.
      if (i + n >= s.size()) return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// Lets unique_ptr close the converter on every return; this needs iconv_t to be a void pointer.
struct IconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};

base::Result<std::string> FromWindows1251(std::string_view in) {
  iconv_t raw = iconv_open("UTF-8", "WINDOWS-1251");
  // iconv_open reports failure as -1, not null, so the test comes before unique_ptr would take the
  // value for a handle to close.
  if (raw == reinterpret_cast<iconv_t>(-1)) return base::Fail("iconv: windows-1251 is not available");
  std::unique_ptr<void, IconvCloser> cd(raw);
  // One windows-1251 byte becomes at most three UTF-8 bytes (0x88, the euro sign, becomes E2 82
  // AC), so three times the input always has room for the result.
  std::string out(in.size() * 3 + 4, '\0');
  std::string source(in);
  char* src = source.data();
  std::size_t src_left = source.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  if (iconv(cd.get(), &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1))
    return base::Fail(base::Code::kInvalid, "the file is neither UTF-8 nor windows-1251");
  // dst_left counts the bytes iconv did not fill; they are cut off the end.
  out.resize(out.size() - dst_left);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool IsSection(std::string_view code) { return code.size() == 1 && code[0] >= 'A' && code[0] <= 'Z'; }

// What a code must start with to hang under parent: the parent itself, or, for a last group of
// three digits ending in 0 ("…110"), the parent without that 0, which heads "…111" to "…119".
std::string_view Stem(std::string_view parent) {
  const auto dot = parent.rfind('.');
  if (dot != std::string_view::npos && parent.size() - dot - 1 == 3 && parent.back() == '0')
    return parent.substr(0, parent.size() - 1);
  return parent;
}

// Codes are compared as text, so "01.11" extends "01.1" without a dot between them. A section has
// no prefix in common with the codes under it, hence its own rule: it takes every code that is not
// itself a section.
bool Extends(std::string_view code, std::string_view parent) {
  if (IsSection(parent)) return !IsSection(code);
  if (code == parent) return false;
  return code.starts_with(Stem(parent));
}

base::Result<TreeRows> Tree(const db::Result<db::Rows>& rows) { return lib::sql::All<Item>(rows); }

// A parent is a place in this same list, so the three arrays must keep the order of positions. The
// schema is formatted into the statement because an identifier cannot be bound as a parameter. The
// count returned is the length of the list, not a figure read from the database.
base::Result<std::size_t> ImportOn(db::Conn& conn, std::string_view schema, const std::vector<Position>& positions) {
  std::vector<std::string> codes, names;
  std::vector<std::uint64_t> parents;
  for (const auto& p : positions) {
    codes.push_back(p.code);
    names.push_back(p.name);
    parents.push_back(p.parent);
  }
  auto done = conn.Exec(fmt::format("SELECT {}.import($1::text[], $2::text[], $3::integer[]) AS n", schema),
                        db::Args(lib::sql::ArrayLiteral(codes), lib::sql::ArrayLiteral(names), IdArray(parents)));
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return positions.size();
}

}  // namespace

base::Result<std::size_t> SearchLimit(std::string_view setting) {
  if (setting.empty()) return kDefaultSearchLimit;
  std::size_t value = 0;
  // from_chars stops at the first character that is no digit and still reports success, so end
  // must be compared too: "20x" yields 20 with end at the "x" and is refused.
  const auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), value);
  if (ec != std::errc() || end != setting.data() + setting.size() || value < 1 || value > 10000)
    return base::Fail(base::Code::kInvalid,
                      fmt::format("general.classifier-search-limit: \"{}\" is not a number from 1 to 10000", setting));
  return value;
}

std::string_view Classifier::SchemaName() const { return schema_ == Schema::kOKPD2 ? "okpd2" : "okved2"; }

base::Result<TreeRows> Classifier::GetSections() const {
  return Tree(Db().Exec(fmt::format("SELECT * FROM {}.get_sections()", SchemaName())));
}

base::Result<TreeRows> Classifier::GetItemsList(std::uint16_t root) const {
  return Tree(Db().Exec(fmt::format("SELECT * FROM {}.get_items_list($1)", SchemaName()), db::Args(root)));
}

base::Result<TreeRows> Classifier::GetSelected(const std::vector<std::uint64_t>& ids) const {
  return Tree(
      Db().Exec(fmt::format("SELECT * FROM {}.get_selected($1::integer[])", SchemaName()), db::Args(IdArray(ids))));
}

base::Result<TreeRows> Classifier::Search(std::uint64_t category, std::string_view q) const {
  if (category > 0x7fffffff) category = 0;  // not used by the search; only kept in range
  return Tree(Db().Exec(fmt::format("SELECT * FROM {}.search($1, $2, $3)", SchemaName()),
                        db::Args(category, std::string(q), static_cast<std::uint64_t>(search_limit_))));
}

base::Result<std::vector<components::okpd2::Item>> Classifier::GetItemsByIDs(
    const std::vector<std::uint16_t>& ids) const {
  return lib::sql::All<components::okpd2::Item>(
      Db().Exec(fmt::format("SELECT item_id, code, name FROM {}.get_items_by_ids($1::integer[])", SchemaName()),
                db::Args(IdArray(ids))));
}

base::Result<lib::form::elements::ClassifierItems> Classifier::Loader(const std::vector<std::uint16_t>& ids) const {
  auto items = GetItemsByIDs(ids);
  if (!items) return std::unexpected(items.error());
  lib::form::elements::ClassifierItems out;
  for (auto& i : *items) out.push_back({.ID = i.ID, .Code = std::move(i.Code), .Name = std::move(i.Name)});
  return out;
}

base::Result<std::vector<Position>> ParseImport(std::string_view file) {
  // Left in place, the mark would become part of the first code and fail the character check.
  if (file.starts_with("\xEF\xBB\xBF")) file.remove_prefix(3);
  // A NUL counts as valid UTF-8 below, yet PostgreSQL text cannot store it.
  if (file.find('\0') != std::string_view::npos) return base::Fail(base::Code::kInvalid, "the file holds a NUL byte");
  std::string text;
  if (IsUtf8(file)) {
    text = file;
  } else {
    auto converted = FromWindows1251(file);
    if (!converted) return std::unexpected(converted.error());
    text = std::move(*converted);
  }
  std::vector<Position> out;
  std::set<std::string, std::less<>> seen;
  std::vector<std::size_t> chain;  // places of the current ancestors, outermost first
  std::size_t line_no = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    // Counted before blank lines are skipped, so the number in a message matches the line in the
    // file.
    ++line_no;
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (Trim(line).empty()) continue;
    // The first semicolon alone divides the line, so a name may hold more of them: "01;a;b" has
    // the name "a;b".
    const auto semicolon = line.find(';');
    auto bad = [&](std::string_view why) {
      return base::Fail(base::Code::kInvalid, fmt::format("line {}: {}", line_no, why));
    };
    if (semicolon == std::string_view::npos) return bad("no \";\" between the code and the name");
    const std::string_view code = Trim(line.substr(0, semicolon));
    const std::string_view name = Trim(line.substr(semicolon + 1));
    if (code.empty()) return bad("no code");
    if (name.empty()) return bad("no name");
    for (char c : code) {
      // Looks at single bytes, so a Cyrillic letter that resembles a Latin one is refused.
      if (!(c >= '0' && c <= '9') && c != '.' && !IsSection(std::string_view(&c, 1)))
        return bad(fmt::format("the code \"{}\" is not a classifier code", code));
    }
    if (!seen.insert(std::string(code)).second) return bad(fmt::format("the code {} comes twice", code));
    while (!chain.empty() && !Extends(code, out[chain.back() - 1].code)) chain.pop_back();
    // The loop above has dropped every ancestor this code does not extend. After A, 01 and 01.1,
    // the code 01.2 drops 01.1 and stops at 01, while the section B drops all three. A section is
    // never dropped for a code with digits, so an empty chain here means that none has come yet.
    if (!IsSection(code) && chain.empty()) return bad(fmt::format("the code {} comes before any section", code));
    // The chain holds 1-based places, so the list's size after the push is the new position's own
    // place, and a parent always comes earlier. A, 01 and 01.1 in a row get the parents 0, 1 and
    // 2.
    out.push_back(Position{std::string(code), std::string(name), chain.empty() ? 0 : chain.back()});
    chain.push_back(out.size());
  }
  if (out.empty()) return base::Fail(base::Code::kInvalid, "the file holds no positions");
  return out;
}

base::Result<std::size_t> Import(db::Pool& pool, Schema schema, const std::vector<Position>& positions) {
  const Classifier c(pool, schema);
  // The callback works on conn, the transaction's connection; a statement sent through pool would
  // not be bound to that transaction.
  return pool.Transaction([&](db::Conn& conn) { return ImportOn(conn, c.SchemaName(), positions); });
}

base::Result<> SeedShipped(db::Conn& conn, Schema schema, const std::string& dir) {
  const std::string_view name = schema == Schema::kOKPD2 ? "okpd2" : "okved2";
  auto count = conn.Exec(fmt::format("SELECT count(*) AS n FROM {}.items", name));
  if (!count) return std::unexpected(lib::sql::Error(count.error()));
  // One row is enough to leave the table alone, so a classifier imported earlier is not replaced
  // by the shipped one.
  if ((*count)[0].Text("n") != "0") return {};
  const auto path = std::filesystem::path(dir) / fmt::format("{}.csv", name);
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(fmt::format("{}: cannot be read", path.string()));
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto positions = ParseImport(file);
  // Keeps the parser's error code and puts the path before its message, which names only the line.
  if (!positions) return base::Fail(positions.error().code(), path.string() + ": " + positions.error().Text());
  auto done = ImportOn(conn, name, *positions);
  if (!done) return std::unexpected(done.error());
  return {};
}

// Returns 2 for a wrong call, 1 when the file cannot be read or parsed or the import fails, and 0
// once the positions are stored.
int ImportCommand(db::Pool& pool, int argc, char** argv) {
  const std::string_view kind = argc > 1 ? argv[1] : "";
  if (argc != 3 || (kind != "okpd2" && kind != "okved2")) {
    std::cerr << "usage: tolm import-classifier okpd2|okved2 FILE\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << argv[2] << ": cannot be read\n";
    return 1;
  }
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole file is parsed before the database is touched, so a bad line leaves the classifier
  // as it was.
  auto positions = ParseImport(file);
  if (!positions) {
    std::cerr << argv[2] << ": " << positions.error().Text() << "\n";
    return 1;
  }
  auto done = Import(pool, kind == "okpd2" ? Schema::kOKPD2 : Schema::kOKVED2, *positions);
  if (!done) {
    std::cerr << kind << ": nothing imported: " << done.error().Text() << "\n";
    return 1;
  }
  std::cout << kind << ": " << *done << " positions imported\n";
  return 0;
}

}  // namespace components::okpd2
