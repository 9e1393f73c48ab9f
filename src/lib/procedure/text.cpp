/*
 * Turns JSON values into plain text and walks UTF-8 text by character. GeneralText hands its value
 * to Append, which recurses through lists and objects and writes into one shared string. The
 * trimming, width and counting functions rest on DecodeAt, except TrimBlanks, which compares
 * single bytes. The trimmed results are views into the caller's text, so that text must outlive
 * them.
 */
#include "lib/procedure/text.h"

#include "platform/json/writer.h"

namespace lib::procedure {

namespace {

// The rune that begins at s[i] and its width; an invalid byte is one rune of
// width 1 that is no space.
struct Rune {
  char32_t r;
  std::size_t width;
};

// Needs i < s.size(). Overlong forms, surrogates and values above U+10FFFF fall through to the
// invalid case. For example E2 80 83 gives (2 << 12) | (0 << 6) | 3 = U+2003 with width 3, while
// C0 80 would give 0, below 0x80, and so is invalid.
Rune DecodeAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  // Checks the bound as well as the byte pattern, so a sequence cut off by the end of the text is
  // not read past it; bits(k) may be called only after cont(k) held.
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    char32_t r = ((b0 & 0x1F) << 6) | bits(1);
    if (r >= 0x80) return {r, 2};
  } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t r = ((b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
  } else if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t r = ((b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  // Width 1 lets a caller resume at the very next byte. A real U+FFFD in the text is told apart by
  // its width of 3.
  return {0xFFFD, 1};
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Texts are written without quotes or escapes, so the result cannot be parsed back: ["a b"] and
// ["a", "b"] both give "[a b]".
void Append(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return;
    case nlohmann::json::value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      out += json::FormatFloatV(v.get<double>());
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      // A null element adds nothing but keeps its separator: ["a", null, "b"] gives "[a  b]" with
      // two spaces.
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        Append(out, e);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += "map[";
      bool first = true;
      // The json type keeps its keys sorted, so the text does not depend on the order of
      // insertion.
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        Append(out, e);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::binary:
      return;
  }
}

}  // namespace

std::string GeneralText(const nlohmann::json& v) {
  std::string out;
  Append(out, v);
  return out;
}

std::string GeneralText(double v) { return json::FormatFloatV(v); }

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    Rune r = DecodeAt(s, begin);
    if (!IsSpaceRune(r.r)) break;
    begin += r.width;
  }
  // From the end: step back over continuation bytes to the start of the last rune.
  std::size_t end = s.size();
  while (end > begin) {
    // With the bytes 61 C2 A0, start moves from 2 back to 1, the rune there is U+00A0 with width
    // 2, and end becomes 1. Four bytes are the longest sequence, hence the limit.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Rune r = DecodeAt(s, start);
    if (start + r.width != end) {
      // Not one rune ending here: the last byte is an invalid one, which is no space.
      break;
    }
    if (!IsSpaceRune(r.r)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// An all-blank or empty text is caught by the first search, so the second one must find a
// character.
std::string_view TrimBlanks(std::string_view s) {
  std::size_t begin = s.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(' ');
  return s.substr(begin, end - begin + 1);
}

std::size_t RuneWidth(std::string_view s, std::size_t i) { return i < s.size() ? DecodeAt(s, i).width : 0; }

std::size_t SpaceWidth(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  Rune r = DecodeAt(s, i);
  return IsSpaceRune(r.r) ? r.width : 0;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += DecodeAt(s, i).width) ++n;
  return n;
}

}  // namespace lib::procedure
