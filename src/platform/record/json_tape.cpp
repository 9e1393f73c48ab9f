#include "platform/record/json_tape.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace record {

namespace {

// Bytes that stand for themselves inside a string: printable ASCII but for the quote and the
// backslash. Everything else takes a closer look.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

constexpr bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p; -1 when they are not.
long Hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  long v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = HexDigit(p[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A well-formed UTF-8 sequence at p (RFC 3629, as nlohmann::json checks it): its length, 0 when
// it is not one.
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  auto in = [&](std::size_t k, unsigned lo, unsigned hi) { return p + k < end && p[k] >= lo && p[k] <= hi; };
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// Checks the string whose opening quote is at p and leaves p after its closing quote.
bool ScanString(const char*& p, const char* end, TapeNode& node, const char* base) {
  ++p;
  node.kind = TapeKind::kString;
  node.pos = static_cast<std::uint32_t>(p - base);
  const char* start = p;
  for (;;) {
    while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) return false;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c == '\\') {
      node.escaped = true;
      if (++p == end) return false;
      switch (*p) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++p;
          continue;
        case 'u':
          break;
        default:
          return false;
      }
      const long cp = Hex4(p + 1, end);
      // U+0000 is refused the slower way, which names where it is.
      if (cp <= 0) return false;
      p += 5;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
        const long low = Hex4(p + 2, end);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        p += 6;
      }
      continue;
    }
    if (c < 0x20) return false;
    // Two-byte letters (Cyrillic) are most of what is not ASCII.
    if (c >= 0xC2 && c <= 0xDF && end - p > 1 && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
      p += 2;
      continue;
    }
    const std::size_t n =
        Utf8Length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
    if (n == 0) return false;
    p += n;
  }
  node.len = static_cast<std::uint32_t>(p - start);
  ++p;
  return true;
}

// Reads the number at p as nlohmann::json does: an integer without sign that fits 64 bits is
// unsigned, a negative one that fits is signed, anything else is a double.
bool ScanNumber(const char*& p, const char* end, TapeNode& node, const char* base) {
  const char* start = p;
  node.pos = static_cast<std::uint32_t>(p - base);
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return false;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p < end && IsDigit(*p)) ++p;
  } else {
    return false;
  }
  bool integral = true;
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !IsDigit(*p)) return false;
    while (p < end && IsDigit(*p)) ++p;
    integral = false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !IsDigit(*p)) return false;
    while (p < end && IsDigit(*p)) ++p;
    integral = false;
  }
  node.len = static_cast<std::uint32_t>(p - start);
  if (integral) {
    if (!negative) {
      const auto r = std::from_chars(start, p, node.number.u);
      if (r.ec == std::errc()) {
        node.kind = TapeKind::kUnsigned;
        return true;
      }
    } else {
      const auto r = std::from_chars(start, p, node.number.i);
      if (r.ec == std::errc()) {
        node.kind = TapeKind::kInteger;
        return true;
      }
    }
  }
  // Beyond a double (and below its smallest) is left to the slower way.
  const auto r = std::from_chars(start, p, node.number.d);
  if (r.ec != std::errc() || r.ptr != p) return false;
  node.kind = TapeKind::kFloat;
  return true;
}

bool Literal(const char*& p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
  p += word.size();
  return true;
}

void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

thread_local Tape thread_tape;
thread_local bool thread_tape_busy = false;

// Nodes a thread keeps between scans.
constexpr std::size_t kKeptNodes = std::size_t{1} << 16;
// The nodes of one large tape (a listing of thousands of records) are kept for the next large
// scan on any thread: memory fresh from the system costs a page fault per page, more than the
// scan itself. One set at a time, of at most 2^20 nodes (24 MB).
constexpr std::size_t kSpareNodes = std::size_t{1} << 20;
std::mutex spare_mutex;
std::vector<TapeNode> spare_nodes;  // guarded by spare_mutex

}  // namespace

