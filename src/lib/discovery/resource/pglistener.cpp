#include "lib/discovery/resource/pglistener.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <memory>
#include <vector>

namespace lib::discovery::resource {

namespace {

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnDeleter>;

std::string ConnError(PGconn* c) {
  std::string text = c != nullptr ? PQerrorMessage(c) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool Exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = r != nullptr && PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  return ok;
}

std::string Quote(PGconn* c, const std::string& name) {
  char* q = PQescapeIdentifier(c, name.data(), name.size());
  if (q == nullptr) return {};
  std::string out(q);
  PQfreemem(q);
  return out;
}

}  // namespace

Listener::Listener(std::string conninfo, std::chrono::milliseconds min_reconnect,
                   std::chrono::milliseconds max_reconnect, EventCallback callback, std::size_t capacity)
    : conninfo_(std::move(conninfo)),
      min_reconnect_(min_reconnect),
      max_reconnect_(max_reconnect),
      callback_(std::move(callback)),
      capacity_(capacity == 0 ? 1 : capacity),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

Listener::~Listener() {
  Close();
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Listener::Close() {
  thread_.request_stop();
  Wake();
  cv_.notify_all();
}

void Listener::Wake() {
  if (wake_fd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void Listener::Listen(std::string_view channel) {
  {
    std::lock_guard lock(mu_);
    channels_.emplace(channel);
    channels_changed_ = true;
  }
  Wake();
}

void Listener::Unlisten(std::string_view channel) {
  {
    std::lock_guard lock(mu_);
    if (auto it = channels_.find(channel); it != channels_.end()) channels_.erase(it);
    channels_changed_ = true;
  }
  Wake();
}

std::optional<Notification> Listener::Receive(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, wait, [&] { return !queue_.empty(); })) return std::nullopt;
  Notification n = std::move(queue_.front());
  queue_.pop_front();
  cv_.notify_all();
  return n;
}

void Listener::Run(std::stop_token stop) {
  auto backoff = min_reconnect_;
  bool connected_once = false;
  std::set<std::string, std::less<>> listening;
  while (!stop.stop_requested()) {
    ConnPtr conn(PQconnectdb(conninfo_.c_str()));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
      base::Error err(ConnError(conn.get()));
      if (callback_) callback_(Event::kConnectionAttemptFailed, &err);
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, stop, backoff, [] { return false; });
      backoff = std::min(backoff * 2, max_reconnect_);
      continue;
    }
    backoff = min_reconnect_;
    if (callback_) callback_(connected_once ? Event::kReconnected : Event::kConnected, nullptr);
    connected_once = true;
    listening.clear();
    {
      std::lock_guard lock(mu_);
      channels_changed_ = true;
    }
    bool broken = false;
    while (!stop.stop_requested() && !broken) {
      std::set<std::string, std::less<>> wanted;
      bool changed = false;
      {
        std::lock_guard lock(mu_);
        changed = std::exchange(channels_changed_, false);
        if (changed) wanted = channels_;
      }
      if (changed) {
        for (const auto& c : wanted)
          if (!listening.contains(c) && !Exec(conn.get(), "LISTEN " + Quote(conn.get(), c))) broken = true;
        for (const auto& c : listening)
          if (!wanted.contains(c) && !Exec(conn.get(), "UNLISTEN " + Quote(conn.get(), c))) broken = true;
        listening = std::move(wanted);
        if (broken) break;
      }
      pollfd fds[2] = {{PQsocket(conn.get()), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int rc = ::poll(fds, 2, 1000);
      if (rc < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(wake_fd_, &v, sizeof v);
      }
      if (rc > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (PQconsumeInput(conn.get()) == 0) {
          broken = true;
          break;
        }
        while (PGnotify* n = PQnotifies(conn.get())) {
          Notification note{n->be_pid, n->relname, n->extra != nullptr ? n->extra : ""};
          PQfreemem(n);
          std::unique_lock lock(mu_);
          cv_.wait(lock, stop, [&] { return queue_.size() < capacity_; });
          if (stop.stop_requested()) return;
          queue_.push_back(std::move(note));
          cv_.notify_all();
        }
      }
      if (PQstatus(conn.get()) != CONNECTION_OK) broken = true;
    }
    if (broken && !stop.stop_requested()) {
      base::Error err(ConnError(conn.get()));
      if (callback_) callback_(Event::kDisconnected, &err);
    }
  }
}

}  // namespace lib::discovery::resource
