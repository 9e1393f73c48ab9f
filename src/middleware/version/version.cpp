#include "middleware/version/version.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/log/log.h"

namespace version {
namespace {

// Set once at start-up, read by every rendering afterwards.
struct State {
  std::string version;
  nlohmann::json hashes = nlohmann::json::object();
};

State& Current() {
  static State state;
  return state;
}

constexpr std::size_t kMaxAssetFile = std::size_t{4} << 20;

}  // namespace

base::Result<> Load(std::string_view template_dir) {
  const std::string path = std::string(template_dir) + std::string(kAssetsSuffix);
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail("open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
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
  if (!parsed.is_object())
    return base::Fail(std::string("json: cannot unmarshal ") + parsed.type_name() +
                      " into Go value of type map[string]interface {}");
  Current().hashes = std::move(parsed);
  Current().version = std::string(kVersion);
  return {};
}

void InitVersion() {
  const char* dir = std::getenv("TEMPLATE");
  if (auto ok = Load(dir != nullptr ? dir : ""); !ok) logger::Fatal(ok.error().Text());
}

std::string_view Version() { return Current().version; }
const nlohmann::json& TemplateHashes() { return Current().hashes; }

}  // namespace version
