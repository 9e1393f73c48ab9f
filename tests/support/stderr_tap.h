// Standard error redirected into a temporary file that can be read while the
// redirection lasts, so a test can wait for a line another thread writes.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

class StderrTap {
 public:
  StderrTap() {
    std::fflush(stderr);
    char name[] = "/tmp/tolm-stderr-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrTap() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    unlink(path_.c_str());
  }
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

  std::string Text() const {
    std::fflush(stderr);
    std::ifstream f(path_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Waits until the text appears, at most the given time; the whole text so far.
  std::string WaitFor(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string text = Text();
    while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      text = Text();
    }
    return text;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace testsupport
