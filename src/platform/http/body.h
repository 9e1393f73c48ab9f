// Request bodies: how a route takes one (the rule), the shared allowance all bodies held at
// once must fit in (the budget), and the temporary file a body of a file-taking route is
// streamed to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace http {

// Where a route's request body is kept and the most it may be.
struct BodyRule {
  enum class Store {
    kMemory,  // Request::body; pages and JSON forms
    kFile,    // a temporary file (Request::body_file); routes that take files or imports
  };
  Store store = Store::kMemory;
  std::uint64_t limit = 0;  // 0: the server's limit for the store

  friend bool operator==(const BodyRule&, const BodyRule&) = default;
};

// Bytes of request bodies held at once across every connection. A body takes its bytes
// before it is read and gives them back when it is dropped; what does not fit waits or is
// refused, so hostile bodies cannot grow the process past the limit.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // False, taking nothing, when `bytes` more would pass the limit.
  bool TryTake(std::uint64_t bytes);
  void Give(std::uint64_t bytes);

  std::uint64_t Held() const { return held_.load(std::memory_order_relaxed); }
  std::uint64_t Limit() const { return limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
};

// Bytes taken from a budget by one body; given back when it is released or destroyed.
class BudgetShare {
 public:
  BudgetShare() = default;
  explicit BudgetShare(std::shared_ptr<BodyBudget> budget) : budget_(std::move(budget)) {}
  BudgetShare(BudgetShare&& other) noexcept
      : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
  BudgetShare& operator=(BudgetShare&& other) noexcept;
  ~BudgetShare() { Release(); }

  // Takes more so that the share holds `bytes`; false when the budget has no room.
  bool GrowTo(std::uint64_t bytes);
  void Release();
  std::uint64_t Bytes() const { return bytes_; }

 private:
  std::shared_ptr<BodyBudget> budget_;
  std::uint64_t bytes_ = 0;
};

// A request body in a temporary file of its own. The file is removed, and its share of the
// upload budget given back, when the last holder lets go, so a handler that hands the body
// to later work keeps it alive by keeping the pointer.
class BodyFile {
  struct Key {};

 public:
  // A new empty file in the folder; the error names the folder and the system's reason.
  static base::Result<std::shared_ptr<BodyFile>> Create(const std::string& dir, BudgetShare share);
  BodyFile(Key, std::string path, int fd, BudgetShare share)
      : path_(std::move(path)), fd_(fd), share_(std::move(share)) {}
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  const std::string& Path() const { return path_; }
  // Open for reading and writing; read it with pread or from offset 0.
  int Fd() const { return fd_; }
  std::uint64_t Size() const { return size_; }
  // The share of the upload budget the file holds.
  BudgetShare& Share() { return share_; }

  base::Result<> Append(std::string_view bytes);

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  BudgetShare share_;
};

}  // namespace http
