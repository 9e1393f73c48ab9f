// The template set (registration, cache, parsing entry) and the loaders.
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>

#include "platform/tmpl/internal.h"

namespace tmpl {

// Resolves template names to parsed templates and keeps them. Set::Load checks the name, looks in
// the cache, fetches the source from the loader and passes it to Parse; include and extends tags
// come back into Load with the same loading list, which is how cycles are found. The loaders read
// from a folder or from memory and apply the same name check before a lookup. Templates keep a
// plain pointer to their Set and filter nodes keep pointers to its entries, so the Set must
// outlive the templates it made.
base::Result<> CheckName(std::string_view name) {
  if (name.empty()) return base::Fail("template name is empty");
  if (name.front() == '/') return base::Fail("template name '" + std::string(name) + "' is absolute");
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return base::Fail("template name '" + std::string(name) + "' is not allowed");
  }
  std::size_t start = 0;
  // The bound is inclusive so that a trailing slash is caught: for "a/" the second round starts at
  // 2, the size of the name, and finds an empty part.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "..") return base::Fail("template name '" + std::string(name) + "' is not allowed");
    start = end + 1;
  }
  return {};
}

namespace {

// The slash test keeps a sibling with the same beginning out: /srv/tmpl-old/x is not within
// /srv/tmpl. A path equal to base is not within it either.
bool Within(const std::string& path, const std::string& base) {
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

// Resolves symbolic links and dots. The path has to exist; an empty result stands for a failure of
// any sort.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

}  // namespace

FileLoader::FileLoader(std::string base, std::size_t max_size) : base_(std::move(base)), max_size_(max_size) {}

base::Result<std::string> FileLoader::Load(std::string_view name) const {
  if (auto ok = CheckName(name); !ok) return std::unexpected(ok.error());
  const std::string not_found = "template '" + std::string(name) + "' not found";
  const std::string base = RealPath(base_);
  if (base.empty()) return base::Fail(not_found);
  const std::string path = RealPath(base + "/" + std::string(name));
  if (path.empty()) return base::Fail(not_found);
  // CheckName sees only the text of the name. A symbolic link can still lead elsewhere, so the
  // resolved path is compared as well.
  if (!Within(path, base)) return base::Fail("template '" + std::string(name) + "' lies outside the template folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(not_found);
  std::string data;
  char buf[65536];
  // The last, short read sets the fail state but still delivers bytes, hence the gcount test. Size
  // is checked per chunk, so at most one buffer more than max_size_ is held.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (data.size() > max_size_) return base::Fail("template '" + std::string(name) + "' is too large");
  }
  if (in.bad()) return base::Fail(not_found);
  return data;
}

base::Result<std::vector<std::string>> FileLoader::List(std::string_view dir) const {
  namespace fs = std::filesystem;
  if (!dir.empty()) {
    if (auto ok = CheckName(dir); !ok) return std::unexpected(ok.error());
  }
  const std::string base = RealPath(base_);
  std::vector<std::string> names;
  if (base.empty()) return names;
  // A resolved root starts with base, so the paths found below it can be cut at base.size() + 1.
  // With base /t the file /t/a/b.html is listed as a/b.html, relative to base and not to dir,
  // ready for Load.
  const std::string root = RealPath(dir.empty() ? base : base + "/" + std::string(dir));
  if (root.empty() || (root != base && !Within(root, base))) return names;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    // Entries that lead out of the folder are not offered.
    if (!Within(RealPath(it->path().string()), base)) continue;
    std::string rel = it->path().string().substr(base.size() + 1);
    names.push_back(std::move(rel));
  }
  // Directory order is unspecified, so sorting gives callers a stable result.
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<std::string> MemoryLoader::Load(std::string_view name) const {
  if (auto ok = CheckName(name); !ok) return std::unexpected(ok.error());
  auto it = sources_.find(name);
  if (it == sources_.end()) return base::Fail("template '" + std::string(name) + "' not found");
  return it->second;
}

base::Result<std::vector<std::string>> MemoryLoader::List(std::string_view dir) const {
  std::vector<std::string> names;
  // The slash keeps dir "mail" from matching "mailbox/a". Without a dir the prefix has no length
  // and each name matches.
  const std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
  for (const auto& [name, source] : sources_)
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  return names;
}

Set::Set(std::shared_ptr<const Loader> loader, Options options)
    : loader_(std::move(loader)), options_(std::move(options)) {
  internal::RegisterBuiltinFilters(*this);
  internal::RegisterBuiltinTags(*this);
}

Set::~Set() = default;

void Set::RegisterFilter(std::string name, FilterFunc fn) {
  RegisterFilterImpl(
      std::move(name),
      [fn = std::move(fn)](const Value& in, const Value& param, const internal::FilterEnv&) { return fn(in, param); },
      false);
}

// An existing entry is overwritten in place, not replaced, because parsed templates hold pointers
// to it. They therefore use the new function from then on.
void Set::RegisterFilterImpl(std::string name, internal::FilterImpl fn, bool keeps_safe) {
  // The lookup must come before name is moved from below.
  auto& slot = filters_[name];
  if (!slot) slot = std::make_unique<internal::FilterEntry>();
  slot->name = std::move(name);
  slot->fn = std::move(fn);
  slot->keeps_safe = keeps_safe;
}

// A later registration under the same name replaces the earlier one, the built-in tags included.
// No lock is taken here, so register before other threads parse.
void Set::RegisterTag(std::string name, TagFunc fn) { tags_[std::move(name)] = std::move(fn); }

void Set::SetGlobal(std::string name, Value v) { globals_[std::move(name)] = std::move(v); }

const internal::FilterEntry* Set::FindFilter(std::string_view name) const {
  auto it = filters_.find(name);
  return it == filters_.end() ? nullptr : it->second.get();
}

const TagFunc* Set::FindTag(std::string_view name) const {
  auto it = tags_.find(name);
  return it == tags_.end() ? nullptr : &it->second;
}

base::Result<std::shared_ptr<const Template>> Set::FromFile(std::string_view name) const {
  std::vector<std::string> loading;
  return Load(name, loading);
}

// The result does not enter the cache, and its name is not put on the loading list.
base::Result<std::shared_ptr<const Template>> Set::FromString(std::string_view source, std::string name) const {
  std::vector<std::string> loading;
  return Parse(source, std::move(name), loading);
}

base::Result<std::shared_ptr<const Template>> Set::Load(std::string_view name,
                                                        std::vector<std::string>& loading) const {
  if (auto ok = CheckName(name); !ok) return std::unexpected(ok.error());
  {
    // The lock covers only the cache access. Parsing may call Load again for an include or a
    // parent, which takes mu_ once more.
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(name); it != cache_.end()) return it->second;
  }
  // loading holds the names being parsed right now, outermost first. If a includes b and b
  // includes a, it is a, b when a comes up again, and the message reads a -> b -> a.
  if (std::find(loading.begin(), loading.end(), name) != loading.end()) {
    std::string chain;
    for (const auto& n : loading) chain += n + " -> ";
    return base::Fail("template cycle: " + chain + std::string(name));
  }
  if (static_cast<int>(loading.size()) >= options_.max_depth) return base::Fail("templates nested too deeply");
  auto source = loader_->Load(name);
  if (!source) return std::unexpected(source.error());
  loading.emplace_back(name);
  auto t = Parse(*source, std::string(name), loading);
  // Popped before the result is looked at, so the list is balanced after a failure too. Failed
  // templates are not cached and will be tried again.
  loading.pop_back();
  if (!t) return t;
  std::lock_guard lock(mu_);
  // If another thread has parsed the same name meanwhile, emplace keeps its template and both
  // callers get that one.
  auto [it, inserted] = cache_.emplace(std::string(name), std::move(*t));
  return it->second;
}

