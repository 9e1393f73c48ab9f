/*
 * Derives a media type from the leading bytes of some data. DetectContentType cuts the input to
 * kSniffLen, finds the first byte that is not white space and runs the tests in a fixed order:
 * HTML tags, the kBefore signatures, the MP4 box, the kAfter signatures and finally plain text.
 * The first match wins, so moving a test or a table entry can change results. The tables are
 * constants and nothing is kept between calls.
 */
#include "lib/files/sniff.h"

#include <array>
#include <cstdint>

namespace lib::files {

namespace {

// Form feed counts as white space, vertical tab does not.
bool IsWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
bool IsTagEnd(unsigned char b) { return b == ' ' || b == '>'; }

// A pattern compared under a mask, from the first byte or the first one that is not white space.
struct Masked {
  // A byte matches when it equals the pattern's byte after being ANDed with the mask's. Both views
  // need the same length, and where the mask is 00 the pattern must be 00 too, which then accepts
  // any byte.
  std::string_view mask;
  std::string_view pattern;
  // Set for the XML declaration only; the other signatures have to start at byte 0.
  bool skip_ws;
  std::string_view type;
};

// An HTML tag's opening, compared without letter case and ended by a space or ">".
struct Html {
  // Letters must be upper case, since MatchHtml folds the data and not the tag.
  std::string_view tag;
};

using namespace std::string_view_literals;

// The entries share one result, so their order among themselves does not matter.
constexpr std::array<Html, 17> kHtml = {{{"<!DOCTYPE HTML"},
                                         {"<HTML"},
                                         {"<HEAD"},
                                         {"<SCRIPT"},
                                         {"<IFRAME"},
                                         {"<H1"},
                                         {"<DIV"},
                                         {"<FONT"},
                                         {"<TABLE"},
                                         {"<A"},
                                         {"<STYLE"},
                                         {"<TITLE"},
                                         {"<B"},
                                         {"<BODY"},
                                         {"<BR"},
                                         {"<P"},
                                         {"<!--"}}};

// The sv suffix keeps the literal's full length; a conversion from a plain literal would end at
// the first zero byte.
constexpr std::string_view kFF4 = "\xFF\xFF\xFF\xFF"sv;
// Four fixed bytes, a chunk size that may be anything, then four bytes naming the format. Entries
// using it break the literal before "AIFF" and "AVI ", because the hex escape would otherwise take
// the "A" as another digit.
constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// Signatures between the XML declaration and MP4, in the table's order.
constexpr std::array<Masked, 20> kBefore = {{
    {"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, true, "text/xml; charset=utf-8"},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "%PDF-"sv, false, "application/pdf"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "%!PS-Adobe-"sv, false, "application/postscript"},
    {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, false, "text/plain; charset=utf-8"},
    {kFF4, "\x00\x00\x01\x00"sv, false, "image/x-icon"},
    {kFF4, "\x00\x00\x02\x00"sv, false, "image/x-icon"},
    {"\xFF\xFF"sv, "BM"sv, false, "image/bmp"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF87a"sv, false, "image/gif"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF89a"sv, false, "image/gif"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv, false, "image/webp"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "\x89PNG\x0D\x0A\x1A\x0A"sv, false, "image/png"},
    {"\xFF\xFF\xFF"sv, "\xFF\xD8\xFF"sv, false, "image/jpeg"},
    {kRiffMask,
     "FORM\x00\x00\x00\x00"
     "AIFF"sv,
     false, "audio/aiff"},
    {"\xFF\xFF\xFF"sv, "ID3"sv, false, "audio/mpeg"},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, false, "application/ogg"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, false, "audio/midi"},
    {kRiffMask,
     "RIFF\x00\x00\x00\x00"
     "AVI "sv,
     false, "video/avi"},
    {kRiffMask,
     "RIFF\x00\x00\x00\x00"
     "WAVE"sv,
     false, "audio/wave"},
}};

// Only the closing "LP" is compared; the bytes before it may have any value but must be present.
constexpr std::string_view kEotMask =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv;
constexpr std::string_view kEotPattern =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00LP"sv;

// Signatures after MP4, in the table's order.
constexpr std::array<Masked, 12> kAfter = {{
    {kFF4, "\x1A\x45\xDF\xA3"sv, false, "video/webm"},
    {kEotMask, kEotPattern, false, "application/vnd.ms-fontobject"},
    {kFF4, "\x00\x01\x00\x00"sv, false, "font/ttf"},
    {kFF4, "OTTO"sv, false, "font/otf"},
    {kFF4, "ttcf"sv, false, "font/collection"},
    {kFF4, "wOFF"sv, false, "font/woff"},
    {kFF4, "wOF2"sv, false, "font/woff2"},
    {"\xFF\xFF\xFF"sv, "\x1F\x8B\x08"sv, false, "application/x-gzip"},
    {kFF4, "PK\x03\x04"sv, false, "application/zip"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x00"sv, false, "application/x-rar-compressed"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x01\x00"sv, false, "application/x-rar-compressed"},
    {kFF4, "\x00\x61\x73\x6D"sv, false, "application/wasm"},
}};

bool Match(const Masked& m, std::string_view data, std::size_t first_non_ws) {
  // first_non_ws is at most data.size(), so this is valid for blank data too and leaves an empty
  // view.
  if (m.skip_ws) data.remove_prefix(first_non_ws);
  if (data.size() < m.mask.size()) return false;
  for (std::size_t i = 0; i < m.mask.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(m.mask[i])) !=
        static_cast<unsigned char>(m.pattern[i]))
      return false;
  }
  return true;
}

