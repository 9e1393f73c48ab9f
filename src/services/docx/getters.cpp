/*
 * Builds the WordprocessingML fragments that three template functions return and records in the
 * render's collector what each fragment refers to. A hyperlink pushes its target under a fresh
 * relationship id and writes the same number into the run as "rId" plus the number, so the two
 * have to stay paired. Embedding first reads the file from the storage folder within the size
 * limits, then records its bytes and returns the opening of a run. The functions are const, yet
 * they change the shared collector, so the order of calls in the template decides the ids and
 * which embed counts as the first.
 */
#include "services/docx/getters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/logger/log.h"
#include "platform/tmpl/value.h"

namespace services::docx {

namespace {

// The run is left open: the template supplies what follows and the closing tag.
constexpr std::string_view kRunStart =
    "<w:r>\n\t<w:rPr>\n\t\t<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" w:cs=\"Times New "
    "Roman\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>\n\t</w:rPr>";

// Declares a shape type under a fixed id. Embed emits it with the first recorded file only, so one
// document does not declare the id twice.
constexpr std::string_view kShapeType =
    "<v:shapetype id=\"_x0000_t75\" coordsize=\"21600,21600\" o:spt=\"75\" o:preferrelative=\"t\" "
    "path=\"m@4@5l@4@11@9@11@9@5xe\" filled=\"f\" stroked=\"f\"><v:stroke joinstyle=\"miter\"/><v:formulas>"
    "<v:f eqn=\"if lineDrawn pixelLineWidth 0\"/><v:f eqn=\"sum @0 1 0\"/><v:f eqn=\"sum 0 0 @1\"/>"
    "<v:f eqn=\"prod @2 1 2\"/><v:f eqn=\"prod @3 21600 pixelWidth\"/><v:f eqn=\"prod @3 21600 pixelHeight\"/>"
    "<v:f eqn=\"sum @0 0 1\"/><v:f eqn=\"prod @6 1 2\"/><v:f eqn=\"prod @7 21600 pixelWidth\"/>"
    "<v:f eqn=\"sum @8 21600 0\"/><v:f eqn=\"prod @7 21600 pixelHeight\"/><v:f eqn=\"sum @10 21600 0\"/>"
    "</v:formulas><v:path o:extrusionok=\"f\" gradientshapeok=\"t\" o:connecttype=\"rect\"/>"
    "<o:lock v:ext=\"edit\" aspectratio=\"t\"/></v:shapetype>";

// An absent argument reads as empty text, so Embed called without arguments ends in its "not a
// file path" run.
std::string Arg(const tmpl::List& args, std::size_t i) { return i < args.size() ? args[i].String() : std::string(); }

// A text argument as the template's author meant it: literals inside the main part carry
// the XML escapes the word processor wrote ("a?x=1&amp;y=2").
std::string Unescaped(std::string s) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(s.size());
  // One pass that doesn't look at its own output again: "&amp;lt;" becomes "&lt;", not "<". An
  // ampersand that starts none of the listed entities is copied as it stands.
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == '&') {
      for (const auto& [e, c] : kEntities) {
        if (std::string_view(s).substr(i, e.size()) == e) {
          out += c;
          i += e.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

std::string TightRun(std::uint64_t rid, std::string_view title) {
  return "<w:hyperlink r:id=\"rId" + std::to_string(rid) +
         "\" w:history=\"true\"><w:r><w:rPr><w:color w:val=\"0000FF\"/><w:u w:val=\"single\"/></w:rPr>"
         "<w:t xml:space=\"preserve\">" +
         tmpl::Escape(title) + "</w:t></w:r></w:hyperlink>";
}

std::string IndentedRun(std::uint64_t rid, std::string_view title) {
  return "<w:hyperlink r:id=\"rId" + std::to_string(rid) +
         "\" w:history=\"1\">\n"
         "    <w:r>\n"
         "        <w:rPr>\n"
         "            <w:color w:val=\"0000FF\"/>\n"
         "            <w:u w:val=\"single\"/>\n"
         "        </w:rPr>\n"
         "        <w:t>" +
         tmpl::Escape(title) +
         "</w:t>\n"
         "    </w:r>\n"
         "</w:hyperlink>";
}

// A finished run saying why, then an open run for the template's own closing tag.
tmpl::Value EmbedFailure(std::string_view name, std::string_view why) {
  // Both outcomes of Embed must end inside an open run, or the template's closing tag would have
  // nothing to close and the document's XML would break.
  logger::Printf("Embed {}: {}", logger::Field(name), why);
  return tmpl::Value::Safe("<w:r><w:t xml:space=\"preserve\">" +
                           tmpl::Escape("cannot embed " + std::string(name) + ": ") + tmpl::Escape(why) +
                           "</w:t></w:r><w:r>");
}

// Reads path (relative to the storage folder) when it names a regular file inside it.
base::Result<std::string> ReadStored(const std::string& dir, std::string_view path, std::uint64_t limit) {
  namespace fs = std::filesystem;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // The leading slashes had to go first, because root / rel drops root when rel is absolute. An
  // embedded NUL would cut the path short once it is passed on as a C string.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return base::Fail(base::Code::kInvalid, "not a file path");
  }
  const fs::path rel(path);
  for (const auto& part : rel)
    if (part == "..") return base::Fail(base::Code::kInvalid, "not a file path");
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec) return base::Fail(base::Code::kUnavailable, "storage folder unavailable");
  // Resolving symbolic links before the comparison means the place the file really has is judged,
  // not the spelling of its path.
  const fs::path real = fs::canonical(root / rel, ec);
  if (ec) return base::Fail(base::Code::kNotFound, "no such file");
  // The comparison goes by path component, not by character: with root /srv/store, the path
  // /srv/store2/a stops matching at "store2" and is refused, though its text starts with the
  // root's.
  auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (end != root.end()) return base::Fail(base::Code::kNotFound, "no such file");
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Fail(base::Code::kNotFound, "no such file");
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // Type and size are taken from the open descriptor, so they describe the very file that is read
  // below.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return base::Fail(base::Code::kNotFound, "not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return base::Fail(base::Code::kInvalid, "larger than " + std::to_string(limit >> 20) + " MiB");
  }
  std::string body(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < body.size()) {
    const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // A zero here means the file ended before the size fstat gave. Failing keeps the zero-filled
    // rest of body from being passed on as content.
    if (n <= 0) return base::Fail(base::Code::kUnavailable, "read failed");
    got += static_cast<std::size_t>(n);
  }
  return body;
}

}  // namespace

