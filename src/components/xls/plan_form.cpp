/*
 * Fills the plan form by editing the XML of a spreadsheet package held in memory. Open unpacks
 * every entry, finds the first sheet through the workbook's links and parses that sheet and the
 * styles. AddRows then changes the two parsed documents in place, and Write packs the entries
 * again with those two serialized afresh. The cell helpers build the XML of single cells, while
 * TableStyles adds the cell formats the table's borders need. AddRows belongs once between Open
 * and Write, since a second call would add to what the first one wrote.
 */
#include "components/xls/plan_form.h"

#include <pugixml.hpp>

#include <fmt/format.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/archive/zip.h"

namespace components::xls {

namespace {

// The width of the title and signature rows, columns A to O. The signature rows are filled by
// fixed positions up to 14, so a smaller width would put those out of range.
constexpr std::size_t kColumns = 15;
// Rows of the template above the plan rows: the heading, then the table's column titles.
constexpr std::size_t kHeadingRows = 9;
// Counted from the top of the sheet, heading included, so the column titles are rows 10 to 12 and
// the plan rows start after them.
constexpr std::size_t kTitleRows = 12;
// A template is a small file; more is refused unread.
constexpr std::uintmax_t kMaxTemplate = std::uintmax_t{32} << 20;

constexpr std::string_view kSignature =
    "Руководитель заказчика (генеральный директор) ____________________ / ____________________";
constexpr std::string_view kCaption = "ФИО, должность руководителя (уполномоченного лица) заказчика";

// Every refusal of a template goes through here, so they share one error code and prefix.
std::unexpected<base::Error> Refuse(std::string text) {
  return base::Fail(base::Code::kInvalid, "xls: " + std::move(text));
}

// The XML declaration is not kept by the default parsing, so it is asked for and then written back
// by Serialize.
base::Result<pugi::xml_document> ParseXml(const std::string& text, std::string_view what) {
  pugi::xml_document doc;
  const auto res = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration);
  if (!res) return Refuse(fmt::format("the template's {} is not XML: {}", what, res.description()));
  return doc;
}

// Raw output adds no indents or line breaks, so no white space comes into the part that the
// template did not have.
std::string Serialize(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

// Column letters count from 1 with no zero digit, hence the n - 1 at each step. Index 27 starts as
// n = 28: 27 % 26 gives "B", n becomes 1 and gives "A", so the name is "AB".
std::string ColumnName(std::size_t index) {
  std::string name;
  for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// The column of a cell reference ("AB12" is 27); none without letters.
std::optional<std::size_t> ColumnOf(std::string_view ref) {
  // The letters are read as base 26 digits from 1 to 26: for "AB", 1 and then 1 * 26 + 2 = 28,
  // returned as index 27.
  std::size_t n = 0;
  std::size_t letters = 0;
  for (char ch : ref) {
    if (ch < 'A' || ch > 'Z') break;
    n = n * 26 + static_cast<std::size_t>(ch - 'A' + 1);
    // A fourth letter is no column of a sheet; stopping here also keeps n small whatever the
    // text's length.
    if (++letters > 3) return std::nullopt;
  }
  if (letters == 0) return std::nullopt;
  return n - 1;
}

// The text is stored in the cell itself, so the package's shared string table needs no change.
// Cells must be appended from left to right, as the row keeps the order of the calls.
void TextCell(pugi::xml_node row, std::size_t col, std::uint64_t r, std::string_view text) {
  auto c = row.append_child("c");
  c.append_attribute("r") = (ColumnName(col) + std::to_string(r)).c_str();
  c.append_attribute("t") = "inlineStr";
  auto t = c.append_child("is").append_child("t");
  // Without this a reader may drop spaces at the ends of the text.
  t.append_attribute("xml:space") = "preserve";
  t.text().set(std::string(text).c_str());
}

// The shortest text that reads back as the same double is written, with a point whatever the
// locale: 1234.5 gives "1234.5". The cell carries no type, which makes it a number.
void NumberCell(pugi::xml_node row, std::size_t col, std::uint64_t r, double v) {
  auto c = row.append_child("c");
  c.append_attribute("r") = (ColumnName(col) + std::to_string(r)).c_str();
  c.append_child("v").text().set(fmt::format("{}", v).c_str());
}

// The digits go in as they stand, still as a number cell. Passing them through a double could
// change a long one.
void DigitsCell(pugi::xml_node row, std::size_t col, std::uint64_t r, const std::string& digits) {
  auto c = row.append_child("c");
  c.append_attribute("r") = (ColumnName(col) + std::to_string(r)).c_str();
  c.append_child("v").text().set(digits.c_str());
}

// Turns each kind of Item into a text or a number cell. No number format is set here, so a time is
// written as its plain serial number.
void ItemCell(pugi::xml_node row, std::size_t col, std::uint64_t r, const Item& item) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Absent>) {
          TextCell(row, col, r, "<nil>");
        } else if constexpr (std::is_same_v<T, std::string>) {
          TextCell(row, col, r, v);
        } else if constexpr (std::is_same_v<T, double>) {
          NumberCell(row, col, r, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          NumberCell(row, col, r, static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, Time>) {
          NumberCell(row, col, r, Serial(v.at));
        } else if constexpr (std::is_same_v<T, Digits>) {
          DigitsCell(row, col, r, v.text);
        } else {
          // What is left is a JSON value: numbers stay numbers, and the rest becomes the
          // registry's text for it.
          if (v.is_number()) return NumberCell(row, col, r, v.template get<double>());
          TextCell(row, col, r, lib::registry::ValueText(v));
        }
      },
      item);
}

// The r attribute of a row is optional in the format, so callers pass the number the row would
// have by its place.
std::uint64_t RowNumber(pugi::xml_node row, std::uint64_t fallback) {
  const auto r = row.attribute("r");
  return r ? r.as_ullong(fallback) : fallback;
}

// The row goes to the end of the sheet's data, so r must be above the number of every row already
// there.
pugi::xml_node AppendRow(pugi::xml_node data, std::uint64_t r) {
  auto row = data.append_child("row");
  row.append_attribute("r") = static_cast<unsigned long long>(r);
  return row;
}

// Call after each addition to a list of the styles, so that the stated count agrees with the
// children.
void SetCount(pugi::xml_node list) {
  const auto n = static_cast<unsigned long long>(std::distance(list.children().begin(), list.children().end()));
  if (auto count = list.attribute("count")) {
    count = n;
  } else {
    list.append_attribute("count") = n;
  }
}

// The borders of one table cell: thick or thin on each side.
struct Sides {
  // True means thick and false means thin; no side is left without a border. The comparison below
  // lets the struct serve as a map key.
  bool left = false, right = false, top = false, bottom = false;
  auto operator<=>(const Sides&) const = default;
};

// The cell formats of the table cells, added to the styles once per border kind.
class TableStyles {
 public:
  explicit TableStyles(pugi::xml_node styles) : styles_(styles) {}

