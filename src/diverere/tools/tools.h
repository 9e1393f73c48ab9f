// Answer writers on the request context: a redirect that ends the chain and
// the downloads. All of them forbid caching. And the redirect of a dialog's address opened
// in the browser's address bar to the page that shows the dialog.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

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

// The same file sent as its rows come, as a chunked answer through the answer's bounded buffer
// (the same bytes as CsvFile): memory does not grow with the number of rows. A stream dropped
// before Finish cuts the answer off, so that a download whose rows failed half-way never looks
// complete.
class CsvStream {
 public:
  CsvStream(diverere::Context& c, std::string_view file_name);
  ~CsvStream();
  CsvStream(const CsvStream&) = delete;
  CsvStream& operator=(const CsvStream&) = delete;

  // An error means the client has gone or stopped reading: stop producing rows.
  base::Result<> Row(std::span<const std::string> cells);
  base::Result<> Rows(const std::vector<std::vector<std::string>>& rows);
  // The rest of the file; the answer is complete only after it.
  base::Result<> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The content unchanged, announced as a Word document.
void DocFile(diverere::Context& c, std::string_view content, std::string_view file_name);

// Raw bytes with their length.
void File(diverere::Context& c, std::string_view bytes, std::string_view file_name);

}  // namespace diverere::tools
