// Redis for tests: the shared server named by TOLM_TEST_REDIS_HOST/PORT, or a
// private redis-server started on a free port for tests that restart it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "lib/redis2/redis2.h"
#include "lib/rpc/net.h"
#include "support/pg.h"
#include "support/redis.h"

namespace redistest {

using testsupport::AllowNoDb;
using testsupport::SharedRedis;

// Use at the top of a test body: skips only when TOLM_ALLOW_NO_DB=1.
#define TOLM_REQUIRE_REDIS(var)                                                   \
  auto var##_opt = ::redistest::SharedRedis();                                    \
  if (!var##_opt) {                                                               \
    if (::redistest::AllowNoDb()) GTEST_SKIP() << "no TOLM_TEST_REDIS_HOST/PORT"; \
    FAIL() << "TOLM_TEST_REDIS_HOST/PORT are not set";                            \
  }                                                                               \
  lib::redis2::Options var = *var##_opt

// A name no other test run uses.
inline std::string UniqueName(std::string_view prefix) {
  static std::mt19937_64 rng{std::random_device{}()};
  return std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000);
}

// A redis-server of our own, which a test may stop and start again on the same port.
class PrivateRedis {
 public:
  PrivateRedis() {
    auto l = lib::rpc::TcpListener::Listen("127.0.0.1:0");
    port_ = l ? (*l)->Port() : 0;
    dir_ = std::filesystem::temp_directory_path() / UniqueName("tolm-redis");
    std::filesystem::create_directories(dir_);
  }
  ~PrivateRedis() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  int Port() const { return port_; }
  // Starts read this configuration file first (the flags below still set port, address and
  // folder); without one the server keeps nothing on disk.
  void UseConfig(std::string path) { config_ = std::move(path); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Starts the server and waits until it answers; false when it does not.
  bool Start(const std::string& password = {}) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string port = std::to_string(port_);
      std::string dir = dir_.string();
      if (!config_.empty()) {
        ::execlp("redis-server", "redis-server", config_.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1",
                 "--dir", dir.c_str(), static_cast<char*>(nullptr));
      } else if (password.empty()) {
        ::execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
                 "--appendonly", "no", "--dir", dir.c_str(), static_cast<char*>(nullptr));
      } else {
        ::execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
                 "--appendonly", "no", "--dir", dir.c_str(), "--requirepass", password.c_str(),
                 static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (lib::rpc::Dial(Address())) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Stop() { End(SIGTERM); }
  // A crash: no chance to save anything.
  void Kill() { End(SIGKILL); }

 private:
  void End(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string config_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::filesystem::path dir_;
};

}  // namespace redistest
