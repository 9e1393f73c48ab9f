#include "platform/logger/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace logger {

std::string Stamp(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

namespace {

// One fwrite per line keeps lines from different threads whole.
void WriteLine(std::FILE* to, std::string line) {
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), to);
}

}  // namespace

void Print(std::string_view text) {
  std::string line = Stamp(std::time(nullptr));
  line.append(text);
  WriteLine(stderr, std::move(line));
}

void Fatal(std::string_view text) {
  Print(text);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

void Stdout(std::string_view text) {
  WriteLine(stdout, std::string(text));
  std::fflush(stdout);
}

}  // namespace logger
