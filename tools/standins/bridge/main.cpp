// The integration bridge's stand-in as a process on a loopback address.
//
//   bridge_standin --tokens FILE --fixtures DIR [--listen 127.0.0.1:8091] [--publish-after MS]
//                  [--upload-dir DIR]
//
// With --publish-after, valid messages move 1 → 3 → 5 by themselves at that interval. Uploads
// stream to temporary files in --upload-dir (TMPDIR, else /tmp) while they arrive.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/address.h"
#include "platform/http/body.h"
#include "platform/http/server.h"
#include "tools/standins/bridge/standin.h"

namespace {

// Returns the exit code so that main can print the reason and leave in one return statement.
int Fail(std::string_view text) {
  std::cerr << "bridge_standin: " << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tokens;
  std::string fixtures;
  std::string listen = "127.0.0.1:8091";
  long publish_after = 0;
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset, so uploads then go to /tmp.
  std::string upload_dir = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  // Flags are read in pairs, so argv[i + 1] is within range in every pass.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--tokens") {
      tokens = argv[i + 1];
    } else if (flag == "--fixtures") {
      fixtures = argv[i + 1];
    } else if (flag == "--listen") {
      listen = argv[i + 1];
    } else if (flag == "--publish-after") {
      publish_after = std::stol(argv[i + 1]);
    } else if (flag == "--upload-dir") {
      upload_dir = argv[i + 1];
    } else {
      return Fail("unknown flag " + std::string(flag));
    }
  }
  if (tokens.empty() || fixtures.empty())
    return Fail("usage: bridge_standin --tokens FILE --fixtures DIR [--listen ADDR] [--publish-after MS]");
  auto options = standins::bridge::LoadOptions(tokens, fixtures);
  if (!options) return Fail(options.error().Text());
  const std::size_t upload_limit = options->upload_limit;
  standins::bridge::Standin standin(*std::move(options));

  http::ServerOptions server_options;
  server_options.io_threads = 1;
  server_options.handler_threads = 4;
  // Messages are held in memory; an upload goes to a file as it arrives, however large.
  server_options.body_limit = std::uint64_t{16} << 20;
  server_options.upload_limit = upload_limit;
  server_options.upload_dir = upload_dir;
  server_options.upload_budget = std::make_shared<http::BodyBudget>(std::uint64_t{2} * upload_limit);
  server_options.read_timeout = std::chrono::seconds(600);
  // Only "/upload" goes to a file, which StoreUpload then reads through body_file. Other bodies
  // stay in memory, where the JSON handlers parse them.
  server_options.body_rule = [](const http::Request& head) {
    if (head.path == "/upload") return http::BodyRule{.store = http::BodyRule::Store::kFile};
    return http::BodyRule{};
  };
  if (auto parsed = http::ParseListenAddress(listen, server_options); !parsed) return Fail(parsed.error().Text());
  if (server_options.address != "127.0.0.1" && server_options.address != "::1") return Fail("listens on loopback only");
  http::Server server(server_options, [&standin](http::Response& w, const http::Request& r) { standin.Serve(w, r); });
  if (auto listened = server.Listen(); !listened) return Fail(listened.error().Text());
  std::jthread publisher;
  if (publish_after > 0)
    publisher = std::jthread([&standin, publish_after](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(publish_after));
        standin.Advance();
      }
    });
  // Printed only once Listen has succeeded. std::endl flushes, so a parent process that waits for
  // this line on a pipe sees it at once.
  std::cout << "bridge stand-in on http://" << server_options.address << ":" << server.Port() << "/" << std::endl;
  server.Serve();
  return 0;
}
