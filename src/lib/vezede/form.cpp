/*
 * Turns a request's query and body into one Form, or fails as a whole. ParseRequest reads the
 * query first and then, for the methods that post, hands the body to ParseQuery or ParseMultipart
 * by its content type. Query and body values land in separate Values lists but share one count
 * limit, so the body gets only the room the query left. Lookups scan those lists from the front.
 */
#include "lib/vezede/form.h"

#include "platform/base/hex.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include <algorithm>

#include "platform/base/ascii.h"
#include "platform/http/media_type.h"

namespace lib::vezede {

namespace {

constexpr char kTooMany[] = "vezede: too many form values";
constexpr char kTooManyFiles[] = "vezede: too many files";
constexpr char kBadMultipart[] = "vezede: malformed multipart body";
// The database cuts text at U+0000, so a value holding one would be stored or compared as
// something else than was sent.
constexpr char kNul[] = "vezede: invalid NUL character in form values";

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

using http::MediaType;
using http::ParseMediaType;

// Walks the body from delimiter to delimiter, with pos just past the last one found. Parts go into
// form as they are read, so a failure leaves it partly filled; ParseRequest then drops it.
base::Result<> ParseMultipart(std::string_view body, std::string_view boundary, Form& form, const Limits& limits) {
  if (boundary.empty() || boundary.size() > 70)
    return base::Fail(base::Code::kInvalid, "vezede: no multipart boundary");
  const std::string delim = "--" + std::string(boundary);
  // The line break before a delimiter belongs to the delimiter, so it is cut off the part's data:
  // "abc\r\n--b" with boundary "b" yields "abc".
  const std::string next = "\r\n" + delim;
  std::size_t pos;
  if (body.starts_with(delim)) {
    pos = delim.size();
  } else {
    // Text before the first delimiter is a preamble and is skipped.
    pos = body.find(next);
    if (pos == std::string_view::npos) return base::Fail(base::Code::kInvalid, std::string(kBadMultipart));
    pos += next.size();
  }
  std::size_t values = form.query.Size();
  for (;;) {
    if (body.substr(pos).starts_with("--")) return {};  // the closing delimiter
    // Transport padding, then the line end that starts the part.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (!body.substr(pos).starts_with("\r\n")) return base::Fail(base::Code::kInvalid, std::string(kBadMultipart));
    pos += 2;
    std::size_t head_end = body.find("\r\n\r\n", pos);
    std::size_t data_begin;
    std::string_view head;
    // Tested before head_end is used: without headers the blank line comes at once, and a
    // "\r\n\r\n" found further on would lie in the data or in a later part.
    if (body.substr(pos).starts_with("\r\n")) {  // a part without headers
      head = {};
      data_begin = pos + 2;
    } else {
      if (head_end == std::string_view::npos) return base::Fail(base::Code::kInvalid, std::string(kBadMultipart));
      head = body.substr(pos, head_end - pos);
      data_begin = head_end + 4;
    }
    std::size_t data_end = body.find(next, data_begin);
    if (data_end == std::string_view::npos) return base::Fail(base::Code::kInvalid, std::string(kBadMultipart));
    std::string_view data = body.substr(data_begin, data_end - data_begin);
    pos = data_end + next.size();

    MediaType disposition;
    std::string content_type;
    while (!head.empty()) {
      std::size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return base::Fail(base::Code::kInvalid, std::string(kBadMultipart));
      // Names are lowered so that "Content-Disposition" matches in whatever case it was sent; a
      // repeated header replaces the earlier one.
      std::string name = base::AsciiLowerCopy(base::TrimBlanks(line.substr(0, colon)));
      std::string_view value = base::TrimBlanks(line.substr(colon + 1));
      if (name == "content-disposition")
        disposition = ParseMediaType(value);
      else if (name == "content-type")
        content_type = std::string(value);
    }
    const std::string* posted_name = disposition.Param("name");
    // A part that is not a named form field is dropped without an error and counts toward neither
    // limit.
    if (disposition.type != "form-data" || posted_name == nullptr) continue;
    std::string name = *posted_name;
    if (HasNul(name)) return base::Fail(base::Code::kInvalid, std::string(kNul));
    // A filename parameter, not the content type, makes the part a file; for a plain value the
    // content type is dropped.
    if (const std::string* filename = disposition.Param("filename")) {
      // A file's bytes are its own business; its name is text.
      if (HasNul(*filename) || HasNul(content_type)) return base::Fail(base::Code::kInvalid, std::string(kNul));
      if (form.files.size() >= limits.max_files) return base::Fail(base::Code::kInvalid, std::string(kTooManyFiles));
      form.files.push_back(File{std::move(name), *filename, std::move(content_type), std::string(data)});
      continue;
    }
    // The count includes this value, so a total of exactly max_values still passes.
    if (++values > limits.max_values) return base::Fail(base::Code::kInvalid, std::string(kTooMany));
    if (HasNul(data)) return base::Fail(base::Code::kInvalid, std::string(kNul));
    form.body.Add(std::move(name), std::string(data));
  }
}

}  // namespace

bool Values::Has(std::string_view name) const {
  return std::any_of(items_.begin(), items_.end(), [&](const auto& p) { return p.first == name; });
}

// An absent name and a name posted empty both give "", so Has is needed to tell them apart.
std::string Values::First(std::string_view name) const {
  for (const auto& [k, v] : items_)
    if (k == name) return v;
  return {};
}

std::vector<std::string> Values::All(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : items_)
    if (k == name) out.push_back(v);
  return out;
}

