// The configuration scripts/run writes for a local run, read as the server reads it: the
// configuration block of the script is expanded by bash with stand-in values for the secrets
// and ports, so what is checked is what a run gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "components/xls/xls.h"
#include "lib/files/fetch.h"
#include "server/config.h"
#include "support/matchers.h"

namespace run_config_test {
namespace {

using testsupport::IsOk;

constexpr std::string_view kOpen = "<<EOF_CONFIG\n";
constexpr std::string_view kClose = "\nEOF_CONFIG\n";

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The configuration scripts/run writes with the bridge stand-in on bridge_port.
std::string WrittenConfig(const std::string& root, int bridge_port) {
  const std::string script = ReadAll(std::filesystem::path(root) / "scripts" / "run");
  const auto open = script.find(kOpen);
  const auto close = open == std::string::npos ? open : script.find(kClose, open);
  EXPECT_NE(close, std::string::npos) << "scripts/run writes no configuration block";
  if (close == std::string::npos) return {};
  const std::string body = script.substr(open + kOpen.size(), close - open - kOpen.size());
  const auto dir = std::filesystem::temp_directory_path() / ("tolm-run-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "expand.sh";
  {
    std::ofstream out(file);
    out << "redis_entry() { printf '{}'; }\n"
        << "ROOT='" << root << "' BRIDGE_PORT=" << bridge_port << " ELEMENTS_SALT=test_salt TOLM_WEB_PORT=8000\n"
        << "cat <<EOF_CONFIG\n"
        << body << "\nEOF_CONFIG\n";
  }
  std::string text;
  if (FILE* p = ::popen(("bash " + file.string()).c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return text;
}

// A run lets the files of the trading platform's stand-in in, and the plan spreadsheet finds
// its template.
TEST(RunConfig, AdmitsTheStandInsFilesAndNamesTheShippedSpreadsheet) {
  const char* root = std::getenv("TOLM_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "TOLM_SOURCE_DIR";
  auto config = server::ParseConfig(WrittenConfig(root, 18091));
  ASSERT_THAT(config, IsOk());

  auto fetch = lib::files::FetchOptions::FromGeneral(config->general, {});
  ASSERT_THAT(fetch, IsOk());
  auto origin = lib::files::OriginOf("http://127.0.0.1:18091/files/proposal.pdf");
  ASSERT_THAT(origin, IsOk());
  EXPECT_THAT(fetch->origins, testing::Contains(*origin));

  const components::xls::TemplateSetting xlsx{
      .path = config->General("xlsx-template-file", components::xls::TemplateSetting{}.path)};
  const auto dir = std::filesystem::temp_directory_path() / ("tolm-run-xlsx-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    auto form = components::xls::OpenTmpl(xlsx, dir.string());
    EXPECT_THAT(form, IsOk()) << xlsx.path;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace run_config_test
