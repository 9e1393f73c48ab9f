/*
 * Takes a template archive apart for a render and later builds the result archive from the
 * template's bytes. ReadTemplate gives the main part and the first free relationship number; Pack
 * writes the collected files, then walks the template's entries, swapping in the rendered page.
 * Relationships and content types are edited as XML trees between ParseXml and SaveXml, and only
 * when something collected calls for it. The path of an embedded file must stay the same in Pack,
 * AddRelationships and AddContentTypes.
 */
#include "services/docx/package.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "platform/archive/zip.h"

namespace services::docx {

namespace {

// The number of an id "rIdN"; 0 for any other id.
std::uint64_t RelNumber(std::string_view id) {
  // Four to thirteen characters means one to ten digits, so the sum below cannot overflow 64 bits.
  // "rId12" gives 12, "rId" and "rId1a" give 0.
  if (id.size() < 4 || id.size() > 13 || id.substr(0, 3) != "rId") return 0;
  std::uint64_t n = 0;
  for (char c : id.substr(3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// parse_declaration keeps the XML declaration as a node, so SaveXml writes the original one back.
// load_buffer copies its input, so the tree does not depend on text after the return.
base::Result<pugi::xml_document> ParseXml(std::string_view text, std::string_view what) {
  pugi::xml_document doc;
  const auto res = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration);
  if (!res) {
    return base::Fail(base::Code::kInvalid, "docx: " + std::string(what) + " is not XML: " + res.description());
  }
  return doc;
}

// format_raw adds no indentation or line breaks to the saved part.
std::string SaveXml(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return std::move(out).str();
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view FileExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Matching is case-sensitive, so ext has to come in lower case, as AddContentTypes passes it. An
// extension not in the table gets the generic binary type.
std::string_view MediaType(std::string_view ext) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"bin", "application/vnd.openxmlformats-officedocument.oleObject"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  for (const auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

// Appends one relationship per collected file and link. Ids are not compared with those already in
// the part, so the collector's numbers must start at first_free_rel or above.
base::Result<std::string> AddRelationships(std::string_view rels, const Collector& c) {
  auto doc = ParseXml(rels, kDocumentRels);
  if (!doc) return std::unexpected(doc.error());
  pugi::xml_node root = doc->child("Relationships");
  if (!root) return base::Fail(base::Code::kInvalid, "docx: no Relationships in the main part's relationships");
  for (const auto& f : c.files) {
    pugi::xml_node r = root.append_child("Relationship");
    r.append_attribute("Id") = ("rId" + std::to_string(f.Rid)).c_str();
    r.append_attribute("Type") = std::string(kPackageType).c_str();
    // The target is relative to the main part's folder, so "embeddings/a.pdf" names the entry Pack
    // writes as "word/embeddings/a.pdf".
    r.append_attribute("Target") = ("embeddings/" + f.Name).c_str();
  }
  for (const auto& l : c.links) {
    pugi::xml_node r = root.append_child("Relationship");
    r.append_attribute("Id") = ("rId" + std::to_string(l.Rid)).c_str();
    r.append_attribute("Type") = std::string(kHyperlinkType).c_str();
    r.append_attribute("Target") = l.Target.c_str();
    // Without this mode a consumer would look for the address as a part inside the package.
    r.append_attribute("TargetMode") = "External";
  }
  return SaveXml(*doc);
}

// Declares the types of the embedded files, one Default per new extension. An extension the
// template already declares keeps the template's type.
base::Result<std::string> AddContentTypes(std::string_view types, const Collector& c) {
  auto doc = ParseXml(types, kContentTypes);
  if (!doc) return std::unexpected(doc.error());
  pugi::xml_node root = doc->child("Types");
  if (!root) return base::Fail(base::Code::kInvalid, "docx: no Types in the content types");
  // Extensions are compared in lower case: "a.PNG" and "b.png" together add a single Default for
  // "png".
  std::set<std::string> known;
  for (pugi::xml_node d : root.children("Default")) known.insert(Lower(d.attribute("Extension").value()));
  std::set<std::string> overridden;
  for (const auto& f : c.files) {
    const std::string ext = Lower(FileExtension(f.Name));
    // A Default entry is keyed by extension, so a file without one needs an Override under its
    // full part name. The set keeps a repeated name from being declared twice.
    if (ext.empty()) {
      const std::string part = "/word/embeddings/" + f.Name;
      if (!overridden.insert(part).second) continue;
      pugi::xml_node o = root.append_child("Override");
      o.append_attribute("PartName") = part.c_str();
      o.append_attribute("ContentType") = "application/octet-stream";
      continue;
    }
    if (!known.insert(ext).second) continue;
    // Prepending puts the new Default ahead of the Override entries already there.
    pugi::xml_node d = root.prepend_child("Default");
    d.append_attribute("Extension") = ext.c_str();
    d.append_attribute("ContentType") = std::string(MediaType(ext)).c_str();
  }
  return SaveXml(*doc);
}

}  // namespace

base::Result<TemplateParts> ReadTemplate(std::string_view archive) {
  auto r = archive::Reader::Open(std::string(archive));
  if (!r) return std::unexpected(r.error());
  TemplateParts parts;
  // A template without a main part is no error here; document stays empty and the caller has to
  // deal with that.
  if (auto i = r->FindLast(kDocumentPart)) {
    auto body = r->Read(*i);
    if (!body) return std::unexpected(body.error());
    parts.document = std::move(*body);
  }
  if (auto i = r->FindLast(kDocumentRels)) {
    auto body = r->Read(*i);
    if (!body) return std::unexpected(body.error());
    auto doc = ParseXml(*body, kDocumentRels);
    if (!doc) return std::unexpected(doc.error());
    std::uint64_t highest = 0;
    for (pugi::xml_node rel : doc->child("Relationships").children("Relationship")) {
      const char* id = rel.attribute("Id").value();
      // RelNumber would give 0 for such an id and leave it out of the maximum, so a new id could
      // then collide with it. Failing is the alternative to guessing.
      if (std::strlen(id) > 13 && std::strncmp(id, "rId", 3) == 0) {
        return base::Fail(base::Code::kInvalid, "docx: relationship id out of range");
      }
      highest = std::max(highest, RelNumber(id));
    }
    // Numbering never starts below 5: a highest id of 3 gives 5, a highest of 12 gives 13. A
    // template with no relationships part keeps the default of 5.
    parts.first_free_rel = std::max<std::uint64_t>(5, highest + 1);
  }
  return parts;
}

base::Result<std::string> Pack(std::string_view archive, std::string_view page, const Collector& c,
                               std::uint64_t max_size) {
  auto r = archive::Reader::Open(std::string(archive));
  if (!r) return std::unexpected(r.error());
  archive::Writer w;
  // What goes in is bounded already: the template by the reader's limits, the page by the
  // engine's output limit, the embedded files by the render's budget.
  auto add = [&](std::string_view name, std::string_view body) { return w.Add(name, body); };
  for (const auto& f : c.files) {
    if (auto ok = add("word/embeddings/" + f.Name, f.Body); !ok) return std::unexpected(ok.error());
  }
  // Links need relationships but no content type, which is why the content types are touched only
  // when there are files.
  const bool relate = !c.files.empty() || !c.links.empty();
  bool had_rels = false;
  for (std::size_t i = 0; i < r->Size(); ++i) {
    const std::string& name = r->At(i).name;
    base::Result<> ok;
    // The old main part is not even read. Each entry with this name receives the page, so
    // duplicates in the template end up alike.
    if (name == kDocumentPart) {
      ok = add(name, page);
    } else {
      auto body = r->Read(i);
      if (!body) return std::unexpected(body.error());
      if (relate && name == kDocumentRels) {
        had_rels = true;
        // The edited text is built completely before it replaces the body it was read from.
        body = AddRelationships(*body, c);
      } else if (!c.files.empty() && name == kContentTypes) {
        body = AddContentTypes(*body, c);
      }
      if (!body) return std::unexpected(body.error());
      ok = add(name, *body);
    }
    if (!ok) return std::unexpected(ok.error());
  }
  // Collected ids would point nowhere if the template had no relationships part, so one is started
  // from an empty root.
  if (relate && !had_rels) {
    auto rels =
        AddRelationships(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)",
                         c);
    if (!rels) return std::unexpected(rels.error());
    if (auto ok = add(kDocumentRels, *rels); !ok) return std::unexpected(ok.error());
  }
  auto out = w.Finish();
  if (!out) return out;
  // The packed size is known only after Finish. A result of exactly max_size bytes passes.
  if (out->size() > max_size) {
    return base::Fail(base::Code::kInvalid, "docx: the document would pass " + std::to_string(max_size) + " bytes");
  }
  return out;
}

}  // namespace services::docx
