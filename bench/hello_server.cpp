// The web framework serving one trivial route, for the HTTP load script:
// the same router, handler chain and server as tolm, without a database.
#include <cstdlib>
#include <string>

#include "diverere/app.h"

int main(int argc, char** argv) {
  std::string address = argc > 1 ? argv[1] : "127.0.0.1:18090";
  http::ServerOptions options;
  if (const char* io = std::getenv("IO_THREADS")) options.io_threads = static_cast<unsigned>(std::atoi(io));
  router::Router r;
  diverere::App app(std::move(r));
  app.CollectStats(false);
  app.Use([](diverere::Context&) {});  // one global middleware, as every real route has
  app.Add(diverere::Route{.methods = diverere::Methods::kGet,
                          .pattern = "/hello/",
                          .access = {.kind = diverere::Access::Kind::kPublic},
                          .handler = [](diverere::Context& c) {
                            c.Header().Set("Content-Type", "text/plain; charset=utf-8");
                            c.Write("Hello, world!\n");
                          }});
  app.Run(address, options);
}
