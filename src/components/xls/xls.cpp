/*
 * Turns registry results into rows of typed items and writes rows into a spreadsheet file. An XLSX
 * works in one of two modes: New starts a libxlsxwriter workbook filled by BeginSheet and Append,
 * while OpenTmpl holds a PlanForm filled by AddRows, and each mode's calls fail in the other. Both
 * end in Impl::Finish, which writes the object's temporary file once; WriteHTTP, Write and Save
 * each call it and then pass the file on, so only one of them can succeed for an object.
 */
#include "components/xls/xls.h"

#include <xlsxwriter.h>

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "bridge_messages/response/readable_states.h"
#include "components/xls/plan_form.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "platform/http/disposition.h"
#include "platform/http/http.h"

namespace components::xls {

namespace {

namespace validator = lib::procedure::meta::form::validator;
using nlohmann::json;

constexpr std::string_view kDateFormat = "dd.mm.YY hh:mm";
// The longest text a cell holds.
constexpr std::size_t kMaxCellText = 32767;

// A file of a random name in a folder, removed with the object unless handed on.
class TempPath {
 public:
  // The file is made at once, which reserves the name; the descriptor is closed because the
  // writers open the file by its path.
  static base::Result<TempPath> Create(const std::string& dir) {
    std::string name = (std::filesystem::path(dir) / "xls-XXXXXX.xlsx").string();
    // The 5 is the length of ".xlsx", the part of the name after the X letters that must stay as
    // it is.
    const int fd = ::mkstemps(name.data(), 5);
    if (fd < 0)
      return base::Fail(base::Code::kInternal, fmt::format("xls: no file in {}: {}", dir, std::strerror(errno)));
    ::close(fd);
    TempPath t;
    t.path_ = std::move(name);
    return t;
  }
  TempPath() = default;
  // Exchange leaves the source empty for certain, which a plain string move does not promise. Only
  // one object may hold the path, or the file would be removed under its new owner.
  TempPath(TempPath&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempPath& operator=(TempPath&& o) noexcept {
    if (this != &o) {
      Remove();
      path_ = std::exchange(o.path_, {});
    }
    return *this;
  }
  ~TempPath() { Remove(); }

  const std::string& Path() const { return path_; }
  // After this the caller has to remove the file; the destructor finds an empty path and does
  // nothing.
  std::string Release() { return std::exchange(path_, {}); }

 private:
  void Remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  std::string path_;
};

std::unexpected<base::Error> Failed(std::string_view what, lxw_error error) {
  return base::Fail(base::Code::kInternal, fmt::format("xls: {}: {}", what, lxw_strerror(error)));
}

std::string TextOf(const json& v) { return lib::registry::ValueText(v); }

// A record's member as text: a missing member is empty.
std::string Member(const json& record, const char* name) {
  const auto it = record.find(name);
  return it == record.end() ? std::string() : TextOf(*it);
}

// Tries a date with a time first and then a date alone; none when neither fits. The written hour
// and minute are kept without a time zone shift, and seconds are not carried over.
std::optional<Time> ReadTime(const json& v) {
  const std::string text = TextOf(v);
  auto civil = validator::ParseDateTime(text, false);
  if (!civil) civil = validator::ParseDate(text);
  if (!civil) return std::nullopt;
  using namespace std::chrono;
  const sys_days day{year{civil->year} / month{static_cast<unsigned>(civil->month)} /
                     std::chrono::day{static_cast<unsigned>(civil->day)}};
  return Time{day + hours{civil->hour} + minutes{civil->minute}};
}

// Digits and points of the text with "," read as ".", and its sign: a leading "-" stays, so a
// refund is not turned into a payment.
Item ReadAmount(const json& v) {
  std::string text = TextOf(v);
  std::size_t start = text.find_first_not_of(" \t\u00a0");
  const bool negative = start != std::string::npos && text[start] == '-';
  // Spaces and other characters between digits are dropped: "-1 234,50" is kept as "1234.50" and
  // returned as -1234.5.
  std::string kept;
  for (char ch : text) {
    if (ch == ',') ch = '.';
    if ((ch >= '0' && ch <= '9') || ch == '.') kept.push_back(ch);
  }
  double value = 0;
  const char* end = kept.data() + kept.size();
  auto [at, ec] = std::from_chars(kept.data(), end, value, std::chars_format::fixed);
  // The whole kept text must be one number. Text with no digits, or with two points such as
  // "1.2.3", gives the integer 0 instead of an error.
  if (kept.empty() || ec != std::errc() || at != end) return std::int64_t{0};
  return negative ? -value : value;
}

std::string StatusLabel(const json& v) {
  const std::string text = TextOf(v);
  std::uint64_t code = 0;
  auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  // Text that is not entirely a number, or a number too large, counts as code 0 and is looked up
  // like any other code.
  if (ec != std::errc() || at != text.data() + text.size()) code = 0;
  // Compared before the cast, since narrowing could turn a large code into that of another status.
  if (code > static_cast<std::uint64_t>(std::numeric_limits<bridge_messages::response::ObjectStatus>::max()))
    return "-";
  const auto& labels = bridge_messages::response::ReadableStates();
  const auto found = labels.find(static_cast<bridge_messages::response::ObjectStatus>(code));
  return found == labels.end() ? "-" : found->second;
}

// Picks the cell's content by the field's base type first and by its name only when the type has
// no case of its own. A missing value is Absent, while a stored null stays a JSON value.
Item ItemOf(const lib::registry::Field& field, const lib::registry::Row& row) {
  const auto it = row.FieldValues.find(field.Name);
  const json* value = it == row.FieldValues.end() ? nullptr : &it->second;
  // Gives v something to refer to when the row lacks the field, so the readers below need no
  // pointer check.
  static const json kNull;
  const json& v = value != nullptr ? *value : kNull;
  switch (field.BaseType) {
    case 8:
    case 9:
      // A value that does not read as a time is shown as it came, not dropped.
      if (auto t = ReadTime(v)) return *t;
      return value != nullptr ? Item(v) : Item(Absent{});
    case 15:
    case 37:
      return ReadAmount(v);
    case 21:
      if (!v.is_object()) return std::string("-");
      return fmt::format("{} {} {}", Member(v, "user_lastname"), Member(v, "user_firstname"),
                         Member(v, "user_middlename"));
    default:
      break;
  }
  if (field.Name == "organizer") {
    if (!v.is_object()) return std::string("-");
    return fmt::format("{} {} {}", Member(v, "l"), Member(v, "f"), Member(v, "m"));
  }
  // Built from the row's list of procedures, not from the field's value: two names give "A, B" and
  // none gives an empty text.
  if (field.Name == "procedure") {
    std::string joined;
    for (std::size_t i = 0; i < row.Procedures.size(); ++i)
      joined += (i > 0 ? ", " : "") + TextOf(row.Procedures[i].Name);
    return joined;
  }
  if (field.Name == "gpz_number") return v.is_object() ? Member(v, "l") : std::string("-");
  if (field.Name == "eis_integration_status" || field.Name == "eis_protocol_integration_status") return StatusLabel(v);
  return value != nullptr ? Item(v) : Item(Absent{});
}

}  // namespace

// Spreadsheet dates count days, with the time as a fraction. The Unix epoch is day 25569, so
// 129600 seconds after it, a day and a half, give 25570.5.
double Serial(std::chrono::sys_seconds at) {
  return static_cast<double>(at.time_since_epoch().count()) / 86400.0 + 25569.0;
}

// Items follow the order of the header with hidden fields left out. Column titles given to
// BeginSheet line up only if they skip the same fields.
std::vector<XLSXRow> PrepareRegistryRows(const lib::registry::RegistryResult& registry) {
  std::vector<XLSXRow> rows;
  rows.reserve(registry.Values.size());
  for (const auto& row : registry.Values) {
    XLSXRow out;
    for (const auto& field : registry.Header)
      if (!field.Hidden) out.Items.push_back(ItemOf(field, row));
    rows.push_back(std::move(out));
  }
  return rows;
}

// Exactly one of book and form is set after New or OpenTmpl, and Finish clears it. The sheet and
// the formats belong to the workbook and are freed with it.
struct XLSX::Impl {
  TempPath file;
  std::string dir;
  lxw_workbook* book = nullptr;
  lxw_worksheet* sheet = nullptr;
  // Zero-based and only ever moved forward within a sheet, as the workbook's constant memory mode
  // requires.
  lxw_row_t next_row = 0;
  lxw_format* title = nullptr;
  lxw_format* header = nullptr;
  lxw_format* integer = nullptr;
  lxw_format* date = nullptr;
  // The plan form: the template package being filled; null for a workbook of sheets.
  std::unique_ptr<PlanForm> form;

