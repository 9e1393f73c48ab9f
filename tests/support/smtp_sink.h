// A loopback SMTP server for tests: it takes every message sent to it and records it with its
// envelope, its headers, its subject decoded from RFC 2047 words and its body decoded from
// Base64. It can refuse the first transactions with a temporary failure. One connection at a
// time; a message is recorded before the server says it took it.
#pragma once

#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A background thread accepts connections and plays the server side of the SMTP dialogue, while
// the test reads the results through Messages and refused. Loop hands each accepted connection to
// Serve, which pulls commands through Line and answers through Write. MAIL, RCPT and DATA fill one
// SmtpMessage step by step; Parse then derives the headers, subject and body from its raw data,
// and the finished message joins the shared list under a mutex. The constructor starts the thread
// and the destructor stops and joins it.
struct SmtpMessage {
  std::string from;                            // MAIL FROM, without brackets
  std::vector<std::string> to;                 // RCPT TO, without brackets
  std::string data;                            // as sent, dots unstuffed
  std::map<std::string, std::string> headers;  // lower-case name to unfolded value
  std::string subject;                         // decoded
  std::string body;                            // decoded
};

// After the constructor the socket and the failure countdown belong to the sink's thread. What
// crosses threads is guarded: refused_ and stop_ are atomic and messages_ is read and written
// under mu_.
class SmtpSink {
 public:
  // Listens on 127.0.0.1 and a free port; refuses the first `fail_first` messages with 451.
  explicit SmtpSink(int fail_first = 0) : fail_left_(fail_first) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // On failure the constructor just returns: no thread is started and port() stays 0, which is
    // how a test can tell that nothing listens.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when port_ is set and all members exist, because Loop uses them at once.
    thread_ = std::thread([this] { Loop(); });
  }
  ~SmtpSink() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    // Closed only after the join, so Loop never polls or accepts on a closed descriptor.
    if (fd_ >= 0) ::close(fd_);
  }
  // The thread captured this, so the object must stay where it was built; deleting the copies
  // rules out moves too.
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return port_; }
  int refused() const { return refused_.load(); }
  // Returns a copy made under the lock, so the caller can go through it while the thread appends
  // further messages.
  std::vector<SmtpMessage> Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

  // Line breaks are stripped first because EVP_DecodeBlock takes unbroken groups of four. Input it
  // rejects, such as a length that is not a multiple of four, gives an empty string.
  static std::string Base64Decode(std::string_view text) {
    std::string clean;
    for (char c : text)
      if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
    std::string out(clean.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return {};
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as decoded zero bytes, so these are cut off: "TWE=" reports 3
    // and keeps the 2 bytes "Ma", "TQ==" reports 3 and keeps the single "M".
    if (clean.size() >= 1 && clean[clean.size() - 1] == '=') --size;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') --size;
    out.resize(size);
    return out;
  }

  // Joins RFC 2047 "B" words of UTF-8; other text stays as it is.
  static std::string DecodeWords(std::string_view value) {
    std::string out;
    std::size_t at = 0;
    while (at < value.size()) {
      const auto start = value.find("=?UTF-8?B?", at);
      if (start == std::string_view::npos) {
        out += value.substr(at);
        break;
      }
      std::string_view between = value.substr(at, start - at);
      // Blanks between two encoded words are not part of the text.
      if (between.find_first_not_of(" \t\r\n") != std::string_view::npos || at == 0) out += between;
      // The marker is 10 characters long, so the payload starts at start + 10. In
      // "=?UTF-8?B?TWE=?=" the search from there finds "?=" after "TWE=", and that decodes to
      // "Ma".
      const auto end = value.find("?=", start + 10);
      // A word that is never closed is kept as it was sent, marker included.
      if (end == std::string_view::npos) {
        out += value.substr(start);
        break;
      }
      out += Base64Decode(value.substr(start + 10, end - start - 10));
      at = end + 2;
    }
    return out;
  }

 private:
  void Loop() {
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long the destructor waits for this loop to notice stop_.
      // Serve runs on this same thread, so further clients wait in the listen backlog.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      Serve(c);
      ::close(c);
    }
  }

  static void Write(int c, std::string_view text) {
    while (!text.empty()) {
      // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished peer
      // into an error return instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(c, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // The next line without its CRLF; none when the peer went away or the sink stops.
  std::optional<std::string> Line(int c, std::string& buffer) {
    for (;;) {
      // The buffer outlives the call, since one recv can bring several lines or half of one: after
      // "NOOP\r\nQU" this returns "NOOP" and leaves "QU" for the next call. A connection must
      // therefore use the same buffer throughout.
      if (auto end = buffer.find("\r\n"); end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return line;
      }
      pollfd p{c, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      if (stop_.load()) return std::nullopt;
      if (ready <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // "RCPT TO:<a@b>" has its brackets at 8 and 12, so 3 characters from 9 give "a@b". Both "<>" and
  // a line without brackets give an empty string.
  static std::string Bracketed(std::string_view line) {
    const auto open = line.find('<');
    const auto close = line.find('>', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    return std::string(line.substr(open + 1, close - open - 1));
  }

  static std::string Upper(std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
  }

  static void Parse(SmtpMessage& m) {
    // The first empty line parts headers from body. Without one, everything counts as headers and
    // the body is empty.
    const auto split = m.data.find("\r\n\r\n");
    const std::string head = m.data.substr(0, split);
    const std::string raw_body = split == std::string::npos ? std::string() : m.data.substr(split + 4);
    std::string name;
    std::size_t at = 0;
    while (at < head.size()) {
      auto end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(at, end - at);
      at = end + 2;
      // A line that starts with a blank continues the header before it. The blank is kept and the
      // line break dropped, so DecodeWords sees encoded words separated by blanks only.
      if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        if (!name.empty()) m.headers[name] += line;
        continue;
      }
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Spaces after the colon are skipped, and a value of nothing but spaces becomes empty. A
      // repeated header keeps its last value.
      m.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                        ? line.size()
                                        : line.find_first_not_of(' ', colon + 1));
    }
    // Looking up with [] inserts an empty entry when the header is missing, so headers holds this
    // name and "content-transfer-encoding" after every Parse.
    m.subject = DecodeWords(m.headers["subject"]);
    const bool base64 = m.headers["content-transfer-encoding"] == "base64";
    m.body = base64 ? Base64Decode(raw_body) : raw_body;
  }

  void Serve(int c) {
    std::string buffer;
    SmtpMessage m;
    Write(c, "220 sink.test ESMTP\r\n");
    while (auto line = Line(c, buffer)) {
      const std::string verb = Upper(line->substr(0, 4));
      if (verb == "EHLO") {
        // The hyphen after 250 announces another line of the same reply; the space marks the last
        // one.
        Write(c, "250-sink.test\r\n250 8BITMIME\r\n");
      } else if (verb == "HELO") {
        Write(c, "250 sink.test\r\n");
      } else if (verb == "MAIL") {
        // Starts from an empty message so that a second one on the same connection does not
        // inherit the recipients of the first.
        m = SmtpMessage{};
        m.from = Bracketed(*line);
        Write(c, "250 OK\r\n");
      } else if (verb == "RCPT") {
        m.to.push_back(Bracketed(*line));
        Write(c, "250 OK\r\n");
      } else if (verb == "DATA") {
        // The refusal comes before any body is sent, so the loop goes straight back to reading
        // commands. The countdown spans connections: with fail_first 2, the first two DATA
        // commands get 451 and the third gets 354.
        if (fail_left_ > 0) {
          --fail_left_;
          refused_.fetch_add(1);
          Write(c, "451 try again later\r\n");
          continue;
        }
        Write(c, "354 go on\r\n");
        std::string data;
        for (;;) {
          auto body_line = Line(c, buffer);
          // A connection that ends inside the body leaves nothing recorded.
          if (!body_line) return;
          if (*body_line == ".") break;
          // The sender doubles a leading dot so that the line cannot pass for the end mark; "..x"
          // is stored as ".x".
          data += (body_line->starts_with('.') ? body_line->substr(1) : *body_line) + "\r\n";
        }
        m.data = std::move(data);
        Parse(m);
        {
          std::lock_guard lock(mu_);
          messages_.push_back(m);
        }
        Write(c, "250 taken\r\n");
      } else if (verb == "QUIT") {
        Write(c, "221 bye\r\n");
        return;
      } else if (verb == "RSET" || verb == "NOOP") {
        Write(c, "250 OK\r\n");
      } else {
        Write(c, "502 not here\r\n");
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  int fail_left_ = 0;
  std::atomic<int> refused_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Mutable so that the const Messages can lock it.
  mutable std::mutex mu_;
  std::vector<SmtpMessage> messages_;
};

}  // namespace testsupport