bool Tape::Scan(std::string_view text) {
  // A node per four bytes is the most a text can hold; a long text takes the kept spare and grows
  // as it needs, since it rarely comes near that.
  const std::size_t most = text.size() / 4 + 16;
  if (most > kKeptNodes && most > nodes_.capacity()) {
    const std::lock_guard lock(spare_mutex);
    if (spare_nodes.capacity() > nodes_.capacity()) nodes_.swap(spare_nodes);
  }
  nodes_.clear();
  nodes_.reserve(std::min(most, kKeptNodes));
  text_ = text;
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  const char* const base = text.data();
  const char* p = base;
  const char* const end = p + text.size();
  std::array<std::uint32_t, kMaxTapeDepth> stack;
  std::size_t depth = 0;
  auto skip = [&] {
    while (p < end && IsSpace(*p)) ++p;
  };
  auto add = [&](TapeKind kind) -> TapeNode& {
    TapeNode& n = nodes_.emplace_back();
    n.kind = kind;
    n.pos = static_cast<std::uint32_t>(p - base);
    return n;
  };
  auto here = [&] { return static_cast<std::uint32_t>(nodes_.size()); };

value:
  skip();
  if (p == end) return false;
  switch (*p) {
    case '{':
    case '[': {
      const bool object = *p == '{';
      const std::uint32_t at = here();
      add(object ? TapeKind::kObject : TapeKind::kArray);
      ++p;
      skip();
      if (p < end && *p == (object ? '}' : ']')) {
        ++p;
        nodes_[at].next = here();
        goto after;
      }
      if (depth == stack.size()) return false;
      stack[depth++] = at;
      if (object) goto key;
      goto value;
    }
    case '"': {
      const std::uint32_t at = here();
      add(TapeKind::kString);
      if (!ScanString(p, end, nodes_.back(), base)) return false;
      nodes_[at].next = at + 1;
      goto after;
    }
    case 't':
    case 'f':
    case 'n': {
      const std::uint32_t at = here();
      TapeNode& n = add(TapeKind::kNull);
      n.next = at + 1;
      if (*p == 't') {
        n.kind = TapeKind::kTrue;
        if (!Literal(p, end, "true")) return false;
      } else if (*p == 'f') {
        n.kind = TapeKind::kFalse;
        if (!Literal(p, end, "false")) return false;
      } else if (!Literal(p, end, "null")) {
        return false;
      }
      goto after;
    }
    default: {
      if (*p != '-' && !IsDigit(*p)) return false;
      const std::uint32_t at = here();
      add(TapeKind::kFloat);
      if (!ScanNumber(p, end, nodes_.back(), base)) return false;
      nodes_[at].next = at + 1;
      goto after;
    }
  }

key:
  skip();
  if (p == end || *p != '"') return false;
  {
    const std::uint32_t at = here();
    add(TapeKind::kString);
    if (!ScanString(p, end, nodes_.back(), base)) return false;
    nodes_[at].next = at + 1;
  }
  skip();
  if (p == end || *p != ':') return false;
  ++p;
  goto value;

after:
  skip();
  if (depth == 0) return p == end;
  if (p == end) return false;
  {
    const std::uint32_t top = stack[depth - 1];
    const bool object = nodes_[top].kind == TapeKind::kObject;
    ++nodes_[top].len;
    if (*p == ',') {
      ++p;
      if (object) goto key;
      goto value;
    }
    if (*p != (object ? '}' : ']')) return false;
    ++p;
    nodes_[top].next = here();
    --depth;
    goto after;
  }
}

void Tape::Release() {
  text_ = {};
  if (nodes_.capacity() <= kKeptNodes) return;
  std::vector<TapeNode> let_go;
  let_go.swap(nodes_);
  let_go.clear();
  if (let_go.capacity() > kSpareNodes) return;
  const std::lock_guard lock(spare_mutex);
  // The larger set is kept; the other is let go outside the lock.
  if (let_go.capacity() > spare_nodes.capacity()) spare_nodes.swap(let_go);
}

void TapeView::Text(std::string& out) const {
  const std::string_view raw = Raw();
  if (!Node().escaped) {
    out.assign(raw);
    return;
  }
  out.clear();
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t slash = raw.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, slash - i));
    const char c = raw[slash + 1];
    i = slash + 2;
    switch (c) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Checked by the scan: four hex digits, and a high surrogate is followed by a low one.
        unsigned long cp = static_cast<unsigned long>(Hex4(raw.data() + i, raw.data() + raw.size()));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const auto low = static_cast<unsigned long>(Hex4(raw.data() + i + 2, raw.data() + raw.size()));
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, cp);
        break;
      }
      default:  // " \ /
        out += c;
    }
  }
}

nlohmann::json TapeView::Tree() const {
  const TapeNode& n = Node();
  switch (n.kind) {
    case TapeKind::kNull:
      return nullptr;
    case TapeKind::kFalse:
      return false;
    case TapeKind::kTrue:
      return true;
    case TapeKind::kString: {
      std::string s;
      Text(s);
      return nlohmann::json(std::move(s));
    }
    case TapeKind::kUnsigned:
      return nlohmann::json(n.number.u);
    case TapeKind::kInteger:
      return nlohmann::json(n.number.i);
    case TapeKind::kFloat:
      return nlohmann::json(n.number.d);
    case TapeKind::kObject: {
      nlohmann::json out = nlohmann::json::object();
      auto& object = out.get_ref<nlohmann::json::object_t&>();
      std::string key;
      TapeView at = First();
      for (std::uint32_t k = 0; k < n.len; ++k) {
        at.Text(key);
        const TapeView value = at.After();
        // A repeated key keeps its last value, as the parser does.
        object[key] = value.Tree();
        at = value.After();
      }
      return out;
    }
    case TapeKind::kArray: {
      nlohmann::json out = nlohmann::json::array();
      auto& array = out.get_ref<nlohmann::json::array_t&>();
      array.reserve(n.len);
      TapeView at = First();
      for (std::uint32_t k = 0; k < n.len; ++k) {
        array.push_back(at.Tree());
        at = at.After();
      }
      return out;
    }
  }
  return nullptr;
}

TapeLease::TapeLease() : tape_(&own_) {
  if (!thread_tape_busy) {
    thread_tape_busy = true;
    shared_ = true;
    tape_ = &thread_tape;
  }
}

TapeLease::~TapeLease() {
  if (shared_) {
    thread_tape.Release();
    thread_tape_busy = false;
  }
}

nlohmann::json TreeOf(std::string_view text) {
  {
    TapeLease tape;
    if (tape->Scan(text)) return TapeView(*tape, 0).Tree();
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace record
