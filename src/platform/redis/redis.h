// One Redis connection over hiredis, kept behind this header so that hiredis
// stays out of every other translation unit.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace redis {

struct Reply {
  enum class Kind { kNil, kString, kInteger, kArray, kStatus };
  Kind kind = Kind::kNil;
  std::string str;              // kString, kStatus
  long long integer = 0;        // kInteger
  std::vector<Reply> elements;  // kArray
};

struct DialOptions {
  std::string host;
  int port = 6379;
  std::string password;  // AUTH only when not empty
  long long db = 0;      // SELECT only when not 0
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds io_timeout{5000};
};

class Conn {
 public:
  // Connects, authenticates and selects the database.
  static base::Result<std::unique_ptr<Conn>> Dial(const DialOptions& options);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one command. An error reply comes back as an error with the server's
  // text; after an I/O failure the connection is Broken and must be dropped.
  base::Result<Reply> Command(std::initializer_list<std::string_view> args);
  base::Result<Reply> Command(const std::vector<std::string_view>& args);
  // Writes one command without waiting for its reply, which is read and dropped before the
  // connection's next command (or by Drain): the caller saves a round trip and learns nothing
  // of the outcome.
  base::Result<> Send(const std::vector<std::string_view>& args);
  // Reads the replies of sent commands; after a failure the connection is Broken.
  base::Result<> Drain();
  // Writes every command, then reads every reply in order: one round trip for all. An error
  // reply fails the call with the first such text, once all replies are read (the connection
  // stays in step); after an I/O failure the connection is Broken.
  base::Result<std::vector<Reply>> Pipeline(const std::vector<std::vector<std::string_view>>& commands);
  bool Pending() const { return pending_ > 0; }
  bool Broken() const { return broken_; }

 private:
  struct Impl;
  explicit Conn(std::unique_ptr<Impl> impl);
  base::Result<Reply> Failed();
  std::unique_ptr<Impl> impl_;
  std::size_t pending_ = 0;
  bool broken_ = false;
};

}  // namespace redis
