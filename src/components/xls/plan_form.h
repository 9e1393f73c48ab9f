// The plan form's template package, read and changed in memory: its first sheet and its
// styles as XML, the other entries kept as they are.
#pragma once

#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "components/xls/xls.h"
#include "platform/base/error.h"

namespace components::xls {

class PlanForm {
 public:
  // Reads the template at path; a file that is no spreadsheet package, or one without a
  // sheet, is refused.
  static base::Result<PlanForm> Open(const std::string& path);

  PlanForm(PlanForm&&) noexcept;
  PlanForm& operator=(PlanForm&&) noexcept;
  ~PlanForm();

  // The title, the rows, the table's borders and the signature rows (see XLSX::AddRows),
  // dated by now's local day.
  base::Result<> AddRows(std::string_view year, std::span<const XLSXRow> rows, std::time_t now);
  // The package with the changed sheet and styles, written to path.
  base::Result<> Write(const std::string& path) const;

 private:
  struct Parts;
  explicit PlanForm(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace components::xls
