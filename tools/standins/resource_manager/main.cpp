// A stand-in for the resource manager, for tests: answers the manager's paths from a JSON
// file that it reads again for every request, so a test changes the answers by rewriting it.
//
//   resource_manager --file answers.json [--listen 127.0.0.1:0]
//
// The file: {"status": 200, "GetPostgres": {"<name>": {...}}, "GetPostgreSQLShards": {...},
// "GetRedis": {...}, "FreeShards": [...], "Resources": {...}}; "status" (default 200) is the
// status of every answer. GET /hits/ answers how many POSTs each path has had. The bound port
// is the first line on standard output; the stand-in ends when its standard input closes.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/address.h"
#include "platform/http/http.h"
#include "platform/http/server.h"

namespace {

// The paths the manager answers, each with its key in the answers file and whether the
// answer is picked by the requested name.
struct Path {
  std::string_view key;
  bool by_name;
};

const std::map<std::string, Path, std::less<>> kPaths = {
    {"/GetPostgres/", {"GetPostgres", true}}, {"/GetPostgreSQLShards/", {"GetPostgreSQLShards", true}},
    {"/GetRedis/", {"GetRedis", true}},       {"/FreeShards/", {"FreeShards", false}},
    {"/Resources/", {"Resources", false}},
};

class Standin {
 public:
  explicit Standin(std::string file) : file_(std::move(file)) {}

  void Serve(http::Response& w, const http::Request& r) {
    if (r.method == "GET" && r.path == "/hits/") {
      std::lock_guard lock(mu_);
      return Reply(w, 200, hits_.dump());
    }
    auto path = kPaths.find(r.path);
    if (path == kPaths.end()) return http::Error(w, "NOT_FOUND", 404);
    if (r.method != "POST") return http::Error(w, "METHOD_NOT_ALLOWED", 405);
    {
      std::lock_guard lock(mu_);
      hits_[r.path] = hits_.value(r.path, 0) + 1;
    }
    if (r.header.Get("Content-Type") != "application/x-www-form-urlencoded")
      return http::Error(w, "unexpected content type", 415);
    nlohmann::json request = nlohmann::json::parse(r.body, nullptr, false);
    if (!request.is_object() || !request.contains("r") || !request["r"].is_string())
      return http::Error(w, "the body is not {\"r\": name}", 400);
    nlohmann::json answers;
    {
      std::ifstream in(file_);
      std::stringstream text;
      text << in.rdbuf();
      answers = nlohmann::json::parse(text.str(), nullptr, false);
    }
    if (!answers.is_object()) return http::Error(w, "the answers file is not a JSON object", 500);
    const int status = answers.value("status", 200);
    const auto entry = answers.find(path->second.key);
    if (entry == answers.end()) return http::Error(w, "NOT_FOUND", 404);
    if (!path->second.by_name) return Reply(w, status, entry->dump());
    const auto named = entry->find(request["r"].get<std::string>());
    if (!entry->is_object() || named == entry->end()) return http::Error(w, "NOT_FOUND", 404);
    Reply(w, status, named->dump());
  }

 private:
  static void Reply(http::Response& w, int status, const std::string& body) {
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(status);
    w.Write(body);
  }

  std::string file_;
  std::mutex mu_;
  nlohmann::json hits_ = nlohmann::json::object();
};

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  std::string listen = "127.0.0.1:0";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--file") {
      file = argv[i + 1];
    } else if (flag == "--listen") {
      listen = argv[i + 1];
    } else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  if (file.empty()) {
    std::cerr << "usage: resource_manager --file answers.json [--listen 127.0.0.1:0]\n";
    return 2;
  }
  http::ServerOptions options;
  options.io_threads = 1;
  options.handler_threads = 4;
  if (auto parsed = http::ParseListenAddress(listen, options); !parsed) {
    std::cerr << parsed.error().Text() << "\n";
    return 2;
  }
  Standin standin(file);
  http::Server server(options, [&standin](http::Response& w, const http::Request& r) { standin.Serve(w, r); });
  if (auto listened = server.Listen(); !listened) {
    std::cerr << listened.error().Text() << "\n";
    return 1;
  }
  std::cout << server.Port() << std::endl;
  // The test holds the other end of standard input; when it ends, so does the stand-in.
  std::thread watch_input([&server] {
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    server.Stop();
  });
  server.Serve();
  watch_input.join();
  return 0;
}
