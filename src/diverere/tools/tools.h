// Answer writers on the request context: a redirect that ends the chain and
// three downloads. All of them forbid caching.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace diverere {
class Context;
}

namespace diverere::tools {

// Redirects with the status (302 throughout) and stops the handler chain.
void Redirect(diverere::Context& c, std::string_view url, int code);

// The rows as ";"-separated CSV with LF line ends, sent in windows-1251.
void CsvFile(diverere::Context& c, const std::vector<std::vector<std::string>>& rows, std::string_view file_name);

// The content unchanged, announced as a Word document.
void DocFile(diverere::Context& c, std::string_view content, std::string_view file_name);

// Raw bytes with their length.
void File(diverere::Context& c, std::string_view bytes, std::string_view file_name);

}  // namespace diverere::tools
