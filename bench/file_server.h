// A file server of one file on loopback, whatever the path asked: the kernel copies the file
// (sendfile), so the process holds none of it and its resident size is the client's alone.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "support.h"

namespace bench {

// "VmRSS" or "VmHWM" of this process, bytes.
inline std::uint64_t ProcessStatus(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
  Die("no " + key + " in /proc/self/status");
}

// Starts the peak ("VmHWM") again from the current resident size.
inline void ResetPeak() {
  if (std::ofstream clear("/proc/self/clear_refs"); clear) clear << "5";
}

// A written file of `mib` MiB, not a sparse hole, so that readers get real pages.
inline void WriteFile(const std::string& path, std::uint64_t mib) {
  std::ofstream f(path, std::ios::binary);
  std::string block(std::size_t{1} << 20, 'x');
  for (std::uint64_t i = 0; i < mib; ++i) {
    block[0] = static_cast<char>('a' + i % 26);
    f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  if (!f) Die("cannot write " + path);
}

class FileServer {
 public:
  explicit FileServer(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      Die("file server: cannot listen");
    port_ = ntohs(a.sin_port);
    std::thread([this] { Loop(); }).detach();
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_) + "/stored.bin"; }

 private:
  void Loop() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const int f = ::open(path_.c_str(), O_RDONLY);
      struct stat st {};
      if (f >= 0 && ::fstat(f, &st) == 0) {
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
        if (::write(c, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())) {
          off_t at = 0;
          while (at < st.st_size)
            if (::sendfile(c, f, &at, static_cast<std::size_t>(st.st_size - at)) <= 0) break;
        }
      }
      if (f >= 0) ::close(f);
      ::close(c);
    }
  }
  std::string path_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace bench