  ~Impl() {
    // A workbook never finished is closed into its file, which goes with the object.
    if (book != nullptr) workbook_close(book);
  }

  // Needs an open book. The two align calls set separate properties, horizontal and vertical, so
  // the second does not undo the first.
  lxw_format* Heading(double size) {
    lxw_format* f = workbook_add_format(book);
    format_set_font_name(f, "Verdana");
    format_set_bold(f);
    format_set_font_size(f, size);
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_BOTTOM);
    format_set_text_wrap(f);
    format_set_shrink(f);
    return f;
  }

  // Writes into the current row. The limit is applied to bytes, which are never fewer than the
  // characters, so the library does not refuse a cell for its length.
  base::Result<> Text(lxw_col_t col, std::string_view text, lxw_format* format) {
    std::string cell(text.substr(0, std::min(text.size(), kMaxCellText)));
    // A cut text ends on a whole character.
    while (text.size() > kMaxCellText && !cell.empty() && (static_cast<unsigned char>(cell.back()) & 0xC0) == 0x80)
      cell.pop_back();
    // The loop above took off the trailing bytes of a UTF-8 character; this takes off its lead
    // byte. If the cut falls inside a two-byte letter, only the lead is left and this step alone
    // removes it.
    if (text.size() > kMaxCellText && !cell.empty() && (static_cast<unsigned char>(cell.back()) & 0x80) != 0)
      cell.pop_back();
    if (const lxw_error e = worksheet_write_string(sheet, next_row, col, cell.c_str(), format); e != LXW_NO_ERROR)
      return Failed("cell", e);
    return {};
  }

