// The real calendar service over a calendar file of its own, served on a test loopback
// under "calendar", for the pages and relays that reach it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/server.h"
#include "services/calendar/server.h"
#include "support/service.h"

namespace controllertest {

class CalendarService {
 public:
  CalendarService() = default;
  CalendarService(const CalendarService&) = delete;
  CalendarService& operator=(const CalendarService&) = delete;
  // The loopback must have stopped the service before this.
  ~CalendarService() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Writes the file, loads it and serves it; false (with a failure) when that fails.
  bool Start(testsupport::Loopback& loopback, std::string_view file_text) {
    std::string templ = (std::filesystem::temp_directory_path() / "xhr-calendar-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return false;
    }
    dir_ = templ;
    std::ofstream(dir_ / "calendar.json") << file_text;
    auto loaded = services::calendar::Calendar::Load(dir_ / "calendar.json");
    if (!loaded) {
      ADD_FAILURE() << loaded.error().Text();
      return false;
    }
    service_ = std::make_unique<services::calendar::Server>(std::move(*loaded));
    server_ = std::make_unique<lib::rpc::server::Server>();
    server_->Register(service_->Methods());
    auto started = loopback.Serve(
        "calendar", [server = server_.get()](lib::rpc::Listener& l) { server->Serve(l); },
        [server = server_.get()] { server->Stop(); });
    if (!started) ADD_FAILURE() << started.error().Text();
    return started.has_value();
  }

  std::vector<std::string> Holidays() const { return service_->State().Snapshot().Holidays; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<services::calendar::Server> service_;
  std::unique_ptr<lib::rpc::server::Server> server_;
};

}  // namespace controllertest
