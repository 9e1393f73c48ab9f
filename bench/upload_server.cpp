// The web framework serving one row that takes files, for bench/memory.sh: the same router,
// server and body settings as tolm, with the upload row that file storage will add.
#include <cstdlib>
#include <string>

#include "diverere/app.h"
#include "platform/http/body.h"

int main(int argc, char** argv) {
  std::string address = argc > 1 ? argv[1] : "127.0.0.1:18092";
  router::Router r;
  diverere::App app(std::move(r));
  app.CollectStats(false);
  app.Add(diverere::Route{
      .methods = diverere::Methods::kPost,
      .pattern = "/upload/",
      .access = {.kind = diverere::Access::Kind::kPublic},
      .handler = [](diverere::Context& c) {
        const auto& file = c.Request.HTTP.body_file;
        c.Write(std::to_string(file ? file->Size() : 0) + "\n");
      }}.Uploads());
  app.Run(address, {});
}
