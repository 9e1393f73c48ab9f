/*
 * Loads the asset-hash JSON at start-up and hands it, with the version text, to page templates.
 * Load returns failures as errors; InitVersion ends the start-up on them, and PageValues exposes
 * the loaded result.
 */
#include "middleware/version/version.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/logger/log.h"

namespace middleware::version {
namespace {

constexpr std::size_t kMaxAssetFile = std::size_t{4} << 20;

}  // namespace

base::Result<Assets> Load(std::string_view template_dir) {
  const std::string path = std::string(template_dir) + std::string(kAssetsSuffix);
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail("open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty file inserts nothing and sets failbit on text, not on in, so the empty string reaches
  // the parser, which refuses it.
  text << in.rdbuf();
  if (in.bad()) return base::Fail("read " + path + ": " + std::strerror(errno));
  const std::string data = text.str();
  if (data.size() > kMaxAssetFile) return base::Fail("read " + path + ": file too large");
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(data);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(e.what());
  }
  // A top-level array, for example, gives "json: cannot unmarshal array into Go value...".
  if (!parsed.is_object())
    return base::Fail(std::string("json: cannot unmarshal ") + parsed.type_name() +
                      " into Go value of type map[string]interface {}");
  return Assets{.version = std::string(kVersion), .hashes = std::move(parsed)};
}

Assets InitVersion() {
  const char* dir = std::getenv("TEMPLATE");
  // With TEMPLATE unset the path is the suffix alone, relative to the working directory.
  auto assets = Load(dir != nullptr ? dir : "");
  if (!assets) logger::Fatal(assets.error().Text());
  return std::move(*assets);
}

tmpl::Context Assets::PageValues() const {
  return {{"CurrentTolmVersion", tmpl::Value(version)}, {"TemplateHashes", tmpl::Value::From(hashes)}};
}

}  // namespace middleware::version