tmpl::Value C::Hyperlink(const tmpl::List& args) const {
  const std::uint64_t n = collector->NextRelId();
  collector->links.push_back({Unescaped(Arg(args, 0)), n});
  // The title is unescaped and then escaped again in the run: "A &amp; B" turns into "A & B" and
  // back. Without the first step the reader would see "&amp;" in the text.
  return tmpl::Value::Safe(TightRun(n, Unescaped(Arg(args, 1))));
}

tmpl::Value C::HyperlinkLocalStorage(const tmpl::List& args) const {
  const std::int64_t fid = args.empty() ? 0 : args[0].Int();
  // Without a scrambler, or for an id that isn't positive, the decimal number itself goes into the
  // address: 42 ends it in "/storage/getfile/42".
  const std::string id =
      env->ids && fid > 0 ? env->ids->EncryptURLUint(static_cast<std::uint64_t>(fid)) : std::to_string(fid);
  const std::uint64_t n = collector->NextRelId();
  collector->links.push_back({"https://" + Unescaped(Arg(args, 1)) + "/storage/getfile/" + id, n});
  return tmpl::Value::Safe(IndentedRun(n, Unescaped(Arg(args, 2))));
}

tmpl::Value C::Embed(const tmpl::List& args) const {
  const std::string path = Arg(args, 0);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash, such as "docs/", leaves an empty name and stops here.
  if (name.empty() || name == "." || name == "..") return EmbedFailure(name, "not a file path");
  // The inner min keeps the unsigned subtraction from wrapping. With 60 MiB embedded of the
  // default 64, left is 4 MiB, so a 10 MiB file is refused as larger than 4 MiB although the limit
  // per file is 16.
  const std::uint64_t left = env->max_embedded_total - std::min(collector->embedded_bytes, env->max_embedded_total);
  auto body = ReadStored(env->storage_dir, path, std::min(env->max_embedded_file, left));
  if (!body) return EmbedFailure(name, body.error().Text());
  // Only a file that was read counts towards the total and takes a relationship id; a failed embed
  // leaves the collector unchanged.
  collector->embedded_bytes += body->size();
  const std::uint64_t n = collector->NextRelId();
  collector->files.push_back({name, std::move(*body), n});
  std::string run(kRunStart);
  // The file has been pushed already, so a size of 1 means this is the first.
  if (collector->files.size() == 1) run += kShapeType;
  return tmpl::Value::Safe(std::move(run));
}

}  // namespace services::docx