  // Returns the position of the format in cellXfs, which is what a cell's s attribute refers to.
  // New entries go only to the end of the lists, so the positions used by the template's own cells
  // stay valid: with 10 formats present, the first new one is number 10.
  base::Result<std::size_t> For(Sides s) {
    if (auto it = xfs_.find(s); it != xfs_.end()) return it->second;
    auto fonts = styles_.child("fonts");
    auto borders = styles_.child("borders");
    auto cell_xfs = styles_.child("cellXfs");
    // All three lists are checked before the first addition, so incomplete styles get no stray
    // font or border.
    if (!fonts || !borders || !cell_xfs) return Refuse("the template's styles lack fonts, borders or cell formats");
    // One font serves every border kind, so it is added on the first call only and its position is
    // remembered.
    if (!font_) {
      auto font = fonts.append_child("font");
      font.append_child("b");
      font.append_child("sz").append_attribute("val") = 8;
      font.append_child("name").append_attribute("val") = "Times New Roman";
      SetCount(fonts);
      font_ = static_cast<std::size_t>(std::distance(fonts.children().begin(), fonts.children().end())) - 1;
    }
    auto border = borders.append_child("border");
    auto side = [&](const char* name, bool thick) {
      border.append_child(name).append_attribute("style") = thick ? "thick" : "thin";
    };
    // The schema fixes the order of these children: left, right, top, bottom, then diagonal.
    // Spreadsheet programs may reject the styles when it differs.
    side("left", s.left);
    side("right", s.right);
    side("top", s.top);
    side("bottom", s.bottom);
    border.append_child("diagonal");
    SetCount(borders);
    const auto border_id = std::distance(borders.children().begin(), borders.children().end()) - 1;
    auto xf = cell_xfs.append_child("xf");
    xf.append_attribute("numFmtId") = 0;
    xf.append_attribute("fontId") = static_cast<unsigned long long>(*font_);
    xf.append_attribute("fillId") = 0;
    xf.append_attribute("borderId") = static_cast<long long>(border_id);
    xf.append_attribute("xfId") = 0;
    xf.append_attribute("applyFont") = 1;
    xf.append_attribute("applyAlignment") = 1;
    auto align = xf.append_child("alignment");
    align.append_attribute("horizontal") = "center";
    align.append_attribute("vertical") = "center";
    align.append_attribute("wrapText") = 1;
    SetCount(cell_xfs);
    const auto id = static_cast<std::size_t>(std::distance(cell_xfs.children().begin(), cell_xfs.children().end())) - 1;
    xfs_.emplace(s, id);
    return id;
  }

