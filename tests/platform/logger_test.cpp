#include "platform/logger/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every way of writing a line, each handed the value as its outside part.
struct Writer {
  const char* name;
  bool to_stderr;
  void (*write)(const std::string& value);
};

const Writer kWriters[] = {
    {"Print", true, [](const std::string& v) { logger::Print("xhr: " + v); }},
    {"Printf", true, [](const std::string& v) { logger::Printf("xhr: {}", v); }},
    {"Printf of a view", true, [](const std::string& v) { logger::Printf("xhr: {}", std::string_view(v)); }},
    {"Stdout", false, [](const std::string& v) { logger::Stdout("xhr: " + v); }},
    {"Stdoutf", false, [](const std::string& v) { logger::Stdoutf("xhr: {}", v); }},
};

std::string Written(const Writer& w, const std::string& value) {
  if (w.to_stderr) {
    testing::internal::CaptureStderr();
    w.write(value);
    return testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStdout();
  w.write(value);
  return testing::internal::GetCapturedStdout();
}

// A value from outside gives exactly one line, whatever it holds: the line breaks and
// other control characters are escaped, and a huge value is cut with a visible mark.
TEST(Logger, AValueIsOneEscapedBoundedLine) {
  const std::string huge(100000, 'x');
  const struct {
    const char* name;
    std::string value;
    std::string field;  // what the line carries after "xhr: "; empty: see `bounded`
    bool bounded = false;
  } cases[] = {
      {"plain text", "approvalObject.RouteInitForm", "approvalObject.RouteInitForm"},
      {"a forged line after LF", "approvalObject.X\n2026/01/01 00:00:00 admin signed in",
       "approvalObject.X\\n2026/01/01 00:00:00 admin signed in"},
      {"CR", "a\rb", "a\\rb"},
      {"CR LF", "a\r\nb", "a\\r\\nb"},
      {"tab, NUL, escape and DEL", std::string("a\tb\0c\x1b[31md\x7f", 12), "a\\tb\\x00c\\x1b[31md\\x7f"},
      {"Unicode line breaks", "a\u0085b\u2028c\u2029d", "a\\u0085b\\u2028c\\u2029d"},
      {"Cyrillic and a backslash stay", "Пользователь \\n", "Пользователь \\n"},
      {"a huge value", huge, "", true},
      {"a huge value of line breaks", std::string(100000, '\n'), "", true},
  };
  for (const auto& w : kWriters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      const std::string out = Written(w, c.value);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line";
      EXPECT_EQ(out.back(), '\n');
      const auto at = out.find("xhr: ");
      ASSERT_NE(at, std::string::npos);
      if (w.to_stderr) {
        EXPECT_EQ(at, logger::Stamp(0).size());
      }
      const std::string field = out.substr(at + 5, out.size() - at - 6);
      if (!c.bounded) {
        EXPECT_EQ(field, c.field);
        continue;
      }
      // The mark gives the length of what was cut: the value, or the whole text with it.
      const auto mark = field.rfind("…[cut, ");
      ASSERT_NE(mark, std::string::npos) << field.substr(field.size() - std::min<std::size_t>(field.size(), 40));
      EXPECT_TRUE(field.ends_with(" bytes]"));
      EXPECT_LE(mark, logger::kTextLimit);
    }
  }
}

// The bound holds for the field as written and never splits a character.
TEST(Logger, FieldCutsWholeCharacters) {
  const struct {
    const char* name;
    std::string value;
    std::size_t limit;
    std::string field;
  } cases[] = {
      {"within the bound", "абв", 6, "абв"},
      {"a two-byte letter not split", "абв", 5, "аб…[cut, 6 bytes]"},
      {"an escape not split", "ab\ncd", 3, "ab…[cut, 5 bytes]"},
      {"escapes count", "\n\n\n", 4, "\\n\\n…[cut, 3 bytes]"},
      {"empty", "", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(logger::Field(c.value, c.limit), c.field);
  }
  const std::string field = logger::Field(std::string(10000, 'y'));
  EXPECT_EQ(field, std::string(logger::kFieldLimit, 'y') + "…[cut, 10000 bytes]");
}

// A format string's own line breaks are the developer's, and numbers keep their format;
// only the arguments are fields.
TEST(Logger, FormatStringsKeepTheirOwnLayout) {
  testing::internal::CaptureStderr();
  logger::Printf("PANIC: {} \n{}", "a\nb", "frame 1\nframe 2");
  logger::Printf("{:>4}|{:.2f}|{}", 7, 1.5, true);
  const std::string out = testing::internal::GetCapturedStderr();
  const std::string stamp_size(logger::Stamp(0).size(), '.');
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const auto end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0].substr(stamp_size.size()), "PANIC: a\\nb ");
  EXPECT_EQ(lines[1], "frame 1\\nframe 2");
  EXPECT_EQ(lines[2].substr(stamp_size.size()), "   7|1.50|true");
}

}  // namespace