std::string Form::First(std::string_view name) const {
  // Presence decides, not the text: a body with "page=" hides "page=3" in the query and gives "".
  if (body.Has(name)) return body.First(name);
  return query.First(name);
}

std::vector<std::string> Form::All(std::string_view name) const {
  auto out = body.All(name);
  auto more = query.All(name);
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return out;
}

// Pairs added before a failure stay in out, and max_values bounds out's whole size, including what
// it held on entry.
base::Result<> ParseQuery(std::string_view text, Values& out, std::size_t max_values) {
  if (text.find(';') != std::string_view::npos)
    return base::Fail(base::Code::kInvalid, "invalid semicolon separator in query");
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  auto decode = [&](std::string_view s, std::string& to) {
    auto pct = boost::urls::make_pct_string_view(boost::urls::string_view(s.data(), s.size()));
    if (!pct) return false;
    to = pct->decode(opts);
    return true;
  };
  // Split by hand: browsers post "[" and "]" unescaped, which a strict RFC 3986
  // query parser refuses; only the escapes are checked.
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view segment = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (segment.empty()) continue;
    // Only the first "=" splits: "a=b=c" is the name "a" with the value "b=c", and "a" alone gets
    // an empty value.
    std::size_t eq = segment.find('=');
    std::string key, value;
    if (!decode(segment.substr(0, eq), key) || (eq != std::string_view::npos && !decode(segment.substr(eq + 1), value)))
      return base::Fail(base::Code::kInvalid, "invalid URL escape in form values");
    // Checked after decoding, because "%00" turns into U+0000 only there.
    if (HasNul(key) || HasNul(value)) return base::Fail(base::Code::kInvalid, std::string(kNul));
    if (out.Size() >= max_values) return base::Fail(base::Code::kInvalid, std::string(kTooMany));
    out.Add(std::move(key), std::move(value));
  }
  return {};
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Bytes are taken unsigned and one at a time, so each byte of a UTF-8 letter gets its own
  // escape: "я" is "%D1%8F". A plus sign becomes "%2B", which keeps it apart from the "+" that
  // stands for a space.
  for (const unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      base::AppendHex(out, c, /*upper=*/true);
    }
  }
  return out;
}

base::Result<Form> ParseRequest(const http::Request& r, const Limits& limits) {
  Form form;
  if (auto q = ParseQuery(r.raw_query, form.query, limits.max_values); !q) return std::unexpected(q.error());
  if (r.method != "POST" && r.method != "PUT" && r.method != "PATCH") return form;
  MediaType ct = ParseMediaType(r.header.Get("Content-Type"));
  if (ct.type == "application/x-www-form-urlencoded") {
    // Cannot wrap below zero, since ParseQuery has just kept the query within max_values. With a
    // limit of 4096 and 4090 query values, 6 are left for the body.
    std::size_t room = limits.max_values - form.query.Size();
    if (auto b = ParseQuery(r.body, form.body, room); !b) return std::unexpected(b.error());
  } else if (ct.type == "multipart/form-data") {
    const std::string* boundary = ct.Param("boundary");
    // A missing boundary goes in as an empty view, which ParseMultipart refuses.
    if (auto m = ParseMultipart(r.body, boundary ? *boundary : std::string_view(), form, limits); !m)
      return std::unexpected(m.error());
  }
  return form;
}

}  // namespace lib::vezede
