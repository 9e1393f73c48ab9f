// Reading and packing DOCX archives: the main part out of a template, and the rendered
// part with the collected files and relationships back into a copy of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "services/docx/collector.h"

namespace services::docx {

inline constexpr std::string_view kDocumentPart = "word/document.xml";
inline constexpr std::string_view kDocumentRels = "word/_rels/document.xml.rels";
inline constexpr std::string_view kContentTypes = "[Content_Types].xml";
inline constexpr std::string_view kHyperlinkType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr std::string_view kPackageType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/package";

struct TemplateParts {
  std::string document;              // the last "word/document.xml"; empty when none
  std::uint64_t first_free_rel = 5;  // above every "rIdN" the main part's relationships use
};

// Reads a template archive's main part and its highest relationship number.
base::Result<TemplateParts> ReadTemplate(std::string_view archive);

// Packs: embedded files first, then every template entry in order, the main part(s) holding
// page, the relationships and content types gaining the collected entries. Refuses a result
// larger than max_size.
base::Result<std::string> Pack(std::string_view archive, std::string_view page, const Collector& c,
                               std::uint64_t max_size);

}  // namespace services::docx
