// Answer writers on the request context: a redirect that ends the chain and
// three downloads. All of them forbid caching. And the redirect of a dialog's address opened
// in the browser's address bar to the page that shows the dialog.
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

// Whether the request is the browser opening the address itself (a typed address, a link, a
// bookmark) rather than a page script's fetch: "Sec-Fetch-Mode: navigate", or, from a browser
// that sends no fetch metadata, an Accept naming HTML without "X-Requested-With".
bool Navigation(const diverere::Context& c);

// A GET navigation to an address that answers a dialog or its data is sent to the page that
// hosts it (302); answers whether it was.
bool ToHostPage(diverere::Context& c, std::string_view page);

// The rows as ";"-separated CSV with LF line ends, sent in windows-1251.
void CsvFile(diverere::Context& c, const std::vector<std::vector<std::string>>& rows, std::string_view file_name);

// The content unchanged, announced as a Word document.
void DocFile(diverere::Context& c, std::string_view content, std::string_view file_name);

// Raw bytes with their length.
void File(diverere::Context& c, std::string_view bytes, std::string_view file_name);

}  // namespace diverere::tools