bool MatchHtml(std::string_view tag, std::string_view data) {
  // One byte more than the tag is needed for its end, so "<b" at the very end of the data does not
  // match.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(tag[i]);
    unsigned char d = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns "h" (0x68) into "H" (0x48). It is done only where the tag has a
    // letter, so "<", "!" and the "1" of "<H1" must match exactly.
    if (b >= 'A' && b <= 'Z') d &= 0xDF;
    if (b != d) return false;
  }
  // The ending keeps longer names apart: "<a href" matches "<A", "<abbr>" does not.
  return IsTagEnd(static_cast<unsigned char>(data[tag.size()]));
}

// Needs at least 4 bytes. Going through unsigned char first keeps bytes from 0x80 up from being
// sign-extended into the higher ones.
std::uint32_t BigEndian(std::string_view b) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[3]));
}

bool IsMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const std::uint32_t box = BigEndian(data);
  // The box must lie wholly within the sniffed bytes, which also keeps the loop's reads in range.
  // A size of 0 passes here but leaves the loop nothing to visit.
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Walks the brands, 4 bytes apiece. A box of 24 bytes has them at 8, 16 and 20.
  for (std::size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the minor version
    // Three characters are compared, so "mp41" and "mp42" both pass.
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Control bytes rule text out, except tab, line feed, form feed, carriage return and escape. Bytes
// from 0x80 up pass, so UTF-8 counts as text, and so does empty data.
bool IsText(std::string_view data) {
  for (unsigned char b : data) {
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
  }
  return true;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  std::size_t first = 0;
  while (first < data.size() && IsWS(static_cast<unsigned char>(data[first]))) ++first;
  // HTML and text are tested from here, while the signatures get the uncut data because their
  // offsets count from byte 0. The skipped bytes are ones IsText would accept anyway.
  const std::string_view trimmed = data.substr(first);
  for (const Html& h : kHtml)
    if (MatchHtml(h.tag, trimmed)) return "text/html; charset=utf-8";
  for (const Masked& m : kBefore)
    if (Match(m, data, first)) return std::string(m.type);
  // MP4 has its own test because its signature starts with a variable length, which a mask cannot
  // check.
  if (IsMp4(data)) return "video/mp4";
  for (const Masked& m : kAfter)
    if (Match(m, data, first)) return std::string(m.type);
  // Last, because formats such as PostScript or XML also consist of text bytes and would be taken
  // for plain text.
  if (IsText(trimmed)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace lib::files