  base::Result<> Number(lxw_col_t col, double v, lxw_format* format) {
    if (const lxw_error e = worksheet_write_number(sheet, next_row, col, v, format); e != LXW_NO_ERROR)
      return Failed("cell", e);
    return {};
  }

  // The counterpart of the plan form's ItemCell, but with formats for whole numbers and dates.
  base::Result<> Cell(lxw_col_t col, const Item& item) {
    return std::visit(
        [&](const auto& v) -> base::Result<> {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Absent>) {
            return Text(col, "<nil>", nullptr);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return Text(col, v, nullptr);
          } else if constexpr (std::is_same_v<T, double>) {
            return Number(col, v, nullptr);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return Number(col, static_cast<double>(v), integer);
          } else if constexpr (std::is_same_v<T, Time>) {
            return Number(col, Serial(v.at), date);
          } else if constexpr (std::is_same_v<T, Digits>) {
            // Kept as text here, so a long run of digits is not rounded to what a double can hold.
            return Text(col, v.text, nullptr);
          } else {
            // JSON integers get the whole number format, and fractions below keep the default one.
            if (v.is_number_integer() || v.is_number_unsigned()) return Number(col, v.template get<double>(), integer);
            if (v.is_number_float()) return Number(col, v.template get<double>(), nullptr);
            return Text(col, TextOf(v), nullptr);
          }
        },
        item);
  }

  // Closes the workbook into its file.
  base::Result<> Finish() {
    // With the form gone and book null, a second Finish falls through to the "already written"
    // error.
    if (form) {
      auto written = form->Write(file.Path());
      form.reset();
      return written;
    }
    if (book == nullptr) return base::Fail(base::Code::kInternal, "xls: the workbook is already written");
    // The library frees the workbook even when closing fails, so the pointer is cleared first;
    // otherwise the destructor would close it again.
    lxw_workbook* closing = std::exchange(book, nullptr);
    sheet = nullptr;
    if (const lxw_error e = workbook_close(closing); e != LXW_NO_ERROR) return Failed("workbook", e);
    return {};
  }
};

