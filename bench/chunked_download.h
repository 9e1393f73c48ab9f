// A loopback client of a chunked download: reads the whole answer and gives its size, so that a
// benchmark can watch the serving process's memory while the rows go out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace bench {

// GET `path` on 127.0.0.1:port; dies unless the answer ends with its closing chunk.
inline std::uint64_t ChunkedDownload(std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect failed");
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    Die("send failed");
  std::uint64_t total = 0;
  std::vector<char> buf(256 * 1024);
  std::string tail;
  ssize_t n;
  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
    total += static_cast<std::uint64_t>(n);
    tail.assign(buf.data() + (n > 5 ? n - 5 : 0), buf.data() + n);
  }
  ::close(fd);
  if (tail != "0\r\n\r\n") Die("the download did not end with its closing chunk");
  return total;
}

}  // namespace bench
