// The replay program of the fuzz targets, which the tests run: every file of a target's corpus,
// then a fixed number of inputs mutated from them with a fixed seed, so that a run is the same
// on every machine. A failed property or a sanitizer report ends it with the input's name.
//
//   tolm_fuzz TARGET [-runs=N] [-seed=S] [-max_len=B] [-save=FILE] [-verbose] CORPUS_DIR...
//   tolm_fuzz all [flags] CORPUS_ROOT      every target, each on CORPUS_ROOT/<target>
//   tolm_fuzz -list
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/target.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string target;
  std::uint64_t runs = 1000;
  std::uint64_t seed = 1;
  std::size_t max_len = 4096;
  bool verbose = false;  // the logs of the code under test shown
  std::string save;      // where the input being run is written first, so a crash leaves it
  std::vector<std::string> dirs;
};

std::vector<std::string> ReadCorpus(const std::vector<std::string>& dirs, std::vector<std::string>& names) {
  std::vector<fs::path> files;
  for (const auto& dir : dirs) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
    if (ec) std::fprintf(stderr, "tolm_fuzz: %s: %s\n", dir.c_str(), ec.message().c_str());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    names.push_back(file.string());
  }
  return out;
}

// Bytes that parsers of text give a meaning to.
constexpr std::string_view kSpecial = "\0\r\n \t\"'\\%+&=;:,.-_/?#[]{}()<>~*0123456789eE\xff\xd0\x80\x7f";

std::string Mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937_64& rng, std::size_t max_len) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const std::size_t steps = 1 + pick(4);
  for (std::size_t step = 0; step < steps; ++step) {
    switch (pick(8)) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:  // a byte of meaning
        if (!s.empty()) s[pick(s.size())] = kSpecial[pick(kSpecial.size())];
        break;
      case 2:  // insert bytes of meaning
        s.insert(pick(s.size() + 1), 1 + pick(3), kSpecial[pick(kSpecial.size())]);
        break;
      case 3:  // erase a run
        if (!s.empty()) {
          const std::size_t at = pick(s.size());
          s.erase(at, 1 + pick(std::min<std::size_t>(16, s.size() - at)));
        }
        break;
      case 4:  // repeat a run
        if (!s.empty()) {
          const std::size_t at = pick(s.size());
          const std::string run = s.substr(at, 1 + pick(32));
          s.insert(pick(s.size() + 1), run);
        }
        break;
      case 5:  // splice another entry's piece
        if (!corpus.empty()) {
          const std::string& other = corpus[pick(corpus.size())];
          if (!other.empty()) {
            const std::size_t at = pick(other.size());
            s.insert(pick(s.size() + 1), other.substr(at, 1 + pick(64)));
          }
        }
        break;
      case 6:  // an extreme number
        s.insert(pick(s.size() + 1), pick(2) ? "18446744073709551616" : "-9223372036854775809");
        break;
      default:  // cut the end
        if (!s.empty()) s.resize(pick(s.size() + 1));
        break;
    }
  }
  if (s.size() > max_len) s.resize(max_len);
  return s;
}

const std::string* current_name = nullptr;
const std::string* current_input = nullptr;

// The failing input's name and, when short, its bytes as a C string for a regression test.
void ReportCurrent() {
  if (current_name == nullptr) return;
  std::FILE* out = fuzz::ReportStream();
  std::fprintf(out, "tolm_fuzz: failing input: %s\n", current_name->c_str());
  if (current_input->size() > 512) return;
  std::fprintf(out, "tolm_fuzz: bytes: \"");
  for (unsigned char c : *current_input) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
      std::fputc(c, out);
    else
      std::fprintf(out, "\\x%02x\"\"", c);
  }
  std::fprintf(out, "\"\n");
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view flag) { return std::string(a.substr(flag.size())); };
    if (a.starts_with("-runs=")) {
      o.runs = std::strtoull(value("-runs=").c_str(), nullptr, 10);
    } else if (a.starts_with("-seed=")) {
      o.seed = std::strtoull(value("-seed=").c_str(), nullptr, 10);
    } else if (a.starts_with("-max_len=")) {
      o.max_len = std::strtoull(value("-max_len=").c_str(), nullptr, 10);
    } else if (a == "-verbose") {
      o.verbose = true;
    } else if (a.starts_with("-save=")) {
      o.save = value("-save=");
    } else if (a.starts_with("-")) {
      std::fprintf(stderr, "tolm_fuzz: unknown flag %s\n", argv[i]);
      return false;
    } else if (o.target.empty()) {
      o.target = std::string(a);
    } else {
      o.dirs.emplace_back(a);
    }
  }
  return !o.target.empty();
}

// The corpus, then the mutated inputs; a failure ends the process.
void Replay(const fuzz::Target& target, const std::vector<std::string>& dirs, const Options& o) {
  std::vector<std::string> names;
  const std::vector<std::string> corpus = ReadCorpus(dirs, names);
  auto run = [&](const std::string& input, const std::string& name) {
    if (!o.save.empty()) std::ofstream(o.save, std::ios::binary | std::ios::trunc) << input;
    current_name = &name;
    current_input = &input;
    fuzz::Run(target, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  };
  for (std::size_t i = 0; i < corpus.size(); ++i) run(corpus[i], names[i]);
  std::mt19937_64 rng(o.seed);
  const std::string empty;
  for (std::uint64_t i = 0; i < o.runs; ++i) {
    const std::string& base = corpus.empty() ? empty : corpus[rng() % corpus.size()];
    run(Mutate(base, corpus, rng, o.max_len),
        target.name + " mutation " + std::to_string(i) + " (seed " + std::to_string(o.seed) + ")");
  }
  std::fprintf(fuzz::ReportStream(), "tolm_fuzz %s: %zu corpus files and %llu mutations passed\n", target.name.c_str(),
               corpus.size(), static_cast<unsigned long long>(o.runs));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "-list") {
    for (const auto& t : fuzz::Targets()) std::printf("%s\n", t.name.c_str());
    return 0;
  }
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: tolm_fuzz TARGET [-runs=N] [-seed=S] [-max_len=B] [-save=FILE] [-verbose] CORPUS_DIR...\n");
    return 2;
  }
  const auto& targets = fuzz::Targets();
  if (!o.verbose) fuzz::QuietLogs();
  fuzz::OnFailure(&ReportCurrent);
  if (o.target == "all") {
    // Every target in one process, each on CORPUS_ROOT/<target>.
    if (o.dirs.size() != 1) {
      std::fprintf(stderr, "tolm_fuzz all: one corpus root, which holds a folder per target\n");
      return 2;
    }
    for (const auto& t : targets) Replay(t, {(fs::path(o.dirs[0]) / t.name).string()}, o);
    return 0;
  }
  auto found = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.name == o.target; });
  if (found == targets.end()) {
    std::fprintf(stderr, "tolm_fuzz: no target %s (tolm_fuzz -list)\n", o.target.c_str());
    return 2;
  }
  Replay(*found, o.dirs, o);
  return 0;
}