base::Result<std::shared_ptr<const Template>> Set::Parse(std::string_view source, std::string name,
                                                         std::vector<std::string>& loading) const {
  auto t = std::make_shared<Template>();
  // The name is shared with the parse state because Pos holds a bare pointer to it; nodes that
  // keep a Pos for rendering need the template to keep it alive.
  t->name_ = std::make_shared<const std::string>(std::move(name));
  t->set_ = this;
  if (source.size() > options_.max_template_size) return base::Fail("template '" + *t->name_ + "' is too large");
  auto state = std::make_unique<internal::ParseState>();
  state->set = this;
  state->name = t->name_;
  state->source = std::string(source);
  state->loading = &loading;
  state->tmpl = t.get();
  // The Parser must exist before ParseNodes runs, as its constructor sets the back pointer used
  // for calling tag functions.
  Parser parser(std::move(state));
  auto& s = parser.state();
  if (auto lexed = s.Lex(); !lexed) return std::unexpected(lexed.error());
  auto nodes = s.ParseNodes({}, nullptr);
  if (!nodes) return std::unexpected(nodes.error());
  t->nodes_ = std::move(*nodes);
  return t;
}

// Parses the matching templates into the cache and returns their names, stopping at the first that
// fails. The extension is compared as a plain suffix, and the size test keeps the subtraction from
// wrapping on shorter names.
base::Result<std::vector<std::string>> Set::Preload(std::string_view dir, std::string_view extension) const {
  auto names = loader_->List(dir);
  if (!names) return names;
  std::vector<std::string> loaded;
  for (const auto& name : *names) {
    if (!extension.empty() && (name.size() < extension.size() ||
                               name.compare(name.size() - extension.size(), extension.size(), extension) != 0)) {
      continue;
    }
    auto t = FromFile(name);
    if (!t) return std::unexpected(t.error());
    loaded.push_back(name);
  }
  return loaded;
}

namespace internal {

void ParseState::SetParent(std::shared_ptr<const Template> parent) { tmpl->parent_ = std::move(parent); }
bool ParseState::HasParent() const { return tmpl->parent_ != nullptr; }
// Returns false for a name already taken and keeps the first block. The pointer is not owned; the
// block belongs to the node tree of the same template.
bool ParseState::AddBlock(const BlockNode* block) { return tmpl->blocks_.emplace(block->name(), block).second; }

}  // namespace internal
}  // namespace tmpl
