/*
 * Counts request body bytes against a shared limit and writes bodies to temporary files. A
 * BodyFile owns its BudgetShare, so destroying the file also returns the bytes.
 */
#include "platform/http/body.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace http {

bool BodyBudget::TryTake(std::uint64_t bytes) {
  std::uint64_t held = held_.load(std::memory_order_relaxed);
  do {
    // Subtracting avoids the overflow held + bytes could have, and the first test keeps the
    // subtraction from wrapping. With limit 100 and 70 held, 30 fits and 31 does not. A failed
    // exchange reloads held and tests again.
    if (bytes > limit_ || held > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void BodyBudget::Give(std::uint64_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

// Takes only the difference and never shrinks. Without a budget it just counts.
bool BudgetShare::GrowTo(std::uint64_t bytes) {
  if (bytes <= bytes_) return true;
  if (budget_ && !budget_->TryTake(bytes - bytes_)) return false;
  bytes_ = bytes;
  return true;
}

void BudgetShare::Release() {
  if (budget_ && bytes_ != 0) budget_->Give(bytes_);
  bytes_ = 0;
}

base::Result<std::shared_ptr<BodyFile>> BodyFile::Create(const std::string& dir, BudgetShare share) {
  std::string pattern = (dir.empty() ? std::string("/tmp") : dir) + "/tolm-body-XXXXXX";
  // mkostemp writes the final name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail("body file in " + dir + ": " + std::strerror(errno));
  return std::make_shared<BodyFile>(Key{}, std::string(path.data()), fd, std::move(share));
}

BodyFile::~BodyFile() {
  ::unlink(path_.c_str());
  ::close(fd_);
}

base::Result<> BodyFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as EIO; otherwise the loop could spin forever.
    if (n <= 0) return base::Fail("write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace http
