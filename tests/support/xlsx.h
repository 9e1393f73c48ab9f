// Workbooks read back for tests: the first sheet's cells with their kinds and the font,
// number format and borders of each cell's format, read with libzip and pugixml.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/archive/zip.h"

namespace testsupport {

// Turns a workbook's bytes into plain values that a test can compare. ReadXlsx loads a file and
// hands its bytes to ReadXlsxBytes, which opens the archive, finds the first sheet through the
// workbook's relationships and resolves each cell's style index into font, number format and
// borders. The result owns its strings and needs neither the archive nor the XML afterwards. Look
// at error first: a failed read still returns a book, only an incomplete one.
struct XlsxCell {
  std::string ref;   // "B3"
  std::string kind;  // "text" or "number"
  std::string text;  // the text, or the number as written
  std::string font;  // of its format
  double font_size = 0;
  bool bold = false;
  std::string number_format;             // "" for the general format
  std::string left, right, top, bottom;  // border styles, "" for none
};

struct XlsxBook {
  std::vector<std::string> sheets;          // names, in order
  std::vector<std::vector<XlsxCell>> rows;  // of the first sheet, in order
  std::vector<std::string> merges;          // "A1:E1"
  std::string error;                        // why it did not read; "" when it did

  // The pointer leads into rows, so it lasts only as long as this book and its rows stay
  // unchanged. It is null when the sheet has no cell element with that reference.
  const XlsxCell* Cell(std::string_view ref) const {
    for (const auto& row : rows)
      for (const auto& c : row)
        if (c.ref == ref) return &c;
    return nullptr;
  }
};

inline XlsxBook ReadXlsxBytes(std::string bytes) {
  XlsxBook book;
  auto reader = archive::Reader::Open(std::move(bytes));
  if (!reader) {
    book.error = reader.error().Text();
    return book;
  }
  // A missing or unreadable part becomes an empty string. That leads to "no sheet" for the
  // workbook or its relationships, and to a failed parse for the sheet or the styles.
  auto part = [&](std::string_view name) -> std::string {
    auto i = reader->FindLast(name);
    if (!i) return {};
    auto body = reader->Read(*i);
    return body ? *body : std::string();
  };
  pugi::xml_document wb, rels, sheet, styles;
  wb.load_string(part("xl/workbook.xml").c_str());
  rels.load_string(part("xl/_rels/workbook.xml.rels").c_str());
  std::string first_target;
  for (auto s : wb.child("workbook").child("sheets").children("sheet")) {
    book.sheets.push_back(s.attribute("name").value());
    // The sheet's r:id is matched to a relationship's Id: "rId1" may lead to the target
    // "worksheets/sheet1.xml", read below as "xl/worksheets/sheet1.xml". Once a target is found,
    // later sheets add only their names.
    if (first_target.empty())
      for (auto r : rels.child("Relationships").children("Relationship"))
        if (std::string(r.attribute("Id").value()) == s.attribute("r:id").value())
          first_target = r.attribute("Target").value();
  }
  if (first_target.empty()) {
    book.error = "no sheet";
    return book;
  }
  if (!sheet.load_string(part("xl/" + first_target).c_str()) || !styles.load_string(part("xl/styles.xml").c_str())) {
    book.error = "sheet or styles unreadable";
    return book;
  }
  auto ss = styles.child("styleSheet");
  // Format 1 is built in and numFmts normally lists custom codes only, so its code is seeded here.
  // A built-in id without an entry is reported as its number, for example "14".
  std::map<int, std::string> formats = {{1, "0"}};
  for (auto f : ss.child("numFmts").children("numFmt"))
    formats[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
  // Cell formats refer to fonts and borders by position, and cells to formats likewise, so
  // document order must be kept. The nodes are handles into styles, which has to outlive them.
  std::vector<pugi::xml_node> fonts, borders, xfs;
  for (auto f : ss.child("fonts").children("font")) fonts.push_back(f);
  for (auto b : ss.child("borders").children("border")) borders.push_back(b);
  for (auto x : ss.child("cellXfs").children("xf")) xfs.push_back(x);
  auto ws = sheet.child("worksheet");
  for (auto m : ws.child("mergeCells").children("mergeCell")) book.merges.push_back(m.attribute("ref").value());
  for (auto row : ws.child("sheetData").children("row")) {
    std::vector<XlsxCell> cells;
    for (auto c : row.children("c")) {
      XlsxCell cell;
      cell.ref = c.attribute("r").value();
      const std::string t = c.attribute("t").value();
      if (t == "inlineStr") {
        cell.kind = "text";
        cell.text = c.child("is").child("t").text().get();
      } else if (t == "s" || t == "str") {
        cell.kind = "text";
        cell.text = c.child("v").text().get();
      } else {
        // A cell without a type attribute is numeric by default; its text stays as written, so
        // tests can check the exact digits.
        cell.kind = "number";
        cell.text = c.child("v").text().get();
      }
      // A cell without a style index uses format 0. An index beyond the list leaves the font,
      // format and border fields at their defaults.
      const int s = c.attribute("s").as_int(0);
      if (s >= 0 && static_cast<std::size_t>(s) < xfs.size()) {
        auto xf = xfs[static_cast<std::size_t>(s)];
        const auto font = xf.attribute("fontId").as_uint(0);
        if (font < fonts.size()) {
          cell.font = fonts[font].child("name").attribute("val").value();
          cell.font_size = fonts[font].child("sz").attribute("val").as_double();
          // The mere presence of the b element counts as bold.
          cell.bold = static_cast<bool>(fonts[font].child("b"));
        }
        const int num = xf.attribute("numFmtId").as_int(0);
        if (num != 0) cell.number_format = formats.count(num) ? formats[num] : std::to_string(num);
        const auto border = xf.attribute("borderId").as_uint(0);
        if (border < borders.size()) {
          cell.left = borders[border].child("left").attribute("style").value();
          cell.right = borders[border].child("right").attribute("style").value();
          cell.top = borders[border].child("top").attribute("style").value();
          cell.bottom = borders[border].child("bottom").attribute("style").value();
        }
      }
      cells.push_back(std::move(cell));
    }
    // Rows and cells that the sheet leaves out are not filled in, so an index into rows need not
    // match the row number; Cell looks up by reference instead.
    book.rows.push_back(std::move(cells));
  }
  return book;
}

// Binary mode matters because the archive's bytes must arrive unchanged. A path that cannot be
// opened gives empty bytes, which go through the same reading.
inline XlsxBook ReadXlsx(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ReadXlsxBytes(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace testsupport
