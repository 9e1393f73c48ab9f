// Spreadsheet workbooks sent as downloads: the registry exports write a sheet with a merged
// title row, a header row and typed data rows (libxlsxwriter, rows kept on disk, so a sheet of
// any length takes little memory); the plan form fills a template workbook (OpenTmpl,
// AddRows). Either way the workbook is a temporary file in the upload folder, sent in pieces
// by WriteHTTP and removed when the answer is dropped.
//
//   auto book = xls::XLSX::New(upload_dir);
//   book->BeginSheet("Реестр договоров", labels);
//   book->Append(xls::PrepareRegistryRows(chunk));  // as often as there are chunks
//   book->WriteHTTP(c.Writer(), "Реестр_договоров.xlsx");
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/registry/registry.h"
#include "platform/base/error.h"

namespace http {
class Response;
}

namespace components::xls {

// A value a row lacks: written as the text "<nil>".
struct Absent {
  friend bool operator==(Absent, Absent) = default;
};
// A point in time, written as a date cell; its clock is the clock written (no zone).
struct Time {
  std::chrono::sys_seconds at;
  friend bool operator==(const Time&, const Time&) = default;
};

// An exact decimal by its own digits ("19999999999999.98"): a number cell of exactly those
// digits in a filled template; the registry writer, whose number cells are doubles, writes the
// digits as text.
struct Digits {
  std::string text;
  friend bool operator==(const Digits&, const Digits&) = default;
};

// One cell's value. A JSON value is written by its kind: text as text, integers in the integer
// format, other numbers in the general one, null as "<nil>", anything else as its text form.
using Item = std::variant<Absent, std::string, double, std::int64_t, Time, Digits, nlohmann::json>;

struct XLSXRow {
  std::vector<Item> Items;
};

struct XLSXSheet {
  std::string Name;
  std::vector<std::string> Columns;
  std::vector<XLSXRow> Rows;
};

// Where the plan form's template is read from (general.xlsx-template-file).
struct TemplateSetting {
  std::string path = "/home/deploy/tmpl.xlsx";
};

// The serial day number of a spreadsheet date: days since 1899-12-30, with the time of day as
// the fraction.
double Serial(std::chrono::sys_seconds at);

// One row of cells per result row, one item per visible header field, in header order.
std::vector<XLSXRow> PrepareRegistryRows(const lib::registry::RegistryResult& registry);

class XLSX {
 public:
  // An empty workbook, written into a new file of a random name in dir (the upload folder),
  // where its sheets also keep their rows until the workbook is finished.
  static base::Result<XLSX> New(const std::string& dir);

  XLSX(XLSX&&) noexcept;
  XLSX& operator=(XLSX&&) noexcept;
  ~XLSX();

  // Adds a sheet with its title row, header row and rows.
  base::Result<> Sheet(const XLSXSheet& s);
  // A sheet whose rows come later, through Append: the title and the header row. A name the
  // workbook already holds is refused and nothing is written.
  base::Result<> BeginSheet(std::string_view name, std::span<const std::string> columns);
  // Rows after those written on the last sheet begun.
  base::Result<> Append(std::span<const XLSXRow> rows);

  // The plan form: the year in the title, the plan rows, their borders and the signature rows,
  // on the template's first sheet; today is the server's local date.
  base::Result<> AddRows(std::string_view year, std::span<const XLSXRow> rows);

  // Finishes the workbook and sets the download headers; the answer's body is then read from
  // the file, which is removed with the answer. The workbook is spent afterwards.
  base::Result<> WriteHTTP(http::Response& w, std::string_view name);
  // Finishes the workbook onto a byte sink or into a file; the workbook is spent afterwards.
  base::Result<> Write(std::ostream& out);
  base::Result<> Save(const std::string& path);

 private:
  struct Impl;
  explicit XLSX(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;

  friend base::Result<XLSX> OpenTmpl(const TemplateSetting& xl, const std::string& dir);
};

// The plan form's template workbook at xl.path; dir is where the filled form is written.
base::Result<XLSX> OpenTmpl(const TemplateSetting& xl, const std::string& dir);

}  // namespace components::xls
