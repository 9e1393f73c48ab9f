/*
 * Works on the template as plain text, with no XML parser. Rewrite makes its fixed replacements
 * first, then collects the frow and endfrow tags, pairs them by position and copies the text into
 * a new string with a loop around the rows of each pair. Tag offsets are taken after the
 * replacements, so a replacement placed later would shift the text under them.
 */
#include "services/docx/markup.h"

#include <re2/re2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace services::docx {

namespace {

struct Tag {
  std::size_t start = 0;
  std::size_t end = 0;  // just past "%}"
};

// Matches come back in ascending order without overlap, since each search resumes where the last
// match ended. Offsets count from the start of src.
std::vector<Tag> FindTags(std::string_view src, const RE2& re) {
  std::vector<Tag> tags;
  re2::StringPiece input(src.data(), src.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos <= src.size() && re.Match(input, pos, src.size(), RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<std::size_t>(match.data() - src.data());
    tags.push_back({start, start + match.size()});
    pos = start + match.size();
  }
  return tags;
}

// Searching resumes after the hit in the source, so inserted text is not scanned again;
// "Meta_info." would otherwise match inside its own replacement for ever.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t hit = s.find(from, at);
    if (hit == std::string::npos) break;
    out.append(s, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  if (at == 0) return;
  out.append(s, at);
  s = std::move(out);
}

}  // namespace

base::Result<> Rewrite(std::string& src) {
  ReplaceAll(src, "Meta_info.", "Meta_info.ph_");
  ReplaceAll(src, "&quot;", "\"");
  ReplaceAll(src, "\u201C", "\"");
  ReplaceAll(src, "\u201D", "\"");

  static const RE2 frow_re("\\{% ?frow .*?%\\}");
  static const RE2 endfrow_re("\\{% ?endfrow .*?%\\}");
  const std::vector<Tag> frows = FindTags(src, frow_re);
  const std::vector<Tag> ends = FindTags(src, endfrow_re);
  // Pairing is by index, so equal counts are needed. Nested pairs pass this test but fail below,
  // because the inner row starts before the cursor.
  if (frows.size() != ends.size()) return base::Fail(base::Code::kInvalid, std::string(kTagsInconsistent));
  if (frows.empty()) return {};

  static constexpr std::string_view kRowOpen = "<w:tr>";
  static constexpr std::string_view kRowClose = "</w:tr>";
  const std::string_view old = src;
  std::string out;
  out.reserve(src.size() + frows.size() * 32);
  std::size_t cursor = 0;
  for (std::size_t k = 0; k < frows.size(); ++k) {
    const Tag& f = frows[k];
    const Tag& e = ends[k];
    // A tag at offset 0 has no row before it, and f.start - 1 would wrap round.
    const std::size_t row = f.start == 0 ? std::string_view::npos : old.rfind(kRowOpen, f.start - 1);
    // The row must start after the previous pair's rows and the endfrow follow its frow;
    // anything else would repeat rows twice or copy text backwards.
    if (row == std::string_view::npos || row < cursor || e.start < f.end) {
      return base::Fail(base::Code::kInvalid, std::string(kOutsideRow));
    }
    const std::size_t close = old.find(kRowClose, e.end);
    if (close == std::string_view::npos) return base::Fail(base::Code::kInvalid, std::string(kOutsideRow));
    const std::size_t row_end = close + kRowClose.size();
    out.append(old.substr(cursor, row - cursor));
    out += "{% for ";
    // "{% frow" is seven characters, so "{% frow x in y %}" leaves " x in y %}" to follow "{% for
    // "; without the blank after "{%", the seventh is the space before x.
    out.append(old.substr(f.start + 7, f.end - (f.start + 7)));
    out.append(old.substr(row, f.start - row));
    out.append(old.substr(f.end, e.start - f.end));
    out.append(old.substr(e.end, row_end - e.end));
    out += "{% endfor %}";
    cursor = row_end;
  }
  out.append(old.substr(cursor));
  // old is a view of src, so src may change only once the copy is complete.
  src = std::move(out);
  return {};
}

}  // namespace services::docx