 private:
  // A handle into the document owned by Parts, so this object must not outlive it.
  pugi::xml_node styles_;
  std::optional<std::size_t> font_;
  std::map<Sides, std::size_t> xfs_;
};

// The day in the process's time zone with padded parts, so near midnight it can differ from the
// UTC day.
std::string LocalDay(std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace

// The state shared by Open, AddRows and Write. The entries keep the package's order and original
// bytes; for the sheet and the styles the parsed documents hold the current content, and their
// entries only mark the place and name.
struct PlanForm::Parts {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string sheet_name;
  std::string styles_name = "xl/styles.xml";
  pugi::xml_document sheet;
  pugi::xml_document styles;
};

PlanForm::PlanForm(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Moves and the destructor are defined here because unique_ptr needs the complete Parts to delete
// it, and the header only declares it.
PlanForm::PlanForm(PlanForm&&) noexcept = default;
PlanForm& PlanForm::operator=(PlanForm&&) noexcept = default;
PlanForm::~PlanForm() = default;

base::Result<PlanForm> PlanForm::Open(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Code::kNotFound, fmt::format("xls: no template at {}", path));
  std::string bytes;
  char piece[65536];
  // The last read usually comes up short and fails the stream, so gcount decides whether there is
  // still a tail to append.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    bytes.append(piece, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxTemplate) return Refuse("the template is larger than 32 MiB");
  }
  auto reader = archive::Reader::Open(std::move(bytes));
  if (!reader) return Refuse(fmt::format("the template is no spreadsheet package: {}", reader.error().Text()));
  auto parts = std::make_unique<Parts>();
  for (std::size_t i = 0; i < reader->Size(); ++i) {
    auto body = reader->Read(i);
    if (!body) return std::unexpected(body.error());
    parts->entries.emplace_back(reader->At(i).name, std::move(*body));
  }
  // The pointers it returns point into entries, which gets no more additions from here on.
  auto entry = [&](std::string_view name) -> const std::string* {
    for (const auto& [n, body] : parts->entries)
      if (n == name) return &body;
    return nullptr;
  };
  const std::string* workbook = entry("xl/workbook.xml");
  const std::string* rels = entry("xl/_rels/workbook.xml.rels");
  if (workbook == nullptr || rels == nullptr) return Refuse("the template has no workbook");
  auto book = ParseXml(*workbook, "workbook");
  if (!book) return std::unexpected(book.error());
  auto first = book->child("workbook").child("sheets").child("sheet");
  if (!first) return Refuse("the template has no sheet");
  std::string rel_id;
  // The prefix of the link attribute is the template's choice, so only its ending is compared. The
  // colon keeps sheetId from matching.
  for (auto a : first.attributes())
    if (std::string_view(a.name()).ends_with(":id")) rel_id = a.value();
  auto links = ParseXml(*rels, "workbook links");
  if (!links) return std::unexpected(links.error());
  std::string target;
  for (auto r : links->child("Relationships").children("Relationship"))
    if (rel_id == r.attribute("Id").value()) target = r.attribute("Target").value();
  if (target.empty()) return Refuse("the template's first sheet has no part");
  // A target is either absolute within the package or relative to the workbook's folder:
  // "/xl/worksheets/sheet1.xml" loses its slash, and "worksheets/sheet1.xml" becomes
  // "xl/worksheets/sheet1.xml".
  parts->sheet_name = target.starts_with('/') ? target.substr(1) : "xl/" + target;
  const std::string* sheet = entry(parts->sheet_name);
  const std::string* styles = entry(parts->styles_name);
  if (sheet == nullptr || styles == nullptr) return Refuse("the template's first sheet or its styles are missing");
  auto sheet_doc = ParseXml(*sheet, "sheet");
  if (!sheet_doc) return std::unexpected(sheet_doc.error());
  auto styles_doc = ParseXml(*styles, "styles");
  if (!styles_doc) return std::unexpected(styles_doc.error());
  // Copies the parsed trees into the documents Parts owns, as the local ones end with this
  // function.
  parts->sheet.reset(*sheet_doc);
  parts->styles.reset(*styles_doc);
  return PlanForm(std::move(parts));
}

base::Result<> PlanForm::AddRows(std::string_view year, std::span<const XLSXRow> rows, std::time_t now) {
  auto data = parts_->sheet.child("worksheet").child("sheetData");
  auto first = data.child("row");
  if (!first) return Refuse("the template's first sheet has no row");
  // The extent changes; a reader works it out from the rows.
  parts_->sheet.child("worksheet").remove_child("dimension");

  // 1. The title, after the first row's cells.
  std::size_t col = 0;
  // If the first row ends at C1, col becomes 3: the 15 cells run from D1 to R1 and the title
  // stands in I1. An empty row starts at A.
  if (auto last = first.last_child(); last && std::string_view(last.name()) == "c")
    if (auto c = ColumnOf(last.attribute("r").value())) col = *c + 1;
  const std::uint64_t first_r = RowNumber(first, 1);
  for (std::size_t i = 0; i < kColumns; ++i)
    TextCell(first, col + i, first_r, i == 5 ? fmt::format("План закупок товаров (работ, услуг) на {} год", year) : "");

  // 2. The plan rows after the sheet's last row.
  std::uint64_t r = 0;
  std::size_t count = 0;
  // Leaves r at the last row's number and count at the number of rows. They differ when the
  // template skips row numbers, so r serves for naming cells and count for finding the table's
  // end.
  for (auto row : data.children("row")) r = RowNumber(row, r + 1), ++count;
  for (const auto& plan : rows) {
    auto row = AppendRow(data, ++r);
    for (std::size_t i = 0; i < plan.Items.size(); ++i) ItemCell(row, i, r, plan.Items[i]);
  }
  // Taken before the signature rows exist, so count marks the last plan row: 12 template rows and
  // 3 plan rows give 15.
  count += rows.size();

  // 3. The table's borders: rows 10 on, the heading keeps its styles.
  TableStyles styles(parts_->styles.child("styleSheet"));
  std::size_t position = 0;
  // This pass must run before the signature rows are appended, or they would get table borders
  // too.
  for (auto row : data.children("row")) {
    if (++position <= kHeadingRows) continue;
    auto first_cell = row.child("c");
    pugi::xml_node last_cell;
    // The walk ends on the last cell. In a row of one cell it is also the first, so both its sides
    // are thick.
    for (auto c : row.children("c")) last_cell = c;
    const bool titles = position <= kTitleRows;
    for (auto c : row.children("c")) {
      // Each title row gets a thick top, and the last plan row a thick bottom. Without plan rows
      // position never passes the titles at 12, so no bottom is thick.
      const Sides sides{
          .left = c == first_cell, .right = c == last_cell, .top = titles, .bottom = !titles && position == count};
      auto xf = styles.For(sides);
      // The title and plan rows are already in the sheet here, so after a failure the form should
      // be dropped, not written.
      if (!xf) return std::unexpected(xf.error());
      if (auto s = c.attribute("s")) {
        s = static_cast<unsigned long long>(*xf);
      } else {
        c.append_attribute("s") = static_cast<unsigned long long>(*xf);
      }
    }
  }

  // 4 and 5. The signature rows, unstyled.
  std::array<std::string, kColumns> line;
  // Positions not set stay empty strings and still become cells, so the row has its full width.
  line[0] = std::string(kSignature);
  line[14] = LocalDay(now);
  // Numbering goes on from the last plan row, so the signature follows the table with no gap.
  auto sign = AppendRow(data, ++r);
  for (std::size_t i = 0; i < kColumns; ++i) TextCell(sign, i, r, line[i]);
  std::array<std::string, kColumns> caption;
  caption[0] = std::string(kCaption);
  caption[12] = "подпись";
  caption[14] = "дата утверждения";
  auto under = AppendRow(data, ++r);
  for (std::size_t i = 0; i < kColumns; ++i) TextCell(under, i, r, caption[i]);
  return {};
}

// Changes nothing in the form. Entries are added in the template's order, and only the sheet and
// the styles are serialized again.
base::Result<> PlanForm::Write(const std::string& path) const {
  archive::Writer w;
  for (const auto& [name, body] : parts_->entries) {
    base::Result<> added;
    if (name == parts_->sheet_name) {
      added = w.Add(name, Serialize(parts_->sheet));
    } else if (name == parts_->styles_name) {
      added = w.Add(name, Serialize(parts_->styles));
    } else {
      added = w.Add(name, body);
    }
    if (!added) return added;
  }
  auto bytes = w.Finish();
  if (!bytes) return std::unexpected(bytes.error());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  // Closing flushes the buffer, so a full disk shows up in the check that follows rather than
  // going unnoticed in the destructor.
  out.close();
  if (!out) return base::Fail(base::Code::kInternal, fmt::format("xls: the form could not be written to {}", path));
  return {};
}

}  // namespace components::xls
