/*
 * Builds two debugging pages, one of process variables as JSON and one listing the process's
 * threads in HTML, and serves them over a small HTTP server of their own. Both pages read their
 * process facts from /proc/self at request time, while the request counters come from a shared
 * statistics object. The serving function blocks its caller, so it needs a thread to itself.
 */
#include "server/diagnostics.h"

#include <dirent.h>

#include <fstream>
#include <memory>

#include "diverere/app.h"
#include "lib/jvezede/jvezede.h"
#include "platform/http/address.h"
#include "platform/http/server.h"
#include "platform/json/writer.h"
#include "platform/logger/log.h"

namespace server {

namespace {

// A file that cannot be opened gives an empty string, which callers take as "nothing to show". It
// reads to the end of the stream because /proc files report a size of zero.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Vars(http::Response& w, const diverere::RequestStats& stats) {
  std::string out;
  json::Writer j(out);
  j.BeginObject();
  j.Key("cmdline");
  j.BeginArray();
  std::string cmdline = ReadFile("/proc/self/cmdline");
  for (std::size_t start = 0; start < cmdline.size();) {
    auto end = cmdline.find('\0', start);
    // Arguments are separated by NUL bytes: "a\0bc\0" gives "a" at 0 to 1 and "bc" at 2 to 4, then
    // start is 5 and the loop ends. Without a closing NUL the last argument runs to the end of the
    // text.
    if (end == std::string::npos) end = cmdline.size();
    j.String(std::string_view(cmdline).substr(start, end - start));
    start = end + 1;
  }
  j.EndArray();
  j.Key("memstats");
  j.Raw(diverere::MemStatsJson());
  for (const char* name : {"req_count", "req_time"}) {
    j.Key(name);
    j.BeginObject();
    auto values = std::string_view(name) == "req_count" ? stats.Counts() : stats.Times();
    for (const auto& [k, v] : values) {
      j.Key(k);
      j.Uint(v);
    }
    j.EndObject();
  }
  j.EndObject();
  out += '\n';
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.Write(out);
}

void Index(http::Response& w, const http::Request&, const router::Params&) {
  std::string page =
      "<html><head><title>/debug/pprof/</title></head><body>\n<p><a href=\"/debug/vars\">vars</a></p>\n"
      "<p>threads:</p><ul>\n";
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(opendir("/proc/self/task"));
  // If the directory could not be opened the loop is skipped and the page has an empty list.
  while (dir) {
    dirent* e = readdir(dir.get());
    if (e == nullptr) break;
    if (e->d_name[0] == '.') continue;
    // A thread may end between the listing and this read; its name is then empty and only its id
    // is shown.
    std::string comm = ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    page += "<li>" + std::string(e->d_name) + " " + lib::jvezede::EscapeHTML(comm) + "</li>\n";
  }
  page += "</ul></body></html>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Write(page);
}

}  // namespace

router::Router DiagnosticsRouter(std::shared_ptr<const diverere::RequestStats> stats) {
  router::Router r;
  // The handler keeps its own share of the statistics, so they live as long as the router does.
  r.Handle(
      "GET", "/debug/vars",
      [stats = std::move(stats)](http::Response& w, const http::Request&, const router::Params&) { Vars(w, *stats); });
  r.Handle("GET", "/debug/pprof/", Index);
  return r;
}

void RunDiagnostics(const std::string& address, std::shared_ptr<const diverere::RequestStats> stats) {
  http::ServerOptions o;
  if (auto ok = http::ParseListenAddress(address, o); !ok) {
    logger::Printf("diagnostics: {}", ok.error().Text());
    return;
  }
  if (o.address == "0.0.0.0" || o.address == "::") o.address = "127.0.0.1";  // never beyond loopback
  o.io_threads = 1;
  o.handler_threads = 2;
  o.max_connections = 64;
  router::Router r = DiagnosticsRouter(std::move(stats));
  // The handler holds r by reference, so r must be declared before the server and outlive it.
  http::Server srv(o, [&r](http::Response& w, const http::Request& req) { r.ServeHTTP(w, req); });
  if (auto ok = srv.Listen(); !ok) {
    logger::Printf("diagnostics: {}", ok.error().Text());
    return;
  }
  srv.Serve();
  logger::Print("diagnostics: server stopped");
}

}  // namespace server