XLSX::XLSX(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XLSX::XLSX(XLSX&&) noexcept = default;
XLSX& XLSX::operator=(XLSX&&) noexcept = default;
XLSX::~XLSX() = default;

// On any failure after the file is made, the Impl or the TempPath going out of scope removes it.
base::Result<XLSX> XLSX::New(const std::string& dir) {
  auto file = TempPath::Create(dir);
  if (!file) return std::unexpected(file.error());
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(*file);
  impl->dir = dir;
  lxw_workbook_options options{};
  // Rows go to a temporary file as they are completed, so memory stays low on long registries. In
  // exchange, a row cannot be written to once a later one has begun.
  options.constant_memory = LXW_TRUE;
  options.tmpdir = impl->dir.data();
  impl->book = workbook_new_opt(impl->file.Path().c_str(), &options);
  if (impl->book == nullptr) return base::Fail(base::Code::kInternal, "xls: no workbook");
  impl->title = impl->Heading(16);
  impl->header = impl->Heading(12);
  impl->integer = workbook_add_format(impl->book);
  // Index 1 is the built-in format "0", whole numbers without separators.
  format_set_num_format_index(impl->integer, 1);
  impl->date = workbook_add_format(impl->book);
  format_set_num_format(impl->date, std::string(kDateFormat).c_str());
  return XLSX(std::move(impl));
}

// Starts a new current sheet; Append writes to the latest one, and earlier sheets cannot be
// returned to. With columns the data starts at row index 2, without them at 1, below the title.
base::Result<> XLSX::BeginSheet(std::string_view name, std::span<const std::string> columns) {
  Impl& w = *impl_;
  if (w.book == nullptr) return base::Fail(base::Code::kInternal, "xls: not a workbook of sheets");
  const std::string sheet_name(name);
  // Checked first so the caller gets the reason, such as a name too long or already used; adding
  // the sheet would only return null.
  if (const lxw_error e = workbook_validate_sheet_name(w.book, sheet_name.c_str()); e != LXW_NO_ERROR)
    return Failed("sheet", e);
  w.sheet = workbook_add_worksheet(w.book, sheet_name.c_str());
  if (w.sheet == nullptr) return base::Fail(base::Code::kInternal, "xls: no sheet");
  w.next_row = 0;
  // The library refuses to merge a single cell, so with one column or none the title is written as
  // a plain cell.
  if (columns.size() >= 2) {
    if (const lxw_error e = worksheet_merge_range(w.sheet, 0, 0, 0, static_cast<lxw_col_t>(columns.size() - 1),
                                                  sheet_name.c_str(), w.title);
        e != LXW_NO_ERROR)
      return Failed("title", e);
  } else if (auto t = w.Text(0, sheet_name, w.title); !t) {
    return t;
  }
  ++w.next_row;
  if (columns.empty()) return {};
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (auto t = w.Text(static_cast<lxw_col_t>(i), columns[i], w.header); !t) return t;
  ++w.next_row;
  return {};
}

// May be called repeatedly, each batch going on below the last. A failure stops at the bad cell,
// with the rows before it already written.
base::Result<> XLSX::Append(std::span<const XLSXRow> rows) {
  Impl& w = *impl_;
  if (w.sheet == nullptr) return base::Fail(base::Code::kInternal, "xls: no sheet begun");
  for (const auto& row : rows) {
    if (w.next_row >= LXW_ROW_MAX) return base::Fail(base::Code::kInvalid, "xls: the sheet holds no more rows");
    // Items beyond the widest sheet the format allows are left out without an error, whereas too
    // many rows are refused.
    for (std::size_t i = 0; i < row.Items.size() && i < LXW_COL_MAX; ++i)
      if (auto c = w.Cell(static_cast<lxw_col_t>(i), row.Items[i]); !c) return c;
    ++w.next_row;
  }
  return {};
}

base::Result<> XLSX::Sheet(const XLSXSheet& s) {
  if (auto begun = BeginSheet(s.Name, s.Columns); !begun) return begun;
  return Append(s.Rows);
}

base::Result<> XLSX::WriteHTTP(http::Response& w, std::string_view name) {
  auto& h = w.Header();
  h.Set("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  h.Set("Content-Disposition", http::AttachmentDisposition(name));
  h.Set("Content-Transfer-Encoding", "binary");
  h.Set("Expires", "0");
  h.Set("Cache-Control", "must-revalidate");
  if (auto done = impl_->Finish(); !done) return done;
  // Release passes on the duty to remove the file; without it this object's destructor could
  // delete the file before it is sent.
  auto file = http::ResponseFile::Take(impl_->file.Release());
  if (!file) return std::unexpected(file.error());
  w.SendFile(std::move(*file));
  return {};
}

base::Result<> XLSX::Write(std::ostream& out) {
  if (auto done = impl_->Finish(); !done) return done;
  std::ifstream in(impl_->file.Path(), std::ios::binary);
  // Inserting nothing also fails the output stream, so an empty file is reported as an error too.
  out << in.rdbuf();
  if (!in || !out) return base::Fail(base::Code::kInternal, "xls: the workbook could not be copied");
  return {};
}

base::Result<> XLSX::Save(const std::string& path) {
  if (auto done = impl_->Finish(); !done) return done;
  std::error_code ec;
  // Copied rather than renamed, so path may be on another file system; the temporary file goes
  // with the object. A file already at path is replaced.
  std::filesystem::copy_file(impl_->file.Path(), path, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return base::Fail(base::Code::kInternal, fmt::format("xls: {}: {}", path, ec.message()));
  return {};
}

// The signature is dated by the moment of this call, not by when the form is saved.
base::Result<> XLSX::AddRows(std::string_view year, std::span<const XLSXRow> rows) {
  if (!impl_->form) return base::Fail(base::Code::kInternal, "xls: not a plan form");
  return impl_->form->AddRows(year, rows, std::time(nullptr));
}

base::Result<XLSX> OpenTmpl(const TemplateSetting& xl, const std::string& dir) {
  // The template is read and checked before a temporary file is made for the result. The template
  // file itself is not written to, as changes stay in memory until Finish.
  auto form = PlanForm::Open(xl.path);
  if (!form) return std::unexpected(form.error());
  auto file = TempPath::Create(dir);
  if (!file) return std::unexpected(file.error());
  auto impl = std::make_unique<XLSX::Impl>();
  impl->file = std::move(*file);
  impl->dir = dir;
  // The book stays null, which is how BeginSheet recognises a plan form and refuses it.
  impl->form = std::make_unique<PlanForm>(std::move(*form));
  return XLSX(std::move(impl));
}

}  // namespace components::xls
